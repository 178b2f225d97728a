#pragma once
// Where the optional face-recognition runtime lives and how it is made the place
// its components are loaded from.
//
// The runtime is installed into a feature root under a machine-wide program-data
// root: <base>/Tidyfold/additional_features, the bases being the environment
// values ProgramData and ALLUSERSPROFILE (when set) and the fixed machine folder
// /opt. Nothing here is cached: every call reads the environment and the file
// system again, so a runtime installed while the program runs is found at once.
//
// Layout of a feature root:
//   install-state.json                       written by the install script
//   components/tidyfold_vision/              the vision component (our face plug-in)
//   components/opencv_core/                  the array component (OpenCV's core library)
//   components/native/                       the other OpenCV libraries of the pack
//   models/people/<the two face models>
//
// Paths are Linux paths and path keys are case-sensitive.
#include <QString>
#include <QStringList>

namespace tidyfold::runtime {

inline const QString PRODUCT_FOLDER = QStringLiteral("Tidyfold");
inline const QString FEATURE_ROOT_FOLDER = QStringLiteral("additional_features");
inline const QString INSTALL_STATE_FILE = QStringLiteral("install-state.json");
inline const QString COMPONENT_FOLDER = QStringLiteral("components");
inline const QString NATIVE_LIBRARY_FOLDER = QStringLiteral("native");
inline const QString MODELS_FOLDER = QStringLiteral("models");
inline const QString PEOPLE_MODELS_FOLDER = QStringLiteral("people");
inline const QString FACE_DETECTION_MODEL = QStringLiteral("face_detection_yunet_2023mar.onnx");
inline const QString FACE_RECOGNITION_MODEL = QStringLiteral("face_recognition_sface_2021dec.onnx");

// The machine-wide base folder tried after the two environment values ("/opt").
QString machine_data_base();
// Tests only: another machine-wide base (empty: the real one again).
void set_machine_data_base_for_testing(const QString &base);

// The program folder as start-up set it; empty until then.
QString runtime_program_folder();
void set_runtime_program_folder(const QString &folder);
// The program's own face-model folder: <program folder>/models/people.
QString people_models_dir();

// The key two spellings of one folder share: its resolved path when it exists,
// else the cleaned absolute path.
QString path_key(const QString &path);

QStringList _iter_programdata_tidyfold_roots();
QStringList _iter_additional_features_roots();
bool _additional_features_root_has_payload(const QString &root);
QString _additional_features_root();
QString _additional_features_library_root();
QString _additional_features_models_root();
QString _additional_features_install_state_path();

// Whether a model file is there: a link counts only when what it names is there
// (a broken link is a missing model).
bool model_file_present(const QString &path);

// The component folder, native-library folder and component folders of a root.
QString component_folder_of(const QString &root);
QString native_library_folder_of(const QString &root);
QString component_path_of(const QString &root, const QString &load_name);
QString people_model_path_of(const QString &root, const QString &model_file);

// ---- Activation ----

// The runtime path list of a root (the selected one when empty): the root, its
// component folder (both search folders), the native-library folder and the
// vision component's folder.
QStringList _iter_additional_feature_runtime_paths(const QString &root = QString());
// Whether the development layout's own runtime (<program folder>/components with
// both components) takes precedence over the installed one (which then follows
// it on the search path). Never in the packaged program, never before the
// program folder is set.
bool _source_local_optional_runtime_available();
// Records the existing folders among paths as native-library folders of the
// runtime, once per resolved folder. The libraries themselves find each other
// through the plug-in's RUNPATH ($ORIGIN), so this is bookkeeping the diagnostic
// and the tests read.
void _register_native_library_dirs(const QStringList &paths);
QStringList registered_native_library_dirs();
// Puts the selected root's search folders at the front of the component search
// path, or right behind the development build's own copy when that takes
// precedence (taking every candidate root's folders off it first), and registers
// the runtime's library folders. Runs any number of times with the same result.
void _activate_additional_feature_runtime_paths();

// The program's start-up steps: the first activation, then (once the program
// folder is known) the program's own component folder on the search path and the
// second activation.
void activate_runtime_at_startup(const QString &program_folder);

}  // namespace tidyfold::runtime
