// Bit-block transfer: the decision between the engine routines and the graphics engine's own
// renderer, clip batching, the hand-over of whole calls, and the calls that translate onto it
// (DrvPaint) or always go to the renderer (DrvStrokePath).
#include "ddi/eng.h"
#include "disp/draw/draw.h"
#include "disp/draw/heap.h"
#include "disp/hw.h"

namespace {

// Modes 320 pixels wide are shown doubled; the engine routines do not draw in them.
constexpr LONG cxNoEngine = 320;

constexpr ULONG iSolidNone = 0xFFFFFFFF;

// One ENUMRECTS batch of 50 rectangles (804 bytes), on the stack.
constexpr ULONG cBatchRects = 50;
struct CLIPBATCH {
    ULONG c;
    RECTL arcl[cBatchRects];
};
static_assert(sizeof(CLIPBATCH) == 804, "CLIPBATCH");

inline SURFREC* psurfrecOf(SURFOBJ* pso) {
    return reinterpret_cast<SURFREC*>(pso->dhsurf);
}

inline BOOL bRopUsesPattern(ULONG rop3) {
    return (rop3 >> 4) != (rop3 & 0x0F);
}

inline BOOL bXlateTrivial(XLATEOBJ* pxlo) {
    return pxlo == nullptr || (pxlo->flXlate & XO_TRIVIAL) != 0;
}

inline void vSetDstOrg(PDEV* ppdev, SURFOBJ* pso) {
    VMBLOCK* pvmb = psurfrecOf(pso)->pvmb;
    ppdev->xDstOrg = pvmb->x;
    ppdev->yDstOrg = pvmb->y;
}

enum : ULONG {
    RT_SOLIDFILL,
    RT_MONOEXPAND,
    RT_HOSTTOSCREEN,
    RT_SCREENCOPY,
    RT_SCREENTOMONO,
};

// The routine chosen for a call and the arguments it is given besides the rectangles.
struct BLTROUTINE {
    ULONG iRoutine;
    PDEV* ppdev;
    ULONG rop4;
    ULONG iColor;
    SURFOBJ* pso; // the source, or the 1 bpp target of the monochrome conversion
    POINTL* pptlSrc;
    RECTL* prclTrg;
    XLATEOBJ* pxlo;
    POINTL* pptlBrush;
};

LONG lRoutine(const BLTROUTINE& rt, LONG c, RECTL* prcl) {
    PDEV* ppdev = rt.ppdev;
    switch (rt.iRoutine) {
    case RT_SOLIDFILL:
        return ppdev->pfnSolidFill(ppdev, c, prcl, rt.rop4, rt.iColor, rt.pptlBrush);
    case RT_MONOEXPAND:
        return ppdev->pfnMonoExpand(ppdev, c, prcl, rt.rop4, rt.pso, rt.pptlSrc, rt.prclTrg,
                                    rt.pxlo);
    case RT_HOSTTOSCREEN:
        return ppdev->pfnHostToScreen(ppdev, c, prcl, rt.rop4, rt.pso, rt.pptlSrc, rt.prclTrg,
                                      rt.pxlo);
    case RT_SCREENCOPY:
        return ppdev->pfnScreenCopy(ppdev, c, prcl, rt.rop4, rt.pptlSrc, rt.prclTrg);
    default:
        return LONG(
            ulScreenToMono(ppdev, c, prcl, rt.rop4, rt.pso, rt.pptlSrc, rt.prclTrg, rt.pxlo));
    }
}

// Feeds the clipped target rectangles to the routine. FALSE when it declined: the whole call,
// rectangles already drawn included, is then redrawn by the fallback.
BOOL bClipDispatch(const BLTROUTINE& rt, CLIPOBJ* pco, ULONG iDirection) {
    RECTL* prclTrg = rt.prclTrg;
    ULONG iComplexity = pco == nullptr ? ULONG(DC_TRIVIAL) : ULONG(pco->iDComplexity);
    if (iComplexity == DC_TRIVIAL) {
        return lRoutine(rt, 1, prclTrg) == 0;
    }
    if (iComplexity == DC_RECT) {
        RECTL rcl;
        if (!bRectIntersect(prclTrg, &pco->rclBounds, &rcl)) {
            return TRUE;
        }
        return lRoutine(rt, 1, &rcl) == 0;
    }
    CLIPBATCH batch;
    CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, iDirection, 0);
    BOOL bMore;
    do {
        bMore = CLIPOBJ_bEnum(pco, sizeof(batch), reinterpret_cast<ULONG*>(&batch));
        ULONG c = batch.c <= cBatchRects ? batch.c : cBatchRects;
        c = cRectListIntersect(prclTrg, batch.arcl, c);
        if (c > 0 && lRoutine(rt, LONG(c), batch.arcl) != 0) {
            return FALSE;
        }
    } while (bMore);
    return TRUE;
}

// A frame-buffer alias laid over one operand in video memory. The alias's size is the
// operand's, so the renderer reaches every pixel of a device bitmap larger than the screen and
// nothing beyond it; bBitBltFallback puts the screen's size back afterwards.
SURFOBJ* psoAliasOver(PDEV* ppdev, SURFOBJ* psoAlias, BYTE* pjBits, LONG cx, LONG cy) {
    psoAlias->pvScan0 = pjBits;
    psoAlias->lDelta = ppdev->lDelta;
    psoAlias->sizlBitmap.cx = cx;
    psoAlias->sizlBitmap.cy = cy;
    return psoAlias;
}

void vAliasesReset(PDEV* ppdev) {
    ppdev->psoFbAlias->sizlBitmap.cx = ppdev->cxVisible;
    ppdev->psoFbAlias->sizlBitmap.cy = ppdev->cyVisible;
    ppdev->psoFbAlias2->sizlBitmap.cx = ppdev->cxVisible;
    ppdev->psoFbAlias2->sizlBitmap.cy = ppdev->cyVisible;
}

// The graphics engine draws on system-memory bitmaps only; no alias is involved.
BOOL bEngineCall(PDEV* ppdev, SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                 XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo,
                 POINTL* pptlBrush, ROP4 rop4) {
    vCpuAccessBegin(ppdev);
    BOOL b = EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo,
                       pptlBrush, rop4);
    vCpuAccessEnd(ppdev);
    return b;
}

} // namespace

BOOL bBitBltFallback(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                     XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask,
                     BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
    PDEV* ppdev = PdevOf(psoTrg->iType != STYPE_BITMAP ? psoTrg : psoSrc);
    POINTL ptlZero = {0, 0};

    if (psoTrg->dhsurf != nullptr) {
        SURFREC* psurfrecTrg = psurfrecOf(psoTrg);
        if (psoTrg->iType == STYPE_DEVBITMAP && psurfrecTrg->iLocation == LOC_SYSTEM) {
            psoTrg = psurfrecTrg->pso;
        } else {
            psoTrg = psoAliasOver(ppdev, ppdev->psoFbAlias, psurfrecTrg->pvmb->pjBits,
                                  psurfrecTrg->cx, psurfrecTrg->cy);
        }
        if (psoSrc != nullptr && psoSrc->dhsurf != nullptr) {
            SURFREC* psurfrecSrc = psurfrecOf(psoSrc);
            if (psoSrc->iType == STYPE_DEVBITMAP && psurfrecSrc->iLocation == LOC_SYSTEM) {
                psoSrc = psurfrecSrc->pso;
            } else {
                LONG cx = prclTrg->right - prclTrg->left;
                LONG cy = prclTrg->bottom - prclTrg->top;
                RECTL rclSrc = {pptlSrc->x, pptlSrc->y, pptlSrc->x + cx, pptlSrc->y + cy};
                RECTL rcl;
                BYTE* pjBits = psurfrecSrc->pvmb->pjBits;
                // An overlapping copy keeps both operands over the same bits in the same
                // coordinates; a separate source is based at its first pixel.
                if (!bRectIntersect(&rclSrc, prclTrg, &rcl)) {
                    pjBits += pptlSrc->x * LONG(ppdev->cjPixel) + pptlSrc->y * ppdev->lDelta;
                    pptlSrc = &ptlZero;
                }
                psoSrc = psoAliasOver(ppdev, ppdev->psoFbAlias2, pjBits, pptlSrc->x + cx,
                                      pptlSrc->y + cy);
            }
        }
    } else {
        SURFREC* psurfrecSrc = psurfrecOf(psoSrc);
        if (psoSrc->iType == STYPE_DEVBITMAP && psurfrecSrc->iLocation == LOC_SYSTEM) {
            psoSrc = psurfrecSrc->pso;
        } else {
            psoSrc = psoAliasOver(ppdev, ppdev->psoFbAlias, psurfrecSrc->pvmb->pjBits,
                                  psurfrecSrc->cx, psurfrecSrc->cy);
        }
    }

    BOOL b = bEngineCall(ppdev, psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo,
                         pptlBrush, rop4);
    vAliasesReset(ppdev);
    return b;
}

extern "C" BOOL APIENTRY DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                                   XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                                   POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
    const ULONG rop3 = rop4 & 0xFF;
    POINTL ptlSrc;
    PDEV* ppdev = nullptr;
    BLTROUTINE rt = {};
    rt.rop4 = rop4;
    rt.prclTrg = prclTrg;
    rt.pxlo = pxlo;
    rt.pptlBrush = pptlBrush;
    ULONG iDirection = CD_ANY;

    // The whole call to the renderer, with the surfaces and source point as substituted so far.
    auto fallback = [&]() {
        return bBitBltFallback(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo,
                               pptlBrush, rop4);
    };
    auto engineCall = [&]() {
        return bEngineCall(ppdev, psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask,
                           pbo, pptlBrush, rop4);
    };

    if (psoSrc == nullptr) {
        // Fills.
        if ((rop4 >> 8) == rop3 && psurfrecOf(psoTrg)->iLocation == LOC_VIDEO) {
            ppdev = PdevOf(psoTrg);
            vSetDstOrg(ppdev, psoTrg);
            // The sixteen ROP3s of the destination alone are left to the graphics engine.
            if (ppdev->cxVisible == cxNoEngine || !bRopUsesPattern(rop3)) {
                return fallback();
            }
            if (pbo->iSolidColor == iSolidNone) {
                // No brush is ever realised (DrvRealizeBrush declines), so the engine asked for
                // one answers NULL and the renderer draws the pattern.
                if (pbo->pvRbrush == nullptr) {
                    BRUSHOBJ_pvGetRbrush(pbo);
                }
                return fallback();
            }
            rt.iRoutine = RT_SOLIDFILL;
            rt.ppdev = ppdev;
            rt.iColor = pbo->iSolidColor;
            if (!bClipDispatch(rt, pco, CD_ANY)) {
                return fallback();
            }
            return TRUE;
        }
    } else if (psoSrc->iType == STYPE_DEVBITMAP) {
        ppdev = PdevOf(psoSrc);
        if (ppdev->cxVisible == cxNoEngine) {
            return fallback();
        }
        SURFREC* psurfrecSrc = psurfrecOf(psoSrc);
        if (psurfrecSrc->iLocation == LOC_SYSTEM &&
            !(bXlateTrivial(pxlo) && bCountdownMoveBack(ppdev, psurfrecSrc))) {
            psoSrc = psurfrecSrc->pso;
            if (psoTrg->iType == STYPE_BITMAP) {
                return engineCall();
            }
        }
    }

    // General case.
    if (psoTrg->iType == STYPE_DEVBITMAP) {
        ppdev = PdevOf(psoTrg);
        if (ppdev->cxVisible == cxNoEngine) {
            return fallback();
        }
        SURFREC* psurfrecTrg = psurfrecOf(psoTrg);
        if (psurfrecTrg->iLocation == LOC_SYSTEM) {
            psoTrg = psurfrecTrg->pso;
            if (psoSrc == nullptr || psoSrc->iType == STYPE_BITMAP) {
                return engineCall();
            }
        }
    }
    if (psoSrc != nullptr && psoTrg->iType != STYPE_BITMAP && psoSrc->iType != STYPE_BITMAP) {
        // Both in video memory: the source point in the target's coordinates.
        VMBLOCK* pvmbSrc = psurfrecOf(psoSrc)->pvmb;
        VMBLOCK* pvmbTrg = psurfrecOf(psoTrg)->pvmb;
        ptlSrc.x = pptlSrc->x + pvmbSrc->x - pvmbTrg->x;
        ptlSrc.y = pptlSrc->y + pvmbSrc->y - pvmbTrg->y;
        pptlSrc = &ptlSrc;
        psoSrc = psoTrg;
    }
    SURFOBJ* psoWork = psoTrg->iType != STYPE_BITMAP ? psoTrg : psoSrc;
    ppdev = PdevOf(psoWork);
    vSetDstOrg(ppdev, psoWork);
    if (ppdev->cxVisible == cxNoEngine || (rop4 >> 8) != rop3) {
        return fallback();
    }
    rt.ppdev = ppdev;
    rt.pptlSrc = pptlSrc;

    if (psoTrg->iType == STYPE_BITMAP) {
        // Device pixels into an engine bitmap: only the conversion to monochrome is done here.
        if (ppdev->cjPixel > ppdev->cjMaxBltPixel || psoTrg->iBitmapFormat != BMF_1BPP ||
            rop3 != 0xCC || pxlo == nullptr || (pxlo->flXlate & XO_TO_MONO) == 0) {
            return fallback();
        }
        rt.iRoutine = RT_SCREENTOMONO;
        rt.pso = psoTrg;
    } else {
        if (bRopUsesPattern(rop3) || psoSrc == nullptr) {
            return fallback();
        }
        if (psoSrc->iType == STYPE_BITMAP) {
            if (psoSrc->iBitmapFormat == BMF_1BPP && ppdev->cjPixel <= ppdev->cjMaxBltPixel) {
                // The expansion reads its two colours from the translation table.
                if (ppdev->ulChipCode < CHIP_C || pxlo == nullptr || pxlo->pulXlate == nullptr) {
                    return fallback();
                }
                rt.iRoutine = RT_MONOEXPAND;
            } else {
                if (psoSrc->iBitmapFormat != ppdev->iBitmapFormat || !bXlateTrivial(pxlo)) {
                    return fallback();
                }
                rt.iRoutine = RT_HOSTTOSCREEN;
            }
            rt.pso = psoSrc;
        } else {
            if (!bXlateTrivial(pxlo)) {
                return fallback();
            }
            // Overlapping copies must read every pixel before they overwrite it.
            rt.iRoutine = RT_SCREENCOPY;
            iDirection =
                (pptlSrc->y < prclTrg->top ? 2u : 0u) + (pptlSrc->x < prclTrg->left ? 1u : 0u);
        }
    }
    if (!bClipDispatch(rt, pco, iDirection)) {
        return fallback();
    }
    return TRUE;
}

extern "C" BOOL APIENTRY DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                                  MIX mix) {
    // Indexed by a ROP2 code; index 0 serves code 16 once masked.
    static constexpr BYTE ajRop2ToRop3[17] = {0xFF, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                              0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};
    // Both bytes are masked: a background code above 16 would index past the table.
    ROP4 rop4 = ROP4(ajRop2ToRop3[(mix >> 8) & 0x0F]) << 8 | ajRop2ToRop3[mix & 0x0F];
    RECTL rclWhole = {0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
    RECTL* prcl = pco != nullptr ? &pco->rclBounds : &rclWhole;
    return DrvBitBlt(pso, nullptr, nullptr, pco, nullptr, prcl, nullptr, nullptr, pbo, pptlBrushOrg,
                     rop4);
}

extern "C" BOOL APIENTRY DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                                       BRUSHOBJ* pbo, POINTL* pptlBrushOrg, LINEATTRS* plineattrs,
                                       MIX mix) {
    SURFREC* psurfrec = psurfrecOf(pso);
    if (psurfrec->iLocation == LOC_SYSTEM) {
        return EngStrokePath(psurfrec->pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
    }
    PDEV* ppdev = PdevOf(pso);
    vSetDstOrg(ppdev, pso);
    SURFOBJ* psoAlias = ppdev->psoFbAlias;
    PVOID pvScan0 = psoAlias->pvScan0;
    psoAliasOver(ppdev, psoAlias, psurfrec->pvmb->pjBits, psurfrec->cx, psurfrec->cy);
    vCpuAccessBegin(ppdev);
    BOOL b = EngStrokePath(psoAlias, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
    vCpuAccessEnd(ppdev);
    psoAlias->pvScan0 = pvScan0;
    vAliasesReset(ppdev);
    return b;
}
