// The overlay as DirectDraw drives it: surfaces from the runtime's heap, pixels written through
// Lock, the primary as destination, the overlay flip chain, and the visibility the system keeps
// when surfaces are destroyed and DirectDraw goes away.
#include "rig.h"

#include "host/ddraw/overlay_runtime.h"

namespace hlv::overlaytest {
namespace {

using ddraw::Runtime;
using ddraw::Surface;

DDPIXELFORMAT yuy2Format() {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_FOURCC;
    pf.dwFourCC = FOURCC_YUY2;
    return pf;
}

struct DdRig {
    explicit DdRig(MachineConfig config = MachineConfig::notebook()) : rig([&] {
        config.directDraw = true;
        return config;
    }()) {
        if (!rig.rig.booted) return;
        rt = rig.rig.m.directDraw();
        if (rt == nullptr || !rt->enabled()) return;
        ddraw::SurfaceRequest p;
        p.name = "primary";
        p.caps = DDSCAPS_PRIMARYSURFACE;
        up = rt->createSurface(p, &primary) == DD_OK;
    }

    OverlayRig rig;
    Runtime* rt = nullptr;
    Surface* primary = nullptr;
    bool up = false;

    // An overlay (chain) of YUY2 surfaces; each buffer gets its own bars, written through Lock.
    Surface* overlayChain(DWORD width, DWORD height, DWORD backBuffers,
                          std::vector<std::vector<uint8_t>>* frames) {
        ddraw::SurfaceRequest r;
        r.name = "overlay";
        r.caps = DDSCAPS_OVERLAY | (backBuffers ? DDSCAPS_FLIP | DDSCAPS_COMPLEX : 0);
        r.width = width;
        r.height = height;
        r.format = yuy2Format();
        r.backBuffers = backBuffers;
        Surface* front = nullptr;
        EXPECT_EQ(rt->createSurface(r, &front), DD_OK);
        if (front == nullptr) return nullptr;
        const std::vector<Surface*> chain =
            front->chain.empty() ? std::vector<Surface*>{front} : front->chain;
        for (size_t i = 0; i < chain.size(); ++i) {
            Surface* s = chain[i];
            const uint32_t pitch = uint32_t(s->global.lPitch);
            std::vector<uint8_t> frame(size_t(pitch) * height);
            yuy2Bars(frame, width, height, pitch, unsigned(i) * 97);
            const ddraw::LockResult l = rt->lock(s);
            EXPECT_EQ(l.hr, DD_OK);
            if (l.bits != nullptr) std::copy(frame.begin(), frame.end(), l.bits);
            rt->unlock(s);
            frames->push_back(std::move(frame));
        }
        return front;
    }

    HRESULT show(Surface* s, RECTL src, RECTL dst, DWORD extra = 0) {
        ddraw::OverlayRequest q;
        q.overlay = s;
        q.source = src;
        q.dest = primary;
        q.destRect = dst;
        q.flags = DDOVER_SHOW | extra;
        return ddraw::updateOverlay(*rt, q);
    }

    // The reference for a buffer's pixels as shown through `s`'s records.
    platform::RgbImage expected(const Surface& s, const std::vector<uint8_t>& pixels, RECTL src,
                                RECTL dst, bool keyOn = false, DWORD key = 0) {
        Source view;
        view.global = s.global;
        view.pixels = pixels;
        view.yuy2 = true;
        return rig.expected(Output::Panel, view, src, dst, keyOn, key);
    }
};

// A chain of two: the back buffer is shaped like the front, and after each flip the panel shows
// the buffer flipped to.
TEST(OverlayRuntime, FlipChainShowsEachBufferInTurn) {
    DdRig d;
    ASSERT_TRUE(d.up) << d.rig.rig.m.lastError();
    d.rig.rig.move(400, 300);
    d.rig.paint();
    const ULONG key = 0x001F;
    d.rig.fill(rect(0, 0, 1024, 768), key);
    ASSERT_EQ(ddraw::setDestOverlayKey(*d.rt, d.primary, key), DD_OK);
    std::vector<std::vector<uint8_t>> frames;
    Surface* front = d.overlayChain(320, 240, 1, &frames);
    ASSERT_NE(front, nullptr);
    ASSERT_EQ(front->chain.size(), 2u);
    for (Surface* s : front->chain) {
        EXPECT_EQ(s->global.lPitch, 640);
        EXPECT_TRUE(s->shaped());
    }
    const uint32_t buffers[2] = {uint32_t(front->chain[0]->global.fpVidMem),
                                 uint32_t(front->chain[1]->global.fpVidMem)};
    ASSERT_NE(buffers[0], buffers[1]);
    const RECTL src = rect(0, 0, 320, 240), dst = rect(100, 80, 740, 560);
    ASSERT_EQ(d.show(front, src, dst, DDOVER_KEYDEST), DD_OK);
    EXPECT_EQ(ddraw::visibleOverlay(*d.rt), front);

    for (int flip = 0; flip <= 2; ++flip) {
        SCOPED_TRACE(testing::Message() << "after " << flip << " flips");
        const size_t shown = size_t(flip % 2);
        EXPECT_EQ(uint32_t(front->global.fpVidMem), buffers[shown]);
        EXPECT_EQ(d.rig.pdev().fpOverlay, buffers[shown]);
        const platform::RgbImage want = d.expected(*front, frames[shown], src, dst, true, key);
        EXPECT_EQ(firstDifference(d.rig.picture(Output::Panel), want), "");
        EXPECT_EQ(firstDifference(writeAndRead(d.rig, Output::Panel,
                                               "flip-" + std::to_string(flip) + ".png"),
                                  want),
                  "");
        // The other buffer is not what is shown.
        EXPECT_NE(firstDifference(d.rig.picture(Output::Panel),
                                  d.expected(*front, frames[1 - shown], src, dst, true, key)),
                  "");
        ASSERT_EQ(d.rt->flip(front), DD_OK);
    }
    EXPECT_TRUE(d.rt->problems().empty());
}

// The flip keeps the window where SetOverlayPosition put it, and so does a surface made while
// the overlay is shown.
TEST(OverlayRuntime, MovedWindowSurvivesFlipsAndNewSurfaces) {
    DdRig d;
    ASSERT_TRUE(d.up);
    d.rig.rig.move(0, 0);
    d.rig.paint();
    std::vector<std::vector<uint8_t>> frames;
    Surface* front = d.overlayChain(320, 240, 1, &frames);
    ASSERT_NE(front, nullptr);
    const RECTL src = rect(0, 0, 320, 240);
    ASSERT_EQ(d.show(front, src, rect(100, 50, 420, 290)), DD_OK);
    ASSERT_EQ(ddraw::setOverlayPosition(*d.rt, front, d.primary, 200, 120), DD_OK);
    const RECTL moved = rect(200, 120, 520, 360);

    std::vector<std::vector<uint8_t>> more;
    Surface* another = d.overlayChain(160, 120, 0, &more);
    ASSERT_NE(another, nullptr);
    d.rig.rig.move(700, 500); // re-placed by panning
    EXPECT_EQ(firstDifference(d.rig.picture(Output::Panel),
                              d.expected(*front, frames[0], src, moved)),
              "");
    ASSERT_EQ(d.rt->flip(front), DD_OK);
    EXPECT_EQ(firstDifference(d.rig.picture(Output::Panel),
                              d.expected(*front, frames[1], src, moved)),
              "");
}

// Destroying the visible overlay hides it first; disabling DirectDraw hides it too, so the next
// pointer move lights nothing over memory DirectDraw has taken back, and after enabling again
// the next show works.
TEST(OverlayRuntime, HiddenBeforeDestructionAndWhenDirectDrawGoes) {
    DdRig d;
    ASSERT_TRUE(d.up);
    d.rig.rig.move(0, 0);
    std::vector<std::vector<uint8_t>> frames;
    Surface* a = d.overlayChain(320, 240, 0, &frames);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(d.show(a, rect(0, 0, 320, 240), rect(0, 0, 320, 240)), DD_OK);
    ASSERT_TRUE(d.rig.panelOverlayOn());
    ASSERT_EQ(d.rt->destroySurface(a), DD_OK);
    EXPECT_FALSE(d.rig.panelOverlayOn());
    EXPECT_EQ(d.rig.pdev().fpOverlay, 0u);
    EXPECT_EQ(ddraw::visibleOverlay(*d.rt), nullptr);
    d.rig.rig.move(900, 700);
    EXPECT_FALSE(d.rig.panelOverlayOn());

    Surface* b = d.overlayChain(320, 240, 0, &frames);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(d.show(b, rect(0, 0, 320, 240), rect(500, 400, 820, 640)), DD_OK);
    EXPECT_TRUE(d.rig.panelOverlayOn());
    d.rig.rig.m.disableDirectDraw();
    EXPECT_FALSE(d.rig.panelOverlayOn());
    EXPECT_EQ(d.rig.pdev().fpOverlay, 0u);
    d.rig.rig.move(10, 10);
    d.rig.rig.move(1000, 760);
    EXPECT_FALSE(d.rig.panelOverlayOn());

    ASSERT_EQ(d.rig.rig.m.enableDirectDraw(), Runtime::State::On);
    d.rt = d.rig.rig.m.directDraw();
    ddraw::SurfaceRequest p;
    p.name = "primary";
    p.caps = DDSCAPS_PRIMARYSURFACE;
    ASSERT_EQ(d.rt->createSurface(p, &d.primary), DD_OK);
    frames.clear();
    Surface* c = d.overlayChain(320, 240, 0, &frames);
    ASSERT_NE(c, nullptr);
    const RECTL src = rect(0, 0, 320, 240), dst = rect(600, 400, 920, 640);
    ASSERT_EQ(d.show(c, src, dst), DD_OK);
    EXPECT_TRUE(d.rig.panelOverlayOn());
    EXPECT_EQ(firstDifference(d.rig.picture(Output::Panel), d.expected(*c, frames[0], src, dst)),
              "");
    // A hidden overlay cannot move; the runtime does not ask the driver.
    ASSERT_EQ(ddraw::updateOverlay(*d.rt, {c, src, d.primary, dst, DDOVER_HIDE, {}}), DD_OK);
    EXPECT_EQ(ddraw::setOverlayPosition(*d.rt, c, d.primary, 5, 5), DDERR_OVERLAYNOTVISIBLE);
    EXPECT_TRUE(d.rt->problems().empty());
}

} // namespace
} // namespace hlv::overlaytest
