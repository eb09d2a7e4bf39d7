// Private requests between the display driver and the chip's video miniport, and the private
// escapes a control utility sends to the driver. These belong to the driver/miniport pair alone.
// Private records are arrays of 32-bit words; the records below name the words.
#pragma once

#include "ddi/base.h"

// ---------------------------------------------------------------------------------------------
// Request codes
// ---------------------------------------------------------------------------------------------

#define IOCTL_HLV_CHIP_INFO 0x00232000
#define IOCTL_HLV_POINTER_MEMORY 0x00232004

// Display-function requests: every fourth code from 0x230C04 to 0x230C88. A control utility can
// reach each of them through the private escape; the driver itself sends the named ones.
#define IOCTL_HLV_DISPLAY_FIRST 0x00230C04
#define IOCTL_HLV_DISPLAY_LAST 0x00230C88
#define IOCTL_HLV_DISPLAY(n) (0x00230C00 + 4 * (n)) // n = 1 ... 34

#define IOCTL_HLV_DISPLAY_0C30 0x00230C30
#define IOCTL_HLV_SET_OUTPUT_MODE 0x00230C34
#define IOCTL_HLV_QUERY_OUTPUT_MODE 0x00230C38
#define IOCTL_HLV_QUERY_OUTPUT_FLAGS 0x00230C48
#define IOCTL_HLV_SET_OUTPUT_FLAGS 0x00230C4C
#define IOCTL_HLV_QUERY_OUTPUT_STATE 0x00230C54
#define IOCTL_HLV_REPORT_OUTPUT_CONFIG 0x00230C58
#define IOCTL_HLV_QUERY_OUTPUT_FLAGS_EARLY 0x00230C84 // the same for chips before CHIP_D

#define IOCTL_HLV_OUTPUT_SWITCH_ACK 0x00230E00

// ---------------------------------------------------------------------------------------------
// Request records
// ---------------------------------------------------------------------------------------------

// IOCTL_HLV_CHIP_INFO reply
typedef struct _HLV_CHIP_INFO {
    ULONG ulChipIndex;  // 1 ... 9
    ULONG ulReserved;   // not read
    ULONG ulSkipGR86;   // non-zero: no GR86 read at mode set
    ULONG ulPanelSize;  // panel size code
    ULONG ulRevision;   // chip revision
    ULONG ulTvStandard; // TV standard index
} HLV_CHIP_INFO, *PHLV_CHIP_INFO;

// IOCTL_HLV_POINTER_MEMORY reply: the address of the 2 KB pointer image. One address word: four
// bytes on i386, pointer-sized elsewhere.
typedef struct _HLV_POINTER_MEMORY {
    PVOID pvPointerImage;
} HLV_POINTER_MEMORY, *PHLV_POINTER_MEMORY;

#define HLV_POINTER_IMAGE_BYTES 2048

// IOCTL_HLV_QUERY_OUTPUT_STATE: the same buffer goes in (content not significant) and comes back.
typedef struct _HLV_OUTPUT_STATE {
    ULONG bSecondOutput; // non-zero: a second output is in use
    ULONG ulOutputMode;  // its output mode code
    ULONG ulOutputFlags; // its output flags
} HLV_OUTPUT_STATE, *PHLV_OUTPUT_STATE;

// IOCTL_HLV_SET_OUTPUT_MODE: input and output share the buffer.
typedef struct _HLV_SET_OUTPUT_MODE {
    ULONG ulReserved;   // 0
    ULONG ulOutputMode; // output mode code
    LONG lHalfDelta;    // lDelta / 2 (arithmetic shift)
} HLV_SET_OUTPUT_MODE, *PHLV_SET_OUTPUT_MODE;

// IOCTL_HLV_SET_OUTPUT_FLAGS: input and output share the buffer.
typedef struct _HLV_SET_OUTPUT_FLAGS {
    ULONG ulReserved;    // 0
    ULONG ulOutputFlags; // output flags
    ULONG ulReserved2;   // 0
} HLV_SET_OUTPUT_FLAGS, *PHLV_SET_OUTPUT_FLAGS;

// IOCTL_HLV_QUERY_OUTPUT_MODE reply: only the low byte of each of the first two words counts.
typedef struct _HLV_QUERY_OUTPUT_MODE {
    ULONG ulModeLow;
    ULONG ulModeHigh;
    ULONG ulReserved;
} HLV_QUERY_OUTPUT_MODE, *PHLV_QUERY_OUTPUT_MODE;

// IOCTL_HLV_QUERY_OUTPUT_FLAGS reply: a flag byte in the low byte of word 0.
typedef struct _HLV_QUERY_OUTPUT_FLAGS {
    ULONG ulFlags;
    ULONG aulReserved[2];
} HLV_QUERY_OUTPUT_FLAGS, *PHLV_QUERY_OUTPUT_FLAGS;

// IOCTL_HLV_REPORT_OUTPUT_CONFIG input; all zero reports the panel alone.
typedef struct _HLV_OUTPUT_CONFIG {
    ULONG flOutput;
    ULONG ulOutputMode;
    ULONG ulOutputFlags;
} HLV_OUTPUT_CONFIG, *PHLV_OUTPUT_CONFIG;

// IOCTL_HLV_OUTPUT_SWITCH_ACK: in, the new output mode's bytes per pixel (or the raw output mode
// register value for a mode the driver does not know); out, 1 once the switch is finished.
typedef struct _HLV_OUTPUT_SWITCH_ACK_IN {
    ULONG ulBytesPerPixel;
} HLV_OUTPUT_SWITCH_ACK_IN, *PHLV_OUTPUT_SWITCH_ACK_IN;

typedef struct _HLV_OUTPUT_SWITCH_ACK_OUT {
    ULONG ulDone;
} HLV_OUTPUT_SWITCH_ACK_OUT, *PHLV_OUTPUT_SWITCH_ACK_OUT;

#define HLV_OUTPUT_SWITCH_DONE 1

// ---------------------------------------------------------------------------------------------
// Private escapes (DrvEscape iEsc)
// ---------------------------------------------------------------------------------------------

#define HLV_ESC_HVGX 0x48564758         // "HVGX" as a big-endian four-character code
#define HLV_ESC_DISPLAY_0C30 0x00230C30 // relayed as IOCTL_HLV_DISPLAY_0C30

// HLV_ESC_DISPLAY_0C30: a 16-bit word at byte 2 of the input equal to this is answered by the
// driver with its chip model code (16 bits at byte 4 of the output).
#define HLV_0C30_QUERY_CHIP_CODE 4

// HLV_ESC_HVGX sub-functions (word 0 of the input)
#define HLV_HVGX_QUERY_CHIP 1
#define HLV_HVGX_DRIVER_VERSION 2
#define HLV_HVGX_REGISTER_ACCESS 80
#define HLV_HVGX_LAST_RELAYED 33

#define HLV_DRIVER_VERSION 0x500C

// HLV_HVGX_REGISTER_ACCESS input
typedef struct _HLV_REGISTER_ACCESS {
    ULONG ulFunction;  // HLV_HVGX_REGISTER_ACCESS
    ULONG ulDirection; // HLV_REGISTER_READ, anything else writes
    ULONG ulSpace;     // HLV_REGSPACE_*
    ULONG ulIndex;     // register index, or byte offset into the register block
    ULONG ulValue;     // value to write
} HLV_REGISTER_ACCESS, *PHLV_REGISTER_ACCESS;

#define HLV_REGISTER_READ 1

#define HLV_REGSPACE_CRTC 0      // ports 0x3D4/0x3D5
#define HLV_REGSPACE_GRAPHICS 1  // ports 0x3CE/0x3CF
#define HLV_REGSPACE_SEQUENCER 2 // ports 0x3C4/0x3C5
#define HLV_REGSPACE_MMIO 3      // register block + offset
#define HLV_REGSPACE_MMIO_HIGH 4 // register block + HLV_REGSPACE_HIGH_BASE + offset
#define HLV_REGSPACE_LAST 4
#define HLV_REGSPACE_HIGH_BASE 0x80000

// ---------------------------------------------------------------------------------------------
// Layout checks
// ---------------------------------------------------------------------------------------------

static_assert(sizeof(HLV_CHIP_INFO) == 24, "HLV_CHIP_INFO");
static_assert(sizeof(HLV_OUTPUT_STATE) == 12, "HLV_OUTPUT_STATE");
static_assert(sizeof(HLV_SET_OUTPUT_MODE) == 12, "HLV_SET_OUTPUT_MODE");
static_assert(sizeof(HLV_SET_OUTPUT_FLAGS) == 12, "HLV_SET_OUTPUT_FLAGS");
static_assert(sizeof(HLV_QUERY_OUTPUT_MODE) == 12, "HLV_QUERY_OUTPUT_MODE");
static_assert(sizeof(HLV_QUERY_OUTPUT_FLAGS) == 12, "HLV_QUERY_OUTPUT_FLAGS");
static_assert(sizeof(HLV_OUTPUT_CONFIG) == 12, "HLV_OUTPUT_CONFIG");
static_assert(sizeof(HLV_OUTPUT_SWITCH_ACK_IN) == 4, "HLV_OUTPUT_SWITCH_ACK_IN");
static_assert(sizeof(HLV_OUTPUT_SWITCH_ACK_OUT) == 4, "HLV_OUTPUT_SWITCH_ACK_OUT");
static_assert(sizeof(HLV_REGISTER_ACCESS) == 20, "HLV_REGISTER_ACCESS");
static_assert(IOCTL_HLV_DISPLAY(1) == IOCTL_HLV_DISPLAY_FIRST, "IOCTL_HLV_DISPLAY");
static_assert(IOCTL_HLV_DISPLAY(34) == IOCTL_HLV_DISPLAY_LAST, "IOCTL_HLV_DISPLAY");
static_assert(IOCTL_HLV_DISPLAY(12) == IOCTL_HLV_DISPLAY_0C30, "IOCTL_HLV_DISPLAY");
static_assert(HLV_ESC_HVGX == (('H' << 24) | ('V' << 16) | ('G' << 8) | 'X'), "HLV_ESC_HVGX");

#if HLV_I386
static_assert(sizeof(HLV_POINTER_MEMORY) == 4, "HLV_POINTER_MEMORY");
#endif
