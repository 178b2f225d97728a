#include "bench_registry.h"

#include <QApplication>
#include <cstdio>

namespace tidyfold::bench {

std::map<std::string, BenchEntry> &bench_commands()
{
    static std::map<std::string, BenchEntry> commands;
    return commands;
}

}  // namespace tidyfold::bench

int main(int argc, char **argv)
{
    // Some commands build widgets (the Sort tab's default spec); no window is shown.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    auto &commands = tidyfold::bench::bench_commands();
    if (args.isEmpty() || !commands.count(args.first().toStdString())) {
        std::fprintf(stderr, "usage: tidyfold-bench <command> [args]\ncommands:\n");
        for (const auto &[name, entry] : commands)
            std::fprintf(stderr, "  %s %s\n", name.c_str(), entry.usage.c_str());
        return args.isEmpty() ? 2 : 1;
    }
    const std::string name = args.takeFirst().toStdString();
    return commands[name].run(args);
}
