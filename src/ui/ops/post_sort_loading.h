#pragma once
// The post-sort loading presentation: while results load, the main window is
// covered either by the loading window (our helper program, started as a child
// process, during which the central widget and status bar are disabled) or, when
// that cannot start, by an in-window overlay with a loading block. A loading
// phase is held open by a set of reason keys; it ends when the last key ends,
// when the user closes the loading window, or at shutdown. GUI thread only.
//
// Wiring by the window: construct with the main window (a QMainWindow gives the
// central widget and status bar) and the signal hub; set the loading-block
// factory (the shared LoadingBlock widget) before _build_global_loading_overlay;
// set the dismissal hook that gives the media browser back (its lists unblocked
// and enabled, its reload flag cleared, its toolbar synced); register with
// Operations::set_post_sort_loading.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>

class QStatusBar;

namespace tidyfold {

class UISignals;

// A loading block as this object uses it: the widget and how to start and stop it.
struct LoadingBlockHandle {
    QWidget *widget = nullptr;
    std::function<void(const QString &message)> start;
    std::function<void()> stop;
};
using LoadingBlockFactory = std::function<LoadingBlockHandle(const QString &default_message, QWidget *parent)>;

class PostSortLoading : public QObject {
    Q_OBJECT
public:
    // `helper_program` is the loading window program; empty means the helper
    // beside the program.
    PostSortLoading(QWidget *window, std::shared_ptr<UISignals> signals, QString helper_program = {},
                    QObject *parent = nullptr);
    ~PostSortLoading() override;

    void set_block_factory(LoadingBlockFactory factory) { m_block_factory = std::move(factory); }
    void set_dismiss_hook(std::function<void()> hook) { m_dismiss_hook = std::move(hook); }
    QString loading_helper_program() const;

    // Overlay
    std::pair<QWidget *, QWidget *> _build_global_loading_overlay(QWidget *parent);
    void _update_global_loading_overlay_geometry();
    QWidget *global_loading_overlay() const { return m_overlay; }
    QWidget *global_loading_block() const { return m_block_widget.data(); }

    // Loading window process
    bool _start_loading_helper_process(const QString &message = QString());
    bool _stop_loading_helper_process(bool force = false);
    void _finish_loading_helper_stop();
    void _check_loading_helper_process_exit();
    QProcess *_loading_helper_process() const { return m_process; }
    QString _loading_helper_message() const { return m_helper_message; }
    bool _loading_helper_expected_exit() const { return m_expected_exit; }
    bool _loading_helper_stop_pending() const { return m_stop_pending; }
    QTimer *_loading_helper_watch_timer() { return &m_watch_timer; }
    QTimer *_loading_helper_stop_timer() { return &m_stop_timer; }
    // Milliseconds since the running loading window started (0 when none runs).
    qint64 loading_helper_elapsed_ms() const;

    // Phase
    void _force_stop_post_sort_loading_ui();
    void _dismiss_post_sort_loading_by_user();
    void _set_post_sort_loading_ui_locked(bool locked);
    void _set_global_loading_overlay(bool loading, const QString &message = QString());
    void _begin_post_sort_loading(const QStringList &reasons, const QString &message = QString());
    void _end_post_sort_loading_reason(const QString &reason);

    bool has_open_reasons() const { return !m_reasons.isEmpty(); }
    const QSet<QString> &_post_sort_loading_reasons() const { return m_reasons; }
    QString _post_sort_loading_message() const { return m_message; }

private:
    QWidget *central_widget() const;
    QStatusBar *status_bar() const;
    void stop_block_and_hide_overlay();
    void log_muted(const QString &text);

    QPointer<QWidget> m_window;
    std::shared_ptr<UISignals> m_signals;
    LoadingBlockFactory m_block_factory;
    std::function<void()> m_dismiss_hook;
    const QString m_helper_program;

    QSet<QString> m_reasons;
    QString m_message = QStringLiteral("Loading sorted results... Please wait.");
    QPointer<QWidget> m_overlay;
    LoadingBlockHandle m_block;
    QPointer<QWidget> m_block_widget;

    QPointer<QProcess> m_process;
    QString m_helper_message;
    bool m_expected_exit = false;
    QElapsedTimer m_started_at;  // invalid when no loading window runs
    bool m_stop_pending = false;
    QTimer m_watch_timer;
    QTimer m_stop_timer;
};

}  // namespace tidyfold
