// tidyfold-bench people DIR --reference PHOTO --recognizer MODEL [--detector MODEL] [--plugin LIB] [--threads N]
// The people scan on DIR with one reference person made from PHOTO: the vision
// plug-in's face engines, the catalog's image list, the bounded pool. Prints
// the photos, faces, matches, seconds, the process's peak memory and the
// memory budget's figures (BudgetWatch, bench_support.h).
#include "bench_registry.h"
#include "bench_support.h"

#include "catalog/scan_catalog.h"
#include "people/face_engine_loader.h"
#include "people/people_references.h"
#include "people/people_scan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibrary>
#include <cstdio>

namespace tidyfold::bench {
namespace {

// The value is the argument right after the first match of name, taken as it stands even if it
// begins with dashes. With {"DIR", "--threads", "4"}, at is 1 and "4" comes back; with {"DIR",
// "--threads"} nothing follows, so the fallback does.
QString option(const QStringList &args, const QString &name, const QString &fallback = {})
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

int run_people(const QStringList &args)
{
    // The folder is positional and has to come first. Usage errors return 2, failures further on
    // return 1.
    if (args.isEmpty() || args.first().startsWith(QLatin1String("--"))) {
        std::fprintf(stderr, "people: a library folder is required\n");
        return 2;
    }
    const QString root = args.first();
    const QString reference = option(args, QStringLiteral("--reference"));
    const QString detector = option(args, QStringLiteral("--detector"));
    const QString recognizer = option(args, QStringLiteral("--recognizer"));
    const QString plugin =
        option(args, QStringLiteral("--plugin"),
               QCoreApplication::applicationDirPath() + QStringLiteral("/components/tidyfold_vision/libtidyfold_vision.so"));
    // The plug-in path is not tested here because it has a default beside the program.
    if (reference.isEmpty() || detector.isEmpty() || recognizer.isEmpty()) {
        std::fprintf(stderr, "people: --reference PHOTO, --detector MODEL and --recognizer MODEL are required\n");
        return 2;
    }
    // Declared outside the try block, so it outlives the factory and the engines made through it.
    QLibrary library(plugin);
    if (!library.load()) {
        std::fprintf(stderr, "people: %s\n", qPrintable(library.errorString()));
        return 1;
    }
    try {
        PeopleScanSnapshot snapshot;
        snapshot.factory = vision_engines_factory(library);
        snapshot.detector_model = detector;
        snapshot.recognizer_model = recognizer;
        snapshot.root = root;
        snapshot.threshold = _people_match_threshold(PEOPLE_FACE_MATCH_PERCENT_DEFAULT);
        // toInt() yields 0 for text that is not a number, the same value as leaving --threads out.
        snapshot.threads = option(args, QStringLiteral("--threads"), QStringLiteral("0")).toInt();

        PeopleReferences refs;
        refs.add_person();
        auto engines = _create_people_face_engines(snapshot.factory, detector, recognizer);
        const PeopleReferenceAnalysis analysis = refs.analyse_photos(*engines, {reference});
        // Without a usable face there is nothing to match against, so the run ends before the
        // catalog is built.
        if (analysis.added.isEmpty()) {
            std::fprintf(stderr, "people: no single usable face in %s\n", qPrintable(reference));
            return 1;
        }
        // Order matters: the entries go in, the sync follows, and only then are the features read,
        // since the snapshot is not updated again before the scan.
        refs.add_entries(analysis.added);
        refs._sync_people_reference_features();
        snapshot.reference_features = refs.people_reference_features;
        snapshot.reference_names = refs.reference_names();

        ScanCatalog catalog;
        // The returned count is dropped; the call is made for its effect on the catalog, which the
        // scan below receives.
        catalog._scan_entry_count(root, IMAGE_EXTENSIONS);  // the catalog is built before timing, as in the program
        const tidyfold::bench::BudgetWatch budget;
        QElapsedTimer clock;
        clock.start();
        const PeopleScanResult result = _run_people_scan(snapshot, {}, {}, catalog, nullptr);
        // Read before the error check and the printing, so neither counts; 2,500,000,000 ns
        // becomes 2.500.
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (result.error) {
            std::fprintf(stderr, "people: %s\n", qPrintable(*result.error));
            return 1;
        }
        // No comma stands before the last %s, so json_fields() has to supply its own. Matches add
        // both lists: 3 individual and 2 group give 5.
        std::printf("{\"photos\":%lld,\"faces\":%lld,\"matches\":%lld,\"seconds\":%.3f,\"peak_rss_mb\":%.1f%s}\n",
                    static_cast<long long>(result.photos_examined), static_cast<long long>(result.faces_detected),
                    static_cast<long long>(result.individual.size() + result.group.size()), seconds,
                    tidyfold::bench::peak_rss_mb(), budget.json_fields().c_str());
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "people: %s\n", e.what());
        return 1;
    }
}

}  // namespace

TIDYFOLD_BENCH("people", "DIR --reference PHOTO --detector MODEL --recognizer MODEL [--plugin LIB] [--threads N]",
               run_people);

}  // namespace tidyfold::bench
