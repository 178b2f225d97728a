// tidyfold-bench library-usage DIR: the Sort tab's library usage walk.
// tidyfold-bench year-month-check DIR: both "already sorted" checks a manual run makes.
#include "bench_registry.h"
#include "sorting/library_usage.h"
#include "sorting/year_month_structure.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>

namespace {

// Times two read-only folder checks behind the Sort tab, each printing one JSON line of seconds
// and findings. Both commands first pass through a shared argument check, which reports a bad
// folder on the error stream and makes them return 2. Each then runs its calls one after another
// on the same folder, restarting one timer between them, so a later call can profit from what the
// system cached during an earlier one.
bool folder_argument(const char *command, const QStringList &args)
{
    if (!args.isEmpty() && QFileInfo(args.first()).isDir())
        return true;
    std::fprintf(stderr, "%s: not a folder: %s\n", command, args.isEmpty() ? "" : qPrintable(args.first()));
    return false;
}

int bench_library_usage(const QStringList &args)
{
    if (!folder_argument("library-usage", args))
        return 2;
    QElapsedTimer timer;
    timer.start();
    const tidyfold::LibraryUsageSummary cold = tidyfold::_library_folder_size_summary(args.first());
    const double cold_s = timer.nsecsElapsed() / 1e9;
    timer.restart();
    const tidyfold::LibraryUsageSummary warm = tidyfold::_library_folder_size_summary(args.first());
    const double warm_s = timer.nsecsElapsed() / 1e9;
    // The event is set before the walk starts, so the third time shows how soon an already
    // cancelled walk returns; its summary is dropped.
    const auto cancel = tidyfold::make_cancel_event();
    cancel->set();
    timer.restart();
    tidyfold::_library_folder_size_summary(args.first(), cancel);
    const double cancelled_s = timer.nsecsElapsed() / 1e9;
    // The counts and bytes come from the second walk, and "same" tells whether the first gave an
    // equal summary. "files" adds the three counts: 5 images, 2 videos and 1 other give 8.
    std::printf("{\"files\":%lld,\"images\":%lld,\"videos\":%lld,\"other\":%lld,\"bytes\":%lld,"
                "\"first_s\":%.4f,\"second_s\":%.4f,\"cancelled_s\":%.6f,\"same\":%s}\n",
                static_cast<long long>(warm.image_count + warm.video_count + warm.other_count),
                static_cast<long long>(warm.image_count), static_cast<long long>(warm.video_count),
                static_cast<long long>(warm.other_count),
                static_cast<long long>(warm.images + warm.videos + warm.other), cold_s, warm_s, cancelled_s,
                cold == warm ? "true" : "false");
    return 0;
}

int bench_year_month_check(const QStringList &args)
{
    if (!folder_argument("year-month-check", args))
        return 2;
    QElapsedTimer timer;
    timer.start();
    // Each check returns an example, and an empty one means nothing was found; only that yes or no
    // is printed, not the example itself.
    const QString compress_example = tidyfold::_folder_sorted_structure_example(args.first());
    const double compress_s = timer.nsecsElapsed() / 1e9;
    timer.restart();
    const QString sort_example = tidyfold::_folder_sort_warning_structure_example(args.first());
    const double sort_s = timer.nsecsElapsed() / 1e9;
    std::printf("{\"compress_only_found\":%s,\"compress_only_s\":%.4f,\"sort_found\":%s,\"sort_s\":%.4f}\n",
                compress_example.isEmpty() ? "false" : "true", compress_s, sort_example.isEmpty() ? "false" : "true",
                sort_s);
    // A finding does not change the exit status: it is 0 whether or not either check found
    // something.
    return 0;
}

}  // namespace

TIDYFOLD_BENCH("library-usage", "DIR", bench_library_usage);
TIDYFOLD_BENCH("year-month-check", "DIR", bench_year_month_check);
