// The routine set and thresholds chosen per chip code, revision and depth, and the ROP table
// against the definition of a ROP3.
#include <gtest/gtest.h>

#include "disp/engine.h"
#include "tests/engine/rig.h"

namespace hlv::engine_test {
namespace {

struct SelectRow {
    ULONG chipCode, revision, cjPixel;
    PFN_SOLIDFILL solidFill;
    PFN_MONOEXPAND monoExpand;
    PFN_HOSTTOSCREEN hostToScreen;
    PFN_SCREENCOPY screenCopy;
    ULONG cjMaxBltPixel, cjTextPuntPixel;
};

const SelectRow kSelect[] = {
    {CHIP_B, 0, 1, lSolidFill2, lMonoExpand2B, lHostToScreen2B, lScreenCopy2, 2, 3},
    {CHIP_B, 0, 3, lSolidFill2, lMonoExpand2B, lHostToScreen2B, lScreenCopy2, 2, 3},
    {CHIP_C, 0, 2, lSolidFill2, lMonoExpand2C, lHostToScreen2C, lScreenCopy2, 2, 3},
    {CHIP_C, 40, 3, lSolidFill2, lMonoExpand2C, lHostToScreen2C, lScreenCopy2, 2, 3},
    {CHIP_D, 0, 1, lSolidFill3, lMonoExpand3Limited, lHostToScreen3Limited, lScreenCopy3, 2, 3},
    {CHIP_D, 16, 3, lSolidFill3, lMonoExpand3Limited, lHostToScreen3Limited, lScreenCopy3, 2, 3},
    {CHIP_D, 17, 1, lSolidFill3, lMonoExpand3, lHostToScreen3, lScreenCopy3, 2, 3},
    {CHIP_D, 17, 2, lSolidFill3, lMonoExpand3, lHostToScreen3, lScreenCopy3, 2, 3},
    {CHIP_D, 17, 3, lSolidFill3Rgb, lMonoExpand3, lHostToScreen3, lScreenCopy3, 3, 0},
    {CHIP_D, 200, 3, lSolidFill3Rgb, lMonoExpand3, lHostToScreen3, lScreenCopy3, 3, 0},
    {CHIP_E, 0, 3, lSolidFill3, lMonoExpand3, lHostToScreen3, lScreenCopy3, 2, 3},
    {CHIP_F, 5, 2, lSolidFill3, lMonoExpand3, lHostToScreen3, lScreenCopy3, 2, 3},
    {CHIP_G, 17, 3, lSolidFill3, lMonoExpand3, lHostToScreen3, lScreenCopy3, 2, 3},
    {CHIP_UNKNOWN, 0, 1, lSolidFill1, lMonoExpand1, lHostToScreen1, lScreenCopy1, 2, 3},
    {CHIP_UNKNOWN, 17, 3, lSolidFill1, lMonoExpand1, lHostToScreen1, lScreenCopy1, 2, 3},
    {42, 0, 2, lSolidFill1, lMonoExpand1, lHostToScreen1, lScreenCopy1, 2, 3},
};

TEST(EngineSelect, RoutinesAndThresholdsByChipRevisionAndDepth) {
    for (const SelectRow& row : kSelect) {
        SCOPED_TRACE(::testing::Message() << "chip " << row.chipCode << " rev " << row.revision
                                          << " cjPixel " << row.cjPixel);
        PDEV pdev{};
        // Leftovers of an earlier mode must not survive the choice.
        pdev.cjMaxBltPixel = 7;
        pdev.cjTextPuntPixel = 7;
        pdev.ulChipCode = row.chipCode;
        pdev.ulChipRevision = row.revision;
        pdev.cjPixel = row.cjPixel;
        vEngineSelect(&pdev);
        EXPECT_EQ(pdev.pfnSolidFill, row.solidFill);
        EXPECT_EQ(pdev.pfnMonoExpand, row.monoExpand);
        EXPECT_EQ(pdev.pfnHostToScreen, row.hostToScreen);
        EXPECT_EQ(pdev.pfnScreenCopy, row.screenCopy);
        EXPECT_EQ(pdev.cjMaxBltPixel, row.cjMaxBltPixel);
        EXPECT_EQ(pdev.cjTextPuntPixel, row.cjTextPuntPixel);
    }
}

// The engine ROP code applied to (operand, destination) must give the ROP3 applied to
// (pattern or source, destination) for every one-operand ROP3; all others map to 0.
TEST(EngineSelect, RopTableMatchesTheRop3Definition) {
    auto engine = [](ULONG code, uint32_t op, uint32_t d) {
        return ((code & 8) ? op & d : 0) | ((code & 4) ? op & ~d : 0) | ((code & 2) ? ~op & d : 0) |
               ((code & 1) ? ~op & ~d : 0);
    };
    const uint32_t p = 0xF0, s = 0xCC, d = 0xAA; // the ROP3 bit patterns of P, S and D
    int oneOperand = 0;
    for (unsigned r = 0; r < 256; ++r) {
        SCOPED_TRACE(r);
        const bool ignoresS = (rop3(r, p, s, d) & 0xFF) == (rop3(r, p, ~s, d) & 0xFF);
        const bool ignoresP = (rop3(r, p, s, d) & 0xFF) == (rop3(r, ~p, s, d) & 0xFF);
        if (ignoresS) {
            EXPECT_EQ(engine(aulEngineRop[r], p, d) & 0xFF, r);
            ++oneOperand;
        } else if (ignoresP) {
            EXPECT_EQ(engine(aulEngineRop[r], s, d) & 0xFF, r);
            ++oneOperand;
        } else {
            EXPECT_EQ(aulEngineRop[r], 0u);
        }
    }
    EXPECT_EQ(oneOperand, 16 + 16 - 4); // 0x00, 0x55, 0xAA and 0xFF are in both sets
    EXPECT_EQ(aulEngineRop[0xE2], 0u);
    EXPECT_EQ(aulEngineRop[0xCC], 12u);
    EXPECT_EQ(aulEngineRop[0x5A], 6u);
    EXPECT_EQ(aulEngineRop[0xEE], 14u);
}

} // namespace
} // namespace hlv::engine_test
