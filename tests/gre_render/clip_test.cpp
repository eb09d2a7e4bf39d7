// Regions against a pixel grid; CLIPOBJ enumeration against a brute-force order check.

#include "ddi/eng.h"
#include "host/gre/clip.h"
#include "host/gre/render_util.h"
#include "test_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

using hlv::gre::Clip;
using hlv::gre::Region;

namespace {

constexpr LONG kLo = -8, kHi = 72; // coordinates the random regions use

// The reference model for a region, one byte per pixel with 1 for inside. The offset maps -8,-8 to
// index 0 and -8,-7 to index 80. at() does no range check, so coordinates must lie from kLo up to
// but not including kHi.
struct Grid {
    std::vector<uint8_t> on = std::vector<uint8_t>((kHi - kLo) * (kHi - kLo), 0);
    uint8_t& at(LONG x, LONG y) { return on[(y - kLo) * (kHi - kLo) + (x - kLo)]; }
};

// Right and bottom are exclusive and clamped to kHi, so the rectangle stays within the grid. The
// random extent can be 0, which puts empty rectangles into the mix on purpose.
RECTL randomRect(std::mt19937& rng) {
    const LONG l = kLo + static_cast<LONG>(rng() % (kHi - kLo));
    const LONG t = kLo + static_cast<LONG>(rng() % (kHi - kLo));
    const LONG r = std::min<LONG>(kHi, l + static_cast<LONG>(rng() % 30));
    const LONG b = std::min<LONG>(kHi, t + static_cast<LONG>(rng() % 30));
    return RECTL{l, t, r, b};
}

// A random region and the grid it must equal.
std::pair<Region, Grid> randomRegion(std::mt19937& rng) {
    Region region;
    Grid grid;
    const int ops = 1 + static_cast<int>(rng() % 10);
    for (int i = 0; i < ops; ++i) {
        const RECTL r = randomRect(rng);
        // The first step is a union because subtracting from or intersecting an empty region would
        // leave it empty. Later steps draw 0 to 3, and both 0 and 1 mean union.
        const int op = i == 0 ? 0 : static_cast<int>(rng() % 4); // union twice as likely
        if (op <= 1) region.unite(r);
        if (op == 2) region.subtract(r);
        if (op == 3) region.intersect(r);
        for (LONG y = kLo; y < kHi; ++y) {
            for (LONG x = kLo; x < kHi; ++x) {
                const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                uint8_t& g = grid.at(x, y);
                // The same operation pixel by pixel: union is OR, subtraction keeps what is
                // outside the rectangle, and intersection keeps what is inside. The values stay 0
                // or 1, so they can be summed later as a pixel count.
                g = op <= 1 ? (g | in) : op == 2 ? (g & !in) : (g & in);
            }
        }
    }
    return {region, grid};
}

bool rowsOverlap(const RECTL& a, const RECTL& b) {
    // Bottom edges are exclusive, so rows 0 to 4 and rows 4 to 8 touch without overlapping.
    return a.top < b.bottom && b.top < a.bottom;
}

// Whether `a` must be enumerated before `b` in direction `dir`.
bool mustPrecede(const RECTL& a, const RECTL& b, ULONG dir) {
    const bool down = dir == CD_RIGHTDOWN || dir == CD_LEFTDOWN;
    const bool right = dir == CD_RIGHTDOWN || dir == CD_RIGHTUP;
    if (dir == CD_ANY) return false;
    // Vertical order decides unless the rectangles share rows; only then does the horizontal
    // direction matter. For {0,0,4,4} and {10,0,14,4} the first must precede under CD_RIGHTDOWN
    // because 4 <= 10, while under CD_LEFTDOWN the second must.
    if (!rowsOverlap(a, b)) return down ? a.bottom <= b.top : a.top >= b.bottom;
    return right ? a.right <= b.left : a.left >= b.right;
}

// A fixed total order, unrelated to enumeration directions, that lets two lists be compared as
// sets.
bool lessRect(const RECTL& a, const RECTL& b) {
    return std::tie(a.top, a.left, a.bottom, a.right) < std::tie(b.top, b.left, b.bottom, b.right);
}

TEST(Region, SetOperationsMatchAPixelGridInCanonicalBands) {
    for (int c = 0; c < 300; ++c) {
        const uint32_t seed = hlvtest::baseSeed() + c;
        std::mt19937 rng(seed);
        auto [region, grid] = randomRegion(rng);
        SCOPED_TRACE(hlvtest::seedNote(seed));
        size_t area = 0, pixels = 0;
        for (const RECTL& r : region.rects()) {
            ASSERT_LT(r.left, r.right);
            ASSERT_LT(r.top, r.bottom);
            area += static_cast<size_t>(r.right - r.left) * (r.bottom - r.top);
        }
        for (LONG y = kLo; y < kHi; ++y) {
            for (LONG x = kLo; x < kHi; ++x) {
                ASSERT_EQ(region.contains(x, y), grid.at(x, y) != 0) << x << "," << y;
                pixels += grid.at(x, y);
            }
        }
        // The loop above proved that the rectangles cover exactly the grid's pixels. Equal area
        // then means no pixel is covered twice, since an overlap would make the area larger.
        ASSERT_EQ(area, pixels) << "rectangles overlap";
        // Bands: same top and bottom within, left to right without touching; bands top to bottom,
        // and touching bands never carry the same spans (they would have been merged).
        const auto& rs = region.rects();
        for (size_t i = 1; i < rs.size(); ++i) {
            if (rs[i].top == rs[i - 1].top) {
                ASSERT_EQ(rs[i].bottom, rs[i - 1].bottom);
                // Strictly less: two spans that touch in one band would have to be a single
                // rectangle.
                ASSERT_LT(rs[i - 1].right, rs[i].left);
            } else {
                // Greater or equal, because empty rows may lie between two bands.
                ASSERT_GE(rs[i].top, rs[i - 1].bottom);
            }
        }
    }
}

// One whole enumeration in batches of cj bytes; checks each batch stays inside cj.
std::vector<RECTL> enumerateAll(CLIPOBJ* pco, ULONG dir, ULONG cj) {
    // Starting resets the enumeration, so the same clip can be walked again with another direction
    // or buffer size.
    CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, dir, 0);
    std::vector<RECTL> out;
    // The extra 32 bytes are filled with 0xCD before each batch and must come back unchanged,
    // which shows a write beyond cj.
    std::vector<uint8_t> buffer(cj + 32);
    // A bound on the batches turns an enumeration that makes no progress into a test failure
    // instead of a hang.
    for (int guard = 0; guard < 100000; ++guard) {
        std::fill(buffer.begin(), buffer.end(), 0xCD);
        const BOOL more = CLIPOBJ_bEnum(pco, cj, reinterpret_cast<ULONG*>(buffer.data()));
        ULONG c;
        std::memcpy(&c, buffer.data(), 4);
        // A batch is a 4-byte count followed directly by 16-byte rectangles, so c rectangles take
        // 4 + 16 * c bytes. memcpy is used because the byte buffer holds no RECTL objects.
        EXPECT_LE(4 + c * sizeof(RECTL), cj);
        for (size_t i = cj; i < buffer.size(); ++i) {
            if (buffer[i] != 0xCD) {
                ADD_FAILURE() << "bEnum wrote past " << cj << " bytes";
                return out;
            }
        }
        for (ULONG i = 0; i < c; ++i) {
            RECTL r;
            std::memcpy(&r, buffer.data() + 4 + i * sizeof(RECTL), sizeof r);
            out.push_back(r);
        }
        // Checked after the batch is stored, because the call that returns FALSE can still deliver
        // the last rectangles.
        if (!more) return out;
    }
    ADD_FAILURE() << "enumeration does not end";
    return out;
}

TEST(ClipEnum, EveryRectangleExactlyOnceInTheRequestedOrderForEveryBufferSize) {
    const ULONG dirs[] = {CD_RIGHTDOWN, CD_LEFTDOWN, CD_RIGHTUP, CD_LEFTUP, CD_ANY};
    // 20 bytes hold exactly one rectangle, 27 hold one with a useless remainder, and 36 and 52
    // hold two and three. The largest has room for 4000, so these regions should fit in one batch.
    const ULONG sizes[] = {20, 27, 36, 52, 4 + 16 * 7, 804, 4 + 16 * 4000};
    for (int c = 0; c < 60; ++c) {
        const uint32_t seed = hlvtest::baseSeed() + 1000 + c;
        std::mt19937 rng(seed);
        Region region = randomRegion(rng).first;
        Clip clip = Clip::complex(region);
        std::vector<RECTL> want = region.rects();
        std::sort(want.begin(), want.end(), lessRect);
        for (ULONG dir : dirs) {
            for (ULONG cj : sizes) {
                SCOPED_TRACE(hlvtest::seedNote(seed) + " dir " + std::to_string(dir) + " cj " +
                             std::to_string(cj));
                std::vector<RECTL> got = enumerateAll(clip.obj(), dir, cj);
                for (size_t i = 0; i < got.size(); ++i) {
                    // Compares all pairs, not just neighbours: no later rectangle may be one that
                    // had to come before an earlier one. For CD_ANY nothing is required, so only
                    // the set comparison below applies.
                    for (size_t j = i + 1; j < got.size(); ++j) {
                        ASSERT_FALSE(mustPrecede(got[j], got[i], dir))
                            << "rectangle " << j << " comes after " << i;
                    }
                }
                // Sorting destroys the enumeration order, so it has to follow the order check. The
                // size check then comes before the loop that indexes want.
                std::sort(got.begin(), got.end(), lessRect);
                ASSERT_EQ(got.size(), want.size());
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_TRUE(hlv::gre::rectEqual(got[i], want[i]));
            }
        }
        // The count is reported when within the limit.
        const ULONG n = static_cast<ULONG>(want.size());
        // A limit equal to the count still reports it. With limit 0 any non-empty region exceeds
        // the limit and gets all ones, which means "too many to say" and not a count.
        EXPECT_EQ(CLIPOBJ_cEnumStart(clip.obj(), TRUE, CT_RECTANGLES, CD_ANY, n), n);
        EXPECT_EQ(CLIPOBJ_cEnumStart(clip.obj(), TRUE, CT_RECTANGLES, CD_ANY, 0),
                  n == 0 ? 0u : 0xFFFFFFFFu);
    }
}

TEST(ClipEnum, BufferTooSmallForOneRectangleMakesNoProgressAndSaysSo) {
    Region region =
        Region::fromRects(std::vector<RECTL>{{0, 0, 4, 4}, {10, 0, 14, 4}, {0, 8, 3, 9}});
    Clip clip = Clip::complex(region);
    CLIPOBJ_cEnumStart(clip.obj(), FALSE, CT_RECTANGLES, CD_RIGHTDOWN, 0);
    uint8_t buffer[40];
    std::memset(buffer, 0xCD, sizeof buffer);
    // One rectangle needs 4 + 16 = 20 bytes and only 19 are offered. The count is written as 0 and
    // TRUE says that rectangles remain, so a caller that loops on TRUE alone would never finish.
    EXPECT_TRUE(CLIPOBJ_bEnum(clip.obj(), 19, reinterpret_cast<ULONG*>(buffer)));
    // Starts at 1 so that reading 0 proves the count came from the buffer.
    ULONG c = 1;
    std::memcpy(&c, buffer, 4);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(buffer[4], 0xCD);
    std::memset(buffer, 0xCD, sizeof buffer);
    EXPECT_TRUE(CLIPOBJ_bEnum(clip.obj(), 3, reinterpret_cast<ULONG*>(buffer)));
    EXPECT_EQ(buffer[0], 0xCD) << "nothing fits in 3 bytes, not even the count";
    // Nothing was consumed: a real buffer still gets all three, in order.
    std::vector<RECTL> got = enumerateAll(clip.obj(), CD_RIGHTDOWN, 804);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(hlv::gre::rectEqual(got[0], RECTL{0, 0, 4, 4}));
    EXPECT_TRUE(hlv::gre::rectEqual(got[1], RECTL{10, 0, 14, 4}));
    EXPECT_TRUE(hlv::gre::rectEqual(got[2], RECTL{0, 8, 3, 9}));
    // Once exhausted: c = 0 and FALSE.
    EXPECT_FALSE(CLIPOBJ_bEnum(clip.obj(), 804, reinterpret_cast<ULONG*>(buffer)));
    std::memcpy(&c, buffer, 4);
    EXPECT_EQ(c, 0u);
}

TEST(ClipEnum, RectTrivialAndEmptyRegions) {
    Clip rect = Clip::rect(RECTL{3, 4, 10, 12});
    EXPECT_EQ(rect.obj()->iDComplexity, DC_RECT);
    std::vector<RECTL> got = enumerateAll(rect.obj(), CD_LEFTUP, 804);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(hlv::gre::rectEqual(got[0], RECTL{3, 4, 10, 12}));

    Clip trivial = Clip::trivial(RECTL{0, 0, 640, 480});
    EXPECT_EQ(trivial.obj()->iDComplexity, DC_TRIVIAL);
    // The smallest buffer that can make progress is enough for a clip of one rectangle.
    got = enumerateAll(trivial.obj(), CD_ANY, 20);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(hlv::gre::rectEqual(got[0], RECTL{0, 0, 640, 480}));

    // Clip::complex keeps the complex form even for an empty region, so DC_COMPLEX does not
    // promise a rectangle. The count is 0 even with limit 0, because nothing exceeds it.
    Clip none = Clip::complex(Region());
    EXPECT_EQ(none.obj()->iDComplexity, DC_COMPLEX);
    EXPECT_EQ(CLIPOBJ_cEnumStart(none.obj(), FALSE, CT_RECTANGLES, CD_ANY, 0), 0u);
    EXPECT_TRUE(enumerateAll(none.obj(), CD_ANY, 804).empty());

    // One rectangle is a DC_RECT when the simplest form is asked for; bounds and FC_ kinds.
    Region one(RECTL{1, 1, 5, 5});
    EXPECT_EQ(Clip::fromRegion(one).obj()->iDComplexity, DC_RECT);
    Region five;
    // Rectangle i spans rows 3i to 3i + 2 and the next begins at 3i + 3, so a blank row separates
    // them and none can merge. The last is {40,12,45,14}, which gives the bounds 0,0,45,14.
    for (LONG i = 0; i < 5; ++i)
        five.unite(RECTL{i * 10, i * 3, i * 10 + 5, i * 3 + 2});
    Clip complex = Clip::fromRegion(five);
    EXPECT_EQ(complex.obj()->iDComplexity, DC_COMPLEX);
    EXPECT_EQ(complex.obj()->iFComplexity, FC_COMPLEX);
    EXPECT_TRUE(hlv::gre::rectEqual(complex.obj()->rclBounds, RECTL{0, 0, 45, 14}));
    // Removes the fifth rectangle whole. Four are left, and that is few enough for the FC_RECT4
    // class.
    five.subtract(RECTL{40, 0, 50, 20});
    EXPECT_EQ(Clip::fromRegion(five).obj()->iFComplexity, FC_RECT4);
}

TEST(ClipRects, IntersectsWithoutDisturbingAnEnumeration) {
    Region region = Region::fromRects(std::vector<RECTL>{{0, 0, 10, 10}, {20, 0, 30, 10}});
    Clip clip = Clip::complex(region);
    CLIPOBJ_cEnumStart(clip.obj(), FALSE, CT_RECTANGLES, CD_RIGHTDOWN, 0);
    uint8_t buffer[20];
    // Room for one of the two rectangles, which leaves the enumeration paused halfway when
    // clipRects is called.
    ASSERT_TRUE(CLIPOBJ_bEnum(clip.obj(), 20, reinterpret_cast<ULONG*>(buffer)));
    // The first rectangle is cut to columns 5 to 10 and the second to 20 to 25, both on rows 5 to
    // 8. The gap between 10 and 20 stays out.
    const std::vector<RECTL> cut = hlv::gre::clipRects(clip.obj(), RECTL{5, 5, 25, 8});
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_TRUE(hlv::gre::rectEqual(cut[0], RECTL{5, 5, 10, 8}));
    EXPECT_TRUE(hlv::gre::rectEqual(cut[1], RECTL{20, 5, 25, 8}));
    // The enumeration goes on where it was.
    EXPECT_FALSE(CLIPOBJ_bEnum(clip.obj(), 20, reinterpret_cast<ULONG*>(buffer)));
    RECTL second;
    std::memcpy(&second, buffer + 4, sizeof second);
    EXPECT_TRUE(hlv::gre::rectEqual(second, RECTL{20, 0, 30, 10}));
}

} // namespace
