/*
 * Runs planned moves to the trash one file at a time and turns the outcome into text for the user.
 * A plan, such as the one plan_for_picked builds, goes into run_guarded_trash, which repeats its
 * checks on the kept file and the target before each move, since either may change while the run
 * is under way. Each target that still exists then ends as sent, left by a check or failed, unless
 * a stop comes first. All counts and reasons gather in one TrashRunResult, which the report
 * functions only read.
 */
#include "dupsim/guarded_trash.h"

#include "app/constants.h"
#include "catalog/bounded_cache.h"
#include "ops/format.h"
#include "platform/desktop_texts.h"
#include "platform/file_status.h"
#include "platform/trash.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <optional>

namespace tidyfold {

namespace {

// The signature without its last field, the change time: showing a preview
// puts the file's access time back, which moves the change time of a file
// whose content stayed. Size, modification time, device and inode remain.
QString without_change_time(const QString &signature) { return signature.section(QLatin1Char('|'), 0, -2); }

// Both paths are resolved through links first, so a file reached by a linked folder inside the
// library but stored elsewhere counts as outside. A path that does not exist resolves to an empty
// text and is refused.
bool inside_folder(const QString &path, const QString &folder)
{
    const QString root = QDir(folder).canonicalPath();
    const QString real = QFileInfo(path).canonicalFilePath();
    if (root.isEmpty() || real.isEmpty())
        return false;
    // The closing slash keeps a sibling with the same beginning out: root /pics becomes /pics/,
    // which /pics2/a.jpg does not start with. The root folder / already ends in one.
    return real.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// The kept file's content now, as the digest it is compared by.
QString current_digest(const QString &path, ContentDigestCache &digests, QString *problem)
{
    try {
        return digests._sha256(path);
    } catch (const std::exception &e) {
        *problem = QStringLiteral("the kept file cannot be read (%1)").arg(QString::fromStdString(e.what()));
        // Callers must test the problem text, not the digest, to recognise a failed read.
        return {};
    }
}

}  // namespace

QString trash_failure_text(const std::exception &e)
{
    QString text = QString::fromStdString(e.what());
    if (const auto *bin = dynamic_cast<const TrashError *>(&e); bin && !bin->detail().isEmpty())
        text += QStringLiteral(": ") + bin->detail();
    return text;
}

// The tests run from cheap to costly: the file's status, its place, its signature, and last a
// digest of its content. The first failure gives the reason.
QString kept_file_problem(const KeptFile &keeper, const QString &library_root, ContentDigestCache &digests)
{
    // The name itself is looked at here, not what it points to, so a link is seen as a link.
    const auto status = platform::file_status(keeper.path, false);
    if (!status)
        return QStringLiteral("the kept file is gone");
    // Either way the file is refused; following the link only chooses between the two wordings.
    if (status->kind == platform::FileKind::Symlink)
        return platform::file_status(keeper.path, true) ? QStringLiteral("the kept file is now a link")
                                                         : QStringLiteral("the kept file is now a dangling link");
    if (status->kind != platform::FileKind::Regular)
        return QStringLiteral("the kept file is no longer a regular file");
    if (status->size == 0)
        return QStringLiteral("the kept file is empty");
    if (!library_root.isEmpty() && !inside_folder(keeper.path, library_root))
        return QStringLiteral("the kept file lies outside the library");
    // An empty signature skips this test and an empty digest skips the next, so a keeper with
    // neither is judged by kind, size and place alone.
    if (!keeper.signature.isEmpty() &&
        without_change_time(_path_signature_key(keeper.path)) != without_change_time(keeper.signature))
        return QStringLiteral("the kept file changed since the scan");
    if (!keeper.digest.isEmpty()) {
        QString problem;
        const QString now = current_digest(keeper.path, digests, &problem);
        if (!problem.isEmpty())
            return problem;
        if (now != keeper.digest)
            return QStringLiteral("the kept file changed since the scan");
    }
    return {};
}

TrashRunResult run_guarded_trash(const TrashRunServices &services, const QList<TrashGroup> &groups,
                                 const CancelEvent &cancel_event)
{
    TrashRunResult result;
    ContentDigestCache fallback_digests;
    // Without a cache from the caller, one that lives for this run serves all groups.
    ContentDigestCache &digests = services.digests ? *services.digests : fallback_digests;
    auto leave = [&](const QString &path, const QString &why) {
        ++result.files_left;
        result.left_reasons << _named_file_error(path, why);
    };
    // Passes the rest of a group over, from its index-th target on.
    auto pass_over = [&](const TrashGroup &group, qsizetype index, const QString &problem) {
        // The group adds a single reason but each remaining target adds to the count. With five
        // targets, a failure at index 2 and one of the last three already gone, files_left grows
        // by 2; targets 0 and 1 were settled earlier.
        ++result.groups_passed_over;
        result.left_reasons << _named_file_error(group.keeper.path, problem);
        for (qsizetype j = index; j < group.targets.size(); ++j)
            if (platform::path_exists(group.targets.at(j)))
                ++result.files_left;
    };
    for (const TrashGroup &group : groups) {
        const bool has_keeper = !group.keeper.path.isEmpty();
        for (qsizetype i = 0; i < group.targets.size(); ++i) {
            // Asked before each target, so a stop never cuts a move short, and the result keeps
            // what was done up to then.
            if (is_cancelled(cancel_event)) {
                result.stopped = true;
                return result;
            }
            const QString &path = group.targets.at(i);
            // Taken before the move because the size is added to the freed space afterwards, when
            // the path no longer leads to the file.
            const auto status = platform::file_status(path, false);
            if (!status)
                continue;  // already gone: nothing to send, nothing lost
            if (status->kind == platform::FileKind::Directory) {
                // A listed file replaced by a folder of its name: a list of
                // files never sends a whole folder to the trash.
                leave(path, QStringLiteral("is now a folder"));
                continue;
            }
            // Starts afresh for each target, so a digest worked out below for one target is not
            // carried over to the next.
            QString expected_digest = group.keeper.digest;
            if (has_keeper) {
                // The kept file again, right before this move: a group whose
                // keeper no longer stands for it keeps every file it has left.
                const QString problem = kept_file_problem(group.keeper, services.library_root, digests);
                if (!problem.isEmpty()) {
                    pass_over(group, i, problem);
                    // Ends this group only; the run goes on with the next one.
                    break;
                }
                const auto keeper_status = platform::file_status(group.keeper.path, false);
                // The same file reached by another name (a hard link, or a path
                // through a linked folder) is the kept file itself.
                const auto target_real = platform::file_status(path, true);
                // An inode number is unique only within its device, so both must agree. The target
                // is followed through links here, so a link that leads to the kept file is caught
                // too.
                if (keeper_status && target_real && target_real->device == keeper_status->device &&
                    target_real->inode == keeper_status->inode) {
                    leave(path, QStringLiteral("is another name of the kept file"));
                    continue;
                }
                // The plan brought no digest for a group whose copies must match, so the kept
                // file's present content becomes the measure.
                if (group.copies_must_match && expected_digest.isEmpty()) {
                    QString problem_now;
                    expected_digest = current_digest(group.keeper.path, digests, &problem_now);
                    if (!problem_now.isEmpty()) {
                        pass_over(group, i, problem_now);
                        break;
                    }
                }
            }
            if (group.copies_must_match) {
                // A copy is sent only while it still is one: its own digest is
                // taken again now.
                if (status->kind != platform::FileKind::Regular) {
                    leave(path, QStringLiteral("is no longer a regular file"));
                    continue;
                }
                // A copy that cannot be read cannot be shown to match, so it stays, and the
                // group's other targets still get their turn.
                try {
                    if (!expected_digest.isEmpty() && digests._sha256(path) != expected_digest) {
                        leave(path, QStringLiteral("changed since the scan"));
                        continue;
                    }
                } catch (const std::exception &e) {
                    leave(path, QStringLiteral("cannot be read (%1)").arg(QString::fromStdString(e.what())));
                    continue;
                }
            }
            try {
                services.send_to_trash(path);
            } catch (const std::exception &e) {
                // Path and error are added together, so the same index in both lists means the
                // same file; the log lines rely on it.
                result.failed_paths << path;
                result.errors << trash_failure_text(e);
                continue;
            }
            // Reached only when the send did not throw, so refused files never enter the totals.
            ++result.deleted;
            result.freed += status->size;
            result.deleted_paths << path;
        }
    }
    return result;
}

// For groups {a, b, c} and {d, e} with targets e, b, x, c the plan is [e], [b, c], [x]: entries
// follow the first target seen of each group, and x, which has no group, comes last. group_base is
// asked once per group, here with the unpicked d and then a.
QList<TrashGroup> plan_for_picked(
    const QList<QStringList> &groups, const QStringList &targets,
    const std::function<TrashGroup(qsizetype group_index, const QStringList &unpicked)> &group_base)
{
    const QSet<QString> picked(targets.cbegin(), targets.cend());
    QHash<QString, qsizetype> group_of;
    // Going backwards lets an earlier group overwrite a later one: a path in groups 0 and 2 ends
    // up under 0.
    for (qsizetype k = groups.size() - 1; k >= 0; --k)
        for (const QString &path : groups.at(k))
            if (picked.contains(path))
                group_of.insert(path, k);
    QList<TrashGroup> plan;
    // Positions are kept rather than references, since appending to the plan may move its entries.
    QHash<qsizetype, qsizetype> plan_index;  // group index -> entry of plan
    TrashGroup loose;
    for (const QString &path : targets) {
        const auto found = group_of.constFind(path);
        if (found == group_of.cend()) {
            loose.targets << path;
            continue;
        }
        auto entry = plan_index.constFind(*found);
        if (entry == plan_index.cend()) {
            QStringList unpicked;
            for (const QString &member : groups.at(*found))
                if (!picked.contains(member))
                    unpicked << member;
            TrashGroup base = group_base ? group_base(*found, unpicked) : TrashGroup{};
            // Only picked paths may be sent, so targets the callback may have filled in are
            // dropped.
            base.targets.clear();
            entry = plan_index.insert(*found, plan.size());
            plan << base;
        }
        plan[*entry].targets << path;
    }
    // This entry has an empty keeper path, so the run makes no kept-file checks for it.
    if (!loose.targets.isEmpty())
        plan << loose;
    return plan;
}

QStringList trash_run_report_lines(const TrashRunResult &result)
{
    QStringList lines;
    if (result.files_left > 0 || result.groups_passed_over > 0) {
        QString line = QStringLiteral("Kept by the safety check: %1 file(s)").arg(result.files_left);
        if (result.groups_passed_over > 0)
            line += QStringLiteral(" (%1 group(s) passed over)").arg(result.groups_passed_over);
        lines << line;
        constexpr int shown = 3;
        QStringList why = result.left_reasons.mid(0, shown);
        QString reasons = QStringLiteral("Why: ") + why.join(QStringLiteral("; "));
        // With five reasons the line names three and ends in "and 2 more". The number counts
        // reasons, not files, as a passed-over group gives one reason for all its files.
        if (result.left_reasons.size() > shown)
            reasons += QStringLiteral("; and %1 more").arg(result.left_reasons.size() - shown);
        lines << reasons;
    }
    if (!result.errors.isEmpty()) {
        lines << QStringLiteral("Files left in place: %1").arg(result.errors.size());
        // Both lists are non-empty here because they are filled in step.
        lines << _error_summary_line(result.errors.size(),
                                     _named_file_error(result.failed_paths.first(), result.errors.first()));
    }
    return lines;
}

QString trash_run_summary(const TrashRunResult &result, const QString &stopped_line)
{
    QStringList lines{QStringLiteral("Files sent to %1: %2").arg(TRASH_NAME).arg(result.deleted),
                      QStringLiteral("Space saved: %1").arg(_format_size(double(result.freed)))};
    if (result.stopped)
        lines << stopped_line;
    lines += trash_run_report_lines(result);
    return lines.join(QLatin1Char('\n'));
}

QList<TrashLogLine> trash_run_log_lines(const TrashRunResult &result)
{
    QList<TrashLogLine> out;
    // Refused files come first and the reasons of the checks after them, each in the order of the
    // run.
    for (qsizetype i = 0; i < result.failed_paths.size(); ++i)
        out.append({QStringLiteral("Delete failed: ") + result.failed_paths.at(i) + QStringLiteral(" (") +
                        result.errors.value(i) + QStringLiteral(")"),
                    COLOR_FAILURE});
    for (const QString &why : result.left_reasons)
        out.append({QStringLiteral("Kept by the safety check: ") + why, COLOR_NOTE});
    return out;
}

}  // namespace tidyfold
