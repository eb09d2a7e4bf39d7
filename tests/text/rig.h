// A booted notebook for text tests: the engine's dispatcher (through the path log, which tells
// whether a call stayed on the 2D engine or went to EngTextOut) with the reference beside it, and
// drawing targets: the screen, and device bitmaps in video and in system memory, each filled with
// random pixels that its mirror in the reference copies.
#pragma once

#include "ddi/eng.h"
#include "disp/draw/heap.h"
#include "host/gre/dispatch.h"
#include "host/gre/font.h"
#include "host/machine/machine.h"
#include "host/machine/paths.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

namespace hlv::text_test {

struct Notebook {
    const char* name;
    unsigned chipIndex, revision, bitsPerPixel;
    unsigned refreshHz = 60; // 16 bpp at 75 Hz is the 5-5-5 mode
    // Text stays on the engine at this depth: every chip but at 24 bpp, where only CHIP_D from
    // revision 17 expands colour into 3-byte pixels for it.
    bool textOnEngine = true;
    // The driver makes device bitmaps (CHIP_D and later, not at 24 bpp).
    bool deviceBitmaps = false;
};

inline void PrintTo(const Notebook& n, std::ostream* os) {
    *os << n.name;
}

enum class Where { Screen, VideoBitmap, SystemBitmap };

inline const char* whereName(Where w) {
    return w == Where::Screen        ? "screen"
           : w == Where::VideoBitmap ? "bitmap in video memory"
                                     : "bitmap in system memory";
}

// A surface the dispatcher draws on, with a view of its real pixels.
struct Target {
    Where where = Where::Screen;
    SURFOBJ* real = nullptr;
    SURFOBJ view{};            // video memory, for the screen and a bitmap there
    SURFOBJ* system = nullptr; // the system-memory bitmap of a bitmap moved there
    HBITMAP handle = nullptr;
    LONG cx = 0, cy = 0;
    RECTL bounds() const { return RECTL{0, 0, cx, cy}; }
    SURFOBJ* pixels() { return system != nullptr ? system : &view; }
};

class TextMachine {
  public:
    explicit TextMachine(const Notebook& n) : machine_(config(n)) {
        if (!machine_.boot()) return;
        paths_ = std::make_unique<machine::PathLog>(machine_);
        dispatcher_ =
            std::make_unique<gre::Dispatcher>(paths_->functions(), machine_.engine().surfaces());
        dispatcher_->setReference(&reference_);
        booted_ = true;
    }
    ~TextMachine() { releaseBitmaps(); }

    // Device bitmaps deleted, the heap removed, the device shut down: what is left behind.
    machine::TeardownReport finish() {
        releaseBitmaps();
        if (heapInstalled_) machine_.disableDirectDraw();
        heapInstalled_ = false;
        return machine_.shutdown();
    }
    TextMachine(const TextMachine&) = delete;
    TextMachine& operator=(const TextMachine&) = delete;

    bool booted() const { return booted_; }
    const std::string& error() const { return machine_.lastError(); }
    machine::Machine& machine() { return machine_; }
    PDEV* pdev() { return machine_.pdev(); }
    gre::Dispatcher& dispatcher() { return *dispatcher_; }
    gre::Reference& reference() { return reference_; }
    machine::PathLog& paths() { return *paths_; }

    Target screen() {
        Target t;
        t.where = Where::Screen;
        t.real = machine_.primarySurface();
        t.cx = t.real->sizlBitmap.cx;
        t.cy = t.real->sizlBitmap.cy;
        t.view = videoView(pdev()->pjVram, t.cx, t.cy);
        reference_.mirror(t.real);
        return t;
    }

    // A device bitmap; nullopt-like (real == nullptr) when the driver does not make one.
    Target deviceBitmap(LONG cx, LONG cy, bool inSystemMemory) {
        Target t;
        if (!heapInstalled_)
            heapInstalled_ = machine_.enableDirectDraw() == ddraw::Runtime::State::On;
        gre::Dispatcher::Bitmap b = dispatcher_->createCompatibleBitmap(
            machine_.device().dhpdev, SIZEL{cx, cy}, pdev()->iBitmapFormat);
        if (!b.deviceBitmap) {
            if (b.handle != nullptr) dispatcher_->deleteBitmap(b.handle);
            return t;
        }
        auto* rec = reinterpret_cast<SURFREC*>(b.surface->dhsurf);
        if (inSystemMemory && pvmMoveToSystem(pdev(), rec->pvmb) == nullptr) {
            dispatcher_->deleteBitmap(b.handle);
            return t;
        }
        t.where = inSystemMemory ? Where::SystemBitmap : Where::VideoBitmap;
        t.real = b.surface;
        t.handle = b.handle;
        t.cx = cx;
        t.cy = cy;
        if (rec->iLocation == LOC_SYSTEM) {
            t.system = rec->pso;
        } else {
            t.view = videoView(rec->pvmb->pjBits, cx, cy);
        }
        bitmaps_.push_back(t);
        return t;
    }

    // Random pixels on the target, and the same in its mirror.
    void randomize(Target& t, std::mt19937& rng) {
        const int bytes = int(pdev()->cjPixel);
        for (LONG y = 0; y < t.cy; ++y) {
            auto* row =
                static_cast<uint8_t*>(t.pixels()->pvScan0) + ptrdiff_t(y) * t.pixels()->lDelta;
            for (LONG i = 0; i < t.cx * bytes; ++i)
                row[i] = static_cast<uint8_t>(rng());
        }
        ASSERT_TRUE(reference_.load(t.real, t.pixels()));
    }

    // Within `area` only (cut to the target), or everywhere.
    ::testing::AssertionResult matches(Target& t, const RECTL* area = nullptr) {
        auto d = reference_.compare(t.real, t.pixels(), area);
        if (!d) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << whereName(t.where) << " differs at " << d->text();
    }

  private:
    void releaseBitmaps() {
        if (!booted_) return;
        for (Target& t : bitmaps_)
            dispatcher_->deleteBitmap(t.handle);
        bitmaps_.clear();
    }

    static machine::MachineConfig config(const Notebook& n) {
        machine::MachineConfig c;
        c.withChip(n.chipIndex, n.revision).withMode(640, 480, n.bitsPerPixel, n.refreshHz);
        c.engineBusyReads = 2;
        return c;
    }

    SURFOBJ videoView(BYTE* bits, LONG cx, LONG cy) {
        SURFOBJ so{};
        so.sizlBitmap = SIZEL{cx, cy};
        so.iBitmapFormat = pdev()->iBitmapFormat;
        so.iType = STYPE_BITMAP;
        so.pvBits = bits;
        so.pvScan0 = bits;
        so.lDelta = pdev()->lDelta;
        so.fjBitmap = BMF_TOPDOWN;
        return so;
    }

    machine::Machine machine_;
    std::unique_ptr<machine::PathLog> paths_;
    gre::Reference reference_;
    std::unique_ptr<gre::Dispatcher> dispatcher_;
    std::vector<Target> bitmaps_;
    bool heapInstalled_ = false;
    bool booted_ = false;
};

// Fonts shared by the tests of the program.
inline gre::Font& font(gre::FontFace face, LONG size) {
    static std::map<std::pair<int, LONG>, std::unique_ptr<gre::Font>> fonts;
    auto& slot = fonts[{static_cast<int>(face), size}];
    if (!slot) slot = std::make_unique<gre::Font>(face, size);
    return *slot;
}

} // namespace hlv::text_test
