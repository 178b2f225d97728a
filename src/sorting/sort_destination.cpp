#include "sorting/sort_destination.h"

#include "platform/file_status.h"
#include "sorting/sort_operation_spec.h"

#include <QDir>
#include <QFileInfo>

namespace tidyfold {

std::pair<QString, QString> _split_extension(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1)
        return {path, QString()};
    // Only leading dots before the last one: no extension.
    qsizetype first_non_dot = slash + 1;
    while (first_non_dot < path.size() && path.at(first_non_dot) == QLatin1Char('.'))
        ++first_non_dot;
    if (first_non_dot > dot)
        return {path, QString()};
    return {path.left(dot), path.mid(dot)};
}

QString _english_month_name(int month)
{
    static const char *const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
    if (month < 1 || month > 12)
        return QString();
    return QString::fromLatin1(names[month - 1]);
}

QString _sort_target_folder(const QString &root, const QDateTime &date)
{
    const QDate d = date.date();
    const QString year = QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
    return _absolute_sort_path(root + QLatin1Char('/') + year + QLatin1Char('/') + _english_month_name(d.month()));
}

QString _sort_destination_for_path(const QString &root, const QString &path, const QDateTime &date)
{
    return _absolute_sort_path(_sort_target_folder(root, date) + QLatin1Char('/') + QFileInfo(path).fileName());
}

bool _is_original_name_in_correct_sort_folder(const QString &root, const QString &path, const QDateTime &date)
{
    return _absolute_sort_path(path) == _sort_destination_for_path(root, path, date);
}

QString _numbered_destination_path(const QString &dest_path, long long number)
{
    const auto [stem, ext] = _split_extension(dest_path);
    return stem + QLatin1Char('_') + QString::number(number) + ext;
}

// Anything that cannot be examined counts as free; the later move never replaces
// an existing file, so a wrong "free" answer fails safely.
static bool path_exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A taken name can only hold an identical copy when it is a file of its own: a
// link (even one to the incoming file) or another name of the incoming file
// itself (same device and inode) would be judged identical through the link and
// the only real file would go to the trash.
// An empty file holds nothing to keep twice: it is never a copy of another.
static bool may_hold_a_copy(const QString &candidate, const std::optional<platform::FileStatus> &source)
{
    const auto st = platform::file_status(candidate, false);
    if (!st || st->kind == platform::FileKind::Symlink || st->size == 0)
        return false;
    return !(source && (source->size == 0 || (st->device == source->device && st->inode == source->inode)));
}

// Whether a taken name can hold a copy of any file: a file of its own with bytes.
static bool holds_own_bytes(const QString &candidate)
{
    const auto st = platform::file_status(candidate, false);
    return st && st->kind != platform::FileKind::Symlink && st->size > 0;
}

CollisionResult _resolve_sort_destination_collision(const QString &src_path, const QString &dest_path,
                                                    const Sha256Lookup &sha256)
{
    return SortDestinationNames().resolve(src_path, dest_path, sha256);
}

CollisionResult SortDestinationNames::resolve(const QString &src_path, const QString &dest_path,
                                              const Sha256Lookup &sha256)
{
    const auto source = platform::file_status(src_path, false);
    const QString incoming = sha256(src_path);
    Family &family = m_families[dest_path];
    auto path_of = [&](long long number) {
        return number == 0 ? dest_path : _numbered_destination_path(dest_path, number);
    };
    auto recycle = [&](long long number) {
        return CollisionResult{QStringLiteral("recycle"), path_of(number), number, incoming};
    };
    // The lowest taken number that holds the incoming bytes, as a walk from the
    // destination name would meet it first.
    std::optional<long long> copy_at;
    // Reads a taken number when it may hold a copy of this incoming file.
    auto read = [&](long long number) -> std::optional<QString> {
        if (!may_hold_a_copy(path_of(number), source))
            return std::nullopt;
        QString now = sha256(path_of(number));
        if (now == incoming && (!copy_at || number < *copy_at))
            copy_at = number;
        return now;
    };

    // The numbers already passed. Those not known by digest are read now: a
    // file the run is still re-encoding, or one that could not hold a copy of
    // an earlier incoming file. One known by digest is read again only when its
    // digest fits.
    for (qsizetype i = 0; i < family.pending.size();) {
        const auto [number, settled] = family.pending.at(i);
        const bool changing = settled && !settled->load(std::memory_order_acquire);
        const std::optional<QString> now = read(number);
        if (changing) {
            ++i;
            continue;
        }
        if (now) {
            family.by_digest.insert(*now, number);
            family.pending.removeAt(i);
        } else if (!holds_own_bytes(path_of(number))) {
            family.pending.removeAt(i);  // a link, or empty: never a copy of any file
        } else {
            family.pending[i].second.reset();
            ++i;
        }
    }
    for (const long long number : family.by_digest.values(incoming)) {
        const std::optional<QString> now = read(number);
        if (now && *now != incoming) {
            family.by_digest.remove(incoming, number);
            family.by_digest.insert(*now, number);
        }
    }
    if (copy_at)
        return recycle(*copy_at);

    // The numbers not passed yet, from the first one not known to be taken.
    for (;; ++family.next) {
        const long long number = family.next;
        const QString candidate = path_of(number);
        if (!path_exists(candidate))
            return {QStringLiteral("move"), candidate, number, incoming};
        const auto placed = m_placed_unsettled.constFind(candidate);
        const bool changing = placed != m_placed_unsettled.constEnd() &&
                              !placed.value()->load(std::memory_order_acquire);
        const std::optional<QString> now = read(number);
        if (changing)
            family.pending.append({number, placed.value()});
        else if (now)
            family.by_digest.insert(*now, number);
        else if (holds_own_bytes(candidate))
            family.pending.append({number, nullptr});
        if (copy_at) {
            ++family.next;
            return recycle(number);
        }
    }
}

void SortDestinationNames::note_moved(const QString &dest_path, const CollisionResult &moved, Settled settled)
{
    Family &family = m_families[dest_path];
    family.next = std::max(family.next, moved.number + 1);
    if (settled) {
        family.pending.append({moved.number, settled});
        note_placed(moved.path, std::move(settled));
    } else {
        family.by_digest.insert(moved.digest, moved.number);
    }
}

void SortDestinationNames::note_placed(const QString &path, Settled settled)
{
    for (auto it = m_placed_unsettled.begin(); it != m_placed_unsettled.end();) {
        if (it.value()->load(std::memory_order_acquire))
            it = m_placed_unsettled.erase(it);
        else
            ++it;
    }
    if (settled)
        m_placed_unsettled.insert(path, std::move(settled));
}

}  // namespace tidyfold
