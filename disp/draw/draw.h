// GDI drawing shared by the drawing subsystems: the rectangle clipping helpers, the hand-over of
// a whole call to the graphics engine's renderer, and the processor copies between video memory
// and system-memory bitmaps.
#pragma once

#include "disp/pdev.h"

// Intersection of two rectangles into *prclResult (which may be prclB). FALSE when it is empty;
// when the horizontal overlap is already empty, top and bottom of the result are not written.
BOOL bRectIntersect(const RECTL* prclA, const RECTL* prclB, RECTL* prclResult);

// Intersects every rectangle of the list with *prclClip in place, keeps the non-empty results at
// the front in their order and returns how many there are.
ULONG cRectListIntersect(const RECTL* prclClip, RECTL* prcl, ULONG c);

// The whole call drawn by EngBitBlt over the same memory (device surfaces replaced by the
// frame-buffer aliases or by the system-memory bitmap of a device bitmap).
BOOL bBitBltFallback(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                     XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask,
                     BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);

// A frame-buffer alias laid over one surface in video memory with that surface's size, so that
// the renderer reaches every pixel of a device bitmap larger than the screen and nothing beyond
// it. Every user puts the screen's size back afterwards with vAliasesReset.
SURFOBJ* psoAliasOver(PDEV* ppdev, SURFOBJ* psoAlias, BYTE* pjBits, LONG cx, LONG cy);
void vAliasesReset(PDEV* ppdev);

// A top-down bitmap of the screen's format (over pvBits when given, else memory the engine
// allocates), associated with the device and locked; nullptr, with nothing left behind, on
// failure.
SURFOBJ* psoLockedBitmapCreate(PDEV* ppdev, SIZEL sizl, LONG lDelta, PVOID pvBits);

// Processor copies. Video-memory coordinates are pixels from pjVram (a device bitmap's point
// has its block position added). Both wait for the engine before touching video memory. The
// bitmap side is described only by pvScan0 and lDelta.
void vBitmapToScreen(PDEV* ppdev, SURFOBJ* psoSrc, const RECTL* prclVram, const POINTL* pptlSrc);
void vScreenToBitmap(PDEV* ppdev, SURFOBJ* psoTrg, const RECTL* prclTrg, const POINTL* pptlVram);

// Copies cRows rows of cjRow bytes, dword moves aligned to the target (bAlignTarget) or to the
// source; leaves both pointers at the start of the row after the last.
void vCopyRows(PDEV* ppdev, BYTE** ppjDst, LONG lDstStep, const BYTE** ppjSrc, LONG lSrcStep,
               ULONG cjRow, ULONG cRows, BOOL bAlignTarget);

// Device pixels into a 1 bpp engine bitmap (SRCCOPY with a colour-to-monochrome translation).
// Same arguments as the engine slots that take a source surface; 0 when drawn, non-zero when the
// translation or the row width cannot be done here and the caller must hand the call over.
ULONG ulScreenToMono(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, SURFOBJ* psoTrg, POINTL* pptlSrc,
                     RECTL* prclTrg, XLATEOBJ* pxlo);
