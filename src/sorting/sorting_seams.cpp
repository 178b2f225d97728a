/*
 * Splits a path into its components and looks each one up in a fixed set of lower-case recycle-bin
 * names.
 */
#include "sorting/sorting_seams.h"

#include "app/constants.h"

#include <QDir>
#include <QStringList>

namespace tidyfold::sorting_seams {

bool is_recycle_bin_name(const QString &name)
{
    return RECYCLE_BIN_DIR_NAMES.contains(name.trimmed().toLower());
}

bool is_recycle_bin_path(const QString &path)
{
    if (path.isEmpty())
        return false;
    // Cleaned first, so a component cancelled by ".." does not count.
    const QStringList parts = QDir::cleanPath(QDir::fromNativeSeparators(path)).split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (is_recycle_bin_name(part))
            return true;
    }
    return false;
}

}  // namespace tidyfold::sorting_seams
