/*
 * Ties a mark to one state of a file by storing "size:mtime" in a user attribute and later
 * comparing it with a freshly built text. Both directions go through the same identity builder, so
 * changing its format makes earlier marks mismatch.
 */
#include "compress/compressed_marker.h"

#include "platform/file_attributes.h"

#include <QFile>
#include <filesystem>
#include <optional>

namespace tidyfold {

namespace {

std::optional<QByteArray> current_identity(const QString &path)
{
    std::error_code ec;
    const std::filesystem::path p(QFile::encodeName(path).toStdString());
    if (!std::filesystem::is_regular_file(p, ec) || ec)
        return std::nullopt;
    const auto size = std::filesystem::file_size(p, ec);
    if (ec)
        return std::nullopt;
    const auto mtime = std::filesystem::last_write_time(p, ec);
    if (ec)
        return std::nullopt;
    // The count runs from the file clock's own epoch, which need not be the Unix one, so compare
    // it only with values built here.
    const auto ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
    return QByteArray::number(qulonglong(size)) + ':' + QByteArray::number(qlonglong(ticks));
}

}  // namespace

bool _is_marked_compressed(const QString &path)
{
    const auto mark = platform::user_attribute(path, COMPRESSED_MARK_ATTRIBUTE);
    if (!mark)
        return false;
    const auto identity = current_identity(path);
    return identity && *identity == *mark;
}

// Call this once the file has its final content and times; a later write changes the identity and
// voids the mark.
bool _mark_compressed(const QString &path)
{
    const auto identity = current_identity(path);
    return identity && platform::set_user_attribute(path, COMPRESSED_MARK_ATTRIBUTE, *identity);
}

}  // namespace tidyfold
