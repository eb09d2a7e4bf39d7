// The bench played on the driver image that ships against the same scenario on the linked-in
// driver: every example, and the demo on every chip family at 8, 16 and 24 bpp, must pass on
// both with identical digests of the chip's access trace, video memory and each output's
// picture. The negative control is an image with one drawing fault, which must change them.
#include "host/pe/driver.h"
#include "host/pe/trap.h"
#include "tools/hlvbench/cli.h"
#include "tools/hlvbench/runner.h"
#include "tools/hlvbench/scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace hlv::bench {
namespace {

namespace fs = std::filesystem;

const machine::DriverTable& image(const char* path) {
    static std::map<std::string, machine::DriverTable> loaded;
    auto it = loaded.find(path);
    if (it == loaded.end()) {
        std::string error;
        auto table = pe::loadDriver(path, &error);
        if (!table) {
            ADD_FAILURE() << error;
            static const machine::DriverTable none;
            return none;
        }
        it = loaded.emplace(path, std::move(*table)).first;
    }
    return it->second;
}

class ImageRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        out_ = fs::temp_directory_path() /
               ("hlv-image-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(out_);
    }
    void TearDown() override { fs::remove_all(out_); }

    RunResult run(const Scenario& scenario, const machine::DriverTable& driver,
                  const MachineSettings& overrides = {}) {
        RunOptions o;
        o.out = out_;
        o.log = nullptr;
        o.progress = false;
        o.overrides = overrides;
        o.driver = driver;
        return runScenario(scenario, o);
    }

    // Both drivers pass, with the same digests; returns the image's result.
    void expectSame(const Scenario& scenario, const MachineSettings& overrides,
                    const std::string& what) {
        const RunResult host = run(scenario, machine::DriverTable::linkedIn(), overrides);
        const pe::TrapCounts before = pe::trapCounts();
        const RunResult dll = run(scenario, image(HLV_DRIVER_DLL), overrides);
        const pe::TrapCounts after = pe::trapCounts();
        EXPECT_TRUE(host.passed()) << what << "\n" << reportText(host);
        EXPECT_TRUE(dll.passed()) << what << "\n" << reportText(dll);
        EXPECT_EQ(dll.digests, host.digests) << what << "\nlinked-in: " << host.digests.text()
                                             << "\nimage:     " << dll.digests.text();
        EXPECT_FALSE(dll.digests.pictures.empty()) << what;
        EXPECT_GT(after.total(), before.total())
            << what << ": the image's accesses were not trapped";
    }

    fs::path out_;
};

Scenario demo() {
    return parseScenario(kDesktopScenario, "desktop.hlv");
}

TEST_F(ImageRuns, EveryExampleGivesTheLinkedInDriversDigests) {
    unsigned files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(HLV_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() != ".hlv") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        expectSame(parseScenario(text.str(), entry.path().filename().string()), {},
                   entry.path().filename().string());
        ++files;
    }
    EXPECT_GE(files, 8u);
}

struct ChipCase {
    unsigned index, revision;
};

class DemoOnImage : public ImageRuns, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(DemoOnImage, AtEveryDepth) {
    const Scenario scenario = demo();
    const ChipCase c = GetParam();
    for (unsigned bpp : {8u, 16u, 24u}) {
        MachineSettings s;
        s.chip = c.index;
        s.revision = c.revision;
        s.memoryMB = 4;
        s.mode = Mode{800, 600, bpp, 60};
        expectSame(scenario, s,
                   "chip " + std::to_string(c.index) + " rev " + std::to_string(c.revision) +
                       " at " + std::to_string(bpp) + " bpp");
    }
}

// Every chip family: CHIP_B, CHIP_C, CHIP_D of both revisions, CHIP_E, CHIP_F, CHIP_G and a chip
// the driver does not recognise.
INSTANTIATE_TEST_SUITE_P(ChipFamilies, DemoOnImage,
                         ::testing::Values(ChipCase{2, 0}, ChipCase{5, 0}, ChipCase{6, 16},
                                           ChipCase{6, 17}, ChipCase{7, 17}, ChipCase{8, 17},
                                           ChipCase{9, 17}, ChipCase{0, 0}),
                         [](const ::testing::TestParamInfo<ChipCase>& param) {
                             return "chip" + std::to_string(param.param.index) + "rev" +
                                    std::to_string(param.param.revision);
                         });

// A screen copy one pixel short in the image: the checks fail and the digests move.
TEST_F(ImageRuns, AFaultyImageChangesTheDigestsAndFailsTheChecks) {
    const Scenario scenario = demo();
    const RunResult host = run(scenario, machine::DriverTable::linkedIn());
    const RunResult faulty = run(scenario, image(HLV_FAULTY_DLL));
    ASSERT_TRUE(host.passed()) << reportText(host);
    EXPECT_FALSE(faulty.passed());
    EXPECT_GT(faulty.differingPixels, 0u);
    EXPECT_NE(faulty.digests.trace, host.digests.trace);
    EXPECT_NE(faulty.digests.videoMemory, host.digests.videoMemory);
    EXPECT_NE(faulty.digests, host.digests);
}

} // namespace
} // namespace hlv::bench
