// Panning: a panel or second output smaller than the desktop shows a window of it, moved so that
// the pointer stays inside, by starting scan-out at an offset in the frame buffer.
#include "disp/display/display.h"
#include "disp/hw.h"

namespace {

// While non-zero, the next start-address update of that output is skipped: a DirectDraw flip has
// just programmed the address itself.
ULONG cPanelStartSkip;
ULONG cOutputStartSkip;

struct PANELSIZE {
    LONG cx;
    LONG cy;
};

// By the panel size code the miniport reports.
constexpr PANELSIZE aPanelByCode[] = {{640, 480}, {800, 600}, {800, 480}, {1024, 480}, {1024, 768}};
// By GR20 bits 3-4 when the code is not one of those; 0 x 0: the panel does not pan.
constexpr PANELSIZE aPanelByGR20[] = {{640, 480}, {800, 600}, {1024, 768}, {0, 0}};

constexpr BYTE jGR20Panel = 0x02;

// Moves [*plLow, *plHigh] the least distance that brings l inside; the distance moved.
LONG lFollow(LONG l, LONG* plLow, LONG* plHigh) {
    LONG d = 0;
    if (l < *plLow) {
        d = l - *plLow;
    } else if (l > *plHigh) {
        d = l - *plHigh;
    }
    *plLow += d;
    *plHigh += d;
    return d;
}

// The panel's view moves in steps of 8 pixels, which keep its start address on a unit the chip
// can show at every depth.
LONG lRoundAway8(LONG d) {
    if (d > 0) {
        return (d + 7) & ~7;
    }
    if (d < 0) {
        return -((-d + 7) & ~7);
    }
    return 0;
}

} // namespace

void vPanSkipPanelStarts(ULONG c) {
    cPanelStartSkip = c;
}

void vPanSkipOutputStarts(ULONG c) {
    cOutputStartSkip = c;
}

void vPanViewsInit(PDEV* ppdev) {
    ppdev->bPanelPan = FALSE;
    ppdev->bOutputPan = FALSE;
    RECTL rclDesktop = {0, 0, ppdev->cxVisible - 1, ppdev->cyVisible - 1};
    ppdev->rclPanelView = rclDesktop;
    ppdev->rclOutputView = rclDesktop;

    HwWriteGR(0x09, HLV_EXT_UNLOCK);
    BYTE jGR20 = HwReadGR(0x20);
    if ((jGR20 & jGR20Panel) != 0) {
        PANELSIZE ps;
        if (ppdev->ulPanelSize < sizeof(aPanelByCode) / sizeof(aPanelByCode[0])) {
            ps = aPanelByCode[ppdev->ulPanelSize];
        } else {
            ps = aPanelByGR20[(jGR20 >> 3) & 0x03];
        }
        if (ps.cx != 0 && (ps.cx < ppdev->cxVisible || ps.cy < ppdev->cyVisible)) {
            ppdev->rclPanelView.right = ps.cx - 1;
            ppdev->rclPanelView.bottom = ps.cy - 1;
            ppdev->bPanelPan = TRUE;
        }
    }

    if (ppdev->flOutput != 0 &&
        (ppdev->cxOutput < ppdev->cxVisible || ppdev->cyOutput < ppdev->cyVisible)) {
        ppdev->rclOutputView.right = ppdev->cxOutput - 1;
        ppdev->rclOutputView.bottom = ppdev->cyOutput - 1;
        ppdev->bOutputPan = TRUE;
    }
}

void vPanFollow(PDEV* ppdev, LONG x, LONG y, BOOL bForce) {
    if (y < 0) {
        y += ppdev->cyVisible; // an engine-drawn pointer
    }
    BOOL bMovedOutput = ppdev->flOutput != 0 ? bForce : FALSE;
    BOOL bMovedPanel = bForce;

    if (ppdev->flOutput != 0 && ppdev->bOutputPan) {
        RECTL* prcl = &ppdev->rclOutputView;
        LONG dx = lFollow(x, &prcl->left, &prcl->right);
        LONG dy = lFollow(y, &prcl->top, &prcl->bottom);
        if (dx != 0 || dy != 0) {
            bMovedOutput = TRUE;
        }
    }

    if (ppdev->bPanelPan) {
        RECTL* prcl = &ppdev->rclPanelView;
        LONG dx = 0;
        if (x < prcl->left) {
            dx = x - prcl->left;
        } else if (x > prcl->right) {
            dx = x - prcl->right;
        }
        dx = lRoundAway8(dx);
        LONG dy = 0;
        if (y < prcl->top) {
            dy = y - prcl->top;
        } else if (y > prcl->bottom) {
            dy = y - prcl->bottom;
        }
        prcl->left += dx;
        prcl->right += dx;
        prcl->top += dy;
        prcl->bottom += dy;
        if (dx != 0 || dy != 0) {
            bMovedPanel = TRUE;
        }
    }

    if (bMovedOutput) {
        vPanSetOutputStart(ppdev, ppdev->rclOutputView.left, ppdev->rclOutputView.top);
    }
    if (bMovedPanel) {
        vPanSetPanelStart(ppdev, ppdev->rclPanelView.left, ppdev->rclPanelView.top);
    }
    if (bMovedOutput || bMovedPanel) {
        vOverlayReprogram(ppdev);
    }
}

void vPanSetPanelStart(PDEV* ppdev, LONG x, LONG y) {
    if (cPanelStartSkip != 0) {
        --cPanelStartSkip;
        return;
    }
    vPanWritePanelStart(ppdev, x, y);
}

void vPanSetOutputStart(PDEV* ppdev, LONG x, LONG y) {
    if (cOutputStartSkip != 0) {
        --cOutputStartSkip;
        return;
    }
    if (ppdev->flOutput == 0 || !ppdev->bOutputPan) {
        return;
    }
    ULONG a = ulViewStart(ppdev, x, y);
    HwWriteCR(0x8B, BYTE(a & 0xFF));
    HwWriteCR(0x8A, BYTE((a >> 8) & 0xFF));
    HwWriteCR(0x89, BYTE((a >> 16) & 0xFF));
}

ULONG ulViewStart(PDEV* ppdev, LONG x, LONG y) {
    // The view is a window on the buffer being shown, which a DirectDraw flip may have moved
    // away from offset 0.
    return ULONG(LONGLONG(ppdev->fpVisible) + LONGLONG(y) * ppdev->lDelta +
                 LONGLONG(x) * LONG(ppdev->cjPixel));
}

void vPanWritePanelStart(PDEV* ppdev, LONG x, LONG y) {
    // In 4-byte units; at 24 bpp the chip needs the start on a 24-byte boundary.
    ULONG a = ulViewStart(ppdev, x, y) >> 2;
    if (ppdev->cjPixel == 3 && a % 6 != 0) {
        a += 6 - a % 6;
    }
    // 20 bits: GR0E bits 0-3 carry address bits 16-19, which the chip takes only with GR0E
    // bit 4 set. An address beyond them wraps rather than spill into GR0E's other bits.
    a &= 0xFFFFF;
    HwWriteGR(0x09, HLV_EXT_UNLOCK);
    HwWriteCR(0x0D, BYTE(a & 0xFF));
    HwWriteCR(0x0C, BYTE((a >> 8) & 0xFF));
    HwWriteGR(0x0E, BYTE((HwReadGR(0x0E) & 0xE0) | 0x10 | ((a >> 16) & 0x0F)));
}
