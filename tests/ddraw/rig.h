// A booted notebook whose DirectDraw side the test drives by hand: the two DrvGetDirectDrawInfo
// calls, a heap built from the entry the driver filled, the callback tables, and surface records
// placed where the test wants them in video memory.
#pragma once

#include "ddi/ddraw.h"
#include "disp/ddraw/ddraw.h"
#include "disp/ddraw/ntcallbacks.h"
#include "disp/display/display.h"
#include "host/chip/chip.h"
#include "host/ddraw/heap.h"
#include "host/machine/machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace hlv::ddrawtest {

using machine::MachineConfig;

// Chip index, revision, mode.
inline MachineConfig notebook(unsigned chipIndex, unsigned revision, unsigned width,
                              unsigned height, unsigned bpp) {
    return MachineConfig::notebook().withChip(chipIndex, revision).withMode(width, height, bpp);
}

inline DDPIXELFORMAT rgbFormat(DWORD bits, DWORD r = 0, DWORD g = 0, DWORD b = 0) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_RGB;
    pf.dwRGBBitCount = bits;
    pf.dwRBitMask = r;
    pf.dwGBitMask = g;
    pf.dwBBitMask = b;
    return pf;
}
inline DDPIXELFORMAT fourccFormat(DWORD code) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_FOURCC;
    pf.dwFourCC = code;
    return pf;
}
inline DDPIXELFORMAT format565() { return rgbFormat(16, 0xF800, 0x07E0, 0x001F); }

// One DirectDraw surface as the runtime keeps it: local, global and more records, linked.
struct Surface {
    DD_SURFACE_GLOBAL gbl{};
    DD_SURFACE_MORE more{};
    DD_SURFACE_LOCAL lcl{};

    Surface() {
        lcl.lpGbl = &gbl;
        lcl.lpSurfMore = &more;
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
};

class Rig {
  public:
    explicit Rig(const MachineConfig& config = MachineConfig::notebook()) : m(config) {
        booted = m.boot();
        global.dhpdev = m.pdev();
    }
    ~Rig() { disable(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    machine::Machine m;
    bool booted = false;
    DD_DIRECTDRAW_GLOBAL global{};
    DD_HALINFO hal{};
    VIDEOMEMORY heapEntry{};
    DWORD fourcc[4] = {};
    DWORD numHeaps = 0, numFourCC = 0;
    DD_CALLBACKS callbacks{};
    DD_SURFACECALLBACKS surfaceCallbacks{};
    DD_PALETTECALLBACKS paletteCallbacks{};
    std::unique_ptr<ddraw::RectHeap> heap;

    PDEV& pdev() { return *m.pdev(); }
    chip::Chip& chip() { return m.chip(); }
    DHPDEV dhpdev() { return m.device().dhpdev; }

    BOOL getInfo(VIDEOMEMORY* list, DWORD* codes) {
        auto fn = m.entry<PFN_DrvGetDirectDrawInfo>(INDEX_DrvGetDirectDrawInfo);
        return fn(dhpdev(), &hal, &numHeaps, list, &numFourCC, codes);
    }

    // What the system does after DrvEnableSurface: counts, then lists, the heap, then the tables.
    bool enable() {
        hal = DD_HALINFO{};
        if (!getInfo(nullptr, nullptr) || numHeaps > 1 || numFourCC > 4) return false;
        hal = DD_HALINFO{};
        if (!getInfo(&heapEntry, fourcc)) return false;
        if (numHeaps == 1)
            heap = std::make_unique<ddraw::RectHeap>(heapEntry, DWORD(pdev().lDelta));
        auto fn = m.entry<PFN_DrvEnableDirectDraw>(INDEX_DrvEnableDirectDraw);
        enabled_ = fn(dhpdev(), &callbacks, &surfaceCallbacks, &paletteCallbacks) != FALSE;
        return enabled_;
    }
    void disable() {
        if (!enabled_) return;
        m.entry<PFN_DrvDisableDirectDraw>(INDEX_DrvDisableDirectDraw)(dhpdev());
        heap.reset();
        enabled_ = false;
    }

    // A surface record at an offset of the test's choosing (no heap involved).
    std::unique_ptr<Surface> place(FLATPTR offset, DWORD width, DWORD height, LONG pitch,
                                   const DDPIXELFORMAT& pf, DWORD caps = DDSCAPS_OFFSCREENPLAIN,
                                   bool shaped = false) {
        auto s = std::make_unique<Surface>();
        s->gbl.fpVidMem = offset;
        s->gbl.wWidth = width;
        s->gbl.wHeight = height;
        s->gbl.lPitch = pitch;
        s->gbl.ddpfSurface = pf;
        s->gbl.dwReserved1 = shaped ? 1 : 0;
        s->lcl.ddsCaps.dwCaps = caps;
        return s;
    }
    // The visible screen as the primary surface record (no pixel format of its own).
    std::unique_ptr<Surface> primary() {
        return place(0, DWORD(pdev().cxVisible), DWORD(pdev().cyVisible), pdev().lDelta,
                     DDPIXELFORMAT{}, DDSCAPS_PRIMARYSURFACE | DDSCAPS_VISIBLE);
    }
    // A surface of the screen's format on whole lines below the screen, starting `line` lines
    // below it.
    std::unique_ptr<Surface> below(LONG line, DWORD width, DWORD height) {
        const FLATPTR offset = FLATPTR(pdev().cyVisible + line) * FLATPTR(pdev().lDelta);
        return place(offset, width, height, pdev().lDelta, DDPIXELFORMAT{});
    }

    // The model's own view, without a read (the clock does not move).
    bool inRetrace() { return chip().inVerticalRetrace(); }
    uint64_t now() { return chip().clock().now(); }

  private:
    bool enabled_ = false;
};

inline std::string hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

} // namespace hlv::ddrawtest
