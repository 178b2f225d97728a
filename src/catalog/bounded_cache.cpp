#include "catalog/bounded_cache.h"

#include "platform/file_status.h"

#include <charconv>
#include <cstring>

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
    // The numbers are written first so the key is made in one allocation of
    // its exact length: a scan holds thousands of keys at once.
    char fields[5 * 24];
    std::size_t used = 0;
    const auto field = [&used, &fields](auto value) {
        char buf[24];
        buf[0] = '|';
        const auto r = std::to_chars(buf + 1, buf + sizeof buf, value);
        const std::size_t length = std::size_t(r.ptr - buf);
        if (used + length <= sizeof fields) {
            std::memcpy(fields + used, buf, length);
            used += length;
        }
    };
    field(size);
    field(mtime_ns);
    field(device);
    field(inode);
    field(ctime_ns);
    QString key;
    key.reserve(file_path.size() + qsizetype(used));
    key += file_path;
    key += QLatin1String(fields, qsizetype(used));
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
