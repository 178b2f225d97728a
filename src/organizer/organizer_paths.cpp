/*
 * Judges folders in two ways: containment compares cleaned path text, so links go unseen, while
 * sameness compares identities read from the disk. Typed names are cleaned here into a single path
 * component.
 */
#include "organizer/organizer_paths.h"

#include "platform/real_folders.h"

#include <QDir>
#include <QRegularExpression>

namespace tidyfold {

QString _organizer_abs_path(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

bool _path_is_inside(const QString &child_path, const QString &parent_path)
{
    // An empty parent would otherwise get the prefix "/" and contain every absolute path.
    if (child_path.trimmed().isEmpty() || parent_path.trimmed().isEmpty())
        return false;
    const QString child = _organizer_abs_path(child_path);
    const QString parent = _organizer_abs_path(parent_path);
    if (child == parent)
        return true;
    // The closing slash keeps /lib2 from counting as inside /lib; the root already ends in one.
    const QString prefix = parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/');
    return child.startsWith(prefix);
}

bool _is_same_folder(const QString &a, const QString &b)
{
    const auto ia = platform::file_identity(a);
    return ia && ia == platform::file_identity(b);
}

QString _sanitize_folder_name(const QString &name)
{
    static const QRegularExpression forbidden(QStringLiteral("[<>:\"/\\\\|?*]+"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString text = name;
    text.replace(forbidden, QStringLiteral(" "));
    text = text.trimmed();
    text.replace(spaces, QStringLiteral(" "));
    // Spaces and dots go together, so "..2024: trip. " ends as "2024 trip"; a name of dots alone
    // ends empty, so ".." cannot climb out of its parent.
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto edge = [&](qsizetype i) { return text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('.'); };
    while (begin < end && edge(begin))
        ++begin;
    while (end > begin && edge(end - 1))
        --end;
    return text.mid(begin, end - begin);
}

}  // namespace tidyfold
