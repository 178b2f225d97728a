/*
 * Takes an update from the check to the hand-over to the updater, with the slow work on detached
 * threads and the decisions on the GUI thread. A check's result comes back through the shared
 * signals, its newest entry is offered to the user, and an accepted one is downloaded, confirmed
 * and passed to the updater, after which the program shuts down. Two in-progress flags keep checks
 * and downloads from overlapping and decide whether the update button is enabled. The signals must
 * be connected before the first check, or no result would arrive to clear them.
 */
#include "ui/update/updates_feature.h"

#include "app/constants.h"
#include "app/settings.h"
#include "ops/ui_signals.h"
#include "platform/worker_threads.h"
#include "ui/common/app_icon.h"
#include "ui/ops/message_boxes.h"
#include "ui/ops/operations.h"
#include "ui/update/update_progress.h"
#include "update/update_download.h"
#include "update/update_manifest.h"
#include "update/updater.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

namespace tidyfold {

namespace {

const QString CHECK_FAILED_TEXT =
    QStringLiteral("The update check could not be completed right now. Please try again later.");

// Whatever the signal carried, the caller gets a record that is a JSON object and can be searched
// by key. A value of another type, or a record that is no object, turns into an error record and
// so counts as a failed check.
UpdateCheckResult check_result_of(const QVariant &value)
{
    if (value.canConvert<UpdateCheckResult>()) {
        UpdateCheckResult r = value.value<UpdateCheckResult>();
        if (r.record.is_object())
            return r;
    }
    return UpdateCheckResult{Json{{"error", "invalid_update_response"}}};
}

}  // namespace

UpdatesFeature::UpdatesFeature(FeatureContext context, UpdatesFeatureHooks hooks)
    : m_context(std::move(context)), m_hooks(std::move(hooks))
{
    // Registers the two result types with Qt's meta-type system before a worker wraps one in a
    // QVariant.
    qRegisterMetaType<UpdateCheckResult>();
    qRegisterMetaType<UpdateDownloadResult>();
    // The hook's folder wins over the running program's own. The document paths are settled once
    // here, so a file moved later is not searched for again.
    const QString folder =
        m_hooks.program_folder.isEmpty() ? QCoreApplication::applicationDirPath() : m_hooks.program_folder;
    m_documents.eula = _app_document_path(folder, QStringLiteral("EULA.txt"));
    m_documents.privacy = _app_document_path(folder, QStringLiteral("PRIVACY.txt"));
    m_documents.third_party_notices = _app_document_path(folder, QStringLiteral("THIRD_PARTY_NOTICES.txt"));
    m_documents.open_source_licenses = _app_document_path(folder, QStringLiteral("OPEN_SOURCE_LICENSES.txt"));
}

UpdatesFeature::~UpdatesFeature() = default;

// Without an operations object there is nothing to ask, and the answer is no.
bool UpdatesFeature::shutdown_prepared() const { return m_context.ops && m_context.ops->_shutdown_prepared(); }

// The window is the context of both connections, so a signal emitted on a worker is queued to the
// window's thread and the handlers may touch widgets. Call it once: a second call would run each
// handler twice per signal.
void UpdatesFeature::connect_signals()
{
    if (!m_context.signals)
        return;
    QObject::connect(m_context.signals, &UISignals::update_check_done, m_context.window,
                     [this](const QVariant &r) { _on_update_check_done(r); });
    QObject::connect(m_context.signals, &UISignals::update_download_done, m_context.window,
                     [this](const QVariant &r) { _on_update_download_done(r); });
}

void UpdatesFeature::start()
{
    // A settings record holding "check_updates_at_start": false starts without
    // the automatic check (a machine kept off the network, a test run of the
    // program); Check Updates still checks. Any other value keeps the check.
    if (m_context.settings) {
        const auto &record = m_context.settings->settings();
        const auto found = record.find("check_updates_at_start");
        // Just a JSON boolean counts: false skips the check, while 0, "false" or null leaves it
        // on.
        if (found != record.end() && found->is_boolean() && !found->get<bool>())
            return;
    }
    // Runs from the event loop, so the caller can finish starting up before the check begins.
    QTimer::singleShot(0, m_context.window, [this] { _auto_check_updates(); });
}

void UpdatesFeature::_set_update_controls_enabled(bool enabled)
{
    // The button's one owner: a hold (a scheduled run) keeps it disabled, and
    // the holder calls _sync_update_controls() when it lets go.
    const bool held = m_hooks.update_controls_held && m_hooks.update_controls_held();
    if (m_hooks.btn_update)
        m_hooks.btn_update->setEnabled(enabled && !held);
}

// Works out the button's state afresh from the two flags. When a hold ends in the middle of a
// download, the button therefore stays disabled until the download is over.
void UpdatesFeature::_sync_update_controls()
{
    _set_update_controls_enabled(!_update_check_in_progress && !_update_download_in_progress);
}

// ---------------------------------------------------------------- the check

void UpdatesFeature::show_update_info() { _check_updates(true); }

void UpdatesFeature::_auto_check_updates()
{
    if (_startup_update_check_done || shutdown_prepared())
        return;
    // An open modal window postpones the check by a second, again and again until it is closed. A
    // check the user starts meanwhile sets the done flag and ends the waiting.
    if (QApplication::activeModalWidget()) {
        QTimer::singleShot(1000, m_context.window, [this] { _auto_check_updates(); });
        return;
    }
    _check_updates(false);
}

void UpdatesFeature::_check_updates(bool interactive)
{
    if (shutdown_prepared())
        return;
    // One check or download at a time. The user is told why nothing happens, while an automatic
    // check gives up silently.
    if (_update_check_in_progress || _update_download_in_progress) {
        if (interactive)
            Q_EMIT statusPosted(QStringLiteral("An update check or download is already in progress."), 4000);
        return;
    }
    // Set as soon as a check begins, whatever comes of it, so the automatic check is not repeated
    // after a failure.
    _startup_update_check_done = true;
    // From now on the automatic prompt is dropped, even one already waiting on its timer, so the
    // user is not asked twice about the same update.
    if (interactive)
        _startup_update_prompt_superseded = true;
    _update_check_in_progress = true;
    _set_update_controls_enabled(false);
    if (interactive)
        Q_EMIT statusPosted(QStringLiteral("Checking for updates..."), 4000);

    // The worker keeps its own reference to the shared signals, so they outlive the operations
    // object if that goes first. The thread captures copies and not this feature, which may be
    // gone when the check ends.
    const std::shared_ptr<UISignals> signals = m_context.ops ? m_context.ops->shared_signals() : nullptr;
    UISignals *hub = m_context.signals;
    auto check = m_hooks.check_for_updates;
    auto body = [signals, hub, check, interactive] {
        QThread::currentThread()->setObjectName(QStringLiteral("TidyfoldUpdateCheck"));
        UpdateCheckResult result;
        try {
            result.record = check ? check(APP_VERSION) : check_for_updates(APP_VERSION);
        } catch (...) {
            // A check that threw found nothing out: it failed, it did not find "no updates".
            result.record = Json{{"error", "update_check_failed"}};
        }
        // A hook may return any JSON value, and the key set next needs an object: on an array or a
        // string it would throw.
        if (!result.record.is_object())
            result.record = Json{{"error", "invalid_update_response"}};
        // Travels inside the record, as the handler has no other way to tell who asked for the
        // check.
        result.record["interactive"] = interactive;
        UISignals *target = signals ? signals.get() : hub;
        if (target)
            Q_EMIT target->update_check_done(QVariant::fromValue(result));
    };
    try {
        platform::start_detached_worker(body);
    } catch (...) {
        // No thread means no result signal, so the flag and the button are restored here;
        // otherwise no further check could start.
        _update_check_in_progress = false;
        _set_update_controls_enabled(true);
    }
}

// Clears the flag and frees the button before anything else, so every early return below leaves
// the feature ready for the next check.
void UpdatesFeature::_on_update_check_done(const QVariant &value)
{
    _update_check_in_progress = false;
    if (!_update_download_in_progress)
        _set_update_controls_enabled(true);
    if (shutdown_prepared())
        return;
    const Json record = check_result_of(value).record;
    const auto flag = record.find("interactive");
    // A record without the flag counts as asked for by the user, so its outcome is shown and not
    // swallowed. A boolean counts as it is, null as false and any other value as true.
    const bool interactive = flag == record.end() || (flag->is_boolean() ? flag->get<bool>() : !flag->is_null());
    if (!_update_manifest_text(record, "error").isEmpty()) {
        if (interactive)
            _show_info(m_context.window, QStringLiteral("Updates"), CHECK_FAILED_TEXT);
        return;
    }
    std::optional<Json> selected;
    const auto entries = record.find("entries");
    if (entries != record.end() && entries->is_array()) {
        for (const Json &entry : *entries) {
            if (!entry.is_object() || !entry.value("update_available", false))
                continue;
            // Keeps the highest version among the entries marked as available. The comparison is
            // strict, so of two equal versions the earlier one in the list stays.
            if (!selected || _compare_update_versions(_update_manifest_text(entry, "version"),
                                                      _update_manifest_text(*selected, "version")) > 0)
                selected = entry;
        }
    }
    if (!selected) {
        if (interactive)
            _show_info(m_context.window, QStringLiteral("Updates"),
                       QStringLiteral("No updates found. Current version: ") + APP_VERSION);
        return;
    }
    _show_available_update(*selected, interactive);
}

void UpdatesFeature::_show_available_update(const Json &selected, bool interactive)
{
    if (shutdown_prepared() || _update_download_in_progress)
        return;
    if (!interactive && _startup_update_prompt_superseded)
        return;
    // An automatic prompt does not interrupt: it waits while a modal window is open, the main
    // window is hidden or an operation runs. A prompt the user asked for appears at once.
    if (!interactive && (QApplication::activeModalWidget() || !m_context.window->isVisible() ||
                         (m_context.ops && m_context.ops->any_operation()))) {
        // Retries each second with its own copy of the entry. The tests above run again each time,
        // so a shutdown, a download or a check by the user in the meantime ends the waiting.
        QTimer::singleShot(1000, m_context.window, [this, selected] { _show_available_update(selected, false); });
        return;
    }
    const QString version = _update_manifest_text(selected, "version");
    QString notes = _update_manifest_text(selected, "notes");
    // Long notes would make the box too tall. Notes of 1500 characters are cut to 1000; if the
    // last two of those are spaces, they go too, and with the dots 1001 remain.
    if (notes.size() > 1000) {
        notes.truncate(1000);
        while (!notes.isEmpty() && notes.back().isSpace())
            notes.chop(1);
        notes += QStringLiteral("...");
    }
    QString message = QStringLiteral("Tidyfold ") + version + QStringLiteral(" is available.");
    if (!notes.isEmpty())
        message += QStringLiteral("\n\nRelease notes:\n") + notes;

    QMessageBox box(m_context.window);
    box.setWindowTitle(QStringLiteral("Update available"));
    // The release notes come from the server: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    QPushButton *update = box.addButton(QStringLiteral("Update"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Close"), QMessageBox::RejectRole);
    box.setDefaultButton(update);
    box.setStyleSheet(_message_box_stylesheet());
    box.setIconPixmap(_info_icon_pixmap());
    box.setWindowIcon(app_icon());
    _fit_message_box_to_content(&box, {message});
    _exec_centered_popup(&box, m_context.window);
    // Anything but the Update button, Escape included, leaves the update alone.
    if (box.clickedButton() == update)
        _download_and_install_update(selected);
}

// ---------------------------------------------------------------- download and hand-over

void UpdatesFeature::_download_and_install_update(const Json &info)
{
    if (_update_download_in_progress)
        return;
    // The entry is normalized once more against the running version before anything is fetched,
    // and just the normalized copy is used from here on. An entry that fails this, or is no longer
    // newer, stops with a warning.
    const std::optional<Json> entry = info.is_object() ? _normalize_update_manifest_entry(info, APP_VERSION)
                                                       : std::nullopt;
    if (!entry || !entry->value("update_available", false)) {
        _show_warning(m_context.window, QStringLiteral("Update"),
                      QStringLiteral("The update information could not be verified."));
        return;
    }
    const QString version = _update_manifest_text(*entry, "version");
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.\\-]+"));
    QString safe_name = _update_manifest_text(*entry, "asset_name");
    // Each run of other characters becomes one underscore, so "a b//c" turns into "a_b_c" and no
    // path separator is left. The dot and the hyphen are kept.
    safe_name.replace(unsafe, QStringLiteral("_"));
    safe_name.truncate(120);
    // The cleaned name must equal the one expected for this version, so a name that the steps
    // above altered does not pass unless the result happens to match.
    if (safe_name != update_expected_asset_name(version)) {
        _show_warning(m_context.window, QStringLiteral("Update"),
                      QStringLiteral("The update installer name is not valid."));
        return;
    }
    const QString dest = QDir(update_private_folder())
                             .filePath(QStringLiteral("Tidyfold-") + version + u'-' + safe_name);
    // Kept as a fallback for a result that comes back without a path, so the payload can still be
    // found and removed.
    _update_download_path = dest;
    // The digest travels with the path to the hand-over, which checks it again.
    m_pending_sha256 = _update_manifest_text(*entry, "sha256");
    _update_download_in_progress = true;
    _set_update_controls_enabled(false);
    Q_EMIT statusPosted(QStringLiteral("Downloading and verifying update..."), 6000);
    _update_progress_dialog = show_update_progress(m_context.window, APP_NAME);

    const std::shared_ptr<UISignals> signals = m_context.ops ? m_context.ops->shared_signals() : nullptr;
    UISignals *hub = m_context.signals;
    auto download = m_hooks.download_update;
    const Json normalized = *entry;
    auto body = [signals, hub, download, normalized, dest] {
        QThread::currentThread()->setObjectName(QStringLiteral("TidyfoldUpdateDownload"));
        bool ok = false;
        try {
            // The hook gets the whole normalized entry, the real download just the address, the
            // name and the digest. A throw counts as a failed download.
            ok = download ? download(normalized, dest)
                          : download_update(_update_manifest_text(normalized, "asset_url"),
                                            _update_manifest_text(normalized, "asset_name"),
                                            _update_manifest_text(normalized, "sha256"), dest);
        } catch (...) {
            ok = false;
        }
        UISignals *target = signals ? signals.get() : hub;
        if (target)
            Q_EMIT target->update_download_done(QVariant::fromValue(UpdateDownloadResult{ok, dest}));
    };
    try {
        platform::start_detached_worker(body);
    } catch (...) {
        // Calls the handler directly, which is fine on this thread, so that the progress dialog,
        // the flags and the payload are dealt with in one place.
        _on_update_download_done(QVariant::fromValue(UpdateDownloadResult{false, dest}));
    }
}

// Closes the dialog, clears the flag and frees the button before looking at the result, so this
// happens on success, on failure and during a shutdown alike.
void UpdatesFeature::_on_update_download_done(const QVariant &value)
{
    close_update_progress(_update_progress_dialog);
    _update_progress_dialog = nullptr;
    _update_download_in_progress = false;
    _set_update_controls_enabled(true);
    const UpdateDownloadResult result =
        value.canConvert<UpdateDownloadResult>() ? value.value<UpdateDownloadResult>() : UpdateDownloadResult{};
    QString path = result.path;
    if (path.isEmpty())
        path = _update_download_path.value_or(QString());
    _update_download_path.reset();
    // Takes the digest and clears the member in one step, so it cannot be carried over to a later
    // download.
    const QString sha256 = std::exchange(m_pending_sha256, QString());
    if (shutdown_prepared())
        return;
    if (!result.ok) {
        // The payload is removed on a failure, on a refusal and when the updater does not start.
        // Once the updater has started the file must stay, as it is handed over by its path.
        _remove_update_payload(path);
        _show_warning(m_context.window, QStringLiteral("Update"),
                      QStringLiteral("The update could not be downloaded or verified. No installer was started."));
        return;
    }
    if (!_ask_confirmation(m_context.window, QStringLiteral("Install update"),
                           QStringLiteral("The verified update is ready. Install now?\n\nTidyfold will close during "
                                          "installation and reopen when the update succeeds."))) {
        _remove_update_payload(path);
        return;
    }
    const qint64 pid = QCoreApplication::applicationPid();
    const bool started = m_hooks.run_updater ? m_hooks.run_updater(path, sha256, pid) : run_updater(path, sha256, pid);
    if (!started) {
        _remove_update_payload(path);
        _show_warning(m_context.window, QStringLiteral("Update"),
                      QStringLiteral("The verified installer could not be started."));
        return;
    }
    _shutdown_for_update();
}

// The order matters: listeners hear of the updater first, then the operations are prepared for
// shutdown, then listeners hear that this is done, and the quit comes last.
void UpdatesFeature::_shutdown_for_update()
{
    Q_EMIT updaterStarted();
    if (m_context.ops)
        m_context.ops->_prepare_for_shutdown();
    try {
        // A listener that throws must not stop the shutdown, because the updater is already
        // running and the quit below still has to be scheduled.
        Q_EMIT shutdownPrepared();
    } catch (...) {
    }
    // Deferred to the event loop, so the download handler that led here returns before the window
    // closes.
    QTimer::singleShot(0, m_context.window, [this] { _finish_update_shutdown(); });
}

void UpdatesFeature::_finish_update_shutdown()
{
    // The hook replaces the whole ending, so the window is not closed a second time here.
    if (m_hooks.close_and_quit) {
        m_hooks.close_and_quit();
        return;
    }
    m_context.window->close();
    // Asked for explicitly, since closing the window does not end the program if the close is
    // refused or another window is still open.
    QCoreApplication::quit();
}

}  // namespace tidyfold
