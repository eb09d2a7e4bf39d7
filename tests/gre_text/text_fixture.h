// Text tests: fenced bitmaps with pixel access of their own, shared fonts, and the per-pixel
// reference picture of a text call, all written here from the definitions (not the renderer's
// code).
#pragma once

#include "ddi/gdi.h"
#include "host/gre/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace hlvtext {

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
    if (const char* s = std::getenv("HLV_SEED")) {
        return static_cast<uint32_t>(std::strtoul(s, nullptr, 0));
    }
    return 20240612u;
}

// A bitmap with guard bytes on both sides of its pixel memory.
class Bitmap {
  public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFence = 0x5A;

    Bitmap(ULONG format, LONG cx, LONG cy, bool topDown = true)
        : bits_(bitsOf(format)), cx_(cx), cy_(cy) {
        stride_ = ((static_cast<size_t>(cx) * bits_ + 31) / 32) * 4;
        mem_.assign(2 * kGuard + stride_ * static_cast<size_t>(cy), kFence);
        std::fill(mem_.begin() + kGuard, mem_.end() - kGuard, 0);
        so_.sizlBitmap = SIZEL{cx, cy};
        so_.iBitmapFormat = format;
        so_.iType = STYPE_BITMAP;
        so_.cjBits = static_cast<ULONG>(stride_ * static_cast<size_t>(cy));
        so_.pvBits = mem_.data() + kGuard;
        if (topDown) {
            so_.pvScan0 = mem_.data() + kGuard;
            so_.lDelta = static_cast<LONG>(stride_);
            so_.fjBitmap = BMF_TOPDOWN;
        } else {
            so_.pvScan0 = mem_.data() + kGuard + stride_ * static_cast<size_t>(cy - 1);
            so_.lDelta = -static_cast<LONG>(stride_);
        }
    }
    Bitmap(const Bitmap& other) : bits_(other.bits_), cx_(other.cx_), cy_(other.cy_) {
        stride_ = other.stride_;
        mem_ = other.mem_;
        so_ = other.so_;
        const auto rebase = [&](void* p) {
            return mem_.data() + (static_cast<uint8_t*>(p) - other.mem_.data());
        };
        so_.pvBits = rebase(other.so_.pvBits);
        so_.pvScan0 = rebase(other.so_.pvScan0);
    }
    Bitmap& operator=(const Bitmap&) = delete;

    SURFOBJ* so() { return &so_; }
    LONG cx() const { return cx_; }
    LONG cy() const { return cy_; }
    int bits() const { return bits_; }
    bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < cx_ && y < cy_; }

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
        uint8_t* r = static_cast<uint8_t*>(so_.pvScan0) + static_cast<ptrdiff_t>(y) * so_.lDelta;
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
    // Random bytes over the whole pixel area, row padding included.
    void randomize(std::mt19937& rng) {
        for (size_t i = kGuard; i < mem_.size() - kGuard; ++i)
            mem_[i] = static_cast<uint8_t>(rng());
    }
    bool guardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i) {
            if (mem_[i] != kFence || mem_[mem_.size() - 1 - i] != kFence) return false;
        }
        return true;
    }

  private:
    const uint8_t* row(LONG y) const {
        return static_cast<const uint8_t*>(so_.pvScan0) + static_cast<ptrdiff_t>(y) * so_.lDelta;
    }

    int bits_;
    LONG cx_, cy_;
    size_t stride_ = 0;
    std::vector<uint8_t> mem_;
    SURFOBJ so_{};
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
