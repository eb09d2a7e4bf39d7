/*
 * Carries out drawing requests on a machine's surfaces while a reference keeps a mirror of each
 * surface to check the real pixels against. With acceleration on, a request goes to the dispatcher
 * and its route and reference result are read back afterwards. With acceleration off, the
 * reference draws it first and then an Eng function draws it on views of the real pixels. Machine
 * events decide which surface is the screen: bind creates the dispatcher on first use and loads
 * the screen's mirror, and unbind drops that mirror.
 */
#include "host/machine/drawing.h"

#include "disp/pdev.h"
#include "host/gre/render_util.h"
#include "host/machine/machine.h"

#include <algorithm>
#include <cstring>

namespace hlv::machine {

// The listener captures a bare this and is not removed by the destructor, so the drawing has to
// live as long as the machine can raise events. A drawing made after boot has missed
// SurfaceEnabled, which is why the constructor binds a surface that is already up.
Drawing::Drawing(Machine& machine) : machine_(machine) {
    machine_.addListener([this](DeviceEvent event, Device& device) { onEvent(event, device); });
    if (machine_.device().surfaceEnabled) bind(machine_.device());
}

Drawing::~Drawing() = default;

void Drawing::onEvent(DeviceEvent event, Device& device) {
    // A mode change brings the new surface up before the old one goes: only the current
    // device's surface is drawn on.
    switch (event) {
    // During a mode change this arrives for the pending device, whose record sits at another
    // address than the current one. Binding it here would replace screen_ while the old surface is
    // still the current one.
    case DeviceEvent::SurfaceEnabled:
        if (&device == &machine_.device()) bind(device);
        break;
    case DeviceEvent::SurfaceDisabling:
        if (&device == &machine_.device()) unbind();
        break;
    // By now the old surface has been unbound and the new record copied into the machine's current
    // device, so no address test is needed.
    case DeviceEvent::ModeChanged:
        bind(device);
        break;
    }
}

// Runs once per surface that comes up, but the path log and dispatcher are made the first time and
// kept across mode changes. The log comes first because the dispatcher is built on its functions.
void Drawing::bind(Device& device) {
    if (!paths_) {
        paths_ = std::make_unique<PathLog>(machine_);
        dispatcher_ =
            std::make_unique<gre::Dispatcher>(paths_->functions(), machine_.engine().surfaces());
        dispatcher_->setReference(&reference_);
    }
    // A handle the surface table does not know leaves screen_ null, and no mirror is loaded.
    gre::Surface* surface = machine_.engine().surfaces().find(device.surface);
    screen_ = surface != nullptr ? surface->obj() : nullptr;
    if (screen_ != nullptr) sync(screen_);
}

// Runs before the driver disables the surface, while screen_ still points at a live object that
// the reference can look up.
void Drawing::unbind() {
    if (screen_ != nullptr) reference_.forget(screen_);
    screen_ = nullptr;
}

// Returns a surface header by value; the pixels are not copied, so the result is good only while
// the memory behind it stays in place. A null surface gives a zeroed header.
SURFOBJ Drawing::pixels(const SURFOBJ* so) const {
    if (so == nullptr || so->iType == STYPE_BITMAP || so->dhsurf == nullptr)
        return so != nullptr ? *so : SURFOBJ{};
    const auto* record = reinterpret_cast<const SURFREC*>(so->dhsurf);
    // The driver has put this bitmap in system memory, so its own surface object already describes
    // the pixels.
    if (record->iLocation == LOC_SYSTEM) return *record->pso;
    SURFOBJ view{};
    view.sizlBitmap = SIZEL{record->cx, record->cy};
    view.iBitmapFormat = so->iBitmapFormat;
    view.iType = STYPE_BITMAP;
    view.fjBitmap = BMF_TOPDOWN;
    view.pvBits = record->pvmb->pjBits;
    view.pvScan0 = record->pvmb->pjBits;
    // Rows are spaced by the device's pitch, not by the bitmap's width. With a pitch of 1024
    // bytes, row 2 of a 100 pixel wide bitmap starts 2048 bytes after pjBits.
    view.lDelta = record->ppdev->lDelta;
    return view;
}

// An existing mirror is reloaded rather than made again. False means a null surface, a mirror that
// could not be made or a failed load.
bool Drawing::sync(const SURFOBJ* so) {
    if (so == nullptr) return false;
    if (reference_.find(so) == nullptr && reference_.mirror(so) == nullptr) return false;
    const SURFOBJ view = pixels(so);
    return reference_.load(so, &view);
}

std::optional<gre::PixelDifference> Drawing::compare(const SURFOBJ* so, const RECTL* area) const {
    if (so == nullptr || reference_.find(so) == nullptr) return std::nullopt;
    const SURFOBJ view = pixels(so);
    return reference_.compare(so, &view, area);
}

// Returns 0 for a null surface and for one without a mirror too, so 0 alone does not prove that
// pixels were compared. Where the sizes differ, the area common to both is counted.
uint64_t Drawing::countDifferences(const SURFOBJ* so) const {
    const SURFOBJ* mirror = so != nullptr ? reference_.find(so) : nullptr;
    if (mirror == nullptr) return 0;
    const SURFOBJ view = pixels(so);
    const int bits = gre::formatBits(view.iBitmapFormat);
    const LONG cx = std::min(mirror->sizlBitmap.cx, view.sizlBitmap.cx);
    const LONG cy = std::min(mirror->sizlBitmap.cy, view.sizlBitmap.cy);
    uint64_t count = 0;
    // Bytes that hold whole pixels only: a row whose bytes agree is compared pixel by pixel only
    // in its last, partly used byte.
    const size_t wholeBytes = size_t(int64_t{cx} * bits / 8);
    // At 4 bits, 13 pixels take 52 bits: 6 whole bytes holding 12 pixels, so pixel 12 is left for
    // the loop. At 8 bits and above this equals cx, and a row with equal bytes needs no loop.
    const LONG wholePixels = LONG(int64_t(wholeBytes) * 8 / bits);
    for (LONG y = 0; y < cy; ++y) {
        const auto* e =
            static_cast<const uint8_t*>(mirror->pvScan0) + ptrdiff_t{y} * mirror->lDelta;
        const auto* a = static_cast<const uint8_t*>(view.pvScan0) + ptrdiff_t{y} * view.lDelta;
        // One differing byte sends the scan back to pixel 0, because memcmp does not tell how many
        // pixels differ.
        const LONG from = std::memcmp(e, a, wholeBytes) == 0 ? wholePixels : 0;
        for (LONG x = from; x < cx; ++x)
            count += gre::readPixelAt(bits, e, x) != gre::readPixelAt(bits, a, x) ? 1 : 0;
    }
    return count;
}

// The result may point into storage, so the caller has to keep storage alive until the renderer
// returns. Bitmaps and null pass through unchanged.
SURFOBJ* Drawing::view(SURFOBJ* so, SURFOBJ& storage) const {
    if (so == nullptr || so->iType == STYPE_BITMAP) return so;
    storage = pixels(so);
    return &storage;
}

// Called straight after a dispatcher request, to copy its outcome before another request replaces
// it. Requests made without acceleration do this bookkeeping themselves.
void Drawing::routed() {
    lastRoute_ = dispatcher_->lastRoute();
    lastReferenceResult_ = dispatcher_->lastReferenceResult();
    if (lastRoute_ == gre::Route::Renderer) ++rendererRequests_;
}

BOOL Drawing::bitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                     XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask,
                     BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
    if (!accelerated_) {
        // The reference finds mirrors by surface pointer, so it gets the original surfaces; the
        // views below are temporaries it would not know.
        lastReferenceResult_ = reference_.bitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg,
                                                 pptlSrc, pptlMask, pbo, pptlBrush, rop4);
        lastRoute_ = gre::Route::Renderer;
        ++rendererRequests_;
        // Each surface has its own storage: a blit within the screen needs target and source views
        // at once, and a shared one would be overwritten.
        SURFOBJ t{}, s{}, m{};
        return EngBitBlt(view(psoTrg, t), view(psoSrc, s), view(psoMask, m), pco, pxlo, prclTrg,
                         pptlSrc, pptlMask, pbo, pptlBrush, rop4);
    }
    // No surface has come up yet. The request fails and the record of the last route stays as it
    // was.
    if (!dispatcher_) return FALSE;
    const BOOL result = dispatcher_->bitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc,
                                            pptlMask, pbo, pptlBrush, rop4);
    routed();
    return result;
}

BOOL Drawing::copyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                       RECTL* prclDst, POINTL* pptlSrc) {
    if (!accelerated_) {
        lastReferenceResult_ = reference_.copyBits(psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc);
        lastRoute_ = gre::Route::Renderer;
        ++rendererRequests_;
        // Both ends may be device surfaces, so both may need a view.
        SURFOBJ t{}, s{};
        return EngCopyBits(view(psoDst, t), view(psoSrc, s), pco, pxlo, prclDst, pptlSrc);
    }
    if (!dispatcher_) return FALSE;
    const BOOL result = dispatcher_->copyBits(psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc);
    routed();
    return result;
}

BOOL Drawing::textOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                      RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                      MIX mix) {
    if (!accelerated_) {
        lastReferenceResult_ = reference_.textOut(pso, pstro, pfo, pco, prclExtra, prclOpaque,
                                                  pboFore, pboOpaque, pptlOrg, mix);
        lastRoute_ = gre::Route::Renderer;
        ++rendererRequests_;
        // The destination is the one surface in a text request, so a single view is enough.
        SURFOBJ t{};
        return EngTextOut(view(pso, t), pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque,
                          pptlOrg, mix);
    }
    if (!dispatcher_) return FALSE;
    const BOOL result = dispatcher_->textOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore,
                                             pboOpaque, pptlOrg, mix);
    routed();
    return result;
}

BOOL Drawing::strokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                         POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
    if (!accelerated_) {
        lastReferenceResult_ =
            reference_.strokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
        lastRoute_ = gre::Route::Renderer;
        ++rendererRequests_;
        SURFOBJ t{};
        return EngStrokePath(view(pso, t), ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
    }
    if (!dispatcher_) return FALSE;
    const BOOL result =
        dispatcher_->strokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
    routed();
    return result;
}

BOOL Drawing::paint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
    if (!accelerated_) {
        lastReferenceResult_ = reference_.paint(pso, pco, pbo, pptlBrushOrg, mix);
        lastRoute_ = gre::Route::Renderer;
        ++rendererRequests_;
        SURFOBJ t{};
        return EngPaint(view(pso, t), pco, pbo, pptlBrushOrg, mix);
    }
    if (!dispatcher_) return FALSE;
    const BOOL result = dispatcher_->paint(pso, pco, pbo, pptlBrushOrg, mix);
    routed();
    return result;
}

gre::Dispatcher::Bitmap Drawing::createCompatibleBitmap(SIZEL size, ULONG format) {
    gre::Dispatcher::Bitmap out;
    if (accelerated_ && dispatcher_) {
        out = dispatcher_->createCompatibleBitmap(machine_.device().dhpdev, size, format);
    } else {
        // What the engine makes when the driver declines.
        gre::SurfaceTable& surfaces = machine_.engine().surfaces();
        out.handle = surfaces.createBitmap(size, 0, format, BMF_TOPDOWN, nullptr);
        // The table hands out a handle, while drawing needs the SURFOBJ behind it. When creation
        // fails, surface stays unset and the mirror is not loaded.
        if (gre::Surface* s =
                out.handle != nullptr ? surfaces.find(gre::toHsurf(out.handle)) : nullptr)
            out.surface = s->obj();
    }
    // A device bitmap's video memory holds whatever was there before.
    if (out.surface != nullptr) sync(out.surface);
    return out;
}

bool Drawing::deleteBitmap(HBITMAP handle) {
    gre::SurfaceTable& surfaces = machine_.engine().surfaces();
    gre::Surface* s = surfaces.find(gre::toHsurf(handle));
    if (s == nullptr) return false;
    // The mirror is dropped first because the lookup key, the surface object, goes away with the
    // bitmap.
    reference_.forget(s->obj());
    // Goes through the dispatcher even with acceleration off, as long as there is one; the surface
    // table is used directly when no surface has ever come up.
    if (dispatcher_) return dispatcher_->deleteBitmap(handle);
    return surfaces.remove(gre::toHsurf(handle));
}

} // namespace hlv::machine
