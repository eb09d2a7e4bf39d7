// Engine routines for chips without a recognised model code: the oldest interface, with sizes
// minus one, status through GR40 and every host transfer staged line by line in the scratch area.
#include "disp/engine/engcommon.h"

namespace {

// Pixel format field: bytes per pixel (the mode's bits / 8; 5-5-5 modes come as 16 bits).
inline ULONG ulFormat1(const PDEV* ppdev) {
    return ppdev->cjPixel;
}

// 16-bit colour register value: the byte twice at 8 bpp, the two bytes swapped at 16 bpp.
inline ULONG ulColor1(ULONG cjPixel, ULONG iColor) {
    if (cjPixel == 1) {
        return (iColor & 0xFF) * 0x0101;
    }
    return ((iColor >> 8) & 0xFF) | (iColor & 0xFF) << 8;
}

inline ULONG ulSize1(LONG cx, LONG cy) {
    return ULONG(cy - 1) << 16 | ULONG(cx - 1);
}

} // namespace

LONG lSolidFill1(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, ULONG iColor, POINTL*) {
    ULONG p = ulFormat1(ppdev);
    vWaitEngineIdlePort(ppdev);
    // The fill expands an all-ones 8 x 8 monochrome pattern in the foreground colour.
    MmioWrite32(ppdev, 0x04, ulEngineCode(rop4) << 16 | p << 8 | 0x60);
    MmioWrite32(ppdev, 0x28, ULONG(ppdev->lDelta));
    MmioWrite32(ppdev, 0x1C, 1);
    MmioWrite32(ppdev, 0x24, ulScratchOffset(ppdev));
    MmioWrite32(ppdev, 0x20, 0);
    for (ULONG i = 0; i < 8; ++i) {
        ppdev->pjScratch[i] = 0xFF;
    }
    // At 24 bpp the whole colour: its low 16 bits alone would lose the third byte.
    MmioWrite32(ppdev, 0x0C, p == 3 ? iColor & 0x00FFFFFF : ulColor1(p, iColor));
    for (; c > 0; --c, ++prcl) {
        vWaitEngineIdlePort(ppdev);
        MmioWrite32(ppdev, 0x18, ulSize1(prcl->right - prcl->left, prcl->bottom - prcl->top));
        MmioWrite32(ppdev, 0x30, ulPixelOffset(ppdev, prcl->left, prcl->top));
    }
    return 0;
}

LONG lMonoExpand1(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, SURFOBJ* psoSrc, POINTL* pptlSrc,
                  RECTL* prclTrg, XLATEOBJ* pxlo) {
    ULONG p = ulFormat1(ppdev);
    ULONG fg = pxlo->pulXlate[1];
    ULONG bg = pxlo->pulXlate[0];
    if (p != 3) {
        fg = ulColor1(p, fg) * 0x00010001u;
        bg = ulColor1(p, bg) * 0x00010001u;
    }
    vWaitEngineIdlePort(ppdev);
    MmioWrite32(ppdev, 0x1C, ULONG(ppdev->lDelta));
    MmioWrite32(ppdev, 0x28, ULONG(ppdev->lDelta));
    MmioWrite32(ppdev, 0x14, 0xFFFF);
    MmioWrite32(ppdev, 0x04,
                rop4 == 0xCCAA ? 0x000C0044 | p << 8 : ulEngineCode(rop4) << 16 | p << 8 | 0x40);
    MmioWrite32(ppdev, 0x0C, fg);
    MmioWrite32(ppdev, 0x10, bg);
    ULONG ulScratch = ulScratchOffset(ppdev);
    for (; c > 0; --c, ++prcl) {
        auto [cx, cy, sx, sy] = srSource(prcl, pptlSrc, prclTrg);
        ULONG phase = ULONG(sx) & 7;
        ULONG cjRow = (phase + ULONG(cx) + 7) / 8;
        const BYTE* pjRow = pjSourceMono(psoSrc, sx, sy);
        // The previous rectangle's last line may still be drawing.
        vWaitEngineIdlePort(ppdev);
        MmioWrite32(ppdev, 0x18, ULONG(cx - 1));
        for (LONG y = 0; y < cy; ++y, pjRow += psoSrc->lDelta) {
            vWaitEngineIdlePort(ppdev);
            vCopyToVram(ppdev->pjScratch, pjRow, cjRow);
            vWaitEngineIdlePort(ppdev);
            MmioWrite32(ppdev, 0x20, phase);
            MmioWrite32(ppdev, 0x24, ulScratch);
            MmioWrite32(ppdev, 0x30, ulPixelOffset(ppdev, prcl->left, prcl->top + y));
        }
    }
    return 0;
}

LONG lHostToScreen1(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, SURFOBJ* psoSrc, POINTL* pptlSrc,
                    RECTL* prclTrg, XLATEOBJ*) {
    // Each line is staged in the scratch area; a longer line would run past the end of video
    // memory, so such calls go to the graphics engine before anything is drawn.
    for (LONG i = 0; i < c; ++i) {
        if (ULONG(prcl[i].right - prcl[i].left) * ppdev->cjPixel > ENG_SCRATCH_BYTES) {
            return -1;
        }
    }
    ULONG p = ulFormat1(ppdev);
    ULONG code = ulEngineCode(rop4);
    ULONG ulScratch = ulScratchOffset(ppdev);
    LONG lSrcDelta = psoSrc->lDelta;
    for (; c > 0; --c, ++prcl) {
        auto [cx, cy, sx, sy] = srSource(prcl, pptlSrc, prclTrg);
        ULONG cj = ULONG(cx) * ppdev->cjPixel;
        vWaitEngineIdlePort(ppdev);
        MmioWrite32(ppdev, 0x04, code << 16 | p << 8);
        MmioWrite32(ppdev, 0x28, ULONG(ppdev->lDelta));
        MmioWrite32(ppdev, 0x1C, ULONG(lSrcDelta < 0 ? -lSrcDelta : lSrcDelta));
        MmioWrite32(ppdev, 0x20, 0);
        MmioWrite32(ppdev, 0x24, 0);
        MmioWrite32(ppdev, 0x18, ULONG(cx - 1));
        MmioWrite32(ppdev, 0x14, 0xFFFFF);
        const BYTE* pjRow = pjSourcePixel(psoSrc, sx, sy, ppdev->cjPixel);
        for (LONG y = 0; y < cy; ++y, pjRow += lSrcDelta) {
            vWaitEngineIdlePort(ppdev);
            vCopyToVram(ppdev->pjScratch, pjRow, cj);
            vWaitEngineIdlePort(ppdev);
            MmioWrite32(ppdev, 0x24, ulScratch);
            MmioWrite32(ppdev, 0x30, ulPixelOffset(ppdev, prcl->left, prcl->top + y));
        }
    }
    return 0;
}

LONG lScreenCopy1(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, POINTL* pptlSrc, RECTL* prclTrg) {
    LONG dx = pptlSrc->x - prclTrg->left;
    LONG dy = pptlSrc->y - prclTrg->top;
    vWaitEngineIdlePort(ppdev);
    MmioWrite32(ppdev, 0x28, ULONG(ppdev->lDelta));
    MmioWrite32(ppdev, 0x1C, ULONG(ppdev->lDelta));
    MmioWrite32(ppdev, 0x20, 0);
    MmioWrite32(ppdev, 0x14, 0xFFFFF);

    // Overlapping copies start at the corner the target moves towards.
    bool bUp = false;   // bottom to top
    bool bLeft = false; // right to left
    if (bCopyOverlaps(prclTrg, pptlSrc)) {
        bUp = prclTrg->top > pptlSrc->y;
        bLeft = prclTrg->left > pptlSrc->x;
    }
    ULONG flags = (bUp ? 0x11 : 0) | (bLeft ? 0x02 : 0);
    MmioWrite32(ppdev, 0x04, ulEngineCode(rop4) << 16 | ulFormat1(ppdev) << 8 | flags);
    for (; c > 0; --c, ++prcl) {
        LONG x = bLeft ? prcl->right - 1 : prcl->left;
        LONG y = bUp ? prcl->bottom - 1 : prcl->top;
        vWaitEngineIdlePort(ppdev);
        MmioWrite32(ppdev, 0x18, ulSize1(prcl->right - prcl->left, prcl->bottom - prcl->top));
        MmioWrite32(ppdev, 0x24, ulPixelOffset(ppdev, x + dx, y + dy));
        MmioWrite32(ppdev, 0x30, ulPixelOffset(ppdev, x, y));
    }
    return 0;
}
