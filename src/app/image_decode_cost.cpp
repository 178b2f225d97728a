#include "app/image_decode_cost.h"

#include "app/constants.h"
#include "app/image_header.h"
#include "platform/regular_file.h"

#include <QFile>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vips/vips.h>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace tidyfold {

namespace {

// Opening a file and reading its header, and the decoder's fixed tables.
constexpr qint64 HEADER_COST = qint64(256) << 10;

quint32 be16(const uchar *p) { return quint32(p[0]) << 8 | p[1]; }
quint32 be32(const uchar *p) { return be16(p) << 16 | be16(p + 2); }
quint32 le16(const uchar *p) { return quint32(p[1]) << 8 | p[0]; }
quint32 le24(const uchar *p) { return quint32(p[2]) << 16 | le16(p); }

const uchar *bytes_of(const QByteArray &b) { return reinterpret_cast<const uchar *>(b.constData()); }

// Walks the markers up to the first scan: the frame header decides the size
// and sampling, the first scan whether the components come one scan each.
// Nothing at the first byte out of place or after 4,096 markers: the JPEG
// library's own header reading takes over then (read_jpeg_header_by_decoder).
std::optional<ImageDecodeHeader> read_quick_jpeg_header(QFile &file)
{
    ImageDecodeHeader header;
    bool have_frame = false;
    bool sequential = true;
    qint64 pos = 2;
    // A file of nothing but empty segments is not read to its end.
    for (int markers = 0; markers < 4096; ++markers) {
        if (!file.seek(pos))
            return std::nullopt;
        const QByteArray head = file.read(4);
        if (head.size() < 2 || quint8(head[0]) != 0xFF)
            return std::nullopt;
        const uchar marker = uchar(head[1]);
        if (marker == 0x00)  // no marker: the decoder passes it as a stray byte
            return std::nullopt;
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
            pos += 2;
            continue;
        }
        if (head.size() < 4 || marker == 0xD9)
            return std::nullopt;
        const qint64 length = be16(bytes_of(head) + 2);
        if (length < 2)
            return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !have_frame) {
            const QByteArray sof = file.read(std::min<qint64>(length - 2, 6 + 3 * 4));
            if (sof.size() < 6)
                return std::nullopt;
            const uchar *p = bytes_of(sof);
            header.height = be16(p + 1);
            header.width = be16(p + 3);
            header.components = std::clamp(int(p[5]), 0, 4);
            if (sof.size() < 6 + 3 * header.components)
                return std::nullopt;
            for (int c = 0; c < header.components; ++c) {
                header.h_sampling[c] = std::clamp(int(p[7 + 3 * c] >> 4), 1, 4);
                header.v_sampling[c] = std::clamp(int(p[7 + 3 * c] & 0x0F), 1, 4);
            }
            // Baseline and extended sequential frames, Huffman or arithmetic
            // coded, stream; progressive, lossless and hierarchical ones do not.
            sequential = marker == 0xC0 || marker == 0xC1 || marker == 0xC9;
            header.bands = std::max(1, header.components);
            have_frame = true;
        } else if (marker == 0xDA) {
            if (!have_frame)
                return std::nullopt;
            const QByteArray sos = file.read(1);
            // A sequential picture whose first scan holds fewer components
            // than the frame is decoded from a whole coefficient buffer too.
            const bool one_scan = sos.size() == 1 && int(quint8(sos[0])) >= header.components;
            header.coding = sequential && one_scan ? ImageCoding::BaselineJpeg : ImageCoding::ProgressiveJpeg;
            return header;
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

struct HeaderErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void header_error_exit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<HeaderErrors *>(cinfo->err)->jump, 1);
}

void header_message_dropped(j_common_ptr) {}

// Reads the header up to the first scan into cinfo; false when the library
// gives up on it. Nothing here lives across the jump back from an error.
bool read_jpeg_library_header(jpeg_decompress_struct &cinfo, HeaderErrors &errors, std::FILE *file)
{
    if (setjmp(errors.jump) != 0)
        return false;
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    return jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
}

// The header as the JPEG library reads it when it decodes: it passes stray
// bytes before a marker and reads any number of segments up to the first
// scan, so what it finds is what a decode allocates for.
std::optional<ImageDecodeHeader> read_jpeg_header_by_decoder(const QString &path)
{
    std::FILE *const file = platform::fopen_regular_file(path);
    if (!file)
        return std::nullopt;
    jpeg_decompress_struct cinfo {};
    HeaderErrors errors {};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = header_error_exit;
    errors.manager.output_message = header_message_dropped;
    std::optional<ImageDecodeHeader> result;
    if (read_jpeg_library_header(cinfo, errors, file)) {
        ImageDecodeHeader header;
        header.width = cinfo.image_width;
        header.height = cinfo.image_height;
        header.components = std::clamp(cinfo.num_components, 1, 4);
        header.bands = header.components;
        for (int c = 0; c < header.components; ++c) {
            header.h_sampling[c] = std::clamp(cinfo.comp_info[c].h_samp_factor, 1, 4);
            header.v_sampling[c] = std::clamp(cinfo.comp_info[c].v_samp_factor, 1, 4);
        }
        // The same rule as the quick reading: only a sequential frame whose
        // first scan holds every component streams.
        const bool streams = !cinfo.progressive_mode && cinfo.comps_in_scan >= cinfo.num_components;
        header.coding = streams ? ImageCoding::BaselineJpeg : ImageCoding::ProgressiveJpeg;
        result = header;
    }
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return result;
}

std::optional<ImageDecodeHeader> read_png_header(const QByteArray &head)
{
    if (head.size() < 29 || head.mid(12, 4) != "IHDR")
        return std::nullopt;
    const uchar *p = bytes_of(head);
    ImageDecodeHeader header;
    header.coding = ImageCoding::Png;
    header.width = be32(p + 16);
    header.height = be32(p + 20);
    const int depth = p[24];
    const int color = p[25];
    // Palette pictures come out as RGB or RGBA; count them with alpha.
    header.bands = color == 0 ? 1 : color == 2 ? 3 : color == 4 ? 2 : 4;
    header.bytes_per_sample = depth > 8 ? 2 : 1;
    header.interlaced = p[28] != 0;
    return header;
}

// Forward reading of a file through a window of it, so that a walk over a
// file holds the window alone.
class ForwardBytes {
public:
    explicit ForwardBytes(QFile &file) : m_file(file) {}
    // The next byte; -1 at the end of the file.
    int next()
    {
        if (m_at == m_window.size()) {
            m_window = m_file.read(64 << 10);
            m_at = 0;
            if (m_window.isEmpty())
                return -1;
        }
        return quint8(m_window[m_at++]);
    }
    // Passes n bytes; false when the file ends first.
    bool skip(qint64 n)
    {
        const qint64 here = qint64(m_window.size()) - m_at;
        if (n <= here) {
            m_at += qsizetype(n);
            return true;
        }
        const qint64 beyond = m_file.pos() + (n - here);
        m_window.clear();
        m_at = 0;
        return beyond <= m_file.size() && m_file.seek(beyond);
    }
    // A little-endian 16-bit value; -1 at the end of the file.
    int next16()
    {
        const int low = next();
        const int high = next();
        return low < 0 || high < 0 ? -1 : high << 8 | low;
    }
    // Passes a chain of data sub-blocks up to its empty one.
    bool skip_sub_blocks()
    {
        for (;;) {
            const int length = next();
            if (length <= 0)
                return length == 0;
            if (!skip(length))
                return false;
        }
    }

private:
    QFile &m_file;
    QByteArray m_window;
    qsizetype m_at = 0;
};

// The GIF loader's canvas is the logical screen grown to hold the first
// frame where that frame reaches past it (later frames are cut to the
// canvas, and a reader that cuts every frame to the screen makes a smaller
// picture still): the blocks before the first image descriptor are passed to
// read where it lies. A file that ends first, or holds a block that is none,
// is charged its screen, as its decode stops there too.
std::optional<ImageDecodeHeader> read_gif_header(QFile &file, const QByteArray &head)
{
    if (head.size() < 13)  // the signature and the logical screen
        return std::nullopt;
    const uchar *p = bytes_of(head);
    ImageDecodeHeader header;
    header.coding = ImageCoding::Gif;
    header.width = le16(p + 6);
    header.height = le16(p + 8);
    header.bands = 4;
    if (!file.seek(13))
        return header;
    ForwardBytes bytes(file);
    if ((p[10] & 0x80) && !bytes.skip(qint64(3) << ((p[10] & 7) + 1)))  // the global color table
        return header;
    for (;;) {
        const int block = bytes.next();
        if (block == 0x21) {  // an extension: its label, then its sub-blocks
            if (bytes.next() < 0 || !bytes.skip_sub_blocks())
                return header;
        } else if (block == 0x2C) {  // the first image descriptor
            const int left = bytes.next16();
            const int top = bytes.next16();
            const int width = bytes.next16();
            const int height = bytes.next16();
            if (left >= 0 && top >= 0 && width >= 0 && height >= 0) {
                header.width = std::max<qint64>(header.width, qint64(left) + width);
                header.height = std::max<qint64>(header.height, qint64(top) + height);
            }
            return header;
        } else {
            return header;  // the trailer, the end of the file, or bytes that are no block
        }
    }
}

std::optional<ImageDecodeHeader> read_webp_header(const QByteArray &head)
{
    if (head.size() < 30)
        return std::nullopt;
    const uchar *p = bytes_of(head);
    const QByteArray chunk = head.mid(12, 4);
    ImageDecodeHeader header;
    header.coding = ImageCoding::Webp;
    header.bands = 3;
    if (chunk == "VP8X") {
        header.bands = (p[20] & 0x10) ? 4 : 3;
        header.animated = (p[20] & 0x02) != 0;
        header.width = qint64(le24(p + 24)) + 1;
        header.height = qint64(le24(p + 27)) + 1;
    } else if (chunk == "VP8L") {
        const quint32 bits = le16(p + 21) | quint32(le16(p + 23)) << 16;
        header.width = qint64(bits & 0x3FFF) + 1;
        header.height = qint64((bits >> 14) & 0x3FFF) + 1;
        header.bands = 4;
    } else if (chunk == "VP8 ") {
        header.width = le16(p + 26) & 0x3FFF;
        header.height = le16(p + 28) & 0x3FFF;
    } else {
        return std::nullopt;
    }
    return header;
}

// Every other format, as the image library reads its header.
std::optional<ImageDecodeHeader> read_library_header(const QString &path)
{
    VipsImage *image = open_image_header(path);
    if (!image)
        return std::nullopt;
    ImageDecodeHeader header;
    header.coding = ImageCoding::Other;
    header.width = vips_image_get_width(image);
    header.height = vips_image_get_height(image);
    header.bands = std::max(1, vips_image_get_bands(image));
    header.bytes_per_sample = std::max<int>(1, int(vips_format_sizeof(vips_image_get_format(image))));
    header.animated = vips_image_get_n_pages(image) > 1;
    g_object_unref(image);
    return header;
}

qint64 ceil_div(qint64 a, qint64 b) { return (a + b - 1) / b; }

}  // namespace

std::optional<ImageDecodeHeader> read_image_decode_header(const QString &path)
{
    QFile file(path);
    if (!platform::open_regular_qfile(file, path))
        return std::nullopt;
    const QByteArray head = file.read(32);
    std::optional<ImageDecodeHeader> header;
    // The JPEG decoder reads any file that starts with a start-of-image
    // marker, stray bytes after it too.
    if (head.startsWith("\xFF\xD8")) {
        header = read_quick_jpeg_header(file);
        if (!header) {
            file.close();
            header = read_jpeg_header_by_decoder(path);
        }
    } else if (head.startsWith("\x89PNG\r\n\x1a\n")) {
        header = read_png_header(head);
    } else if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) {
        header = read_gif_header(file, head);
    } else if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") {
        header = read_webp_header(head);
    }
    if (header)
        return header;
    // What the quick readings do not know, or cannot make out, the image
    // library's own header loading may still read.
    file.close();
    return read_library_header(path);
}

bool image_header_above_pixel_limit(const ImageDecodeHeader &h)
{
    // A product of two 32-bit sides could pass the range of 64 bits.
    return h.width > MAX_IMAGE_PIXELS || h.height > MAX_IMAGE_PIXELS || image_exceeds_pixel_limit(h.width, h.height);
}

qint64 image_decode_cost(const ImageDecodeHeader &h, const DecodeUse &use)
{
    if (h.width <= 0 || h.height <= 0 || image_header_above_pixel_limit(h))
        return HEADER_COST;  // refused once the header is read
    const qint64 pixels = h.width * h.height;
    const bool jpeg = h.coding == ImageCoding::BaselineJpeg || h.coding == ImageCoding::ProgressiveJpeg;
    if (!jpeg) {
        const qint64 per_pixel = std::max<qint64>(qint64(h.bands) * h.bytes_per_sample, use.frame_bytes_per_pixel);
        qint64 frame = pixels * per_pixel;
        // The passes of an interlaced picture; a GIF's or an animation's
        // frame and the canvas it is drawn on.
        if (h.interlaced || h.animated || h.coding == ImageCoding::Gif)
            frame *= 2;
        if (h.coding == ImageCoding::Webp)
            frame += 2 * pixels;  // the decoder's own planes
        return HEADER_COST + frame + pixels * std::max(0, use.kept_bytes_per_pixel);
    }

    const int shrink = std::clamp(use.jpeg_shrink, 1, 8);
    const int components = std::clamp(h.components, 1, 4);
    int h_max = 1;
    int v_max = 1;
    for (int c = 0; c < components; ++c) {
        h_max = std::max(h_max, h.h_sampling[c]);
        v_max = std::max(v_max, h.v_sampling[c]);
    }
    // Every component's blocks, rounded up to whole units of its sampling,
    // 64 coefficients of 2 bytes each: kept whole unless the picture streams.
    qint64 coefficients = 0;
    if (h.coding == ImageCoding::ProgressiveJpeg) {
        for (int c = 0; c < components; ++c) {
            const qint64 across = ceil_div(h.width * h.h_sampling[c], qint64(8) * h_max);
            const qint64 down = ceil_div(h.height * h.v_sampling[c], qint64(8) * v_max);
            coefficients += ceil_div(across, h.h_sampling[c]) * h.h_sampling[c] *
                            (ceil_div(down, h.v_sampling[c]) * h.v_sampling[c]) * 128;
        }
    }
    // A few rows of blocks of every component, and the strip of output rows
    // the image library reads ahead, at the shrunk size.
    const qint64 out_width = ceil_div(h.width, shrink);
    const qint64 out_height = ceil_div(h.height, shrink);
    const qint64 block_rows = std::max<qint64>(1, qint64(8) * v_max / shrink);
    const qint64 rows = out_width * std::max(3, components) * (4 * block_rows + 64);
    return HEADER_COST + coefficients + rows + out_width * out_height * std::max(0, use.kept_bytes_per_pixel);
}

qint64 unknown_image_decode_cost(const DecodeUse &use)
{
    // The dearest pictures the pixel limit lets through: square, at every
    // layout whose decode holds the most a pixel (a progressive JPEG of four
    // components at full sampling, a 16-bit RGBA interlaced PNG), decoded
    // at full size whatever shrink the caller meant to ask for.
    qint64 side = 1;
    while ((side + 1) * (side + 1) <= MAX_IMAGE_PIXELS)
        ++side;
    ImageDecodeHeader jpeg;
    jpeg.coding = ImageCoding::ProgressiveJpeg;
    jpeg.width = jpeg.height = side;
    jpeg.components = 4;
    ImageDecodeHeader frame;
    frame.coding = ImageCoding::Png;
    frame.width = frame.height = side;
    frame.bands = 4;
    frame.bytes_per_sample = 2;
    frame.interlaced = true;
    DecodeUse full = use;
    full.jpeg_shrink = 1;
    return std::max(image_decode_cost(jpeg, full), image_decode_cost(frame, full));
}

qint64 image_decode_cost(const QString &path, const DecodeUse &use)
{
    const std::optional<ImageDecodeHeader> header = read_image_decode_header(path);
    return header ? image_decode_cost(*header, use) : unknown_image_decode_cost(use);
}

int jpeg_shrink_for_min_side(qint64 width, qint64 height, int min_side)
{
    int shrink = 8;
    while (shrink > 1 && (width / shrink < min_side || height / shrink < min_side))
        shrink /= 2;
    return shrink;
}

}  // namespace tidyfold
