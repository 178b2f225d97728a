#pragma once
// The main window's updates, support and about: the start-up and manual update
// checks, the "Update available" prompt, the download under the busy dialog and
// the hand-over to the updater, the Contact window, the About window and the
// How-to-use text. Everything here runs on the GUI thread; the check, the
// download and each support send run on detached threads of their own and come
// back through the hub's signals or the Contact window's bridge.
#include "ui/common/feature.h"
#include "update/http_json_client.h"

#include <QAbstractButton>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class QDialog;
class QProgressDialog;

namespace tidyfold {

// The check's result on its way to the GUI thread: the record of
// check_for_updates with "interactive" added.
struct UpdateCheckResult {
    Json record = Json::object();
};
// The download's result: whether a verified package lies at path.
struct UpdateDownloadResult {
    bool ok = false;
    QString path;
};

// The services outside the window the feature calls: the network, the
// updater process and the shipped files (null: the program's own; tests put
// fakes in their place).
struct UpdateServices {
    // The optional feature runtime's status text for About; null while the
    // runtime is not part of the build.
    std::function<QString()> additional_features_status_text;

    std::function<Json(const QString &current_version)> check_for_updates;
    std::function<bool(const Json &entry, const QString &dest_path)> download_update;
    std::function<bool(const QString &package, const QString &sha256, qint64 app_pid)> run_updater;
    std::function<std::pair<bool, QString>(const QString &email, const QString &subject, const QString &message,
                                           const QString &device_id)>
        send_support;
    // The program folder, where the shipped documents are looked up; empty:
    // the folder of the running program.
    QString program_folder;
};

// What the feature needs of the window, beside the services. The hand-over
// to the updater is announced by the feature's signals.
struct UpdatesFeatureHooks : UpdateServices {
    QPointer<QAbstractButton> btn_update;
    // True while something else holds the header's buttons (a scheduled run).
    std::function<bool()> update_controls_held;
    // Closes the main window and ends the event loop (null: close the window
    // and quit the application).
    std::function<void()> close_and_quit;
};

// The shipped documents, looked up once when the feature is made.
struct ShippedDocuments {
    QString eula, privacy, third_party_notices, open_source_licenses;
};

// program_folder/file_name when that is a regular file, else
// program_folder/Tidyfold/file_name when that is, else the first.
QString _app_document_path(const QString &program_folder, const QString &file_name);

// The ten numbered lines of the How-to-use box.
QString how_to_use_text();
// The rich-text summary of the About window (status_text is escaped).
QString about_details_html(const QString &additional_features_status);

class UpdatesFeature : public QObject, public Feature {
    Q_OBJECT
public:
    UpdatesFeature(FeatureContext context, UpdatesFeatureHooks hooks);
    ~UpdatesFeature() override;

    void connect_signals() override;
    // Queues the automatic check (the last step of building the window).
    void start() override;
    void set_btn_update(QAbstractButton *button) { m_hooks.btn_update = button; }

Q_SIGNALS:
    // A passing message for the window's status bar, shown for `ms`.
    void statusPosted(const QString &text, int ms);
    // The updater was started: closing the window now quits the program
    // instead of hiding it in the notification area.
    void updaterStarted();
    // The running operations were told to stop for the hand-over; the
    // notification-area icon goes next, before the window closes.
    void shutdownPrepared();

public:

    // ---- update check ----
    void show_update_info();
    void _auto_check_updates();
    void _check_updates(bool interactive = true);
    void _on_update_check_done(const QVariant &result);
    void _show_available_update(const Json &selected, bool interactive = true);
    // ---- download and hand-over ----
    void _download_and_install_update(const Json &info);
    void _on_update_download_done(const QVariant &result);
    void _set_update_controls_enabled(bool enabled);
    // Re-computes "Check Updates" from the running check or download and the hold.
    void _sync_update_controls();
    void _shutdown_for_update();
    void _finish_update_shutdown();
    // ---- help, about, contact ----
    void show_how_to_use();
    void show_about();
    void show_contact();
    void _open_local_file(const QString &path, const QString &title = QStringLiteral("Open File"));
    const ShippedDocuments &documents() const { return m_documents; }

    bool _update_check_in_progress = false;
    bool _startup_update_check_done = false;
    bool _startup_update_prompt_superseded = false;
    bool _update_download_in_progress = false;
    std::optional<QString> _update_download_path;
    QPointer<QProgressDialog> _update_progress_dialog;
    // The dialog the last show_contact built (tests drive it).
    QPointer<QDialog> last_contact_dialog;

private:
    bool shutdown_prepared() const;
    FeatureContext m_context;
    UpdatesFeatureHooks m_hooks;
    ShippedDocuments m_documents;
    // The digest of the package being downloaded, checked again by the updater.
    QString m_pending_sha256;
};

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::UpdateCheckResult)
Q_DECLARE_METATYPE(tidyfold::UpdateDownloadResult)
