// Device bitmaps in off-screen memory: when they are made or declined, where they go when the
// heap fills, how they come back, and what a mode switch or the loss of the DirectDraw heap does
// to them. Pixels are checked against the reference throughout.
#include "rig.h"

#include <algorithm>

namespace hlv::drawtest {
namespace {

// CHIP_E at 640x480, 16 bpp, in 1 MB: the heap below the screen holds 337 lines of 1280 bytes.
machine::MachineConfig smallHeap() {
    machine::MachineConfig c = notebook(7, 0, 640, 480, 16);
    c.videoMemoryBytes = size_t{1} << 20;
    return c;
}

const SURFREC* rec(const TestSurface& s) {
    return Rig::record(s.so);
}

// A copy of the bitmap onto the screen with a trivial translation: a source use that counts.
machine::DrawRecord copyToScreen(Rig& rig, TestSurface& s, bool viaCopyBits) {
    RECTL rect{10, 10, 10 + std::min<LONG>(s.so->sizlBitmap.cx, 60),
               10 + std::min<LONG>(s.so->sizlBitmap.cy, 40)};
    POINTL src{0, 0};
    if (viaCopyBits) {
        EXPECT_TRUE(
            rig.dispatcher().copyBits(rig.screen().so, s.so, nullptr, nullptr, &rect, &src));
    } else {
        EXPECT_TRUE(rig.dispatcher().bitBlt(rig.screen().so, s.so, nullptr, nullptr, nullptr, &rect,
                                            &src, nullptr, nullptr, nullptr, 0xCCCC));
    }
    EXPECT_FALSE(rig.difference(rig.screen().so, &rect).has_value()) << s.name;
    return rig.paths().last();
}

TEST(DeviceBitmap, MadeOnlyWhereTheDeviceCanKeepIt) {
    struct Row {
        const char* what;
        unsigned chipIndex, revision, bpp;
        SIZEL size;
        bool made;
        bool evicts; // the request pushed the bitmap made before it out of video memory
    };
    const Row rows[] = {
        {"8 x 8 is left to the engine", 7, 0, 16, {8, 8}, false, false},
        {"9 x 1", 7, 0, 16, {9, 1}, true, false},
        {"1 x 9", 7, 0, 16, {1, 9}, true, false},
        {"CHIP_D", 6, 17, 8, {64, 64}, true, false},
        {"CHIP_B", 2, 0, 16, {64, 64}, false, false},
        {"CHIP_C", 5, 0, 16, {64, 64}, false, false},
        {"unrecognised chip", 10, 0, 16, {64, 64}, false, false},
        {"24 bpp", 6, 17, 24, {64, 64}, false, false},
        // Sizes that cannot be a bitmap are declined before anything is evicted for them.
        {"no size", 7, 0, 16, {0, 64}, false, false},
        {"negative width", 7, 0, 16, {-5, 100}, false, false},
        {"byte count beyond 32 bits", 7, 0, 16, {70000, 70000}, false, false},
        // A size that fits 32 bits but not the heap evicts everything, then is declined.
        {"wider than the heap", 7, 0, 16, {0x7FFFFFFF, 1}, false, true},
    };
    for (const Row& row : rows) {
        Rig rig(notebook(row.chipIndex, row.revision, 640, 480, row.bpp));
        ASSERT_TRUE(rig.booted() && rig.heapInstalled()) << row.what;
        auto create = rig.machine().entry<PFN_DrvCreateDeviceBitmap>(INDEX_DrvCreateDeviceBitmap);
        auto remove = rig.machine().entry<PFN_DrvDeleteDeviceBitmap>(INDEX_DrvDeleteDeviceBitmap);
        TestSurface& before = rig.compatibleBitmap("before", SIZEL{32, 32});
        const bool eligible = Rig::isDeviceBitmap(before.so);
        HBITMAP h = nullptr;
        {
            machine::Machine::Activate active(rig.machine());
            h = create(rig.machine().device().dhpdev, row.size, rig.deviceFormat());
        }
        EXPECT_EQ(h != nullptr, row.made) << row.what;
        if (eligible) {
            EXPECT_EQ(Rig::inSystemMemory(before.so), row.evicts) << row.what;
        }
        if (h != nullptr) {
            gre::Surface* s = rig.machine().engine().surfaces().find(gre::toHsurf(h));
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->type(), STYPE_DEVBITMAP);
            EXPECT_TRUE(s->hooked(HOOK_SYNCHRONIZEACCESS | HOOK_BITBLT | HOOK_COPYBITS));
            machine::Machine::Activate active(rig.machine());
            remove(s->obj()->dhsurf);
            rig.machine().engine().surfaces().destroy(gre::toHsurf(h));
        }
        rig.deleteSurface(before);
        EXPECT_TRUE(rig.machine().offscreenHeap()->blocks().empty()) << row.what;
        const machine::TeardownReport report = rig.finish();
        EXPECT_TRUE(report.clean()) << row.what << "\n" << report.text();
    }
}

TEST(DeviceBitmap, DeclinedInOtherFormatsWithoutHardwareHeapOrWhileExclusive) {
    Rig rig(smallHeap());
    ASSERT_TRUE(rig.booted() && rig.heapInstalled());
    auto create = rig.machine().entry<PFN_DrvCreateDeviceBitmap>(INDEX_DrvCreateDeviceBitmap);
    const DHPDEV dhpdev = rig.machine().device().dhpdev;
    {
        machine::Machine::Activate active(rig.machine());
        EXPECT_EQ(create(dhpdev, SIZEL{32, 32}, BMF_8BPP), nullptr);
        rig.pdev()->bDdExclusive = TRUE;
        EXPECT_EQ(create(dhpdev, SIZEL{32, 32}, BMF_16BPP), nullptr);
        rig.pdev()->bDdExclusive = FALSE;
    }
    ASSERT_TRUE(rig.machine().assertMode(false));
    {
        machine::Machine::Activate active(rig.machine());
        EXPECT_EQ(create(dhpdev, SIZEL{32, 32}, BMF_16BPP), nullptr);
    }
    ASSERT_TRUE(rig.machine().assertMode(true));
    rig.machine().disableDirectDraw();
    {
        machine::Machine::Activate active(rig.machine());
        EXPECT_EQ(create(dhpdev, SIZEL{32, 32}, BMF_16BPP), nullptr);
    }
    const machine::TeardownReport report = rig.finish();
    EXPECT_TRUE(report.clean()) << report.text();
}

TEST(DeviceBitmap, FailedCreationGivesEverythingBack) {
    Rig rig(smallHeap());
    ASSERT_TRUE(rig.booted() && rig.heapInstalled());
    gre::Gre& engine = rig.machine().engine();
    auto create = rig.machine().entry<PFN_DrvCreateDeviceBitmap>(INDEX_DrvCreateDeviceBitmap);
    const DHPDEV dhpdev = rig.machine().device().dhpdev;
    // The record, the device bitmap and the association fail in turn.
    const std::function<void()> arm[] = {
        [&] { engine.pool().failures().failNth(1); },
        [&] { engine.surfaces().deviceBitmapFailures().failNth(1); },
        [&] { engine.surfaces().associateFailures().failNth(1); },
    };
    for (const auto& fail : arm) {
        const uint64_t blocksBefore = engine.pool().stats().liveBlocks;
        const ULONG generation = rig.pdev()->iHeapGeneration;
        fail();
        {
            machine::Machine::Activate active(rig.machine());
            EXPECT_EQ(create(dhpdev, SIZEL{40, 40}, BMF_16BPP), nullptr);
        }
        EXPECT_TRUE(rig.machine().offscreenHeap()->blocks().empty());
        EXPECT_EQ(engine.pool().stats().liveBlocks, blocksBefore);
        EXPECT_EQ(rig.pdev()->iHeapGeneration, generation + 1);
    }
    const machine::TeardownReport report = rig.finish();
    EXPECT_TRUE(report.clean()) << report.text();
}

TEST(DeviceBitmap, FullHeapEvictsOldestFirstAndKeepsThePixels) {
    Rig rig(smallHeap());
    ASSERT_TRUE(rig.booted() && rig.heapInstalled());
    std::mt19937 rng(7);
    // Three 640 x 100 bitmaps fill 300 of the 337 lines; each further one needs an eviction.
    std::vector<TestSurface*> made;
    for (int i = 0; i < 3; ++i) {
        made.push_back(&rig.compatibleBitmap("b" + std::to_string(i), SIZEL{640, 100}));
        ASSERT_TRUE(Rig::isDeviceBitmap(made.back()->so));
        rig.scribble(made.back()->so, rng);
    }
    // Using the oldest does not refresh its place.
    copyToScreen(rig, *made[0], false);
    const ULONG generation = rig.pdev()->iHeapGeneration;
    made.push_back(&rig.compatibleBitmap("b3", SIZEL{640, 100}));
    ASSERT_TRUE(Rig::isDeviceBitmap(made[3]->so));
    EXPECT_EQ(rec(*made[0])->iLocation, ULONG(LOC_SYSTEM));
    EXPECT_EQ(rec(*made[0])->cUsesLeft, 0);
    EXPECT_EQ(rec(*made[1])->iLocation, ULONG(LOC_VIDEO));
    EXPECT_EQ(rec(*made[2])->iLocation, ULONG(LOC_VIDEO));
    EXPECT_EQ(rig.pdev()->iHeapGeneration, generation + 1);
    // A bitmap that needs two blocks' room evicts the next two oldest.
    made.push_back(&rig.compatibleBitmap("b4", SIZEL{640, 200}));
    ASSERT_TRUE(Rig::isDeviceBitmap(made[4]->so));
    EXPECT_EQ(rec(*made[1])->iLocation, ULONG(LOC_SYSTEM));
    EXPECT_EQ(rec(*made[2])->iLocation, ULONG(LOC_SYSTEM));
    EXPECT_EQ(rec(*made[3])->iLocation, ULONG(LOC_VIDEO));
    EXPECT_EQ(rig.pdev()->iHeapGeneration, generation + 3);
    for (TestSurface* s : made) {
        EXPECT_FALSE(rig.difference(s->so).has_value()) << s->name;
    }
    // Larger than the whole heap: everything is evicted, then it is declined.
    TestSurface& huge = rig.compatibleBitmap("huge", SIZEL{640, 400});
    EXPECT_EQ(huge.so->iType, STYPE_BITMAP);
    EXPECT_TRUE(rig.machine().offscreenHeap()->blocks().empty());
    for (TestSurface* s : made) {
        EXPECT_FALSE(rig.difference(s->so).has_value()) << s->name;
    }
    const machine::TeardownReport report = rig.finish();
    EXPECT_TRUE(report.clean()) << report.text();
}

TEST(DeviceBitmap, SeventhUseAsSourceMovesItBack) {
    for (bool viaCopyBits : {false, true}) {
        Rig rig(smallHeap());
        ASSERT_TRUE(rig.booted() && rig.heapInstalled());
        std::mt19937 rng(3);
        TestSurface& s = rig.compatibleBitmap("moved", SIZEL{80, 50});
        rig.scribble(s.so, rng);
        ASSERT_TRUE(rig.moveToSystem(s.so));
        // A use with a translation does not count.
        {
            RECTL rect{0, 0, 20, 20};
            POINTL src{0, 0};
            gre::Xlate table = gre::Xlate::convert(gre::ColorFormat::rgb555(), rig.deviceColor());
            EXPECT_TRUE(rig.dispatcher().bitBlt(rig.screen().so, s.so, nullptr, nullptr,
                                                table.obj(), &rect, &src, nullptr, nullptr, nullptr,
                                                0xCCCC));
            EXPECT_EQ(rec(s)->cUsesLeft, 0);
        }
        const DrawPath fromSystem = viaCopyBits ? DrawPath::ProcessorCopy : DrawPath::HostToScreen;
        for (int use = 1; use <= 6; ++use) {
            EXPECT_EQ(copyToScreen(rig, s, viaCopyBits).path, fromSystem) << "use " << use;
            EXPECT_EQ(rec(s)->iLocation, ULONG(LOC_SYSTEM));
            EXPECT_EQ(rec(s)->cUsesLeft, 7 - use);
        }
        EXPECT_EQ(copyToScreen(rig, s, viaCopyBits).path, DrawPath::ScreenCopy);
        EXPECT_EQ(rec(s)->iLocation, ULONG(LOC_VIDEO));
        EXPECT_FALSE(rig.difference(s.so).has_value());
        const machine::TeardownReport report = rig.finish();
        EXPECT_TRUE(report.clean()) << report.text();
    }
}

TEST(DeviceBitmap, FailedMoveBackWaitsForTheGenerationToChange) {
    Rig rig(smallHeap());
    ASSERT_TRUE(rig.booted() && rig.heapInstalled());
    std::mt19937 rng(5);
    TestSurface& s = rig.compatibleBitmap("moved", SIZEL{80, 50});
    TestSurface& other = rig.compatibleBitmap("other", SIZEL{80, 50});
    rig.scribble(s.so, rng);
    ASSERT_TRUE(rig.moveToSystem(s.so));
    // Everything else in the heap is taken (by DirectDraw, say); a move back never evicts.
    ddraw::RectHeap& heap = *rig.machine().offscreenHeap();
    std::vector<FLATPTR> taken;
    while (FLATPTR fp = heap.allocate(64, 16, nullptr))
        taken.push_back(fp);
    for (int use = 1; use <= 9; ++use) {
        EXPECT_EQ(copyToScreen(rig, s, false).path, DrawPath::HostToScreen) << "use " << use;
    }
    EXPECT_EQ(rec(s)->iLocation, ULONG(LOC_SYSTEM));
    EXPECT_EQ(rec(s)->cUsesLeft, -2);
    EXPECT_EQ(rec(other)->iLocation, ULONG(LOC_VIDEO));
    // A block freed restarts the count; with room again the seventh use brings it back.
    for (FLATPTR fp : taken)
        heap.free(fp);
    rig.deleteSurface(other);
    for (int use = 1; use <= 6; ++use) {
        EXPECT_EQ(copyToScreen(rig, s, false).path, DrawPath::HostToScreen) << "use " << use;
    }
    EXPECT_EQ(rec(s)->cUsesLeft, 1);
    EXPECT_EQ(copyToScreen(rig, s, false).path, DrawPath::ScreenCopy);
    EXPECT_EQ(rec(s)->iLocation, ULONG(LOC_VIDEO));
    const machine::TeardownReport report = rig.finish();
    EXPECT_TRUE(report.clean()) << report.text();
}

TEST(DeviceBitmap, EveryBlockGivenBackCountsOneGeneration) {
    Rig rig(smallHeap());
    ASSERT_TRUE(rig.booted() && rig.heapInstalled());
    TestSurface& a = rig.compatibleBitmap("a", SIZEL{50, 50});
    TestSurface& b = rig.compatibleBitmap("b", SIZEL{50, 50});
    const ULONG g = rig.pdev()->iHeapGeneration;
    ASSERT_TRUE(rig.moveToSystem(a.so));
    EXPECT_EQ(rig.pdev()->iHeapGeneration, g + 1);
    rig.deleteSurface(a); // in system memory: no block
    EXPECT_EQ(rig.pdev()->iHeapGeneration, g + 1);
    rig.deleteSurface(b);
    EXPECT_EQ(rig.pdev()->iHeapGeneration, g + 2);
    const machine::TeardownReport report = rig.finish();
    EXPECT_TRUE(report.clean()) << report.text();
}

TEST(DeviceBitmap, LeavingTheModeMovesEveryBitmapOutOrFailsTheSwitch) {
    Rig rig(smallHeap());
    ASSERT_TRUE(rig.booted() && rig.heapInstalled());
    std::mt19937 rng(11);
    std::vector<TestSurface*> made;
    for (int i = 0; i < 3; ++i) {
        made.push_back(&rig.compatibleBitmap("b" + std::to_string(i), SIZEL{100, 60}));
        rig.scribble(made.back()->so, rng);
    }
    // The second move out cannot get its system-memory bitmap: the switch fails, the hardware
    // stays the driver's, and the bitmap that could not move stays in video memory intact.
    rig.machine().engine().surfaces().bitmapFailures().failNth(2);
    EXPECT_FALSE(rig.machine().assertMode(false));
    EXPECT_TRUE(rig.pdev()->bHwOwned);
    const auto inVideo = std::count_if(made.begin(), made.end(),
                                       [](TestSurface* s) { return !Rig::inSystemMemory(s->so); });
    EXPECT_EQ(inVideo, 1);
    for (TestSurface* s : made)
        EXPECT_FALSE(rig.difference(s->so).has_value()) << s->name;

    ASSERT_TRUE(rig.machine().assertMode(false));
    EXPECT_FALSE(rig.pdev()->bHwOwned);
    for (TestSurface* s : made) {
        EXPECT_TRUE(Rig::inSystemMemory(s->so)) << s->name;
        EXPECT_EQ(rec(*s)->cUsesLeft, 0);
    }
    EXPECT_TRUE(rig.machine().offscreenHeap()->blocks().empty());
    // Coming back moves nothing; the bitmaps return one by one through the countdown.
    ASSERT_TRUE(rig.machine().assertMode(true));
    for (TestSurface* s : made)
        EXPECT_TRUE(Rig::inSystemMemory(s->so)) << s->name;
    for (TestSurface* s : made)
        EXPECT_FALSE(rig.difference(s->so).has_value()) << s->name;
    const machine::TeardownReport report = rig.finish();
    EXPECT_TRUE(report.clean()) << report.text();
}

TEST(DeviceBitmap, DirectDrawGoingAwayMovesBitmapsOutFirst) {
    for (bool moveFails : {false, true}) {
        Rig rig(smallHeap());
        ASSERT_TRUE(rig.booted() && rig.heapInstalled());
        std::mt19937 rng(13);
        TestSurface& a = rig.compatibleBitmap("a", SIZEL{100, 60});
        TestSurface& b = rig.compatibleBitmap("b", SIZEL{100, 60});
        rig.scribble(a.so, rng);
        rig.scribble(b.so, rng);
        if (moveFails) rig.machine().engine().surfaces().bitmapFailures().failNth(1);
        rig.machine().disableDirectDraw();
        EXPECT_EQ(rig.pdev()->pvmDdHeap, nullptr);
        // The newest goes first; when its move fails it stays in video memory, never to be
        // freed into a heap that no longer exists.
        EXPECT_EQ(Rig::inSystemMemory(b.so), !moveFails);
        EXPECT_TRUE(Rig::inSystemMemory(a.so));
        if (moveFails) {
            EXPECT_EQ(rec(b)->pvmb->iState, ULONG(VMB_ORPHANED));
        }

        // Both still draw and read back correctly.
        for (TestSurface* s : {&a, &b}) {
            RECTL rect{5, 5, 60, 40};
            gre::Brush brush = gre::Brush::solid(0x1234);
            EXPECT_TRUE(rig.dispatcher().bitBlt(s->so, nullptr, nullptr, nullptr, nullptr, &rect,
                                                nullptr, nullptr, brush.obj(), nullptr, 0xF0F0));
            EXPECT_FALSE(rig.difference(s->so).has_value()) << s->name;
            copyToScreen(rig, *s, true);
        }
        // No bitmap comes back without a heap.
        for (int use = 0; use < 8; ++use)
            copyToScreen(rig, a, false);
        EXPECT_TRUE(Rig::inSystemMemory(a.so));
        // A new heap never receives the memory of a block from the old one: the orphan gets
        // another try at leaving first, and while it cannot, DirectDraw is offered no heap.
        if (moveFails) {
            rig.machine().engine().surfaces().bitmapFailures().failWithProbability(1.0, 1);
            EXPECT_EQ(rig.machine().enableDirectDraw(), ddraw::Runtime::State::NoHardware);
            EXPECT_FALSE(Rig::inSystemMemory(b.so));
            rig.machine().engine().surfaces().bitmapFailures().clear();
        }
        ASSERT_EQ(rig.machine().enableDirectDraw(), ddraw::Runtime::State::On);
        EXPECT_TRUE(Rig::inSystemMemory(b.so));
        EXPECT_FALSE(rig.difference(b.so).has_value());
        rig.deleteSurface(b);
        rig.deleteSurface(a);
        const machine::TeardownReport report = rig.finish();
        EXPECT_TRUE(report.clean()) << report.text();
    }
}

TEST(DeviceBitmap, LifecycleEndsWithNothingLeft) {
    Rig rig(smallHeap());
    ASSERT_TRUE(rig.booted() && rig.heapInstalled());
    std::mt19937 rng(17);
    // More bitmaps than one chunk of block records holds.
    std::vector<TestSurface*> small;
    for (int i = 0; i < 120; ++i)
        small.push_back(&rig.compatibleBitmap("s", SIZEL{9, 1}));
    for (TestSurface* s : small)
        ASSERT_TRUE(Rig::isDeviceBitmap(s->so));
    std::vector<TestSurface*> big;
    for (int i = 0; i < 4; ++i) {
        big.push_back(&rig.compatibleBitmap("big" + std::to_string(i), SIZEL{600, 100}));
        rig.scribble(big.back()->so, rng);
    }
    // The first big bitmaps were evicted to make room for the later ones; bring one back.
    TestSurface* evicted = nullptr;
    for (TestSurface* s : big) {
        if (Rig::inSystemMemory(s->so)) evicted = s;
    }
    ASSERT_NE(evicted, nullptr);
    for (TestSurface* s : small)
        rig.deleteSurface(*s);
    rig.deleteSurface(*big.back());
    for (int use = 0; use < 7; ++use)
        copyToScreen(rig, *evicted, false);
    EXPECT_FALSE(Rig::inSystemMemory(evicted->so));
    ASSERT_TRUE(rig.machine().assertMode(false));
    ASSERT_TRUE(rig.machine().assertMode(true));
    for (TestSurface* s : big) {
        if (s->so != nullptr) {
            EXPECT_FALSE(rig.difference(s->so).has_value()) << s->name;
        }
    }
    const machine::TeardownReport report = rig.finish();
    EXPECT_TRUE(report.clean()) << report.text();
    EXPECT_EQ(report.leakedBlocks(), 0u);
}

TEST(VideoMemoryHeap, PlacesRectanglesInTheEntrysAreaAndReportsStrayFrees) {
    gre::Gre engine;
    gre::Gre::Scope current(engine);
    VIDEOMEMORY entry{};
    entry.dwFlags = VIDMEM_ISRECTANGULAR;
    entry.fpStart = 600 * 2048;
    entry.dwWidth = 2000;
    entry.dwHeight = 100;
    auto heap = std::make_unique<ddraw::RectHeap>(entry, 2048);
    EXPECT_EQ(entry.lpHeap, heap->record());
    SURFACEALIGNMENT none{};
    // First fit, lowest line first; x offsets in whole dwords; offsets from video memory's start.
    const FLATPTR a = HeapVidMemAllocAligned(&entry, 1002, 60, &none, nullptr);
    const FLATPTR b = HeapVidMemAllocAligned(&entry, 996, 60, &none, nullptr);
    const FLATPTR c = HeapVidMemAllocAligned(&entry, 1998, 40, &none, nullptr);
    EXPECT_EQ(a, entry.fpStart);
    EXPECT_EQ(b, entry.fpStart + 1004);
    EXPECT_EQ(c, entry.fpStart + 60 * 2048);
    EXPECT_EQ(HeapVidMemAllocAligned(&entry, 4, 1, &none, nullptr), 0u); // full to the last line
    VidMemFree(heap->record(), b);
    EXPECT_EQ(HeapVidMemAllocAligned(&entry, 996, 60, &none, nullptr), b);
    EXPECT_TRUE(engine.faults().empty());
    VidMemFree(heap->record(), b + 4);
    EXPECT_EQ(engine.faults().count(gre::FaultKind::UnknownPointer), 1u);
    // Once the heap is gone, calls on it are faults and change nothing.
    VMEMHEAP* gone = heap->record();
    heap.reset();
    VidMemFree(gone, a);
    EXPECT_EQ(HeapVidMemAllocAligned(&entry, 4, 4, &none, nullptr), 0u);
    EXPECT_EQ(engine.faults().count(gre::FaultKind::UnknownPointer), 3u);
}

} // namespace
} // namespace hlv::drawtest
