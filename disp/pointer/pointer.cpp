// The hardware pointer: shape loading, moves, and the shifted image that lets the pointer leave the
// screen at the left and top edges, where the position registers cannot go below 0.
#include "disp/pointer/pointer.h"

#include "disp/display/display.h"
#include "disp/entry/entry.h"
#include "disp/hooks.h"
#include "disp/hw.h"

namespace {

// Horizontal panel stretch in 1/4096 units, by GR20 bits 3-5: a base and a small correction.
constexpr LONG alStretchBase[8] = {4096, 5120, 6144, 0, 4096, 4096, 5120, 0};
constexpr LONG alStretchFix[8] = {0, -2, 0, 0, 0, 0, -2, 0};

constexpr BYTE jPointerOn = 0x01; // GR82 bit 0
constexpr ULONG ulColorA = 0xFFFFFF;
constexpr ULONG ulColorB = 0;

constexpr LONG cxMaskMax = 64;
constexpr LONG cyMaskMax = 128; // AND rows on top of XOR rows

// Every pointer register access is preceded by the unlock, written with single port writes.
inline void vPortUnlock() {
    WRITE_PORT_UCHAR(HLV_PORT8(PORT_GR_INDEX), 0x09);
    WRITE_PORT_UCHAR(HLV_PORT8(PORT_GR_DATA), HLV_EXT_UNLOCK);
}

// A pixel with both plane bits set (AND 1, XOR 0) leaves the picture as it is; one with both
// clear is drawn in colour A. Every pixel of the 64 x 64 image that the shape does not cover must
// therefore be set, not clear, or the pointer shows an opaque frame. The chip never reads the
// second kilobyte; it stays 0.
constexpr BYTE jClear = 0xFF;

inline void vImageClear(BYTE* pj) {
    for (ULONG i = 0; i < PTR_IMAGE_BYTES; ++i) {
        pj[i] = i < PTR_ROWS * PTR_ROW_BYTES ? jClear : BYTE(0);
    }
}

// The engine hands hot spots and positions over as 16-bit signed values.
inline LONG lShort(LONG l) {
    return LONG(SHORT(USHORT(ULONG(l) & 0xFFFF)));
}

} // namespace

void vPointerEnable(PDEV* /*ppdev*/) {
    vPortUnlock();
    HwWriteGR(0x82, BYTE(HwReadGR(0x82) | jPointerOn));
}

void vPointerDisable(PDEV* /*ppdev*/) {
    vPortUnlock();
    HwWriteGR(0x82, BYTE(HwReadGR(0x82) & ~jPointerOn));
}

BOOL bPointerShown(PDEV* /*ppdev*/) {
    vPortUnlock();
    return (HwReadGR(0x82) & jPointerOn) != 0;
}

void vPointerAssertMode(PDEV* ppdev, BOOL bEnable) {
    if (bEnable) {
        vPointerEnable(ppdev);
    } else {
        vPointerDisable(ppdev);
    }
}

void vPointerSetPosition(PDEV* ppdev, LONG x, LONG y) {
    // Doubled modes are scanned out at twice their size; the pointer registers count output
    // pixels.
    if (ppdev->bDoubleY) {
        y *= 2;
    }
    if (ppdev->bDoubleX) {
        x *= 2;
    }
    MmioWrite32(ppdev, ulPointerReg(PTRREG_X), ULONG(x));
    MmioWrite32(ppdev, ulPointerReg(PTRREG_Y), ULONG(y));
}

void vPointerSetColors(PDEV* ppdev) {
    MmioWrite32(ppdev, ulPointerReg(PTRREG_COLOR_A), ulColorA);
    MmioWrite32(ppdev, ulPointerReg(PTRREG_COLOR_B), ulColorB);
}

void vPointerShiftImage(PDEV* ppdev, LONG dx, LONG dy) {
    BYTE* pjSave = ppdev->pjPointerSave;
    BYTE* pjImage = ppdev->pjPointerImage;
    // The saved copy goes with a mode reset and comes back only at the next mode set; there is
    // nothing to rebuild from meanwhile.
    if (pjSave == nullptr || pjImage == nullptr) {
        return;
    }

    LONG b = 0; // whole bytes cut off at the left
    LONG s = 0; // bits cut off within the next byte
    if (dx < 0) {
        LONGLONG llCut = -LONGLONG(dx);
        b = LONG(llCut / 8);
        s = LONG(llCut % 8);
    }
    LONG t = 0; // rows cut off at the top; 64 or more leave none
    if (dy < 0) {
        LONGLONG llCut = -LONGLONG(dy);
        t = llCut < PTR_ROWS ? LONG(llCut) : PTR_ROWS;
    }

    vWaitEngineIdle(ppdev);
    vImageClear(pjImage);

    // What moves in from the right and from below is see-through, like the image's own margin.
    for (LONG r = 0; r + t < PTR_ROWS; ++r) {
        const BYTE* pjSrcRow = pjSave + (r + t) * PTR_ROW_BYTES;
        BYTE* pjDstRow = pjImage + r * PTR_ROW_BYTES;
        for (LONG iPlane = 0; iPlane < PTR_ROW_BYTES; iPlane += PTR_PLANE_BYTES) {
            const BYTE* pjSrc = pjSrcRow + iPlane;
            BYTE* pjDst = pjDstRow + iPlane;
            for (LONG j = 0; j + b < PTR_PLANE_BYTES; ++j) {
                ULONG ul = ULONG(pjSrc[j + b]) << s;
                if (s != 0) {
                    ULONG ulNext = j + b < PTR_PLANE_BYTES - 1 ? pjSrc[j + b + 1] : jClear;
                    ul |= ulNext >> (8 - s);
                }
                pjDst[j] = BYTE(ul);
            }
        }
    }
}

BOOL bPointerLoadShape(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor, LONG x, LONG y) {
    PDEV* ppdev = PdevOf(pso);
    if (psoColor != nullptr || ppdev->pjPointerSave == nullptr ||
        ppdev->pjPointerImage == nullptr) {
        return FALSE;
    }
    LONG cxMask = psoMask->sizlBitmap.cx;
    LONG cyMask = psoMask->sizlBitmap.cy;
    // A mask with no pixels is not a shape the hardware can show; the engine gets it back.
    if (cxMask <= 0 || cyMask <= 0 || cxMask > cxMaskMax || cyMask > cyMaskMax) {
        return FALSE;
    }
    LONG cxBytes = (cxMask + 7) / 8;
    LONG cRows = cyMask / 2;
    // Bits of the last byte beyond the mask's width are padding, not pointer pixels.
    BYTE jPad = cxMask % 8 == 0 ? 0 : BYTE(0xFF >> (cxMask % 8));

    vWaitEngineIdle(ppdev);
    vImageClear(ppdev->pjPointerImage);
    vImageClear(ppdev->pjPointerSave);

    const BYTE* pjScan0 = static_cast<const BYTE*>(psoMask->pvScan0);
    LONG lDelta = psoMask->lDelta;
    for (LONG r = 0; r < cRows; ++r) {
        const BYTE* pjAnd = pjScan0 + LONG_PTR(r) * lDelta;
        const BYTE* pjXor = pjScan0 + LONG_PTR(cRows + r) * lDelta;
        for (LONG j = 0; j < cxBytes; ++j) {
            LONG i = r * PTR_ROW_BYTES + j;
            BYTE jOutside = j == cxBytes - 1 ? jPad : BYTE(0);
            BYTE jAnd = BYTE(pjAnd[j] | jOutside);
            BYTE jXor = BYTE(~pjXor[j] | jOutside); // the chip's second plane is XOR inverted
            ppdev->pjPointerImage[i] = jAnd;
            ppdev->pjPointerImage[i + PTR_PLANE_BYTES] = jXor;
            ppdev->pjPointerSave[i] = jAnd;
            ppdev->pjPointerSave[i + PTR_PLANE_BYTES] = jXor;
        }
    }

    vPointerSetColors(ppdev);

    ppdev->xPointer = lShort(x);
    ppdev->yPointer = lShort(y);
    DrvMovePointer(pso, x, y, nullptr);
    return TRUE;
}

extern "C" ULONG APIENTRY DrvSetPointerShape(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor,
                                             XLATEOBJ* /*pxlo*/, LONG xHot, LONG yHot, LONG x,
                                             LONG y, RECTL* /*prcl*/, FLONG /*fl*/) {
    PDEV* ppdev = PdevOf(pso);

    // These chips get no hardware pointer; the engine draws it and panning still follows.
    if (ppdev->ulChipCode <= CHIP_B) {
        DrvMovePointer(pso, ppdev->xPointer, ppdev->yPointer - ppdev->cyVisible, nullptr);
        return SPS_DECLINE;
    }
    // The pointer hardware serves the panel only.
    if (ppdev->flOutput != 0) {
        vWaitEngineIdle(ppdev);
        vPointerDisable(ppdev);
        ppdev->bHwPointer = FALSE;
        DrvMovePointer(pso, ppdev->xPointer, ppdev->yPointer, nullptr);
        return SPS_DECLINE;
    }
    if (psoMask == nullptr) {
        // Declined: the engine draws the pointer from now on, so the hardware one stays off.
        vPointerDisable(ppdev);
        ppdev->bHwPointer = FALSE;
        return SPS_DECLINE;
    }

    ppdev->xHot = xHot;
    ppdev->yHot = yHot;
    if (!bPointerLoadShape(pso, psoMask, psoColor, x, y)) {
        if (ppdev->bHwPointer) {
            ppdev->bHwPointer = FALSE;
            vPointerDisable(ppdev);
        }
        return SPS_DECLINE;
    }
    ppdev->bHwPointer = TRUE;
    DrvMovePointer(pso, ppdev->xPointer, ppdev->yPointer, nullptr);
    return SPS_ACCEPT_NOEXCLUDE;
}

extern "C" void APIENTRY DrvMovePointer(SURFOBJ* pso, LONG x, LONG y, RECTL* /*prcl*/) {
    PDEV* ppdev = PdevOf(pso);

    if (x == -1) {
        vWaitEngineIdle(ppdev);
        vPointerDisable(ppdev);
        return;
    }

    if (ppdev->bRecheck) {
        vPanViewsInit(ppdev);
        vPanFollow(ppdev, x, y, TRUE);
        ppdev->bRecheck = FALSE;
        if (y < 0) {
            return;
        }
    } else if (y < 0) {
        // The engine draws this pointer and reports y less the screen height.
        vPanFollow(ppdev, x, y, FALSE);
        ppdev->xPointer = x;
        ppdev->yPointer = ppdev->cyVisible + y;
        return;
    } else {
        // The views follow the hardware pointer as well; its position below is taken relative
        // to the panel's view.
        vPanFollow(ppdev, x, y, FALSE);
    }

    ppdev->xPointer = x;
    ppdev->yPointer = y;
    vWaitEngineIdle(ppdev);
    vPortUnlock();

    // A stretching panel widens the picture, and the pointer with it.
    if ((HwReadGR(0x25) & 0x80) != 0) {
        BYTE jGR20 = HwReadGR(0x20);
        if ((jGR20 & 0x02) != 0) {
            ULONG i = (jGR20 >> 3) & 0x07;
            // Ratios 3 and 7 have no entry: the panel shows them unstretched.
            LONG lFactor = alStretchBase[i] + alStretchFix[i];
            if (lFactor != 0) {
                x = LONG((LONGLONG(lFactor) * x) >> 12);
            }
        }
    }

    x -= lShort(ppdev->xHot) + ppdev->rclPanelView.left;
    y -= lShort(ppdev->yHot) + ppdev->rclPanelView.top;

    // The position registers stop at 0; a pointer further out is shown cut at the edge.
    if (x < 0 || y < 0) {
        vPointerShiftImage(ppdev, x, y);
        ppdev->bPointerShifted = TRUE;
    } else if (ppdev->bPointerShifted) {
        vPointerShiftImage(ppdev, 0, 0);
        ppdev->bPointerShifted = FALSE;
    }

    if (ppdev->bHwPointer) {
        vPointerEnable(ppdev);
    }
    vPointerSetPosition(ppdev, x < 0 ? 0 : x, y < 0 ? 0 : y);
}
