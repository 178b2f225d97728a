// tidyfold-bench digest DIR [--threads N]: SHA-256 of every file below DIR.
#include "bench_registry.h"
#include "dupsim/content_digest.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Returns 2 for bad arguments and 0 once the hashing has run. A file that could not be hashed
// shows up in the errors field and still counts in files and bytes.
int bench_digest(const QStringList &args)
{
    if (args.isEmpty() || !QFileInfo(args.first()).isDir()) {
        std::fprintf(stderr, "digest: not a folder: %s\n", args.isEmpty() ? "" : qPrintable(args.first()));
        return 2;
    }
    int threads = 1;
    const int at = args.indexOf(QStringLiteral("--threads"));
    if (at >= 0) {
        bool ok = false;
        // value() gives an empty string past the end of the list, so a trailing --threads without
        // a number fails toInt and gets the same message as a zero.
        threads = args.value(at + 1).toInt(&ok);
        if (!ok || threads < 1) {
            std::fprintf(stderr, "digest: --threads needs a positive number\n");
            return 2;
        }
    }
    std::vector<QString> files;
    qint64 bytes = 0;
    QDirIterator it(args.first(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.push_back(it.next());
        bytes += it.fileInfo().size();
    }
    std::atomic<std::size_t> next{0};
    std::atomic<int> errors{0};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            // Each worker claims the next unclaimed index, so no file is hashed twice. Every
            // thread overshoots once before it stops: 3 files and 2 threads leave the counter at
            // 5.
            for (std::size_t i = next++; i < files.size(); i = next++) {
                // An exception leaving a std::thread's function would terminate the program.
                try {
                    tidyfold::sha256_file(files[i]);
                } catch (const std::exception &) {
                    ++errors;
                }
            }
        });
    }
    for (auto &t : pool)
        t.join();
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("{\"files\":%zu,\"bytes\":%lld,\"seconds\":%.4f,\"threads\":%d,\"errors\":%d}\n", files.size(),
                static_cast<long long>(bytes), seconds, threads, errors.load());
    return 0;
}

}  // namespace

TIDYFOLD_BENCH("digest", "DIR [--threads N]", bench_digest);
