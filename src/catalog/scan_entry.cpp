#include "catalog/scan_entry.h"

#include <QDir>

namespace tidyfold {

QString _extension_of_name(const QString &file_name)
{
    qsizetype start = 0;
    while (start < file_name.size() && file_name.at(start) == QLatin1Char('.'))
        ++start;
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot < start)
        return QString();
    return file_name.mid(dot).toLower();
}

QString _extension_of_path(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return _extension_of_name(slash < 0 ? path : path.mid(slash + 1));
}

QString _absolute_folder_form(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

}  // namespace tidyfold
