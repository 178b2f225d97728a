#include "platform/process.h"

#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace tidyfold::platform {

QString current_executable_path()
{
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return {};
    buffer[n] = '\0';
    const QString path = QString::fromLocal8Bit(buffer, n);
    const QString canonical = QFileInfo(path).canonicalFilePath();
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

PidFd::PidFd(PidFd &&other) noexcept : m_fd(std::move(other.m_fd)), m_pid(std::exchange(other.m_pid, -1)) {}

PidFd &PidFd::operator=(PidFd &&other) noexcept
{
    if (this != &other) {
        m_fd = std::move(other.m_fd);
        m_pid = std::exchange(other.m_pid, -1);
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
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return std::nullopt;
    // A pid file descriptor becomes readable once its process has ended.
    return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool PidFd::send_signal(int signal_number) const
{
    if (!m_fd)
        return false;
    return ::syscall(SYS_pidfd_send_signal, m_fd.get(), signal_number, nullptr, 0u) == 0;
}

}  // namespace tidyfold::platform
