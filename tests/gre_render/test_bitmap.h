// Test bitmaps: plain SURFOBJ records over fenced memory, with pixel access written here (not the
// renderer's), seeded randomness and the seed in every failure message.
#pragma once

#include "ddi/gdi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace hlvtest {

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

// Base seed of the random tests; HLV_SEED in the environment replays another.
inline uint32_t baseSeed() {
    if (const char* s = std::getenv("HLV_SEED"))
        return static_cast<uint32_t>(std::strtoul(s, nullptr, 0));
    return 20240611u;
}

// Bytes biased toward 0x00 and 0xFF, where faults in masks and carries show.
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

class TestBitmap {
  public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFence = 0xA5;

    TestBitmap(ULONG format, LONG cx, LONG cy, bool topDown = true, LONG extraStride = 0)
        : bits_(bitsOf(format)), cx_(cx), cy_(cy) {
        stride_ =
            ((static_cast<size_t>(cx) * bits_ + 31) / 32) * 4 + static_cast<size_t>(extraStride);
        mem_.assign(kGuard * 2 + stride_ * static_cast<size_t>(cy), kFence);
        std::fill(mem_.begin() + kGuard, mem_.end() - kGuard, 0);
        so_.sizlBitmap = SIZEL{cx, cy};
        so_.iBitmapFormat = format;
        so_.iType = STYPE_BITMAP;
        so_.cjBits = static_cast<ULONG>(stride_ * cy);
        so_.pvBits = mem_.data() + kGuard;
        if (topDown || cy == 0) {
            so_.pvScan0 = mem_.data() + kGuard;
            so_.lDelta = static_cast<LONG>(stride_);
            so_.fjBitmap = BMF_TOPDOWN;
        } else {
            so_.pvScan0 = mem_.data() + kGuard + stride_ * (cy - 1);
            so_.lDelta = -static_cast<LONG>(stride_);
        }
    }
    TestBitmap(const TestBitmap&) = delete;
    TestBitmap& operator=(const TestBitmap&) = delete;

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

    // Every byte of the pixel area, padding included.
    void randomize(std::mt19937& rng) {
        for (size_t i = kGuard; i < mem_.size() - kGuard; ++i)
            mem_[i] = biasedByte(rng);
    }
    void fill(ULONG v) {
        for (LONG y = 0; y < cy_; ++y)
            for (LONG x = 0; x < cx_; ++x)
                set(x, y, v);
    }
    std::vector<ULONG> pixels() const {
        std::vector<ULONG> out;
        out.reserve(static_cast<size_t>(cx_) * cy_);
        for (LONG y = 0; y < cy_; ++y)
            for (LONG x = 0; x < cx_; ++x)
                out.push_back(get(x, y));
        return out;
    }
    bool guardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i) {
            if (mem_[i] != kFence || mem_[mem_.size() - 1 - i] != kFence) return false;
        }
        return true;
    }
    // The raw memory, for building a second SURFOBJ over the same bits.
    uint8_t* bitsStart() { return mem_.data() + kGuard; }
    size_t stride() const { return stride_; }

  private:
    int bits_;
    LONG cx_, cy_;
    size_t stride_ = 0;
    std::vector<uint8_t> mem_;
    SURFOBJ so_{};
};

// Compares two pixel lists of a cx-wide picture; the message names the first difference.
inline ::testing::AssertionResult samePixels(const std::vector<ULONG>& expected,
                                             const std::vector<ULONG>& actual, LONG cx) {
    if (expected.size() != actual.size()) return ::testing::AssertionFailure() << "size differs";
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            return ::testing::AssertionFailure()
                   << "first difference at (" << static_cast<LONG>(i % cx) << ", "
                   << static_cast<LONG>(i / cx) << "): expected 0x" << std::hex << expected[i]
                   << ", got 0x" << actual[i];
        }
    }
    return ::testing::AssertionSuccess();
}

inline std::string seedNote(uint32_t seed) {
    return "seed " + std::to_string(seed) + " (replay with HLV_SEED=" + std::to_string(seed) + ")";
}

} // namespace hlvtest
