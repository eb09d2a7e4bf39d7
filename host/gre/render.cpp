// EngBitBlt, EngCopyBits and EngPaint: every ROP4 over rows of pixels.
//
// Each target row of a clipped rectangle is worked on as bytes: the pattern, the translated source
// and the mask (one all-ones or all-zeros pixel per mask bit) are laid out in the target's format
// with the same bit positions as the target bytes, and the ROP3 is applied to all bits at once,
// 64 at a time. Sub-byte formats keep the target bits outside the rectangle through edge masks.

#include "host/gre/render.h"

#include "host/gre/brush.h"
#include "host/gre/clip.h"
#include "host/gre/render_surface.h"
#include "host/gre/render_util.h"
#include "host/gre/watch.h"
#include "host/gre/xlate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hlv::gre {

namespace {

// Source pixels to target pixels, the translation of each distinct value done once per call.
class Translator {
  public:
    // Picks the cheapest way to translate for this source depth. The table is filled up front, at
    // most 256 entries for 8 bits; deeper sources have too many values for that and use a cache
    // filled on demand. pxlo is kept as a pointer and must outlive the Translator.
    Translator(const XLATEOBJ* pxlo, int srcBits, int dstBits)
        : pxlo_(pxlo), mask_(pixelMask(dstBits)) {
        if (pxlo == nullptr || (pxlo->flXlate & XO_TRIVIAL)) {
            kind_ = Kind::Identity;
        } else if (srcBits <= 8) {
            kind_ = Kind::Table;
            table_.resize(size_t{1} << srcBits);
            for (ULONG i = 0; i < table_.size(); ++i)
                table_[i] = translatePixel(pxlo, i) & mask_;
        } else {
            kind_ = Kind::Cached;
            keys_.assign(kCacheSize, 0);
            values_.assign(kCacheSize, 0);
            valid_.assign(kCacheSize, 0);
        }
    }

    bool identity() const { return kind_ == Kind::Identity; }

    ULONG operator()(ULONG v) {
        switch (kind_) {
        case Kind::Identity:
            return v & mask_;
        case Kind::Table:
            return table_[v]; // v has at most the source's bits
        case Kind::Cached: {
            // Folds the high bits into the 12-bit slot number. 0xFF0000 gives 0x000 ^ 0xFE0 ^
            // 0x007 = 0xFE7; without the shifts, values differing only above bit 11 would all
            // share a slot.
            const size_t slot = (v ^ (v >> 11) ^ (v >> 21)) & (kCacheSize - 1);
            // The valid flag is needed because 0 is a real pixel value and would match an unused
            // key. Values that collide replace each other, which costs another translation but
            // never gives a wrong result.
            if (valid_[slot] && keys_[slot] == v) return values_[slot];
            const ULONG t = translatePixel(pxlo_, v) & mask_;
            keys_[slot] = v;
            values_[slot] = t;
            valid_[slot] = 1;
            return t;
        }
        }
        return v & mask_;
    }

  private:
    enum class Kind { Identity, Table, Cached };
    static constexpr size_t kCacheSize = 4096;
    const XLATEOBJ* pxlo_;
    ULONG mask_;
    Kind kind_ = Kind::Identity;
    std::vector<ULONG> table_;
    std::vector<ULONG> keys_, values_;
    std::vector<uint8_t> valid_;
};

enum class MaskKind { None, Surface, Brush };

// The operands of one call, resolved by bitBlt before drawing starts. The pattern, translator and
// surface memory are borrowed and must stay alive until drawRects returns.
struct BltPlan {
    SurfaceView dst;
    // The ROP3 applied where the mask is set, or everywhere when there is no mask; bg applies
    // where the mask is clear.
    uint32_t fg = 0;
    uint32_t bg = 0;
    bool masked = false;

    bool needSource = false;
    SurfaceView src;
    int64_t sdx = 0, sdy = 0; // source = target + offset
    Translator* translator = nullptr;

    bool needPattern = false;
    // Chooses between color and pattern: when false, buildPattern dereferences pattern.
    bool solid = true;
    ULONG color = 0;
    const BrushPattern* pattern = nullptr;
    POINTL origin{0, 0};

    MaskKind maskKind = MaskKind::None;
    SurfaceView mask;
    int64_t mdx = 0, mdy = 0;
    const BrushPattern* maskPattern = nullptr;
};

// Buffer rows hold target pixel x at index x - la, la being the rectangle's left edge rounded
// down to a byte boundary.

template <int DB>
void buildPattern(const BltPlan& plan, LONG y, LONG l, LONG r, LONG la, uint8_t* buf) {
    const ULONG mask = pixelMask(DB);
    if (plan.solid) {
        for (LONG x = l; x < r; ++x)
            writePixel<DB>(buf, x - la, plan.color);
        return;
    }
    // The pattern is looked up by target coordinates and brush origin, so the tiling runs on
    // unbroken across clip rectangles.
    const BrushPattern& bp = *plan.pattern;
    for (LONG x = l; x < r; ++x)
        writePixel<DB>(buf, x - la, bp.at(x, y, plan.origin) & mask);
}

// Fills the row buffer with the source pixels for target columns l to r - 1, converted to the
// target's format.
template <int SB, int DB>
void buildSource(const BltPlan& plan, LONG y, LONG l, LONG r, LONG la, uint8_t* buf) {
    const uint8_t* srow = plan.src.row(static_cast<LONG>(y + plan.sdy));
    // Column within the source view: l = 10 with sdx = -4 starts at source x 6, less the view's
    // own left edge x0.
    const LONG sx = static_cast<LONG>(l + plan.sdx) - plan.src.x0;
    Translator& tr = *plan.translator;
    // A plain copy needs equal depths, whole-byte pixels and no colour change. Below 8 bits the
    // source and target may start at different bit positions within a byte, so those go pixel by
    // pixel.
    if constexpr (SB == DB && DB >= 8) {
        if (tr.identity()) {
            std::memcpy(buf, srow + static_cast<ptrdiff_t>(sx) * (DB / 8),
                        static_cast<size_t>(r - l) * (DB / 8));
            return;
        }
    }
    for (LONG i = 0; i < r - l; ++i) {
        writePixel<DB>(buf, (l - la) + i, tr(readPixel<SB>(srow, sx + i)));
    }
}

// Widens each mask bit to a full target pixel of ones or zeros, so drawRects can choose between
// two ROP results with plain bit operations.
template <int DB>
void buildMask(const BltPlan& plan, LONG y, LONG l, LONG r, LONG la, uint8_t* buf) {
    const ULONG ones = pixelMask(DB);
    if (plan.maskKind == MaskKind::Surface) {
        const uint8_t* mrow = plan.mask.row(static_cast<LONG>(y + plan.mdy));
        const LONG mx = static_cast<LONG>(l + plan.mdx) - plan.mask.x0;
        for (LONG i = 0; i < r - l; ++i) {
            writePixel<DB>(buf, (l - la) + i, readPixel<1>(mrow, mx + i) ? ones : 0);
        }
        return;
    }
    // Uses the same origin as the pattern, which keeps the hatch mask and the brush colours in
    // step.
    const BrushPattern& bp = *plan.maskPattern;
    for (LONG x = l; x < r; ++x) {
        writePixel<DB>(buf, x - la, bp.mask[bp.index(x, y, plan.origin)] ? ones : 0);
    }
}

using SourceRowFn = void (*)(const BltPlan&, LONG, LONG, LONG, LONG, uint8_t*);

// Turns the run-time source depth into a row function once per drawRects call, so the pixel loops
// carry no depth test.
template <int DB> SourceRowFn sourceRowFor(int srcBits) {
    return withBits(srcBits,
                    [](auto sb) -> SourceRowFn { return &buildSource<decltype(sb)::value, DB>; });
}

// Draws each rectangle row by row: build the operand rows, combine them in 8-byte words, then
// write back only the pixels inside the rectangle. The rectangles must already be clipped to the
// target, source and mask.
template <int DB> void drawRects(const BltPlan& plan, const std::vector<RECTL>& rects) {
    constexpr LONG perByte = DB < 8 ? 8 / DB : 1;
    const SourceRowFn sourceRow = plan.needSource ? sourceRowFor<DB>(plan.src.bits) : nullptr;

    LONG widest = 0;
    for (const RECTL& r : rects)
        widest = std::max(widest, r.right - r.left);
    // Room for the widest row plus up to one byte of left alignment, rounded up to whole words
    // with slack, because the word loop reads and writes past the row's last byte.
    const size_t capacity = (rowBytes(DB, widest + perByte) + 15) & ~size_t{7};
    std::vector<uint8_t> pat(capacity), src(capacity), msk(capacity), dst(capacity), res(capacity);

    for (const RECTL& rect : rects) {
        // At 4 bits with columns 3 to 4, la is 2, the row starts at byte 1 and covers 2 bytes;
        // startMask is 0x0F and endMask is 0xF0, so the neighbouring pixels 2 and 5 are kept.
        const LONG la = rect.left - rect.left % perByte; // target views start at x = 0
        const size_t first = static_cast<size_t>(la) * DB / 8;
        const size_t n = rowBytes(DB, rect.right - la);
        const size_t words = (n + 7) / 8;
        uint8_t startMask = 0xFF, endMask = 0xFF;
        if constexpr (DB < 8) {
            startMask = static_cast<uint8_t>(0xFFu >> ((rect.left - la) * DB));
            const size_t usedBits = static_cast<size_t>(rect.right - la) * DB - (n - 1) * 8;
            endMask = static_cast<uint8_t>(0xFFu << (8 - usedBits));
        }
        // A solid colour is the same on every row, so it is laid out once per rectangle; a tiled
        // pattern depends on y and is rebuilt for each row.
        if (plan.needPattern && plan.solid) {
            buildPattern<DB>(plan, rect.top, rect.left, rect.right, la, pat.data());
        }
        for (LONG y = rect.top; y < rect.bottom; ++y) {
            uint8_t* out = plan.dst.row(y) + first;
            if (plan.needPattern && !plan.solid) {
                buildPattern<DB>(plan, y, rect.left, rect.right, la, pat.data());
            }
            // Without a source the buffer stays zero, which cannot show because the ROPs in use
            // then do not depend on it.
            if (sourceRow) sourceRow(plan, y, rect.left, rect.right, la, src.data());
            if (plan.masked) buildMask<DB>(plan, y, rect.left, rect.right, la, msk.data());
            // Working on a copy lets the loop handle whole 8-byte words without touching surface
            // memory beyond the row.
            std::memcpy(dst.data(), out, n);
            for (size_t w = 0; w < words; ++w) {
                uint64_t p, s, d, m = 0;
                std::memcpy(&p, pat.data() + 8 * w, 8);
                std::memcpy(&s, src.data() + 8 * w, 8);
                std::memcpy(&d, dst.data() + 8 * w, 8);
                uint64_t r = applyRop3(plan.fg, p, s, d);
                if (plan.masked) {
                    std::memcpy(&m, msk.data() + 8 * w, 8);
                    // Mask ones select the foreground result and zeros the background result, bit
                    // by bit.
                    r = (r & m) | (applyRop3(plan.bg, p, s, d) & ~m);
                }
                std::memcpy(res.data() + 8 * w, &r, 8);
            }
            if constexpr (DB < 8) {
                // Both edges fall in the same byte, so both masks must apply. At 1 bit, columns 2
                // to 4 give 0x3F & 0xF8 = 0x38, exactly three pixels.
                if (n == 1) {
                    const uint8_t m = startMask & endMask;
                    out[0] = static_cast<uint8_t>((res[0] & m) | (out[0] & ~m));
                } else {
                    out[0] = static_cast<uint8_t>((res[0] & startMask) | (out[0] & ~startMask));
                    // Bytes between the two edges belong wholly to the rectangle and need no
                    // merging.
                    if (n > 2) std::memcpy(out + 1, res.data() + 1, n - 2);
                    out[n - 1] =
                        static_cast<uint8_t>((res[n - 1] & endMask) | (out[n - 1] & ~endMask));
                }
            } else {
                std::memcpy(out, res.data(), n);
            }
        }
    }
}

// Needs at least one rectangle, since it starts from front(); bitBlt returns earlier when the list
// is empty.
RECTL boundingBox(const std::vector<RECTL>& rects) {
    RECTL b = rects.front();
    for (const RECTL& r : rects) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

// `area` cut to where target + offset lies inside `bounds` (64-bit: offsets may be anything).
RECTL clipToOffsetBounds(const RECTL& area, int64_t dx, int64_t dy, const RECTL& bounds) {
    // The bounds are shifted back into target coordinates: with dx = -20 and bounds 0..50, an area
    // of 0..100 becomes 20..70.
    const int64_t l = std::max<int64_t>(area.left, int64_t{bounds.left} - dx);
    const int64_t t = std::max<int64_t>(area.top, int64_t{bounds.top} - dy);
    const int64_t r = std::min<int64_t>(area.right, int64_t{bounds.right} - dx);
    const int64_t b = std::min<int64_t>(area.bottom, int64_t{bounds.bottom} - dy);
    if (l >= r || t >= b) return RECTL{0, 0, 0, 0};
    return RECTL{static_cast<LONG>(l), static_cast<LONG>(t), static_cast<LONG>(r),
                 static_cast<LONG>(b)};
}

// The shared path of the three entry points: resolve the operands the ROP4 needs, clip the target
// to where all of them exist, copy overlapping operands, then draw. FALSE means an unusable
// operand; having nothing to draw is a success.
BOOL bitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
            const RECTL* prclTrg, const POINTL* pptlSrc, const POINTL* pptlMask, BRUSHOBJ* pbo,
            const POINTL* pptlBrush, ROP4 rop4) {
    BltPlan plan;
    if (!viewOf(psoTrg, plan.dst) || prclTrg == nullptr) return FALSE;
    plan.fg = rop4 & 0xFF;
    plan.bg = (rop4 >> 8) & 0xFF;
    if (pptlBrush != nullptr) plan.origin = *pptlBrush;

    // The mask, explicit or the hatch brush's; without either the foreground applies throughout.
    if (plan.fg != plan.bg) {
        if (psoMask != nullptr) {
            if (!viewOf(psoMask, plan.mask) || plan.mask.bits != 1) return FALSE;
            plan.maskKind = MaskKind::Surface;
        } else if (const BrushPattern* bp = brushPattern(pbo); bp != nullptr && !bp->mask.empty()) {
            plan.maskKind = MaskKind::Brush;
            plan.maskPattern = bp;
        }
    }
    plan.masked = plan.maskKind != MaskKind::None;
    // The background ROP counts only with a mask. For 0xF0CC without one, only the source copy
    // 0xCC applies and no brush is demanded.
    const bool usesPattern = rop3UsesPattern(plan.fg) || (plan.masked && rop3UsesPattern(plan.bg));
    const bool usesSource = rop3UsesSource(plan.fg) || (plan.masked && rop3UsesSource(plan.bg));

    const RECTL trg = *prclTrg;
    // Comes before the source and brush checks, so an empty target succeeds even if those are
    // missing.
    if (rectEmpty(trg)) return TRUE;
    RECTL area = rectIntersect(trg, plan.dst.bounds());

    if (usesSource) {
        if (!viewOf(psoSrc, plan.src) || pptlSrc == nullptr) return FALSE;
        plan.needSource = true;
        // Measured from the unclipped target corner, so clipping does not shift the image: with
        // trg.left = -5 and source x 0, target column 0 reads source column 5.
        plan.sdx = int64_t{pptlSrc->x} - trg.left;
        plan.sdy = int64_t{pptlSrc->y} - trg.top;
        if (!rectEmpty(area))
            area = clipToOffsetBounds(area, plan.sdx, plan.sdy, plan.src.bounds());
    }
    if (usesPattern) {
        if (pbo == nullptr) return FALSE;
        plan.needPattern = true;
        if (!takeBrush(plan, pbo)) return FALSE;
    }
    if (plan.maskKind == MaskKind::Surface) {
        // A missing mask point means the mask's pixel (0, 0) falls on the target's top left
        // corner.
        const POINTL at = pptlMask != nullptr ? *pptlMask : POINTL{0, 0};
        plan.mdx = int64_t{at.x} - trg.left;
        plan.mdy = int64_t{at.y} - trg.top;
        if (!rectEmpty(area))
            area = clipToOffsetBounds(area, plan.mdx, plan.mdy, plan.mask.bounds());
    }
    if (rectEmpty(area)) return TRUE;

    const std::vector<RECTL> rects = clipRects(pco, area);
    if (rects.empty()) return TRUE;

    // Operands that share memory with what is written are read whole first.
    const RECTL box = boundingBox(rects);
    const auto written = memorySpan(plan.dst, box);
    // Declared at function level because the views made by snapshot must stay readable until
    // drawRects has finished.
    std::vector<uint8_t> sourceCopy, maskCopy;
    if (plan.needSource) {
        const RECTL from =
            rectOffset(box, static_cast<LONG>(plan.sdx), static_cast<LONG>(plan.sdy));
        // Rows are drawn top to bottom. Scrolling a surface down by one row in place would write
        // row 0 over row 1 and then read row 1 for row 2, repeating row 0 all the way down.
        if (spansMeet(memorySpan(plan.src, from), written)) {
            plan.src = snapshot(plan.src, from, sourceCopy);
        }
    }
    if (plan.maskKind == MaskKind::Surface) {
        const RECTL from =
            rectOffset(box, static_cast<LONG>(plan.mdx), static_cast<LONG>(plan.mdy));
        if (spansMeet(memorySpan(plan.mask, from), written)) {
            plan.mask = snapshot(plan.mask, from, maskCopy);
        }
    }

    Translator translator(pxlo, plan.needSource ? plan.src.bits : plan.dst.bits, plan.dst.bits);
    plan.translator = &translator;
    // Selects the drawRects instance for the target's depth, which makes the pixel size a
    // compile-time constant in the loops.
    withBits(plan.dst.bits, [&](auto db) { drawRects<decltype(db)::value>(plan, rects); });
    return TRUE;
}

} // namespace

// The low byte of the mix is the foreground and the next byte the background, matching the ROP4
// layout. Equal mixes give equal ROP3s, so bitBlt then needs no mask.
ROP4 mixToRop4(MIX mix) {
    return (rop2ToRop3((mix >> 8) & 0xFF) << 8) | rop2ToRop3(mix & 0xFF);
}

} // namespace hlv::gre

// The call is noted before any argument is checked, so calls that fail are noted too.
BOOL APIENTRY EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                        XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask,
                        BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
    hlv::gre::noteRender(hlv::gre::RenderEntry::BitBlt, psoTrg, psoSrc);
    return hlv::gre::bitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo,
                            pptlBrush, rop4);
}

BOOL APIENTRY EngCopyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                          RECTL* prclDst, POINTL* pptlSrc) {
    hlv::gre::noteRender(hlv::gre::RenderEntry::CopyBits, psoDst, psoSrc);
    // Refused here because bitBlt would accept a missing source when the target rectangle is
    // empty.
    if (psoSrc == nullptr || pptlSrc == nullptr) return FALSE;
    // 0xCC in both halves copies the source everywhere, so neither a mask nor a brush is needed.
    return hlv::gre::bitBlt(psoDst, psoSrc, nullptr, pco, pxlo, prclDst, pptlSrc, nullptr, nullptr,
                            nullptr, 0xCCCC);
}

BOOL APIENTRY EngPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
    hlv::gre::noteRender(hlv::gre::RenderEntry::Paint, pso, nullptr);
    if (pso == nullptr) return FALSE;
    RECTL area{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
    // A non-trivial clip supplies the rectangle to paint; bitBlt still cuts it to the surface and
    // passes pco to clipRects for the finer shape.
    if (pco != nullptr && pco->iDComplexity != DC_TRIVIAL) area = pco->rclBounds;
    return hlv::gre::bitBlt(pso, nullptr, nullptr, pco, nullptr, &area, nullptr, nullptr, pbo,
                            pptlBrushOrg, hlv::gre::mixToRop4(mix));
}
