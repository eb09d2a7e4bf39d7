// Driver entry and device lifecycle: the routines the entry points share among themselves, and the
// chip facts fixed when the device record is made.
#pragma once

#include "ddi/eng.h"
#include "ddi/video.h"
#include "disp/pdev.h"

// Bytes of one DEVMODEW as the engine hands them to DrvGetModes and DrvEnablePDEV.
#define HLV_DEVMODE_BYTES 220u

// Fetches the miniport's mode list (every entry the driver cannot use has Length 0). Returns the
// number of entries and, when that is not 0, a pool buffer the caller frees and the entry size
// (never below sizeof(VIDEO_MODE_INFORMATION)).
ULONG cGetModeList(HANDLE hDriver, VIDEO_MODE_INFORMATION** ppModes, ULONG* pcjEntry);

// Picks the mode the DEVMODEW asks for and fills the capability records from it.
BOOL bSelectMode(PDEV* ppdev, GDIINFO* pgdi, DEVINFO* pdi, DEVMODEW* pdm);

// Maps the miniport's chip index to the chip model code (0 for an index the driver does not know).
ULONG ulChipCodeFromIndex(ULONG ulChipIndex);

// Pointer registers in the register block. The offsets depend on the chip generation, are chosen
// once by DrvEnablePDEV and hold for every device the driver drives.
enum : ULONG {
    PTRREG_X = 0,
    PTRREG_Y = 1,
    PTRREG_COLOR_A = 2,
    PTRREG_COLOR_B = 3,
};
ULONG ulPointerReg(ULONG iReg);

// Hardware enable and mode set.
BOOL bHwInit(PDEV* ppdev);
BOOL bHwAssertMode(PDEV* ppdev, BOOL bEnable);
void vHwTerm(PDEV* ppdev);

// One miniport request with no interest in the returned byte count; 0 is success.
inline DWORD dwMiniport(PDEV* ppdev, DWORD dwCode, PVOID pvIn, DWORD cjIn, PVOID pvOut,
                        DWORD cjOut) {
    DWORD cjReturned = 0;
    return EngDeviceIoControl(ppdev->hDriver, dwCode, pvIn, cjIn, pvOut, cjOut, &cjReturned);
}
