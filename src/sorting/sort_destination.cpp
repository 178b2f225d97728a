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

CollisionResult _resolve_sort_destination_collision(const QString &src_path, const QString &dest_path,
                                                    const std::function<QString(const QString &)> &sha256)
{
    const auto source = platform::file_status(src_path, false);
    const QString incoming = sha256(src_path);
    if (may_hold_a_copy(dest_path, source) && sha256(dest_path) == incoming)
        return {QStringLiteral("recycle"), dest_path};
    for (long long number = 1;; ++number) {
        const QString candidate = _numbered_destination_path(dest_path, number);
        if (!path_exists(candidate))
            return {QStringLiteral("move"), candidate};
        if (may_hold_a_copy(candidate, source) && sha256(candidate) == incoming)
            return {QStringLiteral("recycle"), candidate};
    }
}

}  // namespace tidyfold
