// Screen-to-monochrome conversion: device pixels equal to the translation's background colour
// become 1 bits of a 1 bpp engine bitmap, all others 0 bits. Video memory is read in bands into
// the host buffer, and the packing reads system memory only.
#include "ddi/eng.h"
#include "disp/draw/draw.h"

namespace {

// Indexed by the first pixel's position within its byte, and by the span's end position & 7.
constexpr BYTE ajStartMask[8] = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
constexpr BYTE ajEndMask[8] = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

// Bytes of the 8192-byte host buffer one band may fill.
constexpr ULONG cjBandMax = 8188;

typedef BYTE (*PFN_PACKMONO)(const BYTE** ppj, ULONG iColor);

// Each packer reads 8 pixels, compares each at its full width and returns the byte whose bit 7
// is the first pixel.
BYTE jPackMono8(const BYTE** ppj, ULONG iColor) {
    const BYTE* pj = *ppj;
    BYTE jColor = BYTE(iColor);
    BYTE j = BYTE((pj[0] == jColor) << 7 | (pj[1] == jColor) << 6 | (pj[2] == jColor) << 5 |
                  (pj[3] == jColor) << 4 | (pj[4] == jColor) << 3 | (pj[5] == jColor) << 2 |
                  (pj[6] == jColor) << 1 | (pj[7] == jColor));
    *ppj = pj + 8;
    return j;
}

inline ULONG ulPixel16(const BYTE* pj) {
    return ULONG(pj[0]) | ULONG(pj[1]) << 8;
}

BYTE jPackMono16(const BYTE** ppj, ULONG iColor) {
    const BYTE* pj = *ppj;
    ULONG ulColor = iColor & 0xFFFF;
    BYTE j = BYTE((ulPixel16(pj) == ulColor) << 7 | (ulPixel16(pj + 2) == ulColor) << 6 |
                  (ulPixel16(pj + 4) == ulColor) << 5 | (ulPixel16(pj + 6) == ulColor) << 4 |
                  (ulPixel16(pj + 8) == ulColor) << 3 | (ulPixel16(pj + 10) == ulColor) << 2 |
                  (ulPixel16(pj + 12) == ulColor) << 1 | (ulPixel16(pj + 14) == ulColor));
    *ppj = pj + 16;
    return j;
}

inline ULONG ulPixel24(const BYTE* pj) {
    return ULONG(pj[0]) | ULONG(pj[1]) << 8 | ULONG(pj[2]) << 16;
}

// 3-byte pixels are compared as 3 bytes: a wider compare would take in the next pixel's first
// byte and a wider step would skip pixels.
BYTE jPackMono24(const BYTE** ppj, ULONG iColor) {
    const BYTE* pj = *ppj;
    ULONG ulColor = iColor & 0xFFFFFF;
    BYTE j = BYTE((ulPixel24(pj) == ulColor) << 7 | (ulPixel24(pj + 3) == ulColor) << 6 |
                  (ulPixel24(pj + 6) == ulColor) << 5 | (ulPixel24(pj + 9) == ulColor) << 4 |
                  (ulPixel24(pj + 12) == ulColor) << 3 | (ulPixel24(pj + 15) == ulColor) << 2 |
                  (ulPixel24(pj + 18) == ulColor) << 1 | (ulPixel24(pj + 21) == ulColor));
    *ppj = pj + 24;
    return j;
}

// The colour that becomes 1. An 8 bpp source is translated per index: the conversion can stand
// in for the table only when exactly one index maps to 1 (with none, or with several equal
// palette entries, one comparison colour would give a different picture).
BOOL bMonoColor(PDEV* ppdev, XLATEOBJ* pxlo, ULONG* piColor) {
    if (ppdev->iBitmapFormat != BMF_8BPP) {
        ULONG* pul = XLATEOBJ_piVector(pxlo);
        *piColor = pul != nullptr ? pul[0] : 0;
        return TRUE;
    }
    if (pxlo->pulXlate == nullptr) {
        return FALSE;
    }
    ULONG cEntries = pxlo->cEntries < 256 ? pxlo->cEntries : 256;
    ULONG cOnes = 0;
    for (ULONG i = 0; i < cEntries; i++) {
        if (pxlo->pulXlate[i] == 1) {
            if (cOnes == 0) {
                *piColor = i;
            }
            cOnes++;
        }
    }
    return cOnes == 1;
}

} // namespace

ULONG ulScreenToMono(PDEV* ppdev, LONG c, RECTL* prcl, ULONG /*rop4*/, SURFOBJ* psoTrg,
                     POINTL* pptlSrc, RECTL* prclTrg, XLATEOBJ* pxlo) {
    ULONG iColor = 0;
    if (!bMonoColor(ppdev, pxlo, &iColor)) {
        return 1;
    }
    ULONG cjPixel = ppdev->cjPixel;
    PFN_PACKMONO pfnPack = cjPixel == 1 ? jPackMono8 : cjPixel == 2 ? jPackMono16 : jPackMono24;
    BYTE* pjHost = static_cast<BYTE*>(ppdev->pvHostBuffer);

    for (LONG i = 0; i < c; i++) {
        const RECTL& rcl = prcl[i];
        // Every target byte the row touches is packed whole from the buffer row.
        ULONG cjRow = ULONG(((rcl.right + 7) & ~7) - (rcl.left & ~7)) * cjPixel;
        if (cjRow > cjBandMax) {
            // Not even one row fits the host buffer.
            return 1;
        }
        LONG cyBand = LONG(cjBandMax / cjRow);

        LONG xs = rcl.left - prclTrg->left + pptlSrc->x + ppdev->xDstOrg;
        LONG ys = rcl.top - prclTrg->top + pptlSrc->y + ppdev->yDstOrg;
        BYTE* pjTrg =
            static_cast<BYTE*>(psoTrg->pvScan0) + rcl.top * psoTrg->lDelta + (rcl.left >> 3);

        LONG xLeft = rcl.left & 7;
        LONG xRight = (rcl.right - rcl.left) + xLeft;
        BYTE jStart = ajStartMask[xLeft];
        BYTE jEnd = ajEndMask[xRight & 7];
        LONG cMiddle = ((xRight - 1) >> 3) - 1;
        if (cMiddle < 0) {
            jStart &= jEnd;
        }

        SURFOBJ soBuffer = {};
        soBuffer.pvScan0 = pjHost;
        soBuffer.lDelta = LONG(cjRow);

        for (LONG cyLeft = rcl.bottom - rcl.top; cyLeft > 0;) {
            LONG cy = cyBand < cyLeft ? cyBand : cyLeft;
            RECTL rclBuffer = {xLeft, 0, xRight, cy};
            POINTL ptlVram = {xs, ys};
            vScreenToBitmap(ppdev, &soBuffer, &rclBuffer, &ptlVram);
            ys += cy;
            cyLeft -= cy;

            const BYTE* pjRow = pjHost;
            for (LONG y = 0; y < cy; y++) {
                const BYTE* pjSrc = pjRow;
                BYTE* pj = pjTrg;
                BYTE j = pfnPack(&pjSrc, iColor);
                *pj = BYTE((*pj & ~jStart) | (j & jStart));
                pj++;
                if (cMiddle >= 0) {
                    for (LONG k = 0; k < cMiddle; k++) {
                        *pj++ = pfnPack(&pjSrc, iColor);
                    }
                    j = pfnPack(&pjSrc, iColor);
                    *pj = BYTE((*pj & ~jEnd) | (j & jEnd));
                }
                pjRow += cjRow;
                pjTrg += psoTrg->lDelta;
            }
        }
    }
    return 0;
}
