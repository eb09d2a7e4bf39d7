// Test bitmaps: plain SURFOBJ records over fenced memory, with pixel access written here (not the
// renderer's), seeded randomness and the seed in every failure message.
#pragma once

#include "ddi/gdi.h"
#include "tests/common/fenced_bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace hlvtest {

using hlvcommon::biasedByte;
using hlvcommon::bitsOf;
using hlvcommon::maskOf;

inline uint32_t baseSeed() {
    return hlvcommon::seedOr(20240611u);
}

// Not copyable: tests build aliases over its memory (bitsStart) that a copy would not follow.
class TestBitmap : public hlvcommon::FencedBitmap {
  public:
    static constexpr uint8_t kFence = 0xA5;

    TestBitmap(ULONG format, LONG cx, LONG cy, bool topDown = true, LONG extraStride = 0)
        : FencedBitmap(format, cx, cy, topDown, extraStride, kFence) {}
    TestBitmap(const TestBitmap&) = delete;
    TestBitmap& operator=(const TestBitmap&) = delete;

    // Every byte of the pixel area, padding included.
    void randomize(std::mt19937& rng) {
        fillBytes([&] { return biasedByte(rng); });
    }
    void fill(ULONG v) {
        for (LONG y = 0; y < cy(); ++y)
            for (LONG x = 0; x < cx(); ++x)
                set(x, y, v);
    }
    std::vector<ULONG> pixels() const {
        std::vector<ULONG> out;
        out.reserve(static_cast<size_t>(cx()) * cy());
        for (LONG y = 0; y < cy(); ++y)
            for (LONG x = 0; x < cx(); ++x)
                out.push_back(get(x, y));
        return out;
    }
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
