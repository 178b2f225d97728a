// tidyfold-bench settings-save DIR [--count N]: time of one whole-record save of a
// settings record of realistic size (the file is rewritten at every change).
#include "app/settings.h"
#include "bench_registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Builds one settings record of fixed shape under DIR, saves it repeatedly and prints the timings
// as one JSON line. The record is a reference into the store, so each edit made through it is what
// the next save writes. Failed saves are counted and timed along with the others, and one failure
// is enough to turn the exit status from 0 to 1.
int bench_settings_save(const QStringList &args)
{
    if (args.isEmpty() || !QFileInfo(args.first()).isDir()) {
        std::fprintf(stderr, "settings-save: not a folder: %s\n", args.isEmpty() ? "" : qPrintable(args.first()));
        return 2;
    }
    int count = 200;
    const int at = args.indexOf(QStringLiteral("--count"));
    // A missing or non-numeric value converts to 0 and is raised to 1, so the division by count,
    // the median index and ms.back() always have a sample.
    if (at >= 0)
        count = std::max(1, args.value(at + 1).toInt());
    // Set before the store is constructed, so the variable already names the benchmark's folder
    // whenever the store reads it.
    qputenv("LOCALAPPDATA", QDir(args.first()).filePath(QStringLiteral("settings-bench")).toUtf8());

    tidyfold::SettingsStore store;
    auto &record = store.settings();
    record["last_scan_root"] = QDir(args.first()).absolutePath().toStdString();
    for (int i = 0; i < 40; ++i)
        record["sorting_preferences"]["control_" + std::to_string(i)] = i % 3 == 0 ? nlohmann::ordered_json(true)
                                                                                    : nlohmann::ordered_json(i * 7);
    for (int i = 0; i < 8; ++i)
        record["junk_scan_options"]["rule_" + std::to_string(i)] = i % 2 == 0;
    record["recurring_sort_operation"] = {{"enabled", true}, {"frequency", "weekly"}, {"runs_done", 3}};

    std::vector<double> ms;
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        // Changes a value before each save, so no two successive saves hold the same record.
        record["sorting_preferences"]["control_0"] = i;
        QElapsedTimer timer;
        timer.start();
        if (!store._save_settings())
            ++failures;
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    // Sorted order puts the maximum last; with 200 samples the median is index 100, the upper of
    // the two middle values.
    std::sort(ms.begin(), ms.end());
    double total = 0;
    for (double v : ms)
        total += v;
    const qint64 bytes = QFileInfo(store._settings_file()).size();
    std::printf("{\"command\":\"settings-save\",\"saves\":%d,\"bytes\":%lld,\"mean_ms\":%.3f,\"median_ms\":%.3f,"
                "\"max_ms\":%.3f,\"failures\":%d}\n",
                count, static_cast<long long>(bytes), total / count, ms[ms.size() / 2], ms.back(), failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

TIDYFOLD_BENCH("settings-save", "DIR [--count N]", bench_settings_save);
