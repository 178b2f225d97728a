#pragma once
// Photos and videos as the junk rules know them: by a wide list of extensions
// (every format a camera, phone or editor commonly writes, beyond the ones the
// program catalogues and re-encodes) and by the leading bytes of the file, so
// that a photo or video with a wrong or missing extension is known too.
//
// Qt Core only; no state.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <cstdint>

namespace tidyfold {

// Lower-cased extensions, each with its leading dot: MEDIA_EXTENSIONS and the
// other photo, raw-camera and video formats (.heic, .avif, .jxl, .tif, .dng,
// .cr3, .nef, .m4v, .3gp, .mts, .m2ts, ...). Extensions other files commonly
// use as well (.ts, .mod) are not among them: their content decides.
extern const QSet<QString> JUNK_SPARED_MEDIA_EXTENSIONS;

// How many leading bytes _leading_bytes_are_media needs at most: room for
// the packets of a transport stream and the first boxes of a movie.
inline constexpr qsizetype MEDIA_SIGNATURE_BYTES = 4096;

// Whether the leading bytes of a file (up to MEDIA_SIGNATURE_BYTES, fewer for
// a short file) begin a photo or video: JPEG, JPEG XL, JPEG 2000, PNG, GIF,
// WebP, BMP, TIFF and the raw-camera formats built on it (and ORF, RW2, RAF,
// CRW, X3F, MRW), ISO base media files other than audio-only ones (HEIF/HEIC,
// AVIF, CR3, MP4, MOV, 3GP, M4V), QuickTime files without a file-type box,
// Matroska/WebM, MPEG transport streams (188- and 192-byte packets), MPEG
// program and video streams, AVI, ASF/WMV and FLV. Containers told by their
// structure must show it: a transport stream its packet headers and tables or
// counters, an ISO or QuickTime file sane boxes, the first one within the
// file's `file_size` bytes; text is none of them.
bool _leading_bytes_are_media(const QByteArray &head, std::int64_t file_size);

}  // namespace tidyfold
