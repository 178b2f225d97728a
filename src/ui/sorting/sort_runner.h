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

// What the engine asks of other parts of the window and takes an answer from;
// the feature fills these. What happened in a run is announced by the
// engine's signals instead.
struct SortRunnerHooks {
    // The spec of the Sort tab's current controls ("sort" or "compress_only").
    std::function<Json(const QString &operation, const QString &folder)> current_sort_operation_spec;
    // Makes the services of one run on the GUI thread (a copy of the junk rules etc.).
    std::function<SortServices(bool recurring_run)> make_services;
    // Scheduled runs: the due time of the running schedule, and the shell's
    // refresh of the library after a scheduled run of `root` (true when it ran).
    std::function<QString()> recurring_run_due_iso;
    std::function<bool(const QString &root)> refresh_library_after_recurring_operation;
};

class SortRunner : public QObject {
    Q_OBJECT
public:
    SortRunner(WindowContext context, SortRunnerHooks hooks, QObject *parent = nullptr);

    // Start a run; a spec that is not a record means a manual run from the Sort tab.
    bool sort_folder_by_mode(const Json &operation_spec = nullptr, bool recurring_run = false);
    bool compress_folder_only(const Json &operation_spec = nullptr, bool recurring_run = false);

    SortRunnerHooks &hooks() { return m_hooks; }

Q_SIGNALS:
    // A manual run's library usage before and after it (each when the run
    // measured it), for the Sort tab's chart.
    void runUsageMeasured(const std::optional<LibraryUsageSummary> &before,
                          const std::optional<LibraryUsageSummary> &after);
    // A run's result arrived (after runUsageMeasured): `stopped` when the user
    // stopped it, whose usage is then measured afresh.
    void runEnded(const QString &root, bool stopped);
    // The run's one-line summary for the dashboard ("Results: ...").
    void runSummarised(const QString &dashboard_line);
    // A run that was neither stopped nor failed completed with this spec.
    void runCompleted(const Json &operation_spec);
    // A scheduled run ended; its whole result record.
    void recurringRunFinished(const Json &result);
    // Files were moved or folders deleted under the library: cached scans are stale.
    void libraryFilesChanged();
    // The sorted files (at most 5000), for the browser's Sorting list.
    void filesSorted(const QStringList &paths);
    // The sorted files' original timestamps (an array of items), to put back.
    void sortedTimestampsCollected(const Json &timestamp_items);

public Q_SLOTS:
    // Slot of sort_done.
    void _on_sort_done(const QVariant &result);

public:
    void _finish_sort_done_ui(const QStringList &sorted_paths, const Json &timestamp_items,
                              const QString &recurring_root);
    void _offer_sort_empty_folder_cleanup(const QString &root_folder);

private:
    bool start_run(const Json &operation_spec, bool recurring_run, bool compress_only);
    void log(const QString &text, const QString &color);

    WindowContext m_context;
    SortRunnerHooks m_hooks;
};

}  // namespace tidyfold
