#pragma once
// File status with nanosecond times (and the birth time where the file system
// keeps one), exact time setting by path, and directory listing that never
// follows symbolic links.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace tidyfold::platform {

enum class FileKind { Regular, Directory, Symlink, Other };

struct FileStatus {
    FileKind kind = FileKind::Other;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t atime_ns = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::optional<std::int64_t> btime_ns;  // only when the file system reports one
};

// Status of a path; follow_links chooses stat or lstat semantics.
// Nothing when the path is empty, missing or cannot be queried.
std::optional<FileStatus> file_status(const QString &path, bool follow_links = true);

// True when anything exists at the path (a dangling link counts as existing).
bool path_exists(const QString &path);
bool is_directory(const QString &path);  // follows links

// Sets access and modification times by path at nanosecond precision; an absent
// value leaves that time unchanged. Links are followed. Returns success.
bool set_file_times_ns(const QString &path, std::optional<std::int64_t> atime_ns,
                       std::optional<std::int64_t> mtime_ns);

// One open directory listing. Entries are judged on themselves: links are
// reported as links, never followed. The folder itself is opened without
// following a final link unless follow_final_link is set (for a root folder
// the user chose).
class DirectoryListing {
public:
    struct Entry {
        QByteArray name;  // as the file system spells it
        FileKind kind = FileKind::Other;
        std::int64_t size = 0;      // regular files only
        std::int64_t mtime_ns = 0;  // regular files only
        std::uint64_t device = 0;   // regular files only
        std::uint64_t inode = 0;    // regular files only
        std::int64_t ctime_ns = 0;  // regular files only
    };

    explicit DirectoryListing(const QString &folder, bool follow_final_link = false);
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing &) = delete;
    DirectoryListing &operator=(const DirectoryListing &) = delete;

    bool is_open() const { return m_dir != nullptr; }

    // The listed folder's own device and inode (as file_status gives them),
    // read from the open folder; false when it cannot be read.
    bool identity(std::uint64_t *device, std::uint64_t *inode) const;

    // The next entry ("." and ".." left out). Nothing at the end of the listing
    // or when it fails; failed() tells the two apart. An entry whose status
    // cannot be read comes back with ok = false in *entry_ok.
    std::optional<Entry> next(bool *entry_ok);
    bool failed() const { return m_failed; }

private:
    void *m_dir = nullptr;  // DIR*
    bool m_failed = false;
};

}  // namespace tidyfold::platform
