#pragma once
// Moving a file without ever replacing an existing one, and into folders below
// a root without ever passing through a symbolic link.
#include <QByteArray>
#include <QString>

namespace tidyfold::platform {

struct MoveResult {
    bool ok = false;
    QString error;  // set when !ok
};

// Renames `from` to `to`, failing (not replacing) when `to` exists. Across file
// systems the file is copied to a temporary name in the target folder (after
// clearing that folder's leftovers of killed runs, see safe_move_leftovers.h),
// flushed, compared byte for byte with the source, given the source's times,
// linked into place without replacing, and only then is the source removed. On
// any failure the source stays.
MoveResult move_file_no_replace(const QString &from, const QString &to);

// The across-file-systems way of move_file_no_replace, taken whatever the file
// systems (for callers that must exercise it on one file system).
MoveResult move_file_across_file_systems(const QString &from, const QString &to);

// A folder below a root, opened level by level without following links.
// Owns its descriptor.
class FolderBelowRoot {
public:
    FolderBelowRoot() = default;
    ~FolderBelowRoot();
    FolderBelowRoot(FolderBelowRoot &&other) noexcept;
    FolderBelowRoot &operator=(FolderBelowRoot &&other) noexcept;
    FolderBelowRoot(const FolderBelowRoot &) = delete;
    FolderBelowRoot &operator=(const FolderBelowRoot &) = delete;

    bool is_open() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    const QString &path() const { return m_path; }
    const QString &error() const { return m_error; }  // set when !is_open()

    // Opens `folder`, which must lie below `root`: the root itself may be a link
    // (the user chose it), but every level below it must be a real folder. With
    // `create`, missing levels are made. A link (or a file) in the way fails,
    // naming that folder.
    static FolderBelowRoot open(const QString &root, const QString &folder, bool create);

private:
    int m_fd = -1;
    QString m_path;
    QString m_error;
};

// As move_file_no_replace, with the target named relative to an open folder,
// so nothing can redirect it once the folder has been checked.
MoveResult move_file_no_replace_into(const QString &from, const FolderBelowRoot &folder, const QString &name);

// A file named by its folder's open descriptor and the bytes of its name, so
// that a link swapped in anywhere above it is never followed; `path` names it
// in messages. The descriptor is borrowed.
struct FileInFolder {
    int dir_fd = -1;
    QByteArray name;
    QString path;
};

// As move_file_no_replace_into, with the source named relative to its open
// folder. Only a regular file moves (a link stays where it is).
MoveResult move_file_no_replace_between(const FileInFolder &from, const FolderBelowRoot &folder, const QString &name);

// The across-file-systems way of move_file_no_replace_between, taken whatever
// the file systems (for callers that must exercise it on one file system).
MoveResult move_file_across_file_systems_between(const FileInFolder &from, const FolderBelowRoot &folder,
                                                 const QString &name);

// True when both names (each relative to an open folder; a final link is not
// followed) are readable files of the same bytes.
bool same_file_content_at(int a_dir, const QByteArray &a, int b_dir, const QByteArray &b);

}  // namespace tidyfold::platform
