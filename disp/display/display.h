// Display control: the second output's configuration, panning of the panel's and the second
// output's views, and the check that picks up display changes made outside the driver.
#pragma once

#include "disp/pdev.h"

// One second-output mode. cyStdLow is the height under TV standards 0 and 1, cyStdHigh under 2
// and above; 0 means the mode does not exist under that standard.
typedef struct _OUTPUTMODE {
    ULONG ulCode;
    ULONG ulKind;
    ULONG cx;
    ULONG cy;
    ULONG cjPixel;
    ULONG cyStdLow;
    ULONG cyStdHigh;
} OUTPUTMODE;

// Output mode kind the driver assumes for a code it does not know.
#define OUTPUT_KIND_UNKNOWN 3

// The row of ulCode: writes its width, its height under ulTvStandard, its bytes per pixel and
// its kind and returns ulCode; 0, with nothing written, for a code the table does not have.
ULONG ulOutputModeLookup(ULONG ulCode, LONG* pcx, LONG* pcy, ULONG* pcjPixel, ULONG* pulKind,
                         ULONG ulTvStandard);
// The code of the first mode of this width, depth and kind (the height is not compared), or 0.
ULONG ulOutputModeFind(LONG cx, LONG cy, ULONG cjPixel, ULONG ulKind);

void vOutputConfigReset(PDEV* ppdev);
BOOL bOutputConfigRead(PDEV* ppdev);
// bOutputConfigApply is a lifecycle hook (disp/hooks.h).

// Panning. Views are inclusive desktop rectangles.
void vPanViewsInit(PDEV* ppdev);
void vPanFollow(PDEV* ppdev, LONG x, LONG y, BOOL bForce);
void vPanSetPanelStart(PDEV* ppdev, LONG x, LONG y);
void vPanSetOutputStart(PDEV* ppdev, LONG x, LONG y);
// The panel start-address registers for view origin (x, y) on the buffer being shown (fpVisible),
// with no skip count: the one encoder panning and the DirectDraw flip both use.
void vPanWritePanelStart(PDEV* ppdev, LONG x, LONG y);
// Byte offset of view origin (x, y) on the buffer being shown.
ULONG ulViewStart(PDEV* ppdev, LONG x, LONG y);

// A DirectDraw flip programs the start addresses itself; the next c start-address updates of that
// output are then left alone. Driver-wide: one count per output for every device.
void vPanSkipPanelStarts(ULONG c);
void vPanSkipOutputStarts(ULONG c);

void vDisplayCheck(SURFOBJ* pso);

// The overlay re-places its window after the views moved, and switches the second output's
// overlay off when that output goes away. Owned by the DirectDraw overlay.
void vOverlayReprogram(PDEV* ppdev);
void vOverlaySecondOff(PDEV* ppdev);
