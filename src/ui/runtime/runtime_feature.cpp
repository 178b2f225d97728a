#include "ui/runtime/runtime_feature.h"

#include "ui/ops/message_boxes.h"
#include "runtime/runtime_location.h"
#include "ui/common/app_icon.h"

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <stdexcept>

namespace tidyfold {

namespace {

const QString COMPLETED = QStringLiteral("Additional Features installation completed.");
const QString FAILED = QStringLiteral(
    "Additional Features installation failed. Ensure you are connected to the internet and try again.");
const QString ALREADY_RUNNING = QStringLiteral("Additional Features installation is already in progress.");
const QString INSTALLER_TITLE = QStringLiteral("Additional Features installer");

// The progress dialog. It has no close button, and Escape does not hide it either:
// it stays until the installation ends.
class InstallProgressDialog : public QDialog {
public:
    using QDialog::QDialog;
    void reject() override {}
};

QString label_or(const QString &label, const QString &fallback)
{
    const QString trimmed = label.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

}  // namespace

QString _additional_features_install_message(const QString &feature_label)
{
    const QString label = label_or(feature_label, QStringLiteral("This feature"));
    const QString folded = label.toLower();
    const bool plural = folded.startsWith(QLatin1String("these ")) || folded.startsWith(QLatin1String("additional features")) ||
                        folded.endsWith(QLatin1Char('s'));
    return QStringLiteral("%1 %2 the Additional Features pack.\n\nClick Install to download People Finder.")
        .arg(label, plural ? QStringLiteral("require") : QStringLiteral("requires"));
}

QString _additional_features_options_message(const QString &feature_label)
{
    return QStringLiteral("To use %1, install Additional Features from People Finder.")
        .arg(label_or(feature_label, QStringLiteral("this feature")).toLower());
}

RuntimeFeature::RuntimeFeature(const FeatureContext &context, RuntimeFeatureHooks hooks)
    : m_context(context), m_hooks(std::move(hooks))
{
    if (!m_hooks.find_install_script)
        m_hooks.find_install_script = [] { return runtime::_find_additional_features_install_script(); };
    if (!m_hooks.launch_installer)
        m_hooks.launch_installer = [](const QString &script, const runtime::InstallExchangeFiles &files) {
            return runtime::_launch_powershell_script(script, files.log, files.progress, files.done, true);
        };
    if (!m_hooks.readiness)
        m_hooks.readiness = [] { return runtime::has_people_finder_runtime_dependencies(); };
    if (!m_hooks.status_text)
        m_hooks.status_text = [] { return runtime::additional_features_status_text(); };
    if (!m_hooks.activate_runtime)
        m_hooks.activate_runtime = [] { runtime::_activate_additional_feature_runtime_paths(); };
    if (!m_hooks.show_warning)
        m_hooks.show_warning = [this](const QString &title, const QString &text) {
            _show_warning(m_context.window, title, text);
        };
    if (!m_hooks.exec_prompt)
        m_hooks.exec_prompt = [this](QMessageBox *box) {
            _exec_centered_popup(box, m_context.window);
            return box->clickedButton();
        };
    if (!m_hooks.now_ms)
        m_hooks.now_ms = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!m_hooks.show_status)
        m_hooks.show_status = [this](const QString &text, int ms) {
            if (auto *main = qobject_cast<QMainWindow *>(m_context.window))
                main->statusBar()->showMessage(text, ms);
        };

    _additional_features_install_ui_timer = new QTimer(this);
    _additional_features_install_ui_timer->setInterval(250);
    connect(_additional_features_install_ui_timer, &QTimer::timeout, this,
            [this] { _poll_additional_features_install_progress(); });
}

RuntimeFeature::~RuntimeFeature() = default;

bool RuntimeFeature::_additional_features_install_running()
{
    return _additional_features_install_proc && !_additional_features_install_proc->exit_code().has_value();
}

bool RuntimeFeature::_people_finder_runtime_ready() { return m_hooks.readiness().ok; }

bool RuntimeFeature::_additional_features_runtime_ready() { return _people_finder_runtime_ready(); }

void RuntimeFeature::_register_additional_features_refresh_hook(const QString &key, std::function<void()> hook)
{
    if (!hook)
        return;
    for (const auto &entry : _additional_features_refresh_hooks) {
        if (entry.first == key)
            return;
    }
    _additional_features_refresh_hooks.emplace_back(key, std::move(hook));
}

void RuntimeFeature::_unregister_additional_features_refresh_hook(const QString &key)
{
    for (auto it = _additional_features_refresh_hooks.begin(); it != _additional_features_refresh_hooks.end(); ++it) {
        if (it->first == key) {
            _additional_features_refresh_hooks.erase(it);
            return;
        }
    }
}

bool RuntimeFeature::_prompt_install_additional_features(const QString &feature_label, const QString &detail)
{
    QMessageBox box(m_context.window);
    box.setIconPixmap(_info_icon_pixmap());
    box.setWindowIcon(app_icon());
    box.setWindowTitle(QStringLiteral("Additional Features required"));
    box.setText(_additional_features_install_message(feature_label));
    const bool running = _additional_features_install_running();
    QString informative = running ? ALREADY_RUNNING
                                  : QStringLiteral("The download is installed locally under %1.")
                                        .arg(QDir(runtime::machine_data_base()).filePath(runtime::PRODUCT_FOLDER));
    const QString trimmed_detail = detail.trimmed();
    if (!trimmed_detail.isEmpty())
        informative += QStringLiteral("\n\n") + trimmed_detail;
    box.setInformativeText(informative);
    QPushButton *primary =
        box.addButton(running ? QStringLiteral("View progress") : QStringLiteral("Install"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(primary);
    box.setStyleSheet(_message_box_stylesheet());
    _fit_message_box_to_content(&box, {box.text(), informative});

    if (m_hooks.exec_prompt(&box) != primary) {
        // Cancelled: the tabs that asked show the runtime as it is, not as
        // they last saw it.
        _refresh_additional_features_ui();
        return false;
    }
    if (_additional_features_install_running())
        _show_additional_features_install_dialog();
    else
        _on_additional_features_install_link();
    return true;
}

void RuntimeFeature::add_install_widgets(QWidget *row, QLabel *status, QPushButton *install)
{
    _additional_features_rows.append(row);
    _additional_features_status_labels.append(status);
    _additional_features_install_buttons.append(install);
}

void RuntimeFeature::_refresh_additional_features_ui()
{
    const bool install_running = _additional_features_install_running();
    const bool runtime_ready = _additional_features_runtime_ready();
    const QString status = install_running ? QStringLiteral("Installing...") : m_hooks.status_text();

    for (const QPointer<QWidget> &row : QList<QPointer<QWidget>>(_additional_features_rows)) {
        if (row)
            row->setVisible(install_running || !runtime_ready);
    }
    for (const QPointer<QLabel> &label : QList<QPointer<QLabel>>(_additional_features_status_labels)) {
        if (label)
            label->setText(status);
    }
    for (const QPointer<QPushButton> &button : QList<QPointer<QPushButton>>(_additional_features_install_buttons)) {
        if (!button)
            continue;
        button->setVisible(!runtime_ready);
        button->setEnabled(!install_running);
    }
    const auto hooks = _additional_features_refresh_hooks;
    for (const auto &entry : hooks) {
        try {
            entry.second();
        } catch (...) {
            // One failing hook does not keep the others from running.
        }
    }
}

void RuntimeFeature::_on_additional_features_install_link()
{
    if (_additional_features_install_running()) {
        m_hooks.show_status(ALREADY_RUNNING, 3000);
        _show_additional_features_install_dialog();
        return;
    }
    const std::optional<QString> script = m_hooks.find_install_script();
    if (!script) {
        m_hooks.show_warning(QStringLiteral("Additional Features installer not found"),
                             QStringLiteral("Could not find %1. Reinstall Tidyfold to restore installer files.")
                                 .arg(runtime::INSTALL_SCRIPT_NAME));
        return;
    }
    const runtime::InstallExchangeFiles files = runtime::install_exchange_files(m_hooks.now_ms());
    _additional_features_install_progress_file = files.progress;
    _additional_features_install_done_file = files.done;
    _additional_features_install_log_file = files.log;
    remove_exchange_files();
    try {
        if (files.done.isEmpty())
            throw std::runtime_error("no private temporary folder for the installer's files");
        _additional_features_install_proc = m_hooks.launch_installer(*script, files);
    } catch (const std::exception &e) {
        remove_exchange_files();
        m_hooks.show_warning(INSTALLER_TITLE,
                             QStringLiteral("Failed to launch installer:\n") + QString::fromUtf8(e.what()));
        return;
    }
    _show_additional_features_install_dialog();
    m_hooks.show_status(QStringLiteral("Installing Additional Features..."), 5000);
    _refresh_additional_features_ui();
    _additional_features_install_ui_timer->start();
}

void RuntimeFeature::_show_additional_features_install_dialog()
{
    if (_additional_features_install_dialog) {
        _additional_features_install_dialog->show();
        _additional_features_install_dialog->raise();
        _additional_features_install_dialog->activateWindow();
        return;
    }
    auto *dialog = new InstallProgressDialog(m_context.window);
    dialog->setWindowTitle(QStringLiteral("Installing Components"));
    dialog->setWindowIcon(app_icon());
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialog->setMinimumWidth(560);
    auto *layout = new QVBoxLayout(dialog);
    auto *title = new QLabel(QStringLiteral("Installing Additional Features..."), dialog);
    title->setStyleSheet(QStringLiteral("font-weight: 700; color: #4E342E;"));
    auto *subtitle = new QLabel(QStringLiteral("This downloads People Finder from the server."), dialog);
    subtitle->setWordWrap(true);
    auto *status = new QLabel(QStringLiteral("0% - Starting installer..."), dialog);
    status->setWordWrap(true);
    auto *bar = new QProgressBar(dialog);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    layout->addWidget(title);
    layout->addWidget(subtitle);
    layout->addSpacing(6);
    layout->addWidget(status);
    layout->addWidget(bar);

    _additional_features_install_dialog = dialog;
    _additional_features_install_status_label = status;
    _additional_features_install_progress_bar = bar;
    dialog->adjustSize();
    dialog->setFixedSize(dialog->size());
    _center_popup(dialog, m_context.window);
    dialog->show();
}

void RuntimeFeature::_close_additional_features_install_dialog()
{
    if (_additional_features_install_dialog) {
        _additional_features_install_dialog->hide();
        _additional_features_install_dialog->deleteLater();
    }
    _additional_features_install_dialog = nullptr;
    _additional_features_install_status_label = nullptr;
    _additional_features_install_progress_bar = nullptr;
}

void RuntimeFeature::remove_exchange_files()
{
    runtime::_safe_remove_path(_additional_features_install_progress_file);
    runtime::_safe_remove_path(_additional_features_install_done_file);
    runtime::_safe_remove_path(_additional_features_install_log_file);
}

void RuntimeFeature::_poll_additional_features_install_progress()
{
    if (const auto progress = runtime::_parse_progress_file_line(_additional_features_install_progress_file)) {
        if (_additional_features_install_progress_bar)
            _additional_features_install_progress_bar->setValue(progress->first);
        if (_additional_features_install_status_label)
            _additional_features_install_status_label->setText(
                QStringLiteral("%1% - %2").arg(progress->first).arg(progress->second.isEmpty() ? QStringLiteral("Working...")
                                                                                              : progress->second));
    }
    const std::optional<runtime::DoneRecord> done = runtime::parse_done_file(_additional_features_install_done_file);
    std::optional<int> process_exit;
    if (_additional_features_install_proc)
        process_exit = _additional_features_install_proc->exit_code();
    if (!done && !process_exit)
        return;

    _additional_features_install_ui_timer->stop();
    bool success;
    QString message;
    if (done) {
        success = done->success;
        message = done->message.isEmpty() ? (success ? COMPLETED : FAILED) : done->message;
    } else {
        success = *process_exit == 0;
        message = success ? COMPLETED : FAILED;
    }
    _additional_features_install_proc.reset();
    _close_additional_features_install_dialog();

    if (success) {
        try {
            m_hooks.activate_runtime();
        } catch (...) {
        }
        _refresh_additional_features_ui();
        remove_exchange_files();
        m_hooks.show_status(message, 6000);
        return;
    }
    // The log of a failed installation is kept where the user can read it later.
    const QString kept_log = runtime::keep_failed_install_log(_additional_features_install_log_file);
    if (!kept_log.isEmpty() && !message.toLower().contains(QLatin1String("log:")))
        message += QStringLiteral("\n\nLog:\n") + kept_log;
    _refresh_additional_features_ui();
    m_hooks.show_status(QStringLiteral("Additional Features installation failed."), 6000);
    m_hooks.show_warning(INSTALLER_TITLE, message);
    runtime::_safe_remove_path(_additional_features_install_progress_file);
    runtime::_safe_remove_path(_additional_features_install_done_file);
    if (kept_log != _additional_features_install_log_file)
        runtime::_safe_remove_path(_additional_features_install_log_file);
}

}  // namespace tidyfold
