#pragma once
// The quality scan: every catalogued image of the library judged blurry, dark,
// of low resolution or unreadable ("corrupted"). The images are decoded on
// several threads; the hits come back in catalog order whatever the thread
// count. Qt Core only; safe on any thread.
#include "cleanup/quality_flags.h"
#include "ops/cancel_event.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <functional>

namespace tidyfold {

class ScanCatalog;

inline const QString QUALITY_SCAN_LABEL = QStringLiteral("Quality scan");
inline const QString QUALITY_FLAG_CORRUPTED = QStringLiteral("corrupted");

// One listed image: its path as the catalog gives it, and its flag words joined
// by "," ("blurry,dark", "low-res", ...) or "corrupted" alone.
struct QualityHit {
    QString path;
    QString flags;
    bool operator==(const QualityHit &) const = default;
};

// What quality_done carries: every hit of a completed scan, in catalog order.
struct QualityScanResult {
    QList<QualityHit> hits;
};

// The first frame of an image file in grey, for the measure: shrunk while it
// loads (JPEG) or right after (very large images of other formats), never below
// the measure's evaluation size, with the full size from the file's header.
// An image above the program's pixel limit comes back with that size and no
// pixels, having been read no further than its header. The decode fails on
// any damage the library notices; throws std::exception when the file cannot
// be read or decoded.
struct QualityDecode {
    GreyImage grey;
    int full_width = 0;
    int full_height = 0;
    int pages = 1;  // frames or pages in the file
};
QualityDecode decode_grey_for_quality(const QString &path);

// The grey picture decode_grey_for_quality gives of a JPEG, pixel for pixel,
// made by the JPEG library's own decode, which also reads the data on to its
// end marker and counts any warning of the decoder as damage: the one decode
// both measures the picture and checks it. NotHandled (with `out` empty) for
// a file that is not a JPEG, is above the pixel limit, or is of a layout this
// decode is not known to reproduce (CMYK, Adobe colours, other sampling or
// precision); Damaged when the decoder found damage. Does not throw.
enum class JpegGreyDecode { Decoded, Damaged, NotHandled };
JpegGreyDecode decode_jpeg_grey_for_quality(const QString &path, QualityDecode &out);

// The flags text of one image file: "corrupted" when the strict image check
// (verify_image_strict, made here with the measure's own decode) rejects it or
// it cannot be judged, else its flag words joined by ",", or the
// empty text when it shows no issue or is above the pixel limit (passed over).
QString quality_flags_text(const QString &path, bool include_low_res);

// Judges every catalogued image of `root_folder` (IMAGE_EXTENSIONS) on
// `threads` threads (0: a count suited to the machine). `progress` is called
// with (files judged, total) for the first, every 25th and the last file.
// A stop gives an empty list; the files being judged are finished first.
QList<QualityHit> _find_quality_issues(ScanCatalog &catalog, const QString &root_folder, bool include_low_res,
                                       const CancelEvent &cancel_event,
                                       const std::function<void(qint64, qint64)> &progress = {}, int threads = 0);

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::QualityHit)
Q_DECLARE_METATYPE(tidyfold::QualityScanResult)
