// DrvTextOut's named cases on one notebook (CHIP_D revision 17, 16 bpp): where the text buffer
// comes from, the size limits of the engine path, the paths of the edge cases, and the calls the
// engine path would get wrong and hands to EngTextOut instead.
#include "disp/text/text.h"
#include "host/gre/brush.h"
#include "host/gre/clip.h"
#include "host/gre/str.h"
#include "tests/text/glyphs.h"
#include "tests/text/rig.h"

#include <gtest/gtest.h>

#include <optional>

namespace hlv::text_test {
namespace {

using gre::Brush;
using gre::Clip;
using gre::FontFace;
using gre::GlyphRun;
using gre::GlyphShape;
using gre::Region;
using gre::RunOptions;
using machine::DrawPath;

// The low byte is the mix for the text and the byte above it the mix for the opaque rectangle.
// R2_COPYPEN is 13, so this is 0x0D0D: both are plain copies.
constexpr MIX kCopyMix = R2_COPYPEN | (R2_COPYPEN << 8);
// Both flags at the end are needed: most cases expect the engine path, and one of them creates a
// device bitmap.
const Notebook kNotebook{"ChipD_rev17_16bpp", 6, 17, 16, 60, true, true};

// Each test gets its own booted machine, so brushes or driver state changed in one test do not
// carry over to the next. A test draws with draw(), then compares the pixels with tm.matches() and
// the route taken with path().
class TextCases : public ::testing::Test {
  protected:
    // The screen starts out as seeded random pixels, so a pixel painted or left out by mistake is
    // very unlikely to match by chance. A failed boot ends the test here, before its body runs.
    void SetUp() override {
        ASSERT_TRUE(tm.booted()) << tm.error();
        screen = tm.screen();
        std::mt19937 rng(baseSeed());
        tm.randomize(screen, rng);
    }
    // GoogleTest runs this even after a fatal failure in the body, so the teardown report is
    // checked for failing tests too.
    void TearDown() override {
        const machine::TeardownReport report = tm.finish();
        EXPECT_TRUE(report.clean()) << report.text();
    }

    // Through the dispatcher (reference first); the driver's result.
    BOOL draw(STROBJ* so, CLIPOBJ* pco, RECTL* opaque, RECTL* extra = nullptr, MIX mix = kCopyMix) {
        // Emptying the log first means that path() and record() can only describe the call made
        // here.
        tm.paths().clear();
        const BOOL b = tm.dispatcher().textOut(screen.real, so, nullptr, pco, extra, opaque,
                                               fore.obj(), back.obj(), nullptr, mix);
        // An EXPECT, because GoogleTest's ASSERT macros return without a value and cannot be used
        // in a function that returns BOOL.
        EXPECT_EQ(b, tm.dispatcher().lastReferenceResult());
        return b;
    }
    DrawPath path() { return tm.paths().last().path; }
    std::string record() { return tm.paths().last().text(); }
    // A reference to the live counters: a test that wants a difference must copy them before it
    // draws.
    const gre::Pool::Stats& pool() { return tm.machine().engine().pool().stats(); }

    TextMachine tm{kNotebook};
    Target screen;
    // 0xF81F and 0x07E0 are complements: text and background pixels differ in every bit.
    Brush fore = Brush::solid(0xF81F);
    Brush back = Brush::solid(0x07E0);
};

TEST_F(TextCases, SmallBuffersUseTheHostBufferAndLargerOnesAreAllocatedForTheCall) {
    // A box 100 pixels wide from x = 30 has rows of (160 - 0) / 8 = 20 bytes: 409 lines fit in
    // 8192 bytes, 410 do not.
    struct Case {
        // With 20-byte rows, 409 lines take 8180 bytes and 410 take 8200, so the two cases lie on
        // either side of the 8192-byte limit.
        LONG lines;
        bool allocated;
    };
    for (const Case c : {Case{409, false}, Case{410, true}}) {
        // Arming the failure for 409 lines as well proves that the small case asks the pool for
        // nothing: it must still reach the engine.
        for (const bool failAllocation : {false, true}) {
            SCOPED_TRACE(std::to_string(c.lines) + " lines" +
                         (failAllocation ? ", allocation failing" : ""));
            GlyphRun run = GlyphRun::fromUtf8(font(FontFace::Sans, 16), "Hi there", {40, 200});
            run.obj()->rclBkGround = RECTL{30, 20, 130, 20 + c.lines};
            // Equal to the box, so there are no bands to fill around it and the engine path logs
            // MonoExpand, not Mixed.
            RECTL opaque = run.obj()->rclBkGround;
            if (failAllocation) tm.machine().engine().pool().failures().failNth(1);
            // auto drops the reference, which makes this a snapshot; with auto& both differences
            // below would be zero.
            const auto before = pool();
            EXPECT_TRUE(draw(run.obj(), nullptr, &opaque));
            // The 409-line case never uses up the armed failure, which would otherwise hit some
            // later allocation.
            tm.machine().engine().pool().failures().clear();
            EXPECT_TRUE(tm.matches(screen));
            // Only 410 lines with a failing allocation leaves the engine. Even then the call must
            // succeed with the right pixels, drawn by EngTextOut.
            const bool onEngine = !(c.allocated && failAllocation);
            EXPECT_EQ(path(), onEngine ? DrawPath::MonoExpand : DrawPath::Fallback) << record();
            const uint64_t allocations = pool().allocations - before.allocations;
            // A refused allocation is not counted, so 410 lines give 1 normally and 0 when the
            // allocation fails.
            EXPECT_EQ(allocations, c.allocated && !failAllocation ? 1u : 0u);
            // Whatever the call allocated must be freed by the time it returns.
            EXPECT_EQ(pool().frees - before.frees, allocations);
        }
    }
}

TEST_F(TextCases, RowsAndLinesUpTo0x7FFFStayOnTheEngine) {
    struct Case {
        const char* what;
        RECTL box;
        bool onEngine;
    };
    // Rows are whole 32-bit units, so 32764 is the largest row size up to 0x7FFF. Its right edge
    // is 32764 * 8 - 31 = 262081, which rounds up to 262112 pixels, or 32764 bytes; 32 pixels more
    // gives 32768.
    const Case cases[] = {
        {"32767 lines", {30, -20000, 130, -20000 + 0x7FFF}, true},
        {"32768 lines", {30, -20000, 130, -20000 + 0x8000}, false},
        // cjRow = (((right + 31) & ~31) - 0) / 8
        {"rows of 32764 bytes", {0, 150, 0x7FFC * 8 - 31, 230}, true},
        {"rows of 32768 bytes", {0, 150, 0x8000 * 8 - 31, 230}, false},
        {"an inverted box", {130, 230, 30, 150}, false},
    };
    // The boxes reach far beyond the screen, and a call without a clip must lie wholly on its
    // surface.
    Clip clip = Clip::rect(screen.bounds());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GlyphRun run = GlyphRun::fromUtf8(font(FontFace::Serif, 20), "Limits", {40, 200});
        run.obj()->rclBkGround = c.box;
        RECTL opaque = c.box;
        // The fallback cases are drawn transparently, so the inverted box is not also passed as a
        // rectangle to fill.
        EXPECT_TRUE(draw(run.obj(), clip.obj(), c.onEngine ? &opaque : nullptr));
        EXPECT_TRUE(tm.matches(screen));
        EXPECT_EQ(path(), c.onEngine ? DrawPath::MonoExpand : DrawPath::Fallback) << record();
    }
}

TEST_F(TextCases, EdgeCasesTakeTheirPaths) {
    struct Case {
        const char* what;
        FontFace face;
        const char* text;
        GlyphShape shape;
        ULONG batchSize;
        LONG opaqueMargin; // -1: transparent; 0: the box itself
        std::optional<RECTL> clip;
        bool extra;
        DrawPath path;
    };
    // The clip ending at x = 95 shows how bands and text separate: the string starts at x = 100,
    // and a margin of 40 takes the opaque rectangle to about x = 60. Only the left band is visible
    // there, so the call is a SolidFill with no expansion.
    const Case cases[] = {
        {"opaque rectangle equal to the box: no bands", FontFace::Sans, "Quixotic jab 42",
         GlyphShape::Tight, 0, 0, std::nullopt, false, DrawPath::MonoExpand},
        {"opaque rectangle larger than the box", FontFace::Sans, "Quixotic jab 42",
         GlyphShape::Tight, 0, 9, std::nullopt, false, DrawPath::Mixed},
        {"transparent, the clip misses the box", FontFace::Sans, "Quixotic jab 42",
         GlyphShape::Tight, 0, -1, RECTL{0, 0, 50, 50}, false, DrawPath::Nothing},
        {"the clip misses the box, not the bands", FontFace::Sans, "Quixotic jab 42",
         GlyphShape::Tight, 0, 40, RECTL{0, 150, 95, 170}, false, DrawPath::SolidFill},
        {"extra rectangles in the text colour", FontFace::Serif, "Quixotic jab 42",
         GlyphShape::Tight, 0, -1, std::nullopt, true, DrawPath::Mixed},
        // 7-pixel cells: each batch's first glyph shares a byte with the previous batch's last.
        {"tiled monospaced cells, one glyph per batch", FontFace::SansMono, "HIMNHIMN",
         GlyphShape::Cell, 1, 0, std::nullopt, false, DrawPath::MonoExpand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions o;
        o.shape = c.shape;
        o.batchSize = c.batchSize;
        GlyphRun run = GlyphRun::fromUtf8(font(c.face, 12), c.text, {100, 200}, o);
        // Checks the case's premise: if the font gave another layout class or advance, the test
        // could pass without ever drawing tiled 7-pixel cells.
        if (c.shape == GlyphShape::Cell) {
            ASSERT_EQ(iTextGlyphMode(run.obj()), 5u);
            ASSERT_NE(run.obj()->flAccel & SO_CHAR_INC_EQUAL_BM_BASE, 0u);
            ASSERT_EQ(run.obj()->ulCharInc, 7u);
        }
        const RECTL bk = run.obj()->rclBkGround;
        // A margin of -1 gives a shrunken rectangle here, but the call below then passes null
        // instead.
        RECTL opaque{bk.left - c.opaqueMargin, bk.top - c.opaqueMargin, bk.right + c.opaqueMargin,
                     bk.bottom + c.opaqueMargin};
        // The empty rectangle ends the list. The second one sticks out of the box by 2 pixels on
        // each side, so the text buffer alone cannot cover it.
        RECTL extra[] = {{bk.left, 202, bk.right, 203}, {bk.left - 2, 195, bk.right + 2, 197}, {}};
        // Declared outside the if so that the clip outlives the draw that uses its CLIPOBJ.
        std::optional<Clip> clip;
        if (c.clip) clip.emplace(Clip::rect(*c.clip));
        EXPECT_TRUE(draw(run.obj(), clip ? clip->obj() : nullptr,
                         c.opaqueMargin < 0 ? nullptr : &opaque, c.extra ? extra : nullptr));
        EXPECT_TRUE(tm.matches(screen));
        EXPECT_EQ(path(), c.path) << record();
    }
}

// The engine path paints with solid colours, copies them, and paints the whole box in the opaque
// colour; calls that ask for anything else go to EngTextOut.
TEST_F(TextCases, CallsTheEnginePathWouldDrawDifferentlyGoToEngTextOut) {
    struct Case {
        const char* what;
        MIX mix;
        bool patternFore;
        LONG opaqueInset; // the opaque rectangle is the box with this inset; < 0: none
    };
    const Case cases[] = {
        {"text drawn with XOR", R2_XORPEN | (R2_COPYPEN << 8), false, -1},
        {"opaque rectangle drawn with NOT", R2_COPYPEN | (R2_NOTCOPYPEN << 8), false, 0},
        {"text in a pattern brush", kCopyMix, true, -1},
        {"opaque rectangle smaller than the box", kCopyMix, false, 3},
    };
    // A checkerboard: 0xAA and 0x55 set alternate pixels and swap them from row to row.
    const std::array<uint8_t, 8> rows{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GlyphRun run =
            GlyphRun::fromUtf8(font(FontFace::SansBold, 22), "Mixes & brushes", {60, 300});
        const RECTL bk = run.obj()->rclBkGround;
        RECTL opaque{bk.left + c.opaqueInset, bk.top + c.opaqueInset, bk.right - c.opaqueInset,
                     bk.bottom - c.opaqueInset};
        // This replaces the fixture's brush, so the solid one is put back after the draw; the next
        // case would otherwise be drawn with the pattern too.
        if (c.patternFore) fore = Brush::mono(rows, 0x001F, 0xFFE0);
        EXPECT_TRUE(
            draw(run.obj(), nullptr, c.opaqueInset < 0 ? nullptr : &opaque, nullptr, c.mix));
        fore = Brush::solid(0xF81F);
        EXPECT_TRUE(tm.matches(screen));
        EXPECT_EQ(path(), DrawPath::Fallback) << record();
    }
    // Without an opaque rectangle the background mix draws nothing: the engine path is exact.
    GlyphRun run = GlyphRun::fromUtf8(font(FontFace::Sans, 12), "background mix", {60, 360});
    EXPECT_TRUE(draw(run.obj(), nullptr, nullptr, nullptr, R2_COPYPEN | (R2_NOTCOPYPEN << 8)));
    EXPECT_TRUE(tm.matches(screen));
    EXPECT_EQ(path(), DrawPath::MonoExpand) << record();
}

// A device bitmap taller than the screen: EngTextOut over video memory must reach its rows below
// the screen's last line, as the engine path does.
TEST_F(TextCases, TextBelowTheScreensHeightOnATallDeviceBitmap) {
    Target tall = tm.deviceBitmap(100, 600, false);
    ASSERT_NE(tall.real, nullptr);
    // On a bitmap no taller than the screen, every case below would pass without reaching the rows
    // in question.
    ASSERT_GT(tall.cy, tm.pdev()->cyVisible);
    std::mt19937 rng(baseSeed() + 11);
    tm.randomize(tall, rng);
    struct Case {
        const char* what;
        LONG y; // baseline
        std::optional<RECTL> opaque;
        MIX mix;
        DrawPath path;
    };
    const MIX notCopyBack = R2_COPYPEN | (R2_NOTCOPYPEN << 8);
    const Case cases[] = {
        {"opaque rectangle across the screen's last line, background mix not copy", 540,
         RECTL{0, 470, 100, 585}, notCopyBack, DrawPath::Fallback},
        {"text in XOR below the screen", 560, std::nullopt, R2_XORPEN | (R2_COPYPEN << 8),
         DrawPath::Fallback},
        {"opaque rectangle smaller than the box", 595, RECTL{0, 580, 60, 598}, kCopyMix,
         DrawPath::Fallback},
        {"opaque rectangle around the box, on the engine", 520, RECTL{0, 490, 100, 600}, kCopyMix,
         DrawPath::Mixed},
    };
    back = Brush::solid(0xFFE0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GlyphRun run = GlyphRun::fromUtf8(font(FontFace::Sans, 16), "Tall", {4, c.y});
        RECTL opaque = c.opaque.value_or(RECTL{});
        // Repeats the steps of draw(), which can only draw on the screen.
        tm.paths().clear();
        const BOOL b = tm.dispatcher().textOut(tall.real, run.obj(), nullptr, nullptr, nullptr,
                                               c.opaque ? &opaque : nullptr, fore.obj(), back.obj(),
                                               nullptr, c.mix);
        EXPECT_TRUE(b);
        EXPECT_EQ(b, tm.dispatcher().lastReferenceResult());
        EXPECT_TRUE(tm.matches(tall));
        EXPECT_EQ(path(), c.path) << record();
    }
    // The alias is left with the screen's size for its other users.
    EXPECT_EQ(tm.pdev()->psoFbAlias->sizlBitmap.cy, tm.pdev()->cyVisible);
    // The alias must also start at the beginning of video memory; left at another address, it
    // would send its next user's drawing to the wrong rows.
    EXPECT_EQ(tm.pdev()->psoFbAlias->pvScan0, tm.pdev()->pjVram);
}

// Stands in for the engine's expansion routine: it draws nothing and returns -1, which the driver
// must take as a refusal.
LONG lDecline(PDEV*, LONG, RECTL*, ULONG, SURFOBJ*, POINTL*, RECTL*, XLATEOBJ*) {
    return -1;
}

TEST_F(TextCases, AnExpansionTheEngineDeclinesIsRedrawnByEngTextOut) {
    PDEV* p = tm.pdev();
    const PFN_MONOEXPAND saved = p->pfnMonoExpand;
    p->pfnMonoExpand = lDecline;
    GlyphRun run = GlyphRun::fromUtf8(font(FontFace::Sans, 18), "declined", {200, 100});
    const RECTL bk = run.obj()->rclBkGround;
    // Five pixels larger than the box on each side, so the call has bands as well as text.
    // Whatever was done before the refusal, the final pixels must equal EngTextOut's.
    RECTL opaque{bk.left - 5, bk.top - 5, bk.right + 5, bk.bottom + 5};
    const BOOL b = draw(run.obj(), nullptr, &opaque);
    // Restored before the checks, so that teardown runs with the real routine.
    p->pfnMonoExpand = saved;
    EXPECT_TRUE(b);
    EXPECT_TRUE(tm.matches(screen));
    EXPECT_EQ(path(), DrawPath::Fallback) << record();
}

TEST_F(TextCases, AStringWhoseLastBatchIsEmptyStillPaintsItsBox) {
    // A string record with no glyphs: enumeration gives one empty batch, and a non-empty box.
    GLYPHPOS none{};
    // A set pgp hands over the glyph array directly, while a null one makes the driver enumerate.
    // Zeroing the STROBJ leaves the glyph count at 0 either way.
    for (const bool withPgp : {false, true}) {
        for (const int clipKind : {0, 1, 2}) {
            SCOPED_TRACE(std::string(withPgp ? "pgp set" : "enumerated") + ", clip kind " +
                         std::to_string(clipKind));
            STROBJ so{};
            so.flAccel = SO_HORIZONTAL | SO_FLAG_DEFAULT_PLACEMENT;
            so.rclBkGround = RECTL{100 + 30 * clipKind, 100, 190 + 30 * clipKind, 130};
            so.pgp = withPgp ? &none : nullptr;
            // Larger than the box by 7, 5, 3 and 10 pixels, so there is a band on each side and
            // the expected path is Mixed.
            RECTL opaque{so.rclBkGround.left - 7, 95, so.rclBkGround.right + 3, 140};
            Region region(RECTL{0, 0, 400, 400});
            // The hole lies inside the box: for clip kind 2 it is (180, 110, 210, 120) in a box
            // from (160, 100) to (250, 130). Those pixels must keep their old contents.
            region.subtract(RECTL{120 + 30 * clipKind, 110, 150 + 30 * clipKind, 120});
            std::optional<Clip> clip;
            if (clipKind == 1) clip.emplace(Clip::rect(RECTL{0, 0, 400, 400}));
            if (clipKind == 2) clip.emplace(Clip::complex(region));
            EXPECT_TRUE(draw(&so, clip ? clip->obj() : nullptr, &opaque));
            EXPECT_TRUE(tm.matches(screen));
            EXPECT_EQ(path(), DrawPath::Mixed) << record();
        }
    }
}

TEST_F(TextCases, GlyphsAreCheckedAgainstTheBoxWhateverTheEnumerationWasLeftAt) {
    RunOptions o;
    o.batchSize = 2;
    GlyphRun run = GlyphRun::fromUtf8(font(FontFace::Sans, 20), "Overflowing", {300, 250}, o);
    // The last glyphs stick out of the box.
    run.obj()->rclBkGround.right -= 30;
    STROBJ* so = run.obj();
    STROBJ_vEnumStart(so);
    ULONG c = 0;
    GLYPHPOS* pgp = nullptr;
    // The empty body is intended: the loop leaves the enumeration at its end. A driver that went
    // on from there would meet no glyphs, miss the overflow and choose the engine.
    while (STROBJ_bEnum(so, &c, &pgp)) {
    }
    // Straight to the driver: the dispatcher's reference would restart the enumeration first.
    auto drv = tm.dispatcher().entry<PFN_DrvTextOut>(INDEX_DrvTextOut);
    tm.paths().clear();
    EXPECT_TRUE(drv(screen.real, so, nullptr, nullptr, nullptr, nullptr, fore.obj(), back.obj(),
                    nullptr, kCopyMix));
    EXPECT_EQ(path(), DrawPath::Fallback) << record();
    // The direct call drew only on the driver's side, so the same call is made on the reference
    // before the two are compared.
    EXPECT_TRUE(tm.reference().textOut(screen.real, so, nullptr, nullptr, nullptr, nullptr,
                                       fore.obj(), back.obj(), nullptr, kCopyMix));
    EXPECT_TRUE(tm.matches(screen));
}

} // namespace
} // namespace hlv::text_test
