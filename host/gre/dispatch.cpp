/*
 * Routes each drawing call to the driver's entry point when a surface involved is device managed,
 * associated and hooked for it, and otherwise to the engine's renderer. When a Reference is
 * attached, the Dispatcher first replays the call there, where the renderer draws into memory
 * mirrors of the real surfaces. firstDifference can then compare a mirror with the pixels that
 * were really produced. Mirrors are made at bitmap creation or on first use as a target, and are
 * forgotten when the bitmap is deleted through the Dispatcher.
 */
#include "host/gre/dispatch.h"

#include "ddi/eng.h"
#include "host/gre/brush.h"
#include "host/gre/render.h"
#include "host/gre/render_util.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

// The text renderer belongs to the engine's text component; the call path reaches it whenever it
// is linked in (with the driver, which calls it too) and reports FALSE while it is not.
extern "C" BOOL APIENTRY EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco,
                                    RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore,
                                    BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix)
    __attribute__((weak));

namespace hlv::gre {

namespace {

using PFN_EngTextOut = BOOL(APIENTRY*)(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*,
                                       BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX);

// EngTextOut is a weak symbol, so its address is null when no definition is linked in. renderText
// must test the pointer before it calls through it.
PFN_EngTextOut textRenderer() {
    return &EngTextOut;
}

BOOL renderText(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                MIX mix) {
    PFN_EngTextOut fn = textRenderer();
    if (fn == nullptr) return FALSE;
    return fn(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}

// Gives the BitBlt fallback of paint its target rectangle: a clip with bounds {10, 10, 50, 40}
// yields just that, while a null or trivial clip on a 640 by 480 surface yields {0, 0, 640, 480}.
// pso is read only in the second case and must not be null there.
RECTL paintArea(const SURFOBJ* pso, const CLIPOBJ* pco) {
    if (pco != nullptr && pco->iDComplexity != DC_TRIVIAL) return pco->rclBounds;
    return RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------------------------

std::string PixelDifference::text() const {
    // The casts make the arguments match %ld and %lX whatever the width of LONG and ULONG, and
    // snprintf cuts the text rather than overrun buf.
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%ld, %ld): expected 0x%lX, actual 0x%lX", long(x), long(y),
                  static_cast<unsigned long>(expected), static_cast<unsigned long>(actual));
    return buf;
}

// Scans row by row, so the result is the topmost difference and the leftmost one in that row.
// Unusable surfaces throw instead of returning nullopt, because nullopt means that no difference
// was found.
std::optional<PixelDifference> firstDifference(const SURFOBJ* expected, const SURFOBJ* actual,
                                               const RECTL* area) {
    if (expected == nullptr || actual == nullptr || expected->pvScan0 == nullptr ||
        actual->pvScan0 == nullptr) {
        throw std::invalid_argument("firstDifference: a surface without bits");
    }
    if (expected->iBitmapFormat != actual->iBitmapFormat ||
        formatBits(expected->iBitmapFormat) == 0) {
        throw std::invalid_argument("firstDifference: formats differ or are not drawable");
    }
    const int bits = formatBits(expected->iBitmapFormat);
    // Only the part both surfaces have is compared: sizes 100 by 50 and 80 by 60 leave 80 by 50.
    // Pixels outside it are not reported, and an empty remainder counts as no difference.
    RECTL r = rectIntersect(RECTL{0, 0, expected->sizlBitmap.cx, expected->sizlBitmap.cy},
                            RECTL{0, 0, actual->sizlBitmap.cx, actual->sizlBitmap.cy});
    if (area != nullptr) r = rectIntersect(r, *area);
    for (LONG y = r.top; y < r.bottom; ++y) {
        // The offset is signed because lDelta is negative for a bottom-up surface: row 2 at an
        // lDelta of -64 lies 128 bytes before pvScan0. Each surface uses its own lDelta, so their
        // row padding may differ.
        const auto* e = static_cast<const uint8_t*>(expected->pvScan0) +
                        static_cast<ptrdiff_t>(y) * expected->lDelta;
        const auto* a = static_cast<const uint8_t*>(actual->pvScan0) +
                        static_cast<ptrdiff_t>(y) * actual->lDelta;
        for (LONG x = r.left; x < r.right; ++x) {
            const ULONG pe = readPixelAt(bits, e, x), pa = readPixelAt(bits, a, x);
            if (pe != pa) return PixelDifference{x, y, pe, pa};
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Reference
// ---------------------------------------------------------------------------------------------

struct Reference::Mirror {
    // Owns the memory that so.pvBits and so.pvScan0 point into, so it must not be resized once
    // they are set.
    std::vector<uint8_t> bits;
    SURFOBJ so{};
    HSURF realHandle = nullptr; // tells a new surface that reuses the record's address
};

// Defaulted here, after the definition of Mirror, because destroying the entries of mirrors_ needs
// the complete type.
Reference::Reference() = default;
Reference::~Reference() = default;

// Makes a zero-filled top-down bitmap of the same size and format and files it under the address
// of real. An earlier mirror for that address is destroyed, so pointers to it become invalid. The
// pixels of real are not copied; that is the job of load.
SURFOBJ* Reference::mirror(const SURFOBJ* real) {
    if (real == nullptr) return nullptr;
    const int bits = formatBits(real->iBitmapFormat);
    // A negative size counts as 0, since it would turn into a huge value in the size_t arithmetic
    // below.
    const LONG cx = std::max<LONG>(real->sizlBitmap.cx, 0),
               cy = std::max<LONG>(real->sizlBitmap.cy, 0);
    if (bits == 0) return nullptr;
    auto m = std::make_unique<Mirror>();
    // Rounds each row up to a multiple of 4 bytes: a row of 9 bytes becomes (9 + 3) & ~3 = 12.
    const size_t stride = (rowBytes(bits, cx) + 3) & ~size_t{3};
    // At least one byte is allocated so that pvScan0 is not null for an empty surface; load and
    // firstDifference take a null pvScan0 to mean there are no bits.
    m->bits.assign(std::max<size_t>(1, stride * static_cast<size_t>(cy)), 0);
    m->so.sizlBitmap = SIZEL{cx, cy};
    m->so.iBitmapFormat = real->iBitmapFormat;
    m->so.iType = STYPE_BITMAP;
    m->so.fjBitmap = BMF_TOPDOWN;
    m->so.cjBits = static_cast<ULONG>(stride * static_cast<size_t>(cy));
    m->so.pvBits = m->bits.data();
    m->so.pvScan0 = m->bits.data();
    m->so.lDelta = static_cast<LONG>(stride);
    m->realHandle = real->hsurf;
    // Taken before the move empties m. The Mirror stays where it is on the heap, so the pointer
    // remains valid.
    SURFOBJ* out = &m->so;
    mirrors_[real] = std::move(m);
    return out;
}

bool Reference::load(const SURFOBJ* real, const SURFOBJ* pixels) {
    SURFOBJ* m = find(real);
    if (m == nullptr || pixels == nullptr || pixels->pvScan0 == nullptr ||
        pixels->iBitmapFormat != m->iBitmapFormat) {
        return false;
    }
    // Both rectangles start at (0, 0), so with the origin below each pixel keeps its coordinates.
    // Mirror pixels outside the smaller size keep their values.
    RECTL r = rectIntersect(RECTL{0, 0, m->sizlBitmap.cx, m->sizlBitmap.cy},
                            RECTL{0, 0, pixels->sizlBitmap.cx, pixels->sizlBitmap.cy});
    // Having no pixels in common is a success, not a failure.
    if (rectEmpty(r)) return true;
    POINTL origin{0, 0};
    return EngCopyBits(m, const_cast<SURFOBJ*>(pixels), nullptr, nullptr, &r, &origin) != FALSE;
}

void Reference::forget(const SURFOBJ* real) {
    mirrors_.erase(real);
}

SURFOBJ* Reference::find(const SURFOBJ* real) const {
    auto it = mirrors_.find(real);
    // A matching address is not enough, because a new surface can occupy the memory of a deleted
    // one; the handle must match too. A null real is never a key, so the test ends before
    // real->hsurf is read.
    if (it == mirrors_.end() || it->second->realHandle != real->hsurf) return nullptr;
    return &it->second->so;
}

// real serves only to look up the mirror; the pixels to check come from actual, which may be a
// separate copy of the surface's contents.
std::optional<PixelDifference> Reference::compare(const SURFOBJ* real, const SURFOBJ* actual,
                                                  const RECTL* area) const {
    const SURFOBJ* m = find(real);
    if (m == nullptr) throw std::invalid_argument("Reference::compare: surface has no mirror");
    return firstDifference(m, actual, area);
}

// Finds the surface a replayed call draws on, making the mirror on first use. A surface without
// bits cannot be loaded this way, so it needs an earlier call to mirror if it is to take part.
SURFOBJ* Reference::target(SURFOBJ* real) {
    if (real == nullptr) return nullptr;
    if (SURFOBJ* m = find(real)) return m;
    if (real->pvScan0 == nullptr) return real; // the renderer refuses it
    SURFOBJ* m = mirror(real);
    if (m == nullptr) return real;
    // The mirror starts from the pixels already on the surface, since drawing may combine with
    // them or leave some untouched.
    load(real, real);
    return m;
}

// A source or mask is only read, so no mirror is made for it. An existing mirror is preferred,
// which keeps earlier driver output on that surface out of the expected result.
SURFOBJ* Reference::operand(SURFOBJ* real) const {
    if (real == nullptr) return nullptr;
    SURFOBJ* m = find(real);
    return m != nullptr ? m : real;
}

BOOL Reference::bitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                       XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask,
                       BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
    // Must be a statement of its own: when source and target are the same surface, target may
    // create the mirror that operand then has to find, and the evaluation order of call arguments
    // is not fixed.
    SURFOBJ* t = target(psoTrg);
    return EngBitBlt(t, operand(psoSrc), operand(psoMask), pco, pxlo, prclTrg, pptlSrc, pptlMask,
                     pbo, pptlBrush, rop4);
}

BOOL Reference::copyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                         RECTL* prclDst, POINTL* pptlSrc) {
    // Resolved before operand for the same reason as in bitBlt.
    SURFOBJ* t = target(psoDst);
    return EngCopyBits(t, operand(psoSrc), pco, pxlo, prclDst, pptlSrc);
}

BOOL Reference::textOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                        RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                        MIX mix) {
    return renderText(target(pso), pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque,
                      pptlOrg, mix);
}

BOOL Reference::strokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                           POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
    return EngStrokePath(target(pso), ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
}

BOOL Reference::paint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
    return EngPaint(target(pso), pco, pbo, pptlBrushOrg, mix);
}

// ---------------------------------------------------------------------------------------------
// Dispatcher
// ---------------------------------------------------------------------------------------------

Dispatcher::Dispatcher(std::span<const DRVFN> functions, SurfaceTable& surfaces)
    : surfaces_(surfaces) {
    for (const DRVFN& f : functions) {
        // A null entry counts as not offered, so the lookups keep returning null for it. If an
        // index appears twice, the later non-null function wins.
        if (f.pfn == nullptr) continue;
        if (f.iFunc < INDEX_LAST)
            byIndex_[f.iFunc] = f.pfn;
        else
            functions_[f.iFunc] = f.pfn;
    }
}

// A null table becomes an empty span whatever c says, so with it every drawing call goes to the
// renderer.
Dispatcher::Dispatcher(const DRVENABLEDATA& enableData, SurfaceTable& surfaces)
    : Dispatcher(enableData.pdrvfn != nullptr
                     ? std::span<const DRVFN>(enableData.pdrvfn, enableData.c)
                     : std::span<const DRVFN>(),
                 surfaces) {}

// Covers only indexes from INDEX_LAST upwards. A lower one returns null here even when the driver
// offers it, because the constructor puts it in byIndex_.
PFN Dispatcher::other(ULONG index) const {
    auto it = functions_.find(index);
    return it == functions_.end() ? nullptr : it->second;
}

uint64_t Dispatcher::driverCalls(ULONG index) const {
    return index < INDEX_LAST ? driverCalls_[index] : 0;
}

const Surface* Dispatcher::managed(const SURFOBJ* pso) const {
    if (pso == nullptr) return nullptr;
    const Surface* s = surfaces_.find(pso);
    return s != nullptr && s->deviceManaged() ? s : nullptr;
}

// All three conditions are needed: the table knows the surface as device managed, it is
// associated, and its hooks include this call. A null pso gives false, so callers may pass an
// absent source.
bool Dispatcher::hooked(const SURFOBJ* pso, FLONG hook) const {
    const Surface* s = managed(pso);
    return s != nullptr && s->associated() && s->hooked(hook);
}

// Runs before the driver is entered, so the route and the count record the attempt even if the
// driver then fails.
void Dispatcher::toDriver(ULONG index) {
    lastRoute_ = Route::Driver;
    lastEntry_ = index;
    if (index < INDEX_LAST) ++driverCalls_[index];
}

void Dispatcher::toRenderer() {
    lastRoute_ = Route::Renderer;
    // The 0 is a placeholder; lastRoute_ tells whether lastEntry_ means anything.
    lastEntry_ = 0;
    ++rendererCalls_;
}

// Gives the brush the driver's realizer and the target surface before the driver sees it. Without
// a DrvRealizeBrush entry an empty realizer is bound.
void Dispatcher::bindBrush(BRUSHOBJ* pbo, SURFOBJ* target) const {
    if (pbo == nullptr) return;
    auto realize = entry<PFN_DrvRealizeBrush>(INDEX_DrvRealizeBrush);
    bindRealizer(pbo, realize != nullptr ? Brush::Realizer(realize) : Brush::Realizer(), target);
}

BOOL Dispatcher::bitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                        XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask,
                        BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
    // The replay has to come before the real call, because a first use copies the target's current
    // pixels into the mirror. Take a pixel 0x0F inverted by XOR with 0xFF: the right answer is
    // 0xF0, but a mirror loaded afterwards would start at 0xF0 and end at 0x0F. The other drawing
    // methods rely on the same order.
    if (reference_ != nullptr) {
        lastReferenceResult_ = reference_->bitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg,
                                                  pptlSrc, pptlMask, pbo, pptlBrush, rop4);
    }
    auto drv = entry<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
    // Either surface is enough, so a copy from a device surface to a plain bitmap also reaches the
    // driver.
    if (drv != nullptr && (hooked(psoTrg, HOOK_BITBLT) || hooked(psoSrc, HOOK_BITBLT))) {
        toDriver(INDEX_DrvBitBlt);
        bindBrush(pbo, psoTrg);
        return drv(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush,
                   rop4);
    }
    toRenderer();
    return EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush,
                     rop4);
}

BOOL Dispatcher::copyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                          RECTL* prclDst, POINTL* pptlSrc) {
    if (reference_ != nullptr) {
        lastReferenceResult_ = reference_->copyBits(psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc);
    }
    auto copy = entry<PFN_DrvCopyBits>(INDEX_DrvCopyBits);
    if (copy != nullptr && (hooked(psoDst, HOOK_COPYBITS) || hooked(psoSrc, HOOK_COPYBITS))) {
        toDriver(INDEX_DrvCopyBits);
        return copy(psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc);
    }
    // A driver that does not take the copy itself may still take it as a BitBlt. 0xCCCC selects a
    // plain source copy for both halves of the ROP4, so neither mask nor brush is needed.
    auto blt = entry<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
    if (blt != nullptr && (hooked(psoDst, HOOK_BITBLT) || hooked(psoSrc, HOOK_BITBLT))) {
        toDriver(INDEX_DrvBitBlt);
        return blt(psoDst, psoSrc, nullptr, pco, pxlo, prclDst, pptlSrc, nullptr, nullptr, nullptr,
                   0xCCCC);
    }
    toRenderer();
    return EngCopyBits(psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc);
}

BOOL Dispatcher::textOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                         RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                         MIX mix) {
    if (reference_ != nullptr) {
        lastReferenceResult_ = reference_->textOut(pso, pstro, pfo, pco, prclExtra, prclOpaque,
                                                   pboFore, pboOpaque, pptlOrg, mix);
    }
    auto drv = entry<PFN_DrvTextOut>(INDEX_DrvTextOut);
    if (drv != nullptr && hooked(pso, HOOK_TEXTOUT)) {
        toDriver(INDEX_DrvTextOut);
        bindBrush(pboFore, pso);
        bindBrush(pboOpaque, pso);
        return drv(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
    }
    // Counted as a renderer call even when no text renderer is linked in and the result is FALSE.
    toRenderer();
    return renderText(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg,
                      mix);
}

BOOL Dispatcher::strokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                            POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
    if (reference_ != nullptr) {
        lastReferenceResult_ =
            reference_->strokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
    }
    auto drv = entry<PFN_DrvStrokePath>(INDEX_DrvStrokePath);
    if (drv != nullptr && hooked(pso, HOOK_STROKEPATH)) {
        toDriver(INDEX_DrvStrokePath);
        bindBrush(pbo, pso);
        return drv(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
    }
    toRenderer();
    return EngStrokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
}

BOOL Dispatcher::paint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
    if (reference_ != nullptr) {
        lastReferenceResult_ = reference_->paint(pso, pco, pbo, pptlBrushOrg, mix);
    }
    auto drv = entry<PFN_DrvPaint>(INDEX_DrvPaint);
    if (drv != nullptr && hooked(pso, HOOK_PAINT)) {
        toDriver(INDEX_DrvPaint);
        bindBrush(pbo, pso);
        return drv(pso, pco, pbo, pptlBrushOrg, mix);
    }
    // A paint can be done as a BitBlt without source or mask, with the mix turned into a ROP4. The
    // clip still goes along, because area is only its bounding rectangle.
    auto blt = entry<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
    if (blt != nullptr && pso != nullptr && hooked(pso, HOOK_BITBLT)) {
        toDriver(INDEX_DrvBitBlt);
        bindBrush(pbo, pso);
        RECTL area = paintArea(pso, pco);
        return blt(pso, nullptr, nullptr, pco, nullptr, &area, nullptr, nullptr, pbo, pptlBrushOrg,
                   mixToRop4(mix));
    }
    toRenderer();
    return EngPaint(pso, pco, pbo, pptlBrushOrg, mix);
}

Dispatcher::Bitmap Dispatcher::createCompatibleBitmap(DHPDEV dhpdev, SIZEL size, ULONG iFormat) {
    Bitmap out;
    // The driver is asked first. If it returns null, the engine's own bitmap is used and
    // deviceBitmap stays false, though lastRoute_ still names the driver.
    if (auto create = entry<PFN_DrvCreateDeviceBitmap>(INDEX_DrvCreateDeviceBitmap)) {
        toDriver(INDEX_DrvCreateDeviceBitmap);
        if (HBITMAP h = create(dhpdev, size, iFormat)) {
            out.handle = h;
            out.deviceBitmap = true;
            // If the table does not know the driver's handle, surface stays null and no mirror is
            // made, but the handle is still returned.
            if (Surface* s = surfaces_.find(toHsurf(h))) out.surface = s->obj();
        }
    }
    if (out.handle == nullptr) {
        out.handle = surfaces_.createBitmap(size, 0, iFormat, BMF_TOPDOWN, nullptr);
        if (out.handle == nullptr) return Bitmap{};
        if (Surface* s = surfaces_.find(toHsurf(out.handle))) out.surface = s->obj();
    }
    // This mirror starts zero-filled, and it replaces one left over from an earlier surface at the
    // same address.
    if (reference_ != nullptr && out.surface != nullptr) reference_->mirror(out.surface);
    return out;
}

bool Dispatcher::deleteBitmap(HBITMAP handle) {
    Surface* s = surfaces_.find(toHsurf(handle));
    if (s == nullptr) return false;
    // Must happen while s still exists, since its record's address is the key of the mirror.
    if (reference_ != nullptr) reference_->forget(s->obj());
    // The driver releases its own part through dhsurf before the table drops the surface, because
    // s is gone after that. An engine bitmap has no driver part and goes straight to remove.
    if (s->type() == STYPE_DEVBITMAP) {
        if (auto del = entry<PFN_DrvDeleteDeviceBitmap>(INDEX_DrvDeleteDeviceBitmap)) {
            toDriver(INDEX_DrvDeleteDeviceBitmap);
            del(s->obj()->dhsurf);
        }
        return surfaces_.destroy(toHsurf(handle));
    }
    return surfaces_.remove(toHsurf(handle));
}

} // namespace hlv::gre
