/*
 * Probes numbered variants of the source file's own name until one is free in the folder, without
 * creating or reserving anything.
 */
#include "organizer/unique_copy_path.h"

#include "platform/file_status.h"
#include "sorting/sort_destination.h"

#include <QFileInfo>

namespace tidyfold {

QString _resolve_unique_copy_path(const QString &folder, const QString &src_path)
{
    const QString name = QFileInfo(src_path).fileName();
    const auto [stem, extension] = _split_extension(name);
    const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QString candidate = base + name;
    // Counting starts at 2 because the plain name stands for the first copy.
    for (long long n = 2; platform::path_exists(candidate); ++n)
        candidate = base + stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension;
    return candidate;
}

}  // namespace tidyfold
