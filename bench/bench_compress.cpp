// compress-images DIR [JOBS] / compress-videos DIR: the re-encoders with the
// default compression settings on every image (video) under DIR, in place, one
// file after another as the sort engine calls them; for images, JOBS files at
// a time when given (calls on different files may run concurrently).
// compress-make-photos DIR [N] [WIDTH HEIGHT]: N generated photos (default 100
// at 4000x3000, JPEG quality 95 with an EXIF date) to run them on.
#include "bench_registry.h"
#include "bench_support.h"

#include "compress/compression_settings.h"
#include "compress/image_compression.h"
#include "compress/video_compression.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>
#include <vips/vips8>

namespace tidyfold::bench {

namespace {

// Collects the matching files of the whole tree. Extensions are compared in lower case with their
// dot, so "a.b.JPG" is looked up as ".jpg"; a file without one becomes "." and matches nothing.
QStringList files_under(const QString &root, const QSet<QString> &extensions)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString suffix = QStringLiteral(".") + QFileInfo(path).suffix().toLower();
        // Names starting with tidyfold_ are left out even when the extension fits.
        if (extensions.contains(suffix) && !QFileInfo(path).fileName().startsWith(QStringLiteral("tidyfold_")))
            files.append(path);
    }
    // The iterator promises no order, so sorting makes every run take the files in the same
    // sequence.
    files.sort();
    return files;
}

// Calls compress on each file and counts the calls that return true. With jobs above 1 it is
// called from several threads, always on different files, so it must tolerate that.
template <typename Compress>
int run_compressor(const QStringList &args, const QSet<QString> &extensions, Compress compress, int jobs = 1)
{
    if (args.isEmpty() || !QFileInfo(args.first()).isDir()) {
        std::fprintf(stderr, "a folder is needed\n");
        return 2;
    }
    // The list is complete before the first file is touched, so files that appear during the run
    // are not picked up.
    const QStringList files = files_under(args.first(), extensions);
    qint64 before = 0;
    qint64 after = 0;
    int replaced = 0;
    QElapsedTimer timer;
    timer.start();
    for (const QString &path : files)
        before += QFileInfo(path).size();
    std::atomic<int> next{0};
    std::atomic<int> replaced_count{0};
    auto work = [&] {
        for (int i = next++; i < files.size(); i = next++) {
            if (compress(files.at(i)))
                ++replaced_count;
        }
    };
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread runs work() too: 4 jobs mean 3 extra threads.
    for (int j = 1; j < jobs; ++j)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
    // Read only after the joins, when no thread can still add to it.
    replaced = replaced_count;
    // Looks each file up again under its old path, so the sum reflects the replaced files. This
    // pass and the one before the work are part of the measured time.
    for (const QString &path : files)
        after += QFileInfo(path).size();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("{\"files\":%lld,\"replaced\":%d,\"bytes_before\":%lld,\"bytes_after\":%lld,\"seconds\":%.3f,"
                "\"peak_rss_mb\":%.1f}\n",
                static_cast<long long>(files.size()), replaced, static_cast<long long>(before),
                static_cast<long long>(after), seconds, peak_rss_mb());
    return 0;
}

int compress_images(const QStringList &args)
{
    const CompressionSettings settings = _default_sort_compression_settings();
    // Text that is not a number converts to 0 and ends up as one job.
    const int jobs = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 1;
    return run_compressor(
        args, {".jpg", ".jpeg", ".png", ".webp"}, [&](const QString &path) { return _compress_image(path, settings); },
        jobs);
}

// All files share one VideoCompressor, and the default of one job keeps the calls to it strictly
// one after another.
int compress_videos(const QStringList &args)
{
    const CompressionSettings settings = _default_sort_compression_settings();
    VideoCompressorHooks hooks;
    hooks.log = [](const QString &text, const QString &) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    VideoCompressor compressor(hooks);
    return run_compressor(args, {".mp4", ".mov", ".avi", ".mkv", ".wmv", ".flv", ".webm", ".mpg", ".mpeg"},
                          [&](const QString &path) { return compressor._compress_video_with_ffmpeg(path, settings); });
}

int make_photos(const QStringList &args)
{
    if (args.isEmpty()) {
        std::fprintf(stderr, "a folder is needed\n");
        return 2;
    }
    const int count = args.size() > 1 ? args.at(1).toInt() : 100;
    // A size counts only when both numbers are given: "DIR 10 800" still makes photos of
    // 4000x3000.
    const int width = args.size() > 3 ? args.at(2).toInt() : 4000;
    const int height = args.size() > 3 ? args.at(3).toInt() : 3000;
    QDir().mkpath(args.first());
    // Has to come before the first vips call below.
    _ensure_image_library();
    using vips::VImage;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        // Smooth light, some texture and sensor noise: roughly what a camera
        // hands over, so that encoders face realistic work.
        const VImage xy = VImage::xyz(width, height);
        const VImage x = xy.extract_band(0);
        const VImage y = xy.extract_band(1);
        // Shifts the waves a little for each photo, so no two show the same picture.
        const double phase = 0.37 * i;
        // One full wave across the width and one and a half down the height, around 128: the
        // values lie between 28 and 228.
        const VImage light = (x * (2.0 * M_PI / width) + phase).sin() * 60 + (y * (3.0 * M_PI / height)).cos() * 40 + 128;
        const VImage texture = ((x * 0.05 + y * 0.031 + phase).sin() * (y * 0.043 - phase).cos()) * 18;
        std::vector<VImage> bands;
        for (int b = 0; b < 3; ++b) {
            const VImage noise = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 3.0 + b)->set("mean", 0.0));
            // Before the noise, the bands stay between about 4 and 246. Noise can push a few
            // pixels past the ends, where the cast clips them to 0 or 255 instead of wrapping.
            bands.push_back((light * (0.8 + 0.1 * b) + texture + noise).cast(VIPS_FORMAT_UCHAR));
        }
        // Marks the three joined bands as sRGB, so the saver treats them as a color picture.
        VImage img = VImage::bandjoin(bands).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        img = img.copy();
        const QString path = QDir(args.first()).filePath(QStringLiteral("photo_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        // Most of the work happens here, since vips computes the pixels only while saving.
        img.jpegsave(QFile::encodeName(path).constData(), VImage::option()->set("Q", 95));
    }
    std::printf("{\"files\":%d,\"seconds\":%.3f}\n", count, double(timer.nsecsElapsed()) / 1e9);
    return 0;
}

}  // namespace

TIDYFOLD_BENCH("compress-images", "DIR [JOBS]", compress_images);
TIDYFOLD_BENCH("compress-videos", "DIR", compress_videos);
TIDYFOLD_BENCH("compress-make-photos", "DIR [N] [WIDTH HEIGHT]", make_photos);

}  // namespace tidyfold::bench
