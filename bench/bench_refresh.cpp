// tidyfold-bench catalog-refresh DIR: what it costs a scan to look at the disk
// again. Builds the catalog once, then times the refresh every scan starts with
// (a new walk that reuses the snapshot's metadata and keeps the digest cache),
// and two exact-duplicate scans: the first (catalog built, digests read) and a
// second one, which pays the refresh and reuses every digest.
#include "bench_registry.h"
#include "bench_support.h"

#include "catalog/scan_catalog.h"
#include "dupsim/duplicate_scan.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

namespace {

int bench_catalog_refresh(const QStringList &args)
{
    if (args.size() != 1 || !QFileInfo(args.first()).isDir()) {
        std::fprintf(stderr, "catalog-refresh: not a folder: %s\n", args.isEmpty() ? "" : qPrintable(args.first()));
        return 2;
    }
    const QString folder = args.first();
    tidyfold::bench::PrivateCache cache;
    tidyfold::DuplicateScanServices services;
    services.catalog = std::make_shared<tidyfold::ScanCatalog>();
    services.digests = std::make_shared<tidyfold::ContentDigestCache>(services.catalog->caches());
    QElapsedTimer timer;

    timer.start();
    const tidyfold::DuplicateScanResult first = tidyfold::_run_duplicate_scan(services, folder, {});
    const double first_s = timer.nsecsElapsed() / 1e9;

    double refresh_s = 1e9;
    for (int round = 0; round < 3; ++round) {
        timer.start();
        if (!services.catalog->_refresh_scan_catalog(folder)) {
            std::fprintf(stderr, "catalog-refresh: the refresh did not finish\n");
            return 1;
        }
        refresh_s = std::min(refresh_s, timer.nsecsElapsed() / 1e9);
    }

    timer.start();
    const tidyfold::DuplicateScanResult again = tidyfold::_run_duplicate_scan(services, folder, {});
    const double again_s = timer.nsecsElapsed() / 1e9;

    std::printf("{\"files\":%lld,\"catalogued\":%lld,\"refresh_s\":%.4f,\"dupes_first_s\":%.4f,"
                "\"dupes_again_s\":%.4f,\"groups\":%lld,\"bytes_read_again\":%lld,\"peak_rss_mb\":%.1f}\n",
                static_cast<long long>(first.files),
                static_cast<long long>(services.catalog->_scan_entry_count(folder)), refresh_s, first_s, again_s,
                static_cast<long long>(again.groups.size()), static_cast<long long>(again.bytes_read),
                tidyfold::bench::peak_rss_mb());
    return 0;
}

}  // namespace

TIDYFOLD_BENCH("catalog-refresh", "DIR", bench_catalog_refresh);
