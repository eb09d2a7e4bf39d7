// Text tests: fenced bitmaps with pixel access of their own, shared fonts, and the per-pixel
// reference picture of a text call, all written here from the definitions (not the renderer's
// code).
#pragma once

#include "ddi/gdi.h"
#include "host/gre/font.h"
#include "tests/common/fenced_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace hlvtext {

using hlvcommon::bitsOf;
using hlvcommon::maskOf;

inline uint32_t baseSeed() {
    return hlvcommon::seedOr(20240612u);
}

// A fenced bitmap; copies (the "before" pictures) own their memory.
class Bitmap : public hlvcommon::FencedBitmap {
  public:
    static constexpr uint8_t kFence = 0x5A;

    Bitmap(ULONG format, LONG cx, LONG cy, bool topDown = true)
        : FencedBitmap(format, cx, cy, topDown, 0, kFence) {}

    bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < cx() && y < cy(); }

    // Random bytes over the whole pixel area, row padding included.
    void randomize(std::mt19937& rng) {
        fillBytes([&] { return static_cast<uint8_t>(rng()); });
    }
};

// The first differing pixel, or success.
inline ::testing::AssertionResult samePicture(const Bitmap& expected, const Bitmap& actual) {
    for (LONG y = 0; y < expected.cy(); ++y) {
        for (LONG x = 0; x < expected.cx(); ++x) {
            if (expected.get(x, y) != actual.get(x, y)) {
                return ::testing::AssertionFailure()
                       << "first difference at (" << x << ", " << y << "): expected 0x" << std::hex
                       << expected.get(x, y) << ", got 0x" << actual.get(x, y);
            }
        }
    }
    if (!actual.guardsIntact()) return ::testing::AssertionFailure() << "guard bytes overwritten";
    return ::testing::AssertionSuccess();
}

// A ROP2 code (1..16) applied to pen and target bit by bit: code - 1 is the truth table, bit
// (pen * 2 + target) the result.
inline ULONG applyRop2(ULONG code, ULONG pen, ULONG dst, int bits) {
    const ULONG table = (code - 1) & 0xF;
    ULONG out = 0;
    for (int i = 0; i < bits; ++i) {
        const ULONG p = (pen >> i) & 1, d = (dst >> i) & 1;
        out |= ((table >> (p * 2 + d)) & 1) << i;
    }
    return out;
}

// Bit (x, y) of a glyph bitmap, read from the record's bytes.
inline bool glyphBit(const GLYPHBITS* gb, LONG x, LONG y) {
    const auto* rows = reinterpret_cast<const uint8_t*>(gb) + offsetof(GLYPHBITS, aj);
    const size_t rowBytes = (static_cast<size_t>(gb->sizlBitmap.cx) + 7) / 8;
    return ((rows[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) / 8] >> (7 - x % 8)) &
            1) != 0;
}

// What a text call must leave: `before` with the opaque rectangle, the glyph ink and the extra
// rectangles drawn in that order, each pixel only where `visible` says so.
struct TextCall {
    const std::vector<GLYPHPOS>* glyphs = nullptr;
    std::function<bool(LONG, LONG)> visible; // the clip; empty: everywhere
    const RECTL* opaque = nullptr;
    ULONG opaqueColor = 0;
    ULONG bgMix = 13;
    ULONG foreColor = 0;
    ULONG fgMix = 13;
    std::vector<RECTL> extra;
    // Pen colour at a pixel (pattern brushes); empty: foreColor.
    std::function<ULONG(LONG, LONG)> forePattern;
};

inline Bitmap referenceText(const Bitmap& before, const TextCall& call) {
    Bitmap out(before);
    const auto shown = [&](int64_t x, int64_t y) {
        return out.inside(x, y) &&
               (!call.visible || call.visible(static_cast<LONG>(x), static_cast<LONG>(y)));
    };
    const auto pen = [&](LONG x, LONG y) {
        return call.forePattern ? call.forePattern(x, y) : call.foreColor;
    };
    const auto fillRect = [&](const RECTL& r, ULONG code, auto color) {
        for (LONG y = std::max<LONG>(r.top, 0); y < std::min(r.bottom, out.cy()); ++y) {
            for (LONG x = std::max<LONG>(r.left, 0); x < std::min(r.right, out.cx()); ++x) {
                if (shown(x, y)) {
                    out.set(x, y, applyRop2(code, color(x, y), out.get(x, y), out.bits()));
                }
            }
        }
    };
    const int bits = out.bits();
    if (call.opaque != nullptr) {
        fillRect(*call.opaque, call.bgMix,
                 [&](LONG, LONG) { return call.opaqueColor & maskOf(bits); });
    }
    std::vector<uint8_t> inked(static_cast<size_t>(out.cx()) * static_cast<size_t>(out.cy()), 0);
    if (call.glyphs != nullptr) {
        for (const GLYPHPOS& gp : *call.glyphs) {
            const GLYPHBITS* gb = gp.pgdf->pgb;
            for (LONG y = 0; y < gb->sizlBitmap.cy; ++y) {
                for (LONG x = 0; x < gb->sizlBitmap.cx; ++x) {
                    const int64_t px = int64_t{gp.ptl.x} + gb->ptlOrigin.x + x;
                    const int64_t py = int64_t{gp.ptl.y} + gb->ptlOrigin.y + y;
                    if (glyphBit(gb, x, y) && shown(px, py)) {
                        inked[static_cast<size_t>(py) * static_cast<size_t>(out.cx()) +
                              static_cast<size_t>(px)] = 1;
                    }
                }
            }
        }
    }
    for (LONG y = 0; y < out.cy(); ++y) {
        for (LONG x = 0; x < out.cx(); ++x) {
            if (inked[static_cast<size_t>(y) * static_cast<size_t>(out.cx()) +
                      static_cast<size_t>(x)]) {
                out.set(x, y, applyRop2(call.fgMix, pen(x, y) & maskOf(bits), out.get(x, y), bits));
            }
        }
    }
    for (const RECTL& r : call.extra) {
        fillRect(r, call.fgMix, [&](LONG x, LONG y) { return pen(x, y) & maskOf(bits); });
    }
    return out;
}

// Fonts shared by the tests of one program (opening a face costs more than a test should).
inline hlv::gre::Font& font(hlv::gre::FontFace face, LONG size) {
    static std::map<std::pair<int, LONG>, std::unique_ptr<hlv::gre::Font>> fonts;
    auto& slot = fonts[{static_cast<int>(face), size}];
    if (!slot) slot = std::make_unique<hlv::gre::Font>(face, size);
    return *slot;
}

} // namespace hlvtext
