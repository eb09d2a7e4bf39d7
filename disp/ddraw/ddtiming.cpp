// Where scan-out is: the vertical-retrace bit, the scan-line counter and the frame period that
// the flip bookkeeping uses as its time-out. Every wait is a busy poll of input status 1.
#include "ddi/eng.h"
#include "disp/ddraw/ddraw.h"
#include "disp/hw.h"

namespace {

constexpr BYTE jRetrace = 0x08; // input status 1, bit 3
constexpr ULONG cRefreshSamples = 16;
constexpr ULONG ulScanLineMask = 0x3FF;

void vWaitWhileRetrace() {
    while (bInVerticalRetrace()) {
    }
}

void vWaitUntilRetrace() {
    while (!bInVerticalRetrace()) {
    }
}

void vWaitRetraceStart() {
    vWaitWhileRetrace();
    vWaitUntilRetrace();
}

LONGLONG liCounterNow() {
    LONGLONG li = 0;
    EngQueryPerformanceCounter(&li);
    return li;
}

} // namespace

BOOL bInVerticalRetrace() {
    return (HwIn8(PORT_INPUT_STATUS_1) & jRetrace) != 0;
}

void vDdMeasureRefresh(PDEV* ppdev) {
    ppdev->fpFlipCurrent = 0;
    ppdev->liFlipTime = 0;
    ppdev->liFramePeriod = 0;
    ppdev->bFlipPending = FALSE;
    ppdev->bFlipSawRetrace = FALSE;
    ppdev->bFlipSawDisplay = FALSE;

    vWaitRetraceStart();
    vWaitRetraceStart();

    // Each interval spans two frames; the shortest is the one least disturbed.
    LONGLONG aliSample[cRefreshSamples + 1];
    for (ULONG i = 0; i < cRefreshSamples; i++) {
        aliSample[i] = liCounterNow();
        vWaitUntilRetrace();
        vWaitRetraceStart();
        vWaitRetraceStart();
    }
    aliSample[cRefreshSamples] = liCounterNow();

    LONGLONG liMin = aliSample[1] - aliSample[0];
    for (ULONG i = 1; i < cRefreshSamples; i++) {
        LONGLONG li = aliSample[i + 1] - aliSample[i];
        if (li < liMin) {
            liMin = li;
        }
    }
    // Half of two frames, rounded, in 32 bits.
    ppdev->liFramePeriod = LONGLONG((ULONG(liMin) + 1) >> 1);
}

ULONG ulCurrentScanLine(PDEV* ppdev) {
    // The counter runs freely; two equal reads in a row are a value it really held.
    ULONG ulOffset = ppdev->ulChipCode >= CHIP_D ? 0x2000 : 0x300;
    ULONG ul = MmioRead32(ppdev, ulOffset) & ulScanLineMask;
    for (;;) {
        ULONG ulNext = MmioRead32(ppdev, ulOffset) & ulScanLineMask;
        if (ulNext == ul) {
            return ul;
        }
        ul = ulNext;
    }
}

DWORD APIENTRY DdGetScanLine(PDD_GETSCANLINEDATA lpgsl) {
    PDEV* ppdev = PdevOf(lpgsl->lpDD);
    if (bInVerticalRetrace()) {
        lpgsl->ddRVal = DDERR_VERTICALBLANKINPROGRESS;
    } else {
        lpgsl->dwScanLine = ulCurrentScanLine(ppdev);
        lpgsl->ddRVal = DD_OK;
    }
    return DDHAL_DRIVER_HANDLED;
}

DWORD APIENTRY DdWaitForVerticalBlank(PDD_WAITFORVERTICALBLANKDATA lpwvb) {
    switch (lpwvb->dwFlags) {
    case DDWAITVB_BLOCKBEGIN:
        vWaitRetraceStart();
        break;
    case DDWAITVB_BLOCKEND:
        // The end of the retrace in progress, or else of the next one.
        if (!bInVerticalRetrace()) {
            vWaitUntilRetrace();
        }
        vWaitWhileRetrace();
        break;
    case DDWAITVB_I_TESTVB:
        // The bit as read (8 while in retrace), not reduced to 1.
        lpwvb->bIsInVB = HwIn8(PORT_INPUT_STATUS_1) & jRetrace;
        break;
    default:
        return DDHAL_DRIVER_NOTHANDLED;
    }
    lpwvb->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}
