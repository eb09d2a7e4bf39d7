// DirectDraw's overlay callbacks: show, move, hide and key the one overlay, which this driver
// places on both outputs.
#include "disp/ddraw/overlay.h"

#include "disp/display/display.h"
#include "disp/hw.h"
#include "disp/videoport/videoport.h"

namespace {

// Whether the chip wants the key's colour components blue first. Chips say so through CR1A/CR1B;
// once seen it holds for the driver's lifetime.
BOOL bKeyBlueFirst;

BOOL bRectEmpty(const RECTL& rcl) {
    return rcl.right <= rcl.left || rcl.bottom <= rcl.top;
}

// Window coordinates the overlay takes: far beyond anything a window register can show, and
// small enough that sizes, offsets and their products by a step stay inside 32 bits.
constexpr LONG lOverlayCoordMin = -0x8000;
constexpr LONG lOverlayCoordMax = 0x7FFF;

BOOL bCoordInRange(LONG l) {
    return l >= lOverlayCoordMin && l <= lOverlayCoordMax;
}

BOOL bRectInRange(const RECTL& rcl) {
    return bCoordInRange(rcl.left) && bCoordInRange(rcl.top) && bCoordInRange(rcl.right) &&
           bCoordInRange(rcl.bottom);
}

void vSizesFromRects(OVERLAYREC* povl) {
    povl->cxSrc = povl->rclSrc.right - povl->rclSrc.left;
    povl->cySrc = povl->rclSrc.bottom - povl->rclSrc.top;
    povl->cxDst = povl->rclDst.right - povl->rclDst.left;
    povl->cyDst = povl->rclDst.bottom - povl->rclDst.top;
}

} // namespace

BOOL bOverlayKeyBlueFirst() {
    return bKeyBlueFirst;
}

void vOverlaySetKeyBlueFirst(BOOL b) {
    bKeyBlueFirst = b;
}

void vOverlaySetKey(ULONG ulKey) {
    BYTE aj[3];
    switch (HwReadGR(0x90) & 0x07) {
    case 1:
        aj[0] = aj[1] = aj[2] = BYTE(ulKey & 0xFF);
        break;
    case 2:
        aj[0] = BYTE((ulKey >> 10) & 0x1F);
        aj[1] = BYTE((ulKey >> 5) & 0x1F);
        aj[2] = BYTE(ulKey & 0x1F);
        break;
    case 3:
        aj[0] = BYTE((ulKey >> 11) & 0x1F);
        aj[1] = BYTE((ulKey >> 5) & 0x3F);
        aj[2] = BYTE(ulKey & 0x1F);
        break;
    case 4:
        aj[0] = BYTE((ulKey >> 16) & 0xFF);
        aj[1] = BYTE((ulKey >> 8) & 0xFF);
        aj[2] = BYTE(ulKey & 0xFF);
        break;
    default:
        return;
    }
    if (bKeyBlueFirst) {
        BYTE j = aj[0];
        aj[0] = aj[2];
        aj[2] = j;
    }
    HwWriteGR(0xC5, aj[0]);
    HwWriteGR(0xC6, aj[1]);
    HwWriteGR(0xC7, aj[2]);
    HwWriteCR(0xBC, aj[0]);
    HwWriteCR(0xBD, aj[1]);
    HwWriteCR(0xBE, aj[2]);
}

void vOverlayForget(PDEV* ppdev) {
    ppdev->fpOverlay = 0;
}

void vOverlayOff(PDEV* ppdev) {
    HwWriteGR(0x09, HLV_EXT_UNLOCK);
    HwWriteGR(0xB0, BYTE(HwReadGR(0xB0) & 0xFE));
    HwWriteCR(0xA8, BYTE(HwReadCR(0xA8) & 0xFE));
    vOverlayForget(ppdev);
}

DWORD APIENTRY DdUpdateOverlay(PDD_UPDATEOVERLAYDATA lpuo) {
    PDEV* ppdev = PdevOf(lpuo->lpDD);
    PDD_SURFACE_GLOBAL psurf = lpuo->lpDDSrcSurface->lpGbl;
    ULONG fp = ULONG(psurf->fpVidMem);

    if ((lpuo->dwFlags & DDOVER_HIDE) != 0) {
        HwWriteGR(0x09, HLV_EXT_UNLOCK);
        if (fp == ppdev->fpOverlay) {
            HwWriteGR(0xB0, BYTE(HwReadGR(0xB0) & 0xFE));
            vOverlaySecondOff(ppdev);
            ppdev->fpOverlay = 0;
        }
        lpuo->ddRVal = DD_OK;
        return DDHAL_DRIVER_HANDLED;
    }

    BOOL bShow = FALSE;
    if (fp != ppdev->fpOverlay) {
        if ((lpuo->dwFlags & DDOVER_SHOW) == 0) {
            HwWriteGR(0x09, HLV_EXT_UNLOCK);
            lpuo->ddRVal = DD_OK;
            return DDHAL_DRIVER_HANDLED;
        }
        if (ppdev->fpOverlay != 0) {
            HwWriteGR(0x09, HLV_EXT_UNLOCK);
            lpuo->ddRVal = DDERR_OUTOFCAPS;
            return DDHAL_DRIVER_HANDLED;
        }
        bShow = TRUE;
    }
    // The steps divide by the destination size plus one: an empty or inverted rectangle would
    // give nonsense or a division by zero, so nothing is written for one.
    if (bRectEmpty(lpuo->rSrc) || bRectEmpty(lpuo->rDest) || !bRectInRange(lpuo->rSrc) ||
        !bRectInRange(lpuo->rDest)) {
        lpuo->ddRVal = DDERR_INVALIDRECT;
        return DDHAL_DRIVER_HANDLED;
    }
    // The chip fetches the source from the surface's memory: a source rectangle reaching past
    // the surface would show (and read) whatever lies beyond it.
    if (lpuo->rSrc.left < 0 || lpuo->rSrc.top < 0 || lpuo->rSrc.right > LONG(psurf->wWidth) ||
        lpuo->rSrc.bottom > LONG(psurf->wHeight)) {
        lpuo->ddRVal = DDERR_INVALIDRECT;
        return DDHAL_DRIVER_HANDLED;
    }
    // A line fetches at most 78 blocks of 32 bytes from CHIP_D on (the count is held there) and
    // 256 blocks of 16 bytes before: a wider source would show only its first part.
    const LONG cxSrcMax = ppdev->ulChipCode >= CHIP_D ? 1232 : 2047;
    if (lpuo->rSrc.right - lpuo->rSrc.left > cxSrcMax) {
        lpuo->ddRVal = DDERR_OUTOFCAPS;
        return DDHAL_DRIVER_HANDLED;
    }
    HwWriteGR(0x09, HLV_EXT_UNLOCK);
    if (bShow) {
        ppdev->fpOverlay = fp;
    }

    OVERLAYREC* apovl[2] = {povlRecord(OVL_PATH_PANEL), povlRecord(OVL_PATH_OUTPUT)};
    ULONG cBits = psurf->ddpfSurface.dwRGBBitCount;
    for (ULONG i = 0; i < 2; ++i) {
        OVERLAYREC* povl = apovl[i];
        povl->xPos = 0;
        povl->yPos = 0;
        povl->lSrcPitch = psurf->lPitch;
        povl->rclSrc = lpuo->rSrc;
        povl->rclDst = lpuo->rDest;
        povl->iPath = i == 0 ? OVL_PATH_PANEL : OVL_PATH_OUTPUT;
        vSizesFromRects(povl);
        povl->cBitsSrc = cBits;
    }

    BYTE jP = BYTE(HwReadGR(0xB0) & 0xDE);
    BYTE jQ = BYTE(HwReadCR(0xA8) & 0xF6);
    if ((psurf->ddpfSurface.dwFlags & DDPF_FOURCC) != 0) {
        HwWriteGR(0xB0, BYTE(jP | 0x01));
        if (ppdev->flOutput != 0) {
            HwWriteCR(0xA8, BYTE(jQ | 0x01));
        }
    } else {
        HwWriteGR(0xB0, BYTE(jP | 0x21));
        HwWriteCR(0xA8, BYTE(ppdev->flOutput != 0 ? jQ | 0x09 : jQ | 0x08));
    }

    // The chip fetches the source from 8-byte boundaries.
    ULONG ulStart = ((cBits >> 3) * ULONG(lpuo->rSrc.left) +
                     ULONG(lpuo->rSrc.top) * ULONG(psurf->lPitch)) &
                    ~7u;
    ppdev->ulOvlOffsetPanel = ulStart;
    ppdev->ulOvlOffsetOutput = ulStart;
    // With autoflip the overlay shows the buffer the video port is not writing: the one
    // attached to the surface it writes. Without a running port (none on this chip, or none
    // yet) or without an attachment there is only the surface itself.
    ULONG fpBase = ULONG(fp);
    if ((lpuo->dwFlags & DDOVER_AUTOFLIP) != 0 && fpVpCaptureSurface() != 0 &&
        fpBase == fpVpCaptureSurface()) {
        const DD_ATTACHLIST* pal = lpuo->lpDDSrcSurface->lpAttachList;
        if (pal != nullptr && pal->lpAttached != nullptr && pal->lpAttached->lpGbl != nullptr) {
            fpBase = ULONG(pal->lpAttached->lpGbl->fpVidMem);
        }
    }
    apovl[0]->ulStart = ulStart + fpBase;
    apovl[1]->ulStart = ulStart + fpBase;

    BOOL bKey = FALSE;
    if ((lpuo->dwFlags & DDOVER_KEYDEST) != 0) {
        // The destination's own key: an override shown before has left its key in the
        // registers.
        bKey = TRUE;
        vOverlaySetKey(lpuo->lpDDDestSurface->ddckCKDestOverlay.dwColorSpaceLowValue);
    } else if ((lpuo->dwFlags & DDOVER_KEYDESTOVERRIDE) != 0) {
        bKey = TRUE;
        vOverlaySetKey(lpuo->overlayFX.dckDestColorkey.dwColorSpaceLowValue);
    }

    vOverlayPlaceBoth(ppdev);

    if (bKey) {
        HwWriteGR(0xB0, BYTE(HwReadGR(0xB0) | 0x02));
        HwWriteCR(0xA8, BYTE(HwReadCR(0xA8) | 0x02));
    } else {
        HwWriteGR(0xB0, BYTE(HwReadGR(0xB0) & 0xFD));
        HwWriteCR(0xA8, BYTE(HwReadCR(0xA8) & 0xFD));
    }
    lpuo->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

DWORD APIENTRY DdSetOverlayPosition(PDD_SETOVERLAYPOSITIONDATA lpsop) {
    PDEV* ppdev = PdevOf(lpsop->lpDD);
    // Only the shown overlay can move; re-placing a hidden one would switch the panel's overlay
    // on with nothing to turn it off.
    if (ppdev->fpOverlay == 0 ||
        ULONG(lpsop->lpDDSrcSurface->lpGbl->fpVidMem) != ppdev->fpOverlay) {
        lpsop->ddRVal = DDERR_OVERLAYNOTVISIBLE;
        return DDHAL_DRIVER_HANDLED;
    }
    const RECTL& rclShown = povlRecord(OVL_PATH_PANEL)->rclDst;
    RECTL rclMoved = {lpsop->lXPos, lpsop->lYPos, 0, 0};
    if (!bCoordInRange(lpsop->lXPos) || !bCoordInRange(lpsop->lYPos)) {
        lpsop->ddRVal = DDERR_INVALIDPOSITION;
        return DDHAL_DRIVER_HANDLED;
    }
    rclMoved.right = rclMoved.left + (rclShown.right - rclShown.left);
    rclMoved.bottom = rclMoved.top + (rclShown.bottom - rclShown.top);
    if (!bRectInRange(rclMoved)) {
        lpsop->ddRVal = DDERR_INVALIDPOSITION;
        return DDHAL_DRIVER_HANDLED;
    }
    HwWriteGR(0x09, HLV_EXT_UNLOCK);
    for (ULONG iPath = OVL_PATH_PANEL; iPath <= OVL_PATH_OUTPUT; ++iPath) {
        OVERLAYREC* povl = povlRecord(iPath);
        vSizesFromRects(povl);
        // The new position is the window's top-left corner; the records keep it as an offset
        // from the destination rectangle.
        povl->xPos = lpsop->lXPos - povl->rclDst.left;
        povl->yPos = lpsop->lYPos - povl->rclDst.top;
    }
    vOverlayPlaceBoth(ppdev);
    lpsop->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

DWORD APIENTRY DdSetColorKey(PDD_SETCOLORKEYDATA lpsck) {
    if ((lpsck->dwFlags & DDCKEY_SRCBLT) != 0) {
        // Source keys come with each blit.
        lpsck->ddRVal = DD_OK;
        return DDHAL_DRIVER_HANDLED;
    }
    if ((lpsck->dwFlags & DDCKEY_DESTOVERLAY) == 0) {
        return DDHAL_DRIVER_NOTHANDLED;
    }
    // The key registers are taken up during vertical retrace.
    while ((HwIn8(PORT_INPUT_STATUS_1) & 0x08) == 0) {
    }
    BYTE jCR1A = HwReadCR(0x1A);
    BYTE jCR1B = HwReadCR(0x1B);
    if ((jCR1A == 0x83 && jCR1B == 0x00) || (jCR1A == 0x43 && jCR1B == 0x03)) {
        bKeyBlueFirst = TRUE;
    }
    vOverlaySetKey(lpsck->ckNew.dwColorSpaceLowValue);
    lpsck->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}
