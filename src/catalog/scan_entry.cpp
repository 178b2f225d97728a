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

QString _lower_path_key(const QString &path)
{
    const char16_t *u = reinterpret_cast<const char16_t *>(path.constData());
    const qsizetype n = path.size();
    bool upper = false;
    for (qsizetype i = 0; i < n; ++i) {
        if (u[i] >= 0x80)
            return path.toLower();
        upper = upper || (u[i] >= 'A' && u[i] <= 'Z');
    }
    if (!upper)
        return path;
    QString out(n, Qt::Uninitialized);
    char16_t *d = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < n; ++i)
        d[i] = (u[i] >= 'A' && u[i] <= 'Z') ? char16_t(u[i] + 32) : u[i];
    return out;
}

QString _absolute_folder_form(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

}  // namespace tidyfold
