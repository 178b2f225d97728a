#pragma once
// How the library folder's disk space divides into images, videos and other
// files: the measurement (a walk of the folder tree, safe on any thread) and the
// payload of the disk_space_done signal. Qt Core only.
#include "ops/cancel_event.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace tidyfold {

struct LibraryUsageSummary {
    std::int64_t images = 0;
    std::int64_t videos = 0;
    std::int64_t other = 0;
    std::int64_t image_count = 0;
    std::int64_t video_count = 0;
    std::int64_t other_count = 0;

    bool operator==(const LibraryUsageSummary &) const = default;

    // Keys images, videos, other, image_count, video_count, other_count, in order.
    nlohmann::ordered_json to_json() const;
    QVariantMap to_variant_map() const;
    // Each key read as a whole number; missing, empty or unreadable counts as 0.
    static LibraryUsageSummary from_json(const nlohmann::ordered_json &record);
    static LibraryUsageSummary from_variant_map(const QVariantMap &record);
};

// The result of one usage refresh. Exactly one of summary and error is set.
struct DiskSpaceResult {
    qint64 token = -1;
    std::optional<LibraryUsageSummary> summary;
    std::optional<QString> error;
    bool after_snapshot = false;  // the measurement also becomes the "after" totals
};

// "images", "videos" or "other" for a file name, by its lower-cased extension
// (the part from the last dot; dots at the start of the name begin none).
enum class MediaKind { Image, Video, Other };
MediaKind _library_usage_kind(const QString &file_name);

// Walks root_folder top-down (files of a folder before its subfolders), adding up
// sizes and counts by kind. Symbolic links to folders are not entered, symbolic
// links to files count with their target's size, trash folders
// (_is_recycle_bin_path) are skipped with their subtrees, unreadable files and
// folders are skipped. A missing folder or one inside a trash gives zeros. With a cancel event the walk stops at
// the next folder or file once it is set, returning the totals so far.
LibraryUsageSummary _library_folder_size_summary(const QString &root_folder,
                                                 const CancelEvent &cancel_event = {});

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::LibraryUsageSummary)
Q_DECLARE_METATYPE(tidyfold::DiskSpaceResult)
