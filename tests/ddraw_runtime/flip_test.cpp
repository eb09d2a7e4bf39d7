// Page flips against the virtual clock: the scan-out takes the new buffer at the first retrace
// after the flip, the flip is refused until it has reached the screen, the frame period the
// driver measured is the model's, and panning after a flip shows the flipped buffer.
#include "tests/ddraw_runtime/rig.h"

#include "disp/display/display.h"

namespace hlv::ddtest {
namespace {

class Flip : public ::testing::Test {
  protected:
    // The panning skip counters are driver-wide.
    void SetUp() override {
        vPanSkipPanelStarts(0);
        vPanSkipOutputStarts(0);
    }
    void TearDown() override {
        vPanSkipPanelStarts(0);
        vPanSkipOutputStarts(0);
    }
};

uint8_t inputStatus(Machine& m) {
    return m.chip().inputStatus1();
}

// Moves the clock to a point in the picture (outside retrace), `lines` lines into the frame.
void toPicture(Machine& m, unsigned lines = 100) {
    const uint64_t period = m.chip().framePeriodTicks();
    const uint64_t frameStart = m.chip().clock().now() / period * period + period;
    m.chip().clock().advance(frameStart + period * lines / m.chip().verticalTotal() -
                             m.chip().clock().now());
}

void fill(Runtime& rt, Surface* s, DWORD colour) {
    ddraw::BltRequest r;
    r.dst = s;
    r.flags = DDBLT_COLORFILL | DDBLT_WAIT;
    r.fx.dwFillColor = colour;
    ASSERT_EQ(rt.blt(r), DD_OK);
}

TEST_F(Flip, TheNextRetraceShowsTheOtherBufferAndTheFlipIsTrackedToTheScreen) {
    for (unsigned chip : {2u, 6u}) {
        SCOPED_TRACE(chip);
        Machine m(config(chip, 17, 640, 480, 16));
        ASSERT_TRUE(m.boot()) << m.lastError();
        Runtime& rt = *m.directDraw();
        Surface* front = nullptr;
        ASSERT_EQ(rt.createSurface(primaryChain(1), &front), DD_OK);
        ASSERT_EQ(front->chain.size(), 2u);
        Surface* back = front->chain[1];
        const FLATPTR screen = front->global.fpVidMem, other = back->global.fpVidMem;
        EXPECT_EQ(screen, 0u);
        EXPECT_GE(other, FLATPTR(480) * 1280);
        fill(rt, front, 0x001F); // blue on the screen
        fill(rt, back, 0xF800);  // red behind it
        const std::string tag = "chip" + std::to_string(chip);
        keepPicture(m, tag + "-before-flip", chip::Timing::Shown);
        EXPECT_EQ(m.takePicture().at(10, 10), (platform::Rgb{0, 0, 255}));

        toPicture(m);
        ASSERT_FALSE(inputStatus(m) & 0x08);
        const uint64_t frame = m.chip().frameCount();
        const uint64_t flippedAt = m.chip().clock().now();
        ASSERT_EQ(rt.flip(front, nullptr, 0), DD_OK);
        // The memory moved with the flip: the front object describes the buffer shown now.
        EXPECT_EQ(front->global.fpVidMem, other);
        EXPECT_EQ(back->global.fpVidMem, screen);
        EXPECT_EQ(m.chip().panelStartAddress(), other);
        EXPECT_EQ(m.chip().shownPanelStart(), screen) << "this frame still shows the old buffer";

        // A second flip before the first is on the screen is refused, and so is a lock of the
        // buffer it is leaving; the other buffer can be locked.
        EXPECT_EQ(rt.flip(front, nullptr, 0), DDERR_WASSTILLDRAWING);
        EXPECT_EQ(rt.lock(back, nullptr, 0).hr, DDERR_WASSTILLDRAWING);
        EXPECT_EQ(rt.lock(front, nullptr, 0).hr, DD_OK);
        rt.unlock(front);
        EXPECT_EQ(rt.getBltStatus(back, DDGBS_ISBLTDONE), DD_OK) << "the engine alone";
        EXPECT_EQ(rt.getBltStatus(back, DDGBS_CANBLT), DDERR_WASSTILLDRAWING);

        // The scan-out takes the new start at the first retrace start after the flip.
        const uint64_t retrace = m.chip().nextRetraceStart();
        m.chip().clock().advance(retrace - 1 - m.chip().clock().now());
        EXPECT_EQ(m.chip().shownPanelStart(), screen);
        m.chip().clock().advance(1);
        EXPECT_EQ(m.chip().shownPanelStart(), other);
        EXPECT_EQ(m.chip().frameCount(), frame + 1);
        EXPECT_EQ(m.chip().frameLog().back().time, retrace);
        keepPicture(m, tag + "-after-flip", chip::Timing::Shown);
        EXPECT_EQ(chip::scanOutPanel(m.chip(), chip::Timing::Shown).at(10, 10),
                  (platform::Rgb{255, 0, 0}));

        // GetFlipStatus turns DD_OK once the retrace has been seen to end: within one frame.
        int polls = 0;
        while (rt.getFlipStatus(front, DDGFS_ISFLIPDONE) != DD_OK)
            ASSERT_LT(++polls, 1'000'000);
        EXPECT_GT(polls, 0);
        EXPECT_LE(m.chip().clock().now() - flippedAt, m.chip().framePeriodTicks());
        EXPECT_EQ(rt.lock(back, nullptr, 0).hr, DD_OK);
        rt.unlock(back);

        // Flip back with DDFLIP_WAIT: the runtime retries until the driver takes it.
        ASSERT_EQ(rt.flip(front, nullptr, 0), DD_OK);
        EXPECT_EQ(rt.flip(front, nullptr, DDFLIP_WAIT), DD_OK);
        EXPECT_GT(rt.lastFlipTries(), 1);
        EXPECT_EQ(m.chip().panelStartAddress(), other);
        ASSERT_EQ(rt.destroySurface(front), DD_OK);
        EXPECT_EQ(m.chip().panelStartAddress(), 0u) << "the screen's buffer is back";
        const machine::TeardownReport report = m.shutdown();
        EXPECT_TRUE(report.clean()) << report.text();
    }
}

// A flip made during retrace does not count that retrace: it is on the screen after the next
// whole one, or when a frame period has passed.
TEST_F(Flip, AFlipDuringRetraceWaitsForTheNextWholeRetrace) {
    Machine m(config(6, 17, 640, 480, 8));
    ASSERT_TRUE(m.boot());
    Runtime& rt = *m.directDraw();
    Surface* front = nullptr;
    ASSERT_EQ(rt.createSurface(primaryChain(1), &front), DD_OK);
    m.chip().clock().advance(m.chip().nextRetraceStart() - m.chip().clock().now() + 20);
    ASSERT_TRUE(inputStatus(m) & 0x08);
    const uint64_t flippedAt = m.chip().clock().now();
    ASSERT_EQ(rt.flip(front, nullptr, 0), DD_OK);
    const uint64_t retraceEnd =
        (flippedAt / m.chip().framePeriodTicks() + 1) * m.chip().framePeriodTicks();
    while (rt.getFlipStatus(front, DDGFS_ISFLIPDONE) != DD_OK) {
    }
    const uint64_t done = m.chip().clock().now();
    EXPECT_GT(done, retraceEnd + m.chip().framePeriodTicks() / 2) << "not at the first retrace end";
    // The frame period counts from the flip's own bookkeeping, a few reads after it began.
    EXPECT_LE(done - flippedAt, m.chip().framePeriodTicks() + 10 * platform::Clock::kReadTicks);
    rt.destroySurface(front);
    EXPECT_TRUE(m.shutdown().clean());
}

TEST_F(Flip, MeasuredFramePeriodIsTheModels) {
    struct Case {
        unsigned hz;
        uint64_t held; // 0: the refresh rate's
    };
    for (const Case& c : {Case{60, 0}, Case{75, 0}, Case{60, 123'450}, Case{60, 99'990}}) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz, held " + std::to_string(c.held));
        Machine m(config(6, 17, 640, 480, 16, c.hz));
        if (c.held != 0) m.chip().holdFramePeriodTicks(c.held);
        ASSERT_TRUE(m.boot()) << m.lastError();
        EXPECT_EQ(uint64_t(m.pdev()->liFramePeriod), m.chip().framePeriodTicks());
        if (c.held != 0) {
            EXPECT_EQ(m.chip().framePeriodTicks(), c.held);
        }
        EXPECT_GT(m.chip().fastForwardedReads(), 0u);
        EXPECT_TRUE(m.shutdown().clean());
    }
}

// After a flip, panning moves a window over the flipped buffer, not over the screen's.
TEST_F(Flip, PanningAfterAFlipShowsTheFlippedBufferPanned) {
    // A 1024x768 desktop on the 800x600 panel pans.
    Machine m(config(6, 17, 1024, 768, 16));
    ASSERT_TRUE(m.boot()) << m.lastError();
    Runtime& rt = *m.directDraw();
    Surface* front = nullptr;
    ASSERT_EQ(rt.createSurface(primaryChain(1), &front), DD_OK);
    Surface* back = front->chain[1];
    std::mt19937 rng(5);
    scribble(rt, back, rng);
    const FLATPTR target = back->global.fpVidMem;
    toPicture(m);
    ASSERT_EQ(rt.flip(front, nullptr, DDFLIP_WAIT), DD_OK);
    auto move = m.entry<PFN_DrvMovePointer>(INDEX_DrvMovePointer);
    ASSERT_NE(move, nullptr);
    const LONG lDelta = m.pdev()->lDelta;
    for (LONG x : {850L, 900L, 950L}) {
        {
            Machine::Activate active(m);
            move(m.primarySurface(), x, 700, nullptr);
        }
        const RECTL view = m.pdev()->rclPanelView;
        const uint32_t want = uint32_t(target + FLATPTR(view.top) * lDelta + FLATPTR(view.left) * 2);
        EXPECT_EQ(m.chip().panelStartAddress(), want) << "view " << view.left << "," << view.top;
    }
    m.chip().clock().advance(m.chip().nextRetraceStart() - m.chip().clock().now());
    keepPicture(m, "flipped-and-panned", chip::Timing::Shown);
    // What the panel shows is the flipped buffer's window, pixel for pixel.
    const RECTL view = m.pdev()->rclPanelView;
    const platform::RgbImage shown = chip::scanOutPanel(m.chip(), chip::Timing::Shown);
    chip::ScanWindow window;
    window.start = uint32_t(target + FLATPTR(view.top) * lDelta + FLATPTR(view.left) * 2);
    window.stride = uint32_t(lDelta);
    window.width = 800;
    window.height = 600;
    window.bitsPerPixel = 16;
    const platform::RgbImage want = chip::decodeWindow(m.chip(), window);
    ASSERT_EQ(shown.width, want.width);
    EXPECT_TRUE(shown.pixels == want.pixels);
    rt.destroySurface(front);
    const machine::TeardownReport report = m.shutdown();
    EXPECT_TRUE(report.clean()) << report.text();
}

// WaitForVerticalBlank and GetScanLine against the model's frame.
TEST_F(Flip, VerticalBlankAndScanLineFollowTheFrame) {
    for (unsigned chip : {2u, 6u}) {
        SCOPED_TRACE(chip);
        Machine m(config(chip, 17, 640, 480, 8));
        ASSERT_TRUE(m.boot());
        Runtime& rt = *m.directDraw();
        chip::Chip& c = m.chip();
        const uint64_t step = platform::Clock::kReadTicks;

        toPicture(m, 200);
        const uint64_t retrace = c.nextRetraceStart();
        ASSERT_EQ(rt.waitForVerticalBlank(DDWAITVB_BLOCKBEGIN).hr, DD_OK);
        EXPECT_GE(c.clock().now(), retrace);
        EXPECT_LT(c.clock().now(), retrace + step) << "returns at the retrace start";
        const Runtime::VerticalBlank in = rt.waitForVerticalBlank(DDWAITVB_I_TESTVB);
        EXPECT_TRUE(in.handled);
        EXPECT_EQ(in.inVerticalBlank, 8u);
        // During retrace, the scan line is refused.
        const Runtime::ScanLine blank = rt.getScanLine();
        EXPECT_EQ(blank.hr, DDERR_VERTICALBLANKINPROGRESS);
        EXPECT_EQ(blank.line, 0xFFFFFFFFu) << "left as it was";
        // BLOCKEND during retrace ends with this retrace, not the next.
        const uint64_t frameEnd = (c.clock().now() / c.framePeriodTicks() + 1) * c.framePeriodTicks();
        ASSERT_EQ(rt.waitForVerticalBlank(DDWAITVB_BLOCKEND).hr, DD_OK);
        EXPECT_GE(c.clock().now(), frameEnd);
        EXPECT_LT(c.clock().now(), frameEnd + step);
        EXPECT_EQ(rt.waitForVerticalBlank(DDWAITVB_I_TESTVB).inVerticalBlank, 0u);
        // In the picture: the line being scanned.
        toPicture(m, 123);
        const Runtime::ScanLine line = rt.getScanLine();
        ASSERT_EQ(line.hr, DD_OK);
        EXPECT_NEAR(double(line.line), double(c.scanLine()), 1.0);
        EXPECT_NEAR(double(line.line), 123.0, 1.0);
        // Requests the driver does not know are left to DirectDraw.
        EXPECT_FALSE(rt.waitForVerticalBlank(DDWAITVB_BLOCKBEGINEVENT).handled);
        EXPECT_TRUE(m.shutdown().clean());
    }
}

} // namespace
} // namespace hlv::ddtest
