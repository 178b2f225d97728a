/*
 * Starts a sleeping child, registers it as tracked and prints its pid, then idles for about a
 * minute so that a test can end this process by a signal and watch the child.
 */
#include "app/child_processes.h"
#include "platform/process.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tidyfold::_install_console_shutdown_handler();
    QProcess child;
    // Set before start, so that it already applies when the child is launched.
    tidyfold::platform::end_child_with_this_process(child);
    child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    if (!child.waitForStarted())
        return 2;
    auto handle = tidyfold::ChildProcessHandle::open(child.processId());
    if (!handle)
        return 3;
    tidyfold::_register_tracked_child_process(handle);
    std::printf("%lld\n", static_cast<long long>(child.processId()));
    // Into a pipe, stdout is buffered; without the flush the reader would wait for the pid.
    std::fflush(stdout);
    for (int i = 0; i < 600; ++i)
        QThread::msleep(100);
    return 0;
}
