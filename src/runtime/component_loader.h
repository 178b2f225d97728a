#pragma once
// The component loader: finds a component by its load name in the folders of the
// component search path (front first) and loads its main library with QLibrary.
//
// A component <name> is a folder <search folder>/<name> holding its main library,
// lib<name>.so (or, when that is absent, the first lib<name>.so.* in name order).
// A library is loaded only when the file and every folder above it are owned by
// root or by this user and writable by nobody else, with no link on the way (a
// root-owned sticky folder such as /tmp is let through when the folder below it
// is trusted); the libraries in the folders beside the component that it loads
// through its RUNPATH (opencv_core/ and native/) pass the same test first. The
// file that was checked is the one that gets loaded. A copy that is refused is
// passed over for the next folder of the search path holding the component;
// when every copy is refused the first refusal says why.
//
// Loading, the search path and the caches belong to the GUI thread (start-up is
// the same thread); a worker only reads components that are already loaded.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QLibrary;

namespace tidyfold::runtime {

struct ComponentLookup {
    QString origin;         // the main library it would load
    QStringList folders;    // the component's folder
};

struct LoadedComponent {
    QString name;
    QString main_file;
    QStringList folders;
    std::shared_ptr<QLibrary> library;  // stays loaded for the life of the process
    // Resolves a symbol of the component's main library; nullptr when absent.
    void *resolve(const char *symbol) const;
};

// The component search path, front first.
QStringList component_search_path();
void set_component_search_path(const QStringList &path);
void clear_component_lookup_caches();

// Where the loader would load a component from, without loading it: the first
// folder of the search path holding it, and every such folder in order.
std::optional<ComponentLookup> find_component(const QString &name);
QList<ComponentLookup> find_component_candidates(const QString &name);

// The loaded-component table (keys: load names, and "<name>.<sub>" for parts).
const LoadedComponent *loaded_component(const QString &name);
QStringList loaded_component_names();
void forget_loaded_component(const QString &name);

// Loads a component (a table entry is returned unchanged). Throws
// std::runtime_error with the reason when it cannot be found or loaded.
const LoadedComponent &load_component(const QString &name);

// The trust test for a library file: "" when it may be loaded, else why not.
QString library_trust_problem(const QString &file);
// The same for a component's main library and the libraries beside it.
QString component_trust_problem(const QString &main_file);

}  // namespace tidyfold::runtime
