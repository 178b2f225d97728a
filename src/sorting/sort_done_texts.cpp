/*
 * Turns the JSON record of a run into the strings shown once it has ended. read_sort_done_result
 * copies the record into a SortDoneView, where a missing or mistyped key leaves a default, so the
 * later code works mostly on plain fields. build_sort_done_texts formats the counts once into a
 * CountTexts and passes view and counts to the helpers that write the texts. In those,
 * compress_only picks a wording without moves, already sorted files and duplicates.
 */
#include "sorting/sort_done_texts.h"

#include "app/constants.h"
#include "platform/desktop_texts.h"
#include "ops/format.h"
#include "sorting/sort_progress.h"

#include <algorithm>

namespace tidyfold {

namespace {

// A number is true when it is not zero and a string when it is not empty, so the string "0" reads
// as true. A missing key, null, an array or an object gives false.
bool read_bool(const Json &r, const char *key)
{
    if (!r.contains(key))
        return false;
    const Json &v = r[key];
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0.0;
    if (v.is_string())
        return !v.get<std::string>().empty();
    return false;
}

// Reads a count leniently: 3.9 is cut to 3, true gives 1, the string " 42 " gives 42, while "4.5",
// null or a container gives 0. safety_lines calls this form directly on the values of the reasons
// object; the form with a key serves the fields of the record.
std::int64_t read_int(const Json &v)
{
    // Asked before is_number, which is also true for integers: going through a double would lose
    // the last digits of values above 2^53.
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number())
        return static_cast<std::int64_t>(v.get<double>());
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        bool ok = false;
        const qlonglong n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

std::int64_t read_int(const Json &r, const char *key) { return r.contains(key) ? read_int(r[key]) : 0; }

QString read_text(const Json &r, const char *key)
{
    if (!r.contains(key) || !r[key].is_string())
        return QString();
    return QString::fromStdString(r[key].get<std::string>());
}

QString n(std::int64_t value) { return QString::number(value); }

}  // namespace

SortDoneView read_sort_done_result(const Json &input, const QString &root_fallback)
{
    // A record that is not an object, such as null, is read as an empty one: each contains below
    // is then false and the view keeps its defaults, apart from root, which still takes the
    // fallback.
    const Json r = input.is_object() ? input : Json::object();
    SortDoneView v;
    // Case and outer blanks do not matter, so " Compress_Only " matches; a missing or different
    // operation is treated as a sort run.
    v.compress_only = read_text(r, "operation").trimmed().toLower() == QLatin1String("compress_only");
    v.recurring_run = read_bool(r, "recurring_run");
    v.worker_failed = read_bool(r, "worker_failed");
    v.cancelled = read_bool(r, "cancelled");
    v.skip_already_sorted_enabled = read_bool(r, "skip_already_sorted_enabled");
    v.compression_enabled = read_bool(r, "compression_enabled");
    v.media_found = read_int(r, "media_found");
    v.scanned = read_int(r, "scanned");
    v.already_sorted = read_int(r, "already_sorted");
    v.skipped_already_sorted = read_int(r, "skipped_already_sorted");
    v.moved = read_int(r, "moved");
    v.compressed = read_int(r, "compressed");
    v.compression_skipped_by_rule = read_int(r, "compression_skipped_by_rule");
    v.compression_kept_original = read_int(r, "compression_kept_original");
    v.junk_skipped = read_int(r, "junk_skipped");
    v.junk_recycled = read_int(r, "junk_recycled");
    v.duplicate_recycled = read_int(r, "duplicate_recycled");
    v.errors = read_int(r, "errors");
    v.compression_space_saved = read_int(r, "compression_space_saved");
    v.protected_skipped = read_int(r, "protected_skipped");
    if (r.contains("elapsed_seconds") && r["elapsed_seconds"].is_number())
        v.elapsed_seconds = r["elapsed_seconds"].get<double>();
    v.first_error = read_text(r, "first_error");
    v.root = read_text(r, "root");
    // The fallback is used only when the record has no root text. It is trimmed, while the
    // record's own root is taken as it stands.
    if (v.root.isEmpty())
        v.root = root_fallback.trimmed();
    // The container fields are replaced only by a value of the expected type. safety_lines relies
    // on this when it calls it.key() on the reasons, which works for objects only.
    if (r.contains("protected_skip_reasons") && r["protected_skip_reasons"].is_object())
        v.protected_skip_reasons = r["protected_skip_reasons"];
    if (r.contains("protected_skip_examples") && r["protected_skip_examples"].is_array())
        v.protected_skip_examples = r["protected_skip_examples"];
    // Entries that are not strings are dropped one by one, so the list can be shorter than the
    // array in the record.
    if (r.contains("sorted_paths") && r["sorted_paths"].is_array())
        for (const Json &p : r["sorted_paths"])
            if (p.is_string())
                v.sorted_paths << QString::fromStdString(p.get<std::string>());
    if (r.contains("undecodable_names") && r["undecodable_names"].is_array())
        for (const Json &p : r["undecodable_names"])
            if (p.is_string())
                v.undecodable_names << QString::fromStdString(p.get<std::string>());
    if (r.contains("timestamp_items") && r["timestamp_items"].is_array())
        v.timestamp_items = r["timestamp_items"];
    // A value of another type leaves these three fields null, which tells a reader that the record
    // gave nothing usable.
    if (r.contains("disk_space_before") && r["disk_space_before"].is_object())
        v.disk_space_before = r["disk_space_before"];
    if (r.contains("disk_space_after") && r["disk_space_after"].is_object())
        v.disk_space_after = r["disk_space_after"];
    if (r.contains("operation_spec") && r["operation_spec"].is_object())
        v.operation_spec = r["operation_spec"];
    return v;
}

namespace {

// The counts as every text of a finished run spells them.
struct CountTexts {
    QString elapsed, space;
    QString compressed, skipped_by_rule, kept_original;
    QString sorted_log, sorted_box;
    // Carries its own leading separator, as compression_log does, so that an empty text can be
    // appended without leaving a stray bar.
    QString protected_part;
    QString compression_log;
    QStringList compression_box;  // empty when the run did not re-encode
};

CountTexts count_texts(const SortDoneView &v)
{
    CountTexts ct;
    ct.elapsed = _format_elapsed_time(v.elapsed_seconds);
    ct.space = v.compression_space_saved > 0 ? _format_size(static_cast<double>(v.compression_space_saved))
                                             : QStringLiteral("0 B");
    ct.sorted_log = v.skip_already_sorted_enabled
                        ? QStringLiteral("skipped already sorted: ") + n(v.skipped_already_sorted)
                        : QStringLiteral("already sorted: ") + n(v.already_sorted);
    ct.sorted_box = v.skip_already_sorted_enabled
                        ? QStringLiteral("Skipped already sorted: ") + n(v.skipped_already_sorted)
                        : QStringLiteral("Already in correct folder: ") + n(v.already_sorted);
    // A recurring run shows this part even at 0, a manual run only when files were left out: with
    // 3 of them it gets " | protected/skipped: 3".
    ct.protected_part = (v.recurring_run || v.protected_skipped != 0)
                            ? QStringLiteral(" | protected/skipped: ") + n(v.protected_skipped)
                            : QString();
    ct.compressed = n(v.compressed);
    ct.skipped_by_rule = n(v.compression_skipped_by_rule);
    ct.kept_original = n(v.compression_kept_original);
    // When re-encoding is off, both texts stay empty and add nothing to the sort wording. The
    // Compress Only wording does not use them: it spells the counts from the fields set above,
    // whatever compression_enabled says.
    if (v.compression_enabled) {
        ct.compression_log = QStringLiteral(" | compressed: ") + ct.compressed + QStringLiteral(" | skipped by rule: ") +
                             ct.skipped_by_rule + QStringLiteral(" | kept original: ") + ct.kept_original +
                             QStringLiteral(" | space saved: ") + ct.space;
        ct.compression_box << QStringLiteral("Compressed: ") + ct.compressed
                           << QStringLiteral("Skipped by compression rule: ") + ct.skipped_by_rule
                           << QStringLiteral("Kept original: ") + ct.kept_original
                           << QStringLiteral("Space saved: ") + ct.space;
    }
    return ct;
}

QString dashboard_line(const SortDoneView &v, const CountTexts &ct)
{
    if (v.compress_only) {
        // Failure is tested first, so a run with both flags set is reported as failed.
        const QString word = v.worker_failed ? QStringLiteral("compression failed")
                             : v.cancelled   ? QStringLiteral("compression stopped")
                                             : QStringLiteral("compressed in place");
        return QStringLiteral("Results: ") + word + QStringLiteral(" | media found: ") + n(v.media_found) +
               QStringLiteral(" | processed: ") + n(v.scanned) + QStringLiteral(" | compressed: ") + ct.compressed +
               QStringLiteral(" | skipped by rule: ") + ct.skipped_by_rule + QStringLiteral(" | kept original: ") +
               ct.kept_original + QStringLiteral(" | space saved: ") + ct.space + QStringLiteral(" | junk excluded: ") +
               n(v.junk_skipped) + QStringLiteral(" | junk recycled: ") + n(v.junk_recycled) +
               QStringLiteral(" | errors: ") + n(v.errors) + QStringLiteral(" | time: ") + ct.elapsed +
               ct.protected_part;
    }
    const QString word = v.worker_failed ? QStringLiteral("sorting failed")
                         : v.cancelled   ? QStringLiteral("sorting stopped")
                                         : QStringLiteral("sorted");
    // compression_log and protected_part bring their own separator, so the text before them must
    // not end in one: without re-encoding the row goes from "moved: 3" straight to " | junk
    // excluded: 0".
    return QStringLiteral("Results: ") + word + QStringLiteral(" | folder structure: Year / Month | media found: ") +
           n(v.media_found) + QStringLiteral(" | processed: ") + n(v.scanned) + QStringLiteral(" | ") + ct.sorted_log +
           QStringLiteral(" | moved: ") + n(v.moved) + ct.compression_log + QStringLiteral(" | junk excluded: ") +
           n(v.junk_skipped) + QStringLiteral(" | junk recycled: ") + n(v.junk_recycled) +
           QStringLiteral(" | duplicate recycled: ") + n(v.duplicate_recycled) + QStringLiteral(" | errors: ") +
           n(v.errors) + QStringLiteral(" | time: ") + ct.elapsed + ct.protected_part;
}

// What the recurring safety check left untouched: the count by reason, then a
// few of the files.
QStringList safety_lines(const SortDoneView &v)
{
    QStringList lines;
    if (v.protected_skipped == 0)
        return lines;
    std::vector<std::pair<QString, std::int64_t>> reasons;
    for (auto it = v.protected_skip_reasons.begin(); it != v.protected_skip_reasons.end(); ++it)
        reasons.emplace_back(QString::fromStdString(it.key()), read_int(it.value()));
    // Sorted without regard to case; the sort is stable, so reasons that differ only in case keep
    // the order in which the record gave them.
    std::stable_sort(reasons.begin(), reasons.end(),
                     [](const auto &a, const auto &b) { return a.first.toLower() < b.first.toLower(); });
    QStringList parts;
    for (const auto &[reason, count] : reasons)
        parts << reason + QStringLiteral(": ") + n(count);
    // With the reasons b: 1 and A: 2 and a count of 3, the line reads "Recurring safety check left
    // 3 file(s) untouched. A: 2; b: 1". The total is the record's own figure, not the sum of the
    // reasons.
    lines << QStringLiteral("Recurring safety check left ") + n(v.protected_skipped) +
                 QStringLiteral(" file(s) untouched. ") + parts.join(QStringLiteral("; "));
    int seen = 0;
    for (const Json &example : v.protected_skip_examples) {
        // The counter moves before the type test, so an entry that is not an object still uses up
        // one of the eight places and fewer than eight lines may follow.
        if (seen++ >= 8)
            break;
        if (!example.is_object())
            continue;
        lines << QStringLiteral("Skipped safely: ") + read_text(example, "path") + QStringLiteral(" | ") +
                     read_text(example, "reason");
    }
    return lines;
}

// Names that are not valid text cannot be opened as the catalog spells them:
// those files (and folders) were left alone, and the user is told. Fills the
// log lines and returns the message box's line (empty when there are none).
QString left_alone_texts(const SortDoneView &v, QStringList &log_lines)
{
    if (v.undecodable_names.isEmpty())
        return QString();
    const qsizetype count = v.undecodable_names.size();
    // The closing slash keeps the match on a folder boundary: with the root /a/b, the path
    // /a/b/c.jpg is shortened to c.jpg, while /a/bc/d.jpg stays whole.
    const QString prefix = v.root.endsWith(QLatin1Char('/')) ? v.root : v.root + QLatin1Char('/');
    auto shown = [&](const QString &path) { return path.startsWith(prefix) ? path.mid(prefix.size()) : path; };
    log_lines << QStringLiteral("Left alone, name is not valid UTF-8: ") + n(count) +
                     QStringLiteral(" file(s) or folder(s)");
    // With 23 names the log gets a heading, 20 names and "... and 3 more", and the box gets 5
    // names followed by ", ...". The log spells full paths, the box the shortened ones.
    constexpr qsizetype LOGGED = 20, BOXED = 5;
    for (qsizetype i = 0; i < std::min(count, LOGGED); ++i)
        log_lines << QStringLiteral("Left alone: ") + v.undecodable_names[i];
    if (count > LOGGED)
        log_lines << QStringLiteral("... and ") + n(count - LOGGED) + QStringLiteral(" more");
    QStringList names;
    for (qsizetype i = 0; i < std::min(count, BOXED); ++i)
        names << shown(v.undecodable_names[i]);
    return QStringLiteral("Left alone (name is not valid UTF-8): ") + n(count) + QStringLiteral(" (") +
           names.join(QStringLiteral(", ")) + (count > BOXED ? QStringLiteral(", ...") : QString()) +
           QStringLiteral(")");
}

// The message box's lines of counts, one a line.
QStringList box_count_lines(const SortDoneView &v, const CountTexts &ct)
{
    QStringList lines;
    if (v.compress_only) {
        lines << QStringLiteral("Mode: Compress only, no sorting and no duplicate pre-pass")
              << QStringLiteral("Media files found: ") + n(v.media_found) << QStringLiteral("Processed: ") + n(v.scanned)
              << QStringLiteral("Compressed: ") + ct.compressed
              << QStringLiteral("Skipped by compression rule: ") + ct.skipped_by_rule
              << QStringLiteral("Kept original: ") + ct.kept_original << QStringLiteral("Space saved: ") + ct.space
              << QStringLiteral("Excluded as junk: ") + n(v.junk_skipped)
              << QStringLiteral("Junk sent to ") + TRASH_NAME + QStringLiteral(": ") + n(v.junk_recycled)
              << QStringLiteral("Errors: ") + n(v.errors) << QStringLiteral("Time taken: ") + ct.elapsed;
        return lines;
    }
    lines << QStringLiteral("Folder structure: Year / Month") << QStringLiteral("Media files found: ") + n(v.media_found)
          << QStringLiteral("Processed: ") + n(v.scanned) << ct.sorted_box << QStringLiteral("Moved: ") + n(v.moved);
    // Appends nothing when the list is empty, so no test of compression_enabled is needed here.
    lines << ct.compression_box;
    lines << QStringLiteral("Excluded as junk: ") + n(v.junk_skipped)
          << QStringLiteral("Junk sent to ") + TRASH_NAME + QStringLiteral(": ") + n(v.junk_recycled)
          << QStringLiteral("Duplicates sent to ") + TRASH_NAME + QStringLiteral(": ") + n(v.duplicate_recycled)
          << QStringLiteral("Errors: ") + n(v.errors) << QStringLiteral("Time taken: ") + ct.elapsed;
    return lines;
}

QString recurring_log_line(const SortDoneView &v, const CountTexts &ct)
{
    const QString outcome = v.cancelled ? QStringLiteral("stopped")
                            : v.worker_failed ? QStringLiteral("failed")
                                              : QStringLiteral("completed");
    return QStringLiteral("Recurring ") +
           (v.compress_only ? QStringLiteral("compression") : QStringLiteral("sorting")) + QLatin1Char(' ') +
           outcome + QStringLiteral(": processed ") + n(v.scanned) + QStringLiteral(", protected/skipped ") +
           n(v.protected_skipped) + QStringLiteral(", errors ") + n(v.errors) + QStringLiteral(", time ") +
           ct.elapsed + QStringLiteral(".");
}

}  // namespace

SortDoneTexts build_sort_done_texts(const SortDoneView &v)
{
    SortDoneTexts t;
    const CountTexts ct = count_texts(v);
    t.dashboard_line = dashboard_line(v, ct);
    t.safety_lines = safety_lines(v);
    // Does two jobs: the log lines go into t through the reference, while the returned line is
    // kept until the counts of the box are written.
    const QString left_alone_box = left_alone_texts(v, t.left_alone_lines);

    if (v.compress_only)
        t.box_title = v.cancelled ? QStringLiteral("Compression Stopped") : QStringLiteral("Compression Complete");
    else
        t.box_title = v.cancelled ? QStringLiteral("Sorting Stopped") : QStringLiteral("Sorting Complete");
    QStringList lines = box_count_lines(v, ct);
    // Empty notes are left out, since joining them would put a blank line into the box. The order
    // is counts, left-alone names, then the error note.
    if (!left_alone_box.isEmpty())
        lines << left_alone_box;
    const QString error_note = _error_summary_line(v.errors, v.first_error);
    if (!error_note.isEmpty())
        lines << error_note;
    t.box_text = lines.join(QLatin1Char('\n'));

    // Filled whatever recurring_run says, as the box texts are, so the caller has to pick the ones
    // that fit its kind of run.
    t.recurring_log = recurring_log_line(v, ct);
    t.recurring_color = v.worker_failed ? COLOR_FAILURE
                         : v.cancelled   ? COLOR_NOTE
                                         : COLOR_SUCCESS;
    return t;
}

}  // namespace tidyfold
