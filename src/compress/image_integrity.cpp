#include "compress/image_integrity.h"

#include "app/constants.h"
#include "compress/jpeg_scan.h"

#include <QFile>

#include <array>
#include <cstdint>
#include <mutex>
#include <vips/vips.h>

namespace tidyfold {

namespace {

// ---- structural walks -------------------------------------------------------

// Bounds-checked reader over the whole file.
class Bytes {
public:
    explicit Bytes(const QByteArray &data) : m_data(data) {}
    qsizetype size() const { return m_data.size(); }
    bool has(qsizetype pos, qsizetype n) const { return pos >= 0 && n >= 0 && pos + n <= m_data.size(); }
    std::uint8_t at(qsizetype pos) const { return static_cast<std::uint8_t>(m_data.at(pos)); }
    std::uint32_t be16(qsizetype pos) const { return (std::uint32_t(at(pos)) << 8) | at(pos + 1); }
    std::uint32_t le16(qsizetype pos) const { return (std::uint32_t(at(pos + 1)) << 8) | at(pos); }
    std::uint32_t be32(qsizetype pos) const { return (be16(pos) << 16) | be16(pos + 2); }
    const char *ptr(qsizetype pos) const { return m_data.constData() + pos; }
    const unsigned char *bytes() const { return reinterpret_cast<const unsigned char *>(m_data.constData()); }

private:
    const QByteArray &m_data;
};

// JPEG: markers from SOI up to EOI, skipping each segment by its length and
// each scan's entropy-coded data. A file that ends before its EOI is cut short.
QString walk_jpeg(const Bytes &b)
{
    qsizetype pos = 2;  // after SOI
    while (true) {
        if (!b.has(pos, 2))
            return QStringLiteral("JPEG data ends before its end marker");
        if (b.at(pos) != 0xFF)
            return QStringLiteral("JPEG marker expected");
        std::uint8_t marker = b.at(pos + 1);
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        pos += 2;
        if (marker == 0xD9)
            return {};
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // no length
        if (marker == 0xD8 || marker == 0x00)
            return QStringLiteral("misplaced JPEG marker");
        if (!b.has(pos, 2))
            return QStringLiteral("JPEG data ends inside a segment");
        const qsizetype length = b.be16(pos);
        if (length < 2 || !b.has(pos, length))
            return QStringLiteral("JPEG data ends inside a segment");
        pos += length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data: runs until a marker other than a stuffed zero or a restart.
        pos = jpeg_entropy_data_end(b.bytes(), b.size(), pos);
        if (pos < 0)
            return QStringLiteral("JPEG data ends inside a scan");
    }
}

std::uint32_t crc32_of(const char *data, qsizetype size)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<std::uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// PNG: every chunk whole with a matching checksum, IHDR first, IEND last.
QString walk_png(const Bytes &b)
{
    qsizetype pos = 8;
    bool first = true;
    while (true) {
        if (!b.has(pos, 12))
            return QStringLiteral("PNG data ends before its end chunk");
        const qsizetype length = b.be32(pos);
        const QByteArray type(b.ptr(pos + 4), 4);
        if (length > 0x7FFFFFFF || !b.has(pos + 8, length + 4))
            return QStringLiteral("PNG data ends inside a chunk");
        if (crc32_of(b.ptr(pos + 4), length + 4) != b.be32(pos + 8 + length))
            return QStringLiteral("PNG chunk %1 is damaged").arg(QString::fromLatin1(type));
        if (first && type != "IHDR")
            return QStringLiteral("PNG does not begin with its header chunk");
        first = false;
        pos += 12 + length;
        if (type == "IEND")
            return {};
    }
}

// LZW data of one GIF frame: every code valid, and the frame's pixels complete
// before its end code (or the end of its data).
bool gif_frame_complete(const QByteArray &data, int min_code_size, qint64 pixels)
{
    if (min_code_size < 2 || min_code_size > 8)
        return false;
    const int clear = 1 << min_code_size;
    const int end = clear + 1;
    std::array<std::uint32_t, 4096> length{};  // pixels written by each code
    for (int code = 0; code < clear; ++code)
        length[code] = 1;
    int code_size = min_code_size + 1;
    int next = end + 1;
    int previous = -1;
    qint64 produced = 0;
    std::uint32_t bits = 0;
    int bit_count = 0;
    qsizetype i = 0;
    while (true) {
        while (bit_count < code_size && i < data.size()) {
            bits |= std::uint32_t(static_cast<std::uint8_t>(data.at(i++))) << bit_count;
            bit_count += 8;
        }
        if (bit_count < code_size)
            break;  // data used up without an end code
        const int code = int(bits & ((1u << code_size) - 1));
        bits >>= code_size;
        bit_count -= code_size;
        if (code == clear) {
            code_size = min_code_size + 1;
            next = end + 1;
            previous = -1;
            continue;
        }
        if (code == end)
            break;
        if (previous < 0) {
            if (code >= clear)
                return false;  // the first code after a clear is a single pixel
            produced += 1;
            previous = code;
            continue;
        }
        if (code < next)
            produced += length[code];
        else if (code == next && next < 4096)
            produced += length[previous] + 1;
        else
            return false;  // a code the table does not hold yet
        if (next < 4096) {
            length[next] = length[previous] + 1;
            ++next;
            if (next == (1 << code_size) && code_size < 12)
                ++code_size;
        }
        previous = code;
    }
    return produced >= pixels;
}

// Skips the data sub-blocks at `pos`; appends their bytes to `out` when given.
bool gif_sub_blocks(const Bytes &b, qsizetype &pos, QByteArray *out)
{
    while (true) {
        if (!b.has(pos, 1))
            return false;
        const qsizetype n = b.at(pos);
        ++pos;
        if (n == 0)
            return true;
        if (!b.has(pos, n))
            return false;
        if (out)
            out->append(b.ptr(pos), n);
        pos += n;
    }
}

// GIF: every block whole up to the trailer, and every frame's pixels complete.
QString walk_gif(const Bytes &b)
{
    if (!b.has(0, 13))
        return QStringLiteral("GIF header is cut short");
    qsizetype pos = 13;
    const std::uint8_t flags = b.at(10);
    if (flags & 0x80)
        pos += 3 * (qsizetype(1) << ((flags & 0x07) + 1));
    int frame = 0;
    while (true) {
        if (!b.has(pos, 1))
            return QStringLiteral("GIF data ends before its trailer");
        const std::uint8_t introducer = b.at(pos++);
        if (introducer == 0x3B)
            return frame > 0 ? QString() : QStringLiteral("GIF holds no frame");
        if (introducer == 0x21) {
            if (!b.has(pos, 1))
                return QStringLiteral("GIF data ends inside an extension");
            ++pos;
            if (!gif_sub_blocks(b, pos, nullptr))
                return QStringLiteral("GIF data ends inside an extension");
            continue;
        }
        if (introducer != 0x2C)
            return QStringLiteral("unknown GIF block");
        ++frame;
        if (!b.has(pos, 9))
            return QStringLiteral("GIF frame %1 is cut short").arg(frame);
        const qint64 pixels = qint64(b.le16(pos + 4)) * qint64(b.le16(pos + 6));
        const std::uint8_t frame_flags = b.at(pos + 8);
        pos += 9;
        if (frame_flags & 0x80)
            pos += 3 * (qsizetype(1) << ((frame_flags & 0x07) + 1));
        if (!b.has(pos, 1))
            return QStringLiteral("GIF frame %1 is cut short").arg(frame);
        const int min_code_size = b.at(pos++);
        QByteArray lzw;
        if (!gif_sub_blocks(b, pos, &lzw))
            return QStringLiteral("GIF frame %1 is cut short").arg(frame);
        if (!gif_frame_complete(lzw, min_code_size, pixels))
            return QStringLiteral("GIF frame %1 is damaged").arg(frame);
    }
}

}  // namespace

QString verify_image_structure(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open the file");
    const QByteArray head = file.peek(8);
    const bool jpeg = head.startsWith("\xFF\xD8\xFF");
    const bool png = head.startsWith("\x89PNG\r\n\x1A\n");
    const bool gif = head.startsWith("GIF87a") || head.startsWith("GIF89a");
    if (!jpeg && !png && !gif)
        return {};  // the decoder's own checks cover the other formats
    const QByteArray data = file.readAll();
    const Bytes bytes(data);
    if (jpeg)
        return walk_jpeg(bytes);
    if (png)
        return walk_png(bytes);
    return walk_gif(bytes);
}

namespace {

// ---- full decode --------------------------------------------------------------

void ensure_vips()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("tidyfold") != 0)
            vips_error_clear();
    });
}

QString take_vips_error(const char *fallback)
{
    QString text = QString::fromUtf8(vips_error_buffer()).trimmed();
    vips_error_clear();
    if (text.isEmpty())
        text = QString::fromUtf8(fallback);
    return text.section(QLatin1Char('\n'), 0, 0);
}

// Opens the file through a fresh source, so the loader's result is never
// shared with an earlier load of the same name from the operation cache.
// With `n` 0 the file is opened as a single image; otherwise `n` frames from
// frame `page` (-1: all frames).
VipsImage *open_image(const QByteArray &path, int page = 0, int n = 0)
{
    VipsSource *source = vips_source_new_from_file(path.constData());
    if (!source)
        return nullptr;
    VipsImage *image = nullptr;
    if (n == 0)
        image = vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                           VIPS_FAIL_ON_ERROR, nullptr);
    else
        image = vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                           VIPS_FAIL_ON_ERROR, "page", page, "n", n, nullptr);
    g_object_unref(source);
    return image;
}

// Decodes every pixel of the image (the computed average is not needed).
bool decode_all(VipsImage *image)
{
    double average = 0.0;
    return vips_avg(image, &average, nullptr) == 0;
}

QString full_decode(const QString &path)
{
    ensure_vips();
    const QByteArray name = QFile::encodeName(path);
    VipsImage *header = open_image(name);
    if (!header)
        return take_vips_error("unrecognised image");
    const int pages = std::max(1, vips_image_get_n_pages(header));
    QString error;
    if (pages <= 1) {
        if (!decode_all(header))
            error = take_vips_error("image does not decode");
        g_object_unref(header);
        return error;
    }
    g_object_unref(header);
    // Every frame at once; frames of differing sizes cannot be stacked, so
    // they are then decoded one by one.
    if (VipsImage *all = open_image(name, 0, -1)) {
        const bool ok = decode_all(all);
        g_object_unref(all);
        if (ok)
            return {};
    }
    vips_error_clear();
    for (int page = 0; page < pages; ++page) {
        VipsImage *frame = open_image(name, page, 1);
        if (!frame)
            return take_vips_error("image frame does not open");
        const bool ok = decode_all(frame);
        g_object_unref(frame);
        if (!ok)
            return take_vips_error("image frame does not decode");
    }
    return {};
}

}  // namespace

bool image_exceeds_pixel_limit_at(const QString &path)
{
    ensure_vips();
    VipsImage *header = open_image(QFile::encodeName(path));
    if (!header) {
        vips_error_clear();
        return false;  // not an image the decoder knows: the strict check says so
    }
    const bool too_large = image_exceeds_pixel_limit(vips_image_get_width(header), vips_image_get_height(header));
    g_object_unref(header);
    return too_large;
}

QString verify_image_strict(const QString &path)
{
    const QString structure = verify_image_structure(path);
    if (!structure.isEmpty())
        return structure;
    return full_decode(path);
}

}  // namespace tidyfold
