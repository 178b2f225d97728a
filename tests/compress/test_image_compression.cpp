/*
 * Runs real JPEG, WebP and PNG files in temporary folders through _compress_image and its outcome
 * and throwing forms. A run must end in one of two ways: a smaller file with the old metadata
 * under the same name, or the old bytes untouched and no temporary file left. The helpers first
 * build and take apart JPEG segments, WebP chunks and TIFF blocks by hand, so that a test can
 * state the bytes it expects. initTestCase starts the image library before fixtures are made. A
 * hook set with _set_before_replace_hook must be cleared again before the checks, as it refers to
 * the test's locals.
 */
#include "compress_fixtures.h"

#include "app/constants.h"
#include "compress/compressed_marker.h"
#include "compress/image_codec.h"
#include "compress/image_compression.h"
#include "compress/image_integrity.h"
#include "compress/jpeg_writer.h"
#include "compress/source_identity.h"
#include "platform/file_attributes.h"
#include "platform/file_replace.h"
#include "platform/file_status.h"
#include "platform/fd_io.h"
#include "support/file_size_limit.h"
#include "support/media_fixtures.h"
#include "support/read_as_nobody.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csetjmp>
#include <cstdio>
#include <unistd.h>

using namespace tidyfold;
using namespace tidyfold::testing;
using json = nlohmann::ordered_json;

// Needed for json columns in the data tables, whose cells are held in QVariant.
Q_DECLARE_METATYPE(json)

namespace {

// Times far from now, so that a restore is visible.
const FileTimestamps OLD_TIMES{std::nullopt, std::int64_t(1500000000123456789), std::int64_t(1400000000987654321)};

// Temporary files still lying in the folder; an empty list means that the run cleaned up after
// itself. Hidden files are asked for too, since a name that starts with a dot would otherwise not
// be listed.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({platform::TEMP_FILE_PREFIX + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
}

// Truncates first, so that shorter bytes leave no tail of the old content, and reports a short
// write as a failure.
bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The chunk types in file order, each followed by a blank, as in "IHDR IDAT IEND ". Bytes that do
// not parse as a PNG give an empty string, so a test that looks for the absence of a type should
// know by other means that the file is a PNG.
QByteArray png_chunk_types(const QByteArray &png)
{
    QByteArray types;
    if (const auto chunks = png::parse_chunks(png)) {
        for (const auto &c : *chunks)
            types += c.type + ' ';
    }
    return types;
}

// Nothing comes back both when the chunk is absent and when the bytes are no PNG; a caller that
// expects absence cannot tell the two apart.
std::optional<png::Chunk> first_chunk(const QByteArray &png, const QByteArray &type)
{
    if (const auto chunks = png::parse_chunks(png)) {
        for (const auto &c : *chunks) {
            if (c.type == type)
                return c;
        }
    }
    return std::nullopt;
}

// The luma sampling factors in a JPEG's frame header, as "HxV" (the chroma
// components of these files sample 1x1).
QString luma_sampling(const QByteArray &jpeg)
{
    // Walks the segments from just after the two-byte start marker. The walk ends with an empty
    // string when a segment does not begin with 0xFF or the bytes run out before a frame header.
    const auto *b = reinterpret_cast<const quint8 *>(jpeg.constData());
    qsizetype i = 2;
    while (i + 12 < jpeg.size() && b[i] == 0xFF) {
        const quint8 marker = b[i + 1];
        const qsizetype length = (qsizetype(b[i + 2]) << 8) | b[i + 3];
        // Counted from the marker, the frame header holds two bytes of marker, two of length, one
        // of precision, four of height and width, one component count and the first component's
        // id; its sampling byte is therefore at 11. The high half is horizontal: 0x21 gives "2x1".
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)
            return QStringLiteral("%1x%2").arg(b[i + 11] >> 4).arg(b[i + 11] & 15);
        // The length field counts its own two bytes but not the marker's, hence the 2 added on
        // top. The other walks over segments below step in the same way.
        i += 2 + length;
    }
    return {};
}

// True when the JPEG's first frame header is a progressive one (SOF2).
bool jpeg_is_progressive(const QByteArray &jpeg)
{
    const auto *b = reinterpret_cast<const quint8 *>(jpeg.constData());
    qsizetype i = 2;
    while (i + 4 < jpeg.size() && b[i] == 0xFF) {
        const quint8 marker = b[i + 1];
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)
            return marker == 0xC2;
        i += 2 + ((qsizetype(b[i + 2]) << 8) | b[i + 3]);
    }
    // Also the answer when no frame header was found, so false by itself does not prove a baseline
    // file. Callers decode the file as well.
    return false;
}

// `jpeg` with one more segment right after its start marker.
QByteArray with_segment(const QByteArray &jpeg, quint8 marker, const QByteArray &payload)
{
    // The length field has 16 bits and includes itself, so a payload may hold at most 65533 bytes;
    // nothing here checks that. A payload of 65000 bytes is written with the length 65002, or
    // 0xFDEA.
    const qsizetype length = payload.size() + 2;
    const char head[4] = {char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)};
    // The segment goes ahead of those already there. With several calls, the one made last comes
    // first in the file.
    return jpeg.left(2) + QByteArray(head, 4) + payload + jpeg.mid(2);
}

// The payloads of the header segments of `jpeg` with `marker`, in file order.
QList<QByteArray> header_segments(const QByteArray &jpeg, quint8 marker)
{
    QList<QByteArray> found;
    const auto *b = reinterpret_cast<const quint8 *>(jpeg.constData());
    qsizetype i = 2;
    // Stops at the start of the first scan (0xDA): the entropy-coded data behind it is not made of
    // segments with lengths, and stepping through it would yield nonsense.
    while (i + 4 <= jpeg.size() && b[i] == 0xFF && b[i + 1] != 0xDA) {
        const qsizetype length = (qsizetype(b[i + 2]) << 8) | b[i + 3];
        if (b[i + 1] == marker)
            found.append(jpeg.mid(i + 4, length - 2));
        i += 2 + length;
    }
    return found;
}

// An APP13 block as photo editors write IPTC keywords.
QByteArray iptc_block()
{
    // One IPTC record: the tag byte, record 2, data set 25 (keywords), then a two-byte length
    // whose high byte is the last zero of the literal. With the seven letters of "holiday" it
    // comes to 12 bytes.
    const QByteArray keyword("holiday");
    QByteArray iim = QByteArray("\x1C\x02\x19\x00", 4) + char(keyword.size()) + keyword;
    // The resource starts with its signature, its id 0x0404 and an empty name padded to two bytes.
    // The size follows as four bytes, highest first.
    QByteArray resource = QByteArray("8BIM\x04\x04\x00\x00", 8);
    for (int shift = 24; shift >= 0; shift -= 8)
        resource += char((iim.size() >> shift) & 0xFF);
    resource += iim;
    // Photoshop resources are padded to an even length, and the pad byte is not part of the stored
    // size. Here 8 + 4 + 12 = 24 is even already, so it is added only if the keyword changes to an
    // even number of letters.
    if (resource.size() % 2)
        resource += '\0';
    return QByteArray("Photoshop 3.0\0", 14) + resource;
}

// `jpeg` with a colour profile that needs two APP2 segments.
QByteArray with_two_segment_profile(const QByteArray &jpeg)
{
    // Padded to 70000 bytes to pass what one segment can hold, whatever the built-in profile's own
    // size, as long as that is smaller.
    QByteArray profile = srgb_profile();
    profile += QByteArray(70000 - profile.size(), 'p');
    const QByteArray tag("ICC_PROFILE\0", 12);
    // The most one APP2 segment has room for: 65533 bytes of payload less the 12 of the tag, the
    // part's number and the count of parts. The other 4481 bytes go into the second segment.
    const qsizetype first = 65519;
    // The second part is inserted first, because with_segment puts each new segment in front; the
    // outer call then sets part 1 ahead of it.
    return with_segment(with_segment(jpeg, 0xE2, tag + char(2) + char(2) + profile.mid(first)), 0xE2,
                        tag + char(1) + char(2) + profile.left(first));
}

// The image library keeps resolution in pixels per millimetre, hence the factor 25.4. A file that
// cannot be decoded gives 0, which no test expects as a density.
double dpi_of(const QString &path)
{
    const auto img = decode_fully(path);
    return img ? img->xres() * 25.4 : 0;
}

// The payload of the first chunk of a type in a WebP file; empty when absent.
QByteArray webp_chunk(const QByteArray &webp, const char *type)
{
    // Chunks begin after the 12 bytes of "RIFF", the file's size and "WEBP".
    qsizetype pos = 12;
    while (pos + 8 <= webp.size()) {
        // The length is little-endian. The top byte is widened to unsigned before its shift by 24,
        // because as an int a value from 0x80 up would run into the sign bit.
        const quint32 length = quint8(webp[pos + 4]) | (quint8(webp[pos + 5]) << 8) | (quint8(webp[pos + 6]) << 16) |
                               (quint32(quint8(webp[pos + 7])) << 24);
        if (webp.mid(pos, 4) == type)
            return webp.mid(pos + 8, qsizetype(length));
        // A payload of odd length is followed by one pad byte that its length does not count.
        // Without that step the walk would be a byte off from there to the end.
        pos += 8 + qsizetype(length) + qsizetype(length % 2);
    }
    return {};
}


// One entry of a hand-built TIFF directory: tag, type (2 ASCII, 3 SHORT,
// 4 LONG, 5 RATIONAL), count and the value's bytes (little-endian).
struct TiffEntry {
    // Tags should ascend within a directory. tiff_block sorts IFD0 itself, but writes the other
    // two directories in the order it is given them.
    quint16 tag;
    quint16 type;
    // Counts values of the type, not bytes: a RATIONAL of eight bytes counts 1, while text counts
    // each character and its closing zero.
    quint32 count;
    // Must hold as many bytes as type and count ask for; nothing checks it. Up to four bytes are
    // stored in the entry itself, longer values behind the directory.
    QByteArray value;
};

QByteArray bytes_of(std::initializer_list<char> list) { return QByteArray(list.begin(), qsizetype(list.size())); }
QByteArray le16(quint16 v) { return bytes_of({char(v & 0xFF), char(v >> 8)}); }
QByteArray le32(quint32 v) { return le16(quint16(v & 0xFFFF)) + le16(quint16(v >> 16)); }
// Numerator first, then denominator. At eight bytes the value never fits the entry, so it lands in
// the directory's data area.
TiffEntry rational(quint16 tag, quint32 num, quint32 den) { return {tag, 5, 1, le32(num) + le32(den)}; }
TiffEntry short_value(quint16 tag, quint16 v) { return {tag, 3, 1, le16(v)}; }
// The count takes in the closing zero: "TidyCam" counts 8.
TiffEntry ascii(quint16 tag, const QByteArray &text) { return {tag, 2, quint32(text.size() + 1), text + '\0'}; }

// A little-endian TIFF block (the EXIF block without the "Exif\0\0"
// identifier): IFD0 with a pointer to the Exif IFD, then IFD1 when given.
QByteArray tiff_block(QList<TiffEntry> ifd0, const QList<TiffEntry> &exif_ifd, const QList<TiffEntry> &ifd1)
{
    // The bytes a directory will take: a two-byte entry count, 12 bytes for each entry, a
    // four-byte link to the next directory, and the values longer than four bytes, each padded to
    // even. It has to agree with what `write` puts out below, or the offsets worked out from it
    // point to the wrong place.
    const auto size_of = [](const QList<TiffEntry> &entries) {
        qsizetype size = 2 + 12 * entries.size() + 4;
        for (const TiffEntry &e : entries)
            if (e.value.size() > 4)
                size += e.value.size() + e.value.size() % 2;
        return size;
    };
    ifd0.append({0x8769, 4, 1, le32(0)});  // the Exif IFD's place, set below
    // Readers may count on ascending tags, and the pointer just appended has to take its place
    // among the caller's entries.
    std::sort(ifd0.begin(), ifd0.end(), [](const TiffEntry &a, const TiffEntry &b) { return a.tag < b.tag; });
    // The directories follow the 8-byte header one after another. With "Camera" as the only entry
    // besides the pointer, IFD0 takes 2 + 24 + 4 + 8 = 38 bytes, and the Exif IFD starts at 46.
    const quint32 exif_at = quint32(8 + size_of(ifd0));
    const quint32 ifd1_at = quint32(exif_at + size_of(exif_ifd));
    // The placeholder can be filled in this late because the pointer is four bytes either way,
    // stored in its entry, so the sizes just computed still hold.
    for (TiffEntry &e : ifd0)
        if (e.tag == 0x8769)
            e.value = le32(exif_at);
    const auto write = [](QByteArray &out, const QList<TiffEntry> &entries, quint32 next) {
        // Where this directory's long values will begin: behind its entries and the link. Offsets
        // in TIFF count from the start of the block, which is why the bytes already written are
        // included.
        qsizetype data_at = out.size() + 2 + 12 * entries.size() + 4;
        QByteArray data;
        out += le16(quint16(entries.size()));
        for (const TiffEntry &e : entries) {
            out += le16(e.tag) + le16(e.type) + le32(e.count);
            if (e.value.size() <= 4) {
                // Short values stand at the front of the four-byte field, with zeros behind them.
                out += e.value + QByteArray(4 - e.value.size(), '\0');
            } else {
                out += le32(quint32(data_at + data.size()));
                data += e.value;
                // Keeps each long value at an even offset and matches the padding that size_of
                // counted.
                if (e.value.size() % 2)
                    data += '\0';
            }
        }
        out += le32(next);
        out += data;
    };
    QByteArray out = QByteArray("II*\0", 4) + le32(8);
    // The order of these writes is the order in which the offsets were added up: IFD0, Exif IFD,
    // IFD1. A link of 0 ends the chain when there is no IFD1; the Exif IFD is not in the chain,
    // being reached through its tag.
    write(out, ifd0, ifd1.isEmpty() ? 0 : ifd1_at);
    write(out, exif_ifd, 0);
    if (!ifd1.isEmpty())
        write(out, ifd1, 0);
    return out;
}

// The JPEG file's bytes with its own JFIF header and EXIF block taken out and
// the given APP0 payload (empty: none) and EXIF block (empty: none) put in.
QByteArray jpeg_with_headers(const QByteArray &jpeg, const QByteArray &app0, const QByteArray &tiff)
{
    const auto segment = [](char marker, const QByteArray &payload) {
        const qsizetype length = payload.size() + 2;
        return bytes_of({char(0xFF), marker, char(length >> 8), char(length & 0xFF)}) + payload;
    };
    // The new headers go in right behind the start marker, the JFIF one first, since JFIF wants
    // its segment there.
    QByteArray out = jpeg.left(2);
    if (!app0.isEmpty())
        out += segment(char(0xE0), app0);
    if (!tiff.isEmpty())
        out += segment(char(0xE1), QByteArray("Exif\0\0", 6) + tiff);
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && quint8(jpeg[pos]) == 0xFF && quint8(jpeg[pos + 1]) != 0xDA) {
        const qsizetype length = (qsizetype(quint8(jpeg[pos + 2])) << 8) | quint8(jpeg[pos + 3]);
        const quint8 marker = quint8(jpeg[pos + 1]);
        // Drops all APP0 and APP1 segments, so an XMP packet, which is APP1 too, goes with the old
        // EXIF block.
        if (marker != 0xE0 && marker != 0xE1)
            out += jpeg.mid(pos, 2 + length);
        pos += 2 + length;
    }
    // From the first scan on, the rest is taken over unread.
    return out + jpeg.mid(pos);
}

// The payload of a JPEG's first APPn segment whose payload starts with
// `identifier`; nothing when there is none.
std::optional<QByteArray> jpeg_segment(const QByteArray &jpeg, quint8 marker, const QByteArray &identifier)
{
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && quint8(jpeg[pos]) == 0xFF && quint8(jpeg[pos + 1]) != 0xDA) {
        const qsizetype length = (qsizetype(quint8(jpeg[pos + 2])) << 8) | quint8(jpeg[pos + 3]);
        // The payload still begins with the identifier. exif_block_of cuts it off, while the JFIF
        // check compares it as part of the header.
        const QByteArray payload = jpeg.mid(pos + 4, length - 2);
        if (quint8(jpeg[pos + 1]) == marker && payload.startsWith(identifier))
            return payload;
        pos += 2 + length;
    }
    return std::nullopt;
}

// A JPEG marker segment: the marker, the length and the payload.
QByteArray jpeg_marker_segment(quint8 marker, const QByteArray &payload)
{
    // The length includes its own two bytes: a comment of 20 characters is written with 22. The
    // payload has to stay within 65533 bytes.
    const qsizetype length = payload.size() + 2;
    return bytes_of({char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)}) + payload;
}

// The whole segments (marker first) of a JPEG's header, from the start of
// the image to its first scan, whose marker is APP1, APP13 or a comment: the
// metadata a re-encode carries byte for byte.
QList<QByteArray> carried_segments(const QByteArray &jpeg)
{
    QList<QByteArray> out;
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && quint8(jpeg[pos]) == 0xFF && quint8(jpeg[pos + 1]) != 0xDA) {
        const quint8 marker = quint8(jpeg[pos + 1]);
        const qsizetype length = (qsizetype(quint8(jpeg[pos + 2])) << 8) | quint8(jpeg[pos + 3]);
        // Kept whole, with marker and length, so that comparing two lists also compares the order
        // and the way a block was split over segments. The JFIF header and the colour profile are
        // left out here.
        if (marker == 0xE1 || marker == 0xED || marker == 0xFE)
            out.append(jpeg.mid(pos, 2 + length));
        pos += 2 + length;
    }
    return out;
}

// `jpeg` with its APP1, APP13 and comment segments replaced by `segments`,
// put in right after the start of the image (after its JFIF header, if any).
QByteArray jpeg_with_segments(const QByteArray &jpeg, const QList<QByteArray> &segments)
{
    qsizetype pos = 2;
    // A JFIF header has to stay the first segment, so the insertion point moves past it. Only an
    // APP0 directly behind the start marker is looked for.
    if (quint8(jpeg[3]) == 0xE0)
        pos += 2 + ((qsizetype(quint8(jpeg[4])) << 8) | quint8(jpeg[5]));
    QByteArray out = jpeg.left(pos);
    for (const QByteArray &segment : segments)
        out += segment;
    while (pos + 4 <= jpeg.size() && quint8(jpeg[pos]) == 0xFF && quint8(jpeg[pos + 1]) != 0xDA) {
        const quint8 marker = quint8(jpeg[pos + 1]);
        const qsizetype length = (qsizetype(quint8(jpeg[pos + 2])) << 8) | quint8(jpeg[pos + 3]);
        // The old metadata goes, while tables, frame header and colour profile keep their order
        // behind the new segments.
        if (marker != 0xE1 && marker != 0xED && marker != 0xFE)
            out += jpeg.mid(pos, 2 + length);
        pos += 2 + length;
    }
    return out + jpeg.mid(pos);
}

// The WebP file `webp` (as the image library wrote it, without metadata but
// perhaps its color profile) in the extended layout, with an EXIF chunk of
// `tiff` (none when empty).
QByteArray webp_with_exif(const QByteArray &webp, int width, int height, const QByteArray &tiff)
{
    const auto chunk = [](const QByteArray &type, const QByteArray &payload) {
        // The stored length is that of the payload alone; an odd payload gets a zero behind it so
        // that the next chunk starts at an even offset.
        return type + le32(quint32(payload.size())) + payload + (payload.size() % 2 ? QByteArray(1, '\0') : QByteArray());
    };
    const auto le24 = [](quint32 v) { return le32(v).left(3); };
    // The bit in the extended header's flags that announces an EXIF chunk.
    const char exif_flag = tiff.isEmpty() ? 0 : 0x08;
    QByteArray body;
    // A file in the simple layout has no extended header, and without one an EXIF chunk has no
    // place. The canvas is stored less one in three bytes each: a width of 320 becomes 319, bytes
    // 3F 01 00.
    if (webp.mid(12, 4) != "VP8X")
        body += chunk("VP8X", bytes_of({exif_flag, 0, 0, 0}) + le24(quint32(width - 1)) + le24(quint32(height - 1)));
    qsizetype pos = 12;
    while (pos + 8 <= webp.size()) {
        const QByteArray type = webp.mid(pos, 4);
        const qsizetype length = qsizetype(quint8(webp[pos + 4])) | (qsizetype(quint8(webp[pos + 5])) << 8) |
                                 (qsizetype(quint8(webp[pos + 6])) << 16) | (qsizetype(quint8(webp[pos + 7])) << 24);
        QByteArray payload = webp.mid(pos + 8, length);
        pos += 8 + length + length % 2;
        // Old EXIF and XMP chunks are dropped; a new EXIF chunk is added after the picture data.
        if (type == "EXIF" || type == "XMP ")
            continue;
        // An existing header keeps its other flags, such as the one for a colour profile. The mask
        // 0x0C clears the EXIF and XMP bits, as both chunks have been taken out, and the EXIF bit
        // is set again when there is a new block.
        if (type == "VP8X")
            payload[0] = char((payload[0] & ~0x0C) | exif_flag);
        body += chunk(type, payload);
    }
    if (!tiff.isEmpty())
        body += chunk("EXIF", tiff);
    // The size in the RIFF header leaves out its own first eight bytes but counts the four of
    // "WEBP".
    return "RIFF" + le32(quint32(body.size() + 4)) + "WEBP" + body;
}

// The EXIF block of a JPEG, WebP or PNG file, TIFF header first; nothing
// when it has none.
std::optional<QByteArray> exif_block_of(const QByteArray &file)
{
    // The containers store the same block in different wrappings. All three branches return the
    // bare TIFF data, so one expected value serves for each format.
    if (file.startsWith("RIFF")) {
        const QByteArray exif = webp_chunk(file, "EXIF");
        return exif.isEmpty() ? std::nullopt : std::optional(exif);
    }
    if (file.startsWith("\x89PNG")) {
        const auto chunk = first_chunk(file, "eXIf");
        return chunk ? std::optional(chunk->data) : std::nullopt;
    }
    const auto payload = jpeg_segment(file, 0xE1, QByteArray("Exif\0\0", 6));
    // Only JPEG puts the six bytes "Exif\0\0" in front of the block.
    return payload ? std::optional(payload->mid(6)) : std::nullopt;
}

// The resolution tags as Exiv2 reads them, "key=value" each (absent tags left out).
QStringList resolution_tags(const QString &path)
{
    QStringList tags;
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        // IFD0 and IFD1 in Exiv2's names. A file with all of its resolution tags gives six
        // strings.
        for (const char *group : {"Image", "Thumbnail"}) {
            for (const char *tag : {"XResolution", "YResolution", "ResolutionUnit"}) {
                const std::string key = std::string("Exif.") + group + "." + tag;
                const auto it = image->exifData().findKey(Exiv2::ExifKey(key));
                if (it != image->exifData().end())
                    tags << QString::fromStdString(key + "=" + it->toString());
            }
        }
    } catch (const Exiv2::AnyError &) {
        // An entry of its own, so that a file Exiv2 cannot read is not mistaken for one without
        // resolution tags, which gives an empty list.
        tags << QStringLiteral("unreadable");
    }
    return tags;
}
// A JPEG with its longest scan's entropy-coded data damaged at `at` (a
// fraction of it): a run of 1 bits (a bad Huffman code), or with bytes put
// between its data and its end marker (only a read on to the end sees them).
enum class ScanDamage { BadCode, BytesBeforeEnd, CutWithEndMarker };

// `n` bytes that look like entropy-coded data left unread: mixed values, no
// 0xFF (which would start a marker).
QByteArray scan_like_bytes(int n)
{
    QByteArray bytes;
    // The remainder of a division by 0xFF is at most 0xFE, which keeps out the marker byte. The
    // sequence starts 0x35, 0x5A, 0x7F and is the same on each run.
    for (int i = 0; i < n; ++i)
        bytes.append(char((i * 37 + 0x35) % 0xFF));
    return bytes;
}

// `at` matters for BadCode alone. The other two kinds take the file to end with its end marker:
// one puts bytes before that marker, the other keeps the first six tenths and closes them with a
// new one.
QByteArray damaged_scan(QByteArray jpeg, ScanDamage damage, double at = 0.5)
{
    if (damage == ScanDamage::BytesBeforeEnd)
        return jpeg.left(jpeg.size() - 2) + scan_like_bytes(40) + QByteArray("\xFF\xD9", 2);
    if (damage == ScanDamage::CutWithEndMarker)
        return jpeg.left(jpeg.size() * 6 / 10) + QByteArray("\xFF\xD9", 2);
    const auto u8 = [&](qsizetype i) { return quint8(jpeg[i]); };
    qsizetype best_start = 0, best_end = 0;
    // Goes from scan to scan, since a progressive file has several. Damage in the longest has the
    // most data around it.
    for (qsizetype pos = jpeg.indexOf(QByteArray("\xFF\xDA", 2)); pos >= 0;
         pos = jpeg.indexOf(QByteArray("\xFF\xDA", 2), pos + 2)) {
        // The scan's own header has a length like other segments; the coded data starts behind it.
        const qsizetype start = pos + 2 + ((qsizetype(u8(pos + 2)) << 8) | u8(pos + 3));
        qsizetype end = start;
        // In coded data a 0xFF followed by 0 stands for a plain data byte, and 0xD0 to 0xD7 are
        // restart markers within the scan. Any other byte behind 0xFF is a marker that ends it.
        while (end + 1 < jpeg.size() && !(u8(end) == 0xFF && u8(end + 1) != 0 && (u8(end + 1) < 0xD0 || u8(end + 1) > 0xD7)))
            ++end;
        if (end - start > best_end - best_start) {
            best_start = start;
            best_end = end;
        }
    }
    qsizetype pos = best_start + qsizetype(double(best_end - best_start) * at);
    // If the byte before is 0xFF, this position holds the second half of a pair. Overwriting it
    // would make a marker or a fill byte of the first half, a different damage from the one asked
    // for.
    while (u8(pos - 1) == 0xFF)
        ++pos;
    // Each pair FF 00 is one data byte of eight 1 bits, so the 16 pairs make a run of 128. JPEG
    // allows no Huffman code made up of 1 bits alone, and the run is longer than the longest code.
    // The size of the file stays as it was.
    for (int k = 0; k < 32; k += 2) {
        jpeg[pos + k] = char(0xFF);
        jpeg[pos + k + 1] = char(0x00);
    }
    return jpeg;
}

struct CountedWarnings {
    // Must stay the first member: the callbacks get a pointer to it from the library and cast that
    // to the whole struct.
    jpeg_error_mgr base;
    // Where error_exit jumps to; it has to be set before a library call can fail.
    std::jmp_buf jump;
    int warnings = 0;
};

// How many warnings the JPEG library gives decoding `jpeg` handed over whole
// (all of its data in one buffer), to its end marker; -1 on an error.
int warnings_decoding_whole(const QByteArray &jpeg)
{
    jpeg_decompress_struct cinfo;
    CountedWarnings err;
    cinfo.err = jpeg_std_error(&err.base);
    // The library requires that error_exit does not return, and its default ends the process. The
    // jump gives control back to this function instead.
    err.base.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<CountedWarnings *>(c->err)->jump, 1); };
    // Warnings come with a negative level, trace messages with 0 or more. Replacing the function
    // also keeps the warnings off the console.
    err.base.emit_message = [](j_common_ptr c, int level) {
        if (level < 0)
            ++reinterpret_cast<CountedWarnings *>(c->err)->warnings;
    };
    // Reached a second time through the jump when a later call fails. Destroying the decoder frees
    // all that it allocated, the row buffer included.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // Allocated in the decoder's own pool and therefore released with it, also when an error jumps
    // out of the loop.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * JDIMENSION(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, row, 1);
    // Reads on to the end marker, so that warnings about bytes left over behind the last row are
    // counted too.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return err.warnings;
}

// A baseline JPEG of a smooth picture with a little noise, as a camera's;
// the same bytes on every run.
QByteArray smooth_jpeg(int width, int height)
{
    using vips::VImage;
    // xyz gives each pixel's own coordinates. The weights make a slope that rises by 200 from left
    // to right and by 50 from top to bottom, staying within 8 bits.
    const VImage xy = VImage::xyz(width, height);
    const VImage base = xy.extract_band(0) * (200.0 / width) + xy.extract_band(1) * (50.0 / height);
    std::vector<VImage> bands;
    // Seeds 7, 8 and 9 give each band a noise of its own that repeats on each run. The bands also
    // differ in slope and offset, so the picture has colour: the last runs from about 60 to 210,
    // the first from 0 to 250.
    for (int b = 0; b < 3; ++b) {
        const VImage noise =
            VImage::gaussnoise(width, height, VImage::option()->set("sigma", 4.0)->set("mean", 0.0)->set("seed", 7 + b));
        bands.push_back((base * (1.0 - 0.2 * b) + 30 * b + noise).cast(VIPS_FORMAT_UCHAR));
    }
    const VImage img = VImage::bandjoin(bands).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    VipsBlob *blob = img.jpegsave_buffer(VImage::option()->set("Q", 92));
    size_t length = 0;
    const void *data = vips_blob_get(blob, &length);
    // Copies the data out, because the blob that owns it is released on the next line.
    const QByteArray bytes(static_cast<const char *>(data), qsizetype(length));
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// True when the image library's decode, failing on any warning, fails.
bool image_library_sees_damage(const QByteArray &jpeg)
{
    try {
        // Opening reads the header alone. The average below asks for every pixel and so forces the
        // decode in which the damage shows.
        const vips::VImage img = vips::VImage::new_from_buffer(
            jpeg.constData(), size_t(jpeg.size()), "", vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_WARNING));
        (void)img.avg();
        return false;
    } catch (const vips::VError &) {
        // The library gathers its error texts in one shared buffer; a failure that is expected
        // here should not turn up in a later test's message.
        vips_error_clear();
        return true;
    }
}

// A bad code in `jpeg`'s scan that the image library's decode sees, but that
// the JPEG library, handed the data whole, passes over without a word (its
// fast path does not check the codes, and the data falls back into step);
// empty when none of the places tried is one.
QByteArray quiet_bad_code(const QByteArray &jpeg)
{
    // Tries 39 places from 1/40 to 39/40 of the scan and takes the first that fits. Both
    // conditions matter: no warning and no error from the whole-buffer decode (an error would be
    // -1), and a failure in the image library's.
    for (int k = 1; k < 40; ++k) {
        const QByteArray damaged = damaged_scan(jpeg, ScanDamage::BadCode, k / 40.0);
        if (warnings_decoding_whole(damaged) == 0 && image_library_sees_damage(damaged))
            return damaged;
    }
    return {};
}

}  // namespace

class ImageCompressionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this before the first data function. smooth_jpeg and others use the image
    // library without starting it themselves.
    void initTestCase() { _ensure_image_library(); }

    // The read of a JPEG's data judges bytes skipped before its end marker
    // by what they hold, also where the file is read in chunks and they lie
    // across two of them; in memory and on disk alike.
    void skipped_bytes_across_read_chunks_data()
    {
        // The rows pair what the skipped bytes hold with where the boundary falls among them.
        // Zeros and blanks pass as padding at any length listed here; bytes like scan data count
        // as damage even when only one of eight is such a byte.
        QTest::addColumn<QByteArray>("padding");
        QTest::addColumn<int>("before_boundary");  // padding bytes before the 64 KiB boundary
        QTest::addColumn<bool>("damaged");
        QTest::newRow("40 zero bytes") << QByteArray(40, '\0') << 20 << false;
        QTest::newRow("8 bytes of scan data") << scan_like_bytes(8) << 5 << true;
        QTest::newRow("8 spaces") << QByteArray(8, ' ') << 5 << false;
        QTest::newRow("8 bytes, one of scan data") << QByteArray(7, '\0') + QByteArray(1, '\x5A') << 5 << true;
        QTest::newRow("100 zero bytes") << QByteArray(100, '\0') << 50 << false;
        // The boundary falls between the marker's 0xFF and its code.
        QTest::newRow("8 zero bytes, the boundary inside the marker") << QByteArray(8, '\0') << 9 << false;
        QTest::newRow("8 bytes of scan data, the boundary inside the marker") << scan_like_bytes(8) << 9 << true;
        // Empty padding selects another case: one byte is put before the first quantization table,
        // and that is no damage to the picture's data.
        QTest::newRow("a stray byte before a table") << QByteArray() << 0 << false;
    }
    void skipped_bytes_across_read_chunks()
    {
        QFETCH(QByteArray, padding);
        QFETCH(int, before_boundary);
        QFETCH(bool, damaged);
        QByteArray jpeg = damaged_picture("jpeg", PictureDamage::None);
        if (padding.isEmpty()) {
            // 0xDB marks a quantization table. The byte goes between two header segments, ahead of
            // the 0xFF.
            const qsizetype dqt = jpeg.indexOf(QByteArray("\xFF\xDB", 2));
            jpeg = jpeg.left(dqt) + QByteArray("\x42", 1) + jpeg.mid(dqt);
        }
        // A comment segment at the start puts the padding across the boundary.
        const qsizetype end_marker = jpeg.lastIndexOf(QByteArray("\xFF\xD9", 2));
        // The padding will start at `comment` + `end_marker`, which makes 65536 -
        // `before_boundary`: with 5, five bytes of padding lie before the 64 KiB mark and the rest
        // behind it. A longer fixture picture makes the comment shorter by as much.
        const qsizetype comment = 65536 - before_boundary - end_marker;
        // The segment needs more than its four bytes of marker and length, and can be at most
        // 65537 bytes long: the marker and the 65535 that the length field can state. A fixture
        // picture that has grown too large fails here, not in a puzzling way below.
        QVERIFY(comment > 4 && comment <= 65537);
        QByteArray segment("\xFF\xFE", 2);
        segment.append(char((comment - 2) >> 8)).append(char((comment - 2) & 0xFF));
        segment.append(QByteArray(comment - 4, 'c'));
        const QByteArray bytes = jpeg.left(2) + segment + jpeg.mid(2, end_marker - 2) + padding + jpeg.mid(end_marker);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        // Closed first, so that the buffered bytes are on disk when the path is read.
        file.close();
        // The check in memory and the one on disk have to agree. The structure check that follows
        // finds nothing wrong in any row, damaged ones included: it answers a different question.
        QCOMPARE(check_jpeg_data(bytes) == JpegDataCheck::Damaged, damaged);
        QCOMPARE(!verify_jpeg_data_at(path).isEmpty(), damaged);
        QCOMPARE(verify_image_structure(path), QString());
    }

    void round_trip_keeps_metadata_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("keeps_dpi");
        QTest::newRow("jpeg") << QStringLiteral("photo.jpg") << true;
        QTest::newRow("jpeg upper-case extension") << QStringLiteral("PHOTO.JPEG") << true;
        // WebP has no density field of its own, so no resolution is expected back from the decoded
        // file.
        QTest::newRow("webp") << QStringLiteral("photo.webp") << false;
        QTest::newRow("png") << QStringLiteral("photo.png") << true;
    }
    void round_trip_keeps_metadata()
    {
        QFETCH(QString, name);
        QFETCH(bool, keeps_dpi);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        FixtureImage f;
        f.exif_date = "2021:06:15 10:20:30";
        QVERIFY(write_fixture(path, f));
        if (name.endsWith(QLatin1String(".png"))) {
            // A PNG writer may not place EXIF; put the chunk in ourselves.
            QByteArray exif = exif_with_date(f.exif_date).mid(6);
            // The chunk holds the TIFF block alone, which is why the six bytes of the identifier
            // were cut off above.
            QVERIFY(add_png_chunks(path, {{"eXIf", exif}}));
        }
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // The desktop's tags and rating live in user attributes.
        const bool attributes = platform::set_user_attribute(path, QStringLiteral("xdg.tags"), "holiday,beach") &&
                                platform::set_user_attribute(path, QStringLiteral("baloo.rating"), "8");
        // Read before the run and checked below, since comparing an empty profile with an empty
        // profile would pass without proving anything.
        const ExivView before = read_with_exiv2(path);
        QVERIFY(before.ok);
        QCOMPARE(before.date_time_original, f.exif_date);
        QVERIFY(!before.icc.isEmpty());
        const qint64 size_before = QFileInfo(path).size();
        const QFile::Permissions mode_before = QFileInfo(path).permissions();

        // Null settings mean the defaults. OLD_TIMES is what the file's times must be set to
        // afterwards, although it was written a moment ago.
        QVERIFY(_compress_image(path, nullptr, OLD_TIMES));
        // Read the times first: reading the file may move its access time.
        const auto times = _capture_file_timestamps(path);

        QVERIFY(QFileInfo(path).size() < size_before);
        const ExivView after = read_with_exiv2(path);
        QVERIFY(after.ok);
        QCOMPARE(after.date_time_original, f.exif_date);
        QCOMPARE(after.icc, before.icc);
        QCOMPARE(after.width, f.width);
        QCOMPARE(after.height, f.height);
        if (keeps_dpi)
            QCOMPARE(qRound(dpi_of(path)), 300);
        QVERIFY(decode_fully(path).has_value());
        QVERIFY(times);
        QCOMPARE(times->modified_ns, OLD_TIMES.modified_ns);
        QCOMPARE(times->accessed_ns, OLD_TIMES.accessed_ns);
        QCOMPARE(QFileInfo(path).permissions(), mode_before);
        QVERIFY(leftovers(dir.path()).isEmpty());
        // A file system without user attributes cannot show the tags or the mark, so these checks
        // are passed over there and the rest of the test still counts.
        if (attributes) {
            QCOMPARE(platform::user_attribute(path, QStringLiteral("xdg.tags")), QByteArray("holiday,beach"));
            QCOMPARE(platform::user_attribute(path, QStringLiteral("baloo.rating")), QByteArray("8"));
            QVERIFY(_is_marked_compressed(path));
        }
        if (name.endsWith(QLatin1String(".webp"))) {
            // The container's EXIF chunk holds the TIFF data alone.
            const QByteArray exif = webp_chunk(read_all(path), "EXIF");
            QVERIFY(exif.startsWith(QByteArray("II*\0", 4)) || exif.startsWith(QByteArray("MM\0*", 4)));
        }
    }

    void file_left_byte_for_byte_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<json>("settings");
        QTest::addColumn<QByteArray>("content");  // empty: a fixture image of the name's format
        QTest::newRow("larger result") << QStringLiteral("small.jpg") << json::parse(R"({"jpeg_quality":100})")
                                       << QByteArray();
        // A quality that cannot be read stops the run for this file; the default of 80 does not
        // step in for it.
        QTest::newRow("unreadable jpeg quality") << QStringLiteral("a.jpg")
                                                 << json::parse(R"({"jpeg_quality":"high"})") << QByteArray();
        // Name and content disagree. The file is left alone and not encoded in either format.
        QTest::newRow("png data named .jpg") << QStringLiteral("misnamed.jpg") << json() << QByteArray("png");
        QTest::newRow("not an image") << QStringLiteral("text.png") << json() << QByteArray("hello, world");
        QTest::newRow("motion photo: data after the picture") << QStringLiteral("motion.jpg") << json()
                                                              << QByteArray("trailer");
        QTest::newRow("other extension") << QStringLiteral("a.gif") << json() << QByteArray();
    }
    void file_left_byte_for_byte()
    {
        QFETCH(QString, name);
        QFETCH(json, settings);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        FixtureImage f;
        f.noise = 4;
        // "png" and "trailer" in the content column name a way of preparing the file; other text
        // is written as the file's content itself.
        if (content == "png") {
            // write_fixture picks the format by extension, so the picture is written as .png and
            // then renamed.
            QVERIFY(write_fixture(dir.filePath(QStringLiteral("src.png")), f));
            QVERIFY(QFile::rename(dir.filePath(QStringLiteral("src.png")), path));
        } else if (content == "trailer") {
            QVERIFY(write_fixture(path, f));
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            // Bytes behind the end marker, where a motion photo keeps its video. A re-encode of
            // the picture alone would lose them.
            file.write(QByteArray(5000, 'v'));
        } else if (!content.isEmpty()) {
            QVERIFY(write_file(path, content));
        } else if (name.endsWith(QLatin1String(".gif"))) {
            // The six letters of a GIF signature are enough, since the file is expected to be left
            // as it is.
            QVERIFY(write_file(path, QByteArray("GIF89a")));
        } else {
            QVERIFY(write_fixture(dir.filePath(QStringLiteral("q.jpg")), f));
            // Re-save at low quality, so quality 100 comes out larger.
            const auto img = decode_fully(dir.filePath(QStringLiteral("q.jpg")));
            QVERIFY(img);
            img->jpegsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("Q", 30));
        }
        const QByteArray bytes = read_all(path);
        QVERIFY(!_compress_image(path, settings, OLD_TIMES));
        QCOMPARE(read_all(path), bytes);
        QVERIFY(leftovers(dir.path()).isEmpty());
    }

    void jpeg_subsampling_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("written");
        QTest::newRow("444") << QStringLiteral("444") << QStringLiteral("1x1");
        // Blanks around the value are trimmed before it is compared.
        QTest::newRow("422 with blanks") << QStringLiteral(" 422 ") << QStringLiteral("2x1");
        QTest::newRow("420") << QStringLiteral("420") << QStringLiteral("2x2");
        // The spelling with colons is not one of the settings' values, so the encoder chooses, and
        // at the default quality of 80 it halves the chroma both ways.
        QTest::newRow("colons: encoder default") << QStringLiteral("4:4:4") << QStringLiteral("2x2");
    }
    void jpeg_subsampling()
    {
        QFETCH(QString, setting);
        QFETCH(QString, written);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.jpg"));
        FixtureImage f;
        f.exif_date = "2019:01:02 03:04:05";
        QVERIFY(write_fixture(path, f));
        const QByteArray icc = read_with_exiv2(path).icc;
        json settings = json::object();
        // Only this key is given; quality and the progressive flag come from the defaults.
        settings[KEY_JPEG_SUBSAMPLING] = setting.toStdString();
        QVERIFY(_compress_image(path, settings));
        QVERIFY(decode_fully(path));
        QCOMPARE(luma_sampling(read_all(path)), written);
        const ExivView after = read_with_exiv2(path);
        QCOMPARE(after.date_time_original, f.exif_date);
        QCOMPARE(after.icc, icc);
        QCOMPARE(qRound(dpi_of(path)), 300);
    }

    // Every metadata segment comes through byte for byte, in its order, on
    // every chroma setting: an EXIF block written over several segments, the
    // XMP packet and its extension segments, the IPTC and Photoshop block and
    // the comments. A file with metadata after its picture data begins, which
    // the re-encode would lose, stays as it is.
    void every_metadata_segment_is_carried_data()
    {
        QTest::addColumn<QString>("subsampling");
        QTest::addColumn<bool>("comment_after_scan");
        QTest::newRow("auto") << QStringLiteral("auto") << false;
        QTest::newRow("444") << QStringLiteral("444") << false;
        QTest::newRow("420") << QStringLiteral("420") << false;
        QTest::newRow("422") << QStringLiteral("422") << false;
        QTest::newRow("422, a comment after the first scan") << QStringLiteral("422") << true;
    }
    void every_metadata_segment_is_carried()
    {
        QFETCH(QString, subsampling);
        QFETCH(bool, comment_after_scan);
        const QByteArray exif("Exif\0\0", 6);
        const QByteArray guid("0123456789ABCDEF0123456789ABCDEF");
        // An extension segment carries this name with its closing zero (35 bytes), the 32 digits
        // that the main packet refers to, the full length and this part's offset, four bytes each.
        const QByteArray extension = QByteArray("http://ns.adobe.com/xmp/extension/\0", 35) + guid;
        // 6000 is 0x1770, the full length stated in both parts. The first holds 4000 bytes at
        // offset 0, the second the other 2000 at offset 0x0FA0, which is 4000.
        const QByteArray description = QByteArray(6000, 'd');
        const QByteArray keyword("Gro\xC3\x9F" "mutter, \xE6\x97\xA5\xE6\x9C\xAC");
        // The keyword is UTF-8 and takes 19 bytes, so the record is 24 bytes long and its resource
        // needs no pad byte.
        const QByteArray iptc = QByteArray("\x1C\x02\x19\x00", 4) + char(keyword.size()) + keyword;
        const QList<QByteArray> metadata{
            jpeg_marker_segment(0xE1, exif + tiff_block({ascii(0x010F, "Camera")},
                                                         {ascii(0x9003, "2020:01:02 03:04:05")}, {})),
            jpeg_marker_segment(0xE1, exif + QByteArray(3000, 'T')),  // the rest of a long block
            jpeg_marker_segment(0xE1, exif + QByteArray(2000, 'U')),
            jpeg_marker_segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) +
                                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                                          "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
                                          guid + "\"/></rdf:RDF></x:xmpmeta>"),
            jpeg_marker_segment(0xE1, extension + QByteArray("\0\0\x17\x70\0\0\0\0", 8) + description.left(4000)),
            jpeg_marker_segment(0xE1, extension + QByteArray("\0\0\x17\x70\0\0\x0F\xA0", 8) + description.mid(4000)),
            jpeg_marker_segment(0xED, QByteArray("Photoshop 3.0\0" "8BIM\x04\x04\0\0\0\0", 24) +
                                          char(iptc.size() >> 8) + char(iptc.size() & 0xFF) + iptc +
                                          QByteArray(iptc.size() % 2, '\0')),
            jpeg_marker_segment(0xFE, "Zweiter Kommentar \xC3\xA4\xC3\xB6\xC3\xBC"),
            jpeg_marker_segment(0xFE, "Scanned by a flatbed"),
        };
        QByteArray source = jpeg_with_segments(smooth_jpeg(320, 240), metadata);
        // Checks the fixture before the code under test: the same reader has to find the segments
        // as they were put in, or the comparison after the run would mean little.
        QCOMPARE(carried_segments(source), metadata);
        // Inserted before the two bytes of the end marker, so behind the scan. carried_segments
        // stops at the scan and does not see it.
        if (comment_after_scan)
            source.insert(source.size() - 2, jpeg_marker_segment(0xFE, "written after the picture"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.jpg"));
        QVERIFY(write_bytes(path, source));

        json settings = json::object();
        settings[KEY_JPEG_SUBSAMPLING] = subsampling.toStdString();
        const bool replaced = _compress_image(path, settings);
        QCOMPARE(replaced, !comment_after_scan);
        const QByteArray result = read_all(path);
        if (!replaced) {
            QCOMPARE(result, source);
            return;
        }
        QVERIFY(result.size() < source.size());
        QCOMPARE(carried_segments(result), metadata);
        QVERIFY(decode_fully(path));
        // Shows that the setting was carried out, and not that the metadata came through because
        // another sampling was used.
        if (subsampling == QLatin1String("422"))
            QCOMPARE(luma_sampling(result), QStringLiteral("2x1"));
    }

    // Hand-edited settings: a quality beyond the encoder's scale still encodes,
    // and only a JSON true means progressive.
    void hand_edited_settings_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<json>("settings");
        QTest::addColumn<bool>("progressive");
        // The progressive column is true because the settings do not mention it and the default is
        // on.
        QTest::newRow("jpeg quality below 1") << QStringLiteral("a.jpg") << json::parse(R"({"jpeg_quality":-5})")
                                              << true;
        // The last column is not looked at for WebP.
        QTest::newRow("webp quality below 0") << QStringLiteral("a.webp") << json::parse(R"({"webp_quality":-20})")
                                              << false;
        QTest::newRow("progressive false") << QStringLiteral("a.jpg") << json::parse(R"({"jpeg_progressive":false})")
                                           << false;
        QTest::newRow("progressive as the text false")
            << QStringLiteral("a.jpg") << json::parse(R"({"jpeg_progressive":"false"})") << false;
        QTest::newRow("progressive as a number") << QStringLiteral("a.jpg")
                                                 << json::parse(R"({"jpeg_progressive":1})") << false;
    }
    void hand_edited_settings()
    {
        QFETCH(QString, name);
        QFETCH(json, settings);
        QFETCH(bool, progressive);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(write_fixture(path, FixtureImage{}));
        QVERIFY(_compress_image(path, settings, OLD_TIMES));
        QVERIFY(decode_fully(path));
        // Read from the frame header, since the decoded picture does not tell which kind of JPEG
        // it came from.
        if (name.endsWith(QLatin1String(".jpg")))
            QCOMPARE(jpeg_is_progressive(read_all(path)), progressive);
    }

    void larger_result_still_restores_times()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        FixtureImage f;
        f.noise = 4;
        QVERIFY(write_fixture(path, f));
        // At quality 100 the result is not smaller and is dropped, yet the caller's times are
        // still put on the file that stays.
        QVERIFY(!_compress_image(path, json::parse(R"({"jpeg_quality":100})"), OLD_TIMES));
        QCOMPARE(_capture_file_timestamps(path)->modified_ns, OLD_TIMES.modified_ns);
    }

    // Another program writes the image while it is being re-encoded: its edit
    // stays with its own times, and the re-encode is dropped without a trace.
    void edit_during_reencode_is_kept_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("rewritten in place") << "in place";
        QTest::newRow("replaced under its name") << "replaced";
        QTest::newRow("same size, old time put back") << "keeps time";
    }
    void edit_during_reencode_is_kept()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        QVERIFY(write_fixture(path, FixtureImage{}));
        const auto original = platform::file_status(path);
        QByteArray edit = read_all(path);
        // One byte in the middle is changed, so the edit differs from the original at the same
        // size.
        edit[edit.size() / 2] = char(edit[edit.size() / 2] ^ 0x55);
        // In the "keeps time" row neither size nor modification time shows the edit; it has to be
        // noticed by something else.
        const std::int64_t edit_mtime = how == "keeps time" ? original->mtime_ns : std::int64_t(1600000000000000000);
        // Takes the part of the other program. It runs inside _compress_image, at the last moment
        // before the new file would take the name.
        _set_before_replace_hook([&](const QString &p) {
            const QString written = how == "replaced" ? dir.filePath(QStringLiteral("edit.new")) : p;
            write_bytes(written, edit);
            platform::set_file_times_ns(written, std::nullopt, edit_mtime);
            // A rename puts another file under the name, where the other two rows write into the
            // same one.
            if (how == "replaced")
                std::rename(QFile::encodeName(written).constData(), QFile::encodeName(p).constData());
        });
        const bool result = _compress_image(path, nullptr, OLD_TIMES);
        // Cleared before the first check: a failed check returns from the test, and the hook would
        // be left with references to locals that are gone.
        _set_before_replace_hook(nullptr);
        QVERIFY(!result);
        QCOMPARE(read_all(path), edit);
        QCOMPARE(platform::file_status(path)->mtime_ns, edit_mtime);
        QVERIFY(leftovers(dir.path()).isEmpty());
        // Lists the whole folder, so that a file left under any other name is noticed as well.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.jpg"});
    }

    // A PNG whose header declares 1.6 gigapixels is kept without being decoded.
    void huge_image_is_kept_undecoded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("huge.png"));
        const QByteArray png = black_png(40000, 40000);
        QVERIFY(write_bytes(path, png));
        QVERIFY(!_compress_image(path, nullptr, OLD_TIMES));
        QCOMPARE(read_all(path), png);
        QVERIFY(leftovers(dir.path()).isEmpty());
        // The limit itself is allowed: 20000 * 10000 = 200000000 pixels pass, and one more row of
        // 20000 is too much.
        QVERIFY(image_exceeds_pixel_limit(20000, 10001));
        QVERIFY(!image_exceeds_pixel_limit(20000, 10000));
        // The memory estimate of a header declaring the largest sides a PNG can
        // hold is charged at the limit, not at a product that overflows.
        const QString absurd = dir.filePath(QStringLiteral("absurd.png"));
        const QByteArray claim = image_declaring_size("png", 0xFFFFFFFFu, 0xFFFFFFFFu);
        QVERIFY(write_bytes(absurd, claim));
        // Twice the file's bytes, 8 MiB, and 5 bytes for each pixel, with the pixels held to the
        // limit.
        QCOMPARE(_image_compression_memory_estimate(absurd, claim.size()),
                 2 * claim.size() + (qint64(8) << 20) + 5 * MAX_IMAGE_PIXELS);
        QVERIFY(!_compress_image(absurd, nullptr, OLD_TIMES));
        QCOMPARE(read_all(absurd), claim);
    }

    // A JPEG just under the pixel limit is encoded into all of the new
    // picture's coefficients (up to 2 bytes for each of 3 samples a pixel)
    // while it is decoded: well over a gigabyte, whatever its few hundred
    // bytes. A progressive one is decoded from all of its coefficients
    // (4:2:0 here, 3 bytes a pixel) at the same time; a baseline one streams.
    void re_encode_estimate_counts_the_picture_and_its_coefficients()
    {
        QTemporaryDir dir;
        const QString progressive = dir.filePath(QStringLiteral("progressive.jpg"));
        // 14000 * 14000 = 196000000 pixels, within the limit of about 200 million, so the picture
        // would really be decoded.
        const QByteArray claim = image_declaring_size("jpeg", 14000, 14000);
        QVERIFY(write_bytes(progressive, claim));
        const qint64 estimate = _image_compression_memory_estimate(progressive, claim.size());
        // 6 bytes a pixel for the new coefficients and 3 for the source's make 9, here 1764000000
        // bytes, the least that the estimate may say.
        QVERIFY2(estimate >= 9LL * 14000 * 14000, qPrintable(QString::number(estimate)));
        const QString baseline = dir.filePath(QStringLiteral("baseline.jpg"));
        QVERIFY(write_image(baseline, 2000, 2000));
        // A file size of 0 is passed in, so the 24000000 bytes have to come from the picture's
        // sides alone.
        QVERIFY(_image_compression_memory_estimate(baseline, 0) >= 6LL * 2000 * 2000);
    }

    void bare_number_settings()
    {
        // A bare number is the quality for JPEG and WebP alike, and PNG's settings keep their
        // defaults. Text that is no number gives the defaults altogether, and an object is laid
        // over them key by key.
        QCOMPARE(_image_compression_settings(json(70))[KEY_JPEG_QUALITY].get<qint64>(), 70);
        QCOMPARE(_image_compression_settings(json(70))[KEY_WEBP_QUALITY].get<qint64>(), 70);
        QCOMPARE(_image_compression_settings(json(70))[KEY_PNG_OPTIMIZATION].get<int>(), 3);
        QVERIFY(_image_compression_settings(json("abc")) == _default_sort_compression_settings());
        QCOMPARE(_image_compression_settings(json::parse(R"({"webp_quality":40})"))[KEY_JPEG_QUALITY].get<int>(), 80);
    }

    void png_lossless_table_data()
    {
        QTest::addColumn<json>("level");
        QTest::addColumn<int>("zlib");
        QTest::addColumn<bool>("optimize");
        // The level is held to 1 to 6, and a value that cannot be read counts as 3. In the rows
        // listed, the optimizing pass starts with level 3.
        QTest::newRow("0 acts as 1") << json(0) << 3 << false;
        QTest::newRow("2") << json(2) << 5 << false;
        QTest::newRow("3") << json(3) << 6 << true;
        QTest::newRow("5") << json(5) << 8 << true;
        QTest::newRow("99 acts as 6") << json(99) << 9 << true;
        QTest::newRow("letters act as 3") << json("max") << 6 << true;
    }
    void png_lossless_table()
    {
        QFETCH(json, level);
        QFETCH(int, zlib);
        QFETCH(bool, optimize);
        QCOMPARE(_png_lossless_save_options(level), (PngLosslessOptions{zlib, optimize}));
    }

    void png_color_count_data()
    {
        QTest::addColumn<json>("quality");
        QTest::addColumn<int>("colors");
        // The rows fit 96 + 1.6 * quality, rounded, with the quality held to 0 to 100: 1 gives
        // 97.6 and so 98, 50 gives 176, and 99 gives 254.4 and so 254. Letters count as the
        // default of 80, which gives 224.
        QTest::newRow("-5") << json(-5) << 96;
        QTest::newRow("1") << json(1) << 98;
        QTest::newRow("50") << json(50) << 176;
        QTest::newRow("80") << json(80) << 224;
        QTest::newRow("99") << json(99) << 254;
        QTest::newRow("101") << json(101) << 256;
        QTest::newRow("letters") << json("x") << 224;
    }
    void png_color_count()
    {
        QFETCH(json, quality);
        QFETCH(int, colors);
        QCOMPARE(_png_quality_color_count(quality), colors);
    }

    // The JPEG library's one decode gives the pixels the image library's own
    // decode gives, and the metadata its loader carries: the new file is the
    // very file the image library's decode and encode make, in every layout.
    void jpeg_encoding_is_the_image_library_one_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<json>("settings");
        // A null value, which _image_compression_settings turns into the defaults.
        const json defaults;
        const json baseline_444 = json::parse(R"({"jpeg_quality":90,"jpeg_subsampling":"444","jpeg_progressive":false})");
        const json low_420 = json::parse(R"({"jpeg_quality":60,"jpeg_subsampling":"420"})");
        // The fixture's own size of 301x203 is no multiple of a block's side, so the last column
        // and row of blocks are filled only in part.
        QTest::newRow("4:2:0") << layout_jpeg({}) << defaults;
        QTest::newRow("4:2:0 to 4:4:4 baseline") << layout_jpeg({}) << baseline_444;
        QTest::newRow("4:4:4") << layout_jpeg({.h_samp = 1, .v_samp = 1}) << defaults;
        QTest::newRow("4:4:4 to 4:2:0") << layout_jpeg({.h_samp = 1, .v_samp = 1}) << low_420;
        QTest::newRow("4:2:2") << layout_jpeg({.h_samp = 2, .v_samp = 1}) << defaults;
        QTest::newRow("4:4:0") << layout_jpeg({.h_samp = 1, .v_samp = 2}) << defaults;
        QTest::newRow("4:1:1") << layout_jpeg({.h_samp = 4, .v_samp = 1}) << defaults;
        QTest::newRow("RGB with an Adobe marker") << layout_jpeg({.h_samp = 1, .v_samp = 1, .rgb = true}) << defaults;
        QTest::newRow("grey") << layout_jpeg({.components = 1}) << defaults;
        QTest::newRow("grey to baseline") << layout_jpeg({.components = 1}) << baseline_444;
        QTest::newRow("progressive 4:2:0") << layout_jpeg({.progressive = true}) << defaults;
        QTest::newRow("progressive grey") << layout_jpeg({.components = 1, .progressive = true}) << low_420;
        QTest::newRow("restart markers every row") << layout_jpeg({.restart_rows = 1}) << defaults;
        // Smaller than a single 16x16 unit of a 4:2:0 picture, so nearly all of that unit is edge
        // filling.
        QTest::newRow("7x9") << layout_jpeg({.width = 7, .height = 9}) << defaults;
        QTest::newRow("2000x1") << layout_jpeg({.width = 2000, .height = 1, .h_samp = 2, .v_samp = 1}) << defaults;
        QTest::newRow("no metadata") << layout_jpeg({.metadata = false}) << defaults;
        // The encoder's own choice of sampling: full chroma from quality 90.
        QTest::newRow("auto at quality 90") << layout_jpeg({}) << json::parse(R"({"jpeg_quality":90})");
        QTest::newRow("auto at quality 89, baseline")
            << layout_jpeg({}) << json::parse(R"({"jpeg_quality":89,"jpeg_progressive":false})");
        QTest::newRow("420 baseline at quality 5")
            << layout_jpeg({.h_samp = 1, .v_samp = 1})
            << json::parse(R"({"jpeg_quality":5,"jpeg_subsampling":"420","jpeg_progressive":false})");
        // An application segment that is not carried makes room for the
        // larger encoding.
        QTest::newRow("444 progressive at quality 100")
            << with_segment(layout_jpeg({}), 0xEF, QByteArray(65000, 'c'))
            << json::parse(R"({"jpeg_quality":100,"jpeg_subsampling":"444"})");
        QTest::newRow("grey at 444, baseline")
            << layout_jpeg({.components = 1, .progressive = true}) << baseline_444;
        QTest::newRow("IPTC block") << with_segment(layout_jpeg({}), 0xED, iptc_block()) << defaults;
        QTest::newRow("profile in two segments") << with_two_segment_profile(layout_jpeg({.metadata = false}))
                                                 << defaults;
        QTest::newRow("1x1") << layout_jpeg({.width = 1, .height = 1}) << baseline_444;
        // Profiles the image library's encoder does not write.
        const QByteArray tag("ICC_PROFILE\0\1\1", 14);
        // A grey fixture gets no profile of its own, so the one added here is the only one in the
        // file.
        QTest::newRow("grey with an RGB profile")
            << with_segment(layout_jpeg({.components = 1}), 0xE2, tag + srgb_profile()) << defaults;
        QTest::newRow("profile that cannot be read")
            << with_segment(layout_jpeg({.metadata = false}), 0xE2, tag + QByteArray(3000, 'z')) << defaults;
    }
    void jpeg_encoding_is_the_image_library_one()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(json, settings);
        // Resolved by the same function that the defaults go through, so that both encodings start
        // from equal values even where the row gives only some of the keys.
        const CompressionSettings s = _image_compression_settings(settings);
        const QString subsampling = QString::fromStdString(s[KEY_JPEG_SUBSAMPLING].get<std::string>());
        // The decode is lazy and reads from the bytes of `jpeg`, which therefore has to outlive
        // this image.
        const vips::VImage library = vips::VImage::new_from_buffer(jpeg.constData(), size_t(jpeg.size()), "");
        VipsBlob *blob = library.jpegsave_buffer(
            vips::VImage::option()
                ->set("Q", int(s[KEY_JPEG_QUALITY].get<qint64>()))
                ->set("optimize_coding", true)
                ->set("interlace", s[KEY_JPEG_PROGRESSIVE].get<bool>())
                ->set("subsample_mode", subsampling == QLatin1String("444")   ? VIPS_FOREIGN_SUBSAMPLE_OFF
                                        : subsampling == QLatin1String("420") ? VIPS_FOREIGN_SUBSAMPLE_ON
                                                                              : VIPS_FOREIGN_SUBSAMPLE_AUTO));
        size_t length = 0;
        const void *data = vips_blob_get(blob, &length);
        // The image library's own encoding, carrying the source's JFIF and
        // EXIF segments as they were.
        const QByteArray expected =
            _with_source_exif(QByteArray(static_cast<const char *>(data), qsizetype(length)), jpeg);
        vips_area_unref(VIPS_AREA(blob));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(write_bytes(path, jpeg));
        // A result that is not smaller would be dropped and _compress_image would answer false.
        // The message tells an unsuitable fixture from a wrong encoding.
        QVERIFY2(expected.size() < jpeg.size(), "the fixture must re-encode smaller");
        QVERIFY(_compress_image(path, settings));
        QVERIFY(read_all(path) == expected);
    }

    // The metadata blocks the encoder writes itself (XMP, IPTC, colour
    // profile) come out as they went in, at every sampling, 4:2:2 too, and
    // the source's EXIF block is put back beside them. An XMP packet fills
    // its segment, beyond what the image library's encoder writes.
    void encoder_metadata_is_carried_data()
    {
        QTest::addColumn<int>("components");
        QTest::addColumn<QString>("subsampling");
        QTest::addColumn<int>("xmp_size");  // 0: the fixture's own small packet
        QTest::newRow("auto") << 3 << QStringLiteral("auto") << 0;
        QTest::newRow("444") << 3 << QStringLiteral("444") << 0;
        QTest::newRow("420") << 3 << QStringLiteral("420") << 0;
        QTest::newRow("422") << 3 << QStringLiteral("422") << 0;
        // A grey picture has no chroma to sample, so the setting has nothing to act on, but the
        // metadata still has to come through.
        QTest::newRow("grey, 422 asked") << 1 << QStringLiteral("422") << 0;
        QTest::newRow("XMP filling its segment") << 3 << QStringLiteral("auto") << 65500;
        QTest::newRow("XMP filling its segment, 422") << 3 << QStringLiteral("422") << 65500;
    }
    void encoder_metadata_is_carried()
    {
        QFETCH(int, components);
        QFETCH(QString, subsampling);
        QFETCH(int, xmp_size);
        // With a packet size given, the fixture's own metadata is switched off, so the large
        // packet is the only XMP in the file. The profile is gone then as well, which the last
        // check allows for.
        QByteArray jpeg = layout_jpeg({.components = components, .metadata = xmp_size == 0});
        // 29 bytes of identifier and 65500 blanks make 65529, four short of the most a segment can
        // hold.
        if (xmp_size > 0)
            jpeg = with_segment(jpeg, 0xE1, QByteArray("http://ns.adobe.com/xap/1.0/", 29) + QByteArray(xmp_size, ' '));
        jpeg = with_segment(jpeg, 0xED, iptc_block());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(write_bytes(path, jpeg));
        json settings = json::object();
        settings[KEY_JPEG_SUBSAMPLING] = subsampling.toStdString();
        QVERIFY(_compress_image(path, settings));
        const QByteArray out = read_all(path);
        QVERIFY(decode_fully(path).has_value());
        for (const quint8 marker : {quint8(0xE1), quint8(0xED), quint8(0xE2)})
            QCOMPARE(header_segments(out, marker), header_segments(jpeg, marker));
        // These two checks keep the comparison above from passing on empty lists: the IPTC block
        // has to be there, and a profile exactly where the fixture had one.
        QCOMPARE(header_segments(out, 0xED).size(), 1);
        QCOMPARE(header_segments(out, 0xE2).isEmpty(), components == 1 || xmp_size > 0);
    }

    // The row encoder makes a file only of a whole picture, and fails on a
    // block too large for its segment rather than leave it out.
    void row_writer_takes_exactly_its_picture_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("xmp_size");
        QTest::addColumn<bool>("written");
        QTest::newRow("every row") << 4 << 0 << true;
        QTest::newRow("a row short") << 3 << 0 << false;
        QTest::newRow("a row too many") << 5 << 0 << false;
        // 65504 bytes and the 29 of the XMP identifier make 65533, the largest payload there is.
        // One byte more cannot be written.
        QTest::newRow("XMP filling its segment") << 4 << 65504 << true;
        QTest::newRow("XMP beyond its segment") << 4 << 65505 << false;
    }
    void row_writer_takes_exactly_its_picture()
    {
        QFETCH(int, rows);
        QFETCH(int, xmp_size);
        QFETCH(bool, written);
        JpegWriteOptions options;
        options.xmp = QByteArray(xmp_size, 'x');
        // One row of five RGB pixels, all mid-grey; the same row serves for the whole picture.
        const std::vector<unsigned char> row(5 * 3, 128);
        JpegRowWriter writer;
        bool ok = writer.start(5, 4, 3, options);
        for (int y = 0; y < rows; ++y)
            ok = writer.write_row(row.data()) && ok;
        const std::optional<QByteArray> file = writer.finish();
        QCOMPARE(file.has_value(), written);
        QCOMPARE(ok, written || rows < 4);  // a short picture fails only when finished
        // An error text is there exactly when there is no file.
        QCOMPARE(writer.error().isEmpty(), written);
        if (file) {
            const vips::VImage img = vips::VImage::new_from_buffer(file->constData(), size_t(file->size()), "");
            QCOMPARE(img.width(), 5);
            QCOMPARE(img.height(), 4);
        }
    }

    // A JPEG whose decoder had to fill in data stays byte for byte, its times
    // put back. A large baseline picture is decoded mostly on the decoder's
    // fast Huffman path, which passes a bad code over quietly when the data
    // is handed over whole.
    void damaged_jpeg_is_kept_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        // Large enough for long stretches of scan data, where the decoder can take its fast path.
        const QByteArray baseline = layout_jpeg({.width = 1600, .height = 1200});
        const QByteArray progressive = layout_jpeg({.width = 600, .height = 400, .progressive = true});
        QTest::newRow("bad code in a large baseline scan") << damaged_scan(baseline, ScanDamage::BadCode);
        QTest::newRow("bad code the fast path passes over")
            << quiet_bad_code(smooth_jpeg(1600, 1200));
        QTest::newRow("bad code in a progressive scan") << damaged_scan(progressive, ScanDamage::BadCode);
        QTest::newRow("bytes before the end marker") << damaged_scan(baseline, ScanDamage::BytesBeforeEnd);
        QTest::newRow("progressive, bytes before the end marker")
            << damaged_scan(progressive, ScanDamage::BytesBeforeEnd);
        QTest::newRow("cut, end marker put back") << damaged_scan(baseline, ScanDamage::CutWithEndMarker);
    }
    void damaged_jpeg_is_kept()
    {
        QFETCH(QByteArray, jpeg);
        // quiet_bad_code gives nothing when no place fits, which depends on the JPEG library in
        // use. Without this check an empty file would be tested in its place and pass.
        QVERIFY2(!jpeg.isEmpty(), "no damage of the kind asked for was found in the fixture");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(write_bytes(path, jpeg));
        QVERIFY(!_compress_image(path, nullptr, OLD_TIMES));
        QVERIFY(read_all(path) == jpeg);
        // Keeping the file does not excuse the run from setting the times.
        QCOMPARE(_capture_file_timestamps(path)->modified_ns, OLD_TIMES.modified_ns);
        QVERIFY(leftovers(dir.path()).isEmpty());
    }

    void jpeg_color_kinds()
    {
        QTemporaryDir dir;
        // Grey stays grey.
        const QString grey = dir.filePath(QStringLiteral("grey.jpg"));
        FixtureImage g;
        g.bands = 1;
        g.icc = false;
        QVERIFY(write_fixture(grey, g));
        QVERIFY(_compress_image(grey));
        QCOMPARE(decode_fully(grey)->bands(), 1);

        // CMYK is left alone rather than written as RGB under its profile.
        const QString cmyk = dir.filePath(QStringLiteral("cmyk.jpg"));
        FixtureImage c;
        c.bands = 4;
        // copy changes the label, not the values: four bands marked as CMYK make the encoder write
        // a JPEG of four components. The RGB profile attached by the fixture stays on it.
        vips::VImage pixels = fixture_pixels(c).copy(
            vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
        pixels.jpegsave(QFile::encodeName(cmyk).constData(), vips::VImage::option()->set("Q", 97));
        // Makes sure that the fixture really is a JPEG of four components; otherwise the refusal
        // below would be tested on the wrong kind of file.
        QCOMPARE(decode_fully(cmyk)->bands(), 4);
        const QByteArray bytes = read_all(cmyk);
        QVERIFY(!_compress_image(cmyk));
        QCOMPARE(read_all(cmyk), bytes);
    }

    void png_lossless_keeps_depth_and_drops_opaque_alpha()
    {
        QTemporaryDir dir;
        const QString deep = dir.filePath(QStringLiteral("deep.png"));
        FixtureImage d;
        d.sixteen_bit = true;
        d.noise = 2;
        QVERIFY(write_fixture(deep, d));
        // decode_fully copies the pixels into memory, so this image still holds the old ones after
        // the file has been replaced.
        const auto original = decode_fully(deep);
        QVERIFY(original && original->format() == VIPS_FORMAT_USHORT);
        QVERIFY(_compress_image(deep, json::parse(R"({"png_optimization":6})")));
        const auto after = decode_fully(deep);
        QCOMPARE(after->format(), VIPS_FORMAT_USHORT);
        // The largest difference over all pixels and bands is 0, so a change of a single 16-bit
        // step would be seen.
        QCOMPARE((*after - *original).abs().max(), 0.0);  // lossless

        const QString opaque = dir.filePath(QStringLiteral("opaque.png"));
        FixtureImage o;
        // Alpha is 255 in each pixel and says nothing, so it can be dropped without a change to
        // the picture: four bands go in and three come out.
        o.bands = 4;
        QVERIFY(write_fixture(opaque, o));
        QVERIFY(_compress_image(opaque));
        QCOMPARE(decode_fully(opaque)->bands(), 3);
    }

    void png_palette_mode_data()
    {
        QTest::addColumn<bool>("translucent");
        QTest::newRow("opaque RGBA") << false;
        QTest::newRow("translucent RGBA") << true;
    }
    void png_palette_mode()
    {
        QFETCH(bool, translucent);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.png"));
        FixtureImage f;
        f.bands = 4;
        f.translucent = translucent;
        QVERIFY(write_fixture(path, f));
        // The mode is read without regard to case or blanks. Quality 0 gives the smallest palette,
        // 96 colours.
        QVERIFY(_compress_image(path, json::parse(R"({"png_mode":" LOSSY ","png_quality":0})")));
        const QByteArray out = read_all(path);
        const auto ihdr = first_chunk(out, "IHDR");
        QVERIFY(ihdr);
        // In IHDR the type comes after four bytes each of width and height and one of depth, so at
        // index 9.
        QCOMPARE(int(ihdr->data[9]), 3);  // palette color type
        const auto plte = first_chunk(out, "PLTE");
        // A palette entry is three bytes, so the size divided by 3 is the number of colours.
        QVERIFY(plte && plte->data.size() / 3 <= 96);
        // Transparency entries are written only where the picture needs them; an opaque alpha band
        // leaves none.
        QCOMPARE(first_chunk(out, "tRNS").has_value(), translucent);
        QVERIFY(first_chunk(out, "iCCP").has_value());
        QCOMPARE(qRound(dpi_of(path)), 300);
        QCOMPARE(read_with_exiv2(path).width, f.width);
    }

    void png_text_chunks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.png"));
        QVERIFY(write_fixture(path, FixtureImage{}));
        png::TextChunk itxt{"Title", QStringLiteral("Fjällvy – sommar"), true, "sv", QStringLiteral("Titel")};
        // A compressed text chunk: the keyword, its closing zero, the compression method 0, then
        // the deflated text.
        QByteArray ztxt_data = QByteArray("Comment") + '\0' + '\0' + png::zlib_deflate("packed text", 9);
        QVERIFY(add_png_chunks(path, {png::encode_text_chunk({"Author", QStringLiteral("Ana"), false, {}, {}}),
                                      {"zTXt", ztxt_data},
                                      png::encode_text_chunk(itxt)}));
        QVERIFY(_compress_image(path));
        const QByteArray out = read_all(path);
        QList<png::TextChunk> texts;
        QByteArrayList types;
        const auto chunks = png::parse_chunks(out);
        QVERIFY(chunks);
        for (const auto &c : *chunks) {
            // Gives nothing for chunks that hold no text, so this picks the text chunks in file
            // order.
            if (const auto t = png::decode_text_chunk(c)) {
                texts.append(*t);
                types.append(c.type);
            }
        }
        // The compressed chunk comes out as plain tEXt with the same keyword and text; the
        // international one keeps its type along with its language and translated keyword.
        QCOMPARE(types, (QByteArrayList{"tEXt", "tEXt", "iTXt"}));
        QCOMPARE(texts.at(0).text, QStringLiteral("Ana"));
        QCOMPARE(texts.at(1).keyword, QByteArray("Comment"));
        QCOMPARE(texts.at(1).text, QStringLiteral("packed text"));
        QCOMPARE(texts.at(2), itxt);

        // No text in, no text out.
        const QString plain = dir.filePath(QStringLiteral("plain.png"));
        QVERIFY(write_fixture(plain, FixtureImage{}));
        QVERIFY(_compress_image(plain));
        const QByteArray plain_types = png_chunk_types(read_all(plain));
        QVERIFY2(!plain_types.contains("tEXt") && !plain_types.contains("iTXt"), plain_types.constData());
    }

    // A file with other names (hard links) keeps its bytes under every name:
    // a new file would take only this one, and the disk would hold both.
    void hard_linked_file_is_kept_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("during");  // the other name is made while the image is re-encoded
        for (const char *name : {"a.jpg", "a.webp", "a.png"}) {
            QTest::addRow("%s, linked before", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s, linked during the re-encode", name) << QString::fromLatin1(name) << true;
        }
    }
    void hard_linked_file_is_kept()
    {
        QFETCH(QString, name);
        QFETCH(bool, during);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        const QString other = dir.filePath(QStringLiteral("other name"));
        QVERIFY(write_fixture(path, FixtureImage{}));
        const QByteArray bytes = read_all(path);
        const auto link = [&] {
            return ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()) == 0;
        };
        if (during)
            _set_before_replace_hook([&](const QString &) { link(); });
        else
            QVERIFY(link());
        QStringList lines;
        // Starts as true, so that an exception, which leaves it unset, fails the check below. The
        // exception's text goes into `lines` to show what happened.
        bool replaced = true;
        try {
            // A check that fails inside the callback returns from the callback alone; the run goes
            // on and the test ends later.
            replaced = _compress_image_or_throw_write_error(
                path, nullptr, OLD_TIMES, [&](const QString &text, const QString &color) {
                    lines << text;
                    QCOMPARE(color, COLOR_NOTE);
                });
        } catch (const std::exception &e) {
            lines << QString::fromUtf8(e.what());
        }
        _set_before_replace_hook(nullptr);
        QVERIFY(!replaced);
        QCOMPARE(lines, QStringList{QStringLiteral("Image compression skipped for ") + name + QStringLiteral(": ") +
                                    OTHER_NAMES_KEPT_REASON});
        QCOMPARE(read_all(path), bytes);
        QCOMPARE(read_all(other), bytes);
        // Equal bytes could also be two separate files. The same inode shows that both names still
        // lead to one.
        QCOMPARE(platform::file_status(path)->inode, platform::file_status(other)->inode);
        QVERIFY(leftovers(dir.path()).isEmpty());
    }

    // The EXIF block comes out as it went in, resolution tags included (in
    // IFD0 and IFD1), and so do a JPEG's JFIF header and a PNG's pHYs chunk:
    // the image library would write its own decoded resolution there, 25.4
    // dpi when the file gives none.
    void exif_resolution_is_carried_as_is_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("resolution");  // 0: no resolution tags
        QTest::addColumn<quint16>("unit");        // ResolutionUnit: 1 none, 2 inches
        for (const char *name : {"a.jpg", "a.webp", "a.png"}) {
            QTest::addRow("%s, 300 dpi", name) << QString::fromLatin1(name) << quint32(300) << quint16(2);
            QTest::addRow("%s, 72 dpi", name) << QString::fromLatin1(name) << quint32(72) << quint16(2);
            // Unit 1 means that the two numbers give an aspect ratio and no density, which a
            // conversion to dpi would turn into something else.
            QTest::addRow("%s, 1/1 without a unit", name) << QString::fromLatin1(name) << quint32(1) << quint16(1);
            QTest::addRow("%s, no resolution tags", name) << QString::fromLatin1(name) << quint32(0) << quint16(0);
        }
    }
    void exif_resolution_is_carried_as_is()
    {
        QFETCH(QString, name);
        QFETCH(quint32, resolution);
        QFETCH(quint16, unit);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        FixtureImage f;
        // Leaves the library's own default, so that the file's resolution comes only from what is
        // put in by hand below.
        f.dpi = 0;
        QVERIFY(write_fixture(path, f));
        QList<TiffEntry> ifd0{ascii(271, "TidyCam"), short_value(274, 6)};
        QList<TiffEntry> ifd1;
        if (resolution > 0) {
            ifd0 << rational(282, resolution, 1) << rational(283, resolution, 1) << short_value(296, unit);
            ifd1 << rational(282, resolution, 1) << rational(283, resolution, 1) << short_value(296, unit);
        }
        // The entries of the Exif IFD are given in ascending order of their tags, as tiff_block
        // does not sort them.
        const QByteArray tiff = tiff_block(
            ifd0, {ascii(36867, "2020:02:03 04:05:06"), short_value(40962, quint16(f.width)), short_value(40963, quint16(f.height))},
            ifd1);
        // The density a JFIF header or pHYs chunk gives: dots per inch, or
        // an aspect ratio alone; none with no resolution.
        QByteArray jfif, phys;
        if (resolution > 0) {
            const bool per_inch = unit == 2;
            const quint16 density = quint16(resolution);
            // Identifier and version, the unit, both densities with the high byte first, and a
            // thumbnail of 0 by 0. For 300 dpi each density is the bytes 01 2C.
            jfif = QByteArray("JFIF\0\x01\x01", 7) + char(per_inch ? 1 : 0) + char(density >> 8) + char(density & 0xFF) +
                   char(density >> 8) + char(density & 0xFF) + QByteArray(2, '\0');
            // PNG counts dots per metre: 300 / 0.0254 = 11811.02 becomes 11811, and 72 dpi becomes
            // 2835. A plain ratio is stored as it is, with the unit byte 0.
            const quint32 per_metre = per_inch ? quint32(std::lround(resolution / 0.0254)) : resolution;
            const QByteArray be =
                bytes_of({char(per_metre >> 24), char(per_metre >> 16), char(per_metre >> 8), char(per_metre)});
            phys = be + be + char(per_inch ? 1 : 0);
        }
        QByteArray bytes = read_all(path);
        if (name.endsWith(QLatin1String(".jpg"))) {
            bytes = jpeg_with_headers(bytes, jfif, tiff);
        } else if (name.endsWith(QLatin1String(".webp"))) {
            const auto img = decode_fully(path);
            QVERIFY(img);
            // Saved without metadata, so that the EXIF chunk added next is the file's only one.
            VipsBlob *blob = img->webpsave_buffer(vips::VImage::option()->set("Q", 95)->set("strip", true));
            size_t length = 0;
            const void *data = vips_blob_get(blob, &length);
            const QByteArray plain(static_cast<const char *>(data), qsizetype(length));
            vips_area_unref(VIPS_AREA(blob));
            bytes = webp_with_exif(plain, f.width, f.height, tiff);
        } else {
            auto chunks = png::parse_chunks(bytes);
            QVERIFY(chunks);
            // Takes out what the library may have written itself; two chunks of one of these types
            // would leave it open which one is read.
            chunks->removeIf([](const png::Chunk &c) { return c.type == "pHYs" || c.type == "eXIf"; });
            chunks->insert(1, {"eXIf", tiff});
            // Inserted at the same index as the EXIF chunk just before it, so it ends up ahead of
            // it, directly behind IHDR.
            if (!phys.isEmpty())
                chunks->insert(1, {"pHYs", phys});
            bytes = png::write_chunks(*chunks);
        }
        QVERIFY(write_bytes(path, bytes));
        const QStringList tags_before = resolution_tags(path);
        // Three tags in each of two directories, or none. This proves that Exiv2 reads the block
        // built by hand before anything is compared with it.
        QCOMPARE(tags_before.size(), resolution > 0 ? 6 : 0);

        QVERIFY(_compress_image(path));
        const QByteArray after = read_all(path);
        QVERIFY(after.size() < bytes.size());
        QCOMPARE(exif_block_of(after), std::optional(tiff));
        QCOMPARE(resolution_tags(path), tags_before);
        if (name.endsWith(QLatin1String(".jpg")))
            QCOMPARE(jpeg_segment(after, 0xE0, "JFIF"),
                     jfif.isEmpty() ? std::nullopt : std::optional<QByteArray>(jfif));
        if (name.endsWith(QLatin1String(".png"))) {
            const auto chunk = first_chunk(after, "pHYs");
            // With no chunk in the source, `phys` is empty, and a chunk that has appeared in the
            // result fails here.
            QCOMPARE(chunk ? chunk->data : QByteArray(), phys);
        }
        QVERIFY(decode_fully(path));
    }

    void already_compressed_file_is_not_reencoded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.webp"));
        QVERIFY(write_fixture(path, FixtureImage{}));
        // The first run uses the higher quality on purpose: quality 35 would easily give a smaller
        // file, so unchanged bytes later show that the mark stopped the second run and not the
        // comparison of sizes.
        QVERIFY(_compress_image(path, json::parse(R"({"webp_quality":90})")));
        if (!_is_marked_compressed(path))
            QSKIP("the temporary folder's file system keeps no user attributes");
        const QByteArray once = read_all(path);
        QVERIFY(!_compress_image(path, json::parse(R"({"webp_quality":35})")));
        QCOMPARE(read_all(path), once);

        // A changed file is looked at afresh.
        QVERIFY(write_fixture(path, FixtureImage{}));
        // The mark has to lapse when the content changes, or a new picture under an old name would
        // be passed over.
        QVERIFY(!_is_marked_compressed(path));
        QVERIFY(_compress_image(path));
    }

    void unwritable_folder_fails_cleanly()
    {
        if (::geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        QVERIFY(write_fixture(path, FixtureImage{}));
        const QByteArray bytes = read_all(path);
        // Without the right to write in the folder no temporary file can be made there, though the
        // image itself stays readable.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        const bool result = _compress_image(path);
        // Given back before the checks, as a failed one returns at once and the temporary folder
        // could then not be removed.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!result);
        QCOMPARE(read_all(path), bytes);
    }

    // A smaller encoding that cannot be written is a failure with the
    // system's reason, the image unchanged and no temporary file left; an
    // encoding that is not smaller is a plain false wherever it lies.
    void failed_write_is_reported_data()
    {
        QTest::addColumn<QString>("fault");  // "size limit", "read-only folder" or "none"
        QTest::addColumn<int>("quality");
        QTest::addColumn<QString>("error");
        QTest::newRow("write past the room there is") << "size limit" << 80 << platform::errno_text(EFBIG);
        QTest::newRow("read-only folder") << "read-only folder" << 80 << platform::errno_text(EACCES);
        // With nothing worth writing, the read-only folder is no error: the answer is the same as
        // in a writable one.
        QTest::newRow("read-only folder, not smaller") << "read-only folder" << 100 << QString();
        QTest::newRow("not smaller") << "none" << 100 << QString();
    }
    void failed_write_is_reported()
    {
        QFETCH(QString, fault);
        QFETCH(int, quality);
        QFETCH(QString, error);
        const bool read_only = fault == QLatin1String("read-only folder");
        // The superuser writes to a read-only folder all the same, so a row that expects the
        // refusal cannot be tested as root. The row that expects no error still runs.
        if (read_only && !error.isEmpty() && ::geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("IMG_0.jpg"));
        FixtureImage f;
        f.noise = 4;
        QVERIFY(write_fixture(dir.filePath(QStringLiteral("q.jpg")), f));
        const auto img = decode_fully(dir.filePath(QStringLiteral("q.jpg")));
        QVERIFY(img);
        img->jpegsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("Q", 30));
        // Removed so that the listing after the run can name the image as the folder's only file.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("q.jpg"))));
        const QByteArray bytes = read_all(path);
        const json settings = {{"jpeg_quality", quality}};
        // Puts the fault in place for the length of one call and lifts it again, so that the reads
        // and checks outside work as usual.
        const auto under_fault = [&](const auto &call) {
            if (read_only) {
                QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
                call();
                QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            } else if (fault == QLatin1String("size limit")) {
                // The limit lasts as long as this object, so the call has to be made within its
                // scope.
                const FileSizeLimit limit(512);
                QVERIFY(limit.active());
                call();
            } else {
                call();
            }
        };
        ImageCompressionOutcome outcome;
        under_fault([&] { outcome = _compress_image_outcome(path, settings, OLD_TIMES); });
        QVERIFY(!outcome.replaced);
        QCOMPARE(outcome.write_error, error);
        QCOMPARE(read_all(path), bytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("IMG_0.jpg")});
        // The engine's form of the call: the same failure, thrown.
        QString thrown;
        // The first call must have left the file as it was, so this one meets the same conditions.
        // Where no error is expected nothing is thrown, and `thrown` stays empty like the expected
        // text.
        under_fault([&] {
            try {
                QVERIFY(!_compress_image_or_throw_write_error(path, settings, OLD_TIMES));
            } catch (const std::runtime_error &e) {
                thrown = QString::fromStdString(e.what());
            }
        });
        QCOMPARE(thrown, error);
    }

    // An image whose file cannot be opened is a failure with the system's
    // reason, never a file kept as it was; the file stays untouched. One that
    // is read but cannot be decoded stays a plain false.
    void unreadable_image_is_reported_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");  // empty: a fixture image of the name's format
        QTest::newRow("jpeg") << QStringLiteral("IMG_9.jpg") << QByteArray();
        QTest::newRow("png") << QStringLiteral("shot.PNG") << QByteArray();
        QTest::newRow("webp") << QStringLiteral("w.webp") << QByteArray();
        QTest::newRow("not a picture") << QStringLiteral("text.jpg") << QByteArray("hello, world");
    }
    void unreadable_image_is_reported()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(content.isEmpty() ? write_fixture(path, FixtureImage{}) : write_bytes(path, content));
        const QByteArray bytes = read_all(path);
        const std::optional<platform::FileStatus> before = platform::file_status(path);
        QVERIFY(before);
        QVERIFY(make_unreadable(path, dir.path()));
        ImageCompressionOutcome outcome;
        QString thrown;
        {
            // Lasts to the end of the block. Both calls have to run inside it, and the checks that
            // read the file again outside it.
            const ReadAsNobody nobody;
            QVERIFY(nobody.active());
            outcome = _compress_image_outcome(path, nullptr, OLD_TIMES);
            try {
                QVERIFY(!_compress_image_or_throw_write_error(path, nullptr, OLD_TIMES));
            } catch (const std::runtime_error &e) {
                thrown = QString::fromStdString(e.what());
            }
        }
        const QString reason = platform::errno_text(EACCES);
        QVERIFY(!outcome.replaced);
        // Holds for the text file too: it cannot be opened, so what it contains plays no part yet.
        QCOMPARE(outcome.read_error, reason);
        QCOMPARE(outcome.write_error, QString());
        QCOMPARE(thrown, reason);
        // The test itself has to be able to read the file again before it can compare the bytes.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(read_all(path), bytes);
        // A file that could not be read does not get OLD_TIMES either; its own modification time
        // stays.
        QCOMPARE(platform::file_status(path)->mtime_ns, before->mtime_ns);
        QVERIFY(leftovers(dir.path()).isEmpty());
        // Readable again, it is no failure of any kind.
        const ImageCompressionOutcome readable = _compress_image_outcome(path, json{{"jpeg_quality", 100}}, OLD_TIMES);
        QCOMPARE(readable.read_error, QString());
        QCOMPARE(readable.write_error, QString());
    }

    void jpeg_layout()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        QVERIFY(write_fixture(path, FixtureImage{}));
        QByteArray bytes = read_all(path);
        QVERIFY(_jpeg_layout(bytes).valid);
        QCOMPARE(_jpeg_layout(bytes).trailing_bytes, qsizetype(0));
        // Zeros behind the end marker are filling and count as nothing, while other bytes, as in
        // the check after next, are reported as trailing data.
        QCOMPARE(_jpeg_layout(bytes + QByteArray(64, '\0')).trailing_bytes, qsizetype(0));  // padding
        QVERIFY(!_jpeg_layout(bytes.left(bytes.size() / 2)).valid);                          // truncated
        QVERIFY(_jpeg_layout(bytes + "ftypmp42").trailing_bytes > 0);
        // One stray byte between the start marker and the first segment does not make the layout
        // invalid, nor is it counted as data behind the picture.
        const QByteArray stray = bytes.left(2) + QByteArray(1, '\0') + bytes.mid(2);  // after the start marker
        QVERIFY(_jpeg_layout(stray).valid);
        QCOMPARE(_jpeg_layout(stray).trailing_bytes, qsizetype(0));
    }
};

TIDYFOLD_TEST_CLASS(ImageCompressionTest);
#include "test_image_compression.moc"
