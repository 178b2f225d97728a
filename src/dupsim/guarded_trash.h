#pragma once
// Sending the extra files of groups to the trash while the file each group
// keeps is checked again right before every single move: the kept file must
// still be a regular, non-empty file (no link, dangling or not) inside the
// library with the content it had when the group was built. A group whose kept
// file fails is passed over whole, and the result says how many files were
// left and why. For exact duplicates each copy's own digest is taken again
// right before it moves, so a copy edited meanwhile stays. A file the trash
// refuses is an error the result names. Callable from any thread; touches no
// widget.
#include "dupsim/content_digest.h"
#include "ops/cancel_event.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <exception>
#include <memory>

namespace tidyfold {

// The file a group keeps and how its content was known when the group was built.
struct KeptFile {
    QString path;       // empty: the user picked every member, nothing of the group stays
    QString digest;     // SHA-256 when the group was built (exact duplicates), or empty
    QString signature;  // _path_signature_key when the group was built (similar images), or empty;
                        // compared without its change time, which a preview moves
};

struct TrashGroup {
    KeptFile keeper;
    QStringList targets;  // in the order they are sent
    // Exact duplicates: a target goes only while its digest equals the kept content's.
    bool copies_must_match = false;
};

struct TrashRunResult {
    std::int64_t deleted = 0;
    std::int64_t freed = 0;     // sizes read just before each move
    QStringList deleted_paths;  // in the order they were sent
    // Groups passed over because their kept file failed its check, and every
    // target left in place by a check (those groups' targets, changed copies).
    std::int64_t groups_passed_over = 0;
    std::int64_t files_left = 0;
    QStringList left_reasons;  // one "NAME: why" per passed-over group or changed copy
    // Files the trash refused and, parallel to them, the error of each.
    QStringList failed_paths;
    QStringList errors;
    bool stopped = false;  // the cancel event ended the run before its end
};

struct TrashRunServices {
    QString library_root;  // kept files must lie inside it (empty: not checked)
    std::shared_ptr<ContentDigestCache> digests;
    // Sends one path to the trash; throws when it did not get there.
    std::function<void(const QString &path)> send_to_trash;
};

// The error of a failed move as the user reads it: the trash's own words and,
// when it gave one, its reason ("...(code 13): Permission denied").
QString trash_failure_text(const std::exception &e);

// Why the kept file can no longer stand for its group ("the kept file is a
// link", ...), or the empty text when it still can.
QString kept_file_problem(const KeptFile &keeper, const QString &library_root, ContentDigestCache &digests);

// Sends the targets of the groups in order, checking before each move. A
// stopped run returns what was sent so far with `stopped` set.
TrashRunResult run_guarded_trash(const TrashRunServices &services, const QList<TrashGroup> &groups,
                                 const CancelEvent &cancel_event);

// The plan of a deletion the user picked by hand from grouped results: the
// targets (in their order) gathered under the group each belongs to, the
// first group holding it; group_base(group index, the group's members that
// were not picked) gives that group's kept file and copy rule (no kept file
// when nothing of it stays). Targets of no group form one last group that
// keeps nothing.
QList<TrashGroup> plan_for_picked(
    const QList<QStringList> &groups, const QStringList &targets,
    const std::function<TrashGroup(qsizetype group_index, const QStringList &unpicked)> &group_base);

// The lines a report adds under its counts: the files left by the checks and
// why (the first few reasons), and the files the trash refused (the first
// error named); nothing when there were none.
QStringList trash_run_report_lines(const TrashRunResult &result);

// The whole report of a run: "Files sent to Trash: N", "Space saved: S",
// stopped_line when a stop ended the run, then trash_run_report_lines.
QString trash_run_summary(const TrashRunResult &result, const QString &stopped_line);

// The log lines of a run, each with its color: one "Delete failed: PATH
// (error)" per file the trash refused, one "Kept by the safety check: ..."
// per reason.
struct TrashLogLine {
    QString text;
    QString color;
};
QList<TrashLogLine> trash_run_log_lines(const TrashRunResult &result);

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::TrashRunResult)
