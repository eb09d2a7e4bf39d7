// What the driver tells DirectDraw about the device, read by the runtime field by field and
// compared with a table written from the interface the driver promises: capabilities by chip
// and depth, the heap below the screen, the FOURCC list and the callback tables.
#include "tests/ddraw_runtime/rig.h"

#include "disp/draw/heap.h"

#include <vector>

namespace hlv::ddtest {
namespace {

enum Code { kUnrecognised = 0, kB, kC, kD, kE, kF, kG };

struct ChipRow {
    unsigned index, revision;
    Code code;
};
const ChipRow kChips[] = {{2, 0, kB},  {5, 0, kC},  {6, 16, kD}, {6, 17, kD},
                          {7, 0, kE},  {8, 0, kF},  {9, 0, kG},  {12, 0, kUnrecognised}};

// A field by name, to say which one differs.
struct Field {
    const char* name;
    uint64_t want, got;
};

void expectFields(const std::vector<Field>& fields, const std::string& where) {
    for (const Field& f : fields)
        EXPECT_EQ(f.got, f.want) << where << ": " << f.name;
}

uint64_t ptr(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

TEST(Capabilities, EveryFieldMatchesTheTableForEveryChipAndDepth) {
    constexpr DWORD kOverlayFlags =
        DDHAL_SURFCB32_SETCOLORKEY | DDHAL_SURFCB32_UPDATEOVERLAY | DDHAL_SURFCB32_SETOVERLAYPOSITION;
    for (const ChipRow& chip : kChips) {
        for (unsigned bpp : {8u, 16u, 24u}) {
            const MachineConfig cfg = config(chip.index, chip.revision, 640, 480, bpp);
            const std::string where = describe(cfg);
            SCOPED_TRACE(where);
            Machine m(cfg);
            ASSERT_TRUE(m.boot()) << m.lastError();
            ASSERT_TRUE(m.directDrawOn()) << m.lastError();
            Runtime& rt = *m.directDraw();
            const PDEV& pdev = *m.pdev();
            const DD_HALINFO& hal = rt.halInfo();
            const DD_SURFACECALLBACKS& scb = rt.surfaceCallbacks();
            const DD_CALLBACKS& cb = rt.callbacks();
            const DWORD cj = bpp / 8;
            const bool cPlus = chip.code >= kC;
            const VIDEO_MODE_INFORMATION& mode = m.miniport().modes()[*m.miniport().currentMode()];

            // An unrecognised chip's blits are the implementer's choice: a Blt routine with the
            // table's capabilities, or neither the routine nor any blit capability.
            const bool blt = scb.Blt != nullptr;
            if (chip.code != kUnrecognised) {
                EXPECT_TRUE(blt);
            }
            DWORD caps = cj < 3 ? 0x04427840u : cPlus ? 0x00427840u : 0x00427800u;
            DWORD ckey = cj < 3 ? 0x310u : 0x110u;
            if (!blt) {
                caps &= ~DWORD{DDCAPS_BLT | DDCAPS_BLTCOLORFILL};
                ckey &= ~DWORD{DDCKEYCAPS_SRCBLT};
            }

            // The record starts zeroed; what the driver does not name stays 0.
            DD_HALINFO want{};
            want.dwSize = sizeof(DD_HALINFO); // the host record's byte count
            VIDEOMEMORYINFO& vmi = want.vmiData;
            vmi.pvPrimary = m.chip().vramBase();
            vmi.dwDisplayWidth = 640;
            vmi.dwDisplayHeight = 480;
            vmi.lDisplayPitch = LONG(mode.ScreenStride);
            vmi.ddpfDisplay.dwSize = 32;
            vmi.ddpfDisplay.dwFlags = bpp == 8 ? 0x60 : 0x40;
            vmi.ddpfDisplay.dwRGBBitCount = bpp;
            vmi.ddpfDisplay.dwRBitMask = pdev.flRed;
            vmi.ddpfDisplay.dwGBitMask = pdev.flGreen;
            vmi.ddpfDisplay.dwBBitMask = pdev.flBlue;
            vmi.dwOffscreenAlign = 4;
            vmi.dwOverlayAlign = 8;
            DDNTCORECAPS& c = want.ddCaps;
            c.dwCaps = caps;
            c.dwCKeyCaps = ckey;
            c.dwFXCaps = 0x02AC0000;
            c.dwCaps2 = 0x29000 | (cPlus ? 0x3C : 0);
            c.ddsCaps.dwCaps = 0x2D0;
            c.dwMaxVisibleOverlays = 1;
            c.dwMinOverlayStretch = c.dwMinLiveVideoStretch = c.dwMinHwCodecStretch = 1000;
            c.dwMaxOverlayStretch = c.dwMaxLiveVideoStretch = c.dwMaxHwCodecStretch = 8000;
            c.dwMaxVideoPorts = cPlus ? 1 : 0;
            // GetDriverInfo comes with its routine (CHIP_C and later only).
            if (cPlus && hal.GetDriverInfo != nullptr) {
                want.GetDriverInfo = hal.GetDriverInfo;
                want.dwFlags = DDHALINFO_GETDRIVERINFOSET;
            }
            if (bpp > 8) {
                // Direct colour: the masks the mode has.
                EXPECT_EQ(pdev.flRed, mode.RedMask);
                EXPECT_EQ(pdev.flGreen, mode.GreenMask);
                EXPECT_EQ(pdev.flBlue, mode.BlueMask);
            }
            EXPECT_EQ(std::memcmp(&hal.vmiData, &want.vmiData, sizeof want.vmiData), 0)
                << "vmiData";
            expectFields(
                {{"dwSize", want.dwSize, hal.dwSize},
                 {"fpPrimary", want.vmiData.fpPrimary, hal.vmiData.fpPrimary},
                 {"pvPrimary", ptr(want.vmiData.pvPrimary), ptr(hal.vmiData.pvPrimary)},
                 {"lDisplayPitch", DWORD(want.vmiData.lDisplayPitch), DWORD(hal.vmiData.lDisplayPitch)},
                 {"ddpfDisplay.dwFlags", want.vmiData.ddpfDisplay.dwFlags,
                  hal.vmiData.ddpfDisplay.dwFlags},
                 {"dwRGBBitCount", bpp, hal.vmiData.ddpfDisplay.dwRGBBitCount},
                 {"dwCaps", c.dwCaps, hal.ddCaps.dwCaps},
                 {"dwCaps2", c.dwCaps2, hal.ddCaps.dwCaps2},
                 {"dwCKeyCaps", c.dwCKeyCaps, hal.ddCaps.dwCKeyCaps},
                 {"dwFXCaps", c.dwFXCaps, hal.ddCaps.dwFXCaps},
                 {"ddsCaps", c.ddsCaps.dwCaps, hal.ddCaps.ddsCaps.dwCaps},
                 {"dwMaxVideoPorts", c.dwMaxVideoPorts, hal.ddCaps.dwMaxVideoPorts},
                 {"dwCurrVideoPorts", 0, hal.ddCaps.dwCurrVideoPorts},
                 {"dwFlags", want.dwFlags, hal.dwFlags},
                 {"GetDriverInfo", ptr(reinterpret_cast<const void*>(want.GetDriverInfo)),
                  ptr(reinterpret_cast<const void*>(hal.GetDriverInfo))}},
                where);
            EXPECT_EQ(std::memcmp(&hal.ddCaps, &want.ddCaps, sizeof want.ddCaps), 0)
                << "ddCaps beyond the named fields";
            EXPECT_EQ(std::memcmp(&hal, &want, sizeof want), 0) << "DD_HALINFO as a whole";

            // The first call, with NULL lists, gave the counts and the same picture.
            EXPECT_EQ(rt.firstHeapCount(), 1u);
            EXPECT_EQ(rt.firstFourCCCount(), 1u);
            EXPECT_EQ(std::memcmp(&rt.firstHalInfo().ddCaps, &want.ddCaps, sizeof want.ddCaps), 0);

            // The heap: the whole bitmap width below the screen, down to the last usable line.
            ASSERT_EQ(rt.heapList().size(), 1u);
            const VIDEOMEMORY& heap = rt.heapList()[0];
            EXPECT_EQ(heap.dwFlags, DWORD{VIDMEM_ISRECTANGULAR});
            EXPECT_EQ(heap.fpStart, FLATPTR(480) * mode.ScreenStride);
            EXPECT_EQ(DWORD(rt.heap(0)->width()), DWORD(pdev.cxVram) * cj);
            EXPECT_EQ(rt.heap(0)->height(), DWORD(pdev.cyVram - 480));
            EXPECT_EQ(heap.ddsCaps.dwCaps, DWORD{DDSCAPS_OFFSCREENPLAIN});
            EXPECT_EQ(heap.ddsCapsAlt.dwCaps, 0u);
            EXPECT_EQ(pdev.pvmDdHeap, &rt.heapList()[0]) << "the driver keeps the listed entry";
            // The usable lines end before the scratch area and the pointer image.
            EXPECT_LE(uint64_t(pdev.cyVram) * mode.ScreenStride, mode.VideoMemoryBitmapHeight *
                                                                      uint64_t(mode.ScreenStride));
            ASSERT_EQ(rt.fourCCs().size(), 1u);
            EXPECT_EQ(rt.fourCCs()[0], 0x32595559u);

            // DD_CALLBACKS: five slots, announced exactly.
            EXPECT_EQ(cb.dwFlags, 0x800000B2u);
            EXPECT_EQ(cb.dwSize, 0u);
            EXPECT_NE(cb.CreateSurface, nullptr);
            EXPECT_NE(cb.WaitForVerticalBlank, nullptr);
            EXPECT_NE(cb.CanCreateSurface, nullptr);
            EXPECT_NE(cb.GetScanLine, nullptr);
            EXPECT_NE(cb.MapMemory, nullptr);
            EXPECT_EQ(cb.DestroyDriver, nullptr);
            EXPECT_EQ(cb.SetColorKey, nullptr);
            EXPECT_EQ(cb.SetMode, nullptr);
            EXPECT_EQ(cb.CreatePalette, nullptr);

            // DD_SURFACECALLBACKS: 0xF7B; the overlay's three come with the overlay's routines.
            const bool overlay = scb.UpdateOverlay != nullptr;
            DWORD surfaceFlags = 0xF7B & ~(overlay ? 0u : kOverlayFlags);
            if (!blt) surfaceFlags &= ~DWORD{DDHAL_SURFCB32_BLT};
            EXPECT_EQ(scb.dwFlags, surfaceFlags);
            EXPECT_EQ(scb.dwSize, 0u);
            ASSERT_NE(scb.DestroySurface, nullptr);
            ASSERT_NE(scb.Unlock, nullptr);
            {
                // Both leave the work to DirectDraw and touch nothing.
                Machine::Activate active(m);
                DD_DESTROYSURFACEDATA destroy;
                std::memset(&destroy, 0xA5, sizeof destroy);
                destroy.lpDD = rt.global();
                const DD_DESTROYSURFACEDATA destroyBefore = destroy;
                EXPECT_EQ(scb.DestroySurface(&destroy), DWORD{DDHAL_DRIVER_NOTHANDLED});
                EXPECT_EQ(std::memcmp(&destroy, &destroyBefore, sizeof destroy), 0);
                DD_UNLOCKDATA unlock;
                std::memset(&unlock, 0xA5, sizeof unlock);
                unlock.lpDD = rt.global();
                const DD_UNLOCKDATA unlockBefore = unlock;
                EXPECT_EQ(scb.Unlock(&unlock), DWORD{DDHAL_DRIVER_NOTHANDLED});
                EXPECT_EQ(std::memcmp(&unlock, &unlockBefore, sizeof unlock), 0);
            }
            EXPECT_NE(scb.Flip, nullptr);
            EXPECT_NE(scb.Lock, nullptr);
            EXPECT_NE(scb.GetBltStatus, nullptr);
            EXPECT_NE(scb.GetFlipStatus, nullptr);
            EXPECT_EQ(scb.SetClipList, nullptr);
            EXPECT_EQ(scb.AddAttachedSurface, nullptr);
            EXPECT_EQ(scb.reserved4, nullptr);
            EXPECT_EQ(scb.SetPalette, nullptr);
            if (overlay) {
                EXPECT_NE(scb.SetColorKey, nullptr);
                EXPECT_NE(scb.SetOverlayPosition, nullptr);
            }
            const DD_PALETTECALLBACKS& pcb = rt.paletteCallbacks();
            EXPECT_EQ(pcb.dwSize | pcb.dwFlags, 0u);
            EXPECT_EQ(pcb.DestroyPalette, nullptr);
            EXPECT_EQ(pcb.SetEntries, nullptr);

            // No announced slot is empty (the runtime records it as a problem).
            EXPECT_TRUE(rt.problems().empty()) << rt.problems().front();
            const machine::TeardownReport report = m.shutdown();
            EXPECT_TRUE(report.clean()) << report.text();
        }
    }
}

// The blit routine follows the engine generation: one for CHIP_D and later.
TEST(Capabilities, LaterChipsShareTheirBlitRoutine) {
    std::vector<void*> routines;
    for (unsigned index : {6u, 7u, 8u, 9u}) {
        Machine m(config(index, 17, 640, 480, 16));
        ASSERT_TRUE(m.boot());
        routines.push_back(reinterpret_cast<void*>(m.directDraw()->surfaceCallbacks().Blt));
        m.shutdown();
    }
    for (void* r : routines)
        EXPECT_EQ(r, routines.front());
}

// No block record to describe the heap: DDCAPS_NOHARDWARE, no heap and no FOURCC code; nothing
// changes, so the next enable succeeds.
TEST(Capabilities, NoHeapRecordMeansNoHardwareAndTheNextCallSucceeds) {
    for (unsigned chip : {2u, 6u}) {
        SCOPED_TRACE(chip);
        MachineConfig cfg = config(chip, 17, 640, 480, 16);
        cfg.directDraw = false;
        Machine m(cfg);
        ASSERT_TRUE(m.boot());
        // Take every spare block record, so the heap's needs a fresh allocation; make it fail.
        std::vector<VMBLOCK*> taken;
        {
            Machine::Activate active(m);
            while (m.pdev()->pvmbFreeNodes != nullptr)
                taken.push_back(pvmbNewNode(m.pdev()));
        }
        m.engine().pool().failures().failNth(1);
        EXPECT_EQ(m.enableDirectDraw(), Runtime::State::NoHardware);
        Runtime& rt = *m.directDraw();
        EXPECT_EQ(rt.firstHalInfo().ddCaps.dwCaps, DWORD{DDCAPS_NOHARDWARE});
        EXPECT_EQ(rt.firstHeapCount(), 0u);
        EXPECT_EQ(rt.firstFourCCCount(), 0u);
        EXPECT_EQ(m.pdev()->pDdHeapNode, nullptr);
        EXPECT_EQ(m.pdev()->pvmDdHeap, nullptr);
        EXPECT_EQ(m.engine().pool().failures().injected(), 1u);
        EXPECT_EQ(m.enableDirectDraw(), Runtime::State::On);
        EXPECT_NE(m.pdev()->pDdHeapNode, nullptr);
        EXPECT_EQ(rt.heapList().size(), 1u);
        {
            Machine::Activate active(m);
            for (VMBLOCK* node : taken)
                vFreeNode(m.pdev(), node);
        }
        const machine::TeardownReport report = m.shutdown();
        EXPECT_TRUE(report.clean()) << report.text();
    }
}

} // namespace
} // namespace hlv::ddtest
