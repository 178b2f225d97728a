// tidyfold-bench sort DIR [--spec FILE]: the Sort button's run on DIR as the
// library folder, without confirmation; prints the result record with "seconds".
#include "bench_registry.h"
#include "catalog/scan_catalog.h"
#include "cleanup/junk_rules.h"
#include "compress/ffprobe_access.h"
#include "sorting/sort_operation_spec.h"
#include "sorting/sort_preferences.h"
#include "sorting/sort_run.h"
#include "sorting/sort_services_default.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

namespace {

using tidyfold::Json;

int bench_sort(const QStringList &args)
{
    if (args.isEmpty() || !QFileInfo(args.first()).isDir()) {
        std::fprintf(stderr, "sort: not a folder: %s\n", args.isEmpty() ? "" : qPrintable(args.first()));
        return 2;
    }
    const QString folder = args.first();
    Json spec;
    const int at = args.indexOf(QStringLiteral("--spec"));
    if (at >= 0) {
        QFile file(args.value(at + 1));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "sort: cannot read the spec file %s\n", qPrintable(args.value(at + 1)));
            return 2;
        }
        spec = Json::parse(file.readAll().toStdString(), nullptr, false);
        if (!spec.is_object()) {
            std::fprintf(stderr, "sort: the spec file does not hold a JSON object\n");
            return 2;
        }
        spec["root"] = folder.toStdString();
    } else {
        spec = tidyfold::_sort_operation_spec_from_preferences(tidyfold::SortPreferences{}, QStringLiteral("sort"),
                                                               folder);
    }
    // Duplicates and junk go to a trash of the benchmark's own, not the user's.
    QTemporaryDir trash_home;
    qputenv("XDG_DATA_HOME", trash_home.path().toLocal8Bit());

    tidyfold::SortRunParams params;
    params.folder = folder;
    params.operation_spec = tidyfold::_normalized_sort_operation_spec(spec);

    tidyfold::SortServiceSources sources;
    sources.catalog = std::make_shared<tidyfold::ScanCatalog>(
        [](const QString &text, const QString &) { std::fprintf(stderr, "%s\n", qPrintable(text)); },
        std::make_shared<tidyfold::MetadataCaches>(), tidyfold::program_ffprobe_access());
    sources.junk_rules = tidyfold::_junk_scan_rules_from_settings(Json::object());
    const tidyfold::SortServices services = tidyfold::make_sort_services(sources);

    QElapsedTimer timer;
    timer.start();
    Json result = tidyfold::run_sort_worker(services, params, nullptr);
    result["seconds"] = timer.nsecsElapsed() / 1e9;
    std::printf("%s\n", result.dump().c_str());
    return 0;
}

}  // namespace

TIDYFOLD_BENCH("sort", "DIR [--spec FILE]", bench_sort);
