// Output configurations: the second output's mode chosen for the desktop, the configuration read
// back from the chip and the miniport, and the reset every failure ends in.
#include "rig.h"

namespace hlv::displaytest {
namespace {

using chip::RegFile;

class OutputConfig : public DisplayTest {};

// The miniport reports a second output in use (as at boot, when it was on before the driver
// came); the driver picks a mode that fits the desktop.
TEST_F(OutputConfig, ApplyChoosesAModeForTheDesktop) {
    struct Case {
        const char* name;
        unsigned width, height, bpp, tvStandard;
        uint32_t stateMode;
        bool result;
        uint32_t chosen; // 0: no mode is set
        LONG cx, cy;
    } cases[] = {
        {"1024x768x16, monitor 1024x768: limited to 800x600", 1024, 768, 16, 0, 0x105, true, 0x114,
         800, 600},
        {"800x600x16, television 640x480 kept", 800, 600, 16, 0, 0x211, true, 0x211, 640, 480},
        {"640x480x8, monitor 1024x768: the desktop's size", 640, 480, 8, 0, 0x105, true, 0x101, 640,
         480},
        {"1024x768x8, 16-bit monitor mode: 1024x768 is the 8 bpp limit", 1024, 768, 8, 0, 0x117,
         true, 0x105, 1024, 768},
        {"800x600x16, television 800x600 under standard 0", 800, 600, 16, 0, 0x212, true, 0x212,
         800, 520},
        {"320x240x8, monitor 640x480", 320, 240, 8, 0, 0x101, true, 0x120, 320, 240},
        {"640x480x16, overscan 800x600 under standard 2", 640, 480, 16, 2, 0x213, true, 0x210, 640,
         480},
        {"1024x768x16, overscan 800x600 under standard 2", 1024, 768, 16, 2, 0x213, true, 0x213,
         800, 600},
        {"no second output", 1024, 768, 16, 0, 0, false, 0, 0, 0},
        {"unknown mode", 1024, 768, 16, 0, 0x399, false, 0, 0, 0},
        {"24 bpp: never a second output", 1024, 768, 24, 0, 0x105, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineConfig config = MachineConfig::notebook().withMode(c.width, c.height, c.bpp);
        config.tvStandard = c.tvStandard;
        Rig rig(config);
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        miniport::OutputState& state = rig.m.miniport().outputState();
        state.secondOutput = c.stateMode != 0 ? 1 : 0;
        state.outputMode = c.stateMode;
        state.outputFlags = 0x40;
        rig.m.miniport().clearRequests();
        rig.pdev().bRecheck = FALSE;

        EXPECT_EQ(bool(bOutputConfigApply(&rig.pdev())), c.result);
        const auto* set = rig.m.miniport().last(IOCTL_HLV_SET_OUTPUT_MODE);
        if (c.chosen == 0) {
            EXPECT_EQ(set, nullptr);
        } else {
            ASSERT_NE(set, nullptr);
            ASSERT_EQ(set->in.size(), 12u);
            EXPECT_EQ(set->in[4] | set->in[5] << 8, int(c.chosen));
            EXPECT_EQ(set->in[8] | set->in[9] << 8, rig.pdev().lDelta / 2);
        }
        EXPECT_TRUE(rig.pdev().bRecheck);
        const auto& reported = rig.m.miniport().reportedOutputConfig();
        ASSERT_TRUE(reported.has_value());
        if (c.result) {
            EXPECT_NE(rig.pdev().flOutput & 1, 0u);
            EXPECT_EQ(rig.pdev().ulOutputMode, c.chosen);
            EXPECT_EQ(rig.pdev().cxOutput, c.cx);
            EXPECT_EQ(rig.pdev().cyOutput, c.cy);
            EXPECT_EQ(reported->flOutput, rig.pdev().flOutput);
            EXPECT_EQ(reported->ulOutputMode, c.chosen);
            EXPECT_NE(crOf(rig, 0x80) & 0x08, 0);
        } else {
            EXPECT_EQ(rig.pdev().flOutput, 0u);
            EXPECT_EQ(rig.pdev().ulOutputMode, 0u);
            EXPECT_EQ(rig.pdev().ulOutputFlags, 0u);
            EXPECT_EQ(reported->flOutput, 0u);
            EXPECT_EQ(reported->ulOutputMode, 0u);
            EXPECT_EQ(reported->ulOutputFlags, 0u);
        }
    }
}

// The flag byte the miniport reports: bits 0-3, 5 and 7 kept, bit 6 always on, bit 4 = bit 6.
TEST_F(OutputConfig, FlagByteMapping) {
    struct Case {
        uint32_t byte, flags;
    } cases[] = {{0x40, 0x50}, {0x8F, 0xCF}, {0x00, 0x40},
                 {0x10, 0x40}, {0xFF, 0xFF}, {0x20, 0x60}};
    for (const Case& c : cases) {
        SCOPED_TRACE("flag byte " + std::to_string(c.byte));
        Rig rig;
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        switchSecondOutput(rig, true, 0x114, false, c.byte);
        EXPECT_TRUE(bOutputConfigRead(&rig.pdev()));
        EXPECT_EQ(rig.pdev().ulOutputFlags, c.flags);
        ASSERT_TRUE(rig.m.miniport().reportedOutputConfig().has_value());
        EXPECT_EQ(rig.m.miniport().reportedOutputConfig()->ulOutputFlags, c.flags);
    }
}

// The height of a mode under the TV standards, as the read takes it from the table.
TEST_F(OutputConfig, ReadTakesTheHeightForTheStandard) {
    struct Case {
        uint32_t code;
        unsigned tvStandard;
        LONG cx, cy;
    } cases[] = {{0x203, 2, 800, 600}, {0x202, 0, 800, 520}, {0x202, 1, 800, 520},
                 {0x202, 3, 800, 600}, {0x220, 0, 320, 200}, {0x114, 0, 800, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.code) + " standard " +
                     std::to_string(c.tvStandard));
        MachineConfig config = MachineConfig::notebook().withMode(1024, 768, 8);
        config.tvStandard = c.tvStandard;
        Rig rig(config);
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        switchSecondOutput(rig, true, c.code);
        EXPECT_TRUE(bOutputConfigRead(&rig.pdev()));
        EXPECT_EQ(rig.pdev().ulOutputMode, c.code);
        EXPECT_EQ(rig.pdev().cxOutput, c.cx);
        EXPECT_EQ(rig.pdev().cyOutput, c.cy);
    }
    // Mode 0x203 does not exist under standard 0: its height there is 0.
    LONG cx = -1, cy = -1;
    ULONG cj = 0, kind = 0;
    EXPECT_EQ(ulOutputModeLookup(0x203, &cx, &cy, &cj, &kind, 0), 0x203u);
    EXPECT_EQ(cx, 800);
    EXPECT_EQ(cy, 0);
    EXPECT_EQ(kind, 3u);
}

// Every miniport failure on the way to a configuration resets it.
TEST_F(OutputConfig, MiniportFailuresReset) {
    struct Case {
        const char* name;
        DWORD code;
        uint64_t nth;
    } cases[] = {
        {"query output mode", IOCTL_HLV_QUERY_OUTPUT_MODE, 1},
        {"query output flags", IOCTL_HLV_QUERY_OUTPUT_FLAGS, 1},
        {"report output configuration", IOCTL_HLV_REPORT_OUTPUT_CONFIG, 1},
        {"set output mode", IOCTL_HLV_SET_OUTPUT_MODE, 1},
        {"set output flags", IOCTL_HLV_SET_OUTPUT_FLAGS, 1},
        {"query output state", IOCTL_HLV_QUERY_OUTPUT_STATE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        miniport::OutputState& state = rig.m.miniport().outputState();
        state.secondOutput = 1;
        state.outputMode = 0x211;
        state.outputFlags = 0x40;
        rig.m.miniport().failNth(c.code, c.nth);
        rig.pdev().bRecheck = FALSE;
        EXPECT_FALSE(bOutputConfigApply(&rig.pdev()));
        EXPECT_EQ(rig.pdev().flOutput, 0u);
        EXPECT_EQ(rig.pdev().ulOutputMode, 0u);
        EXPECT_EQ(rig.pdev().ulOutputFlags, 0u);
        EXPECT_TRUE(rig.pdev().bRecheck);
        const auto* report = rig.m.miniport().last(IOCTL_HLV_REPORT_OUTPUT_CONFIG);
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->in, std::vector<uint8_t>(12, 0));
        EXPECT_EQ(report->result, 0u);
    }
}

// With the configuration already known, a failed state query does not matter: the driver keeps
// what it has and sets it again (as after a return to the desktop).
TEST_F(OutputConfig, KnownConfigurationSurvivesAFailedStateQuery) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    switchSecondOutput(rig, true, 0x211);
    ASSERT_TRUE(bOutputConfigRead(&rig.pdev()));
    rig.m.miniport().failNth(IOCTL_HLV_QUERY_OUTPUT_STATE);
    rig.m.miniport().clearRequests();
    EXPECT_TRUE(bOutputConfigApply(&rig.pdev()));
    EXPECT_EQ(rig.pdev().ulOutputMode, 0x211u);
    EXPECT_EQ(rig.m.miniport().count(IOCTL_HLV_SET_OUTPUT_MODE), 1u);

    // DrvAssertMode (TRUE) reapplies it.
    ASSERT_TRUE(rig.m.assertMode(false));
    rig.m.miniport().clearRequests();
    ASSERT_TRUE(rig.m.assertMode(true));
    EXPECT_EQ(rig.m.miniport().count(IOCTL_HLV_SET_OUTPUT_MODE), 1u);
    EXPECT_EQ(rig.pdev().ulOutputMode, 0x211u);
}

// At 8 bpp the read copies the colour table while CR80 bits 5 and 6 route colour writes to both
// outputs: the second output then shows the desktop's colours.
TEST_F(OutputConfig, EightBppCopiesTheColourTable) {
    Rig rig(MachineConfig::notebook().withMode(640, 480, 8));
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    switchSecondOutput(rig, true, 0x101);
    for (unsigned i = 0; i < 256; ++i) {
        rig.chip().setSecondDacEntry(i, {uint8_t(i % 7), 1, 2});
    }
    ASSERT_TRUE(bOutputConfigRead(&rig.pdev()));
    EXPECT_EQ(crOf(rig, 0x80) & 0x68, 0x68);
    for (unsigned i = 0; i < 256; ++i) {
        ASSERT_EQ(rig.chip().secondDacEntry(i), rig.chip().dacEntry(i)) << "entry " << i;
    }
}

// Chips before CHIP_D have no second output: nothing is asked, nothing is kept.
TEST_F(OutputConfig, EarlyChipsHaveNone) {
    for (unsigned index : {2u, 5u, 0u}) {
        SCOPED_TRACE("chip index " + std::to_string(index));
        Rig rig(MachineConfig::notebook().withChip(index, 17));
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        rig.chip().setReg(RegFile::CR, 0x80, 0x01);
        rig.m.miniport().clearRequests();
        rig.pdev().flOutput = 1;
        EXPECT_TRUE(bOutputConfigRead(&rig.pdev()));
        EXPECT_EQ(rig.pdev().flOutput, 0u);
        EXPECT_FALSE(bOutputConfigApply(&rig.pdev()));
        EXPECT_TRUE(rig.m.miniport().requests().empty());
    }
}

} // namespace
} // namespace hlv::displaytest
