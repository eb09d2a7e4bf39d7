// Page flips and their completion: the primary flip programs the outputs' start addresses itself,
// the overlay flip moves the overlay to the new buffer, other chains flip unseen, and the flip is
// known to have reached the screen once a retrace has been seen to start and end after it, or a
// whole frame has passed.
#include "ddi/eng.h"
#include "disp/ddraw/ddraw.h"
#include "disp/display/display.h"
#include "disp/hw.h"

namespace {

// The overlay's two records, driver-wide like the overlay hardware they describe.
OVERLAYREC aovl[2] = {};

constexpr BYTE jEngineBusy = 0x05; // status bits 0 and 2
constexpr ULONG fpAnySurface = 0xFFFFFFFF;

LONGLONG liCounterNow() {
    LONGLONG li = 0;
    EngQueryPerformanceCounter(&li);
    return li;
}

inline ULONG fpOf(const DD_SURFACE_LOCAL* pslcl) { return ULONG(pslcl->lpGbl->fpVidMem); }

} // namespace

OVERLAYREC* povlRecord(ULONG iPath) {
    return &aovl[iPath == OVL_PATH_OUTPUT ? 1 : 0];
}

void vOverlayResetPositions() {
    for (OVERLAYREC& ovl : aovl) {
        ovl.xPos = 0;
        ovl.yPos = 0;
    }
}

BOOL bDdEngineBusy(PDEV* ppdev) {
    // The oldest engine interface has no status byte in the register block; it answers in GR40.
    if (ppdev->ulChipCode == CHIP_UNKNOWN) {
        return (HwReadGR(0x40) & jEngineBusy) != 0;
    }
    return (MmioRead8(ppdev, 0x00) & jEngineBusy) != 0;
}

void vDdWaitEngineIdle(PDEV* ppdev) {
    if (ppdev->ulChipCode == CHIP_UNKNOWN) {
        vWaitEngineIdlePort(ppdev);
    } else {
        vWaitEngineIdle(ppdev);
    }
}

HRESULT hrFlipStatus(PDEV* ppdev, ULONG fp) {
    if (!ppdev->bFlipPending) {
        return DD_OK;
    }
    // Only the buffer being flipped away from may still be on the screen.
    if (fp != fpAnySurface && fp != ppdev->fpFlipCurrent) {
        return DD_OK;
    }
    if (liCounterNow() - ppdev->liFlipTime > ppdev->liFramePeriod) {
        ppdev->bFlipPending = FALSE;
        return DD_OK;
    }
    // The start address is taken at the start of a retrace; a retrace that began while the old
    // frame was still being shown proves nothing, so only one seen after display counts.
    if (!bInVerticalRetrace()) {
        if (ppdev->bFlipSawRetrace) {
            ppdev->bFlipPending = FALSE;
            return DD_OK;
        }
        ppdev->bFlipSawDisplay = TRUE;
    } else if (ppdev->bFlipSawDisplay) {
        ppdev->bFlipSawRetrace = TRUE;
    }
    return DDERR_WASSTILLDRAWING;
}

DWORD APIENTRY DdFlip(PDD_FLIPDATA lpf) {
    PDEV* ppdev = PdevOf(lpf->lpDD);

    HRESULT hr = hrFlipStatus(ppdev, fpAnySurface);
    if (hr != DD_OK) {
        lpf->ddRVal = hr;
        return DDHAL_DRIVER_HANDLED;
    }
    if (bDdEngineBusy(ppdev)) {
        lpf->ddRVal = DDERR_WASSTILLDRAWING;
        return DDHAL_DRIVER_HANDLED;
    }

    ULONG fpTarget = fpOf(lpf->lpSurfTarg);
    if ((lpf->lpSurfCurr->ddsCaps.dwCaps & DDSCAPS_OVERLAY) != 0) {
        // Only the surface the overlay shows moves it; the others flip unseen.
        if (fpOf(lpf->lpSurfCurr) == ppdev->fpOverlay) {
            ppdev->fpOverlay = fpTarget;
            povlRecord(OVL_PATH_PANEL)->ulStart = ppdev->ulOvlOffsetPanel + fpTarget;
            povlRecord(OVL_PATH_OUTPUT)->ulStart = ppdev->ulOvlOffsetOutput + fpTarget;
            vOverlayReprogram(ppdev);
        }
    } else if (fpOf(lpf->lpSurfCurr) == ppdev->fpVisible) {
        // A flip away from the buffer on the screen: the primary's chain.
        // Panning counts from the buffer shown, so its next updates keep showing this one; it
        // is not told to skip them (a skipped update would leave the panel on a stale view).
        EngAcquireSemaphore(ppdev->hsemHw);
        ppdev->fpVisible = fpTarget;
        vPanWritePanelStart(ppdev, ppdev->rclPanelView.left, ppdev->rclPanelView.top);
        if (ppdev->flOutput != 0) {
            // The second output takes its address at once; writing it in retrace keeps a torn
            // frame off that output.
            while (!bInVerticalRetrace()) {
            }
            ULONG a = ulViewStart(ppdev, ppdev->rclOutputView.left, ppdev->rclOutputView.top);
            HwWriteCR(0x89, BYTE((a >> 16) & 0xFF));
            HwWriteCR(0x8A, BYTE((a >> 8) & 0xFF));
            HwWriteCR(0x8B, BYTE(a & 0xFF));
        }
        EngReleaseSemaphore(ppdev->hsemHw);
    }
    // Any other chain (off-screen buffers) flips unseen: the screen keeps what it shows.

    ppdev->liFlipTime = liCounterNow();
    ppdev->bFlipSawRetrace = FALSE;
    ppdev->bFlipPending = TRUE;
    ppdev->bFlipSawDisplay = FALSE;
    ppdev->fpFlipCurrent = fpOf(lpf->lpSurfCurr);
    if (!bInVerticalRetrace()) {
        ppdev->bFlipSawDisplay = TRUE;
    }
    lpf->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

DWORD APIENTRY DdGetFlipStatus(PDD_GETFLIPSTATUSDATA lpgfs) {
    PDEV* ppdev = PdevOf(lpgfs->lpDD);
    HRESULT hr = hrFlipStatus(ppdev, fpAnySurface);
    if (lpgfs->dwFlags == DDGFS_CANFLIP && hr == DD_OK && bDdEngineBusy(ppdev)) {
        hr = DDERR_WASSTILLDRAWING;
    }
    lpgfs->ddRVal = hr;
    return DDHAL_DRIVER_HANDLED;
}

DWORD APIENTRY DdGetBltStatus(PDD_GETBLTSTATUSDATA lpgbs) {
    PDEV* ppdev = PdevOf(lpgbs->lpDD);
    HRESULT hr = DD_OK;
    if (lpgbs->dwFlags == DDGBS_CANBLT) {
        hr = hrFlipStatus(ppdev, fpOf(lpgbs->lpDDSurface));
    }
    if (hr == DD_OK && bDdEngineBusy(ppdev)) {
        hr = DDERR_WASSTILLDRAWING;
    }
    lpgbs->ddRVal = hr;
    return DDHAL_DRIVER_HANDLED;
}
