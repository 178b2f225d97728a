#include "ui/shell/tidyfold_window.h"

#include "cleanup/junk_rules.h"
#include "ui/compress/ffmpeg_required_dialog.h"
#include "compress/ffprobe_access.h"
#include "compress/video_compression.h"
#include "ops/json_record.h"
#include "sorting/sort_run.h"
#include "sorting/sort_services_default.h"

#include <QStatusBar>

#include "app/constants.h"
#include "app/settings.h"
#include "ui/ops/message_boxes.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"
#include "ui/ops/window_context.h"
#include "ui/browser/media_browser.h"
#include "ui/common/app_icon.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTabWidget>

namespace tidyfold {

QString _normal_path_form(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return {};
    return QDir::cleanPath(QFileInfo(trimmed).absoluteFilePath()).trimmed();
}

QString _escape_html(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&#x27;"); break;
        default: out += c;
        }
    }
    return out;
}

TidyfoldWindow::TidyfoldWindow(ShellOptions options) : QMainWindow(nullptr), m_options(std::move(options))
{
    setWindowTitle(APP_NAME);
    setWindowIcon(app_icon());
    setAcceptDrops(true);
    resize(1280, 860);

    m_tray_host = m_options.tray_host ? m_options.tray_host : system_tray_host();
    m_start_with_windows = m_options.start_with_windows ? *m_options.start_with_windows
                                                        : default_start_with_windows_calls();
    _exit_requested = false;
    updates = std::make_unique<seams::Updates>();

    settings = std::make_unique<SettingsStore>();
    settings->_load_settings();
    settings->set_first_save_failure_handler(
        [this](const QString &description) { _report_settings_save_failure(description); });

    // The operations object connects the hub's log, status and stop-button
    // signals and the application's aboutToQuit itself; the rest are ours.
    ops = new Operations(make_ui_signals(), this);
    signals = ops->signals();
    _connect_ui_signals();

    context = std::make_unique<WindowContext>();
    context->window = this;
    context->settings = settings.get();
    context->signals = signals;
    context->ops = ops;
    context->library_root = [this] { return library_root(); };

    const std::shared_ptr<UISignals> hub = ops->shared_signals();
    catalog = std::make_shared<ScanCatalog>(
        [hub](const QString &text, const QString &colour) { Q_EMIT hub->log(text, colour); },
        std::make_shared<MetadataCaches>(), program_ffprobe_access());
    timestamp_reapplier = new TimestampReapplier(this);
    VideoCompressorHooks video_hooks;
    video_hooks.log = [hub](const QString &text, const QString &colour) { Q_EMIT hub->log(text, colour); };
    video_hooks.ffmpeg_processes = ops->ffmpeg_processes();
    video_hooks.shutdown_requested = ops->_shutdown_requested();
    video_compressor = std::make_shared<VideoCompressor>(video_hooks);
    media_browser = std::make_unique<MediaBrowser>(*context);
    media_browser->set_invalidate_scan_caches([this] { catalog->_invalidate_scan_caches(); });
    media_browser->set_dashboard_result_line([this](const QString &line) { cleanup->_set_dashboard_result_line(line); });
    sort_engine = std::make_unique<SortEngine>(*context, _sort_engine_hooks());
    sort_tab = std::make_unique<SortTab>(*context, _sort_tab_hooks());
    dupsim = std::make_unique<seams::DuplicatesSimilar>();
    cleanup = std::make_unique<seams::Cleanup>();
    {
        FeatureContext feature_context;
        static_cast<WindowContext &>(feature_context) = *context;
        feature_context.catalog = catalog;
        feature_context.media_browser = media_browser.get();
        feature_context.set_dashboard_result_line = [this](const QString &line) {
            cleanup->_set_dashboard_result_line(line);
        };
        DuplicateFinderHooks hooks;
        hooks.set_dashboard_preview_paths = [this](const QStringList &paths) {
            cleanup->_set_dashboard_preview_paths(paths);
        };
        duplicates = std::make_unique<DuplicateFinder>(feature_context, hooks);
        duplicates->connect_signals();
        media_browser->set_tab_reset(duplicates->tab_key(), [this] { duplicates->reset_tab_results(); });
        ops->add_contextual_sync([this] { duplicates->sync_enabled_states(); });
    }
    recurring = std::make_unique<seams::RecurringOperations>();
    feature_runtime = std::make_unique<seams::FeatureRuntime>(this);
    people = std::make_unique<seams::PeopleFinder>();
    organizer = std::make_unique<seams::DateOrganizer>();
    library_index = std::make_unique<LibraryIndexController>(
        *context, catalog, [this](const QString &line) { cleanup->_set_dashboard_result_line(line); });
    date_pickers = new DatePickerPopups(this);
    date_pickers->on_date_picked = [this] { organizer->_sync_organizer_move_button(); };

    set_popup_main_window(this);
    set_popup_app_icon(app_icon());

    _build_ui();
    settings->_restore_saved_scan_root([this](const QString &folder) { _set_scan_root(folder); });
    if (m_start_with_windows._initialize_start_with_windows)
        m_start_with_windows._initialize_start_with_windows();
    _setup_tray_icon();
    recurring->_initialize_recurring_operation(this);
    _log(QStringLiteral("Application started."), QStringLiteral("#2E7D32"));
}

TidyfoldWindow::~TidyfoldWindow()
{
    // The tab widget reports page changes while its pages are destroyed; those
    // must not reach the handlers once the subsystem objects are gone.
    if (tabs)
        disconnect(tabs, nullptr, this, nullptr);
}

void TidyfoldWindow::_connect_ui_signals()
{
    // In the hub's order; the context object is the window, so a worker's
    // emission is queued to the GUI thread.
    // dup_done, dup_delete_done: the Duplicate Finder connects its own slots.
    connect(signals, &UISignals::similar_done, this, [this](const QVariant &r) { dupsim->_on_similar_done(r); });
    connect(signals, &UISignals::people_done, this, [this](const QVariant &r) { people->_on_people_scan_done(r); });
    connect(signals, &UISignals::screenshot_done, this,
            [this](const QVariant &r) { cleanup->_on_screenshot_done(r); });
    connect(signals, &UISignals::large_done, this, [this](const QVariant &r) { cleanup->_on_large_done(r); });
    connect(signals, &UISignals::quality_done, this, [this](const QVariant &r) { cleanup->_on_quality_done(r); });
    connect(signals, &UISignals::junk_done, this, [this](const QVariant &r) { cleanup->_on_junk_done(r); });
    // index_done: the library index controller connects its own slot.
    connect(signals, &UISignals::sort_done, this, [this](const QVariant &r) { sort_engine->_on_sort_done(r); });
    // disk_space_done: the Sort tab connects its own slot.
    connect(signals, &UISignals::organizer_done, this,
            [this](const QVariant &r) { organizer->_on_organizer_done(r); });
    connect(signals, &UISignals::update_check_done, this,
            [this](const QVariant &r) { updates->_on_update_check_done(r); });
    connect(signals, &UISignals::update_download_done, this,
            [this](const QVariant &r) { updates->_on_update_download_done(r); });
}

SortEngineHooks TidyfoldWindow::_sort_engine_hooks()
{
    SortEngineHooks hooks;
    hooks.current_sort_operation_spec = [this](const QString &operation, const QString &folder) {
        return sort_tab->_current_sort_operation_spec(operation, folder);
    };
    hooks.make_services = [this](bool recurring_run) {
        // Everything a run reads of the settings is copied here, on the GUI thread.
        SortServiceSources sources;
        sources.catalog = catalog;
        sources.signals = ops->shared_signals();
        sources.junk_rules = _junk_scan_rules_from_settings(settings->settings());
        sources.recurring_run = recurring_run;
        sources.video_compressor = video_compressor;
        return make_sort_services(sources);
    };
    hooks.store_chart_snapshots = [this](const std::optional<LibraryUsageSummary> &before,
                                         const std::optional<LibraryUsageSummary> &after) {
        sort_tab->_store_sort_disk_space_snapshots(before, after);
    };
    hooks.update_chart = [this] { sort_tab->_update_sort_disk_space_chart(); };
    hooks.refresh_after_disk_space_async = [this](const QString &root) {
        sort_tab->_refresh_sort_after_disk_space_async(root);
    };
    hooks.remember_last_sort_operation = [this](const nlohmann::ordered_json &spec) {
        sort_tab->_remember_last_sort_operation(spec);
    };
    hooks.set_dashboard_result_line = [this](const QString &line) { cleanup->_set_dashboard_result_line(line); };
    hooks.recurring_run_due_iso = [this] { return recurring->_recurring_run_due_iso; };
    hooks.finish_recurring_operation = [this](const nlohmann::ordered_json &result) {
        recurring->_finish_recurring_operation(result);
    };
    hooks.refresh_library_after_recurring_operation = [this](const QString &root) {
        return _refresh_library_after_recurring_operation(root);
    };
    hooks.invalidate_scan_caches = [this] { catalog->_invalidate_scan_caches(); };
    hooks.set_sorting_browser_paths = [this](const QStringList &paths) {
        media_browser->set_browser_paths(paths, QString(), QStringList(), QStringLiteral("sorting"));
    };
    hooks.schedule_sorted_timestamp_reapply = [this](const nlohmann::ordered_json &items) {
        timestamp_reapplier->_schedule_sorted_timestamp_reapply(timestamp_items_from_json(items));
    };
    return hooks;
}

SortTabHooks TidyfoldWindow::_sort_tab_hooks()
{
    SortTabHooks hooks;
    hooks.sort_folder_by_mode = [this] { return sort_engine->sort_folder_by_mode(); };
    hooks.compress_folder_only = [this] { return sort_engine->compress_folder_only(); };
    hooks.show_recurring_operation_dialog = [this] { recurring->show_recurring_operation_dialog(); };
    hooks.recurring_operation_record_exists = [this] {
        // A stored schedule: an object under recurring_sort_operation whose operation is an object.
        const nlohmann::ordered_json &record = settings->settings();
        const auto it = record.find("recurring_sort_operation");
        return it != record.end() && it->is_object() && it->contains("operation") && (*it)["operation"].is_object();
    };
    hooks.sync_recurring_operation_ui = [this] { recurring->_sync_recurring_operation_ui(); };
    hooks.set_browser_paths = [this](const QStringList &paths, const QString &tab_key) {
        media_browser->set_browser_paths(paths, QString(), QStringList(), tab_key);
    };
    hooks.set_dashboard_result_line = [this](const QString &line) { cleanup->_set_dashboard_result_line(line); };
    hooks.on_sort_ffmpeg_check_clicked = [this] {
        FfmpegRequiredHooks ffmpeg_hooks;
        ffmpeg_hooks.sync_sort_compression_rule_controls = [this] { sort_tab->_sync_sort_compression_rule_controls(); };
        ffmpeg_hooks.show_status_message = [this](const QString &text, int ms) { statusBar()->showMessage(text, ms); };
        _on_sort_ffmpeg_check_clicked(this, ffmpeg_hooks);
    };
    return hooks;
}

QPixmap TidyfoldWindow::_app_icon_pixmap(int size) const { return app_icon_pixmap(size); }

void TidyfoldWindow::_log(const QString &message, const QString &color)
{
    if (ops)
        ops->_log(message, color);
}

bool TidyfoldWindow::_save_settings() { return settings->_save_settings(); }

void TidyfoldWindow::_report_settings_save_failure(const QString &description)
{
    if (signals)
        Q_EMIT signals->status(description, 0);
    _log(description, QStringLiteral("#B00020"));
}

QString TidyfoldWindow::library_root() const { return root_edit ? root_edit->text().trimmed() : QString(); }

}  // namespace tidyfold
