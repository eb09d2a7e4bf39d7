// Stand-ins for the entry points and lifecycle hooks of subsystems that are not built yet. Each
// declines or succeeds in the way the interface allows, so that a device comes up and draws
// correctly (through the graphics engine's own renderers) before acceleration exists. Every one of
// them is replaced by its subsystem; delete it from here when that lands.
//
// Entry points:
//   DrvGetDirectDrawInfo, DrvEnableDirectDraw   FALSE: no DirectDraw.
//   DrvDisableDirectDraw      nothing.
//
// Lifecycle hooks (disp/hooks.h):
//   bDdInit                   TRUE, nothing done.
//   vDdTerm, vDdAssertMode    nothing.
#include "ddi/eng.h"
#include "disp/hooks.h"
#include "disp/hw.h"

extern "C" BOOL APIENTRY DrvGetDirectDrawInfo(DHPDEV /*dhpdev*/, DD_HALINFO* /*pHalInfo*/,
                                              DWORD* /*pdwNumHeaps*/, VIDEOMEMORY* /*pvmList*/,
                                              DWORD* /*pdwNumFourCCCodes*/, DWORD* /*pdwFourCC*/) {
    return FALSE;
}

extern "C" BOOL APIENTRY DrvEnableDirectDraw(DHPDEV /*dhpdev*/, DD_CALLBACKS* /*pCallBacks*/,
                                             DD_SURFACECALLBACKS* /*pSurfaceCallBacks*/,
                                             DD_PALETTECALLBACKS* /*pPaletteCallBacks*/) {
    return FALSE;
}

extern "C" void APIENTRY DrvDisableDirectDraw(DHPDEV /*dhpdev*/) {}

BOOL bDdInit(PDEV* /*ppdev*/) {
    return TRUE;
}
void vDdTerm(PDEV* /*ppdev*/) {}
void vDdAssertMode(PDEV* /*ppdev*/, BOOL /*bEnable*/) {}
