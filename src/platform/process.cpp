/*
 * Ties child processes to this one and answers questions about process identity through Linux
 * calls. PidFd turns a pid into a descriptor once; polling, reaping and signalling then go through
 * that descriptor, not the number. has_ended() leaves the child unreaped, while exit_code() reaps
 * it and keeps the status, since a child can be reaped just once.
 */
#include "platform/process.h"

#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace tidyfold::platform {

void end_child_with_this_process(QProcess &process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        // Runs in the child between fork and exec: async-signal-safe calls only.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
    });
}

QString current_executable_path()
{
    // The extra byte leaves room for the terminator, which readlink() does not write.
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return {};
    buffer[n] = '\0';
    const QString path = QString::fromLocal8Bit(buffer, n);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath() is empty when the path no longer exists, as after the executable was
    // deleted; the link text itself is then returned.
    return canonical.isEmpty() ? path : canonical;
}

unsigned current_uid() { return static_cast<unsigned>(::getuid()); }

std::optional<unsigned long> login_session_id()
{
    const QByteArray xdg = qgetenv("XDG_SESSION_ID").trimmed();
    if (!xdg.isEmpty()) {
        bool ok = false;
        const unsigned long id = xdg.toULong(&ok);
        if (ok)
            return id;
    }
    const pid_t sid = ::getsid(0);
    if (sid < 0)
        return std::nullopt;
    return static_cast<unsigned long>(sid);
}

PidFd::PidFd(long long pid)
{
    if (pid <= 0)
        return;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
    if (fd < 0)
        return;
    m_fd = UniqueFd(fd);
    m_pid = pid;
}

// A moved-from optional stays engaged, so exchange() is needed to clear the source's exit code
// along with its pid.
PidFd::PidFd(PidFd &&other) noexcept
    : m_fd(std::move(other.m_fd)), m_pid(std::exchange(other.m_pid, -1)),
      m_exit_code(std::exchange(other.m_exit_code, std::nullopt))
{
}

PidFd &PidFd::operator=(PidFd &&other) noexcept
{
    if (this != &other) {
        m_fd = std::move(other.m_fd);
        m_pid = std::exchange(other.m_pid, -1);
        m_exit_code = std::exchange(other.m_exit_code, std::nullopt);
    }
    return *this;
}

std::optional<bool> PidFd::has_ended() const
{
    if (!m_fd)
        return std::nullopt;
    pollfd p{m_fd.get(), POLLIN, 0};
    int r;
    do {
        // With a zero timeout poll() returns 0 while the process runs, which becomes false below.
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return std::nullopt;
    // A pid file descriptor becomes readable once its process has ended.
    return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::optional<int> PidFd::exit_code()
{
    if (m_exit_code || !m_fd)
        return m_exit_code;
    // P_PIDFD of the kernel's wait interface (not named by every C library).
    const auto by_pidfd = static_cast<idtype_t>(3);
    // Zeroed because, with WNOHANG, waitid() also returns 0 while the child still runs; an si_pid
    // left at 0 tells that case apart.
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(by_pidfd, static_cast<id_t>(m_fd.get()), &info, WEXITED | WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || info.si_pid == 0)
        return std::nullopt;
    // A child that calls exit(3) gives 3; one killed by signal 9 gives 128 + 9 = 137.
    m_exit_code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return m_exit_code;
}

bool PidFd::send_signal(int signal_number) const
{
    if (!m_fd)
        return false;
    return ::syscall(SYS_pidfd_send_signal, m_fd.get(), signal_number, nullptr, 0u) == 0;
}

}  // namespace tidyfold::platform
