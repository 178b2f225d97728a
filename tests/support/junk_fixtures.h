#pragma once
// A small library folder made by code, and a walk source over it that stands in
// for the catalog: every file below the folder, ordered by path without regard
// to case.
#include "cleanup/junk_scan.h"
#include "support/temp_home.h"

#include <QDir>
#include <QDirIterator>
#include <QStringList>
#include <algorithm>

namespace tidyfold::testing {

// A library with junk in its usual forms (temporary and partial downloads, a
// trash folder, a hidden recycled file) beside two media files to keep.
inline bool write_junk_library(const QString &root)
{
    for (const char *name : {"a.tmp", "b.jpg", ".Trash-1000/files/c.jpg", ".Trash-1000/info/c.jpg.trashinfo",
                             "sub/d.TEMP", "sub/e.crdownload", ".recycled.txt", "keep/ok.png"})
        if (!write_file(root + "/" + name, "data"))
            return false;
    return true;
}

// `names` below `root`, in the same order.
inline QStringList paths_under(const QString &root, const QStringList &names)
{
    QStringList out;
    for (const QString &name : names)
        out.append(root + "/" + name);
    return out;
}

inline QStringList list_files(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    std::sort(files.begin(), files.end(),
              [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    return files;
}

// `extra` paths are visited after the real files (for repeats and vanished files).
inline JunkWalkSource folder_walk_source(QStringList extra = {})
{
    JunkWalkSource source;
    source.entry_count = [extra](const QString &root, const CancelEvent &) {
        return qint64(list_files(root).size() + extra.size());
    };
    source.for_each_path = [extra](const QString &root, const CancelEvent &cancel,
                                   const std::function<bool(const QString &)> &visit) {
        for (const QString &path : list_files(root) + extra) {
            if (is_cancelled(cancel) || !visit(path))
                return;
        }
    };
    return source;
}

}  // namespace tidyfold::testing
