/*
 * Keeps the reference people, each with photo entries and one fused feature, and the selection
 * that the editing methods act on. Chosen photos are first analysed without changing any state,
 * the accepted entries are then added to the selected person, and a sync rebuilds the fused
 * features and the flat lists from the profiles. Adding entries and removing photos or people
 * leave those derived values as they were, so a sync has to follow before they agree with the
 * profiles again.
 */
#include "people/people_references.h"

#include <QFileInfo>
#include <QSet>

namespace tidyfold {

QString PeopleReferences::_next_people_profile_name()
{
    // The counter does not go down when a person is removed, so add_person, which also uses the
    // name as id, does not get a number again while other people remain.
    ++_people_profile_counter;
    return QStringLiteral("Person ") + QString::number(_people_profile_counter);
}

// Repairs the selection as it looks it up: an unknown or unset id falls back to the first person,
// and an empty list clears it. The pointer leads into the list itself and is good only until that
// list changes.
PeopleProfile *PeopleReferences::_current_people_profile()
{
    if (people_selected_profile_id) {
        for (PeopleProfile &p : people_reference_profiles)
            if (p.id == *people_selected_profile_id)
                return &p;
    }
    if (!people_reference_profiles.isEmpty()) {
        people_selected_profile_id = people_reference_profiles.first().id;
        return &people_reference_profiles.first();
    }
    people_selected_profile_id.reset();
    return nullptr;
}

QStringList PeopleReferences::_all_people_reference_photo_paths() const
{
    QStringList out;
    QSet<QString> seen;
    for (const PeopleProfile &p : people_reference_profiles)
        for (const PeopleReferenceEntry &e : p.entries) {
            const QString path = e.path.trimmed();
            if (!path.isEmpty() && !seen.contains(path)) {
                seen.insert(path);
                out << path;
            }
        }
    return out;
}

bool PeopleReferences::_people_profiles_ready_for_scan() const
{
    // An empty list would pass the loop below and wrongly count as ready.
    if (people_reference_profiles.isEmpty())
        return false;
    for (const PeopleProfile &p : people_reference_profiles)
        if (!p.feature)
            return false;
    return true;
}

QStringList PeopleReferences::reference_names() const
{
    QStringList names;
    for (const PeopleProfile &p : people_reference_profiles) {
        if (!p.feature)
            continue;
        const QString name = p.name.trimmed();
        // The number is the position among people with a feature, not among all profiles: if the
        // first person has none and the second has a blank name, the second is called "Person 1".
        names << (name.isEmpty() ? QStringLiteral("Person ") + QString::number(names.size() + 1) : name);
    }
    return names;
}

void PeopleReferences::_sync_people_reference_features()
{
    QList<PeopleReferenceEntry> flat;
    std::vector<FaceFeature> fused;
    for (int i = 0; i < people_reference_profiles.size(); ++i) {
        PeopleProfile &person = people_reference_profiles[i];
        flat += person.entries;
        const QString name = person.name.trimmed();
        if (!person.entries.isEmpty() && ensure_runtime) {
            try {
                ensure_runtime();
            } catch (...) {
                // Without the runtime this person ends up with no feature and is left out of the
                // fused list, while the photos already appended to the flat list stay there.
                person.feature.reset();
                continue;
            }
        }
        std::vector<std::optional<FaceFeature>> features;
        for (const PeopleReferenceEntry &e : person.entries)
            if (!e.feature.empty())
                features.emplace_back(e.feature);
        // With no usable entry this gives none, which also clears a feature left over from photos
        // since removed.
        person.feature = _fuse_face_features(features);
        person.name = name.isEmpty() ? QStringLiteral("Person ") + QString::number(i + 1) : name;
        // People without a feature take no slot, so an index here follows the same order as
        // reference_names, not the profile list.
        if (person.feature)
            fused.push_back(*person.feature);
    }
    people_reference_entries = flat;
    people_reference_features = fused;
}

QString PeopleReferences::add_person()
{
    const QString name = _next_people_profile_name();
    PeopleProfile person;
    // The sync may rewrite the name, but the id stays as the key for selection and removal.
    person.id = name;
    person.name = name;
    people_reference_profiles << person;
    people_selected_profile_id = name;
    return name;
}

void PeopleReferences::remove_person(const QString &id)
{
    QList<PeopleProfile> kept;
    for (const PeopleProfile &p : people_reference_profiles)
        if (p.id != id)
            kept << p;
    people_reference_profiles = kept;
    if (!people_reference_profiles.isEmpty()) {
        // The first remaining person becomes the selected one, whichever person was removed.
        people_selected_profile_id = people_reference_profiles.first().id;
    } else {
        people_selected_profile_id.reset();
        // With nobody left, numbering restarts and the next person is "Person 1" again.
        _people_profile_counter = 0;
    }
}

int PeopleReferences::remove_photos(const QStringList &paths)
{
    PeopleProfile *person = _current_people_profile();
    if (!person)
        return 0;
    const QSet<QString> remove(paths.begin(), paths.end());
    const int before = int(person->entries.size());
    QList<PeopleReferenceEntry> kept;
    for (const PeopleReferenceEntry &e : person->entries)
        if (!remove.contains(e.path))
            kept << e;
    person->entries = kept;
    const int removed = before - int(kept.size());
    // A person who loses the last photo goes too, but one who had none stays when nothing matched.
    // The call replaces the list that person points into, so the pointer must not be used after
    // it.
    if (removed > 0 && person->entries.isEmpty())
        remove_person(person->id);
    return removed;
}

void PeopleReferences::clear_all()
{
    people_reference_profiles.clear();
    people_reference_entries.clear();
    people_reference_features.clear();
    people_selected_profile_id.reset();
    _people_profile_counter = 0;
}

PeopleReferenceAnalysis PeopleReferences::analyse_photos(PeopleFaceEngines &engines, const QStringList &chosen) const
{
    PeopleReferenceAnalysis out;
    const QStringList used = _all_people_reference_photo_paths();
    QSet<QString> known(used.begin(), used.end());
    for (const QString &path : chosen) {
        if (known.contains(path)) {
            out.already_used << path;
            continue;
        }
        // A photo that cannot be loaded passes through as null, yields no faces and is reported
        // under no_face.
        const std::shared_ptr<FaceImage> image =
            _prepare_people_face_image(engines, _load_cv_color_image(engines, path));
        const std::vector<DetectedFace> faces = _detect_faces_in_image(&engines, image.get());
        if (faces.empty()) {
            out.no_face << path;
            continue;
        }
        if (faces.size() > 1) {
            out.multi_face << path;
            continue;
        }
        // The image cannot be null here, since detection returns no faces for a null one.
        auto [feature, count] = _extract_face_feature(engines, *image, faces.front());
        if (!feature) {
            out.no_face << path;
            continue;
        }
        PeopleReferenceEntry entry;
        entry.path = path;
        entry.face_count = int(faces.size());
        entry.feature = *feature;
        entry.feature_variant_count = count;
        out.added << entry;
        // Only accepted photos become known: a path chosen twice lands in already_used the second
        // time, while a rejected one is analysed and reported again.
        known.insert(path);
    }
    return out;
}

void PeopleReferences::add_entries(const QList<PeopleReferenceEntry> &entries)
{
    if (PeopleProfile *person = _current_people_profile())
        person->entries += entries;
}

QString _people_multi_face_warning(const QStringList &paths)
{
    QStringList names;
    // At most five names are listed: seven paths give the count 7, five names and a closing ",
    // ...".
    for (int i = 0; i < paths.size() && i < 5; ++i)
        names << QFileInfo(paths.at(i)).fileName();
    QString text = QString::number(paths.size()) +
                   QStringLiteral(" photo(s) had more than one face, so they were skipped. Use reference photos "
                                  "with only one clear face.\n\nExamples: ") +
                   names.join(QStringLiteral(", "));
    if (paths.size() > 5)
        text += QStringLiteral(", ...");
    return text;
}

QString _people_no_face_warning(const QStringList &paths)
{
    return QStringLiteral("No detectable usable face was found in ") + QString::number(paths.size()) +
           QStringLiteral(" photo(s). They were skipped.");
}

}  // namespace tidyfold
