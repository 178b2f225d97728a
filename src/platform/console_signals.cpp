/*
 * Moves signal handling out of signal context through a pipe: the handler writes the signal number
 * as one byte, and a detached thread blocked on the read end runs the callback, then raises the
 * signal again under its default action. The two sides share the write end through a global, since
 * a handler receives no context argument.
 */
#include "platform/console_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace tidyfold::platform {

namespace {

int g_write_end = -1;

extern "C" void forward_signal(int signal_number)
{
    // write() may change errno, which the interrupted code may still be about to check.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    if (g_write_end >= 0) {
        ssize_t r;
        do {
            r = ::write(g_write_end, &byte, 1);
        } while (r < 0 && errno == EINTR);
    }
    errno = saved;
}

}  // namespace

bool install_termination_signal_handler(std::function<void(int)> on_signal)
{
    static_assert(SIGINT == 2 && SIGTERM == 15 && SIGHUP == 1 && SIGQUIT == 3);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const int read_end = fds[0];
    // Set before the handlers are installed below, so none of them runs without a pipe.
    g_write_end = fds[1];

    std::thread([read_end, on_signal = std::move(on_signal)] {
        for (;;) {
            unsigned char byte = 0;
            const ssize_t n = ::read(read_end, &byte, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n != 1)
                return;
            const int signal_number = byte;
            if (on_signal)
                on_signal(signal_number);
            struct sigaction action {};
            action.sa_handler = SIG_DFL;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal_number, &action, nullptr);
            // raise() on a blocked signal would only leave it pending.
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, signal_number);
            ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            ::raise(signal_number);
        }
    }).detach();

    struct sigaction action {};
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    // sigaction() stands left of &&, so one failure does not skip the remaining signals.
    for (int signal_number : TERMINATION_SIGNALS)
        ok = ::sigaction(signal_number, &action, nullptr) == 0 && ok;
    return ok;
}

}  // namespace tidyfold::platform
