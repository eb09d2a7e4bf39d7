// hlvperf: runs every benchmark once per round and prints the table of ratios in Markdown.
//   hlvperf [--rounds N] [--min-time SECONDS] [--filter REGEX]
// Each benchmark checks its own output before it is timed; one whose check fails is reported
// and makes the exit status 1.
#include "bench/perf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace hlv::perf {

namespace {

// Built on first use, so nothing depends on the start-up order of other translation units. main
// later sorts this vector in place.
std::vector<Row>& rows() {
    static std::vector<Row> all;
    return all;
}

// A line of plain throughput with no anchor; benchmark must equal a registered name, since main
// looks it up by that string.
struct Rate {
    std::string section, what, benchmark;
};
std::vector<Rate>& rates() {
    static std::vector<Rate> all;
    return all;
}

// Per benchmark: the time of one iteration in each round, and items per second.
struct Samples {
    // One entry per run that passed its check, in round order; main divides equal indexes of
    // subject and anchor.
    std::vector<double> seconds;
    std::vector<double> itemsPerSecond;
    // main takes an empty string as no failure, and a later failure replaces an earlier message.
    std::string error;
};

// Replaces the library's own console output: it gathers numbers over the rounds and prints
// nothing, so the table can be written after the last one.
class Collector final : public benchmark::BenchmarkReporter {
  public:
    explicit Collector(std::map<std::string, Samples>& out) : out_(out) {}
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates such as a mean over repetitions would otherwise count as extra rounds.
            if (run.run_type != Run::RT_Iteration) continue;
            // The entry is created even for a failed run, so main can tell a failed benchmark from
            // one that was filtered out.
            Samples& s = out_[run.benchmark_name()];
            if (run.error_occurred) {
                s.error = run.error_message;
                continue;
            }
            // The time is per iteration in the run's own unit: 250 µs divided by 1e6 gives 0.00025
            // s.
            s.seconds.push_back(run.GetAdjustedRealTime() /
                                benchmark::GetTimeUnitMultiplier(run.time_unit));
            if (auto it = run.counters.find("items_per_second"); it != run.counters.end())
                s.itemsPerSecond.push_back(it->second.value);
        }
    }

  private:
    std::map<std::string, Samples>& out_;
};

// Takes a copy, so sorting leaves the caller's round order alone. v must not be empty. {3, 1, 2}
// gives 2 and {4, 1, 2, 3} gives 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string fixed(double v, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

} // namespace

// fn is captured by value because the benchmark runs long after the caller's function object is
// gone.
void add(const std::string& name, std::function<void(benchmark::State&)> fn) {
    benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& state) {
        fn(state);
    })->Unit(benchmark::kMicrosecond);
}

void row(Row r) {
    rows().push_back(std::move(r));
}

void rate(const std::string& section, const std::string& what, const std::string& benchmark) {
    rates().push_back(Rate{section, what, benchmark});
}

} // namespace hlv::perf

int main(int argc, char** argv) {
    using namespace hlv::perf;
    int rounds = 7;
    std::string minTime = "0.02", filter;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option without its value falls through to the usage text. atoi gives 0 for text that
        // is not a number, which becomes one round.
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--min-time" && i + 1 < argc) {
            minTime = argv[++i];
        } else if (a == "--filter" && i + 1 < argc) {
            filter = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: hlvperf [--rounds N] [--min-time SECONDS] [--filter REGEX]\n");
            return 2;
        }
    }
    registerCopy();
    registerMono();
    registerCompose();
    registerFill();

    std::vector<std::string> args = {argv[0], "--benchmark_min_time=" + minTime};
    if (!filter.empty()) args.push_back("--benchmark_filter=" + filter);
    // These pointers lead into the strings of args, so args must not grow or change once they are
    // taken.
    std::vector<char*> cargs;
    for (std::string& a : args)
        cargs.push_back(a.data());
    int cargc = int(cargs.size());
    benchmark::Initialize(&cargc, cargs.data());

    std::map<std::string, Samples> samples;
    Collector collector(samples);
    for (int r = 0; r < rounds; ++r) {
        std::fprintf(stderr, "hlvperf: round %d of %d\n", r + 1, rounds);
        // Running the whole set once per round, not each benchmark N times in a row, spreads slow
        // drift in machine speed over subject and anchor alike.
        benchmark::RunSpecifiedBenchmarks(&collector);
    }

    int status = 0;
    for (const auto& [name, s] : samples) {
        if (!s.error.empty()) {
            std::printf("**check failed** `%s`: %s\n\n", name.c_str(), s.error.c_str());
            status = 1;
        }
    }
    // Rows of one section together, sections in the order they first appear.
    std::vector<std::string> sections;
    for (const Row& r : rows())
        if (std::find(sections.begin(), sections.end(), r.section) == sections.end())
            sections.push_back(r.section);
    // Stable, so rows keep their registration order within a section.
    std::stable_sort(rows().begin(), rows().end(), [&](const Row& a, const Row& b) {
        return std::find(sections.begin(), sections.end(), a.section) <
               std::find(sections.begin(), sections.end(), b.section);
    });
    std::printf("Median of %d rounds; the spread is the lowest and highest round.\n\n", rounds);
    std::printf("| Section | Ratio | Median | Spread | Goal | Met | Subject, anchor (µs) |\n");
    std::printf("|---|---|---:|---:|---:|:---:|---:|\n");
    for (const Row& r : rows()) {
        const auto a = samples.find(r.subject), b = samples.find(r.anchor);
        if (a == samples.end() || b == samples.end()) continue; // filtered out
        const std::vector<double>& x = a->second.seconds;
        const std::vector<double>& y = b->second.seconds;
        const size_t n = std::min(x.size(), y.size());
        if (n == 0) {
            std::printf("| %s | %s | - | - | - | check failed |\n", r.section.c_str(),
                        r.what.c_str());
            continue;
        }
        std::vector<double> ratio;
        // With subject 2 µs and anchor 10 µs a speedup is 5, and the other sense gives 0.2.
        for (size_t i = 0; i < n; ++i)
            ratio.push_back(r.sense == Sense::Speedup ? y[i] / x[i] : x[i] / y[i]);
        const double m = median(ratio);
        const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
        std::string goal = "-", met = "";
        // A goal of 0 means none: the goal cell shows a dash and Met stays empty.
        if (r.goal > 0) {
            goal = (r.sense == Sense::Speedup ? "≥ " : "≤ ") + fixed(r.goal, 2) + "×";
            // The unrounded median is compared, so 9.996 prints as 10.00 and still misses a goal
            // of 10.
            met = (r.sense == Sense::Speedup ? m >= r.goal : m <= r.goal) ? "yes" : "**no**";
        }
        // Subjects below 10 µs get three decimals; the anchor follows the subject's choice.
        const int digits = median(x) < 1e-5 ? 3 : 1;
        std::printf("| %s | %s | %s× | %s–%s | %s | %s | %s, %s |\n", r.section.c_str(),
                    r.what.c_str(), fixed(m, 2).c_str(), fixed(*lo, 2).c_str(),
                    fixed(*hi, 2).c_str(), goal.c_str(), met.c_str(),
                    fixed(median(x) * 1e6, digits).c_str(), fixed(median(y) * 1e6, digits).c_str());
    }
    // Throughput lines continue the same table, in millions of items: 5e8 per second prints as
    // 500.00 M/s.
    for (const Rate& r : rates()) {
        const auto a = samples.find(r.benchmark);
        if (a == samples.end() || a->second.itemsPerSecond.empty()) continue;
        const std::vector<double>& v = a->second.itemsPerSecond;
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        std::printf("| %s | %s | %s M/s | %s–%s | - | | |\n", r.section.c_str(), r.what.c_str(),
                    fixed(median(v) / 1e6, 2).c_str(), fixed(*lo / 1e6, 2).c_str(),
                    fixed(*hi / 1e6, 2).c_str());
    }
    benchmark::Shutdown();
    // Only failed checks change the status; a missed goal still exits with 0.
    return status;
}
