#include "compress/image_compression.h"

#include "app/constants.h"
#include "app/image_decode_cost.h"
#include "app/image_header.h"
#include "compress/compressed_marker.h"
#include "compress/image_codec.h"
#include "compress/image_integrity.h"
#include "compress/jpeg_writer.h"
#include "compress/source_identity.h"
#include "ops/deferred_log.h"
#include "platform/fd_io.h"
#include "platform/file_replace.h"
#include "platform/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vips/vips8>

namespace tidyfold {

namespace {

using vips::VImage;

enum class ImageKind { Jpeg, Webp, Png, Other };

ImageKind kind_of_extension(const QString &ext)
{
    if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg"))
        return ImageKind::Jpeg;
    if (ext == QLatin1String(".webp"))
        return ImageKind::Webp;
    if (ext == QLatin1String(".png"))
        return ImageKind::Png;
    return ImageKind::Other;
}

ImageKind kind_of_loader(const char *loader)
{
    if (!loader)
        return ImageKind::Other;
    const QByteArray name = QByteArray(loader).toLower();
    if (name.contains("jpeg"))
        return ImageKind::Jpeg;
    if (name.contains("webp"))
        return ImageKind::Webp;
    if (name.contains("png"))
        return ImageKind::Png;
    return ImageKind::Other;
}

int free_g_buffer(void *data, void *)
{
    g_free(data);
    return 0;
}

// A source over a private copy of the bytes: the image library may keep it
// after the call, and the file itself is never held open.
vips::VSource memory_source(const QByteArray &bytes)
{
    void *copy = g_memdup2(bytes.constData(), gsize(bytes.size()));
    VipsBlob *blob = vips_blob_new(free_g_buffer, copy, size_t(bytes.size()));
    VipsSource *source = vips_source_new_from_blob(blob);
    vips_area_unref(VIPS_AREA(blob));
    if (!source)
        throw vips::VError();
    return vips::VSource(source);
}

// The whole file in a buffer that the image library owns (a source over it),
// a view of the same bytes for our own parsing (valid while the source lives),
// and who the file was when it was opened. Nothing when the file cannot be read
// or changes size; *error then holds the system's reason when opening or
// reading it failed (such as "Permission denied"), and stays empty otherwise.
struct FileSource {
    vips::VSource source;
    QByteArray view;
    SourceIdentity identity;
};

std::optional<FileSource> read_file_source(const QString &path, qint64 expected_size, QString *error)
{
    QFile file(path);
    if (expected_size <= 0)
        return std::nullopt;
    // Opened without waiting, and read only when it is a regular file: a fifo
    // in an image's place would hold the run for ever.
    if (!platform::open_regular_qfile(file, path, error))
        return std::nullopt;
    // Taken before the first byte is read: a write during the read moves the
    // change time past it, and the check before the replace sees it.
    const std::optional<SourceIdentity> identity = _source_identity_of_descriptor(file.handle());
    if (!identity || identity->size != expected_size)
        return std::nullopt;
    char *buffer = static_cast<char *>(g_malloc(gsize(expected_size)));
    qint64 done = 0;
    while (done < expected_size) {
        const qint64 n = file.read(buffer + done, expected_size - done);
        if (n < 0) {
            *error = file.errorString();
            g_free(buffer);
            return std::nullopt;
        }
        if (n == 0)
            break;
        done += n;
    }
    char extra = 0;
    if (done != expected_size || file.read(&extra, 1) != 0) {
        g_free(buffer);
        return std::nullopt;  // changing under us
    }
    VipsBlob *blob = vips_blob_new(free_g_buffer, buffer, size_t(expected_size));
    VipsSource *source = vips_source_new_from_blob(blob);
    vips_area_unref(VIPS_AREA(blob));
    if (!source)
        throw vips::VError();
    return FileSource{vips::VSource(source), QByteArray::fromRawData(buffer, qsizetype(expected_size)), *identity};
}

QByteArray take_blob(VipsBlob *blob)
{
    size_t length = 0;
    const void *data = vips_blob_get(blob, &length);
    QByteArray bytes(static_cast<const char *>(data), qsizetype(length));
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

qint64 required_whole(const CompressionSettings &settings, const char *key)
{
    const auto value = _json_whole_number(settings.value(key, nlohmann::ordered_json()));
    if (!value)
        throw std::invalid_argument(std::string("invalid ") + key);
    return *value;
}

// A JPEG re-encoded as it is decoded: each row the decoder gives goes
// straight into the encoder, so the decoded picture is never held whole. The
// size and bands are the ones the image library's header gave, which the
// decode must match.
struct StreamedJpeg {
    int width = 0;
    int height = 0;
    int bands = 0;
    JpegWriteOptions options;
    JpegRowWriter writer;
};

int plan_streamed(void *context, const JpegDecodeLayout &layout)
{
    const auto &jpeg = *static_cast<const StreamedJpeg *>(context);
    const bool same = layout.width == jpeg.width && layout.height == jpeg.height &&
                      layout.components == jpeg.bands && layout.precision == 8;
    return same ? 1 : 0;
}

bool begin_streamed(void *context, int width, int height, int bands)
{
    auto &jpeg = *static_cast<StreamedJpeg *>(context);
    if (width != jpeg.width || height != jpeg.height || bands != jpeg.bands)
        return false;
    return jpeg.writer.start(width, height, bands, jpeg.options);
}

void row_streamed(void *context, int, const unsigned char *row)
{
    // A failed encoder takes no more rows and says so when it is finished.
    static_cast<StreamedJpeg *>(context)->writer.write_row(row);
}

// The encoder set up as the image library's JPEG encoder would be for these
// settings, with the metadata its loader gave `header` that the encoder
// writes (XMP, IPTC, ICC profile). 4:2:2, which the library's encoder cannot
// do, is written the same way with that sampling. Unlike the library's
// encoder, which leaves an XMP packet of more than 60,000 bytes out, every
// packet the source held is written.
JpegWriteOptions jpeg_write_options(const CompressionSettings &settings, const VImage &header)
{
    JpegWriteOptions options;
    // A hand-edited quality beyond the encoder's scale means its nearest end.
    options.quality = int(std::clamp<qint64>(required_whole(settings, KEY_JPEG_QUALITY), 1, 100));
    // Only a JSON true switches progressive encoding on: the text "false" must not.
    const nlohmann::ordered_json progressive_value = settings.value(KEY_JPEG_PROGRESSIVE, nlohmann::ordered_json(true));
    options.progressive = progressive_value.is_boolean() && progressive_value.get<bool>();
    const QString subsampling =
        _json_text(settings.value(KEY_JPEG_SUBSAMPLING, nlohmann::ordered_json("auto"))).trimmed().toLower();
    if (subsampling == QLatin1String("422") && header.bands() == 3)
        options.chroma = JpegChroma::Half;
    else if (subsampling == QLatin1String("444"))
        options.chroma = JpegChroma::Full;
    else if (subsampling == QLatin1String("420"))
        options.chroma = JpegChroma::Quarter;
    else
        // The encoder's own choice: full chroma from quality 90 up.
        options.chroma = options.quality >= 90 ? JpegChroma::Full : JpegChroma::Quarter;
    options.xmp = _image_blob_field(header, VIPS_META_XMP_NAME).value_or(QByteArray());
    options.iptc = _image_blob_field(header, VIPS_META_IPTC_NAME).value_or(QByteArray());
    // As the library's encoder does, a profile that does not fit the picture
    // (an RGB profile on a grey one) or cannot be read is not written.
    if (auto icc = _image_blob_field(header, VIPS_META_ICC_NAME);
        icc && vips_icc_is_compatible_profile(header.get_image(), icc->constData(), size_t(icc->size())))
        options.icc = *icc;
    return options;
}

quint32 le32(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) | (quint32(quint8(bytes[at + 1])) << 8) | (quint32(quint8(bytes[at + 2])) << 16) |
           (quint32(quint8(bytes[at + 3])) << 24);
}

QByteArray le32_bytes(quint32 value)
{
    const char b[4] = {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF), char(value >> 24)};
    return QByteArray(b, 4);
}

// The image library writes a WebP file's EXIF chunk as a JPEG carries EXIF,
// behind the "Exif\0\0" identifier; the WebP container holds the TIFF data
// alone, so the identifier is taken out (and the sizes mended).
QByteArray webp_exif_without_identifier(const QByteArray &webp)
{
    static const QByteArray identifier("Exif\0\0", 6);
    if (webp.size() < 12 || !webp.startsWith("RIFF") || webp.mid(8, 4) != "WEBP")
        return webp;
    QByteArray out = webp.left(12);
    bool changed = false;
    qsizetype pos = 12;
    while (pos + 8 <= webp.size()) {
        const QByteArray type = webp.mid(pos, 4);
        const qsizetype length = qsizetype(le32(webp, pos + 4));
        if (length > webp.size() - pos - 8)
            return webp;  // not the layout expected: left as the encoder wrote it
        QByteArray payload = webp.mid(pos + 8, length);
        if (type == "EXIF" && payload.startsWith(identifier)) {
            payload.remove(0, identifier.size());
            changed = true;
        }
        out += type + le32_bytes(quint32(payload.size())) + payload;
        if (payload.size() % 2)
            out += '\0';
        pos += 8 + length + (length % 2);
    }
    if (!changed || pos != webp.size())
        return webp;
    out.replace(4, 4, le32_bytes(quint32(out.size() - 8)));
    return out;
}

QByteArray encode_webp(const VImage &img, const CompressionSettings &settings)
{
    const qint64 quality = std::clamp<qint64>(required_whole(settings, KEY_WEBP_QUALITY), 0, 100);
    return webp_exif_without_identifier(take_blob(img.webpsave_buffer(
        VImage::option()->set("Q", int(quality))->set("lossless", false)->set("effort", 6))));
}

// The new encoding must be a readable image of the same size before it may
// replace anything.
void check_encoding(const QByteArray &encoded, int width, int height)
{
    const VImage check = VImage::new_from_source(memory_source(encoded), "");
    if (check.width() != width || check.height() != height)
        throw std::runtime_error("the new encoding does not match the image");
}

void remove_quietly(const QString &path)
{
    if (!path.isEmpty() && QFileInfo::exists(path))
        QFile::remove(path);
}

// A new encoding that could not be written: the system's reason.
ImageCompressionOutcome write_failure(int code)
{
    return {false, code != 0 ? platform::errno_text(code) : QStringLiteral("cannot write the new encoding"), {}, {}};
}

// Removes the temporary file on every way out unless it replaced the image.
struct TempFileGuard {
    QString path;
    bool moved = false;
    ~TempFileGuard()
    {
        if (!moved)
            remove_quietly(path);
    }
};

}  // namespace

void _ensure_image_library()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!start_image_library())
            throw std::runtime_error("cannot start the image library");
        // The operation cache would keep source images (and their bytes)
        // alive between calls and answer a later call on a changed file from
        // memory; every call here works on a file that may just have changed.
        vips_cache_set_max(0);
#ifdef __GLIBC__
        // Buffers of a megabyte and more (file bytes, encodings, pixels) are
        // mapped on their own and go back to the system when freed. Left to
        // the per-thread heaps, several re-encodes side by side leave each
        // heap at its own high-water mark, and the process grows by half.
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    });
}

CompressionSettings _image_compression_settings(const nlohmann::ordered_json &compression_settings)
{
    if (compression_settings.is_object() || compression_settings.is_null())
        return _overlay_compression_settings(compression_settings);
    CompressionSettings settings = _default_sort_compression_settings();
    if (const auto quality = _json_whole_number(compression_settings)) {
        settings[KEY_JPEG_QUALITY] = *quality;
        settings[KEY_WEBP_QUALITY] = *quality;
    }
    return settings;
}

PngLosslessOptions _png_lossless_save_options(const nlohmann::ordered_json &optimization_level)
{
    static constexpr int ZLIB_LEVELS[6] = {3, 5, 6, 7, 8, 9};
    const qint64 level = std::clamp<qint64>(_json_whole_number(optimization_level).value_or(3), 1, 6);
    return PngLosslessOptions{ZLIB_LEVELS[level - 1], level >= 3};
}

int _png_quality_color_count(const nlohmann::ordered_json &quality)
{
    const qint64 q = std::clamp<qint64>(_json_whole_number(quality).value_or(80), 0, 100);
    const long colors = std::lround(96.0 + 160.0 * double(q) / 100.0);
    return int(std::clamp<long>(colors, 96, 256));
}

ImageThreadsScope::ImageThreadsScope(int threads)
{
    _ensure_image_library();
    m_before = vips_concurrency_get();
    vips_concurrency_set(std::max(1, threads));
}

ImageThreadsScope::~ImageThreadsScope() { vips_concurrency_set(m_before); }

qint64 _image_compression_memory_estimate(const QString &path, qint64 size)
{
    // The file's bytes and the new encoding are held whole, and the decode
    // holds what its header says (image_decode_cost.h).
    constexpr qint64 STREAMING = qint64(8) << 20;
    const qint64 held = 2 * std::max<qint64>(0, size) + STREAMING;
    const ImageKind kind = kind_of_extension(QLatin1Char('.') + QFileInfo(path).suffix().toLower());
    const std::optional<ImageDecodeHeader> header = read_image_decode_header(path);
    if (!header)
        return held + unknown_image_decode_cost();
    // A picture above the pixel limit is refused once its header is read.
    const bool refused = image_header_above_pixel_limit(*header);
    const qint64 pixels = refused ? 0 : header->width * header->height;
    const qint64 decode = image_decode_cost(*header);
    if (kind == ImageKind::Png) {
        // A PNG written with a reduced palette holds its pixels whole, as
        // 8-bit RGBA and as palette indices. A header's two 32-bit sides
        // could pass the range of 64 bits: each is taken up to the limit.
        const qint64 palette = 5 * std::min(std::min(header->width, MAX_IMAGE_PIXELS) *
                                                std::min(header->height, MAX_IMAGE_PIXELS),
                                            MAX_IMAGE_PIXELS);
        return held + palette + (refused ? 0 : decode);
    }
    if (kind == ImageKind::Jpeg) {
        // The decoded rows go straight into the encoder, so the decode and
        // the encoder hold their memory at the same time, and no picture is
        // held whole. The encoder writes optimised Huffman tables, so it
        // keeps all the coefficients of the new picture, 2 bytes a sample at
        // most (4:4:4).
        const qint64 bands = header->components == 1 ? 1 : 3;
        return held + decode + 2 * bands * pixels;
    }
    // The WebP encoder takes the whole picture, 4 bytes a pixel, and makes
    // its own planes of it.
    return held + decode + 6 * pixels;
}

ImageCompressionOutcome _compress_image_outcome(const QString &path, const nlohmann::ordered_json &compression_settings,
                                                const std::optional<FileTimestamps> &preserve_timestamps)
{
    const QFileInfo info(path);
    const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix().toLower();
    const ImageKind kind = kind_of_extension(ext);
    if (kind == ImageKind::Other)
        return {};

    TempFileGuard temp;
    try {
        _ensure_image_library();
        const CompressionSettings settings = _image_compression_settings(compression_settings);
        if (!info.isFile() || _is_marked_compressed(path))
            return {};
        // Only a file the user may change is replaced, and only by one that
        // keeps its owner and group.
        if (const QString refused = platform::replacement_refusal(path); !refused.isEmpty())
            return {false, {}, {}, refused};

        const qint64 size_before = info.size();
        const std::optional<FileTimestamps> times = (preserve_timestamps && !preserve_timestamps->empty())
                                                        ? preserve_timestamps
                                                        : _capture_file_timestamps(path);

        QString read_error;
        const std::optional<FileSource> file = read_file_source(path, size_before, &read_error);
        if (!file)
            return {false, {}, read_error};
        // A file with other names keeps its bytes under all of them.
        if (file->identity.links > 1)
            return {false, {}, {}, OTHER_NAMES_KEPT_REASON};
        const vips::VSource &source = file->source;
        const QByteArray &bytes = file->view;

        // The content must be what the extension says: a PNG named .jpg is
        // not turned into a JPEG.
        if (kind_of_loader(vips_foreign_find_load_source(source.get_source())) != kind)
            return {};

        // A damaged PNG (a bad checksum, cut short) stays byte for byte, as
        // the strict image check would have it. A JPEG's markers are walked
        // by its layout below and its data read to the end marker by its one
        // decode, which judge the same faults; a WebP has no walk of its own.
        if (kind == ImageKind::Png && !verify_image_structure_of(bytes).isEmpty())
            return {};

        QList<png::Chunk> png_source;
        if (kind == ImageKind::Jpeg) {
            // Nothing beyond the one picture may be lost: no motion-photo video
            // or further images after it, no truncated picture.
            const JpegLayout layout = _jpeg_layout(bytes);
            if (!layout.valid || layout.multi_picture || layout.trailing_bytes > 0)
                return {};
        } else if (kind == ImageKind::Png) {
            const auto chunks = png::parse_chunks(bytes);
            if (!chunks || _png_is_animated(*chunks))
                return {};
            // Bytes after the end chunk (a second picture, a tool's trailer)
            // would be lost: such a file stays byte for byte, as a JPEG with
            // data after its end marker does.
            qsizetype chunk_bytes = png::SIGNATURE.size();
            for (const png::Chunk &chunk : *chunks)
                chunk_bytes += 12 + chunk.data.size();
            if (chunk_bytes < bytes.size())
                return {};
            png_source = *chunks;
        }

        QByteArray encoded;
        int width = 0;
        int height = 0;
        {
            // Every image is decoded once and encoded once. A WebP or PNG
            // streams through the codec; only a PNG with an alpha channel is
            // read once more before, to learn whether any pixel is translucent.
            // A JPEG is decoded by the JPEG library, row by row into its
            // encoder, and read to the end marker, so that the decode also
            // says whether the decoder had to fill anything in; only its
            // header is read by the codec. The encoding of a damaged picture
            // is dropped before anything is written.
            const auto open_streamed = [&] {
                auto options = VImage::option()
                                   ->set("fail_on", image_damage_fail_on(kind == ImageKind::Jpeg))
                                   ->set("access", VIPS_ACCESS_SEQUENTIAL);
                // Past the codec's own limit of a hundred warnings, as the
                // JPEG data read that judges the picture has none.
                if (kind == ImageKind::Jpeg)
                    options->set("unlimited", true);
                return VImage::new_from_source(source, "", options);
            };
            const VImage img = open_streamed();
            width = img.width();
            height = img.height();
            if (image_exceeds_pixel_limit(width, height))
                return {};  // only the header has been read
            if (img.get_typeof(VIPS_META_N_PAGES) != 0 && img.get_int(VIPS_META_N_PAGES) > 1)
                return {};  // animated: every frame would be lost but the first
            const ImageMetadataSet metadata = _image_metadata_save_options(img, ext, png_source);
            if (kind == ImageKind::Jpeg) {
                // Grey stays grey and color stays color; CMYK pixels cannot be
                // written as RGB under their CMYK profile, so such files stay.
                if (img.bands() != 1 && img.bands() != 3)
                    return {};
                StreamedJpeg jpeg;
                jpeg.width = width;
                jpeg.height = height;
                jpeg.bands = img.bands();
                jpeg.options = jpeg_write_options(settings, img);
                JpegRowSink sink;
                sink.context = &jpeg;
                sink.plan = plan_streamed;
                sink.begin = begin_streamed;
                sink.row = row_streamed;
                switch (decode_jpeg_rows(bytes, sink)) {
                case JpegDecodeResult::Intact:
                    break;
                case JpegDecodeResult::Damaged:
                    // The decoder quietly filled in damaged data: the file
                    // stays byte for byte, and what was encoded is dropped.
                    _restore_times_if_unchanged(path, times, file->identity);
                    return {};
                case JpegDecodeResult::TooLarge:
                case JpegDecodeResult::Declined:
                    return {};
                }
                std::optional<QByteArray> written = jpeg.writer.finish();
                if (!written)
                    throw std::runtime_error(jpeg.writer.error().toStdString());
                encoded = std::move(*written);
            } else if (kind == ImageKind::Webp) {
                encoded = encode_webp(img, settings);
            } else {
                const bool alpha = img.has_alpha() && _has_visible_alpha(open_streamed());
                encoded = _save_png_compressed(img, settings, metadata, alpha);
            }
        }
        encoded = _with_source_exif(encoded, bytes);
        check_encoding(encoded, width, height);

        if (encoded.size() >= size_before) {
            _restore_times_if_unchanged(path, times, file->identity);
            return {};
        }
        // The temporary file is made only for an encoding that is to replace
        // the image: a folder that takes no new file fails only those.
        int code = 0;
        temp.path = platform::create_temp_file(info.absolutePath(), nullptr, &code);
        if (temp.path.isEmpty() || !platform::write_file_synced(temp.path, encoded, nullptr, &code))
            return write_failure(code);
        // Another program may have written the image meanwhile: its edit
        // stays, the re-encode of the old picture is dropped.
        if (!_is_unchanged_since_read(path, file->identity))
            return {false, {}, {}, _has_other_names(path) ? OTHER_NAMES_KEPT_REASON : QString()};
        if (!platform::replace_file_keeping_mode(temp.path, path, nullptr, &code))
            return write_failure(code);
        temp.moved = true;
        _restore_file_timestamps(path, times);
        _mark_compressed(path);
        return {true, {}, {}, {}};
    } catch (const std::exception &) {
        // A failure to read or encode this file: it stays as it was.
    }
    return {};
}

bool _compress_image(const QString &path, const nlohmann::ordered_json &compression_settings,
                     const std::optional<FileTimestamps> &preserve_timestamps)
{
    return _compress_image_outcome(path, compression_settings, preserve_timestamps).replaced;
}

bool _compress_image_or_throw_write_error(const QString &path, const nlohmann::ordered_json &compression_settings,
                                          const std::optional<FileTimestamps> &preserve_timestamps,
                                          const std::function<void(const QString &, const QString &)> &log)
{
    const ImageCompressionOutcome outcome = _compress_image_outcome(path, compression_settings, preserve_timestamps);
    if (!outcome.read_error.isEmpty())
        throw std::runtime_error(outcome.read_error.toStdString());
    if (!outcome.write_error.isEmpty())
        throw std::runtime_error(outcome.write_error.toStdString());
    if (!outcome.kept_reason.isEmpty()) {
        // A run that re-encodes several files at once writes each file's
        // lines when that file's turn comes.
        DeferredLog::log_or_defer(log,
                                  QStringLiteral("Image compression skipped for %1: ")
                                          .arg(QFileInfo(path).fileName()) +
                                      outcome.kept_reason,
                                  COLOR_NOTE);
    }
    return outcome.replaced;
}

}  // namespace tidyfold
