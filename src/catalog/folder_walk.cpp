#include "catalog/folder_walk.h"

#include "app/constants.h"
#include "engine/worker_pool.h"
#include "platform/file_status.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <deque>
#include <set>
#include <utility>

namespace tidyfold {

namespace {

bool is_trash_name(const QString &component)
{
    const QString c = component.trimmed().toLower();
    return RECYCLE_BIN_DIR_NAMES.contains(c) || c == QLatin1String(".trash") ||
           c.startsWith(QLatin1String(".trash-"));
}

// A file name as the file system spells it, or nothing when its bytes do not
// survive the round trip through text (such a file could not be opened again).
std::optional<QString> decode_name(const QByteArray &bytes)
{
    const QString name = QFile::decodeName(bytes);
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            if (QFile::encodeName(name) != bytes)
                return std::nullopt;
            break;
        }
    }
    return name;
}

// One folder as listed: its regular files, its subfolders to walk (in the
// order a depth-first walk pushes them: descending lower-cased path), and the
// names that are not valid text.
struct ListedFolder {
    std::vector<ScanEntry> files;
    QStringList children;
    QStringList undecodable;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;  // device, inode
};

// The extension rule on the bytes of a name (from the last dot that is not one
// of the leading dots), one shared text per extension on each thread.
QString pooled_extension(const QByteArray &raw, const QString &name)
{
    thread_local QHash<QByteArray, QString> pool;
    qsizetype start = 0;
    while (start < raw.size() && raw[start] == '.')
        ++start;
    const qsizetype dot = raw.lastIndexOf('.');
    if (dot < start)
        return QString();
    const QByteArray view = QByteArray::fromRawData(raw.constData() + dot, raw.size() - dot);
    auto pooled = pool.constFind(view);
    if (pooled == pool.constEnd())
        pooled = pool.insert(QByteArray(view.constData(), view.size()), _extension_of_name(name));
    return pooled.value();
}

// Lists one folder. The subfolders of a listing that fails part-way are not
// walked; a cancelled listing ends early (the caller tests the event).
ListedFolder list_folder(const QString &path, bool is_root, const CancelEvent &cancel)
{
    ListedFolder out;
    if (is_cancelled(cancel))
        return out;
    platform::DirectoryListing listing(path, is_root);
    if (!listing.is_open())
        return out;
    std::uint64_t device = 0, inode = 0;
    if (listing.identity(&device, &inode))
        out.identity.emplace(device, inode);
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    QStringList children;
    for (;;) {
        if (is_cancelled(cancel))
            return out;
        bool entry_ok = true;
        const auto item = listing.next(&entry_ok);
        if (!item)
            break;
        if (!entry_ok)
            continue;
        if (item->kind != platform::FileKind::Directory && item->kind != platform::FileKind::Regular)
            continue;  // links are never followed nor catalogued
        const auto name = decode_name(item->name);
        if (!name) {
            out.undecodable.append(prefix + _escaped_file_name(item->name));
            continue;
        }
        if (item->kind == platform::FileKind::Directory) {
            const QString child = prefix + *name;
            if (!_is_recycle_bin_path(child))
                children.append(child);
            continue;
        }
        ScanEntry file;
        // Made at its exact length: there are a great many of them.
        file.path = QString(prefix.size() + name->size(), Qt::Uninitialized);
        std::copy_n(prefix.constData(), prefix.size(), file.path.data());
        std::copy_n(name->constData(), name->size(), file.path.data() + prefix.size());
        file.ext = pooled_extension(item->name, *name);
        file.size = item->size;
        file.mtime_ns = item->mtime_ns;
        file.device = item->device;
        file.inode = item->inode;
        file.ctime_ns = item->ctime_ns;
        out.files.push_back(std::move(file));
    }
    if (listing.failed())
        return out;
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(std::size_t(children.size()));
    for (const QString &c : children)
        keyed.emplace_back(_lower_path_key(c), c);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return b.first < a.first; });
    out.children.reserve(children.size());
    for (auto &k : keyed)
        out.children.append(std::move(k.second));
    return out;
}

struct WalkedFolder {
    QString path;
    std::size_t first_file = 0;  // its files' place in the walk's store
    std::size_t file_count = 0;
    std::vector<std::size_t> children;  // in push order
    QStringList undecodable;
};

}  // namespace

QString _escaped_file_name(const QByteArray &bytes)
{
    QString out;
    for (qsizetype i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        qsizetype length = 0;
        if (c >= 0x20 && c < 0x7F)
            length = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4;
        if (length == 1) {
            out += QLatin1Char(char(c));
        } else if (length > 1 && i + length <= bytes.size() &&
                   _is_valid_utf8(bytes.constData() + i, bytes.constData() + i + length)) {
            out += QString::fromUtf8(bytes.constData() + i, length);
        } else {
            out += QStringLiteral("\\x") + QString::number(c, 16).rightJustified(2, QLatin1Char('0')).toUpper();
            length = 1;
        }
        i += length;
    }
    return out;
}

bool _is_recycle_bin_path(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(path);
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (is_trash_name(parts.at(i)))
            return true;
        if (i >= 2 && parts.at(i).compare(QLatin1String("trash"), Qt::CaseInsensitive) == 0 &&
            parts.at(i - 1).compare(QLatin1String("share"), Qt::CaseInsensitive) == 0 &&
            parts.at(i - 2).compare(QLatin1String(".local"), Qt::CaseInsensitive) == 0)
            return true;
    }
    const QString data_home = qEnvironmentVariable("XDG_DATA_HOME");
    if (!data_home.isEmpty()) {
        const QString trash = QDir::cleanPath(data_home + QStringLiteral("/Trash"));
        if (clean == trash || clean.startsWith(trash + QLatin1Char('/')))
            return true;
    }
    return false;
}

std::optional<FolderWalkResult> walk_library_folder(const QString &root_abs, const CancelEvent &cancel)
{
    // The tree is listed one depth at a time, each depth's folders on the
    // pool; a folder keeps its subfolders in push order, so the depth-first
    // order is rebuilt exactly afterwards.
    FolderWalkResult result;
    std::deque<WalkedFolder> folders;  // element addresses stay valid as it grows
    folders.push_back(WalkedFolder{root_abs, 0, 0, {}, {}});
    std::vector<std::size_t> level{0};
    // Folders already walked, by device and inode: a folder reached again
    // under another name (a bind mount inside the library, a mount of a
    // parent below itself) is not walked again, so each file is catalogued
    // once and a loop ends. Results come level by level, each level in walk
    // order, so the shallowest name counts, and of names at one depth the
    // first in walk order.
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited;
    WorkerPoolOptions options;
    options.cancel = cancel;
    while (!level.empty()) {
        std::vector<QString> paths;
        paths.reserve(level.size());
        for (const std::size_t f : level)
            paths.push_back(folders[f].path);
        std::vector<std::size_t> next;
        const bool done = run_bounded_pool<ListedFolder>(
            level.size(),
            [&](std::size_t i) { return list_folder(paths[i], level[i] == 0, cancel); },
            [&](std::size_t i, ListedFolder &&listed) {
                WalkedFolder &folder = folders[level[i]];
                if (listed.identity && !visited.insert(*listed.identity).second)
                    return;  // seen under another name: nothing of it is taken
                folder.first_file = result.files.size();
                folder.file_count = listed.files.size();
                for (ScanEntry &file : listed.files)
                    result.files.push_back(std::move(file));
                folder.undecodable = std::move(listed.undecodable);
                for (QString &child : listed.children) {
                    folders.push_back(WalkedFolder{std::move(child), 0, 0, {}, {}});
                    folder.children.push_back(folders.size() - 1);
                }
                // The next depth in walk order (subfolders ascending), so that
                // of two names of one folder at one depth the first walked counts.
                next.insert(next.end(), folder.children.rbegin(), folder.children.rend());
            },
            {}, options);
        if (!done || is_cancelled(cancel))
            return std::nullopt;
        level = std::move(next);
    }

    result.walk_order.reserve(result.files.size());
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
        const WalkedFolder &folder = folders[stack.back()];
        stack.pop_back();
        for (std::size_t k = 0; k < folder.file_count; ++k)
            result.walk_order.push_back(std::uint32_t(folder.first_file + k));
        result.undecodable.append(folder.undecodable);
        for (const std::size_t c : folder.children)
            stack.push_back(c);
    }
    return result;
}

}  // namespace tidyfold
