/*
 * Works out when a photo or video was taken and with which camera. EXIF tags are read through
 * Exiv2 and kept in a shared cache under a lock, so the date and camera lookups draw on the same
 * map. A date is sought in the EXIF tags first, then as the earliest of the ffprobe and file
 * system times, and last from the modification time or the clock.
 */
#include "catalog/media_dates.h"

#include "app/constants.h"
#include "catalog/descriptor_io.h"
#include "catalog/scan_entry.h"
#include "platform/file_status.h"
#include "platform/regular_file.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <mutex>

namespace tidyfold {

namespace {

void prepare_exiv2()
{
    static std::once_flag once;
    // Threads arriving during the first call wait here until the setup is done, so none of them
    // reaches Exiv2 half prepared.
    std::call_once(once, [] {
        // The log level is global to Exiv2, so this silences it for the whole program.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // The XMP parser keeps global state; set it up once before threads use it.
        Exiv2::XmpParser::initialize();
    });
}

struct TagName {
    std::uint16_t number;
    const char *name;
};

// The tags read, by number: a writer may put any of them in IFD0 or in the
// Exif sub-directory, so both are searched.
constexpr TagName TAGS[] = {
    {271, "Make"},
    {272, "Model"},
    {306, "DateTime"},
    {36867, "DateTimeOriginal"},
    {36868, "DateTimeDigitized"},
};

// Null means the tag is not one of those wanted, and the caller skips it.
const char *tag_name(std::uint16_t number)
{
    for (const TagName &tag : TAGS) {
        if (tag.number == number)
            return tag.name;
    }
    return nullptr;
}

}  // namespace

ExifTagMap read_exif_tags(const QString &file_path)
{
    prepare_exiv2();
    try {
        Exiv2::BasicIo::AutoPtr io = open_regular_exif_io(file_path);
        if (!io.get())
            return nullptr;
        // The factory takes over the AutoPtr, which leaves io empty; it must not be used after
        // this line.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
        if (!image.get())
            return nullptr;
        const std::string mime = image->mimeType();
        // The type comes from the file's content, not its extension: a TIFF named .jpg is turned
        // away here.
        if (mime != "image/jpeg" && mime != "image/png" && mime != "image/webp")
            return nullptr;
        // exifData() stays empty until the metadata has been read.
        image->readMetadata();
        const Exiv2::ExifData &exif = image->exifData();
        if (exif.empty())
            return nullptr;
        auto tags = std::make_shared<QHash<QString, QString>>();
        // IFD0 and the Exif sub-directory merged; where both hold a tag, the
        // Exif sub-directory's value wins.
        QHash<QString, bool> from_exif_directory;
        for (const Exiv2::Exifdatum &datum : exif) {
            const std::string group = datum.groupName();
            // Exiv2 calls the Exif sub-directory "Photo" and IFD0 "Image". Other groups are
            // skipped, among them the thumbnail's, which can carry tags with the same numbers.
            const bool exif_directory = group == "Photo";
            if (!exif_directory && group != "Image")
                continue;
            const char *name = tag_name(datum.tag());
            if (!name)
                continue;
            const QString key = QString::fromLatin1(name);
            // Makes the result independent of the order of the tags: a DateTime from "Photo" is
            // kept when one from "Image" follows, and replaces it when "Image" came first.
            if (from_exif_directory.value(key, false) && !exif_directory)
                continue;
            tags->insert(key, QString::fromUtf8(datum.toString().c_str()));
            from_exif_directory.insert(key, exif_directory);
        }
        // The map may be empty when the file has EXIF data but none of the wanted tags; callers
        // then find nothing under the names they look up.
        return tags;
    } catch (const std::exception &) {
        // Exiv2 throws on damaged files, and so does the reader beneath it when the file has
        // shrunk; both count as a file without tags.
        return nullptr;
    }
}

// The caches and the read counter are held by shared pointer, so copies of this object share them.
MediaMetadata::MediaMetadata(std::shared_ptr<MetadataCaches> caches, FfprobeAccess ffprobe)
    : m_caches(std::move(caches)), m_ffprobe(std::move(ffprobe)),
      m_exif_reads(std::make_shared<std::atomic<std::int64_t>>(0))
{
}

ExifTagMap MediaMetadata::_get_exif_data(const QString &file_path) const
{
    const QString key = _path_signature_key(file_path);
    // Without a key the file is read afresh on every call and nothing is stored.
    if (!key.isEmpty()) {
        std::lock_guard<std::mutex> lock(m_caches->_cache_lock);
        // The hit points into the cache, so it is copied out while the lock is still held.
        if (const ExifTagMap *hit = m_caches->_exif_cache.find_and_touch(key))
            return *hit;
    }
    // The read runs outside the lock so that a slow disk does not hold up other threads. Two
    // threads missing the same key may both read the file, and both reads are counted.
    m_exif_reads->fetch_add(1);
    ExifTagMap result = read_exif_tags(file_path);
    if (!key.isEmpty()) {
        std::lock_guard<std::mutex> lock(m_caches->_cache_lock);
        // A null result is stored too, so a file without tags is not opened again while its key
        // stays in the cache.
        _bounded_cache_put(m_caches->_exif_cache, key, result, m_caches->_exif_cache_limit);
    }
    return result;
}

QList<MediaDateTime> MediaMetadata::_exif_media_datetimes(const QString &file_path) const
{
    QList<MediaDateTime> out;
    if (!IMAGE_EXTENSIONS.contains(_extension_of_path(file_path)))
        return out;
    const ExifTagMap tags = _get_exif_data(file_path);
    if (!tags)
        return out;
    // The order matters: _get_file_date takes the first valid entry, so the moment of capture
    // comes before digitizing and before the last change.
    for (const char *name : {"DateTimeOriginal", "DateTimeDigitized", "DateTime"}) {
        const auto it = tags->constFind(QString::fromLatin1(name));
        if (it == tags->constEnd())
            continue;
        if (const auto dt = _normalize_media_datetime(it.value()))
            out.append(*dt);
    }
    return out;
}

QList<MediaDateTime> MediaMetadata::_ffprobe_media_datetimes(const QString &file_path) const
{
    QList<MediaDateTime> out;
    if (!VIDEO_EXTENSIONS.contains(_extension_of_path(file_path)))
        return out;
    if (!m_ffprobe.ffprobe_path || !m_ffprobe.ffprobe_value)
        return out;
    const std::optional<QString> ffprobe = m_ffprobe.ffprobe_path();
    if (!ffprobe || ffprobe->isEmpty())
        return out;
    // ffprobe would wait in open() on a fifo in the video's place until its
    // time runs out; only a regular file is handed to it.
    if (!platform::open_regular_file(file_path).ok())
        return out;
    // The container and its streams may each hold a creation time, and these options print the
    // bare values one to a line, so several lines can come back.
    const QString text = m_ffprobe.ffprobe_value(
        *ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("format_tags=creation_time:stream_tags=creation_time"), QStringLiteral("-of"),
                   QStringLiteral("default=noprint_wrappers=1:nokey=1"), file_path});
    // "\r\n" stands first so that the pair counts as one break and not two.
    static const QRegularExpression line_break(QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029]"));
    for (const QString &line : text.split(line_break)) {
        if (const auto dt = _normalize_media_datetime(line))
            out.append(*dt);
    }
    return out;
}

QList<MediaDateTime> MediaMetadata::_filesystem_media_datetimes(const QString &file_path) const
{
    QList<MediaDateTime> out;
    const auto st = platform::file_status(file_path, true);
    if (!st)
        return out;
    std::vector<std::int64_t> times;
    if (st->btime_ns)
        times.push_back(*st->btime_ns);
    times.push_back(st->ctime_ns);
    times.push_back(st->mtime_ns);
    for (std::int64_t ns : times) {
        // Zero or less means 1970 or earlier, which is taken as no real date; an mtime of 0 would
        // otherwise win as the earliest.
        if (ns <= 0)
            continue;
        if (const auto dt = MediaDateTime::from_unix_ns_local(ns))
            out.append(*dt);
    }
    return out;
}

MediaDateTime MediaMetadata::_get_file_date(const QString &file_path) const
{
    // A valid EXIF date ends the search, even if another source holds an earlier one, and ffprobe
    // is then not run.
    for (const MediaDateTime &dt : _exif_media_datetimes(file_path))
        if (_is_valid_media_datetime(dt))
            return dt;
    std::optional<MediaDateTime> earliest;
    // Copying a file renews some of its times, so the earliest is taken: a creation time of 2020
    // beats file times of 2023.
    QList<MediaDateTime> candidates = _ffprobe_media_datetimes(file_path);
    candidates += _filesystem_media_datetimes(file_path);
    for (const MediaDateTime &dt : candidates)
        if (_is_valid_media_datetime(dt) && (!earliest || dt < *earliest))
            earliest = dt;
    if (earliest)
        return *earliest;
    // Reached when no candidate was valid. The modification time is now taken without that test,
    // and the clock serves if even this cannot be had.
    if (const auto st = platform::file_status(file_path, true))
        if (const auto dt = MediaDateTime::from_unix_ns_local(st->mtime_ns))
            return *dt;
    return MediaDateTime::now_local();
}

QString MediaMetadata::_get_camera(const QString &file_path) const
{
    const ExifTagMap tags = _get_exif_data(file_path);
    if (!tags)
        return UNKNOWN_CAMERA;
    // A missing tag reads as empty text, and the outer trim removes the joining space: no make and
    // model "X100" give "X100", and neither gives an empty text.
    const QString text =
        (tags->value(QStringLiteral("Make")).trimmed() + QLatin1Char(' ') + tags->value(QStringLiteral("Model")).trimmed())
            .trimmed();
    return text.isEmpty() ? UNKNOWN_CAMERA : text;
}

}  // namespace tidyfold
