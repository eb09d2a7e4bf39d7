// Three faults found by the robustness runs, each pinned where a person would see it: on the
// panel's picture.
#include "robust.h"

#include "ddi/hlvioctl.h"
#include "host/chip/scanout.h"
#include "host/platform/png.h"
#include "tools/hlvbench/cli.h"
#include "tools/hlvbench/runner.h"
#include "tools/hlvbench/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace hlv::robust {
namespace {

using machine::Machine;
using machine::MachineConfig;

// Paints the visible screen with a grey checker directly in video memory, so the pointer has
// something to stand on.
void paintChecker(Machine& m) {
    const PDEV& p = *m.pdev();
    uint8_t* vram = m.chip().vramBase();
    for (LONG y = 0; y < p.cyVisible; ++y)
        for (ULONG x = 0; x < ULONG(p.cxVisible) * p.cjPixel; ++x)
            vram[size_t(y) * size_t(p.lDelta) + x] =
                ((x / p.cjPixel / 8 + y / 8) % 2) != 0 ? 0x52 : 0x94;
}

TEST(Faults, PointerKeepsItsPlaceUnderAStretchWithNoFactor) {
    // CHIP_F, 800x600 on an 800x480 panel; expansion switched on outside the driver with the two
    // ratios that have no stretch factor (the chip shows them 1:1).
    for (unsigned ratio : {3u, 7u}) {
        SCOPED_TRACE(ratio);
        MachineConfig cfg = MachineConfig::notebook().withChip(8, 17).withMode(800, 600, 16);
        cfg.panelSizeCode = 2;
        PointerHarness h(cfg);
        ASSERT_TRUE(h.booted()) << h.machine().lastError();
        h.machine().chip().setPanelExpansion(true, false);
        h.machine().chip().setPanelExpansionRatio(ratio);
        h.machine().chip().setPanelDisplays(0x02);
        PointerHarness::Shape shape = PointerHarness::block(16, 16);
        ASSERT_EQ(h.setShape(shape, 0, 0, 100, 100), ULONG(SPS_ACCEPT_NOEXCLUDE));
        h.move(508, 0);
        const Extent e = h.pointerExtent();
        ASSERT_TRUE(e.found);
        EXPECT_EQ(e.left, 508 - h.machine().pdev()->rclPanelView.left);
        EXPECT_EQ(e.top, 0);
    }
}

TEST(Faults, PointerHotSpotLandsOnThePositionInDoubledModes) {
    struct Case {
        unsigned width, height;
        LONG xHot, yHot, x, y;
        unsigned lineRepeat, pixelRepeat;
    } cases[] = {
        {320, 240, 0, 10, 73, 80, 2, 1}, // lines doubled
        {320, 200, 5, 7, 40, 60, 2, 2},  // lines and pixels doubled
        {640, 480, 3, 9, 73, 80, 1, 1},  // neither, for comparison
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        MachineConfig cfg = MachineConfig::notebook().withMode(c.width, c.height, 8);
        cfg.panelSizeCode = 0;
        PointerHarness h(cfg);
        ASSERT_TRUE(h.booted()) << h.machine().lastError();
        paintChecker(h.machine());
        // A 16x16 see-through square whose only drawn pixel is the hot spot.
        PointerHarness::Shape shape = PointerHarness::block(16, 16, /*opaque=*/false);
        shape.setPixel(c.xHot, c.yHot, true, true); // inverts what it covers
        ASSERT_EQ(h.setShape(shape, c.xHot, c.yHot, c.x, c.y), ULONG(SPS_ACCEPT_NOEXCLUDE));
        const Extent e = h.pointerExtent();
        ASSERT_TRUE(e.found);
        // The hot spot's pixel covers the output pixels the position's desktop pixel covers.
        EXPECT_EQ(e.left, c.x * LONG(c.pixelRepeat));
        EXPECT_EQ(e.top, c.y * LONG(c.lineRepeat));
        EXPECT_EQ(e.right - e.left, LONG(c.pixelRepeat));
        EXPECT_EQ(e.bottom - e.top, LONG(c.lineRepeat));
        if (const char* dir = std::getenv("HLV_ROBUST_PICTURES"); dir != nullptr && c.width == 320) {
            // A larger shape for the eye: a 32x32 frame with a cross on the hot spot.
            PointerHarness::Shape arrow = PointerHarness::crosshair(32, 32, c.xHot, c.yHot);
            h.setShape(arrow, c.xHot, c.yHot, c.x, c.y);
            std::string error;
            platform::RgbImage picture = h.machine().takePicture();
            // Mark the position's output pixel in red, so the picture shows where it should be.
            for (unsigned dy = 0; dy < c.lineRepeat; ++dy)
                for (unsigned dx = 0; dx < c.pixelRepeat; ++dx)
                    picture.set(unsigned(c.x) * c.pixelRepeat + dx, unsigned(c.y) * c.lineRepeat + dy,
                                {0xFF, 0, 0});
            // The pointer's neighbourhood, four times enlarged.
            const unsigned x0 = unsigned(c.x) * c.pixelRepeat > 40 ? unsigned(c.x) * c.pixelRepeat - 40 : 0;
            const unsigned y0 = unsigned(c.y) * c.lineRepeat > 40 ? unsigned(c.y) * c.lineRepeat - 40 : 0;
            const unsigned side = 120;
            platform::RgbImage zoom(side * 4, side * 4);
            for (unsigned y = 0; y < side * 4; ++y)
                for (unsigned x = 0; x < side * 4; ++x)
                    zoom.set(x, y, picture.at(std::min(picture.width - 1, x0 + x / 4),
                                              std::min(picture.height - 1, y0 + y / 4)));
            picture = std::move(zoom);
            EXPECT_TRUE(platform::writePng(
                picture,
                std::filesystem::path(dir) /
                    ("pointer-" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png"),
                &error))
                << error;
        }
    }
}

TEST(Faults, FailedChipInformationRefusesTheDeviceInsteadOfDrawingWrongly) {
    // The device is refused, cleanly, and the same notebook comes up normally afterwards.
    Machine m(MachineConfig::notebook());
    m.miniport().failNth(IOCTL_HLV_CHIP_INFO, 1);
    EXPECT_FALSE(m.boot());
    EXPECT_EQ(m.miniport().injectedFailures(), 1u);
    m.disablePDEV();
    machine::TeardownReport refused = m.report();
    EXPECT_TRUE(refused.clean()) << refused.text();
    ASSERT_TRUE(m.boot()) << m.lastError();
    EXPECT_EQ(m.pdev()->ulChipCode, ULONG(CHIP_D));
    machine::TeardownReport r = m.shutdown();
    EXPECT_TRUE(r.clean()) << r.text();

    // The desktop demo with that request failed ends refused, never as a wrong picture.
    bench::RunOptions o = quietRun();
    o.prepare = [](Machine& mm) { mm.miniport().failNth(IOCTL_HLV_CHIP_INFO, 1); };
    bench::RunResult run =
        bench::runScenario(bench::parseScenario(bench::kDesktopScenario, "desktop.hlv"), o);
    EXPECT_FALSE(run.booted);
    EXPECT_TRUE(run.failures.empty()) << bench::reportText(run);
    EXPECT_TRUE(run.teardown.clean()) << run.teardown.text();
}

} // namespace
} // namespace hlv::robust
