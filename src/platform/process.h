#pragma once
// Processes: our own executable, user and session ids, and child processes held by
// a pid file descriptor, so that a signal can never reach an unrelated process that
// was given a reused process id.
#include "platform/fd_io.h"

#include <QString>
#include <optional>

class QProcess;

namespace tidyfold::platform {

// Makes the child that `process` starts next end with this program, however
// the program ends (kill -9 included): the kernel sends the child SIGKILL when
// its parent dies (PR_SET_PDEATHSIG, set in the child before it runs the
// program). A parent that died before that was set is caught by comparing the
// child's parent with the pid recorded before the fork; the child then exits
// at once (code 127). Call before start(). The signal follows the thread that
// starts the child, so start it from a thread that waits for it to end.
void end_child_with_this_process(QProcess &process);

// Absolute path of the running executable (links resolved), or empty when unknown.
QString current_executable_path();

// Real user id of this process.
unsigned current_uid();

// The login session id: XDG_SESSION_ID when it is set and a plain number, else the
// process's session id. No value when neither can be had.
std::optional<unsigned long> login_session_id();

// A child process, held by a pid file descriptor. Open it right after the child is
// started, before anything can reap it.
class PidFd {
public:
    PidFd() = default;
    explicit PidFd(long long pid);  // invalid when the process does not exist
    PidFd(PidFd &&other) noexcept;
    PidFd &operator=(PidFd &&other) noexcept;

    bool is_valid() const { return m_fd.valid(); }
    long long pid() const { return m_pid; }
    // Whether the process has ended, without waiting. No value when it cannot be told.
    std::optional<bool> has_ended() const;
    // The exit status once the process has ended (a child of ours only: it is
    // reaped here), without waiting; 128 + the signal number after a signal. No
    // value while it runs or when it cannot be told.
    std::optional<int> exit_code();
    // Sends a signal to exactly this process. False when it could not be sent
    // (for example because the process has already been reaped).
    bool send_signal(int signal_number) const;

private:
    UniqueFd m_fd;
    long long m_pid = -1;
    std::optional<int> m_exit_code;
};

}  // namespace tidyfold::platform
