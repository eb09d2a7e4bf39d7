// The video-port callbacks. The capture registers are sequencer registers behind the GR09/GR0A
// unlock; every callback that touches them holds the unlock for exactly the span of its
// accesses (VPREGS), and a refusal is decided before the first access, so it touches nothing.
#include "disp/ddraw/ddraw.h"
#include "disp/hw.h"
#include "disp/videoport/vpstate.h"

namespace {

// Unlocked from construction to destruction, so every return path restores the locks.
struct VPREGS {
    // The pair found goes into the one usVpSavedLock, so two VPREGS must not be alive at once. An
    // inner one would save the already unlocked values, and the outer destructor would then put
    // those back and leave the registers open.
    VPREGS() { usExtRegsUnlock(); }
    ~VPREGS() { vExtRegsRestore(pvrVideoPort()->usVpSavedLock); }
    // A copy would run the destructor a second time and lock the registers while the first object
    // still needs them open.
    VPREGS(const VPREGS&) = delete;
    VPREGS& operator=(const VPREGS&) = delete;
};

inline PDEV* PdevOfLocal(PDD_DIRECTDRAW_LOCAL lpDD) {
    return static_cast<PDEV*>(lpDD->lpGbl->dhpdev);
}

// The ID is unsigned, so one comparison covers the range. It has to pass before the ID indexes a
// two-entry array or is turned into the other port with p ^ 1.
inline BOOL bPortId(DWORD dwId) {
    return dwId <= 1 ? TRUE : FALSE;
}

// Bit 0 of SR_VP_CONTROL is the capture switch. The read needs the unlock, so the caller must
// already hold a VPREGS.
inline BOOL bCaptureOn() {
    return (HwReadSR(SR_VP_CONTROL) & 0x01) != 0 ? TRUE : FALSE;
}

// Connection-type bits of SR09 by connection index.
constexpr BYTE ajConnectBits[VP_CONNECT_TYPES] = {0x60, 0xE0, 0x00, 0x80};

// One mask serves both sides: DdGetVideoPortConnectInfo advertises it and DdCanCreateVideoPort
// refuses a bit outside it, so the two cannot drift apart.
constexpr DWORD dwConnectFlagsTaken = DDVPCONNECT_INVERTPOLARITY | DDVPCONNECT_DISCARDSVREFDATA |
                                      DDVPCONNECT_HALFLINE | DDVPCONNECT_INTERLACED;
static_assert(dwConnectFlagsTaken == 0x3C, "connection flags");

// YUY2, then RGB 5:6:5, then RGB 5:5:5, all 16 bits per pixel. DdUpdateVideoPort tests for the
// same FourCC and masks by hand, so a format added here must be added there, and the loop count in
// DdGetVideoPortInputFormats changed.
constexpr DDPIXELFORMAT addpfVpInput[3] = {
    {sizeof(DDPIXELFORMAT),
     DDPF_FOURCC,
     FOURCC_YUY2,
     {16},
     {0xFFFFFFFF},
     {0xFFFFFFFF},
     {0xFFFFFFFF},
     {0}},
    {sizeof(DDPIXELFORMAT), DDPF_RGB, 0, {16}, {0xF800}, {0x07E0}, {0x001F}, {0}},
    {sizeof(DDPIXELFORMAT), DDPF_RGB, 0, {16}, {0x7C00}, {0x03E0}, {0x001F}, {0}},
};

// Whether a target surface holds a capture of cx x cy pixels (2 bytes each) at the origin.
BOOL bSurfaceHolds(const DD_SURFACE_GLOBAL* psg, ULONGLONG ox, ULONGLONG oy, ULONGLONG cx,
                   ULONGLONG cy) {
    // Must come before the cast below, which would turn a negative pitch into a huge unsigned one
    // that passes the width test.
    if (psg->lPitch <= 0) {
        return FALSE;
    }
    ULONGLONG cjPitch = ULONGLONG(psg->lPitch);
    // The sums are 64-bit, so large origins from the caller cannot wrap into range. With a width
    // of 640, an origin of 600 takes 40 pixels and refuses 41.
    return ox + cx <= psg->wWidth && oy + cy <= psg->wHeight && (ox + cx) * 2 <= cjPitch ? TRUE
                                                                                         : FALSE;
}

// A window register triple: start low byte, end low byte, then end bits 8-11 in the high nibble
// and start bits 8-11 in the low one.
void vWriteWindow(BYTE jFirst, ULONG ul0, ULONG ul1) {
    // Start 300 (0x12C) and end 736 (0x2E0) are written as 0x2C, 0xE0 and 0x21. Values must stay
    // below 4096, which the 2047 field limit ensures.
    HwWriteSR(jFirst, BYTE(ul0 & 0xFF));
    HwWriteSR(BYTE(jFirst + 1), BYTE(ul1 & 0xFF));
    HwWriteSR(BYTE(jFirst + 2), BYTE(((ul1 >> 4) & 0xF0) | ((ul0 >> 8) & 0x0F)));
}

// Splits a 24-bit address in 2-byte units, low byte first: 0x123456 goes out as 0x56, 0x34, 0x12.
// Higher bits are dropped, and the caller must hold the unlock.
void vWriteStart(ULONG ulStart) {
    HwWriteSR(SR_VP_START0, BYTE(ulStart & 0xFF));
    HwWriteSR(SR_VP_START1, BYTE((ulStart >> 8) & 0xFF));
    HwWriteSR(SR_VP_START2, BYTE((ulStart >> 16) & 0xFF));
}

inline DWORD dwRefuse(HRESULT* phr, HRESULT hr) {
    *phr = hr;
    // A refusal counts as handled, since the system reads ddRVal only from a handled call.
    return DDHAL_DRIVER_HANDLED;
}

} // namespace

// Only checks: no register is touched and the record is not changed. Success returns
// DDHAL_DRIVER_NOTHANDLED with ddRVal set to DD_OK, while each refusal is returned as handled.
extern "C" DWORD APIENTRY DdCanCreateVideoPort(PDD_CANCREATEVPORTDATA lpccvp) {
    const VPORTREC* pvr = pvrVideoPort();
    const DDVIDEOPORTDESC* pd = lpccvp->lpDDVideoPortDesc;
    DWORD p = pd->dwVideoPortID;
    if (!bPortId(p)) {
        return dwRefuse(&lpccvp->ddRVal, DDERR_VIDEONOTACTIVE);
    }
    // A port takes one owner at a time; DdDestroyVideoPort clears the mark.
    if (pvr->bVpCreated[p] != 0) {
        return dwRefuse(&lpccvp->ddRVal, DDERR_OUTOFCAPS);
    }
    if (iVpConnectIndex(&pd->VideoPortType.guidTypeID) < 0) {
        return dwRefuse(&lpccvp->ddRVal, DDERR_INVALIDDIRECTDRAWGUID);
    }
    // One unsupported bit is enough to refuse. For instance, flags of 0x44 leave 0x40 after the
    // mask of 0x3C.
    if ((pd->VideoPortType.dwFlags & ~dwConnectFlagsTaken) != 0) {
        return dwRefuse(&lpccvp->ddRVal, DDERR_INVALIDCAPS);
    }
    // The limit itself is accepted: 2047 passes and 2048 does not. Both limits are filled in when
    // DdGetDriverInfo answers GUID_VideoPortCaps.
    if (pd->dwFieldHeight > pvr->cyVpMax) {
        return dwRefuse(&lpccvp->ddRVal, DDERR_TOOBIGHEIGHT);
    }
    if (pd->dwFieldWidth > pvr->cxVpMax) {
        return dwRefuse(&lpccvp->ddRVal, DDERR_TOOBIGWIDTH);
    }
    lpccvp->ddRVal = DD_OK;
    return DDHAL_DRIVER_NOTHANDLED;
}

extern "C" DWORD APIENTRY DdCreateVideoPort(PDD_CREATEVPORTDATA lpcvp) {
    VPORTREC* pvr = pvrVideoPort();
    DWORD p = lpcvp->lpDDVideoPortDesc->dwVideoPortID;
    // Both come from the caller's records and index two- and four-entry tables.
    if (!bPortId(p)) {
        return dwRefuse(&lpcvp->ddRVal, DDERR_VIDEONOTACTIVE);
    }
    LONG iConnect = iVpConnectIndex(&lpcvp->lpVideoPort->ddvpDesc.VideoPortType.guidTypeID);
    if (iConnect < 0) {
        return dwRefuse(&lpcvp->ddRVal, DDERR_INVALIDDIRECTDRAWGUID);
    }
    // Kept for DdUpdateVideoPort, which turns the index into the connection bits of the format
    // register.
    pvr->iVpConnect[p] = iConnect;
    {
        // The inner block ends the unlock right after the single write, before the port is marked
        // as created.
        VPREGS regs;
        HwWriteSR(SR_VP_ENABLE, 0x02);
    }
    pvr->bVpCreated[p] = 1;
    lpcvp->ddRVal = DD_OK;
    return DDHAL_DRIVER_NOTHANDLED;
}

// The port is stopped if it was running, then both marks are cleared so that it can be created
// again and no longer blocks the other port from starting.
extern "C" DWORD APIENTRY DdDestroyVideoPort(PDD_DESTROYVPORTDATA lpdvp) {
    VPORTREC* pvr = pvrVideoPort();
    DWORD p = lpdvp->lpVideoPort->ddvpDesc.dwVideoPortID;
    if (!bPortId(p)) {
        return dwRefuse(&lpdvp->ddRVal, DDERR_VIDEONOTACTIVE);
    }
    if (pvr->bVpRunning[p] != 0) {
        // Its surfaces are freed after this: the capture must not write into them.
        VPREGS regs;
        // Clears only the capture bit and keeps the mode bits. This runs only when this port is
        // the running one, so destroying an idle port does not stop a capture on the other.
        HwWriteSR(SR_VP_CONTROL, BYTE(HwReadSR(SR_VP_CONTROL) & 0xFE));
    }
    pvr->bVpCreated[p] = 0;
    pvr->bVpRunning[p] = 0;
    lpdvp->ddRVal = DD_OK;
    return DDHAL_DRIVER_NOTHANDLED;
}

// Stop is dealt with first. Start and update share the rest: check the records, work out mode,
// window, prescale and address, then program the registers with capture off and switch it on last.
// A start also selects the port and requires the other one to be idle.
extern "C" DWORD APIENTRY DdUpdateVideoPort(PDD_UPDATEVPORTDATA lpuvp) {
    VPORTREC* pvr = pvrVideoPort();
    // A stop reads neither the port, the video info nor the surface list, so the caller may leave
    // them unset.
    if (lpuvp->dwFlags == DDRAWI_VPORTSTOP) {
        VPREGS regs;
        HwWriteSR(SR_VP_CONTROL, BYTE(HwReadSR(SR_VP_CONTROL) & 0xFE));
        lpuvp->ddRVal = DD_OK;
        return DDHAL_DRIVER_HANDLED;
    }
    // Any other request is accepted and does nothing.
    if (lpuvp->dwFlags != DDRAWI_VPORTSTART && lpuvp->dwFlags != DDRAWI_VPORTUPDATE) {
        lpuvp->ddRVal = DD_OK;
        return DDHAL_DRIVER_HANDLED;
    }
    BOOL bStart = lpuvp->dwFlags == DDRAWI_VPORTSTART ? TRUE : FALSE;

    // Everything the records give is checked before a register is touched or state changes.
    const DD_VIDEOPORT_LOCAL* pvp = lpuvp->lpVideoPort;
    const DDVIDEOPORTINFO* pi = lpuvp->lpVideoInfo;
    if (pvp == nullptr || pi == nullptr) {
        return dwRefuse(&lpuvp->ddRVal, DDERR_INVALIDPARAMS);
    }
    DWORD p = pvp->ddvpDesc.dwVideoPortID;
    if (!bPortId(p)) {
        return dwRefuse(&lpuvp->ddRVal, DDERR_VIDEONOTACTIVE);
    }
    BOOL bAutoflip = (pi->dwVPFlags & DDVP_AUTOFLIP) != 0 ? TRUE : FALSE;
    // Two is also the autoflip surface count that DdGetDriverInfo reports.
    if (bAutoflip && lpuvp->dwNumAutoflip > 2) {
        return dwRefuse(&lpuvp->ddRVal, DDERR_WRONGMODE);
    }
    // The list is the dwNumAutoflip target surfaces; the published record allows it NULL.
    if (lpuvp->lplpDDSurface == nullptr || lpuvp->dwNumAutoflip == 0) {
        return dwRefuse(&lpuvp->ddRVal, DDERR_INVALIDPARAMS);
    }
    // Without autoflip only the first surface is captured into, so the rest of the list is neither
    // checked nor read.
    DWORD cSurfaces = bAutoflip ? lpuvp->dwNumAutoflip : 1;
    for (DWORD i = 0; i < cSurfaces; ++i) {
        const DD_SURFACE_INT* psi = lpuvp->lplpDDSurface[i];
        if (psi == nullptr || psi->lpLcl == nullptr || psi->lpLcl->lpGbl == nullptr) {
            return dwRefuse(&lpuvp->ddRVal, DDERR_INVALIDPARAMS);
        }
    }
    // The first surface supplies the pitch and the start address that are programmed below.
    const DD_SURFACE_LOCAL* ptl = lpuvp->lplpDDSurface[0]->lpLcl;
    const DD_SURFACE_GLOBAL* ptg = ptl->lpGbl;

    DWORD cf = pvp->ddvpDesc.VideoPortType.dwFlags;
    // The mode is 0x20 for a source that is not interlaced, where the skip flags are ignored.
    // Interlaced gives 0x60, or 0xA0 to skip even fields and 0xE0 to skip odd ones; if both are
    // asked for, even wins.
    BYTE jMode = 0x20;
    if ((cf & DDVPCONNECT_INTERLACED) != 0) {
        if ((pi->dwVPFlags & DDVP_SKIPEVENFIELDS) != 0) {
            jMode = 0xA0;
        } else if ((pi->dwVPFlags & DDVP_SKIPODDFIELDS) != 0) {
            jMode = 0xE0;
        } else {
            jMode = 0x60;
        }
    }
    const DDPIXELFORMAT* ppf = pi->lpddpfInputFormat;
    if (ppf == nullptr) {
        return dwRefuse(&lpuvp->ddRVal, DDERR_INVALIDPIXELFORMAT);
    }
    // A nonzero FourCC decides the format by itself. With none, the format must be 16-bit RGB with
    // exactly the 5:6:5 or 5:5:5 masks, and bit 1 of the mode marks it as RGB.
    if (ppf->dwFourCC != 0) {
        if (ppf->dwFourCC != FOURCC_YUY2) {
            return dwRefuse(&lpuvp->ddRVal, DDERR_UNSUPPORTEDFORMAT);
        }
    } else {
        BOOL b565 =
            ppf->dwRBitMask == 0xF800 && ppf->dwGBitMask == 0x07E0 && ppf->dwBBitMask == 0x001F;
        BOOL b555 =
            ppf->dwRBitMask == 0x7C00 && ppf->dwGBitMask == 0x03E0 && ppf->dwBBitMask == 0x001F;
        if ((ppf->dwFlags & DDPF_RGB) == 0 || ppf->dwRGBBitCount != 16 || !(b565 || b555)) {
            return dwRefuse(&lpuvp->ddRVal, DDERR_INVALIDPIXELFORMAT);
        }
        jMode |= 0x02;
    }
    if ((ptl->ddsCaps.dwCaps & DDSCAPS_VIDEOPORT) == 0) {
        return dwRefuse(&lpuvp->ddRVal, DDERR_INVALIDCAPS);
    }

    // The capture window: the crop, or without DDVP_CROP the whole field. A zero crop extent
    // stands for the field's.
    DWORD cxField = pvp->ddvpDesc.dwFieldWidth;
    DWORD cyField = pvp->ddvpDesc.dwFieldHeight;
    // Checked again here because the later arithmetic relies on it: a nonzero size keeps the
    // prescale divisions from dividing by zero, and 2047 keeps the window values within their
    // register bits.
    if (cxField == 0 || cyField == 0 || cxField > VP_MAX_FIELD || cyField > VP_MAX_FIELD) {
        return dwRefuse(&lpuvp->ddRVal, DDERR_INVALIDPARAMS);
    }
    LONG x0 = 0;
    LONG y0 = 0;
    LONG cw = LONG(cxField);
    LONG ch = LONG(cyField);
    if ((pi->dwVPFlags & DDVP_CROP) != 0) {
        const RECTL& rc = pi->rCrop;
        x0 = rc.left;
        y0 = rc.top;
        // Taken in 64 bits, as the difference of two LONGs from the caller may not fit in one.
        LONGLONG llw = LONGLONG(rc.right) - rc.left;
        LONGLONG llh = LONGLONG(rc.bottom) - rc.top;
        // A negative extent becomes -1 so that the test below refuses it. A zero extent becomes
        // the whole field, which fits only when the crop starts at 0: in a field of 720, left =
        // right = 100 gives 100 + 720 and is refused.
        cw = llw == 0 ? LONG(cxField) : LONG(llw > 0 ? llw : -1);
        ch = llh == 0 ? LONG(cyField) : LONG(llh > 0 ? llh : -1);
        if (x0 < 0 || y0 < 0 || cw <= 0 || ch <= 0 || LONGLONG(x0) + cw > LONGLONG(cxField) ||
            LONGLONG(y0) + ch > LONGLONG(cyField)) {
            return dwRefuse(&lpuvp->ddRVal, DDERR_INVALIDPARAMS);
        }
    }
    // Prescaling only shrinks; a prescale size of 0 asks for none.
    DWORD cxOut = pi->dwPrescaleWidth == 0 ? DWORD(cw) : pi->dwPrescaleWidth;
    DWORD cyOut = pi->dwPrescaleHeight == 0 ? DWORD(ch) : pi->dwPrescaleHeight;
    if (cxOut > DWORD(cw) || cyOut > DWORD(ch)) {
        return dwRefuse(&lpuvp->ddRVal, DDERR_INVALIDPARAMS);
    }
    // The factor is the part removed, in 2048ths: 720 pixels shrunk to 360 give 0x800 - 1024 =
    // 0x400. No shrink gives 0, and a real one lies between 1 and 0x7FF, so it fits the 11
    // register bits. The product cannot overflow, since sizes are at most 2047.
    LONG hv = cxOut != DWORD(cw) ? LONG(0x800 - (cxOut * 2048) / DWORD(cw)) : 0;
    LONG vv = cyOut != DWORD(ch) ? LONG(0x800 - (cyOut * 2048) / DWORD(ch)) : 0;

    // Every surface the capture may be pointed at must hold it; the hardware takes 2-byte
    // units for the start (24 bits) and the pitch (16 bits).
    for (DWORD i = 0; i < cSurfaces; ++i) {
        // The pitch is programmed once for all the surfaces, so each must have the first one's.
        // The limit 0x1FFFE is 0xFFFF when halved, the most the two pitch registers hold.
        const DD_SURFACE_GLOBAL* psg = lpuvp->lplpDDSurface[i]->lpLcl->lpGbl;
        if (!bSurfaceHolds(psg, pi->dwOriginX, pi->dwOriginY, cxOut, cyOut) ||
            psg->lPitch != ptg->lPitch || psg->lPitch > 0x1FFFE) {
            return dwRefuse(&lpuvp->ddRVal, DDERR_INVALIDPARAMS);
        }
    }
    // Origin (16, 2) with a pitch of 1280 gives 2 * 1280 + 16 * 2 = 2592 bytes.
    ULONGLONG ullOrigin =
        ULONGLONG(pi->dwOriginY) * ULONGLONG(ptg->lPitch) + ULONGLONG(pi->dwOriginX) * 2;
    if (((ullOrigin + ptg->fpVidMem) >> 1) > 0xFFFFFF) {
        return dwRefuse(&lpuvp->ddRVal, DDERR_INVALIDPARAMS);
    }

    // One set of capture registers serves both ports, so only one may run; p ^ 1 is the other
    // port. An update passes, as it does not select a port.
    if (bStart && pvr->bVpRunning[p ^ 1] != 0) {
        return dwRefuse(&lpuvp->ddRVal, DDERR_OUTOFCAPS);
    }

    // The last refusal is behind us. The registers stay open until the return, when the destructor
    // restores the locks.
    VPREGS regs;
    if (bStart) {
        HwWriteSR(SR_VP_PORT, BYTE((HwReadSR(SR_VP_PORT) & 0xFE) | (p == 1 ? 1 : 0)));
    }
    // Stored as a byte offset from the surface start, so that DdFlipVideoPort can add it to
    // another surface's address.
    pvr->ulVpOrigin[p] = ULONG(ullOrigin);
    // The mode has bit 0 clear, so this write also turns capture off while the window, pitch and
    // address change.
    HwWriteSR(SR_VP_CONTROL, jMode);

    // Bits 6-7 report the source's sync polarity; bit 4 follows it unless the connection says
    // the polarity is inverted.
    BYTE v = (HwReadSR(SR_VP_FORMAT) & 0xC0) != 0 ? 0x10 : 0x00;
    if ((cf & DDVPCONNECT_INVERTPOLARITY) != 0) {
        v ^= 0x10;
    }
    // This version of the format value is built up bit by bit and written once below, after the
    // sync bits have been read from the same register.
    if (bAutoflip) {
        v |= 0x06;
    }
    LONG iConnect = pvr->iVpConnect[p];
    if (iConnect >= 0 && iConnect < VP_CONNECT_TYPES) {
        v |= ajConnectBits[iConnect];
    }
    if (hv != 0) {
        v |= 0x01;
    }
    HwWriteSR(SR_VP_FORMAT, v);
    // The upper three bits of both factors share one register: vertical in bits 4-6, horizontal in
    // bits 0-2. Factors of 0x400 across and 0x200 down give 0x24 here and 0 in both low bytes.
    HwWriteSR(SR_VP_PRESCALE_HIGH, BYTE((((vv >> 8) & 7) << 4) | ((hv >> 8) & 7)));
    HwWriteSR(SR_VP_HPRESCALE, BYTE(hv & 0xFF));
    HwWriteSR(SR_VP_VPRESCALE, BYTE(vv & 0xFF));
    HwWriteSR(SR_VP_RESERVED, 0x00);

    // Remembered so that fpVpCaptureSurface can tell the overlay which buffer is being captured
    // into.
    pvr->fpVpCapture = ULONG(ptg->fpVidMem);
    // The registers count in 2-byte units, hence the shift. The earlier range check covers this
    // same sum, so it fits the 24 bits vWriteStart sends.
    vpState.ulVpStart = (pvr->ulVpOrigin[p] + pvr->fpVpCapture) >> 1;
    vWriteStart(vpState.ulVpStart);

    // Both windows are in source pixels, before prescaling, and the end is the start plus the
    // size.
    vWriteWindow(SR_VP_VWINDOW, ULONG(y0), ULONG(y0 + ch));
    vWriteWindow(SR_VP_HWINDOW, ULONG(x0), ULONG(x0 + cw));
    // Half the pitch, split into two bytes: 1280 becomes 640 (0x280), written as 0x80 and 0x02.
    HwWriteSR(SR_VP_PITCH0, BYTE((ptg->lPitch >> 1) & 0xFF));
    HwWriteSR(SR_VP_PITCH1, BYTE((ptg->lPitch >> 9) & 0xFF));
    // Must be the last capture register written: capture starts here and would otherwise run with
    // a half-programmed window or address.
    HwWriteSR(SR_VP_CONTROL, BYTE(HwReadSR(SR_VP_CONTROL) | 0x01));

    pvr->lVpPitch[p] = ptg->lPitch;
    // Full pitches for all lines but the last, then only the last line's pixels, since its padding
    // is not written. A 640 x 240 capture at origin 0 with a pitch of 1280 ends at 239 * 1280 +
    // 1280 = 307200.
    pvr->ulVpExtent[p] =
        ULONG(ullOrigin + ULONGLONG(cyOut - 1) * ULONGLONG(ptg->lPitch) + ULONGLONG(cxOut) * 2);
    pvr->bVpRunning[p] = 1;
    lpuvp->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

// Moves only the start address to the new surface and notes the time, the line and the flip status
// for DdGetVideoPortFlipStatus to judge by.
extern "C" DWORD APIENTRY DdFlipVideoPort(PDD_FLIPVPORTDATA lpfvp) {
    VPORTREC* pvr = pvrVideoPort();
    // The call is not asked which port it means: port 0 is taken if it has been created, otherwise
    // port 1.
    DWORD p = pvr->bVpCreated[0] != 0 ? 0 : 1;
    const DD_SURFACE_LOCAL* ptl = lpfvp->lpSurfTarg;
    if (ptl == nullptr || ptl->lpGbl == nullptr) {
        return dwRefuse(&lpfvp->ddRVal, DDERR_INVALIDPARAMS);
    }
    // The capture keeps its pitch and size: the target must hold it as the started one did.
    const DD_SURFACE_GLOBAL* ptg = ptl->lpGbl;
    // An extent of 0 means nothing has been programmed for this port yet, so there is nothing to
    // compare. With an extent of 307200 and a pitch of 1280, the target needs at least 240 lines.
    if (pvr->ulVpExtent[p] != 0 &&
        (ptg->lPitch != pvr->lVpPitch[p] ||
         ULONGLONG(pvr->ulVpExtent[p]) > ULONGLONG(ptg->lPitch) * ptg->wHeight)) {
        return dwRefuse(&lpfvp->ddRVal, DDERR_INVALIDPARAMS);
    }
    PDEV* ppdev = PdevOfLocal(lpfvp->lpDD);
    VPREGS regs;
    vpState.ulVpStart = ULONG((pvr->ulVpOrigin[p] + ptg->fpVidMem) >> 1);
    vWriteStart(vpState.ulVpStart);
    // Samples taken right after the address write: the status poll compares the current line and
    // time with these.
    vpState.bVpFlipDone = (HwReadSR(SR_VP_STATUS) & VPS_FLIPPED) != 0 ? TRUE : FALSE;
    vpState.ulVpFlipTime = ulMillisecondClock();
    vpState.usVpFlipLine = MmioRead8(ppdev, VP_LINE_COUNTER);
    lpfvp->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

// A flip counts as done on any of four signs: the line counter went back, more than 500 ms passed,
// capture is off, or the chip's status says so.
extern "C" DWORD APIENTRY DdGetVideoPortFlipStatus(PDD_GETVPORTFLIPSTATUSDATA lpgfs) {
    PDEV* ppdev = PdevOfLocal(lpgfs->lpDD);
    VPREGS regs;
    BYTE s8 = HwReadSR(SR_VP_CONTROL);
    USHORT usLine = MmioRead8(ppdev, VP_LINE_COUNTER);
    // The counter went back: a new field began since the flip.
    if (usLine + 5 < vpState.usVpFlipLine) {
        vpState.bVpFlipDone = TRUE;
    }
    if (!vpState.bVpFlipDone) {
        // Keeps a caller that polls until done from waiting forever when the source has stopped or
        // capture has been switched off.
        if (ulMillisecondClock() > vpState.ulVpFlipTime + 500 || (s8 & 0x01) == 0) {
            vpState.bVpFlipDone = TRUE;
        }
    }
    if ((HwReadSR(SR_VP_STATUS) & VPS_FLIPPED) != 0) {
        vpState.bVpFlipDone = TRUE;
    }
    if (vpState.bVpFlipDone) {
        lpgfs->ddRVal = DD_OK;
        // The answer is given once: reporting success clears the mark, and a later poll has to
        // find a sign of completion again.
        vpState.bVpFlipDone = FALSE;
    } else {
        lpgfs->ddRVal = DDERR_WASSTILLDRAWING;
    }
    return DDHAL_DRIVER_HANDLED;
}

extern "C" DWORD APIENTRY DdGetVideoPortField(PDD_GETVPORTFIELDDATA lpgvf) {
    VPREGS regs;
    if (!bCaptureOn()) {
        // Handled: the system reads ddRVal only from a handled call.
        lpgvf->ddRVal = DDERR_VIDEONOTACTIVE;
        return DDHAL_DRIVER_HANDLED;
    }
    // The result is the inverse of the status bit: TRUE when VPS_ODD_FIELD is clear.
    lpgvf->bField = (HwReadSR(SR_VP_STATUS) & VPS_ODD_FIELD) == 0 ? TRUE : FALSE;
    lpgvf->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

extern "C" DWORD APIENTRY DdGetVideoPortLine(PDD_GETVPORTLINEDATA lpgvl) {
    VPREGS regs;
    if (!bCaptureOn()) {
        lpgvl->ddRVal = DDERR_VIDEONOTACTIVE;
        return DDHAL_DRIVER_HANDLED;
    }
    // No line number is reported; dwLine is 0 throughout, and the caller learns only from ddRVal
    // whether vertical sync is in progress.
    lpgvl->dwLine = 0;
    lpgvl->ddRVal =
        (HwReadSR(SR_VP_STATUS) & VPS_VSYNC) != 0 ? DDERR_VERTICALBLANKINPROGRESS : DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

// Waits by polling, with the registers unlocked for the whole wait. A flag other than begin or end
// returns DD_OK at once, provided capture is on.
extern "C" DWORD APIENTRY DdWaitForVideoPortSync(PDD_WAITFORVPORTSYNCDATA lpwvs) {
    VPREGS regs;
    lpwvs->ddRVal = DD_OK;
    if (!bCaptureOn()) {
        lpwvs->ddRVal = DDERR_VIDEONOTACTIVE;
        return DDHAL_DRIVER_HANDLED;
    }
    ULONG t0 = ulMillisecondClock();
    DWORD dwTimeOut = lpwvs->dwTimeOut;
    // Polls SR1E until (status & mask) == want or the time-out has passed; TRUE when it held.
    auto bWait = [t0, dwTimeOut](BYTE jMask, BYTE jWant) -> BOOL {
        // The status is tested before the clock, so even a time-out of 0 gets at least one look.
        for (;;) {
            if ((HwReadSR(SR_VP_STATUS) & jMask) == jWant) {
                return TRUE;
            }
            // Unsigned subtraction gives the right elapsed time even if the millisecond clock
            // wraps during the wait.
            if (ulMillisecondClock() - t0 > dwTimeOut) {
                return FALSE;
            }
        }
    };
    if (lpwvs->dwFlags == DDVPWAIT_BEGIN) {
        // Cleared first, so that a begin that times out does not leave an earlier success behind
        // for the next end.
        vpState.bVpSyncSeen = FALSE;
        if (bWait(VPS_VSYNC, VPS_VSYNC)) {
            vpState.bVpSyncSeen = TRUE;
        } else {
            lpwvs->ddRVal = DDERR_VIDEONOTACTIVE;
        }
    } else if (lpwvs->dwFlags == DDVPWAIT_END) {
        // After a begin that saw the sync, end waits for the sync to drop. Without one, it waits
        // for the signal bit instead.
        BOOL bDone = vpState.bVpSyncSeen ? bWait(VPS_VSYNC, 0) : bWait(VPS_SIGNAL, VPS_SIGNAL);
        if (!bDone) {
            lpwvs->ddRVal = DDERR_VIDEONOTACTIVE;
        }
        vpState.bVpSyncSeen = FALSE;
    }
    return DDHAL_DRIVER_HANDLED;
}

// Returns as soon as either status bit shows, or after a little over 500 ms with neither. A
// missing signal is not an error: ddRVal is DD_OK and dwStatus carries the answer.
extern "C" DWORD APIENTRY DdGetVideoSignalStatus(PDD_GETVPORTSIGNALDATA lpgvs) {
    VPREGS regs;
    ULONG t0 = ulMillisecondClock();
    BOOL bSignal = FALSE;
    for (;;) {
        if ((HwReadSR(SR_VP_STATUS) & (VPS_FLIPPED | VPS_SIGNAL)) != 0) {
            bSignal = TRUE;
            break;
        }
        if (ulMillisecondClock() - t0 > 500) {
            break;
        }
    }
    lpgvs->dwStatus = bSignal ? DDVPSQ_SIGNALOK : DDVPSQ_NOSIGNAL;
    lpgvs->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

extern "C" DWORD APIENTRY DdGetVideoPortBandwidth(PDD_GETVPORTBANDWIDTHDATA lpgvb) {
    LPDDVIDEOPORTBANDWIDTH pbw = lpgvb->lpBandwidth;
    pbw->dwSize = sizeof(DDVIDEOPORTBANDWIDTH);
    pbw->dwCaps = DDVPBCAPS_SOURCE;
    lpgvb->ddRVal = DD_OK;
    // Tested first, so a request with both flags set returns here, with only the size and caps
    // filled in.
    if ((lpgvb->dwFlags & DDVPB_VIDEOPORT) != 0) {
        return DDHAL_DRIVER_NOTHANDLED;
    }
    if ((lpgvb->dwFlags & DDVPB_OVERLAY) != 0) {
        pbw->dwOverlay = 1000;
        pbw->dwColorkey = 1000;
        pbw->dwYInterpolate = 1000;
        pbw->dwYInterpAndColorkey = 1000;
    }
    return DDHAL_DRIVER_HANDLED;
}

extern "C" DWORD APIENTRY DdGetVideoPortInputFormats(PDD_GETVPORTINPUTFORMATDATA lpgif) {
    // The count is written whether or not there is a buffer, so a caller can ask for it first. The
    // incoming count is not read: a buffer passed in must have room for three formats.
    lpgif->dwNumFormats = 3;
    if (lpgif->lpddpfFormat != nullptr) {
        for (ULONG i = 0; i < 3; ++i) {
            lpgif->lpddpfFormat[i] = addpfVpInput[i];
        }
    }
    lpgif->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

extern "C" DWORD APIENTRY DdGetVideoPortOutputFormats(PDD_GETVPORTOUTPUTFORMATDATA lpgof) {
    lpgof->dwNumFormats = 0;
    lpgof->ddRVal = DD_OK;
    const DDPIXELFORMAT* ppfIn = lpgof->lpddpfInputFormat;
    // Refusing a FourCC other than YUY2 is done by reporting no formats with DD_OK, not by an
    // error code. The input format is read unconditionally, so it must not be null.
    if ((ppfIn->dwFlags & DDPF_FOURCC) != 0 && ppfIn->dwFourCC != FOURCC_YUY2) {
        return DDHAL_DRIVER_HANDLED;
    }
    // Each input is captured unchanged.
    lpgof->dwNumFormats = 1;
    if (lpgof->lpddpfOutputFormats != nullptr) {
        lpgof->lpddpfOutputFormats[0] = *ppfIn;
    }
    return DDHAL_DRIVER_HANDLED;
}

extern "C" DWORD APIENTRY DdGetVideoPortConnectInfo(PDD_GETVPORTCONNECTDATA lpgvc) {
    // As with the input formats, the buffer must hold all four entries. They follow the order of
    // aguidVpConnect, the same order iVpConnectIndex numbers them in.
    lpgvc->dwNumEntries = VP_CONNECT_TYPES;
    if (lpgvc->lpConnect != nullptr) {
        for (ULONG i = 0; i < VP_CONNECT_TYPES; ++i) {
            DDVIDEOPORTCONNECT* pc = &lpgvc->lpConnect[i];
            pc->dwSize = sizeof(DDVIDEOPORTCONNECT);
            pc->dwPortWidth = 16;
            pc->guidTypeID = aguidVpConnect[i];
            pc->dwFlags = dwConnectFlagsTaken;
        }
    }
    lpgvc->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

extern "C" DWORD APIENTRY DdSyncSurfaceData(PDD_SYNCSURFACEDATA lpssd) {
    const DD_SURFACE_GLOBAL* psg = lpssd->lpDDSurface->lpGbl;
    // The overlay starts where the surface starts: clipping offsets are the overlay's own.
    lpssd->dwSurfaceOffset = DWORD(psg->fpVidMem);
    lpssd->dwOverlayOffset = DWORD(psg->fpVidMem);
    lpssd->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}

// DdUpdateVideoPort and DdFlipVideoPort set this address; stopping the port leaves the last one in
// place.
extern "C" DWORD APIENTRY DdSyncVideoPortData(PDD_SYNCVIDEOPORTDATA lpsvd) {
    // In 2-byte units, as the start-address registers hold it.
    lpsvd->dwOriginOffset = vpState.ulVpStart;
    lpsvd->ddRVal = DD_OK;
    return DDHAL_DRIVER_HANDLED;
}
