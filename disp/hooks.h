// Lifecycle hooks the surface lifecycle calls in the other subsystems, in the order of the
// device's life. A subsystem that is not built yet answers with a placeholder that succeeds and
// does nothing.
#pragma once

#include "disp/pdev.h"

BOOL bHeapInit(PDEV* ppdev);
void vHeapTerm(PDEV* ppdev);
BOOL bHeapAssertMode(PDEV* ppdev, BOOL bEnable);
BOOL bEvictAll(PDEV* ppdev);

BOOL bBrushCacheInit(PDEV* ppdev);
void vBrushCacheAssertMode(PDEV* ppdev, BOOL bEnable);

BOOL bPaletteCreate(PDEV* ppdev, DEVINFO* pdi);
void vPaletteDestroy(PDEV* ppdev);
BOOL bPaletteInit(PDEV* ppdev);

BOOL bDdInit(PDEV* ppdev);
void vDdTerm(PDEV* ppdev);
void vDdAssertMode(PDEV* ppdev, BOOL bEnable);

void vPointerAssertMode(PDEV* ppdev, BOOL bEnable);
void vTextAssertMode(PDEV* ppdev, BOOL bEnable);
BOOL bOutputConfigApply(PDEV* ppdev);
void vVideoPortOff(PDEV* ppdev);
