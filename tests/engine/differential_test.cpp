// Seeded random differential test of the engine slots on a hand-built device record: each routine
// drawing through the chip model must give the same video memory as the graphics engine's
// renderer doing the same operation on a copy.
#include "tests/engine/cases.h"

namespace hlv::engine_test {
namespace {

struct ChipCase {
    const char* name;
    unsigned chipIndex;
    unsigned revision;
};

const ChipCase kChips[] = {
    {"ChipD_rev16", 6, 16}, {"ChipD_rev17", 6, 17}, {"ChipE", 7, 0},
    {"ChipB", 2, 0},        {"ChipC", 5, 0},        {"Unrecognised", 12, 0},
};

struct DepthCase {
    ChipCase chip;
    ULONG cjPixel;
};

void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.chip.name << " at " << c.cjPixel * 8 << " bpp";
}

class EngineDifferential : public ::testing::TestWithParam<DepthCase> {
  protected:
    int run(const Geometry& g, int count, uint64_t seedSalt) {
        const DepthCase& dc = GetParam();
        Rig rig(dc.chip.chipIndex, dc.chip.revision, dc.cjPixel, g);
        return runRandomCases(rig.pdev(), rig.chip(), rig.drawableBytes(), count, seedSalt);
    }
};

TEST_P(EngineDifferential, MatchesReferenceOnScreenAndDeviceBitmaps) {
    const ULONG cj = GetParam().cjPixel;
    EXPECT_GT(run(Geometry{800, 600, 832 * LONG(cj), 2u << 20}, 24, 1), 0);
}

// Rows wider than 1980 pixels at every depth (and several 1980-byte parts at 24 bpp).
TEST_P(EngineDifferential, MatchesReferenceOnAVeryWideScreen) {
    const ULONG cj = GetParam().cjPixel;
    EXPECT_GT(run(Geometry{2100, 90, 2112 * LONG(cj), 2u << 20}, 10, 2), 0);
}
std::vector<DepthCase> allCases() {
    std::vector<DepthCase> v;
    for (const ChipCase& c : kChips)
        for (ULONG cj : {1u, 2u, 3u})
            v.push_back({c, cj});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Chips, EngineDifferential, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<DepthCase>& param) {
                             return std::string(param.param.chip.name) + "_" +
                                    std::to_string(param.param.cjPixel * 8) + "bpp";
                         });

} // namespace
} // namespace hlv::engine_test
