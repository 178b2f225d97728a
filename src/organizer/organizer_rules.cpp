/*
 * Turns the organizer's input into a run plan, or into the first refusal met. The library is
 * checked first, then the parent folder, then the rows from top to bottom, and a failure returns
 * at once, so a plan never holds only part of the filled rows. Path text decides whether a target
 * lies in the library; the disk is then asked about sameness and links, which text cannot show.
 */
#include "organizer/organizer_rules.h"

#include "organizer/organizer_paths.h"
#include "platform/file_status.h"
#include "platform/real_folders.h"

namespace tidyfold {

QString _organizer_date_filter_summary_from_spec(const DateFilterSpec &spec)
{
    return _date_filter_summary_from_spec(spec, FILE_DATE_SUMMARY_PREFIX);
}

std::variant<OrganizerRunPlan, OrganizerRefusal>
_organizer_run_plan(const QString &library_text, const QString &parent_text, const QList<OrganizerRowInput> &rows)
{
    const QString library = library_text.trimmed();
    if (library.isEmpty() || !platform::is_directory(library))
        return OrganizerRefusal{QStringLiteral("Invalid folder"), QStringLiteral("Choose a valid library folder first.")};
    QString parent = parent_text.trimmed();
    if (parent.isEmpty())
        parent = library;
    if (!platform::is_directory(parent) || !_path_is_inside(parent, library))
        return OrganizerRefusal{QStringLiteral("Invalid destination"),
                                QStringLiteral("Choose where to create target folders inside the library folder.")};

    // Targets are compared and built in this form, while the plan keeps the library as typed.
    const QString library_abs = _organizer_abs_path(library);
    const QString parent_abs = _organizer_abs_path(parent);
    OrganizerRunPlan plan;
    plan.library = library;
    int n = 0;
    for (const OrganizerRowInput &row : rows) {
        // Counted before a blank row is skipped, so with row 1 blank and row 2 filled, messages
        // and the rule's index both say 2.
        ++n;
        const QString row_number = QString::number(n);
        const QString name = _sanitize_folder_name(row.folder_text);
        const QString browsed = row.selected_folder_path.trimmed();
        // A row without a date whose typed name cleans to nothing, such as "...", counts as blank
        // too. With a date set, it goes on to the refusal below.
        if (name.isEmpty() && browsed.isEmpty() && !row.has_selected_date)
            continue;
        if (name.isEmpty() && browsed.isEmpty())
            return OrganizerRefusal{QStringLiteral("Folder name required"),
                                    QStringLiteral("Enter an existing or new target folder name for row ") +
                                        row_number + QLatin1Char('.')};
        if (!row.has_selected_date)
            return OrganizerRefusal{QStringLiteral("File date required"),
                                    QStringLiteral("Select a file date or date range for row ") + row_number +
                                        QLatin1Char('.')};
        QString target;
        // A browsed folder wins over the typed name and must still exist; a typed one need not
        // exist yet.
        if (!browsed.isEmpty()) {
            target = _organizer_abs_path(browsed);
            if (!platform::is_directory(target))
                return OrganizerRefusal{QStringLiteral("Target folder unavailable"),
                                        QStringLiteral("The existing target folder selected in row ") + row_number +
                                            QStringLiteral(" is no longer available.")};
        } else {
            // The cleaned name holds no slash, so it adds exactly one level: parent /lib/2024 and
            // name Trip give /lib/2024/Trip.
            target = _organizer_abs_path(parent_abs + QLatin1Char('/') + name);
        }
        // Needed above all for a browsed folder, which may lie anywhere.
        if (!_path_is_inside(target, library_abs))
            return OrganizerRefusal{QStringLiteral("Invalid destination"),
                                    QStringLiteral("The target folder in row ") + row_number +
                                        QStringLiteral(" must stay inside the current library folder.")};
        // The test above accepts the library itself, so it is refused here, by identity as well in
        // case another spelling leads to it.
        if (target == library_abs || _is_same_folder(target, library_abs))
            return OrganizerRefusal{QStringLiteral("Invalid destination"),
                                    QStringLiteral("The target folder in row ") + row_number +
                                        QStringLiteral(" cannot be the library folder itself.")};
        // A link on the way would carry the moved files out of the library.
        if (const auto link = platform::first_unreal_folder_below(library_abs, target))
            return OrganizerRefusal{QStringLiteral("Invalid destination"),
                                    QStringLiteral("The target folder in row ") + row_number +
                                        QStringLiteral(" must be a real folder inside the library, not a symbolic link or a file: ") +
                                        *link};
        OrganizerRule rule;
        rule.index = n;
        rule.target = target;
        rule.target_abs = target;
        rule.filter_spec = row.filter_spec;
        rule.filter_summary = _organizer_date_filter_summary_from_spec(row.filter_spec);
        plan.rules.push_back(rule);
    }
    if (plan.rules.isEmpty())
        return OrganizerRefusal{QStringLiteral("Organizer rows required"),
                                QStringLiteral("Complete at least one Organizer row before moving files.")};
    // Rows may share a target, which is then listed once for each. Walks leave out these folders
    // and what lies below them, so one row's moved files are not picked up by a later row.
    for (const OrganizerRule &rule : plan.rules)
        plan.excluded.push_back(rule.target_abs);
    return plan;
}

}  // namespace tidyfold
