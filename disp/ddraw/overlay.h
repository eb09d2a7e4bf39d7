// The video overlay: one DirectDraw overlay shown on the panel and, while it is in use, on the
// second output, each through its own copy of the overlay hardware.
#pragma once

#include "disp/ddraw/ddraw.h"

// DirectDraw surface callbacks.
DWORD APIENTRY DdUpdateOverlay(PDD_UPDATEOVERLAYDATA lpuo);
DWORD APIENTRY DdSetOverlayPosition(PDD_SETOVERLAYPOSITIONDATA lpsop);
DWORD APIENTRY DdSetColorKey(PDD_SETCOLORKEYDATA lpsck);

// Re-placing one path: steps from the rectangles, the window clipped to the path's view (out in
// *prclWindow), the registers from both.
void vOverlayScale(PDEV* ppdev, OVERLAYREC* povl);
void vOverlayClip(PDEV* ppdev, OVERLAYREC* povl, RECTL* prclWindow);
void vOverlayProgram(PDEV* ppdev, OVERLAYREC* povl, RECTL* prclWindow);
// Scale, scale, clip, clip, program, program: panel first.
void vOverlayPlaceBoth(PDEV* ppdev);
// The destination key, laid out for the display depth, into both paths' key registers.
void vOverlaySetKey(ULONG ulKey);

// No surface is remembered as the shown one any more, so nothing re-places it: for a mode
// switch (whose register reset switches the overlays off) and for DirectDraw going away, after
// which the surface's memory and the key registers can no longer be trusted.
void vOverlayForget(PDEV* ppdev);
// Both paths' overlays off, and forgotten.
void vOverlayOff(PDEV* ppdev);

// Driver-wide key byte order (set by SetColorKey, never cleared); exposed for tests, which reset
// it between devices.
BOOL bOverlayKeyBlueFirst();
void vOverlaySetKeyBlueFirst(BOOL b);
