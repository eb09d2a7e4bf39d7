// GetDriverInfo: DirectDraw asks by GUID for the interfaces beyond the core callbacks. Byte
// counts are the host record's (the published ones on i386); a GUID not answered writes nothing
// and leaves DDERR_CURRENTLYNOTAVAIL.
#include "disp/ddraw/ddraw.h"
#include "disp/ddraw/ntcallbacks.h"
#include "disp/hooks.h"
#include "disp/videoport/vpstate.h"

namespace {

// Copies forward one byte at a time, so neither pointer needs alignment, a count of 0 does
// nothing, and the two ranges must not overlap.
void vCopyBytes(void* pvDst, const void* pvSrc, ULONG cj) {
    BYTE* pjDst = static_cast<BYTE*>(pvDst);
    const BYTE* pjSrc = static_cast<const BYTE*>(pvSrc);
    for (ULONG i = 0; i < cj; ++i) {
        pjDst[i] = pjSrc[i];
    }
}

// Clamps a copy to the smaller of what the caller expects and what the driver has, so a short
// caller's buffer is not overrun.
inline ULONG cjMin(DWORD a, ULONG b) {
    return a < b ? a : b;
}

// Each flag here vouches for one entry that vFillVideoPortCallbacks sets. Adding or dropping a
// callback means changing this list, the assignment and the asserted value together.
constexpr DWORD dwVpCallbackFlags =
    DDHAL_VPORT32_CANCREATEVIDEOPORT | DDHAL_VPORT32_CREATEVIDEOPORT | DDHAL_VPORT32_FLIP |
    DDHAL_VPORT32_GETBANDWIDTH | DDHAL_VPORT32_GETINPUTFORMATS | DDHAL_VPORT32_GETOUTPUTFORMATS |
    DDHAL_VPORT32_GETFIELD | DDHAL_VPORT32_GETLINE | DDHAL_VPORT32_GETCONNECT |
    DDHAL_VPORT32_DESTROY | DDHAL_VPORT32_GETFLIPSTATUS | DDHAL_VPORT32_UPDATE |
    DDHAL_VPORT32_WAITFORSYNC | DDHAL_VPORT32_GETSIGNALSTATUS;
static_assert(dwVpCallbackFlags == 0x7FBF, "video-port callback flags");

constexpr DWORD dwVpCapsFlags =
    DDVPD_WIDTH | DDVPD_HEIGHT | DDVPD_ID | DDVPD_CAPS | DDVPD_FX | DDVPD_AUTOFLIP | DDVPD_ALIGN;
constexpr DWORD dwVpCaps = DDVPCAPS_AUTOFLIP | DDVPCAPS_INTERLACED | DDVPCAPS_NONINTERLACED |
                           DDVPCAPS_READBACKFIELD | DDVPCAPS_SKIPEVENFIELDS |
                           DDVPCAPS_SKIPODDFIELDS;
constexpr DWORD dwVpFX =
    DDVPFX_CROPTOPDATA | DDVPFX_CROPX | DDVPFX_CROPY | DDVPFX_PRESHRINKX | DDVPFX_PRESHRINKY;
static_assert(dwVpCapsFlags == 0x7F && dwVpCaps == 0xCF && dwVpFX == 0xC7, "video-port caps");

// DdGetDriverInfo reports these two masks as they stand under GUID_KernelCaps, whatever the chip.
constexpr DWORD dwKernelCaps = DDKERNELCAPS_SKIPFIELDS | DDKERNELCAPS_AUTOFLIP | DDKERNELCAPS_LOCK |
                               DDKERNELCAPS_FLIPVIDEOPORT | DDKERNELCAPS_FLIPOVERLAY |
                               DDKERNELCAPS_FIELDPOLARITY;
constexpr DWORD dwKernelIrqCaps = DDIRQ_DISPLAY_VSYNC | DDIRQ_VPORT0_VSYNC | DDIRQ_VPORT1_VSYNC;
static_assert(dwKernelCaps == 0x13B && dwKernelIrqCaps == 0x15, "kernel caps");

void vFillVideoPortCallbacks(DD_VIDEOPORTCALLBACKS* pcb) {
    // Built in a zeroed local and stored whole at the end, so an entry the driver does not set
    // reaches the caller as null rather than as stack contents.
    DD_VIDEOPORTCALLBACKS cb = {};
    cb.dwSize = sizeof(DD_VIDEOPORTCALLBACKS);
    cb.dwFlags = dwVpCallbackFlags;
    cb.CanCreateVideoPort = DdCanCreateVideoPort;
    cb.CreateVideoPort = DdCreateVideoPort;
    cb.FlipVideoPort = DdFlipVideoPort;
    cb.GetVideoPortBandwidth = DdGetVideoPortBandwidth;
    cb.GetVideoPortInputFormats = DdGetVideoPortInputFormats;
    cb.GetVideoPortOutputFormats = DdGetVideoPortOutputFormats;
    cb.GetVideoPortField = DdGetVideoPortField;
    cb.GetVideoPortLine = DdGetVideoPortLine;
    cb.GetVideoPortConnectInfo = DdGetVideoPortConnectInfo;
    cb.DestroyVideoPort = DdDestroyVideoPort;
    cb.GetVideoPortFlipStatus = DdGetVideoPortFlipStatus;
    cb.UpdateVideoPort = DdUpdateVideoPort;
    cb.WaitForVideoPortSync = DdWaitForVideoPortSync;
    cb.GetVideoSignalStatus = DdGetVideoSignalStatus;
    *pcb = cb;
}

void vFillVideoPortCaps(const PDEV* ppdev, VPORTREC* pvr, DDVIDEOPORTCAPS* pcaps) {
    // The record's limits are set here and read by DdCanCreateVideoPort. They are zero at load, so
    // until the caps have been asked for, that callback refuses a port with a nonzero field size.
    pvr->cxVpMax = VP_MAX_FIELD;
    pvr->cyVpMax = VP_MAX_FIELD;
    pcaps->dwSize = sizeof(DDVIDEOPORTCAPS);
    pcaps->dwFlags = dwVpCapsFlags;
    pcaps->dwMaxWidth = VP_MAX_FIELD;
    pcaps->dwMaxHeight = VP_MAX_FIELD;
    pcaps->dwMaxVBIWidth = 0;
    pcaps->dwVideoPortID = 0;
    pcaps->dwCaps = dwVpCaps;
    pcaps->dwFX = dwVpFX;
    pcaps->dwNumAutoFlipSurfaces = 2;
    pcaps->dwAlignVideoPortBoundary = 1;
    pcaps->dwAlignVideoPortPrescaleWidth = 1;
    pcaps->dwAlignVideoPortCropBoundary = 1;
    pcaps->dwAlignVideoPortCropWidth = 1;
    // The prescale factors in DdUpdateVideoPort are worked out in the same 2048ths.
    pcaps->dwPreshrinkXStep = 2048;
    pcaps->dwPreshrinkYStep = 2048;
    // Hardware autoflip needs the newer chips and a video-memory bitmap wider than 640.
    if (ppdev->ulChipCode < CHIP_D || ppdev->cxVram <= 640) {
        // The flag and the capability bit go together: a caller that tests either one must find
        // autoflip absent. The flags drop from 0x7F to 0x5F and the caps from 0xCF to 0xCE.
        pcaps->dwFlags &= ~DWORD(DDVPD_AUTOFLIP);
        pcaps->dwCaps &= ~DWORD(DDVPCAPS_AUTOFLIP);
    }
}

} // namespace

extern "C" DWORD APIENTRY DdGetDriverInfo(PDD_GETDRIVERINFODATA lpgdi) {
    PDEV* ppdev = static_cast<PDEV*>(lpgdi->dhpdev);
    VPORTREC* pvr = pvrVideoPort();
    // The refusal is set first and a branch overwrites it only once it has answered, so an unknown
    // GUID or a wrong size needs no code of its own.
    lpgdi->ddRVal = DDERR_CURRENTLYNOTAVAIL;
    if (ppdev->pVport == nullptr) {
        ppdev->pVport = pvr;
    }
    const GUID& g = lpgdi->guidInfo;
    // A caller asking only for the size passes no buffer: answer the size, copy nothing.
    BYTE* pjData = static_cast<BYTE*>(lpgdi->lpvData);

    if (IsEqualGUID(g, GUID_VideoPortCallbacks)) {
        // Asking for the callback table also clears SR08 under the register unlock, before the
        // table is handed out.
        vVideoPortOff(ppdev);
        DD_VIDEOPORTCALLBACKS cb;
        vFillVideoPortCallbacks(&cb);
        // The full size is reported even when less is copied. A caller expecting 32 bytes gets the
        // first 32 and can see from dwActualSize that there are more.
        lpgdi->dwActualSize = sizeof(cb);
        if (pjData != nullptr) {
            vCopyBytes(pjData, &cb, cjMin(lpgdi->dwExpectedSize, sizeof(cb)));
        }
        lpgdi->ddRVal = DD_OK;
    } else if (IsEqualGUID(g, GUID_VideoPortCaps)) {
        // Needs the exact size and a buffer, because the caps are written straight into the
        // caller's memory with no clamped copy. Otherwise the call ends with
        // DDERR_CURRENTLYNOTAVAIL and dwActualSize untouched.
        if (lpgdi->dwExpectedSize == sizeof(DDVIDEOPORTCAPS) && pjData != nullptr) {
            lpgdi->dwActualSize = sizeof(DDVIDEOPORTCAPS);
            vFillVideoPortCaps(ppdev, pvr, reinterpret_cast<DDVIDEOPORTCAPS*>(pjData));
            lpgdi->ddRVal = DD_OK;
        }
    } else if (IsEqualGUID(g, GUID_KernelCallbacks)) {
        DD_KERNELCALLBACKS kcb = {};
        kcb.dwSize = sizeof(kcb);
        kcb.dwFlags = DDHAL_KERNEL_SYNCSURFACEDATA | DDHAL_KERNEL_SYNCVIDEOPORTDATA;
        kcb.SyncSurfaceData = DdSyncSurfaceData;
        kcb.SyncVideoPortData = DdSyncVideoPortData;
        lpgdi->dwActualSize = sizeof(kcb);
        if (pjData != nullptr) {
            vCopyBytes(pjData, &kcb, cjMin(lpgdi->dwExpectedSize, sizeof(kcb)));
        }
        lpgdi->ddRVal = DD_OK;
    } else if (IsEqualGUID(g, GUID_KernelCaps)) {
        // As with the video-port caps, only an exact size with a buffer is answered; a query for
        // the size alone is refused.
        if (lpgdi->dwExpectedSize == sizeof(DDKERNELCAPS) && pjData != nullptr) {
            DDKERNELCAPS kc = {};
            kc.dwSize = sizeof(kc);
            kc.dwCaps = dwKernelCaps;
            kc.dwIRQCaps = dwKernelIrqCaps;
            lpgdi->dwActualSize = sizeof(kc);
            vCopyBytes(pjData, &kc, sizeof(kc));
            lpgdi->ddRVal = DD_OK;
        }
    } else if (IsEqualGUID(g, GUID_NTCallbacks)) {
        ULONG cj = cjMin(lpgdi->dwExpectedSize, sizeof(DD_NTCALLBACKS));
        DD_NTCALLBACKS ntcb = {};
        // Unlike the other tables, dwSize here is the clamped count, so it matches the bytes the
        // caller really receives. dwActualSize below still gives the full size.
        ntcb.dwSize = cj;
        ntcb.dwFlags = DDHAL_NTCB32_FREEDRIVERMEMORY | DDHAL_NTCB32_SETEXCLUSIVEMODE;
        ntcb.FreeDriverMemory = FreeDriverMemory;
        ntcb.SetExclusiveMode = SetExclusiveMode;
        // Left null, and dwFlags carries no bit for it, so the table offers two callbacks only.
        ntcb.FlipToGDISurface = nullptr;
        if (pjData != nullptr) {
            vCopyBytes(pjData, &ntcb, cj);
        }
        lpgdi->dwActualSize = sizeof(DD_NTCALLBACKS);
        lpgdi->ddRVal = DD_OK;
    }
    // GUID_MiscellaneousCallbacks and every other GUID: not answered.
    return DDHAL_DRIVER_HANDLED;
}
