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

// The two capture-offset steps write the video port's sequencer registers through the port
// alias when there is one: those writes sit next to the video port's own.
BYTE jReadSRAlias(PDEV* ppdev, BYTE index) {
    if (ppdev->pjIoAlias == nullptr) {
        return HwReadSR(index);
    }
    WRITE_REGISTER_UCHAR(ppdev->pjIoAlias + PORT_SR_INDEX, index);
    return READ_REGISTER_UCHAR(ppdev->pjIoAlias + PORT_SR_DATA);
}

void vWriteSRAlias(PDEV* ppdev, BYTE index, BYTE value) {
    if (ppdev->pjIoAlias == nullptr) {
        HwWriteSR(index, value);
        return;
    }
    WRITE_REGISTER_UCHAR(ppdev->pjIoAlias + PORT_SR_INDEX, index);
    WRITE_REGISTER_UCHAR(ppdev->pjIoAlias + PORT_SR_DATA, value);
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

    // Where the window starts in the captured picture, in captured pixels: the video port
    // prescales horizontally by 2048 / (2048 - p).
    LONG sx = povl->rclSrc.left;
    if (ppdev->ulChipCode < CHIP_D || ppdev->cxVisible <= 640) {
        sx = 0;
    } else if (sx > 0) {
        LONG p = ((HwReadSR(0x0A) & 0x07) << 8) + HwReadSR(0x1C);
        if (p != 0x800) {
            sx = (sx * 2048) / (2048 - p);
        }
    }
    if (w.left < 0) {
        // Whole YUY2 pixel pairs only.
        LONG d = ((-w.left) * povl->lStepX) >> 12;
        d &= ~1;
        w.left = 0;
        povl->cxSrcVisible -= d;
        povl->ulClipOffset += ULONG(2 * d);
        sx += d;
    }
    // The capture window starts at the running capture's crop: the cut moves it from there, and
    // no cut leaves it where the video port put it.
    LONG xWindow = 0;
    LONG yWindow = 0;
    vVpWindowStart(&xWindow, &yWindow);
    if (bPanel && ppdev->ulChipCode >= CHIP_C) {
        LONG x = xWindow + sx;
        BYTE j = jReadSRAlias(ppdev, 0x19);
        // A start at or past the window's end leaves the capture an empty window, which the
        // chip does not take: the start stays on the window's last column.
        LONG xEnd = LONG(jReadSRAlias(ppdev, 0x18)) | (LONG(j & 0xF0) << 4);
        if (xEnd > 0 && x >= xEnd) {
            x = xEnd - 1;
        }
        vWriteSRAlias(ppdev, 0x17, BYTE(x & 0xFF));
        vWriteSRAlias(ppdev, 0x19, BYTE(((j & 0xF8) + (x >> 8)) & 0xFF));
    }

    LONG sy = povl->rclSrc.top;
    if (sy > 0 && ppdev->ulChipCode >= CHIP_C) {
        LONG p = ((HwReadSR(0x0A) & 0x70) << 4) + HwReadSR(0x1D);
        if (p != 0x800) {
            sy = (sy * 2048) / (2048 - p);
        }
    }
    if (w.top < 0) {
        LONG d = ((-w.top) * povl->lStepY) >> 12;
        w.top = 0;
        povl->ulClipOffset += ULONG(povl->lSrcPitch * d);
        sy += d;
    }
    if (bPanel && ppdev->ulChipCode >= CHIP_C) {
        LONG y = yWindow + sy;
        BYTE j = jReadSRAlias(ppdev, 0x16);
        LONG yEnd = LONG(jReadSRAlias(ppdev, 0x15)) | (LONG(j & 0xF0) << 4);
        if (yEnd > 0 && y >= yEnd) {
            y = yEnd - 1;
        }
        vWriteSRAlias(ppdev, 0x14, BYTE(y & 0xFF));
        vWriteSRAlias(ppdev, 0x16, BYTE(((j & 0xF8) + (y >> 8)) & 0xFF));
    }

    // The view is an inclusive rectangle and the window's right edge exclusive: the view's width
    // is the first column the window may not cover.
    LONG cxView = rclView.right - rclView.left + 1;
    if (w.right > cxView) {
        LONG e = w.right - cxView;
        w.right = cxView;
        LONG d = (e * povl->lStepX) >> 12;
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
