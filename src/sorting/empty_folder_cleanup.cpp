/*
 * Finds folders below a root that hold no files at any depth, and removes the folders in a given
 * list. The search recurses to the leaves and then sorts its finds by depth. Removal goes through
 * the list as it stands, so that order is what lets a parent go once its children are gone.
 * Nothing is locked in between; rmdir refuses a folder that has gained content since the search.
 */
#include "sorting/empty_folder_cleanup.h"

#include "catalog/scan_catalog.h"
#include "platform/file_status.h"
#include "sorting/sort_destination.h"
#include "sorting/sort_operation_spec.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <set>

namespace tidyfold {

namespace {

using FolderKey = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

// Visits folders bottom-up without following links; returns true when `folder` is empty.
// A folder reached again under another name (a bind mount inside the library)
// is walked once; seen again, it counts as not empty.
bool walk_bottom_up(const QString &folder, const QString &root, std::set<QString> &empty, QStringList &found,
                    std::set<FolderKey> &visited)
{
    QDir dir(folder);
    // An unreadable folder counts as not empty, which also keeps the folders above it off the
    // list.
    if (!dir.isReadable())
        return false;
    if (const auto status = platform::file_status(folder, folder == root);  // the root may be a link
        status && !visited.insert({status->device, status->inode}).second)
        return false;
    const QFileInfoList children =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // An empty listing can also mean that the read failed, so readability is asked afresh before
    // the folder is taken as empty.
    if (children.isEmpty() && !QFileInfo(folder).isReadable())
        return false;
    bool has_file = false;
    bool all_children_empty = true;
    for (const QFileInfo &child : children) {
        // isDir() follows links, so without the second test a linked folder would be walked.
        if (child.isDir() && !child.isSymLink()) {
            const QString child_path = _absolute_sort_path(child.absoluteFilePath());
            const bool visited_empty = walk_bottom_up(child_path, root, empty, found, visited);
            if (_is_recycle_bin_path(child_path))
                continue;
            if (!visited_empty)
                all_children_empty = false;
        } else {
            has_file = true;  // files, links and everything else count
        }
    }
    if (folder == root || _is_recycle_bin_path(folder))
        return false;
    // For a/b/c with nothing in c, the walk adds c, then b, then a. A file in b would leave only
    // c.
    if (!has_file && all_children_empty) {
        empty.insert(folder);
        found << folder;
        return true;
    }
    return false;
}

}  // namespace

QStringList _sort_empty_folder_candidates(const QString &root_folder)
{
    const QString trimmed = root_folder.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QString root = _absolute_sort_path(trimmed);
    if (!QFileInfo(root).isDir() || _is_recycle_bin_path(root))
        return {};
    std::set<QString> empty;
    QStringList found;
    std::set<FolderKey> visited;
    walk_bottom_up(root, root, empty, found, visited);
    // Depth is the number of slashes: "/lib/a/b" has three and comes before "/lib/a" with two.
    // Equal depths keep the order of the walk.
    std::stable_sort(found.begin(), found.end(),
                     [](const QString &a, const QString &b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
    return found;
}

std::pair<int, int> _delete_empty_sort_folders(const QString &root_folder, const QStringList &folder_paths)
{
    const QString root = _absolute_sort_path(root_folder.trimmed());
    const QString root_lower = root.toLower();
    int deleted = 0;
    int failed = 0;
    for (const QString &entry : folder_paths) {
        const QString trimmed = entry.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString path = _absolute_sort_path(trimmed);
        if (path == root || _is_recycle_bin_path(path))
            continue;
        const QString lower = path.toLower();
        // The added slash keeps out siblings: root "/lib" accepts "/lib/a" but not "/library/a".
        // Root "/" needs its own test, since the prefix would become "//".
        if (!(lower.startsWith(root_lower + QLatin1Char('/')) || (root_lower == QLatin1String("/") && lower.startsWith('/'))))
            continue;
        // A folder that is already gone or no longer empty counts as failed. Entries skipped above
        // count as neither deleted nor failed.
        if (QDir().rmdir(path))
            ++deleted;
        else
            ++failed;
    }
    return {deleted, failed};
}

}  // namespace tidyfold
