// tidyfold-bench sort DIR [--spec FILE] [--settings FILE]: the Sort button's run
// on DIR as the library folder, without confirmation; prints the result record
// with "seconds" and "peak_rss_mb" (this process and its largest child, such as
// ffmpeg).
// tidyfold-bench compress-only DIR [--spec FILE] [--settings FILE]: the same for
// the Compress Only button's run.
//
// --spec FILE: the operation spec (a JSON object), as the tab's controls would
// give it. --settings FILE: a settings file read as the window reads its own;
// the run takes the junk options ("junk_scan_options") from it and, without
// --spec, the spec the stored Sort tab choices ("sorting_preferences") give.
// With --settings the run is the window's own and sends junk and duplicates to
// the user's trash; without, they go to a trash of the benchmark's own (emptied
// when it ends), so a timing run leaves the user's trash alone.
#include "bench_registry.h"
#include "bench_support.h"
#include "app/settings.h"
#include "catalog/scan_catalog.h"
#include "cleanup/junk_rules.h"
#include "compress/ffprobe_access.h"
#include "compress/video_compression.h"
#include "sorting/sort_operation_spec.h"
#include "sorting/sort_preferences.h"
#include "sorting/sort_run.h"
#include "sorting/sort_services_default.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {

using tidyfold::Json;

double peak_rss_mb()
{
    struct rusage self {};
    struct rusage children {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return double(self.ru_maxrss + children.ru_maxrss) / 1024.0;
}

int bench_run(const QStringList &args, const char *operation)
{
    const bool compress_only = std::string(operation) == "compress_only";
    const char *name = compress_only ? "compress-only" : "sort";
    if (args.isEmpty() || !QFileInfo(args.first()).isDir()) {
        std::fprintf(stderr, "%s: not a folder: %s\n", name, args.isEmpty() ? "" : qPrintable(args.first()));
        return 2;
    }
    const QString folder = args.first();
    Json settings = Json::object();
    const qsizetype settings_at = args.indexOf(QStringLiteral("--settings"));
    if (settings_at >= 0) {
        QFile file(args.value(settings_at + 1));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s: cannot read the settings file %s\n", name,
                         qPrintable(args.value(settings_at + 1)));
            return 2;
        }
        // A file the window could not read leaves it with no stored choices.
        settings = tidyfold::parse_settings_json(file.readAll());
        if (settings.empty())
            std::fprintf(stderr, "%s: the settings file holds no settings; the defaults apply\n", name);
    }
    Json spec;
    const int at = args.indexOf(QStringLiteral("--spec"));
    if (at >= 0) {
        QFile file(args.value(at + 1));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s: cannot read the spec file %s\n", name, qPrintable(args.value(at + 1)));
            return 2;
        }
        spec = Json::parse(file.readAll().toStdString(), nullptr, false);
        if (!spec.is_object()) {
            std::fprintf(stderr, "%s: the spec file does not hold a JSON object\n", name);
            return 2;
        }
        spec["root"] = folder.toStdString();
        spec["operation"] = operation;
    } else {
        spec = tidyfold::_sort_operation_spec_from_preferences(tidyfold::_load_sort_preferences(settings),
                                                               QString::fromLatin1(operation), folder);
    }
    QTemporaryDir trash_home;
    if (settings_at < 0)
        qputenv("XDG_DATA_HOME", trash_home.path().toLocal8Bit());

    tidyfold::SortRunParams params;
    params.folder = folder;
    params.operation_spec = tidyfold::_normalized_sort_operation_spec(spec);

    // The services get their log as the window gives it: a hub the run, its
    // image and video compressors and its junk search all emit into.
    const std::shared_ptr<tidyfold::UISignals> hub = tidyfold::bench::stderr_log_hub();
    tidyfold::SortServiceSources sources;
    sources.catalog = std::make_shared<tidyfold::ScanCatalog>(
        [hub](const QString &text, const QString &color) { Q_EMIT hub->log(text, color); },
        std::make_shared<tidyfold::MetadataCaches>(), tidyfold::program_ffprobe_access());
    sources.signals = hub;
    tidyfold::VideoCompressorHooks video_hooks;
    video_hooks.log = [hub](const QString &text, const QString &color) { Q_EMIT hub->log(text, color); };
    sources.video_compressor = std::make_shared<tidyfold::VideoCompressor>(video_hooks);
    sources.junk_rules = tidyfold::_junk_scan_rules_from_settings(settings);
    const tidyfold::SortServices services = tidyfold::make_sort_services(sources);

    const tidyfold::bench::BudgetWatch budget;
    QElapsedTimer timer;
    timer.start();
    Json result = compress_only ? tidyfold::run_compress_only_worker(services, params, nullptr)
                                : tidyfold::run_sort_worker(services, params, nullptr);
    result["seconds"] = timer.nsecsElapsed() / 1e9;
    result["peak_rss_mb"] = peak_rss_mb();
    result["budget_mb"] = budget.budget_mb();
    result["held_peak_mb"] = budget.held_peak_mb();
    result["largest_charge_mb"] = budget.largest_charge_mb();
    result["budget_kept"] = budget.kept();
    std::printf("%s\n", result.dump().c_str());
    return 0;
}

int bench_sort(const QStringList &args) { return bench_run(args, "sort"); }
int bench_compress_only(const QStringList &args) { return bench_run(args, "compress_only"); }

}  // namespace

TIDYFOLD_BENCH("sort", "DIR [--spec FILE] [--settings FILE]", bench_sort);
TIDYFOLD_BENCH("compress-only", "DIR [--spec FILE] [--settings FILE]", bench_compress_only);
