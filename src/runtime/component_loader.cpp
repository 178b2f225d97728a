#include "runtime/component_loader.h"
#include "platform/fd_io.h"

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
    QHash<QString, std::optional<ComponentLookup>> lookups;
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

QString fd_problem(int fd, const QString &what)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return QStringLiteral("%1 cannot be read").arg(what);
    if (st.st_uid != 0 && st.st_uid != ::getuid())
        return QStringLiteral("%1 belongs to another user").arg(what);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 is writable by other users").arg(what);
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

std::optional<ComponentLookup> find_component(const QString &name)
{
    LoaderState &s = state();
    const auto cached = s.lookups.constFind(name);
    if (cached != s.lookups.constEnd())
        return *cached;
    std::optional<ComponentLookup> found;
    for (const QString &folder : s.search_path) {
        const QString component = QDir(folder).filePath(name);
        if (!QFileInfo(component).isDir())
            continue;
        const QString main = main_library_in(component, name);
        if (main.isEmpty())
            continue;
        found = ComponentLookup{main, {component}};
        break;
    }
    s.lookups.insert(name, found);
    return found;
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

QString library_trust_problem(const QString &file)
{
    const QString absolute = QFileInfo(file).absoluteFilePath();
    const QStringList parts = QDir::cleanPath(absolute).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QStringLiteral("%1 is not a library file").arg(file);
    int dir_fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return QStringLiteral("/ cannot be opened");
    QString problem = fd_problem(dir_fd, QStringLiteral("/"));
    QString walked;
    for (int i = 0; problem.isEmpty() && i < parts.size(); ++i) {
        walked += QLatin1Char('/') + parts.at(i);
        const bool last = i == parts.size() - 1;
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY);
        const int next = ::openat(dir_fd, QFile::encodeName(parts.at(i)).constData(), flags);
        if (next < 0) {
            problem = errno == ELOOP || errno == ENOTDIR
                          ? QStringLiteral("%1 is a link").arg(walked)
                          : QStringLiteral("%1 cannot be opened (%2)").arg(walked, platform::errno_text(errno));
            break;
        }
        ::close(dir_fd);
        dir_fd = next;
        problem = fd_problem(dir_fd, walked);
        if (problem.isEmpty() && last) {
            struct stat st {};
            if (::fstat(dir_fd, &st) != 0 || !S_ISREG(st.st_mode))
                problem = QStringLiteral("%1 is not a library file").arg(walked);
        }
    }
    ::close(dir_fd);
    return problem;
}

const LoadedComponent &load_component(const QString &name)
{
    if (const LoadedComponent *entry = loaded_component(name))
        return *entry;
    const std::optional<ComponentLookup> lookup = find_component(name);
    if (!lookup)
        throw std::runtime_error(QStringLiteral("%1 was not found on the component search path").arg(name).toStdString());
    const QString file = lookup->origin;
    const QString problem = library_trust_problem(file);
    if (!problem.isEmpty())
        throw std::runtime_error(QStringLiteral("%1 was not loaded: %2").arg(name, problem).toStdString());

    // The checked file is held open while it is loaded, and must still be the file
    // the path names afterwards.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat checked {};
    if (fd < 0 || ::fstat(fd, &checked) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error(QStringLiteral("%1 was not loaded: %2 cannot be opened").arg(name, file).toStdString());
    }
    auto library = std::make_shared<QLibrary>(file);
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    const bool loaded = library->load();
    const bool same = loaded && path_is_file(file, checked);
    ::close(fd);
    if (!loaded)
        throw std::runtime_error(QStringLiteral("%1 could not be loaded: %2").arg(name, library->errorString()).toStdString());
    if (!same)
        throw std::runtime_error(QStringLiteral("%1 was not loaded: %2 changed while it was loaded").arg(name, file).toStdString());

    LoadedComponent entry{name, file, lookup->folders, std::move(library)};
    return state().table.insert_or_assign(name, std::move(entry)).first->second;
}

}  // namespace tidyfold::runtime
