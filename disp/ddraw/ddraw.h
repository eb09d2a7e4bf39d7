// DirectDraw inside the driver: capabilities and heap, surfaces, lock, blit and flip, vertical
// blank and scan line, and the records the overlay works on.
#pragma once

#include "ddi/ddraw.h"
#include "disp/pdev.h"

// One overlay path's state. Two driver-wide instances: the panel's (iPath 1) and the second
// output's (iPath 2). The overlay code owns their meaning; the flip and CreateSurface touch the
// fields named where they do.
typedef struct _OVERLAYREC {
    LONG lSrcPitch;
    LONG lStepX; // source step per destination pixel, 4096 = 1:1
    LONG lStepY;
    LONG cxSrc;
    LONG cySrc;
    LONG cxDst;
    LONG cyDst;
    ULONG cBitsSrc;
    ULONG ulStart; // video-memory offset of the first source pixel, 8-byte aligned
    RECTL rclSrc;
    RECTL rclDst;
    LONG xPos;
    LONG yPos;
    LONG cxSrcVisible;
    ULONG ulClipOffset;
    ULONG iPath;
} OVERLAYREC;

enum : ULONG {
    OVL_PATH_PANEL = 1,
    OVL_PATH_OUTPUT = 2,
};

// The record of a path (OVL_PATH_PANEL or OVL_PATH_OUTPUT).
OVERLAYREC* povlRecord(ULONG iPath);
// Both records' position offsets back to (0, 0).
void vOverlayResetPositions();

// The device record behind a DirectDraw global object.
inline PDEV* PdevOf(PDD_DIRECTDRAW_GLOBAL lpDD) { return static_cast<PDEV*>(lpDD->dhpdev); }

// The engine is still working (status bit 0 or 2). One read, no waiting.
BOOL bDdEngineBusy(PDEV* ppdev);
// Waits until the engine is idle, by the interface the chip's engine has.
void vDdWaitEngineIdle(PDEV* ppdev);
// Vertical retrace is in progress now (input status 1, bit 3).
BOOL bInVerticalRetrace();

// Whether the flip that was last programmed has reached the screen; fp is the surface asked
// about, or 0xFFFFFFFF for any.
HRESULT hrFlipStatus(PDEV* ppdev, ULONG fp);

// Surface bits per pixel as the blit and shaping code see them: the screen's for a primary or a
// surface without a pixel format of its own.
ULONG cDdSurfaceBits(PDEV* ppdev, const DD_SURFACE_LOCAL* pslcl);

void vOverlayResetRegisters(BYTE* pjIoAlias, ULONG ulChipCode);
void vDdMeasureRefresh(PDEV* ppdev);
ULONG ulCurrentScanLine(PDEV* ppdev);

DWORD APIENTRY DdCanCreateSurface(PDD_CANCREATESURFACEDATA lpcc);
DWORD APIENTRY DdCreateSurface(PDD_CREATESURFACEDATA lpcs);
DWORD APIENTRY DdDestroySurface(PDD_DESTROYSURFACEDATA lpd);
DWORD APIENTRY DdUnlock(PDD_UNLOCKDATA lpu);
DWORD APIENTRY DdLock(PDD_LOCKDATA lpl);
DWORD APIENTRY DdMapMemory(PDD_MAPMEMORYDATA lpmm);
DWORD APIENTRY DdBlt2(PDD_BLTDATA lpb);
DWORD APIENTRY DdBlt3(PDD_BLTDATA lpb);
DWORD APIENTRY DdGetBltStatus(PDD_GETBLTSTATUSDATA lpgbs);
DWORD APIENTRY DdFlip(PDD_FLIPDATA lpf);
DWORD APIENTRY DdGetFlipStatus(PDD_GETFLIPSTATUSDATA lpgfs);
DWORD APIENTRY DdWaitForVerticalBlank(PDD_WAITFORVERTICALBLANKDATA lpwvb);
DWORD APIENTRY DdGetScanLine(PDD_GETSCANLINEDATA lpgsl);
