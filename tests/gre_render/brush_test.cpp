// Brushes: pattern placement by the brush origin, realisation through the driver's hook, and
// EngPaint covering exactly the clip.

#include "ddi/eng.h"
#include "host/gre/brush.h"
#include "host/gre/clip.h"
#include "host/gre/render.h"
#include "test_bitmap.h"

#include <gtest/gtest.h>

#include <stdexcept>

using hlv::gre::Brush;
using hlv::gre::Clip;
using hlv::gre::Region;
using hlv::gre::Xlate;
using hlvtest::TestBitmap;

namespace {

// The remainder in C++ takes the sign of the dividend, so -9 % 8 is -1. Adding n and reducing
// again gives 7, a valid pattern index. n must be positive.
LONG wrap(LONG v, LONG n) {
    return ((v % n) + n) % n;
}

// One pattern placement. Pattern and target formats are equal in the table, so pixel values can be
// compared directly without a colour translation.
struct OriginCase {
    const char* name;
    ULONG patternFormat;
    SIZEL size;
    ULONG targetFormat;
    POINTL origin;
};

TEST(BrushPattern, PatternPixelZeroSitsOnTheBrushOrigin) {
    // The origins include negative and very distant ones, since the tiling has to repeat in both
    // directions without limit. The 3x5 and 6x2 sizes are there because a power-of-two mask would
    // work for 8x8 but not for them.
    const OriginCase cases[] = {
        {"8x8 at 0,0", BMF_8BPP, {8, 8}, BMF_8BPP, {0, 0}},
        {"8x8 at 3,5", BMF_8BPP, {8, 8}, BMF_8BPP, {3, 5}},
        {"8x8 at -1,-9", BMF_8BPP, {8, 8}, BMF_8BPP, {-1, -9}},
        {"8x8 far away", BMF_8BPP, {8, 8}, BMF_8BPP, {1000003, -777}},
        {"3x5 24 bpp", BMF_24BPP, {3, 5}, BMF_24BPP, {2, 1}},
        {"16 bpp on 16 bpp", BMF_16BPP, {8, 8}, BMF_16BPP, {7, 7}},
        {"1 bpp on 1 bpp", BMF_1BPP, {8, 8}, BMF_1BPP, {5, 2}},
        {"4 bpp 6x2", BMF_4BPP, {6, 2}, BMF_4BPP, {-3, 1}},
    };
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Adding the origin to the base seed varies the pattern between cases while keeping a
        // failure repeatable.
        std::mt19937 rng(hlvtest::baseSeed() + c.origin.x);
        TestBitmap pat(c.patternFormat, c.size.cx, c.size.cy);
        pat.randomize(rng);
        Brush brush = Brush::pattern(c.patternFormat, c.size, pat.so()->pvScan0, pat.so()->lDelta,
                                     Xlate::trivial());
        // All ones in iSolidColor tells a driver that the brush is not solid and must be looked at
        // as a pattern.
        EXPECT_EQ(brush.obj()->iSolidColor, 0xFFFFFFFFu);
        TestBitmap dst(c.targetFormat, 30, 19, false);
        RECTL r{1, 2, 29, 18};
        POINTL origin = c.origin;
        // No source and no mask are passed because 0xF0F0 uses only the pattern, in both halves of
        // the ROP4.
        ASSERT_TRUE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                              brush.obj(), &origin, 0xF0F0));
        for (LONG y = r.top; y < r.bottom; ++y) {
            for (LONG x = r.left; x < r.right; ++x) {
                // With origin 3,5 the target pixel 1,2 takes pattern pixel wrap(-2, 8), wrap(-3,
                // 8), which is 6,5. The pixel at the origin itself takes 0,0.
                ASSERT_EQ(dst.get(x, y),
                          pat.get(wrap(x - origin.x, c.size.cx), wrap(y - origin.y, c.size.cy)))
                    << x << "," << y;
            }
        }
    }
}

TEST(BrushPattern, MonoPatternTakesItsTwoColours) {
    const std::array<uint8_t, 8> rows = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
    Brush mono = Brush::mono(rows, 0x00FF00, 0x0000FF);
    TestBitmap dst(BMF_24BPP, 16, 16);
    RECTL r{0, 0, 16, 16};
    POINTL origin{4, 0};
    ASSERT_TRUE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                          mono.obj(), &origin, 0xF0F0));
    for (LONG y = 0; y < 16; ++y) {
        for (LONG x = 0; x < 16; ++x) {
            // The leftmost pixel is the top bit. With the origin at x 4, target pixel 4,0 reads
            // bit 7 of 0x81, which is set and gives the second colour; pixel 0,0 reads bit 3,
            // which is clear and gives the first.
            const bool one = (rows[y % 8] >> (7 - wrap(x - 4, 8))) & 1;
            ASSERT_EQ(dst.get(x, y), one ? 0x0000FFu : 0x00FF00u) << x << "," << y;
        }
    }
}

TEST(BrushPattern, UnusablePatternsAreRefusedWhenMade) {
    // Big enough for an 8x8 8bpp pattern, so each refusal below comes from the one argument that
    // is wrong and not from the buffer.
    uint8_t bits[64] = {};
    EXPECT_THROW(Brush::pattern(BMF_8BPP, SIZEL{0, 8}, bits, 8, Xlate::trivial()),
                 std::invalid_argument);
    EXPECT_THROW(Brush::pattern(BMF_8BPP, SIZEL{8, -1}, bits, 8, Xlate::trivial()),
                 std::invalid_argument);
    EXPECT_THROW(Brush::pattern(BMF_JPEG, SIZEL{8, 8}, bits, 8, Xlate::trivial()),
                 std::invalid_argument);
    EXPECT_THROW(Brush::pattern(BMF_8BPP, SIZEL{8, 8}, nullptr, 8, Xlate::trivial()),
                 std::invalid_argument);
    // HS_DDI_MAX is a limit and not a style: the valid hatch numbers stop before it.
    EXPECT_THROW(Brush::hatch(HS_DDI_MAX, 1, 0), std::invalid_argument);
}

TEST(BrushRealize, TheDriverIsAskedAndADeclineLeavesTheRendererToDrawIt) {
    // The colour for set bits comes first here and the one for clear bits second, as the
    // translation entries read below confirm. Brush::mono takes them in the opposite order.
    Brush hatch = Brush::hatch(4, 0xFF, 0x00);
    TestBitmap target(BMF_8BPP, 8, 8);
    // No driver bound: NULL, nobody asked.
    EXPECT_EQ(BRUSHOBJ_pvGetRbrush(hatch.obj()), nullptr);
    EXPECT_EQ(hatch.realizeCalls(), 0u);

    // A driver that declines (and allocates nothing) is asked every time.
    SURFOBJ* seenTarget = nullptr;
    SURFOBJ* seenPattern = nullptr;
    SURFOBJ* seenMask = nullptr;
    ULONG seenHatch = 0;
    ULONG entry0 = 0, entry1 = 0;
    // The callback records what it was offered, so the checks can run after the call. It refers to
    // locals of this test, so it must not be invoked once they are gone.
    hatch.setRealizer(
        [&](BRUSHOBJ* pbo, SURFOBJ* t, SURFOBJ* p, SURFOBJ* m, XLATEOBJ* x, ULONG h) {
            EXPECT_EQ(pbo, hatch.obj());
            seenTarget = t;
            seenPattern = p;
            seenMask = m;
            seenHatch = h;
            entry0 = XLATEOBJ_iXlate(x, 0);
            entry1 = XLATEOBJ_iXlate(x, 1);
            return FALSE;
        },
        target.so());
    EXPECT_EQ(BRUSHOBJ_pvGetRbrush(hatch.obj()), nullptr);
    EXPECT_EQ(BRUSHOBJ_pvGetRbrush(hatch.obj()), nullptr);
    // A refusal is not remembered, hence two calls for two requests. The earlier request without a
    // driver added nothing.
    EXPECT_EQ(hatch.realizeCalls(), 2u);
    EXPECT_EQ(seenTarget, target.so());
    ASSERT_NE(seenPattern, nullptr);
    EXPECT_EQ(seenPattern->iBitmapFormat, ULONG{BMF_1BPP});
    EXPECT_EQ(seenPattern->sizlBitmap.cx, 8);
    EXPECT_NE(seenMask, nullptr);
    EXPECT_EQ(seenHatch, 4u);
    // Pattern bit 0 maps to the background and bit 1 to the foreground; the driver gets a one-bit
    // pattern and must go through this table for its colours.
    EXPECT_EQ(entry0, 0x00u);
    EXPECT_EQ(entry1, 0xFFu);
    EXPECT_EQ(static_cast<uint8_t*>(seenPattern->pvScan0)[0], Brush::hatchBits(4)[0]);

    // A driver that realises: its allocation becomes pvRbrush and it is not asked again.
    hatch.setRealizer(
        [&](BRUSHOBJ* pbo, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) {
            // 32 bytes are eight ULONGs, so p[7] is the last one. The memory belongs to the brush,
            // and the callback fills it without freeing it.
            auto* p = static_cast<ULONG*>(BRUSHOBJ_pvAllocRbrush(pbo, 32));
            if (p == nullptr) return FALSE;
            EXPECT_EQ(p[7], 0u) << "zero-filled";
            p[0] = 0xB0B0;
            return TRUE;
        },
        target.so());
    void* realized = BRUSHOBJ_pvGetRbrush(hatch.obj());
    ASSERT_NE(realized, nullptr);
    EXPECT_EQ(static_cast<ULONG*>(realized)[0], 0xB0B0u);
    EXPECT_EQ(hatch.obj()->pvRbrush, realized);
    EXPECT_EQ(BRUSHOBJ_pvGetRbrush(hatch.obj()), realized);
    // Two refusals and one success. The second request above was answered from pvRbrush without a
    // call, and installing a new callback did not reset the counter.
    EXPECT_EQ(hatch.realizeCalls(), 3u);
    // Another target forgets the realisation.
    TestBitmap other(BMF_8BPP, 8, 8);
    // What a driver realised for one target may not suit another, so the cached pointer is dropped
    // at once. With an empty callback the next request finds nobody to ask and returns null.
    hatch.setRealizer({}, other.so());
    EXPECT_EQ(hatch.obj()->pvRbrush, nullptr);
    EXPECT_EQ(BRUSHOBJ_pvGetRbrush(hatch.obj()), nullptr);

    // A solid brush is never realised; its colour is the one asked for.
    Brush solid = Brush::solid(0x1F, 0x00FF0000);
    bool asked = false;
    solid.setRealizer(
        [&](BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) {
            asked = true;
            return TRUE;
        },
        target.so());
    EXPECT_EQ(BRUSHOBJ_pvGetRbrush(solid.obj()), nullptr);
    EXPECT_FALSE(asked);
    // The first argument is the pixel value in the target's format and the second the colour as
    // requested. When the second is omitted, as in the next check, the pixel value is returned
    // instead.
    EXPECT_EQ(BRUSHOBJ_ulGetBrushColor(solid.obj()), 0x00FF0000u);
    EXPECT_EQ(BRUSHOBJ_ulGetBrushColor(Brush::solid(0x1F).obj()), 0x1Fu);
    EXPECT_EQ(BRUSHOBJ_ulGetBrushColor(hatch.obj()), 0xFFFFFFFFu);
    EXPECT_EQ(BRUSHOBJ_pvAllocRbrush(solid.obj(), 0), nullptr);
}

TEST(Paint, FillsExactlyTheClipWithTheMix) {
    for (int c = 0; c < 40; ++c) {
        const uint32_t seed = hlvtest::baseSeed() + 4000 + c;
        std::mt19937 rng(seed);
        // The format changes with each case and the (c & 4) flag with every fourth, so all four
        // formats are run with both values of the flag.
        const ULONG format = std::array<ULONG, 4>{BMF_1BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP}[c % 4];
        TestBitmap dst(format, 40, 30, (c & 4) == 0);
        dst.randomize(rng);
        const std::vector<ULONG> before = dst.pixels();
        Region region;
        for (int i = 0; i < 5; ++i) {
            // Left edges run from -5 to 44 and tops from -5 to 34 on a 40x30 surface, with widths
            // and heights that may be zero. Some rectangles are therefore empty or hang over an
            // edge, and must not cause a write outside.
            const LONG l = static_cast<LONG>(rng() % 50) - 5, t = static_cast<LONG>(rng() % 40) - 5;
            region.unite(
                RECTL{l, t, l + static_cast<LONG>(rng() % 20), t + static_cast<LONG>(rng() % 15)});
        }
        Clip clip = Clip::fromRegion(region);
        // Cutting the colour to the pixel depth keeps the expected XOR value within what the
        // format can store.
        const ULONG color = rng() & hlvtest::maskOf(dst.bits());
        Brush brush = Brush::solid(color);
        const MIX mix = (R2_XORPEN << 8) | R2_XORPEN;
        ASSERT_TRUE(EngPaint(dst.so(), clip.obj(), brush.obj(), nullptr, mix));
        for (LONG y = 0; y < 30; ++y) {
            for (LONG x = 0; x < 40; ++x) {
                const ULONG old = before[static_cast<size_t>(y) * 40 + x];
                // XOR makes a double fill visible: painting a pixel twice restores its old value,
                // so overlapping clip rectangles would fail here where a plain copy would pass.
                ASSERT_EQ(dst.get(x, y), region.contains(x, y) ? (old ^ color) : old)
                    << x << "," << y << ", " << hlvtest::seedNote(seed);
            }
        }
        ASSERT_TRUE(dst.guardsIntact());
    }
    // R2_COPYPEN in both bytes is PATCOPY; NULL clip paints the whole surface.
    EXPECT_EQ(hlv::gre::mixToRop4((R2_COPYPEN << 8) | R2_COPYPEN), 0xF0F0u);
    // The high byte of the mix fills the high byte of the ROP4 and the low byte the low one, so
    // white over black gives FF then 00. Using different halves would expose a swap.
    EXPECT_EQ(hlv::gre::mixToRop4((R2_WHITE << 8) | R2_BLACK), 0xFF00u);
    EXPECT_EQ(hlv::gre::mixToRop4((R2_NOP << 8) | R2_NOT), 0xAA55u);
    TestBitmap all(BMF_8BPP, 5, 3);
    Brush b = Brush::solid(0x5A);
    ASSERT_TRUE(EngPaint(all.so(), nullptr, b.obj(), nullptr, (R2_COPYPEN << 8) | R2_COPYPEN));
    // 5 * 3 = 15 pixels, all of them painted because a null clip sets no limit.
    EXPECT_EQ(all.pixels(), std::vector<ULONG>(15, 0x5A));
}

} // namespace
