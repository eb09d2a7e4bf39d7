// DrvTextOut: opaque bands outside the background box by solid fill, the string composed into a
// monochrome buffer the size of the box, and that buffer expanded by the engine (opaque or
// transparent) once per batch of clip rectangles. Whatever the engine path would draw differently
// from the graphics engine goes to EngTextOut on the same memory.
#include "ddi/eng.h"
#include "disp/draw/draw.h"
#include "disp/hooks.h"
#include "disp/hw.h"
#include "disp/text/text.h"

namespace {

// Engine ROP4s: colour expansion with 0 bits left alone or painted, solid fill.
constexpr ULONG ROP4_TRANSPARENT = 0xCCAA;
constexpr ULONG ROP4_OPAQUE = 0xCCCC;
constexpr ULONG ROP4_PATCOPY = 0xF0F0;

// Flags under which the tiled class's glyphs write every byte of the box.
constexpr FLONG SO_TILES_BOX = SO_FLAG_DEFAULT_PLACEMENT | SO_ZERO_BEARINGS |
                               SO_CHAR_INC_EQUAL_BM_BASE | SO_MAXEXT_EQUAL_BM_SIDE;

// Clip batches for the expansion: an ENUMRECTS with room for 49 rectangles (788 bytes).
struct CLIPBATCH49 {
    ULONG c;
    RECTL arcl[49];
};
static_assert(sizeof(CLIPBATCH49) == 788, "expansion clip batch");

// For the opaque bands and the extra rectangles: room for 50 (804 bytes).
struct CLIPBATCH50 {
    ULONG c;
    RECTL arcl[50];
};
static_assert(sizeof(CLIPBATCH50) == 804, "fill clip batch");

// One glyph batch: the whole string when pgp is set, else the next STROBJ_bEnum batch. Returns
// whether more batches follow.
BOOL bNextGlyphBatch(STROBJ* pstro, ULONG* pc, GLYPHPOS** ppgp) {
    if (pstro->pgp != nullptr) {
        *pc = pstro->cGlyphs;
        *ppgp = pstro->pgp;
        return FALSE;
    }
    *pc = 0;
    *ppgp = nullptr;
    BOOL bMore = STROBJ_bEnum(pstro, pc, ppgp);
    if (*ppgp == nullptr) {
        *pc = 0;
    }
    return bMore;
}

// The string's pen steps by ulCharInc exactly where the compositor places glyphs by it.
BOOL bFixedPitch(const STROBJ* pstro) {
    return (iTextGlyphMode(pstro) & 1) != 0;
}

BOOL bRectEmpty(const RECTL* prcl) {
    return prcl->left >= prcl->right || prcl->top >= prcl->bottom;
}

BOOL bRectContains(const RECTL* prclOuter, const RECTL* prclInner) {
    return prclOuter->left <= prclInner->left && prclOuter->top <= prclInner->top &&
           prclOuter->right >= prclInner->right && prclOuter->bottom >= prclInner->bottom;
}

BOOL bSolidBrush(const BRUSHOBJ* pbo) {
    return pbo != nullptr && pbo->iSolidColor != 0xFFFFFFFFu;
}

// Whether the engine path draws what EngTextOut draws for these arguments. It paints with the
// brushes' solid colours, copies both colours (no mix), and paints the whole background box in
// the opaque colour; anything else would come out as a different picture.
BOOL bEngineDrawsLikeEngTextOut(const STROBJ* pstro, const RECTL* prclOpaque,
                                const BRUSHOBJ* pboFore, const BRUSHOBJ* pboOpaque, MIX mix) {
    if ((mix & 0xFF) != R2_COPYPEN || !bSolidBrush(pboFore)) {
        return FALSE;
    }
    if (prclOpaque != nullptr) {
        if (((mix >> 8) & 0xFF) != R2_COPYPEN || !bSolidBrush(pboOpaque) ||
            !bRectContains(prclOpaque, &pstro->rclBkGround)) {
            return FALSE;
        }
    }
    return TRUE;
}

// Solid fills of the extra rectangles (underlines, strike-outs; the list ends with an all-zero
// rectangle) in the text colour, through the clip. FALSE when the engine declines one.
BOOL bTextExtraRects(PDEV* ppdev, RECTL* prclExtra, ULONG iColor, CLIPOBJ* pco,
                     ULONG iDComplexity) {
    for (RECTL* prcl = prclExtra;
         prcl->left != 0 || prcl->top != 0 || prcl->right != 0 || prcl->bottom != 0; prcl++) {
        if (bRectEmpty(prcl)) {
            continue;
        }
        if (iDComplexity == DC_TRIVIAL) {
            if (ppdev->pfnSolidFill(ppdev, 1, prcl, ROP4_PATCOPY, iColor, nullptr) != 0) {
                return FALSE;
            }
        } else if (iDComplexity == DC_RECT) {
            RECTL rcl;
            if (bRectIntersect(&pco->rclBounds, prcl, &rcl) &&
                ppdev->pfnSolidFill(ppdev, 1, &rcl, ROP4_PATCOPY, iColor, nullptr) != 0) {
                return FALSE;
            }
        } else {
            CLIPBATCH50 ce;
            CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, 0);
            BOOL bMore;
            do {
                ce.c = 0;
                bMore = CLIPOBJ_bEnum(pco, sizeof(ce), reinterpret_cast<ULONG*>(&ce));
                const ULONG c = cRectListIntersect(prcl, ce.arcl, ce.c);
                if (c != 0 && ppdev->pfnSolidFill(ppdev, LONG(c), ce.arcl, ROP4_PATCOPY, iColor,
                                                  nullptr) != 0) {
                    return FALSE;
                }
            } while (bMore);
        }
    }
    return TRUE;
}

} // namespace

ULONG iTextGlyphMode(const STROBJ* pstro) {
    const FLONG fl = pstro->flAccel;
    if ((fl & SO_HORIZONTAL) == 0 || (fl & SO_REVERSED) != 0) {
        return 0;
    }
    const FLONG flTiled = SO_FLAG_DEFAULT_PLACEMENT | SO_ZERO_BEARINGS | SO_MAXEXT_EQUAL_BM_SIDE;
    const FLONG flPlaced = SO_FLAG_DEFAULT_PLACEMENT | SO_ZERO_BEARINGS;
    ULONG iMode = 0;
    if ((fl & flTiled) == flTiled) {
        iMode |= 4;
    }
    if ((fl & flPlaced) != flPlaced) {
        iMode |= 2;
    }
    if (pstro->ulCharInc != 0) {
        iMode |= 1;
    }
    return iMode;
}

void vClearMonoBuffer(ULONG* pulBuffer, ULONG cWords) {
    for (ULONG i = 0; i < cWords; i++) {
        pulBuffer[i] = 0;
    }
}

BOOL bGlyphsInsideBackground(STROBJ* pstro) {
    const RECTL& rclBk = pstro->rclBkGround;
    const BOOL bFixed = bFixedPitch(pstro);
    // The compositor writes wherever this check lets a glyph through, so it must see every glyph:
    // enumerate from the start whatever an earlier consumer left behind.
    if (pstro->pgp == nullptr) {
        STROBJ_vEnumStart(pstro);
    }
    BOOL bMore;
    do {
        ULONG c;
        GLYPHPOS* pgp;
        bMore = bNextGlyphBatch(pstro, &c, &pgp);
        if (c == 0) {
            continue;
        }
        // 64-bit: a pen far off the box plus a large origin must not wrap back inside.
        LONGLONG xPen = pgp->ptl.x;
        LONGLONG yPen = pgp->ptl.y;
        for (ULONG i = 0; i < c; i++, pgp++) {
            if (!bFixed) {
                xPen = pgp->ptl.x;
                yPen = pgp->ptl.y;
            }
            if (pgp->pgdf == nullptr || pgp->pgdf->pgb == nullptr) {
                return FALSE;
            }
            const GLYPHBITS* pgb = pgp->pgdf->pgb;
            const LONGLONG cx = pgb->sizlBitmap.cx;
            const LONGLONG cy = pgb->sizlBitmap.cy;
            if (cx < 0 || cy < 0) {
                return FALSE;
            }
            const LONGLONG x = xPen + pgb->ptlOrigin.x;
            const LONGLONG y = yPen + pgb->ptlOrigin.y;
            if (x + cx > rclBk.right || x < rclBk.left || y + cy > rclBk.bottom || y < rclBk.top) {
                return FALSE;
            }
            if (bFixed) {
                xPen += pstro->ulCharInc;
            }
        }
    } while (bMore);
    return TRUE;
}

void vTextOpaqueClipped(PDEV* ppdev, ULONG c, RECTL* prclBands, ULONG iColor, CLIPOBJ* pco) {
    if (pco->iDComplexity == DC_RECT) {
        RECTL arcl[4];
        for (ULONG i = 0; i < c; i++) {
            arcl[i] = prclBands[i];
        }
        const ULONG cKept = cRectListIntersect(&pco->rclBounds, arcl, c);
        if (cKept != 0) {
            ppdev->pfnSolidFill(ppdev, LONG(cKept), arcl, ROP4_PATCOPY, iColor, nullptr);
        }
        return;
    }

    const LONG yFirst = prclBands[0].top;
    const LONG yLast = prclBands[c - 1].bottom;
    CLIPBATCH50 ce;
    CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_RIGHTDOWN, 0);
    BOOL bMore;
    do {
        ce.c = 0;
        bMore = CLIPOBJ_bEnum(pco, sizeof(ce), reinterpret_cast<ULONG*>(&ce));
        for (ULONG j = 0; j < ce.c; j++) {
            const RECTL* prclClip = &ce.arcl[j];
            if (prclClip->top >= yLast) {
                return; // rectangles come top to bottom: the rest lie lower still
            }
            if (prclClip->bottom <= yFirst) {
                continue;
            }
            RECTL arcl[4];
            ULONG cFill = 0;
            for (ULONG i = 0; i < c; i++) {
                if (bRectIntersect(prclClip, &prclBands[i], &arcl[cFill])) {
                    cFill++;
                }
            }
            if (cFill != 0) {
                ppdev->pfnSolidFill(ppdev, LONG(cFill), arcl, ROP4_PATCOPY, iColor, nullptr);
            }
        }
    } while (bMore);
}

BOOL bTextOutMono(PDEV* ppdev, STROBJ* pstro, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                  BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque) {
    const ULONG iDComplexity = pco == nullptr ? ULONG(DC_TRIVIAL) : ULONG(pco->iDComplexity);
    RECTL* prclBk = &pstro->rclBkGround;
    // An empty box has nothing for the expansion to draw (the engine takes no empty rectangle);
    // the graphics engine paints the opaque rectangle of such a call.
    if (bRectEmpty(prclBk)) {
        return FALSE;
    }

    // Buffer geometry, in 64 bits so that no edge near the coordinate limits wraps.
    const LONGLONG cjRow64 = (((LONGLONG(prclBk->right) + 31) & ~LONGLONG(31)) -
                              (LONGLONG(prclBk->left) & ~LONGLONG(31))) /
                             8;
    const LONGLONG cyBox64 = LONGLONG(prclBk->bottom) - prclBk->top;
    if (cjRow64 > 0x7FFF || cyBox64 > 0x7FFF) {
        return FALSE;
    }
    const ULONG cjRow = ULONG(cjRow64);
    const ULONG cjBuffer = cjRow * ULONG(cyBox64);
    BYTE* pjBuffer;
    BOOL bAllocated = FALSE;
    if (cjBuffer < TEXT_HOST_BUFFER_BYTES) {
        pjBuffer = static_cast<BYTE*>(ppdev->pvHostBuffer);
    } else {
        pjBuffer = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, cjBuffer, HLV_POOL_TAG));
        if (pjBuffer == nullptr) {
            return FALSE;
        }
        bAllocated = TRUE;
    }

    const ULONG iGlyphMode = iTextGlyphMode(pstro);
    ULONG rop4 = ROP4_TRANSPARENT;
    ULONG aulColors[2] = {0, pboFore->iSolidColor};

    if (prclOpaque != nullptr) {
        rop4 = ROP4_OPAQUE;
        aulColors[0] = pboOpaque->iSolidColor;
        // The opaque rectangle outside the box, top to bottom; the expansion paints the rest.
        RECTL arclBands[4];
        ULONG cBands = 0;
        const RECTL& op = *prclOpaque;
        const RECTL& bk = *prclBk;
        if (bk.top > op.top) {
            arclBands[cBands++] = RECTL{op.left, op.top, op.right, bk.top};
        }
        if (bk.left > op.left) {
            arclBands[cBands++] = RECTL{op.left, bk.top, bk.left, bk.bottom};
        }
        if (bk.right < op.right) {
            arclBands[cBands++] = RECTL{bk.right, bk.top, op.right, bk.bottom};
        }
        if (bk.bottom < op.bottom) {
            arclBands[cBands++] = RECTL{op.left, bk.bottom, op.right, op.bottom};
        }
        if (cBands != 0) {
            if (iDComplexity == DC_TRIVIAL) {
                ppdev->pfnSolidFill(ppdev, LONG(cBands), arclBands, ROP4_PATCOPY, aulColors[0],
                                    nullptr);
            } else {
                vTextOpaqueClipped(ppdev, cBands, arclBands, aulColors[0], pco);
            }
        }
    }

    // Only a tiled string whose cells tile the box writes every byte the expansion reads. Any
    // other string is ORed into the buffer, which may hold an earlier string's bits.
    if ((iGlyphMode & 4) == 0 || (pstro->flAccel & SO_TILES_BOX) != SO_TILES_BOX) {
        vClearMonoBuffer(reinterpret_cast<ULONG*>(pjBuffer), cjBuffer / 4);
    }

    BOOL bResult = FALSE;
    if (bGlyphsInsideBackground(pstro)) {
        SURFOBJ soBuffer{};
        soBuffer.pvScan0 = pjBuffer;
        soBuffer.lDelta = LONG(cjRow);
        XLATEOBJ xlo{};
        xlo.pulXlate = aulColors;
        POINTL ptlSrc = {0, 0};

        RECTL rclClip = *prclBk;
        BOOL bVisible = TRUE;
        if (iDComplexity == DC_RECT) {
            bVisible = bRectIntersect(&pco->rclBounds, prclBk, &rclClip);
        }

        bResult = TRUE;
        BOOL bLaterBatch = FALSE;
        if (pstro->pgp == nullptr) {
            STROBJ_vEnumStart(pstro);
        }
        BOOL bMore;
        do {
            ULONG c;
            GLYPHPOS* pgp;
            bMore = bNextGlyphBatch(pstro, &c, &pgp);
            const BOOL bLast = !bMore;
            // An empty batch composes nothing, but when it is the last one the buffer is
            // complete and still has to be expanded.
            if (c == 0 && !bLast) {
                continue;
            }
            if (iDComplexity == DC_TRIVIAL || iDComplexity == DC_RECT) {
                if (!bVisible) {
                    continue;
                }
                vGlyphCompose(pgp, c, pjBuffer, cjRow, pstro->ulCharInc, prclBk, prclOpaque,
                              iGlyphMode, &rclClip, prclExtra, bLaterBatch);
                if (bLast && ppdev->pfnMonoExpand(ppdev, 1, &rclClip, rop4, &soBuffer, &ptlSrc,
                                                  prclBk, &xlo) != 0) {
                    bResult = FALSE;
                }
            } else {
                // Composing a batch again gives the same buffer, so the batch is composed
                // before each expansion of the clip batch it is drawn through.
                CLIPBATCH49 ce;
                CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, 0);
                BOOL bMoreClip;
                do {
                    ce.c = 0;
                    bMoreClip = CLIPOBJ_bEnum(pco, sizeof(ce), reinterpret_cast<ULONG*>(&ce));
                    const ULONG cRects = cRectListIntersect(prclBk, ce.arcl, ce.c);
                    if (cRects == 0) {
                        continue;
                    }
                    vGlyphCompose(pgp, c, pjBuffer, cjRow, pstro->ulCharInc, prclBk, prclOpaque,
                                  iGlyphMode, ce.arcl, prclExtra, bLaterBatch);
                    if (bLast && ppdev->pfnMonoExpand(ppdev, LONG(cRects), ce.arcl, rop4, &soBuffer,
                                                      &ptlSrc, prclBk, &xlo) != 0) {
                        bResult = FALSE;
                        break;
                    }
                } while (bMoreClip);
            }
            bLaterBatch = TRUE;
        } while (bMore && bResult);

        // Drawn after the expansion, which would paint over them in the opaque colour.
        if (bResult && prclExtra != nullptr) {
            bResult = bTextExtraRects(ppdev, prclExtra, aulColors[1], pco, iDComplexity);
        }
    }

    if (bAllocated) {
        EngFreeMem(pjBuffer);
    }
    return bResult;
}

extern "C" BOOL APIENTRY DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco,
                                    RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore,
                                    BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
    PDEV* ppdev = PdevOf(pso);
    SURFREC* psurfrec = reinterpret_cast<SURFREC*>(pso->dhsurf);

    if (psurfrec->iLocation == LOC_SYSTEM) {
        vCpuAccessBegin(ppdev);
        const BOOL b = EngTextOut(psurfrec->pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore,
                                  pboOpaque, pptlOrg, mix);
        vCpuAccessEnd(ppdev);
        return b;
    }

    VMBLOCK* pvmb = psurfrec->pvmb;
    ppdev->xDstOrg = pvmb->x;
    ppdev->yDstOrg = pvmb->y;
    if (ppdev->cjPixel != ppdev->cjTextPuntPixel &&
        bEngineDrawsLikeEngTextOut(pstro, prclOpaque, pboFore, pboOpaque, mix) &&
        bTextOutMono(ppdev, pstro, pco, prclExtra, prclOpaque, pboFore, pboOpaque)) {
        return TRUE;
    }

    SURFOBJ* psoAlias = ppdev->psoFbAlias;
    PVOID pvScan0 = psoAlias->pvScan0;
    psoAlias->pvScan0 = pvmb->pjBits;
    vCpuAccessBegin(ppdev);
    vWaitEngineIdle(ppdev);
    const BOOL b = EngTextOut(psoAlias, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque,
                              pptlOrg, mix);
    vCpuAccessEnd(ppdev);
    psoAlias->pvScan0 = pvScan0;
    return b;
}

// Text output keeps no hardware state across a mode switch.
void vTextAssertMode(PDEV* /*ppdev*/, BOOL /*bEnable*/) {}
