/*
 * Carries out the tab's actions: editing the reference people, scanning, showing the hits and
 * copying them out. Adding or removing a person or photo ends in common_ending, which drops hits
 * that no longer fit the people. A scan freezes its inputs in a snapshot on the GUI thread, the
 * worker returns a PeopleScanResult, and _on_people_scan_done unpacks that into the two hit lists.
 * Those lists and people_active_result_kind are the state that the browser view, the clean-up
 * after file deletions and the copy all work from.
 */
#include "ui/people/people_finder.h"

#include "app/constants.h"

#include "catalog/scan_catalog.h"
#include "ops/format.h"
#include "organizer/unique_copy_path.h"
#include "platform/file_status.h"
#include "ui/browser/media_browser.h"
#include "ui/ops/message_boxes.h"
#include "ui/ops/operations.h"
#include "ui/people/people_finder_parts.h"

#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QSet>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVariant>
#include <stdexcept>

namespace tidyfold {

using namespace people_finder_parts;

// ---------------------------------------------------------------- reference people and photos

QStringList PeopleFinder::_selected_people_reference_paths() const
{
    QStringList out;
    // The QPointer is null until the list is built and again once Qt destroys it; both cases count
    // as nothing selected.
    if (!people_reference_list)
        return out;
    for (const QListWidgetItem *item : people_reference_list->selectedItems()) {
        const QString path = item->data(Qt::UserRole).toString().trimmed();
        if (!path.isEmpty() && !out.contains(path))
            out << path;
    }
    return out;
}

void PeopleFinder::common_ending(const QString &log_line)
{
    // This comes before the results are dealt with, so that the tab is redrawn from features that
    // already match the edited people. Existing hits were found with the former people and are
    // cleared with a message; without hits only the tab state is refreshed. An empty log_line
    // writes nothing, for callers that log their own line.
    references._sync_people_reference_features();
    if (!people_individual_hits.isEmpty() || !people_group_hits.isEmpty())
        _clear_people_results_state(QStringLiteral("People Finder reference people changed. Run Scan People again."));
    else
        _refresh_people_tab_state();
    if (!log_line.isEmpty())
        log(log_line, COLOR_NOTE);
}

void PeopleFinder::add_people_reference_person()
{
    const QString name = references.add_person();
    common_ending(QStringLiteral("People Finder: added ") + name + QLatin1Char('.'));
}

void PeopleFinder::remove_selected_people_reference_person()
{
    const PeopleProfile *current = references._current_people_profile();
    if (!current) {
        _show_info(m_ctx.window, QStringLiteral("Reference People"), QStringLiteral("Select a person profile to remove."));
        return;
    }
    const QString name = current->name.isEmpty() ? QStringLiteral("Selected Person") : current->name;
    const QString id = current->id;  // a copy: the person leaves the list
    references.remove_person(id);
    common_ending(QStringLiteral("People Finder: removed ") + name + QLatin1Char('.'));
}

void PeopleFinder::add_people_reference_faces()
{
    std::unique_ptr<PeopleFaceEngines> engines;
    try {
        // Made before the profile check and the file dialog, so a runtime that cannot be loaded is
        // reported before the user has picked any photos. The same engines then analyse the chosen
        // photos.
        engines = create_engines();
    } catch (const std::exception &e) {
        Q_EMIT runtimeMissing(PEOPLE_LABEL, QString::fromUtf8(e.what()));
        return;
    }
    const PeopleProfile *current = references._current_people_profile();
    if (!current) {
        _show_info(m_ctx.window, QStringLiteral("Reference People"),
                   QStringLiteral("Add a person profile first, then add photos for that person."));
        return;
    }
    const QString caption = QStringLiteral("Choose reference face photos for ") +
                            (current->name.isEmpty() ? QStringLiteral("Selected Person") : current->name);
    const QStringList chosen = m_seams.choose_files(m_ctx.window, caption, start_folder(), REFERENCE_FILTER);
    // A cancelled dialog ends here with the people and results untouched.
    if (chosen.isEmpty())
        return;

    const PeopleReferenceAnalysis analysis = references.analyse_photos(*engines, chosen);
    references.add_entries(analysis.added);
    if (analysis.added.isEmpty()) {
        // Nothing was added: the people are as they were and the results still fit them.
        _refresh_people_tab_state();
    } else {
        // The empty text keeps common_ending quiet, because the line below is logged in the
        // success colour instead of the note colour.
        common_ending(QString());
        // Looked up again instead of reusing current, since the references have been changed after
        // that pointer was taken.
        const PeopleProfile *person = references._current_people_profile();
        const QString name = person && !person->name.isEmpty() ? person->name : QStringLiteral("the selected person");
        // The name is filled in last, so a person's name that contains something like "%1" is not
        // taken for a placeholder.
        log(QStringLiteral("People Finder: added %1 photo(s) to %2.").arg(analysis.added.size()).arg(name),
            COLOR_SUCCESS);
    }
    // One batch can lead to all three outcomes: of four photos, two may be added, one may show
    // several faces and one none. Both warnings are therefore checked whether or not anything was
    // added.
    if (!analysis.multi_face.isEmpty())
        _show_warning(m_ctx.window, QStringLiteral("Reference Photos"), _people_multi_face_warning(analysis.multi_face));
    if (!analysis.no_face.isEmpty())
        _show_warning(m_ctx.window, QStringLiteral("Reference Photos"), _people_no_face_warning(analysis.no_face));
}

void PeopleFinder::remove_selected_people_reference_faces()
{
    const QStringList selected = _selected_people_reference_paths();
    if (selected.isEmpty()) {
        _show_info(m_ctx.window, QStringLiteral("Reference Photos"),
                   QStringLiteral("Select one or more photos under the selected person to remove."));
        return;
    }
    if (!references._current_people_profile()) {
        _show_info(m_ctx.window, QStringLiteral("Reference Photos"), QStringLiteral("Select a person profile first."));
        return;
    }
    const int removed = references.remove_photos(selected);
    // With no photo removed the people are unchanged, so common_ending is skipped and the present
    // hits survive.
    if (removed == 0) {
        _refresh_people_tab_state();
        return;
    }
    common_ending(QStringLiteral("People Finder: removed %1 photo(s) from People Finder references.").arg(removed));
}

void PeopleFinder::clear_people_reference_faces()
{
    references.clear_all();
    // The kind goes back to its initial value before the results are cleared, so the tab starts
    // again on individual photos.
    people_active_result_kind = QStringLiteral("individual");
    _clear_people_results_state();
}

// ---------------------------------------------------------------- scan

void PeopleFinder::scan_people_matches()
{
    // The checks run in order and each one that fails returns before a worker exists, so a blocked
    // scan leaves the earlier hits as they are.
    if (!runtime_ready()) {
        Q_EMIT runtimeMissing(PEOPLE_LABEL, QString());
        Q_EMIT statusPosted(QStringLiteral("People Finder blocked: Additional Features are not installed."), 4000);
        return;
    }
    const QString root = library_text();
    if (!_require_scan_root(m_ctx, root, {}, QStringLiteral("Choose a valid library root first.")))
        return;
    if (references.people_reference_profiles.isEmpty()) {
        _show_info(m_ctx.window, QStringLiteral("No reference people"),
                   QStringLiteral("Add one or more reference people first, then assign photos to them."));
        return;
    }
    if (!references._people_profiles_ready_for_scan()) {
        _show_info(m_ctx.window, QStringLiteral("Reference people incomplete"),
                   QStringLiteral("Each reference person needs at least one usable face photo before scanning."));
        return;
    }
    PeopleScanSnapshot snapshot;
    snapshot.include_individual = _people_scan_individual_enabled();
    snapshot.include_group = _people_scan_group_enabled();
    snapshot.include_exact_group = _people_scan_exact_group_enabled();
    // The three targets are independent switches; exact group alone is enough to scan.
    if (!snapshot.include_individual && !snapshot.include_group && !snapshot.include_exact_group) {
        _show_info(m_ctx.window, QStringLiteral("No target selected"),
                   QStringLiteral("Check Individual, Group, and/or Exact Group before scanning."));
        return;
    }
    try {
        snapshot.factory = engines_factory();
        snapshot.detector_model = m_seams.detector_model();
        snapshot.recognizer_model = m_seams.recognizer_model();
        // The engines made here are thrown away. This is a trial run: a runtime or model that
        // fails to load is reported now through runtimeMissing, while the worker gets the factory
        // and model paths to make its own engines.
        _create_people_face_engines(snapshot.factory, snapshot.detector_model, snapshot.recognizer_model);
    } catch (const std::exception &e) {
        Q_EMIT runtimeMissing(PEOPLE_LABEL, QString::fromUtf8(e.what()));
        return;
    }

    const int percent = _people_similarity_percent();
    snapshot.root = root;
    snapshot.threshold = _people_match_threshold(percent);
    const DateFilterSpec date_filter = _people_date_filter_spec();
    const QString summary = _date_filter_summary_from_spec(date_filter, PHOTO_DATE_SUMMARY_PREFIX);
    // For "any" the predicate stays empty and no date test is handed to the scan. Otherwise the
    // lambda holds its own copies of the filter and the day lookup, so the worker does not reach
    // into this object.
    if (date_filter.mode != QLatin1String("any")) {
        const FileDayLookup day_of = m_seams.file_day;
        snapshot.date_matches = [date_filter, day_of](const QString &path) {
            return _path_matches_date_filter(path, date_filter, day_of);
        };
    }
    // Taken on the GUI thread at the start; the worker reads the snapshot and not the live
    // references, which the user may go on editing.
    snapshot.reference_features = references.people_reference_features;
    snapshot.reference_names = references.reference_names();
    snapshot.threads = m_seams.scan_threads;

    log(QStringLiteral("People Finder: scanning %1 reference people with similarity %2% (strictness threshold %3). %4.")
            .arg(snapshot.reference_features.size())
            .arg(percent)
            .arg(QString::number(snapshot.threshold, 'f', 3))
            .arg(summary),
        COLOR_NOTE);

    if (!m_ctx.ops)
        return;
    // The worker captures these shared pointers by value and does not capture this, so the
    // signals, catalog and cache stay alive for as long as it runs, even if the tab is destroyed
    // first.
    std::shared_ptr<UISignals> hub = m_ctx.ops->shared_signals();
    std::shared_ptr<ScanCatalog> catalog = m_ctx.catalog;
    std::shared_ptr<PeopleFeatureCache> cache = m_feature_cache;
    auto worker = [snapshot, hub, catalog, cache](const CancelEvent &cancel) -> QVariant {
        const auto progress = [hub](qint64 current, qint64 total, int start, int end) {
            Operations::_emit_operation_progress(*hub, PEOPLE_SCAN_LABEL, current, total, start, end);
        };
        // Stands in when the context has no catalog. It lives on the worker's stack, which
        // suffices because the scan takes it by reference and has returned before it goes.
        ScanCatalog fallback;
        PeopleScanResult result = _run_people_scan(snapshot, cancel, progress, catalog ? *catalog : fallback, cache);
        // An engine that cannot be made on the worker is a failed run, not a
        // completed one: the runner reports it and no result replaces the hits.
        if (result.error)
            throw std::runtime_error(result.error->toStdString());
        return QVariant::fromValue(result);
    };
    // The QVariant returned by the worker must hold a PeopleScanResult, the type
    // _on_people_scan_done takes out of it.
    m_ctx.ops->run_worker(PEOPLE_SCAN_LABEL, worker, &UISignals::people_done, PEOPLE_TAB_KEY);
}

void PeopleFinder::_on_people_scan_done(const QVariant &value)
{
    const PeopleScanResult result = value.value<PeopleScanResult>();
    // An error returns before the lists are assigned, so the hits of an earlier scan stay in
    // place.
    if (result.error && !result.error->isEmpty()) {
        _show_error(m_ctx.window, PEOPLE_LABEL, *result.error);
        return;
    }
    // Both lists are replaced, not added to; a scan without matches therefore empties them.
    people_individual_hits = result.individual;
    people_group_hits = result.group;
    _refresh_people_tab_state();
    set_results_dashboard_line();
    // Individual photos take precedence: 3 individual and 5 group hits open on individual, 0 and 5
    // open on group, and 0 and 0 empty the browser.
    if (!people_individual_hits.isEmpty()) {
        people_active_result_kind = QStringLiteral("individual");
        _show_people_results_in_browser(QStringLiteral("individual"));
    } else if (!people_group_hits.isEmpty()) {
        people_active_result_kind = QStringLiteral("group");
        _show_people_results_in_browser(QStringLiteral("group"));
    } else {
        empty_people_browser();
    }
    log(QStringLiteral("People Finder complete: %1 individual photo(s), %2 group photo(s).")
            .arg(people_individual_hits.size())
            .arg(people_group_hits.size()),
        COLOR_SUCCESS);
}

// ---------------------------------------------------------------- results

QString PeopleFinder::_current_people_result_kind() const
{
    // Trimming and lower-casing come before kind_of, so " Group " gives "group", while unknown or
    // empty text gives "individual".
    return kind_of(people_active_result_kind.trimmed().toLower());
}

QList<PeopleHit> &PeopleFinder::_people_hits_for_kind(const QString &kind)
{
    // Returns the member list itself, so changes made through the reference alter the tab's state.
    // The kind is not normalised here: "Group" would select the individual list.
    return kind == QLatin1String("group") ? people_group_hits : people_individual_hits;
}

QStringList PeopleFinder::_selected_people_result_paths(const QString &kind) const
{
    // The browser shows one kind at a time, so its selection says nothing about the other kind and
    // an empty list is returned for that.
    if (_current_people_result_kind() != kind_of(kind) || !m_ctx.media_browser)
        return {};
    return m_ctx.media_browser->_explicit_selected_browser_paths_for_key(PEOPLE_TAB_KEY);
}

QStringList PeopleFinder::_all_people_result_paths(const QString &kind)
{
    QStringList out;
    QSet<QString> seen;
    for (const PeopleHit &hit : _people_hits_for_kind(kind)) {
        const QString path = hit.path.trimmed();
        // Keeps the order of the hits and drops blanks, repeats and missing files: for hits a, b,
        // a with b gone from disk the result is just a. Unlike the browser view, this list has no
        // cap.
        if (path.isEmpty() || seen.contains(path) || !QFileInfo::exists(path))
            continue;
        seen.insert(path);
        out << path;
    }
    return out;
}

QTabBar *PeopleFinder::results_tabbar() const { return people_results_tabbar; }

void PeopleFinder::_on_people_results_tabbar_changed(int index)
{
    // Index 1 is the group tab; any other index, including the -1 Qt uses for no current tab,
    // means individual.
    const QString kind = index == 1 ? QStringLiteral("group") : QStringLiteral("individual");
    people_active_result_kind = kind;
    _show_people_results_in_browser(kind);
}

void PeopleFinder::_show_people_results_in_browser(const QString &kind)
{
    const QString k = kind_of(kind);
    people_active_result_kind = k;
    const int index = k == QLatin1String("group") ? 1 : 0;
    if (people_results_tabbar && people_results_tabbar->currentIndex() != index) {
        // Setting the index would otherwise emit currentChanged, and
        // _on_people_results_tabbar_changed leads straight back into this method.
        const QSignalBlocker block(people_results_tabbar);
        people_results_tabbar->setCurrentIndex(index);
    }
    QStringList paths;
    for (const PeopleHit &hit : _people_hits_for_kind(k)) {
        // The cap counts files found on disk, not hits looked at. If the first 100 of 6000 hits
        // are missing, hits 101 to 5100 are shown.
        if (paths.size() >= PEOPLE_BROWSER_CAP)
            break;
        if (exists_on_disk(hit.path))
            paths << hit.path;
    }
    // The check for an empty list is needed because first() must not be called on one.
    if (m_ctx.media_browser)
        m_ctx.media_browser->set_browser_paths(paths, paths.isEmpty() ? QString() : paths.first(), {}, PEOPLE_TAB_KEY);
}

void PeopleFinder::_refresh_people_results_from_disk()
{
    // Removes hits whose file is gone and tells by the change in length whether there were any.
    const auto keep_existing = [](QList<PeopleHit> &hits) {
        const qsizetype before = hits.size();
        hits.removeIf([](const PeopleHit &hit) { return !exists_on_disk(hit.path); });
        return hits.size() != before;
    };
    // Each result gets its own variable so that both lists are pruned; joining the two calls with
    // || would skip the group list whenever an individual hit was dropped.
    const bool dropped_individual = keep_existing(people_individual_hits);
    const bool dropped_group = keep_existing(people_group_hits);
    // Nothing has vanished, so the browser is not filled again and no line is logged.
    if (!dropped_individual && !dropped_group)
        return;
    _refresh_people_tab_state();
    set_results_dashboard_line();
    const QString current = _current_people_result_kind();
    // Stays on the kind in view while it has hits. If group was in view and is now empty but 2
    // individual hits remain, the view moves to individual.
    if (!_people_hits_for_kind(current).isEmpty())
        _show_people_results_in_browser(current);
    else if (!people_individual_hits.isEmpty())
        _show_people_results_in_browser(QStringLiteral("individual"));
    else if (!people_group_hits.isEmpty())
        _show_people_results_in_browser(QStringLiteral("group"));
    else
        empty_people_browser();
    log(QStringLiteral("People Finder results refreshed after file changes."), COLOR_NOTE);
}

void PeopleFinder::_remove_people_hits(const QStringList &deleted_paths)
{
    QSet<QString> removed;
    for (const QString &path : deleted_paths)
        if (!path.isEmpty())
            removed.insert(path);
    // Blank paths were left out above, so a list of nothing but blanks changes nothing.
    if (removed.isEmpty())
        return;
    const auto drop = [&removed](QList<PeopleHit> &hits) {
        // A hit goes if its path equals a deleted one exactly or if its file no longer exists,
        // which also catches files that vanished without being listed.
        hits.removeIf([&removed](const PeopleHit &hit) { return removed.contains(hit.path) || !exists_on_disk(hit.path); });
    };
    drop(people_individual_hits);
    drop(people_group_hits);
    // Runs even if no hit was dropped, unlike _refresh_people_results_from_disk, which returns
    // early in that case.
    _refresh_people_tab_state();
    set_results_dashboard_line();
    const QString current = _current_people_result_kind();
    const QString other = current == QLatin1String("group") ? QStringLiteral("individual") : QStringLiteral("group");
    if (!_people_hits_for_kind(current).isEmpty()) {
        _show_people_results_in_browser(current);
    } else if (!_people_hits_for_kind(other).isEmpty()) {
        people_active_result_kind = other;
        _show_people_results_in_browser(other);
    } else {
        empty_people_browser();
    }
}

// ---------------------------------------------------------------- copy

void PeopleFinder::copy_people_results_to_folder()
{
    const QString kind = _current_people_result_kind();
    const QString label = kind_label(kind);
    const QStringList all = _all_people_result_paths(kind);
    if (all.isEmpty()) {
        _show_info(m_ctx.window, QStringLiteral("Nothing to copy"),
                   QStringLiteral("There are no ") + label.toLower() + QStringLiteral(" results to copy."));
        return;
    }
    // The selection is checked against the current results, so a path that is no longer a hit or
    // no longer on disk is not copied. With 3 selected and 1 of them gone, 2 are copied.
    const QSet<QString> all_set(all.cbegin(), all.cend());
    QStringList sources;
    for (const QString &path : _selected_people_result_paths(kind))
        if (all_set.contains(path) && !sources.contains(path))
            sources << path;
    const bool from_selection = !sources.isEmpty();
    // No selection, or none of it left after the check, means all results of this kind.
    if (!from_selection)
        sources = all;

    const QString folder =
        m_hooks.choose_folder(m_ctx.window, QStringLiteral("Choose destination folder for ") + label, start_folder());
    if (folder.isEmpty())
        return;

    int copied = 0;
    int failed = 0;
    qint64 bytes = 0;
    for (const QString &source : sources) {
        QString error;
        // Asked for inside the loop, when the earlier copies are already on disk, so that the name
        // chosen can take them into account.
        const QString target = _resolve_unique_copy_path(folder, source);
        // The times as they were before the copy read the file.
        const std::optional<platform::FileStatus> st = platform::file_status(source);
        QFile in(source);
        // QFile::copy never replaces an existing file.
        if (!in.copy(target)) {
            error = in.errorString();
        } else {
            // Skipped if the source's times could not be read. Neither this step nor the
            // permissions below affects the count: the file is copied by now.
            if (st)
                platform::set_file_times_ns(target, st->atime_ns, st->mtime_ns);
            QFile::setPermissions(target, QFile::permissions(source));
        }
        // The error text doubles as the failure mark. One failed file is logged and counted, and
        // the loop goes on with the next.
        if (!error.isEmpty()) {
            ++failed;
            log(QStringLiteral("Copy failed: %1 (%2)").arg(source, error), COLOR_FAILURE);
            continue;
        }
        ++copied;
        // The size is read from the source after the copy; a source that has disappeared by then
        // still counts as copied but adds no bytes.
        const QFileInfo info(source);
        if (info.exists())
            bytes += info.size();
    }

    // Only a run without a single copy is reported as an error. With 5 sources and 1 failure the
    // summary says 4 copied and adds "Failed: 1".
    if (copied == 0) {
        _show_error(m_ctx.window, QStringLiteral("Copy Failed"),
                    QStringLiteral("No files could be copied to the selected folder."));
        return;
    }
    // The label and folder are filled in by one arg call, so a percent sign in the folder's name
    // is not read as a placeholder.
    log(QStringLiteral("People Finder: copied %1 %2 %3 file(s) to %4.")
            .arg(copied)
            .arg(from_selection ? QStringLiteral("selected") : QStringLiteral("all"), label.toLower(), folder),
        COLOR_SUCCESS);
    QString summary = QStringLiteral("Copied %1 file(s) from %2.\nDestination: %3\nCopied size: %4")
                          .arg(copied)
                          .arg(label, folder, _format_size(double(bytes)));
    if (failed > 0)
        summary += QStringLiteral("\nFailed: %1").arg(failed);
    _show_info(m_ctx.window, QStringLiteral("Copy Complete"), summary);
}

}  // namespace tidyfold
