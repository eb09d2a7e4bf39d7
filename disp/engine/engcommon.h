// Helpers shared by the engine routine families (not part of the slot interface).
#pragma once

#include "disp/engine.h"
#include "disp/hw.h"

// Widest row, in engine width units, that one command of the two newer engines takes.
#define ENG_MAX_ROW 1980

// Size of the processor-written area at the end of video memory.
#define ENG_SCRATCH_BYTES 2048

inline ULONG ulEngineCode(ULONG rop4) {
    return aulEngineRop[(rop4 >> 8) & 0xFF];
}

// Byte offset in video memory of pixel (x, y) of the current drawing target.
inline ULONG ulPixelOffset(const PDEV* ppdev, LONG x, LONG y) {
    return ULONG((ppdev->yDstOrg + y) * ppdev->lDelta +
                 (ppdev->xDstOrg + x) * LONG(ppdev->cjPixel));
}

inline ULONG ulScratchOffset(const PDEV* ppdev) {
    return ULONG(ppdev->pjScratch - ppdev->pjVram);
}

// A device colour in every pixel of a 32-bit colour register.
inline ULONG ulReplicateColor(ULONG cjPixel, ULONG iColor) {
    if (cjPixel == 1) {
        return (iColor & 0xFF) * 0x01010101u;
    }
    if (cjPixel == 2) {
        return (iColor & 0xFFFF) * 0x00010001u;
    }
    return iColor & 0x00FFFFFF;
}

// Little-endian 32-bit value of the next cj (1 to 4) bytes; bytes past cj are zero.
inline ULONG ulGatherBytes(const BYTE* pj, ULONG cj) {
    ULONG ul = 0;
    for (ULONG i = 0; i < cj; ++i) {
        ul |= ULONG(pj[i]) << (8 * i);
    }
    return ul;
}

// Sends one row to the host data window: whole 32-bit values, then the 1 to 3 bytes left over
// in the low bits of one more. Only the row's own bytes are read.
inline void vSendHostRow(PDEV* ppdev, const BYTE* pj, ULONG cj) {
    ULONG cFull = cj / 4;
    for (ULONG i = 0; i < cFull; ++i) {
        MmioWrite32(ppdev, HLV_HOST_DATA, ulGatherBytes(pj + 4 * i, 4));
    }
    if (cj % 4 != 0) {
        MmioWrite32(ppdev, HLV_HOST_DATA, ulGatherBytes(pj + 4 * cFull, cj % 4));
    }
}

// Size of rectangle *prcl of a call whose source follows the target, and the source point it
// reads (the source starts at *pptlSrc at prclTrg's top-left corner).
struct SRCRECT {
    LONG cx, cy, sx, sy;
};
inline SRCRECT srSource(const RECTL* prcl, const POINTL* pptlSrc, const RECTL* prclTrg) {
    return SRCRECT{prcl->right - prcl->left, prcl->bottom - prcl->top,
                   prcl->left + pptlSrc->x - prclTrg->left, prcl->top + pptlSrc->y - prclTrg->top};
}

// Pixel (x, y) of a source bitmap of cjPixel bytes a pixel.
inline const BYTE* pjSourcePixel(const SURFOBJ* pso, LONG x, LONG y, ULONG cjPixel) {
    return static_cast<const BYTE*>(pso->pvScan0) + y * pso->lDelta + x * LONG(cjPixel);
}

// The byte holding pixel (x, y) of a monochrome source.
inline const BYTE* pjSourceMono(const SURFOBJ* pso, LONG x, LONG y) {
    return static_cast<const BYTE*>(pso->pvScan0) + y * pso->lDelta + (x >> 3);
}

// After a host-data command starts, status bit 0 goes to 1 once the engine waits for data.
inline void vWaitHostDataReady(PDEV* ppdev) {
    while ((MmioRead8(ppdev, 0x00) & 0x01) == 0) {
    }
}

// The cy rows of cj bytes from pjRow (rows lDelta apart) to the host data window, once the
// engine waits for them.
inline void vSendHostRows(PDEV* ppdev, const BYTE* pjRow, LONG lDelta, LONG cy, ULONG cj) {
    vWaitHostDataReady(ppdev);
    for (LONG y = 0; y < cy; ++y, pjRow += lDelta) {
        vSendHostRow(ppdev, pjRow, cj);
    }
}

// Processor copy into video memory (the scratch area): 32-bit words, then single bytes.
inline void vCopyToVram(BYTE* pjDst, const BYTE* pjSrc, ULONG cj) {
    ULONG i = 0;
    for (; i + 4 <= cj; i += 4) {
        ULONG ul = ulGatherBytes(pjSrc + i, 4);
        pjDst[i] = BYTE(ul);
        pjDst[i + 1] = BYTE(ul >> 8);
        pjDst[i + 2] = BYTE(ul >> 16);
        pjDst[i + 3] = BYTE(ul >> 24);
    }
    for (; i < cj; ++i) {
        pjDst[i] = pjSrc[i];
    }
}

inline void vStore32(BYTE* pj, ULONG ul) {
    pj[0] = BYTE(ul);
    pj[1] = BYTE(ul >> 8);
    pj[2] = BYTE(ul >> 16);
    pj[3] = BYTE(ul >> 24);
}

// Source rectangle of a copy overlaps its target.
inline bool bCopyOverlaps(const RECTL* prclTrg, const POINTL* pptlSrc) {
    LONG cx = prclTrg->right - prclTrg->left;
    LONG cy = prclTrg->bottom - prclTrg->top;
    return pptlSrc->x < prclTrg->right && prclTrg->left < pptlSrc->x + cx &&
           pptlSrc->y < prclTrg->bottom && prclTrg->top < pptlSrc->y + cy;
}

// A copy runs bottom-right to top-left when it overlaps its source and moves down, or right on
// the same lines: otherwise it would overwrite pixels it has yet to read.
inline bool bCopyBackwards(const RECTL* prclTrg, const POINTL* pptlSrc) {
    return bCopyOverlaps(prclTrg, pptlSrc) &&
           (prclTrg->top > pptlSrc->y ||
            (prclTrg->top == pptlSrc->y && prclTrg->left > pptlSrc->x));
}

// Rows wider than one command takes are copied in parts of ENG_MAX_ROW units, counted from the
// right edge for a forward copy and from the left edge for a backward one, so the remainder is
// the leftmost or the rightmost part. Part i of cParts (left to right) of a row of n units:
inline ULONG cRowParts(LONG n) {
    return ULONG((n + ENG_MAX_ROW - 1) / ENG_MAX_ROW);
}
inline void vRowPart(LONG n, bool bBackwards, ULONG i, LONG* pxStart, LONG* pcx) {
    if (bBackwards) {
        *pxStart = LONG(i) * ENG_MAX_ROW;
        *pcx = n - *pxStart < ENG_MAX_ROW ? n - *pxStart : ENG_MAX_ROW;
    } else {
        LONG cxFirst = n - LONG(cRowParts(n) - 1) * ENG_MAX_ROW;
        *pxStart = i == 0 ? 0 : cxFirst + LONG(i - 1) * ENG_MAX_ROW;
        *pcx = i == 0 ? cxFirst : ENG_MAX_ROW;
    }
}

// The 24-bit colour repeated along a line at the start of the scratch area, long enough for a
// row of cj bytes (a wider row is copied from it in ENG_MAX_ROW-byte parts).
inline void vBuildColorLine(PDEV* ppdev, ULONG iColor, LONG cj) {
    LONG n = cj > ENG_MAX_ROW ? ENG_MAX_ROW : cj + 9;
    for (LONG k = 0; k < n; k += 9) {
        vWaitEngineIdle(ppdev);
        // Each store spills one byte that the next store overwrites.
        vStore32(ppdev->pjScratch + k, iColor);
        vStore32(ppdev->pjScratch + k + 3, iColor);
        vStore32(ppdev->pjScratch + k + 6, iColor);
    }
}

// One row of cj bytes at ulLine copied from the colour line, with the copy command, the pitch
// and the source address already set. 1980 is a multiple of 3, so every part starts on a pixel.
inline void vCopyColorLine(PDEV* ppdev, ULONG ulLine, LONG cj) {
    for (LONG k = 0; k < cj; k += ENG_MAX_ROW) {
        LONG cjPart = cj - k < ENG_MAX_ROW ? cj - k : ENG_MAX_ROW;
        vWaitEngineIdle(ppdev);
        MmioWrite32(ppdev, 0x30, 0x00010000 | ULONG(cjPart));
        MmioWrite32(ppdev, 0x2C, ulLine + ULONG(k));
    }
}
