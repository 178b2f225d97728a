// tidyfold-bench quality DIR [--list] [--threads N], screenshots DIR [--list],
// largest DIR [--list]: each cleanup scan as the Advanced Cleanup tab runs it
// (a cold catalog of DIR, then the scan). With --list one JSON line per hit
// first; then the summary {"files","hits","seconds","peak_rss_mb"} with the
// memory budget's figures after (BudgetWatch, bench_support.h).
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
#include <string>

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

// Runs one scan over a cold catalog of the folder: with --list one JSON line
// per hit (`line` writes it), then the summary over the files of `extensions`.
template <class Scan, class Line>
int run_scan_bench(const char *command, const QStringList &args, const QSet<QString> &extensions, Scan scan,
                   Line line)
{
    ScanArgs a;
    if (!parse(command, args, &a))
        return 2;
    PrivateCache cache;
    ScanCatalog catalog;
    const BudgetWatch budget;
    QElapsedTimer timer;
    timer.start();
    const auto hits = scan(catalog, a);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (a.list)
        for (const auto &hit : hits)
            std::printf("%s\n", line(hit).c_str());
    std::printf("{\"files\":%lld,\"hits\":%lld,\"seconds\":%.3f,\"peak_rss_mb\":%.1f%s}\n",
                static_cast<long long>(catalog._scan_entry_count(a.folder, extensions)),
                static_cast<long long>(hits.size()), seconds, peak_rss_mb(), budget.json_fields().c_str());
    return 0;
}

int bench_quality(const QStringList &args)
{
    return run_scan_bench(
        "quality", args, IMAGE_EXTENSIONS,
        [](ScanCatalog &catalog, const ScanArgs &a) {
            return _find_quality_issues(catalog, a.folder, true, make_cancel_event(), {}, a.threads);
        },
        [](const QualityHit &hit) {
            return "{\"path\":" + json_text(hit.path) + ",\"flags\":" + json_text(hit.flags) + "}";
        });
}

int bench_screenshots(const QStringList &args)
{
    return run_scan_bench(
        "screenshots", args, IMAGE_EXTENSIONS,
        [](ScanCatalog &catalog, const ScanArgs &a) { return _find_screenshots(catalog, a.folder, make_cancel_event()); },
        [](const QString &path) { return "{\"path\":" + json_text(path) + "}"; });
}

int bench_largest(const QStringList &args)
{
    return run_scan_bench(
        "largest", args, MEDIA_EXTENSIONS,
        [](ScanCatalog &catalog, const ScanArgs &a) {
            return _find_largest_files(catalog, a.folder, make_cancel_event());
        },
        [](const LargeHit &hit) {
            return "{\"path\":" + json_text(hit.path) + ",\"size\":" + std::to_string(hit.size) + "}";
        });
}

}  // namespace

}  // namespace tidyfold::bench

TIDYFOLD_BENCH("quality", "DIR [--list] [--threads N]", tidyfold::bench::bench_quality);
TIDYFOLD_BENCH("screenshots", "DIR [--list]", tidyfold::bench::bench_screenshots);
TIDYFOLD_BENCH("largest", "DIR [--list]", tidyfold::bench::bench_largest);
