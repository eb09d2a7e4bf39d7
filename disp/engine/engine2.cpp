// Engine routines for CHIP_B and CHIP_C: pixel format in the command word (7xxxxxxx), bit offset
// of monochrome data in +0x20; 24-bit pixels are always drawn as bytes.
#include "disp/engine/engcommon.h"

namespace {

// Pixel format field of the command word: 24-bit pixels travel as bytes.
inline ULONG ulFormat2(ULONG cjPixel) {
    return cjPixel == 2 ? 2 : 1;
}

} // namespace

LONG lSolidFill2(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, ULONG iColor, POINTL*) {
    ULONG p = ulFormat2(ppdev->cjPixel);
    ULONG code = ulEngineCode(rop4);
    ULONG ulColor = p == 2 ? (iColor & 0xFFFF) * 0x00010001u : (iColor & 0xFF) * 0x01010101u;
    // Codes 0, 5, 10 and 15 do not use the colour and must not name it as the source.
    ULONG s = code % 5 == 0 ? 0 : 0x08;
    vWaitEngineIdle(ppdev);
    MmioWrite32(ppdev, 0x04, 0x70000000 | code << 16 | p << 8 | s);
    MmioWrite32(ppdev, 0x14, ULONG(ppdev->lDelta) << 16);
    MmioWrite32(ppdev, 0x1C, 0xFFFFFFFF);
    MmioWrite32(ppdev, 0x0C, ulColor);

    bool bRgb = ppdev->cjPixel == 3;
    bool bGrey =
        (iColor & 0xFF) == ((iColor >> 8) & 0xFF) && (iColor & 0xFF) == ((iColor >> 16) & 0xFF);
    for (; c > 0; --c, ++prcl) {
        LONG cx = prcl->right - prcl->left;
        LONG cy = prcl->bottom - prcl->top;
        LONG cj = bRgb ? cx * 3 : cx;
        if (!bRgb || (bGrey && cj <= ENG_MAX_ROW)) {
            vWaitEngineIdle(ppdev);
            MmioWrite32(ppdev, 0x30, ULONG(cy) << 16 | ULONG(cj));
            MmioWrite32(ppdev, 0x2C, ulPixelOffset(ppdev, prcl->left, prcl->top));
            continue;
        }
        // Other 24-bit colours: copy a line of the colour from the scratch area to each row.
        vBuildColorLine(ppdev, iColor, cj);
        vWaitEngineIdle(ppdev);
        MmioWrite32(ppdev, 0x04, 0x70000100 | code << 16);
        MmioWrite32(ppdev, 0x14, ULONG(ppdev->lDelta) << 16);
        MmioWrite32(ppdev, 0x24, ulScratchOffset(ppdev));
        for (LONG y = prcl->top; y < prcl->bottom; ++y) {
            vCopyColorLine(ppdev, ulPixelOffset(ppdev, prcl->left, y), cj);
        }
    }
    return 0;
}

LONG lScreenCopy2(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, POINTL* pptlSrc, RECTL* prclTrg) {
    ULONG p = ulFormat2(ppdev->cjPixel);
    ULONG code = ulEngineCode(rop4);
    LONG dx = pptlSrc->x - prclTrg->left;
    LONG dy = pptlSrc->y - prclTrg->top;
    vWaitEngineIdle(ppdev);
    MmioWrite32(ppdev, 0x14, ULONG(ppdev->lDelta) * 0x00010001u);
    MmioWrite32(ppdev, 0x20, 0);

    bool bBackwards = bCopyBackwards(prclTrg, pptlSrc);
    MmioWrite32(ppdev, 0x04, (bBackwards ? 0x70000013 : 0x70000000) | code << 16 | p << 8);

    // Forwards the left part goes first only when the copy moves left, backwards the right part
    // only when it moves right: each part is then read before the other overwrites it.
    bool bLeftFirst = bBackwards ? !(prclTrg->left > pptlSrc->x) : prclTrg->left < pptlSrc->x;
    // Width units: pixels, or bytes at 24 bpp.
    LONG cjUnit = p == 1 ? 1 : 2;
    for (; c > 0; --c, ++prcl) {
        LONG n = (prcl->right - prcl->left) * LONG(ppdev->cjPixel) / cjUnit;
        ULONG cyRect = ULONG(prcl->bottom - prcl->top);
        // Byte offsets of the rectangle's row starts in target and source.
        ULONG ulTrgTop = ulPixelOffset(ppdev, prcl->left, prcl->top);
        ULONG ulSrcTop = ulPixelOffset(ppdev, prcl->left + dx, prcl->top + dy);
        ULONG ulTrgBottom = ulPixelOffset(ppdev, prcl->left, prcl->bottom - 1);
        ULONG ulSrcBottom = ulPixelOffset(ppdev, prcl->left + dx, prcl->bottom - 1 + dy);
        ULONG cParts = cRowParts(n);
        for (ULONG k = 0; k < cParts; ++k) {
            LONG xPart;
            LONG cxPart;
            vRowPart(n, bBackwards, bLeftFirst ? k : cParts - 1 - k, &xPart, &cxPart);
            ULONG ulSrc;
            ULONG ulTrg;
            if (bBackwards) {
                // The last byte of the part's bottom-right pixel at 24 bpp (unit = byte), the
                // first byte of that pixel otherwise.
                ULONG cjLast = ULONG((xPart + cxPart - 1) * cjUnit);
                ulTrg = ulTrgBottom + cjLast;
                ulSrc = ulSrcBottom + cjLast;
            } else {
                ulTrg = ulTrgTop + ULONG(xPart * cjUnit);
                ulSrc = ulSrcTop + ULONG(xPart * cjUnit);
            }
            vWaitEngineIdle(ppdev);
            MmioWrite32(ppdev, 0x30, cyRect << 16 | ULONG(cxPart));
            MmioWrite32(ppdev, 0x24, ulSrc);
            MmioWrite32(ppdev, 0x2C, ulTrg);
        }
    }
    return 0;
}

namespace {

LONG lHostToScreen2(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, SURFOBJ* psoSrc, POINTL* pptlSrc,
                    RECTL* prclTrg, bool bLimited) {
    ULONG p = ulFormat2(ppdev->cjPixel);
    ULONG code = ulEngineCode(rop4);
    for (; c > 0; --c, ++prcl) {
        auto [cx, cy, sx, sy] = srSource(prcl, pptlSrc, prclTrg);
        ULONG cj = ULONG(cx) * ppdev->cjPixel;
        if (bLimited && cj > ENG_MAX_ROW) {
            return -1;
        }
        vWaitEngineIdle(ppdev);
        ULONG ulPitch = ULONG(ppdev->lDelta) << 16;
        if (bLimited) {
            ulPitch |= (cj + 3) & ~3u;
        }
        MmioWrite32(ppdev, 0x14, ulPitch);
        MmioWrite32(ppdev, 0x20, 0);
        MmioWrite32(ppdev, 0x24, 0);
        if (ppdev->cjPixel == 3) {
            MmioWrite32(ppdev, 0x04, 0x70000180 | code << 16);
            MmioWrite32(ppdev, 0x30, (ULONG(cy) << 16) + ULONG(cx * 3));
        } else {
            MmioWrite32(ppdev, 0x04, 0x70000080 | code << 16 | p << 8);
            MmioWrite32(ppdev, 0x30, (ULONG(cy) << 16) + ULONG(cx));
        }
        MmioWrite32(ppdev, 0x2C, ulPixelOffset(ppdev, prcl->left, prcl->top));
        vSendHostRows(ppdev, pjSourcePixel(psoSrc, sx, sy, ppdev->cjPixel), psoSrc->lDelta, cy, cj);
    }
    return 0;
}

LONG lMonoExpand2(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, SURFOBJ* psoSrc, POINTL* pptlSrc,
                  RECTL* prclTrg, XLATEOBJ* pxlo, bool bBracket) {
    if (ppdev->cjPixel == 3) {
        return -1; // this engine does not expand to 24-bit pixels
    }
    ULONG p = ppdev->cjPixel;
    vWaitEngineIdle(ppdev);
    ULONG fg = ulReplicateColor(p, pxlo->pulXlate[1]);
    ULONG bg = ulReplicateColor(p, pxlo->pulXlate[0]);
    MmioWrite32(ppdev, 0x0C, fg);
    MmioWrite32(ppdev, 0x10, bg);
    MmioWrite32(ppdev, 0x14, ULONG(ppdev->lDelta) * 0x00010001u);

    // At 8 bpp monochrome rows go straight to the host data window; at 16 bpp the engine reads
    // them from the scratch area.
    ULONG ulCommand;
    if (rop4 == 0xCCAA) {
        ulCommand = (p == 1 ? 0x700C00C4 : 0x700C0044) | p << 8;
    } else {
        ulCommand = (p == 1 ? 0x700000C0 : 0x70000040) | ulEngineCode(rop4) << 16 | p << 8;
    }
    for (; c > 0; --c, ++prcl) {
        auto [cx, cy, sx, sy] = srSource(prcl, pptlSrc, prclTrg);
        ULONG phase = ULONG(sx) & 7;
        ULONG cjRow = (phase + ULONG(cx) + 7) / 8;
        const BYTE* pjRow = pjSourceMono(psoSrc, sx, sy);
        vWaitEngineIdle(ppdev);
        MmioWrite32(ppdev, 0x20, phase);
        MmioWrite32(ppdev, 0x30, 0x10000 + ULONG(cx));
        if (p == 1) {
            MmioWrite32(ppdev, 0x24, 0);
            MmioWrite32(ppdev, 0x04, ulCommand);
            for (LONG y = 0; y < cy; ++y, pjRow += psoSrc->lDelta) {
                vWaitEngineIdle(ppdev);
                MmioWrite32(ppdev, 0x2C, ulPixelOffset(ppdev, prcl->left, prcl->top + y));
                vWaitHostDataReady(ppdev);
                // The last value is padded with zeros, never with bytes past the row.
                vSendHostRow(ppdev, pjRow, cjRow);
            }
        } else {
            if (bBracket) {
                vCpuAccessBegin(ppdev);
            }
            MmioWrite32(ppdev, 0x04, ulCommand);
            MmioWrite32(ppdev, 0x24, ulScratchOffset(ppdev));
            for (LONG y = 0; y < cy; ++y, pjRow += psoSrc->lDelta) {
                vWaitEngineIdle(ppdev);
                vCopyToVram(ppdev->pjScratch, pjRow, cjRow);
                vWaitEngineIdle(ppdev);
                MmioWrite32(ppdev, 0x2C, ulPixelOffset(ppdev, prcl->left, prcl->top + y));
            }
            if (bBracket) {
                vCpuAccessEnd(ppdev);
            }
        }
    }
    return 0;
}

} // namespace

LONG lHostToScreen2B(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, SURFOBJ* psoSrc, POINTL* pptlSrc,
                     RECTL* prclTrg, XLATEOBJ*) {
    return lHostToScreen2(ppdev, c, prcl, rop4, psoSrc, pptlSrc, prclTrg, false);
}

LONG lHostToScreen2C(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, SURFOBJ* psoSrc, POINTL* pptlSrc,
                     RECTL* prclTrg, XLATEOBJ*) {
    // CHIP_C takes a source pitch for host data and at most 1980 bytes per row.
    return lHostToScreen2(ppdev, c, prcl, rop4, psoSrc, pptlSrc, prclTrg, true);
}

LONG lMonoExpand2B(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, SURFOBJ* psoSrc, POINTL* pptlSrc,
                   RECTL* prclTrg, XLATEOBJ* pxlo) {
    // CHIP_B must leave processor access to video memory open around the scratch-area copies.
    return lMonoExpand2(ppdev, c, prcl, rop4, psoSrc, pptlSrc, prclTrg, pxlo, true);
}

LONG lMonoExpand2C(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, SURFOBJ* psoSrc, POINTL* pptlSrc,
                   RECTL* prclTrg, XLATEOBJ* pxlo) {
    return lMonoExpand2(ppdev, c, prcl, rop4, psoSrc, pptlSrc, prclTrg, pxlo, false);
}
