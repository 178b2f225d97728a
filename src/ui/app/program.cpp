/*
 * Takes the process from its raw arguments to its exit status. program_main does the steps that
 * must come before any Qt object, then run_main ends in one of three ways: the diagnostic mode, a
 * hand-over to a running copy, or the window and its event loop. Activation requests from later
 * copies arrive through the channel and reach activate_main_window with the hooks that run_main
 * keeps on its stack.
 */
#include "ui/app/program.h"

#include "app/child_processes.h"
#include "app/constants.h"
#include "app/diagnostic.h"
#include "ui/app/safe_application.h"
#include "app/single_instance.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace tidyfold {

Q_LOGGING_CATEGORY(lcProgram, "tidyfold.program", QtWarningMsg)

namespace {

void write_error_line(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

QStringList arguments_after_program(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << (argv[i] ? QString::fromLocal8Bit(argv[i]) : QString());
    return arguments;
}

int run_main(int argc, char **argv, const ProgramParts &parts)
{
    const QStringList arguments = arguments_after_program(argc, argv);
    const QSet<QString> flags = argv_flags(arguments);
    // Tested before SafeApplication is made, so this path does not depend on the application
    // object below.
    if (flags.contains(QStringLiteral("--diagnose-additional-features")))
        return run_diagnostic_mode(arguments);

    const bool start_minimized_to_tray =
        flags.contains(QStringLiteral("--minimized-to-tray")) || flags.contains(STARTUP_ARGUMENT);

    SafeApplication app(argc, argv);
    if (parts.app_icon)
        app.setWindowIcon(parts.app_icon());

    auto *channel = new SingleInstanceChannel(_single_instance_server_candidates(), &app);
    if (channel->request_existing_activation()) {
        qCDebug(lcProgram) << "handed over to the running copy";
        app.quit();
        return 0;
    }
    // A failed listen has two outcomes: if another copy is detected after all, this one leaves
    // with 0; otherwise it runs on without the channel.
    if (!channel->start_listening()) {
        if (channel->existing_instance_detected()) {
            app.quit();
            return 0;
        }
        write_error_line(QStringLiteral("[WARN] Tidyfold single-instance channel unavailable; continuing."));
    }

    // The lambdas below hold `hooks` by reference. That is valid because the window is their
    // context object and is destroyed before `hooks` goes out of scope.
    MainWindowHooks hooks = parts.create_main_window();
    QWidget *window = hooks.window.get();
    QObject::connect(channel, &SingleInstanceChannel::activation_requested, window,
                     [&hooks] { activate_main_window(hooks); });
    // Requests taken in before the connection above had no receiver. The zero timer answers them
    // from the event loop, after the window has been shown or hidden below.
    if (channel->consume_pending_activations() > 0)
        QTimer::singleShot(0, window, [&hooks] { activate_main_window(hooks); });

    if (start_minimized_to_tray && hooks.has_tray_icon && hooks.has_tray_icon())
        window->hide();
    else
        window->showMaximized();

    // The loop's own exit code is not passed on; a normal end returns 0.
    app.exec();
    if (hooks.after_event_loop)
        hooks.after_event_loop();
    // Widgets must be destroyed while the application object still exists, and `app` outlives this
    // line.
    hooks.window.reset();
    return 0;
}

}  // namespace

QSet<QString> argv_flags(const QStringList &arguments)
{
    QSet<QString> flags;
    for (const QString &argument : arguments)
        flags.insert(argument.trimmed().toLower());
    return flags;
}

void _qt_message_handler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    static const QString dropped =
        QStringLiteral("QFont::setPointSize: Point size <= 0 (-1), must be greater than 0");
    if (message.startsWith(dropped))
        return;
    std::fputs((message + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}

void activate_main_window(const MainWindowHooks &hooks)
{
    qCDebug(lcProgram) << "activate_main_window";
    try {
        // A missing hook is thrown so that it takes the same fallback as a hook that fails.
        if (!hooks.show_from_tray)
            throw std::runtime_error("no show_from_tray");
        hooks.show_from_tray();
        return;
    } catch (...) {
    }
    try {
        QWidget *window = hooks.window.get();
        if (!window)
            return;
        // Clears only the minimized bit, so a maximized window comes back maximized.
        if (window->windowState() & Qt::WindowMinimized)
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        if (!window->isVisible())
            window->show();
        window->raise();
        window->activateWindow();
    } catch (...) {
    }
}

int program_main(int argc, char **argv, const ProgramParts &parts)
{
    try {
        // Start-up, before any Qt object exists: every later Qt message passes the
        // filter, and a terminal's or session's end stops the tracked children.
        const QString program_folder = APP_DIR();
        if (parts.start_optional_runtime)
            parts.start_optional_runtime(program_folder);
        qInstallMessageHandler(_qt_message_handler);
        _install_console_shutdown_handler();
        return run_main(argc, argv, parts);
    } catch (const std::exception &e) {
        write_error_line(QString::fromUtf8(e.what()));
    } catch (...) {
        write_error_line(QStringLiteral("Unexpected start-up failure."));
    }
    return 1;
}

}  // namespace tidyfold
