#pragma once
// The People Finder's reference people and their reference photos, held in
// memory only: adding and removing people and photos, the current person, and
// the rebuild that fuses each person's photo features into the one feature the
// scan matches against. GUI thread only; the dialogs and message boxes around
// these operations belong to the tab.
#include "people/face_pipeline.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tidyfold {

struct PeopleReferenceEntry {
    QString path;
    int face_count = 1;
    FaceFeature feature;
    int feature_variant_count = 0;
};

struct PeopleProfile {
    QString id;
    QString name;
    QList<PeopleReferenceEntry> entries;
    std::optional<FaceFeature> feature;
};

// What the analysis of the photos chosen for one person found.
struct PeopleReferenceAnalysis {
    QList<PeopleReferenceEntry> added;
    QStringList no_face;
    QStringList multi_face;
    QStringList already_used;
};

class PeopleReferences {
public:
    // Loads the optional runtime for the rebuild; throws when it cannot.
    std::function<void()> ensure_runtime;

    QList<PeopleProfile> people_reference_profiles;
    std::optional<QString> people_selected_profile_id;
    int _people_profile_counter = 0;
    QList<PeopleReferenceEntry> people_reference_entries;
    std::vector<FaceFeature> people_reference_features;

    QString _next_people_profile_name();
    // The current person; repairs the selection (first person, or none).
    PeopleProfile *_current_people_profile();
    QStringList _all_people_reference_photo_paths() const;
    bool _people_profiles_ready_for_scan() const;
    // One name per ready person, in the order of people_reference_features.
    QStringList reference_names() const;
    void _sync_people_reference_features();

    // Appends a new person and makes it current; its name.
    QString add_person();
    // Removes the person by id; the first remaining person becomes current, or
    // with none left the selection clears and the counter returns to 0.
    void remove_person(const QString &id);
    // Removes the current person's entries with those paths; the number removed.
    // A person left without entries is removed.
    int remove_photos(const QStringList &paths);
    void clear_all();

    // Analyses the chosen files for the current person: skips paths already in
    // use by anyone, loads, detects and extracts one face per photo. Photos
    // with no usable face or with several faces are listed, not added.
    PeopleReferenceAnalysis analyse_photos(PeopleFaceEngines &engines, const QStringList &chosen) const;
    // Appends entries to the current person.
    void add_entries(const QList<PeopleReferenceEntry> &entries);
};

// "N photo(s) had more than one face, ..." with up to five example file names.
QString _people_multi_face_warning(const QStringList &paths);
QString _people_no_face_warning(const QStringList &paths);

}  // namespace tidyfold
