// A booted notebook with the pointer entry points at hand, and pointer masks as the engine hands
// them over.
#pragma once

#include "ddi/gdi.h"
#include "disp/pdev.h"
#include "host/chip/chip.h"
#include "host/machine/machine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace hlv::pointertest {

inline constexpr int kSide = 64;
inline constexpr size_t kImageBytes = 2048;
using Image = std::array<uint8_t, kImageBytes>;

// A 1-bpp mask: `rows` AND rows on top of `rows` XOR rows, each row padded to 32 bits.
class Mask {
  public:
    Mask(int width, int rows)
        : width_(width), rows_(rows), stride_(width <= 0 ? 4 : ((width + 31) / 32) * 4),
          bits_(size_t(stride_) * size_t(2 * (rows < 0 ? 0 : rows))) {}

    int width() const { return width_; }
    int rows() const { return rows_; }
    // Every byte of every row, padding included: the driver copies whole bytes.
    void randomize(uint32_t seed) {
        std::mt19937 gen(seed);
        for (uint8_t& b : bits_) {
            b = static_cast<uint8_t>(gen());
        }
    }
    void fill(bool andBit, bool xorBit) {
        for (int y = 0; y < rows_; ++y) {
            for (int x = 0; x < width_; ++x) {
                set(true, x, y, andBit);
                set(false, x, y, xorBit);
            }
        }
    }
    void set(bool andPlane, int x, int y, bool on) {
        uint8_t& b = bits_[size_t(stride_) * size_t(andPlane ? y : rows_ + y) + size_t(x / 8)];
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (x % 8));
        b = on ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
    }
    bool bit(bool andPlane, int x, int y) const {
        const uint8_t b = bits_[size_t(stride_) * size_t(andPlane ? y : rows_ + y) + size_t(x / 8)];
        return (b & (0x80u >> (x % 8))) != 0;
    }

    SURFOBJ* surface() {
        surf_ = SURFOBJ{};
        surf_.sizlBitmap = {width_, 2 * rows_};
        surf_.pvBits = bits_.data();
        surf_.pvScan0 = bits_.data();
        surf_.lDelta = stride_;
        surf_.cjBits = static_cast<ULONG>(bits_.size());
        surf_.iBitmapFormat = BMF_1BPP;
        surf_.iType = STYPE_BITMAP;
        return &surf_;
    }

    // The image the chip should hold with `cutX` pixels cut off at the left and `cutY` rows at
    // the top, built pixel by pixel: plane 0 the AND bits, plane 1 the XOR bits inverted, and
    // every pixel the shape does not cover see-through (both plane bits set). The second
    // kilobyte is not shown and stays 0.
    Image expectedImage(int cutX = 0, int cutY = 0) const {
        Image image{};
        for (int r = 0; r < kSide; ++r) {
            for (int c = 0; c < kSide; ++c) {
                const int sr = r + cutY;
                const int sc = c + cutX;
                const bool covered = sr < rows_ && sc < width_ && sr < kSide && sc < kSide;
                const bool plane0 = covered ? bit(true, sc, sr) : true;
                const bool plane1 = covered ? !bit(false, sc, sr) : true;
                const auto bitOf = static_cast<uint8_t>(0x80u >> (c % 8));
                if (plane0) {
                    image[size_t(16 * r + c / 8)] |= bitOf;
                }
                if (plane1) {
                    image[size_t(16 * r + 8 + c / 8)] |= bitOf;
                }
            }
        }
        return image;
    }

  private:
    int width_, rows_, stride_;
    std::vector<uint8_t> bits_;
    SURFOBJ surf_{};
};

struct Rig {
    explicit Rig(machine::MachineConfig config = machine::MachineConfig::notebook()) : m(config) {
        booted = m.boot();
    }

    machine::Machine m;
    bool booted = false;

    PDEV& pdev() { return *m.pdev(); }
    SURFOBJ* pso() { return m.primarySurface(); }
    chip::Chip& chip() { return m.chip(); }

    ULONG setShape(Mask* mask, LONG xHot, LONG yHot, LONG x, LONG y, SURFOBJ* color = nullptr) {
        auto fn = m.entry<PFN_DrvSetPointerShape>(INDEX_DrvSetPointerShape);
        return fn(pso(), mask == nullptr ? nullptr : mask->surface(), color, nullptr, xHot, yHot, x,
                  y, nullptr, SPS_CHANGE);
    }
    void move(LONG x, LONG y) {
        m.entry<PFN_DrvMovePointer>(INDEX_DrvMovePointer)(pso(), x, y, nullptr);
    }
    void synchronize() {
        m.entry<PFN_DrvSynchronizeSurface>(INDEX_DrvSynchronizeSurface)(pso(), nullptr, 0);
    }

    // The pointer registers as stored (x, y, colour A, colour B).
    uint32_t pointerReg(unsigned i) {
        return chip().blockReg(chip().pointerRegisterBase() + 4 * i);
    }
    bool pointerShown() { return (chip().reg(chip::RegFile::GR, 0x82) & 1) != 0; }
    // The 2 KB where the chip reads the pointer.
    Image image() {
        Image out{};
        std::span<const uint8_t> vram = chip().vram();
        const size_t at = chip().pointerImageOffset();
        for (size_t i = 0; i < kImageBytes; ++i) {
            out[i] = vram[at + i];
        }
        return out;
    }
};

} // namespace hlv::pointertest
