// A notebook booted for drawing tests: the engine's dispatcher bound to the driver through the
// path log, a reference beside every surface the device draws on, DirectDraw enabled (its heap
// is where device bitmaps go),
// and helpers to fill, view and compare surfaces.
#pragma once

#include "disp/draw/heap.h"
#include "host/ddraw/heap.h"
#include "host/gre/brush.h"
#include "host/gre/clip.h"
#include "host/gre/dispatch.h"
#include "host/gre/palette.h"
#include "host/gre/render.h"
#include "host/gre/render_util.h"
#include "host/gre/xlate.h"
#include "host/machine/machine.h"
#include "host/machine/paths.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace hlv::drawtest {

using machine::DrawPath;

inline machine::MachineConfig notebook(unsigned chipIndex, unsigned revision, unsigned width,
                                       unsigned height, unsigned bpp) {
    return machine::MachineConfig::notebook()
        .withChip(chipIndex, revision)
        .withMode(width, height, bpp);
}

// An engine bitmap or device bitmap the test made, with the colour format its pixels mean.
struct TestSurface {
    std::string name;
    SURFOBJ* so = nullptr;
    HBITMAP handle = nullptr; // nullptr for the screen
    bool viaDispatcher = false;
    gre::ColorFormat color;
};

class Rig {
  public:
    explicit Rig(const machine::MachineConfig& config, bool installHeap = true) : machine_(config) {
        booted_ = machine_.boot();
        if (!booted_) return;
        if (installHeap)
            heapInstalled_ = machine_.enableDirectDraw() == ddraw::Runtime::State::On;
        paths_ = std::make_unique<machine::PathLog>(machine_);
        dispatcher_ =
            std::make_unique<gre::Dispatcher>(paths_->functions(), machine_.engine().surfaces());
        dispatcher_->setReference(&reference_);
        const PDEV* pdev = machine_.pdev();
        if (pdev->iBitmapFormat == BMF_8BPP) {
            gre::Palette* palette = machine_.engine().palettes().find(pdev->hpalDefault);
            deviceColor_ =
                palette != nullptr ? gre::ColorFormat::of(*palette) : gre::ColorFormat::indexed({});
        } else {
            deviceColor_ = gre::ColorFormat::bitfields(pdev->flRed, pdev->flGreen, pdev->flBlue);
        }
        screen_.name = "screen";
        screen_.so = machine_.primarySurface();
        screen_.color = deviceColor_;
        reference_.mirror(screen_.so);
        syncMirror(screen_.so);
    }

    ~Rig() {
        if (booted_) finish();
    }

    bool booted() const { return booted_; }
    bool heapInstalled() const { return heapInstalled_; }
    machine::Machine& machine() { return machine_; }
    PDEV* pdev() { return machine_.pdev(); }
    gre::Dispatcher& dispatcher() { return *dispatcher_; }
    gre::Reference& reference() { return reference_; }
    machine::PathLog& paths() { return *paths_; }
    const gre::ColorFormat& deviceColor() const { return deviceColor_; }
    TestSurface& screen() { return screen_; }
    ULONG deviceFormat() { return pdev()->iBitmapFormat; }

    // The driver's record behind a device-managed surface, nullptr for an engine bitmap.
    static SURFREC* record(const SURFOBJ* so) {
        return so->iType == STYPE_BITMAP ? nullptr : reinterpret_cast<SURFREC*>(so->dhsurf);
    }
    static bool isDeviceBitmap(const SURFOBJ* so) { return so->iType == STYPE_DEVBITMAP; }
    static bool inSystemMemory(const SURFOBJ* so) {
        const SURFREC* r = record(so);
        return r != nullptr && r->iLocation == LOC_SYSTEM;
    }

    // A surface with bits over the real pixels of any surface the test uses.
    SURFOBJ pixels(const SURFOBJ* so) {
        if (const SURFREC* r = record(so)) {
            if (r->iLocation == LOC_SYSTEM) return *r->pso;
            SURFOBJ view{};
            view.sizlBitmap = SIZEL{r->cx, r->cy};
            view.iBitmapFormat = deviceFormat();
            view.iType = STYPE_BITMAP;
            view.pvScan0 = r->pvmb->pjBits;
            view.lDelta = pdev()->lDelta;
            return view;
        }
        return *so;
    }

    void syncMirror(const SURFOBJ* so) {
        SURFOBJ view = pixels(so);
        ASSERT_TRUE(reference_.load(so, &view));
    }

    // First difference between the reference and the real pixels (the whole surface, or area).
    std::optional<gre::PixelDifference> difference(const SURFOBJ* so, const RECTL* area = nullptr) {
        SURFOBJ view = pixels(so);
        if (reference_.find(so) == nullptr) return std::nullopt; // never a target: unchanged
        return reference_.compare(so, &view, area);
    }

    // An engine bitmap made the way an application's bitmap would be.
    TestSurface& engineBitmap(const std::string& name, SIZEL size, ULONG format,
                              gre::ColorFormat color) {
        auto s = std::make_unique<TestSurface>();
        s->name = name;
        s->handle =
            machine_.engine().surfaces().createBitmap(size, 0, format, BMF_TOPDOWN, nullptr);
        EXPECT_NE(s->handle, nullptr) << name;
        if (s->handle != nullptr) {
            s->so = machine_.engine().surfaces().find(gre::toHsurf(s->handle))->obj();
        }
        s->color = std::move(color);
        surfaces_.push_back(std::move(s));
        return *surfaces_.back();
    }

    // A bitmap compatible with the device: a device bitmap when the driver makes one.
    TestSurface& compatibleBitmap(const std::string& name, SIZEL size) {
        auto s = std::make_unique<TestSurface>();
        s->name = name;
        gre::Dispatcher::Bitmap b =
            dispatcher_->createCompatibleBitmap(machine_.device().dhpdev, size, deviceFormat());
        EXPECT_NE(b.handle, nullptr) << name;
        s->handle = b.handle;
        s->so = b.surface;
        s->viaDispatcher = true;
        s->color = deviceColor_;
        surfaces_.push_back(std::move(s));
        if (surfaces_.back()->so != nullptr) syncMirror(surfaces_.back()->so);
        return *surfaces_.back();
    }

    void deleteSurface(TestSurface& s) {
        if (s.handle == nullptr) return;
        reference_.forget(s.so);
        if (s.viaDispatcher) {
            EXPECT_TRUE(dispatcher_->deleteBitmap(s.handle)) << s.name;
        } else {
            EXPECT_TRUE(machine_.engine().surfaces().remove(gre::toHsurf(s.handle))) << s.name;
        }
        s.handle = nullptr;
        s.so = nullptr;
    }

    // Moves a device bitmap in video memory out to system memory, as an eviction does.
    bool moveToSystem(const SURFOBJ* so) {
        SURFREC* r = record(so);
        if (r == nullptr || r->iLocation != LOC_VIDEO || !isDeviceBitmap(so)) return false;
        return pvmMoveToSystem(pdev(), r->pvmb) != nullptr;
    }

    // Random pixels: a few flat areas (so that colour matches and runs occur) and noise.
    void scribble(const SURFOBJ* so, std::mt19937& rng) {
        SURFOBJ view = pixels(so);
        const int bits = gre::formatBits(view.iBitmapFormat);
        const LONG cx = view.sizlBitmap.cx, cy = view.sizlBitmap.cy;
        const ULONG mask = bits == 32 ? 0xFFFFFFFF : (1u << bits) - 1;
        auto row = [&](LONG y) { return static_cast<uint8_t*>(view.pvScan0) + y * view.lDelta; };
        for (LONG y = 0; y < cy; ++y) {
            for (LONG x = 0; x < cx; ++x)
                gre::writePixelAt(bits, row(y), x, rng() & mask);
        }
        std::uniform_int_distribution<LONG> px(0, std::max<LONG>(cx - 1, 0));
        std::uniform_int_distribution<LONG> py(0, std::max<LONG>(cy - 1, 0));
        for (int n = 0; n < 6; ++n) {
            const ULONG value = n % 3 == 0 ? 0 : (n % 3 == 1 ? mask : rng() & mask);
            LONG l = px(rng), t = py(rng);
            LONG r = std::min(cx, l + 1 + px(rng) / 2), b = std::min(cy, t + 1 + py(rng) / 2);
            for (LONG y = t; y < b; ++y)
                for (LONG x = l; x < r; ++x)
                    gre::writePixelAt(bits, row(y), x, value);
        }
        if (reference_.find(so) != nullptr) syncMirror(so);
    }

    // Deletes every test surface and shuts the machine down; the teardown report.
    machine::TeardownReport finish() {
        for (auto& s : surfaces_)
            deleteSurface(*s);
        surfaces_.clear();
        paths_.reset();
        dispatcher_.reset();
        booted_ = false;
        return machine_.shutdown();
    }

  private:
    machine::Machine machine_;
    bool booted_ = false;
    bool heapInstalled_ = false;
    gre::Reference reference_;
    std::unique_ptr<machine::PathLog> paths_;
    std::unique_ptr<gre::Dispatcher> dispatcher_;
    gre::ColorFormat deviceColor_;
    TestSurface screen_;
    std::vector<std::unique_ptr<TestSurface>> surfaces_;
};

} // namespace hlv::drawtest
