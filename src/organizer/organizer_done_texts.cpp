/*
 * Turns the result of an organizer run into the texts shown when it ends.
 * _organizer_result_from_variant recovers the record from a signal's payload, and
 * _organizer_done_texts builds the title, the result line, the longer message and the log colour
 * from it. The counts are shown as they come and are not checked against each other.
 */
#include "organizer/organizer_done_texts.h"

#include "app/constants.h"
#include "ops/format.h"

#include <QVariantMap>

namespace tidyfold {

namespace {

// Limits the rule rows in the message; the rest are summed up in one line.
constexpr int MAX_ROW_LINES = 8;

}  // namespace

OrganizerRunResult _organizer_result_from_variant(const QVariant &value)
{
    // canConvert alone would also accept a type that merely converts to the record, so the exact
    // type is tested as well.
    if (value.canConvert<OrganizerRunResult>() && value.metaType() == QMetaType::fromType<OrganizerRunResult>())
        return value.value<OrganizerRunResult>();
    // Another payload is read as a map. One that is no map gives an empty map, whose absent keys
    // read as false, 0 or empty text. Rule rows are not taken from a map, so they keep their
    // default.
    const QVariantMap map = value.toMap();
    OrganizerRunResult result;
    result.cancelled = map.value(QStringLiteral("cancelled")).toBool();
    result.scanned = map.value(QStringLiteral("scanned")).toLongLong();
    result.matched = map.value(QStringLiteral("matched")).toLongLong();
    result.moved = map.value(QStringLiteral("moved")).toLongLong();
    result.skipped = map.value(QStringLiteral("skipped")).toLongLong();
    result.errors = map.value(QStringLiteral("errors")).toLongLong();
    result.first_error = map.value(QStringLiteral("first_error")).toString();
    result.filter_summary = map.value(QStringLiteral("filter_summary")).toString();
    return result;
}

OrganizerDoneTexts _organizer_done_texts(const OrganizerRunResult &result)
{
    const QString summary = result.filter_summary.isEmpty() ? QStringLiteral("File date: Any") : result.filter_summary;
    QStringList row_lines;
    for (const OrganizerRuleResult &row : result.rule_results) {
        if (row_lines.size() == MAX_ROW_LINES)
            break;
        // One arg() call with several strings fills all the places at once. In a chain of calls, a
        // target folder with "%4" in its name would itself be taken for a place to fill.
        row_lines << QStringLiteral("Row %1: moved %2 -> %3 (%4)")
                         .arg(QString::number(row.index), QString::number(row.moved), row.target, row.filter_summary);
    }
    // With 11 rules the list shows 8 rows and then "...and 3 more row(s)."
    if (result.rule_results.size() > row_lines.size())
        row_lines << QStringLiteral("...and %1 more row(s).").arg(result.rule_results.size() - row_lines.size());

    OrganizerDoneTexts texts;
    texts.title = result.cancelled ? QStringLiteral("Organizer Stopped") : QStringLiteral("Organizer Complete");
    // This form of arg() takes strings, hence the converted numbers; the summary is again safe
    // from being read as a place marker.
    texts.result_line = QStringLiteral("Results: %1 | %2 | scanned: %3 | matched: %4 | moved: %5 | skipped: %6 | errors: %7")
                            .arg(result.cancelled ? QStringLiteral("stopped") : QStringLiteral("organized"), summary,
                                 QString::number(result.scanned), QString::number(result.matched),
                                 QString::number(result.moved), QString::number(result.skipped),
                                 QString::number(result.errors));
    // The order of this list is the order of the message: summary, rule rows, totals, then the
    // notes that apply.
    QStringList lines{summary};
    lines << row_lines;
    lines << QStringLiteral("Scanned: ") + QString::number(result.scanned)
          << QStringLiteral("Matched: ") + QString::number(result.matched)
          << QStringLiteral("Moved: ") + QString::number(result.moved)
          << QStringLiteral("Skipped: ") + QString::number(result.skipped)
          << QStringLiteral("Errors: ") + QString::number(result.errors);
    // Counted as moved above; said apart, so that nobody looks for them in the target.
    if (result.same_content_trashed != 0)
        lines << QStringLiteral("Already in the target with the same content, sent to the Trash: ") +
                     QString::number(result.same_content_trashed);
    // Names that are not valid text cannot be opened as the date reader spells
    // them: those files (and folders) were left alone, and the user is told.
    if (!result.undecodable_names.isEmpty()) {
        // Seven names give the count 7, the first five names and ", ..."; five or fewer are listed
        // in full.
        constexpr qsizetype SHOWN = 5;
        const qsizetype count = result.undecodable_names.size();
        const QString prefix = QStringLiteral("Left alone (name is not valid UTF-8): ");
        lines << prefix + QString::number(count) + QStringLiteral(" (") +
                     result.undecodable_names.mid(0, SHOWN).join(QStringLiteral(", ")) +
                     (count > SHOWN ? QStringLiteral(", ...") : QString()) + QStringLiteral(")");
    }
    // The note block is a line break and the note, set apart by an empty line.
    const QString note = _error_summary_line(result.errors, result.first_error);
    // The note is empty when there were no errors. Otherwise its own line break and the one from
    // join() make the empty line before it.
    if (!note.isEmpty())
        lines << QLatin1Char('\n') + note;
    texts.message = lines.join(QLatin1Char('\n'));
    // The colour depends on the errors alone, so a stopped run without errors is logged as a
    // success.
    texts.log_color = result.errors == 0 ? COLOR_SUCCESS : COLOR_FAILURE;
    return texts;
}

}  // namespace tidyfold
