/*
 * Keeps the People Finder tab in line with the reference people, the hits found, the date filter
 * and the state of the runtime. _refresh_people_tab_state() is the central pass: it refills the
 * person picker and the photo list, writes the statistics line and sets enabled states and
 * tooltips. The change handlers here end in that pass, except the one for the photo selection,
 * which updates just the reference buttons. A changed scan criterion first drops the hits, because
 * they were found with other filters. Code that refills a widget blocks its signals, so that a
 * refresh is not taken for a user's change.
 */
#include "ui/people/people_finder.h"

#include "ui/browser/media_browser.h"
#include "ui/common/tab_description.h"
#include "ui/people/people_finder_parts.h"
#include "ui/runtime/runtime_feature.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QIcon>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVariant>
#include <algorithm>

namespace tidyfold {

using namespace people_finder_parts;

// ---------------------------------------------------------------- tab state

void PeopleFinder::_refresh_people_tab_state()
{
    // Without the statistics label the whole pass is skipped, buttons included, so a call has no
    // effect until that label exists.
    if (!people_stats)
        return;
    // The selection is read before the photo list is cleared further down. It is kept as paths
    // because clearing the list deletes its items.
    const QStringList selected_paths = _selected_people_reference_paths();
    const QSet<QString> remembered(selected_paths.cbegin(), selected_paths.cend());
    const PeopleProfile *current = references._current_people_profile();
    const QList<PeopleProfile> &people = references.people_reference_profiles;

    // The refill may move the choice to the first person, so its result replaces the pointer. The
    // photo list and the button for adding photos below must use the same person as the picker.
    current = _refill_people_profiles_combo(current);
    _show_people_reference_photos(current, remembered);

    const QString date_summary = _people_date_filter_summary();
    // Each arg() call fills the lowest marker left, so the calls must stay in the order of the
    // numbers. The percent sign after %1 is plain text: a value of 60 reads "60%".
    people_stats->setText(QStringLiteral("Similarity: %1% | %2 | Reference photos: %3 | Reference people: %4 | "
                                         "Individual photos: %5 | Group photos: %6")
                              .arg(_people_similarity_percent())
                              .arg(date_summary)
                              .arg(references.people_reference_entries.size())
                              .arg(people.size())
                              .arg(people_individual_hits.size())
                              .arg(people_group_hits.size()));

    const bool ready = runtime_ready();
    // One scan target of the three is enough to allow a scan.
    const bool target_chosen =
        _people_scan_individual_enabled() || _people_scan_group_enabled() || _people_scan_exact_group_enabled();
    const bool people_ready = references._people_profiles_ready_for_scan();
    const QString active_label = kind_label(_current_people_result_kind());
    // Hits of either kind count: with 0 individual and 3 group hits the copy button is enabled,
    // whichever result tab is active.
    const bool results_exist = !people_individual_hits.isEmpty() || !people_group_hits.isEmpty();
    // During a run the pass ends here with the controls disabled, and their tooltips stay as they
    // were. The lists and the statistics above are still brought up to date. A later refresh, when
    // nothing is busy, enables the controls again.
    if (busy()) {
        _set_people_controls_enabled(false);
        return;
    }

    const QList<QWidget *> all = controls();
    if (ready) {
        // These inputs need nothing but the runtime; the buttons with further conditions follow
        // below. The casts give the braced list a single element type, which the loop cannot
        // deduce from pointers to different widget classes.
        for (QWidget *w : {static_cast<QWidget *>(people_similarity_spin), static_cast<QWidget *>(people_individual_check),
                           static_cast<QWidget *>(people_group_check), static_cast<QWidget *>(people_exact_group_check),
                           static_cast<QWidget *>(people_date_mode_combo), static_cast<QWidget *>(people_single_date_edit),
                           static_cast<QWidget *>(people_range_start_edit), static_cast<QWidget *>(people_range_end_edit),
                           static_cast<QWidget *>(people_profiles_combo), static_cast<QWidget *>(people_reference_list),
                           static_cast<QWidget *>(people_results_tabbar)}) {
            if (!w)
                continue;
            w->setEnabled(true);
            // The empty text matters too: it wipes the message that the branch for a missing
            // runtime may have left on the widget.
            w->setToolTip(w == people_similarity_spin      ? SIMILARITY_TOOLTIP
                          : w == people_exact_group_check ? EXACT_GROUP_TOOLTIP
                                                           : QString());
        }
    }
    if (people_add_person_btn)
        people_add_person_btn->setEnabled(ready);
    // Photos are stored with a person, so a current person is needed as well.
    if (people_add_refs_btn)
        people_add_refs_btn->setEnabled(ready && current);
    if (people_scan_btn)
        people_scan_btn->setEnabled(ready && people_ready && target_chosen);
    if (people_copy_results_btn)
        people_copy_results_btn->setEnabled(ready && results_exist);
    // Must run before the two branches below. It enables the remove and clear buttons without
    // looking at the runtime, and the branch for a missing runtime then disables what controls()
    // lists. It also writes a tooltip for the button that adds a person, which the ready branch
    // replaces.
    _sync_people_reference_action_state();

    if (ready) {
        if (people_add_person_btn)
            people_add_person_btn->setToolTip(QStringLiteral("Create a new person profile for People Finder."));
        if (people_scan_btn) {
            // The first unmet condition picks the text. With no target ticked and no people
            // either, the tip asks for the target; once a target is ticked, it asks for people, or
            // for usable photos if people exist.
            QString tip;
            if (!target_chosen)
                tip = QStringLiteral("Select Individual, Group, and/or Exact Group before scanning.");
            else if (people_ready)
                tip = QStringLiteral("Scan the library for matching faces using %1% similarity. %2. People Finder uses "
                                     "a more tolerant matching profile by default for glasses and expression changes.")
                          .arg(_people_similarity_percent())
                          .arg(date_summary);
            else if (!people.isEmpty())
                tip = QStringLiteral("Every reference person needs at least one usable face photo before scanning.");
            else
                tip = QStringLiteral("Add one or more reference people and assign photos before scanning.");
            people_scan_btn->setToolTip(tip);
        }
        if (people_copy_results_btn)
            people_copy_results_btn->setToolTip(
                results_exist ? QStringLiteral("Copy selected ") + active_label.toLower() +
                                    QStringLiteral(" or, if none are selected, copy all from that active People Finder "
                                                   "result set.")
                              : COPY_NEEDS_RESULTS);
    } else {
        const QString message = _additional_features_options_message(PEOPLE_LABEL);
        for (QWidget *w : all) {
            if (!w)
                continue;
            w->setEnabled(false);
            w->setToolTip(message);
        }
        // Set after the loop, so that the general message does not replace this button's own hint.
        if (people_copy_results_btn)
            people_copy_results_btn->setToolTip(COPY_NEEDS_RESULTS);
    }
}

// Lists the reference people in the picker, keeping the current one (the
// first when there is none); returns the current person after that.
const PeopleProfile *PeopleFinder::_refill_people_profiles_combo(const PeopleProfile *current)
{
    const QList<PeopleProfile> &people = references.people_reference_profiles;
    if (people_profiles_combo) {
        // Clearing, adding and choosing an entry all change the current index. Unblocked,
        // _on_people_profile_combo_changed() could take these steps for a user's choice, overwrite
        // the stored id and start another refresh inside this one.
        const QSignalBlocker block(people_profiles_combo);
        people_profiles_combo->clear();
        int current_index = -1;
        for (int i = 0; i < people.size(); ++i) {
            const PeopleProfile &person = people.at(i);
            const QString name = display_name(person, i);
            const qsizetype count = person.entries.size();
            // The id travels with the entry as its data, and the change handler reads it back from
            // there. The label, such as "Person (3)", cannot serve for that, since two people may
            // have the same name and count.
            people_profiles_combo->addItem(QStringLiteral("%1 (%2)").arg(name).arg(count), person.id);
            // The status follows the person's feature and not the photo count, so somebody with 4
            // photos can still be shown as needing photos.
            people_profiles_combo->setItemData(i,
                                               QStringLiteral("%1\nReference photos: %2\nStatus: %3")
                                                   .arg(name)
                                                   .arg(count)
                                                   .arg(person.feature ? QStringLiteral("ready")
                                                                       : QStringLiteral("needs photos")),
                                               Qt::ToolTipRole);
            if (current && person.id == current->id)
                current_index = i;
        }
        // Reached when there is no current person or the id is no longer listed. With signals
        // blocked no handler stores the new choice, so the id is written here and the person
        // looked up again, which keeps id and pointer in step. An empty picker skips this and
        // leaves the index at -1.
        if (current_index < 0 && people_profiles_combo->count() > 0) {
            current_index = 0;
            references.people_selected_profile_id = people_profiles_combo->itemData(0).toString();
            current = references._current_people_profile();
        }
        if (current_index >= 0)
            people_profiles_combo->setCurrentIndex(current_index);
    }
    // Without a picker the person passed in comes back unchanged.
    return current;
}

// The photos of the current person, with the ones selected before selected again.
void PeopleFinder::_show_people_reference_photos(const PeopleProfile *current, const QSet<QString> &remembered)
{
    // Falls back both for a missing person and for one with an empty name. The caller supplies the
    // words because the heading and the item tips phrase it differently.
    const auto person_name = [&](const QString &fallback) {
        return current && !current->name.isEmpty() ? current->name : fallback;
    };
    if (people_reference_label)
        people_reference_label->setText(current ? QStringLiteral("Photos For ") + person_name(QStringLiteral("Selected Person"))
                                                : QStringLiteral("Photos For Selected Person"));

    if (people_reference_list) {
        // Otherwise clearing and selecting again would report selection changes while the list is
        // half filled. The full refresh updates the reference buttons once, after this method
        // returns.
        const QSignalBlocker block(people_reference_list);
        people_reference_list->clear();
        if (current) {
            const QSize icon = people_reference_list->iconSize();
            for (const PeopleReferenceEntry &entry : current->entries) {
                // The item has no owner until addItem() hands it to the list, which deletes it on
                // the next clear().
                auto *item = new QListWidgetItem(QFileInfo(entry.path).fileName() + QLatin1Char('\n') +
                                                 QString::number(entry.face_count) + QStringLiteral(" face(s)"));
                // The full path identifies the photo; the visible text has only the file name,
                // which photos from two folders can share.
                item->setData(Qt::UserRole, entry.path);
                if (m_ctx.media_browser) {
                    // The preview is at least 64 pixels each way: an icon width of 48, or -1 for
                    // an unset size, asks for 64, while 96 stays 96.
                    const QPixmap pixmap = m_ctx.media_browser->_media_preview_pixmap(
                        entry.path, std::max(64, icon.width()), std::max(64, icon.height()), true);
                    // A photo without a preview stays in the list with its text alone, so it can
                    // still be selected and removed.
                    if (!pixmap.isNull())
                        item->setIcon(QIcon(pixmap));
                }
                item->setSizeHint(people_reference_list->gridSize());
                QString tip = entry.path + QStringLiteral("\nAssigned to ") + person_name(QStringLiteral("this person")) +
                              QLatin1Char('.');
                if (entry.feature_variant_count > 0)
                    tip += QStringLiteral("\nRobust matching views: ") + QString::number(entry.feature_variant_count);
                tip += QStringLiteral(
                    "\nPeople Finder now builds a more tolerant face profile for glasses, lighting, and expression "
                    "changes.");
                item->setToolTip(tip);
                people_reference_list->addItem(item);
                // Selecting comes after addItem(), because an item has no selection state to set
                // before it belongs to a list. After a change of person the remembered paths match
                // nothing here, unless both people have the same photo.
                if (remembered.contains(entry.path))
                    item->setSelected(true);
            }
        }
    }
}

// Sets the buttons that act on people and their photos. It reads the current person and the
// selection afresh, so it works both inside the full refresh and alone after a selection change.
void PeopleFinder::_sync_people_reference_action_state()
{
    // The button for removing photos stands for the whole group: without it the other buttons are
    // left untouched as well.
    if (!people_remove_refs_btn)
        return;
    const PeopleProfile *current = references._current_people_profile();
    const bool ready = runtime_ready();
    const QStringList selected = _selected_people_reference_paths();
    if (people_add_person_btn)
        people_add_person_btn->setToolTip(
            QStringLiteral("Create a new reference person, then add one or more photos for that person."));
    if (people_remove_person_btn) {
        // Removing a person changes stored data only, so this asks for a current person and not
        // for the runtime.
        people_remove_person_btn->setEnabled(current != nullptr);
        people_remove_person_btn->setToolTip(
            current ? QStringLiteral("Remove the selected person profile: ") +
                          (current->name.isEmpty() ? QStringLiteral("Person") : current->name) + QLatin1Char('.')
                    : QStringLiteral("Select a reference person to remove that person profile."));
    }
    if (people_add_refs_btn) {
        people_add_refs_btn->setEnabled(ready && current);
        // A missing runtime is named before a missing person, since choosing a person would not
        // enable the button in that case.
        if (ready && current)
            people_add_refs_btn->setToolTip(
                QStringLiteral("Add one or more photos to ") +
                (current->name.isEmpty() ? QStringLiteral("the selected person") : current->name) + QLatin1Char('.'));
        else if (!ready)
            people_add_refs_btn->setToolTip(_additional_features_options_message(PEOPLE_LABEL));
        else
            people_add_refs_btn->setToolTip(
                QStringLiteral("Add or select a person profile first, then add that person's photos."));
    }
    if (people_clear_refs_btn) {
        // Depends on whether there are people at all, not on the one selected, because it clears
        // them all.
        people_clear_refs_btn->setEnabled(!references.people_reference_profiles.isEmpty());
        people_clear_refs_btn->setToolTip(QStringLiteral("Clear all People Finder reference people and their photos."));
    }
    people_remove_refs_btn->setEnabled(!selected.isEmpty());
    people_remove_refs_btn->setToolTip(
        selected.isEmpty()
            ? QStringLiteral("Select one or more photos under the selected person to remove them.")
            : QStringLiteral("Remove %1 selected photo(s) from the current person profile.").arg(selected.size()));
}

// Gives all existing controls one state, regardless of their own conditions. After a call with
// true, a refresh is needed to disable again those that lack a person, a target or results.
void PeopleFinder::_set_people_controls_enabled(bool enabled)
{
    for (QWidget *w : controls())
        if (w)
            w->setEnabled(enabled);
}

// ---------------------------------------------------------------- criteria and clearing

void PeopleFinder::_on_people_search_criteria_changed()
{
    // Clearing the results refreshes the tab itself, so this path returns early instead of
    // refreshing twice.
    if (!people_individual_hits.isEmpty() || !people_group_hits.isEmpty()) {
        _clear_people_results_state(QStringLiteral("People Finder filters changed. Run Scan People again."));
        return;
    }
    _refresh_people_tab_state();
}

void PeopleFinder::_clear_people_results_state(const QString &log_message)
{
    // Noted before the lists are emptied, because the message is logged only if there were hits to
    // lose.
    const bool had_hits = !people_individual_hits.isEmpty() || !people_group_hits.isEmpty();
    people_individual_hits.clear();
    people_group_hits.clear();
    // The hits must be gone by now: the refresh reads their counts for the statistics line and for
    // the copy button.
    _refresh_people_tab_state();
    empty_people_browser();
    if (m_ctx.set_dashboard_result_line)
        m_ctx.set_dashboard_result_line(QStringLiteral("Results: 0"));
    if (had_hits && !log_message.isEmpty())
        log(log_message, COLOR_NOTE);
}

void PeopleFinder::_on_people_profile_combo_changed(int index)
{
    // An index of -1 means that no entry is chosen. The stored id is then reset, and if this
    // leaves no current person, the refresh below falls back to the first one listed.
    if (index < 0 || !people_profiles_combo) {
        references.people_selected_profile_id.reset();
    } else {
        const QVariant data = people_profiles_combo->itemData(index);
        if (data.isValid())
            references.people_selected_profile_id = data.toString();
        else
            references.people_selected_profile_id.reset();
    }
    _refresh_people_tab_state();
}

// Rebuilding the list here would replace its items while the user is still selecting among them.
void PeopleFinder::_on_people_reference_selection_changed() { _sync_people_reference_action_state(); }

// ---------------------------------------------------------------- photo date filter

void PeopleFinder::_on_people_date_filter_mode_changed(int)
{
    // First shows the date fields that belong to the new mode, then treats the mode as a changed
    // criterion, which drops existing hits.
    _sync_people_date_filter_controls();
    _on_people_search_criteria_changed();
}

// Keeps start <= end by moving the end. With a range of 1 to 10 March, setting the start to 15
// March also moves the end to 15 March, which leaves a range of one day.
void PeopleFinder::_on_people_range_start_changed(const QDate &date)
{
    if (people_range_end_edit && date.isValid() && people_range_end_edit->date().isValid() &&
        date > people_range_end_edit->date()) {
        // Blocked so that the end field's own handler does not run and handle the same change a
        // second time.
        const QSignalBlocker block(people_range_end_edit);
        people_range_end_edit->setDate(date);
    }
    _on_people_search_criteria_changed();
}

// The mirror case: with a range of 15 to 20 March, setting the end to 1 March pulls the start back
// to 1 March.
void PeopleFinder::_on_people_range_end_changed(const QDate &date)
{
    if (people_range_start_edit && date.isValid() && people_range_start_edit->date().isValid() &&
        date < people_range_start_edit->date()) {
        const QSignalBlocker block(people_range_start_edit);
        people_range_start_edit->setDate(date);
    }
    _on_people_search_criteria_changed();
}

void PeopleFinder::_sync_people_date_filter_controls()
{
    const QString mode = _people_date_filter_mode();
    // At most one of the two is true. In any other mode all date fields are hidden, but they keep
    // their dates for the next time they are shown.
    const bool single = mode == QLatin1String("single");
    const bool range = mode == QLatin1String("range");
    for (QWidget *w : {static_cast<QWidget *>(people_single_date_label), static_cast<QWidget *>(people_single_date_edit)})
        if (w)
            w->setVisible(single);
    for (QWidget *w : {static_cast<QWidget *>(people_range_start_label), static_cast<QWidget *>(people_range_start_edit),
                       static_cast<QWidget *>(people_range_end_label), static_cast<QWidget *>(people_range_end_edit)})
        if (w)
            w->setVisible(range);
}

// Turns the controls into the filter. Whatever is incomplete, be it a missing field or a date that
// does not convert, widens the filter to any date instead of failing.
DateFilterSpec PeopleFinder::_people_date_filter_spec() const
{
    const QString mode = _people_date_filter_mode();
    if (mode == QLatin1String("single")) {
        if (!people_single_date_edit)
            return DateFilterSpec::any();
        const std::optional<QDate> day = _qdate_to_date(people_single_date_edit->date());
        return day ? DateFilterSpec::single(*day) : DateFilterSpec::any();
    }
    if (mode == QLatin1String("range")) {
        if (!people_range_start_edit || !people_range_end_edit)
            return DateFilterSpec::any();
        const std::optional<QDate> start = _qdate_to_date(people_range_start_edit->date());
        const std::optional<QDate> end = _qdate_to_date(people_range_end_edit->date());
        // A range needs both ends. If one is missing the result is any date, not a range open on
        // one side.
        if (!start || !end)
            return DateFilterSpec::any();
        return DateFilterSpec::range(*start, *end);
    }
    return DateFilterSpec::any();
}

QString PeopleFinder::_people_date_filter_summary() const
{
    // Built from the filter and not from the mode, so a single day or range that fell back to any
    // date is also described as any date.
    return _date_filter_summary_from_spec(_people_date_filter_spec(), PHOTO_DATE_SUMMARY_PREFIX);
}

}  // namespace tidyfold
