#include "cleanup/media_content.h"

#include "app/constants.h"

#include <QByteArrayView>
#include <array>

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

// An ISO base media file (MP4, MOV, 3GP, HEIF, AVIF, CR3...) by its leading
// file-type box, unless its main brand says it holds sound alone.
bool is_iso_media(const QByteArray &head)
{
    if (!starts_with(head, 4, "ftyp") || head.size() < 12)
        return false;
    const QByteArrayView brand = QByteArrayView(head).sliced(8, 4);
    for (const char *audio : {"M4A ", "M4B ", "M4P ", "F4A ", "F4B "}) {
        if (brand == QByteArrayView(audio, 4))
            return false;
    }
    return true;
}

// A QuickTime movie written without a file-type box: its first atom is one a
// movie starts with.
bool is_bare_quicktime(const QByteArray &head)
{
    if (head.size() < 8)
        return false;
    for (const char *atom : {"moov", "mdat", "wide", "free", "skip", "pnot"}) {
        if (starts_with(head, 4, QByteArrayView(atom, 4)))
            return true;
    }
    return false;
}

// An MPEG transport stream: the sync byte at the start of three packets in a
// row, 188 bytes apart, or 192 apart after a 4-byte time code (M2TS, MTS).
bool is_transport_stream(const QByteArray &head)
{
    for (const auto &[first, packet] : {std::pair<qsizetype, qsizetype>{0, 188}, {4, 192}}) {
        bool all = head.size() > first + 2 * packet;
        for (int k = 0; all && k < 3; ++k)
            all = byte_at(head, first + k * packet) == 0x47;
        if (all)
            return true;
    }
    return false;
}

}  // namespace

bool _leading_bytes_are_media(const QByteArray &head)
{
    static const std::array<QByteArrayView, 14> prefixes{
        QByteArrayView("\xFF\xD8\xFF", 3),                                  // JPEG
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
    return is_tiff_like(head) || is_bmp(head) || is_iso_media(head) || is_bare_quicktime(head) ||
           is_transport_stream(head);
}

}  // namespace tidyfold
