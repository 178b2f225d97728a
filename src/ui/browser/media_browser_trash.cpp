// Sending the browser's files to the trash: the targets of the tab on show,
// the confirmation, the guarded run and its report and refresh.
#include "ui/browser/media_browser.h"
#include "ui/browser/media_browser_parts.h"

#include "app/constants.h"
#include "ops/format.h"
#include "ops/ui_signals.h"
#include "platform/desktop_texts.h"
#include "platform/trash.h"
#include "ui/ops/operations.h"

namespace tidyfold {

using namespace media_browser_parts;

void MediaBrowser::browser_delete_selected_recycle() { _browser_delete_selected(true); }

void MediaBrowser::_browser_delete_selected(bool)
{
    // There is no permanent delete: every path goes to the trash.
    const QString key = current_page_key();
    const bool on_similar = key == SIMILAR_TAB_KEY && m_page_keys.contains(current_page());
    QStringList targets;
    bool from_current_item = false;
    if (on_similar) {
        if (m_similar_targets)
            targets = m_similar_targets();
    } else {
        targets = _selected_browser_paths();
        from_current_item = !targets.isEmpty() && _explicit_selected_browser_paths().isEmpty();
    }
    const QString label =
        (key == DUPLICATES_TAB_KEY || key == ADVANCED_TAB_KEY) ? QStringLiteral("file(s)") : QStringLiteral("image(s)");
    if (targets.isEmpty()) {
        test_seams.show_info(QStringLiteral("No selection"),
                             QStringLiteral("Select one or more ") + label + QStringLiteral(" first."));
        return;
    }
    QString confirm = QStringLiteral("Send %1 %2 to %3?").arg(targets.size()).arg(label, TRASH_NAME);
    // With nothing selected the browser's current item is the target: name it,
    // so the user sees which file goes.
    if (from_current_item)
        confirm += QStringLiteral("\n\n") + targets.first();
    QString current_path;
    if (on_similar && m_similar_current_path)
        current_path = m_similar_current_path();
    _delete_paths_to_recycle(targets, confirm, current_path, on_similar, label);
}

bool MediaBrowser::_delete_paths_to_recycle(const QStringList &targets, const QString &confirm_text,
                                            const QString &current_path, bool update_similar,
                                            const QString &item_label)
{
    const QStringList kept = existing_unique(targets);
    if (kept.isEmpty()) {
        test_seams.show_info(QStringLiteral("No selection"),
                  QStringLiteral("Select one or more ") + item_label + QStringLiteral(" first."));
        return false;
    }
    // Grouped results name the file each group keeps, as they stand when the
    // user is asked; that file is checked again right before every move, so
    // nothing the user keeps goes (also when it changes while the box is open).
    const TrashPlanHook hook = m_trash_plans.value(update_similar ? SIMILAR_TAB_KEY : current_page_key());
    QList<TrashGroup> plan;
    if (hook.plan)
        plan = hook.plan(kept);
    else
        plan << TrashGroup{{}, kept, false};
    if (!test_seams.ask_confirmation(QStringLiteral("Confirm delete"), confirm_text))
        return false;
    TrashRunServices services;
    services.library_root = m_ctx.library_root ? m_ctx.library_root().trimmed() : QString();
    services.digests = hook.digests ? hook.digests : std::make_shared<ContentDigestCache>();
    services.send_to_trash = &_send_to_recycle_bin;
    if (update_similar && m_ctx.ops) {
        m_pending_similar_deletion = PendingDeletion{current_path, item_label};
        auto work = [services, plan](const CancelEvent &cancel) {
            return QVariant::fromValue(run_guarded_trash(services, plan, cancel));
        };
        return m_ctx.ops->run_worker(QStringLiteral("Similar deletion"), work, &UISignals::similar_delete_done,
                                     SIMILAR_TAB_KEY, true);
    }
    return _finish_trash_run(run_guarded_trash(services, plan, {}), current_path, update_similar, item_label);
}

bool MediaBrowser::_finish_trash_run(const TrashRunResult &result, const QString &current_path, bool update_similar,
                                     const QString &item_label)
{
    for (const TrashLogLine &line : trash_run_log_lines(result))
        log(line.text, line.color);
    const QString summary = trash_run_summary(result, QStringLiteral("Stopped: the other files were not sent."));
    if (result.deleted_paths.isEmpty()) {
        // Nothing went to the trash; say so instead of ending silently.
        if (!result.errors.isEmpty() || result.files_left > 0 || result.stopped)
            test_seams.show_info(TRASH_NAME + QStringLiteral(" Summary"), summary);
        return false;
    }

    const QString refresh_key = update_similar ? SIMILAR_TAB_KEY : current_page_key();
    Q_EMIT filesTrashed(refresh_key, result.deleted_paths);
    if (const DeleteRefresh refresh = m_delete_refresh.value(refresh_key))
        refresh(result.deleted_paths, current_path);
    else
        keep_existing_browser_paths();

    log(QStringLiteral("Deleted %1 %2. Freed %3.")
            .arg(result.deleted)
            .arg(item_label)
            .arg(_format_size(double(result.freed))),
        COLOR_SUCCESS);
    test_seams.show_info(TRASH_NAME + QStringLiteral(" Summary"), summary);
    return true;
}

}  // namespace tidyfold
