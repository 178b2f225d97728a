#include "cleanup/quality_scan.h"

#include "app/constants.h"
#include "app/image_decode_cost.h"
#include "app/image_source.h"
#include "catalog/scan_catalog.h"
#include "engine/worker_pool.h"
#include "compress/image_compression.h"
#include "compress/image_integrity.h"
#include "platform/regular_file.h"

#include <QFile>
#include <algorithm>
#include <thread>

#include <cstdio>
#include <vips/vips8>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace tidyfold {

namespace {

using vips::VImage;

// What the decodes under way may hold at once.
constexpr qint64 QUALITY_SCAN_MEMORY_BUDGET = qint64(1) << 30;

// One image at a time on every core: each is decoded on its own pool thread,
// and the memory budget, not the thread count, bounds what they hold at once.
int quality_scan_thread_count()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::max(1u, cores == 0 ? 2u : cores));
}

// Above this many pixels a non-JPEG image is box-shrunk by the image library
// before its pixels are copied out, which bounds the memory a thread holds.
constexpr qint64 FULL_COPY_PIXEL_LIMIT = 40'000'000;

bool is_jpeg_file(const QByteArray &name)
{
    QFile file;
    if (!platform::open_regular_qfile(file, QFile::decodeName(name)))
        return false;
    return starts_as_jpeg(file.read(3));
}

// The decode fails on the damage the strict image check fails on. A JPEG is
// loaded past the library's own limit of warnings (it gives up at a
// hundred), as the JPEG data read that judges it has none.
VImage open_first_frame(const QByteArray &name, bool jpeg, int jpeg_shrink)
{
    auto options =
        VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", image_damage_fail_on(jpeg));
    if (jpeg)
        options->set("unlimited", true);
    if (jpeg_shrink > 1)
        options->set("shrink", jpeg_shrink);
    VipsSource *source = open_regular_image_source(name);
    if (!source)
        throw vips::VError();
    return VImage::new_from_source(vips::VSource(source), "", options);
}

// 8-bit grey or RGB, alpha kept (the grey conversion ignores it).
VImage as_8bit_display(VImage img)
{
    switch (img.interpretation()) {
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_sRGB:
        break;
    case VIPS_INTERPRETATION_GREY16:
        img = img.colourspace(VIPS_INTERPRETATION_B_W);
        break;
    case VIPS_INTERPRETATION_MULTIBAND:
    case VIPS_INTERPRETATION_HISTOGRAM:
    case VIPS_INTERPRETATION_MATRIX:
    case VIPS_INTERPRETATION_FOURIER:
        if (img.bands() > 4)
            img = img.extract_band(0, VImage::option()->set("n", 3));
        break;
    default:  // RGB16, CMYK, Lab and other color spaces
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
        break;
    }
    if (img.format() != VIPS_FORMAT_UCHAR)
        img = img.cast(VIPS_FORMAT_UCHAR);
    return img;
}

// The JPEG loader's shrink for the measure: the largest of 8, 4, 2 that keeps
// both sides at or above the evaluation size. The loader's scaled size is
// floor(side / shrink), and a side that would come out 0 stops the library
// outright; the target is at least 1.
int quality_jpeg_shrink(qint64 full_width, qint64 full_height)
{
    const EvaluationSize target = quality_evaluation_size(int(full_width), int(full_height));
    for (const int s : {8, 4, 2}) {
        if (full_width / s >= target.width && full_height / s >= target.height)
            return s;
    }
    return 1;
}

// What judging an image holds at its peak: its decode at the measure's shrink
// and the grey picture kept whole (the strict check of a file of several
// frames decodes after it, in strips). An image above the pixel limit is
// never decoded.
qint64 quality_decode_cost(const QString &path)
{
    DecodeUse use;
    use.kept_bytes_per_pixel = 1;
    const std::optional<ImageDecodeHeader> header = read_image_decode_header(path);
    if (!header)
        return unknown_image_decode_cost(use);
    if (header->coding == ImageCoding::BaselineJpeg || header->coding == ImageCoding::ProgressiveJpeg)
        use.jpeg_shrink = quality_jpeg_shrink(header->width, header->height);
    return image_decode_cost(*header, use);
}

// The JPEG library's own decode of a picture into the grey picture the image
// library's path makes of it. The image library's loader decodes with the
// JPEG library's defaults at the same scale, in RGB or grey, and keeps the
// top-left floor(side / shrink) pixels of the decoder's rounded-up size; a
// picture that small never reaches FULL_COPY_PIXEL_LIMIT, and its 8-bit RGB
// or grey passes as_8bit_display unchanged (a larger one is left to the image
// library). Only the layouts shown to decode alike are taken: 8-bit grey, and
// 8-bit YCbCr without an Adobe marker in 4:4:4, 4:2:2, 4:4:0 or 4:2:0.
struct JpegGreyTarget {
    QualityDecode *out = nullptr;
    int shrink = 1;
    int bands = 0;
};

bool same_decode_as_the_image_library(const JpegDecodeLayout &layout)
{
    if (layout.precision != 8 || layout.adobe)
        return false;
    if (layout.components == 1)
        return layout.color_space == JCS_GRAYSCALE;
    if (layout.components != 3 || layout.color_space != JCS_YCbCr)
        return false;
    const int h = layout.h_sampling[0];
    const int v = layout.v_sampling[0];
    for (int c = 1; c < 3; ++c)
        if (layout.h_sampling[c] != 1 || layout.v_sampling[c] != 1)
            return false;
    return (h == 1 || h == 2) && (v == 1 || v == 2);
}

int plan_grey(void *context, const JpegDecodeLayout &layout)
{
    auto &target = *static_cast<JpegGreyTarget *>(context);
    if (!same_decode_as_the_image_library(layout))
        return 0;
    target.out->full_width = layout.width;
    target.out->full_height = layout.height;
    target.shrink = quality_jpeg_shrink(layout.width, layout.height);
    return target.shrink;
}

bool begin_grey(void *context, int width, int height, int bands)
{
    auto &target = *static_cast<JpegGreyTarget *>(context);
    QualityDecode &out = *target.out;
    const int keep_width = out.full_width / target.shrink;
    const int keep_height = out.full_height / target.shrink;
    if ((bands != 1 && bands != 3) || keep_width <= 0 || keep_height <= 0 || keep_width > width ||
        keep_height > height || qint64(keep_width) * keep_height > FULL_COPY_PIXEL_LIMIT)
        return false;
    try {
        out.grey.pixels.resize(std::size_t(keep_width) * std::size_t(keep_height));
    } catch (...) {
        return false;
    }
    out.grey.width = keep_width;
    out.grey.height = keep_height;
    target.bands = bands;
    return true;
}

void row_grey(void *context, int y, const unsigned char *pixels)
{
    auto &target = *static_cast<JpegGreyTarget *>(context);
    GreyImage &grey = target.out->grey;
    if (y < grey.height)
        grey_row_from_pixels(pixels, grey.width, target.bands,
                             grey.pixels.data() + std::size_t(y) * std::size_t(grey.width));
}

}  // namespace

JpegGreyDecode decode_jpeg_grey_for_quality(const QString &path, QualityDecode &out)
{
    out = QualityDecode{};
    if (!is_jpeg_file(QFile::encodeName(path)))
        return JpegGreyDecode::NotHandled;
    JpegGreyTarget target;
    target.out = &out;
    JpegRowSink sink;
    sink.context = &target;
    sink.plan = plan_grey;
    sink.begin = begin_grey;
    sink.row = row_grey;
    const JpegDecodeResult result = decode_jpeg_rows_at(path, sink);
    if (result == JpegDecodeResult::Intact)
        return JpegGreyDecode::Decoded;
    out = QualityDecode{};
    return result == JpegDecodeResult::Damaged ? JpegGreyDecode::Damaged : JpegGreyDecode::NotHandled;
}

QualityDecode decode_grey_for_quality(const QString &path)
{
    _ensure_image_library();
    const QByteArray name = QFile::encodeName(path);
    QualityDecode out;
    const bool jpeg = is_jpeg_file(name);
    VImage header = open_first_frame(name, jpeg, 1);
    out.full_width = header.width();
    out.full_height = header.height();
    out.pages = std::max(1, vips_image_get_n_pages(header.get_image()));
    if (out.full_width <= 0 || out.full_height <= 0 || image_exceeds_pixel_limit(out.full_width, out.full_height))
        return out;  // only the header has been read
    const EvaluationSize target = quality_evaluation_size(out.full_width, out.full_height);

    VImage img = header;
    if (jpeg) {
        const int shrink = quality_jpeg_shrink(out.full_width, out.full_height);
        if (shrink > 1)
            img = open_first_frame(name, jpeg, shrink);
    }
    img = as_8bit_display(img);
    if (qint64(img.width()) * img.height() > FULL_COPY_PIXEL_LIMIT) {
        const int factor = std::max(1, std::min(img.width() / (target.width + 1), img.height() / (target.height + 1)));
        if (factor > 1)
            img = img.shrink(factor, factor);
    }
    // The pixels are pulled strip by strip on this thread (the scan's pool
    // already keeps every core busy, so the library's own threads would only
    // add hand-offs) and turned into grey row by row.
    const int width = img.width();
    const int height = img.height();
    const int bands = img.bands();
    out.grey.width = width;
    out.grey.height = height;
    out.grey.pixels.resize(std::size_t(width) * std::size_t(height));
    const vips::VRegion region = img.region();
    constexpr int STRIP_ROWS = 64;
    for (int top = 0; top < height; top += STRIP_ROWS) {
        const int rows = std::min(STRIP_ROWS, height - top);
        region.prepare(0, top, width, rows);
        for (int y = top; y < top + rows; ++y)
            grey_row_from_pixels(region.addr(0, y), width, bands,
                                 out.grey.pixels.data() + std::size_t(y) * std::size_t(width));
    }
    return out;
}

QString quality_flags_text(const QString &path, bool include_low_res)
{
    try {
        // The strict check in the measure's own decode: the structural walk,
        // then the decode of the first frame, which fails on damage. A JPEG
        // the JPEG library decodes as the image library would is measured and
        // read to its end marker in that one decode; any other image is
        // decoded by the image library (shrinking a JPEG on load still reads
        // all of its data), a JPEG's data is then read to its end marker, and
        // files of several frames have every frame decoded by the strict check.
        if (!verify_image_structure(path).isEmpty())
            return QUALITY_FLAG_CORRUPTED;
        QualityDecode decoded;
        switch (decode_jpeg_grey_for_quality(path, decoded)) {
        case JpegGreyDecode::Decoded:
            break;
        case JpegGreyDecode::Damaged:
            return QUALITY_FLAG_CORRUPTED;
        case JpegGreyDecode::NotHandled:
            decoded = decode_grey_for_quality(path);
            if (decoded.grey.pixels.empty())
                return {};  // no pixels to judge (above the pixel limit): passed over
            if (!(decoded.pages > 1 ? verify_image_strict(path) : verify_jpeg_data_at(path)).isEmpty())
                return QUALITY_FLAG_CORRUPTED;
            break;
        }
        return _quality_issue_flags(decoded.grey, decoded.full_width, decoded.full_height, include_low_res)
            .join(QLatin1Char(','));
    } catch (...) {
        vips_error_clear();
        return QUALITY_FLAG_CORRUPTED;
    }
}

QList<QualityHit> _find_quality_issues(ScanCatalog &catalog, const QString &root_folder, bool include_low_res,
                                       const CancelEvent &cancel_event,
                                       const std::function<void(qint64, qint64)> &progress, int threads)
{
    if (!catalog._refresh_scan_catalog(root_folder, cancel_event))
        return {};
    const qint64 total = catalog._scan_entry_count(root_folder, IMAGE_EXTENSIONS, cancel_event);
    QStringList paths;
    for (const QString &path : catalog._iter_files(root_folder, IMAGE_EXTENSIONS, cancel_event))
        paths.append(path);
    if (is_cancelled(cancel_event))
        return {};

    // Each image is judged on a pool thread; the verdicts come back here in
    // catalog order. A decode passes in strips of its shrunk picture, but a
    // progressive JPEG holds all of its DCT coefficients however much it is
    // shrunk: each image is charged what its decode holds, from its header.
    const auto cost = [&](std::size_t i) { return quality_decode_cost(paths.at(qsizetype(i))); };
    WorkerPoolOptions options;
    options.threads = threads > 0 ? threads : quality_scan_thread_count();
    options.cancel = cancel_event;
    options.memory_budget = QUALITY_SCAN_MEMORY_BUDGET;
    QList<QualityHit> hits;
    qint64 idx = 0;
    const bool completed = run_bounded_pool<QString>(
        std::size_t(paths.size()),
        [&](std::size_t i) { return quality_flags_text(paths.at(qsizetype(i)), include_low_res); },
        [&](std::size_t i, QString &&flags) {
            const QString &path = paths.at(qsizetype(i));
            // What cannot be opened as a regular file is no damaged photo.
            if (flags == QUALITY_FLAG_CORRUPTED && platform::holds_other_than_regular_file(path))
                catalog._log_passed_over(path);
            else if (!flags.isEmpty())
                hits.append(QualityHit{path, std::move(flags)});
            ++idx;
            if (progress && total > 0 && (idx == 1 || idx % 25 == 0 || idx == total))
                progress(idx, total);
        },
        cost, options);
    if (!completed || is_cancelled(cancel_event))
        return {};
    return hits;
}

}  // namespace tidyfold
