// DirectDraw's picture of the device: capabilities, the one rectangular heap below the visible
// screen, the callback tables, the lifecycle hooks, the idle state of the overlay and video-port
// registers, and the two callbacks through which DirectDraw takes memory back from device bitmaps.
#include "ddi/eng.h"
#include "disp/ddraw/ddraw.h"
#include "disp/ddraw/ntcallbacks.h"
#include "disp/ddraw/overlay.h"
#include "disp/draw/heap.h"
#include "disp/hooks.h"
#include "disp/hw.h"
#include "disp/videoport/videoport.h"

namespace {

constexpr DWORD dwCapsCommon = DDCAPS_OVERLAY | DDCAPS_OVERLAYCANTCLIP | DDCAPS_OVERLAYFOURCC |
                               DDCAPS_OVERLAYSTRETCH | DDCAPS_READSCANLINE | DDCAPS_COLORKEY;
static_assert((dwCapsCommon | DDCAPS_BLT | DDCAPS_BLTCOLORFILL) == 0x04427840, "dwCaps");

constexpr DWORD dwFXCaps = DDFXCAPS_OVERLAYARITHSTRETCHY | DDFXCAPS_OVERLAYSHRINKX |
                           DDFXCAPS_OVERLAYSHRINKY | DDFXCAPS_OVERLAYSTRETCHX |
                           DDFXCAPS_OVERLAYSTRETCHY;
static_assert(dwFXCaps == 0x02AC0000, "dwFXCaps");

constexpr DWORD dwCaps2Common = DDCAPS2_WIDESURFACES | DDCAPS2_COPYFOURCC | DDCAPS2_PRIMARYGAMMA;
constexpr DWORD dwCaps2VideoPort = DDCAPS2_VIDEOPORT | DDCAPS2_AUTOFLIPOVERLAY |
                                   DDCAPS2_CANBOBINTERLEAVED | DDCAPS2_CANBOBNONINTERLEAVED;
static_assert(dwCaps2Common == 0x29000 && dwCaps2VideoPort == 0x3C, "dwCaps2");

constexpr DWORD dwStretchMin = 1000;
constexpr DWORD dwStretchMax = 8000;

// An unrecognised chip has the oldest engine interface, whose registers none of the blit
// routines program: it gets no Blt, and its capabilities do not claim engine blits.
inline BOOL bHasBlt(const PDEV* ppdev) { return ppdev->ulChipCode >= CHIP_B; }

DWORD dwBltCaps(const PDEV* ppdev) {
    if (!bHasBlt(ppdev)) {
        return 0;
    }
    if (ppdev->cjPixel < 3) {
        return DDCAPS_BLT | DDCAPS_BLTCOLORFILL;
    }
    return ppdev->ulChipCode >= CHIP_C ? DDCAPS_BLT : 0;
}

// The register reset goes through the port alias when the miniport gave one, through the ports
// otherwise; either way the same registers in the same order.
struct IOREGS {
    BYTE* pjAlias;

    BYTE jIn(ULONG port) const {
        return pjAlias != nullptr ? READ_REGISTER_UCHAR(pjAlias + port) : HwIn8(port);
    }
    void vOut8(ULONG port, BYTE j) const {
        if (pjAlias != nullptr) {
            WRITE_REGISTER_UCHAR(pjAlias + port, j);
        } else {
            HwOut8(port, j);
        }
    }
    void vOut16(ULONG port, USHORT us) const {
        if (pjAlias != nullptr) {
            WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(pjAlias + port), us);
        } else {
            HwOut16(port, us);
        }
    }
    void vWrite(ULONG portIndex, BYTE index, BYTE j) const {
        vOut16(portIndex, USHORT(j << 8 | index));
    }
    BYTE jRead(ULONG portIndex, BYTE index) const {
        vOut8(portIndex, index);
        return jIn(portIndex + 1);
    }
    // Select, read, write index and new data; the value written.
    BYTE jAndOr(ULONG portIndex, BYTE index, BYTE jAnd, BYTE jOr) const {
        BYTE j = BYTE((jRead(portIndex, index) & jAnd) | jOr);
        vWrite(portIndex, index, j);
        return j;
    }
};

} // namespace

void vOverlayResetRegisters(BYTE* pjIoAlias, ULONG ulChipCode) {
    if (ulChipCode < CHIP_C) {
        return;
    }
    const IOREGS io = {pjIoAlias};
    io.vWrite(PORT_GR_INDEX, 0x09, HLV_EXT_UNLOCK);
    io.jAndOr(PORT_GR_INDEX, 0xB0, 0xFE, 0x00); // panel overlay off
    io.vWrite(PORT_GR_INDEX, 0xC5, 0x00);       // panel colour key
    io.vWrite(PORT_GR_INDEX, 0xC6, 0x00);
    io.vWrite(PORT_GR_INDEX, 0xC7, 0x00);
    io.jAndOr(PORT_GR_INDEX, 0xBF, 0xFE, 0x00);
    BYTE jSR09 = io.jAndOr(PORT_SR_INDEX, 0x09, 0xF5, 0x00); // video-port control
    if (ulChipCode < CHIP_D) {
        return;
    }
    io.vWrite(PORT_SR_INDEX, 0x09, BYTE(jSR09 | 0x06));
    io.jAndOr(PORT_GR_INDEX, 0xA3, 0xF9, 0x10);
    io.jAndOr(PORT_GR_INDEX, 0xA4, 0xFC, 0x00);
    io.jAndOr(PORT_CR_INDEX, 0xA8, 0xFE, 0x00); // second-output overlay off
    io.vWrite(PORT_CR_INDEX, 0xBC, 0x00);       // second-output colour key
    io.vWrite(PORT_CR_INDEX, 0xBD, 0x00);
    io.vWrite(PORT_CR_INDEX, 0xBE, 0x00);
}

extern "C" BOOL APIENTRY DrvGetDirectDrawInfo(DHPDEV dhpdev, DD_HALINFO* pHalInfo,
                                              DWORD* pdwNumHeaps, VIDEOMEMORY* pvmList,
                                              DWORD* pdwNumFourCCCodes, DWORD* pdwFourCC) {
    PDEV* ppdev = PdevOf(dhpdev);
    *pdwNumHeaps = 0;
    *pdwNumFourCCCodes = 0;

    // Byte counts are the host record's: the published 416 on i386.
    pHalInfo->dwSize = sizeof(DD_HALINFO);
    // fpPrimary stays 0, so every fpVidMem DirectDraw hands back is an offset into video memory.
    VIDEOMEMORYINFO* pvmi = &pHalInfo->vmiData;
    pvmi->pvPrimary = ppdev->pjVram;
    pvmi->dwDisplayWidth = DWORD(ppdev->cxVisible);
    pvmi->dwDisplayHeight = DWORD(ppdev->cyVisible);
    pvmi->lDisplayPitch = ppdev->lDelta;
    pvmi->ddpfDisplay.dwSize = sizeof(DDPIXELFORMAT);
    pvmi->ddpfDisplay.dwFlags = DDPF_RGB;
    if (ppdev->iBitmapFormat == BMF_8BPP) {
        pvmi->ddpfDisplay.dwFlags |= DDPF_PALETTEINDEXED8;
    }
    pvmi->ddpfDisplay.dwRGBBitCount = ppdev->cModeBits;
    pvmi->ddpfDisplay.dwRBitMask = ppdev->flRed;
    pvmi->ddpfDisplay.dwGBitMask = ppdev->flGreen;
    pvmi->ddpfDisplay.dwBBitMask = ppdev->flBlue;

    // A mode that fills video memory leaves no line for a heap; describing one of zero (or
    // fewer) lines would hand DirectDraw memory that does not exist.
    BOOL bHeapArea = ppdev->cyVram > ppdev->cyVisible;
    // A device bitmap orphaned by the last DrvDisableDirectDraw still holds memory in that
    // area: while one stays, a new heap would give the same memory out twice.
    if (bHeapArea && !bHeapOrphansMoved(ppdev)) {
        pHalInfo->ddCaps.dwCaps = DDCAPS_NOHARDWARE;
        return TRUE;
    }
    if (bHeapArea && ppdev->pDdHeapNode == nullptr) {
        VMBLOCK* pvmb = pvmbNewNode(ppdev);
        if (pvmb == nullptr) {
            // Nothing else changes, so the next call can succeed.
            pHalInfo->ddCaps.dwCaps = DDCAPS_NOHARDWARE;
            return TRUE;
        }
        pvmb->x = 0;
        pvmb->y = ppdev->cyVisible;
        pvmb->cx = ppdev->cxVram;
        pvmb->cy = ppdev->cyVram - ppdev->cyVisible;
        pvmb->pjBits = ppdev->pjVram + LONG_PTR(pvmb->y) * ppdev->lDelta;
        ppdev->pDdHeapNode = pvmb;
    }

    if (bHeapArea) {
        *pdwNumHeaps = 1;
        if (pvmList != nullptr) {
            const VMBLOCK* pvmb = ppdev->pDdHeapNode;
            ppdev->pvmDdHeap = pvmList;
            pvmList->dwFlags = VIDMEM_ISRECTANGULAR;
            pvmList->fpStart =
                FLATPTR(ULONG(pvmb->y) * ULONG(ppdev->lDelta) + ULONG(pvmb->x) * ppdev->cjPixel);
            pvmList->dwWidth = DWORD(pvmb->cx) * ppdev->cjPixel;
            pvmList->dwHeight = DWORD(pvmb->cy);
            // What this heap may not serve: plain off-screen surfaces stay out of it.
            pvmList->ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
        }
    }

    pvmi->dwOffscreenAlign = 4;
    pvmi->dwOverlayAlign = 8;

    DDNTCORECAPS* pcaps = &pHalInfo->ddCaps;
    pcaps->ddsCaps.dwCaps =
        DDSCAPS_FLIP | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_OVERLAY | DDSCAPS_PRIMARYSURFACE;
    pcaps->dwCaps = dwCapsCommon | dwBltCaps(ppdev);
    pcaps->dwCKeyCaps = DDCKEYCAPS_DESTOVERLAY | DDCKEYCAPS_DESTOVERLAYYUV;
    if (ppdev->cjPixel < 3 && bHasBlt(ppdev)) {
        pcaps->dwCKeyCaps |= DDCKEYCAPS_SRCBLT;
    }
    pcaps->dwFXCaps = dwFXCaps;
    pcaps->dwCaps2 = dwCaps2Common;
    if (ppdev->ulChipCode >= CHIP_C) {
        pcaps->dwCaps2 |= dwCaps2VideoPort;
    }
    pcaps->dwMaxVisibleOverlays = 1;
    pcaps->dwMinOverlayStretch = dwStretchMin;
    pcaps->dwMinLiveVideoStretch = dwStretchMin;
    pcaps->dwMinHwCodecStretch = dwStretchMin;
    pcaps->dwMaxOverlayStretch = dwStretchMax;
    pcaps->dwMaxLiveVideoStretch = dwStretchMax;
    pcaps->dwMaxHwCodecStretch = dwStretchMax;

    *pdwNumFourCCCodes = 1;
    if (pdwFourCC != nullptr) {
        pdwFourCC[0] = FOURCC_YUY2;
    }

    if (ppdev->ulChipCode >= CHIP_C) {
        pcaps->dwMaxVideoPorts = 1;
        pcaps->dwCurrVideoPorts = 0;
        pHalInfo->GetDriverInfo = DdGetDriverInfo;
        pHalInfo->dwFlags |= DDHALINFO_GETDRIVERINFOSET;
        vOverlayResetRegisters(ppdev->pjIoAlias, ppdev->ulChipCode);
    }
    return TRUE;
}

extern "C" BOOL APIENTRY DrvEnableDirectDraw(DHPDEV dhpdev, DD_CALLBACKS* pCallBacks,
                                             DD_SURFACECALLBACKS* pSurfaceCallBacks,
                                             DD_PALETTECALLBACKS* /*pPaletteCallBacks*/) {
    PDEV* ppdev = PdevOf(dhpdev);

    pCallBacks->CreateSurface = DdCreateSurface;
    pCallBacks->WaitForVerticalBlank = DdWaitForVerticalBlank;
    pCallBacks->CanCreateSurface = DdCanCreateSurface;
    pCallBacks->GetScanLine = DdGetScanLine;
    pCallBacks->MapMemory = DdMapMemory;
    pCallBacks->dwFlags = DDHAL_CB32_CREATESURFACE | DDHAL_CB32_WAITFORVERTICALBLANK |
                          DDHAL_CB32_CANCREATESURFACE | DDHAL_CB32_GETSCANLINE |
                          DDHAL_CB32_MAPMEMORY;

    pSurfaceCallBacks->DestroySurface = DdDestroySurface;
    pSurfaceCallBacks->Unlock = DdUnlock;
    pSurfaceCallBacks->Flip = DdFlip;
    pSurfaceCallBacks->Lock = DdLock;
    pSurfaceCallBacks->GetBltStatus = DdGetBltStatus;
    pSurfaceCallBacks->GetFlipStatus = DdGetFlipStatus;
    DWORD dwFlags = DDHAL_SURFCB32_DESTROYSURFACE | DDHAL_SURFCB32_FLIP | DDHAL_SURFCB32_LOCK |
                    DDHAL_SURFCB32_UNLOCK | DDHAL_SURFCB32_GETBLTSTATUS |
                    DDHAL_SURFCB32_GETFLIPSTATUS;
    // CHIP_B and CHIP_C share one engine generation and, with their blit addressing the same,
    // one routine; CHIP_D and later have the newer engine.
    if (ppdev->ulChipCode >= CHIP_D) {
        pSurfaceCallBacks->Blt = DdBlt3;
        dwFlags |= DDHAL_SURFCB32_BLT;
    } else if (bHasBlt(ppdev)) {
        pSurfaceCallBacks->Blt = DdBlt2;
        dwFlags |= DDHAL_SURFCB32_BLT;
    }
    pSurfaceCallBacks->SetColorKey = DdSetColorKey;
    pSurfaceCallBacks->UpdateOverlay = DdUpdateOverlay;
    pSurfaceCallBacks->SetOverlayPosition = DdSetOverlayPosition;
    dwFlags |= DDHAL_SURFCB32_SETCOLORKEY | DDHAL_SURFCB32_UPDATEOVERLAY |
               DDHAL_SURFCB32_SETOVERLAYPOSITION;
    pSurfaceCallBacks->dwFlags = dwFlags;
    return TRUE;
}

extern "C" void APIENTRY DrvDisableDirectDraw(DHPDEV dhpdev) {
    PDEV* ppdev = PdevOf(dhpdev);
    // The shown surface's memory goes back to DirectDraw.
    vOverlayOff(ppdev);
    // Device bitmaps leave the heap while it still exists; DirectDraw destroys it after this.
    vHeapDirectDrawOff(ppdev);
    vFreeNode(ppdev, ppdev->pDdHeapNode);
    ppdev->pDdHeapNode = nullptr;
    ppdev->pvmDdHeap = nullptr;
}

BOOL bDdInit(PDEV* ppdev) {
    // The mode was just set: scan-out starts at offset 0.
    ppdev->fpVisible = 0;
    vDdMeasureRefresh(ppdev);
    return TRUE;
}

void vDdTerm(PDEV* /*ppdev*/) {}

void vDdAssertMode(PDEV* ppdev, BOOL bEnable) {
    if (bEnable) {
        // The mode set that brought the device back starts scan-out at offset 0 again.
        ppdev->fpVisible = 0;
    } else {
        // The mode set clears the overlay's registers; nothing may light it up again over
        // memory the application may no longer own.
        vOverlayForget(ppdev);
    }
    vOverlayResetRegisters(ppdev->pjIoAlias, ppdev->ulChipCode);
}

extern "C" DWORD APIENTRY FreeDriverMemory(PDD_FREEDRIVERMEMORYDATA lpFreeDriverMemory) {
    PDEV* ppdev = PdevOf(lpFreeDriverMemory->lpDD);
    lpFreeDriverMemory->ddRVal = DDERR_OUTOFMEMORY;
    VMBLOCK* pvmbHead = &ppdev->vmbHead;
    if (pvmbHead->pvmbNext == pvmbHead) {
        return DDHAL_DRIVER_HANDLED;
    }
    // The oldest block, the one the device-bitmap allocator would evict first.
    if (pvmMoveToSystem(ppdev, pvmbHead->pvmbPrev) != nullptr) {
        lpFreeDriverMemory->ddRVal = DD_OK;
    }
    return DDHAL_DRIVER_HANDLED;
}

extern "C" DWORD APIENTRY SetExclusiveMode(PDD_SETEXCLUSIVEMODEDATA lpSetExclusiveMode) {
    PDEV* ppdev = PdevOf(lpSetExclusiveMode->lpDD);
    ppdev->bDdExclusive = lpSetExclusiveMode->dwEnterExcl != 0 ? TRUE : FALSE;
    if (ppdev->bDdExclusive) {
        bEvictAll(ppdev);
    }
    lpSetExclusiveMode->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}
