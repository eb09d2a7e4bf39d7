// Captured fields against the reference: the documented interlaced YUY2 case shown in the
// overlay (PNG), seeded crops and prescales in both formats and field modes, starts that move at
// the next field, and autoflip driven field by field.
#include "rig.h"

namespace hlv::vptest {
namespace {

// The documented case: a 720x240 interlaced source, a port for it, a 360x240 YUY2 target and
// the capture cropped to 704 from 8 and prescaled to 360 (not started).
struct Documented {
    chip::VideoSource source;
    Surface* surface = nullptr;
    VideoPortObject* port = nullptr;
    DDVIDEOPORTINFO info{};
};

::testing::AssertionResult setUp(VpRig& r, Documented& d) {
    if (!r.up) return ::testing::AssertionFailure() << r.o.rig.m.lastError();
    d.source.width = 720;
    d.source.height = 240;
    d.source.interlaced = true;
    r.port().setSource(d.source);
    d.surface = r.target(360, 240);
    if (d.surface == nullptr) return ::testing::AssertionFailure() << "no 360x240 target";
    if (const HRESULT hr = r.vp->create(portDesc(720, 240, true), &d.port); hr != DD_OK)
        return ::testing::AssertionFailure() << "CreateVideoPort: " << hr;
    d.info = captureInfo(rect(8, 0, 712, 240), 360, 240);
    return ::testing::AssertionSuccess();
}

// After the documented capture ran: its last field in the surface byte for byte, and the panel
// showing the surface's `src` in the keyed window `dst` pixel for pixel. Returns the reference.
platform::RgbImage expectLastFieldShown(VpRig& r, const Documented& d,
                                        const std::vector<uint8_t>& before, RECTL src, RECTL dst,
                                        ULONG key) {
    r.chip().syncVideoPort();
    EXPECT_FALSE(r.port().captures().empty());
    if (r.port().captures().empty()) return {};
    const chip::CaptureRecord last = r.port().captures().back();
    const Surface& s = *d.surface;
    ddraw::CaptureRequest want{8, 0, 704, 240, 360, 240, true};
    const std::vector<uint8_t> expected = expectedSurface(
        d.source, last.field, want, uint32_t(s.global.lPitch), s.global.wHeight, before);
    EXPECT_EQ(surfaceBytes(r.chip(), s), expected);
    overlaytest::Source view;
    view.global = s.global;
    view.pixels = expected;
    view.yuy2 = true;
    const platform::RgbImage reference = r.o.expected(Output::Panel, view, src, dst, true, key);
    EXPECT_EQ(overlaytest::firstDifference(r.o.picture(Output::Panel), reference), "");
    return reference;
}

// 720x240 interlaced YUY2, cropped to 704 from the left at 8, prescaled to 360: the captured
// field in the overlay, pixel for pixel, and the surface byte for byte.
TEST(VideoPortCapture, InterlacedFieldCroppedAndPrescaledInTheOverlay) {
    VpRig r;
    Documented d;
    ASSERT_TRUE(setUp(r, d));
    Surface* s = d.surface;
    VideoPortObject* port = d.port;
    const DDVIDEOPORTINFO& info = d.info;
    const std::vector<uint8_t> before = surfaceBytes(r.chip(), *s);
    const CallResult started = r.vp->start(port, info, yuy2Format(), {s});
    ASSERT_EQ(started.result, DWORD(DDHAL_DRIVER_HANDLED));
    ASSERT_EQ(started.hr, DD_OK);
    // The documented programming of this case.
    EXPECT_EQ(r.chip().reg(RegFile::SR, 0x17), 0x08);
    EXPECT_EQ(r.chip().reg(RegFile::SR, 0x18), 0xC8);
    EXPECT_EQ(r.chip().reg(RegFile::SR, 0x19), 0x20);
    EXPECT_EQ(r.chip().reg(RegFile::SR, 0x09) & 1, 1);
    EXPECT_EQ(r.port().registers().start, uint32_t(s->global.fpVidMem));
    // SR09 bits 6-7 are read-only status: updating with the same record keeps SR09 (its
    // polarity bit follows the source, not the connection-type bits written before).
    const uint8_t sr09 = r.chip().reg(RegFile::SR, 0x09);
    EXPECT_EQ(sr09 & 0x10, 0);
    for (int again = 0; again < 2; ++again) {
        ASSERT_EQ(r.vp->start(port, info, yuy2Format(), {s}, true).hr, DD_OK);
        EXPECT_EQ(r.chip().reg(RegFile::SR, 0x09), sr09);
    }
    EXPECT_EQ(r.port().registers().connection, 0);

    // Shown while it captures, in a 720x480 window on a desktop keyed by a colour the engine
    // filled: the overlay must leave the capture window where the port put it.
    r.o.rig.move(400, 300);
    const ULONG key = 0x001F;
    r.o.fill(rect(0, 0, 1024, 768), key);
    ASSERT_EQ(ddraw::setDestOverlayKey(*r.rt, r.primary, key), DD_OK);
    const RECTL src = rect(0, 0, 360, 240), dst = rect(40, 60, 760, 540);
    ddraw::OverlayRequest q;
    q.overlay = s;
    q.source = src;
    q.dest = r.primary;
    q.destRect = dst;
    q.flags = DDOVER_SHOW | DDOVER_KEYDEST;
    ASSERT_EQ(ddraw::updateOverlay(*r.rt, q), DD_OK);
    r.advanceFields(5);
    ASSERT_EQ(r.vp->stop(port).hr, DD_OK);
    r.advanceFields(2); // the field in progress at the stop still lands
    r.chip().syncVideoPort();
    ASSERT_FALSE(r.port().captures().empty());
    const chip::CaptureRecord last = r.port().captures().back();
    EXPECT_EQ(last.width, 360u);
    EXPECT_EQ(last.height, 240u);
    EXPECT_EQ(last.start, uint32_t(s->global.fpVidMem));
    const platform::RgbImage reference = expectLastFieldShown(r, d, before, src, dst, key);
    EXPECT_EQ(overlaytest::firstDifference(
                  overlaytest::writeAndRead(r.o, Output::Panel, "videoport-captured-field.png"),
                  reference),
              "");
    EXPECT_TRUE(r.chip().faults().empty()) << r.chip().faults().front();
    EXPECT_TRUE(r.rt->problems().empty());
}

// A running capture shown by an overlay that is cut at the panel view's left or top edge, or that
// shows only part of the surface: the cut and the source rectangle choose what of the surface the
// overlay shows; the port keeps capturing its own window, so the surface and the picture both
// match the reference (moving the capture window too showed the video shifted twice).
TEST(VideoPortCapture, OverlayCutOrPartialLeavesTheCaptureWindowAlone) {
    struct Case {
        const char* name;
        POINTL pan; // the pointer first goes here, then to 400,300, so the panel's view moves
        RECTL src, dst;
    } cases[] = {
        {"cut at the view's left", {1016, 300}, rect(0, 0, 360, 240), rect(40, 60, 760, 540)},
        {"cut at the view's top", {400, 767}, rect(0, 0, 360, 240), rect(40, 60, 760, 540)},
        {"cut at both", {1016, 767}, rect(0, 0, 360, 240), rect(40, 60, 760, 540)},
        {"part of the surface", {0, 0}, rect(40, 20, 360, 240), rect(40, 60, 680, 500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VpRig r;
        Documented d;
        ASSERT_TRUE(setUp(r, d));
        Surface* s = d.surface;
        VideoPortObject* port = d.port;
        const DDVIDEOPORTINFO& info = d.info;
        const std::vector<uint8_t> before = surfaceBytes(r.chip(), *s);
        ASSERT_EQ(r.vp->start(port, info, yuy2Format(), {s}).hr, DD_OK);

        r.o.rig.move(c.pan.x, c.pan.y);
        r.o.rig.move(400, 300);
        const ULONG key = 0x001F;
        r.o.fill(rect(0, 0, 1024, 768), key);
        ASSERT_EQ(ddraw::setDestOverlayKey(*r.rt, r.primary, key), DD_OK);
        ddraw::OverlayRequest q;
        q.overlay = s;
        q.source = c.src;
        q.dest = r.primary;
        q.destRect = c.dst;
        q.flags = DDOVER_SHOW | DDOVER_KEYDEST;
        ASSERT_EQ(ddraw::updateOverlay(*r.rt, q), DD_OK);
        EXPECT_EQ(r.chip().reg(RegFile::SR, 0x17), 0x08);
        EXPECT_EQ(r.chip().reg(RegFile::SR, 0x14), 0x00);
        r.advanceFields(5);
        ASSERT_EQ(r.vp->stop(port).hr, DD_OK);
        r.advanceFields(2);
        expectLastFieldShown(r, d, before, c.src, c.dst, key);
        EXPECT_TRUE(r.chip().faults().empty()) << r.chip().faults().front();
        EXPECT_TRUE(r.rt->problems().empty());
    }
}

// An application that releases the surface a running port captures into: the port is stopped
// and lets go of it first, so no field lands in memory the surface gave up, and destroying the
// port later touches nothing that is gone.
TEST(VideoPortCapture, ReleasingATargetStopsThePort) {
    VpRig r;
    ASSERT_TRUE(r.up) << r.o.rig.m.lastError();
    chip::VideoSource source;
    source.width = 720;
    source.height = 240;
    r.port().setSource(source);
    Surface* s = r.target(360, 240);
    ASSERT_NE(s, nullptr);
    VideoPortObject* port = nullptr;
    ASSERT_EQ(r.vp->create(portDesc(720, 240, false), &port), DD_OK);
    ASSERT_EQ(r.vp->start(port, captureInfo(rect(0, 0, 720, 240), 360, 240), yuy2Format(), {s}).hr,
              DD_OK);
    r.advanceFields(3);
    r.chip().syncVideoPort();
    ASSERT_FALSE(r.port().captures().empty());
    ASSERT_EQ(r.rt->destroySurface(s), DD_OK);
    EXPECT_FALSE(port->running);
    EXPECT_TRUE(port->targets.empty());
    r.advanceFields(1); // the field in progress at the stop may still land
    r.chip().syncVideoPort();
    const size_t captured = r.port().captures().size();
    r.advanceFields(4);
    r.chip().syncVideoPort();
    EXPECT_EQ(r.port().captures().size(), captured);
    r.vp->destroy(port);
    EXPECT_TRUE(r.chip().faults().empty()) << r.chip().faults().front();
    EXPECT_TRUE(r.rt->problems().empty()) << r.rt->problems().front();
}

// Seeded windows, prescales, formats and field modes: every capture equals the reference.
TEST(VideoPortCapture, SeededCropsAndPrescalesMatchTheReference) {
    VpRig r;
    ASSERT_TRUE(r.up);
    std::mt19937 rng(20261225);
    for (int n = 0; n < 24; ++n) {
        SCOPED_TRACE("case " + std::to_string(n));
        chip::VideoSource source;
        source.width = 64 + rng() % 600;
        source.height = 16 + rng() % 240;
        source.interlaced = rng() % 2 == 0;
        source.format = rng() % 3 == 0 ? chip::VideoFormat::Rgb565 : chip::VideoFormat::Yuy2;
        r.port().setSource(source);
        // Every fourth case captures the whole field without DDVP_CROP, with a stale rCrop
        // that must not count.
        const bool whole = n % 4 == 3;
        const unsigned cw = whole ? source.width : 1 + rng() % source.width;
        const unsigned ch = whole ? source.height : 1 + rng() % source.height;
        const unsigned x0 = rng() % (source.width - cw + 1), y0 = rng() % (source.height - ch + 1);
        const unsigned ow = rng() % 2 ? cw : 1 + rng() % cw, oh = rng() % 2 ? ch : 1 + rng() % ch;
        const bool yuy2 = source.format == chip::VideoFormat::Yuy2;
        Surface* s = r.target(ow + rng() % 9, oh + rng() % 5, yuy2);
        ASSERT_NE(s, nullptr);
        VideoPortObject* port = nullptr;
        ASSERT_EQ(r.vp->create(portDesc(source.width, source.height, source.interlaced), &port),
                  DD_OK);
        const DWORD skip = source.interlaced && rng() % 2 ? DDVP_SKIPEVENFIELDS : 0;
        DDVIDEOPORTINFO info =
            captureInfo(rect(LONG(x0), LONG(y0), LONG(x0 + cw), LONG(y0 + ch)), ow, oh, skip);
        if (whole) {
            info.dwVPFlags &= ~DWORD(DDVP_CROP);
            info.rCrop = rect(5, 7, 9, 11);
        }
        info.dwOriginX = rng() % (s->global.wWidth - ow + 1);
        info.dwOriginY = rng() % (s->global.wHeight - oh + 1);
        const std::vector<uint8_t> before = surfaceBytes(r.chip(), *s);
        const CallResult c = r.vp->start(port, info, yuy2 ? yuy2Format() : rgb565Format(), {s});
        ASSERT_EQ(c.hr, DD_OK);
        r.advanceFields(3);
        ASSERT_EQ(r.vp->stop(port).hr, DD_OK);
        r.advanceFields(2);
        r.chip().syncVideoPort();
        const chip::CaptureRecord last = r.port().captures().back();
        if (skip) {
            EXPECT_TRUE(last.odd);
        }
        // The expectation at the origin: shift the reference into place.
        const uint32_t pitch = uint32_t(s->global.lPitch);
        ddraw::CaptureRequest want{x0, y0, cw, ch, ow, oh, yuy2};
        std::vector<uint8_t> shifted = before;
        const std::vector<uint8_t> at0 =
            expectedSurface(source, last.field, want, pitch, oh, std::vector<uint8_t>());
        for (unsigned j = 0; j < oh; ++j)
            std::copy_n(&at0[size_t(j) * pitch], size_t(ow) * 2,
                        &shifted[(info.dwOriginY + j) * size_t(pitch) + info.dwOriginX * 2]);
        EXPECT_EQ(surfaceBytes(r.chip(), *s), shifted);
        r.vp->destroy(port);
        r.rt->destroySurface(s);
    }
    EXPECT_TRUE(r.chip().faults().empty()) << r.chip().faults().front();
}

// A start address written during a field applies from the next one; autoflip by the field
// alternates the two targets, each receiving the fields captured while it was the target.
TEST(VideoPortCapture, StartMovesAtTheNextFieldAndAutoflipAlternates) {
    VpRig r;
    ASSERT_TRUE(r.up);
    chip::VideoSource source;
    source.width = 320;
    source.height = 120;
    r.port().setSource(source);
    Surface* a = r.target(320, 120);
    Surface* b = r.target(320, 120);
    ASSERT_TRUE(a && b);
    VideoPortObject* port = nullptr;
    ASSERT_EQ(r.vp->create(portDesc(320, 120, true), &port), DD_OK);
    DDVIDEOPORTINFO info = captureInfo(rect(0, 0, 320, 120), 320, 120, DDVP_AUTOFLIP);
    ASSERT_EQ(r.vp->start(port, info, yuy2Format(), {a, b}).hr, DD_OK);
    EXPECT_EQ(r.chip().reg(RegFile::SR, 0x09) & 0x06, 0x06);
    r.toNextFieldStart();
    r.advanceFields(1);
    r.chip().syncVideoPort();
    const uint64_t before = r.port().capturedFields();
    // A flip in the middle of a field: that field still goes to the old target.
    r.chip().clock().advance(r.port().fieldPeriodTicks() / 3);
    const uint64_t flippedIn = r.port().fieldAt(r.chip().clock().now());
    ASSERT_EQ(r.vp->flip(port, b).hr, DD_OK);
    r.advanceFields(2);
    r.chip().syncVideoPort();
    EXPECT_GT(r.port().capturedFields(), before);
    bool sawOld = false, sawNew = false;
    for (const chip::CaptureRecord& c : r.port().captures()) {
        if (c.field == flippedIn) {
            EXPECT_EQ(c.start, uint32_t(a->global.fpVidMem));
            sawOld = true;
        }
        if (c.field > flippedIn) {
            EXPECT_EQ(c.start, uint32_t(b->global.fpVidMem));
            sawNew = true;
        }
    }
    EXPECT_TRUE(sawOld && sawNew);

    // Autoflip: one flip per field, the targets alternating.
    const size_t logged = r.port().captures().size();
    EXPECT_EQ(r.vp->runAutoflip(port, 6), 6u);
    r.chip().syncVideoPort();
    std::vector<uint32_t> starts;
    for (size_t i = logged; i < r.port().captures().size(); ++i)
        starts.push_back(r.port().captures()[i].start);
    ASSERT_GE(starts.size(), 5u);
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_NE(starts[i], starts[i - 1]) << "field " << i;
    EXPECT_TRUE(r.chip().faults().empty());
}

// With autoflip, an overlay of the surface the port writes shows the surface attached to it;
// without a running port, or without DDOVER_AUTOFLIP, the surface itself.
TEST(VideoPortCapture, AutoflipOverlayShowsTheBufferThePortIsNotWriting) {
    VpRig r;
    ASSERT_TRUE(r.up);
    ddraw::SurfaceRequest q;
    q.name = "capture chain";
    q.caps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOPORT;
    q.width = 320;
    q.height = 120;
    q.format = yuy2Format();
    q.backBuffers = 1;
    Surface* front = nullptr;
    ASSERT_EQ(r.rt->createSurface(q, &front), DD_OK);
    ASSERT_EQ(front->chain.size(), 2u);
    Surface* back = front->chain[1];
    const auto shownStart = [&](DWORD flags) {
        ddraw::OverlayRequest o;
        o.overlay = front;
        o.source = rect(0, 0, 320, 120);
        o.dest = r.primary;
        o.destRect = rect(100, 100, 420, 220);
        o.flags = DDOVER_SHOW | flags;
        EXPECT_EQ(ddraw::updateOverlay(*r.rt, o), DD_OK);
        return chip::overlayRegisters(r.chip(), Output::Panel).start;
    };
    EXPECT_EQ(shownStart(DDOVER_AUTOFLIP), uint32_t(front->global.fpVidMem)) << "no port yet";
    VideoPortObject* port = nullptr;
    ASSERT_EQ(r.vp->create(portDesc(320, 120, true), &port), DD_OK);
    const DDVIDEOPORTINFO info = captureInfo(rect(0, 0, 320, 120), 320, 120, DDVP_AUTOFLIP);
    ASSERT_EQ(r.vp->start(port, info, yuy2Format(), {front, back}).hr, DD_OK);
    EXPECT_EQ(shownStart(DDOVER_AUTOFLIP), uint32_t(back->global.fpVidMem));
    EXPECT_EQ(shownStart(0), uint32_t(front->global.fpVidMem));
    r.vp->destroy(port);
    EXPECT_EQ(shownStart(DDOVER_AUTOFLIP), uint32_t(front->global.fpVidMem)) << "port gone";
}

} // namespace
} // namespace hlv::vptest
