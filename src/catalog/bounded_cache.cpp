#include "catalog/bounded_cache.h"

#include "platform/file_status.h"

namespace tidyfold {

QString _path_signature_key(const QString &file_path)
{
    const auto st = platform::file_status(file_path, true);
    if (!st)
        return QString();
    return file_path + QLatin1Char('|') + QString::number(st->size) + QLatin1Char('|') +
           QString::number(st->mtime_ns);
}

void MetadataCaches::clear_all()
{
    std::lock_guard<std::mutex> lock(_cache_lock);
    _sha256_cache.clear();
    _similar_fp_cache.clear();
    _exif_cache.clear();
}

}  // namespace tidyfold
