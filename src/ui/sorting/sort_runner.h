#pragma once
// The window's side of the Sort and Compress Only runs: starting them on the GUI
// thread, and handling their result record when it arrives (chart, last
// operation, summary or scheduled-run report, empty-folder offer, browser state).
#include "ui/ops/window_context.h"
#include "sorting/sort_services.h"

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <functional>

namespace tidyfold {

// What the runner calls in other parts of the window; the shell wires these.
struct SortRunnerHooks {
    // The spec of the Sort tab's current controls ("sort" or "compress_only").
    std::function<Json(const QString &operation, const QString &folder)> current_sort_operation_spec;
    // Makes the services of one run on the GUI thread (a copy of the junk rules etc.).
    std::function<SortServices(bool recurring_run)> make_services;
    // Library size chart state of the Sort tab.
    std::function<void(const std::optional<LibraryUsageSummary> &before,
                       const std::optional<LibraryUsageSummary> &after)> store_chart_snapshots;
    std::function<void()> update_chart;
    std::function<void(const QString &root)> refresh_after_disk_space_async;
    // Stores the spec as the last operation (and saves the settings).
    std::function<void(const Json &spec)> remember_last_sort_operation;
    std::function<void(const QString &line)> set_dashboard_result_line;
    // Scheduled runs.
    std::function<QString()> recurring_run_due_iso;
    std::function<void(const Json &result)> finish_recurring_operation;
    std::function<bool(const QString &root)> refresh_library_after_recurring_operation;
    // Catalog and browser.
    std::function<void()> invalidate_scan_caches;
    std::function<void(const QStringList &paths)> set_sorting_browser_paths;
    std::function<void(const Json &timestamp_items)> schedule_sorted_timestamp_reapply;
};

class SortRunner : public QObject {
    Q_OBJECT
public:
    SortRunner(WindowContext context, SortRunnerHooks hooks, QObject *parent = nullptr);

    // Start a run; a spec that is not a record means a manual run from the Sort tab.
    bool sort_folder_by_mode(const Json &operation_spec = nullptr, bool recurring_run = false);
    bool compress_folder_only(const Json &operation_spec = nullptr, bool recurring_run = false);

    SortRunnerHooks &hooks() { return m_hooks; }

public Q_SLOTS:
    // Slot of sort_done.
    void _on_sort_done(const QVariant &result);

public:
    void _finish_sort_done_ui(const QStringList &sorted_paths, const Json &timestamp_items,
                              const QString &recurring_root);
    void _offer_sort_empty_folder_cleanup(const QString &root_folder);

private:
    bool start_run(const Json &operation_spec, bool recurring_run, bool compress_only);
    void log(const QString &text, const QString &colour);

    WindowContext m_context;
    SortRunnerHooks m_hooks;
};

}  // namespace tidyfold
