#pragma once
// Folders that are really folders: creating and checking a folder below a root
// without ever passing through a symbolic link, and telling folders apart by
// identity (device and inode) rather than by spelling.
#include <QString>
#include <cstdint>
#include <optional>

namespace tidyfold::platform {

struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderIdentity &) const = default;
};

// The identity of what the path names, links followed; nothing when it cannot
// be read.
std::optional<FolderIdentity> file_identity(const QString &path);

// The first path from root (excluded) down to folder (included) that exists
// but is not a real folder: a symbolic link (to anything) or a file. Missing
// levels end the search. Nothing when every existing level is a real folder.
// Both paths are cleaned absolute paths, folder inside root.
std::optional<QString> first_unreal_folder_below(const QString &root, const QString &folder);

struct RealFolderResult {
    bool ok = false;
    QString error;  // set when !ok
};

// Creates folder and its missing parents below root, each level opened without
// following links, so nothing is ever created through a link. A level that is a
// link or a file is an error naming it. root itself may be reached through links.
RealFolderResult make_real_folders_below(const QString &root, const QString &folder);

}  // namespace tidyfold::platform
