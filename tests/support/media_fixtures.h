#pragma once
// Media files made by code for tests and the benchmark library: images with a
// hand-built EXIF block (written into JPEG, PNG and WebP by libvips) and short
// videos made by ffmpeg. Header-only; users link libvips (and zlib for the PNG).
#include "jpeg_fixtures.h"

#include <QByteArray>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <mutex>
#include <vips/vips8>
#include <zlib.h>

namespace tidyfold::testing {

struct ExifFields {
    QByteArray make, model, date_time, date_time_original, date_time_digitized;
    // Further ASCII tags by number, for tags a writer put in the other directory.
    QList<QPair<quint16, QByteArray>> ifd0_extra = {}, exif_extra = {};
    bool empty() const
    {
        return make.isEmpty() && model.isEmpty() && date_time.isEmpty() && date_time_original.isEmpty() &&
               date_time_digitized.isEmpty() && ifd0_extra.isEmpty() && exif_extra.isEmpty();
    }
};

// "Exif\0\0" and a little-endian TIFF block: IFD0 (Make, Model, DateTime, the
// Exif pointer) and the Exif IFD (DateTimeOriginal, DateTimeDigitized).
inline QByteArray exif_blob(const ExifFields &f)
{
    using Tag = QPair<quint16, QByteArray>;
    QList<Tag> ifd0, exif;
    if (!f.make.isEmpty()) ifd0.append({271, f.make});
    if (!f.model.isEmpty()) ifd0.append({272, f.model});
    if (!f.date_time.isEmpty()) ifd0.append({306, f.date_time});
    if (!f.date_time_original.isEmpty()) exif.append({36867, f.date_time_original});
    if (!f.date_time_digitized.isEmpty()) exif.append({36868, f.date_time_digitized});
    ifd0 += f.ifd0_extra;
    exif += f.exif_extra;
    // Entries of a directory go in ascending tag order.
    const auto by_number = [](const QPair<quint16, QByteArray> &a, const QPair<quint16, QByteArray> &b) {
        return a.first < b.first;
    };
    std::sort(ifd0.begin(), ifd0.end(), by_number);
    std::sort(exif.begin(), exif.end(), by_number);

    QByteArray tiff("II*\0", 4);
    auto put16 = [](QByteArray &b, quint16 v) { b.append(char(v & 0xFF)); b.append(char(v >> 8)); };
    auto put32 = [](QByteArray &b, quint32 v) { for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF)); };
    auto set32 = [](QByteArray &b, int at, quint32 v) { for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF); };
    put32(tiff, 8);
    // Writes one IFD at the end of tiff; returns the position of the Exif pointer value (or -1).
    auto write_ifd = [&](const QList<Tag> &tags, bool with_exif_pointer) {
        const int count = int(tags.size()) + (with_exif_pointer ? 1 : 0);
        const int start = int(tiff.size());
        int data = start + 2 + count * 12 + 4;
        QByteArray values;
        put16(tiff, quint16(count));
        int pointer_at = -1;
        const auto put_pointer = [&] {
            put16(tiff, 0x8769);
            put16(tiff, 4);  // LONG
            put32(tiff, 1);
            pointer_at = int(tiff.size());
            put32(tiff, 0);
        };
        for (const Tag &t : tags) {
            if (with_exif_pointer && pointer_at < 0 && t.first > 0x8769)
                put_pointer();
            QByteArray v = t.second;
            v.append('\0');
            put16(tiff, t.first);
            put16(tiff, 2);  // ASCII
            put32(tiff, quint32(v.size()));
            if (v.size() <= 4) {
                v.append(QByteArray(4 - v.size(), '\0'));
                tiff.append(v);
            } else {
                put32(tiff, quint32(data + values.size()));
                values.append(v);
                if (values.size() % 2) values.append('\0');
            }
        }
        if (with_exif_pointer && pointer_at < 0)
            put_pointer();
        put32(tiff, 0);
        tiff.append(values);
        return pointer_at;
    };
    const int pointer_at = write_ifd(ifd0, !exif.isEmpty());
    if (!exif.isEmpty()) {
        set32(tiff, pointer_at, quint32(tiff.size()));
        write_ifd(exif, false);
    }
    return QByteArray("Exif\0\0", 6) + tiff;
}

// A valid PNG of width x height all-black 1-bit grey pixels: a few hundred
// kilobytes on disk, however many pixels its header declares (40000 x 40000
// takes a minute and more to decode). Users link zlib.
inline QByteArray black_png(quint32 width, quint32 height)
{
    auto be32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    auto chunk = [&](const char *type, const QByteArray &data) {
        const QByteArray body = QByteArray(type, 4) + data;
        const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
        return be32(quint32(data.size())) + body + be32(crc);
    };
    QByteArray ihdr = be32(width) + be32(height);
    ihdr.append(char(1)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
    const QByteArray row(1 + qsizetype((width + 7) / 8), '\0');  // filter byte "none", then the pixels
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    QByteArray idat;
    char out[65536];
    for (quint32 y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef *>(out);
            z.avail_out = sizeof out;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(out, qsizetype(sizeof out - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", {});
}

inline void ensure_vips()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VIPS_INIT("tidyfold-fixtures");
        // Many small images from many threads: no per-image thread pool, no cache.
        vips_concurrency_set(1);
        vips_cache_set_max(0);
    });
}

// A small image file whose header declares width x height: a 16 x 16 picture
// encoded as a progressive JPEG (format "jpeg"; sides up to 65535) or a PNG
// ("png") with the size in its header rewritten. A few hundred bytes whatever
// size it claims; its data ends long before the pixels it declares.
inline QByteArray image_declaring_size(const QByteArray &format, quint32 width, quint32 height)
{
    ensure_vips();
    const vips::VImage img = vips::VImage::black(16, 16, vips::VImage::option()->set("bands", 3));
    const bool jpeg = format == "jpeg";
    VipsBlob *blob = jpeg ? img.jpegsave_buffer(vips::VImage::option()->set("interlace", true))
                          : img.pngsave_buffer();
    size_t length = 0;
    const void *data = vips_blob_get(blob, &length);
    QByteArray bytes(static_cast<const char *>(data), qsizetype(length));
    vips_area_unref(VIPS_AREA(blob));
    auto put = [&](qsizetype at, quint32 v, int size) {
        for (int k = 0; k < size; ++k)
            bytes[at + k] = char((v >> (8 * (size - 1 - k))) & 0xFF);
    };
    if (jpeg) {
        const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC2", 2));  // progressive frame header
        put(sof + 5, height, 2);
        put(sof + 7, width, 2);
        return bytes;
    }
    put(16, width, 4);  // IHDR data begins at 16, after the signature, length and type
    put(20, height, 4);
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype k = 12; k < 29; ++k) {  // the chunk's type and data
        crc ^= quint8(bytes[k]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    put(29, crc ^ 0xFFFFFFFFu, 4);
    return bytes;
}

// A JPEG with `count` empty comment segments straight after its start marker,
// as some writers pad their files: a reader that stops after a few thousand
// markers never sees the frame header.
inline QByteArray jpeg_with_empty_segments(const QByteArray &jpeg, int count)
{
    QByteArray padding;
    padding.reserve(qsizetype(count) * 4);
    for (int i = 0; i < count; ++i)
        padding += QByteArray("\xFF\xFE\x00\x02", 4);
    return jpeg.left(2) + padding + jpeg.mid(2);
}

// A JPEG with one byte that is no marker before its first quantization table
// segment; decoders pass it with a warning.
inline QByteArray jpeg_with_stray_byte_before_dqt(const QByteArray &jpeg)
{
    QByteArray bytes = jpeg;
    bytes.insert(bytes.indexOf(QByteArray("\xFF\xDB", 2)), '\x00');
    return bytes;
}

// A JPEG with `count` empty comment segments before its first quantisation
// table, each after one stray byte that is no marker: its decoder warns of
// every stray byte, which lies between header segments and costs no picture
// data.
inline QByteArray jpeg_with_stray_bytes_before_segments(const QByteArray &jpeg, int count)
{
    QByteArray segments;
    for (int i = 0; i < count; ++i)
        segments += QByteArray("\x42\xFF\xFE\x00\x02", 5);
    const qsizetype dqt = jpeg.indexOf(QByteArray("\xFF\xDB", 2));
    return jpeg.left(dqt) + segments + jpeg.mid(dqt);
}

// A GIF whose logical screen is screen_w x screen_h holding one frame of
// w x h at (left, top), all of color 0 (LZW data of a few bytes: the decoder
// fills the rest of the frame).
inline QByteArray gif_with_frame(int screen_w, int screen_h, int left, int top, int w, int h)
{
    auto le16 = [](int v) { return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF); };
    QByteArray b("GIF89a");
    b += le16(screen_w) + le16(screen_h) + QByteArray("\x80\x00\x00", 3);  // a 2-color global table
    b += QByteArray("\x00\x00\x00\xFF\xFF\xFF", 6);
    b += QByteArray("\x2C", 1) + le16(left) + le16(top) + le16(w) + le16(h) + QByteArray("\x00", 1);
    b += QByteArray("\x02\x02\x44\x01\x00", 5);  // code size 2: clear, 0, end
    return b + QByteArray("\x3B", 1);
}

// Damage to a picture's data that a lenient decoder fills in (grey where the
// data is missing or cannot be decoded), with every marker or chunk in place.
enum class PictureDamage {
    None,
    CutWithEndMarker,  // JPEG: cut at 60 % of its bytes, the end marker put back
    BadHuffmanCode,    // JPEG: a run of 1 bits in the middle of its longest scan
    FlippedScanBytes,  // JPEG: three bytes of its longest scan changed, at 70 % of it, none a marker's
    BadChecksum,       // PNG: a byte of the image data changed, its checksum not
    CutImageData,      // PNG: the image data cut at 60 %, in a whole chunk, the end chunk after it
    BadTextChecksum,   // PNG: a text chunk whose checksum does not match, before the image data
    BadZlibChecksum,   // PNG: the image data's zlib checksum changed, every chunk's checksum matching
    ManyBytesUnread,   // JPEG: 200 bytes of mixed values before the end marker, as a decoder that lost its place leaves
    // Warnings about headers and tables alone, every pixel intact:
    JfifRevision2,     // JPEG: its JFIF header says revision 2.01
    PaddedEndMarker,   // JPEG: 6 zero bytes before the end marker
    SpacePaddedEndMarker,  // JPEG: 6 spaces before the end marker
    StrayByteBeforeTables,  // JPEG: one stray byte before its first quantisation table
    ZeroBeforeRestarts,     // JPEG ("restarts"): one zero byte before every restart marker
    SpacesBeforeSomeRestarts,  // JPEG ("restarts"): six spaces before every fourth restart marker
    LongPaddedEndMarker,    // JPEG: 5,000 zero bytes before the end marker
    NoEndMarker,            // JPEG: its end marker cut off, every byte of its picture there
    StrayByteAfterStart,    // JPEG: a zero byte right after its start marker
    // Damage again:
    FlipLeavingOneByte,     // JPEG: a bit flipped near the end of its last scan, the decoder leaving one byte of it unused
    CutInScanNoEndMarker,   // JPEG: cut at 60 % of its bytes, nothing put back
    CutBeforeLastScan,      // JPEG: cut right before its last scan
    StrayByteAfterStartFlipped,  // JPEG: a zero byte after its start marker, and FlippedScanBytes
};

// A colour picture with detail at every scale, so that it compresses like a
// photo and every block differs.
inline vips::VImage patterned_picture(int width, int height)
{
    ensure_vips();
    using vips::VImage;
    const VImage xy = VImage::xyz(width, height);
    const VImage x = xy.extract_band(0);
    const VImage y = xy.extract_band(1);
    return (x * y)
        .remainder_const({251.0})
        .bandjoin({(x * 3 + y * 5).remainder_const({256.0}), x.boolean(y, VIPS_OPERATION_BOOLEAN_EOR)})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A small textured picture, as a JPEG ("jpeg", baseline; "grey", by the JPEG
// library's encoder; "restarts",
// with a restart marker after every block; "progressive") or an uncompressed
// PNG ("png"), damaged as asked. Every one of them re-encodes smaller.
inline QByteArray damaged_picture(const QByteArray &format, PictureDamage damage)
{
    ensure_vips();
    using vips::VImage;
    const VImage img = patterned_picture(96, 64);
    const bool png = format == "png";
    QByteArray bytes;
    if (format == "grey") {
        // As the JPEG library's own encoder writes grey pictures.
        LibjpegPicture grey;
        grey.width = 96;
        grey.height = 64;
        grey.components = 1;
        grey.quality = 90;
        bytes = libjpeg_picture(grey);
    } else {
        VipsBlob *blob = png ? img.pngsave_buffer(VImage::option()->set("compression", 0))
                             : img.jpegsave_buffer(VImage::option()
                                                       ->set("Q", 95)
                                                       ->set("interlace", format == "progressive")
                                                       ->set("restart_interval", format == "restarts" ? 1 : 0));
        size_t length = 0;
        const void *data = vips_blob_get(blob, &length);
        bytes = QByteArray(static_cast<const char *>(data), qsizetype(length));
        vips_area_unref(VIPS_AREA(blob));
    }
    const auto u8 = [&](qsizetype at) { return quint8(bytes[at]); };
    auto be32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    auto chunk = [&](const char *type, const QByteArray &payload) {
        const QByteArray body = QByteArray(type, 4) + payload;
        const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
        return be32(quint32(payload.size())) + body + be32(crc);
    };
    const qsizetype end_marker = bytes.lastIndexOf(QByteArray("\xFF\xD9", 2));
    switch (damage) {
    case PictureDamage::None:
        return bytes;
    case PictureDamage::ManyBytesUnread: {
        QByteArray unread;
        for (int i = 0; i < 200; ++i)
            unread.append(char((i * 37 + 0x35) % 0xFF));  // never 0xFF, which would start a marker
        return bytes.left(end_marker) + unread + bytes.mid(end_marker);
    }
    case PictureDamage::PaddedEndMarker:
        return bytes.left(end_marker) + QByteArray(6, '\0') + bytes.mid(end_marker);
    case PictureDamage::SpacePaddedEndMarker:
        return bytes.left(end_marker) + QByteArray(6, ' ') + bytes.mid(end_marker);
    case PictureDamage::JfifRevision2:  // the encoder writes no JFIF header: one is put in
        return bytes.left(2) + QByteArray("\xFF\xE0\x00\x10JFIF\x00\x02\x01\x00\x00\x01\x00\x01\x00\x00", 18) +
               bytes.mid(2);
    case PictureDamage::ZeroBeforeRestarts:
        return jpeg_with_padding_before_restarts(bytes, QByteArray(1, '\0'));
    case PictureDamage::SpacesBeforeSomeRestarts:
        return jpeg_with_padding_before_restarts(bytes, QByteArray(6, ' '), 4);
    case PictureDamage::LongPaddedEndMarker:
        return bytes.left(end_marker) + QByteArray(5000, '\0') + bytes.mid(end_marker);
    case PictureDamage::NoEndMarker:
        return bytes.left(end_marker);
    case PictureDamage::StrayByteAfterStart:
        return bytes.left(2) + QByteArray(1, '\0') + bytes.mid(2);
    case PictureDamage::StrayByteAfterStartFlipped: {
        const QByteArray flipped = damaged_picture(format, PictureDamage::FlippedScanBytes);
        return flipped.left(2) + QByteArray(1, '\0') + flipped.mid(2);
    }
    case PictureDamage::FlipLeavingOneByte:
        return jpeg_with_flip_skipping(bytes, 1);
    case PictureDamage::CutInScanNoEndMarker:
        return bytes.left(bytes.size() * 6 / 10);
    case PictureDamage::CutBeforeLastScan:
        return bytes.left(bytes.lastIndexOf(QByteArray("\xFF\xDA", 2)));
    case PictureDamage::StrayByteBeforeTables: {
        const qsizetype dqt = bytes.indexOf(QByteArray("\xFF\xDB", 2));
        return bytes.left(dqt) + QByteArray("\x42", 1) + bytes.mid(dqt);
    }
    case PictureDamage::BadTextChecksum: {
        QByteArray text = chunk("tEXt", QByteArray("Comment\0written by hand", 23));
        text[text.size() - 1] = char(text[text.size() - 1] ^ 0x01);
        const qsizetype idat = bytes.indexOf("IDAT") - 4;
        return bytes.left(idat) + text + bytes.mid(idat);
    }
    case PictureDamage::BadZlibChecksum: {
        // The last four bytes of the last image data chunk are the Adler-32.
        const qsizetype type_at = bytes.lastIndexOf("IDAT");
        const qsizetype size = (qsizetype(u8(type_at - 4)) << 24) | (qsizetype(u8(type_at - 3)) << 16) |
                               (qsizetype(u8(type_at - 2)) << 8) | u8(type_at - 1);
        QByteArray payload = bytes.mid(type_at + 4, size);
        payload[payload.size() - 1] = char(payload[payload.size() - 1] ^ 0x01);
        return bytes.left(type_at - 4) + chunk("IDAT", payload) + bytes.mid(type_at + 4 + size + 4);
    }
    case PictureDamage::CutWithEndMarker:
        return bytes.left(bytes.size() * 6 / 10) + QByteArray("\xFF\xD9", 2);
    case PictureDamage::BadHuffmanCode:
    case PictureDamage::FlippedScanBytes: {
        // The entropy-coded data of each scan runs from its header to the next
        // marker that is neither a stuffed zero nor a restart.
        qsizetype best_start = 0, best_end = 0;
        for (qsizetype pos = bytes.indexOf(QByteArray("\xFF\xDA", 2)); pos >= 0;
             pos = bytes.indexOf(QByteArray("\xFF\xDA", 2), pos + 2)) {
            const qsizetype start = pos + 2 + ((qsizetype(u8(pos + 2)) << 8) | u8(pos + 3));
            qsizetype end = start;
            while (end + 1 < bytes.size() && !(u8(end) == 0xFF && u8(end + 1) != 0 && (u8(end + 1) < 0xD0 || u8(end + 1) > 0xD7)))
                ++end;
            if (end - start > best_end - best_start) {
                best_start = start;
                best_end = end;
            }
        }
        if (damage == PictureDamage::FlippedScanBytes) {
            // Bits flipped as on a failing card: no 0xFF byte made or lost, so
            // every marker stays where it was.
            int flipped = 0;
            for (qsizetype at = best_start + (best_end - best_start) * 7 / 10; flipped < 3 && at < best_end; at += 5) {
                const quint8 flip = quint8(u8(at) ^ 0x24);
                if (u8(at) == 0xFF || u8(at - 1) == 0xFF || flip == 0xFF)
                    continue;
                bytes[at] = char(flip);
                ++flipped;
            }
            return bytes;
        }
        const qsizetype at = (best_start + best_end) / 2;
        for (int k = 0; k < 32; k += 2) {
            bytes[at + k] = char(0xFF);
            bytes[at + k + 1] = char(0x00);
        }
        return bytes;
    }
    case PictureDamage::BadChecksum:
    case PictureDamage::CutImageData: {
        const qsizetype type_at = bytes.indexOf("IDAT");
        const qsizetype size = (qsizetype(u8(type_at - 4)) << 24) | (qsizetype(u8(type_at - 3)) << 16) |
                               (qsizetype(u8(type_at - 2)) << 8) | u8(type_at - 1);
        if (damage == PictureDamage::BadChecksum) {
            bytes[type_at + 4 + size / 2] = char(bytes[type_at + 4 + size / 2] ^ 0x5A);
            return bytes;
        }
        return bytes.left(type_at - 4) + chunk("IDAT", bytes.mid(type_at + 4, size * 6 / 10)) + chunk("IEND", {});
    }
    }
    return bytes;
}

// A JPEG with `zero_bytes` zero bytes put before each of its restart markers,
// as some writers pad them: its decoder warns of the bytes at every marker
// and decodes the very pixels of the unpadded file. Any JPEG will do; the
// markers are found in its scan data, where 0xFF is followed only by a
// stuffed zero or a marker.
inline QByteArray jpeg_with_padded_restarts(const QByteArray &jpeg, int zero_bytes)
{
    const qsizetype scan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    if (scan < 0)
        return jpeg;
    QByteArray out = jpeg.left(scan);
    out.reserve(jpeg.size() * 2);
    for (qsizetype at = scan; at < jpeg.size(); ++at) {
        const quint8 next = at + 1 < jpeg.size() ? quint8(jpeg[at + 1]) : 0;
        if (quint8(jpeg[at]) == 0xFF && next >= 0xD0 && next <= 0xD7)
            out.append(QByteArray(zero_bytes, '\0'));
        out.append(jpeg[at]);
    }
    return out;
}

// A small textured baseline JPEG with a restart marker between every two of
// its 240 blocks (4:4:4), each padded with `zero_bytes` zero bytes: more warnings
// than the image library's loader takes by default (a hundred), every pixel
// intact.
inline QByteArray restart_padded_picture(int zero_bytes)
{
    ensure_vips();
    using vips::VImage;
    const VImage img = patterned_picture(160, 96);
    VipsBlob *blob = img.jpegsave_buffer(VImage::option()->set("Q", 95)->set("restart_interval", 1));
    size_t length = 0;
    const void *data = vips_blob_get(blob, &length);
    const QByteArray bytes(static_cast<const char *>(data), qsizetype(length));
    vips_area_unref(VIPS_AREA(blob));
    return jpeg_with_padded_restarts(bytes, zero_bytes);
}

// An animated PNG of two 48 x 32 RGB frames: the image itself as the first
// frame, then one more in frame data chunks. With `damaged_frame` one bit of
// the second frame's compressed data is flipped, its chunk's checksum made to
// match: only inflating that frame's data shows it (the image library decodes
// the first frame alone).
inline QByteArray animated_png(bool damaged_frame)
{
    auto be32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    auto be16 = [](quint16 v) { return QByteArray(1, char(v >> 8)) + char(v & 0xFF); };
    auto chunk = [&](const char *type, const QByteArray &data) {
        const QByteArray body = QByteArray(type, 4) + data;
        const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
        return be32(quint32(data.size())) + body + be32(crc);
    };
    constexpr int W = 48, H = 32;
    auto frame_data = [&](int seed) {
        QByteArray raw;
        for (int y = 0; y < H; ++y) {
            raw.append('\0');  // filter "none"
            for (int x = 0; x < W * 3; ++x)
                raw.append(char((x * 7 + y * 13 + seed * 31 + (x * y) % 17) & 0xFF));
        }
        uLongf size = compressBound(uLong(raw.size()));
        QByteArray out(qsizetype(size), '\0');
        ::compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.constData()),
                    uLong(raw.size()), 6);
        out.resize(qsizetype(size));
        return out;
    };
    auto control = [&](quint32 sequence) {
        // Sequence, size, offset, delay 1/10 s, dispose none, blend source.
        return chunk("fcTL", be32(sequence) + be32(W) + be32(H) + be32(0) + be32(0) + be16(1) + be16(10) +
                                 QByteArray(1, '\0') + QByteArray(1, '\0'));
    };
    QByteArray ihdr = be32(W) + be32(H);
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    QByteArray second = frame_data(1);
    if (damaged_frame)
        second[second.size() / 2] = char(second[second.size() / 2] ^ 0x10);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("acTL", be32(2) + be32(0)) + control(0) +
           chunk("IDAT", frame_data(0)) + control(1) + chunk("fdAT", be32(2) + second) + chunk("IEND", {});
}

// Writes an image of the given size; the format follows the file extension
// (JPEG and WebP with the given quality, any other the image library saves by
// its suffix, such as .png or .tif). Returns success.
inline bool write_image(const QString &path, int width, int height, const ExifFields &exif = {},
                        int shade = 128, int quality = 85)
{
    ensure_vips();
    try {
        vips::VImage img = vips::VImage::xyz(width, height)
                               .extract_band(0)
                               .linear(double(255) / std::max(1, width), double(shade % 97))
                               .bandjoin_const({double(shade), double((shade * 7) % 256)})
                               .cast(VIPS_FORMAT_UCHAR);
        img = img.copy();
        const QString lower = path.toLower();
        const bool jpeg = lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"));
        // The image library moves tags to their usual directory when it writes
        // EXIF; a JPEG with tags in the other directory gets the block as built.
        const bool raw_block = jpeg && (!exif.ifd0_extra.isEmpty() || !exif.exif_extra.isEmpty());
        if (!exif.empty() && !raw_block) {
            const QByteArray blob = exif_blob(exif);
            vips_image_set_blob_copy(img.get_image(), VIPS_META_EXIF_NAME, blob.constData(), size_t(blob.size()));
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray native = QFile::encodeName(path);
        if (raw_block) {
            VipsBlob *saved = img.jpegsave_buffer(vips::VImage::option()->set("Q", quality)->set("strip", true));
            size_t length = 0;
            const void *data = vips_blob_get(saved, &length);
            const QByteArray encoded(static_cast<const char *>(data), qsizetype(length));
            vips_area_unref(VIPS_AREA(saved));
            const QByteArray blob = exif_blob(exif);
            QByteArray segment("\xFF\xE1", 2);
            segment.append(char((blob.size() + 2) >> 8));
            segment.append(char((blob.size() + 2) & 0xFF));
            segment.append(blob);
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly))
                return false;
            out.write(encoded.left(2) + segment + encoded.mid(2));  // right after the start-of-image marker
            return out.error() == QFileDevice::NoError;
        }
        if (jpeg)
            img.jpegsave(native.constData(), vips::VImage::option()->set("Q", quality));
        else if (path.endsWith(QLatin1String(".webp")))
            img.webpsave(native.constData(), vips::VImage::option()->set("Q", quality));
        else
            img.write_to_file(native.constData());
        return true;
    } catch (const vips::VError &) {
        return false;
    }
}

inline QString ffmpeg_program() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }

// A short video with a creation_time tag (empty = none); false without ffmpeg.
inline bool write_video(const QString &path, const QString &creation_time, double seconds = 0.2,
                        int width = 64, int height = 48)
{
    const QString ffmpeg = ffmpeg_program();
    if (ffmpeg.isEmpty())
        return false;
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=%1x%2:rate=10:duration=%3").arg(width).arg(height).arg(seconds),
                     QStringLiteral("-c:v"), QStringLiteral("mpeg4")};
    if (!creation_time.isEmpty())
        args << QStringLiteral("-metadata") << (QStringLiteral("creation_time=") + creation_time);
    args << path;
    QProcess p;
    p.start(ffmpeg, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace tidyfold::testing
