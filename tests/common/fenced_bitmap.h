// Test bitmaps shared by the test programs: plain SURFOBJ records over memory fenced with guard
// bytes, with pixel access written here from the format definitions (not the renderer's code),
// so a fault in the renderer's pixel access cannot hide in the tests' own.
#pragma once

#include "ddi/gdi.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace hlvcommon {

inline int bitsOf(ULONG format) {
    switch (format) {
    case BMF_1BPP:
        return 1;
    case BMF_4BPP:
        return 4;
    case BMF_8BPP:
        return 8;
    case BMF_16BPP:
        return 16;
    case BMF_24BPP:
        return 24;
    case BMF_32BPP:
        return 32;
    }
    return 0;
}

inline ULONG maskOf(int bits) {
    return bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// Base seed of a program's random tests; HLV_SEED in the environment replays another.
inline uint32_t seedOr(uint32_t fallback) {
    if (const char* s = std::getenv("HLV_SEED"))
        return static_cast<uint32_t>(std::strtoul(s, nullptr, 0));
    return fallback;
}

// Bytes biased toward 0x00 and 0xFF, where faults in masks, carries and ROPs show.
inline uint8_t biasedByte(std::mt19937& rng) {
    const uint32_t r = rng();
    switch (r & 3) {
    case 0:
        return 0x00;
    case 1:
        return 0xFF;
    default:
        return static_cast<uint8_t>(r >> 8);
    }
}

// A bitmap with kGuard fence bytes on both sides of its pixel memory. A copy owns its own memory
// (the record's pointers follow it).
class FencedBitmap {
  public:
    static constexpr size_t kGuard = 64;

    FencedBitmap(ULONG format, LONG cx, LONG cy, bool topDown, LONG extraStride, uint8_t fence)
        : bits_(bitsOf(format)), cx_(cx), cy_(cy), fence_(fence) {
        stride_ =
            ((static_cast<size_t>(cx) * bits_ + 31) / 32) * 4 + static_cast<size_t>(extraStride);
        mem_.assign(kGuard * 2 + stride_ * static_cast<size_t>(cy), fence_);
        std::fill(mem_.begin() + kGuard, mem_.end() - kGuard, 0);
        so_.sizlBitmap = SIZEL{cx, cy};
        so_.iBitmapFormat = format;
        so_.iType = STYPE_BITMAP;
        so_.cjBits = static_cast<ULONG>(stride_ * static_cast<size_t>(cy));
        so_.pvBits = mem_.data() + kGuard;
        if (topDown || cy == 0) {
            so_.pvScan0 = mem_.data() + kGuard;
            so_.lDelta = static_cast<LONG>(stride_);
            so_.fjBitmap = BMF_TOPDOWN;
        } else {
            so_.pvScan0 = mem_.data() + kGuard + stride_ * static_cast<size_t>(cy - 1);
            so_.lDelta = -static_cast<LONG>(stride_);
        }
    }
    FencedBitmap(const FencedBitmap& other)
        : bits_(other.bits_), cx_(other.cx_), cy_(other.cy_), fence_(other.fence_),
          stride_(other.stride_), mem_(other.mem_), so_(other.so_) {
        const auto rebase = [&](void* p) {
            return mem_.data() + (static_cast<uint8_t*>(p) - other.mem_.data());
        };
        so_.pvBits = rebase(other.so_.pvBits);
        so_.pvScan0 = rebase(other.so_.pvScan0);
    }
    FencedBitmap& operator=(const FencedBitmap&) = delete;

    SURFOBJ* so() { return &so_; }
    LONG cx() const { return cx_; }
    LONG cy() const { return cy_; }
    int bits() const { return bits_; }

    uint8_t* row(LONG y) {
        return static_cast<uint8_t*>(so_.pvScan0) + static_cast<ptrdiff_t>(y) * so_.lDelta;
    }
    const uint8_t* row(LONG y) const {
        return static_cast<const uint8_t*>(so_.pvScan0) + static_cast<ptrdiff_t>(y) * so_.lDelta;
    }

    ULONG get(LONG x, LONG y) const {
        const uint8_t* r = row(y);
        if (bits_ < 8) {
            const size_t bit = static_cast<size_t>(x) * bits_;
            return (r[bit / 8] >> (8 - bits_ - bit % 8)) & maskOf(bits_);
        }
        ULONG v = 0;
        for (int i = 0; i < bits_ / 8; ++i)
            v |= ULONG{r[x * (bits_ / 8) + i]} << (8 * i);
        return v;
    }
    void set(LONG x, LONG y, ULONG v) {
        uint8_t* r = row(y);
        v &= maskOf(bits_);
        if (bits_ < 8) {
            const size_t bit = static_cast<size_t>(x) * bits_;
            const int shift = 8 - bits_ - static_cast<int>(bit % 8);
            r[bit / 8] =
                static_cast<uint8_t>((r[bit / 8] & ~(maskOf(bits_) << shift)) | (v << shift));
            return;
        }
        for (int i = 0; i < bits_ / 8; ++i)
            r[x * (bits_ / 8) + i] = static_cast<uint8_t>(v >> (8 * i));
    }

    // Sets every byte of the pixel area, row padding included, to next().
    template <class NextByte> void fillBytes(NextByte next) {
        for (size_t i = kGuard; i < mem_.size() - kGuard; ++i)
            mem_[i] = next();
    }
    bool guardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i) {
            if (mem_[i] != fence_ || mem_[mem_.size() - 1 - i] != fence_) return false;
        }
        return true;
    }
    // The raw memory, for building a second SURFOBJ over the same bits.
    uint8_t* bitsStart() { return mem_.data() + kGuard; }
    size_t stride() const { return stride_; }

  private:
    int bits_;
    LONG cx_, cy_;
    uint8_t fence_;
    size_t stride_ = 0;
    std::vector<uint8_t> mem_;
    SURFOBJ so_{};
};

} // namespace hlvcommon
