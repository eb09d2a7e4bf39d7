// Panning: the panel's and the second output's views follow the pointer, and the start addresses
// the chip scans out from follow the views.
#include "rig.h"

namespace hlv::displaytest {
namespace {

using chip::RegFile;

class Panning : public DisplayTest {};

// A 1024 x 768 desktop at 16 bpp (2048 bytes a line) on the 800 x 600 panel.
TEST_F(Panning, PanelViewFollowsThePointer) {
    struct Step {
        LONG x, y;
        LONG left, top; // the panel view afterwards (800 x 600)
        bool writes;    // the start address is programmed
        uint32_t start; // bytes
    } steps[] = {
        {400, 300, 0, 0, true, 0},         // the first move after the mode set is forced
        {803, 300, 8, 0, true, 16},        // 4 beyond the right edge moves by 8
        {2, 300, 0, 0, true, 0},           // 6 beyond the left edge moves by 8
        {400, 602, 0, 3, true, 3 * 2048},  // vertical moves are exact
        {400, 599, 0, 3, false, 3 * 2048}, // inside the view: nothing moves
        {1023, 767, 224, 168, true, 168 * 2048 + 224 * 2},
        {1023, 0, 224, 0, true, 224 * 2},
        {0, 0, 0, 0, true, 0},
    };
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    rig.chip().setTracing(true);
    for (const Step& s : steps) {
        SCOPED_TRACE("move to " + std::to_string(s.x) + ", " + std::to_string(s.y));
        rig.chip().clearTrace();
        rig.move(s.x, s.y - rig.pdev().cyVisible); // the engine's own pointer
        const RECTL& view = rig.pdev().rclPanelView;
        EXPECT_TRUE(rig.pdev().bPanelPan);
        EXPECT_EQ(view.left, s.left);
        EXPECT_EQ(view.top, s.top);
        EXPECT_EQ(view.right, s.left + 799);
        EXPECT_EQ(view.bottom, s.top + 599);
        EXPECT_EQ(writesTo(rig, RegFile::CR, 0x0D) != 0, s.writes);
        EXPECT_EQ(rig.chip().panelStartAddress(), s.start);
    }
}

// The views move as soon as the pointer is one pixel beyond an edge, and not while it is on the
// edge itself: the panel in steps of 8 across and by the exact distance up and down, the second
// output to the pixel both ways.
TEST_F(Panning, ViewsMoveOnePixelBeyondTheEdge) {
    struct Step {
        LONG x, y;
        LONG panelLeft, panelTop;   // 800 x 600
        LONG outputLeft, outputTop; // 640 x 480
    } steps[] = {
        {639, 479, 0, 0, 0, 0},      {640, 480, 0, 0, 1, 1},      {799, 599, 0, 0, 160, 120},
        {800, 599, 8, 0, 161, 120},  {800, 600, 8, 1, 161, 121},  {807, 600, 8, 1, 168, 121},
        {808, 601, 16, 2, 169, 122}, {161, 121, 16, 2, 161, 121}, {160, 2, 16, 2, 160, 2},
        {16, 2, 16, 2, 16, 2},       {15, 2, 8, 2, 15, 2},        {15, 1, 8, 1, 15, 1},
        {8, 0, 8, 0, 8, 0},          {7, 0, 0, 0, 7, 0},
    };
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "second output" : "panel");
        Rig rig;
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        if (second) {
            switchSecondOutput(rig, true, 0x211); // 640 x 480
            rig.synchronize();
        }
        rig.move(0, 0 - 768);
        for (const Step& s : steps) {
            SCOPED_TRACE("move to " + std::to_string(s.x) + ", " + std::to_string(s.y));
            rig.move(s.x, s.y - 768);
            const PDEV& pdev = rig.pdev();
            if (second) {
                ASSERT_TRUE(pdev.bOutputPan);
                EXPECT_EQ(pdev.rclOutputView.left, s.outputLeft);
                EXPECT_EQ(pdev.rclOutputView.top, s.outputTop);
                EXPECT_EQ(pdev.rclOutputView.right, s.outputLeft + 639);
                EXPECT_EQ(pdev.rclOutputView.bottom, s.outputTop + 479);
                EXPECT_EQ(rig.chip().outputStartAddress(),
                          uint32_t(s.outputTop * 2048 + s.outputLeft * 2));
            } else {
                ASSERT_TRUE(pdev.bPanelPan);
                EXPECT_EQ(pdev.rclPanelView.left, s.panelLeft);
                EXPECT_EQ(pdev.rclPanelView.top, s.panelTop);
                EXPECT_EQ(pdev.rclPanelView.right, s.panelLeft + 799);
                EXPECT_EQ(pdev.rclPanelView.bottom, s.panelTop + 599);
                EXPECT_EQ(rig.chip().panelStartAddress(),
                          uint32_t(s.panelTop * 2048 + s.panelLeft * 2));
            }
        }
    }
}

TEST_F(Panning, PanelTheSizeOfTheDesktopOnlyTakesTheForcedUpdate) {
    Rig rig(MachineConfig::notebook().withMode(800, 600, 16));
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    rig.chip().setTracing(true);
    rig.move(10, 10 - 600);
    EXPECT_FALSE(rig.pdev().bPanelPan);
    EXPECT_EQ(rig.chip().registerWrites(RegFile::CR, 0x0D), std::vector<uint8_t>{0});
    EXPECT_EQ(rig.chip().registerWrites(RegFile::CR, 0x0C), std::vector<uint8_t>{0});
    rig.chip().clearTrace();
    rig.move(799, 599 - 600);
    rig.move(0, 0 - 600);
    EXPECT_EQ(writesTo(rig, RegFile::CR, 0x0D), 0u);
    EXPECT_EQ(rig.pdev().rclPanelView.left, 0);
    EXPECT_EQ(rig.pdev().rclPanelView.top, 0);
}

// At 24 bpp the chip starts a line only on a 24-byte boundary: the address (in 4-byte units) is
// raised to a multiple of 6.
TEST_F(Panning, StartAddressAt24bpp) {
    struct Case {
        LONG x, y;
        uint32_t bytes;
    } cases[] = {
        {4, 0, 24},   // 12 bytes, a = 3, raised to 6
        {8, 0, 24},   // already a multiple
        {12, 0, 48},  // a = 9, raised to 12
        {0, 1, 3072}, // a whole line (3072 bytes) is a multiple
        {1, 1, 3072}, // 3075 bytes: a = 768, a multiple already
        {224, 168, 168 * 3072 + 672},
    };
    Rig rig(MachineConfig::notebook().withMode(1024, 768, 24));
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        vPanSetPanelStart(&rig.pdev(), c.x, c.y);
        EXPECT_EQ(rig.chip().panelStartAddress(), c.bytes);
    }
    // Through panning: the view moves by 8 pixels, 24 bytes.
    rig.move(803, 10 - 768);
    EXPECT_EQ(rig.pdev().rclPanelView.left, 8);
    EXPECT_EQ(rig.chip().panelStartAddress(), 24u);
}

// A flip programs the start itself and asks panning to leave the next updates alone.
TEST_F(Panning, SkipCounters) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    rig.move(400, 300 - 768);
    vPanSkipPanelStarts(1);
    rig.move(803, 300 - 768);
    EXPECT_EQ(rig.pdev().rclPanelView.left, 8);
    EXPECT_EQ(rig.chip().panelStartAddress(), 0u);
    rig.move(811, 300 - 768);
    EXPECT_EQ(rig.pdev().rclPanelView.left, 16);
    EXPECT_EQ(rig.chip().panelStartAddress(), 32u);

    // Two skips on the second output leave its start where it was for two moves.
    switchSecondOutput(rig, true, 0x211);
    rig.synchronize();
    rig.move(0, 0 - 768); // the recheck: views from scratch, start addresses forced
    ASSERT_TRUE(rig.pdev().bOutputPan);
    EXPECT_EQ(rig.chip().outputStartAddress(), 0u);
    vPanSkipOutputStarts(2);
    rig.move(700, 0 - 768);
    rig.move(710, 0 - 768);
    EXPECT_EQ(rig.pdev().rclOutputView.left, 710 - 639);
    EXPECT_EQ(rig.chip().outputStartAddress(), 0u);
    rig.move(720, 0 - 768);
    EXPECT_EQ(rig.chip().outputStartAddress(), uint32_t(720 - 639) * 2);
}

// The second output's view follows to the pixel; its start address is in bytes.
TEST_F(Panning, OutputViewFollowsToThePixel) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    switchSecondOutput(rig, true, 0x211); // 640 x 480 at 16 bpp, kind 2
    rig.synchronize();
    ASSERT_EQ(rig.pdev().flOutput, 1u);
    struct Step {
        LONG x, y, left, top;
    } steps[] = {
        {100, 100, 0, 0}, {641, 100, 2, 0}, {641, 483, 2, 4}, {1, 483, 1, 4}, {1023, 767, 384, 288},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("move to " + std::to_string(s.x) + ", " + std::to_string(s.y));
        rig.move(s.x, s.y - 768);
        const RECTL& view = rig.pdev().rclOutputView;
        EXPECT_EQ(view.left, s.left);
        EXPECT_EQ(view.top, s.top);
        EXPECT_EQ(view.right, s.left + 639);
        EXPECT_EQ(view.bottom, s.top + 479);
        EXPECT_EQ(rig.chip().outputStartAddress(), uint32_t(s.top * 2048 + s.left * 2));
    }
}

// A second output that shows the whole desktop does not pan, and its start address is left to
// whoever set it.
TEST_F(Panning, FullSizeOutputKeepsItsStart) {
    Rig rig(MachineConfig::notebook().withMode(800, 600, 16));
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    switchSecondOutput(rig, true, 0x114); // 800 x 600
    rig.chip().setReg(RegFile::CR, 0x8B, 0x40);
    rig.chip().setTracing(true);
    rig.synchronize();
    rig.move(799, 599 - 600);
    EXPECT_NE(rig.pdev().flOutput, 0u);
    EXPECT_FALSE(rig.pdev().bOutputPan);
    EXPECT_EQ(writesTo(rig, RegFile::CR, 0x8B), 0u);
    EXPECT_EQ(rig.chip().outputStartAddress(), 0x40u);
}

// A recheck recomputes the views from scratch and programs the start even where nothing moved.
TEST_F(Panning, RecheckForcesTheUpdate) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    rig.move(400, 300 - 768);
    rig.chip().setTracing(true);
    rig.move(410, 300 - 768);
    EXPECT_EQ(writesTo(rig, RegFile::CR, 0x0D), 0u);
    rig.pdev().bRecheck = TRUE;
    rig.move(410, 300 - 768);
    EXPECT_EQ(rig.chip().registerWrites(RegFile::CR, 0x0D), std::vector<uint8_t>{0});
    EXPECT_FALSE(rig.pdev().bRecheck);
}

// What the panel shows is the part of the desktop the view covers.
TEST_F(Panning, PanelPictureIsTheView) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    paintDesktop(rig);
    const platform::RgbImage desktop = desktopPicture(rig);
    struct Step {
        LONG x, y;
    } steps[] = {{0, 0}, {803, 300}, {1023, 767}, {500, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE("move to " + std::to_string(s.x) + ", " + std::to_string(s.y));
        rig.move(s.x, s.y - 768);
        const RECTL& view = rig.pdev().rclPanelView;
        const platform::RgbImage panel = rig.m.takePicture();
        EXPECT_EQ(firstDifference(panel,
                                  crop(desktop, unsigned(view.left), unsigned(view.top), 800, 600)),
                  "");
    }
}

} // namespace
} // namespace hlv::displaytest
