// The glyph compositor against the per-bit model of glyphs.h: every row routine of the dispatch
// tables on its own (all shapes, shifts and widths it can be given), and whole batches through
// vGlyphCompose in every layout class, with the routine each glyph selects tallied.
#include "disp/text/text.h"
#include "tests/text/glyphs.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace hlv::text_test {
namespace {

struct Table {
    const char* name;
    const PFN_GLYPHROWS* narrow;
    const PFN_GLYPHROWS* wide;
    Flavour flavour;
};

const Table kTables[] = {
    {"Store", apfnGlyphStore, apfnGlyphStoreWide, Flavour::Store},
    {"OrFirst", apfnGlyphOrFirst, apfnGlyphOrFirstWide, Flavour::OrFirst},
    {"Or", apfnGlyphOr, apfnGlyphOrWide, Flavour::Or},
};

// The table entry a glyph of width cx at shift s selects (the compositor's index rule).
PFN_GLYPHROWS routineFor(const Table& t, LONG cx, LONG s) {
    const LONG src = (cx + 7) >> 3, dst = (s + cx + 7) >> 3;
    const LONG shape = (src < dst ? 2 : 0) + (s == 0 ? 1 : 0);
    return dst <= 4 ? t.narrow[dst * 4 + shape] : t.wide[shape];
}

std::string describe(const Table& t, LONG cx, LONG s, LONG cy) {
    return std::string(t.name) + " cx=" + std::to_string(cx) + " s=" + std::to_string(s) +
           " cy=" + std::to_string(cy);
}

TEST(RowRoutines, EachComposesItsShapeAndFlavourBitForBit) {
    std::mt19937 rng(baseSeed());
    std::set<PFN_GLYPHROWS> called;
    for (const Table& t : kTables) {
        // Widths up to 12 destination bytes: every narrow shape and the wide ones with 0-3
        // bytes past their last full word.
        for (LONG cx = 1; cx <= 90; ++cx) {
            for (LONG s = 0; s < 8; ++s) {
                for (LONG cy : {1, 5}) {
                    SCOPED_TRACE(describe(t, cx, s, cy));
                    TestGlyph g(cx, cy, POINTL{0, 0}, rng);
                    const size_t stride = 16;
                    std::vector<uint8_t> buffer(stride * static_cast<size_t>(cy) + stride);
                    for (uint8_t& b : buffer)
                        b = static_cast<uint8_t>(rng());
                    std::vector<uint8_t> expected = buffer;
                    composeByBits(expected, stride, g, s, 0, t.flavour);

                    const PFN_GLYPHROWS routine = routineFor(t, cx, s);
                    const ULONG dstBytes = ULONG(s + cx + 7) >> 3;
                    routine(buffer.data(), stride, g.rows(), cy, ULONG(s), dstBytes);
                    called.insert(routine);
                    ASSERT_EQ(expected, buffer);
                }
            }
        }
    }
    EXPECT_EQ(called.size(), 36u);
}

// A batch of glyphs placed at random inside a box, with a few empty bitmaps among them.
struct Batch {
    std::vector<std::unique_ptr<TestGlyph>> glyphs;
    std::vector<GLYPHPOS> pos;
};

Batch randomBatch(std::mt19937& rng, const RECTL& box, bool tiled, int count) {
    Batch b;
    const LONG w = box.right - box.left, h = box.bottom - box.top;
    for (int k = 0; k < count; ++k) {
        // Wide glyphs now and then, and often first (where the tiled class stores).
        const bool wide = rng() % (k == 0 ? 3 : 8) == 0;
        LONG cx = LONG(wide ? 33 + rng() % 50 : 1 + rng() % 32);
        LONG cy = LONG(1 + rng() % (tiled ? h : 12));
        if (rng() % 16 == 0) (rng() % 2 ? cx : cy) = 0;
        const LONG ox = LONG(rng() % 5) - 2;
        const LONG x = LONG(rng() % ULONG(w - cx + 1));
        const LONG y = tiled ? 0 : LONG(rng() % ULONG(h - cy + 1));
        // The pen sits at an arbitrary place; the bitmap origin brings the ink to (x, y).
        const LONG oy = tiled ? 0 : LONG(rng() % 9) - 8;
        b.glyphs.push_back(std::make_unique<TestGlyph>(cx, cy, POINTL{ox, oy}, rng));
        b.pos.push_back(
            GLYPHPOS{0, b.glyphs.back()->def(), POINTL{box.left + x - ox, box.top + y - oy}});
    }
    return b;
}

TEST(GlyphCompose, EveryLayoutClassMatchesThePerBitModel) {
    std::mt19937 rng(baseSeed() + 1);
    std::set<PFN_GLYPHROWS> reached;
    for (ULONG mode = 0; mode < 8; ++mode) {
        const bool tiled = mode == 4 || mode == 5;
        const bool fixed = (mode & 1) != 0;
        for (int round = 0; round < 300; ++round) {
            const uint32_t seed = rng();
            SCOPED_TRACE("iGlyphMode " + std::to_string(mode) + " seed " + std::to_string(seed));
            std::mt19937 r(seed);
            const RECTL box{-37 + LONG(r() % 80), 11 + LONG(r() % 40), 0, 0};
            RECTL bk = box;
            bk.right = bk.left + 90 + LONG(r() % 150);
            bk.bottom = bk.top + 20 + LONG(r() % 20);
            const size_t stride = size_t((((bk.right + 31) & ~31) - (bk.left & ~31)) / 8);
            const ULONG pitch = fixed ? 1 + r() % 12 : 0;
            const bool later = r() % 3 == 0;
            const int count = 1 + int(r() % 12);

            Batch b = randomBatch(r, bk, tiled, count);
            if (fixed) {
                // Glyph k is drawn at glyph 0's pen plus k pitches, whatever its own ptl says;
                // the batch ends before the first glyph that would leave the box.
                for (size_t k = 1; k < b.pos.size(); ++k) {
                    const GLYPHBITS* gb = b.pos[k].pgdf->pgb;
                    const LONG x = b.pos[0].ptl.x + LONG(k * pitch) + gb->ptlOrigin.x - bk.left;
                    const LONG y = b.pos[0].ptl.y + gb->ptlOrigin.y - bk.top;
                    if (x < 0 || x + gb->sizlBitmap.cx > bk.right - bk.left || y < 0 ||
                        y + gb->sizlBitmap.cy > bk.bottom - bk.top) {
                        b.pos.resize(k);
                        break;
                    }
                    b.pos[k].ptl.x += LONG(r() % 7) - 3;
                }
            }

            std::vector<uint8_t> buffer(stride * size_t(bk.bottom - bk.top));
            for (uint8_t& v : buffer)
                v = static_cast<uint8_t>(r());
            std::vector<uint8_t> expected = buffer;
            bool first = !later;
            for (size_t k = 0; k < b.pos.size(); ++k) {
                const GLYPHBITS* gb = b.pos[k].pgdf->pgb;
                const TestGlyph& g = *b.glyphs[k];
                const LONG penX = fixed ? b.pos[0].ptl.x + LONG(k * pitch) : b.pos[k].ptl.x;
                const LONG x = penX - bk.left + gb->ptlOrigin.x;
                const LONG penY = fixed ? b.pos[0].ptl.y : b.pos[k].ptl.y;
                const LONG y = tiled ? 0 : penY - bk.top + gb->ptlOrigin.y;
                const Flavour f = !tiled ? Flavour::Or : first ? Flavour::Store : Flavour::OrFirst;
                composeByBits(expected, stride, g, x, y, f);
                if (g.cx() > 0 && g.cy() > 0) {
                    reached.insert(routineFor(kTables[int(f)], g.cx(), x & 7));
                    first = false;
                }
            }
            vGlyphCompose(b.pos.data(), ULONG(b.pos.size()), buffer.data(), ULONG(stride), pitch,
                          &bk, nullptr, mode, nullptr, nullptr, later ? TRUE : FALSE);
            ASSERT_EQ(expected, buffer);
        }
    }
    EXPECT_EQ(reached.size(), 36u);
}

// Worked examples, with the bytes written out by hand.
TEST(GlyphCompose, WorkedExamples) {
    std::mt19937 rng(baseSeed() + 2);
    const RECTL bk{0, 0, 64, 2};
    const size_t stride = 8;

    {
        SCOPED_TRACE("5 pixels at x = 6 spill into the next byte");
        TestGlyph g(5, 1, POINTL{0, 0}, rng);
        g.bits()->aj[0] = 0xD8; // 11011
        GLYPHPOS gp{0, g.def(), POINTL{6, 0}};
        std::vector<uint8_t> buf(stride * 2, 0);
        vGlyphCompose(&gp, 1, buf.data(), stride, 0, &bk, nullptr, 0, nullptr, nullptr, FALSE);
        EXPECT_EQ(buf[0], 0x03); // 11 in the low two bits
        EXPECT_EQ(buf[1], 0x60); // 011 in the top three
    }
    {
        SCOPED_TRACE("a tiled glyph at x = 13 keeps bits 8-12 of its first byte");
        TestGlyph a(13, 2, POINTL{0, 0}, rng), b(9, 2, POINTL{0, 0}, rng);
        std::array<uint8_t, 4> aRows{0xFF, 0xF8, 0xA5, 0x50};
        std::copy(aRows.begin(), aRows.end(), a.bits()->aj);
        std::array<uint8_t, 4> bRows{0xFF, 0x80, 0xFF, 0x80};
        std::copy(bRows.begin(), bRows.end(), b.bits()->aj);
        GLYPHPOS gp[2] = {{0, a.def(), POINTL{0, 0}}, {0, b.def(), POINTL{13, 0}}};
        std::vector<uint8_t> buf(stride * 2, 0xFF); // an earlier string's bits
        vGlyphCompose(gp, 2, buf.data(), stride, 0, &bk, nullptr, 4, nullptr, nullptr, FALSE);
        EXPECT_EQ(buf[0], 0xFF);
        EXPECT_EQ(buf[1], 0xFF); // a's 11111 then b's first 3 bits
        EXPECT_EQ(buf[2], 0xFC); // b's other 6 bits, then zeros: replaced
        EXPECT_EQ(buf[3], 0xFF); // beyond both glyphs: untouched
        EXPECT_EQ(buf[stride + 0], 0xA5);
        EXPECT_EQ(buf[stride + 1], 0x57);
        EXPECT_EQ(buf[stride + 2], 0xFC);
    }
    {
        SCOPED_TRACE("fixed pitch 8: glyph k at glyph 0's pen + 8k");
        std::vector<std::unique_ptr<TestGlyph>> g;
        std::vector<GLYPHPOS> gp;
        for (int k = 0; k < 5; ++k) {
            g.push_back(std::make_unique<TestGlyph>(3, 1, POINTL{0, 0}, rng));
            g.back()->bits()->aj[0] = 0xE0;
            // Positions that would pile the glyphs up if they were used.
            gp.push_back(GLYPHPOS{0, g.back()->def(), POINTL{50 - 3 * k, 1}});
        }
        gp[0].ptl = POINTL{1, 0};
        std::vector<uint8_t> buf(stride * 2, 0);
        vGlyphCompose(gp.data(), 5, buf.data(), stride, 8, &bk, nullptr, 1, nullptr, nullptr,
                      FALSE);
        for (size_t i = 0; i < buf.size(); ++i) {
            EXPECT_EQ(buf[i], i < 5 ? 0x70 : 0) << "byte " << i;
        }
    }
}

TEST(GlyphCompose, EmptyBitmapsNeitherEndTheBatchNorTakeTheFirstGlyphsPlace) {
    std::mt19937 rng(baseSeed() + 3);
    const RECTL bk{0, 0, 64, 4};
    const size_t stride = 8;
    TestGlyph zeroWide(0, 4, POINTL{0, 0}, rng), zeroHigh(8, 0, POINTL{0, 0}, rng);
    TestGlyph ink(8, 4, POINTL{0, 0}, rng);
    for (int i = 0; i < 4; ++i)
        ink.bits()->aj[i] = 0x81;
    for (ULONG mode : {0u, 4u}) {
        SCOPED_TRACE("iGlyphMode " + std::to_string(mode));
        // Zero width at a byte boundary and inside a byte, zero height, then ink at x = 19.
        GLYPHPOS gp[4] = {{0, zeroWide.def(), POINTL{0, 0}},
                          {0, zeroWide.def(), POINTL{3, 0}},
                          {0, zeroHigh.def(), POINTL{8, 0}},
                          {0, ink.def(), POINTL{19, 0}}};
        const uint8_t earlier = mode == 4 ? 0x18 : 0; // the tiled class does not clear
        std::vector<uint8_t> buf(stride * 4, earlier);
        vGlyphCompose(gp, 4, buf.data(), stride, 0, &bk, nullptr, mode, nullptr, nullptr, FALSE);
        for (size_t row = 0; row < 4; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            // The ink is the first glyph that draws: in the tiled class it replaces its bytes.
            EXPECT_EQ(buf[row * stride + 2], 0x10);
            EXPECT_EQ(buf[row * stride + 3], 0x20);
            EXPECT_EQ(buf[row * stride + 0], earlier);
            EXPECT_EQ(buf[row * stride + 1], earlier);
        }
    }
}

} // namespace
} // namespace hlv::text_test
