// tidyfold-bench junk DIR | junk --paths N: the junk scan of DIR through the
// catalog (cold catalog, then the walk and test of every file), or the junk test
// alone over N generated library paths; default rules and a few custom patterns.
// tidyfold-bench safety DIR [--integrity-only]: the scheduled-run safety filter
// over every media file below DIR, with the peak memory and the memory
// budget's figures after (BudgetWatch, bench_support.h).
#include "app/constants.h"
#include "bench_registry.h"
#include "bench_support.h"
#include "catalog/scan_catalog.h"
#include "cleanup/junk_catalog_source.h"
#include "cleanup/junk_rules.h"
#include "cleanup/junk_scan.h"
#include "recurring/recurring_safety.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>

namespace {

using namespace tidyfold;
using tidyfold::bench::BudgetWatch;
using tidyfold::bench::files_below;
using tidyfold::bench::peak_rss_mb;

// The DIR mode prints and returns inside its own branch; only the --paths mode goes on to the code
// after it, with root and paths filled in. Both return 2 for bad arguments. The one timer is
// restarted between phases, so each figure has to be read before the next restart.
int bench_junk(const QStringList &args)
{
    QString root;
    QStringList paths;
    QElapsedTimer timer;
    timer.start();
    if (args.value(0) == QLatin1String("--paths")) {
        bool ok = false;
        const int count = args.value(1).toInt(&ok);
        if (!ok || count < 1) {
            std::fprintf(stderr, "junk: --paths needs a positive number\n");
            return 2;
        }
        root = QStringLiteral("/library/Pictures");  // made-up paths, never read
        const char *names[] = {"IMG_%1.JPG", "clip_%1.mp4", "scan %1.png", "download_%1.crdownload", "x%1.tmp"};
        // The paths depend on i alone, so equal counts test equal lists. For example, i = 5 gives
        // /library/Pictures/2005/6/IMG_5.JPG. Every 97th path, starting at 0, goes to the trash
        // folder whatever its name: i = 97 is "scan 97.png" there, a plain picture name that only
        // its folder sets apart.
        for (int i = 0; i < count; ++i) {
            const QString folder = (i % 97 == 0) ? QStringLiteral(".Trash-1000/files")
                                                 : QStringLiteral("%1/%2").arg(2000 + i % 25).arg(i % 12 + 1);
            paths.append(root + "/" + folder + "/" + QString::fromLatin1(names[i % 5]).arg(i));
        }
    } else {
        root = args.value(0);
        if (root.isEmpty() || !QFileInfo(root).isDir()) {
            std::fprintf(stderr, "junk: not a folder: %s\n", qPrintable(root));
            return 2;
        }
        // The scan's own walk: the catalog (built cold here), then the test of every file.
        auto catalog = std::make_shared<ScanCatalog>();
        const JunkWalkSource source = catalog_junk_walk_source(catalog);
        // Asking for the count comes first so that the cost of building the catalog falls into
        // catalog_s. The scan below goes through the same source and is timed apart from it.
        const qint64 count = source.entry_count(root, {});
        const double catalog_seconds = timer.nsecsElapsed() / 1e9;
        JunkScanOptions options = _default_junk_scan_options();
        options.custom = QStringLiteral(".log, *.bak, thumbs.db, ~$*");
        timer.restart();
        const QStringList hits = _find_junk_files(root, {}, _junk_scan_rules_from_options(options), source, {});
        const double scan_seconds = timer.nsecsElapsed() / 1e9;
        std::printf("{\"files\":%lld,\"hits\":%lld,\"catalog_s\":%.4f,\"scan_s\":%.4f}\n",
                    static_cast<long long>(count), static_cast<long long>(hits.size()), catalog_seconds, scan_seconds);
        return 0;
    }
    const double list_seconds = timer.nsecsElapsed() / 1e9;

    JunkScanOptions options = _default_junk_scan_options();
    options.custom = QStringLiteral(".log, *.bak, thumbs.db, ~$*");
    timer.restart();
    // Building the rules lies within the timed stretch, as it does in the DIR mode, so test_s is
    // that one-off cost plus one test per path. With a small N the set-up weighs more in
    // paths_per_s.
    const JunkRules rules = _junk_scan_rules_from_options(options);
    qint64 hits = 0;
    for (const QString &path : paths)
        hits += _is_probable_junk_file(path, root, rules) ? 1 : 0;
    const double test_seconds = timer.nsecsElapsed() / 1e9;
    std::printf("{\"files\":%lld,\"hits\":%lld,\"list_s\":%.4f,\"test_s\":%.4f,\"paths_per_s\":%.0f}\n",
                static_cast<long long>(paths.size()), static_cast<long long>(hits), list_seconds, test_seconds,
                test_seconds > 0 ? paths.size() / test_seconds : 0.0);
    return 0;
}

// Sorts the files into images and videos first, untimed, then times one of two filters over the
// same list. Files with other extensions are left out of all the figures.
int bench_safety(const QStringList &args)
{
    const QString root = args.value(0);
    if (root.isEmpty() || !QFileInfo(root).isDir()) {
        std::fprintf(stderr, "safety: not a folder: %s\n", qPrintable(root));
        return 2;
    }
    const bool integrity_only = args.contains(QStringLiteral("--integrity-only"));
    QStringList media;
    qint64 images = 0;
    qint64 videos = 0;
    for (const QString &path : files_below(root)) {
        // The extension sets are asked with a leading dot and in lower case, so IMG_1.JPG is
        // looked up as ".jpg". Only the part after the last dot counts.
        const QString ext = QLatin1Char('.') + QFileInfo(path).suffix().toLower();
        if (IMAGE_EXTENSIONS.contains(ext))
            ++images;
        else if (VIDEO_EXTENSIONS.contains(ext))
            ++videos;
        else
            continue;
        media.append(path);
    }
    // Created before the work and read after it, so it has to stay in scope until the final
    // printf.
    const BudgetWatch budget;
    QElapsedTimer timer;
    timer.start();
    qint64 safe = 0;
    qint64 skipped = 0;
    if (integrity_only) {
        // The expensive phase alone, so that files newer than the settle time count too.
        for (const QString &path : media) {
            // An empty reason means that the file passed; any text counts it as skipped.
            if (_recurring_media_integrity_reason(path).isEmpty())
                ++safe;
            else
                ++skipped;
        }
    } else {
        const RecurringSafetyVerdict verdict = _filter_recurring_safe_paths(media);
        safe = verdict.safe_indices.size();
        // The filter reports positions in media for the safe files and reasons for the others, so
        // the two totals come from separate parts of the verdict.
        skipped = protected_skip_total(verdict.reasons);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The budget's fields are spliced in right after peak_rss_mb with no separator here, so that
    // text has to bring its own leading comma.
    std::printf("{\"files\":%lld,\"images\":%lld,\"videos\":%lld,\"safe\":%lld,\"skipped\":%lld,\"seconds\":%.3f,"
                "\"files_per_s\":%.1f,\"peak_rss_mb\":%.1f%s}\n",
                static_cast<long long>(media.size()), static_cast<long long>(images), static_cast<long long>(videos),
                static_cast<long long>(safe), static_cast<long long>(skipped), seconds,
                seconds > 0 ? media.size() / seconds : 0.0, peak_rss_mb(), budget.json_fields().c_str());
    return 0;
}

}  // namespace

TIDYFOLD_BENCH("junk", "DIR | --paths N", bench_junk);
TIDYFOLD_BENCH("safety", "DIR [--integrity-only]", bench_safety);
