// The extended DirectDraw interfaces asked for by GUID (CHIP_C and later): GetDriverInfo, the
// video port (the chip's digital video input, capturing fields of an external source into
// surfaces) and the two kernel-mode synchronisation callbacks.
#pragma once

#include "ddi/ddraw.h"
#include "disp/pdev.h"

// The video port's driver-wide record (one for the driver, zero at load); PDEV.pVport points to
// it once GetDriverInfo has run. Port IDs 0 and 1 index the two-entry arrays.
typedef struct _VPORTREC {
    USHORT bVpCreated[2];
    USHORT bVpRunning[2];
    LONG iVpConnect[2];   // index into the connection types, by port
    ULONG ulVpOrigin[2];  // byte offset of the capture origin within the target surface
    USHORT usVpSavedLock; // GR09 (high byte) and GR0A (low byte) as the last unlock found them
    ULONG cxVpMax;
    ULONG cyVpMax;
    ULONG fpVpCapture; // surface the last UpdateVideoPort pointed the capture at
    // What a successful start or update programmed, so that a flip can check its target
    // surface holds the capture: the capture's line pitch and the bytes from the surface start
    // to the end of its last line.
    LONG lVpPitch[2];
    ULONG ulVpExtent[2];
} VPORTREC;

// Largest field width and height the capture window takes.
#define VP_MAX_FIELD 2047u

// Number of connection types the port takes.
#define VP_CONNECT_TYPES 4

extern "C" {
DWORD APIENTRY DdGetDriverInfo(PDD_GETDRIVERINFODATA lpgdi);

DWORD APIENTRY DdCanCreateVideoPort(PDD_CANCREATEVPORTDATA lpccvp);
DWORD APIENTRY DdCreateVideoPort(PDD_CREATEVPORTDATA lpcvp);
DWORD APIENTRY DdFlipVideoPort(PDD_FLIPVPORTDATA lpfvp);
DWORD APIENTRY DdGetVideoPortBandwidth(PDD_GETVPORTBANDWIDTHDATA lpgvb);
DWORD APIENTRY DdGetVideoPortInputFormats(PDD_GETVPORTINPUTFORMATDATA lpgif);
DWORD APIENTRY DdGetVideoPortOutputFormats(PDD_GETVPORTOUTPUTFORMATDATA lpgof);
DWORD APIENTRY DdGetVideoPortField(PDD_GETVPORTFIELDDATA lpgvf);
DWORD APIENTRY DdGetVideoPortLine(PDD_GETVPORTLINEDATA lpgvl);
DWORD APIENTRY DdGetVideoPortConnectInfo(PDD_GETVPORTCONNECTDATA lpgvc);
DWORD APIENTRY DdDestroyVideoPort(PDD_DESTROYVPORTDATA lpdvp);
DWORD APIENTRY DdGetVideoPortFlipStatus(PDD_GETVPORTFLIPSTATUSDATA lpgfs);
DWORD APIENTRY DdUpdateVideoPort(PDD_UPDATEVPORTDATA lpuvp);
DWORD APIENTRY DdWaitForVideoPortSync(PDD_WAITFORVPORTSYNCDATA lpwvs);
DWORD APIENTRY DdGetVideoSignalStatus(PDD_GETVPORTSIGNALDATA lpgvs);

DWORD APIENTRY DdSyncSurfaceData(PDD_SYNCSURFACEDATA lpssd);
DWORD APIENTRY DdSyncVideoPortData(PDD_SYNCVIDEOPORTDATA lpsvd);
}

// The driver's one video-port record.
VPORTREC* pvrVideoPort();

// The video-port registers sit behind both GR09 and GR0A. The unlock returns the pair as found
// (GR09 high byte, GR0A low byte) and keeps it in usVpSavedLock; the restore puts a pair back.
USHORT usExtRegsUnlock();
void vExtRegsRestore(USHORT usSaved);

// Milliseconds from the performance counter; monotonic (wraps only after 2^32 ms).
ULONG ulMillisecondClock();

// Index of a connection-type GUID (0 to 3), or -1 when the port does not take it.
LONG iVpConnectIndex(const GUID* pguid);

// Capture start address last written to the port, in 2-byte units (0 before any start).
ULONG ulVpStartAddress();

// The surface the capture was last pointed at while a port is running, else 0: the overlay's
// autoflip shows the other buffer instead of this one.
ULONG fpVpCaptureSurface();
