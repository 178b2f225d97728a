#include "compress/image_integrity.h"

#include "app/constants.h"
#include "app/image_decode_cost.h"
#include "app/image_header.h"
#include "app/image_source.h"
#include "compress/jpeg_scan.h"
#include "platform/regular_file.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vips/vips.h>
#include <zlib.h>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>
// The marker reader's state: its count of skipped bytes, and its restart
// marker reader, which the data read wraps.
#include <jpegint.h>

namespace tidyfold {

namespace {

// ---- structural walks -------------------------------------------------------

// Bounds-checked reader over the file, through a window of it: the walks go
// forward through the file, so each byte is read from disk once and a file of
// any size costs the window alone.
class Bytes {
public:
    explicit Bytes(QIODevice &file) : m_file(file), m_size(file.size()) {}
    qsizetype size() const { return m_size; }
    bool has(qsizetype pos, qsizetype n) const { return pos >= 0 && n >= 0 && n <= m_size && pos <= m_size - n; }
    std::uint8_t at(qsizetype pos) const
    {
        if (pos < m_start || pos >= m_start + m_window.size())
            fill(pos);
        const qsizetype i = pos - m_start;
        return i >= 0 && i < m_window.size() ? static_cast<std::uint8_t>(m_window.at(i)) : 0;
    }
    std::uint8_t operator[](qsizetype pos) const { return at(pos); }
    std::uint32_t be16(qsizetype pos) const { return (std::uint32_t(at(pos)) << 8) | at(pos + 1); }
    std::uint32_t le16(qsizetype pos) const { return (std::uint32_t(at(pos + 1)) << 8) | at(pos); }
    std::uint32_t be32(qsizetype pos) const { return (be16(pos) << 16) | be16(pos + 2); }
    // Calls fn(data, length) over the n bytes at pos, piece by piece (n within the file).
    template <class Fn>
    void each_piece(qsizetype pos, qsizetype n, Fn &&fn) const
    {
        while (n > 0) {
            at(pos);
            const qsizetype i = pos - m_start;
            const qsizetype piece = std::min(n, m_window.size() - i);
            if (piece <= 0)
                return;  // the file shrank under the walk; the caller's checks see the rest
            fn(m_window.constData() + i, piece);
            pos += piece;
            n -= piece;
        }
    }
    QByteArray read(qsizetype pos, qsizetype n) const
    {
        QByteArray out;
        each_piece(pos, n, [&](const char *data, qsizetype length) { out.append(data, length); });
        return out;
    }

private:
    static constexpr qint64 WINDOW = qint64(1) << 20;
    void fill(qsizetype pos) const
    {
        m_start = pos;
        m_window.clear();
        if (m_file.seek(pos))
            m_window = m_file.read(WINDOW);
    }

    QIODevice &m_file;
    qsizetype m_size = 0;
    mutable qsizetype m_start = 0;
    mutable QByteArray m_window;
};

// JPEG: markers from SOI up to EOI, skipping each segment by its length and
// each scan's entropy-coded data. Stray bytes before a marker are skipped, as
// the decoder skips them; whether they cost picture data is for the read of
// the data to judge (read_to_end_marker). So is a file that ends inside or
// after its scans without an end marker: the picture may be whole.
QString walk_jpeg(const Bytes &b)
{
    JpegMarkerScanner scanner;
    bool misplaced = false;
    const auto on_marker = [&](const JpegMarker &marker) {
        misplaced = marker.code == 0xD8;
        return !misplaced;
    };
    // In steps, so that the data after the end marker is not read.
    constexpr qsizetype STEP = qsizetype(64) << 10;
    for (qsizetype pos = 0; pos < b.size() && !scanner.over(); pos += STEP)
        b.each_piece(pos, std::min(STEP, b.size() - pos), [&](const char *data, qsizetype length) {
            scanner.feed(reinterpret_cast<const unsigned char *>(data), length, on_marker);
        });
    switch (scanner.place()) {
    case JpegMarkerScanner::Place::EndMarker:
    case JpegMarkerScanner::Place::InScan:
    case JpegMarkerScanner::Place::AfterScan:
        return {};
    case JpegMarkerScanner::Place::InSegment:
    case JpegMarkerScanner::Place::BadLength:
        return QStringLiteral("JPEG data ends inside a segment");
    case JpegMarkerScanner::Place::Stopped:
        if (misplaced)
            return QStringLiteral("misplaced JPEG marker");
        break;
    case JpegMarkerScanner::Place::NotJpeg:
    case JpegMarkerScanner::Place::BeforeScan:
        break;
    }
    return QStringLiteral("JPEG data ends before its end marker");
}

// The CRC-32 of PNG chunks over n bytes of the file at pos.
std::uint32_t crc32_of(const Bytes &b, qsizetype pos, qsizetype n)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t c0 = 0; c0 < 256; ++c0) {
            std::uint32_t c = c0;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[c0] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    b.each_piece(pos, n, [&](const char *data, qsizetype length) {
        for (qsizetype i = 0; i < length; ++i)
            crc = table[(crc ^ static_cast<std::uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
    });
    return crc ^ 0xFFFFFFFFu;
}

// The zlib stream of a PNG's image data, inflated as its chunks come into a
// small buffer that is overwritten: the stream must be valid, end with a
// matching Adler-32 checksum, and end within the image data. The pixels are
// neither kept nor unfiltered.
class PngImageDataCheck {
public:
    PngImageDataCheck() { m_ok = inflateInit(&m_z) == Z_OK; }
    ~PngImageDataCheck() { inflateEnd(&m_z); }
    PngImageDataCheck(const PngImageDataCheck &) = delete;
    PngImageDataCheck &operator=(const PngImageDataCheck &) = delete;

    void feed(const char *data, qsizetype size)
    {
        // Bytes after the end of the stream are not picture data: not judged.
        while (m_ok && !m_ended && size > 0) {
            const uInt piece = uInt(std::min<qsizetype>(size, qsizetype(1) << 30));
            m_z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
            m_z.avail_in = piece;
            while (m_ok && !m_ended && m_z.avail_in > 0) {
                m_z.next_out = m_out.data();
                m_z.avail_out = uInt(m_out.size());
                const int ret = inflate(&m_z, Z_NO_FLUSH);
                if (ret == Z_STREAM_END)
                    m_ended = true;
                else if (ret != Z_OK)
                    m_ok = false;  // invalid data, a bad checksum, or no memory
            }
            data += piece;
            size -= piece;
        }
    }

    bool complete() const { return m_ok && m_ended; }

private:
    z_stream m_z{};
    bool m_ok = false;
    bool m_ended = false;
    std::array<Bytef, 64 * 1024> m_out{};
};

// PNG: every chunk whole with a matching checksum, IHDR first, IEND last,
// and the image data a whole zlib stream with a matching checksum. An
// animated PNG's further frames are judged alike: each frame control chunk
// after the image data begins a frame whose data follows in frame data
// chunks (each led by a 4-byte sequence number), one zlib stream a frame,
// which the image library never decodes.
QString walk_png(const Bytes &b)
{
    qsizetype pos = 8;
    bool first = true;
    bool image_data = false;
    const auto inflated = std::make_unique<PngImageDataCheck>();
    int frames = 0;                                // frame control chunks so far
    std::unique_ptr<PngImageDataCheck> frame;      // the data of the frame begun last after the image data
    bool frame_data = false;
    const auto frame_damage = [&] {
        return frame && !(frame_data && frame->complete()) ? QStringLiteral("PNG frame %1 is damaged").arg(frames)
                                                           : QString();
    };
    while (true) {
        if (!b.has(pos, 12))
            return QStringLiteral("PNG data ends before its end chunk");
        const qsizetype length = b.be32(pos);
        const QByteArray type = b.read(pos + 4, 4);
        if (length > 0x7FFFFFFF || !b.has(pos + 8, length + 4))
            return QStringLiteral("PNG data ends inside a chunk");
        if (crc32_of(b, pos + 4, length + 4) != b.be32(pos + 8 + length))
            return QStringLiteral("PNG chunk %1 is damaged").arg(QString::fromLatin1(type));
        if (first && type != "IHDR")
            return QStringLiteral("PNG does not begin with its header chunk");
        first = false;
        if (type == "IDAT") {
            image_data = true;
            b.each_piece(pos + 8, length, [&](const char *data, qsizetype n) { inflated->feed(data, n); });
        } else if (type == "fcTL") {
            if (const QString damage = frame_damage(); !damage.isEmpty())
                return damage;
            ++frames;
            // The control chunk of a first frame that is the image itself comes before the image data.
            frame = image_data ? std::make_unique<PngImageDataCheck>() : nullptr;
            frame_data = false;
        } else if (type == "fdAT") {
            if (!frame || length < 4)
                return QStringLiteral("PNG frame data is out of place");
            frame_data = true;
            b.each_piece(pos + 12, length - 4, [&](const char *data, qsizetype n) { frame->feed(data, n); });
        }
        pos += 12 + length;
        if (type == "IEND") {
            if (image_data && !inflated->complete())
                return QStringLiteral("PNG image data is damaged");
            return frame_damage();
        }
    }
}

// LZW data of one GIF frame, fed as its sub-blocks arrive: every code valid,
// and the frame's pixels complete before its end code (or the end of its data).
class GifFrameCheck {
public:
    GifFrameCheck(int min_code_size, qint64 pixels)
        : m_min_code_size(min_code_size), m_pixels(pixels), m_failed(min_code_size < 2 || min_code_size > 8)
    {
        if (m_failed)
            return;
        m_clear = 1 << min_code_size;
        m_end = m_clear + 1;
        for (int code = 0; code < m_clear; ++code)
            m_length[std::size_t(code)] = 1;
        reset_table();
    }

    void feed(const char *data, qsizetype size)
    {
        for (qsizetype i = 0; i < size && !m_failed && !m_ended; ++i) {
            m_bits |= std::uint32_t(static_cast<std::uint8_t>(data[i])) << m_bit_count;
            m_bit_count += 8;
            while (m_bit_count >= m_code_size && !m_failed && !m_ended)
                take_code();
        }
    }

    bool complete() const { return !m_failed && m_produced >= m_pixels; }

private:
    void reset_table()
    {
        m_code_size = m_min_code_size + 1;
        m_next = m_end + 1;
        m_previous = -1;
    }

    void take_code()
    {
        const int code = int(m_bits & ((1u << m_code_size) - 1));
        m_bits >>= m_code_size;
        m_bit_count -= m_code_size;
        if (code == m_clear) {
            reset_table();
            return;
        }
        if (code == m_end) {
            m_ended = true;
            return;
        }
        if (m_previous < 0) {
            if (code >= m_clear) {
                m_failed = true;  // the first code after a clear is a single pixel
                return;
            }
            m_produced += 1;
            m_previous = code;
            return;
        }
        if (code < m_next) {
            m_produced += m_length[std::size_t(code)];
        } else if (code == m_next && m_next < 4096) {
            m_produced += m_length[std::size_t(m_previous)] + 1;
        } else {
            m_failed = true;  // a code the table does not hold yet
            return;
        }
        if (m_next < 4096) {
            m_length[std::size_t(m_next)] = m_length[std::size_t(m_previous)] + 1;
            ++m_next;
            if (m_next == (1 << m_code_size) && m_code_size < 12)
                ++m_code_size;
        }
        m_previous = code;
    }

    int m_min_code_size = 0;
    qint64 m_pixels = 0;
    bool m_failed = false;
    bool m_ended = false;
    int m_clear = 0;
    int m_end = 0;
    int m_code_size = 0;
    int m_next = 0;
    int m_previous = -1;
    qint64 m_produced = 0;
    std::uint32_t m_bits = 0;
    int m_bit_count = 0;
    std::array<std::uint32_t, 4096> m_length{};  // pixels written by each code
};

// Skips the data sub-blocks at `pos`; hands their bytes to `frame` when given.
bool gif_sub_blocks(const Bytes &b, qsizetype &pos, GifFrameCheck *frame)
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
        if (frame)
            b.each_piece(pos, n, [&](const char *data, qsizetype length) { frame->feed(data, length); });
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
        GifFrameCheck lzw(b.at(pos++), pixels);
        if (!gif_sub_blocks(b, pos, &lzw))
            return QStringLiteral("GIF frame %1 is cut short").arg(frame);
        if (!lzw.complete())
            return QStringLiteral("GIF frame %1 is damaged").arg(frame);
    }
}

}  // namespace

VipsFailOn image_damage_fail_on(bool jpeg) { return jpeg ? VIPS_FAIL_ON_NONE : VIPS_FAIL_ON_ERROR; }

bool jpeg_warning_is_damage(int msg_code, bool after_header, bool skipped_padding)
{
    switch (msg_code) {
    case JWRN_JFIF_MAJOR:      // an unknown JFIF revision
    case JWRN_ADOBE_XFORM:     // an unknown Adobe colour transform
    case JWRN_BOGUS_ICC:       // a bad ICC profile chunk: the profile is dropped
    case JWRN_NOT_SEQUENTIAL:  // scan parameters a sequential picture does not use
    case JWRN_TOO_MUCH_DATA:   // a caller's own error, not the file's
        return false;
    case JWRN_EXTRANEOUS_DATA:
        // Bytes the decoder skipped to reach a marker. Before the first scan
        // they lie between header segments and hold no picture data. After
        // it padding costs nothing; scan data left unread shows that the
        // decoder lost its place in the data and filled the picture in from
        // the wrong bits.
        return after_header && !skipped_padding;
    case JWRN_JPEG_EOF:
        // The data ends before its end marker: whether the picture is whole
        // is judged once it is read (read_to_end_marker).
        return !after_header;
    default:
        // Premature end of data in a scan, a bad Huffman or arithmetic code,
        // a marker where data or a restart marker belongs, a refinement of
        // coefficients never sent, and anything this list does not know.
        return true;
    }
}

bool starts_as_jpeg(const QByteArray &head) { return head.startsWith("\xFF\xD8"); }

namespace {

QString walk_image(QIODevice &file)
{
    const QByteArray head = file.peek(8);
    const bool jpeg = starts_as_jpeg(head);
    const bool png = head.startsWith("\x89PNG\r\n\x1A\n");
    const bool gif = head.startsWith("GIF87a") || head.startsWith("GIF89a");
    if (!jpeg && !png && !gif)
        return {};  // the decoder's own checks cover the other formats
    const Bytes bytes(file);
    if (jpeg)
        return walk_jpeg(bytes);
    if (png)
        return walk_png(bytes);
    return walk_gif(bytes);
}

}  // namespace

QString verify_image_structure(const QString &path)
{
    QFile file(path);
    if (!platform::open_regular_qfile(file, path))
        return QStringLiteral("cannot open the file");
    return walk_image(file);
}

QString verify_image_structure_of(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the image");
    return walk_image(buffer);
}

namespace {

// ---- JPEG data to its end marker ------------------------------------------------

// The padding right before a marker of the file. Bytes the decoder skips
// before a marker after the first scan are judged against it: the decoder
// looks for a marker only once it has decoded every block the scan or
// restart interval holds, so what it skipped lay right before the marker it
// reached; bytes that padding does not cover are scan data it did not use:
// it lost its place in the data.
struct PaddingMark {
    qsizetype lead = 0;     // where the marker's bytes begin
    qsizetype end = 0;      // where its code ends
    qsizetype padding = 0;  // the padding right before it
};

// A piece of the file held in memory: `size` bytes from file offset `offset`.
struct HeldChunk {
    const JOCTET *bytes;
    std::size_t size;
    qsizetype offset;
};

// The decoder's source: the `size` bytes at `data`, or a file, handed over a
// chunk at a time; every chunk is walked for its markers as it comes in. A
// file is read into two buffers in turn, so that the chunk before the one
// being read is still at hand (the decoder may stand at its last byte).
//
// Bytes in memory are handed over a chunk at a time too. The JPEG library
// takes a quicker Huffman decoding path while much data is buffered, and that
// path passes a bad code over without a warning; with the data in pieces of
// the size its own file reader uses (as the image library's reader does too),
// a bad code is reported as often as in any other decode, whatever the input.
struct DataCheckSource {
    jpeg_source_mgr pub;
    FILE *file;
    const JOCTET *data;  // bytes in memory, handed out from `offset`
    std::size_t size;
    std::size_t offset;
    JOCTET *buffers[2];  // a file's chunks, in turn
    JOCTET *end_marker;  // the end marker put in past the end of the data
    HeldChunk chunks[2];  // the chunk before the one being read, and that one
    qsizetype read;       // bytes handed over so far
    JpegMarkerScanner scanner;
    PaddingMark *marks;  // the markers with padding of the chunks held
    int mark_count;
    unsigned int counted;  // the decoder's count of skipped bytes, as judged so far
    jpeg_marker_parser_method read_restart_marker;  // the decoder's own
    static constexpr std::size_t CHUNK = 4096;
    static constexpr int MAX_MARKS = int(CHUNK) + 2;  // a marker holds two bytes: two chunks' worth
};

void walk_chunk(DataCheckSource *src, const JOCTET *chunk, std::size_t n)
{
    // Only the markers of the chunk before are kept.
    const qsizetype keep_from = src->chunks[1].offset;
    int k = 0;
    while (k < src->mark_count && src->marks[k].end < keep_from)
        ++k;
    if (k > 0) {
        std::memmove(src->marks, src->marks + k, sizeof(PaddingMark) * std::size_t(src->mark_count - k));
        src->mark_count -= k;
    }
    src->chunks[0] = src->chunks[1];
    src->chunks[1] = {chunk, n, src->read};
    src->scanner.feed(chunk, qsizetype(n), [src](const JpegMarker &marker) {
        if (marker.padding > 0 && src->mark_count < DataCheckSource::MAX_MARKS)
            src->marks[src->mark_count++] = {marker.lead, marker.end, marker.padding};
        return true;
    });
    src->read += qsizetype(n);
}

// The file offset of the decoder's position; -1 when it is past the data.
qsizetype source_position(const DataCheckSource *src)
{
    const JOCTET *at = src->pub.next_input_byte;
    for (const HeldChunk &chunk : src->chunks)
        if (chunk.bytes && at >= chunk.bytes && at <= chunk.bytes + chunk.size)
            return chunk.offset + (at - chunk.bytes);
    return -1;
}

void data_check_source_init(j_decompress_ptr) {}
void data_check_source_term(j_decompress_ptr) {}

boolean data_check_source_fill(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<DataCheckSource *>(cinfo->src);
    std::size_t n = 0;
    const JOCTET *chunk = nullptr;
    if (src->file) {
        // Not the buffer of the chunk before: the decoder may still stand in it.
        JOCTET *buffer = src->chunks[1].bytes == src->buffers[0] ? src->buffers[1] : src->buffers[0];
        n = std::fread(buffer, 1, DataCheckSource::CHUNK, src->file);
        chunk = buffer;
    } else if (src->offset < src->size) {
        n = std::min(DataCheckSource::CHUNK, src->size - src->offset);
        chunk = src->data + src->offset;
        src->offset += n;
    }
    if (n == 0) {
        // Past the end: an end marker is put in, as the decoder's own sources do.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->end_marker[0] = JOCTET(0xFF);
        src->end_marker[1] = JOCTET(JPEG_EOI);
        chunk = src->end_marker;
        n = 2;
    } else {
        walk_chunk(src, chunk, n);
    }
    src->pub.next_input_byte = chunk;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

void data_check_source_skip(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr *src = cinfo->src;
    while (std::size_t(count) > src->bytes_in_buffer) {
        count -= long(src->bytes_in_buffer);
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
        data_check_source_fill(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= std::size_t(count);
}

// Whether the bytes the decoder counts as skipped, `count` in all since its
// last report, are padding: those it counted since they were last judged
// must lie in the padding right before the marker it stands at (`at_end`:
// just after the marker, as at a restart marker its bit buffer reached;
// otherwise at the marker's first byte). `report`: the decoder reports the
// count now, and counts afresh.
bool skipped_bytes_are_padding(j_decompress_ptr cinfo, unsigned int count, bool at_end, bool report)
{
    auto *src = reinterpret_cast<DataCheckSource *>(cinfo->src);
    const unsigned int fresh = count >= src->counted ? count - src->counted : count;
    src->counted = report ? 0 : count;
    if (fresh == 0)
        return true;
    const qsizetype at = source_position(src);
    for (int k = 0; k < src->mark_count; ++k) {
        const PaddingMark &mark = src->marks[k];
        // The decoder reports skipped bytes before it takes the marker's
        // bytes as read: where a chunk ended among them, it already stands
        // past the 0xFF bytes it read from the chunk before.
        const bool here = at_end ? mark.end == at : mark.lead <= at && at < mark.end;
        if (here)
            return qsizetype(fresh) <= mark.padding;
    }
    return false;  // no padding there: scan data
}

struct DataCheckErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool header_read = false;  // the decoder is past the header, in or between the scans
    bool file_ended = false;   // the data ended before its end marker
};

// An error: the decode stops and the picture is damaged.
void data_check_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<DataCheckErrors *>(cinfo->err)->jump, 1); }

// At a restart marker the decoder has reached, the bytes left in its bit
// buffer are added to its count of skipped bytes and carried on without a
// word: they are judged here, as a reported count is.
boolean data_check_restart(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<DataCheckSource *>(cinfo->src);
    if (cinfo->unread_marker != 0 && !skipped_bytes_are_padding(cinfo, cinfo->marker->discarded_bytes, true, false))
        data_check_error(reinterpret_cast<j_common_ptr>(cinfo));
    return src->read_restart_marker(cinfo);
}

// Sets up the source before the header is read; its memory goes with the
// decoder's.
void data_check_source_start(j_decompress_ptr cinfo, const unsigned char *data, unsigned long size, FILE *file)
{
    const auto alloc = [cinfo](std::size_t bytes) {
        return (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, bytes);
    };
    auto *src = static_cast<DataCheckSource *>(alloc(sizeof(DataCheckSource)));
    // The memory is the decoder's, not constructed: every member is set here.
    src->file = file;
    src->data = data;
    src->size = file ? 0 : size;
    src->offset = 0;
    src->buffers[0] = file ? static_cast<JOCTET *>(alloc(DataCheckSource::CHUNK)) : nullptr;
    src->buffers[1] = file ? static_cast<JOCTET *>(alloc(DataCheckSource::CHUNK)) : nullptr;
    src->end_marker = static_cast<JOCTET *>(alloc(2));
    src->chunks[0] = {nullptr, 0, 0};
    src->chunks[1] = {nullptr, 0, 0};
    src->read = 0;
    new (&src->scanner) JpegMarkerScanner();
    src->marks = static_cast<PaddingMark *>(alloc(sizeof(PaddingMark) * DataCheckSource::MAX_MARKS));
    src->mark_count = 0;
    src->counted = 0;
    src->pub.init_source = data_check_source_init;
    src->pub.fill_input_buffer = data_check_source_fill;
    src->pub.skip_input_data = data_check_source_skip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = data_check_source_term;
    src->pub.next_input_byte = nullptr;
    src->pub.bytes_in_buffer = 0;
    cinfo->src = &src->pub;
    src->read_restart_marker = cinfo->marker->read_restart_marker;
    cinfo->marker->read_restart_marker = data_check_restart;
}

// A warning on which the decoder goes on: damage when it had to make up
// picture data, and the decode stops there with its answer; a warning about
// headers or tables alone is passed over.
void data_check_message(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;  // trace messages
    auto *err = reinterpret_cast<DataCheckErrors *>(cinfo->err);
    const int code = err->base.msg_code;
    bool padding = false;
    if (code == JWRN_EXTRANEOUS_DATA)
        padding = skipped_bytes_are_padding(reinterpret_cast<j_decompress_ptr>(cinfo),
                                            unsigned(std::max(0, err->base.msg_parm.i[0])), false, true);
    if (code == JWRN_JPEG_EOF)
        err->file_ended = true;
    if (jpeg_warning_is_damage(code, err->header_read, padding))
        data_check_error(cinfo);
}

// Whether a picture whose data ended before its end marker was whole: every
// block of every component decoded from data that was there. A Huffman
// decoder that runs out of data mid-scan warns (see jpeg_warning_is_damage);
// one scan holding every component then leaves nothing out. A progressive
// picture is whole when every coefficient of every component came at full
// precision. Several sequential scans, or arithmetic coding (whose decoder
// fills in a missing end of data without a word), cannot be told whole.
bool picture_whole_without_end_marker(j_decompress_ptr cinfo, bool one_scan)
{
    if (cinfo->arith_code)
        return false;
    if (!cinfo->progressive_mode)
        return one_scan;
    if (!cinfo->coef_bits)
        return false;
    for (int c = 0; c < cinfo->num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo->coef_bits[c][k] != 0)
                return false;
    return true;
}

// Plain C-style: no object with a destructor lives in this frame across the
// setjmp, so the error jump skips nothing that needs unwinding; the sink's
// callbacks run between the decoder's calls and never inside one, so the jump
// never leaves one of their frames either. Reads from `file` when given, else
// from the `size` bytes at `data`. Without a sink the rows are decoded at 1/8
// in the file's own colours and dropped.
JpegDecodeResult read_to_end_marker(const unsigned char *data, unsigned long size, FILE *file, const JpegRowSink *sink)
{
    jpeg_decompress_struct cinfo;
    DataCheckErrors err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = data_check_error;
    err.base.emit_message = data_check_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return JpegDecodeResult::Damaged;
    }
    jpeg_create_decompress(&cinfo);
    data_check_source_start(&cinfo, data, size, file);
    jpeg_read_header(&cinfo, TRUE);
    err.header_read = true;
    const bool one_scan = cinfo.comps_in_scan == cinfo.num_components;
    if (image_exceeds_pixel_limit(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return JpegDecodeResult::TooLarge;
    }
    if (sink) {
        JpegDecodeLayout layout;
        layout.width = int(cinfo.image_width);
        layout.height = int(cinfo.image_height);
        layout.components = cinfo.num_components;
        layout.precision = cinfo.data_precision;
        layout.color_space = cinfo.jpeg_color_space;
        layout.adobe = cinfo.saw_Adobe_marker != FALSE;
        for (int c = 0; c < cinfo.num_components && c < 4; ++c) {
            layout.h_sampling[c] = cinfo.comp_info[c].h_samp_factor;
            layout.v_sampling[c] = cinfo.comp_info[c].v_samp_factor;
        }
        const int denom = sink->plan(sink->context, layout);
        if (denom != 1 && denom != 2 && denom != 4 && denom != 8) {
            jpeg_destroy_decompress(&cinfo);
            return JpegDecodeResult::Declined;
        }
        // The decoder's own defaults otherwise (accurate DCT, smooth upsampling).
        cinfo.scale_num = 1;
        cinfo.scale_denom = unsigned(denom);
        cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_calc_output_dimensions(&cinfo);
        if (!sink->begin(sink->context, int(cinfo.output_width), int(cinfo.output_height),
                         cinfo.output_components)) {
            jpeg_destroy_decompress(&cinfo);
            return JpegDecodeResult::Declined;
        }
    } else {
        // Every code is decoded at any scale; at 1/8 each block gives one pixel,
        // in the file's own colours, so little more than the decoding is done.
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.out_color_space = cinfo.jpeg_color_space;
    }
    jpeg_start_decompress(&cinfo);
    const int rows = std::max(1, cinfo.rec_outbuf_height);
    JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                   cinfo.output_width * JDIMENSION(cinfo.output_components),
                                                   JDIMENSION(rows));
    while (cinfo.output_scanline < cinfo.output_height) {
        const int first = int(cinfo.output_scanline);
        const int got = int(jpeg_read_scanlines(&cinfo, buffer, JDIMENSION(rows)));
        if (sink)
            for (int k = 0; k < got; ++k)
                sink->row(sink->context, first + k, buffer[k]);
    }
    // A progressive picture's scans were all read before its first row.
    const bool whole = !cinfo.progressive_mode || picture_whole_without_end_marker(&cinfo, one_scan);
    // Reads on to the end marker, and no further.
    jpeg_finish_decompress(&cinfo);
    // Bytes counted at a restart marker and never reported were judged there.
    const bool carried_padding = cinfo.marker->discarded_bytes <=
                                 reinterpret_cast<const DataCheckSource *>(cinfo.src)->counted;
    const bool complete = !err.file_ended || (cinfo.progressive_mode ? whole : picture_whole_without_end_marker(&cinfo, one_scan));
    jpeg_destroy_decompress(&cinfo);
    return carried_padding && complete ? JpegDecodeResult::Intact : JpegDecodeResult::Damaged;
}

JpegDataCheck as_data_check(JpegDecodeResult result)
{
    switch (result) {
    case JpegDecodeResult::Intact:
    case JpegDecodeResult::Declined:
        return JpegDataCheck::Intact;
    case JpegDecodeResult::TooLarge:
        return JpegDataCheck::TooLarge;
    case JpegDecodeResult::Damaged:
        break;
    }
    return JpegDataCheck::Damaged;
}

}  // namespace

JpegDataCheck check_jpeg_data(const QByteArray &jpeg)
{
    return as_data_check(read_to_end_marker(reinterpret_cast<const unsigned char *>(jpeg.constData()),
                                            static_cast<unsigned long>(jpeg.size()), nullptr, nullptr));
}

QString verify_jpeg_data_at(const QString &path)
{
    FILE *file = platform::fopen_regular_file(path);
    if (!file)
        return QStringLiteral("cannot open the file");
    char head[3] = {};
    const bool jpeg = std::fread(head, 1, 3, file) == 3 && starts_as_jpeg(QByteArray(head, 3));
    JpegDataCheck check = JpegDataCheck::Intact;
    if (jpeg) {
        std::rewind(file);
        check = as_data_check(read_to_end_marker(nullptr, 0, file, nullptr));
    }
    std::fclose(file);
    switch (check) {
    case JpegDataCheck::Intact:
        return {};
    case JpegDataCheck::TooLarge:
        return QStringLiteral("image is larger than the pixel limit");
    case JpegDataCheck::Damaged:
        break;
    }
    return QStringLiteral("JPEG data is damaged");
}

JpegDecodeResult decode_jpeg_rows_at(const QString &path, const JpegRowSink &sink)
{
    FILE *file = platform::fopen_regular_file(path);
    if (!file)
        return JpegDecodeResult::Damaged;
    const JpegDecodeResult result = read_to_end_marker(nullptr, 0, file, &sink);
    std::fclose(file);
    return result;
}

JpegDecodeResult decode_jpeg_rows(const QByteArray &jpeg, const JpegRowSink &sink)
{
    // Handed over a chunk at a time, as a file is read (see DataCheckSource).
    return read_to_end_marker(reinterpret_cast<const unsigned char *>(jpeg.constData()),
                              static_cast<unsigned long>(jpeg.size()), nullptr, &sink);
}

namespace {

// ---- full decode --------------------------------------------------------------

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
VipsImage *open_image(const QByteArray &path, VipsFailOn fail_on, int page = 0, int n = 0)
{
    VipsSource *source = open_regular_image_source(path);
    if (!source)
        return nullptr;
    VipsImage *image = nullptr;
    if (n == 0)
        image = vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", fail_on, nullptr);
    else
        image = vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", fail_on, "page",
                                           page, "n", n, nullptr);
    g_object_unref(source);
    return image;
}

// Decodes every pixel of the image (the computed average is not needed).
bool decode_all(VipsImage *image)
{
    double average = 0.0;
    return vips_avg(image, &average, nullptr) == 0;
}

bool file_starts_as_jpeg(const QString &path)
{
    QFile file(path);
    return platform::open_regular_qfile(file, path) && starts_as_jpeg(file.read(3));
}

QString full_decode(const QString &path)
{
    start_image_library();
    const QByteArray name = QFile::encodeName(path);
    const VipsFailOn fail_on = image_damage_fail_on(file_starts_as_jpeg(path));
    VipsImage *header = open_image(name, fail_on);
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
    if (VipsImage *all = open_image(name, fail_on, 0, -1)) {
        const bool ok = decode_all(all);
        g_object_unref(all);
        if (ok)
            return {};
    }
    vips_error_clear();
    for (int page = 0; page < pages; ++page) {
        VipsImage *frame = open_image(name, fail_on, page, 1);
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
    start_image_library();
    VipsImage *header = open_image(QFile::encodeName(path), VIPS_FAIL_ON_ERROR);
    if (!header) {
        vips_error_clear();
        return false;  // not an image the decoder knows: the strict check says so
    }
    const bool too_large = image_exceeds_pixel_limit(vips_image_get_width(header), vips_image_get_height(header));
    g_object_unref(header);
    return too_large;
}

qint64 verify_image_strict_cost(const QString &path)
{
    DecodeUse use;
    use.jpeg_shrink = 8;
    return image_decode_cost(path, use);
}

QString verify_image_strict(const QString &path)
{
    const QString structure = verify_image_structure(path);
    if (!structure.isEmpty())
        return structure;
    // A header may claim billions of pixels in a file of a few bytes; such a
    // picture is refused here rather than decoded for minutes.
    if (image_exceeds_pixel_limit_at(path))
        return QStringLiteral("image is larger than the pixel limit");
    // A JPEG is judged by the read of its data alone, which decodes every
    // code of every scan: a full decode by the image library besides would
    // judge nothing more (it fails on a file cut short, which the read calls
    // damaged too), would stop at its own limit of warnings where the read
    // goes on, and would hold a second picture's worth of memory while the
    // image library keeps its loader alive. One decode at a time.
    if (file_starts_as_jpeg(path))
        return verify_jpeg_data_at(path);
    return full_decode(path);
}

}  // namespace tidyfold
