#pragma once
// Sending files to the desktop's trash (the freedesktop Trash) instead of
// deleting them. Nothing here ever deletes a file: when a file cannot be moved
// into a trash folder it stays where it is and the caller gets an error.
#include <QString>
#include <stdexcept>

namespace tidyfold {

struct TrashResult {
    bool ok = false;
    QString trash_path;  // absolute path of the item inside a trash "files" folder
    int code = 0;        // errno-style number when the move failed
    QString error;       // the user-facing error text when the move failed
    QString detail;      // why it failed, for the log
};

// "$XDG_DATA_HOME/Trash" (by default ~/.local/share/Trash).
QString home_trash_dir();

// Makes sure the home trash and its "files" and "info" folders exist (new
// folders are created with mode 0700). Returns false with a reason otherwise.
bool ensure_home_trash(QString *why = nullptr);

// Moves one file or folder (a link is moved itself) to the trash, as the
// freedesktop.org trash layout shared by Linux desktops has it: an item on the file system of
// the home trash goes there; an item on another file system goes to that file
// system's "$topdir/.Trash/$uid" or "$topdir/.Trash-$uid" and is refused when
// neither can be used (it is never copied across). Its ".trashinfo" record
// (Path=, percent-encoded; DeletionDate=, local time) is created first, then
// the item is renamed beside it; a taken name becomes "name (2).ext" and so on,
// a name too long for its record is shortened. Every failure returns at once
// with a reason, and the item stays where it was. Safe to call from any thread.
TrashResult move_to_trash(const QString &path);

// True when `path` is an absolute path directly inside the "files" folder of
// the home trash or of a top-level trash (".Trash/<uid>", ".Trash-<uid>"),
// exists, and has its ".trashinfo" record beside it.
bool is_trashed_item_path(const QString &path);

// The error thrown by _send_to_recycle_bin.
class TrashError : public std::runtime_error {
public:
    TrashError(int code, const QString &detail);
    int code() const { return m_code; }
    const QString &detail() const { return m_detail; }

private:
    int m_code;
    QString m_detail;
};

// Moves one path to the trash; throws TrashError when it did not get there.
// A normal return means the file is in the trash. Callable from any thread.
void _send_to_recycle_bin(const QString &path);

}  // namespace tidyfold
