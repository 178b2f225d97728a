/*
 * Adds up the bytes and number of files in a folder tree by media kind, and converts the totals to
 * and from JSON and variant maps. The walk keeps its own stack of folders; each regular file is
 * sorted by its extension into one size and one count. A cancelled walk returns what it has so
 * far, with nothing in the summary to mark it as partial. Both map formats use the same six keys,
 * so writers and readers must change together.
 */
#include "sorting/library_usage.h"

#include "app/constants.h"
#include "catalog/scan_catalog.h"
#include "platform/file_status.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace tidyfold {

namespace {

std::int64_t count_from_json(const nlohmann::ordered_json &record, const char *key)
{
    if (!record.is_object())
        return 0;
    const auto it = record.find(key);
    if (it == record.end())
        return 0;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number_unsigned())
        return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
    // Converting a double outside the 64-bit range is undefined, so it is clamped just inside the
    // limit of about 9.22e18. Fractions are cut, 3.9 giving 3; NaN and infinity fall through to 0.
    if (it->is_number_float() && std::isfinite(it->get<double>()))
        return static_cast<std::int64_t>(std::clamp(it->get<double>(), -9.2e18, 9.2e18));
    // The whole trimmed string must be a number: " 42 " gives 42, "42 MB" gives 0.
    if (it->is_string()) {
        bool ok = false;
        const qlonglong v = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? v : 0;
    }
    return 0;
}

// A missing key yields an invalid QVariant, whose conversion clears ok and so gives 0.
std::int64_t count_from_variant(const QVariantMap &record, const char *key)
{
    bool ok = false;
    const qlonglong v = record.value(QLatin1String(key)).toLongLong(&ok);
    return ok ? v : 0;
}

}  // namespace

nlohmann::ordered_json LibraryUsageSummary::to_json() const
{
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["images"] = images;
    record["videos"] = videos;
    record["other"] = other;
    record["image_count"] = image_count;
    record["video_count"] = video_count;
    record["other_count"] = other_count;
    return record;
}

QVariantMap LibraryUsageSummary::to_variant_map() const
{
    // std::int64_t can be long where qint64 is long long, and QVariant has no constructor for
    // long; hence the casts.
    return {{QStringLiteral("images"), qint64(images)},
            {QStringLiteral("videos"), qint64(videos)},
            {QStringLiteral("other"), qint64(other)},
            {QStringLiteral("image_count"), qint64(image_count)},
            {QStringLiteral("video_count"), qint64(video_count)},
            {QStringLiteral("other_count"), qint64(other_count)}};
}

LibraryUsageSummary LibraryUsageSummary::from_json(const nlohmann::ordered_json &record)
{
    // The values are matched by position, so they must follow the order in which the struct
    // declares its members. The same holds in from_variant_map().
    return {count_from_json(record, "images"),      count_from_json(record, "videos"),
            count_from_json(record, "other"),       count_from_json(record, "image_count"),
            count_from_json(record, "video_count"), count_from_json(record, "other_count")};
}

LibraryUsageSummary LibraryUsageSummary::from_variant_map(const QVariantMap &record)
{
    return {count_from_variant(record, "images"),      count_from_variant(record, "videos"),
            count_from_variant(record, "other"),       count_from_variant(record, "image_count"),
            count_from_variant(record, "video_count"), count_from_variant(record, "other_count")};
}

MediaKind _library_usage_kind(const QString &file_name)
{
    // Leading dots are passed over so that a hidden file's name is not taken for an extension:
    // ".jpg" has start 1 and dot 0, hence Other, while "..a.JPG" has start 2 and dot 3, hence
    // ".jpg".
    qsizetype start = 0;
    while (start < file_name.size() && file_name[start] == QLatin1Char('.'))
        ++start;
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    // This also covers a name without a dot, where lastIndexOf() gives -1.
    if (dot < start)
        return MediaKind::Other;
    const QString ext = file_name.mid(dot).toLower();
    if (IMAGE_EXTENSIONS.contains(ext))
        return MediaKind::Image;
    if (VIDEO_EXTENSIONS.contains(ext))
        return MediaKind::Video;
    return MediaKind::Other;
}

LibraryUsageSummary _library_folder_size_summary(const QString &root_folder, const CancelEvent &cancel_event)
{
    LibraryUsageSummary summary;
    if (root_folder.isEmpty() || !QFileInfo(root_folder).isDir())
        return summary;
    if (_is_recycle_bin_path(root_folder))
        return summary;

    std::vector<QString> stack{root_folder};
    // A folder reached again under another name (a bind mount inside the
    // library, a parent mounted below itself) is counted once.
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited;  // device, inode
    while (!stack.empty()) {
        if (is_cancelled(cancel_event))
            break;
        // The path must be taken out before pop_back() destroys the element.
        const QString folder = std::move(stack.back());
        stack.pop_back();
        // A folder whose status cannot be read is still walked, just without the check for
        // repeats.
        if (const auto status = platform::file_status(folder, folder == root_folder);  // the root may be a link
            status && !visited.insert({status->device, status->inode}).second)
            continue;

        QStringList subfolders;
        // Without the Subdirectories flag the iterator lists this folder alone; going deeper is
        // left to the stack.
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        bool stopped = false;
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isDir()) {
                // A link to a folder is neither entered nor counted as a file.
                if (!info.isSymLink() && !_is_recycle_bin_path(info.filePath()))
                    subfolders.append(info.filePath());
                continue;
            }
            // Asked for each file as well, since a single folder may hold very many. The break
            // ends only the inner loop, so stopped carries the request to the outer one.
            if (is_cancelled(cancel_event)) {
                stopped = true;
                break;
            }
            // Regular files only: a fifo, socket or device named like a photo
            // holds no bytes of the library. isFile() follows links, so a link
            // counts with its target's size, and a dangling one not at all.
            if (!info.isFile())
                continue;
            // A negative size would lower the totals, so it counts as 0.
            const std::int64_t size = std::max<std::int64_t>(0, info.size());
            switch (_library_usage_kind(info.fileName())) {
            case MediaKind::Image:
                summary.images += size;
                ++summary.image_count;
                break;
            case MediaKind::Video:
                summary.videos += size;
                ++summary.video_count;
                break;
            case MediaKind::Other:
                summary.other += size;
                ++summary.other_count;
                break;
            }
        }
        if (stopped)
            break;
        // Pushing in reverse makes the first subfolder come off first: a, b, c are pushed as c, b,
        // a, and everything below a is walked before b.
        for (auto sub = subfolders.crbegin(); sub != subfolders.crend(); ++sub)
            stack.push_back(*sub);
    }
    return summary;
}

}  // namespace tidyfold
