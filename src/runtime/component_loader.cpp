#include "runtime/component_loader.h"
#include "platform/fd_io.h"
#include "runtime/component_loading.h"
#include "runtime/runtime_location.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tidyfold::runtime {

namespace {

struct LoaderState {
    QStringList search_path;
    QHash<QString, QList<ComponentLookup>> lookups;
    std::map<QString, LoadedComponent> table;  // entries never move
};

LoaderState &state()
{
    static LoaderState s;
    return s;
}

QString main_library_in(const QString &folder, const QString &name)
{
    const QString plain = QStringLiteral("lib%1.so").arg(name);
    const QFileInfo direct(QDir(folder).filePath(plain));
    if (direct.isFile())
        return direct.filePath();
    const QStringList versioned =
        QDir(folder).entryList({plain + QStringLiteral(".*")}, QDir::Files, QDir::Name);
    return versioned.isEmpty() ? QString() : QDir(folder).filePath(versioned.first());
}

// The trust rule for everything on the way to a library we load, the library
// included: owned by root or by this user, writable by nobody else, and no link.
// One exception keeps shared temporary folders such as /tmp usable: a folder
// that others may write to is safe when nobody else can rename or remove what is
// in it, that is a folder owned by root with the sticky bit, and only when the
// next step down is itself owned by root or this user and writable by nobody
// else (the normal rule, which a second shared folder right below fails). The
// library file itself never takes the exception.
struct WalkStep {
    bool shared_sticky = false;  // the step just checked was such a shared folder
};

QString step_problem(const struct stat &st, const QString &what, bool last, const WalkStep &above, WalkStep *out)
{
    out->shared_sticky = false;
    if (st.st_uid != 0 && st.st_uid != ::getuid())
        return QStringLiteral("%1 belongs to another user").arg(what);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return {};
    const bool sticky_root_folder = S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
    if (sticky_root_folder && !last && !above.shared_sticky) {
        out->shared_sticky = true;
        return {};
    }
    return QStringLiteral("%1 is writable by other users").arg(what);
}

// The trust test for one path (a folder when want_folder, else a library file).
QString path_trust_problem(const QString &path, bool want_folder)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QStringList parts = QDir::cleanPath(absolute).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() && !want_folder)
        return QStringLiteral("%1 is not a library file").arg(path);
    platform::UniqueFd dir_fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd)
        return QStringLiteral("/ cannot be opened");
    struct stat st {};
    if (::fstat(dir_fd.get(), &st) != 0)
        return QStringLiteral("/ cannot be read");
    WalkStep above;
    QString problem = step_problem(st, QStringLiteral("/"), parts.isEmpty(), WalkStep{}, &above);
    QString walked;
    for (int i = 0; problem.isEmpty() && i < parts.size(); ++i) {
        walked += QLatin1Char('/') + parts.at(i);
        const bool last = i == parts.size() - 1;
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last && !want_folder ? 0 : O_DIRECTORY);
        platform::UniqueFd next(::openat(dir_fd.get(), QFile::encodeName(parts.at(i)).constData(), flags));
        if (!next) {
            return errno == ELOOP || errno == ENOTDIR
                       ? QStringLiteral("%1 is a link").arg(walked)
                       : QStringLiteral("%1 cannot be opened (%2)").arg(walked, platform::errno_text(errno));
        }
        dir_fd = std::move(next);
        if (::fstat(dir_fd.get(), &st) != 0)
            return QStringLiteral("%1 cannot be read").arg(walked);
        WalkStep here;
        problem = step_problem(st, walked, last, above, &here);
        above = here;
        if (problem.isEmpty() && last && !want_folder && !S_ISREG(st.st_mode))
            problem = QStringLiteral("%1 is not a library file").arg(walked);
    }
    return problem;
}

// The folders beside a component's folder that its main library loads other
// libraries from (the vision plug-in's RUNPATH is $ORIGIN/../opencv_core and
// $ORIGIN/../native): each folder and every entry in it must pass the trust
// test before the component is loaded, since the dynamic linker loads them by
// path as a part of loading the component.
QString neighbour_libraries_problem(const QString &main_file)
{
    const QDir search_folder = QFileInfo(QFileInfo(main_file).absolutePath()).dir();
    for (const QString &name : {_array_module_name(), NATIVE_LIBRARY_FOLDER}) {
        const QString folder = search_folder.filePath(name);
        struct stat st {};
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
            continue;
        QString problem = path_trust_problem(folder, true);
        if (!problem.isEmpty())
            return problem;
        const QStringList entries =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &entry : entries) {
            problem = path_trust_problem(QDir(folder).filePath(entry), false);
            if (!problem.isEmpty())
                return problem;
        }
    }
    return {};
}

// Whether the path still names the file behind `checked` (same device and inode).
// Loading through the descriptor itself (/proc/self/fd/N) would break the
// plug-in's $ORIGIN lookup of its libraries, so the path is loaded while the
// checked file is held open, and the two are compared afterwards; the trust test
// of every folder on the way means only root or this user could swap it between.
bool path_is_file(const QString &path, const struct stat &checked)
{
    struct stat now {};
    return ::lstat(QFile::encodeName(path).constData(), &now) == 0 && now.st_dev == checked.st_dev &&
           now.st_ino == checked.st_ino;
}

}  // namespace

void *LoadedComponent::resolve(const char *symbol) const
{
    return library ? reinterpret_cast<void *>(library->resolve(symbol)) : nullptr;
}

QStringList component_search_path() { return state().search_path; }

void set_component_search_path(const QStringList &path) { state().search_path = path; }

void clear_component_lookup_caches() { state().lookups.clear(); }

QList<ComponentLookup> find_component_candidates(const QString &name)
{
    LoaderState &s = state();
    const auto cached = s.lookups.constFind(name);
    if (cached != s.lookups.constEnd())
        return *cached;
    QList<ComponentLookup> found;
    for (const QString &folder : s.search_path) {
        const QString component = QDir(folder).filePath(name);
        if (!QFileInfo(component).isDir())
            continue;
        const QString main = main_library_in(component, name);
        if (!main.isEmpty())
            found.append(ComponentLookup{main, {component}});
    }
    s.lookups.insert(name, found);
    return found;
}

std::optional<ComponentLookup> find_component(const QString &name)
{
    const QList<ComponentLookup> found = find_component_candidates(name);
    return found.isEmpty() ? std::nullopt : std::optional<ComponentLookup>(found.first());
}

const LoadedComponent *loaded_component(const QString &name)
{
    const auto it = state().table.find(name);
    return it == state().table.end() ? nullptr : &it->second;
}

QStringList loaded_component_names()
{
    QStringList names;
    for (const auto &entry : state().table)
        names << entry.first;
    return names;
}

void forget_loaded_component(const QString &name) { state().table.erase(name); }

QString library_trust_problem(const QString &file) { return path_trust_problem(file, false); }

QString component_trust_problem(const QString &main_file)
{
    const QString problem = library_trust_problem(main_file);
    return problem.isEmpty() ? neighbour_libraries_problem(main_file) : problem;
}

namespace {

const LoadedComponent &load_checked_component(const QString &name, const ComponentLookup &lookup)
{
    const QString file = lookup.origin;
    // The checked file is held open while it is loaded, and must still be the file
    // the path names afterwards.
    platform::UniqueFd fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat checked {};
    if (!fd || ::fstat(fd.get(), &checked) != 0)
        throw std::runtime_error(QStringLiteral("%1 was not loaded: %2 cannot be opened").arg(name, file).toStdString());
    auto library = std::make_shared<QLibrary>(file);
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    const bool loaded = library->load();
    const bool same = loaded && path_is_file(file, checked);
    fd.close();
    if (!loaded)
        throw std::runtime_error(QStringLiteral("%1 could not be loaded: %2").arg(name, library->errorString()).toStdString());
    if (!same)
        throw std::runtime_error(QStringLiteral("%1 was not loaded: %2 changed while it was loaded").arg(name, file).toStdString());

    LoadedComponent entry{name, file, lookup.folders, std::move(library)};
    return state().table.insert_or_assign(name, std::move(entry)).first->second;
}

}  // namespace

const LoadedComponent &load_component(const QString &name)
{
    if (const LoadedComponent *entry = loaded_component(name))
        return *entry;
    const QList<ComponentLookup> candidates = find_component_candidates(name);
    if (candidates.isEmpty())
        throw std::runtime_error(QStringLiteral("%1 was not found on the component search path").arg(name).toStdString());
    // A copy that fails the trust test is passed over for the next folder of the
    // search path that holds the component; the first refusal is the one told
    // when none can be trusted.
    QString first_problem;
    for (const ComponentLookup &lookup : candidates) {
        const QString problem = component_trust_problem(lookup.origin);
        if (problem.isEmpty())
            return load_checked_component(name, lookup);
        if (first_problem.isEmpty())
            first_problem = problem;
    }
    throw std::runtime_error(QStringLiteral("%1 was not loaded: %2").arg(name, first_problem).toStdString());
}

}  // namespace tidyfold::runtime
