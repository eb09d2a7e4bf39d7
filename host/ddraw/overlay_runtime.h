// The overlay calls of the DirectDraw runtime: UpdateOverlay and SetOverlayPosition with the
// primary surface as destination, SetColorKey with DDCKEY_DESTOVERLAY on the primary, and the
// visibility the system keeps for them.
//
//   - UpdateOverlay: the overlay must be an overlay surface (DDERR_NOTAOVERLAYSURFACE) and the
//     destination the primary (DDERR_INVALIDPARAMS). Rectangles default to the whole surfaces
//     and are handed to the driver as given. DDOVER_SHOW that the driver accepts makes the
//     surface the visible overlay, DDOVER_HIDE of it makes none visible.
//   - SetOverlayPosition goes to the driver for the visible overlay only; for any other the
//     runtime answers DDERR_OVERLAYNOTVISIBLE itself, as the system does.
//   - SetColorKey(DDCKEY_DESTOVERLAY) on the primary stores the key on the surface and hands it
//     to the driver.
//   - A visible overlay is hidden (UpdateOverlay with DDOVER_HIDE) before its surface is
//     destroyed, and so also when DirectDraw is disabled, which destroys every surface first.
//   - A flip of the visible overlay's chain keeps the front object visible: the memory moves
//     between the chain's objects, and the front always describes the buffer shown.
// Slots the driver did not announce answer DDERR_UNSUPPORTED.
#pragma once

#include "host/ddraw/runtime.h"

#include <optional>
#include <vector>

namespace hlv::ddraw {

struct OverlayRequest {
    Surface* overlay = nullptr;
    std::optional<RECTL> source; // none: the whole overlay surface
    Surface* dest = nullptr;     // the primary
    std::optional<RECTL> destRect; // none: the whole primary
    DWORD flags = 0;               // DDOVER_*
    std::optional<DWORD> destKey;  // with DDOVER_KEYDESTOVERRIDE: overlayFX's destination key
};

HRESULT updateOverlay(Runtime& runtime, const OverlayRequest& request);
HRESULT setOverlayPosition(Runtime& runtime, Surface* overlay, Surface* dest, LONG x, LONG y);
HRESULT setDestOverlayKey(Runtime& runtime, Surface* primary, DWORD key);
// The overlay surface shown now (the front of its chain), nullptr when none is.
Surface* visibleOverlay(const Runtime& runtime);

// What the runtime's own paths call; not for programs.
struct OverlayCalls {
    static HRESULT update(Runtime& runtime, const OverlayRequest& request);
    static HRESULT position(Runtime& runtime, Surface* overlay, Surface* dest, LONG x, LONG y);
    static HRESULT destKey(Runtime& runtime, Surface* primary, DWORD key);
    static Surface* visible(const Runtime& runtime) { return runtime.visibleOverlay_; }
    static void beforeDestroy(Runtime& runtime, const std::vector<Surface*>& chain);
};

} // namespace hlv::ddraw
