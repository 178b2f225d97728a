/*
 * Runs a sort or compress-only job from start to follow-up. Both public starters lead into one
 * routine that settles the folder and spec, refuses or asks where needed, and hands a worker with
 * its own copies of services and parameters to the operations object. The result record comes back
 * to the done handler, which emits the run's signals, shows or logs the summary and may offer to
 * delete empty folders. The last part is put off to a later event loop turn, where the sorted
 * files and their timestamps are announced.
 */
#include "ui/sorting/sort_runner.h"

#include "app/constants.h"
#include "app/tab_keys.h"
#include "ops/json_record.h"
#include "ui/ops/message_boxes.h"
#include "ui/ops/operations.h"
#include "ui/ops/post_sort_loading.h"
#include "ops/ui_signals.h"
#include "sorting/empty_folder_cleanup.h"
#include "sorting/sort_done_texts.h"
#include "sorting/sort_operation_spec.h"
#include "sorting/sort_run.h"
#include "sorting/year_month_structure.h"

#include <QFileInfo>
#include <QTimer>
#include <QWidget>

namespace tidyfold {

SortRunner::SortRunner(WindowContext context, SortRunnerHooks hooks, QObject *parent)
    : QObject(parent), m_context(std::move(context)), m_hooks(std::move(hooks))
{
}

void SortRunner::log(const QString &text, const QString &color)
{
    if (m_context.signals)
        Q_EMIT m_context.signals->log(text, color);
}

bool SortRunner::sort_folder_by_mode(const Json &operation_spec, bool recurring_run)
{
    return start_run(operation_spec, recurring_run, false);
}

bool SortRunner::compress_folder_only(const Json &operation_spec, bool recurring_run)
{
    return start_run(operation_spec, recurring_run, true);
}

// `manual` comes from the spec alone: without a JSON object the folder is the library root, the
// options are the tab's current ones, and the user may be asked questions. With an object, its
// "root" is used and refusals are only logged. The early refusals return false; past them the
// answer is run_worker's.
bool SortRunner::start_run(const Json &operation_spec, bool recurring_run, bool compress_only)
{
    const bool manual = !operation_spec.is_object();
    QString folder;
    if (manual)
        folder = m_context.library_root ? m_context.library_root().trimmed() : QString();
    else if (operation_spec.contains("root") && operation_spec["root"].is_string())
        folder = QString::fromStdString(operation_spec["root"].get<std::string>()).trimmed();

    // Also catches an object without a string "root", which leaves the folder empty.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        if (manual)
            _require_scan_root(m_context, folder);
        else
            log((compress_only ? QStringLiteral("Recurring compression folder is unavailable: ")
                               : QStringLiteral("Recurring sort folder is unavailable: ")) +
                    folder,
                COLOR_FAILURE);
        return false;
    }

    Json spec = operation_spec;
    // Only a manual run asks about existing Year/Month folders, since a scheduled one may have
    // nobody there to answer. An empty example text means there is nothing to ask about.
    if (manual) {
        const QString example = compress_only ? _folder_sorted_structure_example(folder)
                                              : _folder_sort_warning_structure_example(folder);
        if (!example.isEmpty()) {
            const QString tail =
                compress_only
                    ? QStringLiteral("Files in folders like this may already be compressed. Do you still want to "
                                     "compress files?")
                    : QStringLiteral("Sorting may move files out of folders like this into the selected library "
                                     "root's Year/Month folders. Do you want to continue?");
            const QString text =
                QStringLiteral("This library appears to contain an existing Year/Month folder structure:\n\n") +
                example + QStringLiteral("\n\n") + tail;
            if (!_ask_confirmation(m_context.window, QStringLiteral("Already sorted folders detected"), text)) {
                if (m_context.signals)
                    Q_EMIT m_context.signals->status(compress_only ? QStringLiteral("Compression cancelled.")
                                                                   : QStringLiteral("Sorting cancelled."),
                                                     0);
                return false;
            }
        }
        spec = m_hooks.current_sort_operation_spec
                   ? m_hooks.current_sort_operation_spec(compress_only ? QStringLiteral("compress_only")
                                                                       : QStringLiteral("sort"),
                                                         folder)
                   : Json::object();
    }
    // Done for both sources, so the checks below and the worker read a spec of one form.
    spec = _normalized_sort_operation_spec(spec);
    // The operation is set here whatever the spec said. With both kinds of compression off there
    // would be no work, so the run is refused; a plain sort goes ahead without them.
    if (compress_only) {
        spec["operation"] = "compress_only";
        const bool image = spec.value("image_compression", false);
        const bool video = spec.value("video_compression", false);
        if (!image && !video) {
            if (manual)
                _show_info(m_context.window, QStringLiteral("Compression disabled"),
                           QStringLiteral("Enable image or video compression first."));
            else
                log(QStringLiteral("Recurring compression skipped because compression is disabled."),
                    COLOR_FAILURE);
            return false;
        }
    }

    SortRunParams params;
    params.folder = folder;
    params.operation_spec = spec;
    params.recurring_run = recurring_run;
    // The due time is read at the start and travels with the parameters; it stays empty for a run
    // that is not recurring or when the hook is missing.
    params.recurring_due = recurring_run && m_hooks.recurring_run_due_iso ? m_hooks.recurring_run_due_iso() : QString();

    // The services are made here, on the GUI thread; the worker owns its copy.
    const SortServices services = m_hooks.make_services ? m_hooks.make_services(recurring_run) : SortServices{};
    // Captures by value, because this function may return while the worker is still running.
    auto worker = [services, params, compress_only](const CancelEvent &cancel) {
        return json_variant(compress_only ? run_compress_only_worker(services, params, cancel)
                                          : run_sort_worker(services, params, cancel));
    };
    // Only a scheduled run supplies a factory, which turns an error text into a failure record
    // built from this run's parameters.
    Operations::ErrorResultFactory factory;
    if (recurring_run)
        factory = [params](const QString &error_text) { return json_variant(sort_failure_record(params, error_text)); };
    const QString label = compress_only ? (recurring_run ? QStringLiteral("Recurring Compress Only")
                                                         : QStringLiteral("Compress Only"))
                                        : (recurring_run ? QStringLiteral("Recurring Sort") : QStringLiteral("Sorting"));
    return m_context.ops->run_worker(label, worker, &UISignals::sort_done, SORTING_TAB_KEY, true, true,
                                     factory);
}

// The order of the signals counts: runUsageMeasured goes out before runEnded, so the snapshots are
// announced before anything reacts to the end of the run. The message boxes come next, and the
// browser update is queued only after them.
void SortRunner::_on_sort_done(const QVariant &payload)
{
    const Json record = json_from_variant(payload);
    const SortDoneView view =
        read_sort_done_result(record, m_context.library_root ? m_context.library_root() : QString());
    const SortDoneTexts texts = build_sort_done_texts(view);

    // Library size chart: a manual run's snapshots become the chart's state.
    if (!view.recurring_run) {
        // Either snapshot may be missing; it then stays empty and does not count as zero usage.
        std::optional<LibraryUsageSummary> before, after;
        if (view.disk_space_before.is_object())
            before = LibraryUsageSummary::from_json(view.disk_space_before);
        if (view.disk_space_after.is_object())
            after = LibraryUsageSummary::from_json(view.disk_space_after);
        Q_EMIT runUsageMeasured(before, after);
    }
    Q_EMIT runEnded(view.root, view.cancelled);

    Q_EMIT runSummarised(texts.dashboard_line);
    // A stopped or failed run announces no spec, even when its record carries one.
    if (!view.cancelled && !view.worker_failed && view.operation_spec.is_object())
        Q_EMIT runCompleted(view.operation_spec);
    for (const QString &line : texts.safety_lines + texts.left_alone_lines)
        log(line, QStringLiteral("#8A6A50"));

    if (!view.recurring_run) {
        _show_info(m_context.window, texts.box_title, texts.box_text);
    } else {
        log(texts.recurring_log, texts.recurring_color);
        Q_EMIT recurringRunFinished(record.is_object() ? record : Json::object());
    }
    // Compress-only and scheduled runs do not get the offer, nor does a sort that was stopped.
    if (!view.cancelled && !view.compress_only && !view.recurring_run)
        _offer_sort_empty_folder_cleanup(view.root);

    // Once the summary is read, the window stays covered by the loading
    // presentation until the sorted files are in the browser. A window hidden
    // in the notification area (an unattended run) has nothing to cover, and
    // the loading window would pop up on the desktop.
    const bool window_shown = m_context.window && m_context.window->isVisible();
    if (m_context.ops && window_shown)
        if (PostSortLoading *loading = m_context.ops->post_sort_loading())
            loading->_begin_post_sort_loading({QStringLiteral("browser")});

    // Caps the list: of 7200 sorted paths the first 5000 go on, while 300 pass whole. The
    // timestamp items are not cut here.
    const QStringList paths = view.sorted_paths.mid(0, 5000);
    const Json items = view.timestamp_items;
    // Empty for a manual run, which makes the follow-up skip the shell's library refresh.
    const QString recurring_root = view.recurring_run ? view.root : QString();
    // Copies are captured since `view` is gone by then. With `this` as context, the call is
    // dropped if the runner is destroyed first.
    QTimer::singleShot(0, this, [this, paths, items, recurring_root] {
        _finish_sort_done_ui(paths, items, recurring_root);
    });
}

void SortRunner::_finish_sort_done_ui(const QStringList &sorted_paths, const Json &timestamp_items,
                                      const QString &recurring_root)
{
    bool refreshed = false;
    if (!recurring_root.isEmpty() && m_hooks.refresh_library_after_recurring_operation)
        refreshed = m_hooks.refresh_library_after_recurring_operation(recurring_root);
    // When the shell did not refresh the library, the stale scans are announced instead, so a
    // scheduled run uses one way or the other and not both.
    if (!refreshed)
        Q_EMIT libraryFilesChanged();
    Q_EMIT filesSorted(sorted_paths);
    // The sorting tab's list is kept for when it is shown; a reload of the
    // browser on show has ended the phase already.
    if (m_context.ops)
        if (PostSortLoading *loading = m_context.ops->post_sort_loading())
            loading->_end_post_sort_loading_reason(QStringLiteral("browser"));
    Q_EMIT sortedTimestampsCollected(timestamp_items.is_array() ? timestamp_items : Json::array());
}

// Runs inside the done handler, before the follow-up is queued. The folders handed over for
// deletion are the ones found before the question, not the result of a new search.
void SortRunner::_offer_sort_empty_folder_cleanup(const QString &root_folder)
{
    const QStringList candidates = _sort_empty_folder_candidates(root_folder);
    if (candidates.isEmpty())
        return;
    if (!_ask_confirmation(m_context.window, QStringLiteral("Delete Empty Folders?"),
                           QStringLiteral("Sorting left %1 empty folder(s). Do you want to delete them?")
                               .arg(candidates.size())))
        return;
    const auto [deleted, failed] = _delete_empty_sort_folders(root_folder, candidates);
    Q_EMIT libraryFilesChanged();
    log(QStringLiteral("Empty folder cleanup complete: deleted %1, failed %2.").arg(deleted).arg(failed),
        COLOR_NOTE);
    if (failed > 0)
        _show_warning(m_context.window, QStringLiteral("Empty Folder Cleanup"),
                      QStringLiteral("Deleted %1 empty folder(s). %2 folder(s) could not be deleted.")
                          .arg(deleted)
                          .arg(failed));
    else
        _show_info(m_context.window, QStringLiteral("Empty Folder Cleanup"),
                   QStringLiteral("Deleted %1 empty folder(s).").arg(deleted));
}

}  // namespace tidyfold
