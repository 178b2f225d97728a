#pragma once
// Whether the optional face runtime can be used now, which face-model files to
// load, the install status shown to the user, and the diagnostic report. Nothing
// is cached: every call looks at the file system again (only the loaded
// components persist).
//
// For the People Finder:
//   1. On the GUI thread, before work that needs faces:
//        const RuntimeReadiness r = has_people_finder_runtime_dependencies();
//        if (!r.ok) offer the install with r.text as the detail.
//   2. Anywhere (also on the scan worker, once step 1 passed):
//        const PeopleFinderRuntime rt = _ensure_people_finder_runtime();
//        vision_engines_factory(*rt.vision->library)(_people_face_detector_model_path(),
//                                                    _people_face_recognizer_model_path())
#include "runtime/component_loading.h"

#include <QString>
#include <nlohmann/json.hpp>

namespace tidyfold::runtime {

struct RuntimeReadiness {
    bool ok = false;
    QString text;  // empty when ok; else the missing items or the load failure
};

QString _people_model_path(const QString &filename);
QString _people_face_detector_model_path();
QString _people_face_recognizer_model_path();

RuntimeReadiness has_people_finder_runtime_dependencies();
bool has_additional_features_runtime();

// The install-state record of the selected root ({} when missing or unusable).
nlohmann::ordered_json _load_additional_features_install_state();
// The record's "version" as text ("" when it has none worth showing).
QString install_state_version_text(const nlohmann::ordered_json &record);
// "Installed (v<version>)", "Installed", "Incomplete install (v<version>)" or "Not installed".
QString additional_features_status_text();
QString status_text_for(bool ready, const QString &version);

// The diagnostic record: status, runtime_ok, missing_or_error, selected_root,
// selected_state_path, programdata_env, allusersprofile_env, is_frozen_or_compiled,
// install_state, candidate_roots, search_path_head (in that order).
nlohmann::ordered_json additional_features_diagnostic();
// Makes the program's --diagnose-additional-features option write this record.
void register_additional_features_diagnostic();

}  // namespace tidyfold::runtime
