// Screen-to-monochrome conversion: device pixels equal to the translation's background colour
// become 1 bits of a 1 bpp engine bitmap, all others 0 bits. Video memory is read in bands into
// the host buffer, and the packing reads system memory only.
#include "ddi/eng.h"
#include "disp/draw/draw.h"
#include "disp/hw.h"

namespace {

// Indexed by the first pixel's position within its byte, and by the span's end position & 7.
constexpr BYTE ajStartMask[8] = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
constexpr BYTE ajEndMask[8] = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

// Bytes of the 8192-byte host buffer one band may fill.
constexpr ULONG cjBandMax = 8188;

// Each packer reads 8 pixels at the running pointer, advances it past them, compares each at its
// full width and returns the byte whose bit 7 is the first pixel. The loads are whole 64-bit
// words of the 8 pixels' bytes and the compares are made on all of a word's pixels at once, with
// general registers only.

// Little-endian, as every processor this driver runs on: the first pixel is the lowest lane.
inline ULONGLONG ullLoad(const BYTE* pj) {
    ULONGLONG ull;
    __builtin_memcpy(&ull, pj, 8);
    return ull;
}

// High bit of each lane of ull that is not zero, for lanes whose high bits are in ullHigh: the
// low bits' sum carries into the high bit exactly when a low bit is set, and the OR adds the
// high bit itself.
inline ULONGLONG ullNonZeroLanes(ULONGLONG ull, ULONGLONG ullHigh) {
    return (((ull & ~ullHigh) + ~ullHigh) | ull) & ullHigh;
}

constexpr ULONGLONG ullHigh8 = 0x8080808080808080ull;
constexpr ULONGLONG ullHigh16 = 0x8000800080008000ull;

// Byte lane i (pixel i, the lowest byte first) to bit 7 - i of the result.
inline BYTE jGatherBytes(ULONGLONG ullFlags) {
    return BYTE(((ullFlags >> 7) * 0x8040201008040201ull) >> 56);
}

// Two words of 16-bit lanes: lane i of the first to bit 7 - i, of the second to bit 3 - i. The
// first word's flags sit 4 bits above the second's, so one multiply moves all eight to the top
// byte without two partial products meeting.
inline BYTE jGatherWords(ULONGLONG ullFirst, ULONGLONG ullSecond) {
    return BYTE((((ullFirst >> 11) | (ullSecond >> 15)) * 0x0800040002000100ull) >> 56);
}

inline BYTE jPackMono8(const BYTE** ppj, ULONGLONG ullColor) {
    const BYTE* pj = *ppj;
    *ppj = pj + 8;
    return BYTE(~jGatherBytes(ullNonZeroLanes(ullLoad(pj) ^ ullColor, ullHigh8)));
}

inline BYTE jPackMono16(const BYTE** ppj, ULONGLONG ullColor) {
    const BYTE* pj = *ppj;
    *ppj = pj + 16;
    return BYTE(~jGatherWords(ullNonZeroLanes(ullLoad(pj) ^ ullColor, ullHigh16),
                              ullNonZeroLanes(ullLoad(pj + 8) ^ ullColor, ullHigh16)));
}

// 3-byte pixels straddle the words. Each word's nonzero bytes are gathered into a byte (byte i
// at bit i), and a table per word position turns those 8 byte flags into the pixels that still
// match as far as that word tells (pixel i at bit 7 - i; a pixel with any nonzero byte differs
// from the colour). The target byte is the AND of the three words' bytes.
struct PIXELFLAGS24 {
    BYTE aj[3][256];
};

constexpr PIXELFLAGS24 pfBuild24() {
    PIXELFLAGS24 pf = {};
    for (ULONG iWord = 0; iWord < 3; iWord++) {
        for (ULONG j = 0; j < 256; j++) {
            BYTE jDiffer = 0;
            for (ULONG b = 0; b < 8; b++) {
                if ((j >> b) & 1) {
                    jDiffer = BYTE(jDiffer | (0x80 >> ((iWord * 8 + b) / 3)));
                }
            }
            pf.aj[iWord][j] = BYTE(~jDiffer);
        }
    }
    return pf;
}

constexpr PIXELFLAGS24 pfMatch24 = pfBuild24();

// The high bit of byte lane i to bit i of the result. Lane i's bit (8i + 7) meets the term
// 2^(49 - 7i) at bit 56 + i; every other product lands below bit 56 at a place no other takes, or
// past bit 63, so nothing carries into the result byte.
inline ULONG ulGatherHighBits(ULONGLONG ullFlags) {
    return ULONG((ullFlags * 0x0002040810204081ull) >> 56);
}

// 3-byte pixels are compared as 3 bytes: a 4-byte compare would take in the next pixel's first
// byte and a 4-byte step would skip pixels.
inline BYTE jPackMono24(const BYTE** ppj, ULONGLONG ullColor) {
    const BYTE* pj = *ppj;
    *ppj = pj + 24;
    // Byte 8 of the pattern is the colour's byte 2, byte 16 its byte 1.
    const ULONGLONG ull0 = ullColor;
    const ULONGLONG ull1 = ullColor >> 16 | ((ullColor << 8) & 0xFFFF000000000000ull);
    const ULONGLONG ull2 = ullColor >> 8 | ((ullColor << 16) & 0xFF00000000000000ull);
    return BYTE(
        pfMatch24.aj[0][ulGatherHighBits(ullNonZeroLanes(ullLoad(pj) ^ ull0, ullHigh8))] &
        pfMatch24.aj[1][ulGatherHighBits(ullNonZeroLanes(ullLoad(pj + 8) ^ ull1, ullHigh8))] &
        pfMatch24.aj[2][ulGatherHighBits(ullNonZeroLanes(ullLoad(pj + 16) ^ ull2, ullHigh8))]);
}

// The colour repeated over a word: 8 bytes, 4 words, or (3 bytes) the low 24 bits.
inline ULONGLONG ullColorWord(ULONG iColor, ULONG cjPixel) {
    if (cjPixel == 1) {
        return ULONGLONG(iColor & 0xFF) * 0x0101010101010101ull;
    }
    if (cjPixel == 2) {
        return ULONGLONG(iColor & 0xFFFF) * 0x0001000100010001ull;
    }
    // Bytes 0-7 of the colour repeated every 3 bytes; the packer shifts it to the phase of its
    // second and third words.
    const ULONGLONG ull = iColor & 0xFFFFFF;
    return ull | ull << 24 | ull << 48;
}

typedef BYTE (*PFN_PACKMONO)(const BYTE** ppj, ULONGLONG ullColor);

// Packs cy buffer rows into target rows: the first byte under jStart, cMiddle whole bytes, and
// (when cMiddle >= 0) the last byte under jEnd. The packer is a template argument, so each pixel
// size gets its own loop with the packer inline.
template <PFN_PACKMONO pfnPack>
void vPackRows(const BYTE* pjRow, ULONG cjRow, BYTE* pjTrg, LONG lDelta, LONG cy, LONG cMiddle,
               BYTE jStart, BYTE jEnd, ULONGLONG ullColor) {
    for (LONG y = 0; y < cy; y++) {
        const BYTE* pjSrc = pjRow;
        BYTE* pj = pjTrg;
        BYTE j = pfnPack(&pjSrc, ullColor);
        *pj = BYTE((*pj & ~jStart) | (j & jStart));
        pj++;
        if (cMiddle >= 0) {
            // Two bytes a step: the loop's own work is a good part of a byte's.
            LONG k = cMiddle;
            for (; k >= 2; k -= 2) {
                pj[0] = pfnPack(&pjSrc, ullColor);
                pj[1] = pfnPack(&pjSrc, ullColor);
                pj += 2;
            }
            if (k != 0) {
                *pj++ = pfnPack(&pjSrc, ullColor);
            }
            j = pfnPack(&pjSrc, ullColor);
            *pj = BYTE((*pj & ~jEnd) | (j & jEnd));
        }
        pjRow += cjRow;
        pjTrg += lDelta;
    }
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
    ULONGLONG ullColor = ullColorWord(iColor, cjPixel);
    BYTE* pjHost = static_cast<BYTE*>(ppdev->pvHostBuffer);
    // Nothing here starts the engine, so one wait before the first band covers them all; a wait
    // per band would read the status register again every one to seven rows.
    vWaitEngineIdle(ppdev);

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

        // The band's rows in video memory, each into its buffer row at the pixel's place.
        const BYTE* pjVram = ppdev->pjVram + ys * ppdev->lDelta + xs * LONG(cjPixel);
        ULONG cjCopy = ULONG(xRight - xLeft) * cjPixel;

        for (LONG cyLeft = rcl.bottom - rcl.top; cyLeft > 0;) {
            LONG cy = cyBand < cyLeft ? cyBand : cyLeft;
            BYTE* pjBuffer = pjHost + xLeft * LONG(cjPixel);
            vCopyRows(ppdev, &pjBuffer, LONG(cjRow), &pjVram, ppdev->lDelta, cjCopy, ULONG(cy),
                      FALSE);
            cyLeft -= cy;

            if (cjPixel == 1) {
                vPackRows<jPackMono8>(pjHost, cjRow, pjTrg, psoTrg->lDelta, cy, cMiddle, jStart,
                                      jEnd, ullColor);
            } else if (cjPixel == 2) {
                vPackRows<jPackMono16>(pjHost, cjRow, pjTrg, psoTrg->lDelta, cy, cMiddle, jStart,
                                       jEnd, ullColor);
            } else {
                vPackRows<jPackMono24>(pjHost, cjRow, pjTrg, psoTrg->lDelta, cy, cMiddle, jStart,
                                       jEnd, ullColor);
            }
            pjTrg += cy * psoTrg->lDelta;
        }
    }
    return 0;
}
