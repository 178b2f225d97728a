/*
 * Brings the face-recognition components into the process on demand and hands callers the loaded
 * entries. A request first refreshes the search path, then checks that the component is available,
 * and only then asks the component loader for it. Two atomic slots remember the vision and array
 * entries once they are accepted, so later calls skip those steps. A reset drops loaded entries
 * whose slot is still empty and activates the paths again, so a new installation can be tried.
 */
#include "runtime/component_loading.h"

#include "app/build_kind.h"
#include "runtime/component_loader.h"
#include "runtime/runtime_location.h"
#include "vision/vision_plugin.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <stdexcept>

namespace tidyfold::runtime {

namespace {

// Points at an entry of the loader's table. A filled slot also makes the reset below pass over
// that entry, so the pointer stays usable.
std::atomic<const LoadedComponent *> g_vision_slot{nullptr};
std::atomic<const LoadedComponent *> g_array_slot{nullptr};
// A vision plug-in built for another interface is a failed load.
void check_vision_interface(const LoadedComponent &vision)
{
    const auto version =
        reinterpret_cast<tidyfold_vision_interface_version_fn>(vision.resolve(VISION_INTERFACE_VERSION_SYMBOL));
    if (!version || version() != TIDYFOLD_VISION_INTERFACE_VERSION || !vision.resolve(VISION_CREATE_ENGINES_SYMBOL))
        throw std::runtime_error(QStringLiteral("%1 does not offer the face engine interface (version %2)")
                                     .arg(vision.main_file)
                                     .arg(TIDYFOLD_VISION_INTERFACE_VERSION)
                                     .toStdString());
}

}  // namespace

QString _optional_runtime_module_name(std::initializer_list<int> parts)
{
    QString name;
    for (int code : parts)
        name += QChar(static_cast<char16_t>(code));
    return name;
}

QString _vision_module_name()
{
    return _optional_runtime_module_name({116, 105, 100, 121, 102, 111, 108, 100, 95, 118, 105, 115, 105, 111, 110});
}

QString _array_module_name() { return _optional_runtime_module_name({111, 112, 101, 110, 99, 118, 95, 99, 111, 114, 101}); }

bool _path_is_under(const QString &child, const QString &parent)
{
    const QString c = QFileInfo(child).canonicalFilePath();
    const QString p = QFileInfo(parent).canonicalFilePath();
    // A path that does not exist resolves to an empty string, so a missing child or parent never
    // matches.
    if (c.isEmpty() || p.isEmpty())
        return false;
    // The added slash ends the match at a folder boundary: /opt/a holds /opt/a/x but not /opt/ab.
    // A parent of / already ends in one.
    return c == p || c.startsWith(p.endsWith(QLatin1Char('/')) ? p : p + QLatin1Char('/'));
}

bool _additional_feature_module_loaded_from_package(const QString &module_name)
{
    const LoadedComponent *entry = loaded_component(module_name);
    if (!entry)
        return false;
    const QString root = _additional_features_root();
    QStringList places{entry->main_file};
    places += entry->folders;
    for (const QString &place : places) {
        if (!place.isEmpty() && _path_is_under(place, root))
            return true;
    }
    return false;
}

bool _additional_feature_module_available(const QString &module_name)
{
    if (_additional_feature_module_loaded_from_package(module_name))
        return true;
    // Only the presence of the folder counts here; the load itself can still fail and throw.
    if (QFileInfo::exists(QDir(_additional_features_library_root()).filePath(module_name)))
        return true;
    const std::optional<ComponentLookup> lookup = find_component(module_name);
    if (!lookup)
        return false;
    // A development build accepts a component from any search folder; the packaged program goes on
    // to require that the place found lies under the selected root.
    if (!_is_frozen_or_compiled_app())
        return true;
    const QString root = _additional_features_root();
    QStringList places{lookup->origin};
    places += lookup->folders;
    for (const QString &place : places) {
        if (!place.isEmpty() && _path_is_under(place, root))
            return true;
    }
    return false;
}

const LoadedComponent &_import_optional_runtime_module(const QString &module_name)
{
    // Has to come first, because the availability test and the load both depend on the search path
    // set here.
    _activate_additional_feature_runtime_paths();
    if (!_additional_feature_module_available(module_name))
        throw std::runtime_error(
            QStringLiteral("%1 was not found in %2").arg(module_name, _additional_features_library_root()).toStdString());
    return load_component(module_name);
}

const LoadedComponent &_import_optional_vision() { return _import_optional_runtime_module(_vision_module_name()); }

const LoadedComponent &_import_optional_array() { return _import_optional_runtime_module(_array_module_name()); }

void _reset_optional_runtime_imports()
{
    QStringList names;
    if (!g_vision_slot.load())
        names << _vision_module_name();
    if (!g_array_slot.load())
        names << _array_module_name();
    for (const QString &entry : loaded_component_names()) {
        for (const QString &name : names) {
            // The dot limits the match to the component and its parts: "name.sub" goes, "name2"
            // stays.
            if (entry == name || entry.startsWith(name + QLatin1Char('.')))
                forget_loaded_component(entry);
        }
    }
    clear_component_lookup_caches();
    _activate_additional_feature_runtime_paths();
}

PeopleFinderRuntime _ensure_people_finder_runtime()
{
    if (!g_vision_slot.load()) {
        const LoadedComponent &vision = _import_optional_vision();
        // Checked before the slot is filled: a mismatch throws with the slot still empty, so the
        // next call checks again and a reset can drop the entry.
        check_vision_interface(vision);
        g_vision_slot.store(&vision);
    }
    if (!g_array_slot.load())
        g_array_slot.store(&_import_optional_array());
    return {g_vision_slot.load(), g_array_slot.load()};
}

}  // namespace tidyfold::runtime
