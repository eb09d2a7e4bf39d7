// Driver entry: the function table the engine enters through, and the small device-lifecycle entry
// points that have no other home.
#include "disp/entry/entry.h"
#include "disp/hooks.h"

namespace {

// The table stores every entry point under the generic type; the engine casts each back. Each one
// first converts to its published pointer type, so a wrong signature or calling convention stops
// the build instead of unbalancing the stack; the cast then goes through void (*)(), to which
// every function pointer converts without complaint.
#define HLV_DRVFN(name)                                                                            \
    {                                                                                              \
        INDEX_##name,                                                                              \
            reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(static_cast<PFN_##name>(&name)))    \
    }

// Constant for the driver's life; the engine keeps the pointer.
const DRVFN gadrvfn[] = {
    HLV_DRVFN(DrvEnablePDEV),
    HLV_DRVFN(DrvCompletePDEV),
    HLV_DRVFN(DrvDisablePDEV),
    HLV_DRVFN(DrvEnableSurface),
    HLV_DRVFN(DrvDisableSurface),
    HLV_DRVFN(DrvGetModes),
    HLV_DRVFN(DrvAssertMode),
    HLV_DRVFN(DrvNotify),
    HLV_DRVFN(DrvCopyBits),
    HLV_DRVFN(DrvTextOut),
    HLV_DRVFN(DrvStrokePath),
    HLV_DRVFN(DrvPaint),
    HLV_DRVFN(DrvMovePointer),
    HLV_DRVFN(DrvSetPointerShape),
    HLV_DRVFN(DrvDitherColor),
    HLV_DRVFN(DrvSetPalette),
    HLV_DRVFN(DrvIcmSetDeviceGammaRamp),
    HLV_DRVFN(DrvBitBlt),
    HLV_DRVFN(DrvRealizeBrush),
    HLV_DRVFN(DrvCreateDeviceBitmap),
    HLV_DRVFN(DrvDeleteDeviceBitmap),
    HLV_DRVFN(DrvEscape),
    HLV_DRVFN(DrvSynchronizeSurface),
    HLV_DRVFN(DrvGetDirectDrawInfo),
    HLV_DRVFN(DrvEnableDirectDraw),
    HLV_DRVFN(DrvDisableDirectDraw),
    HLV_DRVFN(DrvResetPDEV),
    HLV_DRVFN(DrvOffset),
};

constexpr ULONG cDrvFn = sizeof(gadrvfn) / sizeof(gadrvfn[0]);
static_assert(cDrvFn == 28, "the engine is promised 28 entry points");

// A field of the caller's record is written only when the record holds all of it.
#define HLV_FITS(cj, type, field) ((cj) >= offsetof(type, field) + sizeof(type::field))

} // namespace

extern "C" BOOL APIENTRY DrvEnableDriver(ULONG /*iEngineVersion*/, ULONG cj, DRVENABLEDATA* pded) {
    if (HLV_FITS(cj, DRVENABLEDATA, pdrvfn)) {
        pded->pdrvfn = const_cast<DRVFN*>(gadrvfn);
    }
    if (HLV_FITS(cj, DRVENABLEDATA, c)) {
        pded->c = cDrvFn;
    }
    if (HLV_FITS(cj, DRVENABLEDATA, iDriverVersion)) {
        pded->iDriverVersion = DDI_DRIVER_VERSION_NT5_01;
    }
    return TRUE;
}

extern "C" void APIENTRY DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
    PdevOf(dhpdev)->hdevGdi = hdev;
}

extern "C" void APIENTRY DrvDisablePDEV(DHPDEV dhpdev) {
    PDEV* ppdev = PdevOf(dhpdev);
    vPaletteDestroy(ppdev);
    // Both outlive DrvDisableSurface so that a surface disable and enable keeps them; the device
    // record is their last owner.
    if (ppdev->pjPointerSave != nullptr) {
        EngFreeMem(ppdev->pjPointerSave);
    }
    if (ppdev->hsemHw != nullptr) {
        EngDeleteSemaphore(ppdev->hsemHw);
    }
    EngFreeMem(ppdev);
}

extern "C" BOOL APIENTRY DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
    PDEV* ppdevOld = PdevOf(dhpdevOld);
    PDEV* ppdevNew = PdevOf(dhpdevNew);
    if (!ppdevOld->bDdExclusive) {
        ppdevNew->bDdExclusive = FALSE;
        return TRUE;
    }
    // The exclusive application keeps video memory to itself in the next mode as well.
    if (!bEvictAll(ppdevNew)) {
        return FALSE;
    }
    ppdevNew->bDdExclusive = ppdevOld->bDdExclusive;
    return TRUE;
}

extern "C" BOOL APIENTRY DrvOffset(SURFOBJ* pso, LONG x, LONG y, FLONG /*flReserved*/) {
    PDEV* ppdev = PdevOf(pso);
    VMBLOCK* pvmb = ppdev->pvmbScreen;
    // The block keeps the origin negated (its position in the engine's moved coordinates), so
    // the step is taken from that: the same origin twice changes nothing, and 0,0 undoes it.
    // Unsigned arithmetic: the engine may pass any offset, and the block only records it.
    LONG dx = LONG(ULONG(x) + ULONG(pvmb->x));
    LONG dy = LONG(ULONG(y) + ULONG(pvmb->y));
    pvmb->x = LONG(ULONG(pvmb->x) - ULONG(dx));
    pvmb->y = LONG(ULONG(pvmb->y) - ULONG(dy));
    pvmb->pjBits -= LONG_PTR(dy) * ppdev->lDelta + LONG_PTR(dx) * LONG_PTR(ppdev->cjPixel);
    return TRUE;
}

extern "C" void APIENTRY DrvNotify(SURFOBJ* pso, ULONG iType, PVOID /*pvData*/) {
    if (iType == DN_DRAWING_BEGIN) {
        bBrushCacheInit(PdevOf(pso));
    }
}
