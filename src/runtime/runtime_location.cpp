/*
 * Selects the feature root that the face-recognition runtime is used from and puts its folders on
 * the component search path. Base folders become product roots, those become candidate feature
 * roots, and one is selected by its install-state file, else by its contents, else by order.
 * Activation uses that choice to rebuild the search path and to record library folders. The
 * program folder, the test base and the folder registry are process-wide state; the program folder
 * must be set before a development build's own copy can take precedence.
 */
#include "runtime/runtime_location.h"

#include "app/build_kind.h"
#include "runtime/component_loader.h"
#include "runtime/component_loading.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace tidyfold::runtime {

namespace {

QString &machine_base_override()
{
    static QString base;
    return base;
}

QString &program_folder()
{
    static QString folder;
    return folder;
}

struct NativeDirRegistry {
    QStringList folders;
    QSet<QString> keys;
};

NativeDirRegistry &native_dirs()
{
    static NativeDirRegistry r;
    return r;
}

QString join(const QString &folder, const QString &name) { return QDir(folder).filePath(name); }

// Unlike model_file_present, this counts a broken link as present.
bool exists(const QString &path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

QString expand_home(const QString &text)
{
    if (text == QLatin1String("~"))
        return QDir::homePath();
    // mid(1) keeps the slash, so ~/data becomes the home folder plus /data; a form such as
    // ~name/data is returned as it is.
    if (text.startsWith(QLatin1String("~/")))
        return QDir::homePath() + text.mid(1);
    return text;
}

}  // namespace

QString machine_data_base()
{
    const QString &forced = machine_base_override();
    return forced.isEmpty() ? QStringLiteral("/opt") : forced;
}

void set_machine_data_base_for_testing(const QString &base) { machine_base_override() = base; }

QString runtime_program_folder() { return program_folder(); }

void set_runtime_program_folder(const QString &folder) { program_folder() = folder; }

QString people_models_dir()
{
    return join(join(program_folder(), MODELS_FOLDER), PEOPLE_MODELS_FOLDER);
}

QString path_key(const QString &path)
{
    const QFileInfo info(path);
    // Two links to one folder share a key only while the folder exists; a missing path is compared
    // by its cleaned spelling.
    if (info.exists()) {
        const QString resolved = info.canonicalFilePath();
        if (!resolved.isEmpty())
            return resolved;
    }
    return QDir::cleanPath(info.absoluteFilePath());
}

QStringList _iter_programdata_tidyfold_roots()
{
    const QStringList bases = {qEnvironmentVariable("ProgramData"), qEnvironmentVariable("ALLUSERSPROFILE"),
                               machine_data_base()};
    QStringList roots;
    QSet<QString> seen;
    for (const QString &base : bases) {
        const QString trimmed = base.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString root = join(expand_home(trimmed), PRODUCT_FOLDER);
        // The key serves only to spot repeats: with ProgramData and the machine base both /opt,
        // one root /opt/Tidyfold is left, in the spelling that came first.
        const QString key = path_key(root);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        roots << root;
    }
    return roots;
}

QStringList _iter_additional_features_roots()
{
    QStringList roots;
    for (const QString &root : _iter_programdata_tidyfold_roots())
        roots << join(root, FEATURE_ROOT_FOLDER);
    return roots;
}

bool model_file_present(const QString &path) { return QFileInfo::exists(path); }

QString component_folder_of(const QString &root) { return join(root, COMPONENT_FOLDER); }

QString native_library_folder_of(const QString &root) { return join(component_folder_of(root), NATIVE_LIBRARY_FOLDER); }

QString component_path_of(const QString &root, const QString &load_name)
{
    return join(component_folder_of(root), load_name);
}

QString people_model_path_of(const QString &root, const QString &model_file)
{
    return join(join(join(root, MODELS_FOLDER), PEOPLE_MODELS_FOLDER), model_file);
}

bool _additional_features_root_has_payload(const QString &root)
{
    const QStringList items = {component_path_of(root, _vision_module_name()),
                               component_path_of(root, _array_module_name()), native_library_folder_of(root)};
    for (const QString &item : items) {
        if (!exists(item))
            return false;
    }
    return model_file_present(people_model_path_of(root, FACE_DETECTION_MODEL)) &&
           model_file_present(people_model_path_of(root, FACE_RECOGNITION_MODEL));
}

QString _additional_features_root()
{
    const QStringList roots = _iter_additional_features_roots();
    // The state file is looked for in all roots before any contents are: a later root with the
    // file beats an earlier one that holds the whole payload without it.
    for (const QString &root : roots) {
        if (exists(join(root, INSTALL_STATE_FILE)))
            return root;
    }
    for (const QString &root : roots) {
        if (_additional_features_root_has_payload(root))
            return root;
    }
    // With nothing installed the first candidate is returned, so callers get a path that need not
    // exist.
    if (!roots.isEmpty())
        return roots.first();
    // Reached only when every base trims to nothing, which the fixed /opt rules out.
    return join(join(machine_data_base(), PRODUCT_FOLDER), FEATURE_ROOT_FOLDER);
}

QString _additional_features_library_root() { return component_folder_of(_additional_features_root()); }

QString _additional_features_models_root() { return join(_additional_features_root(), MODELS_FOLDER); }

QString _additional_features_install_state_path() { return join(_additional_features_root(), INSTALL_STATE_FILE); }

QStringList _iter_additional_feature_runtime_paths(const QString &root)
{
    const QString base = root.isEmpty() ? _additional_features_root() : root;
    // Activation relies on this order: entries 0 and 1 go on the search path, while all four are
    // offered as library folders.
    return {base, component_folder_of(base), native_library_folder_of(base),
            component_path_of(base, _vision_module_name())};
}

bool _source_local_optional_runtime_available()
{
    if (_is_frozen_or_compiled_app())
        return false;
    const QString folder = program_folder();
    if (folder.isEmpty())
        return false;
    const QString own = join(folder, COMPONENT_FOLDER);
    return exists(join(own, _vision_module_name())) && exists(join(own, _array_module_name()));
}

void _register_native_library_dirs(const QStringList &paths)
{
    NativeDirRegistry &registry = native_dirs();
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isDir())
            continue;
        const QString resolved = info.canonicalFilePath();
        const QString key = resolved.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : resolved;
        // Folders are only added, so one from an earlier selected root stays registered.
        if (registry.keys.contains(key))
            continue;
        registry.keys.insert(key);
        registry.folders << key;
    }
}

QStringList registered_native_library_dirs() { return native_dirs().folders; }

void _activate_additional_feature_runtime_paths()
{
    const QStringList selected = _iter_additional_feature_runtime_paths();
    const bool local_first = _source_local_optional_runtime_available();
    bool changed = false;

    QStringList search = component_search_path();
    for (const QString &root : _iter_additional_features_roots()) {
        const QStringList paths = _iter_additional_feature_runtime_paths(root);
        for (int i = 0; i < 2; ++i) {
            // removeOne takes one match at a time, so the loop also clears repeats; the match is
            // by exact spelling.
            while (search.removeOne(paths.at(i)))
                changed = true;
        }
    }
    // The selected root's folders go first; a development build's own copy stays
    // in front of them, with the root's folders right behind it, so the loader
    // falls back to the installed runtime when the own copy cannot be trusted.
    qsizetype at = 0;
    if (local_first) {
        // With the own folder at index 0 the root's folders go in at 1; if it is not on the path
        // they go to the end.
        const qsizetype own = search.indexOf(join(program_folder(), COMPONENT_FOLDER));
        at = own < 0 ? search.size() : own + 1;
    }
    // Inserting back to front at one fixed position leaves the root ahead of its component folder.
    // A folder that does not exist is left out.
    for (int i = 1; i >= 0; --i) {
        if (QFileInfo(selected.at(i)).isDir()) {
            search.insert(at, selected.at(i));
            changed = true;
        }
    }
    set_component_search_path(search);
    _register_native_library_dirs(selected);
    // Lookups cached along the old path may name a folder that no longer comes first.
    if (changed)
        clear_component_lookup_caches();
}

void activate_runtime_at_startup(const QString &folder)
{
    // While the program folder is still empty no development copy can take precedence, so this
    // pass puts the installed root in front.
    _activate_additional_feature_runtime_paths();
    set_runtime_program_folder(folder);
    // The program's own copy of the runtime (a development build keeps one beside
    // the program) comes after the installed one.
    const QString own = join(folder, COMPONENT_FOLDER);
    QStringList search = component_search_path();
    search.removeAll(own);
    search.prepend(own);
    set_component_search_path(search);
    clear_component_lookup_caches();
    // Settles the final order: root, its component folder, then own when the installed runtime
    // leads; own, root, its component folder when a development build has both components.
    _activate_additional_feature_runtime_paths();
}

}  // namespace tidyfold::runtime
