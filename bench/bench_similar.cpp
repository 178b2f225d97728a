// similar DIR [--list]: the similar-image scan as the Similar Grouping tab runs
// it (catalog, fingerprints, grouping, quality scores of group members). With
// --list, first one JSON line per group {"best":PATH,"members":[PATH,...],
// "scores":[quality score of each member]};
// then always {"images":N,"groups":G,"left_out":L,"seconds":S,"peak_rss_mb":M}
// with the memory budget's figures after (BudgetWatch, bench_support.h).
// With --keep-best, "Keep Only Suggested Best" over the scan (bench_trash.h).
// similar-make-photos DIR [N] [WIDTH HEIGHT]: N generated camera photos (default
// 2000 at 4000x3000) with EXIF times: bursts of near-identical shots seconds
// apart, re-saved copies at a lower JPEG quality, and single shots.
#include "bench_registry.h"
#include "bench_support.h"
#include "bench_trash.h"

#include "catalog/scan_catalog.h"
#include "dupsim/similar_scan.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdio>
#include <atomic>
#include <random>
#include <thread>
#include <sys/resource.h>
#include <vips/vips8>

namespace tidyfold::bench {

namespace {

int bench_similar(const QStringList &args)
{
    if (args.isEmpty() || !QFileInfo(args.first()).isDir()) {
        std::fprintf(stderr, "similar: not a folder: %s\n", args.isEmpty() ? "" : qPrintable(args.first()));
        return 2;
    }
    const bool list = args.contains(QStringLiteral("--list"));
    const QString folder = QFileInfo(args.first()).absoluteFilePath();
    if (args.contains(QStringLiteral("--keep-best")))
        return bench_similar_keep_best(folder);
    const BudgetWatch budget;
    QElapsedTimer timer;
    timer.start();
    ScanCatalog catalog;
    SimilarScanReport report;
    report.log = [](const QString &text, const QString &) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    const SimilarScanResult result = run_similar_scan(catalog, folder, {}, report);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (list) {
        for (qsizetype g = 0; g < result.groups.size(); ++g) {
            QJsonObject line;
            line.insert(QStringLiteral("best"), result.best_paths.value(g));
            line.insert(QStringLiteral("members"), QJsonArray::fromStringList(result.groups.at(g)));
            QJsonArray scores;
            for (const QString &member : result.groups.at(g))
                scores.append(result.scores.value(member));
            line.insert(QStringLiteral("scores"), scores);
            std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        }
    }
    std::printf("{\"images\":%lld,\"groups\":%lld,\"left_out\":%lld,\"seconds\":%.3f,\"peak_rss_mb\":%.1f%s}\n",
                static_cast<long long>(result.images), static_cast<long long>(result.groups.size()),
                static_cast<long long>(result.left_out), seconds, peak_rss_mb(), budget.json_fields().c_str());
    return 0;
}

// "Exif\0\0" with a little-endian TIFF block holding DateTimeOriginal only.
QByteArray exif_with_time(const QByteArray &date_time)
{
    QByteArray value = date_time;
    value.append('\0');  // 20 bytes
    QByteArray t("II*\0", 4);
    auto put16 = [&](quint16 v) { t.append(char(v & 0xFF)); t.append(char(v >> 8)); };
    auto put32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) t.append(char((v >> (8 * i)) & 0xFF)); };
    put32(8);
    put16(1);  // IFD0: the Exif pointer
    put16(0x8769); put16(4); put32(1); put32(26);
    put32(0);
    put16(1);  // Exif IFD at 26: DateTimeOriginal
    put16(36867); put16(2); put32(quint32(value.size())); put32(44);
    put32(0);
    t.append(value);
    return QByteArray("Exif\0\0", 6) + t;
}

struct PhotoSpec {
    double waves[3][3];  // angle, cycles, phase
    double tone = 0.0;
    int shot = 0;
    QByteArray when;
    QString path;
    QString resaved_path;  // a second, lower-quality copy; empty for none
};

void write_photo(const PhotoSpec &spec, int width, int height)
{
    using vips::VImage;
    // The scene is drawn at a quarter of the size and enlarged: smooth light
    // from three waves of its own, fine texture and sensor noise.
    const int w = width / 4, h = height / 4;
    VImage xy = VImage::xyz(w, h);
    VImage x = xy.extract_band(0) / double(w), y = xy.extract_band(1) / double(h);
    const double shift = spec.shot * 0.004;  // the camera moves a little between shots
    x = x + shift;
    VImage light = VImage::black(w, h) + 128.0;
    for (const auto &wave : spec.waves)
        light = light + ((x * std::cos(wave[0]) + y * std::sin(wave[0])) * (2.0 * M_PI * wave[1]) + wave[2]).sin() * 38.0;
    std::vector<VImage> bands;
    for (int b = 0; b < 3; ++b) {
        VImage texture = (x * (220.0 + 9 * b) + y * 150.0 + spec.tone).sin() * 9.0;
        bands.push_back(light * (0.85 + 0.08 * b) + texture + 10.0 * std::sin(spec.tone + b));
    }
    VImage img = VImage::bandjoin(bands).resize(4.0, VImage::option()->set("kernel", VIPS_KERNEL_LINEAR));
    img = (img + VImage::gaussnoise(width, height, VImage::option()->set("sigma", 2.5)->set("mean", 0.0)))
              .cast(VIPS_FORMAT_UCHAR)
              .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    img = img.copy_memory();
    const QByteArray blob = exif_with_time(spec.when);
    vips_image_set_blob_copy(img.get_image(), VIPS_META_EXIF_NAME, blob.constData(), size_t(blob.size()));
    img.jpegsave(QFile::encodeName(spec.path).constData(), VImage::option()->set("Q", 92));
    if (!spec.resaved_path.isEmpty())
        img.jpegsave(QFile::encodeName(spec.resaved_path).constData(), VImage::option()->set("Q", 70));
}

int make_similar_photos(const QStringList &args)
{
    if (args.isEmpty()) {
        std::fprintf(stderr, "a folder is needed\n");
        return 2;
    }
    const int count = args.size() > 1 ? args.at(1).toInt() : 2000;
    const int width = args.size() > 3 ? args.at(2).toInt() : 4000;
    const int height = args.size() > 3 ? args.at(3).toInt() : 3000;
    QDir().mkpath(args.first());
    if (VIPS_INIT("tidyfold-bench") != 0)
        return 1;
    vips_concurrency_set(1);  // one photo per thread instead
    std::mt19937 random(20261226u);
    std::uniform_real_distribution<double> angle(0.0, 2.0 * M_PI), cycles(0.7, 3.5), unit(0.0, 1.0);
    std::vector<PhotoSpec> specs;
    int files = 0, scene = 0, minute = 0;
    while (files < count) {
        PhotoSpec base;
        for (auto &wave : base.waves) {
            wave[0] = angle(random);
            wave[1] = cycles(random);
            wave[2] = angle(random);
        }
        base.tone = angle(random);
        const double kind = unit(random);
        // 30 % bursts of 2-5 shots seconds apart, 15 % a shot with a re-saved
        // copy, the rest single shots; scenes at least 7 minutes apart.
        const int shots = kind < 0.30 ? 2 + int(unit(random) * 4) : 1;
        const bool resaved = kind >= 0.30 && kind < 0.45;
        for (int s = 0; s < shots && files < count; ++s) {
            PhotoSpec spec = base;
            spec.shot = s;
            const int second = 8 * 3600 + minute * 60 + s * 2;
            spec.when = QStringLiteral("2024:06:%1 %2:%3:%4")
                            .arg(1 + (scene / 100) % 28, 2, 10, QLatin1Char('0'))
                            .arg(second / 3600, 2, 10, QLatin1Char('0'))
                            .arg((second / 60) % 60, 2, 10, QLatin1Char('0'))
                            .arg(second % 60, 2, 10, QLatin1Char('0'))
                            .toLatin1();
            ++files;
            spec.path = QDir(args.first()).filePath(QStringLiteral("IMG_%1.jpg").arg(files, 5, 10, QLatin1Char('0')));
            if (resaved && files < count) {
                spec.resaved_path =
                    QDir(args.first()).filePath(QStringLiteral("IMG_%1_edit.jpg").arg(files, 5, 10, QLatin1Char('0')));
                ++files;
            }
            specs.push_back(spec);
        }
        ++scene;
        minute = (minute + 7) % (12 * 60);
    }
    QElapsedTimer timer;
    timer.start();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    const unsigned threads = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < specs.size(); i = next++)
                write_photo(specs[i], width, height);
        });
    for (auto &t : pool)
        t.join();
    std::printf("{\"files\":%d,\"scenes\":%d,\"seconds\":%.3f}\n", files, scene, double(timer.nsecsElapsed()) / 1e9);
    return 0;
}

}  // namespace

}  // namespace tidyfold::bench

TIDYFOLD_BENCH("similar", "DIR [--list | --keep-best]", tidyfold::bench::bench_similar);
TIDYFOLD_BENCH("similar-make-photos", "DIR [N] [WIDTH HEIGHT]", tidyfold::bench::make_similar_photos);
