// Shared pieces of the robustness tests: a notebook with the pointer at hand, where the panel
// shows the pointer, and quiet scenario runs.
#pragma once

#include "host/chip/scanout.h"
#include "host/machine/machine.h"
#include "tools/hlvbench/runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace hlv::robust {

// Under the address sanitizer a run costs several times as much: smoke runs are smaller there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

inline bench::RunOptions quietRun() {
    bench::RunOptions o;
    o.log = nullptr;
    o.progress = false;
    o.out = std::filesystem::temp_directory_path() / "hlv-robust-shots";
    return o;
}

// The part of the panel where the pointer changes the picture (exclusive right and bottom).
struct Extent {
    bool found = false;
    LONG left = 0, top = 0, right = 0, bottom = 0;
};

class PointerHarness {
  public:
    // A pointer shape: AND rows over XOR rows, 1 bpp, rows padded to 32 bits.
    class Shape {
      public:
        Shape(int width, int rows)
            : width_(width), rows_(rows), stride_(((width + 31) / 32) * 4),
              bits_(size_t(stride_) * size_t(2 * rows), 0) {}
        // AND 1 and XOR 0 is see-through; AND 1 and XOR 1 inverts; AND 0 draws a colour.
        void setPixel(int x, int y, bool andBit, bool xorBit) {
            put(y, x, andBit);
            put(rows_ + y, x, xorBit);
        }
        SURFOBJ* surface() {
            so_ = SURFOBJ{};
            so_.sizlBitmap = {width_, 2 * rows_};
            so_.pvBits = so_.pvScan0 = bits_.data();
            so_.lDelta = stride_;
            so_.cjBits = ULONG(bits_.size());
            so_.iBitmapFormat = BMF_1BPP;
            so_.iType = STYPE_BITMAP;
            return &so_;
        }

      private:
        void put(int row, int x, bool on) {
            uint8_t& b = bits_[size_t(row) * size_t(stride_) + size_t(x / 8)];
            const uint8_t bit = uint8_t(0x80u >> (x % 8));
            b = on ? uint8_t(b | bit) : uint8_t(b & ~bit);
        }
        int width_, rows_, stride_;
        std::vector<uint8_t> bits_;
        SURFOBJ so_{};
    };

    // Every pixel inverting (drawn) or see-through.
    static Shape block(int width, int rows, bool drawn = true) {
        Shape s(width, rows);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x)
                s.setPixel(x, y, true, drawn);
        return s;
    }
    // A frame with a cross through the hot spot, inverting.
    static Shape crosshair(int width, int rows, int xHot, int yHot) {
        Shape s = block(width, rows, false);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x)
                if (x == 0 || y == 0 || x == width - 1 || y == rows - 1 || x == xHot || y == yHot)
                    s.setPixel(x, y, true, true);
        return s;
    }

    explicit PointerHarness(const machine::MachineConfig& config) : m_(config) {
        booted_ = m_.boot();
    }
    bool booted() const { return booted_; }
    machine::Machine& machine() { return m_; }

    ULONG setShape(Shape& shape, LONG xHot, LONG yHot, LONG x, LONG y) {
        machine::Machine::Activate a(m_);
        return m_.entry<PFN_DrvSetPointerShape>(INDEX_DrvSetPointerShape)(
            m_.primarySurface(), shape.surface(), nullptr, nullptr, xHot, yHot, x, y, nullptr,
            SPS_CHANGE);
    }
    void move(LONG x, LONG y) {
        machine::Machine::Activate a(m_);
        m_.entry<PFN_DrvMovePointer>(INDEX_DrvMovePointer)(m_.primarySurface(), x, y, nullptr);
    }

    // Where the panel's picture with the pointer differs from the same picture without it.
    Extent pointerExtent() {
        chip::Chip& c = m_.chip();
        const platform::RgbImage with = chip::scanOutPanel(c);
        const uint8_t gr82 = c.reg(chip::RegFile::GR, chip::reg::kGrPointer);
        c.setReg(chip::RegFile::GR, chip::reg::kGrPointer, uint8_t(gr82 & ~1));
        const platform::RgbImage without = chip::scanOutPanel(c);
        c.setReg(chip::RegFile::GR, chip::reg::kGrPointer, gr82);
        Extent e;
        for (unsigned y = 0; y < with.height; ++y)
            for (unsigned x = 0; x < with.width; ++x) {
                if (with.at(x, y) == without.at(x, y)) continue;
                if (!e.found) {
                    e = {true, LONG(x), LONG(y), LONG(x) + 1, LONG(y) + 1};
                    continue;
                }
                e.left = std::min(e.left, LONG(x));
                e.top = std::min(e.top, LONG(y));
                e.right = std::max(e.right, LONG(x) + 1);
                e.bottom = std::max(e.bottom, LONG(y) + 1);
            }
        return e;
    }

  private:
    machine::Machine m_;
    bool booted_ = false;
};

} // namespace hlv::robust
