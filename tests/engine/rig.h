// Test rig for the engine routines: a chip model on a current bus, a device record set up by
// hand the way surface enable leaves it, source bitmaps that end at an inaccessible page, and the
// graphics engine's renderer as the reference for the four operations the slots perform.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "disp/engine.h"
#include "disp/pdev.h"
#include "ddi/eng.h"
#include "host/chip/chip.h"
#include "host/gre/clip.h"
#include "host/gre/xlate.h"
#include "host/platform/bus.h"

namespace hlv::engine_test {

// Chip model code the driver derives from the miniport's chip index.
inline ULONG chipCodeFor(unsigned chipIndex) {
    switch (chipIndex) {
    case 1:
        return CHIP_A;
    case 2:
    case 3:
    case 4:
        return CHIP_B;
    case 5:
        return CHIP_C;
    case 6:
        return CHIP_D;
    case 7:
        return CHIP_E;
    case 8:
        return CHIP_F;
    case 9:
        return CHIP_G;
    default:
        return CHIP_UNKNOWN;
    }
}

inline ULONG modeBitsFor(ULONG cjPixel) {
    return cjPixel == 1 ? 8 : cjPixel == 2 ? 16 : 24;
}

// Bytes whose end touches a PROT_NONE page: a read past the last byte faults at once, in every
// build, not only under the address sanitizer.
class GuardedBytes {
  public:
    explicit GuardedBytes(size_t size) : size_(size) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t dataPages = (size + page - 1) / page;
        mapped_ = (dataPages + 1) * page;
        void* p =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base_ = static_cast<uint8_t*>(p);
        mprotect(base_ + dataPages * page, page, PROT_NONE);
        data_ = base_ + dataPages * page - size;
    }
    ~GuardedBytes() { munmap(base_, mapped_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t mapped_ = 0;
    size_t size_ = 0;
};

// A system-memory bitmap as the slots see it: pvScan0 is row 0, rows lDelta apart (negative for a
// bottom-up bitmap). Its last byte in memory is the last byte before the guard page.
struct HostBitmap {
    HostBitmap(LONG rows, LONG rowBytes, bool bottomUp)
        : rows(rows), stride(rowBytes), bytes(size_t(rows) * size_t(rowBytes)) {
        scan0 = bottomUp ? bytes.data() + size_t(rows - 1) * size_t(rowBytes) : bytes.data();
        lDelta = bottomUp ? -rowBytes : rowBytes;
        surf.pvScan0 = scan0;
        surf.lDelta = lDelta;
    }
    uint8_t* row(LONG y) { return scan0 + ptrdiff_t(y) * lDelta; }

    LONG rows;
    LONG stride;
    GuardedBytes bytes;
    uint8_t* scan0;
    LONG lDelta;
    SURFOBJ surf{};
};

// Where the drawing surface lies in video memory.
struct Surface {
    LONG x = 0, y = 0; // xDstOrg, yDstOrg
    LONG cx = 0, cy = 0;
};

struct Geometry {
    LONG cxVisible, cyVisible;
    LONG lDelta; // bytes
    size_t vramBytes;
};

class Rig {
  public:
    Rig(unsigned chipIndex, unsigned revision, ULONG cjPixel, const Geometry& geometry)
        : bus_(clock_), chip_(config(chipIndex, revision, geometry), clock_) {
        chip_.attach(bus_);
        current_ = std::make_unique<platform::BusGuard>(bus_);
        // Surface enable leaves the extended registers unlocked; GR40 lives behind the lock.
        chip_.setReg(chip::RegFile::GR, 0x09, chip::kUnlockValue);
        // Waits must really wait.
        chip_.engine().setBusyReads(3);

        pdev_.pjMmio = chip_.registerBlock();
        pdev_.pjVram = chip_.vramBase();
        pdev_.cjVideoMemory = ULONG(chip_.vramSize());
        pdev_.pjScratch = pdev_.pjVram + pdev_.cjVideoMemory - 2048;
        pdev_.lDelta = geometry.lDelta;
        pdev_.cjPixel = cjPixel;
        pdev_.cModeBits = modeBitsFor(cjPixel);
        pdev_.cxVisible = geometry.cxVisible;
        pdev_.cyVisible = geometry.cyVisible;
        pdev_.ulChipCode = chipCodeFor(chipIndex);
        pdev_.ulChipRevision = revision;
        pdev_.bHwOwned = TRUE;
        vEngineSelect(&pdev_);
    }
    ~Rig() { chip_.detach(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    PDEV* pdev() { return &pdev_; }
    chip::Chip& chip() { return chip_; }
    uint8_t* vram() { return chip_.vramBase(); }
    // Everything but the scratch area, which only the driver and the engine use.
    size_t drawableBytes() const { return chip_.vramSize() - 2048; }

    void setSurface(const Surface& s) {
        pdev_.xDstOrg = s.x;
        pdev_.yDstOrg = s.y;
    }

  private:
    static chip::ChipConfig config(unsigned chipIndex, unsigned revision, const Geometry& g) {
        chip::ChipConfig c;
        c.chipIndex = chipIndex;
        c.revision = revision;
        c.videoMemoryBytes = g.vramBytes;
        return c;
    }

    platform::Clock clock_;
    platform::Bus bus_;
    chip::Chip chip_;
    std::unique_ptr<platform::BusGuard> current_;
    PDEV pdev_{};
};

// ---- The operations the slots perform, and a reference for them ------------------------------

enum class Slot { SolidFill, MonoExpand, HostToScreen, ScreenCopy };

inline const char* slotName(Slot s) {
    switch (s) {
    case Slot::SolidFill:
        return "SolidFill";
    case Slot::MonoExpand:
        return "MonoExpand";
    case Slot::HostToScreen:
        return "HostToScreen";
    case Slot::ScreenCopy:
        return "ScreenCopy";
    }
    return "?";
}

struct Blt {
    Slot slot = Slot::SolidFill;
    std::vector<RECTL> rects;
    RECTL trg{};  // prclTrg: the unclipped target
    POINTL src{}; // pptlSrc: source point of trg's top-left corner
    ULONG rop4 = 0xCCCC;
    ULONG color = 0;              // solid fill
    ULONG fg = 0, bg = 0;         // colour expansion: pulXlate[1], pulXlate[0]
    HostBitmap* source = nullptr; // colour expansion and host transfers
};

inline std::string describe(const Blt& b) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s rop4=0x%04X trg=(%d,%d)-(%d,%d) src=(%d,%d) color=0x%06X fg=0x%06X "
                  "bg=0x%06X rects=%zu:",
                  slotName(b.slot), unsigned(b.rop4), b.trg.left, b.trg.top, b.trg.right,
                  b.trg.bottom, b.src.x, b.src.y, unsigned(b.color), unsigned(b.fg), unsigned(b.bg),
                  b.rects.size());
    std::string s = text;
    for (const RECTL& r : b.rects) {
        std::snprintf(text, sizeof text, " (%d,%d)-(%d,%d)", r.left, r.top, r.right, r.bottom);
        s += text;
    }
    return s;
}

// Calls the slot of the device record for the operation.
inline LONG runDriver(PDEV* ppdev, Blt& b) {
    RECTL* prcl = b.rects.data();
    LONG c = LONG(b.rects.size());
    switch (b.slot) {
    case Slot::SolidFill:
        return ppdev->pfnSolidFill(ppdev, c, prcl, b.rop4, b.color, nullptr);
    case Slot::MonoExpand: {
        ULONG xlate[2] = {b.bg, b.fg};
        XLATEOBJ xlo{};
        xlo.pulXlate = xlate;
        return ppdev->pfnMonoExpand(ppdev, c, prcl, b.rop4, &b.source->surf, &b.src, &b.trg, &xlo);
    }
    case Slot::HostToScreen:
        return ppdev->pfnHostToScreen(ppdev, c, prcl, b.rop4, &b.source->surf, &b.src, &b.trg,
                                      nullptr);
    case Slot::ScreenCopy:
        return ppdev->pfnScreenCopy(ppdev, c, prcl, b.rop4, &b.src, &b.trg);
    }
    return -2;
}

// ROP3 by its definition: bit (P * 4 + S * 2 + D) of the code is the result, bit by bit.
inline uint32_t rop3(unsigned code, uint32_t p, uint32_t s, uint32_t d) {
    uint32_t r = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if ((code >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return r;
}

// Frame buffer bytes as the reference sees them.
struct Frame {
    uint8_t* base;
    LONG lDelta;
    ULONG cjPixel;
    Surface surface;

    uint8_t* at(LONG x, LONG y) const {
        return base + ptrdiff_t(surface.y + y) * lDelta + ptrdiff_t(surface.x + x) * cjPixel;
    }
};

inline ULONG bitmapFormatFor(ULONG cjPixel) {
    return cjPixel == 1 ? BMF_8BPP : cjPixel == 2 ? BMF_16BPP : BMF_24BPP;
}

// The reference: the graphics engine's own renderer doing the same operation on `frame`, a copy
// of video memory. The slot's rectangles are the clip; a ROP4 0xCCAA (transparent expansion) is
// the mono bitmap as its own mask with SRCCOPY where it is 1 and the destination where it is 0.
inline bool referenceBlt(const Blt& b, const Frame& frame) {
    SURFOBJ trg{};
    trg.pvScan0 = frame.at(0, 0);
    trg.lDelta = frame.lDelta;
    trg.iBitmapFormat = bitmapFormatFor(frame.cjPixel);
    trg.sizlBitmap = SIZEL{frame.surface.cx, frame.surface.cy};
    trg.iType = STYPE_BITMAP;

    gre::Clip clip = gre::Clip::complex(gre::Region::fromRects(b.rects));
    RECTL trgRect = b.trg;
    POINTL src = b.src;
    SURFOBJ source{};
    if (b.source != nullptr) {
        source.pvScan0 = b.source->scan0;
        source.lDelta = b.source->lDelta;
        source.iType = STYPE_BITMAP;
        if (b.slot == Slot::MonoExpand) {
            source.iBitmapFormat = BMF_1BPP;
            source.sizlBitmap = SIZEL{b.source->stride * 8, b.source->rows};
        } else {
            source.iBitmapFormat = trg.iBitmapFormat;
            source.sizlBitmap = SIZEL{b.source->stride / LONG(frame.cjPixel), b.source->rows};
        }
    }
    switch (b.slot) {
    case Slot::SolidFill: {
        BRUSHOBJ brush{};
        brush.iSolidColor = b.color;
        return EngBitBlt(&trg, nullptr, nullptr, clip.obj(), nullptr, &trgRect, nullptr, nullptr,
                         &brush, nullptr, b.rop4);
    }
    case Slot::MonoExpand: {
        gre::Xlate xlate = gre::Xlate::fromMono(b.bg, b.fg);
        if (b.rop4 == 0xCCAA) {
            return EngBitBlt(&trg, &source, &source, clip.obj(), xlate.obj(), &trgRect, &src, &src,
                             nullptr, nullptr, 0xAACC);
        }
        return EngBitBlt(&trg, &source, nullptr, clip.obj(), xlate.obj(), &trgRect, &src, nullptr,
                         nullptr, nullptr, b.rop4);
    }
    case Slot::HostToScreen:
        return EngBitBlt(&trg, &source, nullptr, clip.obj(), nullptr, &trgRect, &src, nullptr,
                         nullptr, nullptr, b.rop4);
    case Slot::ScreenCopy:
        return EngBitBlt(&trg, &trg, nullptr, clip.obj(), nullptr, &trgRect, &src, nullptr, nullptr,
                         nullptr, b.rop4);
    }
    return false;
}

} // namespace hlv::engine_test
