// Display-driver interface: the records the graphics engine and the driver exchange, the flags and
// index numbers of the interface, and the driver entry points.
//
// Field types follow the published interface: 32-bit ULONG/LONG stay 32-bit, pointers and handles
// are pointers. On i386 every record has the published layout (checked below under HLV_I386); on a
// 64-bit host, records that hold pointers or handles grow, the others keep their byte counts.
#pragma once

#include "ddi/base.h"

// ---------------------------------------------------------------------------------------------
// Basic geometry
// ---------------------------------------------------------------------------------------------

typedef LONG FIX; // 28.4 fixed point
// A 32-bit integer that counts ten-thousandths, so 1.0 is stored as 10000 and a gamma of 2.2 as
// 22000; divide by 10000 before using it as a ratio.
typedef LONG LDECI4;

// Kernel-mode i386 drivers see floating-point values as raw 32-bit patterns.
typedef ULONG FLOATL;

typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL, *PPOINTL;

// Coordinates carry four fraction bits: 40 means 2.5 pixels (40 / 16). Shift right by 4 for the
// whole pixel, and add 8 first when rounding to the nearest one is wanted.
typedef struct _POINTFIX {
    FIX x;
    FIX y;
} POINTFIX, *PPOINTFIX;

// Passed by value to calls such as EngCreateBitmap and DrvCreateDeviceBitmap, so its size and
// member order are part of those signatures as well as of the records that embed it.
typedef struct _SIZEL {
    LONG cx;
    LONG cy;
} SIZEL, *PSIZEL;

// By GDI convention right and bottom lie just outside the area: {0, 0, 640, 480} covers x 0 to 639
// and y 0 to 479. The width is right - left with no + 1, and the rectangle is empty when the edges
// meet.
typedef struct _RECTL {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECTL, *PRECTL;

typedef struct _RECTFX {
    FIX xLeft;
    FIX yTop;
    FIX xRight;
    FIX yBottom;
} RECTFX, *PRECTFX;

// Both views are integers here, because FLOATL is a ULONG. Reading e yields the bit pattern of a
// float and not its value: 1.0 shows up as 0x3F800000. The union has no tag; for line attributes
// LA_GEOMETRIC selects e, otherwise l holds an integer.
typedef union _FLOAT_LONG {
    FLOATL e;
    LONG l;
} FLOAT_LONG, *PFLOAT_LONG;

// ---------------------------------------------------------------------------------------------
// DirectDraw records named by the entry points (defined in ddi/ddraw.h)
// ---------------------------------------------------------------------------------------------

struct _DD_HALINFO;
// Incomplete declarations are enough in this header, since the entry points only take pointers to
// these records. Code that reads a member or applies sizeof needs the defining header.
struct _DD_CALLBACKS;
struct _DD_SURFACECALLBACKS;
struct _DD_PALETTECALLBACKS;
struct _VIDEOMEMORY;
typedef struct _DD_HALINFO DD_HALINFO;
typedef struct _DD_CALLBACKS DD_CALLBACKS;
typedef struct _DD_SURFACECALLBACKS DD_SURFACECALLBACKS;
typedef struct _DD_PALETTECALLBACKS DD_PALETTECALLBACKS;
typedef struct _VIDEOMEMORY VIDEOMEMORY;

// ---------------------------------------------------------------------------------------------
// Driver enable: version, function table, entry-point indices
// ---------------------------------------------------------------------------------------------

#define GDI_DRIVER_VERSION 0x4000
// The numbers rise with each interface level (0x20003 < 0x30000 < 0x30100 < 0x30101), so versions
// can be compared with < and >=.
#define DDI_DRIVER_VERSION_NT4 0x20000
#define DDI_DRIVER_VERSION_SP3 0x20003
#define DDI_DRIVER_VERSION_NT5 0x30000
#define DDI_DRIVER_VERSION_NT5_01 0x30100
#define DDI_DRIVER_VERSION_NT5_01_SP1 0x30101

// Generic entry point as stored in the function table; callers cast to the real signature.
typedef LONG_PTR(APIENTRY* PFN)();

// One row of the function table: an INDEX_Drv number and the routine that serves it. The number
// alone identifies the routine, so a row pairing the wrong two still compiles and goes wrong only
// when it is called.
typedef struct _DRVFN {
    ULONG iFunc;
    // The real parameter list is lost in this type. Cast back to the matching PFN_Drv type before
    // calling; a call through any other signature is undefined.
    PFN pfn;
} DRVFN, *PDRVFN;

// DrvEnableDriver fills this in. The record holds a pointer to the table and not the rows
// themselves, so the table must outlive that call and cannot be a local array.
typedef struct _DRVENABLEDATA {
    ULONG iDriverVersion;
    // Number of DRVFN rows, not bytes. On i386 a row takes 8 bytes, so 30 rows occupy 240 bytes
    // while c is 30.
    ULONG c;
    DRVFN* pdrvfn;
} DRVENABLEDATA, *PDRVENABLEDATA;

// These numbers are the contract between engine and driver and go into DRVFN.iFunc. They must
// never be renumbered: the engine would call one routine with the arguments of another.
#define INDEX_DrvEnablePDEV 0
#define INDEX_DrvCompletePDEV 1
#define INDEX_DrvDisablePDEV 2
#define INDEX_DrvEnableSurface 3
#define INDEX_DrvDisableSurface 4
#define INDEX_DrvAssertMode 5
#define INDEX_DrvOffset 6
#define INDEX_DrvResetPDEV 7
#define INDEX_DrvDisableDriver 8
// Placeholder that keeps the numbering in step: it holds 9, so that DrvCreateDeviceBitmap stays at
// 10. The other Unknown and Reserved names do the same job.
#define INDEX_DrvUnknown1 9
#define INDEX_DrvCreateDeviceBitmap 10
#define INDEX_DrvDeleteDeviceBitmap 11
#define INDEX_DrvRealizeBrush 12
#define INDEX_DrvDitherColor 13
#define INDEX_DrvStrokePath 14
#define INDEX_DrvFillPath 15
#define INDEX_DrvStrokeAndFillPath 16
#define INDEX_DrvPaint 17
#define INDEX_DrvBitBlt 18
#define INDEX_DrvCopyBits 19
#define INDEX_DrvStretchBlt 20
#define INDEX_DrvUnknown2 21
#define INDEX_DrvSetPalette 22
#define INDEX_DrvTextOut 23
#define INDEX_DrvEscape 24
#define INDEX_DrvDrawEscape 25
#define INDEX_DrvQueryFont 26
#define INDEX_DrvQueryFontTree 27
#define INDEX_DrvQueryFontData 28
#define INDEX_DrvSetPointerShape 29
#define INDEX_DrvMovePointer 30
#define INDEX_DrvLineTo 31
#define INDEX_DrvSendPage 32
#define INDEX_DrvStartPage 33
#define INDEX_DrvEndDoc 34
#define INDEX_DrvStartDoc 35
#define INDEX_DrvUnknown3 36
#define INDEX_DrvGetGlyphMode 37
#define INDEX_DrvSynchronize 38
#define INDEX_DrvUnknown4 39
#define INDEX_DrvSaveScreenBits 40
#define INDEX_DrvGetModes 41
#define INDEX_DrvFree 42
#define INDEX_DrvDestroyFont 43
#define INDEX_DrvQueryFontCaps 44
#define INDEX_DrvLoadFontFile 45
#define INDEX_DrvUnloadFontFile 46
#define INDEX_DrvFontManagement 47
#define INDEX_DrvQueryTrueTypeTable 48
#define INDEX_DrvQueryTrueTypeOutline 49
#define INDEX_DrvGetTrueTypeFile 50
#define INDEX_DrvQueryFontFile 51
#define INDEX_DrvMovePanning 52
#define INDEX_DrvQueryAdvanceWidths 53
#define INDEX_DrvSetPixelFormat 54
#define INDEX_DrvDescribePixelFormat 55
#define INDEX_DrvSwapBuffers 56
#define INDEX_DrvStartBanding 57
#define INDEX_DrvNextBand 58
#define INDEX_DrvGetDirectDrawInfo 59
#define INDEX_DrvEnableDirectDraw 60
#define INDEX_DrvDisableDirectDraw 61
#define INDEX_DrvQuerySpoolType 62
#define INDEX_DrvUnknown5 63
#define INDEX_DrvIcmCreateColorTransform 64
#define INDEX_DrvIcmDeleteColorTransform 65
#define INDEX_DrvIcmCheckBitmapBits 66
#define INDEX_DrvIcmSetDeviceGammaRamp 67
#define INDEX_DrvGradientFill 68
#define INDEX_DrvStretchBltROP 69
#define INDEX_DrvPlgBlt 70
#define INDEX_DrvAlphaBlend 71
#define INDEX_DrvSynthesizeFont 72
#define INDEX_DrvGetSynthesizedFontFiles 73
#define INDEX_DrvTransparentBlt 74
#define INDEX_DrvQueryPerBandInfo 75
#define INDEX_DrvQueryDeviceSupport 76
#define INDEX_DrvReserved1 77
#define INDEX_DrvReserved2 78
#define INDEX_DrvReserved3 79
#define INDEX_DrvReserved4 80
#define INDEX_DrvReserved5 81
#define INDEX_DrvReserved6 82
#define INDEX_DrvReserved7 83
#define INDEX_DrvReserved8 84
#define INDEX_DrvDeriveSurface 85
#define INDEX_DrvQueryGlyphAttrs 86
#define INDEX_DrvNotify 87
#define INDEX_DrvSynchronizeSurface 88
#define INDEX_DrvResetDevice 89
#define INDEX_DrvReserved9 90
#define INDEX_DrvReserved10 91
#define INDEX_DrvReserved11 92
// One past the highest index (92), which makes it the length of an array indexed by iFunc and the
// exclusive bound when checking such an index.
#define INDEX_LAST 93

// ---------------------------------------------------------------------------------------------
// Mode records: DEVMODEW
// ---------------------------------------------------------------------------------------------

#define CCHDEVICENAME 32
#define CCHFORMNAME 32

// Describes a display mode or printer setup. dmFields says which members carry a value, so test
// its bits before reading a member and set them when writing one. DrvGetModes returns these
// records back to back, each followed by its private bytes.
typedef struct _devicemodeW {
    // Counts characters, terminator included: 32 WCHARs make 64 bytes, which puts dmSpecVersion at
    // offset 64.
    WCHAR dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    // Byte count of the public part, 220 for this definition, without the private data that
    // follows it.
    WORD dmSize;
    // Byte count of the driver's private data right after the public part. The next record in a
    // list starts dmSize + dmDriverExtra bytes on: with 220 and 36 the step is 256, so plain array
    // indexing works only when this is 0.
    WORD dmDriverExtra;
    DWORD dmFields;
    // Two views of the same 16 bytes (offsets 76 to 91): eight SHORTs for printers, or a POINTL
    // and two DWORDs for displays. Writing dmPosition.x overwrites dmOrientation and dmPaperSize,
    // so use only the view that the dmFields bits name.
    union {
        struct {
            SHORT dmOrientation;
            SHORT dmPaperSize;
            SHORT dmPaperLength;
            SHORT dmPaperWidth;
            SHORT dmScale;
            SHORT dmCopies;
            SHORT dmDefaultSource;
            SHORT dmPrintQuality;
        };
        struct {
            // Signed, because a monitor left of or above the primary one has negative desktop
            // coordinates.
            POINTL dmPosition;
            DWORD dmDisplayOrientation;
            DWORD dmDisplayFixedOutput;
        };
    };
    SHORT dmColor;
    SHORT dmDuplex;
    SHORT dmYResolution;
    SHORT dmTTOption;
    SHORT dmCollate;
    WCHAR dmFormName[CCHFORMNAME];
    // Falls at 166: dmFormName starts at 102 and takes 64 bytes. This WORD then brings
    // dmBitsPerPel to 168, a multiple of 4, with no padding between them.
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    // Display flags and the printer's page layout share these four bytes; DM_DISPLAYFLAGS and
    // DM_NUP in dmFields tell which one is meant.
    union {
        DWORD dmDisplayFlags;
        DWORD dmNup;
    };
    // In hertz. By Win32 convention 0 and 1 are not real rates but ask for the hardware's default.
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
} DEVMODEW, *PDEVMODEW, *LPDEVMODEW;

#define DM_SPECVERSION 0x0401

// dmFields
#define DM_ORIENTATION 0x00000001
// The DM_ bits up to DM_DISPLAYFIXEDOUTPUT are meant for dmFields. Their order follows neither the
// member order nor the offsets, so look a bit up by name instead of deriving it from a position.
#define DM_PAPERSIZE 0x00000002
#define DM_PAPERLENGTH 0x00000004
#define DM_PAPERWIDTH 0x00000008
#define DM_SCALE 0x00000010
#define DM_POSITION 0x00000020
#define DM_NUP 0x00000040
#define DM_DISPLAYORIENTATION 0x00000080
#define DM_COPIES 0x00000100
#define DM_DEFAULTSOURCE 0x00000200
#define DM_PRINTQUALITY 0x00000400
#define DM_COLOR 0x00000800
#define DM_DUPLEX 0x00001000
#define DM_YRESOLUTION 0x00002000
#define DM_TTOPTION 0x00004000
#define DM_COLLATE 0x00008000
#define DM_FORMNAME 0x00010000
#define DM_LOGPIXELS 0x00020000
// A mode given by depth, width, height, flags and frequency sets this bit and the next four in
// value: 0x00040000 | 0x00080000 | 0x00100000 | 0x00200000 | 0x00400000 = 0x007C0000.
#define DM_BITSPERPEL 0x00040000
#define DM_PELSWIDTH 0x00080000
#define DM_PELSHEIGHT 0x00100000
#define DM_DISPLAYFLAGS 0x00200000
#define DM_DISPLAYFREQUENCY 0x00400000
#define DM_ICMMETHOD 0x00800000
#define DM_ICMINTENT 0x01000000
#define DM_MEDIATYPE 0x02000000
#define DM_DITHERTYPE 0x04000000
#define DM_PANNINGWIDTH 0x08000000
#define DM_PANNINGHEIGHT 0x10000000
#define DM_DISPLAYFIXEDOUTPUT 0x20000000

// dmDisplayFlags
#define DM_INTERLACED 0x00000002

// dmDisplayOrientation / dmDisplayFixedOutput
#define DMDO_DEFAULT 0
// The value counts quarter turns, so DMDO_270 is 3 * 90 degrees. An odd value exchanges the roles
// of width and height.
#define DMDO_90 1
#define DMDO_180 2
#define DMDO_270 3
#define DMDFO_DEFAULT 0
#define DMDFO_STRETCH 1
#define DMDFO_CENTER 2

// ---------------------------------------------------------------------------------------------
// Device capabilities: GDIINFO, DEVINFO, LOGFONTW
// ---------------------------------------------------------------------------------------------

typedef struct _CIECHROMA {
    LDECI4 x;
    LDECI4 y;
    LDECI4 Y;
} CIECHROMA;

// Seven chromaticity triples of 12 bytes and nine single values of 4 bytes: 84 + 36 = 120. GDIINFO
// embeds the record by value, so a change of size here moves the members after ciDevice.
typedef struct _COLORINFO {
    CIECHROMA Red;
    CIECHROMA Green;
    CIECHROMA Blue;
    CIECHROMA Cyan;
    CIECHROMA Magenta;
    CIECHROMA Yellow;
    CIECHROMA AlignmentWhite;
    LDECI4 RedGamma;
    LDECI4 GreenGamma;
    LDECI4 BlueGamma;
    LDECI4 MagentaInCyanDye;
    LDECI4 YellowInCyanDye;
    LDECI4 CyanInMagentaDye;
    LDECI4 YellowInMagentaDye;
    LDECI4 CyanInYellowDye;
    LDECI4 MagentaInYellowDye;
} COLORINFO, *PCOLORINFO;

// DrvEnablePDEV reports the device's capabilities in this form. It receives the buffer as a ULONG
// pointer with its length in cjCaps, so the driver must write no more than cjCaps bytes, even if
// this record is longer.
typedef struct _GDIINFO {
    ULONG ulVersion;
    ULONG ulTechnology;
    // Physical width in millimetres, whereas ulHorzRes is in pixels; mixing the two up gives a
    // wrong logical resolution.
    ULONG ulHorzSize;
    ULONG ulVertSize;
    ULONG ulHorzRes;
    ULONG ulVertRes;
    // Bits per pixel in one plane. The colour depth is cBitsPixel * cPlanes: 8 and 1 give 8 bits.
    ULONG cBitsPixel;
    ULONG cPlanes;
    ULONG ulNumColors;
    ULONG flRaster;
    ULONG ulLogPixelsX;
    ULONG ulLogPixelsY;
    ULONG flTextCaps;
    ULONG ulDACRed;
    ULONG ulDACGreen;
    ULONG ulDACBlue;
    ULONG ulAspectX;
    ULONG ulAspectY;
    ULONG ulAspectXY;
    LONG xStyleStep;
    LONG yStyleStep;
    // Common denominator of the two style steps. With xStyleStep 1 and denStyleStep 3, a
    // horizontal styled line needs three pixels to advance one style unit. It divides, so it must
    // not be 0.
    LONG denStyleStep;
    POINTL ptlPhysOffset;
    SIZEL szlPhysSize;
    ULONG ulNumPalReg;
    COLORINFO ciDevice;
    ULONG ulDevicePelsDPI;
    ULONG ulPrimaryOrder;
    ULONG ulHTPatternSize;
    ULONG ulHTOutputFormat;
    ULONG flHTFlags;
    ULONG ulVRefresh;
    ULONG ulBltAlignment;
    ULONG ulPanningHorzRes;
    ULONG ulPanningVertRes;
    ULONG xPanningAlignment;
    ULONG yPanningAlignment;
    // Size of the caller's own halftone pattern, used when ulHTPatternSize is HT_PATSIZE_USER; the
    // HT_USERPAT limits allow 4 to 256 in each direction.
    ULONG cxHTPat;
    ULONG cyHTPat;
    // The three pointers start at offset 280 and make the tail depend on the host: flShadeBlend
    // follows at 292 with 4-byte pointers, but at 304 with 8-byte ones.
    PBYTE pHTPatA;
    PBYTE pHTPatB;
    PBYTE pHTPatC;
    ULONG flShadeBlend;
    ULONG ulPhysicalPixelCharacteristics;
    ULONG ulPhysicalPixelGamma;
} GDIINFO, *PGDIINFO;

#define LF_FACESIZE 32

// Five LONGs (20 bytes) and eight BYTEs bring the face name to offset 28; 64 bytes of name make 92
// in all.
typedef struct tagLOGFONTW {
    // The sign matters: a positive height measures the whole character cell, a negative one the
    // characters without internal leading. The values 16 and -16 therefore select different sizes.
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    // Two values in one byte, pitch in the low bits and family in the high nibble: VARIABLE_PITCH
    // | FF_SWISS is 0x02 | 0x20 = 0x22.
    BYTE lfPitchAndFamily;
    // Room for 31 characters and the terminator; a longer name has to be cut before it is stored.
    WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *PLOGFONTW;

// The second record that DrvEnablePDEV fills, bounded by cjDevInfo. Three embedded fonts of 92
// bytes after the first flag word put cFonts at 4 + 276 = 280.
typedef struct _DEVINFO {
    FLONG flGraphicsCaps;
    LOGFONTW lfDefaultFont;
    LOGFONTW lfAnsiVarFont;
    LOGFONTW lfAnsiFixFont;
    ULONG cFonts;
    // Takes a BMF_ format number, not a count of bits: 8 bits per pixel is entered as BMF_8BPP,
    // which is 3.
    ULONG iDitherFormat;
    USHORT cxDither;
    USHORT cyDither;
    // A palette from EngCreatePalette. The driver that created it keeps ownership and releases it
    // with EngDeletePalette when the device goes away.
    HPALETTE hpalDefault;
    FLONG flGraphicsCaps2;
} DEVINFO, *PDEVINFO;

// GDIINFO.ulTechnology
#define DT_PLOTTER 0
#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2
#define DT_RASCAMERA 3
#define DT_CHARSTREAM 4

// GDIINFO.flTextCaps
#define TC_OP_CHARACTER 0x00000001
#define TC_OP_STROKE 0x00000002
#define TC_CP_STROKE 0x00000004
#define TC_CR_90 0x00000008
#define TC_CR_ANY 0x00000010
#define TC_SF_X_YINDEP 0x00000020
#define TC_SA_DOUBLE 0x00000040
#define TC_SA_INTEGER 0x00000080
#define TC_SA_CONTIN 0x00000100
#define TC_EA_DOUBLE 0x00000200
#define TC_IA_ABLE 0x00000400
#define TC_UA_ABLE 0x00000800
#define TC_SO_ABLE 0x00001000
#define TC_RA_ABLE 0x00002000
#define TC_VA_ABLE 0x00004000
#define TC_RESERVED 0x00008000
#define TC_SCROLLBLT 0x00010000

// GDIINFO.ulPrimaryOrder
#define PRIMARY_ORDER_ABC 0
// A, B and C are the red, green and blue primaries, so the name spells the output order: ABC is
// RGB and CBA is BGR.
#define PRIMARY_ORDER_ACB 1
#define PRIMARY_ORDER_BAC 2
#define PRIMARY_ORDER_BCA 3
#define PRIMARY_ORDER_CBA 4
#define PRIMARY_ORDER_CAB 5

// GDIINFO.ulHTPatternSize
#define HT_PATSIZE_2x2 0
// The fixed square patterns follow a rule: the plain one has its side minus 2 as its value, and
// the _M variant is one higher. 10x10 is 8 and 10x10_M is 9.
#define HT_PATSIZE_2x2_M 1
#define HT_PATSIZE_4x4 2
#define HT_PATSIZE_4x4_M 3
#define HT_PATSIZE_6x6 4
#define HT_PATSIZE_6x6_M 5
#define HT_PATSIZE_8x8 6
#define HT_PATSIZE_8x8_M 7
#define HT_PATSIZE_10x10 8
#define HT_PATSIZE_10x10_M 9
#define HT_PATSIZE_12x12 10
#define HT_PATSIZE_12x12_M 11
#define HT_PATSIZE_14x14 12
#define HT_PATSIZE_14x14_M 13
#define HT_PATSIZE_16x16 14
#define HT_PATSIZE_16x16_M 15
#define HT_PATSIZE_SUPERCELL 16
#define HT_PATSIZE_SUPERCELL_M 17
#define HT_PATSIZE_USER 18
// Highest valid pattern number, inclusive: a check must accept 18 itself. The user-defined pattern
// holds that last place and needs its own size and pattern pointers.
#define HT_PATSIZE_MAX_INDEX HT_PATSIZE_USER
#define HT_PATSIZE_DEFAULT HT_PATSIZE_SUPERCELL_M
#define HT_USERPAT_CX_MIN 4
#define HT_USERPAT_CX_MAX 256
#define HT_USERPAT_CY_MIN 4
#define HT_USERPAT_CY_MAX 256

// GDIINFO.ulHTOutputFormat
#define HT_FORMAT_1BPP 0
// These numbers are not the BMF_ formats and the value 1 is left out. For 8 bits per pixel this
// list has 4 where BMF_8BPP is 3, and BMF_16BPP is 4, so convert by name and never copy the number
// across.
#define HT_FORMAT_4BPP 2
#define HT_FORMAT_4BPP_IRGB 3
#define HT_FORMAT_8BPP 4
#define HT_FORMAT_16BPP 5
#define HT_FORMAT_24BPP 6
#define HT_FORMAT_32BPP 7

// GDIINFO.flHTFlags
#define HT_FLAG_SQUARE_DEVICE_PEL 0x00000001
#define HT_FLAG_HAS_BLACK_DYE 0x00000002
#define HT_FLAG_ADDITIVE_PRIMS 0x00000004
#define HT_FLAG_USE_8BPP_BITMASK 0x00000008
#define HT_FLAG_INK_HIGH_ABSORPTION 0x00000010
// Mask of a two-bit field, not a flag. Compare (flHTFlags & 0x60) with the IDX values; IDX0 is 0,
// so testing it with & alone can never succeed.
#define HT_FLAG_INK_ABSORPTION_INDICES 0x00000060
#define HT_FLAG_DO_DEVCLR_XFORM 0x00000080
#define HT_FLAG_OUTPUT_CMY 0x00000100
#define HT_FLAG_PRINT_DRAFT_MODE 0x00000200
#define HT_FLAG_INVERT_8BPP_BITMASK_IDX 0x00000400
// The top byte carries a value instead of flags: mask it, then shift right by 24. A new flag must
// stay out of these eight bits.
#define HT_FLAG_8BPP_CMY332_MASK 0xFF000000
#define HT_FLAG_INK_ABSORPTION_IDX0 0x00000000
#define HT_FLAG_INK_ABSORPTION_IDX1 0x00000020
#define HT_FLAG_INK_ABSORPTION_IDX2 0x00000040
#define HT_FLAG_INK_ABSORPTION_IDX3 0x00000060
#define HT_FLAG_NORMAL_INK_ABSORPTION HT_FLAG_INK_ABSORPTION_IDX0
#define HT_FLAG_LOW_INK_ABSORPTION HT_FLAG_INK_ABSORPTION_IDX1
#define HT_FLAG_LOWER_INK_ABSORPTION HT_FLAG_INK_ABSORPTION_IDX2
#define HT_FLAG_LOWEST_INK_ABSORPTION HT_FLAG_INK_ABSORPTION_IDX3
// The direction bit joined with an index: 0x10 | 0x20 = 0x30. The next two steps are 0x50 and
// 0x70, while the same indices without 0x10 select the low absorption levels.
#define HT_FLAG_HIGH_INK_ABSORPTION (HT_FLAG_INK_HIGH_ABSORPTION | HT_FLAG_INK_ABSORPTION_IDX1)
#define HT_FLAG_HIGHER_INK_ABSORPTION (HT_FLAG_INK_HIGH_ABSORPTION | HT_FLAG_INK_ABSORPTION_IDX2)
#define HT_FLAG_HIGHEST_INK_ABSORPTION (HT_FLAG_INK_HIGH_ABSORPTION | HT_FLAG_INK_ABSORPTION_IDX3)
#define HT_BITMASKPALRGB 0x30424752

// DEVINFO.flGraphicsCaps
#define GCAPS_BEZIERS 0x00000001
// Each bit set in flGraphicsCaps is a promise that the engine acts on, so set one only when the
// entry point behind it keeps it. The values have gaps: 0x00020000 and 0x00100000 have no name
// here.
#define GCAPS_GEOMETRICWIDE 0x00000002
#define GCAPS_ALTERNATEFILL 0x00000004
#define GCAPS_WINDINGFILL 0x00000008
#define GCAPS_HALFTONE 0x00000010
#define GCAPS_COLOR_DITHER 0x00000020
#define GCAPS_HORIZSTRIKE 0x00000040
#define GCAPS_VERTSTRIKE 0x00000080
#define GCAPS_OPAQUERECT 0x00000100
#define GCAPS_VECTORFONT 0x00000200
#define GCAPS_MONO_DITHER 0x00000400
#define GCAPS_ASYNCCHANGE 0x00000800
// Lets the engine call DrvMovePointer while another drawing call is running. A driver that sets it
// must keep the pointer code off registers and state that drawing uses, or guard them itself.
#define GCAPS_ASYNCMOVE 0x00001000
#define GCAPS_DONTJOURNAL 0x00002000
#define GCAPS_DIRECTDRAW 0x00004000
#define GCAPS_ARBRUSHOPAQUE 0x00008000
#define GCAPS_PANNING 0x00010000
#define GCAPS_HIGHRESTEXT 0x00040000
#define GCAPS_PALMANAGED 0x00080000
// Lets the engine hand DrvRealizeBrush a colour to dither through RB_DITHERCOLOR, instead of
// calling DrvDitherColor first.
#define GCAPS_DITHERONREALIZE 0x00200000
#define GCAPS_NO64BITMEMACCESS 0x00400000
#define GCAPS_FORCEDITHER 0x00800000
#define GCAPS_GRAY16 0x01000000
#define GCAPS_ICM 0x02000000
#define GCAPS_CMYKCOLOR 0x04000000
#define GCAPS_LAYERED 0x08000000
#define GCAPS_ARBRUSHTEXT 0x10000000
#define GCAPS_SCREENPRECISION 0x20000000
#define GCAPS_FONT_RASTERIZER 0x40000000
#define GCAPS_NUP 0x80000000

// DEVINFO.flGraphicsCaps2
#define GCAPS2_JPEGSRC 0x00000001
// These bits belong to the second capability word. The same values mean other things in the first:
// GCAPS2_ALPHACURSOR and GCAPS_COLOR_DITHER are both 0x20.
#define GCAPS2_xxxx 0x00000002
#define GCAPS2_PNGSRC 0x00000008
#define GCAPS2_CHANGEGAMMARAMP 0x00000010
#define GCAPS2_ALPHACURSOR 0x00000020
#define GCAPS2_SYNCFLUSH 0x00000040
#define GCAPS2_SYNCTIMER 0x00000080
#define GCAPS2_ICD_MULTIMON 0x00000100
#define GCAPS2_MOUSETRAILS 0x00000200
#define GCAPS2_RESERVED1 0x00000400

// LOGFONTW values used for the default fonts
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define OEM_CHARSET 255
#define OUT_DEFAULT_PRECIS 0
#define OUT_STRING_PRECIS 1
#define OUT_STROKE_PRECIS 3
#define CLIP_DEFAULT_PRECIS 0
#define CLIP_STROKE_PRECIS 2
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
// Families step by 0x10 and so leave the low nibble free for the pitch values, with which they are
// combined in lfPitchAndFamily.
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50

// ---------------------------------------------------------------------------------------------
// Surfaces
// ---------------------------------------------------------------------------------------------

typedef struct _SURFOBJ {
    // The driver's own handle, as given to EngCreateDeviceSurface or EngCreateDeviceBitmap. It
    // leads from an engine call back to the driver's private surface data; bitmaps that the engine
    // made itself do not carry one.
    DHSURF dhsurf;
    HSURF hsurf;
    DHPDEV dhpdev;
    HDEV hdev;
    SIZEL sizlBitmap;
    ULONG cjBits;
    PVOID pvBits;
    // Address of the top scan line, not necessarily the lowest address of the buffer. Row y starts
    // at pvScan0 + y * lDelta, counted in bytes.
    PVOID pvScan0;
    // Signed byte distance to the next row down, negative for a bottom-up bitmap. With 50 rows of
    // 400 bytes stored bottom-up, lDelta is -400, pvScan0 is pvBits + 19600, and row 49 lands on
    // pvBits. Keep the arithmetic signed.
    LONG lDelta;
    // Changes when the contents change, so a cached copy is current only while the number matches.
    // 0 means that the surface must not be cached.
    ULONG iUniq;
    ULONG iBitmapFormat;
    USHORT iType;
    USHORT fjBitmap;
} SURFOBJ, *PSURFOBJ;

// SURFOBJ.iType
#define STYPE_BITMAP 0
// Pixels of such a surface are out of the engine's direct reach, so they cannot be read through
// pvBits. The list has no type 2, so test for the named values and not for a range.
#define STYPE_DEVICE 1
#define STYPE_DEVBITMAP 3

// SURFOBJ.iBitmapFormat
#define BMF_1BPP 1
// Format numbers rise with depth up to 32 bits but are not bit counts. A row length needs the
// depth first: BMF_16BPP is 4, and 100 pixels of it take 200 bytes.
#define BMF_4BPP 2
#define BMF_8BPP 3
#define BMF_16BPP 4
#define BMF_24BPP 5
#define BMF_32BPP 6
#define BMF_4RLE 7
#define BMF_8RLE 8
#define BMF_JPEG 9
#define BMF_PNG 10

// SURFOBJ.fjBitmap, EngCreateBitmap flags
#define BMF_TOPDOWN 0x0001
// Flag bits, despite the prefix shared with the formats: BMF_TOPDOWN and BMF_1BPP are both 1. The
// flags go in fjBitmap, the numbers in iBitmapFormat.
#define BMF_NOZEROINIT 0x0002
#define BMF_DONTCACHE 0x0004
#define BMF_USERMEM 0x0008
#define BMF_KMSECTION 0x0010
#define BMF_NOTSYSMEM 0x0020
#define BMF_WINDOW_BLT 0x0040
#define BMF_UMPDMEM 0x0080
#define BMF_RESERVED 0xFF00

// EngAssociateSurface hooks
#define HOOK_BITBLT 0x00000001
// A bit set in EngAssociateSurface sends that operation on the surface to the driver; without it
// the engine draws by itself. A hooked operation needs its row in the function table.
#define HOOK_STRETCHBLT 0x00000002
#define HOOK_PLGBLT 0x00000004
#define HOOK_TEXTOUT 0x00000008
#define HOOK_PAINT 0x00000010
#define HOOK_STROKEPATH 0x00000020
#define HOOK_FILLPATH 0x00000040
#define HOOK_STROKEANDFILLPATH 0x00000080
#define HOOK_LINETO 0x00000100
#define HOOK_COPYBITS 0x00000400
#define HOOK_MOVEPANNING 0x00000800
#define HOOK_SYNCHRONIZE 0x00001000
#define HOOK_STRETCHBLTROP 0x00002000
#define HOOK_SYNCHRONIZEACCESS 0x00004000
#define HOOK_TRANSPARENTBLT 0x00008000
#define HOOK_ALPHABLEND 0x00010000
#define HOOK_GRADIENTFILL 0x00020000
// Combines the HOOK_ bits above except HOOK_MOVEPANNING (0x800) and HOOK_SYNCHRONIZEACCESS
// (0x4000): the full set would be 0x0003FDFF. The mask is a literal, so a new hook bit does not
// enter it by itself.
#define HOOK_FLAGS 0x0003B5FF

// ---------------------------------------------------------------------------------------------
// Clipping
// ---------------------------------------------------------------------------------------------

typedef struct _CLIPOBJ {
    ULONG iUniq;
    RECTL rclBounds;
    // Decides how to clip: DC_TRIVIAL needs none, DC_RECT clips to rclBounds alone, and DC_COMPLEX
    // needs the rectangles from CLIPOBJ_cEnumStart and CLIPOBJ_bEnum.
    BYTE iDComplexity;
    BYTE iFComplexity;
    BYTE iMode;
    BYTE fjOptions;
} CLIPOBJ, *PCLIPOBJ;

// Header of a variable-length batch: n rectangles need 4 + 16 * n bytes, so 20 take 324.
// CLIPOBJ_bEnum is given that byte count. Draw the c rectangles before looking at its result,
// since the last batch arrives together with FALSE.
typedef struct _ENUMRECTS {
    ULONG c;
    RECTL arcl[1];
} ENUMRECTS, *PENUMRECTS;

// CLIPOBJ.iDComplexity
#define DC_TRIVIAL 0
// The list goes from 1 to 3, so it is no scale to count along; compare with the names.
#define DC_RECT 1
#define DC_COMPLEX 3

// CLIPOBJ.iFComplexity
#define FC_RECT 1
#define FC_RECT4 2
#define FC_COMPLEX 3

// CLIPOBJ.iMode
#define TC_RECTANGLES 0
#define TC_PATHOBJ 2

// CLIPOBJ.fjOptions
#define OC_BANK_CLIP 1

// CLIPOBJ_cEnumStart direction and type
#define CD_RIGHTDOWN 0
// Bit 0 means right to left and bit 1 bottom to top, so CD_LEFTUP is 1 | 2 = 3. An overlapping
// copy must run away from its destination: moving pixels right and down needs CD_LEFTUP, or source
// pixels are overwritten before they are read.
#define CD_LEFTDOWN 1
// The same value as CD_LEFTDOWN: when only the horizontal order matters, the vertical bit simply
// stays clear. CD_UPWARDS pairs with CD_RIGHTUP in the same way.
#define CD_LEFTWARDS 1
#define CD_RIGHTUP 2
#define CD_UPWARDS 2
#define CD_LEFTUP 3
#define CD_ANY 4
#define CT_RECTANGLES 0

// ---------------------------------------------------------------------------------------------
// Colour translation, brushes, palettes
// ---------------------------------------------------------------------------------------------

typedef struct _XLATEOBJ {
    ULONG iUniq;
    FLONG flXlate;
    USHORT iSrcType;
    USHORT iDstType;
    // Bounds pulXlate: a source index is valid there only below this count.
    ULONG cEntries;
    // Usable for direct lookup when XO_TABLE is set; otherwise translate colour by colour with
    // XLATEOBJ_iXlate. Skip both when XO_TRIVIAL is set, as the colours then stay as they are.
    ULONG* pulXlate;
} XLATEOBJ, *PXLATEOBJ;

// XLATEOBJ.flXlate
#define XO_TRIVIAL 0x00000001
#define XO_TABLE 0x00000002
// For a monochrome target: source pixels equal to pulXlate[0] become 1 and the others 0, so the
// first entry is a colour to compare with and not a result.
#define XO_TO_MONO 0x00000004
#define XO_FROM_CMYK 0x00000008
#define XO_DEVICE_ICM 0x00000010
#define XO_HOST_ICM 0x00000020

// XLATEOBJ_cGetPalette selectors
#define XO_SRCPALETTE 1
#define XO_DESTPALETTE 2
#define XO_DESTDCPALETTE 3
#define XO_SRCBITFIELDS 4
#define XO_DESTBITFIELDS 5

typedef struct _BRUSHOBJ {
    // The colour index when the brush is solid. 0xFFFFFFFF marks a brush that needs a realized
    // pattern, so test for it before using the value as a colour.
    ULONG iSolidColor;
    // The driver's realized form of the brush. BRUSHOBJ_pvGetRbrush returns it and has the engine
    // call DrvRealizeBrush when there is none yet; that routine gets the memory from
    // BRUSHOBJ_pvAllocRbrush.
    PVOID pvRbrush;
    FLONG flColorType;
} BRUSHOBJ, *PBRUSHOBJ;

// BRUSHOBJ.flColorType
#define BR_DEVICE_ICM 0x00000001
#define BR_HOST_ICM 0x00000002
#define BR_CMYKCOLOR 0x00000004
#define BR_ORIGCOLOR 0x00000008

// DrvRealizeBrush iHatch bit: realize a dither of the colour instead of a pattern
#define RB_DITHERCOLOR 0x80000000
// Number of hatch styles, so iHatch values 0 to 5 name a hatch. With RB_DITHERCOLOR set, the low
// 24 bits are a colour instead: 0x800000FF asks for a dither of pure red.
#define HS_DDI_MAX 6

// Opaque to the driver; the colours come out through PALOBJ_cGetColors.
typedef struct _PALOBJ {
    ULONG ulReserved;
} PALOBJ, *PPALOBJ;

// Red is the lowest byte. Read as a little-endian ULONG, red 0x12, green 0x34, blue 0x56 and flags
// 0 give 0x00563412, the reverse of a 0x00RRGGBB pixel.
typedef struct tagPALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
} PALETTEENTRY, *PPALETTEENTRY, *LPPALETTEENTRY;

// EngCreatePalette iMode
#define PAL_INDEXED 0x00000001
// The mode decides which EngCreatePalette arguments count: PAL_INDEXED uses the colour list,
// PAL_BITFIELDS the three masks. For 5-6-5 pixels those are 0xF800, 0x07E0 and 0x001F.
#define PAL_BITFIELDS 0x00000002
#define PAL_RGB 0x00000004
#define PAL_BGR 0x00000008
#define PAL_CMYK 0x00000010

// DrvDitherColor iMode and results
#define DM_DEFAULT 0x00000001
// These modes share their prefix with the dmFields bits but not their meaning: DM_MONOCHROME and
// DM_PAPERSIZE are both 2.
#define DM_MONOCHROME 0x00000002
#define DCR_SOLID 0
#define DCR_DRIVER 1
#define DCR_HALFTONE 2

// DrvIcmSetDeviceGammaRamp iFormat
#define IGRF_RGB_256BYTES 0
#define IGRF_RGB_256WORDS 1

// Three tables of 256 WORDs, 1536 bytes. The full output range is 0 to 65535, so an identity ramp
// stores i * 257: entry 128 is 0x8080 and entry 255 is 0xFFFF.
typedef struct _GAMMARAMP {
    WORD Red[256];
    WORD Green[256];
    WORD Blue[256];
} GAMMARAMP, *PGAMMARAMP;

typedef struct _COLORADJUSTMENT {
    WORD caSize;
    WORD caFlags;
    WORD caIlluminantIndex;
    WORD caRedGamma;
    WORD caGreenGamma;
    WORD caBlueGamma;
    WORD caReferenceBlack;
    WORD caReferenceWhite;
    SHORT caContrast;
    SHORT caBrightness;
    SHORT caColorfulness;
    SHORT caRedGreenTint;
} COLORADJUSTMENT, *PCOLORADJUSTMENT;

// ---------------------------------------------------------------------------------------------
// Text: strings, glyphs, fonts
// ---------------------------------------------------------------------------------------------

struct _PATHOBJ;

// Header followed by the glyph's rows, each padded to a byte. A 10 x 12 glyph at 1 bit per pixel
// has 2-byte rows and 24 bytes of data; at 4 bits per pixel (FO_GRAY16) 5-byte rows and 60 bytes.
// The total is offsetof(aj) plus the data.
typedef struct _GLYPHBITS {
    POINTL ptlOrigin;
    SIZEL sizlBitmap;
    BYTE aj[1];
} GLYPHBITS, *PGLYPHBITS;

// Nothing in the union says which pointer is stored. That follows from how the glyphs were asked
// for, bitmaps or paths, so both sides must agree on it before pgdf is followed.
typedef union _GLYPHDEF {
    GLYPHBITS* pgb;
    struct _PATHOBJ* ppo;
} GLYPHDEF, *PGLYPHDEF;

typedef struct _GLYPHPOS {
    HGLYPH hg;
    GLYPHDEF* pgdf;
    // Glyph origin on the target. The bitmap's corner is this plus ptlOrigin: position (100, 50)
    // with origin (1, -9) puts the top left pixel at (101, 41).
    POINTL ptl;
} GLYPHPOS, *PGLYPHPOS;

typedef struct _STROBJ {
    ULONG cGlyphs;
    FLONG flAccel;
    // Not 0 for a fixed advance. Then take the position of the first glyph and add this per glyph
    // instead of reading each ptl: from x = 100 with 8, the fourth glyph stands at 124.
    ULONG ulCharInc;
    RECTL rclBkGround;
    // Direct access to the glyph array when it is ready as a whole. When null, fetch the glyphs in
    // batches with STROBJ_vEnumStart and STROBJ_bEnum.
    GLYPHPOS* pgp;
    LPWSTR pwszOrg;
} STROBJ, *PSTROBJ;

// STROBJ.flAccel
#define SO_FLAG_DEFAULT_PLACEMENT 0x00000001
#define SO_HORIZONTAL 0x00000002
#define SO_VERTICAL 0x00000004
#define SO_REVERSED 0x00000008
#define SO_ZERO_BEARINGS 0x00000010
#define SO_CHAR_INC_EQUAL_BM_BASE 0x00000020
#define SO_MAXEXT_EQUAL_BM_SIDE 0x00000040
#define SO_DO_NOT_SUBSTITUTE_DEVICE_FONT 0x00000080
#define SO_GLYPHINDEX_TEXTOUT 0x00000100
#define SO_ESC_NOT_ORIENT 0x00000200
#define SO_DXDY 0x00000400
#define SO_CHARACTER_EXTRA 0x00000800
#define SO_BREAK_EXTRA 0x00001000

typedef struct _FONTOBJ {
    ULONG iUniq;
    ULONG iFace;
    ULONG cxMax;
    FLONG flFontType;
    ULONG_PTR iTTUniq;
    ULONG_PTR iFile;
    SIZEL sizLogResPpi;
    ULONG ulStyleSize;
    // Free for the driver to hang its own per-font data on, such as cached glyphs. The driver must
    // release that data itself when the font goes away.
    PVOID pvConsumer;
    PVOID pvProducer;
} FONTOBJ, *PFONTOBJ;

// FONTOBJ.flFontType
#define FO_TYPE_RASTER 0x00000001
#define FO_TYPE_DEVICE 0x00000002
#define FO_TYPE_TRUETYPE 0x00000004
#define FO_SIM_BOLD 0x00002000
#define FO_SIM_ITALIC 0x00004000
#define FO_EM_HEIGHT 0x00008000
#define FO_GRAY16 0x00010000
#define FO_NOGRAY16 0x00020000
#define FO_NOHINTS 0x00040000
#define FO_NO_CHOICE 0x00080000

// FONTOBJ_cGetGlyphs iMode
#define FO_HGLYPHS 0
#define FO_GLYPHBITS 1
#define FO_PATHOBJ 2

// DrvTextOut mix: foreground ROP2 in the low byte, background ROP2 in the next
#define R2_BLACK 1
// The numbers run from 1 to 16, not from 0, so subtract 1 to index a 16-entry table. A mix with
// R2_COPYPEN for foreground and background is 0x0D0D; mask each byte before comparing.
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16
#define R2_LAST 16

// Raster operations (ROP3 in bits 16-23; a ROP4 repeats the ROP3 byte in its two low bytes)
#define SRCCOPY 0x00CC0020
// Only bits 16 to 23 select the operation. SRCPAINT gives (0x00EE0086 >> 16) & 0xFF = 0xEE, and
// the ROP4 for it is 0xEEEE.
#define SRCPAINT 0x00EE0086
#define SRCAND 0x008800C6
#define SRCINVERT 0x00660046
#define SRCERASE 0x00440328
#define NOTSRCCOPY 0x00330008
#define NOTSRCERASE 0x001100A6
#define MERGECOPY 0x00C000CA
#define MERGEPAINT 0x00BB0226
// A ROP3 byte r needs the pattern when ((r >> 4) ^ r) & 0x0F is not 0. For 0xF0 that is 0x0F, so
// the brush is read; for the 0xCC of SRCCOPY it is 0 and the brush can be ignored.
#define PATCOPY 0x00F00021
#define PATPAINT 0x00FB0A09
#define PATINVERT 0x005A0049
#define DSTINVERT 0x00550009
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062

// ---------------------------------------------------------------------------------------------
// Paths and lines
// ---------------------------------------------------------------------------------------------

typedef struct _PATHOBJ {
    FLONG fl;
    ULONG cCurves;
} PATHOBJ, *PPATHOBJ;

// One batch of points from PATHOBJ_bEnum. Without PD_BEGINSUBPATH it goes on from the last point
// of the batch before, so keep that point. With PD_BEZIERS each curve takes three points: 7 points
// that begin a subpath are a start and two curves.
typedef struct _PATHDATA {
    FLONG flags;
    ULONG count;
    POINTFIX* pptfx;
} PATHDATA, *PPATHDATA;

// PATHDATA.flags
#define PD_BEGINSUBPATH 0x00000001
#define PD_ENDSUBPATH 0x00000002
#define PD_RESETSTYLE 0x00000004
#define PD_CLOSEFIGURE 0x00000008
#define PD_BEZIERS 0x00000010
// The union of the five flags: 0x01 | 0x02 | 0x04 | 0x08 | 0x10 = 0x1F.
#define PD_ALL 0x0000001F

// PATHOBJ.fl
#define PO_BEZIERS 0x00000001
#define PO_ELLIPSE 0x00000002
// The path lies on whole pixels, so the four fraction bits of its coordinates are 0 and a shift by
// 4 loses nothing.
#define PO_ALL_INTEGERS 0x00000004
#define PO_ENUM_AS_INTEGERS 0x00000008

// Pixel numbers along the line, both ends included: iStart 3 and iStop 7 cover 7 - 3 + 1 = 5
// pixels.
typedef struct _RUN {
    LONG iStart;
    LONG iStop;
} RUN, *PRUN;

// One line with its visible runs, of variable length: c runs take 24 + 8 * c bytes, so 10 need
// 104. The points are those of the whole line, from which the runs count.
typedef struct _CLIPLINE {
    POINTFIX ptfxA;
    POINTFIX ptfxB;
    LONG lStyleState;
    ULONG c;
    RUN arun[1];
} CLIPLINE, *PCLIPLINE;

typedef struct _LINEATTRS {
    FLONG fl;
    ULONG iJoin;
    ULONG iEndCap;
    // LA_GEOMETRIC decides the view: a geometric line has its width as float bits in e, a cosmetic
    // one as an integer in l. Reading the wrong one turns a width of 1 into a huge or tiny number.
    FLOAT_LONG elWidth;
    FLOATL eMiterLimit;
    // Number of entries at pstyle; 0 means a line without a dash array.
    ULONG cstyle;
    PFLOAT_LONG pstyle;
    FLOAT_LONG elStyleState;
} LINEATTRS, *PLINEATTRS;

// LINEATTRS.fl
#define LA_GEOMETRIC 0x00000001
#define LA_ALTERNATE 0x00000002
#define LA_STARTGAP 0x00000004
#define LA_STYLED 0x00000008

// LINEATTRS.iJoin / iEndCap
#define JOIN_ROUND 0
#define JOIN_BEVEL 1
#define JOIN_MITER 2
#define ENDCAP_ROUND 0
#define ENDCAP_SQUARE 1
#define ENDCAP_BUTT 2

// World-to-device transform; only ever passed through.
typedef struct _XFORMOBJ {
    ULONG ulReserved;
} XFORMOBJ, *PXFORMOBJ;

// ---------------------------------------------------------------------------------------------
// Pointer, notifications, escapes, memory
// ---------------------------------------------------------------------------------------------

// DrvSetPointerShape results
#define SPS_ERROR 0
// Tells the engine to draw the pointer itself, so a shape the hardware cannot show should end here
// and not in SPS_ERROR.
#define SPS_DECLINE 1
#define SPS_ACCEPT_NOEXCLUDE 2
#define SPS_ACCEPT_EXCLUDE 3
#define SPS_ACCEPT_SYNCHRONOUS 4

// DrvSetPointerShape fl
#define SPS_CHANGE 0x00000001
// Input flags, separate from the results above although the prefix and some values agree:
// SPS_CHANGE and SPS_DECLINE are both 1.
#define SPS_ASYNCCHANGE 0x00000002
#define SPS_ANIMATESTART 0x00000004
#define SPS_ANIMATEUPDATE 0x00000008
#define SPS_ALPHA 0x00000010
#define SPS_LENGTHMASK 0x00000F00
// Bits 12 to 19, next to the length in bits 8 to 11. From fl = 0x0003C500 the length is (fl &
// 0xF00) >> 8 = 5 and the frequency (fl & 0xFF000) >> 12 = 60.
#define SPS_FREQMASK 0x000FF000

// DrvNotify iType
#define DN_ACCELERATION_LEVEL 1
// iType decides what pvData points to: a POINTL for this one, a ULONG for the acceleration level.
// Check it before the cast.
#define DN_DEVICE_ORIGIN 2
#define DN_SLEEP_MODE 3
#define DN_DRAWING_BEGIN 4

// DrvEscape: the standard query whether an escape is supported
#define QUERYESCSUPPORT 8

// EngQueryDeviceAttribute / processor features
#define QSA_MMX 0x00000100
#define QSA_SSE 0x00002000
#define QSA_3DNOW 0x00004000

// EngAllocMem flags
#define FL_ZERO_MEMORY 0x00000001
// Needed for memory touched where a page fault cannot be served. Pageable memory is the default,
// and without FL_ZERO_MEMORY its contents are undefined.
#define FL_NONPAGED_MEMORY 0x00000002

// Result of several entry points on error
#define DDI_ERROR 0xFFFFFFFF

// ---------------------------------------------------------------------------------------------
// Entry points: published signatures
// ---------------------------------------------------------------------------------------------

typedef BOOL(APIENTRY* PFN_DrvEnableDriver)(ULONG, ULONG, DRVENABLEDATA*);
// These types must agree with the prototypes further down. The function table stores bare PFN
// pointers, so the compiler notices no difference between the two and both have to be changed
// together.
typedef DHPDEV(APIENTRY* PFN_DrvEnablePDEV)(DEVMODEW*, LPWSTR, ULONG, HSURF*, ULONG, ULONG*, ULONG,
                                            DEVINFO*, HDEV, LPWSTR, HANDLE);
typedef void(APIENTRY* PFN_DrvCompletePDEV)(DHPDEV, HDEV);
typedef void(APIENTRY* PFN_DrvDisablePDEV)(DHPDEV);
typedef HSURF(APIENTRY* PFN_DrvEnableSurface)(DHPDEV);
typedef void(APIENTRY* PFN_DrvDisableSurface)(DHPDEV);
typedef void(APIENTRY* PFN_DrvDisableDriver)(void);
typedef ULONG(APIENTRY* PFN_DrvGetModes)(HANDLE, ULONG, DEVMODEW*);
typedef BOOL(APIENTRY* PFN_DrvAssertMode)(DHPDEV, BOOL);
typedef void(APIENTRY* PFN_DrvNotify)(SURFOBJ*, ULONG, PVOID);
typedef BOOL(APIENTRY* PFN_DrvCopyBits)(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*);
typedef BOOL(APIENTRY* PFN_DrvTextOut)(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*,
                                       BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX);
typedef BOOL(APIENTRY* PFN_DrvStrokePath)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*,
                                          POINTL*, LINEATTRS*, MIX);
typedef BOOL(APIENTRY* PFN_DrvFillPath)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX,
                                        FLONG);
typedef BOOL(APIENTRY* PFN_DrvLineTo)(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, LONG, LONG, LONG, LONG, RECTL*,
                                      MIX);
typedef BOOL(APIENTRY* PFN_DrvPaint)(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX);
typedef void(APIENTRY* PFN_DrvMovePointer)(SURFOBJ*, LONG, LONG, RECTL*);
typedef ULONG(APIENTRY* PFN_DrvSetPointerShape)(SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, LONG, LONG,
                                                LONG, LONG, RECTL*, FLONG);
typedef ULONG(APIENTRY* PFN_DrvDitherColor)(DHPDEV, ULONG, ULONG, ULONG*);
typedef BOOL(APIENTRY* PFN_DrvSetPalette)(DHPDEV, PALOBJ*, FLONG, ULONG, ULONG);
typedef BOOL(APIENTRY* PFN_DrvIcmSetDeviceGammaRamp)(DHPDEV, ULONG, PVOID);
typedef BOOL(APIENTRY* PFN_DrvBitBlt)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*,
                                      POINTL*, POINTL*, BRUSHOBJ*, POINTL*, ROP4);
typedef BOOL(APIENTRY* PFN_DrvRealizeBrush)(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*,
                                            ULONG);
typedef HBITMAP(APIENTRY* PFN_DrvCreateDeviceBitmap)(DHPDEV, SIZEL, ULONG);
typedef void(APIENTRY* PFN_DrvDeleteDeviceBitmap)(DHSURF);
typedef ULONG(APIENTRY* PFN_DrvEscape)(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID);
typedef void(APIENTRY* PFN_DrvSynchronizeSurface)(SURFOBJ*, RECTL*, FLONG);
typedef void(APIENTRY* PFN_DrvSynchronize)(DHPDEV, RECTL*);
typedef BOOL(APIENTRY* PFN_DrvGetDirectDrawInfo)(DHPDEV, DD_HALINFO*, DWORD*, VIDEOMEMORY*, DWORD*,
                                                 DWORD*);
typedef BOOL(APIENTRY* PFN_DrvEnableDirectDraw)(DHPDEV, DD_CALLBACKS*, DD_SURFACECALLBACKS*,
                                                DD_PALETTECALLBACKS*);
typedef void(APIENTRY* PFN_DrvDisableDirectDraw)(DHPDEV);
typedef BOOL(APIENTRY* PFN_DrvResetPDEV)(DHPDEV, DHPDEV);
typedef BOOL(APIENTRY* PFN_DrvOffset)(SURFOBJ*, LONG, LONG, FLONG);

extern "C" {
// The first call into the driver. It hands back the function table through pded, within the cj
// bytes given, and the engine finds the other routines from there.
BOOL APIENTRY DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
// Fills pdevcaps and pdi within their byte counts and returns the driver's handle for the device.
// That handle comes back as dhpdev in later calls; 0 reports failure.
DHPDEV APIENTRY DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat,
                              HSURF* phsurfPatterns, ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo,
                              DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName, HANDLE hDriver);
// Delivers the engine's final hdev, which the driver keeps for calls such as EngAssociateSurface.
void APIENTRY DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev);
void APIENTRY DrvDisablePDEV(DHPDEV dhpdev);
// Follows DrvCompletePDEV, as creating the surface needs the hdev from there. DrvDisableSurface
// undoes it and must come before DrvDisablePDEV frees the device data.
HSURF APIENTRY DrvEnableSurface(DHPDEV dhpdev);
void APIENTRY DrvDisableSurface(DHPDEV dhpdev);
// Called twice as a rule: with a null pdm it returns the bytes needed, then it fills the buffer.
// Twenty modes without private data need 20 * 220 = 4400 bytes, and cjSize limits what may be
// written.
ULONG APIENTRY DrvGetModes(HANDLE hDriver, ULONG cjSize, DEVMODEW* pdm);
// FALSE gives the hardware up, for instance to a full-screen session; TRUE takes it back, after
// which registers and video memory can no longer be assumed unchanged.
BOOL APIENTRY DrvAssertMode(DHPDEV dhpdev, BOOL bEnable);
void APIENTRY DrvNotify(SURFOBJ* pso, ULONG iType, PVOID pvData);
BOOL APIENTRY DrvCopyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                          RECTL* prclDst, POINTL* pptlSrc);
BOOL APIENTRY DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                         RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                         MIX mix);
BOOL APIENTRY DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                            POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
BOOL APIENTRY DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
// x = -1 hides the pointer; it is not a position and must be tested before the hot spot is
// applied.
void APIENTRY DrvMovePointer(SURFOBJ* pso, LONG x, LONG y, RECTL* prcl);
// psoMask holds two masks stacked, AND above XOR, so its height is twice that of the pointer: 32 x
// 64 describes a 32 x 32 shape.
ULONG APIENTRY DrvSetPointerShape(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor, XLATEOBJ* pxlo,
                                  LONG xHot, LONG yHot, LONG x, LONG y, RECTL* prcl, FLONG fl);
ULONG APIENTRY DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);
BOOL APIENTRY DrvSetPalette(DHPDEV dhpdev, PALOBJ* ppalo, FLONG fl, ULONG iStart, ULONG cColors);
BOOL APIENTRY DrvIcmSetDeviceGammaRamp(DHPDEV dhpdev, ULONG iFormat, PVOID lpRamp);
BOOL APIENTRY DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                        XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask,
                        BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
BOOL APIENTRY DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern,
                              SURFOBJ* psoMask, XLATEOBJ* pxlo, ULONG iHatch);
// A result of 0 declines the request, and the engine then keeps the bitmap in its own memory. It
// suits sizes and formats that the device cannot hold.
HBITMAP APIENTRY DrvCreateDeviceBitmap(DHPDEV dhpdev, SIZEL sizl, ULONG iFormat);
void APIENTRY DrvDeleteDeviceBitmap(DHSURF dhsurf);
// For QUERYESCSUPPORT pvIn points to the number of the escape in question. Check cjIn and cjOut
// before touching either buffer.
ULONG APIENTRY DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut,
                         PVOID pvOut);
void APIENTRY DrvSynchronizeSurface(SURFOBJ* pso, RECTL* prcl, FLONG fl);
BOOL APIENTRY DrvGetDirectDrawInfo(DHPDEV dhpdev, DD_HALINFO* pHalInfo, DWORD* pdwNumHeaps,
                                   VIDEOMEMORY* pvmList, DWORD* pdwNumFourCCCodes,
                                   DWORD* pdwFourCC);
BOOL APIENTRY DrvEnableDirectDraw(DHPDEV dhpdev, DD_CALLBACKS* pCallBacks,
                                  DD_SURFACECALLBACKS* pSurfaceCallBacks,
                                  DD_PALETTECALLBACKS* pPaletteCallBacks);
void APIENTRY DrvDisableDirectDraw(DHPDEV dhpdev);
// Carries state from the old device instance to the new one on a mode change. Both exist during
// the call, so whatever moves must end up with one owner.
BOOL APIENTRY DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
BOOL APIENTRY DrvOffset(SURFOBJ* pso, LONG x, LONG y, FLONG flReserved);
}

// ---------------------------------------------------------------------------------------------
// Layout checks
// ---------------------------------------------------------------------------------------------

// Records without pointers or handles have the published byte counts on every host.
static_assert(sizeof(POINTL) == 8, "POINTL");
static_assert(sizeof(POINTFIX) == 8, "POINTFIX");
static_assert(sizeof(SIZEL) == 8, "SIZEL");
static_assert(sizeof(RECTL) == 16, "RECTL");
static_assert(sizeof(RECTFX) == 16, "RECTFX");
static_assert(sizeof(FLOAT_LONG) == 4, "FLOAT_LONG");
// The checks pin the record member by member, because a wrong type early on could be hidden by
// padding later while the total still came to 220.
static_assert(sizeof(DEVMODEW) == 220, "DEVMODEW");
static_assert(offsetof(DEVMODEW, dmSpecVersion) == 64, "DEVMODEW");
static_assert(offsetof(DEVMODEW, dmFields) == 72, "DEVMODEW");
static_assert(offsetof(DEVMODEW, dmPosition) == 76, "DEVMODEW");
static_assert(offsetof(DEVMODEW, dmDisplayOrientation) == 84, "DEVMODEW");
static_assert(offsetof(DEVMODEW, dmColor) == 92, "DEVMODEW");
static_assert(offsetof(DEVMODEW, dmFormName) == 102, "DEVMODEW");
static_assert(offsetof(DEVMODEW, dmLogPixels) == 166, "DEVMODEW");
static_assert(offsetof(DEVMODEW, dmBitsPerPel) == 168, "DEVMODEW");
static_assert(offsetof(DEVMODEW, dmPelsWidth) == 172, "DEVMODEW");
static_assert(offsetof(DEVMODEW, dmPelsHeight) == 176, "DEVMODEW");
static_assert(offsetof(DEVMODEW, dmDisplayFlags) == 180, "DEVMODEW");
static_assert(offsetof(DEVMODEW, dmDisplayFrequency) == 184, "DEVMODEW");
static_assert(offsetof(DEVMODEW, dmPanningHeight) == 216, "DEVMODEW");
static_assert(sizeof(CIECHROMA) == 12, "CIECHROMA");
static_assert(sizeof(COLORINFO) == 120, "COLORINFO");
// GDIINFO ends in three pattern pointers; everything before them is fixed.
static_assert(offsetof(GDIINFO, ciDevice) == 108, "GDIINFO");
// 108 + 120: the offset of ciDevice plus the size of COLORINFO.
static_assert(offsetof(GDIINFO, ulDevicePelsDPI) == 228, "GDIINFO");
static_assert(offsetof(GDIINFO, flHTFlags) == 244, "GDIINFO");
static_assert(offsetof(GDIINFO, ulBltAlignment) == 252, "GDIINFO");
static_assert(offsetof(GDIINFO, pHTPatA) == 280, "GDIINFO");
static_assert(sizeof(LOGFONTW) == 92, "LOGFONTW");
static_assert(offsetof(LOGFONTW, lfFaceName) == 28, "LOGFONTW");
static_assert(offsetof(DEVINFO, cFonts) == 280, "DEVINFO");
static_assert(offsetof(DEVINFO, cxDither) == 288, "DEVINFO");
static_assert(sizeof(CLIPOBJ) == 24, "CLIPOBJ");
static_assert(offsetof(CLIPOBJ, iDComplexity) == 20, "CLIPOBJ");
// One rectangle is already counted: 4 + 16. A buffer for n rectangles computed from sizeof
// therefore adds n - 1 of them.
static_assert(sizeof(ENUMRECTS) == 20, "ENUMRECTS");
static_assert(sizeof(PALOBJ) == 4, "PALOBJ");
static_assert(sizeof(PALETTEENTRY) == 4, "PALETTEENTRY");
static_assert(sizeof(GAMMARAMP) == 1536, "GAMMARAMP");
static_assert(sizeof(COLORADJUSTMENT) == 24, "COLORADJUSTMENT");
static_assert(sizeof(GLYPHBITS) == 20, "GLYPHBITS");
// The data begins at 16 although the record measures 20: three bytes of padding follow the
// one-byte array. Sizes computed from sizeof would be 4 bytes too large.
static_assert(offsetof(GLYPHBITS, aj) == 16, "GLYPHBITS");
static_assert(sizeof(PATHOBJ) == 8, "PATHOBJ");
static_assert(sizeof(RUN) == 8, "RUN");
static_assert(sizeof(CLIPLINE) == 32, "CLIPLINE");
static_assert(sizeof(XFORMOBJ) == 4, "XFORMOBJ");

#if HLV_I386
// With 4-byte pointers these totals are exact. With 8-byte ones DRVENABLEDATA and DRVFN both grow
// to 16, so the checks hold on i386 alone.
static_assert(sizeof(DRVENABLEDATA) == 12, "DRVENABLEDATA");
static_assert(sizeof(DRVFN) == 8, "DRVFN");
static_assert(sizeof(GDIINFO) == 304, "GDIINFO");
static_assert(offsetof(GDIINFO, flShadeBlend) == 292, "GDIINFO");
static_assert(sizeof(DEVINFO) == 300, "DEVINFO");
static_assert(offsetof(DEVINFO, hpalDefault) == 292, "DEVINFO");
static_assert(offsetof(DEVINFO, flGraphicsCaps2) == 296, "DEVINFO");
// Four handles (16), the size (8), cjBits, two pointers, lDelta, iUniq and the format (24), and
// two USHORTs (4) add up to 52.
static_assert(sizeof(SURFOBJ) == 52, "SURFOBJ");
static_assert(offsetof(SURFOBJ, sizlBitmap) == 16, "SURFOBJ");
static_assert(offsetof(SURFOBJ, pvScan0) == 32, "SURFOBJ");
static_assert(offsetof(SURFOBJ, lDelta) == 36, "SURFOBJ");
static_assert(offsetof(SURFOBJ, iBitmapFormat) == 44, "SURFOBJ");
static_assert(offsetof(SURFOBJ, iType) == 48, "SURFOBJ");
static_assert(offsetof(SURFOBJ, fjBitmap) == 50, "SURFOBJ");
static_assert(sizeof(XLATEOBJ) == 20, "XLATEOBJ");
static_assert(offsetof(XLATEOBJ, pulXlate) == 16, "XLATEOBJ");
static_assert(sizeof(BRUSHOBJ) == 12, "BRUSHOBJ");
static_assert(sizeof(STROBJ) == 36, "STROBJ");
static_assert(offsetof(STROBJ, pgp) == 28, "STROBJ");
// Handle 4, pointer 4 and position 8. Code that steps through the glyph array relies on this
// stride of 16.
static_assert(sizeof(GLYPHPOS) == 16, "GLYPHPOS");
static_assert(sizeof(GLYPHDEF) == 4, "GLYPHDEF");
static_assert(sizeof(FONTOBJ) == 44, "FONTOBJ");
static_assert(offsetof(FONTOBJ, sizLogResPpi) == 24, "FONTOBJ");
static_assert(sizeof(PATHDATA) == 12, "PATHDATA");
static_assert(sizeof(LINEATTRS) == 32, "LINEATTRS");
static_assert(offsetof(LINEATTRS, elStyleState) == 28, "LINEATTRS");
#endif
