// The periodic display check: outputs and the panel's stretching can change without the driver
// being asked; the chip then raises a display event, which the engine's synchronisation timer
// lets the driver see.
#include "ddi/hlvioctl.h"
#include "disp/display/display.h"
#include "disp/entry/entry.h"
#include "disp/hw.h"

namespace {

// The panel state at the last change the driver saw, for every device.
BOOL bStretchSeen;
ULONG ulPanelModeSeen;

constexpr BYTE jCR1EDisplayEvent = 0x20;
constexpr BYTE jCR80SecondOn = 0x01;
constexpr BYTE jCR80NeedsAck = 0x02;
constexpr BYTE jCR80Configured = 0x08;
constexpr BYTE jGR0AEventEnable = 0x20;

// CR8F: bits 0-5 are bits 0-5 of the mode code, bits 6-7 its bits 8-9.
inline ULONG ulModeFromCR8F(BYTE jCR8F) {
    return (ULONG(jCR8F & 0xC0) << 2) | (jCR8F & 0x3F);
}

// TRUE when the miniport says it has finished the output switch itself.
BOOL bSwitchAcknowledged(PDEV* ppdev, ULONG ulValue) {
    HLV_OUTPUT_SWITCH_ACK_IN ai = {ulValue};
    HLV_OUTPUT_SWITCH_ACK_OUT ao = {0};
    dwMiniport(ppdev, IOCTL_HLV_OUTPUT_SWITCH_ACK, &ai, sizeof(ai), &ao, sizeof(ao));
    return ao.ulDone == HLV_OUTPUT_SWITCH_DONE;
}

} // namespace

void vDisplayCheck(SURFOBJ* pso) {
    PDEV* ppdev = pso != nullptr ? PdevOf(pso) : nullptr;
    if (ppdev == nullptr) {
        return;
    }
    // A suspended display only loses its pointer.
    if (!ppdev->bHwOwned) {
        DrvMovePointer(pso, -1, ppdev->yPointer, nullptr);
        return;
    }

    FLONG flOld = ppdev->flOutput;
    BYTE jCR80 = HwReadCR(0x80);
    ppdev->flOutput = jCR80 & jCR80SecondOn;

    if (ppdev->flOutput != 0) {
        HwWriteCR(0x8E, 0x02);
        BYTE jCR8F = HwReadCR(0x8F);
        ppdev->ulOutputMode = ulModeFromCR8F(jCR8F);
        ULONG cjPixel = 0;
        ULONG ulKind = 0;
        BOOL bKnown = ulOutputModeLookup(ppdev->ulOutputMode, &ppdev->cxOutput, &ppdev->cyOutput,
                                         &cjPixel, &ulKind, ppdev->ulTvStandard) != 0;
        BOOL bDone = FALSE;
        if ((jCR80 & jCR80NeedsAck) != 0) {
            bDone = bSwitchAcknowledged(ppdev, bKnown ? cjPixel : jCR8F);
        }
        if (!bDone) {
            HwWriteCR(0x80, BYTE(jCR80 | jCR80Configured));
        }
    } else if (flOld != 0) {
        vOverlaySecondOff(ppdev);
    } else {
        BYTE jGR25 = HwReadGR(0x25);
        BYTE jGR20 = HwReadGR(0x20);
        BOOL bStretch = (jGR25 & 0x80) != 0 && (jGR20 & 0x02) != 0;
        ULONG ulPanelMode = jGR20 & 0x03;
        // Nothing changed: a recheck that a mode set or an output switch left for the engine's
        // next move stays pending.
        if (bStretch == bStretchSeen && ulPanelMode == ulPanelModeSeen) {
            return;
        }
        bStretchSeen = bStretch;
        ulPanelModeSeen = ulPanelMode;
    }

    // Re-evaluate the views for the last position without moving the pointer, and once more on
    // the engine's next move, which also places the pointer.
    ppdev->bRecheck = TRUE;
    DrvMovePointer(pso, ppdev->xPointer, ppdev->yPointer - ppdev->cyVisible, nullptr);
    // The views may have moved under a hardware pointer that stands still: place it again
    // relative to them, or it shows over another part of the picture until the next move. A
    // pointer the engine hid (GR82 bit 0 clear) stays hidden.
    if (ppdev->bHwPointer && ppdev->flOutput == 0) {
        HwWriteGR(0x09, HLV_EXT_UNLOCK);
        if ((HwReadGR(0x82) & 0x01) != 0) {
            DrvMovePointer(pso, ppdev->xPointer, ppdev->yPointer, nullptr);
        }
    }
    ppdev->bRecheck = TRUE;
}

extern "C" void APIENTRY DrvSynchronizeSurface(SURFOBJ* pso, RECTL* /*prcl*/, FLONG /*fl*/) {
    BYTE jCR1E = HwReadCR(0x1E);
    if ((jCR1E & jCR1EDisplayEvent) == 0) {
        return;
    }
    HwWriteCR(0x1E, BYTE(jCR1E & ~jCR1EDisplayEvent));
    vDisplayCheck(pso);
    HwWriteGR(0x09, HLV_EXT_UNLOCK);
    HwWriteGR(0x0A, BYTE(HwReadGR(0x0A) | jGR0AEventEnable));
}
