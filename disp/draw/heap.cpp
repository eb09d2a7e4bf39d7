// Off-screen memory and device bitmaps. Device bitmaps share DirectDraw's rectangular heap below
// the visible screen; when it is full the oldest bitmap goes to system memory, and a bitmap in
// system memory that keeps being used as a source comes back (the countdown lives here, the
// drawing paths call it).
#include "disp/draw/heap.h"

#include "ddi/ddraw.h"
#include "ddi/eng.h"
#include "disp/draw/draw.h"
#include "disp/hooks.h"

namespace {

// Block records are carved from chunks that are kept until the heap goes: a link to the next
// chunk, then the records (4000 bytes on i386).
constexpr ULONG cNodesPerChunk = 111;

struct NODECHUNK {
    NODECHUNK* pNext;
    VMBLOCK avmb[cNodesPerChunk];
};
#if HLV_I386
static_assert(sizeof(NODECHUNK) == 4000, "NODECHUNK");
#endif

// Source uses a bitmap in system memory waits before a move back is tried.
constexpr LONG cUsesBeforeMoveBack = 6;

inline void vListInsertFront(PDEV* ppdev, VMBLOCK* pvmb) {
    VMBLOCK* pvmbHead = &ppdev->vmbHead;
    pvmb->pvmbNext = pvmbHead->pvmbNext;
    pvmb->pvmbPrev = pvmbHead;
    pvmbHead->pvmbNext->pvmbPrev = pvmb;
    pvmbHead->pvmbNext = pvmb;
}

inline void vListUnlink(VMBLOCK* pvmb) {
    pvmb->pvmbPrev->pvmbNext = pvmb->pvmbNext;
    pvmb->pvmbNext->pvmbPrev = pvmb->pvmbPrev;
    pvmb->pvmbNext = nullptr;
    pvmb->pvmbPrev = nullptr;
}

inline BOOL bListEmpty(PDEV* ppdev) {
    return ppdev->vmbHead.pvmbNext == &ppdev->vmbHead;
}

// The pixels of the block's bitmap into a freshly made locked system-memory bitmap; the block
// itself is left alone. FALSE (nothing changed) when the bitmap cannot be made.
BOOL bCopyToSystem(PDEV* ppdev, VMBLOCK* pvmb) {
    SURFREC* psurfrec = pvmb->psurfrec;
    SURFOBJ* pso = psoLockedBitmapCreate(ppdev, SIZEL{psurfrec->cx, psurfrec->cy}, 0, nullptr);
    if (pso == nullptr) {
        return FALSE;
    }

    RECTL rcl = {0, 0, psurfrec->cx, psurfrec->cy};
    POINTL ptl = {pvmb->x, pvmb->y};
    vScreenToBitmap(ppdev, pso, &rcl, &ptl);

    psurfrec->iLocation = LOC_SYSTEM;
    psurfrec->pso = pso;
    psurfrec->cUsesLeft = 0;
    psurfrec->iGenStamp = ppdev->iHeapGeneration;
    return TRUE;
}

} // namespace

VMBLOCK* pvmbNewNode(PDEV* ppdev) {
    if (ppdev->pvmbFreeNodes == nullptr) {
        auto* pchunk =
            static_cast<NODECHUNK*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(NODECHUNK), HLV_POOL_TAG));
        if (pchunk == nullptr) {
            return nullptr;
        }
        pchunk->pNext = static_cast<NODECHUNK*>(ppdev->pvNodeChunks);
        ppdev->pvNodeChunks = pchunk;
        for (ULONG i = 0; i + 1 < cNodesPerChunk; i++) {
            pchunk->avmb[i].pvmbNext = &pchunk->avmb[i + 1];
        }
        ppdev->pvmbFreeNodes = &pchunk->avmb[0];
    }
    VMBLOCK* pvmb = ppdev->pvmbFreeNodes;
    ppdev->pvmbFreeNodes = pvmb->pvmbNext;
    pvmb->pvmbNext = nullptr;
    return pvmb;
}

void vFreeNode(PDEV* ppdev, VMBLOCK* pvmb) {
    if (pvmb == nullptr) {
        return;
    }
    pvmb->iState = VMB_FREE;
    pvmb->pvmbNext = ppdev->pvmbFreeNodes;
    ppdev->pvmbFreeNodes = pvmb;
}

VMBLOCK* pvmbAlloc(PDEV* ppdev, LONG cx, LONG cy, ULONG fl) {
    VIDEOMEMORY* pvm = ppdev->pvmDdHeap;
    if (pvm == nullptr) {
        return nullptr;
    }
    SURFACEALIGNMENT align = {};
    DWORD cjWidth = DWORD(cx) * ppdev->cjPixel;
    FLATPTR fp = HeapVidMemAllocAligned(pvm, cjWidth, DWORD(cy), &align, nullptr);
    while (fp == 0) {
        if ((fl & VMB_NO_EVICT) != 0 || bListEmpty(ppdev)) {
            return nullptr;
        }
        pvm = pvmMoveToSystem(ppdev, ppdev->vmbHead.pvmbPrev);
        if (pvm == nullptr) {
            return nullptr;
        }
        fp = HeapVidMemAllocAligned(pvm, cjWidth, DWORD(cy), &align, nullptr);
    }

    VMBLOCK* pvmb = pvmbNewNode(ppdev);
    if (pvmb == nullptr) {
        VidMemFree(pvm->lpHeap, fp);
        return nullptr;
    }
    ULONG ulOffset = ULONG(fp);
    pvmb->iState = VMB_ALLOCATED;
    pvmb->y = LONG(ulOffset / ULONG(ppdev->lDelta));
    pvmb->x = LONG((ulOffset % ULONG(ppdev->lDelta)) / ppdev->cjPixel);
    pvmb->cx = cx;
    pvmb->cy = cy;
    pvmb->pjBits = ppdev->pjVram + ulOffset;
    pvmb->psurfrec = nullptr;
    vListInsertFront(ppdev, pvmb);
    return pvmb;
}

VIDEOMEMORY* pvmFreeBlock(PDEV* ppdev, VMBLOCK* pvmb) {
    if (pvmb == nullptr) {
        return nullptr;
    }
    ppdev->iHeapGeneration++;
    // An orphaned block's heap is gone; its memory belongs to no heap any more.
    if (pvmb->iState != VMB_ORPHANED && ppdev->pvmDdHeap != nullptr) {
        VidMemFree(ppdev->pvmDdHeap->lpHeap, FLATPTR(ULONG(pvmb->y) * ULONG(ppdev->lDelta) +
                                                     ULONG(pvmb->x) * ppdev->cjPixel));
    }
    vListUnlink(pvmb);
    vFreeNode(ppdev, pvmb);
    return ppdev->pvmDdHeap;
}

VIDEOMEMORY* pvmMoveToSystem(PDEV* ppdev, VMBLOCK* pvmb) {
    if (!bCopyToSystem(ppdev, pvmb)) {
        return nullptr;
    }
    return pvmFreeBlock(ppdev, pvmb);
}

BOOL bMoveToVideo(PDEV* ppdev, SURFREC* psurfrec) {
    if (!ppdev->bHwOwned || ppdev->bDdExclusive) {
        return FALSE;
    }
    VMBLOCK* pvmb = pvmbAlloc(ppdev, psurfrec->cx, psurfrec->cy, VMB_NO_EVICT);
    if (pvmb == nullptr) {
        return FALSE;
    }
    SURFOBJ* pso = psurfrec->pso;
    RECTL rcl = {pvmb->x, pvmb->y, pvmb->x + psurfrec->cx, pvmb->y + psurfrec->cy};
    POINTL ptl = {0, 0};
    vBitmapToScreen(ppdev, pso, &rcl, &ptl);

    psurfrec->iLocation = LOC_VIDEO;
    psurfrec->pvmb = pvmb;
    pvmb->psurfrec = psurfrec;
    HSURF hsurf = pso->hsurf;
    EngUnlockSurface(pso);
    EngDeleteSurface(hsurf);
    return TRUE;
}

BOOL bCountdownMoveBack(PDEV* ppdev, SURFREC* psurfrec) {
    if (psurfrec->iGenStamp != ppdev->iHeapGeneration) {
        psurfrec->iGenStamp = ppdev->iHeapGeneration;
        psurfrec->cUsesLeft = cUsesBeforeMoveBack;
        return FALSE;
    }
    // A failed try leaves the count below 0, so nothing is tried again until a block is freed.
    // The floor only keeps an endless run of uses from wrapping the count.
    if (psurfrec->cUsesLeft > -0x7FFFFFFF) {
        psurfrec->cUsesLeft--;
    }
    return psurfrec->cUsesLeft == 0 && bMoveToVideo(ppdev, psurfrec);
}

BOOL bEvictAll(PDEV* ppdev) {
    BOOL bAll = TRUE;
    VMBLOCK* pvmbHead = &ppdev->vmbHead;
    for (VMBLOCK* pvmb = pvmbHead->pvmbNext; pvmb != pvmbHead;) {
        VMBLOCK* pvmbNext = pvmb->pvmbNext;
        if (pvmb->psurfrec != nullptr && pvmb->psurfrec->iLocation == LOC_VIDEO) {
            if (bCopyToSystem(ppdev, pvmb)) {
                pvmFreeBlock(ppdev, pvmb);
            } else {
                bAll = FALSE;
            }
        }
        pvmb = pvmbNext;
    }
    return bAll;
}

BOOL bHeapOrphansMoved(PDEV* ppdev) {
    BOOL bAll = TRUE;
    VMBLOCK* pvmbHead = &ppdev->vmbHead;
    for (VMBLOCK* pvmb = pvmbHead->pvmbNext; pvmb != pvmbHead;) {
        VMBLOCK* pvmbNext = pvmb->pvmbNext;
        if (pvmb->iState == VMB_ORPHANED) {
            if (bCopyToSystem(ppdev, pvmb)) {
                pvmFreeBlock(ppdev, pvmb);
            } else {
                bAll = FALSE;
            }
        }
        pvmb = pvmbNext;
    }
    return bAll;
}

void vHeapDirectDrawOff(PDEV* ppdev) {
    if (ppdev->pvmDdHeap != nullptr) {
        bEvictAll(ppdev);
        VMBLOCK* pvmbHead = &ppdev->vmbHead;
        for (VMBLOCK* pvmb = pvmbHead->pvmbNext; pvmb != pvmbHead; pvmb = pvmb->pvmbNext) {
            pvmb->iState = VMB_ORPHANED;
        }
    }
    ppdev->pvmDdHeap = nullptr;
}

extern "C" HBITMAP APIENTRY DrvCreateDeviceBitmap(DHPDEV dhpdev, SIZEL sizl, ULONG iFormat) {
    PDEV* ppdev = PdevOf(dhpdev);
    ULONG ulChip = ppdev->ulChipCode;
    if (!ppdev->bHwOwned || ulChip <= CHIP_B || ulChip == CHIP_C || ppdev->bDdExclusive ||
        ppdev->cjPixel == 3 || iFormat != ppdev->iBitmapFormat || (sizl.cx <= 8 && sizl.cy <= 8)) {
        return nullptr;
    }
    // The heap takes the width in bytes and the area must be addressable: sizes whose byte
    // width or byte count does not fit 32 bits cannot be placed.
    if (sizl.cx <= 0 || sizl.cy <= 0) {
        return nullptr;
    }
    ULONGLONG cjWidth = ULONGLONG(sizl.cx) * ppdev->cjPixel;
    if (cjWidth > 0xFFFFFFFFull || cjWidth * ULONGLONG(sizl.cy) > 0xFFFFFFFFull) {
        return nullptr;
    }

    VMBLOCK* pvmb = pvmbAlloc(ppdev, sizl.cx, sizl.cy, 0);
    if (pvmb == nullptr) {
        return nullptr;
    }
    auto* psurfrec =
        static_cast<SURFREC*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(SURFREC), HLV_POOL_TAG));
    HBITMAP hbm = nullptr;
    if (psurfrec != nullptr) {
        hbm = EngCreateDeviceBitmap(reinterpret_cast<DHSURF>(psurfrec), sizl, iFormat);
    }
    if (hbm == nullptr || !EngAssociateSurface(reinterpret_cast<HSURF>(hbm), ppdev->hdevGdi,
                                               ppdev->flSurfHooks | HOOK_SYNCHRONIZEACCESS)) {
        if (hbm != nullptr) {
            EngDeleteSurface(reinterpret_cast<HSURF>(hbm));
        }
        if (psurfrec != nullptr) {
            EngFreeMem(psurfrec);
        }
        pvmFreeBlock(ppdev, pvmb);
        return nullptr;
    }

    psurfrec->iLocation = LOC_VIDEO;
    psurfrec->cx = sizl.cx;
    psurfrec->cy = sizl.cy;
    psurfrec->ppdev = ppdev;
    psurfrec->pvmb = pvmb;
    pvmb->psurfrec = psurfrec;
    return hbm;
}

extern "C" void APIENTRY DrvDeleteDeviceBitmap(DHSURF dhsurf) {
    auto* psurfrec = reinterpret_cast<SURFREC*>(dhsurf);
    if (psurfrec->iLocation == LOC_VIDEO) {
        pvmFreeBlock(psurfrec->ppdev, psurfrec->pvmb);
    } else {
        SURFOBJ* pso = psurfrec->pso;
        HSURF hsurf = pso->hsurf;
        EngUnlockSurface(pso);
        EngDeleteSurface(hsurf);
    }
    EngFreeMem(psurfrec);
}

BOOL bHeapInit(PDEV* ppdev) {
    ppdev->pvNodeChunks = nullptr;
    ppdev->pvmbFreeNodes = nullptr;
    VMBLOCK* pvmb = pvmbNewNode(ppdev);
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

void vHeapTerm(PDEV* ppdev) {
    // Also the clean-up of a half-done enable, and safe to repeat.
    auto* pchunk = static_cast<NODECHUNK*>(ppdev->pvNodeChunks);
    while (pchunk != nullptr) {
        NODECHUNK* pNext = pchunk->pNext;
        EngFreeMem(pchunk);
        pchunk = pNext;
    }
    ppdev->pvNodeChunks = nullptr;
    ppdev->pvmbFreeNodes = nullptr;
    ppdev->pvmbScreen = nullptr;
    // The DirectDraw heap's record lived in one of the chunks just freed.
    ppdev->pDdHeapNode = nullptr;
}

BOOL bHeapAssertMode(PDEV* ppdev, BOOL bEnable) {
    // Bitmaps come back one at a time through the countdown, not all at once here.
    if (bEnable) {
        return TRUE;
    }
    return bEvictAll(ppdev);
}

SURFOBJ* psoLockedBitmapCreate(PDEV* ppdev, SIZEL sizl, LONG lDelta, PVOID pvBits) {
    HBITMAP hbm = EngCreateBitmap(sizl, lDelta, ppdev->iBitmapFormat, BMF_TOPDOWN, pvBits);
    if (hbm == nullptr) {
        return nullptr;
    }
    HSURF hsurf = reinterpret_cast<HSURF>(hbm);
    SURFOBJ* pso = nullptr;
    if (EngAssociateSurface(hsurf, ppdev->hdevGdi, 0)) {
        pso = EngLockSurface(hsurf);
    }
    // Only bitmaps associated with the device are reclaimed with it; a half-made one goes now.
    if (pso == nullptr) {
        EngDeleteSurface(hsurf);
        return nullptr;
    }
    return pso;
}
