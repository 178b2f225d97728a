// tidyfold-bench quality DIR [--list] [--threads N], screenshots DIR [--list],
// largest DIR [--list]: each cleanup scan as the Advanced Cleanup tab runs it
// (a cold catalog of DIR, then the scan). With --list one JSON line per hit
// first; then the summary {"files","hits","seconds","peak_rss_mb"}.
#include "app/constants.h"
#include "bench_registry.h"
#include "bench_support.h"
#include "catalog/scan_catalog.h"
#include "cleanup/media_scans.h"
#include "cleanup/quality_scan.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace tidyfold::bench {

namespace {

std::string json_text(const QString &text) { return nlohmann::json(text.toStdString()).dump(); }

struct ScanArgs {
    QString folder;
    bool list = false;
    int threads = 0;
};

bool parse(const char *command, const QStringList &args, ScanArgs *out)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--list"))
            out->list = true;
        else if (a == QLatin1String("--threads") && i + 1 < args.size())
            out->threads = args.at(++i).toInt();
        else if (out->folder.isEmpty())
            out->folder = a;
        else {
            std::fprintf(stderr, "%s: unexpected argument %s\n", command, qPrintable(a));
            return false;
        }
    }
    if (out->folder.isEmpty() || !QFileInfo(out->folder).isDir()) {
        std::fprintf(stderr, "%s: not a folder: %s\n", command, qPrintable(out->folder));
        return false;
    }
    return true;
}

void print_summary(qint64 files, qint64 hits, double seconds)
{
    std::printf("{\"files\":%lld,\"hits\":%lld,\"seconds\":%.3f,\"peak_rss_mb\":%.1f}\n", static_cast<long long>(files),
                static_cast<long long>(hits), seconds, peak_rss_mb());
}

int bench_quality(const QStringList &args)
{
    ScanArgs a;
    if (!parse("quality", args, &a))
        return 2;
    PrivateCache cache;
    ScanCatalog catalog;
    QElapsedTimer timer;
    timer.start();
    const QList<QualityHit> hits = _find_quality_issues(catalog, a.folder, true, make_cancel_event(), {}, a.threads);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (a.list)
        for (const QualityHit &hit : hits)
            std::printf("{\"path\":%s,\"flags\":%s}\n", json_text(hit.path).c_str(), json_text(hit.flags).c_str());
    print_summary(catalog._scan_entry_count(a.folder, IMAGE_EXTENSIONS), hits.size(), seconds);
    return 0;
}

int bench_screenshots(const QStringList &args)
{
    ScanArgs a;
    if (!parse("screenshots", args, &a))
        return 2;
    PrivateCache cache;
    ScanCatalog catalog;
    QElapsedTimer timer;
    timer.start();
    const QStringList hits = _find_screenshots(catalog, a.folder, make_cancel_event());
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (a.list)
        for (const QString &path : hits)
            std::printf("{\"path\":%s}\n", json_text(path).c_str());
    print_summary(catalog._scan_entry_count(a.folder, IMAGE_EXTENSIONS), hits.size(), seconds);
    return 0;
}

int bench_largest(const QStringList &args)
{
    ScanArgs a;
    if (!parse("largest", args, &a))
        return 2;
    PrivateCache cache;
    ScanCatalog catalog;
    QElapsedTimer timer;
    timer.start();
    const QList<LargeHit> hits = _find_largest_files(catalog, a.folder, make_cancel_event());
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (a.list)
        for (const LargeHit &hit : hits)
            std::printf("{\"path\":%s,\"size\":%lld}\n", json_text(hit.path).c_str(),
                        static_cast<long long>(hit.size));
    print_summary(catalog._scan_entry_count(a.folder, MEDIA_EXTENSIONS), hits.size(), seconds);
    return 0;
}

}  // namespace

}  // namespace tidyfold::bench

TIDYFOLD_BENCH("quality", "DIR [--list] [--threads N]", tidyfold::bench::bench_quality);
TIDYFOLD_BENCH("screenshots", "DIR [--list]", tidyfold::bench::bench_screenshots);
TIDYFOLD_BENCH("largest", "DIR [--list]", tidyfold::bench::bench_largest);
