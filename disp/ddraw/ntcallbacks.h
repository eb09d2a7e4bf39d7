// The two NT callbacks through which DirectDraw takes video memory back from device bitmaps.
// DirectDraw receives them from GetDriverInfo (GUID_NTCallbacks), which fills its table from
// these declarations.
#pragma once

#include "ddi/ddraw.h"

extern "C" {
DWORD APIENTRY FreeDriverMemory(PDD_FREEDRIVERMEMORYDATA lpFreeDriverMemory);
DWORD APIENTRY SetExclusiveMode(PDD_SETEXCLUSIVEMODEDATA lpSetExclusiveMode);
}
