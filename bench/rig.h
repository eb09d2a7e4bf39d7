// A booted notebook for the benchmarks: the driver's table behind the path log and the engine's
// dispatcher, as the bench drives it, and engine bitmaps made on it.
#pragma once

#include "host/gre/dispatch.h"
#include "host/gre/palette.h"
#include "host/gre/xlate.h"
#include "host/machine/machine.h"
#include "host/machine/paths.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace hlv::perf {

// Owns the machine and the bitmaps made on it; pointers it hands out are good only while it lives.
class Notebook {
  public:
    Notebook(unsigned width, unsigned height, unsigned bpp)
        : machine_(machine::MachineConfig::notebook().withMode(width, height, bpp)) {
        if (!machine_.boot()) throw std::runtime_error("boot: " + machine_.lastError());
        // The dispatcher is built from the log's function table, so calls made through it are
        // recorded in paths().
        paths_ = std::make_unique<machine::PathLog>(machine_);
        dispatcher_ =
            std::make_unique<gre::Dispatcher>(paths_->functions(), machine_.engine().surfaces());
        const PDEV* pdev = machine_.pdev();
        // At 8 bpp pixels are palette indexes, so the format comes from the default palette; the
        // deeper modes describe themselves by colour masks.
        if (pdev->iBitmapFormat == BMF_8BPP) {
            gre::Palette* palette = machine_.engine().palettes().find(pdev->hpalDefault);
            color_ =
                palette != nullptr ? gre::ColorFormat::of(*palette) : gre::ColorFormat::indexed({});
        } else {
            color_ = gre::ColorFormat::bitfields(pdev->flRed, pdev->flGreen, pdev->flBlue);
        }
    }
    // Bitmaps are removed while the engine still runs, and the log goes before the machine it was
    // built on is shut down.
    ~Notebook() {
        for (HBITMAP h : bitmaps_)
            machine_.engine().surfaces().remove(gre::toHsurf(h));
        paths_.reset();
        machine_.shutdown();
    }
    // A copy would remove the same bitmaps a second time.
    Notebook(const Notebook&) = delete;
    Notebook& operator=(const Notebook&) = delete;

    machine::Machine& machine() { return machine_; }
    PDEV* pdev() { return machine_.pdev(); }
    SURFOBJ* screen() { return machine_.primarySurface(); }
    gre::Dispatcher& dispatcher() { return *dispatcher_; }
    machine::PathLog& paths() { return *paths_; }
    const gre::ColorFormat& color() const { return color_; }
    template <class Fn> Fn entry(ULONG index) { return machine_.entry<Fn>(index); }

    // The screen's pixels in video memory.
    uint8_t* screenRow(LONG y) { return pdev()->pjVram + y * pdev()->lDelta; }

    // The handle is kept for the destructor, so callers must not delete the surface themselves.
    SURFOBJ* bitmap(SIZEL size, ULONG format) {
        HBITMAP h =
            machine_.engine().surfaces().createBitmap(size, 0, format, BMF_TOPDOWN, nullptr);
        if (h == nullptr) throw std::runtime_error("no bitmap");
        bitmaps_.push_back(h);
        return machine_.engine().surfaces().find(gre::toHsurf(h))->obj();
    }

  private:
    machine::Machine machine_;
    std::unique_ptr<machine::PathLog> paths_;
    std::unique_ptr<gre::Dispatcher> dispatcher_;
    gre::ColorFormat color_;
    std::vector<HBITMAP> bitmaps_;
};

inline uint8_t* rowOf(SURFOBJ* so, LONG y) {
    return static_cast<uint8_t*>(so->pvScan0) + y * so->lDelta;
}

// Deterministic noise.
inline void noise(uint8_t* p, size_t n, uint32_t seed) {
    // An xorshift state of zero would stay zero; the added 1 makes seed 0 start at 1. The
    // multiplication wraps at 32 bits.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = uint8_t(x);
    }
}

} // namespace hlv::perf
