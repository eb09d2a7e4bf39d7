// Vertical retrace, blanking and the scan line as functions of the virtual clock.
#include "tests/chip/fixture.h"

namespace hlv::chip::test {
namespace {

uint8_t status1() {
    return READ_PORT_UCHAR(HLV_PORT8(port::kInputStatus1));
}

// Polls as the driver does: until the retrace bit is clear, then until it is set.
void waitRetraceStart() {
    while (status1() & 0x08) {
    }
    while (!(status1() & 0x08)) {
    }
}

TEST(ChipTiming, RetraceStartsOncePerFrameAtTheModesRefresh) {
    struct Case {
        unsigned height, refresh;
        uint64_t period;
    };
    for (const Case& c : {Case{480, 60, 166'670}, Case{768, 75, 133'330}, Case{600, 72, 138'890}}) {
        SCOPED_TRACE(c.refresh);
        Bench b;
        b.chip.setDisplayMode(c.height * 4 / 3, c.height, 16, c.height * 8 / 3, c.refresh);
        EXPECT_EQ(b.chip.framePeriodTicks(), c.period);
        waitRetraceStart();
        uint64_t last = b.clock.now();
        for (int frame = 0; frame < 3; ++frame) {
            waitRetraceStart();
            EXPECT_EQ(b.clock.now() - last, c.period); // exact: polls see the edge on time
            last = b.clock.now();
        }
    }
}

TEST(ChipTiming, RetraceCoversTheBlankingLinesAndDisplayEnableFollowsBlanking) {
    Bench b;
    // This loop counts every read, so the model must not collapse the unchanged ones.
    b.chip.setFastForward(false);
    b.chip.setDisplayMode(640, 480, 8, 640, 60);
    waitRetraceStart();
    while (status1() & 0x08) {
    }
    // One frame from the end of a retrace to the end of the next, read by read.
    uint64_t retraceReads = 0, reads = 0;
    unsigned blankEdges = 0;
    bool wasBlank = true;
    for (bool sawRetrace = false;;) {
        const uint8_t s = status1();
        ++reads;
        const unsigned line = b.chip.scanLine();
        const bool retrace = (s & 0x08) != 0;
        if (retrace) {
            sawRetrace = true;
            ++retraceReads;
            EXPECT_GE(line, 480u);
            EXPECT_EQ(s & 0x01, 0x01) << "display enable is off throughout retrace";
        } else if (sawRetrace) {
            break;
        } else {
            EXPECT_LT(line, 481u);
        }
        const bool blank = (s & 0x01) != 0;
        blankEdges += blank && !wasBlank;
        wasBlank = blank;
    }
    EXPECT_EQ(reads * platform::Clock::kReadTicks, b.chip.framePeriodTicks());
    // 24 blanking lines of 504: a little under 5% of the frame.
    const double fraction = double(retraceReads) / double(reads);
    EXPECT_NEAR(fraction, 24.0 / 504.0, 0.002);
    // Horizontal blanking once per visible line (the last may merge into the retrace).
    EXPECT_NEAR(blankEdges, 480, 1);
    EXPECT_EQ(b.chip.verticalTotal(), 504u);
}

TEST(ChipTiming, PowerUpModeAlreadyToggles) {
    Bench b;
    waitRetraceStart();
    const uint64_t start = b.clock.now();
    waitRetraceStart();
    EXPECT_EQ(b.clock.now() - start, 166'670u);
}

TEST(ChipTiming, ScanLineRisesThroughTheFrameAndWraps) {
    Bench b;
    b.chip.setDisplayMode(800, 600, 8, 800, 60);
    const uint64_t period = b.chip.framePeriodTicks();
    unsigned previous = b.chip.scanLine();
    EXPECT_EQ(previous, 0u);
    for (uint64_t t = 1; t < period; t += 97) {
        b.clock.advance(97);
        const unsigned line = b.chip.scanLine();
        if (b.clock.now() % period < 97) {
            EXPECT_LT(line, previous); // wrapped into the next frame
        } else {
            EXPECT_GE(line, previous);
        }
        EXPECT_LT(line, b.chip.verticalTotal());
        previous = line;
    }
    b.clock.advance(period - b.clock.now() % period);
    EXPECT_EQ(b.chip.scanLine(), 0u);
}

TEST(ChipTiming, ExplicitFramePeriodIsMeasuredExactly) {
    Bench b;
    b.chip.setFramePeriodTicks(100'000);
    waitRetraceStart();
    const uint64_t start = b.clock.now();
    waitRetraceStart();
    waitRetraceStart();
    EXPECT_EQ(b.clock.now() - start, 200'000u);
}

} // namespace
} // namespace hlv::chip::test
