// EngTextOut against the per-pixel reference of text_fixture.h: real DejaVu glyph runs, opaque
// rectangles, clipping, extra rectangles, mixes, brushes, failures, and seeded random calls.

#include "ddi/eng.h"
#include "host/gre/brush.h"
#include "host/gre/clip.h"
#include "host/gre/str.h"
#include "host/gre/textout.h"
#include "text_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

using hlv::gre::Brush;
using hlv::gre::Clip;
using hlv::gre::FontFace;
using hlv::gre::GlyphRun;
using hlv::gre::GlyphShape;
using hlv::gre::Region;
using hlv::gre::RunOptions;
using hlvtext::Bitmap;
using hlvtext::font;
using hlvtext::TextCall;

namespace {

// The mix word carries the foreground code in its low byte and the background code in the next
// one. Both are R2_COPYPEN, code 13, so this is 0x0D0D. It agrees with the defaults of
// TextCall::fgMix and bgMix, which is why tests that pass kCopy leave those two fields alone.
constexpr MIX kCopy = R2_COPYPEN | (R2_COPYPEN << 8);

// randomCase picks from this array with pick(6), so the length and that number must change
// together. Reordering the entries changes which format a given seed stands for.
const ULONG kFormats[] = {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP};

std::string formatName(ULONG format) {
    return std::to_string(hlvtext::bitsOf(format)) + " bpp";
}

// Builds a TextCall::visible predicate for the union of the rectangles. The lambda holds its own
// copy of the list, so it may outlive the argument. Edges are half-open, so an empty or inverted
// rectangle holds no pixel.
std::function<bool(LONG, LONG)> inAny(std::vector<RECTL> rects) {
    return [rects](LONG x, LONG y) {
        for (const RECTL& r : rects) {
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
        }
        // An empty list therefore hides every pixel, unlike an empty std::function in
        // TextCall::visible, which shows every pixel.
        return false;
    };
}

// One generator runs through all the loops, so the background of a case depends on the cases
// before it.
TEST(EngTextOut, DrawsTheGlyphBitsInTheForeColourOnEveryFormat) {
    struct Case {
        FontFace face;
        LONG size;
        const char* text;
    };
    const Case cases[] = {
        {FontFace::Sans, 12, "Hamburgefonstiv 0123"},
        {FontFace::SansMono, 16, "fixed {pitch} |j|"},
        {FontFace::Serif, 24, "Serif \u00C5\u00E9\u00DF"},
        {FontFace::SansBold, 8, "tiny bold text, overlapping: ff fi"},
    };
    std::mt19937 rng(hlvtext::baseSeed());
    for (ULONG format : kFormats) {
        for (const Case& c : cases) {
            for (bool topDown : {true, false}) {
                SCOPED_TRACE(formatName(format) + " " + c.text + (topDown ? "" : " bottom-up"));
                GlyphRun run = GlyphRun::fromUtf8(font(c.face, c.size), c.text, POINTL{3, 30});
                Bitmap target(format, 260, 44, topDown);
                // The background has to vary for the ink to show: at 1 bpp the fore colour below
                // reduces to 0, which would be invisible on a target of zeros.
                target.randomize(rng);
                // This copy must come after the random fill and before the call, since the
                // reference paints its expected picture onto it.
                const Bitmap before(target);
                Brush fore = Brush::solid(0x00A5C35Au);
                ASSERT_TRUE(EngTextOut(target.so(), run.obj(), run.font().obj(), nullptr, nullptr,
                                       nullptr, fore.obj(), nullptr, nullptr, kCopy));
                TextCall call;
                call.glyphs = &run.glyphs();
                // The reference keeps only the low bits that fit a pixel, so this colour is 0x5A
                // at 8 bpp and 0xA at 4 bpp.
                call.foreColor = 0x00A5C35Au;
                EXPECT_TRUE(hlvtext::samePicture(hlvtext::referenceText(before, call), target));
            }
        }
    }
}

TEST(EngTextOut, PaintsTheOpaqueRectangleUnderTheGlyphsClippedToTheSurface) {
    struct Case {
        const char* what;
        RECTL opaque;
    };
    // The inverted entry must paint nothing: the reference loop would start at y = 28 and stop at
    // once because bottom is 20.
    const Case cases[] = {
        {"the background box", {0, 0, 0, 0}}, // replaced by rclBkGround below
        {"larger than the box", {-4, 2, 90, 40}}, {"off every edge", {-100, -100, 1000, 1000}},
        {"inside the box", {20, 20, 40, 28}},     {"inverted", {40, 28, 20, 20}},
    };
    hlv::gre::Font& f = font(FontFace::Sans, 16);
    for (ULONG format : {BMF_1BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(formatName(format) + " " + c.what);
            // A fresh generator for each case gives all the rectangles of one format the same
            // starting pixels.
            std::mt19937 rng(hlvtext::baseSeed() + format);
            GlyphRun run = GlyphRun::fromUtf8(f, "Opaque text", POINTL{5, 25});
            // A right edge of 0 marks the entry to be replaced, so no other case may use 0 there.
            // The local copy serves both the call and the reference, so the two cannot disagree
            // about the rectangle.
            RECTL opaque = c.opaque.right == 0 ? run.obj()->rclBkGround : c.opaque;
            Bitmap target(format, 100, 36);
            target.randomize(rng);
            const Bitmap before(target);
            Brush fore = Brush::solid(0x123456), back = Brush::solid(0xFEDCBA);
            ASSERT_TRUE(EngTextOut(target.so(), run.obj(), f.obj(), nullptr, nullptr, &opaque,
                                   fore.obj(), back.obj(), nullptr, kCopy));
            TextCall call;
            call.glyphs = &run.glyphs();
            call.foreColor = 0x123456;
            call.opaque = &opaque;
            call.opaqueColor = 0xFEDCBA;
            EXPECT_TRUE(hlvtext::samePicture(hlvtext::referenceText(before, call), target));
        }
    }
}

// Opaque rectangle, glyphs and extra rectangles must all obey the same clip. On row 15, for
// example, the extra rectangle from x = 2 to 100 may change only x 2..9, 30..59 and 75..82. The
// hole and the gaps keep their old pixels.
TEST(EngTextOut, ClipsEverythingToAComplexRegion) {
    // A frame with a hole and a separate island, crossing the string.
    const std::vector<RECTL> rects = {
        {0, 4, 60, 12},  {0, 12, 10, 30}, {30, 12, 60, 30},
        {0, 30, 60, 34}, {75, 0, 83, 40}, {90, 20, 140, 22},
    };
    Clip clip = Clip::complex(Region::fromRects(rects));
    hlv::gre::Font& f = font(FontFace::Serif, 24);
    for (ULONG format : {BMF_1BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP}) {
        // How the glyphs are split into batches must not affect the picture, so both sizes are
        // held to the same reference.
        for (ULONG batch : {0u, 2u}) {
            SCOPED_TRACE(formatName(format) + " batch " + std::to_string(batch));
            RunOptions o;
            o.batchSize = batch;
            GlyphRun run = GlyphRun::fromUtf8(f, "Clipped, W\u00C5j", POINTL{-3, 26}, o);
            RECTL opaque{-10, 0, 150, 40};
            RECTL extra[] = {{-5, 27, 130, 29}, {2, 15, 100, 16}, {0, 0, 0, 0}};
            // The seed leaves out format and batch, so both batch sizes start from the same
            // pixels.
            std::mt19937 rng(hlvtext::baseSeed() + 7);
            Bitmap target(format, 140, 40);
            target.randomize(rng);
            const Bitmap before(target);
            Brush fore = Brush::solid(0x0F0F0F), back = Brush::solid(0xA0A0A0);
            ASSERT_TRUE(EngTextOut(target.so(), run.obj(), f.obj(), clip.obj(), extra, &opaque,
                                   fore.obj(), back.obj(), nullptr, kCopy));
            TextCall call;
            call.glyphs = &run.glyphs();
            // The predicate is built from the list that made the region, so the expected clip does
            // not depend on how Region stores or orders its rectangles.
            call.visible = inAny(rects);
            call.foreColor = 0x0F0F0F;
            call.opaque = &opaque;
            call.opaqueColor = 0xA0A0A0;
            // The reference takes a sized vector and knows no terminator, so the all-zero entry is
            // left out.
            call.extra = {extra[0], extra[1]};
            EXPECT_TRUE(hlvtext::samePicture(hlvtext::referenceText(before, call), target));
        }
    }
}

TEST(EngTextOut, FillsExtraRectanglesUpToTheAllZeroOne) {
    hlv::gre::Font& f = font(FontFace::Sans, 12);
    GlyphRun run = GlyphRun::fromUtf8(f, "under", POINTL{4, 14});
    // Underline, strike-out, an empty and an inverted one, the terminator, then one that must
    // not be drawn.
    RECTL extra[] = {{4, 15, 40, 16}, {4, 9, 40, 10}, {10, 3, 10, 8},
                     {30, 8, 20, 2},  {0, 0, 0, 0},   {0, 0, 50, 20}};
    Bitmap target(BMF_8BPP, 50, 20);
    const Bitmap before(target);
    Brush fore = Brush::solid(0x77);
    // The clip ends at x = 35 while the underline and strike-out run to 40, so their last five
    // pixels must stay unpainted.
    RECTL clipRect{0, 0, 35, 20};
    Clip clip = Clip::rect(clipRect);
    ASSERT_TRUE(EngTextOut(target.so(), run.obj(), f.obj(), clip.obj(), extra, nullptr, fore.obj(),
                           nullptr, nullptr, kCopy));
    TextCall call;
    call.glyphs = &run.glyphs();
    call.visible = inAny({clipRect});
    call.foreColor = 0x77;
    // The empty and the inverted rectangle are passed on as they are: the fill loops of the
    // reference visit no pixel for them.
    call.extra = {extra[0], extra[1], extra[2], extra[3]};
    EXPECT_TRUE(hlvtext::samePicture(hlvtext::referenceText(before, call), target));
    // (33, 1) is inside the clip and outside the four rectangles before the terminator, but inside
    // the last one. A value of 0x77 here would mean that the list was read too far.
    EXPECT_EQ(target.get(33, 1), 0u) << "drawn past the terminator";
}

TEST(EngTextOut, AppliesTheForegroundMixToInkAndTheBackgroundMixToTheOpaqueArea) {
    hlv::gre::Font& f = font(FontFace::SansMono, 16);
    for (ULONG format : {BMF_1BPP, BMF_8BPP, BMF_24BPP}) {
        for (ULONG fg = 1; fg <= 16; ++fg) {
            // Pairs run from (1, 16) to (16, 1). As 17 is odd, the two codes are never equal, so a
            // call that swapped the two bytes of the mix would not go unnoticed as the same pair.
            const ULONG bg = 17 - fg; // every background code too
            SCOPED_TRACE(formatName(format) + " fg " + std::to_string(fg) + " bg " +
                         std::to_string(bg));
            GlyphRun run = GlyphRun::fromUtf8(f, "mix|#@", POINTL{2, 18});
            // The rectangle stops at x = 40 on a surface 64 wide, so the extra rectangle below
            // crosses both painted background and untouched random pixels.
            RECTL opaque{0, 4, 40, 22};
            RECTL extra[] = {{0, 19, 64, 21}, {0, 0, 0, 0}};
            std::mt19937 rng(hlvtext::baseSeed() + fg);
            Bitmap target(format, 64, 24);
            target.randomize(rng);
            const Bitmap before(target);
            Brush fore = Brush::solid(0x5A3CC3), back = Brush::solid(0x96E10F);
            ASSERT_TRUE(EngTextOut(target.so(), run.obj(), f.obj(), nullptr, extra, &opaque,
                                   fore.obj(), back.obj(), nullptr, fg | (bg << 8)));
            // The mix word is rebuilt as two separate codes for the reference. With fg 7 (XOR), a
            // pixel that has ink and also lies in the extra rectangle is combined with the pen
            // twice and ends as it was before the ink.
            TextCall call;
            call.glyphs = &run.glyphs();
            call.foreColor = 0x5A3CC3;
            call.fgMix = fg;
            call.opaque = &opaque;
            call.opaqueColor = 0x96E10F;
            call.bgMix = bg;
            call.extra = {extra[0]};
            EXPECT_TRUE(hlvtext::samePicture(hlvtext::referenceText(before, call), target));
        }
    }
}

TEST(EngTextOut, DrawsAPatternForeBrushFromTheBrushOrigin) {
    hlv::gre::Font& f = font(FontFace::SansBold, 24);
    const std::array<uint8_t, 8> rows = {0xF0, 0x78, 0x3C, 0x1E, 0x0F, 0x87, 0xC3, 0xE1};
    Brush fore = Brush::mono(rows, 0x11, 0xEE);
    GlyphRun run = GlyphRun::fromUtf8(f, "Pattern", POINTL{1, 24});
    Bitmap target(BMF_8BPP, 110, 30);
    const Bitmap before(target);
    // A negative coordinate and an x that is not a multiple of 8 make the pattern phase matter on
    // both axes.
    POINTL origin{3, -2};
    ASSERT_TRUE(EngTextOut(target.so(), run.obj(), f.obj(), nullptr, nullptr, nullptr, fore.obj(),
                           nullptr, &origin, kCopy));
    TextCall call;
    call.glyphs = &run.glyphs();
    // The lambda captures origin and rows by reference, which holds because referenceText calls it
    // while both are still in scope.
    call.forePattern = [&](LONG x, LONG y) -> ULONG {
        // C++ remainders can be negative, hence the added 8 and second remainder. Pixel (0, 0)
        // gives px = (-3 + 8) % 8 = 5 and py = 2. Row 2 is 0x3C, whose bit 7 - 5 = 2 is set, so
        // ink there takes 0xEE.
        const LONG px = ((x - origin.x) % 8 + 8) % 8, py = ((y - origin.y) % 8 + 8) % 8;
        return ((rows[py] >> (7 - px)) & 1) ? 0xEE : 0x11;
    };
    EXPECT_TRUE(hlvtext::samePicture(hlvtext::referenceText(before, call), target));
}

// The refused calls on the bitmap all ask for an opaque rectangle covering the whole target.
// Painting it before finding the reason to refuse would show in the single comparison after them.
TEST(EngTextOut, RefusesWhatItCannotDrawAndTouchesNothing) {
    hlv::gre::Font& f = font(FontFace::Sans, 12);
    GlyphRun run = GlyphRun::fromUtf8(f, "refused", POINTL{2, 14});
    Brush fore = Brush::solid(0xFF);
    RECTL opaque{0, 0, 40, 16};
    Bitmap target(BMF_8BPP, 40, 16);
    const Bitmap before(target);

    // No pen for a mix that needs one (the opaque one is given, to show nothing is painted).
    EXPECT_FALSE(EngTextOut(target.so(), run.obj(), f.obj(), nullptr, nullptr, &opaque, nullptr,
                            fore.obj(), nullptr, kCopy));
    // Here the opaque rectangle lacks its brush, and R2_COPYPEN as the background mix needs one.
    EXPECT_FALSE(EngTextOut(target.so(), run.obj(), f.obj(), nullptr, nullptr, &opaque, fore.obj(),
                            nullptr, nullptr, kCopy));
    // A glyph without a bitmap.
    GLYPHPOS broken[2] = {run.glyphs()[0], run.glyphs()[1]};
    // The first glyph stays valid and only the second is broken, so checking just the first is not
    // enough to refuse the call in time.
    broken[1].pgdf = nullptr;
    // The copied STROBJ points at the local array, which leaves the glyphs of run intact for the
    // later calls in this test.
    STROBJ foreign = *run.obj();
    foreign.cGlyphs = 2;
    foreign.pgp = broken;
    EXPECT_FALSE(EngTextOut(target.so(), &foreign, f.obj(), nullptr, nullptr, &opaque, fore.obj(),
                            fore.obj(), nullptr, kCopy));
    EXPECT_FALSE(EngTextOut(target.so(), nullptr, f.obj(), nullptr, nullptr, &opaque, fore.obj(),
                            fore.obj(), nullptr, kCopy));
    // One comparison covers the four refusals above, so a failure here does not say which of them
    // painted.
    EXPECT_TRUE(hlvtext::samePicture(before, target));

    // No bits to draw on.
    SURFOBJ device{};
    device.iType = STYPE_DEVICE;
    device.sizlBitmap = SIZEL{40, 16};
    device.iBitmapFormat = BMF_8BPP;
    EXPECT_FALSE(EngTextOut(&device, run.obj(), f.obj(), nullptr, nullptr, nullptr, fore.obj(),
                            nullptr, nullptr, kCopy));

    // Mixes that take no pen need no brush.
    const MIX black = R2_BLACK | (R2_NOP << 8);
    EXPECT_TRUE(EngTextOut(target.so(), run.obj(), f.obj(), nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, black));
    TextCall call;
    call.glyphs = &run.glyphs();
    // R2_BLACK is code 1, so its truth table is 0 and applyRop2 returns 0 for any pen. The
    // foreColor set below has no influence on the result.
    call.fgMix = R2_BLACK;
    call.foreColor = 0xFF;
    // `before` is still the right starting picture because the refused calls are required to leave
    // the target unchanged.
    Bitmap expected = hlvtext::referenceText(before, call);
    EXPECT_TRUE(hlvtext::samePicture(expected, target));
}

TEST(EngTextOut, EnumeratesFromTheStartAndLeavesTheStringRestarted) {
    hlv::gre::Font& f = font(FontFace::SansMono, 12);
    RunOptions o;
    o.batchSize = 2;
    GlyphRun run = GlyphRun::fromUtf8(f, "batches!", POINTL{1, 12}, o);
    // A caller that has already consumed a batch.
    ULONG count = 0;
    GLYPHPOS* gp = nullptr;
    // This moves the enumeration past the first two glyphs. Drawing from the current position
    // instead of the start would lose the "ba" of the string.
    ASSERT_EQ(STROBJ_bEnum(run.obj(), &count, &gp), TRUE);
    Bitmap target(BMF_16BPP, 64, 16);
    const Bitmap before(target);
    Brush fore = Brush::solid(0xF800);
    ASSERT_TRUE(EngTextOut(target.so(), run.obj(), f.obj(), nullptr, nullptr, nullptr, fore.obj(),
                           nullptr, nullptr, kCopy));
    TextCall call;
    call.glyphs = &run.glyphs();
    call.foreColor = 0xF800;
    EXPECT_TRUE(hlvtext::samePicture(hlvtext::referenceText(before, call), target));
    // After the draw the first batch must come out again. TRUE also says that more glyphs follow,
    // as they do with eight characters in batches of two.
    ASSERT_EQ(STROBJ_bEnum(run.obj(), &count, &gp), TRUE);
    // Asserted rather than expected, because the lines below read gp[0].
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(gp[0].hg, run.glyphs()[0].hg);
    EXPECT_EQ(gp[0].ptl.x, run.glyphs()[0].ptl.x);
}

// ---------------------------------------------------------------------------------------------
// Seeded random calls
// ---------------------------------------------------------------------------------------------

struct RandomCase {
    uint32_t seed;
    ULONG format;
    LONG cx, cy;
    FontFace face;
    LONG size;
    std::u16string text;
    POINTL start;
    RunOptions options;
    int clipKind; // 0 none, 1 trivial, 2 rect, 3 complex
    // Filled only for clip kinds 2 and 3; kind 2 uses exactly one entry.
    std::vector<RECTL> clipRects;
    bool haveOpaque;
    RECTL opaque;
    // Kept without the all-zero terminator, which the test appends to its own copy for the call.
    std::vector<RECTL> extra;
    // Full 32-bit draws, cut down to the pixel size only where they are used.
    ULONG fore, back;
    MIX mix;

    // Setting HLV_SEED to the printed number makes that case the first iteration of the loop,
    // since the test adds its index to the base seed.
    std::string describe() const {
        std::string s = "seed " + std::to_string(seed) +
                        " (replay with HLV_SEED=" + std::to_string(seed) +
                        "): " + formatName(format) + " " + std::to_string(cx) + "x" +
                        std::to_string(cy) + " " + hlv::gre::fontFileName(face) + " " +
                        std::to_string(size) + "px " + std::to_string(text.size()) + " chars at (" +
                        std::to_string(start.x) + ", " + std::to_string(start.y) + ") batch " +
                        std::to_string(options.batchSize) + (options.allAtOnce ? " pgp" : "") +
                        (options.shape == GlyphShape::Cell ? " cells" : "") + " clip " +
                        std::to_string(clipKind) + " mix " + std::to_string(mix);
        return s;
    }
};

// Everything comes from one generator, so a seed fixes the whole case. The order and number of
// draws are part of that: adding, removing or moving one changes what existing seeds produce.
RandomCase randomCase(uint32_t seed) {
    std::mt19937 rng(seed);
    // Gives 0 to n - 1; n must be positive.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    auto between = [&](LONG lo, LONG hi) {
        // Both ends are included, so hi must not be below lo: between(8, 160) takes the draw
        // modulo 153 and adds 8.
        return lo + static_cast<LONG>(rng() % static_cast<uint32_t>(hi - lo + 1));
    };
    RandomCase c;
    c.seed = seed;
    c.format = kFormats[pick(6)];
    c.cx = between(8, 160);
    c.cy = between(8, 70);
    const FontFace faces[] = {FontFace::Sans, FontFace::SansMono, FontFace::Serif,
                              FontFace::SansMonoBold};
    c.face = faces[pick(4)];
    const LONG sizes[] = {8, 11, 12, 16, 24, 33};
    c.size = sizes[pick(6)];
    // Each entry fits in one UTF-16 unit, so picking single units cannot split a surrogate pair.
    // The pool mixes in a combining accent, block elements and a zero-width space.
    const std::u16string pool =
        u"aAbgjlmqWXy_|{}0123 .,'\u00C5\u00E9\u0301\u2588\u2580\u0416\u200B";
    // Lengths run from 0 to 17, so the empty string is also tried.
    const int length = pick(18);
    for (int i = 0; i < length; ++i)
        c.text += pool[static_cast<size_t>(pick(static_cast<int>(pool.size())))];
    // Braced initialisers are evaluated from left to right, so x is drawn before y on every
    // compiler. The start may lie outside the surface on any side.
    c.start = POINTL{between(-40, c.cx + 10), between(-10, c.cy + 30)};
    c.options.batchSize = static_cast<ULONG>(pick(5));
    c.options.allAtOnce = pick(4) == 0;
    c.options.shape = pick(3) == 0 ? GlyphShape::Cell : GlyphShape::Tight;
    if (pick(5) == 0) c.options.pitch = between(1, 30);
    auto randomRect = [&]() {
        const LONG l = between(-20, c.cx + 10), t = between(-20, c.cy + 10);
        // A width or height from -5 upwards lets some rectangles come out empty or inverted.
        return RECTL{l, t, l + between(-5, c.cx), t + between(-5, c.cy)};
    };
    c.clipKind = pick(4);
    if (c.clipKind >= 2) {
        const int n = c.clipKind == 2 ? 1 : 1 + pick(6);
        for (int i = 0; i < n; ++i)
            c.clipRects.push_back(randomRect());
    }
    c.haveOpaque = pick(2) == 0;
    // Drawn even when haveOpaque is false, so that flag does not shift the draws that follow.
    c.opaque = randomRect();
    for (int i = pick(3); i > 0; --i)
        c.extra.push_back(randomRect());
    c.fore = rng();
    c.back = rng();
    c.mix = kCopy;
    if (pick(3) == 0) {
        // The operands of | are not sequenced: one draw per statement.
        const MIX fore = static_cast<MIX>(1 + pick(16));
        const MIX back = static_cast<MIX>(1 + pick(16));
        // The shift binds tighter than the |, so the background code lands in the second byte:
        // fore 7 and back 13 give 0x0D07.
        c.mix = fore | back << 8;
    }
    return c;
}

TEST(EngTextOut, MatchesTheReferenceOnSeededRandomCalls) {
    const uint32_t base = hlvtext::baseSeed();
    for (uint32_t i = 0; i < 300; ++i) {
        const RandomCase c = randomCase(base + i);
        SCOPED_TRACE(c.describe());
        GlyphRun run = GlyphRun::fromUtf16(font(c.face, c.size), c.text, c.start, c.options);
        std::optional<Clip> clip;
        std::function<bool(LONG, LONG)> visible;
        if (c.clipKind == 1) clip.emplace(Clip::trivial(RECTL{0, 0, c.cx, c.cy}));
        if (c.clipKind == 2) clip.emplace(Clip::rect(c.clipRects[0]));
        if (c.clipKind == 3) clip.emplace(Clip::complex(Region::fromRects(c.clipRects)));
        // Kinds 0 and 1 leave the predicate empty, which the reference reads as visible
        // everywhere; the trivial clip covers the whole surface, so that is right for it too.
        if (c.clipKind >= 2) visible = inAny(c.clipRects);

        std::vector<RECTL> extra = c.extra;
        // The terminator goes on a copy, so c.extra can later be given to the reference unchanged.
        extra.push_back(RECTL{0, 0, 0, 0});
        RECTL opaque = c.opaque;
        // Pixels come from a separate generator, so the amount of random data a bitmap takes has
        // no effect on the case itself.
        std::mt19937 rng(c.seed ^ 0x9E3779B9u);
        // Odd seeds give a top-down bitmap and even seeds a bottom-up one, so consecutive seeds
        // alternate.
        Bitmap target(c.format, c.cx, c.cy, (c.seed & 1) != 0);
        target.randomize(rng);
        const Bitmap before(target);
        // The brushes get colours already cut to the pixel size. The reference is given the full
        // values below and masks them itself, so both sides end with the same pen.
        Brush fore = Brush::solid(c.fore & hlvtext::maskOf(target.bits()));
        Brush back = Brush::solid(c.back & hlvtext::maskOf(target.bits()));
        ASSERT_TRUE(
            EngTextOut(target.so(), run.obj(), run.font().obj(), clip ? clip->obj() : nullptr,
                       c.extra.empty() ? nullptr : extra.data(), c.haveOpaque ? &opaque : nullptr,
                       fore.obj(), back.obj(), nullptr, c.mix));

        TextCall call;
        call.glyphs = &run.glyphs();
        call.visible = visible;
        call.opaque = c.haveOpaque ? &opaque : nullptr;
        call.opaqueColor = c.back;
        call.bgMix = (c.mix >> 8) & 0xFF;
        call.foreColor = c.fore;
        call.fgMix = c.mix & 0xFF;
        call.extra = c.extra;
        // ASSERT ends the test at the first mismatch, so only the first failing seed is reported.
        ASSERT_TRUE(hlvtext::samePicture(hlvtext::referenceText(before, call), target));
    }
}

} // namespace
