// The video port's shared pieces: its record and driver-wide state, the register unlock around
// every access, the millisecond clock its time-outs run on, the connection types it takes, and
// the switch-off every mode set performs.
#include "ddi/eng.h"
#include "disp/hooks.h"
#include "disp/hw.h"
#include "disp/videoport/vpstate.h"

namespace {

VPORTREC vrVport;

} // namespace

VPSTATE vpState;

VPORTREC* pvrVideoPort() {
    return &vrVport;
}

const GUID aguidVpConnect[VP_CONNECT_TYPES] = {
    DDVPTYPE_E_HREFH_VREFH,
    DDVPTYPE_E_HREFH_VREFL,
    DDVPTYPE_E_HREFL_VREFH,
    DDVPTYPE_E_HREFL_VREFL,
};

USHORT usExtRegsUnlock() {
    BYTE j09 = HwReadGR(0x09);
    HwWriteGR(0x09, BYTE(j09 | HLV_EXT_UNLOCK));
    BYTE j0A = HwReadGR(0x0A);
    HwWriteGR(0x0A, BYTE(j0A | 0x20));
    USHORT usSaved = USHORT(j09 << 8 | j0A);
    vrVport.usVpSavedLock = usSaved;
    return usSaved;
}

void vExtRegsRestore(USHORT usSaved) {
    HwWriteGR(0x0A, BYTE(usSaved & 0xFF));
    HwWriteGR(0x09, BYTE(usSaved >> 8));
}

ULONG ulMillisecondClock() {
    LONGLONG q = 0;
    LONGLONG f = 0;
    EngQueryPerformanceCounter(&q);
    EngQueryPerformanceFrequency(&f);
    if (f <= 0 || q < 0) {
        return 0;
    }
    // Whole seconds first, then the remainder scaled: splitting the counter into 32-bit halves
    // instead loses the high half's fraction and runs backwards at every 2^32 step.
    ULONGLONG uq = ULONGLONG(q);
    ULONGLONG uf = ULONGLONG(f);
    return ULONG((uq / uf) * 1000u + ((uq % uf) * 1000u) / uf);
}

LONG iVpConnectIndex(const GUID* pguid) {
    for (LONG i = 0; i < VP_CONNECT_TYPES; ++i) {
        if (IsEqualGUID(*pguid, aguidVpConnect[i])) {
            return i;
        }
    }
    return -1;
}

ULONG ulVpStartAddress() {
    return vpState.ulVpStart;
}

ULONG fpVpCaptureSurface() {
    if (vrVport.bVpRunning[0] == 0 && vrVport.bVpRunning[1] == 0) {
        return 0;
    }
    return vrVport.fpVpCapture;
}

void vVideoPortOff(PDEV* /*ppdev*/) {
    USHORT usSaved = usExtRegsUnlock();
    HwWriteSR(0x08, 0x00);
    vExtRegsRestore(usSaved);
}
