// Rows that the overlay must get right where the obvious reading goes wrong: bad rectangles, an
// autoflip without a video port, moving the window, a hidden overlay, the view's last column,
// and an overlay that outlives its mode.
#include "rig.h"

namespace hlv::overlaytest {
namespace {

// Register writes in the trace (index port writes alone change nothing).
size_t registerWrites(OverlayRig& r) {
    size_t n = 0;
    for (const chip::TraceEntry& e : r.chip().trace())
        if (e.write && e.space != chip::TraceSpace::Port) ++n;
    return n;
}

TEST(OverlayFaults, EmptyOrInvertedRectanglesAreRefusedBeforeAnyRegisterWrite) {
    struct Row {
        const char* name;
        RECTL src, dst;
    } rows[] = {
        {"empty source", rect(0, 0, 0, 240), rect(0, 0, 640, 480)},
        {"inverted source", rect(100, 0, 50, 240), rect(0, 0, 640, 480)},
        {"empty destination", rect(0, 0, 320, 240), rect(100, 100, 100, 200)},
        {"destination one to the left", rect(0, 0, 320, 240), rect(101, 0, 100, 480)},
        {"inverted destination", rect(0, 0, 320, 240), rect(0, 480, 640, 0)},
        // Far beyond any window register: the cuts' products would not fit 32 bits.
        {"destination far to the left", rect(0, 0, 320, 240), rect(-40000, 0, 640, 480)},
        {"destination ending far below", rect(0, 0, 320, 240), rect(0, 0, 640, 0x7FFFFFFF)},
    };
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted);
    Source& a = r.makeSource(320, 240, true);
    Source& b = r.makeSource(320, 240, true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Hidden: a show is refused and nothing is shown.
        r.chip().setTracing(true);
        r.chip().clearTrace();
        DWORD handled = 0;
        EXPECT_EQ(r.update(a, row.src, row.dst, DDOVER_SHOW, 0, &handled), DDERR_INVALIDRECT);
        EXPECT_EQ(handled, DWORD(DDHAL_DRIVER_HANDLED));
        EXPECT_EQ(registerWrites(r), 0u);
        EXPECT_EQ(r.pdev().fpOverlay, 0u);
        // Shown: an update with the bad rectangle changes nothing.
        ASSERT_EQ(r.show(b, rect(0, 0, 320, 240), rect(10, 10, 330, 250)), DD_OK);
        const std::vector<uint8_t> grb = [&] {
            std::vector<uint8_t> v;
            for (unsigned i = 0xB0; i <= 0xC3; ++i)
                v.push_back(r.chip().reg(RegFile::GR, uint8_t(i)));
            return v;
        }();
        r.chip().clearTrace();
        EXPECT_EQ(r.update(b, row.src, row.dst, 0), DDERR_INVALIDRECT);
        EXPECT_EQ(registerWrites(r), 0u);
        for (unsigned i = 0xB0; i <= 0xC3; ++i)
            EXPECT_EQ(r.chip().reg(RegFile::GR, uint8_t(i)), grb[i - 0xB0]);
        EXPECT_EQ(r.pdev().fpOverlay, ULONG(b.global.fpVidMem));
        ASSERT_EQ(r.hide(b), DD_OK);
    }
}

// The chip fetches a bounded number of bytes a line: a source wider than that would show only
// its left part, so it is refused; the widest it fetches whole is shown whole.
TEST(OverlayFaults, SourceWiderThanALineFetchIsRefused) {
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted);
    r.rig.move(0, 0);
    r.paint();
    Source& wide = r.makeSource(1240, 4, true);
    r.chip().setTracing(true);
    r.chip().clearTrace();
    EXPECT_EQ(r.update(wide, rect(0, 0, 1234, 4), rect(0, 0, 640, 480), DDOVER_SHOW, 0),
              DDERR_OUTOFCAPS);
    EXPECT_EQ(registerWrites(r), 0u);
    EXPECT_EQ(r.pdev().fpOverlay, 0u);
    const RECTL src = rect(0, 0, 1232, 4), dst = rect(0, 0, 640, 480);
    ASSERT_EQ(r.show(wide, src, dst), DD_OK);
    EXPECT_EQ(firstDifference(r.picture(Output::Panel),
                              r.expected(Output::Panel, wide, src, dst, false, 0)),
              "");
}

// Autoflip asks for the buffer the video port is not writing; with no video port the overlay
// shows the surface's own memory, with or without a surface attached.
TEST(OverlayFaults, AutoflipWithoutAVideoPortShowsTheSurfaceItself) {
    for (unsigned chipIndex : {2u, 6u}) {
        for (bool attached : {false, true}) {
            SCOPED_TRACE(testing::Message() << "chip " << chipIndex << (attached ? ", attached" : ""));
            OverlayRig r(MachineConfig::notebook().withChip(chipIndex, 0).withMode(800, 600, 16));
            ASSERT_TRUE(r.rig.booted) << r.rig.m.lastError();
            r.rig.move(0, 0);
            Source& back = r.makeSource(320, 240, true, 3);
            Source& s = r.makeSource(320, 240, true);
            if (attached) {
                s.attach.lpAttached = &back.local;
                s.local.lpAttachList = &s.attach;
            }
            const RECTL src = rect(0, 0, 320, 240), dst = rect(0, 0, 320, 240);
            ASSERT_EQ(r.show(s, src, dst, DDOVER_AUTOFLIP), DD_OK);
            EXPECT_EQ(chip::overlayRegisters(r.chip(), Output::Panel).start,
                      uint32_t(s.global.fpVidMem));
            EXPECT_EQ(firstDifference(r.picture(Output::Panel),
                                      r.expected(Output::Panel, s, src, dst, false, 0)),
                      "");
        }
    }
}

TEST(OverlayFaults, SetOverlayPositionPlacesTheTopLeftCorner) {
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted);
    r.rig.move(0, 0);
    r.paint();
    Source& s = r.makeSource(320, 240, true);
    const RECTL src = rect(0, 0, 320, 240);
    ASSERT_EQ(r.show(s, src, rect(100, 50, 420, 290)), DD_OK);
    ASSERT_EQ(r.position(s, 200, 120), DD_OK);
    const chip::OverlayRegisters o = chip::overlayRegisters(r.chip(), Output::Panel);
    EXPECT_EQ(o.x1, 200u);
    EXPECT_EQ(o.y1, 120u);
    EXPECT_EQ(o.x2, 519u);
    EXPECT_EQ(o.y2, 359u);
    const RECTL moved = rect(200, 120, 520, 360);
    EXPECT_EQ(firstDifference(r.picture(Output::Panel),
                              r.expected(Output::Panel, s, src, moved, false, 0)),
              "");
    // Moving again is from the window's rectangle, not from the last position.
    ASSERT_EQ(r.position(s, 10, 20), DD_OK);
    EXPECT_EQ(chip::overlayRegisters(r.chip(), Output::Panel).x1, 10u);
    EXPECT_EQ(chip::overlayRegisters(r.chip(), Output::Panel).y1, 20u);
    // Panning keeps the moved window in place on the desktop.
    r.rig.move(1023, 767);
    EXPECT_EQ(firstDifference(r.picture(Output::Panel),
                              r.expected(Output::Panel, s, src, rect(10, 20, 330, 260), false, 0)),
              "");
    // Positions far beyond any window register are refused and move nothing.
    const chip::OverlayRegisters kept = chip::overlayRegisters(r.chip(), Output::Panel);
    for (const POINTL at : {POINTL{-1886453606, 0}, POINTL{0, 0x7FFFFFFF}, POINTL{32767 - 100, 0}}) {
        SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
        EXPECT_EQ(r.position(s, at.x, at.y), DDERR_INVALIDPOSITION);
        const chip::OverlayRegisters now = chip::overlayRegisters(r.chip(), Output::Panel);
        EXPECT_EQ(now.x1, kept.x1);
        EXPECT_EQ(now.y1, kept.y1);
        EXPECT_EQ(now.x2, kept.x2);
    }
}

TEST(OverlayFaults, SetOverlayPositionOfAHiddenOverlayWritesNothing) {
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted);
    r.rig.move(0, 0);
    Source& s = r.makeSource(320, 240, true);
    Source& other = r.makeSource(320, 240, true);
    r.chip().setTracing(true);
    EXPECT_EQ(r.position(s, 10, 10), DDERR_OVERLAYNOTVISIBLE);
    EXPECT_EQ(registerWrites(r), 0u);
    EXPECT_FALSE(r.panelOverlayOn());

    ASSERT_EQ(r.show(s, rect(0, 0, 320, 240), rect(0, 0, 320, 240)), DD_OK);
    ASSERT_EQ(r.hide(s), DD_OK);
    EXPECT_FALSE(r.panelOverlayOn());
    r.chip().clearTrace();
    EXPECT_EQ(r.position(s, 10, 10), DDERR_OVERLAYNOTVISIBLE);
    EXPECT_EQ(registerWrites(r), 0u);
    EXPECT_FALSE(r.panelOverlayOn());
    // Nor does a surface that is not the one shown move the shown one.
    ASSERT_EQ(r.show(s, rect(0, 0, 320, 240), rect(0, 0, 320, 240)), DD_OK);
    r.chip().clearTrace();
    EXPECT_EQ(r.position(other, 300, 300), DDERR_OVERLAYNOTVISIBLE);
    EXPECT_EQ(registerWrites(r), 0u);
    EXPECT_EQ(chip::overlayRegisters(r.chip(), Output::Panel).x1, 0u);
}

// A window running past the view's right edge covers the view up to its last column.
TEST(OverlayFaults, WindowPastTheRightEdgeCoversTheLastColumn) {
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted);
    r.rig.move(0, 0);
    r.paint();
    Source& s = r.makeSource(320, 240, false);
    const RECTL src = rect(0, 0, 320, 240), dst = rect(600, 100, 920, 340);
    ASSERT_EQ(r.show(s, src, dst), DD_OK);
    const platform::RgbImage got = r.picture(Output::Panel);
    EXPECT_EQ(firstDifference(got, r.expected(Output::Panel, s, src, dst, false, 0)), "");
    EXPECT_EQ(chip::overlayRegisters(r.chip(), Output::Panel).endColumn, 800u);
    // A window starting at the view's width is outside it.
    ASSERT_EQ(r.show(s, src, rect(800, 100, 1000, 340)), DD_OK);
    EXPECT_FALSE(r.panelOverlayOn());
}

// A window far right of the view is clipped to less than nothing; the fetch threshold it leaves
// stays in its 4-bit field and the other bits of GRA4 and CRCA keep their values.
TEST(OverlayFaults, AWindowClippedAwayLeavesTheThresholdsNeighboursAlone) {
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted);
    displaytest::switchSecondOutput(r.rig, true, 0x114);
    r.rig.synchronize();
    r.rig.move(0, 0);
    ASSERT_NE(r.pdev().flOutput, 0u);
    r.chip().setReg(RegFile::GR, 0xA4, 0x00);
    r.chip().setReg(RegFile::CR, 0xCA, 0x41);
    Source& s = r.makeSource(320, 240, true);
    ASSERT_EQ(r.show(s, rect(0, 0, 320, 240), rect(900, 100, 1540, 580)), DD_OK);
    EXPECT_FALSE(r.panelOverlayOn());
    EXPECT_EQ(r.chip().reg(RegFile::GR, 0xA4) & 0xC3, 0x00);
    EXPECT_EQ(r.chip().reg(RegFile::CR, 0xCA) & 0xC3, 0x41);
}

// Hide and show: another surface is refused while one is shown, and accepted after the hide.
TEST(OverlayFaults, OneShownSurfaceAtATime) {
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted);
    Source& a = r.makeSource(320, 240, true);
    Source& b = r.makeSource(320, 240, false);
    ASSERT_EQ(r.show(a, rect(0, 0, 320, 240), rect(0, 0, 320, 240)), DD_OK);
    EXPECT_EQ(r.show(b, rect(0, 0, 320, 240), rect(0, 0, 320, 240)), DDERR_OUTOFCAPS);
    EXPECT_EQ(r.pdev().fpOverlay, ULONG(a.global.fpVidMem));
    EXPECT_EQ(r.hide(b), DD_OK); // not the shown one: nothing happens
    EXPECT_TRUE(r.panelOverlayOn());
    ASSERT_EQ(r.hide(a), DD_OK);
    EXPECT_FALSE(r.panelOverlayOn());
    EXPECT_EQ(r.show(b, rect(0, 0, 320, 240), rect(0, 0, 320, 240)), DD_OK);
    // An update of a surface that is not shown, without DDOVER_SHOW: only the unlock.
    r.chip().setTracing(true);
    EXPECT_EQ(r.update(a, rect(0, 0, 320, 240), rect(0, 0, 320, 240), 0), DD_OK);
    EXPECT_EQ(registerWrites(r), 1u);
    EXPECT_EQ(r.chip().registerWrites(RegFile::GR, 0x09).size(), 1u);
}

// A switch away and back forgets the shown overlay: the next pointer move lights nothing, and
// the next show (of another surface) works.
TEST(OverlayFaults, SwitchAwayAndBackForgetsTheShownOverlay) {
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted);
    r.rig.move(0, 0);
    r.paint();
    Source& a = r.makeSource(320, 240, true);
    Source& b = r.makeSource(320, 240, false);
    ASSERT_EQ(r.show(a, rect(0, 0, 320, 240), rect(0, 0, 320, 240)), DD_OK);
    ASSERT_TRUE(r.rig.m.assertMode(false));
    ASSERT_TRUE(r.rig.m.assertMode(true));
    EXPECT_EQ(r.pdev().fpOverlay, 0u);
    r.rig.move(100, 100);
    r.rig.move(900, 700);
    EXPECT_FALSE(r.panelOverlayOn());
    EXPECT_FALSE(r.secondOverlayOn());
    // The mode set lost video memory's contents; the application restores its surface.
    r.upload(b);
    const RECTL src = rect(0, 0, 320, 240), dst = rect(300, 300, 620, 540);
    ASSERT_EQ(r.show(b, src, dst), DD_OK);
    EXPECT_TRUE(r.panelOverlayOn());
    EXPECT_EQ(firstDifference(r.picture(Output::Panel),
                              r.expected(Output::Panel, b, src, dst, false, 0)),
              "");
}

} // namespace
} // namespace hlv::overlaytest
