// Strings: the STROBJ the engine hands to text calls, built from a string, a Font and a start
// pen position, and the services behind it (STROBJ_vEnumStart, STROBJ_bEnum,
// STROBJ_bEnumPositionsOnly, declared in ddi/eng.h).
//
// Glyph k sits at pen position ptl_k (on the baseline); ptl_0 is the start pen and
// ptl_{k+1} = ptl_k + step_k, where step_k is the glyph's own advance (default placement), the
// caller's advance for it, or the fixed pitch. Every GLYPHPOS.ptl holds its glyph's real
// position, fixed pitch or not, so a consumer may use either the positions or ulCharInc.
//
// rclBkGround is the union of every glyph's bitmap box and the advance box: horizontally the
// span the pen covers from the start to the end pen position (start + the sum of the steps),
// vertically from the font's ascent above to its descent below the baseline(s) the pen passes
// through. A consumer that paints the box therefore covers every glyph pixel.
//
// ulCharInc: the pitch when one is requested; else, when the font is monospaced, the run uses
// default placement and every glyph of it has the same non-zero advance, that advance; else 0.
//
// flAccel, from the positions and the glyph metrics (a condition over "every glyph" holds for an
// empty run):
// - SO_FLAG_DEFAULT_PLACEMENT: every step is the glyph's own advance along the baseline;
// - SO_HORIZONTAL: every step keeps the baseline (dy = 0); SO_VERTICAL: otherwise, when every
//   step keeps the column (dx = 0);
// - SO_REVERSED: SO_HORIZONTAL with the pen running right to left (every dx <= 0, one < 0), or
//   SO_VERTICAL running bottom to top;
// - SO_ZERO_BEARINGS: every bitmap starts at its pen (ptlOrigin.x = 0) and is exactly its
//   advance wide;
// - SO_CHAR_INC_EQUAL_BM_BASE: ulCharInc != 0 and every bitmap is ulCharInc wide;
// - SO_MAXEXT_EQUAL_BM_SIDE: every bitmap is the font's maximum extent (ascent + descent) high
//   and starts on the ascent line (ptlOrigin.y = -ascent), so it fills the cell top to bottom;
//   with the height alone a bitmap could stick out of the cell while consumers lay every bitmap
//   on the box's top line;
// - SO_GLYPHINDEX_TEXTOUT: the run was built from glyph handles, not characters.
//
// Enumeration: STROBJ_bEnum hands out the glyphs in batches of `batchSize` (all at once when 0),
// returning TRUE while more follow and FALSE with the last batch; after the last it gives 0
// glyphs and FALSE until STROBJ_vEnumStart restarts it. A new run is ready to enumerate without
// STROBJ_vEnumStart. With `allAtOnce`, pgp points at every GLYPHPOS and STROBJ_bEnum gives them
// all in one batch; otherwise pgp is NULL and each batch is copied into one batch buffer that the
// next call overwrites, so positions from an earlier batch must not be kept. Glyph bitmaps stay
// valid for the life of the Font. STROBJ_bEnumPositionsOnly gives the same batches with pgdf
// NULL (no glyph shapes are prepared for it). For a STROBJ the engine did not make, both give 0
// glyphs and FALSE.
//
// A GlyphRun refers to its Font, which must outlive it. Not thread-safe.
#pragma once

#include "ddi/gdi.h"
#include "host/gre/font.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hlv::gre {

struct RunOptions {
    // One (dx, dy) step per glyph instead of the glyphs' advances, as a caller's position array
    // gives them. Empty: the advances.
    std::vector<POINTL> advances;
    // Fixed pitch in pixels: the pen steps by it and ulCharInc reports it. 0: from the font.
    LONG pitch = 0;
    // ulCharInc from a monospaced font's common advance (see above); false keeps it 0.
    bool pitchFromFont = true;
    // Glyphs per STROBJ_bEnum batch; 0 = all in one batch.
    ULONG batchSize = 0;
    // pgp set: every glyph at once.
    bool allAtOnce = false;
    GlyphShape shape = GlyphShape::Tight;
};

class GlyphRun {
  public:
    // Characters in UTF-8 or UTF-16; malformed sequences become U+FFFD. Characters the face lacks
    // get its missing-glyph box. Throws std::invalid_argument for inconsistent options (advances
    // and pitch together, a count of advances other than the glyph count, a negative pitch) or
    // positions outside the 32-bit coordinate range.
    static GlyphRun fromUtf8(Font& font, std::string_view text, POINTL start,
                             RunOptions options = {});
    static GlyphRun fromUtf16(Font& font, std::u16string_view text, POINTL start,
                              RunOptions options = {});
    // Glyph handles of the font (std::out_of_range for one it does not have).
    static GlyphRun fromGlyphs(Font& font, std::span<const HGLYPH> glyphs, POINTL start,
                               RunOptions options = {});

    GlyphRun(GlyphRun&&) noexcept;
    GlyphRun& operator=(GlyphRun&&) noexcept;
    GlyphRun(const GlyphRun&) = delete;
    GlyphRun& operator=(const GlyphRun&) = delete;
    ~GlyphRun();

    STROBJ* obj();
    const STROBJ* obj() const;
    Font& font() const;
    // Every glyph with its bitmap and position, in string order (what the batches add up to).
    const std::vector<GLYPHPOS>& glyphs() const;
    // Where the pen stands after the last glyph.
    POINTL endPen() const;
    // STROBJ_bEnum and STROBJ_bEnumPositionsOnly calls so far, and STROBJ_vEnumStart calls.
    unsigned enumCalls() const;
    unsigned enumStarts() const;

    struct State; // the engine's side of the record (str.cpp)

  private:
    explicit GlyphRun(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace hlv::gre
