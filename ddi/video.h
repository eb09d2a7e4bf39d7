// Video miniport requests: the standard request codes and the records they carry.
//
// On i386 every record has the published layout (checked under HLV_I386). Records that carry an
// address or a handle are larger on a 64-bit host, so buffer sizes are always taken with sizeof.
#pragma once

#include "ddi/base.h"

// ---------------------------------------------------------------------------------------------
// Request codes
// ---------------------------------------------------------------------------------------------

#define FILE_DEVICE_VIDEO 0x00000023
// The method sits in the low two bits of a request code. The video codes below all end in binary
// 00, so each of them is a METHOD_BUFFERED request.
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
// Access goes in bits 14 and 15. Those bits are clear in every IOCTL_VIDEO code below, which makes
// them all FILE_ANY_ACCESS.
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

// Packs the device type from bit 16 up, access in bits 14-15, the function in bits 2-13 and the
// method in bits 0-1. The fields are not masked, so a function above 0xFFF would spill into the
// access bits. Function 0x100 of device 0x23 gives 0x230000 + 0x400 = 0x00230400.
#define CTL_CODE(DeviceType, Function, Method, Access)                                             \
    (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))

// The codes are written out as literals rather than built with CTL_CODE. Neighbouring functions
// differ by 4 because the function number starts at bit 2. The numbering has gaps, for example at
// 0x0023001C, so a code cannot be derived from its place in the list.
#define IOCTL_VIDEO_ENABLE_VDM 0x00230000
#define IOCTL_VIDEO_DISABLE_VDM 0x00230004
#define IOCTL_VIDEO_REGISTER_VDM 0x00230008
#define IOCTL_VIDEO_SET_OUTPUT_DEVICE_POWER_STATE 0x0023000C
#define IOCTL_VIDEO_GET_OUTPUT_DEVICE_POWER_STATE 0x00230010
#define IOCTL_VIDEO_MONITOR_DEVICE 0x00230014
#define IOCTL_VIDEO_ENUM_MONITOR_PDO 0x00230018
#define IOCTL_VIDEO_HANDLE_VIDEOPARAMETERS 0x00230020
#define IOCTL_VIDEO_IS_VGA_DEVICE 0x00230024
#define IOCTL_VIDEO_USE_DEVICE_IN_SESSION 0x00230028
#define IOCTL_VIDEO_PREPARE_FOR_EARECOVERY 0x0023002C
// The save and restore pair starts at function 0x80, since 0x200 >> 2 = 0x80.
#define IOCTL_VIDEO_SAVE_HARDWARE_STATE 0x00230200
#define IOCTL_VIDEO_RESTORE_HARDWARE_STATE 0x00230204
// From here the functions count up from 0x100. This first code is the one that the CTL_CODE check
// at the end of the header recomputes.
#define IOCTL_VIDEO_QUERY_AVAIL_MODES 0x00230400
#define IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES 0x00230404
#define IOCTL_VIDEO_QUERY_CURRENT_MODE 0x00230408
#define IOCTL_VIDEO_SET_CURRENT_MODE 0x0023040C
#define IOCTL_VIDEO_RESET_DEVICE 0x00230410
#define IOCTL_VIDEO_LOAD_AND_SET_FONT 0x00230414
#define IOCTL_VIDEO_SET_PALETTE_REGISTERS 0x00230418
#define IOCTL_VIDEO_SET_COLOR_REGISTERS 0x0023041C
#define IOCTL_VIDEO_ENABLE_CURSOR 0x00230420
#define IOCTL_VIDEO_DISABLE_CURSOR 0x00230424
#define IOCTL_VIDEO_SET_CURSOR_ATTR 0x00230428
#define IOCTL_VIDEO_QUERY_CURSOR_ATTR 0x0023042C
#define IOCTL_VIDEO_SET_CURSOR_POSITION 0x00230430
#define IOCTL_VIDEO_QUERY_CURSOR_POSITION 0x00230434
#define IOCTL_VIDEO_ENABLE_POINTER 0x00230438
#define IOCTL_VIDEO_DISABLE_POINTER 0x0023043C
#define IOCTL_VIDEO_SET_POINTER_ATTR 0x00230440
#define IOCTL_VIDEO_QUERY_POINTER_ATTR 0x00230444
#define IOCTL_VIDEO_SET_POINTER_POSITION 0x00230448
#define IOCTL_VIDEO_QUERY_POINTER_POSITION 0x0023044C
#define IOCTL_VIDEO_QUERY_POINTER_CAPABILITIES 0x00230450
#define IOCTL_VIDEO_GET_BANK_SELECT_CODE 0x00230454
#define IOCTL_VIDEO_MAP_VIDEO_MEMORY 0x00230458
#define IOCTL_VIDEO_UNMAP_VIDEO_MEMORY 0x0023045C
#define IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES 0x00230460
#define IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES 0x00230464
#define IOCTL_VIDEO_QUERY_COLOR_CAPABILITIES 0x00230468
#define IOCTL_VIDEO_SET_POWER_MANAGEMENT 0x0023046C
#define IOCTL_VIDEO_GET_POWER_MANAGEMENT 0x00230470
#define IOCTL_VIDEO_SHARE_VIDEO_MEMORY 0x00230474
#define IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY 0x00230478
#define IOCTL_VIDEO_GET_CHILD_STATE 0x00230480
#define IOCTL_VIDEO_VALIDATE_CHILD_STATE_CONFIGURATION 0x00230484
#define IOCTL_VIDEO_SET_CHILD_STATE_CONFIGURATION 0x00230488
#define IOCTL_VIDEO_SWITCH_DUALVIEW 0x0023048C
#define IOCTL_VIDEO_QUERY_SUPPORTED_BRIGHTNESS 0x00230494
#define IOCTL_VIDEO_QUERY_DISPLAY_BRIGHTNESS 0x00230498
#define IOCTL_VIDEO_SET_DISPLAY_BRIGHTNESS 0x0023049C

// ---------------------------------------------------------------------------------------------
// Modes
// ---------------------------------------------------------------------------------------------

typedef struct _VIDEO_NUM_MODES {
    // The two fields together size the mode list: the buffer needs NumModes *
    // ModeInformationLength bytes. With 10 modes of 80 bytes that is 800.
    ULONG NumModes;
    ULONG ModeInformationLength;
} VIDEO_NUM_MODES, *PVIDEO_NUM_MODES;

// One word carries both the mode index and the two request flags defined below, so the flags must
// be masked off before the index is compared or used.
typedef struct _VIDEO_MODE {
    ULONG RequestedMode;
} VIDEO_MODE, *PVIDEO_MODE;

// RequestedMode bits besides the mode index
#define VIDEO_MODE_NO_ZERO_MEMORY 0x80000000
// Bits 30 and 31 are the flags. 0x40000005 therefore asks for mode 5 mapped linearly, and
// 0xC0000005 asks for the same mode with its memory also left uncleared.
#define VIDEO_MODE_MAP_MEM_LINEAR 0x40000000

// Twenty ULONGs without a pointer or a gap, 80 bytes on every host. This is why its size and
// offsets are checked outside the HLV_I386 block.
typedef struct _VIDEO_MODE_INFORMATION {
    ULONG Length;
    ULONG ModeIndex;
    ULONG VisScreenWidth;
    ULONG VisScreenHeight;
    // Distance in bytes from one scan line to the next. It can exceed the visible width times the
    // pixel size, so line addresses must be computed from it and not from VisScreenWidth.
    ULONG ScreenStride;
    ULONG NumberOfPlanes;
    // The depth of a pixel is this value times NumberOfPlanes.
    ULONG BitsPerPlane;
    ULONG Frequency;
    ULONG XMillimeter;
    ULONG YMillimeter;
    ULONG NumberRedBits;
    ULONG NumberGreenBits;
    ULONG NumberBlueBits;
    // The masks give the position of each colour inside a pixel value. A 5-6-5 layout, for
    // instance, has 0xF800, 0x07E0 and 0x001F.
    ULONG RedMask;
    ULONG GreenMask;
    ULONG BlueMask;
    ULONG AttributeFlags;
    ULONG VideoMemoryBitmapWidth;
    ULONG VideoMemoryBitmapHeight;
    ULONG DriverSpecificAttributeFlags;
} VIDEO_MODE_INFORMATION, *PVIDEO_MODE_INFORMATION;

// VIDEO_MODE_INFORMATION.AttributeFlags
#define VIDEO_MODE_COLOR 0x0001
// Each attribute is a bit of its own, so a mode combines them with OR. A linear colour graphics
// mode has 0x0103.
#define VIDEO_MODE_GRAPHICS 0x0002
#define VIDEO_MODE_PALETTE_DRIVEN 0x0004
#define VIDEO_MODE_MANAGED_PALETTE 0x0008
#define VIDEO_MODE_INTERLACED 0x0010
#define VIDEO_MODE_NO_OFF_SCREEN 0x0020
#define VIDEO_MODE_NO_64_BIT_ACCESS 0x0040
#define VIDEO_MODE_BANKED 0x0080
#define VIDEO_MODE_LINEAR 0x0100

// ---------------------------------------------------------------------------------------------
// Memory mapping and access ranges
// ---------------------------------------------------------------------------------------------

typedef struct _VIDEO_MEMORY {
    // The pointer makes this record 4 bytes on i386 and 8 on a 64-bit host.
    PVOID RequestedVirtualAddress;
} VIDEO_MEMORY, *PVIDEO_MEMORY;

// On a 64-bit host each length is followed by 4 bytes of padding, which makes the record 32 bytes
// instead of 16 and moves FrameBufferLength from offset 12 to 24.
typedef struct _VIDEO_MEMORY_INFORMATION {
    PVOID VideoRamBase;
    ULONG VideoRamLength;
    PVOID FrameBufferBase;
    ULONG FrameBufferLength;
} VIDEO_MEMORY_INFORMATION, *PVIDEO_MEMORY_INFORMATION;

// The two ULONGs fill 8 bytes, so the pointer is aligned without padding on either host. The
// record takes 12 bytes on i386 and 16 with 64-bit pointers.
typedef struct _VIDEO_PUBLIC_ACCESS_RANGES {
    ULONG InIoSpace;
    ULONG MappedInIoSpace;
    PVOID VirtualAddress;
} VIDEO_PUBLIC_ACCESS_RANGES, *PVIDEO_PUBLIC_ACCESS_RANGES;

// The handle and the address both grow on a 64-bit host, from 16 bytes in total to 24. The two
// ULONGs between them keep the address aligned.
typedef struct _VIDEO_SHARE_MEMORY {
    HANDLE ProcessHandle;
    ULONG ViewOffset;
    ULONG ViewSize;
    PVOID RequestedVirtualAddress;
} VIDEO_SHARE_MEMORY, *PVIDEO_SHARE_MEMORY;

typedef struct _VIDEO_SHARE_MEMORY_INFORMATION {
    ULONG SharedViewOffset;
    ULONG SharedViewSize;
    PVOID VirtualAddress;
} VIDEO_SHARE_MEMORY_INFORMATION, *PVIDEO_SHARE_MEMORY_INFORMATION;

// ---------------------------------------------------------------------------------------------
// Colour registers
// ---------------------------------------------------------------------------------------------

typedef struct _VIDEO_CLUTDATA {
    // This byte order fixes the meaning of RgbLong in the table below. On a little-endian machine
    // red is bits 0-7, green bits 8-15 and blue bits 16-23.
    UCHAR Red;
    UCHAR Green;
    UCHAR Blue;
    UCHAR Unused;
} VIDEO_CLUTDATA, *PVIDEO_CLUTDATA;

// A header of 4 bytes followed by NumEntries entries, of which only the first is declared. Exactly
// n entries need 4 + 4 * n bytes, or 1028 for 256. The customary sizeof plus 256 entries gives
// 1032, one entry more than is used.
typedef struct _VIDEO_CLUT {
    // Sixteen bits wide because a full table has 256 entries, which a byte could not hold.
    USHORT NumEntries;
    USHORT FirstEntry;
    // Both members cover the same 4 bytes, so an entry can be filled by component or copied as one
    // word.
    union {
        VIDEO_CLUTDATA RgbArray;
        ULONG RgbLong;
    } LookupTable[1];
} VIDEO_CLUT, *PVIDEO_CLUT;

// Also a variable-length record, but with 2-byte entries: n colours need 4 + 2 * n bytes, so 16
// take 36.
typedef struct _VIDEO_PALETTE_DATA {
    USHORT NumEntries;
    USHORT FirstEntry;
    USHORT Colors[1];
} VIDEO_PALETTE_DATA, *PVIDEO_PALETTE_DATA;

typedef struct _VIDEO_COLOR_CAPABILITIES {
    ULONG Length;
    ULONG AttributeFlags;
    LONG RedPhosphoreDecay;
    LONG GreenPhosphoreDecay;
    LONG BluePhosphoreDecay;
    LONG WhiteChromaticity_x;
    LONG WhiteChromaticity_y;
    // Differs from the field above only by the case of its last letter. This one is the luminance
    // of white, the other its y coordinate.
    LONG WhiteChromaticity_Y;
    LONG RedChromaticity_x;
    LONG RedChromaticity_y;
    LONG GreenChromaticity_x;
    LONG GreenChromaticity_y;
    LONG BlueChromaticity_x;
    LONG BlueChromaticity_y;
    LONG WhiteGamma;
    LONG RedGamma;
    LONG GreenGamma;
    LONG BlueGamma;
} VIDEO_COLOR_CAPABILITIES, *PVIDEO_COLOR_CAPABILITIES;

// These two bits belong to AttributeFlags of the colour capabilities, not to the field of the same
// name in the mode record.
#define VIDEO_DEVICE_COLOR 0x0001
#define VIDEO_OPTIONAL_GAMMET_TABLE 0x0002

// ---------------------------------------------------------------------------------------------
// Pointer and cursor requests
// ---------------------------------------------------------------------------------------------

typedef struct _VIDEO_POINTER_POSITION {
    // Signed, so that a position left of or above the screen can be expressed.
    SHORT Column;
    SHORT Row;
} VIDEO_POINTER_POSITION, *PVIDEO_POINTER_POSITION;

// Pixels begins at offset 24, but alignment pads the record to 28 bytes. Take the start of the
// pixel data from offsetof, since sizeof - 1 would give 27. With 256 bytes of pixels the data ends
// at 280.
typedef struct _VIDEO_POINTER_ATTRIBUTES {
    ULONG Flags;
    ULONG Width;
    ULONG Height;
    ULONG WidthInBytes;
    ULONG Enable;
    SHORT Column;
    SHORT Row;
    UCHAR Pixels[1];
} VIDEO_POINTER_ATTRIBUTES, *PVIDEO_POINTER_ATTRIBUTES;

typedef struct _VIDEO_POINTER_CAPABILITIES {
    ULONG Flags;
    ULONG MaxWidth;
    ULONG MaxHeight;
    ULONG HWPtrBitmapStart;
    ULONG HWPtrBitmapEnd;
} VIDEO_POINTER_CAPABILITIES, *PVIDEO_POINTER_CAPABILITIES;

// Pointer capability and attribute flags
#define VIDEO_MODE_ASYNC_POINTER 0x01
// These flags share the VIDEO_MODE_ prefix with the mode attributes but are a separate set with
// overlapping values. This one and VIDEO_MODE_GRAPHICS are both 2.
#define VIDEO_MODE_MONO_POINTER 0x02
#define VIDEO_MODE_COLOR_POINTER 0x04
#define VIDEO_MODE_ANIMATE_START 0x08
#define VIDEO_MODE_ANIMATE_UPDATE 0x10

typedef struct _VIDEO_CURSOR_POSITION {
    SHORT Column;
    SHORT Row;
} VIDEO_CURSOR_POSITION, *PVIDEO_CURSOR_POSITION;

// Four 16-bit fields and two bytes make 10. The record needs only 2-byte alignment, so no padding
// follows.
typedef struct _VIDEO_CURSOR_ATTRIBUTES {
    USHORT Width;
    USHORT Height;
    SHORT Column;
    SHORT Row;
    UCHAR Rate;
    UCHAR Enable;
} VIDEO_CURSOR_ATTRIBUTES, *PVIDEO_CURSOR_ATTRIBUTES;

// ---------------------------------------------------------------------------------------------
// Power management
// ---------------------------------------------------------------------------------------------

typedef enum _VIDEO_POWER_STATE {
    VideoPowerUnspecified = 0,
    VideoPowerOn = 1,
    // Counting continues from VideoPowerOn = 1, which makes this 2 and VideoPowerOff 4.
    VideoPowerStandBy,
    VideoPowerSuspend,
    VideoPowerOff,
    VideoPowerHibernate,
    VideoPowerShutdown,
    // A bound, not a state: it is 7, one above the last real value.
    VideoPowerMaximum
} VIDEO_POWER_STATE,
    *PVIDEO_POWER_STATE;

typedef struct _VIDEO_POWER_MANAGEMENT {
    ULONG Length;
    ULONG DPMSVersion;
    ULONG PowerState;
} VIDEO_POWER_MANAGEMENT, *PVIDEO_POWER_MANAGEMENT;

// ---------------------------------------------------------------------------------------------
// Layout checks
// ---------------------------------------------------------------------------------------------

static_assert(sizeof(VIDEO_NUM_MODES) == 8, "VIDEO_NUM_MODES");
static_assert(sizeof(VIDEO_MODE) == 4, "VIDEO_MODE");
static_assert(sizeof(VIDEO_MODE_INFORMATION) == 80, "VIDEO_MODE_INFORMATION");
static_assert(offsetof(VIDEO_MODE_INFORMATION, Frequency) == 28, "VIDEO_MODE_INFORMATION");
static_assert(offsetof(VIDEO_MODE_INFORMATION, RedMask) == 52, "VIDEO_MODE_INFORMATION");
static_assert(offsetof(VIDEO_MODE_INFORMATION, AttributeFlags) == 64, "VIDEO_MODE_INFORMATION");
static_assert(offsetof(VIDEO_MODE_INFORMATION, DriverSpecificAttributeFlags) == 76,
              "VIDEO_MODE_INFORMATION");
static_assert(sizeof(VIDEO_CLUTDATA) == 4, "VIDEO_CLUTDATA");
static_assert(sizeof(VIDEO_CLUT) == 8, "VIDEO_CLUT");
static_assert(offsetof(VIDEO_CLUT, LookupTable) == 4, "VIDEO_CLUT");
// The colour-register request for a full 256-entry table, sized the customary way.
static_assert(sizeof(VIDEO_CLUT) + 256 * sizeof(ULONG) == 1032, "VIDEO_CLUT");
static_assert(sizeof(VIDEO_PALETTE_DATA) == 6, "VIDEO_PALETTE_DATA");
static_assert(sizeof(VIDEO_COLOR_CAPABILITIES) == 72, "VIDEO_COLOR_CAPABILITIES");
static_assert(sizeof(VIDEO_POINTER_POSITION) == 4, "VIDEO_POINTER_POSITION");
static_assert(sizeof(VIDEO_POINTER_ATTRIBUTES) == 28, "VIDEO_POINTER_ATTRIBUTES");
static_assert(sizeof(VIDEO_POINTER_CAPABILITIES) == 20, "VIDEO_POINTER_CAPABILITIES");
static_assert(sizeof(VIDEO_CURSOR_POSITION) == 4, "VIDEO_CURSOR_POSITION");
static_assert(sizeof(VIDEO_CURSOR_ATTRIBUTES) == 10, "VIDEO_CURSOR_ATTRIBUTES");
static_assert(sizeof(VIDEO_POWER_MANAGEMENT) == 12, "VIDEO_POWER_MANAGEMENT");
static_assert(sizeof(VIDEO_POWER_STATE) == 4, "VIDEO_POWER_STATE");
// Ties the macro to the literals: a change in the field positions of CTL_CODE stops the build
// here.
static_assert(CTL_CODE(FILE_DEVICE_VIDEO, 0x100, METHOD_BUFFERED, FILE_ANY_ACCESS) ==
                  IOCTL_VIDEO_QUERY_AVAIL_MODES,
              "CTL_CODE");

#if HLV_I386
// These records hold pointers or handles, so the sizes below are true only with 4-byte addresses.
static_assert(sizeof(VIDEO_MEMORY) == 4, "VIDEO_MEMORY");
static_assert(sizeof(VIDEO_MEMORY_INFORMATION) == 16, "VIDEO_MEMORY_INFORMATION");
static_assert(offsetof(VIDEO_MEMORY_INFORMATION, FrameBufferLength) == 12,
              "VIDEO_MEMORY_INFORMATION");
static_assert(sizeof(VIDEO_PUBLIC_ACCESS_RANGES) == 12, "VIDEO_PUBLIC_ACCESS_RANGES");
static_assert(sizeof(VIDEO_SHARE_MEMORY) == 16, "VIDEO_SHARE_MEMORY");
static_assert(sizeof(VIDEO_SHARE_MEMORY_INFORMATION) == 12, "VIDEO_SHARE_MEMORY_INFORMATION");
#endif
