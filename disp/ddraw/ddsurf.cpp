// DirectDraw surfaces: which overlay surfaces the chip can show, the block shape of surfaces
// whose format is not the screen's (DirectDraw allocates them from the heap), direct access
// through Lock, and the mapping of video memory into a process.
#include "ddi/eng.h"
#include "ddi/video.h"
#include "disp/ddraw/ddraw.h"
#include "disp/hw.h"

namespace {

constexpr DWORD dwMask565Red = 0xF800;
constexpr DWORD dwMask565Green = 0x07E0;
constexpr DWORD dwMask565Blue = 0x001F;

// Video-port surfaces get room for lines the capture may run past the picture.
constexpr ULONGLONG cVideoPortExtraLines = 15;

// A surface whose format is the screen's.
BOOL bScreenFormat(const DD_SURFACE_LOCAL* pslcl) {
    return (pslcl->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) != 0 ||
           pslcl->lpGbl->ddpfSurface.dwFlags == 0;
}

} // namespace

ULONG cDdSurfaceBits(PDEV* ppdev, const DD_SURFACE_LOCAL* pslcl) {
    if (bScreenFormat(pslcl)) {
        return ppdev->cjPixel * 8;
    }
    return pslcl->lpGbl->ddpfSurface.dwRGBBitCount;
}

DWORD APIENTRY DdCanCreateSurface(PDD_CANCREATESURFACEDATA lpcc) {
    PDEV* ppdev = PdevOf(lpcc->lpDD);
    DDSURFACEDESC* pdsd = lpcc->lpDDSurfaceDesc;
    DWORD dwCaps = pdsd->ddsCaps.dwCaps;
    DDPIXELFORMAT* ppf = &pdsd->ddpfPixelFormat;

    if ((dwCaps & DDSCAPS_PRIMARYSURFACE) != 0) {
        lpcc->ddRVal = DD_OK;
        return DDHAL_DRIVER_HANDLED;
    }
    if ((dwCaps & DDSCAPS_OVERLAY) == 0) {
        return DDHAL_DRIVER_NOTHANDLED;
    }

    // CHIP_B shows no YUV overlay beside a mode 1024 wide; at 24 bpp CHIP_B and CHIP_C show an
    // overlay only beside a narrow mode.
    BOOL bYuvAllowed = !(ppdev->cxVram >= 1024 && ppdev->ulChipCode == CHIP_B);
    BOOL bTooWide = ppdev->cjPixel == 3 &&
                    ((ppdev->ulChipCode == CHIP_B && ppdev->cxVram >= 640) ||
                     (ppdev->ulChipCode == CHIP_C && ppdev->cxVram >= 800));

    if (bYuvAllowed && (ppf->dwFlags & DDPF_FOURCC) != 0) {
        if (ppf->dwFourCC != FOURCC_YUY2) {
            lpcc->ddRVal = DDERR_INVALIDPIXELFORMAT;
        } else if (bTooWide) {
            lpcc->ddRVal = DDERR_OUTOFVIDEOMEMORY;
        } else {
            ppf->dwYUVBitCount = 16;
            lpcc->ddRVal = DD_OK;
        }
        return DDHAL_DRIVER_HANDLED;
    }

    if ((ppf->dwFlags & DDPF_RGB) == 0 || ppf->dwRGBBitCount != 16 ||
        ppf->dwRBitMask != dwMask565Red || ppf->dwGBitMask != dwMask565Green ||
        ppf->dwBBitMask != dwMask565Blue) {
        lpcc->ddRVal = DDERR_INVALIDPIXELFORMAT;
    } else if (bTooWide) {
        lpcc->ddRVal = DDERR_OUTOFVIDEOMEMORY;
    } else {
        lpcc->ddRVal = DD_OK;
    }
    return DDHAL_DRIVER_HANDLED;
}

DWORD APIENTRY DdCreateSurface(PDD_CREATESURFACEDATA lpcs) {
    PDEV* ppdev = PdevOf(lpcs->lpDD);
    if (lpcs->lplpSList == nullptr || lpcs->dwSCnt == 0) {
        return DDHAL_DRIVER_NOTHANDLED;
    }
    // The first surface decides the format for the whole list; a flip chain shares one.
    const DD_SURFACE_LOCAL* pslcl = lpcs->lplpSList[0];
    const DDPIXELFORMAT* ppf = &pslcl->lpGbl->ddpfSurface;
    BOOL bOverlay = (pslcl->ddsCaps.dwCaps & DDSCAPS_OVERLAY) != 0;
    BOOL bFourCC = !bScreenFormat(pslcl) && (ppf->dwFlags & DDPF_FOURCC) != 0;
    ULONG cBits = cDdSurfaceBits(ppdev, pslcl);

    // A primary, or a surface without a format of its own, has the screen's format.
    if (!bOverlay && !bFourCC && cBits == ppdev->cjPixel * 8 &&
        (bScreenFormat(pslcl) || ppf->dwRBitMask == ppdev->flRed)) {
        return DDHAL_DRIVER_NOTHANDLED;
    }
    if (bFourCC && ppf->dwFourCC == FOURCC_IF09) {
        lpcs->ddRVal = DDERR_INVALIDPIXELFORMAT;
        return DDHAL_DRIVER_HANDLED;
    }

    ULONG cjPerPixel = 2; // every FOURCC surface is shaped as 16 bits a pixel
    if (!bFourCC) {
        // Below 8 bits, or between whole bytes, a pixel has no byte size to shape a block by.
        if (cBits == 0 || cBits % 8 != 0) {
            lpcs->ddRVal = DDERR_INVALIDPIXELFORMAT;
            return DDHAL_DRIVER_HANDLED;
        }
        cjPerPixel = cBits / 8;
        if (bOverlay && cjPerPixel != 2) {
            lpcs->ddRVal = DDERR_INVALIDPIXELFORMAT;
            return DDHAL_DRIVER_HANDLED;
        }
    }

    // Every surface of the list is checked before any is shaped, so a refusal leaves them all as
    // they came. Sizes come from applications: 64-bit products, and a block must fit the heap.
    const ULONGLONG cjDelta = ULONGLONG(ppdev->lDelta);
    const ULONGLONG cHeapLines =
        ppdev->cyVram > ppdev->cyVisible ? ULONGLONG(ppdev->cyVram - ppdev->cyVisible) : 0;
    const ULONGLONG cExtra =
        (lpcs->lpDDSurfaceDesc->ddsCaps.dwCaps & DDSCAPS_VIDEOPORT) != 0 ? cVideoPortExtraLines
                                                                          : 0;
    for (DWORD i = 0; i < lpcs->dwSCnt; i++) {
        const DD_SURFACE_GLOBAL* psgbl = lpcs->lplpSList[i]->lpGbl;
        ULONGLONG cjPitch = (ULONGLONG(psgbl->wWidth) * cjPerPixel + 15) & ~ULONGLONG(15);
        ULONGLONG cLines = (ULONGLONG(psgbl->wHeight) * cjPitch + cjDelta - 1) / cjDelta;
        if (cLines == 0) {
            lpcs->ddRVal = DDERR_INVALIDPARAMS;
            return DDHAL_DRIVER_HANDLED;
        }
        if (cLines + cExtra > cHeapLines) {
            lpcs->ddRVal = DDERR_OUTOFVIDEOMEMORY;
            return DDHAL_DRIVER_HANDLED;
        }
    }

    LONG lPitchFirst = 0;
    for (DWORD i = 0; i < lpcs->dwSCnt; i++) {
        DD_SURFACE_GLOBAL* psgbl = lpcs->lplpSList[i]->lpGbl;
        ULONGLONG cjPitch = (ULONGLONG(psgbl->wWidth) * cjPerPixel + 15) & ~ULONGLONG(15);
        ULONGLONG cLines = (ULONGLONG(psgbl->wHeight) * cjPitch + cjDelta - 1) / cjDelta;
        if (bFourCC) {
            psgbl->ddpfSurface.dwYUVBitCount = 16;
        }
        psgbl->fpVidMem = DDHAL_PLEASEALLOC_BLOCKSIZE;
        psgbl->dwBlockSizeX = DWORD(cjDelta);
        psgbl->dwBlockSizeY = DWORD(cLines + cExtra);
        psgbl->lPitch = LONG(cjPitch);
        psgbl->dwReserved1 = 1; // shaped: block and pitch are the driver's
        if (i == 0) {
            lPitchFirst = LONG(cjPitch);
        }
    }
    lpcs->lpDDSurfaceDesc->dwFlags |= DDSD_PITCH;
    lpcs->lpDDSurfaceDesc->lPitch = lPitchFirst;

    // A shown overlay keeps its position; a new surface does not move it.
    if (ppdev->fpOverlay == 0) {
        vOverlayResetPositions();
    }
    // DirectDraw allocates the blocks.
    return DDHAL_DRIVER_NOTHANDLED;
}

DWORD APIENTRY DdDestroySurface(PDD_DESTROYSURFACEDATA /*lpd*/) {
    return DDHAL_DRIVER_NOTHANDLED;
}

DWORD APIENTRY DdUnlock(PDD_UNLOCKDATA /*lpu*/) {
    return DDHAL_DRIVER_NOTHANDLED;
}

DWORD APIENTRY DdLock(PDD_LOCKDATA lpl) {
    PDEV* ppdev = PdevOf(lpl->lpDD);
    if (hrFlipStatus(ppdev, ULONG(lpl->lpDDSurface->lpGbl->fpVidMem)) != DD_OK) {
        lpl->ddRVal = DDERR_WASSTILLDRAWING;
        return DDHAL_DRIVER_HANDLED;
    }
    // DirectDraw computes the pointer itself once the engine is done with the memory.
    if ((lpl->dwFlags & DDLOCK_WAIT) != 0) {
        vDdWaitEngineIdle(ppdev);
    } else if (bDdEngineBusy(ppdev)) {
        lpl->ddRVal = DDERR_WASSTILLDRAWING;
        return DDHAL_DRIVER_HANDLED;
    }
    lpl->ddRVal = DD_OK;
    return DDHAL_DRIVER_NOTHANDLED;
}

DWORD APIENTRY DdMapMemory(PDD_MAPMEMORYDATA lpmm) {
    PDEV* ppdev = PdevOf(lpmm->lpDD);
    VIDEO_SHARE_MEMORY vsm = {};
    vsm.ProcessHandle = lpmm->hProcess;
    vsm.ViewOffset = 0;
    DWORD cjReturned = 0;
    if (lpmm->bMap) {
        vsm.ViewSize = ULONG(ppdev->cyVram) * ULONG(ppdev->lDelta);
        vsm.RequestedVirtualAddress = nullptr;
        VIDEO_SHARE_MEMORY_INFORMATION vsmi = {};
        if (EngDeviceIoControl(ppdev->hDriver, IOCTL_VIDEO_SHARE_VIDEO_MEMORY, &vsm, sizeof(vsm),
                               &vsmi, sizeof(vsmi), &cjReturned) != 0) {
            lpmm->ddRVal = DDERR_GENERIC;
        } else {
            lpmm->fpProcess = FLATPTR(vsmi.VirtualAddress);
            lpmm->ddRVal = DD_OK;
        }
    } else {
        vsm.ViewSize = 0;
        vsm.RequestedVirtualAddress = reinterpret_cast<PVOID>(lpmm->fpProcess);
        EngDeviceIoControl(ppdev->hDriver, IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY, &vsm, sizeof(vsm),
                           nullptr, 0, &cjReturned);
        lpmm->ddRVal = DD_OK;
    }
    return DDHAL_DRIVER_HANDLED;
}
