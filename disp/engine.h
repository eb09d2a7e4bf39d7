// The engine slot interface: the four routines bHwInit chooses for the chip, the ROP translation
// table they share, and the three routine families (newest engine: 3; CHIP_B/CHIP_C: 2;
// unrecognised chips: 1).
#pragma once

#include "disp/pdev.h"

// Engine ROP code for each ROP3 (0 for a ROP3 that needs more than one operand besides the
// destination; callers never pass one).
extern const ULONG aulEngineRop[256];

// Fills the four slots and the two thresholds (cjMaxBltPixel, cjTextPuntPixel) for the chip
// code, revision and pixel size of the device.
void vEngineSelect(PDEV* ppdev);

LONG lSolidFill3(PDEV*, LONG, RECTL*, ULONG, ULONG, POINTL*);
LONG lSolidFill3Rgb(PDEV*, LONG, RECTL*, ULONG, ULONG, POINTL*);
LONG lMonoExpand3(PDEV*, LONG, RECTL*, ULONG, SURFOBJ*, POINTL*, RECTL*, XLATEOBJ*);
LONG lMonoExpand3Limited(PDEV*, LONG, RECTL*, ULONG, SURFOBJ*, POINTL*, RECTL*, XLATEOBJ*);
LONG lHostToScreen3(PDEV*, LONG, RECTL*, ULONG, SURFOBJ*, POINTL*, RECTL*, XLATEOBJ*);
LONG lHostToScreen3Limited(PDEV*, LONG, RECTL*, ULONG, SURFOBJ*, POINTL*, RECTL*, XLATEOBJ*);
LONG lScreenCopy3(PDEV*, LONG, RECTL*, ULONG, POINTL*, RECTL*);

LONG lSolidFill2(PDEV*, LONG, RECTL*, ULONG, ULONG, POINTL*);
LONG lScreenCopy2(PDEV*, LONG, RECTL*, ULONG, POINTL*, RECTL*);
LONG lHostToScreen2B(PDEV*, LONG, RECTL*, ULONG, SURFOBJ*, POINTL*, RECTL*, XLATEOBJ*);
LONG lHostToScreen2C(PDEV*, LONG, RECTL*, ULONG, SURFOBJ*, POINTL*, RECTL*, XLATEOBJ*);
LONG lMonoExpand2B(PDEV*, LONG, RECTL*, ULONG, SURFOBJ*, POINTL*, RECTL*, XLATEOBJ*);
LONG lMonoExpand2C(PDEV*, LONG, RECTL*, ULONG, SURFOBJ*, POINTL*, RECTL*, XLATEOBJ*);

LONG lSolidFill1(PDEV*, LONG, RECTL*, ULONG, ULONG, POINTL*);
LONG lMonoExpand1(PDEV*, LONG, RECTL*, ULONG, SURFOBJ*, POINTL*, RECTL*, XLATEOBJ*);
LONG lHostToScreen1(PDEV*, LONG, RECTL*, ULONG, SURFOBJ*, POINTL*, RECTL*, XLATEOBJ*);
LONG lScreenCopy1(PDEV*, LONG, RECTL*, ULONG, POINTL*, RECTL*);
