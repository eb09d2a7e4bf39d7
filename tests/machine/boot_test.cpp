// The whole notebook booted and shut down: on every chip index, with the memory map the driver
// ends up using, and with nothing left behind.
#include "host/machine/machine.h"

#include <gtest/gtest.h>

namespace hlv::machine {
namespace {

class BootEveryChip : public ::testing::TestWithParam<unsigned> {};

TEST_P(BootEveryChip, BootsAndLeavesNothingBehind) {
    const unsigned index = GetParam();
    Machine m(MachineConfig::notebook().withChip(index, 17));
    const bool booted = m.boot();
    if (index == 1) {
        // CHIP_A is refused at DrvEnablePDEV.
        EXPECT_FALSE(booted);
        EXPECT_EQ(m.pdev(), nullptr);
        EXPECT_EQ(m.engine().devices().size(), 0u);
    } else {
        ASSERT_TRUE(booted) << m.lastError();
        ASSERT_NE(m.primarySurface(), nullptr);
        const chip::DisplayMode& shown = m.chip().displayMode();
        EXPECT_EQ(shown.width, 1024u);
        EXPECT_EQ(shown.height, 768u);
        EXPECT_EQ(shown.bitsPerPixel, 16u);

        // The memory map as the driver took it: the scratch area, the heap below cyVram and
        // the pointer image never overlap, whichever way this chip located the pointer.
        const PDEV& pdev = *m.pdev();
        EXPECT_TRUE(pdev.bHwOwned);
        const miniport::MemoryMap& map = m.miniport().memoryMap();
        ASSERT_NE(pdev.pjScratch, nullptr);
        const auto scratch = static_cast<uint64_t>(pdev.pjScratch - pdev.pjVram);
        EXPECT_EQ(scratch + miniport::kScratchBytes, map.videoRamLength);
        EXPECT_LE(uint64_t(pdev.cyVram) * uint64_t(pdev.lDelta), scratch);
        ASSERT_NE(pdev.pjPointerImage, nullptr);
        EXPECT_EQ(pdev.pjPointerImage, m.miniport().pointerImage());
        EXPECT_GE(static_cast<uint64_t>(pdev.pjPointerImage - pdev.pjVram),
                  scratch + miniport::kScratchBytes);
    }
    const TeardownReport report = m.shutdown();
    EXPECT_TRUE(report.clean()) << report.text();
    EXPECT_EQ(report.leakCount(), 0u);
    EXPECT_EQ(m.engine().devices().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ChipIndex, BootEveryChip, ::testing::Range(0u, 11u));

// Other memory sizes and modes on a few chips, the 5-5-5 mode among them.
TEST(Boot, MemorySizesAndDepths) {
    struct Case {
        unsigned chip;
        size_t memory;
        unsigned width, height, bpp, hz, shownBits;
    } cases[] = {
        {6, 1 << 20, 800, 600, 16, 60, 16},  {2, 2 << 20, 640, 480, 8, 60, 8},
        {5, 8 << 20, 1024, 768, 24, 60, 24}, {9, 4 << 20, 800, 600, 16, 75, 15},
        {0, 1 << 20, 320, 200, 8, 60, 8},    {3, 6 << 20, 1024, 768, 16, 60, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("chip " + std::to_string(c.chip) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.bpp) + "@" + std::to_string(c.hz));
        MachineConfig config =
            MachineConfig::notebook().withChip(c.chip, 17).withMode(c.width, c.height, c.bpp, c.hz);
        config.videoMemoryBytes = c.memory;
        Machine m(config);
        ASSERT_TRUE(m.boot()) << m.lastError();
        EXPECT_EQ(m.chip().displayMode().bitsPerPixel, c.shownBits);
        EXPECT_EQ(m.pdev()->pjPointerImage, m.miniport().pointerImage());
        const TeardownReport report = m.shutdown();
        EXPECT_TRUE(report.clean()) << report.text();
    }
}

// The DEVMODEW list holds every mode the driver can use and nothing else, and an all-zero
// request takes the first of them (the text mode before it is skipped).
TEST(Boot, ModeListAndDefaultRequest) {
    MachineConfig config = MachineConfig::notebook().withMode(0, 0, 0, 0);
    Machine m(config);
    ASSERT_TRUE(m.boot()) << m.lastError();
    size_t usable = 0;
    for (const VIDEO_MODE_INFORMATION& mode : m.miniport().modes())
        if ((mode.AttributeFlags & VIDEO_MODE_GRAPHICS) != 0 && mode.BitsPerPlane <= 24) ++usable;
    EXPECT_EQ(m.modes().size(), usable);
    for (const DEVMODEW& dm : m.modes()) {
        EXPECT_TRUE(dm.dmBitsPerPel == 8 || dm.dmBitsPerPel == 16 || dm.dmBitsPerPel == 24);
        EXPECT_EQ(dm.dmSize, sizeof(DEVMODEW));
    }
    EXPECT_EQ(m.pdev()->cxVisible, 640);
    EXPECT_EQ(m.pdev()->cyVisible, 480);
    EXPECT_EQ(m.pdev()->cModeBits, 8u);
    EXPECT_EQ(m.chip().displayMode().refreshHz, 60u);
    EXPECT_TRUE(m.shutdown().clean());
}

} // namespace
} // namespace hlv::machine
