#pragma once
// Folders that are really folders: checking a folder below a root for a
// symbolic link on its way, and telling folders apart by identity (device and
// inode) rather than by spelling.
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

}  // namespace tidyfold::platform
