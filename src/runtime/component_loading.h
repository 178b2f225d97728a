#pragma once
// The runtime's two components, loaded on demand from the selected feature root:
// the vision component (our face plug-in over OpenCV) and the array component
// (OpenCV's core library, which the plug-in's other OpenCV libraries build on).
// Once loaded, a component stays loaded for the life of the process.
#include <QString>
#include <initializer_list>

namespace tidyfold::runtime {

struct LoadedComponent;

QString _optional_runtime_module_name(std::initializer_list<int> parts);
QString _vision_module_name();  // "tidyfold_vision"
QString _array_module_name();   // "opencv_core"

// Whether child lies inside parent or equals it (both resolved; case-sensitive).
bool _path_is_under(const QString &child, const QString &parent);
bool _additional_feature_module_loaded_from_package(const QString &module_name);
bool _additional_feature_module_available(const QString &module_name);

// Load one component; throws std::runtime_error (the not-found message names the
// selected root's component folder).
const LoadedComponent &_import_optional_runtime_module(const QString &module_name);
const LoadedComponent &_import_optional_vision();
const LoadedComponent &_import_optional_array();
void _reset_optional_runtime_imports();

// Both components, loaded when needed. With both loaded this only reads two
// pointers, so a scan worker may call it for every photo once the GUI thread's
// readiness check has loaded them. Throws std::runtime_error when a load fails,
// also when the vision plug-in was built for another interface version
// (vision/vision_plugin.h). vision->library is the loaded plug-in, for
// vision_engines_factory (people/face_engine_loader.h).
struct PeopleFinderRuntime {
    const LoadedComponent *vision = nullptr;
    const LoadedComponent *array = nullptr;
};
PeopleFinderRuntime _ensure_people_finder_runtime();

}  // namespace tidyfold::runtime
