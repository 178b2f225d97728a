/*
 * Turns sizes, paths and errors into short texts for the user. _format_size relies on
 * _fixed_decimals, and _named_file_error on _short_file_name; the other functions stand alone.
 */
#include "ops/format.h"

#include <QFileInfo>
#include <QList>
#include <charconv>

namespace tidyfold {

QString _format_size(double size)
{
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = size;
    int unit = 0;
    // 1536 becomes "1.5 KB". The unit is chosen before rounding, so 1048575 gives "1024.0 KB", and
    // values beyond the last unit stay in TB.
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return _fixed_decimals(value, 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString _fixed_decimals(double value, int decimals)
{
    // std::to_chars rounds the exact binary value correctly (ties to even), as
    // printf does, but never uses the locale's decimal separator: printf under
    // a German locale would write "1,2".
    char buffer[384];
    const std::to_chars_result done =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // The largest double has 309 digits before the point, so the buffer holds any finite value
    // with up to 73 decimals. A longer text fails here and gives an empty string.
    if (done.ec != std::errc())
        return QString();
    return QString::fromLatin1(buffer, done.ptr - buffer);
}

QString _short_file_name(const QString &file_path)
{
    const QString trimmed = file_path.trimmed();
    QString name = QFileInfo(trimmed).fileName();
    // A path that ends in a slash has no file name part, so the whole trimmed path stands in for
    // it.
    if (name.isEmpty())
        name = trimmed;
    if (name.isEmpty())
        name = QStringLiteral("file");
    if (name.size() <= 48)
        return name;
    // The result has 43 characters, and the kept tail normally includes the extension.
    return name.left(22) + QStringLiteral("...") + name.right(18);
}

QString _named_file_error(const QString &file_path, const QString &error)
{
    return _short_file_name(file_path) + QStringLiteral(": ") + error;
}

QString _scan_root_problem_text(const QString &folder)
{
    const QString trimmed = folder.trimmed();
    static const QString choose = QStringLiteral("Choose a valid scan root first.");
    if (trimmed.isEmpty())
        return choose;
    if (QFileInfo(trimmed).isDir())
        return QString();
    return QStringLiteral("The library folder no longer exists:\n") + trimmed + QStringLiteral("\n\n") + choose;
}

QString _error_summary_line(qint64 errors, const QString &first_error)
{
    if (errors <= 0)
        return QString();
    QString detail = first_error.trimmed();
    // Both kinds of line break become spaces, which keeps the note on one line.
    detail.replace(QLatin1Char('\r'), QLatin1Char(' '));
    detail.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (detail.isEmpty())
        return QStringLiteral("Error note: Some files could not be processed, usually because they were "
                              "locked, missing, inaccessible, or blocked by an existing destination.");
    // Lengths count code points, not UTF-16 units.
    const QList<uint> points = detail.toUcs4();
    // 117 code points and the three dots make 120. Cutting by code points cannot split a surrogate
    // pair.
    if (points.size() > 120)
        detail = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), 117)
                 + QStringLiteral("...");
    return QStringLiteral("Error note: Some files could not be processed. First error: ") + detail;
}

}  // namespace tidyfold
