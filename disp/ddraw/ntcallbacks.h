// The two NT callbacks through which DirectDraw takes video memory back from device bitmaps.
//
// DirectDraw normally receives them from the driver's GetDriverInfo, which does not exist yet.
// Until it does, this header is the one place outside the driver may include: the host's
// DirectDraw runtime calls these two, by name, where the system would call the handed-out
// pointers. Nothing else here is an interface.
#pragma once

#include "ddi/ddraw.h"

extern "C" {
DWORD APIENTRY FreeDriverMemory(PDD_FREEDRIVERMEMORYDATA lpFreeDriverMemory);
DWORD APIENTRY SetExclusiveMode(PDD_SETEXCLUSIVEMODEDATA lpSetExclusiveMode);
}
