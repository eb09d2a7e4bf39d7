// Glyph bitmaps from real fonts, and the STROBJ built from them: flags, background box, positions,
// batches.

#include "ddi/eng.h"
#include "host/gre/font.h"
#include "host/gre/str.h"
#include "text_fixture.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

using hlv::gre::FontFace;
using hlv::gre::Glyph;
using hlv::gre::GlyphRun;
using hlv::gre::GlyphShape;
using hlv::gre::RunOptions;
using hlvtext::font;

namespace {

// Pixel sizes for the bitmap and box tests. The metrics noted in StrObjFlags are for these same
// sizes.
constexpr LONG kSizes[] = {8, 12, 16, 24, 48};

// Turns the accelerator flags into text so that a failed comparison reads as names. SO_HORIZONTAL
// with SO_REVERSED gives "HORIZONTAL|REVERSED", and no flags give "0". Both sides of a comparison
// pass through here, so a flag must be in the table to count.
std::string flagNames(FLONG fl) {
    static const std::pair<FLONG, const char*> names[] = {
        {SO_FLAG_DEFAULT_PLACEMENT, "DEFAULT_PLACEMENT"},
        {SO_HORIZONTAL, "HORIZONTAL"},
        {SO_VERTICAL, "VERTICAL"},
        {SO_REVERSED, "REVERSED"},
        {SO_ZERO_BEARINGS, "ZERO_BEARINGS"},
        {SO_CHAR_INC_EQUAL_BM_BASE, "CHAR_INC_EQUAL_BM_BASE"},
        {SO_MAXEXT_EQUAL_BM_SIDE, "MAXEXT_EQUAL_BM_SIDE"},
        {SO_GLYPHINDEX_TEXTOUT, "GLYPHINDEX_TEXTOUT"},
    };
    std::string out;
    for (const auto& [bit, name] : names) {
        if (fl & bit) out += (out.empty() ? "" : "|") + std::string(name);
    }
    return out.empty() ? "0" : out;
}

// FreeType driven directly, as the reference for the glyph bitmaps.
class FreeTypeFace {
  public:
    // The chain stops at the first FreeType call that returns an error, so each call can rely on
    // the ones before it. A width of 0 tells FT_Set_Pixel_Sizes to use the height for both.
    FreeTypeFace(FontFace face, LONG size) {
        const std::string path = std::string(HLV_FONT_DIR) + "/" + hlv::gre::fontFileName(face);
        if (FT_Init_FreeType(&lib_) || FT_New_Face(lib_, path.c_str(), 0, &face_) ||
            FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size))) {
            throw std::runtime_error("cannot open " + path);
        }
    }
    ~FreeTypeFace() {
        // The face goes first: FT_Done_FreeType also destroys the faces that belong to the
        // library, and the face must not be released after that.
        if (face_) FT_Done_Face(face_);
        if (lib_) FT_Done_FreeType(lib_);
    }
    // A copy would release the same face and library a second time.
    FreeTypeFace(const FreeTypeFace&) = delete;
    FreeTypeFace& operator=(const FreeTypeFace&) = delete;
    // The slot belongs to the face and is overwritten by the next load, so use the result before
    // calling render again. The mono target with FT_LOAD_RENDER gives one bit per pixel, the same
    // depth as the glyph bitmaps it is compared with.
    FT_GlyphSlot render(char32_t ch) {
        EXPECT_EQ(FT_Load_Char(face_, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO), 0);
        return face_->glyph;
    }

  private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
};

// Every bit of every row beyond the width, in the record's own bytes.
bool paddingClear(const GLYPHBITS* gb) {
    const LONG cx = gb->sizlBitmap.cx;
    // Without this return, the mask below would be 0xFF for a whole number of bytes and would test
    // real pixels.
    if (cx % 8 == 0) return true;
    // Goes through the bytes of the record because aj is only the start of the rows, which run on
    // past the declared array.
    const auto* rows = reinterpret_cast<const uint8_t*>(gb) + offsetof(GLYPHBITS, aj);
    // Rows are padded to whole bytes only, not to 16 or 32 bits.
    const size_t rowBytes = (static_cast<size_t>(cx) + 7) / 8;
    // For cx = 10, two bits of the last byte are used and the mask is 0x3F.
    const uint8_t pad = static_cast<uint8_t>(0xFFu >> (cx % 8));
    for (LONG y = 0; y < gb->sizlBitmap.cy; ++y) {
        if (rows[static_cast<size_t>(y) * rowBytes + rowBytes - 1] & pad) return false;
    }
    return true;
}

// Compares each glyph bit by bit with what FreeType renders for the same character, face and size,
// including origin and advance. A blank glyph is a failure, so add only characters that have ink.
TEST(GlyphBitmaps, EqualTheRasterisersMonochromeRowsWithZeroPadding) {
    std::u32string chars;
    // The 94 printing ASCII characters; the space is left out because it has no ink.
    for (char32_t c = 0x21; c < 0x7F; ++c)
        chars += c;
    chars += U"\u00C5\u00E9\u00DF\u0416\u2588\u2580\u0301";
    for (FontFace face :
         {FontFace::Sans, FontFace::SansMono, FontFace::Serif, FontFace::SansBold}) {
        for (LONG size : kSizes) {
            FreeTypeFace ft(face, size);
            for (char32_t ch : chars) {
                SCOPED_TRACE(std::string(hlv::gre::fontFileName(face)) + " " +
                             std::to_string(size) + "px U+" +
                             std::to_string(static_cast<unsigned>(ch)));
                Glyph& g = font(face, size).glyph(font(face, size).glyphIndex(ch));
                const FT_GlyphSlot s = ft.render(ch);
                ASSERT_FALSE(g.blank());
                const GLYPHBITS* gb = g.bits();
                EXPECT_EQ(gb->ptlOrigin.x, s->bitmap_left);
                // FreeType counts bitmap_top upwards from the baseline, whereas ptlOrigin.y grows
                // downwards. A glyph whose top is 9 pixels above the baseline has an origin of -9.
                EXPECT_EQ(gb->ptlOrigin.y, -s->bitmap_top);
                ASSERT_EQ(gb->sizlBitmap.cx, static_cast<LONG>(s->bitmap.width));
                ASSERT_EQ(gb->sizlBitmap.cy, static_cast<LONG>(s->bitmap.rows));
                // FreeType gives the advance in 1/64 pixel, so 448 means 7 pixels.
                EXPECT_EQ(g.advance(), s->advance.x / 64);
                // A positive pitch means that the first row in the buffer is the top one, which
                // the row address below depends on.
                ASSERT_GT(s->bitmap.pitch, 0);
                for (LONG y = 0; y < gb->sizlBitmap.cy; ++y) {
                    for (LONG x = 0; x < gb->sizlBitmap.cx; ++x) {
                        // Steps by FreeType's own pitch, which need not equal the row size of the
                        // glyph record. Within a byte, the leftmost pixel is the highest bit.
                        const uint8_t* row = s->bitmap.buffer + y * s->bitmap.pitch;
                        ASSERT_EQ(hlvtext::glyphBit(gb, x, y),
                                  ((row[x / 8] >> (7 - x % 8)) & 1) != 0)
                            << x << "," << y;
                    }
                }
                EXPECT_TRUE(paddingClear(gb));
            }
        }
    }
}

TEST(GlyphBitmaps, BlankGlyphsAreOneClearPixelAboveTheBaselineOrTheirCell) {
    hlv::gre::Font& f = font(FontFace::Sans, 12); // the mono face has no U+200B
    struct Case {
        char32_t ch;
        GlyphShape shape;
        // Tells the space, which moves the pen, from the zero width space, which doesn't. Only a
        // blank glyph with an advance has a cell to fill.
        bool hasAdvance;
    };
    for (const Case& c :
         {Case{U' ', GlyphShape::Tight, true}, Case{U'\u200B', GlyphShape::Tight, false},
          Case{U' ', GlyphShape::Cell, true}, Case{U'\u200B', GlyphShape::Cell, false}}) {
        SCOPED_TRACE(static_cast<unsigned>(c.ch));
        Glyph& g = f.glyph(f.glyphIndex(c.ch), c.shape);
        EXPECT_TRUE(g.blank());
        EXPECT_EQ(g.advance() > 0, c.hasAdvance);
        const GLYPHBITS* gb = g.bits();
        // A cell needs both the shape and an advance. In the other three cases the record is a
        // single clear pixel at (0, -1), so a driver never meets an empty bitmap.
        if (c.shape == GlyphShape::Cell && c.hasAdvance) {
            EXPECT_EQ(gb->ptlOrigin.x, 0);
            EXPECT_EQ(gb->ptlOrigin.y, -f.ascent());
            EXPECT_EQ(gb->sizlBitmap.cx, g.advance());
            // extent spans the whole cell from the ascent line to the descent line, the height
            // that SO_MAXEXT_EQUAL_BM_SIDE is judged by.
            EXPECT_EQ(gb->sizlBitmap.cy, f.extent());
        } else {
            EXPECT_EQ(gb->ptlOrigin.x, 0);
            EXPECT_EQ(gb->ptlOrigin.y, -1);
            EXPECT_EQ(gb->sizlBitmap.cx, 1);
            EXPECT_EQ(gb->sizlBitmap.cy, 1);
        }
        for (LONG y = 0; y < gb->sizlBitmap.cy; ++y) {
            for (LONG x = 0; x < gb->sizlBitmap.cx; ++x)
                EXPECT_FALSE(hlvtext::glyphBit(gb, x, y));
        }
    }
}

// Works out the widened box from the tight glyph, then checks that the cell bitmap has the same
// ink at the same place and is clear elsewhere.
TEST(GlyphBitmaps, CellShapeIsTheTightGlyphWidenedToTheCharacterCell) {
    // Sans 16: 'j' reaches one pixel left of its pen, U+0301 has no advance and lies left of it.
    for (FontFace face : {FontFace::Sans, FontFace::SansMono}) {
        hlv::gre::Font& f = font(face, 16);
        for (char32_t ch : std::u32string(U"Hjm_W\u00C5\u0301")) {
            SCOPED_TRACE(static_cast<unsigned>(ch));
            const Glyph& tight = f.glyph(f.glyphIndex(ch), GlyphShape::Tight);
            const Glyph& cell = f.glyph(f.glyphIndex(ch), GlyphShape::Cell);
            const GLYPHBITS& t = *tight.bits();
            const GLYPHBITS& c = *cell.bits();
            // The cell [0, advance) x [-ascent, descent), empty without an advance, united with
            // the ink.
            LONG l = t.ptlOrigin.x, top = t.ptlOrigin.y;
            LONG r = l + t.sizlBitmap.cx, b = top + t.sizlBitmap.cy;
            // For 'j' in Sans 16 the ink starts at -1, so l stays -1 while top goes up to -15 and
            // b down to at least 4. The combining acute has no advance in Sans and keeps its tight
            // box.
            if (tight.advance() > 0) {
                l = std::min<LONG>(l, 0), top = std::min(top, -f.ascent());
                r = std::max(r, tight.advance()), b = std::max(b, f.descent());
            }
            EXPECT_EQ(c.ptlOrigin.x, l);
            EXPECT_EQ(c.ptlOrigin.y, top);
            ASSERT_EQ(c.sizlBitmap.cx, r - l);
            ASSERT_EQ(c.sizlBitmap.cy, b - top);
            for (LONG y = 0; y < c.sizlBitmap.cy; ++y) {
                for (LONG x = 0; x < c.sizlBitmap.cx; ++x) {
                    // Both bitmaps are placed relative to the pen, so the difference of their
                    // origins carries a cell pixel over to the tight bitmap. With cell top -15 and
                    // tight top -11, row 4 of the cell is row 0 of the tight glyph.
                    const LONG tx = x + c.ptlOrigin.x - t.ptlOrigin.x;
                    const LONG ty = y + c.ptlOrigin.y - t.ptlOrigin.y;
                    // Has to be known before the tight bitmap is read, since tx and ty may be
                    // negative or past its edges.
                    const bool inTight =
                        tx >= 0 && ty >= 0 && tx < t.sizlBitmap.cx && ty < t.sizlBitmap.cy;
                    ASSERT_EQ(hlvtext::glyphBit(&c, x, y),
                              inTight && hlvtext::glyphBit(&t, tx, ty));
                }
            }
            EXPECT_TRUE(paddingClear(&c));
        }
    }
}

TEST(FontObject, CarriesTheFieldsADriverReads) {
    hlv::gre::Font& a = font(FontFace::Sans, 12);
    hlv::gre::Font& b = font(FontFace::SansMono, 12);
    EXPECT_EQ(a.obj()->flFontType, ULONG{FO_TYPE_TRUETYPE});
    EXPECT_EQ(a.obj()->sizLogResPpi.cx, 96);
    EXPECT_EQ(a.obj()->sizLogResPpi.cy, 96);
    EXPECT_EQ(a.obj()->cxMax, static_cast<ULONG>(a.maxAdvance()));
    // Two fonts must not share iUniq, because drivers use it to tell their cached glyphs apart.
    EXPECT_NE(a.obj()->iUniq, b.obj()->iUniq);
    EXPECT_EQ(a.obj()->pvConsumer, nullptr);
    EXPECT_FALSE(a.monospaced());
    EXPECT_TRUE(b.monospaced());
    EXPECT_THROW(hlv::gre::Font("/nonexistent/font.ttf", 12), std::runtime_error);
    EXPECT_THROW(hlv::gre::Font(FontFace::Sans, 0), std::invalid_argument);
    // Valid indices end at glyphCount() - 1, so the count itself is the first one out of range.
    EXPECT_THROW(a.glyph(a.glyphCount()), std::out_of_range);
}

// ---------------------------------------------------------------------------------------------
// flAccel and ulCharInc
// ---------------------------------------------------------------------------------------------

constexpr FLONG H = SO_HORIZONTAL, DP = SO_FLAG_DEFAULT_PLACEMENT, ZB = SO_ZERO_BEARINGS,
                CI = SO_CHAR_INC_EQUAL_BM_BASE, MX = SO_MAXEXT_EQUAL_BM_SIDE;

// One run and the flags it must get. pitch 0 means that none is requested. With pitchFromFont left
// on, a monospaced face supplies its advance as ulCharInc.
struct FlagCase {
    const char* why;
    FontFace face;
    LONG size;
    const char* utf8;
    GlyphShape shape;
    FLONG flags;
    ULONG charInc;
    LONG pitch = 0;
    bool pitchFromFont = true;
};

// Each flag holds for the whole run, so one glyph that breaks its condition clears it. For Mono
// blocks at 12 px, the bitmap is 7 wide and the pitch is 7, so CI is set. At pitch 8 the widths
// differ and CI goes; DP goes as well, since the positions no longer follow the font. With the
// font pitch turned off, ulCharInc is 0, so CI goes but DP stays. An empty run keeps all but CI,
// for it has no pitch either.
TEST(StrObjFlags, FollowTheGlyphMetrics) {
    // Hinted metrics (ascent/descent; advance): Sans 8: 8/2; 12: 12/3; 16: 15/4; 24: 23/6; 48:
    // 45/12. Sans Mono has the same ascent/descent and advances 5, 7, 10, 14, 29.
    // U+2588 (full block) spans the whole cell except at 12 px, where hinting starts it one line
    // below the ascent (top 11, 14 lines for an extent of 15), and except at 24 px, where it is
    // a pixel wider than the advance (Sans 19 for 18, Sans Mono 15 for 14).
    const FlagCase cases[] = {
        // Text glyphs have side bearings and differing heights.
        {"Sans text", FontFace::Sans, 8, "Hello", GlyphShape::Tight, H | DP, 0},
        {"Sans text", FontFace::Sans, 12, "Hello", GlyphShape::Tight, H | DP, 0},
        {"Sans text", FontFace::Sans, 16, "Hello", GlyphShape::Tight, H | DP, 0},
        {"Sans text", FontFace::Sans, 24, "Hello", GlyphShape::Tight, H | DP, 0},
        {"Sans text", FontFace::Sans, 48, "Hello", GlyphShape::Tight, H | DP, 0},
        // Monospaced: ulCharInc is the advance, but 'H' is narrower than its cell.
        {"Mono text", FontFace::SansMono, 8, "Hello", GlyphShape::Tight, H | DP, 5},
        {"Mono text", FontFace::SansMono, 12, "Hello", GlyphShape::Tight, H | DP, 7},
        {"Mono text", FontFace::SansMono, 16, "Hello", GlyphShape::Tight, H | DP, 10},
        {"Mono text", FontFace::SansMono, 24, "Hello", GlyphShape::Tight, H | DP, 14},
        {"Mono text", FontFace::SansMono, 48, "Hello", GlyphShape::Tight, H | DP, 29},
        // Full blocks fill the cell.
        {"Mono blocks", FontFace::SansMono, 8, "\u2588\u2588\u2588", GlyphShape::Tight,
         H | DP | ZB | CI | MX, 5},
        {"Mono blocks, 12 px one line short", FontFace::SansMono, 12, "\u2588\u2588\u2588",
         GlyphShape::Tight, H | DP | ZB | CI, 7},
        {"Mono blocks", FontFace::SansMono, 16, "\u2588\u2588\u2588", GlyphShape::Tight,
         H | DP | ZB | CI | MX, 10},
        {"Mono blocks, 24 px wider than advance", FontFace::SansMono, 24, "\u2588\u2588\u2588",
         GlyphShape::Tight, H | DP | MX, 14},
        {"Mono blocks", FontFace::SansMono, 48, "\u2588\u2588\u2588", GlyphShape::Tight,
         H | DP | ZB | CI | MX, 29},
        {"Sans blocks, proportional", FontFace::Sans, 8, "\u2588\u2588", GlyphShape::Tight,
         H | DP | ZB | MX, 0},
        {"Sans blocks, 12 px one line short", FontFace::Sans, 12, "\u2588\u2588", GlyphShape::Tight,
         H | DP | ZB, 0},
        {"Sans blocks", FontFace::Sans, 16, "\u2588\u2588", GlyphShape::Tight, H | DP | ZB | MX, 0},
        {"Sans blocks, 24 px wider than advance", FontFace::Sans, 24, "\u2588\u2588",
         GlyphShape::Tight, H | DP | MX, 0},
        {"Sans blocks", FontFace::Sans, 48, "\u2588\u2588", GlyphShape::Tight, H | DP | ZB | MX, 0},
        // Cell bitmaps: what raster fonts give, unless ink leaves the cell.
        {"Mono cells", FontFace::SansMono, 8, "HW", GlyphShape::Cell, H | DP | ZB | CI | MX, 5},
        {"Mono cells", FontFace::SansMono, 12, "\u00C5 H", GlyphShape::Cell, H | DP | ZB | CI | MX,
         7},
        {"Sans cells", FontFace::Sans, 8, "Hm", GlyphShape::Cell, H | DP | ZB | MX, 0},
        {"Sans cells, j overhangs left at 16 px", FontFace::Sans, 16, "jm", GlyphShape::Cell,
         H | DP | MX, 0},
        // A space is one clear pixel: it has neither the advance's width nor the cell's height.
        {"Mono space", FontFace::SansMono, 12, "\u2588 ", GlyphShape::Tight, H | DP, 7},
        // The mono face gives even a combining mark a whole cell.
        {"Mono with combining mark", FontFace::SansMono, 12, "e\u0301", GlyphShape::Tight, H | DP,
         7},
        // Mono Bold's Zhe is 8 pixels wide in a 7 pixel cell.
        {"Mono Bold cells, Zhe too wide", FontFace::SansMonoBold, 12, "\u0416H", GlyphShape::Cell,
         H | DP | MX, 7},
        // Requested pitch.
        {"Sans at pitch 9: m's advance is 11", FontFace::Sans, 12, "Hm", GlyphShape::Tight, H, 9,
         9},
        {"Mono at its own pitch", FontFace::SansMono, 12, "Hm", GlyphShape::Tight, H | DP, 7, 7},
        {"Mono blocks at pitch 7", FontFace::SansMono, 12, "\u2588\u2588", GlyphShape::Tight,
         H | DP | ZB | CI, 7, 7},
        {"Mono blocks at pitch 8", FontFace::SansMono, 12, "\u2588\u2588", GlyphShape::Tight,
         H | ZB, 8, 8},
        {"Mono, pitch from the font off", FontFace::SansMono, 12, "\u2588\u2588", GlyphShape::Tight,
         H | DP | ZB, 0, 0, false},
        // Nothing to contradict any per-glyph condition.
        {"Empty", FontFace::SansMono, 12, "", GlyphShape::Tight, H | DP | ZB | MX, 0},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(std::string(c.why) + " at " + std::to_string(c.size) + " px");
        RunOptions o;
        o.shape = c.shape;
        o.pitch = c.pitch;
        o.pitchFromFont = c.pitchFromFont;
        GlyphRun run = GlyphRun::fromUtf8(font(c.face, c.size), c.utf8, POINTL{20, 40}, o);
        // Compared as names, so a failure shows which flag is wrong.
        EXPECT_EQ(flagNames(run.obj()->flAccel), flagNames(c.flags));
        EXPECT_EQ(run.obj()->ulCharInc, c.charInc);
    }
}

// The caller's advances alone decide the direction flags. The loop further down also checks that
// they are what places the glyphs.
TEST(StrObjFlags, DirectionFromTheCallersAdvances) {
    struct Case {
        const char* why;
        std::vector<POINTL> advances;
        FLONG flags;
    };
    // A last advance of zero does not disturb the direction. Mixed signs on one axis keep
    // SO_HORIZONTAL but not SO_REVERSED, and a step along both axes leaves neither direction flag.
    // Advances of 7 equal those of Sans Mono at 12 px, so default placement is recognised even
    // when the caller spells it out.
    const Case cases[] = {
        {"right to left", {{-7, 0}, {-7, 0}, {-7, 0}}, H | SO_REVERSED},
        {"left to right, own spacing", {{9, 0}, {9, 0}, {0, 0}}, H},
        {"top to bottom", {{0, 14}, {0, 14}, {0, 14}}, SO_VERTICAL},
        {"bottom to top", {{0, -14}, {0, -14}, {0, 0}}, SO_VERTICAL | SO_REVERSED},
        {"diagonal", {{5, 1}, {5, 1}, {5, 1}}, 0},
        {"back and forth", {{7, 0}, {-7, 0}, {7, 0}}, H},
        {"the font's own advances", {{7, 0}, {7, 0}, {7, 0}}, H | DP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RunOptions o;
        // One entry per glyph; the text "abc" needs three.
        o.advances = c.advances;
        GlyphRun run = GlyphRun::fromUtf8(font(FontFace::SansMono, 12), "abc", POINTL{100, 100}, o);
        EXPECT_EQ(flagNames(run.obj()->flAccel), flagNames(c.flags));
        EXPECT_EQ(run.obj()->ulCharInc, 0u); // a caller's positions are not a pitch
        // Each glyph sits at the start plus the sum of the advances before it. For the right to
        // left case that is 100, 93 and 86, with the end pen at 79.
        POINTL pen{100, 100};
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(run.glyphs()[k].ptl.x, pen.x);
            EXPECT_EQ(run.glyphs()[k].ptl.y, pen.y);
            pen.x += c.advances[k].x;
            pen.y += c.advances[k].y;
        }
        // The last advance moves the end pen although no glyph follows it.
        EXPECT_EQ(run.endPen().x, pen.x);
        EXPECT_EQ(run.endPen().y, pen.y);
    }
}

// ---------------------------------------------------------------------------------------------
// Background box and positions
// ---------------------------------------------------------------------------------------------

TEST(StrObjBox, IsTheAdvanceBoxGrownByInkOutsideIt) {
    hlv::gre::Font& f = font(FontFace::Sans, 12); // ascent 12, descent 3; H 9, m 11
    {
        GlyphRun run = GlyphRun::fromUtf8(f, "Hm", POINTL{10, 50});
        const RECTL& bk = run.obj()->rclBkGround;
        // From pen (10, 50): the top is 50 - 12 = 38, the bottom 50 + 3 = 53 and the right edge 10
        // + 9 + 11 = 30. No ink leaves this box.
        EXPECT_EQ(bk.left, 10);
        EXPECT_EQ(bk.top, 38);
        EXPECT_EQ(bk.right, 30);
        EXPECT_EQ(bk.bottom, 53);
        EXPECT_EQ(run.endPen().x, 30);
        EXPECT_EQ(run.glyphs()[1].ptl.x, 19);
    }
    {
        // A leading combining acute lies left of the pen and adds no advance.
        const Glyph& acute = f.glyph(f.glyphIndex(U'\u0301'));
        // The case is pointless unless the accent really reaches left of the pen, so check that
        // first.
        ASSERT_LT(acute.bits()->ptlOrigin.x, 0);
        GlyphRun run = GlyphRun::fromUtf8(f, "\u0301H", POINTL{10, 50});
        EXPECT_EQ(run.obj()->rclBkGround.left, 10 + acute.bits()->ptlOrigin.x);
        // The accent adds 0 and H adds 9, so the box ends at 19 and H itself still stands at 10.
        EXPECT_EQ(run.obj()->rclBkGround.right, 19);
        EXPECT_EQ(run.glyphs()[1].ptl.x, 10);
    }
    {
        // Right to left: the box runs from the end pen to the start.
        RunOptions o;
        o.advances = {{-9, 0}, {-9, 0}};
        GlyphRun run = GlyphRun::fromUtf8(f, "HH", POINTL{100, 50}, o);
        // Two steps of -9 take the pen from 100 to 82. The first H is drawn rightwards from 100,
        // so its ink may push the right edge further, hence the looser check below.
        EXPECT_EQ(run.obj()->rclBkGround.left, 82);
        EXPECT_GE(run.obj()->rclBkGround.right, 100);
    }
    {
        GlyphRun run = GlyphRun::fromUtf8(f, "", POINTL{10, 50});
        // An empty run still has a position: its box has no width but keeps the full height from
        // ascent to descent.
        EXPECT_EQ(run.obj()->cGlyphs, 0u);
        const RECTL& bk = run.obj()->rclBkGround;
        EXPECT_EQ(bk.left, 10);
        EXPECT_EQ(bk.right, 10);
        EXPECT_EQ(bk.top, 38);
        EXPECT_EQ(bk.bottom, 53);
    }
}

// Checks the box from both sides: it must hold every glyph, and it must not be larger than ink or
// advances require.
TEST(StrObjBox, HoldsEveryGlyphAndFixedPitchPositionsStepByCharInc) {
    for (FontFace face : {FontFace::Sans, FontFace::SansMono, FontFace::Serif}) {
        for (LONG size : kSizes) {
            for (GlyphShape shape : {GlyphShape::Tight, GlyphShape::Cell}) {
                RunOptions o;
                o.shape = shape;
                GlyphRun run =
                    GlyphRun::fromUtf8(font(face, size), "Quick \u00C5j_ {fox}", POINTL{-5, 30}, o);
                const STROBJ& so = *run.obj();
                const RECTL& bk = so.rclBkGround;
                // One flag per side, set once some glyph's bitmap reaches that side.
                bool touchesLeft = false, touchesTop = false, touchesRight = false,
                     touchesBottom = false;
                for (size_t k = 0; k < run.glyphs().size(); ++k) {
                    const GLYPHPOS& gp = run.glyphs()[k];
                    const GLYPHBITS* gb = gp.pgdf->pgb;
                    // The bitmap's place on the surface is the glyph position plus its own origin,
                    // which is often negative in y.
                    const LONG l = gp.ptl.x + gb->ptlOrigin.x, t = gp.ptl.y + gb->ptlOrigin.y;
                    const LONG r = l + gb->sizlBitmap.cx, b = t + gb->sizlBitmap.cy;
                    EXPECT_TRUE(l >= bk.left && t >= bk.top && r <= bk.right && b <= bk.bottom)
                        << k;
                    touchesLeft |= l == bk.left, touchesTop |= t == bk.top;
                    touchesRight |= r == bk.right, touchesBottom |= b == bk.bottom;
                    if (so.ulCharInc != 0) {
                        // With a fixed pitch a driver may work out positions by itself, so they
                        // must match exactly. Sans Mono at 12 px steps by 7, and glyph 3 is at -5
                        // + 21 = 16.
                        EXPECT_EQ(gp.ptl.x, -5 + static_cast<LONG>(k * so.ulCharInc));
                    }
                    EXPECT_EQ(gp.ptl.y, 30);
                }
                const LONG ascentLine = 30 - font(face, size).ascent();
                const LONG descentLine = 30 + font(face, size).descent();
                // A side that no glyph touches must lie exactly on the advance box: the start, the
                // end pen, or the ascent or descent line. Anything else would mean the box is too
                // big.
                EXPECT_TRUE(touchesLeft || bk.left == -5);
                EXPECT_TRUE(touchesTop || bk.top == ascentLine);
                EXPECT_TRUE(touchesRight || bk.right == run.endPen().x);
                EXPECT_TRUE(touchesBottom || bk.bottom == descentLine);
                EXPECT_LE(bk.top, ascentLine);
                EXPECT_GE(bk.bottom, descentLine);
                // Only the monospaced face has a pitch here, as none is requested.
                EXPECT_EQ(so.ulCharInc != 0, face == FontFace::SansMono);
            }
        }
    }
}

TEST(StrObjText, DecodesUtf8AndUtf16AlikeAndKeepsTheOriginal) {
    hlv::gre::Font& f = font(FontFace::Sans, 12);
    // One character each of one, two, three and four bytes, so every length of UTF-8 sequence is
    // decoded.
    GlyphRun a = GlyphRun::fromUtf8(f, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", POINTL{0, 20});
    // U+1F600 takes two UTF-16 units, so five units must give four glyphs.
    GlyphRun b = GlyphRun::fromUtf16(f, u"A\u00E9\u20AC\U0001F600", POINTL{0, 20});
    ASSERT_EQ(a.obj()->cGlyphs, 4u);
    ASSERT_EQ(b.obj()->cGlyphs, 4u);
    const char32_t expected[] = {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(a.glyphs()[k].hg, f.glyphIndex(expected[k]));
        EXPECT_EQ(b.glyphs()[k].hg, f.glyphIndex(expected[k]));
    }
    // pwszOrg is read up to its terminator, so this also checks that the text ends with a zero.
    // For the UTF-8 run it is the text converted to UTF-16.
    EXPECT_EQ(std::u16string(a.obj()->pwszOrg), u"A\u00E9\u20AC\U0001F600");
    EXPECT_EQ(std::u16string(b.obj()->pwszOrg), u"A\u00E9\u20AC\U0001F600");
    EXPECT_EQ(a.obj()->flAccel & SO_GLYPHINDEX_TEXTOUT, 0u);

    // Truncated, stray and overlong sequences, lone surrogates.
    const HGLYPH bad = f.glyphIndex(0xFFFD);
    // The literal is split after \xC3 because a hex escape would otherwise take the A as another
    // digit. The bytes are a lead byte cut short, A, a stray continuation byte, an overlong form
    // of '/' and an encoded surrogate.
    GlyphRun c = GlyphRun::fromUtf8(f,
                                    "\xC3"
                                    "A\x80\xC0\xAF\xED\xA0\x80",
                                    POINTL{0, 20});
    // A lower bound, because a bad sequence may give one replacement glyph or one per byte. One
    // for each of the four sequences plus A makes five.
    ASSERT_GE(c.obj()->cGlyphs, 5u);
    EXPECT_EQ(c.glyphs()[0].hg, bad);
    EXPECT_EQ(c.glyphs()[1].hg, f.glyphIndex(U'A'));
    for (size_t k = 2; k < c.glyphs().size(); ++k)
        EXPECT_EQ(c.glyphs()[k].hg, bad);
    // A high surrogate followed by a letter, then a low one with nothing before it. Each gives one
    // replacement glyph, and the letters around them must survive.
    const char16_t lone[] = {u'B', 0xD800, u'C', 0xDC00, 0};
    GlyphRun d = GlyphRun::fromUtf16(f, lone, POINTL{0, 20});
    ASSERT_EQ(d.obj()->cGlyphs, 4u);
    EXPECT_EQ(d.glyphs()[1].hg, bad);
    EXPECT_EQ(d.glyphs()[3].hg, bad);

    const HGLYPH handles[] = {f.glyphIndex(U'x'), 0};
    // Glyph indices are used as they are, and index 0 is a valid one. As there is no text behind
    // them, pwszOrg is null and the flag tells the driver so.
    GlyphRun e = GlyphRun::fromGlyphs(f, handles, POINTL{0, 20});
    EXPECT_NE(e.obj()->flAccel & SO_GLYPHINDEX_TEXTOUT, 0u);
    EXPECT_EQ(e.obj()->pwszOrg, nullptr);
    EXPECT_EQ(e.glyphs()[1].hg, 0u);
}

TEST(StrObjText, RefusesInconsistentOptionsAndUnrepresentablePositions) {
    hlv::gre::Font& f = font(FontFace::Sans, 12);
    // A pitch and a list of advances both fix the positions, so only one of them may be given.
    RunOptions both;
    both.pitch = 5;
    both.advances = {{5, 0}, {5, 0}};
    EXPECT_THROW(GlyphRun::fromUtf8(f, "ab", POINTL{0, 0}, both), std::invalid_argument);
    RunOptions count;
    // One advance for two glyphs: the list must match the number of glyphs.
    count.advances = {{5, 0}};
    EXPECT_THROW(GlyphRun::fromUtf8(f, "ab", POINTL{0, 0}, count), std::invalid_argument);
    RunOptions negative;
    negative.pitch = -3;
    EXPECT_THROW(GlyphRun::fromUtf8(f, "ab", POINTL{0, 0}, negative), std::invalid_argument);
    // The advances of three W carry the pen past INT_MAX, and this must be refused, not wrapped
    // around.
    EXPECT_THROW(GlyphRun::fromUtf8(f, "WWW", POINTL{INT_MAX - 20, 0}), std::invalid_argument);
    // The pen itself fits, but the box top does not: an ascent of 12 from INT_MIN + 3 falls below
    // the smallest value.
    EXPECT_THROW(GlyphRun::fromUtf8(f, "W", POINTL{0, INT_MIN + 3}), std::invalid_argument);
    const HGLYPH outside[] = {f.glyphCount()};
    EXPECT_THROW(GlyphRun::fromGlyphs(f, outside, POINTL{0, 0}), std::out_of_range);
}

// ---------------------------------------------------------------------------------------------
// Enumeration
// ---------------------------------------------------------------------------------------------

struct Batch {
    ULONG count;
    BOOL more;
    // The address the engine handed out, kept to check that all batches use one buffer. Its
    // contents are only good until the next call, so they are not read through here later.
    GLYPHPOS* at;
};

// Runs an enumeration from wherever it stands to its end, copying the glyphs into seen and
// recording each call. It does not restart the enumeration; callers do that with
// STROBJ_vEnumStart.
std::vector<Batch> drain(STROBJ* so, std::vector<GLYPHPOS>& seen, bool positionsOnly = false) {
    std::vector<Batch> out;
    // The limit keeps an enumeration that never reports its end from hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        // An odd starting value, so a call that fails to write the count is noticed.
        ULONG c = 12345;
        GLYPHPOS* gp = nullptr;
        const BOOL more =
            positionsOnly ? STROBJ_bEnumPositionsOnly(so, &c, &gp) : STROBJ_bEnum(so, &c, &gp);
        out.push_back({c, more, gp});
        // Copied before the next call, which reuses the buffer, and before more is looked at, as
        // the last batch returns FALSE and still brings glyphs.
        for (ULONG i = 0; i < c; ++i)
            seen.push_back(gp[i]);
        if (!more) break;
    }
    return out;
}

TEST(StrObjEnum, HandsOutBatchesUntilTheLastAndRestarts) {
    struct Case {
        size_t glyphs;
        ULONG batchSize;
        bool allAtOnce;
        std::vector<ULONG> batches;
    };
    // Nine glyphs by threes end with a full batch that already returns FALSE, with no empty one
    // after it. A batch size of 0 means everything at once, and an empty run still answers with
    // one batch of 0.
    const Case cases[] = {
        {10, 3, false, {3, 3, 3, 1}},
        {9, 3, false, {3, 3, 3}},
        {10, 0, false, {10}},
        {10, 1, false, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {10, 3, true, {10}},
        {0, 3, false, {0}},
        {0, 0, true, {0}},
        {2, 50, false, {2}},
    };
    hlv::gre::Font& f = font(FontFace::Serif, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.glyphs) + " glyphs by " + std::to_string(c.batchSize) +
                     (c.allAtOnce ? " all at once" : ""));
        RunOptions o;
        o.batchSize = c.batchSize;
        o.allAtOnce = c.allAtOnce;
        GlyphRun run =
            GlyphRun::fromUtf8(f, std::string("abcdefghij").substr(0, c.glyphs), POINTL{3, 20}, o);
        STROBJ* so = run.obj();
        EXPECT_EQ(so->cGlyphs, c.glyphs);
        // Only a run with glyphs and allAtOnce publishes its array in pgp. A null pgp tells the
        // driver that it has to enumerate.
        if (c.allAtOnce && c.glyphs > 0) {
            EXPECT_EQ(so->pgp, run.glyphs().data());
        } else {
            EXPECT_EQ(so->pgp, nullptr);
        }
        // The second pass must give exactly the same batches, which shows that STROBJ_vEnumStart
        // goes back to the first glyph.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "fresh" : "restarted");
            std::vector<GLYPHPOS> seen;
            const std::vector<Batch> batches = drain(so, seen);
            ASSERT_EQ(batches.size(), c.batches.size());
            for (size_t i = 0; i < batches.size(); ++i) {
                EXPECT_EQ(batches[i].count, c.batches[i]);
                // Only the last batch returns FALSE.
                EXPECT_EQ(batches[i].more, i + 1 < batches.size() ? TRUE : FALSE);
                // Every batch lands in the one buffer (or is pgp itself).
                if (batches[i].count > 0) {
                    EXPECT_EQ(batches[i].at, batches[0].at);
                }
            }
            ASSERT_EQ(seen.size(), c.glyphs);
            for (size_t k = 0; k < seen.size(); ++k) {
                EXPECT_EQ(seen[k].hg, run.glyphs()[k].hg);
                EXPECT_EQ(seen[k].pgdf, run.glyphs()[k].pgdf);
                EXPECT_EQ(seen[k].ptl.x, run.glyphs()[k].ptl.x);
                EXPECT_EQ(seen[k].ptl.y, run.glyphs()[k].ptl.y);
            }
            // Past the end: nothing more until a restart.
            ULONG count = 99;
            GLYPHPOS stale{};
            // Set to a real address beforehand, so the call starts with a valid pointer and not
            // with null.
            GLYPHPOS* gp = &stale;
            EXPECT_EQ(STROBJ_bEnum(so, &count, &gp), FALSE);
            EXPECT_EQ(count, 0u);
            // Readies the next pass and, after the second, the positions-only run below. Without
            // it that run would find the enumeration at its end.
            STROBJ_vEnumStart(so);
        }
        std::vector<GLYPHPOS> positions;
        drain(so, positions, true);
        ASSERT_EQ(positions.size(), c.glyphs);
        for (size_t k = 0; k < positions.size(); ++k) {
            // Positions only: the glyph pointer must be null, so no one can take a glyph from this
            // call.
            EXPECT_EQ(positions[k].pgdf, nullptr);
            EXPECT_EQ(positions[k].ptl.x, run.glyphs()[k].ptl.x);
        }
        if (c.allAtOnce && c.glyphs > 0) {
            // The positions-only call must not clear the glyph pointers in the run's own array,
            // which the driver can see through pgp.
            EXPECT_NE(so->pgp[0].pgdf, nullptr) << "pgp untouched";
        }
    }
}

TEST(StrObjEnum, ForeignRecordsEnumerateNothing) {
    STROBJ foreign{};
    // A record that no GlyphRun made, yet claims three glyphs; the count must not be believed.
    foreign.cGlyphs = 3;
    ULONG count = 7;
    // Any address other than null will do. It is never followed, and it makes the null written by
    // the call visible.
    GLYPHPOS* gp = reinterpret_cast<GLYPHPOS*>(&foreign);
    STROBJ_vEnumStart(&foreign);
    EXPECT_EQ(STROBJ_bEnum(&foreign, &count, &gp), FALSE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(gp, nullptr);
    // A null record is answered with FALSE as well.
    EXPECT_EQ(STROBJ_bEnum(nullptr, &count, &gp), FALSE);
}

} // namespace
