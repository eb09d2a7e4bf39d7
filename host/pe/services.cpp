#include "host/pe/services.h"

#include "ddi/ddraw.h"
#include "ddi/eng.h"

namespace hlv::pe {

namespace {

// Only functions with the interface's convention deduce here, so a host service that lacks it
// does not compile into the table.
template <class R, class... A> constexpr unsigned argumentBytes(R(APIENTRY*)(A...)) {
    return (0u + ... + unsigned((sizeof(A) + 3) / 4 * 4));
}

#define HLV_SERVICE(fn)                                                                            \
    Service {                                                                                      \
#fn, reinterpret_cast < void*>(&fn), argumentBytes(&fn)                                    \
    }

const Service kServices[] = {
    HLV_SERVICE(EngAllocMem),
    HLV_SERVICE(EngFreeMem),
    HLV_SERVICE(EngDeviceIoControl),
    HLV_SERVICE(EngCreateSemaphore),
    HLV_SERVICE(EngAcquireSemaphore),
    HLV_SERVICE(EngReleaseSemaphore),
    HLV_SERVICE(EngDeleteSemaphore),
    HLV_SERVICE(EngQueryPerformanceCounter),
    HLV_SERVICE(EngQueryPerformanceFrequency),
    HLV_SERVICE(EngCreateBitmap),
    HLV_SERVICE(EngCreateDeviceSurface),
    HLV_SERVICE(EngCreateDeviceBitmap),
    HLV_SERVICE(EngAssociateSurface),
    HLV_SERVICE(EngLockSurface),
    HLV_SERVICE(EngUnlockSurface),
    HLV_SERVICE(EngDeleteSurface),
    HLV_SERVICE(EngCreatePalette),
    HLV_SERVICE(EngDeletePalette),
    HLV_SERVICE(EngBitBlt),
    HLV_SERVICE(EngCopyBits),
    HLV_SERVICE(EngTextOut),
    HLV_SERVICE(EngStrokePath),
    HLV_SERVICE(EngPaint),
    HLV_SERVICE(CLIPOBJ_cEnumStart),
    HLV_SERVICE(CLIPOBJ_bEnum),
    HLV_SERVICE(BRUSHOBJ_pvAllocRbrush),
    HLV_SERVICE(BRUSHOBJ_pvGetRbrush),
    HLV_SERVICE(BRUSHOBJ_ulGetBrushColor),
    HLV_SERVICE(XLATEOBJ_piVector),
    HLV_SERVICE(XLATEOBJ_iXlate),
    HLV_SERVICE(XLATEOBJ_cGetPalette),
    HLV_SERVICE(PALOBJ_cGetColors),
    HLV_SERVICE(STROBJ_vEnumStart),
    HLV_SERVICE(STROBJ_bEnum),
    HLV_SERVICE(STROBJ_bEnumPositionsOnly),
    HLV_SERVICE(PATHOBJ_vEnumStart),
    HLV_SERVICE(PATHOBJ_bEnum),
    HLV_SERVICE(HeapVidMemAllocAligned),
    HLV_SERVICE(VidMemFree),
};

#undef HLV_SERVICE

} // namespace

std::span<const Service> engineServices() {
    return kServices;
}

} // namespace hlv::pe
