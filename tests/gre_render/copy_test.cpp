// Copies: overlap within one surface and between two SURFOBJs over the same bits, clipping to
// the surfaces and the clip, and rectangles that draw nothing.

#include "ddi/eng.h"
#include "host/gre/clip.h"
#include "test_bitmap.h"

#include <gtest/gtest.h>

using hlv::gre::Clip;
using hlv::gre::Region;
using hlvtest::TestBitmap;

namespace {

// The two tests that loop over this table add format * 100 to the seed, so no two formats share a
// random sequence as long as a format has at most 100 cases.
const ULONG kFormats[] = {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP};

// Unites six rectangles, 1 to 12 wide and 1 to 9 high. Their top left corners lie inside w by h
// but their far edges may pass it, so the clip can reach beyond the surface. Both w and h must be
// above zero, since they are used as divisors.
Region randomRegion(std::mt19937& rng, LONG w, LONG h) {
    Region region;
    for (int i = 0; i < 6; ++i) {
        const LONG l = static_cast<LONG>(rng() % w), t = static_cast<LONG>(rng() % h);
        region.unite(RECTL{l, t, l + 1 + static_cast<LONG>(rng() % 12),
                           t + 1 + static_cast<LONG>(rng() % 9)});
    }
    return region;
}

// Expected pixels come from a snapshot taken before the call, so a copy that reads a pixel it has
// already overwritten shows up as a mismatch. The moves go in all directions because a walking
// order that suits a shift to the right spoils one to the left.
TEST(CopyBits, OverlappingCopyWithinOneSurfaceReadsBeforeItWrites) {
    const LONG W = 45, H = 23;
    const POINTL moves[] = {{1, 0},  {-1, 0},  {0, 1}, {0, -1}, {3, 2},  {-3, 2},
                            {3, -2}, {-3, -2}, {9, 0}, {0, -9}, {-9, 5}, {17, 1}};
    for (ULONG format : kFormats) {
        for (size_t m = 0; m < std::size(moves); ++m) {
            for (int clipped = 0; clipped < 2; ++clipped) {
                const uint32_t seed = hlvtest::baseSeed() + 2000 + format * 100 + m * 2 + clipped;
                std::mt19937 rng(seed);
                TestBitmap s(format, W, H, (rng() & 1) != 0);
                s.randomize(rng);
                const std::vector<ULONG> before = s.pixels();
                // The target is 24 by 11, larger than any of the shifts, so source and target
                // always overlap: even {17, 1} leaves 7 columns and 10 rows in common.
                RECTL trg{11, 6, 35, 17};
                // Two moves push the source off the surface. {17, 1} starts it at x = -6, so
                // target columns 11 to 16 have no source, and {0, -9} ends it at row 26 of 23,
                // which leaves target rows 14 to 16 unchanged.
                POINTL src{trg.left - moves[m].x, trg.top - moves[m].y};
                Region region = randomRegion(rng, W, H);
                Clip clip = clipped ? Clip::complex(region) : Clip::trivial(RECTL{0, 0, W, H});
                ASSERT_TRUE(EngCopyBits(s.so(), s.so(), clip.obj(), nullptr, &trg, &src));
                for (LONG y = 0; y < H; ++y) {
                    for (LONG x = 0; x < W; ++x) {
                        const LONG sx = x - moves[m].x, sy = y - moves[m].y;
                        const bool drawn = x >= trg.left && x < trg.right && y >= trg.top &&
                                           y < trg.bottom && (!clipped || region.contains(x, y)) &&
                                           sx >= 0 && sx < W && sy >= 0 && sy < H;
                        const ULONG want = drawn ? before[static_cast<size_t>(sy) * W + sx]
                                                 : before[static_cast<size_t>(y) * W + x];
                        ASSERT_EQ(s.get(x, y), want)
                            << "format " << format << " move " << moves[m].x << "," << moves[m].y
                            << " at " << x << "," << y << ", " << hlvtest::seedNote(seed);
                    }
                }
                // The pixel loop sees only the W by H area, so stray writes around it need this
                // separate check.
                ASSERT_TRUE(s.guardsIntact());
            }
        }
    }
}

// The overlap can't be found by comparing SURFOBJ pointers here, because source and target are
// different records; only their bit addresses show that they share memory.
TEST(CopyBits, TwoSurfaceObjectsOverTheSameBits) {
    // The second record starts 3 rows and 2 pixels into the first one's bits: target pixel (x, y)
    // of it is pixel (x + 2, y + 3) of the first.
    for (ULONG format : {BMF_1BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP}) {
        for (int c = 0; c < 16; ++c) {
            const uint32_t seed = hlvtest::baseSeed() + 2500 + format * 100 + c;
            std::mt19937 rng(seed);
            TestBitmap base(format, 48, 30);
            base.randomize(rng);
            const std::vector<ULONG> before = base.pixels();
            const LONG ox = format == BMF_1BPP ? 8 : 2, oy = 3; // whole bytes for 1 bpp
            // The copy keeps the format and lDelta of the base, so stepping a row in the alias
            // steps a whole base row even though the alias is narrower.
            SURFOBJ alias = *base.so();
            // The pixel offset becomes bytes: 8 * 1 / 8 = 1 at 1 bpp and 2 * 24 / 8 = 6 at 24 bpp.
            alias.pvScan0 = base.row(oy) + ox * hlvtest::bitsOf(format) / 8;
            alias.sizlBitmap = SIZEL{48 - ox, 30 - oy};
            const LONG l = static_cast<LONG>(rng() % 10), t = static_cast<LONG>(rng() % 8);
            // Neither rectangle needs clipping, so the check below has no bounds tests. The target
            // ends at most at (36, 22) in an alias of at least 40 by 27, and the source at most at
            // (40, 24) of 48 by 30.
            RECTL trg{l, t, l + 20 + static_cast<LONG>(rng() % 8),
                      t + 10 + static_cast<LONG>(rng() % 6)};
            POINTL src{static_cast<LONG>(rng() % 14), static_cast<LONG>(rng() % 10)};
            ASSERT_TRUE(EngCopyBits(&alias, base.so(), nullptr, nullptr, &trg, &src));
            for (LONG y = 0; y < 30; ++y) {
                for (LONG x = 0; x < 48; ++x) {
                    const LONG ax = x - ox, ay = y - oy;
                    const bool drawn =
                        ax >= trg.left && ax < trg.right && ay >= trg.top && ay < trg.bottom;
                    // With ox = 2, a target corner of (4, 1) and src (10, 5), base pixel (6, 4) is
                    // alias pixel (4, 1) and must hold what base pixel (10, 5) held before.
                    const LONG sx = ax - trg.left + src.x, sy = ay - trg.top + src.y;
                    const ULONG want = drawn ? before[static_cast<size_t>(sy) * 48 + sx]
                                             : before[static_cast<size_t>(y) * 48 + x];
                    ASSERT_EQ(base.get(x, y), want) << "format " << format << " at " << x << ","
                                                    << y << ", " << hlvtest::seedNote(seed);
                }
            }
        }
    }
}

TEST(CopyBits, RectanglesOutsideTheSurfacesAreCutToWhereBothExist) {
    for (ULONG format : kFormats) {
        for (int c = 0; c < 40; ++c) {
            const uint32_t seed = hlvtest::baseSeed() + 3000 + format * 100 + c;
            std::mt19937 rng(seed);
            TestBitmap dst(format, 21, 13, (rng() & 1) != 0), src(format, 17, 11);
            dst.randomize(rng);
            src.randomize(rng);
            const std::vector<ULONG> before = dst.pixels();
            // Gives -10 to n + 9, so corners fall on both sides of the surface. The cast comes
            // before the subtraction to keep the result signed.
            auto span = [&](LONG n) { return static_cast<LONG>(rng() % (n + 20)) - 10; };
            RECTL trg{span(21), span(13), 0, 0};
            // Widths run from 0 to 29 and heights from 0 to 19, so some targets are empty. The
            // call must still return TRUE for those and for rectangles that miss a surface.
            trg.right = trg.left + static_cast<LONG>(rng() % 30);
            trg.bottom = trg.top + static_cast<LONG>(rng() % 20);
            POINTL pt{span(17), span(11)};
            ASSERT_TRUE(EngCopyBits(dst.so(), src.so(), nullptr, nullptr, &trg, &pt));
            for (LONG y = 0; y < 13; ++y) {
                for (LONG x = 0; x < 21; ++x) {
                    const LONG sx = x - trg.left + pt.x, sy = y - trg.top + pt.y;
                    const bool drawn = x >= trg.left && x < trg.right && y >= trg.top &&
                                       y < trg.bottom && sx >= 0 && sx < 17 && sy >= 0 && sy < 11;
                    ASSERT_EQ(dst.get(x, y),
                              drawn ? src.get(sx, sy) : before[static_cast<size_t>(y) * 21 + x])
                        << "at " << x << "," << y << ", " << hlvtest::seedNote(seed);
                }
            }
            ASSERT_TRUE(dst.guardsIntact()) << hlvtest::seedNote(seed);
        }
    }
}

TEST(CopyBits, EmptyAndInvertedRectanglesDrawNothing) {
    std::mt19937 rng(hlvtest::baseSeed());
    TestBitmap dst(BMF_8BPP, 8, 8), src(BMF_8BPP, 8, 8);
    src.randomize(rng);
    dst.fill(0x77);
    POINTL pt{0, 0};
    // Covers no width, no height, both axes inverted, and all zero. A copy that swapped the edges
    // of {6, 6, 2, 2} would draw a 4 by 4 block.
    for (RECTL r : {RECTL{3, 3, 3, 6}, RECTL{3, 3, 6, 3}, RECTL{6, 6, 2, 2}, RECTL{0, 0, 0, 0}}) {
        EXPECT_TRUE(EngCopyBits(dst.so(), src.so(), nullptr, nullptr, &r, &pt));
    }
    EXPECT_EQ(dst.pixels(), std::vector<ULONG>(64, 0x77));
    // A clip that misses the rectangle.
    Clip away = Clip::rect(RECTL{20, 20, 30, 30});
    RECTL r{0, 0, 8, 8};
    EXPECT_TRUE(EngCopyBits(dst.so(), src.so(), away.obj(), nullptr, &r, &pt));
    EXPECT_EQ(dst.pixels(), std::vector<ULONG>(64, 0x77));
    // Zero-size surfaces.
    TestBitmap none(BMF_24BPP, 0, 0);
    EXPECT_TRUE(EngCopyBits(none.so(), src.so(), nullptr, nullptr, &r, &pt));
    EXPECT_TRUE(none.guardsIntact());
    // A missing source point is reported as failure, unlike an empty draw, which succeeds.
    EXPECT_FALSE(EngCopyBits(dst.so(), src.so(), nullptr, nullptr, &r, nullptr));
}

} // namespace
