// Every fuzz target in a bounded smoke run: each reproducer kept under fuzz/regressions/, the
// example scenarios as inputs of the scenario target, and a few hundred seeded inputs per target.
// A finding fails the test with the calls that led to it.
#include "fuzz/harness.h"
#include "tests/robust/robust.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace hlv::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint64_t smokeInputs(uint64_t fallback) {
    if (const char* n = std::getenv("HLV_SMOKE_INPUTS")) return std::strtoull(n, nullptr, 10);
    return fallback;
}

class Smoke : public ::testing::TestWithParam<std::string> {};

TEST_P(Smoke, RegressionsReplayWithoutFindings) {
    ::setenv("HLV_FUZZ_EVERY_PICTURE", "1", 0);
    const fs::path dir = fs::path(HLV_SOURCE_DIR) / "fuzz" / "regressions" / GetParam();
    std::unique_ptr<Target> target = makeTarget(GetParam());
    ASSERT_NE(target, nullptr);
    if (!fs::exists(dir)) GTEST_SKIP() << "no reproducers for " << GetParam();
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().filename() == "README") continue;
        SCOPED_TRACE(e.path().string());
        const Result r = target->run(readBytes(e.path()));
        EXPECT_TRUE(r.ok()) << r.text();
    }
}

TEST_P(Smoke, SeededInputsWithoutFindings) {
    // Here the pointer's picture is compared after every input, not one in sixteen.
    ::setenv("HLV_FUZZ_EVERY_PICTURE", "1", 0);
    std::unique_ptr<Target> target = makeTarget(GetParam());
    ASSERT_NE(target, nullptr);
    const uint64_t scale = robust::kSanitized ? 4 : 1;
    const uint64_t n = smokeInputs(
        (GetParam() == "draw" ? 60 : GetParam() == "scenario" ? 120 : GetParam() == "ddraw" ? 200 : 400) /
        scale);
    for (uint64_t seed = 0; seed < n; ++seed) {
        const std::vector<uint8_t> input = seededInput(GetParam(), seed);
        const Result r = target->run(input);
        ASSERT_TRUE(r.ok()) << GetParam() << " seed " << seed << ":\n" << r.text();
    }
}

std::string targetName(const ::testing::TestParamInfo<std::string>& p) {
    return p.param;
}
INSTANTIATE_TEST_SUITE_P(Targets, Smoke, ::testing::ValuesIn(targetNames()), targetName);

TEST(SmokeScenario, EveryExampleRunsCleanAsAnInput) {
    std::unique_ptr<Target> target = makeTarget("scenario");
    for (const fs::directory_entry& e :
         fs::directory_iterator(fs::path(HLV_SOURCE_DIR) / "examples")) {
        if (e.path().extension() != ".hlv") continue;
        SCOPED_TRACE(e.path().filename().string());
        const Result r = target->run(readBytes(e.path()));
        EXPECT_TRUE(r.ok()) << r.text();
    }
}

} // namespace
} // namespace hlv::fuzz
