#include "cleanup/media_content.h"

#include "app/constants.h"

#include <QByteArrayView>
#include <QHash>
#include <array>
#include <limits>

namespace tidyfold {

const QSet<QString> JUNK_SPARED_MEDIA_EXTENSIONS = [] {
    QSet<QString> out = MEDIA_EXTENSIONS;
    for (const char *ext : {
             // photos
             ".jpe", ".jfif", ".heic", ".heif", ".hif", ".avif", ".jxl", ".jp2", ".tif",
             // raw camera files
             ".dng", ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".srf", ".sr2", ".orf", ".rw2", ".raf", ".srw",
             ".pef", ".raw", ".rwl", ".x3f", ".3fr", ".erf", ".kdc", ".dcr", ".mrw", ".mef", ".mos", ".iiq",
             // videos
             ".m4v", ".3gp", ".3g2", ".mts", ".m2ts", ".m2t", ".ogv", ".vob"})
        out.insert(QString::fromLatin1(ext));
    return out;
}();

namespace {

bool starts_with(const QByteArray &head, qsizetype at, QByteArrayView bytes)
{
    return head.size() >= at + bytes.size() && QByteArrayView(head).sliced(at, bytes.size()) == bytes;
}

quint8 byte_at(const QByteArray &head, qsizetype at) { return static_cast<quint8>(head.at(at)); }

quint32 little_u32(const QByteArray &head, qsizetype at)
{
    return quint32(byte_at(head, at)) | (quint32(byte_at(head, at + 1)) << 8) | (quint32(byte_at(head, at + 2)) << 16) |
           (quint32(byte_at(head, at + 3)) << 24);
}

// A BMP: its two-letter mark, reserved words of zero and a known size of its
// second header (the mark alone is too short to tell).
bool is_bmp(const QByteArray &head)
{
    if (!starts_with(head, 0, "BM") || head.size() < 18 || little_u32(head, 6) != 0)
        return false;
    const quint32 info_size = little_u32(head, 14);
    for (const quint32 known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        if (info_size == known)
            return true;
    }
    return false;
}

// The TIFF family: TIFF and BigTIFF in either byte order (also DNG, CR2, NEF,
// ARW, PEF, SRW and most other raw files), and the raw files whose header
// only resembles it (Olympus ORF, Panasonic RW2).
bool is_tiff_like(const QByteArray &head)
{
    static const std::array<QByteArrayView, 7> marks{
        QByteArrayView("II*\0", 4), QByteArrayView("MM\0*", 4), QByteArrayView("II+\0", 4),
        QByteArrayView("MM\0+", 4), QByteArrayView("IIRO", 4), QByteArrayView("IIRS", 4),
        QByteArrayView("IIU\0", 4)};
    for (const QByteArrayView mark : marks) {
        if (starts_with(head, 0, mark))
            return true;
    }
    return starts_with(head, 0, "MMOR");
}

quint32 big_u32(const QByteArray &head, qsizetype at)
{
    return (quint32(byte_at(head, at)) << 24) | (quint32(byte_at(head, at + 1)) << 16) |
           (quint32(byte_at(head, at + 2)) << 8) | quint32(byte_at(head, at + 3));
}

// Text, not media: no byte is a control character other than the ones text
// holds (tab, line breaks, form feed, escape). Every container below has
// binary fields (sizes, flags, identifiers) that put such bytes early on.
bool looks_like_text(const QByteArray &head)
{
    for (const char c : head) {
        const auto b = static_cast<quint8>(c);
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != 0x1B) || b == 0x7F)
            return false;
    }
    return true;
}

// A box type as files use them: four printable characters.
bool sane_box_type(const QByteArray &head, qsizetype at)
{
    for (qsizetype k = 0; k < 4; ++k) {
        const quint8 b = byte_at(head, at + k);
        if (b < 0x20 || b > 0x7E)
            return false;
    }
    return true;
}

// The boxes of an ISO base media or QuickTime file as far as the leading
// bytes reach: each header sane (a printable type, a size no smaller than the
// header), and the first box, the one that names the file, wholly within the
// file. Later boxes may reach past the end (a cut-off copy of a movie).
bool boxes_are_sane(const QByteArray &head, std::int64_t file_size)
{
    qint64 at = 0;
    for (int index = 0; at + 8 <= head.size(); ++index) {
        if (!sane_box_type(head, at + 4))
            return false;
        qint64 size = big_u32(head, at);
        qint64 header = 8;
        if (size == 1) {  // a 64-bit size follows the type
            if (at + 16 > head.size())
                return index > 0;
            const quint64 large = (quint64(big_u32(head, at + 8)) << 32) | big_u32(head, at + 12);
            if (large > quint64(std::numeric_limits<qint64>::max()))
                return false;
            size = qint64(large);
            header = 16;
        } else if (size == 0) {  // the box runs to the end of the file
            return true;
        }
        if (size < header)
            return false;
        if (index == 0 && size > file_size)
            return false;
        if (size > std::numeric_limits<qint64>::max() - at)
            return false;
        at += size;
    }
    return true;
}

// An ISO base media file (MP4, MOV, 3GP, HEIF, AVIF, CR3...) by its leading
// file-type box, unless its main brand says it holds sound alone.
bool is_iso_media(const QByteArray &head, std::int64_t file_size)
{
    if (!starts_with(head, 4, "ftyp") || head.size() < 16 || big_u32(head, 0) < 16)
        return false;
    if (!sane_box_type(head, 8) || !boxes_are_sane(head, file_size))
        return false;
    const QByteArrayView brand = QByteArrayView(head).sliced(8, 4);
    for (const char *audio : {"M4A ", "M4B ", "M4P ", "F4A ", "F4B "}) {
        if (brand == QByteArrayView(audio, 4))
            return false;
    }
    return true;
}

// A QuickTime movie written without a file-type box: its first atom is one a
// movie starts with, and its atoms are sane.
bool is_bare_quicktime(const QByteArray &head, std::int64_t file_size)
{
    if (head.size() < 8)
        return false;
    for (const char *atom : {"moov", "mdat", "wide", "free", "skip", "pnot"}) {
        if (starts_with(head, 4, QByteArrayView(atom, 4)))
            return boxes_are_sane(head, file_size);
    }
    return false;
}

// An MPEG transport stream: at least three packets of 188 bytes, or of 192
// after a 4-byte time code (M2TS, MTS), each with the sync byte, no error
// flag, a defined adaptation-field control and an adaptation field that fits
// its packet; and the stream's own structure: a program association table on
// PID 0, or continuity counters that step as they must on a PID that carries
// data in two packets or more. Sync bytes alone are found in text too.
bool is_transport_stream(const QByteArray &head)
{
    for (const auto &[first, packet] : {std::pair<qsizetype, qsizetype>{0, 188}, {4, 192}}) {
        int packets = 0;
        bool valid = true;
        bool association_table = false;
        int steps = 0;
        QHash<int, int> last_counter;
        for (qsizetype at = first; valid && at + 6 <= head.size(); at += packet, ++packets) {
            const quint8 b1 = byte_at(head, at + 1);
            const quint8 b3 = byte_at(head, at + 3);
            const int pid = ((b1 & 0x1F) << 8) | byte_at(head, at + 2);
            const int control = (b3 >> 4) & 0x3;
            const int counter = b3 & 0xF;
            const bool start = (b1 & 0x40) != 0;
            valid = byte_at(head, at) == 0x47 && (b1 & 0x80) == 0 && control != 0;
            if (!valid)
                break;
            qsizetype payload = at + 4;
            if (control & 0x2) {
                const int length = byte_at(head, at + 4);
                // Adaptation alone fills the packet; with a payload it leaves room.
                valid = control == 0x2 ? length == 183 : length <= 182;
                payload += 1 + length;
            }
            if (!valid || !(control & 0x1) || pid == 0x1FFF)
                continue;
            if (pid == 0 && start && payload + 1 < head.size()) {
                const qsizetype table = payload + 1 + byte_at(head, payload);
                association_table = association_table || (table < head.size() && byte_at(head, table) == 0x00);
            }
            const auto seen = last_counter.constFind(pid);
            if (seen != last_counter.constEnd()) {
                // The next packet's counter, or the same one for a repeated packet.
                valid = counter == ((*seen + 1) & 0xF) || counter == *seen;
                ++steps;
            }
            last_counter.insert(pid, counter);
        }
        if (valid && packets >= 3 && (association_table || steps > 0))
            return true;
    }
    return false;
}

}  // namespace

bool _leading_bytes_are_media(const QByteArray &head, std::int64_t file_size)
{
    static const std::array<QByteArrayView, 14> prefixes{
        QByteArrayView("\xFF\xD8", 2),  // JPEG: a start marker is all the JPEG decoder asks for
        QByteArrayView("\xFF\x0A", 2),                                      // JPEG XL codestream
        QByteArrayView("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12),               // JPEG XL container
        QByteArrayView("\0\0\0\x0CjP  \x0D\x0A\x87\x0A", 12),               // JPEG 2000
        QByteArrayView("\xFF\x4F\xFF\x51", 4),                              // JPEG 2000 codestream
        QByteArrayView("\x89PNG\x0D\x0A\x1A\x0A", 8),                       // PNG
        QByteArrayView("FUJIFILMCCD-RAW", 15),                              // Fujifilm RAF
        QByteArrayView("FOVb", 4),                                          // Sigma X3F
        QByteArrayView("\0MRM", 4),                                         // Minolta MRW
        QByteArrayView("\x1A\x45\xDF\xA3", 4),                              // Matroska, WebM
        QByteArrayView("\0\0\x01\xBA", 4),                                  // MPEG program stream
        QByteArrayView("\0\0\x01\xB3", 4),                                  // MPEG video stream
        QByteArrayView("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16),  // ASF, WMV
        QByteArrayView("FLV\x01", 4),                                       // FLV
    };
    for (const QByteArrayView prefix : prefixes) {
        if (starts_with(head, 0, prefix))
            return true;
    }
    if (starts_with(head, 0, "GIF87a") || starts_with(head, 0, "GIF89a"))
        return true;
    if (starts_with(head, 0, "RIFF") && (starts_with(head, 8, "WEBP") || starts_with(head, 8, "AVI ")))
        return true;
    // Canon CRW: a TIFF-like byte order mark and its own heap name.
    if (starts_with(head, 0, QByteArrayView("II\x1A\0\0\0", 6)) && starts_with(head, 6, "HEAPCCDR"))
        return true;
    if (is_tiff_like(head) || is_bmp(head))
        return true;
    // The containers told by structure alone, whose marks text can hold.
    if (looks_like_text(head))
        return false;
    return is_iso_media(head, file_size) || is_bare_quicktime(head, file_size) || is_transport_stream(head);
}

}  // namespace tidyfold
