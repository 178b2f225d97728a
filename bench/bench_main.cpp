/*
 * Looks up the first argument in a table of named benchmarks and runs the match with the remaining
 * arguments, its result becoming the exit status. Without a known name it lists the commands in
 * name order and returns 2 for no argument, 1 for an unknown one.
 */
#include "bench_registry.h"
#include "engine/allocator.h"

#ifdef TIDYFOLD_BENCH_WIDGETS
#include <QApplication>
using BenchApplication = QApplication;
#else
#include <QCoreApplication>
using BenchApplication = QCoreApplication;
#endif
#include <QFileInfo>
#include <cstdio>

namespace tidyfold::bench {

std::map<std::string, BenchEntry> &bench_commands()
{
    // Built on first use, so a caller running during static initialisation finds it ready whatever
    // the order of the source files.
    static std::map<std::string, BenchEntry> commands;
    return commands;
}

}  // namespace tidyfold::bench

int main(int argc, char **argv)
{
    tidyfold::limit_allocator_pools();
#ifdef TIDYFOLD_BENCH_WIDGETS
    // The widget benchmarks show no window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    BenchApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    auto &commands = tidyfold::bench::bench_commands();
    if (args.isEmpty() || !commands.count(args.first().toStdString())) {
        std::fprintf(stderr, "usage: %s <command> [args]\ncommands:\n", qPrintable(QFileInfo(app.applicationFilePath()).fileName()));
        for (const auto &[name, entry] : commands)
            std::fprintf(stderr, "  %s %s\n", name.c_str(), entry.usage.c_str());
        return args.isEmpty() ? 2 : 1;
    }
    const std::string name = args.takeFirst().toStdString();
    return commands[name].run(args);
}
