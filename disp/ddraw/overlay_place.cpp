// Placing the overlay on each output: source steps, the window clipped to the output's view, and
// the overlay registers of the panel (graphics controller) and of the second output (CRT
// controller).
#include "disp/ddraw/overlay.h"

#include "disp/display/display.h"
#include "disp/hw.h"
#include "disp/videoport/videoport.h"

namespace {

// Source step multipliers of the panel expansion ratios, 4096 = 1:1, by GR20 bits 3-6. The panel
// scaler steps per panel pixel, so an expanded panel needs a smaller step per desktop pixel.
constexpr LONG aulPanelStretch[16] = {0x1000, 0xCCC,  0xA00,  0x800,  0x1000, 0x1000,
                                      0xCCC,  0x9D8,  0x1000, 0x1000, 0x1000, 0xD55,
                                      0x1000, 0x1000, 0x1000, 0x1000};

constexpr BYTE jGR20Panel = 0x02;
constexpr BYTE jGR25ExpandX = 0x80;
constexpr BYTE jGR25ExpandY = 0x04;

// Source pixels behind `cut` window pixels at `step` (4096 = 1:1), at most the `cxSrc` there are:
// the product may not fit 32 bits, and a window cut beyond its whole source shows none of it.
LONG lCutSource(LONG cut, LONG step, LONG cxSrc) {
    LONGLONG d = (LONGLONG(cut) * step) >> 12;
    return d < cxSrc ? LONG(d) : cxSrc;
}

BOOL bPanelExpandsX() {
    return (HwReadGR(0x25) & jGR25ExpandX) != 0 && (HwReadGR(0x20) & jGR20Panel) != 0;
}

void vStretchForPanel(OVERLAYREC* povl) {
    BYTE jGR25 = HwReadGR(0x25);
    if ((jGR25 & (jGR25ExpandX | jGR25ExpandY)) == 0) {
        return;
    }
    BYTE jGR20 = HwReadGR(0x20);
    LONG lStretch = aulPanelStretch[(jGR20 >> 3) & 0x0F];
    if ((jGR20 & jGR20Panel) == 0) {
        return;
    }
    if ((jGR25 & jGR25ExpandX) != 0) {
        povl->lStepX = (lStretch * povl->lStepX) >> 12;
    }
    if ((jGR25 & jGR25ExpandY) != 0) {
        povl->lStepY = (lStretch * povl->lStepY) >> 12;
    }
}

} // namespace

void vOverlayScale(PDEV* /*ppdev*/, OVERLAYREC* povl) {
    povl->lStepX = povl->cxDst == 1 ? 4096 : (povl->cxSrc * 4096 - 4096) / (povl->cxDst + 1);
    povl->lStepY = povl->cyDst == 1 ? 4096 : (povl->cySrc * 4096 - 4096) / (povl->cyDst + 1);
    if (povl->iPath == OVL_PATH_PANEL) {
        vStretchForPanel(povl);
    }
    // The step registers hold 16 bits: a shrink beyond 16:1 is shown at 16:1, not at whatever
    // the low bits of a larger step would say.
    if (povl->lStepX > 0xFFFF) {
        povl->lStepX = 0xFFFF;
    }
    if (povl->lStepY > 0xFFFF) {
        povl->lStepY = 0xFFFF;
    }
}

void vOverlayClip(PDEV* ppdev, OVERLAYREC* povl, RECTL* prclWindow) {
    BYTE jGRB0 = HwReadGR(0xB0);
    BYTE jCRA8 = HwReadCR(0xA8);
    BOOL bPanel = povl->iPath == OVL_PATH_PANEL;
    if (!bPanel && ppdev->flOutput == 0) {
        return;
    }

    RECTL w = povl->rclDst;
    povl->ulClipOffset = 0;
    povl->cxSrcVisible = povl->cxSrc;
    const RECTL& rclView = bPanel ? ppdev->rclPanelView : ppdev->rclOutputView;
    LONG dx = povl->xPos - rclView.left;
    LONG dy = povl->yPos - rclView.top;
    w.left += dx;
    w.right += dx;
    w.top += dy;
    w.bottom += dy;

    // The source rectangle and the cuts below choose what of the surface is shown, through the
    // overlay's own start. They leave the video port's capture window alone: the port writes
    // what its window holds from the surface's start, so moving the window as well would show
    // the picture shifted twice.
    if (w.left < 0) {
        // Whole YUY2 pixel pairs only.
        LONG d = lCutSource(-w.left, povl->lStepX, povl->cxSrcVisible);
        d &= ~1;
        w.left = 0;
        povl->cxSrcVisible -= d;
        povl->ulClipOffset += ULONG(2 * d);
    }
    if (w.top < 0) {
        LONG d = lCutSource(-w.top, povl->lStepY, povl->cySrc);
        w.top = 0;
        povl->ulClipOffset += ULONG(povl->lSrcPitch) * ULONG(d);
    }
    // The view is an inclusive rectangle and the window's right edge exclusive: the view's width
    // is the first column the window may not cover.
    LONG cxView = rclView.right - rclView.left + 1;
    if (w.right > cxView) {
        LONG e = w.right - cxView;
        w.right = cxView;
        LONG d = lCutSource(e, povl->lStepX, povl->cxSrcVisible);
        d &= ~1;
        povl->cxSrcVisible -= d;
    }

    if (w.right <= 0 || w.bottom <= 0 || w.left >= cxView) {
        if (bPanel) {
            if ((jGRB0 & 0x01) != 0) {
                HwWriteGR(0xB0, BYTE(jGRB0 & 0xFE));
            }
        } else if ((jCRA8 & 0x01) != 0) {
            vOverlaySecondOff(ppdev);
        }
        *prclWindow = w;
        return;
    }

    w.left -= povl->xPos;
    w.right -= povl->xPos;
    w.top -= povl->yPos;
    w.bottom -= povl->yPos;
    if (bPanel) {
        if ((jGRB0 & 0x01) == 0) {
            HwWriteGR(0xB0, BYTE(jGRB0 | 0x01));
        }
    } else if ((jCRA8 & 0x01) == 0) {
        HwWriteCR(0xA8, BYTE(jCRA8 | 0x01));
    }
    *prclWindow = w;
}

void vOverlayProgram(PDEV* ppdev, OVERLAYREC* povl, RECTL* prclWindow) {
    BOOL bPanel = povl->iPath == OVL_PATH_PANEL;
    if (!bPanel && ppdev->flOutput == 0) {
        return;
    }
    RECTL w = *prclWindow;
    w.left += povl->xPos;
    w.right += povl->xPos;
    w.top += povl->yPos;
    w.bottom += povl->yPos;
    ULONG a = povl->ulStart + povl->ulClipOffset;
    ULONG ulPitch = ULONG(povl->lSrcPitch);

    if (ppdev->ulChipCode >= CHIP_D) {
        BYTE i = bPanel ? 0xB7 : 0xAF;
        void (*pfnWrite)(BYTE, BYTE) = bPanel ? HwWriteGR : HwWriteCR;
        pfnWrite(i, BYTE((a >> 16) & 0xFF));
        pfnWrite(BYTE(i + 1), BYTE((a >> 8) & 0xFF));
        pfnWrite(BYTE(i + 2), BYTE(a & 0xFF));
        pfnWrite(BYTE(i + 3), BYTE((ulPitch >> 8) & 0xFF));
        pfnWrite(BYTE(i + 4), BYTE(ulPitch & 0xFF));
    } else {
        // One set of address registers, in 2-byte units, for either path.
        HwWriteGR(0xB7, BYTE((a >> 17) & 0xFF));
        HwWriteGR(0xB8, BYTE((a >> 9) & 0xFF));
        HwWriteGR(0xB9, BYTE((a >> 1) & 0xFE));
        HwWriteGR(0xBA, BYTE((ulPitch >> 9) & 0xFF));
        HwWriteGR(0xBB, BYTE((ulPitch >> 1) & 0xFF));
        HwWriteGR(0xBC, BYTE((povl->cxSrcVisible >> 3) & 0xFF));
    }

    LONG n = ((povl->cxSrcVisible * 2 + 31) >> 5) + 1;
    LONG f = n + 1 <= 20 ? (n + 1) >> 2 : 9;
    // A window clipped away entirely can leave nothing visible and f below 0; the threshold is
    // a 4-bit field and its neighbours are not the overlay's.
    BYTE jF = BYTE((ULONG(f) & 0x0F) << 2);

    if (bPanel) {
        if (ppdev->ulChipCode >= CHIP_D) {
            LONG b = n & 0xFF;
            if (b > 78) {
                b = 78;
            }
            if (b == 0) {
                b = 1;
            }
            HwWriteGR(0xBC, BYTE(b));
        }
        HwWriteGR(0xA4, BYTE((HwReadGR(0xA4) & 0xC3) | jF));
        HwWriteGR(0xB2, BYTE(w.left & 0xFF));
        // The expanding panel's scaler lags the window logic by three pixels.
        LONG x2 = bPanelExpandsX() ? w.right + 2 : w.right - 1;
        HwWriteGR(0xB1, BYTE(((x2 >> 4) & 0x70) | ((w.left >> 8) & 0x07)));
        HwWriteGR(0xB3, BYTE(x2 & 0xFF));
        HwWriteGR(0xB4, BYTE((((w.bottom - 1) >> 4) & 0x70) | ((w.top >> 8) & 0x07)));
        HwWriteGR(0xB5, BYTE(w.top & 0xFF));
        HwWriteGR(0xB6, BYTE((w.bottom - 1) & 0xFF));
        HwWriteGR(0xC0, BYTE((povl->lStepX >> 8) & 0xFF));
        HwWriteGR(0xC1, BYTE(povl->lStepX & 0xFF));
        HwWriteGR(0xC2, BYTE((povl->lStepY >> 8) & 0xFF));
        HwWriteGR(0xC3, BYTE(povl->lStepY & 0xFF));
        return;
    }

    HwWriteCR(0xB4, BYTE(n & 0xFF));
    HwWriteCR(0xCA, BYTE((HwReadCR(0xCA) & 0xC3) | jF));
    HwWriteCR(0xA9, BYTE((((w.right - 1) >> 4) & 0x70) | ((w.left >> 8) & 0x07)));
    HwWriteCR(0xAA, BYTE(w.left & 0xFF));
    HwWriteCR(0xAB, BYTE((w.right - 1) & 0xFF));
    HwWriteCR(0xAC, BYTE((((w.bottom - 1) >> 4) & 0x70) | ((w.top >> 8) & 0x07)));
    HwWriteCR(0xAD, BYTE(w.top & 0xFF));
    HwWriteCR(0xAE, BYTE((w.bottom - 1) & 0xFF));
    HwWriteCR(0xB7, BYTE((povl->lStepX >> 8) & 0xFF));
    HwWriteCR(0xB8, BYTE(povl->lStepX & 0xFF));
    HwWriteCR(0xB9, BYTE((povl->lStepY >> 8) & 0xFF));
    HwWriteCR(0xBA, BYTE(povl->lStepY & 0xFF));
}

void vOverlayPlaceBoth(PDEV* ppdev) {
    OVERLAYREC* povlPanel = povlRecord(OVL_PATH_PANEL);
    OVERLAYREC* povlOutput = povlRecord(OVL_PATH_OUTPUT);
    RECTL rclPanel = {0, 0, 0, 0};
    RECTL rclOutput = {0, 0, 0, 0};
    vOverlayScale(ppdev, povlPanel);
    vOverlayScale(ppdev, povlOutput);
    vOverlayClip(ppdev, povlPanel, &rclPanel);
    vOverlayClip(ppdev, povlOutput, &rclOutput);
    vOverlayProgram(ppdev, povlPanel, &rclPanel);
    vOverlayProgram(ppdev, povlOutput, &rclOutput);
}

void vOverlayReprogram(PDEV* ppdev) {
    if (ppdev->fpOverlay != 0) {
        vOverlayPlaceBoth(ppdev);
    }
}

void vOverlaySecondOff(PDEV* ppdev) {
    BYTE jCR80 = HwReadCR(0x80);
    if (ppdev->ulChipCode < CHIP_D) {
        return;
    }
    if ((jCR80 & 0x02) == 0) {
        HwWriteCR(0xA8, BYTE(HwReadCR(0xA8) & 0xFE));
        return;
    }
    // The switch waits for the driver: turn the overlay off between two fetched lines and latch
    // it with a pulse of CR86 bit 3.
    BYTE v = HwReadCR(0x86);
    while ((HwReadCR(0x83) & 0x04) != 0) {
    }
    HwWriteCR(0xA8, BYTE(HwReadCR(0xA8) & 0xFE));
    HwWriteCR(0x86, BYTE(v | 0x08));
    HwWriteCR(0x86, BYTE(v & 0xF7));
}
