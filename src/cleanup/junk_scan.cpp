/*
 * Searches the catalog for junk by running every path the walk source hands over through the
 * rules, then passes the hits one at a time to a recycle hook. The search finishes before the
 * first file is moved, so an optional filter sees the complete list. Both passes test the same
 * cancel event between files. Catalog, reporting and trash are reached through callbacks, and the
 * last function builds the set that workers use.
 */
#include "cleanup/junk_scan.h"

#include "app/constants.h"
#include "ops/format.h"
#include "ops/operation_progress.h"
#include "ops/ui_signals.h"
#include "platform/trash.h"

namespace tidyfold {

QStringList _find_junk_files(const QString &root_folder, const CancelEvent &cancel_event, const JunkRules &rules,
                             const JunkWalkSource &source, const JunkScanHooks &hooks)
{
    if (!source.for_each_path)
        return {};
    // Runs before the count, so the total describes the refreshed catalog.
    if (source.refresh && !source.refresh(root_folder, cancel_event))
        return {};
    // A total of 0 only silences progress; the walk still takes place.
    const qint64 total = source.entry_count ? source.entry_count(root_folder, cancel_event) : 0;
    QStringList hits;
    QSet<QString> seen;
    qint64 number = 0;
    bool stopped = false;
    source.for_each_path(root_folder, cancel_event, [&](const QString &path) {
        ++number;
        if (is_cancelled(cancel_event)) {
            stopped = true;
            return false;
        }
        // The set answers the repeat test quickly, while the list keeps walk order.
        if (!path.isEmpty() && _is_probable_junk_file(path, root_folder, rules) && !seen.contains(path)) {
            seen.insert(path);
            hits.append(path);
        }
        // With 60 files, reports come at 1, 25, 50 and 60.
        if (total > 0 && hooks.progress && (number == 1 || number % 25 == 0 || number == total))
            hooks.progress(number, total);
        return true;
    });
    // The source may end the walk on a cancel without calling the visitor again, so `stopped`
    // alone would let a partial list through.
    if (stopped || is_cancelled(cancel_event))
        return {};
    return hits;
}

JunkRecycleResult _recycle_junk_files(const QString &root_folder, const CancelEvent &cancel_event,
                                      const JunkRules &rules, const JunkWalkSource &source,
                                      const JunkScanHooks &hooks, const JunkHitFilter &hit_filter)
{
    JunkRecycleResult result;
    QStringList hits = _find_junk_files(root_folder, cancel_event, rules, source, hooks);
    if (hit_filter && !hits.isEmpty() && !is_cancelled(cancel_event))
        hits = hit_filter(hits, cancel_event);
    const qsizetype count = hits.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (is_cancelled(cancel_event))
            break;
        const QString &path = hits.at(i);
        QString error;
        bool sent = false;
        try {
            if (hooks.status)
                hooks.status(QStringLiteral("Recycling junk file %1 of %2").arg(i + 1).arg(count), 5);
            if (!hooks.recycle)
                error = QStringLiteral("No trash is available");
            else
                sent = hooks.recycle(path, &error);
            // Gives the log and the result a reason even when the hook fails without one.
            if (!sent && error.isEmpty())
                error = QStringLiteral("The file could not be moved to the trash");
        } catch (const std::exception &e) {
            // A throwing status or recycle hook costs this file only; the loop goes on.
            sent = false;
            error = QString::fromUtf8(e.what());
        }
        if (sent) {
            ++result.recycled;
            continue;
        }
        ++result.failed;
        if (result.first_error.isEmpty())
            result.first_error = _named_file_error(path, error);
        if (hooks.log)
            hooks.log(QStringLiteral("Could not recycle junk file %1: %2").arg(path, error), COLOR_FAILURE);
    }
    return result;
}

JunkScanHooks junk_scan_worker_hooks(const std::shared_ptr<UISignals> &signals)
{
    JunkScanHooks hooks;
    // Each lambda holds its own shared pointer, keeping the hub alive as long as the hooks.
    hooks.progress = [signals](qint64 current, qint64 total) {
        _emit_operation_progress(*signals, JUNK_SCAN_LABEL, current, total);
    };
    hooks.status = [signals](const QString &text, int percent) { Q_EMIT signals->status(text, percent); };
    hooks.log = [signals](const QString &text, const QString &color) { Q_EMIT signals->log(text, color); };
    // Turns a throw from the trash call into false plus text; `error` must not be null.
    hooks.recycle = [](const QString &path, QString *error) {
        try {
            _send_to_recycle_bin(path);
            return true;
        } catch (const std::exception &e) {
            *error = QString::fromUtf8(e.what());
            return false;
        }
    };
    return hooks;
}

}  // namespace tidyfold
