// DirectDraw enable: what the two DrvGetDirectDrawInfo calls report, the callback tables, the
// heap record's life, and the callbacks that take video memory back from device bitmaps.
#include "rig.h"

#include "disp/draw/heap.h"
#include "host/gre/surface.h"

namespace hlv::ddrawtest {
namespace {

// Boots a machine for each case and drives the driver's DirectDraw entry points through Rig, then
// compares the structures they fill with the PDEV. The order under test is getInfo with null
// lists, getInfo with real ones, the callback tables, then disable; Rig::enable runs the first
// three together, while some tests make the getInfo calls singly to look between them. The
// driver's heap record and the caller's heap entry are the state that links these calls.
// DeviceBitmaps puts bitmaps into the same video memory, so eviction, exclusive mode and disabling
// can be watched through iLocation.
TEST(DdEnable, TwoCallsDescribeOneHeapBelowTheScreen) {
    Rig rig; // CHIP_D, 4 MB, 1024 x 768 at 16 bpp
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    PDEV& pdev = rig.pdev();

    ASSERT_TRUE(rig.getInfo(nullptr, nullptr));
    EXPECT_EQ(rig.numHeaps, 1u);
    EXPECT_EQ(rig.numFourCC, 1u);
    ASSERT_NE(pdev.pDdHeapNode, nullptr);
    EXPECT_EQ(pdev.pvmDdHeap, nullptr);
    const VMBLOCK* node = pdev.pDdHeapNode;
    const uint64_t blocks = rig.m.engine().pool().stats().liveBlocks;

    rig.hal = DD_HALINFO{};
    ASSERT_TRUE(rig.getInfo(&rig.heapEntry, rig.fourcc));
    EXPECT_EQ(pdev.pDdHeapNode, node) << "the second call takes no second record";
    EXPECT_EQ(rig.m.engine().pool().stats().liveBlocks, blocks);
    // The driver keeps the address of the caller's entry, not a copy, so the entry has to stay in
    // place until DirectDraw is disabled.
    EXPECT_EQ(pdev.pvmDdHeap, &rig.heapEntry);

    const VIDEOMEMORY& e = rig.heapEntry;
    EXPECT_EQ(e.dwFlags, DWORD(VIDMEM_ISRECTANGULAR));
    // The heap starts at the first line under the visible screen: 768 lines of 2048 bytes put it
    // at offset 0x180000. Width is in bytes, two per pixel at 16 bpp, while height is in lines.
    EXPECT_EQ(e.fpStart, FLATPTR(768 * 2048));
    EXPECT_EQ(e.dwWidth, DWORD(pdev.cxVram) * 2);
    EXPECT_EQ(e.dwHeight, DWORD(pdev.cyVram - 768));
    EXPECT_EQ(e.ddsCaps.dwCaps, DWORD(DDSCAPS_OFFSCREENPLAIN));
    EXPECT_EQ(node->y, 768);
    EXPECT_EQ(node->cx, pdev.cxVram);
    EXPECT_EQ(node->pjBits, pdev.pjVram + 768 * 2048);
    EXPECT_EQ(rig.fourcc[0], DWORD(FOURCC_YUY2));

    const DD_HALINFO& h = rig.hal;
    EXPECT_EQ(h.dwSize, sizeof(DD_HALINFO));
    EXPECT_EQ(h.vmiData.fpPrimary, FLATPTR(0));
    EXPECT_EQ(h.vmiData.pvPrimary, pdev.pjVram);
    EXPECT_EQ(h.vmiData.dwDisplayWidth, 1024u);
    EXPECT_EQ(h.vmiData.dwDisplayHeight, 768u);
    EXPECT_EQ(h.vmiData.lDisplayPitch, 2048);
    EXPECT_EQ(h.vmiData.ddpfDisplay.dwSize, 32u);
    EXPECT_EQ(h.vmiData.ddpfDisplay.dwFlags, DWORD(DDPF_RGB));
    EXPECT_EQ(h.vmiData.ddpfDisplay.dwRGBBitCount, 16u);
    EXPECT_EQ(h.vmiData.ddpfDisplay.dwRBitMask, 0xF800u);
    EXPECT_EQ(h.vmiData.ddpfDisplay.dwGBitMask, 0x07E0u);
    EXPECT_EQ(h.vmiData.ddpfDisplay.dwBBitMask, 0x001Fu);
    EXPECT_EQ(h.vmiData.dwOffscreenAlign, 4u);
    EXPECT_EQ(h.vmiData.dwOverlayAlign, 8u);
    EXPECT_EQ(h.ddCaps.ddsCaps.dwCaps, 0x2D0u);
    EXPECT_EQ(h.ddCaps.dwFXCaps, 0x02AC0000u);
    EXPECT_EQ(h.ddCaps.dwMaxVisibleOverlays, 1u);
    // Stretch factors are in thousandths, so the overlay can go from its own size (1000) to eight
    // times that (8000).
    EXPECT_EQ(h.ddCaps.dwMinOverlayStretch, 1000u);
    EXPECT_EQ(h.ddCaps.dwMaxHwCodecStretch, 8000u);
}

// Expectations by chip and depth. An unrecognised chip gets no blit (no routine programs its
// engine), so it claims none.
TEST(DdEnable, CapabilitiesAndTablesByChipAndDepth) {
    // blt is a column of its own because caps does not settle it: CHIP_B at 24 bpp and the
    // unrecognised chip share 0x00427800, yet only CHIP_B offers the Blt callback.
    struct Row {
        const char* what;
        unsigned chipIndex, revision, bpp;
        DWORD caps, ckeyCaps, caps2;
        bool blt;
    };
    // Going from 16 to 24 bpp, CHIP_B and CHIP_C lose 0x04000000 from caps and 0x200 from
    // ckeyCaps, and CHIP_B loses 0x40 as well. The unrecognised chip reports the same words at
    // both depths.
    const Row rows[] = {
        {"CHIP_B 8", 2, 0, 8, 0x04427840, 0x310, 0x29000, true},
        {"CHIP_B 16", 3, 0, 16, 0x04427840, 0x310, 0x29000, true},
        {"CHIP_B 24", 4, 0, 24, 0x00427800, 0x110, 0x29000, true},
        {"CHIP_C 16", 5, 0, 16, 0x04427840, 0x310, 0x2903C, true},
        {"CHIP_C 24", 5, 0, 24, 0x00427840, 0x110, 0x2903C, true},
        {"CHIP_D 24", 6, 17, 24, 0x00427840, 0x110, 0x2903C, true},
        {"CHIP_G 8", 9, 0, 8, 0x04427840, 0x310, 0x2903C, true},
        {"unrecognised 16", 12, 0, 16, 0x00427800, 0x110, 0x29000, false},
        {"unrecognised 24", 12, 0, 24, 0x00427800, 0x110, 0x29000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig(notebook(row.chipIndex, row.revision, 640, 480, row.bpp));
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        ASSERT_TRUE(rig.enable());
        const DDNTCORECAPS& c = rig.hal.ddCaps;
        EXPECT_EQ(c.dwCaps, row.caps) << hex(c.dwCaps);
        EXPECT_EQ(c.dwCKeyCaps, row.ckeyCaps) << hex(c.dwCKeyCaps);
        EXPECT_EQ(c.dwCaps2, row.caps2) << hex(c.dwCaps2);
        const bool videoPort = row.caps2 == 0x2903C;
        EXPECT_EQ(c.dwMaxVideoPorts, videoPort ? 1u : 0u);
        // GetDriverInfo exactly where the video port is.
        EXPECT_EQ(rig.hal.GetDriverInfo != nullptr, videoPort);
        EXPECT_EQ(rig.hal.dwFlags & DDHALINFO_GETDRIVERINFOSET,
                  videoPort ? DWORD(DDHALINFO_GETDRIVERINFOSET) : 0u);

        const DD_CALLBACKS& cb = rig.callbacks;
        // Five bits are set, one for each of the five slots checked below, so another callback
        // would need both a new bit here and a new check.
        EXPECT_EQ(cb.dwFlags, 0x800000B2u);
        EXPECT_NE(cb.CreateSurface, nullptr);
        EXPECT_NE(cb.WaitForVerticalBlank, nullptr);
        EXPECT_NE(cb.CanCreateSurface, nullptr);
        EXPECT_NE(cb.GetScanLine, nullptr);
        EXPECT_NE(cb.MapMemory, nullptr);

        // Every announced slot is filled, and every filled slot announced.
        const DD_SURFACECALLBACKS& s = rig.surfaceCallbacks;
        const struct {
            DWORD flag;
            const void* slot;
        } slots[] = {
            {DDHAL_SURFCB32_DESTROYSURFACE, reinterpret_cast<const void*>(s.DestroySurface)},
            {DDHAL_SURFCB32_FLIP, reinterpret_cast<const void*>(s.Flip)},
            {DDHAL_SURFCB32_LOCK, reinterpret_cast<const void*>(s.Lock)},
            {DDHAL_SURFCB32_UNLOCK, reinterpret_cast<const void*>(s.Unlock)},
            {DDHAL_SURFCB32_BLT, reinterpret_cast<const void*>(s.Blt)},
            {DDHAL_SURFCB32_SETCOLORKEY, reinterpret_cast<const void*>(s.SetColorKey)},
            {DDHAL_SURFCB32_GETBLTSTATUS, reinterpret_cast<const void*>(s.GetBltStatus)},
            {DDHAL_SURFCB32_GETFLIPSTATUS, reinterpret_cast<const void*>(s.GetFlipStatus)},
            {DDHAL_SURFCB32_UPDATEOVERLAY, reinterpret_cast<const void*>(s.UpdateOverlay)},
            {DDHAL_SURFCB32_SETOVERLAYPOSITION,
             reinterpret_cast<const void*>(s.SetOverlayPosition)},
        };
        DWORD known = 0;
        for (const auto& slot : slots) {
            known |= slot.flag;
            // Comparing two booleans catches both mistakes, a flag over a null slot and a filled
            // slot without its flag. A flag missing from the table escapes this loop and is caught
            // by the check against known.
            EXPECT_EQ((s.dwFlags & slot.flag) != 0, slot.slot != nullptr) << hex(slot.flag);
        }
        EXPECT_EQ(s.dwFlags & ~known, 0u);
        EXPECT_EQ((s.dwFlags & DDHAL_SURFCB32_BLT) != 0, row.blt);
        EXPECT_EQ(s.dwFlags & DDHAL_SURFCB32_DESTROYSURFACE, DWORD(DDHAL_SURFCB32_DESTROYSURFACE));
    }
}

TEST(DdEnable, NoHeapRecordMeansNoHardwareUntilTheNextCall) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    PDEV& pdev = rig.pdev();
    // Use up the records at hand, so the next one needs a new chunk from the pool.
    std::vector<VMBLOCK*> taken;
    while (pdev.pvmbFreeNodes != nullptr) taken.push_back(pvmbNewNode(&pdev));
    // The next pool allocation fails, and with the free list drained that is the one the heap
    // record needs.
    rig.m.engine().pool().failures().failNth(1);
    // Lack of memory does not fail the call: it still returns TRUE and reports no hardware, no
    // heap and no FourCC codes.
    ASSERT_TRUE(rig.getInfo(nullptr, nullptr));
    EXPECT_EQ(rig.hal.ddCaps.dwCaps, DWORD(DDCAPS_NOHARDWARE));
    EXPECT_EQ(rig.numHeaps, 0u);
    EXPECT_EQ(rig.numFourCC, 0u);
    EXPECT_EQ(pdev.pDdHeapNode, nullptr);

    rig.hal = DD_HALINFO{};
    ASSERT_TRUE(rig.getInfo(nullptr, nullptr));
    EXPECT_EQ(rig.numHeaps, 1u);
    EXPECT_NE(pdev.pDdHeapNode, nullptr);
    EXPECT_EQ(rig.hal.ddCaps.dwCaps & DDCAPS_NOHARDWARE, 0u);
    // The drained records go back to the driver's free list while the surface, and with it their
    // chunks, still exists.
    for (VMBLOCK* node : taken) vFreeNode(&pdev, node);
}

// The heap record lives in a chunk of block records; when the surface goes, so do the chunks.
TEST(DdEnable, SurfaceDisableForgetsTheHeapRecord) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.getInfo(nullptr, nullptr));
    ASSERT_NE(rig.pdev().pDdHeapNode, nullptr);
    // The counting call alone created the record; DirectDraw was not enabled, so no disable call
    // comes first to clear it. Tearing down the surface must therefore reset the pointer itself,
    // or it would dangle into a released chunk.
    rig.m.disableSurface();
    EXPECT_EQ(rig.pdev().pDdHeapNode, nullptr);
    // A new surface and a new DirectDraw session start from scratch.
    ASSERT_TRUE(rig.m.enableSurface());
    ASSERT_TRUE(rig.enable());
    EXPECT_NE(rig.pdev().pDdHeapNode, nullptr);
    rig.disable();
    EXPECT_EQ(rig.pdev().pDdHeapNode, nullptr);
    EXPECT_EQ(rig.pdev().pvmDdHeap, nullptr);
    const machine::TeardownReport report = rig.m.shutdown();
    EXPECT_TRUE(report.clean()) << report.text();
}

// Makes device bitmaps through the driver's own entry point and deletes them when it goes out of
// scope. Declare it after the Rig it refers to, so that it is destroyed first, while the machine
// can still serve the delete calls.
class DeviceBitmaps {
  public:
    explicit DeviceBitmaps(Rig& rig) : rig_(rig) {}
    ~DeviceBitmaps() {
        for (HBITMAP h : made_) {
            gre::Surface* s = rig_.m.engine().surfaces().find(gre::toHsurf(h));
            // The driver's delete comes first because the dhsurf it needs is read from the engine
            // surface that the next line destroys.
            rig_.m.entry<PFN_DrvDeleteDeviceBitmap>(INDEX_DrvDeleteDeviceBitmap)(s->obj()->dhsurf);
            rig_.m.engine().surfaces().destroy(gre::toHsurf(h));
        }
    }
    // A device bitmap, or nullptr when the driver left it to the engine.
    const SURFREC* make(LONG cx, LONG cy) {
        auto fn = rig_.m.entry<PFN_DrvCreateDeviceBitmap>(INDEX_DrvCreateDeviceBitmap);
        HBITMAP h = fn(rig_.dhpdev(), SIZEL{cx, cy}, rig_.pdev().iBitmapFormat);
        if (h == nullptr) return nullptr;
        made_.push_back(h);
        gre::Surface* s = rig_.m.engine().surfaces().find(gre::toHsurf(h));
        // This is the driver's live record, not a snapshot, so the caller sees iLocation change
        // when the bitmap is moved. The pointer must not be used once this object is destroyed.
        return reinterpret_cast<const SURFREC*>(s->obj()->dhsurf);
    }

  private:
    Rig& rig_;
    std::vector<HBITMAP> made_;
};

TEST(DdEnable, FreeDriverMemoryAndExclusiveModeTakeVideoMemoryBack) {
    Rig rig(notebook(7, 0, 640, 480, 16));
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.enable());
    DeviceBitmaps bitmaps(rig);
    const SURFREC* older = bitmaps.make(64, 64);
    const SURFREC* newer = bitmaps.make(64, 64);
    ASSERT_TRUE(older != nullptr && newer != nullptr);
    ASSERT_EQ(older->iLocation, LOC_VIDEO);
    ASSERT_EQ(newer->iLocation, LOC_VIDEO);

    DD_FREEDRIVERMEMORYDATA fdm{};
    fdm.lpDD = &rig.global;
    // One call moves one bitmap: the heap held two blocks and is left with one.
    EXPECT_EQ(FreeDriverMemory(&fdm), DWORD(DDHAL_DRIVER_HANDLED));
    EXPECT_EQ(fdm.ddRVal, DD_OK);
    EXPECT_EQ(older->iLocation, LOC_SYSTEM) << "the oldest goes first";
    EXPECT_EQ(newer->iLocation, LOC_VIDEO);
    EXPECT_EQ(rig.heap->blocks().size(), 1u);

    DD_SETEXCLUSIVEMODEDATA sem{};
    sem.lpDD = &rig.global;
    // Entering exclusive mode moves out the bitmap that is left and makes the driver turn down new
    // ones until the mode is left again.
    sem.dwEnterExcl = 1;
    EXPECT_EQ(SetExclusiveMode(&sem), DWORD(DDHAL_DRIVER_HANDLED));
    EXPECT_EQ(sem.ddRVal, DD_OK);
    EXPECT_TRUE(rig.pdev().bDdExclusive);
    EXPECT_EQ(newer->iLocation, LOC_SYSTEM);
    EXPECT_TRUE(rig.heap->blocks().empty());
    EXPECT_EQ(bitmaps.make(64, 64), nullptr) << "no device bitmap enters video memory";

    // Set to success first, so the error has to come from this call. The callback still answers
    // handled, because the outcome travels in ddRVal.
    fdm.ddRVal = DD_OK;
    EXPECT_EQ(FreeDriverMemory(&fdm), DWORD(DDHAL_DRIVER_HANDLED));
    EXPECT_EQ(fdm.ddRVal, DDERR_OUTOFMEMORY) << "nothing left to evict";

    sem.dwEnterExcl = 0;
    EXPECT_EQ(SetExclusiveMode(&sem), DWORD(DDHAL_DRIVER_HANDLED));
    EXPECT_FALSE(rig.pdev().bDdExclusive);
    const SURFREC* after = bitmaps.make(64, 64);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->iLocation, LOC_VIDEO);

    // Disabling DirectDraw moves the bitmaps out while the heap still exists.
    rig.disable();
    // The record outlives the move to system memory, so it can still be read here; bitmaps deletes
    // it at the end of the test.
    EXPECT_EQ(after->iLocation, LOC_SYSTEM);
    EXPECT_EQ(rig.pdev().pvmDdHeap, nullptr);
    EXPECT_EQ(rig.pdev().pDdHeapNode, nullptr);
}

} // namespace
} // namespace hlv::ddrawtest
