// tidyfold-bench thumbnails DIR [--screen N] [--threads N]: reads the grid
// thumbnails (118 x 92) of every image below DIR through the browser's loader
// and cache, the first N (one screen, 42 by default) asked for first, as the
// grid does. Prints the seconds until the first screen and until all arrived,
// a second pass from the cache, the process's peak memory and the memory
// budget's figures (BudgetWatch, bench_support.h).
#include "bench_registry.h"
#include "bench_support.h"
#include "app/constants.h"
#include "ui/browser/media_preview.h"
#include "ui/browser/thumbnail_cache.h"
#include "ui/browser/thumbnail_loader.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

namespace {

using tidyfold::bench::peak_rss_mb;

struct Pass {
    double first_screen = 0;
    double all = 0;
    int pictures = 0;
};

Pass run_pass(tidyfold::ThumbnailLoader &loader, const QStringList &files, int screen)
{
    using namespace tidyfold;
    const qint64 generation = loader.reset();
    QList<ThumbnailRequest> requests;
    for (int row = 0; row < files.size(); ++row)
        requests << ThumbnailRequest{generation, row, files.at(row), 118, 92};
    Pass pass;
    int first_left = std::min<int>(screen, int(files.size()));
    int all_left = int(files.size());
    QEventLoop loop;
    QElapsedTimer timer;
    QObject context;
    QObject::connect(&loader, &ThumbnailLoader::thumbnail_ready, &context,
                     [&](qint64, int row, const QString &, const QImage &image) {
                         if (!image.isNull())
                             ++pass.pictures;
                         if (row < screen && --first_left == 0)
                             pass.first_screen = timer.nsecsElapsed() / 1e9;
                         if (--all_left == 0) {
                             pass.all = timer.nsecsElapsed() / 1e9;
                             loop.quit();
                         }
                     });
    timer.start();
    // One request in row order: the first screen is read first, as the grid asks.
    loader.request(requests);
    if (all_left > 0)
        loop.exec();
    return pass;
}

int bench_thumbnails(const QStringList &args)
{
    using namespace tidyfold;
    if (args.isEmpty() || !QFileInfo(args.first()).isDir()) {
        std::fprintf(stderr, "thumbnails: not a folder: %s\n", args.isEmpty() ? "" : qPrintable(args.first()));
        return 2;
    }
    auto option = [&](const char *name, int fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 ? std::max(1, args.value(at + 1).toInt()) : fallback;
    };
    const int screen = option("--screen", 42);
    const int threads = option("--threads", 0);

    QStringList files;
    QDirIterator it(args.first(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (_is_image_path(path))
            files << path;
    }
    files.sort();
    if (files.isEmpty()) {
        std::printf("{\"images\":0}\n");
        return 0;
    }

    auto cache = std::make_shared<ThumbnailCache>(MEDIA_THUMBNAIL_CACHE_LIMIT, MEDIA_THUMBNAIL_CACHE_BYTE_BUDGET);
    ThumbnailLoader loader(cache, threads);
    const bench::BudgetWatch budget;
    const Pass cold = run_pass(loader, files, screen);
    const Pass warm = run_pass(loader, files, screen);
    std::printf("{\"images\":%lld,\"screen\":%d,\"first_screen_seconds\":%.4f,\"all_seconds\":%.4f,"
                "\"pictures\":%d,\"cached_first_screen_seconds\":%.4f,\"cached_all_seconds\":%.4f,"
                "\"cache_entries\":%d,\"cache_mb\":%.1f,\"peak_rss_mb\":%.1f%s}\n",
                static_cast<long long>(files.size()), screen, cold.first_screen, cold.all, cold.pictures,
                warm.first_screen, warm.all, cache->count(), cache->bytes() / 1048576.0, peak_rss_mb(),
                budget.json_fields().c_str());
    return 0;
}

}  // namespace

TIDYFOLD_BENCH("thumbnails", "DIR [--screen N] [--threads N]", bench_thumbnails);
