/*
 * Joins the sorting engine to its tab and to the rest of the program. The runner and the tab are
 * linked here: clicks go from the tab to the runner, and results come back as runner signals that
 * are passed on to the tab, the dashboard, the catalog, the browser and the timestamp
 * re-application. What either side has to ask for goes through hooks, small functions that capture
 * this object and look up their targets when called. Several services in the context may be null,
 * and the code that uses them tests for that first.
 */
#include "ui/sorting/sort_feature.h"

#include "app/settings.h"
#include "catalog/file_timestamps.h"
#include "catalog/scan_catalog.h"
#include "cleanup/junk_rules.h"
#include "compress/video_compression.h"
#include "ops/json_record.h"
#include "ops/ui_signals.h"
#include "sorting/sort_run.h"
#include "sorting/sort_services_default.h"
#include "ui/browser/media_browser.h"

#include <QTabWidget>
#include "ui/compress/ffmpeg_required_dialog.h"
#include "ui/ops/operations.h"

namespace tidyfold {

SortFeature::SortFeature(FeatureContext context, SortFeatureHooks hooks)
    : m_context(std::move(context)), m_hooks(std::move(hooks))
{
    // Null without an operations object, and log lines are then dropped. The log function below
    // holds its own shared pointer, so the signals object lives as long as the compressor can
    // still write to it.
    const std::shared_ptr<UISignals> hub = m_context.ops ? m_context.ops->shared_signals() : nullptr;
    VideoCompressorHooks video_hooks;
    video_hooks.log = [hub](const QString &text, const QString &color) {
        if (hub)
            Q_EMIT hub->log(text, color);
    };
    if (m_context.ops) {
        video_hooks.ffmpeg_processes = m_context.ops->ffmpeg_processes();
        video_hooks.shutdown_requested = m_context.ops->_shutdown_requested();
    }
    m_video_compressor = std::make_shared<VideoCompressor>(video_hooks);
    m_timestamp_reapplier = new TimestampReapplier(m_context.window);
    // The runner's hooks use m_tab, which is made on the next line. That works because they read
    // it only when called, so the runner must not call them while it is being constructed.
    m_runner = std::make_unique<SortRunner>(m_context, _sort_runner_hooks());
    m_tab = std::make_unique<SortTab>(m_context, _sort_tab_hooks());
    // Needs the runner, the tab and the re-applier, so it comes after all three are made.
    _connect_runner();
    QObject::connect(m_tab.get(), &SortTab::sortClicked, m_runner.get(), [this] { m_runner->sort_folder_by_mode(); });
    QObject::connect(m_tab.get(), &SortTab::compressOnlyClicked, m_runner.get(),
                     [this] { m_runner->compress_folder_only(); });
}

void SortFeature::_connect_runner()
{
    // What a run ends with reaches the tab's chart and last operation, the
    // dashboard, the catalog, the browser and the timestamp re-application; a scheduled run's record is
    // connected by the shell.
    SortRunner *engine = m_runner.get();
    QObject::connect(engine, &SortRunner::runUsageMeasured, m_tab.get(),
                     [this](const std::optional<LibraryUsageSummary> &before,
                            const std::optional<LibraryUsageSummary> &after) {
                         m_tab->_store_sort_disk_space_snapshots(before, after);
                     });
    // Every end redraws the chart; a stopped run also asks for the "after" figure of its root.
    QObject::connect(engine, &SortRunner::runEnded, m_tab.get(), [this](const QString &root, bool stopped) {
        m_tab->_update_sort_disk_space_chart();
        if (stopped)
            m_tab->_refresh_sort_after_disk_space_async(root);
    });
    QObject::connect(engine, &SortRunner::runCompleted, m_tab.get(),
                     [this](const Json &spec) { m_tab->_remember_last_sort_operation(spec); });
    // The engine itself is the context object here, as the target is a plain function that may be
    // unset, not an object that could end the connection.
    QObject::connect(engine, &SortRunner::runSummarised, engine, [this](const QString &line) {
        if (m_context.set_dashboard_result_line)
            m_context.set_dashboard_result_line(line);
    });
    // Cached scans describe the files as they were before the run, so they are dropped as soon as
    // files have changed.
    QObject::connect(engine, &SortRunner::libraryFilesChanged, engine, [this] {
        if (m_context.catalog)
            m_context.catalog->_invalidate_scan_caches();
    });
    QObject::connect(engine, &SortRunner::filesSorted, engine, [this](const QStringList &paths) {
        if (m_context.media_browser)
            m_context.media_browser->set_browser_paths(paths, QString(), QStringList(), tab_key());
    });
    QObject::connect(engine, &SortRunner::sortedTimestampsCollected, m_timestamp_reapplier, [this](const Json &items) {
        m_timestamp_reapplier->_schedule_sorted_timestamp_reapply(timestamp_items_from_json(items));
    });
}

SortFeature::~SortFeature() = default;

void SortFeature::build_tab(QWidget *page)
{
    // _sort_tab_hooks() does not fill this hook, so it is handed over here, before the tab's
    // widgets are made.
    m_tab->hooks().btn_recurring = m_hooks.btn_recurring;
    m_tab->_build_library_tab(page);
}

// Meant to be called once: a second call would connect the slot again and run it twice for each
// sort_done.
void SortFeature::connect_signals()
{
    // disk_space_done: the Sort tab connects its own slot.
    if (m_context.signals)
        QObject::connect(m_context.signals, &UISignals::sort_done, m_runner.get(), &SortRunner::_on_sort_done);
}

QPushButton *SortFeature::recurring_operation_button() const { return m_tab->recurring_operation_btn; }

// Drops both figures together, so that a "before" of one state is not compared with an "after" of
// another. It does not redraw; callers follow it with a redraw or a new measurement.
void SortFeature::forget_disk_space_comparison()
{
    m_tab->_sort_disk_space_before.reset();
    m_tab->_sort_disk_space_after.reset();
}

void SortFeature::refresh_library_usage() { m_tab->_refresh_sort_disk_space_async(); }

// The flag makes no difference here. The chart is redrawn last, once the current figure has been
// emptied too.
void SortFeature::reset_all(bool)
{
    forget_disk_space_comparison();
    m_tab->_sort_disk_space_current = _empty_sort_usage_record();
    m_tab->_update_sort_disk_space_chart();
}

// The new path is not used: a change of root is treated like any refresh of the library.
void SortFeature::library_root_changed(const QString &) { library_refreshed(); }

void SortFeature::library_refreshed()
{
    forget_disk_space_comparison();
    refresh_library_usage();
}

void SortFeature::sync_enabled_states() { m_tab->_sync_contextual_action_states(); }

SortRunnerHooks SortFeature::_sort_runner_hooks()
{
    SortRunnerHooks hooks;
    hooks.current_sort_operation_spec = [this](const QString &operation, const QString &folder) {
        return m_tab->_current_sort_operation_spec(operation, folder);
    };
    // Called for a run's services, with recurring_run telling a scheduled run from one started by
    // hand. Without a settings store the junk rules are derived from an empty object. The
    // compressor is the one made in the constructor, shared by the services of successive runs.
    hooks.make_services = [this](bool recurring_run) {
        // Everything a run reads of the settings is copied here, on the GUI thread.
        SortServiceSources sources;
        sources.catalog = m_context.catalog;
        sources.signals = m_context.ops ? m_context.ops->shared_signals() : nullptr;
        sources.junk_rules = _junk_scan_rules_from_settings(m_context.settings ? m_context.settings->settings()
                                                                               : nlohmann::ordered_json::object());
        sources.recurring_run = recurring_run;
        sources.video_compressor = m_video_compressor;
        return make_sort_services(sources);
    };
    hooks.recurring_run_due_iso = m_hooks.recurring_run_due_iso;
    hooks.refresh_library_after_recurring_operation = m_hooks.refresh_library_after_recurring_operation;
    return hooks;
}

SortTabHooks SortFeature::_sort_tab_hooks()
{
    SortTabHooks hooks;
    hooks.recurring_operation_record_exists = [this] {
        // A stored schedule: an object under recurring_sort_operation whose operation is an object.
        if (!m_context.settings)
            return false;
        const nlohmann::ordered_json &record = m_context.settings->settings();
        const auto it = record.find("recurring_sort_operation");
        // The order of the tests matters: reading a missing key of a const JSON object is
        // undefined, so contains() must come before the index. {"operation": {}} counts as a
        // stored schedule, while {"operation": null} or a record without the key does not.
        return it != record.end() && it->is_object() && it->contains("operation") && (*it)["operation"].is_object();
    };
    // The caller names the tab key here, whereas the runner's sorted files are listed under this
    // feature's own key.
    hooks.set_browser_paths = [this](const QStringList &paths, const QString &key) {
        if (m_context.media_browser)
            m_context.media_browser->set_browser_paths(paths, QString(), QStringList(), key);
    };
    hooks.set_dashboard_result_line = m_context.set_dashboard_result_line;
    // The dialog's hooks are put together at each click, so they carry the status function as it
    // is then, and the tab's compression controls can be brought up to date from the dialog.
    hooks.on_sort_ffmpeg_check_clicked = [this] {
        FfmpegRequiredHooks ffmpeg_hooks;
        ffmpeg_hooks.sync_sort_compression_rule_controls = [this] { m_tab->_sync_sort_compression_rule_controls(); };
        ffmpeg_hooks.show_status_message = m_hooks.show_status_message;
        _on_sort_ffmpeg_check_clicked(m_context.window, ffmpeg_hooks);
    };
    return hooks;
}

}  // namespace tidyfold
