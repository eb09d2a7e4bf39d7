// Cosmetic lines: which pixels a segment lights, joints of polylines, mixes and clipping.

#include "ddi/eng.h"
#include "host/gre/brush.h"
#include "host/gre/clip.h"
#include "host/gre/path.h"
#include "test_bitmap.h"

#include <gtest/gtest.h>

#include <set>

using hlv::gre::Brush;
using hlv::gre::Clip;
using hlv::gre::Path;
using hlv::gre::Region;
using hlvtest::TestBitmap;

namespace {

using Pixel = std::pair<LONG, LONG>;

// Nonzero means lit here, so a stroke shows up only if its colour and mix leave a nonzero pixel on
// a bitmap that started at zero.
std::set<Pixel> lit(const TestBitmap& b) {
    std::set<Pixel> out;
    for (LONG y = 0; y < b.cy(); ++y)
        for (LONG x = 0; x < b.cx(); ++x)
            if (b.get(x, y) != 0) out.insert({x, y});
    return out;
}

// The result of EngStrokePath is handed back untouched, because the refusal test needs to see
// FALSE. The brush and the line attributes are locals and live just for the one call. fl picks the
// line style and stays 0 for a plain solid line.
BOOL stroke(TestBitmap& b, Path& path, CLIPOBJ* clip, ULONG color, MIX mix, FLONG fl = 0) {
    Brush brush = Brush::solid(color);
    LINEATTRS la = hlv::gre::cosmeticLine(fl);
    return EngStrokePath(b.so(), path.obj(), clip, nullptr, brush.obj(), nullptr, &la, mix);
}

BOOL segment(TestBitmap& b, POINTL a, POINTL c, CLIPOBJ* clip = nullptr) {
    const POINTL pts[] = {a, c};
    Path p = Path::polyline(pts);
    // A MIX holds the foreground mix in its low byte and the background mix in the next one; here
    // both are R2_COPYPEN, so the pixel simply becomes colour 1.
    return stroke(b, p, clip, 1, (R2_COPYPEN << 8) | R2_COPYPEN);
}

// Draws random segments in both directions and checks the lit pixels against an inequality, not
// against a second line algorithm.
TEST(Lines, OnePixelPerMajorStepNearestTheLineStartInEndOut) {
    for (int c = 0; c < 400; ++c) {
        const uint32_t seed = hlvtest::baseSeed() + 5000 + c;
        std::mt19937 rng(seed);
        SCOPED_TRACE(hlvtest::seedNote(seed));
        // Both coordinates fall in 2..61, so the segment stays inside the 64 x 64 bitmap and
        // clipping cannot change the pixel count. Braced initialisation evaluates left to right,
        // so x is drawn from the generator before y.
        const POINTL a{static_cast<LONG>(rng() % 60) + 2, static_cast<LONG>(rng() % 60) + 2};
        const POINTL b{static_cast<LONG>(rng() % 60) + 2, static_cast<LONG>(rng() % 60) + 2};
        TestBitmap forward(BMF_8BPP, 64, 64), backward(BMF_8BPP, 64, 64);
        ASSERT_TRUE(segment(forward, a, b));
        ASSERT_TRUE(segment(backward, b, a));
        const std::set<Pixel> f = lit(forward), r = lit(backward);
        const LONG dx = b.x - a.x, dy = b.y - a.y;
        const LONG adx = std::abs(dx), ady = std::abs(dy);
        // The end point is left out, so (0,0) to (5,2) gives 5 pixels and a segment of no length
        // gives 0.
        ASSERT_EQ(f.size(), static_cast<size_t>(std::max(adx, ady)));
        // With nothing lit there is no start pixel to look for, and the major delta would be 0.
        if (dx == 0 && dy == 0) continue;
        EXPECT_TRUE(f.count({a.x, a.y}));
        EXPECT_FALSE(f.count({b.x, b.y}));
        // Each lit pixel is within half a pixel of the line on the minor axis, halves going to
        // the smaller coordinate: -|d| <= 2 (minor error) * d < |d| along the major delta d.
        const bool xMajor = adx >= ady;
        std::set<LONG> majors;
        for (const auto& [x, y] : f) {
            const long long dm = xMajor ? dx : dy, dn = xMajor ? dy : dx;
            const long long m = xMajor ? x - a.x : y - a.y, n = xMajor ? y - a.y : x - a.x;
            // Multiplying by the sign of dm makes e grow with n whichever way the line runs. For
            // (0,0) to (4,2) at m = 1 the true n is 0.5: n = 0 gives e = -4, which passes, while n
            // = 1 gives e = 4, which fails the strict upper bound. So the tie must go to the
            // smaller coordinate.
            const long long e = 2 * (n * dm - m * dn) * (dm > 0 ? 1 : -1);
            const long long ad = dm > 0 ? dm : -dm;
            ASSERT_TRUE(-ad <= e && e < ad) << x << "," << y << " is off the line";
            majors.insert(static_cast<LONG>(m));
        }
        EXPECT_EQ(majors.size(), f.size()) << "two pixels on one major step";
        // The reverse lights the same pixels but for the two ends.
        std::set<Pixel> expectReverse = f;
        // This only holds because ties go to the smaller coordinate and not towards the start; a
        // direction-dependent rule would move pixels in the middle too.
        expectReverse.erase({a.x, a.y});
        expectReverse.insert({b.x, b.y});
        EXPECT_EQ(r, expectReverse);
    }
}

TEST(Lines, FractionalEndPointsUsePixelCentres) {
    TestBitmap b(BMF_8BPP, 10, 4);
    const POINTFIX pts[] = {{24, 32}, {88, 32}}; // (1.5, 2) to (5.5, 2)
    Path p;
    p.addSubpath(pts);
    ASSERT_TRUE(stroke(b, p, nullptr, 1, R2_COPYPEN));
    // Pixel centres are at whole coordinates. Centres 2 to 5 lie between 1.5 and 5.5, while 1
    // comes before the start and 6 after the end.
    EXPECT_EQ(lit(b), (std::set<Pixel>{{2, 2}, {3, 2}, {4, 2}, {5, 2}}));
}

TEST(Lines, PolylineJointsAreDrawnOnceAndFiguresClose) {
    TestBitmap b(BMF_16BPP, 16, 12);
    const POINTL square[] = {{2, 2}, {10, 2}, {10, 8}, {2, 8}};
    Path p = Path::polyline(square, true);
    p.setRecordLimit(3); // the points come in two records
    // XOR shows double drawing: a joint lit by both of its segments would go back to 0.
    ASSERT_TRUE(stroke(b, p, nullptr, 0x1234, R2_XORPEN));
    size_t outline = 0;
    for (LONG y = 0; y < 12; ++y) {
        for (LONG x = 0; x < 16; ++x) {
            const bool onEdge = ((y == 2 || y == 8) && x >= 2 && x <= 10) ||
                                ((x == 2 || x == 10) && y >= 2 && y <= 8);
            ASSERT_EQ(b.get(x, y), onEdge ? 0x1234u : 0u) << x << "," << y;
            outline += onEdge;
        }
    }
    // Two rows of 9 pixels and two columns of 5 more between them: 18 + 10 = 28.
    EXPECT_EQ(outline, 28u);
    // Open, the last point is not drawn.
    TestBitmap open(BMF_8BPP, 16, 12);
    Path q = Path::polyline(square);
    ASSERT_TRUE(stroke(open, q, nullptr, 1, R2_COPYPEN));
    EXPECT_FALSE(lit(open).count({2, 8}));
    // An inner joint ends one segment but starts the next, so it is lit although end points are
    // left out.
    EXPECT_TRUE(lit(open).count({10, 8}));
}

TEST(Lines, MixesAlternateAndRefusals) {
    TestBitmap b(BMF_8BPP, 12, 3);
    b.fill(0x0F);
    const POINTL pts[] = {{0, 1}, {9, 1}};
    Path p = Path::polyline(pts);
    ASSERT_TRUE(stroke(b, p, nullptr, 0, R2_NOT));
    // R2_NOT ignores the brush colour and flips 0x0F to 0xF0. The end point x = 9 keeps its old
    // value.
    for (LONG x = 0; x < 12; ++x)
        EXPECT_EQ(b.get(x, 1), x < 9 ? 0xF0u : 0x0Fu) << x;

    TestBitmap alt(BMF_8BPP, 12, 3);
    ASSERT_TRUE(stroke(alt, p, nullptr, 1, R2_COPYPEN, LA_ALTERNATE));
    EXPECT_EQ(lit(alt), (std::set<Pixel>{{0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}}));

    TestBitmap none(BMF_8BPP, 12, 3);
    EXPECT_FALSE(stroke(none, p, nullptr, 1, R2_COPYPEN, LA_GEOMETRIC));
    EXPECT_FALSE(stroke(none, p, nullptr, 1, R2_COPYPEN, LA_STYLED));
    EXPECT_TRUE(lit(none).empty());
}

TEST(Lines, ClippedLinesAreTheUnclippedLinesInsideTheClip) {
    for (int c = 0; c < 200; ++c) {
        const uint32_t seed = hlvtest::baseSeed() + 6000 + c;
        std::mt19937 rng(seed);
        SCOPED_TRACE(hlvtest::seedNote(seed));
        // Gives -span to 2 * span - 1, so lines and rectangles start inside, outside and across
        // the 50 x 40 target.
        auto coord = [&](LONG span) { return static_cast<LONG>(rng() % (3 * span)) - span; };
        const POINTL a{coord(50), coord(40)}, b{coord(50), coord(40)};
        Region region;
        for (int i = 0; i < 4; ++i) {
            const LONG l = coord(30) + 20, t = coord(20) + 15;
            region.unite(
                RECTL{l, t, l + static_cast<LONG>(rng() % 25), t + static_cast<LONG>(rng() % 20)});
        }
        Clip clip = Clip::complex(region);
        // The unclipped reference is drawn on a surface big enough for the whole line.
        TestBitmap full(BMF_8BPP, 150, 120), clipped(BMF_1BPP, 50, 40, (c & 1) != 0);
        // a and b lie in -50..99 by -40..79. The shift moves that range to 0..149 by 0..119, which
        // is exactly the size of the reference bitmap.
        const POINTL shift{50, 40};
        ASSERT_TRUE(segment(full, POINTL{a.x + shift.x, a.y + shift.y},
                            POINTL{b.x + shift.x, b.y + shift.y}));
        ASSERT_TRUE(segment(clipped, a, b, clip.obj()));
        for (LONG y = 0; y < 40; ++y) {
            for (LONG x = 0; x < 50; ++x) {
                const bool want = full.get(x + shift.x, y + shift.y) != 0 && region.contains(x, y);
                ASSERT_EQ(clipped.get(x, y) != 0, want) << x << "," << y;
            }
        }
        ASSERT_TRUE(clipped.guardsIntact());
    }
    // End points far outside any surface.
    TestBitmap b(BMF_24BPP, 20, 20);
    // In 28.4 fixed point these ends are 640,000,000 either way, which still fits 32 bits, but
    // products of such deltas do not.
    ASSERT_TRUE(segment(b, POINTL{-40000000, -40000000}, POINTL{40000000, 40000000}));
    EXPECT_TRUE(b.guardsIntact());
    // The diagonal runs through (0,0) to (19,19), so clipping to the surface must keep its exact
    // course and leave 20 pixels.
    EXPECT_EQ(lit(b).size(), 20u);
}

} // namespace
