// Choice of the engine routine family for the chip, made once per surface enable.
#include "disp/engine.h"

void vEngineSelect(PDEV* ppdev) {
    ppdev->cjMaxBltPixel = 2;
    ppdev->cjTextPuntPixel = 3;

    switch (ppdev->ulChipCode) {
    case CHIP_B:
        ppdev->pfnSolidFill = lSolidFill2;
        ppdev->pfnMonoExpand = lMonoExpand2B;
        ppdev->pfnHostToScreen = lHostToScreen2B;
        ppdev->pfnScreenCopy = lScreenCopy2;
        break;
    case CHIP_C:
        ppdev->pfnSolidFill = lSolidFill2;
        ppdev->pfnMonoExpand = lMonoExpand2C;
        ppdev->pfnHostToScreen = lHostToScreen2C;
        ppdev->pfnScreenCopy = lScreenCopy2;
        break;
    case CHIP_D:
        ppdev->pfnScreenCopy = lScreenCopy3;
        if (ppdev->ulChipRevision <= 16) {
            // Early steppings mishandle some ROPs in colour expansion and host transfers.
            ppdev->pfnSolidFill = lSolidFill3;
            ppdev->pfnMonoExpand = lMonoExpand3Limited;
            ppdev->pfnHostToScreen = lHostToScreen3Limited;
        } else {
            ppdev->pfnMonoExpand = lMonoExpand3;
            ppdev->pfnHostToScreen = lHostToScreen3;
            if (ppdev->cjPixel == 3) {
                // The engine fills 24-bit colour only as bytes; it also expands
                // monochrome data at this depth, so text and monochrome blits stay on it.
                ppdev->pfnSolidFill = lSolidFill3Rgb;
                ppdev->cjMaxBltPixel = 3;
                ppdev->cjTextPuntPixel = 0;
            } else {
                ppdev->pfnSolidFill = lSolidFill3;
            }
        }
        break;
    case CHIP_E:
    case CHIP_F:
    case CHIP_G:
        ppdev->pfnSolidFill = lSolidFill3;
        ppdev->pfnMonoExpand = lMonoExpand3;
        ppdev->pfnHostToScreen = lHostToScreen3;
        ppdev->pfnScreenCopy = lScreenCopy3;
        break;
    default:
        ppdev->pfnSolidFill = lSolidFill1;
        ppdev->pfnMonoExpand = lMonoExpand1;
        ppdev->pfnHostToScreen = lHostToScreen1;
        ppdev->pfnScreenCopy = lScreenCopy1;
        break;
    }
}
