// Hand-made glyph bitmaps for the compositor tests, each in an allocation that ends right after its
// last row (as the engine delivers them), so a routine that reads past a bitmap is caught by the
// address sanitizer; and the per-bit model of what composing a glyph does to the text buffer.
#pragma once

#include "ddi/gdi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace hlv::text_test {

inline uint32_t baseSeed() {
    if (const char* s = std::getenv("HLV_SEED")) {
        return static_cast<uint32_t>(std::strtoul(s, nullptr, 0));
    }
    return 0x7E47u;
}

class TestGlyph {
  public:
    // Random ink (bits beyond cx in each row's last byte stay 0, as the interface requires).
    TestGlyph(LONG cx, LONG cy, POINTL origin, std::mt19937& rng) : cx_(cx), cy_(cy) {
        const size_t rowBytes = cx > 0 ? (static_cast<size_t>(cx) + 7) / 8 : 0;
        const size_t bytes =
            offsetof(GLYPHBITS, aj) + rowBytes * static_cast<size_t>(cy > 0 ? cy : 0);
        storage_.reset(new uint8_t[bytes]);
        auto* gb = reinterpret_cast<GLYPHBITS*>(storage_.get());
        gb->ptlOrigin = origin;
        gb->sizlBitmap = SIZEL{cx, cy};
        uint8_t* rows = storage_.get() + offsetof(GLYPHBITS, aj);
        for (LONG y = 0; y < cy; ++y) {
            for (size_t b = 0; b < rowBytes; ++b) {
                uint8_t v = static_cast<uint8_t>(rng());
                if (b + 1 == rowBytes && cx % 8 != 0)
                    v &= static_cast<uint8_t>(0xFF << (8 - cx % 8));
                rows[static_cast<size_t>(y) * rowBytes + b] = v;
            }
        }
        def_.pgb = gb;
    }
    TestGlyph(const TestGlyph&) = delete;
    TestGlyph& operator=(const TestGlyph&) = delete;

    GLYPHBITS* bits() { return reinterpret_cast<GLYPHBITS*>(storage_.get()); }
    GLYPHDEF* def() { return &def_; }
    const uint8_t* rows() const { return storage_.get() + offsetof(GLYPHBITS, aj); }
    LONG cx() const { return cx_; }
    LONG cy() const { return cy_; }
    bool pixel(LONG x, LONG y) const {
        const size_t rowBytes = (static_cast<size_t>(cx_) + 7) / 8;
        return ((rows()[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) / 8] >>
                 (7 - x % 8)) &
                1) != 0;
    }

  private:
    LONG cx_, cy_;
    std::unique_ptr<uint8_t[]> storage_;
    GLYPHDEF def_{};
};

enum class Flavour { Store, OrFirst, Or };

// One glyph composed into `buffer` with its top-left at bit (x, y), by the definition of the
// flavour: each destination byte the glyph's span covers gets the glyph bits that fall in it
// (0 elsewhere in the byte) stored, ORed, or (OrFirst) ORed into the first byte of a row when
// the glyph starts inside it and stored in the others.
inline void composeByBits(std::vector<uint8_t>& buffer, size_t stride, const TestGlyph& g, LONG x,
                          LONG y, Flavour flavour) {
    if (g.cx() <= 0 || g.cy() <= 0) return;
    const LONG s = x & 7;
    const LONG firstByte = x >> 3;
    const LONG dstBytes = (s + g.cx() + 7) >> 3;
    for (LONG r = 0; r < g.cy(); ++r) {
        for (LONG b = 0; b < dstBytes; ++b) {
            uint8_t bits = 0;
            for (LONG i = 0; i < 8; ++i) {
                const LONG col = b * 8 + i - s;
                if (col >= 0 && col < g.cx() && g.pixel(col, r)) bits |= uint8_t(0x80u >> i);
            }
            uint8_t& d =
                buffer[static_cast<size_t>(y + r) * stride + static_cast<size_t>(firstByte + b)];
            const bool orThis =
                flavour == Flavour::Or || (flavour == Flavour::OrFirst && b == 0 && s != 0);
            d = orThis ? uint8_t(d | bits) : bits;
        }
    }
}

} // namespace hlv::text_test
