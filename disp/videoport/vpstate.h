// State the video-port files share beyond the record (driver-wide, zero at load).
#pragma once

#include "disp/videoport/videoport.h"

typedef struct _VPSTATE {
    ULONG ulVpStart;    // capture start address last written, in 2-byte units
    ULONG ulVpFlipTime; // millisecond clock at the last FlipVideoPort
    BOOL bVpFlipDone;
    USHORT usVpFlipLine; // video line counter at the last FlipVideoPort
    BOOL bVpSyncSeen;
} VPSTATE;

extern VPSTATE vpState;
extern const GUID aguidVpConnect[VP_CONNECT_TYPES];

// Video-port registers (sequencer).
enum : BYTE {
    SR_VP_CONTROL = 0x08,
    SR_VP_FORMAT = 0x09,
    SR_VP_PRESCALE_HIGH = 0x0A,
    SR_VP_RESERVED = 0x0B,
    SR_VP_START0 = 0x0C,
    SR_VP_START1 = 0x0D,
    SR_VP_START2 = 0x0E,
    SR_VP_PORT = 0x0F,
    SR_VP_VWINDOW = 0x14,
    SR_VP_HWINDOW = 0x17,
    SR_VP_PITCH0 = 0x1A,
    SR_VP_PITCH1 = 0x1B,
    SR_VP_HPRESCALE = 0x1C,
    SR_VP_VPRESCALE = 0x1D,
    SR_VP_STATUS = 0x1E,
    SR_VP_ENABLE = 0x1F,
};

// SR1E bits.
enum : BYTE {
    VPS_FLIPPED = 0x01,
    VPS_ODD_FIELD = 0x02,
    VPS_SIGNAL = 0x08,
    VPS_VSYNC = 0x40,
};

// Engine register block offset of the video line counter (one byte).
#define VP_LINE_COUNTER 0x2004u
