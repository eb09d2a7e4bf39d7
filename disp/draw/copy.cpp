// Plain copies between surfaces (DrvCopyBits) and the processor copies between video memory and
// system-memory bitmaps that the copies, the monochrome conversion and the device bitmap moves
// share.
#include "ddi/eng.h"
#include "disp/draw/draw.h"
#include "disp/draw/heap.h"
#include "disp/hw.h"

namespace {

constexpr ROP4 rop4SrcCopy = 0xCCCC;

inline SURFREC* psurfrecOf(SURFOBJ* pso) {
    return reinterpret_cast<SURFREC*>(pso->dhsurf);
}

// The dword moves go through a byte copy so that the side that is not aligned is still a legal
// access for the compiler.
inline void vMoveDword(BYTE* pjDst, const BYTE* pjSrc) {
    __builtin_memcpy(pjDst, pjSrc, 4);
}

// Below this many bytes the string move's start-up costs more than the dword loop.
constexpr ULONG_PTR cjStringMoveMin = 64;

// The dwords of one row, the alignment side on a dword boundary. On x86 the string move runs at
// the bus's full width with general registers only; elsewhere two dwords at a time.
inline void vMoveDwords(BYTE* pjDst, const BYTE* pjSrc, ULONG_PTR cDwords) {
#if defined(__i386__) || defined(__x86_64__)
    if (cDwords * 4 >= cjStringMoveMin) {
        // The string move runs fastest with its target on a cache line: up to 15 dwords first,
        // when the target is on a dword boundary too.
        if ((reinterpret_cast<ULONG_PTR>(pjDst) & 3) == 0) {
            while ((reinterpret_cast<ULONG_PTR>(pjDst) & 63) != 0) {
                vMoveDword(pjDst, pjSrc);
                pjDst += 4;
                pjSrc += 4;
                cDwords--;
            }
        }
        ULONG_PTR cj = cDwords * 4;
        __asm__ volatile("rep movsb" : "+D"(pjDst), "+S"(pjSrc), "+c"(cj) : : "memory");
        return;
    }
#endif
    for (; cDwords >= 2; cDwords -= 2) {
        vMoveDword(pjDst, pjSrc);
        vMoveDword(pjDst + 4, pjSrc + 4);
        pjDst += 8;
        pjSrc += 8;
    }
    if (cDwords != 0) {
        vMoveDword(pjDst, pjSrc);
    }
}

inline BOOL bCopyTrivial(CLIPOBJ* pco, XLATEOBJ* pxlo) {
    return (pco == nullptr || pco->iDComplexity == DC_TRIVIAL) &&
           (pxlo == nullptr || (pxlo->flXlate & XO_TRIVIAL) != 0);
}

} // namespace

void vCopyRows(PDEV* /*ppdev*/, BYTE** ppjDst, LONG lDstStep, const BYTE** ppjSrc, LONG lSrcStep,
               ULONG cjRow, ULONG cRows, BOOL bAlignTarget) {
    BYTE* pjDst = *ppjDst;
    const BYTE* pjSrc = *ppjSrc;
    ULONG_PTR ulAlignSide =
        bAlignTarget ? reinterpret_cast<ULONG_PTR>(pjDst) : reinterpret_cast<ULONG_PTR>(pjSrc);
    ULONG cjLead = ULONG(0 - ulAlignSide) & 3;
    if (cjRow < cjLead) {
        cjLead = 0;
    }
    ULONG cDwords = (cjRow - cjLead) / 4;
    ULONG cjTail = (cjRow - cjLead) & 3;
    for (ULONG iRow = 0; iRow < cRows; iRow++) {
        for (ULONG i = 0; i < cjLead; i++) {
            *pjDst++ = *pjSrc++;
        }
        vMoveDwords(pjDst, pjSrc, cDwords);
        pjDst += cDwords * 4;
        pjSrc += cDwords * 4;
        for (ULONG i = 0; i < cjTail; i++) {
            *pjDst++ = *pjSrc++;
        }
        pjDst += lDstStep - LONG(cjRow);
        pjSrc += lSrcStep - LONG(cjRow);
    }
    *ppjDst = pjDst;
    *ppjSrc = pjSrc;
}

void vBitmapToScreen(PDEV* ppdev, SURFOBJ* psoSrc, const RECTL* prclVram, const POINTL* pptlSrc) {
    vWaitEngineIdle(ppdev);
    LONG cjPixel = LONG(ppdev->cjPixel);
    BYTE* pjDst = ppdev->pjVram + prclVram->top * ppdev->lDelta + prclVram->left * cjPixel;
    const BYTE* pjSrc = static_cast<const BYTE*>(psoSrc->pvScan0) + pptlSrc->y * psoSrc->lDelta +
                        pptlSrc->x * cjPixel;
    vCopyRows(ppdev, &pjDst, ppdev->lDelta, &pjSrc, psoSrc->lDelta,
              ULONG((prclVram->right - prclVram->left) * cjPixel),
              ULONG(prclVram->bottom - prclVram->top), TRUE);
}

void vScreenToBitmap(PDEV* ppdev, SURFOBJ* psoTrg, const RECTL* prclTrg, const POINTL* pptlVram) {
    vWaitEngineIdle(ppdev);
    LONG cjPixel = LONG(ppdev->cjPixel);
    const BYTE* pjSrc = ppdev->pjVram + pptlVram->y * ppdev->lDelta + pptlVram->x * cjPixel;
    BYTE* pjDst = static_cast<BYTE*>(psoTrg->pvScan0) + prclTrg->top * psoTrg->lDelta +
                  prclTrg->left * cjPixel;
    vCopyRows(ppdev, &pjDst, psoTrg->lDelta, &pjSrc, ppdev->lDelta,
              ULONG((prclTrg->right - prclTrg->left) * cjPixel),
              ULONG(prclTrg->bottom - prclTrg->top), FALSE);
}

namespace {

// System memory (an engine bitmap in the device's format, or a device bitmap held in system
// memory) into a target whose pixels are in video memory.
BOOL bCopyFromSystem(PDEV* ppdev, SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                     RECTL* prclDst, POINTL* pptlSrc) {
    VMBLOCK* pvmbTrg = psurfrecOf(psoDst)->pvmb;
    RECTL rclVram = {prclDst->left + pvmbTrg->x, prclDst->top + pvmbTrg->y,
                     prclDst->right + pvmbTrg->x, prclDst->bottom + pvmbTrg->y};
    if (ppdev->ulChipCode != CHIP_B) {
        vBitmapToScreen(ppdev, psoSrc, &rclVram, pptlSrc);
        return TRUE;
    }
    // On CHIP_B the engine takes the copy, given in video-memory coordinates.
    if (ppdev->cjPixel == 3) {
        return bBitBltFallback(psoDst, psoSrc, nullptr, pco, pxlo, prclDst, pptlSrc, nullptr,
                               nullptr, nullptr, rop4SrcCopy);
    }
    LONG xOrg = ppdev->xDstOrg;
    LONG yOrg = ppdev->yDstOrg;
    ppdev->xDstOrg = 0;
    ppdev->yDstOrg = 0;
    LONG lResult =
        ppdev->pfnHostToScreen(ppdev, 1, &rclVram, rop4SrcCopy, psoSrc, pptlSrc, &rclVram, nullptr);
    ppdev->xDstOrg = xOrg;
    ppdev->yDstOrg = yOrg;
    if (lResult != 0) {
        return bBitBltFallback(psoDst, psoSrc, nullptr, pco, pxlo, prclDst, pptlSrc, nullptr,
                               nullptr, nullptr, rop4SrcCopy);
    }
    return TRUE;
}

// Device pixels into a system-memory bitmap (an engine bitmap or a device bitmap's own).
BOOL bCopyToBitmap(PDEV* ppdev, SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   RECTL* prclDst, POINTL* pptlSrc) {
    if (psoTrg->iBitmapFormat != ppdev->iBitmapFormat) {
        return DrvBitBlt(psoTrg, psoSrc, nullptr, pco, pxlo, prclDst, pptlSrc, nullptr, nullptr,
                         nullptr, rop4SrcCopy);
    }
    SURFREC* psurfrecSrc = psurfrecOf(psoSrc);
    if (psurfrecSrc->iLocation == LOC_SYSTEM) {
        vWaitEngineIdle(ppdev);
        return EngCopyBits(psoTrg, psurfrecSrc->pso, pco, pxlo, prclDst, pptlSrc);
    }
    VMBLOCK* pvmbSrc = psurfrecSrc->pvmb;
    POINTL ptlVram = {pptlSrc->x + pvmbSrc->x, pptlSrc->y + pvmbSrc->y};
    vScreenToBitmap(ppdev, psoTrg, prclDst, &ptlVram);
    return TRUE;
}

} // namespace

extern "C" BOOL APIENTRY DrvCopyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                     RECTL* prclDst, POINTL* pptlSrc) {
    if (!bCopyTrivial(pco, pxlo)) {
        return DrvBitBlt(psoDst, psoSrc, nullptr, pco, pxlo, prclDst, pptlSrc, nullptr, nullptr,
                         nullptr, rop4SrcCopy);
    }
    if (psoDst->iType == STYPE_BITMAP) {
        return bCopyToBitmap(PdevOf(psoSrc), psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc);
    }

    PDEV* ppdev = PdevOf(psoDst);
    SURFREC* psurfrecTrg = psurfrecOf(psoDst);
    if (psoSrc->iType == STYPE_BITMAP) {
        if (psoSrc->iBitmapFormat != ppdev->iBitmapFormat || psurfrecTrg->iLocation == LOC_SYSTEM) {
            return DrvBitBlt(psoDst, psoSrc, nullptr, pco, pxlo, prclDst, pptlSrc, nullptr, nullptr,
                             nullptr, rop4SrcCopy);
        }
        return bCopyFromSystem(ppdev, psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc);
    }

    // Both device-managed.
    if (psurfrecTrg->iLocation == LOC_SYSTEM) {
        return bCopyToBitmap(ppdev, psurfrecTrg->pso, psoSrc, pco, pxlo, prclDst, pptlSrc);
    }
    SURFREC* psurfrecSrc = psurfrecOf(psoSrc);
    if (psurfrecSrc->iLocation == LOC_SYSTEM && !bCountdownMoveBack(ppdev, psurfrecSrc)) {
        // A device bitmap that stays in system memory is always in the device's format.
        return bCopyFromSystem(ppdev, psoDst, psurfrecSrc->pso, pco, pxlo, prclDst, pptlSrc);
    }

    // Both in video memory: one engine copy in the target's coordinates.
    VMBLOCK* pvmbTrg = psurfrecTrg->pvmb;
    VMBLOCK* pvmbSrc = psurfrecSrc->pvmb;
    POINTL ptl = {pptlSrc->x + pvmbSrc->x - pvmbTrg->x, pptlSrc->y + pvmbSrc->y - pvmbTrg->y};
    ppdev->xDstOrg = pvmbTrg->x;
    ppdev->yDstOrg = pvmbTrg->y;
    if (ppdev->pfnScreenCopy(ppdev, 1, prclDst, rop4SrcCopy, &ptl, prclDst) != 0) {
        return bBitBltFallback(psoDst, psoSrc, nullptr, pco, pxlo, prclDst, pptlSrc, nullptr,
                               nullptr, nullptr, rop4SrcCopy);
    }
    return TRUE;
}
