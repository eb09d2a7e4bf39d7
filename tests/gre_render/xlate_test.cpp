// Colour translation: the XLATEOBJ flags and services, and copies between formats with the
// expected pixels worked out here.

#include "ddi/eng.h"
#include "host/gre/gre.h"
#include "host/gre/xlate.h"
#include "test_bitmap.h"

#include <gtest/gtest.h>

#include <functional>

using hlv::gre::ColorFormat;
using hlv::gre::Xlate;
using hlvtest::TestBitmap;

namespace {

// Checks colour translation from the flags and tables of an XLATEOBJ up to whole bitmaps copied
// through EngCopyBits. Colours are ULONGs with red in the low byte, and the small helpers pack and
// unpack them for each pixel format, so the expected values do not come from Xlate. Each
// translation is built from ColorFormat descriptions or a colour pair, then read through the
// XLATEOBJ services or handed to a copy. The last test obtains those descriptions from palettes
// created in an engine.
ULONG rgb(ULONG r, ULONG g, ULONG b) {
    return r | (g << 8) | (b << 16);
}
ULONG red(ULONG c) {
    return c & 0xFF;
}
ULONG green(ULONG c) {
    return (c >> 8) & 0xFF;
}
ULONG blue(ULONG c) {
    return (c >> 16) & 0xFF;
}

// Narrows by dropping low bits, without rounding: rgb(200, 100, 50) gives fields 25, 25 and 6,
// packed as 0xCB26.
ULONG to565(ULONG c) {
    return ((red(c) >> 3) << 11) | ((green(c) >> 2) << 5) | (blue(c) >> 3);
}
// Swaps the red and blue bytes, so fromBgr undoes it exactly.
ULONG toBgr(ULONG c) {
    return (red(c) << 16) | (green(c) << 8) | blue(c);
}
// Copies the top bits into the vacated low ones, so 0 stays 0 and 31 becomes 255, where a plain
// shift would stop at 248.
ULONG w5(ULONG v) {
    return (v << 3) | (v >> 2);
}
// Same widening for six bits: 63 becomes 255 and 32 becomes 128 + 2 = 130.
ULONG w6(ULONG v) {
    return (v << 2) | (v >> 4);
}
// Red is not masked, so p must fit in 16 bits.
ULONG from565(ULONG p) {
    return rgb(w5(p >> 11), w6((p >> 5) & 0x3F), w5(p & 0x1F));
}
// Masks red too, because bit 15 belongs to no field and random source pixels may have it set.
ULONG from555(ULONG p) {
    return rgb(w5((p >> 10) & 0x1F), w5((p >> 5) & 0x1F), w5(p & 0x1F));
}
ULONG fromBgr(ULONG p) {
    return rgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

std::vector<ULONG> randomPalette(std::mt19937& rng, size_t n) {
    std::vector<ULONG> p(n);
    for (ULONG& c : p) {
        // One draw per statement: argument evaluation order is up to the compiler.
        const ULONG r = hlvtest::biasedByte(rng);
        const ULONG g = hlvtest::biasedByte(rng);
        const ULONG b = hlvtest::biasedByte(rng);
        c = rgb(r, g, b);
    }
    return p;
}

// Smallest squared distance over the three channels, with the lowest index winning a tie. An empty
// palette gives 0.
ULONG nearest(const std::vector<ULONG>& palette, ULONG c) {
    ULONG best = 0;
    long bestD = -1;
    for (ULONG i = 0; i < palette.size(); ++i) {
        // Converted to signed before subtracting, as an unsigned difference would wrap when the
        // palette channel is larger.
        const long dr = long(red(c)) - long(red(palette[i]));
        const long dg = long(green(c)) - long(green(palette[i]));
        const long db = long(blue(c)) - long(blue(palette[i]));
        const long d = dr * dr + dg * dg + db * db;
        // A negative bestD means no entry has been measured yet; the strict comparison keeps the
        // first of equal entries.
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

// Covers which flags each kind of translation reports, when a table exists, and what the palette
// query writes.
TEST(Xlate, FlagsTablesAndVectorsAsPublished) {
    Xlate trivial = Xlate::trivial();
    EXPECT_EQ(trivial.obj()->flXlate, ULONG{XO_TRIVIAL});
    EXPECT_EQ(XLATEOBJ_iXlate(trivial.obj(), 0x123456), 0x123456u);

    Xlate mono = Xlate::fromMono(0x11, 0xEE);
    EXPECT_EQ(mono.obj()->flXlate, ULONG{XO_TABLE});
    ASSERT_EQ(mono.obj()->cEntries, 2u);
    EXPECT_EQ(mono.obj()->pulXlate[0], 0x11u);
    EXPECT_EQ(mono.obj()->pulXlate[1], 0xEEu);
    EXPECT_EQ(XLATEOBJ_piVector(mono.obj()), mono.obj()->pulXlate);
    EXPECT_EQ(XLATEOBJ_iXlate(mono.obj(), 5), 0u) << "past the table";

    const std::vector<ULONG> pal = {rgb(0, 0, 0), rgb(255, 0, 0), rgb(0, 255, 0), rgb(10, 20, 30)};
    Xlate to16 = Xlate::convert(ColorFormat::indexed(pal), ColorFormat::rgb565());
    EXPECT_EQ(to16.obj()->flXlate, ULONG{XO_TABLE});
    EXPECT_EQ(to16.obj()->iSrcType, PAL_INDEXED);
    EXPECT_EQ(to16.obj()->iDstType, PAL_BITFIELDS);
    for (ULONG i = 0; i < pal.size(); ++i)
        EXPECT_EQ(to16.obj()->pulXlate[i], to565(pal[i]));

    Xlate same = Xlate::convert(ColorFormat::rgb565(), ColorFormat::rgb565());
    EXPECT_EQ(same.obj()->flXlate, ULONG{XO_TRIVIAL});
    Xlate samePalette = Xlate::convert(ColorFormat::indexed(pal), ColorFormat::indexed(pal));
    // Equal palettes are both trivial and table based, unlike equal direct formats, which report
    // XO_TRIVIAL alone.
    EXPECT_EQ(samePalette.obj()->flXlate, ULONG{XO_TRIVIAL | XO_TABLE});

    Xlate widen = Xlate::convert(ColorFormat::rgb565(), ColorFormat::bgr888());
    // Between two different direct formats there is neither a table nor a shortcut: no flag is set
    // and piVector is null, so pixels go through XLATEOBJ_iXlate.
    EXPECT_EQ(widen.obj()->flXlate, 0u);
    EXPECT_EQ(widen.obj()->iDstType, PAL_BGR);
    EXPECT_EQ(XLATEOBJ_iXlate(widen.obj(), 0xFFFF), 0xFFFFFFu) << "full scale stays full scale";
    // 0x0400 has green field 32, which widens to 130, or 0x82, in the middle byte.
    EXPECT_EQ(XLATEOBJ_iXlate(widen.obj(), 0x0400), 0x008200u);
    EXPECT_EQ(XLATEOBJ_piVector(widen.obj()), nullptr);

    ULONG masks[3] = {};
    EXPECT_EQ(XLATEOBJ_cGetPalette(widen.obj(), XO_SRCBITFIELDS, 3, masks), 3u);
    EXPECT_EQ(masks[0], 0xF800u);
    EXPECT_EQ(masks[1], 0x07E0u);
    EXPECT_EQ(masks[2], 0x001Fu);
    // Zeroed first, so that a write beyond the two requested entries would show in entries[2].
    ULONG entries[8] = {};
    // With no buffer and a count of 0 the call reports the palette size.
    EXPECT_EQ(XLATEOBJ_cGetPalette(to16.obj(), XO_SRCPALETTE, 0, nullptr), 4u);
    EXPECT_EQ(XLATEOBJ_cGetPalette(to16.obj(), XO_SRCPALETTE, 2, entries), 2u);
    EXPECT_EQ(entries[1], rgb(255, 0, 0));
    EXPECT_EQ(entries[2], 0u) << "only cPal entries written";
}

TEST(Xlate, ToMonoMakesTheBackgroundColourOne) {
    // Indexed source: the background becomes its nearest index (the first of equals), and that
    // index alone maps to 1, as a direct-colour background becomes one source pixel value.
    const std::vector<ULONG> pal = {rgb(1, 2, 3), rgb(200, 100, 50), rgb(1, 2, 3), rgb(0, 0, 0)};
    Xlate indexed = Xlate::toMono(ColorFormat::indexed(pal), rgb(1, 2, 3));
    EXPECT_EQ(indexed.obj()->flXlate, ULONG{XO_TABLE | XO_TO_MONO});
    ASSERT_EQ(indexed.obj()->cEntries, 4u);
    EXPECT_EQ(std::vector<ULONG>(indexed.obj()->pulXlate, indexed.obj()->pulXlate + 4),
              (std::vector<ULONG>{1, 0, 0, 0}));
    // No entry equals this colour. Index 1 is at squared distance 100 + 25 + 100 = 225, the
    // smallest, so it becomes the background.
    Xlate near = Xlate::toMono(ColorFormat::indexed(pal), rgb(190, 95, 60));
    EXPECT_EQ(std::vector<ULONG>(near.obj()->pulXlate, near.obj()->pulXlate + 4),
              (std::vector<ULONG>{0, 1, 0, 0}));
    // Direct source: piVector holds the background as a source pixel; only it maps to 1.
    Xlate direct = Xlate::toMono(ColorFormat::rgb565(), rgb(255, 255, 0));
    EXPECT_EQ(direct.obj()->flXlate, ULONG{XO_TO_MONO});
    ULONG* v = XLATEOBJ_piVector(direct.obj());
    ASSERT_NE(v, nullptr);
    // Full red and green are 0xF800 and 0x07E0, together 0xFFE0. The next value up differs only in
    // blue and must give 0.
    EXPECT_EQ(v[0], 0xFFE0u);
    EXPECT_EQ(XLATEOBJ_iXlate(direct.obj(), 0xFFE0), 1u);
    EXPECT_EQ(XLATEOBJ_iXlate(direct.obj(), 0xFFE1), 0u);
}

// An application fills with a colour the palette lacks (the fill takes its nearest index), then
// takes a mask with that same colour as the background: the filled pixels are the mask's 1 bits.
TEST(Xlate, MaskOfAPaletteBitmapWithTheColourItWasFilledWith) {
    const ULONG fillColour = rgb(190, 95, 60);
    // Index 1 is the nearest entry; index 4 has the same colour but is not the one the fill
    // takes; index 5 is further away.
    const std::vector<ULONG> pal = {rgb(0, 0, 0),       rgb(200, 100, 50), rgb(0, 0, 255),
                                    rgb(255, 255, 255), rgb(200, 100, 50), rgb(170, 85, 80)};
    const ColorFormat format = ColorFormat::indexed(pal);
    // The rows below use index 1 as the filled pixels, so the test means nothing unless the fill
    // colour resolves to it. Its squared distance is 225, against 900 for index 5.
    ASSERT_EQ(format.fromRgb(fillColour), 1u);
    const ULONG rows[2][8] = {{0, 1, 2, 3, 1, 4, 1, 0}, {1, 1, 5, 1, 0, 3, 4, 1}};
    TestBitmap src(BMF_8BPP, 8, 2, true), mask(BMF_1BPP, 8, 2, true);
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 8; ++x)
            src.set(x, y, rows[y][x]);
    // Starts with every mask bit set, so the copy has to write the zeros as well as the ones.
    mask.fill(1);
    Xlate toMono = Xlate::toMono(format, fillColour);
    RECTL r{0, 0, 8, 2};
    POINTL pt{0, 0};
    ASSERT_TRUE(EngCopyBits(mask.so(), src.so(), nullptr, toMono.obj(), &r, &pt));
    // Rows 0 1 0 0 1 0 1 0 and 1 1 0 1 0 0 0 1.
    const uint8_t expected[2] = {0x4A, 0xD1};
    for (LONG y = 0; y < 2; ++y) {
        // Gathers the row with the leftmost pixel in the highest bit: 0 1 0 0 1 0 1 0 becomes
        // 0x4A.
        uint8_t bits = 0;
        for (LONG x = 0; x < 8; ++x)
            bits = uint8_t(bits << 1 | mask.get(x, y));
        EXPECT_EQ(bits, expected[y]) << "row " << y;
    }
    EXPECT_TRUE(mask.guardsIntact());
}

// One row of the copy test: two bitmap formats, the translation between them, and an independent
// rule for the result.
struct CopyCase {
    const char* name;
    ULONG srcFormat;
    ULONG dstFormat;
    // Receives the palette drawn for the case; direct and two-colour cases ignore it.
    std::function<Xlate(const std::vector<ULONG>& palette)> make;
    // Maps one source pixel value to the destination pixel value the copy must leave.
    std::function<ULONG(const std::vector<ULONG>& palette, ULONG src)> expect;
};

TEST(Xlate, CopiesBetweenFormatsGiveTheTranslatedPixels) {
    // Palette cases index p directly with the source pixel, which is in range because an 8-bit
    // pixel cannot exceed the 256 entries. The 8 to 1 case compares with nearest(p, p[7]) rather
    // than 7, since an earlier entry may hold the same colour.
    const std::vector<CopyCase> cases = {
        {"8 to 565", BMF_8BPP, BMF_16BPP,
         [](auto& p) { return Xlate::convert(ColorFormat::indexed(p), ColorFormat::rgb565()); },
         [](auto& p, ULONG s) { return to565(p[s]); }},
        {"8 to 24", BMF_8BPP, BMF_24BPP,
         [](auto& p) { return Xlate::convert(ColorFormat::indexed(p), ColorFormat::bgr888()); },
         [](auto& p, ULONG s) { return toBgr(p[s]); }},
        {"1 to 8 with two colours", BMF_1BPP, BMF_8BPP,
         [](auto&) { return Xlate::fromMono(0x3C, 0xC3); },
         [](auto&, ULONG s) { return s ? 0xC3u : 0x3Cu; }},
        {"1 to 24 with two colours", BMF_1BPP, BMF_24BPP,
         [](auto&) { return Xlate::fromMono(0x123456, 0xFEDCBA); },
         [](auto&, ULONG s) { return s ? 0xFEDCBAu : 0x123456u; }},
        {"24 to 565", BMF_24BPP, BMF_16BPP,
         [](auto&) { return Xlate::convert(ColorFormat::bgr888(), ColorFormat::rgb565()); },
         [](auto&, ULONG s) { return to565(fromBgr(s)); }},
        {"565 to 24", BMF_16BPP, BMF_24BPP,
         [](auto&) { return Xlate::convert(ColorFormat::rgb565(), ColorFormat::bgr888()); },
         [](auto&, ULONG s) { return toBgr(from565(s)); }},
        {"555 to 565", BMF_16BPP, BMF_16BPP,
         [](auto&) { return Xlate::convert(ColorFormat::rgb555(), ColorFormat::rgb565()); },
         [](auto&, ULONG s) { return to565(from555(s)); }},
        {"24 to 8 nearest", BMF_24BPP, BMF_8BPP,
         [](auto& p) { return Xlate::convert(ColorFormat::bgr888(), ColorFormat::indexed(p)); },
         [](auto& p, ULONG s) { return nearest(p, fromBgr(s)); }},
        {"8 to 1, background to 1", BMF_8BPP, BMF_1BPP,
         [](auto& p) { return Xlate::toMono(ColorFormat::indexed(p), p[7]); },
         [](auto& p, ULONG s) { return s == nearest(p, p[7]) ? 1u : 0u; }},
        {"24 to 1, background to 1", BMF_24BPP, BMF_1BPP,
         [](auto&) { return Xlate::toMono(ColorFormat::bgr888(), rgb(0xFF, 0xFF, 0xFF)); },
         [](auto&, ULONG s) { return s == 0xFFFFFF ? 1u : 0u; }},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        // The seed depends on the position in the list, so inserting a case changes the random
        // data of those after it.
        const uint32_t seed = hlvtest::baseSeed() + 300 + static_cast<uint32_t>(c);
        std::mt19937 rng(seed);
        SCOPED_TRACE(std::string(cases[c].name) + ", " + hlvtest::seedNote(seed));
        // Palette, source and destination draw from one generator in this order; changing the
        // order changes what a reported seed reproduces.
        const std::vector<ULONG> palette = randomPalette(rng, 256);
        Xlate xlate = cases[c].make(palette);
        // A width of 29 ends inside a byte at 1 bpp, three full bytes and five bits, so row ends
        // are exercised too.
        TestBitmap src(cases[c].srcFormat, 29, 7, true), dst(cases[c].dstFormat, 29, 7, false);
        src.randomize(rng);
        // Random old contents make a pixel the copy skipped likely to differ from its expected
        // value.
        dst.randomize(rng);
        RECTL r{0, 0, 29, 7};
        POINTL pt{0, 0};
        ASSERT_TRUE(EngCopyBits(dst.so(), src.so(), nullptr, xlate.obj(), &r, &pt));
        for (LONG y = 0; y < 7; ++y) {
            for (LONG x = 0; x < 29; ++x) {
                ASSERT_EQ(dst.get(x, y), cases[c].expect(palette, src.get(x, y)))
                    << "at " << x << "," << y << " from 0x" << std::hex << src.get(x, y);
            }
        }
    }
}

TEST(Xlate, FormatsComeFromTheEnginesPalettes) {
    hlv::gre::Gre engine;
    // Lives to the end of the test, around the Eng calls, which take no engine argument although
    // their palettes are looked up in this engine.
    hlv::gre::Gre::Scope scope(engine);
    ULONG colors[3] = {rgb(1, 2, 3), rgb(4, 5, 6), rgb(7, 8, 9)};
    HPALETTE indexed = EngCreatePalette(PAL_INDEXED, 3, colors, 0, 0, 0);
    // A bitfields palette has no colour entries; its three masks alone must be recognised as 565.
    HPALETTE fields = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0xF800, 0x07E0, 0x001F);
    HPALETTE bgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
    ASSERT_NE(indexed, nullptr);
    ASSERT_NE(fields, nullptr);
    ASSERT_NE(bgr, nullptr);
    // The lookup result is dereferenced, so the formats are read while the palettes still exist
    // and deletion comes last.
    const ColorFormat i = ColorFormat::of(*engine.palettes().find(indexed));
    ASSERT_EQ(i.kind, ColorFormat::Kind::Indexed);
    EXPECT_EQ(i.palette, std::vector<ULONG>(colors, colors + 3));
    EXPECT_EQ(ColorFormat::of(*engine.palettes().find(fields)), ColorFormat::rgb565());
    EXPECT_EQ(ColorFormat::of(*engine.palettes().find(bgr)), ColorFormat::bgr888());
    EXPECT_TRUE(EngDeletePalette(indexed));
    EXPECT_TRUE(EngDeletePalette(fields));
    EXPECT_TRUE(EngDeletePalette(bgr));
}

} // namespace
