#include "catalog/bounded_cache.h"

#include "platform/file_status.h"

#include <charconv>

namespace tidyfold {

QString _path_signature_key(const QString &file_path)
{
    const auto st = platform::file_status(file_path, true);
    if (!st)
        return QString();
    return _signature_key(file_path, st->size, st->mtime_ns, st->device, st->inode, st->ctime_ns);
}

QString _signature_key(const QString &file_path, std::int64_t size, std::int64_t mtime_ns, std::uint64_t device,
                       std::uint64_t inode, std::int64_t ctime_ns)
{
    // Device, inode and change time as well: an edit that keeps the size and
    // puts the old modification time back (as metadata tools do) still changes
    // the change time, and a file replaced under the same name has a new inode.
    QString key;
    key.reserve(file_path.size() + 6 * 21);
    key += file_path;
    const auto field = [&key](auto value) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, value);
        key += QLatin1Char('|');
        key += QLatin1String(buf, qsizetype(r.ptr - buf));
    };
    field(size);
    field(mtime_ns);
    field(device);
    field(inode);
    field(ctime_ns);
    return key;
}

void MetadataCaches::clear_all()
{
    std::lock_guard<std::mutex> lock(_cache_lock);
    _sha256_cache.clear();
    _similar_fp_cache.clear();
    _exif_cache.clear();
}

}  // namespace tidyfold
