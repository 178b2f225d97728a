// tidyfold-bench organize DIR --rules FILE: the Organizer's "Move Files" run on
// DIR as the library folder with the rows of FILE, checked as the button checks
// them, without confirmation; prints the result record with "seconds".
//
// FILE: {"parent": TEXT, "rows": [{"folder": NAME, "date": "YYYY-MM-DD"},
//        {"folder": NAME, "from": "YYYY-MM-DD", "to": "YYYY-MM-DD"},
//        {"existing": PATH, ...}, ...]}
#include "bench_registry.h"
#include "catalog/scan_catalog.h"
#include "compress/ffprobe_access.h"
#include "organizer/organizer_rules.h"
#include "organizer/organizer_worker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// A missing key and a value that is not a string both read as empty, so a row with "date": 2024 is
// treated as having no date at all.
QString text_of(const Json &row, const char *key)
{
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// One row of the file as the tab would hold it; false when a date is unreadable.
bool row_input(const Json &row, tidyfold::OrganizerRowInput *input)
{
    // "existing" wins over "folder" when a row has both. The folder text is then the last part of
    // the path: /a/Trips/Rome gives "Rome", while a trailing slash would give an empty text.
    const QString existing = text_of(row, "existing");
    input->selected_folder_path = existing;
    input->folder_text = existing.isEmpty() ? text_of(row, "folder") : QFileInfo(existing).fileName();
    const QString day = text_of(row, "date");
    const QString from = text_of(row, "from");
    const QString to = text_of(row, "to");
    // A single day wins over a range in the same row. With none of the three keys the row is
    // accepted and the input's date fields keep their defaults.
    if (!day.isEmpty()) {
        const QDate d = QDate::fromString(day, Qt::ISODate);
        if (!d.isValid())
            return false;
        input->has_selected_date = true;
        input->filter_spec = tidyfold::DateFilterSpec::single(d);
    } else if (!from.isEmpty() || !to.isEmpty()) {
        const QDate a = QDate::fromString(from, Qt::ISODate);
        const QDate b = QDate::fromString(to, Qt::ISODate);
        // An empty text parses to an invalid date, so a row with only "from" or only "to" is
        // rejected rather than taken as an open range.
        if (!a.isValid() || !b.isValid())
            return false;
        input->has_selected_date = true;
        input->filter_spec = tidyfold::DateFilterSpec::range(a, b);
    }
    return true;
}

Json result_json(const tidyfold::OrganizerRunResult &r)
{
    // Starting from an explicit array makes a run without rules print [] instead of null. Each
    // braced list of name and value pairs below becomes one JSON object.
    Json rows = Json::array();
    for (const auto &row : r.rule_results)
        rows.push_back({{"index", row.index},
                        {"target", row.target.toStdString()},
                        {"filter_summary", row.filter_summary.toStdString()},
                        {"scanned", row.scanned},
                        {"matched", row.matched},
                        {"moved", row.moved},
                        {"skipped", row.skipped},
                        {"errors", row.errors}});
    return {{"cancelled", r.cancelled},           {"scanned", r.scanned},
            {"matched", r.matched},               {"moved", r.moved},
            {"skipped", r.skipped},               {"errors", r.errors},
            {"first_error", r.first_error.toStdString()}, {"filter_summary", r.filter_summary.toStdString()},
            {"rule_results", rows}};
}

// Returns 2 for bad arguments or an unusable rules file, 1 when the plan is refused, and 0 once
// the worker has run. Errors on single files do not change that 0; they are counted in the printed
// record.
int bench_organize(const QStringList &args)
{
    const int at = args.indexOf(QStringLiteral("--rules"));
    if (args.isEmpty() || at < 0 || !QFileInfo(args.first()).isDir()) {
        std::fprintf(stderr, "organize: usage: organize DIR --rules FILE\n");
        return 2;
    }
    QFile file(args.value(at + 1));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "organize: cannot read the rules file %s\n", qPrintable(args.value(at + 1)));
        return 2;
    }
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so ends in the message below. The contains() test must come before rules["rows"], because
    // indexing a const object with a missing key is undefined.
    const Json rules = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!rules.is_object() || !rules.contains("rows") || !rules["rows"].is_array()) {
        std::fprintf(stderr, "organize: the rules file does not hold {\"parent\": ..., \"rows\": [...]}\n");
        return 2;
    }
    QList<tidyfold::OrganizerRowInput> rows;
    // All rows are read before the worker exists, so one bad row ends the command before any file
    // is moved.
    for (const Json &row : rules["rows"]) {
        tidyfold::OrganizerRowInput input;
        if (!row.is_object() || !row_input(row, &input)) {
            std::fprintf(stderr, "organize: unreadable row %s\n", row.dump().c_str());
            return 2;
        }
        rows.push_back(input);
    }
    const QString library = args.first();
    const auto plan = tidyfold::_organizer_run_plan(library, text_of(rules, "parent"), rows);
    if (const auto *refusal = std::get_if<tidyfold::OrganizerRefusal>(&plan)) {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(refusal->title), qPrintable(refusal->text));
        return 1;
    }
    // A reference into plan, which therefore has to outlive the worker's run. The refusal was
    // ruled out above, so get() finds the run plan.
    const auto &run = std::get<tidyfold::OrganizerRunPlan>(plan);
    // The catalog's messages go to stderr, which keeps stdout to the single JSON line that a
    // script can parse.
    auto catalog = std::make_shared<tidyfold::ScanCatalog>(
        [](const QString &text, const QString &) { std::fprintf(stderr, "%s\n", qPrintable(text)); },
        std::make_shared<tidyfold::MetadataCaches>(), tidyfold::program_ffprobe_access());
    tidyfold::OrganizerWorker worker(run.library, run.rules, run.excluded, catalog);

    QElapsedTimer timer;
    timer.start();
    // The clock covers the worker's run and the conversion of its result, not the reading of the
    // rules, the planning or the set-up of the catalog. Since Json keeps insertion order,
    // "seconds" is printed last.
    Json result = result_json(worker({}));
    result["seconds"] = timer.nsecsElapsed() / 1e9;
    std::printf("%s\n", result.dump().c_str());
    return 0;
}

}  // namespace

TIDYFOLD_BENCH("organize", "DIR --rules FILE", bench_organize);
