// Stand-ins for the entry points and lifecycle hooks of subsystems that are not built yet. Each
// declines or succeeds in the way the interface allows, so that a device comes up and draws
// correctly (through the graphics engine's own renderers) before acceleration exists. Every one of
// them is replaced by its subsystem; delete it from here when that lands.
//
// Entry points:
//   DrvCopyBits, DrvTextOut, DrvStrokePath, DrvPaint, DrvBitBlt
//       hand the whole call to the engine's renderer (EngCopyBits, EngTextOut, EngStrokePath,
//       EngPaint, EngBitBlt) with the primary surface replaced by its frame-buffer alias, inside
//       vCpuAccessBegin/vCpuAccessEnd. No device bitmap exists yet (DrvCreateDeviceBitmap
//       declines), so any other device-managed surface is refused with FALSE.
//   DrvMovePointer            does nothing (the engine draws the pointer).
//   DrvSetPointerShape        SPS_DECLINE.
//   DrvDitherColor            DCR_SOLID: the engine uses the nearest solid colour.
//   DrvRealizeBrush           FALSE: no realised brushes.
//   DrvCreateDeviceBitmap     0: the engine keeps every bitmap itself.
//   DrvDeleteDeviceBitmap     nothing (no device bitmap is ever made).
//   DrvEscape                 0: not supported.
//   DrvSynchronizeSurface     nothing.
//   DrvGetDirectDrawInfo, DrvEnableDirectDraw   FALSE: no DirectDraw.
//   DrvDisableDirectDraw      nothing.
//
// Lifecycle hooks (disp/hooks.h):
//   bHeapInit, vHeapTerm      MINIMAL HEAP: only the screen's block record (pvmbScreen) and an
//                             empty block list; the off-screen heap replaces both.
//   bHeapAssertMode, bEvictAll, bBrushCacheInit, bDdInit      TRUE, nothing done.
//   vBrushCacheAssertMode, vDdTerm, vDdAssertMode, vPointerAssertMode, vTextAssertMode   nothing.
//   bOutputConfigApply        FALSE: no second output is ever configured.
#include "ddi/eng.h"
#include "disp/hooks.h"
#include "disp/hw.h"

namespace {

// The engine's renderers cannot draw on a device surface; the screen is drawn through its alias.
// NULL for a device-managed surface that is not the screen.
SURFOBJ* psoForEngine(SURFOBJ* pso, PDEV** pppdev) {
    if (pso == nullptr || pso->iType == STYPE_BITMAP) {
        return pso;
    }
    PDEV* ppdev = PdevOf(pso);
    if (pso->dhsurf != reinterpret_cast<DHSURF>(ppdev->psurfrecScreen)) {
        return nullptr;
    }
    *pppdev = ppdev;
    return ppdev->psoFbAlias;
}

// Both operands resolved, or FALSE when one of them cannot be handed over.
BOOL bResolve(SURFOBJ** ppsoA, SURFOBJ** ppsoB, PDEV** pppdev) {
    SURFOBJ* psoA = psoForEngine(*ppsoA, pppdev);
    SURFOBJ* psoB = psoForEngine(*ppsoB, pppdev);
    if ((*ppsoA != nullptr && psoA == nullptr) || (*ppsoB != nullptr && psoB == nullptr)) {
        return FALSE;
    }
    *ppsoA = psoA;
    *ppsoB = psoB;
    return TRUE;
}

inline void vBegin(PDEV* ppdev) {
    if (ppdev != nullptr) {
        vCpuAccessBegin(ppdev);
    }
}
inline void vEnd(PDEV* ppdev) {
    if (ppdev != nullptr) {
        vCpuAccessEnd(ppdev);
    }
}

} // namespace

extern "C" BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                          XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask,
                          BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
    PDEV* ppdev = nullptr;
    if (!bResolve(&psoTrg, &psoSrc, &ppdev)) {
        return FALSE;
    }
    vBegin(ppdev);
    BOOL b = EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo,
                       pptlBrush, rop4);
    vEnd(ppdev);
    return b;
}

extern "C" BOOL DrvCopyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            RECTL* prclDst, POINTL* pptlSrc) {
    PDEV* ppdev = nullptr;
    if (!bResolve(&psoDst, &psoSrc, &ppdev)) {
        return FALSE;
    }
    vBegin(ppdev);
    BOOL b = EngCopyBits(psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc);
    vEnd(ppdev);
    return b;
}

extern "C" BOOL DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco,
                           RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore,
                           BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
    PDEV* ppdev = nullptr;
    SURFOBJ* psoNone = nullptr;
    if (!bResolve(&pso, &psoNone, &ppdev)) {
        return FALSE;
    }
    vBegin(ppdev);
    BOOL b =
        EngTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
    vEnd(ppdev);
    return b;
}

extern "C" BOOL DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                              BRUSHOBJ* pbo, POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
    PDEV* ppdev = nullptr;
    SURFOBJ* psoNone = nullptr;
    if (!bResolve(&pso, &psoNone, &ppdev)) {
        return FALSE;
    }
    vBegin(ppdev);
    BOOL b = EngStrokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
    vEnd(ppdev);
    return b;
}

extern "C" BOOL DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
    PDEV* ppdev = nullptr;
    SURFOBJ* psoNone = nullptr;
    if (!bResolve(&pso, &psoNone, &ppdev)) {
        return FALSE;
    }
    vBegin(ppdev);
    BOOL b = EngPaint(pso, pco, pbo, pptlBrushOrg, mix);
    vEnd(ppdev);
    return b;
}

extern "C" void DrvMovePointer(SURFOBJ* /*pso*/, LONG /*x*/, LONG /*y*/, RECTL* /*prcl*/) {}

extern "C" ULONG DrvSetPointerShape(SURFOBJ* /*pso*/, SURFOBJ* /*psoMask*/, SURFOBJ* /*psoColor*/,
                                    XLATEOBJ* /*pxlo*/, LONG /*xHot*/, LONG /*yHot*/, LONG /*x*/,
                                    LONG /*y*/, RECTL* /*prcl*/, FLONG /*fl*/) {
    return SPS_DECLINE;
}

extern "C" ULONG DrvDitherColor(DHPDEV /*dhpdev*/, ULONG /*iMode*/, ULONG /*rgb*/, ULONG* /*pul*/) {
    return DCR_SOLID;
}

extern "C" BOOL DrvRealizeBrush(BRUSHOBJ* /*pbo*/, SURFOBJ* /*psoTarget*/, SURFOBJ* /*psoPattern*/,
                                SURFOBJ* /*psoMask*/, XLATEOBJ* /*pxlo*/, ULONG /*iHatch*/) {
    return FALSE;
}

extern "C" HBITMAP DrvCreateDeviceBitmap(DHPDEV /*dhpdev*/, SIZEL /*sizl*/, ULONG /*iFormat*/) {
    return nullptr;
}

extern "C" void DrvDeleteDeviceBitmap(DHSURF /*dhsurf*/) {}

extern "C" ULONG DrvEscape(SURFOBJ* /*pso*/, ULONG /*iEsc*/, ULONG /*cjIn*/, PVOID /*pvIn*/,
                           ULONG /*cjOut*/, PVOID /*pvOut*/) {
    return 0;
}

extern "C" void DrvSynchronizeSurface(SURFOBJ* /*pso*/, RECTL* /*prcl*/, FLONG /*fl*/) {}

extern "C" BOOL DrvGetDirectDrawInfo(DHPDEV /*dhpdev*/, DD_HALINFO* /*pHalInfo*/,
                                     DWORD* /*pdwNumHeaps*/, VIDEOMEMORY* /*pvmList*/,
                                     DWORD* /*pdwNumFourCCCodes*/, DWORD* /*pdwFourCC*/) {
    return FALSE;
}

extern "C" BOOL DrvEnableDirectDraw(DHPDEV /*dhpdev*/, DD_CALLBACKS* /*pCallBacks*/,
                                    DD_SURFACECALLBACKS* /*pSurfaceCallBacks*/,
                                    DD_PALETTECALLBACKS* /*pPaletteCallBacks*/) {
    return FALSE;
}

extern "C" void DrvDisableDirectDraw(DHPDEV /*dhpdev*/) {}

// MINIMAL HEAP, replaced by the off-screen heap: the screen's block record and an empty list.
BOOL bHeapInit(PDEV* ppdev) {
    ppdev->pvNodeChunks = nullptr;
    ppdev->pvmbFreeNodes = nullptr;
    auto* pvmb = static_cast<VMBLOCK*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(VMBLOCK), HLV_POOL_TAG));
    if (pvmb == nullptr) {
        return FALSE;
    }
    pvmb->x = 0;
    pvmb->y = 0;
    pvmb->cx = ppdev->cxVisible;
    pvmb->cy = ppdev->cyVisible;
    pvmb->pjBits = ppdev->pjVram;
    ppdev->pvmbScreen = pvmb;
    ppdev->vmbHead.iState = VMB_HEAD;
    ppdev->vmbHead.pvmbNext = &ppdev->vmbHead;
    ppdev->vmbHead.pvmbPrev = &ppdev->vmbHead;
    return TRUE;
}

// MINIMAL HEAP, replaced by the off-screen heap.
void vHeapTerm(PDEV* ppdev) {
    if (ppdev->pvmbScreen != nullptr) {
        EngFreeMem(ppdev->pvmbScreen);
        ppdev->pvmbScreen = nullptr;
    }
}

BOOL bHeapAssertMode(PDEV* /*ppdev*/, BOOL /*bEnable*/) {
    return TRUE;
}
BOOL bEvictAll(PDEV* /*ppdev*/) {
    return TRUE;
}
BOOL bBrushCacheInit(PDEV* /*ppdev*/) {
    return TRUE;
}
void vBrushCacheAssertMode(PDEV* /*ppdev*/, BOOL /*bEnable*/) {}
BOOL bDdInit(PDEV* /*ppdev*/) {
    return TRUE;
}
void vDdTerm(PDEV* /*ppdev*/) {}
void vDdAssertMode(PDEV* /*ppdev*/, BOOL /*bEnable*/) {}
void vPointerAssertMode(PDEV* /*ppdev*/, BOOL /*bEnable*/) {}
void vTextAssertMode(PDEV* /*ppdev*/, BOOL /*bEnable*/) {}
BOOL bOutputConfigApply(PDEV* /*ppdev*/) {
    return FALSE;
}
