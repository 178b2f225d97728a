/*
 * Lets a source file add its own subcommand: TIDYFOLD_BENCH defines a static BenchRegistrar whose
 * constructor stores usage and function in the map from bench_commands().
 */
#pragma once
// Subcommands of tidyfold-bench. Each prints one JSON line of counts and seconds.
#include <QStringList>
#include <functional>
#include <map>
#include <string>

namespace tidyfold::bench {

using BenchCommand = std::function<int(const QStringList &args)>;

struct BenchEntry {
    std::string usage;
    BenchCommand run;
};

std::map<std::string, BenchEntry> &bench_commands();

struct BenchRegistrar {
    BenchRegistrar(const char *name, const char *usage, BenchCommand run)
    {
        // Registering a name again replaces the earlier entry.
        bench_commands()[name] = BenchEntry{usage, std::move(run)};
    }
};

}  // namespace tidyfold::bench

#define TIDYFOLD_BENCH_CONCAT2(a, b) a##b
// The extra level expands __LINE__ before ## pastes it.
#define TIDYFOLD_BENCH_CONCAT(a, b) TIDYFOLD_BENCH_CONCAT2(a, b)
#define TIDYFOLD_BENCH(name, usage, fn)                                                   \
    static const ::tidyfold::bench::BenchRegistrar TIDYFOLD_BENCH_CONCAT(bench_reg_, __LINE__)( \
        name, usage, fn)
