// Failure sweeps over whole workloads: the desktop demo and every example scenario, each engine
// service and each miniport request failed at one point at a time (fuzz/sweep.h). The suite runs
// a bounded sweep (two points per service, spread over the run); HLV_SWEEP=full runs every
// point and prints the table docs/robustness.md keeps.
#include "fuzz/sweep.h"
#include "tests/robust/robust.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace hlv::fuzz {
namespace {

namespace fs = std::filesystem;

using robust::kSanitized;

bool fullSweep() {
    const char* v = std::getenv("HLV_SWEEP");
    return v != nullptr && std::string(v) == "full";
}

std::vector<fs::path> workloads() {
    std::vector<fs::path> out;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(HLV_SOURCE_DIR) / "examples"))
        if (e.path().extension() == ".hlv") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

class Sweep : public ::testing::TestWithParam<fs::path> {};

TEST_P(Sweep, EveryPointEndsInANamedOutcome) {
    std::ifstream in(GetParam());
    std::stringstream text;
    text << in.rdbuf();
    const bench::Scenario scenario =
        bench::parseScenario(text.str(), GetParam().filename().string());
    SweepOptions options;
    // Bounded: of the points after the boot (tests/entry sweeps the boot's), the middle and the
    // last of every service and request; under the address sanitizer, where a run costs several
    // times as much, three of the last points, spread over the services.
    options.perService = fullSweep() ? 0 : kSanitized ? 1 : 2;
    options.maxPoints = fullSweep() ? 0 : kSanitized ? 3 : 0;
    const SweepReport report = sweepScenario(scenario, options);
    for (const SweepPoint* p : report.failed())
        ADD_FAILURE() << report.scenario << ": " << p->service << " #" << p->nth << ": "
                      << p->detail;
    const auto counts = report.counts();
    auto count = [&](Outcome o) {
        const auto it = counts.find(o);
        return it == counts.end() ? uint64_t{0} : it->second;
    };
    // The clean run is the one point without a failure; every other point reached its failure.
    EXPECT_GT(report.points.size(), fullSweep() ? 20u : 1u);
    if (fullSweep()) {
        // Per service, for the table in docs/robustness.md.
        std::map<std::string, std::map<Outcome, uint64_t>> by;
        for (const SweepPoint& p : report.points)
            if (p.nth != 0) ++by[p.service.rfind("request", 0) == 0 ? "miniport requests" : p.service][p.outcome];
        for (const auto& [service, outcomes] : by) {
            std::string line = "  " + service + ":";
            for (const auto& [o, n] : outcomes) line += " " + std::to_string(n) + " " + outcomeName(o);
            std::printf("%s\n", line.c_str());
        }
    }
    std::printf("sweep %s: %zu points: %llu refused, %llu reported, %llu drawn, %llu failed\n",
                report.scenario.c_str(), report.points.size() - 1,
                static_cast<unsigned long long>(count(Outcome::Refused)),
                static_cast<unsigned long long>(count(Outcome::Reported)),
                static_cast<unsigned long long>(count(Outcome::Drawn) - 1),
                static_cast<unsigned long long>(count(Outcome::Failed)));
}

std::string workloadName(const ::testing::TestParamInfo<fs::path>& p) {
    std::string name = p.param.stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}
INSTANTIATE_TEST_SUITE_P(Examples, Sweep, ::testing::ValuesIn(workloads()), workloadName);

} // namespace
} // namespace hlv::fuzz

namespace hlv::fuzz {
namespace {

// Found by the sweep: when the switch away is refused (a device bitmap cannot be moved out of
// video memory) the device stays as it was, and the bench must not switch it "back" (the engine
// never does); doing so set the mode again over the bitmaps still in video memory.
TEST(SweepFindings, RefusedSwitchAwayKeepsEveryPicture) {
    std::ifstream in(fs::path(HLV_SOURCE_DIR) / "examples" / "chip_g_switch.hlv");
    std::stringstream text;
    text << in.rdbuf();
    const bench::Scenario scenario = bench::parseScenario(text.str(), "chip_g_switch.hlv");
    unsigned refused = 0;
    for (uint64_t n = 1; n <= 12; ++n) {
        machine::Machine m(bench::configFor(scenario.machine, {}));
        m.engine().surfaces().bitmapFailures().failNth(n);
        bench::RunOptions o;
        o.log = nullptr;
        o.progress = false;
        o.out = fs::temp_directory_path() / "hlv-robust-shots";
        const bench::RunResult run = bench::runScenarioOn(m, scenario, o);
        bool awayRefused = false;
        for (const bench::InjectedFailure& f : run.injected)
            awayRefused |= f.ended == bench::InjectedFailure::Ended::Refused &&
                           f.detail.find("DrvAssertMode(FALSE)") != std::string::npos;
        if (!awayRefused) continue;
        ++refused;
        EXPECT_TRUE(run.failures.empty()) << "bitmap #" << n << ": " << bench::reportText(run);
        EXPECT_TRUE(run.teardown.clean()) << run.teardown.text();
    }
    EXPECT_GT(refused, 0u);
}

} // namespace
} // namespace hlv::fuzz
