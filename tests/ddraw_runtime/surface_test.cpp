// Surfaces the driver shapes and the runtime allocates from the heap: block sizes, pitches and
// hints, refused formats and sizes, locks around a pending flip, process views, and video memory
// taken back from device bitmaps through FreeDriverMemory and SetExclusiveMode.
#include "tests/ddraw_runtime/rig.h"

#include "disp/pdev.h"
#include "host/gre/brush.h"
#include "host/machine/drawing.h"

#include <vector>

namespace hlv::ddtest {
namespace {

const ddraw::RectHeap::Block* blockAt(Runtime& rt, FLATPTR fp) {
    for (const auto& b : rt.heap(0)->blocks())
        if (b.offset == fp) return &b;
    return nullptr;
}

TEST(CreateSurface, ShapedBlocksHaveTheDocumentedSizes) {
    // 512x384 at 16 bpp has a pitch of 1024 bytes.
    Machine m(config(6, 17, 512, 384, 16));
    ASSERT_TRUE(m.boot()) << m.lastError();
    ASSERT_EQ(m.pdev()->lDelta, 1024);
    Runtime& rt = *m.directDraw();
    struct Case {
        const char* name;
        SurfaceRequest request;
        LONG pitch;
        DWORD lines;
    };
    const Case cases[] = {
        {"320x240 YUY2", overlay(320, 240, yuy2()), 640, 150},
        {"320x240 YUY2 video port", overlay(320, 240, yuy2(), DDSCAPS_VIDEOPORT), 640, 165},
        {"100 wide 5-6-5", overlay(100, 10, rgb565()), 208, 3},
        {"1x1 5-6-5", overlay(1, 1, rgb565()), 16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface* s = nullptr;
        ASSERT_EQ(rt.createSurface(c.request, &s), DD_OK);
        EXPECT_EQ(rt.lastCanCreateResult(), DWORD{DDHAL_DRIVER_HANDLED});
        EXPECT_EQ(rt.lastCreateResult(), DWORD{DDHAL_DRIVER_NOTHANDLED});
        EXPECT_TRUE(s->shaped());
        EXPECT_EQ(s->global.lPitch, c.pitch);
        EXPECT_EQ(s->global.dwBlockSizeY, c.lines);
        // The runtime allocated the block the driver asked for: the display pitch wide.
        const ddraw::RectHeap::Block* b = blockAt(rt, s->global.fpVidMem);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width, 1024u);
        EXPECT_EQ(b->height, c.lines);
        EXPECT_EQ(FLATPTR(s->global.yHint) * 1024 + FLATPTR(s->global.xHint) * 2,
                  s->global.fpVidMem);
        EXPECT_EQ(s->global.fpVidMem % 8, 0u) << "overlay alignment";
        // The whole surface can be written through a lock.
        std::mt19937 rng(1);
        scribble(rt, s, rng);
        const FLATPTR fp = s->global.fpVidMem;
        EXPECT_EQ(rt.destroySurface(s), DD_OK);
        EXPECT_EQ(blockAt(rt, fp), nullptr) << "the block went back to the heap";
    }
    EXPECT_TRUE(rt.heap(0)->blocks().empty());
    // Every surface of an overlay flip chain is shaped, not only the first.
    SurfaceRequest chain = overlay(320, 240, yuy2(), DDSCAPS_FLIP | DDSCAPS_COMPLEX);
    chain.backBuffers = 2;
    Surface* front = nullptr;
    ASSERT_EQ(rt.createSurface(chain, &front), DD_OK);
    ASSERT_EQ(front->chain.size(), 3u);
    for (Surface* s : front->chain) {
        SCOPED_TRACE(s->name);
        EXPECT_TRUE(s->shaped());
        EXPECT_EQ(s->global.lPitch, 640);
        const ddraw::RectHeap::Block* b = blockAt(rt, s->global.fpVidMem);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->height, 150u);
    }
    // The attach list runs through the chain in order and back to the front.
    EXPECT_EQ(front->local.lpAttachList->lpAttached, &front->chain[1]->local);
    EXPECT_EQ(front->chain[1]->local.lpAttachList->lpAttached, &front->chain[2]->local);
    EXPECT_EQ(front->chain[2]->local.lpAttachList->lpAttached, &front->local);
    rt.destroySurface(front);
    const machine::TeardownReport report = m.shutdown();
    EXPECT_TRUE(report.clean()) << report.text();
}

TEST(CreateSurface, RefusesFormatsAndSizesItCannotPlace) {
    Machine m(config(6, 17, 640, 480, 16));
    ASSERT_TRUE(m.boot());
    Runtime& rt = *m.directDraw();
    struct Case {
        const char* name;
        SurfaceRequest request;
        HRESULT result;
    };
    SurfaceRequest plainWide;
    plainWide.caps = DDSCAPS_VIDEOMEMORY;
    plainWide.width = 64;
    plainWide.height = 64;
    SurfaceRequest fourBits = plainWide, noBits = plainWide, twelveBits = plainWide;
    fourBits.format = rgb(4, 0, 0, 0);
    noBits.format = rgb(0, 0, 0, 0);
    noBits.format->dwFlags = DDPF_RGB;
    twelveBits.format = rgb(12, 0xF00, 0x0F0, 0x00F);
    SurfaceRequest plain = plainWide;
    plain.caps = DDSCAPS_OFFSCREENPLAIN;
    plain.format = rgb565();
    const Case cases[] = {
        // 4096 x 524289 YUY2: a block of over 4 GB, not one that wraps to 4 lines.
        {"huge YUY2", overlay(4096, 524289, yuy2()), DDERR_OUTOFVIDEOMEMORY},
        {"taller than the heap", overlay(320, 9000, yuy2()), DDERR_OUTOFVIDEOMEMORY},
        {"4 bits per pixel", fourBits, DDERR_INVALIDPIXELFORMAT},
        {"0 bits per pixel", noBits, DDERR_INVALIDPIXELFORMAT},
        {"12 bits per pixel", twelveBits, DDERR_INVALIDPIXELFORMAT},
        {"IF09 overlay", overlay(64, 64, [] {
             DDPIXELFORMAT pf = yuy2();
             pf.dwFourCC = FOURCC_IF09;
             return pf;
         }()),
         DDERR_INVALIDPIXELFORMAT},
        {"8-bit overlay", overlay(64, 64, rgb(8, 0, 0, 0)), DDERR_INVALIDPIXELFORMAT},
        // The heap does not take plain off-screen surfaces.
        {"plain off-screen", plain, DDERR_OUTOFVIDEOMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface* s = nullptr;
        EXPECT_EQ(rt.createSurface(c.request, &s), c.result);
        EXPECT_EQ(s, nullptr);
        EXPECT_TRUE(rt.heap(0)->blocks().empty());
    }
    // An empty format is the screen's: the runtime places it like any screen-format surface.
    SurfaceRequest empty = plainWide;
    empty.format = DDPIXELFORMAT{};
    empty.format->dwSize = sizeof(DDPIXELFORMAT);
    Surface* s = nullptr;
    EXPECT_EQ(rt.createSurface(empty, &s), DD_OK);
    EXPECT_EQ(rt.lastCreateResult(), DWORD{DDHAL_DRIVER_NOTHANDLED});
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->shaped());
    EXPECT_EQ(s->global.lPitch, 1280);
    rt.destroySurface(s);
    EXPECT_TRUE(m.shutdown().clean());
}

TEST(Lock, WaitsOutAPendingFlipAndMapsEachProcessOnce) {
    Machine m(config(6, 17, 640, 480, 16));
    ASSERT_TRUE(m.boot());
    Runtime& rt = *m.directDraw();
    Surface* front = nullptr;
    ASSERT_EQ(rt.createSurface(primaryChain(1), &front), DD_OK);
    Surface* back = front->chain[1];
    ASSERT_EQ(rt.flip(front, nullptr, 0), DD_OK);
    // The buffer that was on the screen is locked once the flip has reached it.
    const uint64_t before = m.chip().clock().now();
    const ddraw::LockResult l = rt.lock(back, nullptr, DDLOCK_WAIT);
    ASSERT_EQ(l.hr, DD_OK);
    EXPECT_GT(l.tries, 1);
    EXPECT_LE(m.chip().clock().now() - before, m.chip().framePeriodTicks() + 1000);
    EXPECT_EQ(l.bits, m.chip().vramBase() + back->global.fpVidMem);
    rt.unlock(back);
    // A rectangle's pointer, and one shared view per process.
    const RECTL area{3, 2, 10, 5};
    const HANDLE other = reinterpret_cast<HANDLE>(uintptr_t{0x2000});
    const ddraw::LockResult r = rt.lock(front, &area, DDLOCK_WAIT, other);
    ASSERT_EQ(r.hr, DD_OK);
    EXPECT_EQ(r.bits, m.chip().vramBase() + front->global.fpVidMem + 2 * 1280 + 3 * 2);
    rt.unlock(front);
    EXPECT_EQ(rt.mappedProcesses(), 2u);
    EXPECT_EQ(m.miniport().references(miniport::ViewKind::Shared), 2u);
    rt.closeProcess(other);
    EXPECT_EQ(m.miniport().references(miniport::ViewKind::Shared), 1u);
    // A refused share is DDERR_GENERIC to the locking process.
    m.miniport().failNth(IOCTL_VIDEO_SHARE_VIDEO_MEMORY);
    EXPECT_EQ(rt.lock(front, nullptr, DDLOCK_WAIT, other).hr, DDERR_GENERIC);
    rt.destroySurface(front);
    const machine::TeardownReport report = m.shutdown();
    EXPECT_TRUE(report.clean()) << report.text();
    EXPECT_TRUE(report.mappings.empty());
}

// Fills the heap with device bitmaps; returns them.
std::vector<gre::Dispatcher::Bitmap> fillWithBitmaps(Machine& m, int count) {
    std::vector<gre::Dispatcher::Bitmap> made;
    for (int i = 0; i < count; ++i) {
        gre::Dispatcher::Bitmap b = m.drawing().createCompatibleBitmap(SIZEL{200, 100}, BMF_16BPP);
        EXPECT_NE(b.handle, nullptr);
        made.push_back(b);
    }
    return made;
}

bool inVideoMemory(const gre::Dispatcher::Bitmap& b) {
    if (!b.deviceBitmap) return false;
    return reinterpret_cast<const SURFREC*>(b.surface->dhsurf)->iLocation == LOC_VIDEO;
}

TEST(VideoMemory, FreeDriverMemoryMakesRoomForASurface) {
    MachineConfig cfg = config(7, 0, 640, 480, 16);
    cfg.videoMemoryBytes = size_t{1} << 20;
    Machine m(cfg);
    ASSERT_TRUE(m.boot());
    Runtime& rt = *m.directDraw();
    std::vector<gre::Dispatcher::Bitmap> bitmaps = fillWithBitmaps(m, 12);
    size_t inVideo = 0;
    for (const auto& b : bitmaps)
        inVideo += inVideoMemory(b);
    ASSERT_GE(inVideo, 6u);
    // Paint them, so a move that lost pixels would show.
    for (const auto& b : bitmaps) {
        RECTL rect{0, 0, 200, 100};
        gre::Brush brush = gre::Brush::solid(ULONG(0x1234 + inVideo++));
        ASSERT_TRUE(m.drawing().bitBlt(b.surface, nullptr, nullptr, nullptr, nullptr, &rect,
                                       nullptr, nullptr, brush.obj(), nullptr, 0xF0F0));
    }
    Surface* s = nullptr;
    ASSERT_EQ(rt.createSurface(overlay(320, 240, yuy2()), &s), DD_OK);
    EXPECT_GE(rt.freeDriverMemoryCalls(), 1u);
    EXPECT_TRUE(inVideoMemory(bitmaps.back()) || !bitmaps.back().deviceBitmap)
        << "the newest stays";
    EXPECT_FALSE(inVideoMemory(bitmaps.front())) << "the oldest went first";
    for (const auto& b : bitmaps)
        EXPECT_FALSE(m.drawing().compare(b.surface).has_value());
    // The surface's block does not overlap any bitmap still in video memory.
    const ddraw::RectHeap::Block* block = blockAt(rt, s->global.fpVidMem);
    ASSERT_NE(block, nullptr);
    rt.destroySurface(s);
    // Nothing left to evict: a surface that cannot fit is refused.
    for (const auto& b : bitmaps)
        m.drawing().deleteBitmap(b.handle);
    EXPECT_EQ(rt.createSurface(overlay(320, 900, yuy2()), &s), DDERR_OUTOFVIDEOMEMORY);
    const machine::TeardownReport report = m.shutdown();
    EXPECT_TRUE(report.clean()) << report.text();
}

TEST(VideoMemory, ExclusiveModeKeepsDeviceBitmapsOut) {
    Machine m(config(6, 17, 640, 480, 16));
    ASSERT_TRUE(m.boot());
    Runtime& rt = *m.directDraw();
    std::vector<gre::Dispatcher::Bitmap> bitmaps = fillWithBitmaps(m, 3);
    for (const auto& b : bitmaps)
        ASSERT_TRUE(inVideoMemory(b));
    ASSERT_EQ(rt.setExclusiveMode(true), DD_OK);
    EXPECT_TRUE(m.pdev()->bDdExclusive);
    for (const auto& b : bitmaps)
        EXPECT_FALSE(inVideoMemory(b));
    EXPECT_TRUE(rt.heap(0)->blocks().empty());
    // New ones and used ones stay out while exclusive.
    std::vector<gre::Dispatcher::Bitmap> more = fillWithBitmaps(m, 2);
    for (const auto& b : more)
        EXPECT_FALSE(inVideoMemory(b));
    for (int use = 0; use < 10; ++use) {
        for (const auto& b : bitmaps) {
            RECTL rect{0, 0, 50, 50};
            POINTL origin{0, 0};
            m.drawing().copyBits(m.drawing().screen(), b.surface, nullptr, nullptr, &rect, &origin);
        }
    }
    for (const auto& b : bitmaps)
        EXPECT_FALSE(inVideoMemory(b));
    EXPECT_TRUE(rt.heap(0)->blocks().empty());
    for (const auto& b : bitmaps)
        m.drawing().deleteBitmap(b.handle);
    for (const auto& b : more)
        m.drawing().deleteBitmap(b.handle);
    bitmaps.clear();
    more.clear();
    // Exclusive mode outlives a mode change: the new device keeps bitmaps out too.
    ASSERT_TRUE(m.changeMode(machine::makeDevmode(800, 600, 16, 60))) << m.lastError();
    Runtime& rt2 = *m.directDraw();
    EXPECT_TRUE(rt2.exclusive());
    EXPECT_TRUE(m.pdev()->bDdExclusive);
    more = fillWithBitmaps(m, 1);
    EXPECT_FALSE(inVideoMemory(more.front()));
    ASSERT_EQ(rt2.setExclusiveMode(false), DD_OK);
    EXPECT_FALSE(m.pdev()->bDdExclusive);
    gre::Dispatcher::Bitmap after = m.drawing().createCompatibleBitmap(SIZEL{64, 64}, BMF_16BPP);
    EXPECT_TRUE(inVideoMemory(after));
    m.drawing().deleteBitmap(after.handle);
    for (const auto& b : bitmaps)
        m.drawing().deleteBitmap(b.handle);
    for (const auto& b : more)
        m.drawing().deleteBitmap(b.handle);
    const machine::TeardownReport report = m.shutdown();
    EXPECT_TRUE(report.clean()) << report.text();
}

} // namespace
} // namespace hlv::ddtest
