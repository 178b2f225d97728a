#pragma once
// Where a sorted file belongs (root/YYYY/<English month>/name) and how a taken
// destination name is resolved: an identical file there makes the incoming one a
// duplicate, a different one sends it to the first free numbered name.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace tidyfold {

// Splits the final component at its last dot; leading dots are not an extension.
std::pair<QString, QString> _split_extension(const QString &path);

// January..December, whatever the system language.
QString _english_month_name(int month);

// root/YYYY/Month for a capture date.
QString _sort_target_folder(const QString &root, const QDateTime &date);

QString _sort_destination_for_path(const QString &root, const QString &path, const QDateTime &date);
bool _is_original_name_in_correct_sort_folder(const QString &root, const QString &path, const QDateTime &date);

// dest with "_<number>" inserted before its extension.
QString _numbered_destination_path(const QString &dest_path, long long number);

struct CollisionResult {
    QString action;  // "recycle" or "move"
    QString path;
    long long number = 0;  // of path: 0 for dest_path itself, else its "_<number>"
    QString digest;        // the incoming file's
};

using Sha256Lookup = std::function<QString(const QString &)>;

// Called when dest_path exists and is not src_path. sha256 throws when a file
// cannot be read; the error passes to the caller.
CollisionResult _resolve_sort_destination_collision(const QString &src_path, const QString &dest_path,
                                                    const Sha256Lookup &sha256);

// The taken destination names of one run. For each destination name that met
// a collision it keeps what was found at that name and at its numbered names up
// to the first free number, so that the thousandth IMG_0001.jpg going to one
// folder checks one free name and the digests of the names that could hold
// its copy, not a thousand names. The answers are those of
// _resolve_sort_destination_collision, with one difference: a number freed
// during the run is not taken again. A name that was free may be taken behind
// the run's back: the move never replaces a file, and a name found taken is
// passed over as before. Used on one thread at a time.
class SortDestinationNames {
public:
    // Turns true once the run has done with a placed file's bytes (its
    // re-encode finished or failed).
    using Settled = std::shared_ptr<const std::atomic<bool>>;

    CollisionResult resolve(const QString &src_path, const QString &dest_path, const Sha256Lookup &sha256);

    // The incoming file of a "move" that resolve() gave for dest_path lies at
    // moved.path now. `settled`: null when the run leaves its bytes as they are.
    void note_moved(const QString &dest_path, const CollisionResult &moved, Settled settled);

    // A file the run placed at `path` under its own name, whose bytes a
    // re-encode may still change until `settled`.
    void note_placed(const QString &path, Settled settled);

private:
    struct Family {
        long long next = 0;                         // the first number not known to be taken
        QMultiHash<QString, long long> by_digest;   // known contents of taken numbers
        // Taken numbers not known by digest: read by the next incoming file
        // that may be their copy. With a `Settled` that is still false: bytes
        // the run's re-encode may still change, read by every incoming file.
        QList<std::pair<long long, Settled>> pending;
    };
    QHash<QString, Family> m_families;          // by destination path
    QHash<QString, Settled> m_placed_unsettled;  // placed files still being re-encoded
};

}  // namespace tidyfold
