#pragma once
// Child processes that must not outlive the program (the ffmpeg re-encoders).
//
// Their owner opens a handle right after starting the child, registers it, and
// unregisters it when the child's run has ended. At shutdown, and when the program
// gets SIGINT, SIGTERM, SIGHUP or SIGQUIT, every tracked child is ended: first a
// SIGTERM, then, if it is still running after 2 seconds, a SIGKILL. Handles hold a
// pid file descriptor, so a signal never reaches a process that merely got the pid
// of a child that has already been reaped.
//
// Every function here is safe to call from any thread, any number of times.
#include <QtGlobal>
#include <memory>
#include <optional>

namespace tidyfold {

class ChildProcessHandle {
public:
    // Opens a handle on the child with this pid. Call it right after the child has
    // started (for QProcess: after waitForStarted(), with processId()), before
    // anything can reap it. Null when the process does not exist.
    static std::shared_ptr<ChildProcessHandle> open(qint64 pid);

    ~ChildProcessHandle();
    ChildProcessHandle(const ChildProcessHandle &) = delete;
    ChildProcessHandle &operator=(const ChildProcessHandle &) = delete;

    qint64 pid() const;
    // Whether the child has ended, never waiting. No value when it cannot be told.
    std::optional<bool> has_ended() const;
    bool terminate() const;  // SIGTERM
    bool kill() const;       // SIGKILL

private:
    struct Impl;
    explicit ChildProcessHandle(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

using ChildProcessPtr = std::shared_ptr<ChildProcessHandle>;

// Ends one child: nothing when it is null or has ended; else SIGTERM, a check every
// 50 ms for 2.0 seconds, then one SIGKILL (without waiting after it). A failed
// query or a failed SIGTERM ends the attempt without a kill. Blocks up to ~2 s.
void _terminate_external_process(const ChildProcessPtr &proc);

// Adds to / removes from the program-wide set of tracked children. Cheap; never
// fails; a null handle is ignored; a handle is held at most once.
void _register_tracked_child_process(const ChildProcessPtr &proc);
void _unregister_tracked_child_process(const ChildProcessPtr &proc);

// Ends every tracked child, one after another, outside the set's lock. The set
// itself is left unchanged (owners unregister their children).
void _terminate_tracked_child_processes();

// How many handles are tracked now.
std::size_t tracked_child_process_count();

// Installs, once, the handling of SIGINT, SIGTERM, SIGHUP and SIGQUIT: a thread of
// its own ends every tracked child and then lets the signal end the process as it
// would have without us. A failed installation is retried by a later call.
void _install_console_shutdown_handler();

}  // namespace tidyfold
