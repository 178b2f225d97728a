#pragma once
// The main window's view of the optional face runtime: whether its installer runs,
// whether the runtime is ready, the install prompt, the install hand-off with its
// progress dialog and 250 ms poll, and the refresh of every install row, status
// label and Install button. A feature without a tab of its own: the People Finder
// tab registers its row, label, button and refresh hook here.
//
// Everything runs on the GUI thread.
#include "runtime/installer.h"
#include "runtime/runtime_status.h"
#include "ui/common/feature.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAbstractButton;
class QDialog;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tidyfold {

// The install prompt's and options message's texts.
QString _additional_features_install_message(const QString &feature_label = QStringLiteral("These features"));
QString _additional_features_options_message(const QString &feature_label = QStringLiteral("this feature"));

// What the feature calls outside itself; the defaults are the real ones, tests
// replace them.
struct RuntimeFeatureHooks {
    std::function<std::optional<QString>()> find_install_script;
    std::function<std::unique_ptr<runtime::InstallerProcess>(const QString &script, const runtime::InstallExchangeFiles &)>
        launch_installer;
    std::function<runtime::RuntimeReadiness()> readiness;
    std::function<QString()> status_text;
    std::function<void()> activate_runtime;
    std::function<void(const QString &title, const QString &text)> show_warning;
    // Runs the prompt modally and returns the button that closed it (none: Escape).
    std::function<QAbstractButton *(QMessageBox *)> exec_prompt;
    std::function<qint64()> now_ms;
    std::function<void(const QString &text, int ms)> show_status;
};

class RuntimeFeature : public QObject, public Feature {
    Q_OBJECT
public:
    explicit RuntimeFeature(const FeatureContext &context, RuntimeFeatureHooks hooks = {});
    ~RuntimeFeature() override;

    // ---- Feature ----
    void start() override {}

    // ---- Window-side state ----
    bool _additional_features_install_running();
    bool _people_finder_runtime_ready();
    bool _additional_features_runtime_ready();
    // Hooks are told apart by their key: registering a key twice keeps one entry.
    void _register_additional_features_refresh_hook(const QString &key, std::function<void()> hook);
    void _unregister_additional_features_refresh_hook(const QString &key);
    bool _prompt_install_additional_features(const QString &feature_label = QStringLiteral("This feature"),
                                             const QString &detail = QString());
    void _refresh_additional_features_ui();
    // The People Finder tab hands over its install row, status label and Install
    // button; a widget destroyed later is skipped by the refresh.
    void add_install_widgets(QWidget *row, QLabel *status, QPushButton *install);

    // ---- Install hand-off ----
    void _on_additional_features_install_link();
    void _show_additional_features_install_dialog();
    void _close_additional_features_install_dialog();
    void _poll_additional_features_install_progress();

    std::vector<std::pair<QString, std::function<void()>>> _additional_features_refresh_hooks;

    std::unique_ptr<runtime::InstallerProcess> _additional_features_install_proc;
    QString _additional_features_install_progress_file;
    QString _additional_features_install_done_file;
    QString _additional_features_install_log_file;
    QPointer<QDialog> _additional_features_install_dialog;
    QPointer<QLabel> _additional_features_install_status_label;
    QPointer<QProgressBar> _additional_features_install_progress_bar;
    QTimer *_additional_features_install_ui_timer = nullptr;

private:
    void remove_exchange_files();

    QList<QPointer<QWidget>> _additional_features_rows;
    QList<QPointer<QLabel>> _additional_features_status_labels;
    QList<QPointer<QPushButton>> _additional_features_install_buttons;

    FeatureContext m_context;
    RuntimeFeatureHooks m_hooks;
};

}  // namespace tidyfold
