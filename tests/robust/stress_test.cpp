// The stress run (fuzz/stress.h) over every notebook. The suite runs a few seeds; HLV_STRESS_SEEDS
// runs more, HLV_STRESS_SEED=N replays one and prints its scenario.
#include "fuzz/stress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace hlv::fuzz {
namespace {

TEST(Stress, SeededSequencesOverEveryNotebook) {
    uint64_t first = 0, count = 8; // one per notebook
    if (const char* n = std::getenv("HLV_STRESS_SEEDS")) count = std::strtoull(n, nullptr, 10);
    if (const char* f = std::getenv("HLV_STRESS_FIRST")) first = std::strtoull(f, nullptr, 10);
    if (const char* s = std::getenv("HLV_STRESS_SEED")) {
        first = std::strtoull(s, nullptr, 10);
        count = 1;
        std::printf("%s", stressScenario(first).c_str());
    }
    const auto start = std::chrono::steady_clock::now();
    uint64_t steps = 0, stopped = 0, findings = 0;
    for (uint64_t seed = first; seed < first + count; ++seed) {
        const Result r = runStress(seed);
        steps += r.calls.size();
        if (!r.calls.empty() && r.calls.back().rfind("stopped: ", 0) == 0) {
            ++stopped;
            if (count == 1) std::printf("%s\n", r.calls.back().c_str());
        }
        if (!r.ok()) {
            // Every finding is named with its seed; the calls of the first few are printed.
            ++findings;
            EXPECT_TRUE(r.ok()) << "stress seed " << seed << " (replay: HLV_STRESS_SEED=" << seed
                                << " test_robust --gtest_filter=Stress.*)\n"
                                << (findings <= 3 ? r.text() : r.findings.front().detail);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("stress: %llu seeds from %llu, %llu steps, %llu stopped early by a refusal, "
                "%llu with findings, %.1f s\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(steps), static_cast<unsigned long long>(stopped),
                static_cast<unsigned long long>(findings), seconds);
    // A refusal ends a run early (a step the engine or the driver turned down); most must not.
    EXPECT_LE(stopped * 4, count);
}

} // namespace
} // namespace hlv::fuzz
