// Page flips on the virtual clock: the start addresses a primary flip programs and how panning
// follows them, when a flip is known to be over, what a pending flip refuses, and the overlay
// flip's bookkeeping.
#include "rig.h"

namespace hlv::ddrawtest {
namespace {

using chip::RegFile;

constexpr DWORD kHandled = DDHAL_DRIVER_HANDLED;

// The panning skip counts are driver-wide; every test starts and ends without any.
class DdFlip : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        vPanSkipPanelStarts(0);
        vPanSkipOutputStarts(0);
    }
};

struct Flipper {
    Rig& rig;
    HRESULT flip(Surface& current, Surface& target) {
        DD_FLIPDATA f{};
        f.lpDD = &rig.global;
        f.lpSurfCurr = &current.lcl;
        f.lpSurfTarg = &target.lcl;
        f.ddRVal = 0x55;
        EXPECT_EQ(rig.surfaceCallbacks.Flip(&f), kHandled);
        return f.ddRVal;
    }
    HRESULT status(DWORD flags = DDGFS_ISFLIPDONE) {
        DD_GETFLIPSTATUSDATA g{};
        g.lpDD = &rig.global;
        g.dwFlags = flags;
        EXPECT_EQ(rig.surfaceCallbacks.GetFlipStatus(&g), kHandled);
        return g.ddRVal;
    }
    // Polls the flip status until it is over; the clock ticks it took.
    uint64_t untilDone() {
        const uint64_t start = rig.now();
        while (status() != DD_OK) {
        }
        return rig.now() - start;
    }
    void wait(DWORD flags) {
        DD_WAITFORVERTICALBLANKDATA w{};
        w.lpDD = &rig.global;
        w.dwFlags = flags;
        rig.callbacks.WaitForVerticalBlank(&w);
    }
    void move(LONG x, LONG y) {
        rig.m.entry<PFN_DrvMovePointer>(INDEX_DrvMovePointer)(rig.m.primarySurface(), x, y,
                                                               nullptr);
    }
};

// A 1024 x 768 desktop at 16 bpp on the 800 x 600 panel; the back buffer starts right below the
// screen, at 0x180000.
TEST_F(DdFlip, PanningAfterAFlipShowsTheFlippedBufferPanned) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.enable());
    Flipper f{rig};
    f.move(400, 300); // the forced update after the mode set
    auto front = rig.primary();
    auto back = rig.below(0, 1024, 768);
    ASSERT_EQ(back->gbl.fpVidMem, FLATPTR(0x180000));

    ASSERT_EQ(f.flip(*front, *back), DD_OK);
    EXPECT_EQ(rig.chip().panelStartAddress(), 0x180000u);
    EXPECT_EQ(rig.pdev().fpVisible, 0x180000u);
    EXPECT_NE(rig.chip().reg(RegFile::GR, 0x0E) & 0x10, 0);

    // Every panel update from now on counts from the flipped buffer, the first one included.
    f.move(803, 300);
    EXPECT_EQ(rig.pdev().rclPanelView.left, 8);
    EXPECT_EQ(rig.chip().panelStartAddress(), 0x180000u + 16) << hex(rig.chip().panelStartAddress());
    f.move(0, 300);
    EXPECT_EQ(rig.chip().panelStartAddress(), 0x180000u);
    f.move(803, 767);
    EXPECT_EQ(rig.chip().panelStartAddress(), 0x180000u + 168 * 2048 + 16);

    // Flipping back to the screen: the view stays where it is, on the screen's memory.
    f.untilDone();
    ASSERT_EQ(f.flip(*back, *front), DD_OK);
    EXPECT_EQ(rig.chip().panelStartAddress(), 168u * 2048 + 16);
}

// With a second output on, the flip also writes that output's start, in vertical retrace, and
// its panning counts from the flipped buffer too.
TEST_F(DdFlip, SecondOutputFollowsTheFlip) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.enable());
    Flipper f{rig};
    miniport::OutputSwitch change;
    change.on = true;
    change.outputMode = 0x211; // 640 x 480 at 16 bpp
    change.outputFlags = 0x40;
    ASSERT_TRUE(rig.m.miniport().switchSecondOutput(change));
    rig.m.entry<PFN_DrvSynchronizeSurface>(INDEX_DrvSynchronizeSurface)(rig.m.primarySurface(),
                                                                         nullptr, 0);
    f.move(0, 0); // the recheck: views from scratch
    ASSERT_NE(rig.pdev().flOutput, 0u);
    ASSERT_TRUE(rig.pdev().bOutputPan);
    auto front = rig.primary();
    auto back = rig.below(0, 1024, 768);

    f.wait(DDWAITVB_BLOCKEND);
    ASSERT_EQ(f.flip(*front, *back), DD_OK);
    EXPECT_TRUE(rig.inRetrace()) << "the second output's start is written in retrace";
    EXPECT_EQ(rig.chip().outputStartAddress(), 0x180000u);
    f.move(720, 0);
    EXPECT_EQ(rig.chip().outputStartAddress(), 0x180000u + (720 - 639) * 2);
}

// Past 4 MB the start wraps within its 20 bits instead of carrying into GR0E's other bits.
TEST_F(DdFlip, StartsAt4MegabytesKeepTheOtherBitsOfGR0E) {
    MachineConfig config = MachineConfig::notebook();
    config.videoMemoryBytes = size_t{8} << 20;
    Rig rig(config);
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.enable());
    Flipper f{rig};
    rig.chip().setReg(RegFile::GR, 0x0E, 0xA0);
    auto front = rig.primary();
    auto back = rig.place(0x400800, 1024, 768, 2048, DDPIXELFORMAT{});
    ASSERT_EQ(f.flip(*front, *back), DD_OK);
    EXPECT_EQ(rig.chip().reg(RegFile::GR, 0x0E), 0xB0);
    EXPECT_EQ(rig.chip().panelStartAddress(), 0x800u);
}

TEST_F(DdFlip, AFlipIsOverAfterARetraceSeenFromTheDisplay) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.enable());
    Flipper f{rig};
    const uint64_t frame = rig.chip().framePeriodTicks();
    ASSERT_EQ(uint64_t(rig.pdev().liFramePeriod), frame);
    auto front = rig.primary();
    auto back = rig.below(0, 1024, 768);

    // Mid-frame: over when the next retrace has ended, about half a frame later.
    f.wait(DDWAITVB_BLOCKEND);
    rig.chip().clock().advance(frame / 2);
    ASSERT_EQ(f.flip(*front, *back), DD_OK);
    const uint32_t shown = rig.chip().panelStartAddress();
    EXPECT_EQ(f.flip(*back, *front), DDERR_WASSTILLDRAWING);
    EXPECT_EQ(rig.chip().panelStartAddress(), shown) << "a refused flip writes nothing";
    const uint64_t midFrame = f.untilDone();
    EXPECT_FALSE(rig.inRetrace());
    EXPECT_GT(midFrame, frame * 4 / 10);
    EXPECT_LT(midFrame, frame * 6 / 10);
    EXPECT_EQ(f.status(DDGFS_CANFLIP), DD_OK);

    // At the start of a retrace: that retrace does not count; the frame period ends it.
    f.wait(DDWAITVB_BLOCKBEGIN);
    ASSERT_EQ(f.flip(*back, *front), DD_OK);
    const uint64_t inRetrace = f.untilDone();
    EXPECT_GE(inRetrace, frame);
    EXPECT_LE(inRetrace, frame + frame / 10);
}

TEST_F(DdFlip, APendingFlipRefusesOnlyTheBufferItLeaves) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.enable());
    Flipper f{rig};
    auto front = rig.primary();
    auto back = rig.below(0, 1024, 768);
    auto other = rig.below(768, 64, 64);
    f.wait(DDWAITVB_BLOCKEND);
    ASSERT_EQ(f.flip(*front, *back), DD_OK);

    auto lock = [&](Surface& s, DWORD flags) {
        DD_LOCKDATA l{};
        l.lpDD = &rig.global;
        l.lpDDSurface = &s.lcl;
        l.dwFlags = flags;
        l.ddRVal = 0x55;
        const DWORD result = rig.surfaceCallbacks.Lock(&l);
        return std::pair{result, l.ddRVal};
    };
    auto bltStatus = [&](Surface& s, DWORD flags) {
        DD_GETBLTSTATUSDATA g{};
        g.lpDD = &rig.global;
        g.lpDDSurface = &s.lcl;
        g.dwFlags = flags;
        EXPECT_EQ(rig.surfaceCallbacks.GetBltStatus(&g), kHandled);
        return g.ddRVal;
    };
    EXPECT_EQ(lock(*front, DDLOCK_WAIT), std::pair(kHandled, DDERR_WASSTILLDRAWING));
    EXPECT_EQ(lock(*back, DDLOCK_WAIT), std::pair(DWORD(DDHAL_DRIVER_NOTHANDLED), DD_OK));
    EXPECT_EQ(lock(*other, 0), std::pair(DWORD(DDHAL_DRIVER_NOTHANDLED), DD_OK));
    EXPECT_EQ(bltStatus(*front, DDGBS_CANBLT), DDERR_WASSTILLDRAWING);
    EXPECT_EQ(bltStatus(*front, DDGBS_ISBLTDONE), DD_OK) << "tests the engine alone";
    EXPECT_EQ(bltStatus(*other, DDGBS_CANBLT), DD_OK);

    DD_BLTDATA b{};
    b.lpDD = &rig.global;
    b.lpDDDestSurface = &front->lcl;
    b.rDest = {0, 0, 16, 16};
    b.dwFlags = DDBLT_COLORFILL;
    EXPECT_EQ(rig.surfaceCallbacks.Blt(&b), kHandled);
    EXPECT_EQ(b.ddRVal, DDERR_WASSTILLDRAWING);

    f.untilDone();
    EXPECT_EQ(lock(*front, 0), std::pair(DWORD(DDHAL_DRIVER_NOTHANDLED), DD_OK));
}

// An overlay flip moves the overlay to the new buffer when it is the one shown, and programs no
// primary start address.
TEST_F(DdFlip, OverlayFlipMovesTheShownOverlay) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.enable());
    Flipper f{rig};
    const DWORD caps = DDSCAPS_OVERLAY | DDSCAPS_FLIP;
    auto a = rig.place(0x200000, 320, 240, 640, fourccFormat(FOURCC_YUY2), caps, true);
    auto b = rig.place(0x240000, 320, 240, 640, fourccFormat(FOURCC_YUY2), caps, true);
    auto c = rig.place(0x280000, 320, 240, 640, fourccFormat(FOURCC_YUY2), caps, true);
    PDEV& pdev = rig.pdev();
    pdev.fpOverlay = 0x200000;
    pdev.ulOvlOffsetPanel = 0x28;
    pdev.ulOvlOffsetOutput = 0x30;
    rig.chip().setTracing(true);

    ASSERT_EQ(f.flip(*a, *b), DD_OK);
    EXPECT_EQ(pdev.fpOverlay, 0x240000u);
    EXPECT_EQ(povlRecord(OVL_PATH_PANEL)->ulStart, 0x240028u);
    EXPECT_EQ(povlRecord(OVL_PATH_OUTPUT)->ulStart, 0x240030u);
    EXPECT_TRUE(rig.chip().registerWrites(RegFile::CR, 0x0D).empty());
    EXPECT_EQ(pdev.fpVisible, 0u);

    // Another overlay surface flips unseen.
    f.untilDone();
    ASSERT_EQ(f.flip(*c, *a), DD_OK);
    EXPECT_EQ(pdev.fpOverlay, 0x240000u);
    EXPECT_EQ(povlRecord(OVL_PATH_PANEL)->ulStart, 0x240028u);
    pdev.fpOverlay = 0;
}

} // namespace
} // namespace hlv::ddrawtest
