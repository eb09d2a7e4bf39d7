/*
 * Carries overlay requests to the driver's surface callbacks and keeps track of which overlay is
 * visible. Each call checks its arguments and the announced callback flag, enters the runtime,
 * fills the driver's data block and returns the driver's ddRVal. The shared state is
 * visibleOverlay_, which holds the front of a chain: a successful show sets it, positioning
 * requires it, and hiding or destruction clears it. An overlay must therefore be shown before it
 * can be moved.
 */
#include "host/ddraw/overlay_runtime.h"

#include <algorithm>

namespace hlv::ddraw {

namespace {

RECTL wholeOf(const Surface& s) {
    return RECTL{0, 0, LONG(s.global.wWidth), LONG(s.global.wHeight)};
}

Surface* primaryOf(const Runtime& runtime) {
    // A surface that is its own front heads its chain, so other members of the primary's chain are
    // passed over.
    for (const auto& s : runtime.surfaces())
        if (s->primary() && s->front == s.get()) return s.get();
    return nullptr;
}

} // namespace

HRESULT OverlayCalls::update(Runtime& runtime, const OverlayRequest& r) {
    if (r.overlay == nullptr || r.dest == nullptr) return DDERR_INVALIDPARAMS;
    if (!(r.overlay->caps() & DDSCAPS_OVERLAY)) return DDERR_NOTAOVERLAYSURFACE;
    if (!r.dest->primary()) return DDERR_INVALIDPARAMS;
    if (!(runtime.surfaceCallbacks().dwFlags & DDHAL_SURFCB32_UPDATEOVERLAY)) {
        return DDERR_UNSUPPORTED;
    }
    auto scope = runtime.enter();
    DD_UPDATEOVERLAYDATA data{};
    data.lpDD = runtime.global();
    data.lpDDDestSurface = &r.dest->local;
    data.rDest = r.destRect.value_or(wholeOf(*r.dest));
    data.lpDDSrcSurface = &r.overlay->local;
    data.rSrc = r.source.value_or(wholeOf(*r.overlay));
    data.dwFlags = r.flags;
    data.overlayFX.dwSize = sizeof(DDOVERLAYFX);
    if (r.destKey) {
        data.overlayFX.dckDestColorkey.dwColorSpaceLowValue = *r.destKey;
        data.overlayFX.dckDestColorkey.dwColorSpaceHighValue = *r.destKey;
    }
    // Preset to an error, so a driver that reports the call handled but never fills in ddRVal does
    // not pass for a success.
    data.ddRVal = DDERR_GENERIC;
    data.UpdateOverlay = reinterpret_cast<PVOID>(runtime.surfaceCallbacks().UpdateOverlay);
    if (runtime.surfaceCallbacks().UpdateOverlay(&data) != DDHAL_DRIVER_HANDLED) {
        runtime.problem("UpdateOverlay not handled");
        return DDERR_UNSUPPORTED;
    }
    // Visibility changes only after the driver has accepted the call. Hide is tested first, so a
    // request with both flags counts as a hide; with neither flag the state stays as it was.
    // Hiding an overlay other than the visible one leaves the visible one recorded, while showing
    // another replaces it.
    if (data.ddRVal == DD_OK) {
        Surface* front = r.overlay->front != nullptr ? r.overlay->front : r.overlay;
        if (r.flags & DDOVER_HIDE) {
            if (runtime.visibleOverlay_ == front) runtime.visibleOverlay_ = nullptr;
        } else if (r.flags & DDOVER_SHOW) {
            runtime.visibleOverlay_ = front;
        }
    }
    return data.ddRVal;
}

HRESULT OverlayCalls::position(Runtime& runtime, Surface* overlay, Surface* dest, LONG x, LONG y) {
    if (overlay == nullptr || dest == nullptr) return DDERR_INVALIDPARAMS;
    if (!(overlay->caps() & DDSCAPS_OVERLAY)) return DDERR_NOTAOVERLAYSURFACE;
    // Visibility is recorded per chain front, so any member of the visible chain may be passed in;
    // the driver is then given the front. A surface without a chain stands for itself.
    Surface* front = overlay->front != nullptr ? overlay->front : overlay;
    if (runtime.visibleOverlay_ != front) return DDERR_OVERLAYNOTVISIBLE;
    if (!(runtime.surfaceCallbacks().dwFlags & DDHAL_SURFCB32_SETOVERLAYPOSITION)) {
        return DDERR_UNSUPPORTED;
    }
    auto scope = runtime.enter();
    DD_SETOVERLAYPOSITIONDATA data{};
    data.lpDD = runtime.global();
    data.lpDDSrcSurface = &front->local;
    data.lpDDDestSurface = &dest->local;
    data.lXPos = x;
    data.lYPos = y;
    data.ddRVal = DDERR_GENERIC;
    data.SetOverlayPosition =
        reinterpret_cast<PVOID>(runtime.surfaceCallbacks().SetOverlayPosition);
    if (runtime.surfaceCallbacks().SetOverlayPosition(&data) != DDHAL_DRIVER_HANDLED) {
        runtime.problem("SetOverlayPosition not handled");
        return DDERR_UNSUPPORTED;
    }
    return data.ddRVal;
}

HRESULT OverlayCalls::destKey(Runtime& runtime, Surface* primary, DWORD key) {
    if (primary == nullptr || !primary->primary()) return DDERR_INVALIDPARAMS;
    if (!(runtime.surfaceCallbacks().dwFlags & DDHAL_SURFCB32_SETCOLORKEY)) {
        return DDERR_UNSUPPORTED;
    }
    auto scope = runtime.enter();
    // Stored before the callback runs, so a driver that looks at the surface rather than at ckNew
    // sees the new key too. Low and high are equal: the range is a single colour.
    primary->local.ddckCKDestOverlay = DDCOLORKEY{key, key};
    DD_SETCOLORKEYDATA data{};
    data.lpDD = runtime.global();
    data.lpDDSurface = &primary->local;
    data.dwFlags = DDCKEY_DESTOVERLAY;
    data.ckNew = DDCOLORKEY{key, key};
    data.ddRVal = DDERR_GENERIC;
    data.SetColorKey = reinterpret_cast<PVOID>(runtime.surfaceCallbacks().SetColorKey);
    if (runtime.surfaceCallbacks().SetColorKey(&data) != DDHAL_DRIVER_HANDLED) {
        return DDERR_UNSUPPORTED;
    }
    return data.ddRVal;
}

void OverlayCalls::beforeDestroy(Runtime& runtime, const std::vector<Surface*>& chain) {
    Surface* shown = runtime.visibleOverlay_;
    if (shown == nullptr) return;
    const bool overlayGoes = std::find(chain.begin(), chain.end(), shown) != chain.end();
    // Losing the primary also ends the overlay, since it is the destination every update needs.
    // This has to run while the primary is still in the runtime's surface list, or there is no
    // destination to hide the overlay with.
    const bool destGoes =
        std::any_of(chain.begin(), chain.end(), [](const Surface* s) { return s->primary(); });
    if (!overlayGoes && !destGoes) return;
    Surface* dest = primaryOf(runtime);
    OverlayRequest hide;
    hide.overlay = shown;
    hide.dest = dest;
    hide.flags = DDOVER_HIDE;
    const HRESULT hr = dest != nullptr ? update(runtime, hide) : DDERR_INVALIDPARAMS;
    if (hr != DD_OK) runtime.problem("the visible overlay could not be hidden before destruction");
    // Cleared even when the hide failed, because the surface may be about to go and the pointer
    // must not outlive it. After a successful hide, update has already cleared it.
    runtime.visibleOverlay_ = nullptr;
}

HRESULT updateOverlay(Runtime& runtime, const OverlayRequest& request) {
    return OverlayCalls::update(runtime, request);
}
HRESULT setOverlayPosition(Runtime& runtime, Surface* overlay, Surface* dest, LONG x, LONG y) {
    return OverlayCalls::position(runtime, overlay, dest, x, y);
}
HRESULT setDestOverlayKey(Runtime& runtime, Surface* primary, DWORD key) {
    return OverlayCalls::destKey(runtime, primary, key);
}
Surface* visibleOverlay(const Runtime& runtime) {
    return OverlayCalls::visible(runtime);
}

} // namespace hlv::ddraw
