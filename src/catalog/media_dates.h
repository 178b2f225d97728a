#pragma once
// The capture date and camera of a media file: EXIF tags of images first, then
// the creation times that ffprobe reports for videos, then the file times.
#include "catalog/bounded_cache.h"
#include "catalog/media_datetime.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <atomic>
#include <optional>

namespace tidyfold {

// How the date reader reaches ffprobe: where it is (looked up afresh per call)
// and one run of it (trimmed standard output, "" on any failure).
struct FfprobeAccess {
    std::function<std::optional<QString>()> ffprobe_path;
    std::function<QString(const QString &ffprobe_path, const QStringList &args)> ffprobe_value;
};

inline const QString UNKNOWN_CAMERA = QStringLiteral("Unknown Camera");

// Stateless but for the shared EXIF cache; callable from any thread.
class MediaMetadata {
public:
    explicit MediaMetadata(std::shared_ptr<MetadataCaches> caches = std::make_shared<MetadataCaches>(),
                           FfprobeAccess ffprobe = {});

    // Always gives a date: the first valid EXIF date in tag preference order;
    // else the earliest valid video or file-system time; else the modification
    // time as it is; else now.
    MediaDateTime _get_file_date(const QString &file_path) const;
    // "Make Model", trimmed, or "Unknown Camera".
    QString _get_camera(const QString &file_path) const;

    QList<MediaDateTime> _exif_media_datetimes(const QString &file_path) const;
    QList<MediaDateTime> _ffprobe_media_datetimes(const QString &file_path) const;
    QList<MediaDateTime> _filesystem_media_datetimes(const QString &file_path) const;

    // EXIF tags of a JPEG, PNG or WebP file (cached by path signature); null when
    // the file has none, is of another kind, or cannot be read.
    ExifTagMap _get_exif_data(const QString &file_path) const;

    const std::shared_ptr<MetadataCaches> &caches() const { return m_caches; }
    // How many files were opened for their EXIF tags (tests and benchmarks).
    std::int64_t exif_reads() const { return m_exif_reads->load(); }

private:
    std::shared_ptr<MetadataCaches> m_caches;
    FfprobeAccess m_ffprobe;
    std::shared_ptr<std::atomic<std::int64_t>> m_exif_reads;
};

// Reads the five EXIF tags straight from a file (no cache).
ExifTagMap read_exif_tags(const QString &file_path);

}  // namespace tidyfold
