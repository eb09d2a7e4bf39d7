// EngTextOut: the string's glyphs are combined into one monochrome mask over the part of the
// target they can reach; the opaque rectangle, the masked glyph pixels and the extra rectangles are
// then drawn by EngBitBlt, which clips them and applies the mixes.

#include "host/gre/textout.h"

#include "host/gre/brush.h"
#include "host/gre/render_surface.h"
#include "host/gre/render_util.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace hlv::gre {

namespace {

// Calls f(glyph) for every GLYPHPOS of the string, from pgp or through a fresh enumeration.
template <class F> void forEachGlyph(STROBJ* pstro, F&& f) {
    // A preset pgp array holds the whole string, so the enumeration is left untouched and the
    // glyphs are walked by index.
    if (pstro->pgp != nullptr) {
        for (ULONG i = 0; i < pstro->cGlyphs; ++i)
            f(pstro->pgp[i]);
        return;
    }
    STROBJ_vEnumStart(pstro);
    BOOL more = FALSE;
    do {
        ULONG count = 0;
        GLYPHPOS* batch = nullptr;
        // The batch that comes with the final FALSE still holds glyphs, so it is handled before
        // the loop test. Only the exact value TRUE asks for another batch; any other result ends
        // the loop.
        more = STROBJ_bEnum(pstro, &count, &batch);
        if (batch != nullptr) {
            for (ULONG i = 0; i < count; ++i)
                f(batch[i]);
        }
    } while (more == TRUE);
}

// Gives null for a glyph that cannot be drawn. A size of zero passes, so a blank glyph counts as
// valid and simply adds no ink.
const GLYPHBITS* bitsOf(const GLYPHPOS& gp) {
    if (gp.pgdf == nullptr || gp.pgdf->pgb == nullptr) return nullptr;
    const GLYPHBITS* gb = gp.pgdf->pgb;
    if (gb->sizlBitmap.cx < 0 || gb->sizlBitmap.cy < 0) return nullptr;
    return gb;
}

// The rows start at aj and run on past the declared end of the structure, so they are reached by
// byte offset from its start.
const uint8_t* rowsOf(const GLYPHBITS* gb) {
    return reinterpret_cast<const uint8_t*>(gb) + offsetof(GLYPHBITS, aj);
}

// Starts inside out, so the first glyph's min and max replace every edge and a box without glyphs
// keeps left > right. The edges are 64-bit because position + origin + size can exceed a 32-bit
// LONG.
struct Box64 {
    int64_t left = std::numeric_limits<int64_t>::max(), top = left;
    int64_t right = std::numeric_limits<int64_t>::min(), bottom = right;
};

// One bit per target pixel of `area`, bit 7 leftmost, rows 4-byte aligned.
class Mask {
  public:
    // Needs a non-empty area, as a negative width or height would turn into a huge size_t. A width
    // of 33 gives (33 + 31) / 32 = 2 words, so a stride of 8 bytes.
    explicit Mask(const RECTL& area)
        : area_(area), stride_(((static_cast<size_t>(area.right - area.left) + 31) / 32) * 4),
          bits_(stride_ * static_cast<size_t>(area.bottom - area.top), 0) {}

    // ORs a glyph bitmap whose top-left lies at (x0, y0) into the mask, cut to the area.
    void add(const GLYPHBITS* gb, int64_t x0, int64_t y0) {
        const LONG cx = gb->sizlBitmap.cx, cy = gb->sizlBitmap.cy;
        // Glyph rows are padded to whole bytes only, unlike the mask's 4-byte rows: a glyph 9
        // pixels wide takes 2 bytes per row.
        const size_t rowBytes = (static_cast<size_t>(cx) + 7) / 8;
        const uint8_t* rows = rowsOf(gb);
        // Rows r0 to r1 - 1 and columns c0 to c1 - 1 of the glyph lie inside the area. With the
        // area's top at 10 and bottom at 15, a 12-row glyph at y0 = 7 gives r0 = 3 and r1 = 8. A
        // glyph wholly outside gives equal limits, and nothing is written.
        const LONG r0 = static_cast<LONG>(std::clamp<int64_t>(area_.top - y0, 0, cy));
        const LONG r1 = static_cast<LONG>(std::clamp<int64_t>(area_.bottom - y0, 0, cy));
        const LONG c0 = static_cast<LONG>(std::clamp<int64_t>(area_.left - x0, 0, cx));
        const LONG c1 = static_cast<LONG>(std::clamp<int64_t>(area_.right - x0, 0, cx));
        for (LONG r = r0; r < r1; ++r) {
            const uint8_t* src = rows + static_cast<size_t>(r) * rowBytes;
            // Since r starts at r0, y0 + r is never above the area's top, so the cast to size_t
            // cannot wrap.
            uint8_t* dst = bits_.data() + static_cast<size_t>(y0 + r - area_.top) * stride_;
            for (LONG c = c0; c < c1; ++c) {
                // Column 10 is bit 5 of byte 1, as bit 7 is the leftmost pixel.
                if (((src[c >> 3] >> (7 - (c & 7))) & 1) == 0) continue;
                const auto x = static_cast<size_t>(x0 + c - area_.left);
                dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] | (0x80u >> (x & 7)));
            }
        }
    }

    // The returned surface borrows bits_ and lives in this object, so it may be used only while
    // the mask exists.
    SURFOBJ* surface() {
        so_ = SURFOBJ{};
        so_.sizlBitmap = SIZEL{area_.right - area_.left, area_.bottom - area_.top};
        so_.cjBits = static_cast<ULONG>(bits_.size());
        so_.pvBits = bits_.data();
        so_.pvScan0 = bits_.data();
        so_.lDelta = static_cast<LONG>(stride_);
        so_.iBitmapFormat = BMF_1BPP;
        so_.iType = STYPE_BITMAP;
        so_.fjBitmap = BMF_TOPDOWN;
        return &so_;
    }

  private:
    RECTL area_;
    size_t stride_;
    std::vector<uint8_t> bits_;
    SURFOBJ so_{};
};

// An iSolidColor of 0xFFFFFFFF marks a brush that is not solid; such a brush counts only if
// brushPattern finds a pattern for it.
bool brushUsable(BRUSHOBJ* pbo) {
    return pbo != nullptr && (pbo->iSolidColor != 0xFFFFFFFFu || brushPattern(pbo) != nullptr);
}

bool isTerminator(const RECTL& r) {
    return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
}

// Walks the string twice: first to validate the glyphs and measure their ink, then to build the
// mask. A failing EngBitBlt does not stop the later steps; it only makes the result FALSE.
BOOL textOut(SURFOBJ* pso, STROBJ* pstro, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
             BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
    SurfaceView target;
    if (!viewOf(pso, target) || pstro == nullptr) return FALSE;
    const uint32_t fg = rop2ToRop3(mix & 0xFF);
    const uint32_t bg = rop2ToRop3((mix >> 8) & 0xFF);

    // Everything is checked before the first pixel is drawn.
    bool bad = false, anyGlyph = false;
    Box64 ink;
    // The return in this lambda leaves only the current glyph; the walk goes on, and bad is looked
    // at once it is over.
    forEachGlyph(pstro, [&](const GLYPHPOS& gp) {
        const GLYPHBITS* gb = bitsOf(gp);
        if (gb == nullptr) {
            bad = true;
            return;
        }
        anyGlyph = true;
        const int64_t x = int64_t{gp.ptl.x} + gb->ptlOrigin.x;
        const int64_t y = int64_t{gp.ptl.y} + gb->ptlOrigin.y;
        ink.left = std::min(ink.left, x);
        ink.top = std::min(ink.top, y);
        ink.right = std::max(ink.right, x + gb->sizlBitmap.cx);
        ink.bottom = std::max(ink.bottom, y + gb->sizlBitmap.cy);
    });
    const bool anyExtra = prclExtra != nullptr && !isTerminator(prclExtra[0]);
    // A brush is demanded only where its mix reads it and there is something to draw with it: a
    // string without glyphs or extra rectangles passes with no pboFore.
    if (bad || ((anyGlyph || anyExtra) && rop3UsesPattern(fg) && !brushUsable(pboFore)) ||
        (prclOpaque != nullptr && rop3UsesPattern(bg) && !brushUsable(pboOpaque))) {
        STROBJ_vEnumStart(pstro);
        return FALSE;
    }

    // The glyphs can reach no further than the surface and the clip's bounds.
    RECTL reach = target.bounds();
    // Only the clip's bounding box is used here, to keep the mask small; the exact clip shape is
    // left to EngBitBlt, which gets pco.
    if (pco != nullptr && pco->iDComplexity != DC_TRIVIAL)
        reach = rectIntersect(reach, pco->rclBounds);
    RECTL area{0, 0, 0, 0};
    if (anyGlyph && ink.left < ink.right && ink.top < ink.bottom) {
        area = RECTL{static_cast<LONG>(std::max<int64_t>(ink.left, reach.left)),
                     static_cast<LONG>(std::max<int64_t>(ink.top, reach.top)),
                     static_cast<LONG>(std::min<int64_t>(ink.right, reach.right)),
                     static_cast<LONG>(std::min<int64_t>(ink.bottom, reach.bottom))};
    }

    BOOL ok = TRUE;
    if (prclOpaque != nullptr) {
        RECTL r = *prclOpaque;
        // There is no mask, so both ROP3 bytes are the same and the result does not depend on one.
        ok &= EngBitBlt(pso, nullptr, nullptr, pco, nullptr, &r, nullptr, nullptr, pboOpaque,
                        pptlOrg, (bg << 8) | bg);
    }
    if (!rectEmpty(area)) {
        Mask mask(area);
        // bitsOf is not checked for null because the first walk has already refused such glyphs;
        // this relies on the second walk delivering the same ones.
        forEachGlyph(pstro, [&](const GLYPHPOS& gp) {
            const GLYPHBITS* gb = bitsOf(gp);
            mask.add(gb, int64_t{gp.ptl.x} + gb->ptlOrigin.x, int64_t{gp.ptl.y} + gb->ptlOrigin.y);
        });
        // Mask pixel (0, 0) stands for the top-left pixel of area, so the mask is read from its
        // own origin, not at target coordinates.
        POINTL maskOrigin{0, 0};
        // Where the mask is 0 the background ROP3 0xAA keeps the target.
        ok &= EngBitBlt(pso, nullptr, mask.surface(), pco, nullptr, &area, nullptr, &maskOrigin,
                        pboFore, pptlOrg, (0xAAu << 8) | fg);
    }
    if (prclExtra != nullptr) {
        for (RECTL* r = prclExtra; !isTerminator(*r); ++r) {
            RECTL extra = *r;
            ok &= EngBitBlt(pso, nullptr, nullptr, pco, nullptr, &extra, nullptr, nullptr, pboFore,
                            pptlOrg, (fg << 8) | fg);
        }
    }
    STROBJ_vEnumStart(pstro);
    return ok ? TRUE : FALSE;
}

} // namespace

} // namespace hlv::gre

BOOL APIENTRY EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* /*pfo*/, CLIPOBJ* pco,
                         RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore,
                         BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
    return hlv::gre::textOut(pso, pstro, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg,
                             mix);
}
