// ROP3 and ROP4 against the definition: result bit = bit (P * 4 + S * 2 + D) of the ROP3, worked
// out here bit by bit; the mask picks the foreground (low byte) where it is 1.

#include "ddi/eng.h"
#include "host/gre/brush.h"
#include "host/gre/clip.h"
#include "host/gre/xlate.h"
#include "test_bitmap.h"

#include <gtest/gtest.h>

using hlv::gre::Brush;
using hlv::gre::Xlate;
using hlvtest::TestBitmap;

namespace {

// Looks up each bit on its own, so one function serves every pixel depth; bits at or above the
// given depth stay 0. For 0xCC with P = 0, S = 1, D = 0 the index is 2, and bit 2 of 0xCC is 1:
// the result follows the source.
ULONG ropByDefinition(uint32_t rop3, ULONG p, ULONG s, ULONG d, int bits) {
    ULONG out = 0;
    for (int b = 0; b < bits; ++b) {
        const unsigned index = ((p >> b) & 1) * 4 + ((s >> b) & 1) * 2 + ((d >> b) & 1);
        out |= ULONG((rop3 >> index) & 1) << b;
    }
    return out;
}

// The % operator keeps the sign of the dividend, so one more step is needed for negative values:
// wrap(-3, 8) goes from -3 to 5 and stays 5. n must be positive.
LONG wrap(LONG v, LONG n) {
    return ((v % n) + n) % n;
}

const ULONG kFormats[] = {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP};

// One random set of surfaces, brush and points for a blit. P, S and M read the operand that
// belongs to a destination pixel, so the tests can work out the expected picture without the
// renderer.
struct Operands {
    TestBitmap dst, src, pat, mask;
    Brush brush;
    POINTL origin, ptSrc, ptMask;
    RECTL rect;

    // Draws the shape bits before any surface exists, since the member initialisers of the other
    // constructor need them.
    Operands(ULONG format, std::mt19937& rng, LONG w, LONG h)
        : Operands(format, rng, w, h, rng()) {}
    // Bit 0 of shape sets the row order of dst, the bits from 1 up choose 0 to 2 for its extra
    // stride, and bit 4 sets the row order of src. The brush is only a placeholder until pat has
    // its pixels.
    Operands(ULONG format, std::mt19937& rng, LONG w, LONG h, uint32_t shape)
        : dst(format, w, h, shape & 1, static_cast<LONG>((shape >> 1) % 3)),
          src(format, w + 5, h + 3, (shape >> 4) & 1), pat(format, 8, 8),
          mask(BMF_1BPP, w + 9, h + 2), brush(Brush::solid(0)) {
        dst.randomize(rng);
        src.randomize(rng);
        pat.randomize(rng);
        mask.randomize(rng);
        // Must come after pat is randomised, so that the brush and P describe the same 8 x 8 tile.
        brush = Brush::pattern(format, SIZEL{8, 8}, pat.so()->pvScan0, pat.so()->lDelta,
                               Xlate::trivial());
        // The range -20..20 covers negative origins and origins more than one tile away.
        origin = POINTL{static_cast<LONG>(rng() % 41) - 20, static_cast<LONG>(rng() % 41) - 20};
        const LONG l = static_cast<LONG>(rng() % 11), t = static_cast<LONG>(rng() % 3);
        // Never empty, and right and bottom stay at or below w - 1 and h - 1, so some pixels
        // outside the rectangle remain to be checked. The modulus needs w of at least 12 and h of
        // at least 4, as l can be 10 and t can be 2.
        rect = RECTL{l, t, l + 1 + static_cast<LONG>(rng() % (w - l - 1)),
                     t + 1 + static_cast<LONG>(rng() % (h - t - 1))};
        // The source is 5 wider and 3 higher than dst, which leaves room for the largest offsets,
        // 5 and 3. The mask has its own margin for ptMask in the same way.
        ptSrc = POINTL{static_cast<LONG>(rng() % 6), static_cast<LONG>(rng() % 4)};
        ptMask = POINTL{static_cast<LONG>(rng() % 10), static_cast<LONG>(rng() % 3)};
    }

    // The pattern is anchored to the brush origin and not to the rectangle: with origin.x = 3, the
    // pixel x = 1 reads tile column wrap(-2, 8) = 6.
    ULONG P(LONG x, LONG y) const { return pat.get(wrap(x - origin.x, 8), wrap(y - origin.y, 8)); }
    // The source point belongs to the top left corner of the rectangle, so the offset is taken
    // from there.
    ULONG S(LONG x, LONG y) const {
        return src.get(x - rect.left + ptSrc.x, y - rect.top + ptSrc.y);
    }
    bool M(LONG x, LONG y) const {
        return mask.get(x - rect.left + ptMask.x, y - rect.top + ptMask.y) != 0;
    }
    bool inside(LONG x, LONG y) const {
        return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
    }
};

TEST(Rop3, EveryCodeInEveryFormatFollowsTheDefinition) {
    for (ULONG format : kFormats) {
        for (uint32_t rop = 0; rop < 256; ++rop) {
            const uint32_t seed = hlvtest::baseSeed() + format * 1000 + rop;
            std::mt19937 rng(seed);
            Operands o(format, rng, 37, 9);
            // Starts as a copy of the whole destination. It supplies the old D values, and pixels
            // outside the rectangle must come back unchanged.
            std::vector<ULONG> expected = o.dst.pixels();
            for (LONG y = o.rect.top; y < o.rect.bottom; ++y) {
                for (LONG x = o.rect.left; x < o.rect.right; ++x) {
                    // A reference, so the old value is read as D and then replaced by the result.
                    ULONG& d = expected[static_cast<size_t>(y) * o.dst.cx() + x];
                    d = ropByDefinition(rop, o.P(x, y), o.S(x, y), d, o.dst.bits());
                }
            }
            // The ROP3 is put in both bytes of the ROP4, for example 0xCCCC, so foreground and
            // background agree and no mask is needed.
            ASSERT_TRUE(EngBitBlt(o.dst.so(), o.src.so(), nullptr, nullptr, nullptr, &o.rect,
                                  &o.ptSrc, nullptr, o.brush.obj(), &o.origin, rop | (rop << 8)));
            ASSERT_TRUE(hlvtest::samePixels(expected, o.dst.pixels(), o.dst.cx()))
                << "format " << format << " rop 0x" << std::hex << rop << std::dec << ", "
                << hlvtest::seedNote(seed);
            ASSERT_TRUE(o.dst.guardsIntact()) << hlvtest::seedNote(seed);
        }
    }
}

TEST(Rop4, MaskSelectsForegroundWhereOneAndBackgroundWhereZero) {
    for (ULONG format : kFormats) {
        for (int c = 0; c < 64; ++c) {
            const uint32_t seed = hlvtest::baseSeed() + 7000 + format * 100 + c;
            std::mt19937 rng(seed);
            Operands o(format, rng, 41, 11);
            const uint32_t fg = rng() & 0xFF;
            // The step added is 1 to 255 modulo 256, so it cannot lead back to fg: 0xFF plus 1
            // becomes 0x00. Equal bytes would leave the mask untested.
            const uint32_t bg = (fg + 1 + rng() % 255) & 0xFF; // differs from fg
            std::vector<ULONG> expected = o.dst.pixels();
            for (LONG y = o.rect.top; y < o.rect.bottom; ++y) {
                for (LONG x = o.rect.left; x < o.rect.right; ++x) {
                    ULONG& d = expected[static_cast<size_t>(y) * o.dst.cx() + x];
                    d = ropByDefinition(o.M(x, y) ? fg : bg, o.P(x, y), o.S(x, y), d, o.dst.bits());
                }
            }
            ASSERT_TRUE(EngBitBlt(o.dst.so(), o.src.so(), o.mask.so(), nullptr, nullptr, &o.rect,
                                  &o.ptSrc, &o.ptMask, o.brush.obj(), &o.origin, fg | (bg << 8)));
            ASSERT_TRUE(hlvtest::samePixels(expected, o.dst.pixels(), o.dst.cx()))
                << "format " << format << " rop4 0x" << std::hex << (fg | (bg << 8)) << std::dec
                << ", " << hlvtest::seedNote(seed);
        }
    }
}

TEST(Rop4, EqualBytesIgnoreTheMaskEntirely) {
    std::mt19937 rng(hlvtest::baseSeed());
    TestBitmap dst(BMF_8BPP, 16, 4), src(BMF_8BPP, 16, 4);
    src.randomize(rng);
    // Not a usable mask at all: it must not even be looked at.
    TestBitmap notAMask(BMF_8BPP, 2, 2);
    RECTL r{0, 0, 16, 4};
    POINTL pt{0, 0};
    ASSERT_TRUE(EngBitBlt(dst.so(), src.so(), notAMask.so(), nullptr, nullptr, &r, &pt, &pt,
                          nullptr, nullptr, 0xCCCC));
    EXPECT_EQ(dst.pixels(), src.pixels());
    // A masked ROP4 with that "mask" is refused and draws nothing.
    TestBitmap before(BMF_8BPP, 16, 4);
    // 0xAACC copies the source where the mask is 1 and keeps the destination where it is 0, so the
    // mask is needed here, and a 2 x 2 bitmap at 8 bits per pixel cannot serve a 16 x 4 rectangle.
    EXPECT_FALSE(EngBitBlt(dst.so(), src.so(), notAMask.so(), nullptr, nullptr, &r, &pt, &pt,
                           nullptr, nullptr, 0xAACC));
}

TEST(Rop4, WithoutAMaskAHatchBrushMasksItselfAndOtherwiseForegroundApplies) {
    // 0xAAF0: pattern on the hatch lines, destination kept between them.
    for (ULONG style = 0; style < 6; ++style) {
        TestBitmap dst(BMF_16BPP, 19, 13);
        dst.fill(0x1234);
        Brush hatch = Brush::hatch(style, 0xF800, 0x001F);
        const auto bits = Brush::hatchBits(style);
        // Reaches the right and bottom edges of the bitmap, so the check below needs to compare
        // only with left and top.
        RECTL r{1, 2, 19, 13};
        POINTL origin{3, 1};
        ASSERT_TRUE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                              hatch.obj(), &origin, 0xAAF0));
        for (LONG y = 0; y < dst.cy(); ++y) {
            for (LONG x = 0; x < dst.cx(); ++x) {
                const bool in = x >= r.left && y >= r.top;
                // Each byte is one row with the leftmost pixel in bit 7. With origin (3, 1), pixel
                // (1, 2) reads row 1 and column 6, which is bit 1.
                const bool line = (bits[wrap(y - origin.y, 8)] >> (7 - wrap(x - origin.x, 8))) & 1;
                ASSERT_EQ(dst.get(x, y), in && line ? 0xF800u : 0x1234u)
                    << "style " << style << " at " << x << "," << y;
            }
        }
    }
    // A solid brush has no mask: the foreground ROP3 everywhere.
    TestBitmap dst(BMF_8BPP, 8, 2);
    dst.fill(9);
    Brush solid = Brush::solid(0x42);
    RECTL r{0, 0, 8, 2};
    // The low byte 0xF0 copies the pattern, so all 16 pixels become 0x42 and the 0xAA byte has no
    // part in it.
    ASSERT_TRUE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                          solid.obj(), nullptr, 0xAAF0));
    EXPECT_EQ(dst.pixels(), std::vector<ULONG>(16, 0x42));
}

TEST(Rop3, MissingOperandsAreRefusedAndDrawNothing) {
    TestBitmap dst(BMF_8BPP, 8, 8);
    // One value for the whole bitmap lets a single comparison after the refused calls show that
    // none of them drew.
    dst.fill(7);
    RECTL r{0, 0, 8, 8};
    POINTL pt{0, 0};
    Brush solid = Brush::solid(1);
    // Source needed, none given; pattern needed, no brush; a pattern brush the engine did not make.
    EXPECT_FALSE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, &pt, nullptr,
                           solid.obj(), nullptr, 0xCCCC));
    // Here the source surface is given but the source point is not.
    EXPECT_FALSE(EngBitBlt(dst.so(), dst.so(), nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                           nullptr, nullptr, 0xCCCC));
    EXPECT_FALSE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                           nullptr, nullptr, 0xF0F0));
    // An iSolidColor of 0xFFFFFFFF marks a brush that is not solid, so the pattern would have to
    // come from the realised brush, which is null.
    BRUSHOBJ foreign{0xFFFFFFFFu, nullptr, 0};
    EXPECT_FALSE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                           &foreign, nullptr, 0xF0F0));
    // A target without bits, or in a format the renderer does not draw.
    SURFOBJ device{};
    device.iType = STYPE_DEVICE;
    device.iBitmapFormat = BMF_8BPP;
    device.sizlBitmap = SIZEL{8, 8};
    EXPECT_FALSE(EngBitBlt(&device, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                           solid.obj(), nullptr, 0xF0F0));
    EXPECT_EQ(dst.pixels(), std::vector<ULONG>(64, 7));
    // Destination-only ROPs need neither: DSTINVERT.
    EXPECT_TRUE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                          nullptr, nullptr, 0x5555));
    // Inverting 7 in 8 bits gives 0xF8.
    EXPECT_EQ(dst.pixels(), std::vector<ULONG>(64, 0xF8));
}

} // namespace
