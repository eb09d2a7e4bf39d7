// The performance table: benchmarks run in rounds, and each row of the table is the ratio of a
// subject to its anchor measured in the same round, as the median over the rounds with the
// lowest and highest round beside it.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace hlv::perf {

enum class Sense {
    Speedup,  // anchor time / subject time: how many times faster the subject is
    Slowdown, // subject time / anchor time: how many times slower the subject is
};

struct Row {
    std::string section;
    std::string what;
    std::string subject; // benchmark names
    std::string anchor;
    Sense sense = Sense::Speedup;
    double goal = 0; // 0: no goal; Speedup rows must reach it, Slowdown rows stay at or below it
};

// Registers a benchmark under `name`.
void add(const std::string& name, std::function<void(benchmark::State&)> fn);
// A row of the table.
void row(Row r);
// A row that reports a benchmark's items per second instead of a ratio.
void rate(const std::string& section, const std::string& what, const std::string& benchmark);

// Each file registers its benchmarks and rows from one of these.
void registerCopy();
void registerMono();
void registerCompose();
void registerFill();

} // namespace hlv::perf
