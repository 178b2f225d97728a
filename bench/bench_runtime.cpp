// tidyfold-bench runtime-readiness DIR [--count N]: time of the optional runtime's
// readiness check, the first one (which loads the face plug-in and OpenCV) and
// the later ones (components loaded). The runtime is installed into DIR as an
// installation would lay it out, from the development copy beside this program.
#include "app/build_kind.h"
#include "app/constants.h"
#include "bench_registry.h"
#include "runtime/runtime_location.h"
#include "runtime/runtime_status.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

int bench_runtime_readiness(const QStringList &args)
{
    if (args.isEmpty() || !QFileInfo(args.first()).isDir()) {
        std::fprintf(stderr, "runtime-readiness: not a folder: %s\n", args.isEmpty() ? "" : qPrintable(args.first()));
        return 2;
    }
    int count = 1000;
    const int at = args.indexOf(QStringLiteral("--count"));
    // A missing, unreadable or zero count becomes 1, so ms holds at least one time when the median
    // and maximum are read.
    if (at >= 0)
        count = std::max(1, args.value(at + 1).toInt());
    namespace rt = tidyfold::runtime;
    const QString base = QDir(args.first()).absoluteFilePath(QStringLiteral("runtime-bench"));
    const QString root = base + QStringLiteral("/Tidyfold/additional_features");
    // Clears what an earlier run left in runtime-bench; the new tree stays there after this run.
    QDir(base).removeRecursively();
    QDir().mkpath(root + QStringLiteral("/models/people"));
    // root exists by now, so cp -r puts the folder inside it as root/components.
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), tidyfold::APP_DIR() + QStringLiteral("/components"), root});
    // Opening for writing is enough to create each model, as an empty file.
    for (const QString &model : {rt::FACE_DETECTION_MODEL, rt::FACE_RECOGNITION_MODEL}) {
        QFile file(root + QStringLiteral("/models/people/") + model);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
    }
    // The environment and build kind are set before activation, so activation and the checks both
    // run under them.
    qputenv("ProgramData", base.toLocal8Bit());
    tidyfold::set_build_kind_for_testing(true);
    rt::activate_runtime_at_startup(QDir(args.first()).absoluteFilePath(QStringLiteral("no-program")));

    QElapsedTimer timer;
    timer.start();
    // Timed apart from the loop, so the cost of loading does not raise the mean or maximum of the
    // later checks.
    const rt::RuntimeReadiness first = rt::has_people_finder_runtime_dependencies();
    const double first_ms = timer.nsecsElapsed() / 1e6;
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        timer.restart();
        rt::has_people_finder_runtime_dependencies();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    // The median and maximum are read by position and need sorted times. With 1000 checks the
    // median is ms[500], the upper of the two middle values.
    std::sort(ms.begin(), ms.end());
    double total = 0;
    for (double v : ms)
        total += v;
    std::printf("{\"command\":\"runtime-readiness\",\"ready\":%s,\"first_ms\":%.3f,\"checks\":%d,\"mean_ms\":%.4f,"
                "\"median_ms\":%.4f,\"max_ms\":%.4f}\n",
                first.ok ? "true" : "false", first_ms, count, total / count, ms[ms.size() / 2], ms.back());
    // The figures are printed even when the runtime is not ready; the reason goes to stderr and
    // the exit code is 1.
    if (!first.ok)
        std::fprintf(stderr, "runtime-readiness: %s\n", qPrintable(first.text));
    return first.ok ? 0 : 1;
}

}  // namespace

TIDYFOLD_BENCH("runtime-readiness", "DIR [--count N]", bench_runtime_readiness);
