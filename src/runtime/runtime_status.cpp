/*
 * Decides whether the optional face runtime works by actually loading it, and reports the outcome
 * as a flag, as status text and as a JSON record. The readiness check activates the runtime paths,
 * looks for the modules and model files, and tries the load only when none is missing. The status
 * text combines that result with the version in the install-state file, which alone never yields
 * "Installed". The diagnostic record adds what is present under each candidate root.
 */
#include "runtime/runtime_status.h"

#include "app/build_kind.h"
#include "app/diagnostic.h"
#include "app/settings.h"
#include "runtime/component_loader.h"
#include "runtime/runtime_location.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>

namespace tidyfold::runtime {

namespace {

// QFileInfo::exists() follows links, so a link whose target is gone needs the second test to count
// as present.
bool exists(const QString &path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

QString error_text(const std::exception &e) { return QString::fromUtf8(e.what()); }

}  // namespace

// The additional-features folder wins when it has the file. If neither folder has it, the
// people_models_dir() path is still returned, so callers must test the result as the readiness
// check does. Each file is chosen on its own, so detector and recognizer may come from different
// folders.
QString _people_model_path(const QString &filename)
{
    const QString candidate = QDir(QDir(_additional_features_models_root()).filePath(PEOPLE_MODELS_FOLDER)).filePath(filename);
    if (model_file_present(candidate))
        return candidate;
    return QDir(people_models_dir()).filePath(filename);
}

QString _people_face_detector_model_path() { return _people_model_path(FACE_DETECTION_MODEL); }

QString _people_face_recognizer_model_path() { return _people_model_path(FACE_RECOGNITION_MODEL); }

RuntimeReadiness has_people_finder_runtime_dependencies()
{
    _activate_additional_feature_runtime_paths();
    // Items are collected rather than stopping at the first, so the user sees the whole list. With
    // both modules present and no models the text is "face detector model, face recognizer model".
    QStringList missing;
    for (const QString &name : {_vision_module_name(), _array_module_name()}) {
        if (!_additional_feature_module_available(name))
            missing << name;
    }
    if (!model_file_present(_people_face_detector_model_path()))
        missing << QStringLiteral("face detector model");
    if (!model_file_present(_people_face_recognizer_model_path()))
        missing << QStringLiteral("face recognizer model");
    // Returning here means a load error is reported only when all four items were found.
    if (!missing.isEmpty())
        return {false, missing.join(QStringLiteral(", "))};

    QString first_error;
    try {
        _ensure_people_finder_runtime();
        return {true, {}};
    } catch (const std::exception &e) {
        first_error = error_text(e);
    }
    // A failed load gets one more attempt after the import state is reset. The first error is kept
    // because the second may carry no text.
    _reset_optional_runtime_imports();
    try {
        _ensure_people_finder_runtime();
        return {true, {}};
    } catch (const std::exception &e) {
        const QString second = error_text(e);
        // The later error describes the state after the reset, so it is preferred.
        return {false, second.isEmpty() ? first_error : second};
    }
}

// This runs the full check, load attempt included, so it is not a cheap query.
bool has_additional_features_runtime() { return has_people_finder_runtime_dependencies().ok; }

// An absent, unopenable or malformed file and a top level that is not an object all give {}, so
// callers cannot tell these cases apart.
nlohmann::ordered_json _load_additional_features_install_state()
{
    const QString path = _additional_features_install_state_path();
    try {
        if (!exists(path))
            return nlohmann::ordered_json::object();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return nlohmann::ordered_json::object();
        QByteArray bytes = file.readAll();
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        // The final false turns off parse exceptions; bad text comes back as a discarded value,
        // which the next test catches.
        nlohmann::ordered_json value = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (value.is_discarded() || !value.is_object())
            return nlohmann::ordered_json::object();
        return value;
    } catch (...) {
        return nlohmann::ordered_json::object();
    }
}

QString install_state_version_text(const nlohmann::ordered_json &record)
{
    // On a const object operator[] requires the key to exist, so contains() has to be asked first.
    if (!record.is_object() || !record.contains("version"))
        return {};
    const nlohmann::ordered_json &value = record["version"];
    if (is_empty_value(value))
        return {};
    // A version that is not a string is shown as its compact JSON text.
    const std::string text = value.is_string() ? value.get<std::string>()
                                               : value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Trimming can leave nothing, and status_text_for() then treats the record as having no
    // version.
    return QString::fromStdString(text).trimmed();
}

QString status_text_for(bool ready, const QString &version)
{
    // With version "1.2", a working runtime gives "Installed (v1.2)" and a failing one "Incomplete
    // install (v1.2)", because a recorded version is taken as a sign that an install took place.
    if (ready)
        return version.isEmpty() ? QStringLiteral("Installed") : QStringLiteral("Installed (v%1)").arg(version);
    return version.isEmpty() ? QStringLiteral("Not installed") : QStringLiteral("Incomplete install (v%1)").arg(version);
}

QString additional_features_status_text()
{
    const QString version = install_state_version_text(_load_additional_features_install_state());
    return status_text_for(has_additional_features_runtime(), version);
}

nlohmann::ordered_json additional_features_diagnostic()
{
    using json = nlohmann::ordered_json;
    json candidates = json::array();
    // These entries only test for files and load nothing, so every flag of a root can be true
    // while runtime_ok is false.
    for (const QString &root : _iter_additional_features_roots()) {
        json entry = json::object();
        entry["root"] = root.toStdString();
        entry["exists"] = exists(root);
        entry["install_state"] = exists(QDir(root).filePath(INSTALL_STATE_FILE));
        entry["vision_component"] = exists(component_path_of(root, _vision_module_name()));
        entry["array_component"] = exists(component_path_of(root, _array_module_name()));
        entry["array_component_libs"] = exists(native_library_folder_of(root));
        entry["detector_model"] = model_file_present(people_model_path_of(root, FACE_DETECTION_MODEL));
        entry["recognizer_model"] = model_file_present(people_model_path_of(root, FACE_RECOGNITION_MODEL));
        candidates.push_back(std::move(entry));
    }
    const RuntimeReadiness readiness = has_people_finder_runtime_dependencies();
    const json install_state = _load_additional_features_install_state();
    // This call makes its own readiness check and reads the state file again; it does not use the
    // two values above.
    const QString status = additional_features_status_text();

    json head = json::array();
    const QStringList search = component_search_path();
    // A search path of 20 entries is cut to its first 12; a shorter one is listed whole.
    for (int i = 0; i < search.size() && i < 12; ++i)
        head.push_back(search.at(i).toStdString());

    // ordered_json keeps insertion order, so the order of these assignments is the key order of
    // the report.
    json record = json::object();
    record["status"] = status.toStdString();
    record["runtime_ok"] = readiness.ok;
    record["missing_or_error"] = readiness.text.toStdString();
    record["selected_root"] = _additional_features_root().toStdString();
    record["selected_state_path"] = _additional_features_install_state_path().toStdString();
    record["programdata_env"] = qEnvironmentVariable("ProgramData").toStdString();
    record["allusersprofile_env"] = qEnvironmentVariable("ALLUSERSPROFILE").toStdString();
    record["is_frozen_or_compiled"] = _is_frozen_or_compiled_app();
    record["install_state"] = install_state;
    record["candidate_roots"] = std::move(candidates);
    record["search_path_head"] = std::move(head);
    return record;
}

void register_additional_features_diagnostic()
{
    // The record is built when the provider is called, not at registration, so it shows the state
    // at that moment.
    set_additional_features_diagnostic_provider([] { return additional_features_diagnostic(); });
}

}  // namespace tidyfold::runtime
