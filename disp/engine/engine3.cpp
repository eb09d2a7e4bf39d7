// Engine routines for CHIP_D and later: pixel format register at +0x00, command word 6xxxxxxx.
#include "disp/engine/engcommon.h"

namespace {

// Draws fills, monochrome expansions, host uploads and screen copies by programming the engine
// registers for each rectangle of a list. A routine waits for the engine to go idle, sets up
// format, command and pitch, then gives size and addresses, with the target address at 0x2C as the
// last write of each command. Pixels of 24 bits keep their own format in copies and expansions,
// but become three separate bytes in lSolidFill3Rgb and host uploads. The colour line and
// monochrome rows share one scratch area, so it may be refilled only after an idle wait. The
// Limited variants turn away raster operations with -1 and otherwise forward to the full routine.
inline ULONG ulFormat(ULONG cjPixel) {
    return (0x20 | cjPixel) << 24;
}

// Byte format, for 24-bit data handled as bytes.
#define FMT_BYTES 0x21000000u

// One copy command for the part [xPart, xPart + cxPart) of rectangle prcl.
void vCopyPart3(PDEV* ppdev, const RECTL* prcl, LONG dx, LONG dy, LONG xPart, LONG cxPart,
                bool bBackwards) {
    LONG cy = prcl->bottom - prcl->top;
    LONG xTrg = prcl->left + xPart;
    ULONG ulSrc;
    ULONG ulTrg;
    if (bBackwards) {
        // Backward addresses name the last byte of the bottom-right pixel at 24 bpp.
        ULONG cjLast = ppdev->cjPixel == 3 ? 2 : 0;
        // A backward copy is addressed by its last pixel. With xTrg 10 and cxPart 5 that is pixel
        // 14; at 24 bpp it starts 42 bytes into the row (no x origin), and adding 2 names byte 44.
        ulTrg = ulPixelOffset(ppdev, xTrg + cxPart - 1, prcl->bottom - 1) + cjLast;
        ulSrc = ulPixelOffset(ppdev, xTrg + cxPart - 1 + dx, prcl->bottom - 1 + dy) + cjLast;
    } else {
        ulTrg = ulPixelOffset(ppdev, xTrg, prcl->top);
        ulSrc = ulPixelOffset(ppdev, xTrg + dx, prcl->top + dy);
    }
    vWaitEngineIdle(ppdev);
    MmioWrite32(ppdev, 0x30, ULONG(cy) << 16 | ULONG(cxPart));
    MmioWrite32(ppdev, 0x24, ulSrc);
    MmioWrite32(ppdev, 0x2C, ulTrg);
}

} // namespace

// Only size and target address change between rectangles; the engine keeps the format, command,
// pitch and colour written before the loop.
LONG lSolidFill3(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, ULONG iColor, POINTL*) {
    ULONG ulColor = ulReplicateColor(ppdev->cjPixel, iColor);
    vWaitEngineIdle(ppdev);
    MmioWrite32(ppdev, 0x00, ulFormat(ppdev->cjPixel));
    MmioWrite32(ppdev, 0x04, 0x60000008 | ulEngineCode(rop4) << 16);
    MmioWrite32(ppdev, 0x14, ULONG(ppdev->lDelta) << 16);
    MmioWrite32(ppdev, 0x1C, 0xFFFFFFFF);
    MmioWrite32(ppdev, 0x0C, ulColor);
    for (; c > 0; --c, ++prcl) {
        vWaitEngineIdle(ppdev);
        MmioWrite32(ppdev, 0x30,
                    ULONG(prcl->bottom - prcl->top) << 16 | ULONG(prcl->right - prcl->left));
        MmioWrite32(ppdev, 0x2C, ulPixelOffset(ppdev, prcl->left, prcl->top));
    }
    return 0;
}

// The fill repeats one byte, so a colour whose three bytes differ is instead built as a line in
// the scratch area and copied to each row.
LONG lSolidFill3Rgb(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, ULONG iColor, POINTL*) {
    ULONG code = ulEngineCode(rop4);
    vWaitEngineIdle(ppdev);
    MmioWrite32(ppdev, 0x00, FMT_BYTES);
    MmioWrite32(ppdev, 0x04, 0x60000008 | code << 16);
    MmioWrite32(ppdev, 0x14, ULONG(ppdev->lDelta) << 16);
    MmioWrite32(ppdev, 0x1C, 0xFFFFFFFF);
    MmioWrite32(ppdev, 0x0C, (iColor & 0xFF) * 0x01010101u);

    // A grey colour is the same byte three times, so the byte fill draws it.
    bool bGrey =
        (iColor & 0xFF) == ((iColor >> 8) & 0xFF) && (iColor & 0xFF) == ((iColor >> 16) & 0xFF);
    for (; c > 0; --c, ++prcl) {
        LONG cj = (prcl->right - prcl->left) * 3;
        LONG cy = prcl->bottom - prcl->top;
        // The width counts bytes here, so the widest rectangle for the direct fill is 660 pixels
        // (1980 bytes).
        if (bGrey && cj <= ENG_MAX_ROW) {
            vWaitEngineIdle(ppdev);
            MmioWrite32(ppdev, 0x30, ULONG(cy) << 16 | ULONG(cj));
            MmioWrite32(ppdev, 0x2C, ulPixelOffset(ppdev, prcl->left, prcl->top));
            continue;
        }
        vBuildColorLine(ppdev, iColor, cj);
        vWaitEngineIdle(ppdev);
        MmioWrite32(ppdev, 0x00, FMT_BYTES);
        MmioWrite32(ppdev, 0x04, 0x60000000 | code << 16);
        MmioWrite32(ppdev, 0x14, ULONG(ppdev->lDelta) << 16);
        MmioWrite32(ppdev, 0x24, ulScratchOffset(ppdev));
        for (LONG y = prcl->top; y < prcl->bottom; ++y) {
            // vCopyColorLine writes just size and target, so the copy command, pitch and source
            // address above must already be set. A row of 700 pixels (2100 bytes) goes out as 1980
            // and then 120 bytes.
            vCopyColorLine(ppdev, ulPixelOffset(ppdev, prcl->left, y), cj);
        }
    }
    return 0;
}

// Each rectangle is cut into strips, and each strip into chunks of rows that fit the scratch area;
// one command expands one chunk.
LONG lMonoExpand3(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, SURFOBJ* psoSrc, POINTL* pptlSrc,
                  RECTL* prclTrg, XLATEOBJ* pxlo) {
    ULONG fg = pxlo->pulXlate[1];
    ULONG bg = pxlo->pulXlate[0];
    // An 8 bpp colour passes through both steps: 0x12 becomes 0x1212, then 0x12121212, before the
    // mask keeps the low 24 bits.
    if (ppdev->cjPixel == 1) {
        fg = (fg & 0xFF) * 0x0101;
        bg = (bg & 0xFF) * 0x0101;
    }
    if (ppdev->cjPixel <= 2) {
        fg = (fg & 0xFFFF) * 0x00010001u;
        bg = (bg & 0xFFFF) * 0x00010001u;
    }
    fg &= 0x00FFFFFF;
    bg &= 0x00FFFFFF;

    // ulEngineCode looks only at the high byte of rop4, so 0xCCAA would give the same code as
    // 0xCCCC and has to be told apart here.
    ULONG ulCommand = rop4 == 0xCCAA ? 0x600C0044 : 0x60000040 | ulEngineCode(rop4) << 16;
    ULONG ulScratch = ulScratchOffset(ppdev);
    bool bFirstChunk = true;
    for (; c > 0; --c, ++prcl) {
        auto [cx, cy, sx, sy] = srSource(prcl, pptlSrc, prclTrg);
        ULONG phase = ULONG(sx) & 7;
        // Strips of at most 640 pixels keep enough rows per scratch-area chunk.
        for (LONG xo = 0; xo < cx; xo += 640) {
            LONG sw = cx - xo < 640 ? cx - xo : 640;
            LONG cjRow = LONG(phase + ULONG(sw) + 7) >> 3;
            // Dividing by pixels rather than bytes is cautious but always fits, as cjRow never
            // exceeds sw. A 640-pixel strip gets 3 rows of at most 81 bytes; a 2-pixel strip at
            // phase 7 gets 1024 rows of 2 bytes, exactly 2048.
            LONG cyChunk = ENG_SCRATCH_BYTES / sw;
            // xo is a multiple of 640 and so of 8, which is why one phase serves every strip.
            const BYTE* pjSrcRow = pjSourceMono(psoSrc, sx + xo, sy);
            for (LONG yDone = 0; yDone < cy;) {
                LONG cRows = cy - yDone < cyChunk ? cy - yDone : cyChunk;
                // The previous chunk's command may still be reading the scratch area that is about
                // to be overwritten.
                vWaitEngineIdle(ppdev);
                BYTE* pjDst = ppdev->pjScratch;
                for (LONG row = 0; row < cRows; ++row) {
                    const BYTE* pj = pjSrcRow + (yDone + row) * psoSrc->lDelta;
                    for (LONG i = 0; i < cjRow; ++i) {
                        *pjDst++ = pj[i];
                    }
                }
                if (bFirstChunk) {
                    MmioWrite32(ppdev, 0x00, ulFormat(ppdev->cjPixel));
                    MmioWrite32(ppdev, 0x0C, fg);
                    MmioWrite32(ppdev, 0x10, bg);
                    bFirstChunk = false;
                }
                MmioWrite32(ppdev, 0x04, ulCommand | phase << 10);
                // Rows are packed without padding, so the source pitch is cjRow itself.
                MmioWrite32(ppdev, 0x14, (ULONG(ppdev->lDelta) << 16) + ULONG(cjRow));
                MmioWrite32(ppdev, 0x30, (ULONG(cRows) << 16) + ULONG(sw));
                MmioWrite32(ppdev, 0x24, ulScratch);
                MmioWrite32(ppdev, 0x2C, ulPixelOffset(ppdev, prcl->left + xo, prcl->top + yDone));
                yDone += cRows;
            }
        }
    }
    return 0;
}

LONG lMonoExpand3Limited(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, SURFOBJ* psoSrc,
                         POINTL* pptlSrc, RECTL* prclTrg, XLATEOBJ* pxlo) {
    // Revision 16 and earlier expand neither to 24-bit pixels nor with XOR, NOR or OR.
    ULONG code = ulEngineCode(rop4);
    // Checked before any register is written, so a refused call has drawn nothing.
    if (ppdev->cjPixel == 3 || code == 6 || code == 1 || code == 14) {
        return -1;
    }
    return lMonoExpand3(ppdev, c, prcl, rop4, psoSrc, pptlSrc, prclTrg, pxlo);
}

LONG lHostToScreen3(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, SURFOBJ* psoSrc, POINTL* pptlSrc,
                    RECTL* prclTrg, XLATEOBJ*) {
    ULONG code = ulEngineCode(rop4);
    for (; c > 0; --c, ++prcl) {
        auto [cx, cy, sx, sy] = srSource(prcl, pptlSrc, prclTrg);
        ULONG cj = ULONG(cx) * ppdev->cjPixel;
        if (cj > ENG_MAX_ROW) {
            return -1;
        }
        vWaitEngineIdle(ppdev);
        // The source pitch is rounded up to match the whole 32-bit values vSendHostRow sends: 5
        // pixels at 24 bpp are 15 bytes, pitch 16, four writes.
        MmioWrite32(ppdev, 0x14, ULONG(ppdev->lDelta) << 16 | ((cj + 3) & ~3u));
        MmioWrite32(ppdev, 0x24, 0);
        if (ppdev->cjPixel == 3) {
            MmioWrite32(ppdev, 0x00, FMT_BYTES);
            MmioWrite32(ppdev, 0x04, 0x60000080 | code << 16);
            MmioWrite32(ppdev, 0x30, ULONG(cy) << 16 | ULONG(cx * 3));
        } else {
            MmioWrite32(ppdev, 0x00, ulFormat(ppdev->cjPixel));
            MmioWrite32(ppdev, 0x04, 0x60000080 | code << 16);
            MmioWrite32(ppdev, 0x30, ULONG(cy) << 16 | ULONG(cx));
        }
        MmioWrite32(ppdev, 0x2C, ulPixelOffset(ppdev, prcl->left, prcl->top));
        // This must follow the 0x2C write, because it spins until the started command asks for
        // data.
        vSendHostRows(ppdev, pjSourcePixel(psoSrc, sx, sy, ppdev->cjPixel), psoSrc->lDelta, cy, cj);
    }
    return 0;
}

LONG lHostToScreen3Limited(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, SURFOBJ* psoSrc,
                           POINTL* pptlSrc, RECTL* prclTrg, XLATEOBJ* pxlo) {
    // Revision 16 and earlier take host data only for plain copies and constant results.
    ULONG code = ulEngineCode(rop4);
    if (code != 0 && code != 12 && code != 15) {
        return -1;
    }
    return lHostToScreen3(ppdev, c, prcl, rop4, psoSrc, pptlSrc, prclTrg, pxlo);
}

LONG lScreenCopy3(PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, POINTL* pptlSrc, RECTL* prclTrg) {
    LONG dx = pptlSrc->x - prclTrg->left;
    LONG dy = pptlSrc->y - prclTrg->top;
    ULONG code = ulEngineCode(rop4);
    vWaitEngineIdle(ppdev);
    // Target pitch in the high half, source pitch in the low half; lDelta must fit in 16 bits.
    MmioWrite32(ppdev, 0x14, ULONG(ppdev->lDelta) * 0x00010001u);

    // The direction is chosen once from the whole target. Rectangles are taken in list order, so
    // with overlap the caller must order them so that none overwrites a source still to be read.
    bool bBackwards = bCopyBackwards(prclTrg, pptlSrc);
    MmioWrite32(ppdev, 0x00, ulFormat(ppdev->cjPixel));
    MmioWrite32(ppdev, 0x04, (bBackwards ? 0x60000013 : 0x60000000) | code << 16);

    // Moving left, the left part must be read before the right part overwrites it; otherwise
    // the right part goes first.
    LONG sx0 = pptlSrc->x;
    bool bLeftFirst = prclTrg->left < sx0;
    LONG cjPixel = LONG(ppdev->cjPixel);
    for (; c > 0; --c, ++prcl) {
        LONG cx = prcl->right - prcl->left;
        // For example, with 1024 visible pixels at 16 bpp, sx0 10 and cx 1000, the margins are 20
        // and 28 bytes, so the copy is split.
        if (sx0 * cjPixel < 64 && (ppdev->cxVisible - sx0 - cx) * cjPixel <= 64) {
            // A source spanning nearly the whole screen width is copied in two halves.
            LONG cxLeft = bBackwards ? cx - (cx >> 1) : cx >> 1;
            if (bLeftFirst) {
                vCopyPart3(ppdev, prcl, dx, dy, 0, cxLeft, bBackwards);
                vCopyPart3(ppdev, prcl, dx, dy, cxLeft, cx - cxLeft, bBackwards);
            } else {
                vCopyPart3(ppdev, prcl, dx, dy, cxLeft, cx - cxLeft, bBackwards);
                vCopyPart3(ppdev, prcl, dx, dy, 0, cxLeft, bBackwards);
            }
            continue;
        }
        ULONG cParts = cRowParts(cx);
        for (ULONG k = 0; k < cParts; ++k) {
            LONG xPart;
            LONG cxPart;
            // Parts count pixels here, even at 24 bpp. For cx 4000 the widths from left to right
            // are 40, 1980, 1980 forwards and 1980, 1980, 40 backwards.
            vRowPart(cx, bBackwards, bLeftFirst ? k : cParts - 1 - k, &xPart, &cxPart);
            vCopyPart3(ppdev, prcl, dx, dy, xPart, cxPart, bBackwards);
        }
    }
    return 0;
}
