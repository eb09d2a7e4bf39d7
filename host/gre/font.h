// Fonts: a TrueType face at one pixel size, rendered through FreeType into the monochrome glyph
// bitmaps (GLYPHBITS) the engine hands to drivers, and the FONTOBJ that goes with them.
//
// Glyphs are rendered once, with hinting, in monochrome (no grey levels), and kept for the life
// of the Font; GLYPHBITS pointers stay valid until the Font is destroyed. A Font is not
// thread-safe.
//
// Glyph bitmaps (GLYPHBITS):
// - ptlOrigin is the offset of the bitmap's top-left pixel from the pen position on the
//   baseline (y grows downwards, so ink above the baseline has a negative y);
// - sizlBitmap.cy rows of (cx + 7) / 8 bytes follow aj with no gap, bit 7 the leftmost pixel,
//   and every bit beyond cx in a row's last byte is 0: consumers shift whole bytes into their
//   neighbours and would otherwise smear stray bits into the next glyph;
// - the allocation ends right after the last row (rounded up to the record's own size only), so
//   a consumer that reads past the bitmap is caught by the address sanitizer.
// A glyph with no ink (space, zero-width characters) is a 1 x 1 bitmap holding a 0 bit at
// (0, -1), the pixel just above the baseline. A 0 x 0 bitmap would make a consumer compute a
// zero-byte row, which some consumers take for the end of their work; 1 x 1 is what FreeType
// itself renders for an empty outline.
//
// Cell bitmaps (GlyphShape::Cell) are the same glyph widened to its character cell, from the pen
// to the advance and from the ascent to the descent, as raster fonts deliver them. Ink outside
// the cell stays, and the bitmap grows to hold it. A blank glyph with no advance stays 1 x 1.
#pragma once

#include "ddi/gdi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace hlv::gre {

// The DejaVu faces in HLV_FONT_DIR.
enum class FontFace { Sans, SansBold, SansMono, SansMonoBold, Serif, SerifBold };

// "DejaVuSans.ttf", ...
const char* fontFileName(FontFace face);

enum class GlyphShape {
    Tight, // the ink's own box, as the rasteriser produces it
    Cell,  // widened to the character cell
};

// One rendered glyph.
class Glyph {
  public:
    HGLYPH handle() const { return hg_; }
    // Pen advance in whole pixels (hinted).
    LONG advance() const { return advance_; }
    // No ink: the 1 x 1 (or cell-sized) bitmap is all 0.
    bool blank() const { return blank_; }
    const GLYPHBITS* bits() const { return bits_; }
    // What GLYPHPOS.pgdf points at; its pgb is bits().
    GLYPHDEF* def() { return &def_; }
    // Bytes of one bitmap row and of the whole bitmap.
    size_t rowBytes() const;
    size_t bitmapBytes() const;
    // Pixel (x, y) of the bitmap, 0 <= x < cx, 0 <= y < cy.
    bool pixel(LONG x, LONG y) const;

  private:
    friend class Font;
    HGLYPH hg_ = 0;
    LONG advance_ = 0;
    bool blank_ = false;
    std::unique_ptr<std::byte[]> storage_;
    GLYPHBITS* bits_ = nullptr;
    GLYPHDEF def_{};
};

class Font {
  public:
    // Opens `path` (face 0) at `pixelSize` pixels per em. Throws std::runtime_error when FreeType
    // cannot open or size it, std::invalid_argument for a size outside 1..1000.
    Font(const std::string& path, LONG pixelSize);
    // One of the DejaVu faces in HLV_FONT_DIR.
    Font(FontFace face, LONG pixelSize);
    ~Font();
    // The FONTOBJ and the glyph bitmaps are handed out by address.
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const std::string& path() const { return path_; }
    LONG pixelSize() const { return pixelSize_; }
    // Whole pixels above and below the baseline (hinted, rounded outwards); their sum is the
    // font's maximum extent, the height of its character cell.
    LONG ascent() const { return ascent_; }
    LONG descent() const { return descent_; }
    LONG extent() const { return ascent_ + descent_; }
    // The face declares itself fixed-pitch (its glyphs share one advance).
    bool monospaced() const { return monospaced_; }
    LONG maxAdvance() const { return maxAdvance_; }
    ULONG glyphCount() const { return glyphCount_; }

    // The face's glyph for a character; 0 (the face's missing-glyph box) when it has none.
    HGLYPH glyphIndex(char32_t ch) const;
    // The rendered glyph, from the cache. Throws std::out_of_range for a handle the face does not
    // have, std::runtime_error when FreeType fails to render it.
    Glyph& glyph(HGLYPH hg, GlyphShape shape = GlyphShape::Tight);
    size_t cachedGlyphs() const { return cache_.size(); }

    FONTOBJ* obj() { return &fo_; }
    const FONTOBJ* obj() const { return &fo_; }

  private:
    struct Library;
    std::unique_ptr<Glyph> render(HGLYPH hg, GlyphShape shape);

    std::string path_;
    LONG pixelSize_ = 0;
    std::unique_ptr<Library> ft_;
    LONG ascent_ = 0, descent_ = 0, maxAdvance_ = 0;
    bool monospaced_ = false;
    ULONG glyphCount_ = 0;
    FONTOBJ fo_{};
    std::unordered_map<uint64_t, std::unique_ptr<Glyph>> cache_; // key: handle, shape
};

} // namespace hlv::gre
