// EngStrokePath: cosmetic lines (rules in render.h).

#include "host/gre/render.h"

#include "host/gre/brush.h"
#include "host/gre/clip.h"
#include "host/gre/render_surface.h"
#include "host/gre/render_util.h"
#include "host/gre/watch.h"
#include "host/gre/wide.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace hlv::gre {

namespace {

// The settings one stroke needs, filled by strokePath and read by segment and plot; only phase
// changes once drawing begins. takeBrush is a template that reaches dst, solid, color and pattern
// by name, so those names must stay.
struct LinePlan {
    SurfaceView dst;
    uint32_t rop3 = 0;
    bool solid = true;
    ULONG color = 0;
    const BrushPattern* pattern = nullptr;
    POINTL origin{0, 0};
    bool alternate = false;
    std::vector<RECTL> clip;
    int64_t phase = 0; // pixels stepped along the current subpath (LA_ALTERNATE)
};

// Does no bounds check, so the pixel must already lie inside a clip rectangle. The source operand
// is 0 because a ROP3 made by rop2ToRop3 does not depend on it. applyRop3 complements 64-bit
// values, so pixelMask strips the bits above the pixel.
template <int DB> void plot(const LinePlan& plan, LONG x, LONG y) {
    uint8_t* row = plan.dst.row(y);
    const ULONG p = plan.solid ? plan.color : plan.pattern->at(x, y, plan.origin);
    const ULONG d = readPixel<DB>(row, x);
    writePixel<DB>(row, x, static_cast<ULONG>(applyRop3(plan.rop3, p, 0, d)) & pixelMask(DB));
}

// One segment from a to b (28.4), its end excluded.
template <int DB> void segment(LinePlan& plan, POINTFIX a, POINTFIX b) {
    const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
    if (dx == 0 && dy == 0) return;
    const bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    const int64_t am = xMajor ? a.x : a.y, an = xMajor ? a.y : a.x;
    const int64_t dm = xMajor ? dx : dy, dn = xMajor ? dy : dx;

    // Major positions m whose centre 16 m lies in [am, am + dm) (or (am + dm, am] going back).
    int64_t mFirst, mLast;
    // Going from 0 to 48 gives 0, 1, 2; going back from 48 to 0 gives 3, 2, 1. Each direction
    // leaves out its own end.
    if (dm > 0) {
        mFirst = ceilDiv(am, 16);
        mLast = ceilDiv(am + dm, 16) - 1;
    } else {
        mFirst = floorDiv(am, 16);
        mLast = floorDiv(am + dm, 16) + 1;
    }
    const int64_t step = dm > 0 ? 1 : -1;
    const int64_t count = (mLast - mFirst) * step + 1;
    // A segment that passes no pixel centre, such as 4 to 12 (mFirst 1, mLast 0), lights nothing
    // and leaves the phase alone.
    if (count <= 0) return;
    const int64_t mLo = std::min(mFirst, mLast), mHi = std::max(mFirst, mLast);

    // Minor pixel at m: round-half-down of (an + (16 m - am) dn / dm) / 16.
    // |dm| and |dn| are below 2^32 and 16 m - am lies within the segment, so only the two
    // products need more than 64 bits.
    const int64_t den = 32 * (dm < 0 ? -dm : dm);
    // Computes ceil(minor / 16 - 1/2) over the common denominator 32 |dm|; a negative dm flips the
    // numerator too, so the ceiling still rounds the right way. From (0, 0) to (64, 32), m = 1
    // gives 0 / 2048 = 0 (0.5 goes down) and m = 3 gives 2048 / 2048 = 1 (1.5 goes down).
    auto minorAt = [&](int64_t m) {
        const Wide half = mulWide(an, dm) + mulWide(16 * m - am, dn);
        Wide num = half + half - Wide(16 * dm);
        if (dm < 0) num = -num;
        return ceilDiv(num, den);
    };

    // The rectangles must not overlap: a pixel in two of them would be plotted twice, which an XOR
    // mix would undo.
    for (const RECTL& r : plan.clip) {
        const int64_t lo = std::max<int64_t>(mLo, xMajor ? r.left : r.top);
        const int64_t hi = std::min<int64_t>(mHi, int64_t{xMajor ? r.right : r.bottom} - 1);
        const int64_t nLo = xMajor ? r.top : r.left, nHi = xMajor ? r.bottom : r.right;
        for (int64_t m = lo; m <= hi; ++m) {
            // Counted from the segment's unclipped start, so clipping never shifts the dots. Even
            // steps are drawn: with phase 3 the first pixel is skipped and the second drawn.
            if (plan.alternate && ((plan.phase + (m - mFirst) * step) & 1)) continue;
            const int64_t n = minorAt(m);
            if (n < nLo || n >= nHi) continue;
            const auto x = static_cast<LONG>(xMajor ? m : n), y = static_cast<LONG>(xMajor ? n : m);
            plot<DB>(plan, x, y);
        }
    }
    // Clipped and skipped pixels count too, so the next segment carries on the alternation.
    plan.phase += count;
}

BOOL strokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, const POINTL* pptlBrushOrg,
                const LINEATTRS* plineattrs, MIX mix) {
    LinePlan plan;
    if (!viewOf(pso, plan.dst) || ppo == nullptr || pbo == nullptr) return FALSE;
    const FLONG fl = plineattrs != nullptr ? plineattrs->fl : 0;
    if (fl & (LA_GEOMETRIC | LA_STYLED)) return FALSE;
    plan.alternate = (fl & LA_ALTERNATE) != 0;
    // For example, mix 13 gives table 12 and ROP3 0xF0, the pattern alone.
    plan.rop3 = rop2ToRop3(mix & 0xFF);
    if (pptlBrushOrg != nullptr) plan.origin = *pptlBrushOrg;
    if (!takeBrush(plan, pbo)) return FALSE;

    // Curves are not drawn; find them before touching a pixel.
    PATHDATA pd;
    PATHOBJ_vEnumStart(ppo);
    for (bool more = true; more;) {
        // The call that returns FALSE still delivers a last batch, so pd is examined before the
        // loop ends.
        more = PATHOBJ_bEnum(ppo, &pd) != FALSE;
        if (pd.flags & PD_BEZIERS) return FALSE;
    }

    plan.clip = clipRects(pco, plan.dst.bounds());
    if (plan.clip.empty()) return TRUE;

    withBits(plan.dst.bits, [&](auto db) {
        constexpr int DB = decltype(db)::value;
        POINTFIX start{0, 0}, current{0, 0};
        bool open = false;
        // The curve check used up the enumeration, so it is rewound here.
        PATHOBJ_vEnumStart(ppo);
        for (bool more = true; more;) {
            more = PATHOBJ_bEnum(ppo, &pd) != FALSE;
            for (ULONG i = 0; i < pd.count; ++i) {
                const POINTFIX p = pd.pptfx[i];
                // A subpath may span several batches, so only a flagged batch's first point starts
                // one; otherwise the line continues from current.
                if (i == 0 && (pd.flags & PD_BEGINSUBPATH)) {
                    start = current = p;
                    open = true;
                    plan.phase = 0;
                    continue;
                }
                if (open) segment<DB>(plan, current, p);
                current = p;
                open = true;
            }
            if ((pd.flags & PD_ENDSUBPATH) && open) {
                if (pd.flags & PD_CLOSEFIGURE) segment<DB>(plan, current, start);
                open = false;
            }
        }
    });
    return TRUE;
}

} // namespace

} // namespace hlv::gre

BOOL APIENTRY EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* /*pxo*/,
                            BRUSHOBJ* pbo, POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
    hlv::gre::noteRender(hlv::gre::RenderEntry::StrokePath, pso, nullptr);
    return hlv::gre::strokePath(pso, ppo, pco, pbo, pptlBrushOrg, plineattrs, mix);
}
