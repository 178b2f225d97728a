#pragma once
// The Organizer's rows turned into the rules of one run: every check the "Move
// Files" button makes before anything on disk changes, in the order that names
// the first failing row. Reads the disk (folder tests) but changes nothing.
#include "organizer/date_filter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <variant>

namespace tidyfold {

// One validated row.
struct OrganizerRule {
    int index = 0;            // the row's number from 1, over all rows
    QString target;           // absolute clean path of the target folder
    QString target_abs;       // the same; the list of them is the walks' exclusions
    DateFilterSpec filter_spec;
    QString filter_summary;   // "File date: ..."
};

// What a run reads of one row.
struct OrganizerRowInput {
    QString folder_text;            // the typed (or browsed) target name as shown
    QString selected_folder_path;   // the folder chosen with Browse, or empty
    bool has_selected_date = false;
    DateFilterSpec filter_spec;     // the row's filter (mode "any" without dates)
};

struct OrganizerRunPlan {
    QString library;          // the library folder as typed (trimmed), not normalised
    QList<OrganizerRule> rules;
    QStringList excluded;     // every rule's target_abs, in rule order
};

// The error box that refuses a run.
struct OrganizerRefusal {
    QString title;
    QString text;
};

// The rules of a run, or the first refusal. library_text and parent_text are the
// library folder and the "Create in:" folder as shown (an empty parent stands
// for the library).
std::variant<OrganizerRunPlan, OrganizerRefusal>
_organizer_run_plan(const QString &library_text, const QString &parent_text, const QList<OrganizerRowInput> &rows);

// The row's summary of its filter, as every Organizer text shows it.
QString _organizer_date_filter_summary_from_spec(const DateFilterSpec &spec);

}  // namespace tidyfold
