// The video port on the virtual clock: flip status, sync waits and their time-outs, the signal
// query without a signal, and the millisecond clock across the counter's 2^32 step.
#include "rig.h"

namespace hlv::vptest {
namespace {

struct Running {
    VpRig r;
    VideoPortObject* port = nullptr;
    Surface* a = nullptr;
    Surface* b = nullptr;
    bool up = false;
    Running() {
        if (!r.up) return;
        chip::VideoSource source;
        source.width = 320;
        source.height = 120;
        r.port().setSource(source);
        a = r.target(320, 120);
        b = r.target(320, 120);
        if (r.vp->create(portDesc(320, 120, true), &port) != DD_OK) return;
        up = r.vp->start(port, captureInfo(rect(0, 0, 320, 120), 320, 120), yuy2Format(), {a}).hr ==
             DD_OK;
    }
};

TEST(VideoPortTiming, FlipStatusTurnsAtTheNextFieldOrAfter500Ms) {
    Running t;
    ASSERT_TRUE(t.up);
    VpRig& r = t.r;
    // With the source: done once the next field has taken the start up.
    r.toNextFieldStart();
    r.chip().clock().advance(r.port().fieldPeriodTicks() / 4);
    ASSERT_EQ(r.vp->flip(t.port, t.b).hr, DD_OK);
    EXPECT_EQ(r.vp->flipStatus(0).hr, DDERR_WASSTILLDRAWING);
    r.toNextFieldStart();
    EXPECT_EQ(r.vp->flipStatus(0).hr, DD_OK);

    // Without it nothing is taken up: still drawing until more than 500 ms have passed, then
    // done on every call until the next flip.
    r.port().setSignal(false);
    ASSERT_EQ(r.vp->flip(t.port, t.a).hr, DD_OK);
    const ULONG flipped = r.ms();
    r.chip().clock().advance(platform::Clock::fromMicroseconds(499'000));
    EXPECT_EQ(r.vp->flipStatus(0).hr, DDERR_WASSTILLDRAWING);
    while (r.ms() <= flipped + 500)
        r.chip().clock().advance(platform::Clock::fromMicroseconds(100));
    EXPECT_EQ(r.vp->flipStatus(0).hr, DD_OK);
    EXPECT_EQ(r.vp->flipStatus(0).hr, DD_OK);
    ASSERT_EQ(r.vp->flip(t.port, t.b).hr, DD_OK);
    EXPECT_EQ(r.vp->flipStatus(0).hr, DDERR_WASSTILLDRAWING);
    // A stopped capture is never still drawing.
    ASSERT_EQ(r.vp->stop(t.port).hr, DD_OK);
    EXPECT_EQ(r.vp->flipStatus(0).hr, DD_OK);
}

TEST(VideoPortTiming, SyncWaitsAndSignalWithTheirTimeOuts) {
    Running t;
    ASSERT_TRUE(t.up);
    VpRig& r = t.r;
    const uint64_t field = r.port().fieldPeriodTicks();
    // Begin: returns inside the source's vertical sync, within a field.
    uint64_t t0 = r.chip().clock().now();
    EXPECT_EQ(r.vp->waitSync(t.port, DDVPWAIT_BEGIN, 100).hr, DD_OK);
    EXPECT_LE(r.chip().clock().now() - t0, field + 100);
    EXPECT_NE(r.port().status() & 0x40, 0);
    // End after a begin: out of the sync within its three lines.
    t0 = r.chip().clock().now();
    EXPECT_EQ(r.vp->waitSync(t.port, DDVPWAIT_END, 100).hr, DD_OK);
    EXPECT_EQ(r.port().status() & 0x40, 0);
    EXPECT_LE(r.chip().clock().now() - t0, 4 * field / r.port().linesPerField());
    // End without a seen begin: the signal bit, at once.
    t0 = r.chip().clock().now();
    EXPECT_EQ(r.vp->waitSync(t.port, DDVPWAIT_END, 100).hr, DD_OK);
    EXPECT_LE(r.chip().clock().now() - t0, 200u);
    EXPECT_EQ(r.vp->signal(t.port).status, DWORD(DDVPSQ_SIGNALOK));
    DWORD line = 0;
    const CallResult l = r.vp->line(t.port, &line);
    EXPECT_EQ(l.result, DWORD(DDHAL_DRIVER_HANDLED));
    EXPECT_EQ(line, 0u);
    EXPECT_EQ(r.vp->field(t.port).call.hr, DD_OK);

    // No signal: the begin wait times out after its time-out, the signal query after 500 ms.
    r.port().setSignal(false);
    for (DWORD timeout : {0u, 5u, 40u}) {
        const ULONG m0 = r.ms();
        EXPECT_EQ(r.vp->waitSync(t.port, DDVPWAIT_BEGIN, timeout).hr, DDERR_VIDEONOTACTIVE);
        const ULONG waited = r.ms() - m0;
        EXPECT_GT(waited, timeout);
        EXPECT_LE(waited, timeout + 2);
    }
    const ULONG m0 = r.ms();
    const auto s = r.vp->signal(t.port);
    EXPECT_EQ(s.call.hr, DD_OK);
    EXPECT_EQ(s.status, DWORD(DDVPSQ_NOSIGNAL));
    EXPECT_GT(r.ms() - m0, 500u);
    EXPECT_LE(r.ms() - m0, 502u);
    // Capture off: the queries say so, handled.
    ASSERT_EQ(r.vp->stop(t.port).hr, DD_OK);
    for (const CallResult c : {r.vp->field(t.port).call, r.vp->line(t.port),
                               r.vp->waitSync(t.port, DDVPWAIT_BEGIN, 10)}) {
        EXPECT_EQ(c.result, DWORD(DDHAL_DRIVER_HANDLED));
        EXPECT_EQ(c.hr, DDERR_VIDEONOTACTIVE);
    }
}

TEST(VideoPortTiming, MillisecondClockIsMonotonicAcrossTheCounters32BitStep) {
    VpRig r;
    ASSERT_TRUE(r.up);
    platform::Clock& clock = r.chip().clock();
    const uint64_t step = uint64_t{1} << 32;
    clock.advance(step - 30 - clock.now());
    ULONG previous = r.ms();
    EXPECT_EQ(previous, 429496u);
    while (clock.now() < step + 30) {
        const ULONG now = r.ms(); // each query costs nothing; the clock moves below
        EXPECT_GE(now, previous) << "at tick " << clock.now();
        previous = now;
        clock.advance(1);
    }
    EXPECT_EQ(previous, 429496u); // 2^32 ticks at 10 MHz is 429.4967296 s
    clock.advance(platform::Clock::kFrequency);
    EXPECT_EQ(r.ms(), 430496u);
}

} // namespace
} // namespace hlv::vptest
