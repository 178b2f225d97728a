#pragma once
// Re-encoding one JPEG, WebP or PNG image in place, in its own format, at its
// own size and orientation, with its metadata carried over. The new encoding is
// written beside the image and replaces it only when strictly smaller.
//
// Runs on worker threads; touches no shared state, so calls on different files
// may run at the same time.
#include "catalog/file_timestamps.h"
#include "compress/compression_settings.h"

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace tidyfold {

// True when the file at `path` now holds the new, strictly smaller encoding
// (same format), with the times of `preserve_timestamps` (or those it had when
// the call began) put back. False, with the file's bytes unchanged and no
// temporary file left, when the new encoding is not smaller, when the file was
// changed while it was being re-encoded (its times are then left as they are),
// and on every failure. Writes no log line.
//
// `compression_settings`: a CompressionSettings record (complete or partial,
// laid over the defaults), null for the defaults, or a bare number used as both
// JPEG and WebP quality (ignored when not a whole number).
//
// Files left alone (false, untouched): content in another format than the
// extension says, animated images, JPEG files carrying further images or data
// after the picture (motion photos, multi-picture files), CMYK JPEGs, and files
// this program already re-encoded (see compressed_marker.h).
bool _compress_image(const QString &path, const nlohmann::ordered_json &compression_settings = nullptr,
                     const std::optional<FileTimestamps> &preserve_timestamps = std::nullopt);

// What one call of the re-encoder came to: _compress_image's result, why a
// new, smaller encoding could not be written beside the image or put in its
// place (the system's reason, such as "No space left on device"; empty when
// nothing failed to be written), and why the image itself could not be read
// (such as "Permission denied"; empty when it was read, or left alone before
// its bytes were needed). The image is unchanged whenever either is set.
struct ImageCompressionOutcome {
    bool replaced = false;
    QString write_error;
    QString read_error;
    // Why the image was kept as it is, for the log, when it is a reason the
    // user should see (it has other names); empty otherwise.
    QString kept_reason = {};
};
ImageCompressionOutcome _compress_image_outcome(const QString &path,
                                                const nlohmann::ordered_json &compression_settings = nullptr,
                                                const std::optional<FileTimestamps> &preserve_timestamps = std::nullopt);

// _compress_image for the sort and compress engine, which counts a thrown
// failure as the file's error: an image whose file cannot be opened or read,
// and a new encoding that cannot be written, throw std::runtime_error with the
// system's reason. An encoding that is not smaller, and content that cannot be
// decoded or encoded, stay a plain false. An image
// kept for a reason the user should see gets the line "Image compression
// skipped for NAME: reason" in `log` (text, color).
bool _compress_image_or_throw_write_error(const QString &path, const nlohmann::ordered_json &compression_settings,
                                          const std::optional<FileTimestamps> &preserve_timestamps,
                                          const std::function<void(const QString &, const QString &)> &log = {});

// Working settings of the image re-encoder: the defaults, then the argument
// laid over them as described above.
CompressionSettings _image_compression_settings(const nlohmann::ordered_json &compression_settings);

// The PNG lossless encoder settings of an optimisation level (a whole number,
// 3 when it is not one, clamped to 1..6): zlib level 3, 5, 6, 7, 8, 9 and the
// optimise flag off, off, on, on, on, on.
struct PngLosslessOptions {
    int compress_level = 6;
    bool optimize = true;
    bool operator==(const PngLosslessOptions &) const = default;
};
PngLosslessOptions _png_lossless_save_options(const nlohmann::ordered_json &optimization_level);

// Palette size of the reduced-palette PNG mode: round(96 + 160 q / 100) clamped
// to 96..256, q being the quality (80 when not a whole number) clamped to 0..100.
int _png_quality_color_count(const nlohmann::ordered_json &quality);

// Bytes one call of _compress_image on the file at `path` (of `size` bytes)
// holds at its peak, as a pool of re-encodes budgets it: the file and its new
// encoding, the decode as its header says (image_decode_cost.h), and what the
// encoder keeps whole (all the coefficients of a JPEG written with optimised
// tables, the RGBA picture and palette of a reduced-palette PNG, the whole
// picture a WebP encoder takes). A JPEG's decode and encode run at the same
// time, its rows going from one to the other, and its picture is never held
// whole.
qint64 _image_compression_memory_estimate(const QString &path, qint64 size);

// While alive, each image re-encode runs on `threads` threads of the image
// library (at least 1), as when several files are re-encoded side by side; the
// library's own choice comes back afterwards. One scope at a time.
class ImageThreadsScope {
public:
    explicit ImageThreadsScope(int threads);
    ~ImageThreadsScope();
    ImageThreadsScope(const ImageThreadsScope &) = delete;
    ImageThreadsScope &operator=(const ImageThreadsScope &) = delete;

private:
    int m_before = 0;
};

// Makes sure the image library is started; cheap after the first call.
void _ensure_image_library();

}  // namespace tidyfold
