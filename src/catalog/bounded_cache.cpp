#include "catalog/bounded_cache.h"

#include "platform/file_status.h"

namespace tidyfold {

QString _path_signature_key(const QString &file_path)
{
    const auto st = platform::file_status(file_path, true);
    if (!st)
        return QString();
    // Device, inode and change time as well: an edit that keeps the size and
    // puts the old modification time back (as metadata tools do) still changes
    // the change time, and a file replaced under the same name has a new inode.
    return file_path + QLatin1Char('|') + QString::number(st->size) + QLatin1Char('|') +
           QString::number(st->mtime_ns) + QLatin1Char('|') + QString::number(st->device) + QLatin1Char('|') +
           QString::number(st->inode) + QLatin1Char('|') + QString::number(st->ctime_ns);
}

void MetadataCaches::clear_all()
{
    std::lock_guard<std::mutex> lock(_cache_lock);
    _sha256_cache.clear();
    _similar_fp_cache.clear();
    _exif_cache.clear();
}

}  // namespace tidyfold
