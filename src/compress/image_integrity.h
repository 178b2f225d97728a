#pragma once
// Strict check that an image file is complete and decodes whole: a structural
// walk of the file for the formats whose decoders stop quietly at damage
// (JPEG, PNG, GIF), then for a JPEG a read of its data to the end marker
// (check_jpeg_data), for any other image a full decode of every frame with
// libvips set to fail on truncated or damaged data (see
// image_damage_fail_on). Safe on any thread.
#include <QString>
#include <vips/vips.h>

namespace tidyfold {

// Empty text when the image is complete and every frame decodes; otherwise a
// short description of what is wrong. A picture above MAX_IMAGE_PIXELS is not
// decoded and fails. It decodes the picture once: its peak is what
// verify_image_strict_cost says.
QString verify_image_strict(const QString &path);

// Bytes the strict check of the image at path holds at its peak, from its
// header (image_decode_cost.h): a JPEG's data is read at 1/8 scale (a
// progressive one keeps every coefficient at any scale), any other image is
// decoded at its stored size.
qint64 verify_image_strict_cost(const QString &path);

// True when the image's header declares more pixels than MAX_IMAGE_PIXELS
// (app/constants.h); only the header is read.
bool image_exceeds_pixel_limit_at(const QString &path);

// How strictly every decode that judges whether an image is damaged fails
// (this check, compression, the quality measure, the similar scan's check).
// The JPEG decoder reports undecodable data only as warnings, alongside
// warnings about headers and tables that cost no picture data (an unknown
// JFIF revision, a bad ICC chunk) and about data that ends before its end
// marker after a whole picture; the image library cannot tell them apart, so
// for a JPEG its decode fails only on errors, and the verdict is the read of
// the data to its end marker (check_jpeg_data), which judges each warning by
// its code. Other decoders fail on errors and truncation; their warnings are
// often about harmless metadata, and the structural walk covers their damage
// that decodes quietly (PNG checksums, cut chunks, GIF frames).
VipsFailOn image_damage_fail_on(bool jpeg);

// Whether a JPEG decoder warning (its message code) means the decoder made
// up picture data. `after_header`: the decoder had read the header and was
// in or between the scans. `skipped_padding`: for bytes skipped before a
// marker, they were padding, not scan data (see check_jpeg_data).
bool jpeg_warning_is_damage(int msg_code, bool after_header, bool skipped_padding);

// True when `head` (the first bytes of a file) starts as the JPEG decoder
// reads a JPEG: with a start-of-image marker, whatever follows it.
bool starts_as_jpeg(const QByteArray &head);

// The JPEG decoder fills a bad code of a baseline scan in quietly and learns
// of it only at the picture's end, where it finds the data it did not use
// before the end marker; a decode that stops after its last row (as libvips'
// does) never gets there. This check reads every scan of the JPEG in `jpeg`
// up to its end marker (at the smallest scale, which still decodes every
// code) and says whether the decoder reported damage (jpeg_warning_is_damage)
// or an error; warnings about headers and tables alone leave it intact.
// Bytes the decoder skipped before a marker after the first scan are damage
// unless the padding right before the markers it passed covers them: zero
// bytes, or a run of one other value, at any length; a single other byte may
// be the last of the scan's own data. Data that ends before its end marker
// is intact only when the picture is whole (every block decoded from data
// that was there, every coefficient of a progressive picture at full
// precision); arithmetic-coded and multi-scan sequential pictures cut there
// cannot be told whole and are damaged. Data after the end marker (further
// pictures, a camera's trailer) is not read. A header
// above MAX_IMAGE_PIXELS is refused before anything is allocated; a
// progressive or multi-scan picture holds its DCT coefficients, as its
// decode does, a baseline one only a row of blocks.
enum class JpegDataCheck { Intact, Damaged, TooLarge };
JpegDataCheck check_jpeg_data(const QByteArray &jpeg);

// The same check on the file at `path`, read through in pieces. A file that
// does not start as a JPEG passes; one that cannot be opened is damaged.
// Empty text when intact, else what is wrong.
QString verify_jpeg_data_at(const QString &path);

// A JPEG's header as its decoder reads it, for a caller to choose how (or
// whether) its pixels are decoded. color_space is the decoder's J_COLOR_SPACE.
struct JpegDecodeLayout {
    int width = 0;
    int height = 0;
    int components = 0;
    int precision = 8;
    int color_space = 0;
    bool adobe = false;  // an Adobe marker says how the colours are stored
    int h_sampling[4] = {};
    int v_sampling[4] = {};
};

// Where the rows of a JPEG decode go. Plain callbacks on `context` that must
// not throw: they run between the decoder's calls, whose error handling
// cannot unwind a C++ frame.
struct JpegRowSink {
    void *context = nullptr;
    // From the header: the scale denominator to decode at (1, 2, 4 or 8), or
    // anything else to stop before any pixel is decoded.
    int (*plan)(void *context, const JpegDecodeLayout &layout) = nullptr;
    // The decoded size and bands (1 grey, 3 RGB) before the first row; false stops.
    bool (*begin)(void *context, int width, int height, int bands) = nullptr;
    // Each decoded row, top to bottom.
    void (*row)(void *context, int y, const unsigned char *pixels) = nullptr;
};

// Decodes the JPEG at `path` with the sink's scale, in RGB (or grey for one
// component) with the decoder's default settings, and reads on to its end
// marker as check_jpeg_data does: Damaged on a damage warning or an error
// (or a file that cannot be opened), TooLarge above MAX_IMAGE_PIXELS before
// anything is allocated, Declined when the sink stopped it.
enum class JpegDecodeResult { Intact, Damaged, TooLarge, Declined };
JpegDecodeResult decode_jpeg_rows_at(const QString &path, const JpegRowSink &sink);

// The same on the bytes of a JPEG held in memory, read in the same pieces as
// a file, so that it gives the same verdict.
JpegDecodeResult decode_jpeg_rows(const QByteArray &jpeg, const JpegRowSink &sink);

// The structural walk alone (JPEG, PNG, GIF; other formats pass): for callers
// that decode the image themselves with the fail-on setting above; with
// verify_jpeg_data_at they make the same check as verify_image_strict. Stray
// bytes before a JPEG marker are skipped, as the decoder skips them, and a
// JPEG that ends in or after its scans without an end marker passes: whether
// its picture is whole is for the data read to judge. A PNG's image data is
// inflated once as it is walked, for its zlib checksum.
QString verify_image_structure(const QString &path);

// The same walk over an image file's bytes in memory.
QString verify_image_structure_of(const QByteArray &data);

}  // namespace tidyfold
