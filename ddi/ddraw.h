// DirectDraw driver interface: the records the DirectDraw runtime and the display driver exchange,
// the callback tables, the video-memory heap manager the runtime provides, and the flags, result
// codes and interface GUIDs of the published interface.
//
// On i386 every record has the published layout (checked under HLV_I386). Records holding
// pointers, handles or FLATPTR values are larger on a 64-bit host: sizes and byte counts handed
// across the interface are always taken with sizeof on the host.
#pragma once

#include "ddi/base.h"
#include "ddi/gdi.h"

// ---------------------------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------------------------

typedef LONG HRESULT;
typedef ULONG_PTR FLATPTR; // address or video-memory offset, pointer-sized

// Rectangles in DirectDraw records: the same four LONGs as RECTL.
typedef RECTL RECT;
typedef RECTL* LPRECT;

// The members pack to 4 + 2 + 2 + 8 = 16 bytes without padding. Data4 is a plain byte array, so
// its bytes keep the order in which they are written.
typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID;
typedef GUID* LPGUID;
// A pointer in this header, so code that takes a REFGUID is given an address, while IsEqualGUID
// takes references.
typedef const GUID* REFGUID;

// Compares members from the front. Many GUIDs below share their tail and differ only in Data1,
// such as the callback and capability pair of the kernel interface, so the first test usually
// separates those.
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

// The first character ends up in the lowest byte: 'Y', 'U', 'Y', '2' give 0x32595559, which lies
// in little-endian memory as the text itself. The inner cast to BYTE stops a negative char from
// spreading its sign, and the outer one keeps the shift by 24 unsigned.
#define MAKEFOURCC(ch0, ch1, ch2, ch3)                                                             \
    (static_cast<DWORD>(static_cast<BYTE>(ch0)) |                                                  \
     (static_cast<DWORD>(static_cast<BYTE>(ch1)) << 8) |                                           \
     (static_cast<DWORD>(static_cast<BYTE>(ch2)) << 16) |                                          \
     (static_cast<DWORD>(static_cast<BYTE>(ch3)) << 24))

// YUY2 and UYVY are packed formats of 2 bytes per pixel that differ in whether luma or chroma
// comes first: bytes Y U Y V against U Y V Y.
#define FOURCC_YUY2 MAKEFOURCC('Y', 'U', 'Y', '2')
#define FOURCC_UYVY MAKEFOURCC('U', 'Y', 'V', 'Y')
#define FOURCC_IF09 MAKEFOURCC('I', 'F', '0', '9')
// Planar: a full-size Y plane, then V, then U, each chroma plane at half width and half height,
// which makes 12 bits per pixel on average.
#define FOURCC_YV12 MAKEFOURCC('Y', 'V', '1', '2')

// ---------------------------------------------------------------------------------------------
// Records shared with the application side
// ---------------------------------------------------------------------------------------------

typedef struct _DDSCAPS {
    // Holds DDSCAPS_ bits. This one-word form is kept in DDSURFACEDESC and the runtime objects;
    // DDSCAPS2 starts with the same word, so the first four bytes of both read alike.
    DWORD dwCaps;
} DDSCAPS, *LPDDSCAPS;

// The part of DDSCAPS2 that follows its first word. Records that must keep a one-word DDSCAPS
// carry this beside it: ddsCaps of DD_SURFACE_LOCAL and ddsCapsEx of DD_SURFACE_MORE together
// describe what DDSCAPS2 holds in one piece.
typedef struct _DDSCAPSEX {
    DWORD dwCaps2;
    DWORD dwCaps3;
    // Both names are the same four bytes, so a depth may be read only for a volume surface.
    union {
        DWORD dwCaps4;
        DWORD dwVolumeDepth;
    };
} DDSCAPSEX, *LPDDSCAPSEX;

// Four DWORDs, 16 bytes: the first takes DDSCAPS_ bits, the second DDSCAPS2_ bits and the third
// DDSCAPS3_ bits. The sets reuse the same numbers, so a bit tested in the wrong word silently
// means something else.
typedef struct _DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    union {
        DWORD dwCaps4;
        DWORD dwVolumeDepth;
    };
} DDSCAPS2, *LPDDSCAPS2;

// A range with both ends included; a key of a single colour has the same value in both members.
typedef struct _DDCOLORKEY {
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
} DDCOLORKEY, *LPDDCOLORKEY;

// dwFlags must be read first, since it decides which name of each union applies. DDPF_FOURCC makes
// dwFourCC count, while DDPF_RGB makes the bit count and masks count. A 5:6:5 format has 16 bits
// and masks 0xF800, 0x07E0 and 0x001F.
typedef struct _DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    // Each of the five unions is one DWORD wide, so the record stays at 8 DWORDs, 32 bytes,
    // whichever view is in use.
    union {
        DWORD dwRGBBitCount;
        DWORD dwYUVBitCount;
        DWORD dwZBufferBitDepth;
        DWORD dwAlphaBitDepth;
        DWORD dwLuminanceBitCount;
        DWORD dwBumpBitCount;
        DWORD dwPrivateFormatBitCount;
    };
    union {
        DWORD dwRBitMask;
        DWORD dwYBitMask;
        DWORD dwStencilBitDepth;
        DWORD dwLuminanceBitMask;
        DWORD dwBumpDuBitMask;
        DWORD dwOperations;
    };
    union {
        DWORD dwGBitMask;
        DWORD dwUBitMask;
        DWORD dwZBitMask;
        DWORD dwBumpDvBitMask;
        // Two WORDs that fill the same DWORD as the green mask; they are no addition to the size.
        struct {
            WORD wFlipMSTypes;
            WORD wBltMSTypes;
        } MultiSampleCaps;
    };
    union {
        DWORD dwBBitMask;
        DWORD dwVBitMask;
        DWORD dwStencilBitMask;
        DWORD dwBumpLuminanceBitMask;
    };
    union {
        DWORD dwRGBAlphaBitMask;
        DWORD dwYUVAlphaBitMask;
        DWORD dwLuminanceAlphaBitMask;
        DWORD dwRGBZBitMask;
        DWORD dwYUVZBitMask;
    };
} DDPIXELFORMAT, *LPDDPIXELFORMAT;

// dwFlags holds DDSD_ bits that say which members were filled in; a member whose bit is clear
// holds nothing to rely on. On i386 the record has 108 bytes and its successor 124, which lets
// dwSize tell them apart.
typedef struct _DDSURFACEDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    // DDSD_PITCH selects the distance between lines in bytes and DDSD_LINEARSIZE the size of the
    // whole surface. The pitch is signed, the size is not.
    union {
        LONG lPitch;
        DWORD dwLinearSize;
    };
    DWORD dwBackBufferCount;
    // One DWORD with three meanings, told apart by DDSD_MIPMAPCOUNT, DDSD_ZBUFFERBITDEPTH and
    // DDSD_REFRESHRATE; setting one overwrites the others.
    union {
        DWORD dwMipMapCount;
        DWORD dwZBufferBitDepth;
        DWORD dwRefreshRate;
    };
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    PVOID lpSurface;
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS ddsCaps;
} DDSURFACEDESC, *LPDDSURFACEDESC;

// Matches DDSURFACEDESC up to the pixel format. The larger capability record adds 12 bytes and
// dwTextureStage 4, so 108 becomes 124 on i386.
typedef struct _DDSURFACEDESC2 {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    union {
        LONG lPitch;
        DWORD dwLinearSize;
    };
    union {
        DWORD dwBackBufferCount;
        DWORD dwDepth;
    };
    union {
        DWORD dwMipMapCount;
        DWORD dwRefreshRate;
        DWORD dwSrcVBHandle;
    };
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    PVOID lpSurface;
    // The colour takes only the first half of the 8-byte key, so the members after it do not move.
    union {
        DDCOLORKEY ddckCKDestOverlay;
        DWORD dwEmptyFaceColor;
    };
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    // The vertex format is 4 bytes inside a 32-byte slot; ddsCaps stays at the same offset in both
    // uses.
    union {
        DDPIXELFORMAT ddpfPixelFormat;
        DWORD dwFVF;
    };
    DDSCAPS2 ddsCaps;
    DWORD dwTextureStage;
} DDSURFACEDESC2, *LPDDSURFACEDESC2;

// Application-side surface interfaces; only ever carried as opaque pointers in the records below.
struct IDirectDrawSurface;
typedef struct IDirectDrawSurface* LPDIRECTDRAWSURFACE;

// Travels by value inside DD_BLTDATA, whose dwFlags say which members matter: DDBLT_COLORFILL goes
// with dwFillColor, DDBLT_ROP with dwROP and DDBLT_DDFX with dwDDFX. On i386 it is 25 DWORDs, 100
// bytes.
typedef struct _DDBLTFX {
    DWORD dwSize;
    DWORD dwDDFX;
    DWORD dwROP;
    DWORD dwDDROP;
    DWORD dwRotationAngle;
    DWORD dwZBufferOpCode;
    DWORD dwZBufferLow;
    DWORD dwZBufferHigh;
    DWORD dwZBufferBaseDest;
    DWORD dwZDestConstBitDepth;
    // A constant or a surface in the same place. On a 64-bit host the pointer widens the union to
    // 8 bytes and shifts what follows, which is why the size is checked only for i386.
    union {
        DWORD dwZDestConst;
        LPDIRECTDRAWSURFACE lpDDSZBufferDest;
    };
    DWORD dwZSrcConstBitDepth;
    union {
        DWORD dwZSrcConst;
        LPDIRECTDRAWSURFACE lpDDSZBufferSrc;
    };
    DWORD dwAlphaEdgeBlendBitDepth;
    DWORD dwAlphaEdgeBlend;
    DWORD dwReserved;
    DWORD dwAlphaDestConstBitDepth;
    union {
        DWORD dwAlphaDestConst;
        LPDIRECTDRAWSURFACE lpDDSAlphaDest;
    };
    DWORD dwAlphaSrcConstBitDepth;
    union {
        DWORD dwAlphaSrcConst;
        LPDIRECTDRAWSURFACE lpDDSAlphaSrc;
    };
    // The value is a raw pixel in the destination's format, not an RGB colour, so 5:6:5 red is
    // 0xF800. The names differ by use, but the three DWORD names are one and the same storage.
    union {
        DWORD dwFillColor;
        DWORD dwFillDepth;
        DWORD dwFillPixel;
        LPDIRECTDRAWSURFACE lpDDSPattern;
    };
    // Used with DDBLT_KEYDESTOVERRIDE and DDBLT_KEYSRCOVERRIDE, in place of the key stored with
    // the surface.
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;
} DDBLTFX, *LPDDBLTFX;

// Embedded in DD_UPDATEOVERLAYDATA. The two keys go with the override bits DDOVER_KEYDESTOVERRIDE
// and DDOVER_KEYSRCOVERRIDE, and dwDDFX with DDOVER_DDFX. On i386 it takes 56 bytes.
typedef struct _DDOVERLAYFX {
    DWORD dwSize;
    DWORD dwAlphaEdgeBlendBitDepth;
    DWORD dwAlphaEdgeBlend;
    DWORD dwReserved;
    DWORD dwAlphaDestConstBitDepth;
    union {
        DWORD dwAlphaDestConst;
        LPDIRECTDRAWSURFACE lpDDSAlphaDest;
    };
    DWORD dwAlphaSrcConstBitDepth;
    union {
        DWORD dwAlphaSrcConst;
        LPDIRECTDRAWSURFACE lpDDSAlphaSrc;
    };
    DDCOLORKEY dckDestColorkey;
    DDCOLORKEY dckSrcColorkey;
    DWORD dwDDFX;
    DWORD dwFlags;
} DDOVERLAYFX, *LPDDOVERLAYFX;

// Blue has the lowest address, so the four bytes read as a little-endian DWORD are 0xAARRGGBB.
typedef struct _DDARGB {
    BYTE blue;
    BYTE green;
    BYTE red;
    BYTE alpha;
} DDARGB, *LPDDARGB;

// Red and blue are swapped compared with DDARGB: the same bytes read as 0xAABBGGRR. Both records
// have 4 bytes, so a cast between them compiles and exchanges the two channels.
typedef struct _DDRGBA {
    BYTE red;
    BYTE green;
    BYTE blue;
    BYTE alpha;
} DDRGBA, *LPDDRGBA;

// dwFlags holds DDCOLOR_ bits naming the values that are valid, so a caller can change one control
// without knowing the others.
typedef struct _DDCOLORCONTROL {
    DWORD dwSize;
    DWORD dwFlags;
    LONG lBrightness;
    LONG lContrast;
    LONG lHue;
    LONG lSaturation;
    LONG lSharpness;
    LONG lGamma;
    LONG lColorEnable;
    DWORD dwReserved1;
} DDCOLORCONTROL, *LPDDCOLORCONTROL;

// Each table is indexed by an 8-bit component and gives a 16-bit output. The three tables lie one
// after another: 3 × 256 × 2 = 1536 bytes.
typedef struct _DDGAMMARAMP {
    WORD red[256];
    WORD green[256];
    WORD blue[256];
} DDGAMMARAMP, *LPDDGAMMARAMP;

// ---------------------------------------------------------------------------------------------
// Video-memory heap manager
// ---------------------------------------------------------------------------------------------

typedef struct _SURFACEALIGNMENT {
    // Two readings of the same 16 bytes. A linear heap aligns the start address and the pitch; a
    // rectangular heap aligns the x and y position. The record has no tag, so the kind of heap
    // must be known from elsewhere.
    union {
        struct {
            DWORD dwStartAlignment;
            DWORD dwPitchAlignment;
            DWORD dwReserved1;
            DWORD dwReserved2;
        } Linear;
        struct {
            DWORD dwXAlignment;
            DWORD dwYAlignment;
            DWORD dwReserved1;
            DWORD dwReserved2;
        } Rectangular;
    };
} SURFACEALIGNMENT, *LPSURFACEALIGNMENT;

// One alignment for each of seven surface kinds; ddsCaps marks the kinds the record speaks for.
// The size is 12 bytes of header plus 7 × 16, which is 124.
typedef struct _HEAPALIGNMENT {
    DWORD dwSize;
    DDSCAPS ddsCaps;
    DWORD dwReserved;
    SURFACEALIGNMENT ExecuteBuffer;
    SURFACEALIGNMENT Overlay;
    SURFACEALIGNMENT Texture;
    SURFACEALIGNMENT ZBuffer;
    SURFACEALIGNMENT AlphaBuffer;
    SURFACEALIGNMENT Offscreen;
    SURFACEALIGNMENT FlipTarget;
} HEAPALIGNMENT, *LPHEAPALIGNMENT;

// Block of a linear heap: a start and a length in a singly linked list. Removing a block means
// knowing the one before it.
typedef struct _VMEML {
    struct _VMEML* next;
    FLATPTR ptr;
    DWORD size;
    BOOL bDiscardable;
} VMEML, *LPVMEML;

// Block of a rectangular heap. Besides the list links it points to its neighbours on four sides
// and records its position and extent, so space is tracked in two dimensions.
typedef struct _VMEMR {
    struct _VMEMR* next;
    struct _VMEMR* prev;
    struct _VMEMR* pUp;
    struct _VMEMR* pDown;
    struct _VMEMR* pLeft;
    struct _VMEMR* pRight;
    FLATPTR ptr;
    DWORD size;
    DWORD x;
    DWORD y;
    DWORD cx;
    DWORD cy;
    DWORD flags;
    FLATPTR pBits;
    BOOL bDiscardable;
} VMEMR, *LPVMEMR;

// State of one heap. The lists are untyped because the block type follows the heap kind: VMEML
// under VMEMHEAP_LINEAR and VMEMR under VMEMHEAP_RECTANGULAR. Test dwFlags before casting either
// list.
typedef struct _VMEMHEAP {
    DWORD dwFlags;
    DWORD stride;
    PVOID freeList;
    PVOID allocList;
    DWORD dwTotalSize;
    FLATPTR fpGARTLin;
    FLATPTR fpGARTDev;
    DWORD dwCommitedSize;
    DWORD dwCoalesceCount;
    HEAPALIGNMENT Alignment;
    DDSCAPSEX ddsCapsEx;
    DDSCAPSEX ddsCapsExAlt;
    // This member needs 8-byte alignment. The members before it add up to 184 bytes on i386,
    // already a multiple of 8, so no padding is put in front of it.
    LARGE_INTEGER liPhysAGPBase;
    HANDLE hdevAGP;
    PVOID pvPhysRsrv;
    BYTE* pAgpCommitMask;
    DWORD dwAgpCommitMaskSize;
} VMEMHEAP, *LPVMEMHEAP;

// Describes one range of video memory to the runtime. dwFlags selects the reading of both unions:
// VIDMEM_ISLINEAR for a range with a start and an end, VIDMEM_ISRECTANGULAR for a width and a
// number of lines.
typedef struct _VIDEOMEMORY {
    DWORD dwFlags;
    FLATPTR fpStart;
    union {
        FLATPTR fpEnd;
        DWORD dwWidth; // rectangular heap: width in bytes
    };
    // These work as exclusions: surface kinds named here are kept out of the heap at first, and
    // ddsCapsAlt names those still kept out when the runtime tries again because other memory ran
    // short.
    DDSCAPS ddsCaps;
    DDSCAPS ddsCapsAlt;
    // The height and the heap pointer share storage, so the height can no longer be read here
    // after the runtime has stored lpHeap.
    union {
        struct _VMEMHEAP* lpHeap; // filled by the runtime
        DWORD dwHeight;           // rectangular heap: lines
    };
} VIDEOMEMORY, *PVIDEOMEMORY, *LPVIDEOMEMORY;

extern "C" {
// Returns the block's address (here: byte offset from the start of video memory), 0 if no room.
FLATPTR APIENTRY HeapVidMemAllocAligned(LPVIDEOMEMORY lpVidMem, DWORD dwWidth, DWORD dwHeight,
                                        LPSURFACEALIGNMENT lpAlignment, LONG* lpNewPitch);
// Takes the VMEMHEAP itself, the lpHeap of the range, whereas the allocation takes the VIDEOMEMORY
// around it. Pass the heap that the block came from.
void APIENTRY VidMemFree(LPVMEMHEAP pvmh, FLATPTR ptr);
}

// ---------------------------------------------------------------------------------------------
// Driver capabilities
// ---------------------------------------------------------------------------------------------

typedef struct _VIDEOMEMORYINFO {
    // Start of the visible surface as a FLATPTR; pvPrimary at the end of the record is an ordinary
    // pointer. The record sits in DD_HALINFO behind a 4-byte size, so its 76 bytes on i386 put
    // ddCaps at offset 80.
    FLATPTR fpPrimary;
    DWORD dwFlags;
    DWORD dwDisplayWidth;
    DWORD dwDisplayHeight;
    // Bytes from one line to the next. It can be larger than width times pixel size, so line
    // addresses must be computed from it and not from dwDisplayWidth.
    LONG lDisplayPitch;
    DDPIXELFORMAT ddpfDisplay;
    DWORD dwOffscreenAlign;
    DWORD dwOverlayAlign;
    DWORD dwTextureAlign;
    DWORD dwZBufferAlign;
    DWORD dwAlphaAlign;
    PVOID pvPrimary;
} VIDEOMEMORYINFO, *PVIDEOMEMORYINFO;

// One bit per ternary raster operation: code r is bit r % 32 of DWORD r / 32. The plain source
// copy, 0xCC or 204, is bit 12 of DWORD 6.
#define DD_ROP_SPACE (256 / 32) // DWORDs in a ROP bit set

// Made of DWORDs alone, so its 316 bytes are the same on every host. Blit abilities are given
// several times, once for each direction of copying; a bit in dwCaps says nothing about copies
// that involve system memory.
typedef struct _DDNTCORECAPS {
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCKeyCaps;
    DWORD dwFXCaps;
    DWORD dwFXAlphaCaps;
    DWORD dwPalCaps;
    DWORD dwSVCaps;
    DWORD dwAlphaBltConstBitDepths;
    DWORD dwAlphaBltPixelBitDepths;
    DWORD dwAlphaBltSurfaceBitDepths;
    DWORD dwAlphaOverlayConstBitDepths;
    DWORD dwAlphaOverlayPixelBitDepths;
    DWORD dwAlphaOverlaySurfaceBitDepths;
    DWORD dwZBufferBitDepths;
    DWORD dwVidMemTotal;
    DWORD dwVidMemFree;
    DWORD dwMaxVisibleOverlays;
    DWORD dwCurrVisibleOverlays;
    // Only the number of codes; this record has no room for the codes themselves.
    DWORD dwNumFourCCCodes;
    // The five alignment values count only with their bits in dwCaps, from DDCAPS_ALIGNBOUNDARYSRC
    // to DDCAPS_ALIGNSTRIDE.
    DWORD dwAlignBoundarySrc;
    DWORD dwAlignSizeSrc;
    DWORD dwAlignBoundaryDest;
    DWORD dwAlignSizeDest;
    DWORD dwAlignStrideAlign;
    DWORD dwRops[DD_ROP_SPACE];
    DDSCAPS ddsCaps;
    // Stretch factors are given in thousandths: 1000 stands for the original size and 2000 for
    // twice that.
    DWORD dwMinOverlayStretch;
    DWORD dwMaxOverlayStretch;
    DWORD dwMinLiveVideoStretch;
    DWORD dwMaxLiveVideoStretch;
    DWORD dwMinHwCodecStretch;
    DWORD dwMaxHwCodecStretch;
    DWORD dwReserved1;
    DWORD dwReserved2;
    DWORD dwReserved3;
    // Copies from system to video memory: general, colour-key and effect bits followed by a raster
    // operation set, in the same order as the two groups after it.
    DWORD dwSVBCaps;
    DWORD dwSVBCKeyCaps;
    DWORD dwSVBFXCaps;
    DWORD dwSVBRops[DD_ROP_SPACE];
    // The opposite direction, from video to system memory.
    DWORD dwVSBCaps;
    DWORD dwVSBCKeyCaps;
    DWORD dwVSBFXCaps;
    DWORD dwVSBRops[DD_ROP_SPACE];
    // Copies within system memory. The group ends at offset 304, where the video port counts
    // begin.
    DWORD dwSSBCaps;
    DWORD dwSSBCKeyCaps;
    DWORD dwSSBFXCaps;
    DWORD dwSSBRops[DD_ROP_SPACE];
    DWORD dwMaxVideoPorts;
    DWORD dwCurrVideoPorts;
    // Second capability word of the system-to-video group. It stands at the end of the record,
    // apart from the rest of that group.
    DWORD dwSVBCaps2;
} DDNTCORECAPS, *PDDNTCORECAPS;

// The answer to GUID_KernelCaps. dwCaps and dwIRQCaps use separate sets of bits, DDKERNELCAPS_ and
// DDIRQ_.
typedef struct _DDKERNELCAPS {
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwIRQCaps;
} DDKERNELCAPS, *LPDDKERNELCAPS;

// Answers GUID_NonLocalVidMemCaps. It has the shape of a copy group in DDNTCORECAPS with a second
// capability word added: 5 DWORDs and 8 for the raster operations, 52 bytes.
typedef struct _DD_NONLOCALVIDMEMCAPS {
    DWORD dwSize;
    DWORD dwNLVBCaps;
    DWORD dwNLVBCaps2;
    DWORD dwNLVBCKeyCaps;
    DWORD dwNLVBFXCaps;
    DWORD dwNLVBRops[DD_ROP_SPACE];
} DD_NONLOCALVIDMEMCAPS, *PDD_NONLOCALVIDMEMCAPS;

// Answers GUID_DDMoreCaps with alpha and filter bits, again split by copy direction as in
// DDNTCORECAPS.
typedef struct _DD_MORECAPS {
    DWORD dwSize;
    DWORD dwAlphaCaps;
    DWORD dwSVBAlphaCaps;
    DWORD dwVSBAlphaCaps;
    DWORD dwSSBAlphaCaps;
    DWORD dwFilterCaps;
    DWORD dwSVBFilterCaps;
    DWORD dwVSBFilterCaps;
    DWORD dwSSBFilterCaps;
} DD_MORECAPS, *PDD_MORECAPS;

// Answers GUID_NTPrivateDriverCaps; 8 bytes in all, with the size in the first four.
typedef struct _DD_NTPRIVATEDRIVERCAPS {
    DWORD dwSize;
    DWORD dwPrivateCaps;
} DD_NTPRIVATEDRIVERCAPS, *PDD_NTPRIVATEDRIVERCAPS;

// ---------------------------------------------------------------------------------------------
// Video port descriptions
// ---------------------------------------------------------------------------------------------

typedef struct _DDVIDEOPORTCONNECT {
    // One way of wiring a port: guidTypeID takes a DDVPTYPE_ value and dwFlags takes DDVPCONNECT_
    // bits. The record is 32 bytes on i386 and grows on a 64-bit host because its last member is
    // pointer-sized.
    DWORD dwSize;
    DWORD dwPortWidth;
    GUID guidTypeID;
    DWORD dwFlags;
    ULONG_PTR dwReserved1;
} DDVIDEOPORTCONNECT, *LPDDVIDEOPORTCONNECT;

// Abilities of one port, identified by dwVideoPortID. dwFlags holds DDVPD_ bits that tell which
// other members are valid, dwCaps holds DDVPCAPS_ bits and dwFX holds DDVPFX_ bits.
typedef struct _DDVIDEOPORTCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwMaxWidth;
    DWORD dwMaxVBIWidth;
    DWORD dwMaxHeight;
    DWORD dwVideoPortID;
    DWORD dwCaps;
    DWORD dwFX;
    DWORD dwNumAutoFlipSurfaces;
    DWORD dwAlignVideoPortBoundary;
    DWORD dwAlignVideoPortPrescaleWidth;
    DWORD dwAlignVideoPortCropBoundary;
    DWORD dwAlignVideoPortCropWidth;
    DWORD dwPreshrinkXStep;
    DWORD dwPreshrinkYStep;
    DWORD dwNumVBIAutoFlipSurfaces;
    DWORD dwNumPreferredAutoflip;
    // The two 16-bit counts share the last four bytes, at offsets 68 and 70, so the record ends at
    // 72 without padding.
    WORD wNumFilterTapsX;
    WORD wNumFilterTapsY;
} DDVIDEOPORTCAPS, *LPDDVIDEOPORTCAPS;

// Describes the incoming signal for the creation of a port. How the port then writes to memory is
// the business of DDVIDEOPORTINFO, which can be replaced while the port exists.
typedef struct _DDVIDEOPORTDESC {
    DWORD dwSize;
    DWORD dwFieldWidth;
    DWORD dwVBIWidth;
    DWORD dwFieldHeight;
    // Duration of one field: 50 fields per second give 20000.
    DWORD dwMicrosecondsPerField;
    DWORD dwMaxPixelsPerSecond;
    DWORD dwVideoPortID;
    DWORD dwReserved1;
    DDVIDEOPORTCONNECT VideoPortType;
    ULONG_PTR dwReserved2;
    ULONG_PTR dwReserved3;
} DDVIDEOPORTDESC, *LPDDVIDEOPORTDESC;

// Settings for a running port. Several members count only with their bit in dwVPFlags: rCrop with
// DDVP_CROP, and the prescale size with DDVP_PRESCALE.
typedef struct _DDVIDEOPORTINFO {
    DWORD dwSize;
    DWORD dwOriginX;
    DWORD dwOriginY;
    DWORD dwVPFlags;
    RECT rCrop;
    DWORD dwPrescaleWidth;
    DWORD dwPrescaleHeight;
    // Three separate formats, passed as pointers, so a copy of this record still refers to the
    // caller's format records.
    LPDDPIXELFORMAT lpddpfInputFormat;
    LPDDPIXELFORMAT lpddpfVBIInputFormat;
    LPDDPIXELFORMAT lpddpfVBIOutputFormat;
    DWORD dwVBIHeight;
    ULONG_PTR dwReserved1;
    ULONG_PTR dwReserved2;
} DDVIDEOPORTINFO, *LPDDVIDEOPORTINFO;

// Reply to a bandwidth query. dwCaps takes DDVPBCAPS_ bits, which say whether the overlay figures
// limit the source or the destination size; the numbers cannot be used without it.
typedef struct _DDVIDEOPORTBANDWIDTH {
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwOverlay;
    DWORD dwColorkey;
    DWORD dwYInterpolate;
    DWORD dwYInterpAndColorkey;
    ULONG_PTR dwReserved1;
    ULONG_PTR dwReserved2;
} DDVIDEOPORTBANDWIDTH, *LPDDVIDEOPORTBANDWIDTH;

// Half of this record is the connection held by value: 32 of its 56 bytes on i386.
typedef struct _DDVIDEOPORTSTATUS {
    DWORD dwSize;
    BOOL bInUse;
    DWORD dwFlags;
    DWORD dwReserved1;
    DDVIDEOPORTCONNECT VideoPortType;
    ULONG_PTR dwReserved2;
    ULONG_PTR dwReserved3;
} DDVIDEOPORTSTATUS, *LPDDVIDEOPORTSTATUS;

// ---------------------------------------------------------------------------------------------
// Runtime objects the driver sees
// ---------------------------------------------------------------------------------------------

struct _DD_DIRECTDRAW_GLOBAL;
// Declared ahead because the records point to each other in a ring: a surface leads to its extra
// data, that to a video port, and the port back to surfaces.
struct _DD_DIRECTDRAW_LOCAL;
struct _DD_SURFACE_GLOBAL;
struct _DD_SURFACE_LOCAL;
struct _DD_SURFACE_MORE;
struct _DD_SURFACE_INT;
struct _DD_ATTACHLIST;
struct _DD_VIDEOPORT_LOCAL;
typedef struct _DD_DIRECTDRAW_GLOBAL* PDD_DIRECTDRAW_GLOBAL;
typedef struct _DD_DIRECTDRAW_LOCAL* PDD_DIRECTDRAW_LOCAL;
typedef struct _DD_SURFACE_GLOBAL* PDD_SURFACE_GLOBAL;
typedef struct _DD_SURFACE_LOCAL* PDD_SURFACE_LOCAL;
typedef struct _DD_SURFACE_MORE* PDD_SURFACE_MORE;
typedef struct _DD_SURFACE_INT* PDD_SURFACE_INT;
typedef struct _DD_ATTACHLIST* PDD_ATTACHLIST;
typedef struct _DD_VIDEOPORT_LOCAL* PDD_VIDEOPORT_LOCAL;

// State of one device, shared by its users. Callbacks that get this record reach the driver's own
// data through dhpdev.
typedef struct _DD_DIRECTDRAW_GLOBAL {
    PVOID dhpdev; // the display driver's device record
    // Left to the display driver, along with dwReserved2.
    ULONG_PTR dwReserved1;
    ULONG_PTR dwReserved2;
    LPDDVIDEOPORTCAPS lpDDVideoPortCaps;
} DD_DIRECTDRAW_GLOBAL;

// One user's view of the device. The video port and kernel records below pass this one instead of
// the global, so their callbacks take one step more: lpDD->lpGbl->dhpdev.
typedef struct _DD_DIRECTDRAW_LOCAL {
    PDD_DIRECTDRAW_GLOBAL lpGbl;
} DD_DIRECTDRAW_LOCAL;

// The part of a surface that concerns its memory: where it lies, its pitch, size and format. Keys,
// capabilities and attachments are kept in DD_SURFACE_LOCAL.
typedef struct _DD_SURFACE_GLOBAL {
    // During CreateSurface this is the height of the block the driver asks for, together with
    // dwBlockSizeX in the next union.
    union {
        DWORD dwBlockSizeY;
        LONG lSlicePitch;
    };
    // Block width while the surface is being created and the owning heap once the runtime has
    // allocated it. Reading it as a heap before that would take a number for a pointer.
    union {
        LPVIDEOMEMORY lpVidMemHeap;
        DWORD dwBlockSizeX;
        DWORD dwUserMemSize;
    };
    // Location of the pixels. While a surface is being created the driver may put
    // DDHAL_PLEASEALLOC_BLOCKSIZE here instead, which asks for an allocation; that value is 2 and
    // not a position.
    FLATPTR fpVidMem;
    union {
        LONG lPitch;
        DWORD dwLinearSize;
    };
    LONG yHint;
    LONG xHint;
    // DWORDs in spite of the w, and the height comes before the width.
    DWORD wHeight;
    DWORD wWidth;
    // Room for the driver's own value for this surface.
    ULONG_PTR dwReserved1;
    DDPIXELFORMAT ddpfSurface;
    FLATPTR fpHeapOffset;
    HANDLE hCreatorProcess;
} DD_SURFACE_GLOBAL;

// Data added beside the local record, so that DD_SURFACE_LOCAL keeps its layout. dwSurfaceHandle
// is the number by which the surface-handle interface names the surface.
typedef struct _DD_SURFACE_MORE {
    DWORD dwMipMapCount;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    DWORD dwOverlayFlags;
    DDSCAPSEX ddsCapsEx;
    DWORD dwSurfaceHandle;
} DD_SURFACE_MORE;

// Surface as its user sees it. Reaching the pixels takes two records, this one and lpGbl. On i386
// the members before rcOverlaySrc take 44 bytes, and the whole record takes 60.
typedef struct _DD_SURFACE_LOCAL {
    PDD_SURFACE_GLOBAL lpGbl;
    DWORD dwFlags;
    DDSCAPS ddsCaps;
    ULONG_PTR dwReserved1;
    // Overlay and blit keys share storage here, unlike in DDSURFACEDESC. A surface therefore has
    // one source key at a time, and setting the one for blits replaces the one for overlays.
    union {
        DDCOLORKEY ddckCKSrcOverlay;
        DDCOLORKEY ddckCKSrcBlt;
    };
    // The destination key is shared in the same way, so a surface holds at most two keys: one as
    // source and one as destination.
    union {
        DDCOLORKEY ddckCKDestOverlay;
        DDCOLORKEY ddckCKDestBlt;
    };
    PDD_SURFACE_MORE lpSurfMore;
    // Two directions of the same relation: this list leads to the surfaces attached to this one,
    // and lpAttachListFrom to those it is attached to.
    PDD_ATTACHLIST lpAttachList;
    PDD_ATTACHLIST lpAttachListFrom;
    RECT rcOverlaySrc;
} DD_SURFACE_LOCAL;

// One more level of pointer around the local record. Video port records refer to surfaces this
// way, so the pixels are found through lpSurface->lpLcl->lpGbl->fpVidMem.
typedef struct _DD_SURFACE_INT {
    PDD_SURFACE_LOCAL lpLcl;
} DD_SURFACE_INT;

// A link in a singly linked list. The surfaces themselves hold no next pointer, which lets one
// surface be in the lists of several others.
typedef struct _DD_ATTACHLIST {
    PDD_ATTACHLIST lpLink;
    PDD_SURFACE_LOCAL lpAttached;
} DD_ATTACHLIST;

// Palette and clipper objects are opaque: the four records here and below have reserved members
// only, kept for their size.
typedef struct _DD_PALETTE_GLOBAL {
    ULONG_PTR Reserved1;
} DD_PALETTE_GLOBAL, *PDD_PALETTE_GLOBAL;

typedef struct _DD_PALETTE_LOCAL {
    // Four bytes on every host, unlike the next member. A 64-bit host therefore pads between the
    // two and the record grows from 8 to 16 bytes.
    ULONG Reserved0;
    ULONG_PTR Reserved1;
} DD_PALETTE_LOCAL, *PDD_PALETTE_LOCAL;

typedef struct _DD_CLIPPER_GLOBAL {
    ULONG_PTR Reserved1;
} DD_CLIPPER_GLOBAL, *PDD_CLIPPER_GLOBAL;

typedef struct _DD_CLIPPER_LOCAL {
    ULONG_PTR Reserved1;
} DD_CLIPPER_LOCAL, *PDD_CLIPPER_LOCAL;

// A port in existence. ddvpDesc and ddvpInfo are held by value; on i386 the first starts at 4 and
// takes 72 bytes, so the second starts at 76. The whole record has 168 bytes.
typedef struct _DD_VIDEOPORT_LOCAL {
    PDD_DIRECTDRAW_LOCAL lpDD;
    DDVIDEOPORTDESC ddvpDesc;
    DDVIDEOPORTINFO ddvpInfo;
    // Targets for picture and VBI data are kept apart, each with its own autoflip count below.
    PDD_SURFACE_INT lpSurface;
    PDD_SURFACE_INT lpVBISurface;
    DWORD dwNumAutoflip;
    DWORD dwNumVBIAutoflip;
    ULONG_PTR dwReserved1;
    ULONG_PTR dwReserved2;
    ULONG_PTR dwReserved3;
} DD_VIDEOPORT_LOCAL;

// ---------------------------------------------------------------------------------------------
// Callback records
// ---------------------------------------------------------------------------------------------

typedef struct _DD_CREATESURFACEDATA {
    // Many of the records below follow one scheme: the device and the inputs, then ddRVal for the
    // result, then a pointer named after the callback. That last pointer belongs to the runtime
    // and the driver leaves it alone.
    PDD_DIRECTDRAW_GLOBAL lpDD;
    DDSURFACEDESC* lpDDSurfaceDesc;
    // An array of dwSCnt surface pointers; a flipping chain comes as several surfaces in one call.
    PDD_SURFACE_LOCAL* lplpSList;
    DWORD dwSCnt;
    // The result counts only when the callback returns DDHAL_DRIVER_HANDLED. The return value says
    // who did the work, and this member says how it went.
    HRESULT ddRVal;
    PVOID CreateSurface;
} DD_CREATESURFACEDATA, *PDD_CREATESURFACEDATA;

// Asks beforehand whether a surface of this description is possible. It carries no surface list
// because none exists yet.
typedef struct _DD_CANCREATESURFACEDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    DDSURFACEDESC* lpDDSurfaceDesc;
    // Nonzero when the requested format is not that of the display, so the pixel format in the
    // description has to be examined.
    DWORD bIsDifferentPixelFormat;
    HRESULT ddRVal;
    PVOID CanCreateSurface;
} DD_CANCREATESURFACEDATA, *PDD_CANCREATESURFACEDATA;

// Names one surface, so a chain that was created in a single call is taken down surface by
// surface.
typedef struct _DD_DESTROYSURFACEDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDSurface;
    HRESULT ddRVal;
    PVOID DestroySurface;
} DD_DESTROYSURFACEDATA, *PDD_DESTROYSURFACEDATA;

// Goes from lpSurfCurr, which is shown now, to lpSurfTarg. dwFlags takes DDFLIP_ bits.
typedef struct _DD_FLIPDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpSurfCurr;
    PDD_SURFACE_LOCAL lpSurfTarg;
    DWORD dwFlags;
    HRESULT ddRVal;
    PVOID Flip;
    // The second pair is for stereo flips, marked by DDFLIP_STEREO. It stands behind the runtime's
    // pointer, so the members before it keep their places.
    PDD_SURFACE_LOCAL lpSurfCurrLeft;
    PDD_SURFACE_LOCAL lpSurfTargLeft;
} DD_FLIPDATA, *PDD_FLIPDATA;

typedef struct _DD_LOCKDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDSurface;
    // rArea is meaningful only when this is nonzero; otherwise the whole surface is meant.
    DWORD bHasRect;
    RECTL rArea;
    // Output: the address handed back to the caller, valid together with a successful ddRVal.
    PVOID lpSurfData;
    HRESULT ddRVal;
    PVOID Lock;
    DWORD dwFlags;
    // Where video memory appears in the calling process, the address that DD_MAPMEMORYDATA
    // delivers. An address given to that process has to be based on this one.
    FLATPTR fpProcess;
} DD_LOCKDATA, *PDD_LOCKDATA;

// Has no rectangle, so a driver that needs the locked area on release must remember it from Lock.
typedef struct _DD_UNLOCKDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDSurface;
    HRESULT ddRVal;
    PVOID Unlock;
} DD_UNLOCKDATA, *PDD_UNLOCKDATA;

// On i386 the members up to dwROPFlags take 52 bytes and bltFX takes 100, which puts ddRVal at
// 152. Any change of size in DDBLTFX moves the result and all that follows.
typedef struct _DD_BLTDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDDestSurface;
    RECTL rDest;
    // Has no meaning for a colour fill, which takes its value from bltFX.
    PDD_SURFACE_LOCAL lpDDSrcSurface;
    RECTL rSrc;
    DWORD dwFlags;
    DWORD dwROPFlags;
    DDBLTFX bltFX;
    HRESULT ddRVal;
    PVOID Blt;
    // When set, the destination is the list of dwRectCnt rectangles at prDestRects, and rOrigDest
    // and rOrigSrc hold the rectangles before clipping. When clear, those members are not to be
    // used.
    BOOL IsClipped;
    RECTL rOrigDest;
    RECTL rOrigSrc;
    DWORD dwRectCnt;
    LPRECT prDestRects;
    DWORD dwAFlags;
    DDARGB ddargbScaleFactors;
} DD_BLTDATA, *PDD_BLTDATA;

// Laid out like DD_BLTDATA up to rSrc, but the effects start at 48 because there is no second flag
// word. dwFlags takes DDOVER_ bits; with DDOVER_HIDE there is nothing to place, so the rectangles
// have no use.
typedef struct _DD_UPDATEOVERLAYDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDDestSurface;
    RECTL rDest;
    PDD_SURFACE_LOCAL lpDDSrcSurface;
    RECTL rSrc;
    DWORD dwFlags;
    DDOVERLAYFX overlayFX;
    HRESULT ddRVal;
    PVOID UpdateOverlay;
} DD_UPDATEOVERLAYDATA, *PDD_UPDATEOVERLAYDATA;

// The source surface, which is the overlay, comes before the destination here, the reverse of
// DD_UPDATEOVERLAYDATA. Only the position changes; size and keys stay as last set.
typedef struct _DD_SETOVERLAYPOSITIONDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDSrcSurface;
    PDD_SURFACE_LOCAL lpDDDestSurface;
    LONG lXPos;
    LONG lYPos;
    HRESULT ddRVal;
    PVOID SetOverlayPosition;
} DD_SETOVERLAYPOSITIONDATA, *PDD_SETOVERLAYPOSITIONDATA;

// Attach is an input although it comes last: nonzero connects the palette with the surface and
// zero separates them.
typedef struct _DD_SETPALETTEDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDSurface;
    PDD_PALETTE_GLOBAL lpDDPalette;
    HRESULT ddRVal;
    PVOID SetPalette;
    BOOL Attach;
} DD_SETPALETTEDATA, *PDD_SETPALETTEDATA;

// dwFlags takes DDCKEY_ bits to say which key is set. Since DD_SURFACE_LOCAL overlays the blit and
// overlay keys, the flag is the only record of which use was meant.
typedef struct _DD_SETCOLORKEYDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDSurface;
    DWORD dwFlags;
    DDCOLORKEY ckNew;
    HRESULT ddRVal;
    PVOID SetColorKey;
} DD_SETCOLORKEYDATA, *PDD_SETCOLORKEYDATA;

typedef struct _DD_ADDATTACHEDSURFACEDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDSurface;
    PDD_SURFACE_LOCAL lpSurfAttached;
    HRESULT ddRVal;
    PVOID AddAttachedSurface;
} DD_ADDATTACHEDSURFACEDATA, *PDD_ADDATTACHEDSURFACEDATA;

// The question is in dwFlags: DDGBS_CANBLT asks whether another blit can be started,
// DDGBS_ISBLTDONE whether earlier ones have finished. The answer is ddRVal itself: DD_OK for yes,
// DDERR_WASSTILLDRAWING for not yet.
typedef struct _DD_GETBLTSTATUSDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDSurface;
    DWORD dwFlags;
    HRESULT ddRVal;
    PVOID GetBltStatus;
} DD_GETBLTSTATUSDATA, *PDD_GETBLTSTATUSDATA;

// Works like DD_GETBLTSTATUSDATA, with the DDGFS_ bits as the question.
typedef struct _DD_GETFLIPSTATUSDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDSurface;
    DWORD dwFlags;
    HRESULT ddRVal;
    PVOID GetFlipStatus;
} DD_GETFLIPSTATUSDATA, *PDD_GETFLIPSTATUSDATA;

typedef struct _DD_SETCLIPLISTDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDSurface;
    HRESULT ddRVal;
    PVOID SetClipList;
} DD_SETCLIPLISTDATA, *PDD_SETCLIPLISTDATA;

typedef struct _DD_CREATEPALETTEDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_PALETTE_GLOBAL lpDDPalette;
    LPPALETTEENTRY lpColorTable;
    HRESULT ddRVal;
    PVOID CreatePalette;
    BOOL is_excl;
} DD_CREATEPALETTEDATA, *PDD_CREATEPALETTEDATA;

typedef struct _DD_DESTROYPALETTEDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_PALETTE_GLOBAL lpDDPalette;
    HRESULT ddRVal;
    PVOID DestroyPalette;
} DD_DESTROYPALETTEDATA, *PDD_DESTROYPALETTEDATA;

// Replaces part of a palette: dwBase = 10 with dwNumEntries = 3 sets entries 10, 11 and 12. The
// record does not limit the sum, so the pair has to stay within the palette's size.
typedef struct _DD_SETENTRIESDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_PALETTE_GLOBAL lpDDPalette;
    DWORD dwBase;
    DWORD dwNumEntries;
    LPPALETTEENTRY lpEntries;
    HRESULT ddRVal;
    PVOID SetEntries;
} DD_SETENTRIESDATA, *PDD_SETENTRIESDATA;

// Serves both waiting and asking. bIsInVB is the answer when dwFlags is DDWAITVB_I_TESTVB, which
// must return at once; the DDWAITVB_BLOCK values ask for a wait.
typedef struct _DD_WAITFORVERTICALBLANKDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    DWORD dwFlags;
    DWORD bIsInVB;
    ULONG_PTR hEvent;
    HRESULT ddRVal;
    PVOID WaitForVerticalBlank;
} DD_WAITFORVERTICALBLANKDATA, *PDD_WAITFORVERTICALBLANKDATA;

// dwScanLine is of use only if the call succeeds. During vertical blank there is no line to
// report, and DDERR_VERTICALBLANKINPROGRESS says so.
typedef struct _DD_GETSCANLINEDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    DWORD dwScanLine;
    HRESULT ddRVal;
    PVOID GetScanLine;
} DD_GETSCANLINEDATA, *PDD_GETSCANLINEDATA;

// bMap gives the direction, and with it the role of fpProcess: when mapping it is an output, the
// new address in hProcess, and when unmapping it is the address to release.
typedef struct _DD_MAPMEMORYDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    BOOL bMap;
    HANDLE hProcess;
    FLATPTR fpProcess;
    HRESULT ddRVal;
} DD_MAPMEMORYDATA, *PDD_MAPMEMORYDATA;

// A general query in which guidInfo says what is wanted. It begins with dhpdev itself, not with a
// DirectDraw object. On i386 the GUID is at offset 12.
typedef struct _DD_GETDRIVERINFODATA {
    PVOID dhpdev;
    DWORD dwSize;
    DWORD dwFlags;
    GUID guidInfo;
    // Size of the buffer at lpvData. The driver may copy no more than this and reports its own
    // full size in dwActualSize; the two can differ when one side knows a longer version of a
    // record.
    DWORD dwExpectedSize;
    PVOID lpvData;
    DWORD dwActualSize;
    HRESULT ddRVal;
} DD_GETDRIVERINFODATA, *PDD_GETDRIVERINFODATA;

// DDSCaps is the question, the kind of surface asked about, and the two totals are the answer, so
// different capabilities can give different figures.
typedef struct _DD_GETAVAILDRIVERMEMORYDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    DDSCAPS DDSCaps;
    DWORD dwTotal;
    DWORD dwFree;
    HRESULT ddRVal;
    PVOID GetAvailDriverMemory;
} DD_GETAVAILDRIVERMEMORYDATA, *PDD_GETAVAILDRIVERMEMORYDATA;

// Asks the driver to give up memory of its own so that lpDDSurface can be placed.
typedef struct _DD_FREEDRIVERMEMORYDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDSurface;
    HRESULT ddRVal;
    PVOID FreeDriverMemory;
} DD_FREEDRIVERMEMORYDATA, *PDD_FREEDRIVERMEMORYDATA;

// Nonzero on entering exclusive mode and zero on leaving it.
typedef struct _DD_SETEXCLUSIVEMODEDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    DWORD dwEnterExcl;
    DWORD dwReserved;
    HRESULT ddRVal;
    PVOID SetExclusiveMode;
} DD_SETEXCLUSIVEMODEDATA, *PDD_SETEXCLUSIVEMODEDATA;

// Nonzero when the display goes back to the GDI surface and zero when it leaves it. No surface is
// passed, only the direction.
typedef struct _DD_FLIPTOGDISURFACEDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    DWORD dwToGDI;
    DWORD dwReserved;
    HRESULT ddRVal;
    PVOID FlipToGDISurface;
} DD_FLIPTOGDISURFACEDATA, *PDD_FLIPTOGDISURFACEDATA;

// dwFlags tells reading from setting, so lpColorData is either filled or read by the driver.
typedef struct _DD_COLORCONTROLDATA {
    PDD_DIRECTDRAW_GLOBAL lpDD;
    PDD_SURFACE_LOCAL lpDDSurface;
    LPDDCOLORCONTROL lpColorData;
    DWORD dwFlags;
    HRESULT ddRVal;
    PVOID ColorControl;
} DD_COLORCONTROLDATA, *PDD_COLORCONTROLDATA;

// Surface-handle and state interface
typedef struct _DD_CREATESURFACEEXDATA {
    // Gets the local object, since surface handles belong to one user of the device. The handle is
    // found at lpDDSLcl->lpSurfMore->dwSurfaceHandle.
    DWORD dwFlags;
    PDD_DIRECTDRAW_LOCAL lpDDLcl;
    PDD_SURFACE_LOCAL lpDDSLcl;
    HRESULT ddRVal;
} DD_CREATESURFACEEXDATA, *PDD_CREATESURFACEEXDATA;

typedef struct _DD_GETDRIVERSTATEDATA {
    DWORD dwFlags;
    // The device or a context number in the same place; dwFlags has to settle which one it is.
    union {
        PDD_DIRECTDRAW_GLOBAL lpDD;
        ULONG_PTR dwhContext;
    };
    DWORD* lpdwStates;
    DWORD dwLength;
    HRESULT ddRVal;
} DD_GETDRIVERSTATEDATA, *PDD_GETDRIVERSTATEDATA;

// Announces the end of a local object, the moment to drop what was kept for its surface handles.
typedef struct _DD_DESTROYDDLOCALDATA {
    DWORD dwFlags;
    PDD_DIRECTDRAW_LOCAL pDDLcl;
    HRESULT ddRVal;
} DD_DESTROYDDLOCALDATA, *PDD_DESTROYDDLOCALDATA;

// Kernel-mode interface
typedef struct _DD_SYNCSURFACEDATA {
    // Gives kernel-mode users what they need to reach a surface without the runtime. The members
    // from dwSurfaceOffset to dwOverlayOffset are filled by the driver, and there is no runtime
    // pointer after ddRVal.
    PDD_DIRECTDRAW_LOCAL lpDD;
    PDD_SURFACE_LOCAL lpDDSurface;
    DWORD dwSurfaceOffset;
    ULONG_PTR fpLockPtr;
    LONG lPitch;
    DWORD dwOverlayOffset;
    // These four are ULONGs and stay 32 bits wide on a 64-bit host, so a pointer does not fit. The
    // matching members of DD_SYNCVIDEOPORTDATA are pointer-sized.
    ULONG dwDriverReserved1;
    ULONG dwDriverReserved2;
    ULONG dwDriverReserved3;
    ULONG dwDriverReserved4;
    HRESULT ddRVal;
} DD_SYNCSURFACEDATA, *PDD_SYNCSURFACEDATA;

// The same for a video port: origin and heights come from the driver, and three values are its
// own. On i386 ddRVal is at 32, the last member of 36 bytes.
typedef struct _DD_SYNCVIDEOPORTDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    DWORD dwOriginOffset;
    DWORD dwHeight;
    DWORD dwVBIHeight;
    ULONG_PTR dwDriverReserved1;
    ULONG_PTR dwDriverReserved2;
    ULONG_PTR dwDriverReserved3;
    HRESULT ddRVal;
} DD_SYNCVIDEOPORTDATA, *PDD_SYNCVIDEOPORTDATA;

// Video port
typedef struct _DD_CANCREATEVPORTDATA {
    // Checks a description before a port exists, so there is no port pointer, in contrast to the
    // creation record that follows.
    PDD_DIRECTDRAW_LOCAL lpDD;
    LPDDVIDEOPORTDESC lpDDVideoPortDesc;
    HRESULT ddRVal;
    PVOID CanCreateVideoPort;
} DD_CANCREATEVPORTDATA, *PDD_CANCREATEVPORTDATA;

typedef struct _DD_CREATEVPORTDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    LPDDVIDEOPORTDESC lpDDVideoPortDesc;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    HRESULT ddRVal;
    PVOID CreateVideoPort;
} DD_CREATEVPORTDATA, *PDD_CREATEVPORTDATA;

// Both surfaces are given because the port writes to one while the other is shown or read. The
// record has no flag word.
typedef struct _DD_FLIPVPORTDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    PDD_SURFACE_LOCAL lpSurfCurr;
    PDD_SURFACE_LOCAL lpSurfTarg;
    HRESULT ddRVal;
    PVOID FlipVideoPort;
} DD_FLIPVPORTDATA, *PDD_FLIPVPORTDATA;

// dwFlags with DDVPB_TYPE asks only for the kind of limit, which comes back in
// lpBandwidth->dwCaps. With DDVPB_VIDEOPORT or DDVPB_OVERLAY the given width and height are
// weighed.
typedef struct _DD_GETVPORTBANDWIDTHDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    LPDDPIXELFORMAT lpddpfFormat;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwFlags;
    LPDDVIDEOPORTBANDWIDTH lpBandwidth;
    HRESULT ddRVal;
    PVOID GetVideoPortBandwidth;
} DD_GETVPORTBANDWIDTHDATA, *PDD_GETVPORTBANDWIDTHDATA;

// Meant for two calls: without a buffer in lpddpfFormat the driver reports the number of formats
// in dwNumFormats, and with one it fills in the formats.
typedef struct _DD_GETVPORTINPUTFORMATDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    DWORD dwFlags;
    LPDDPIXELFORMAT lpddpfFormat;
    DWORD dwNumFormats;
    HRESULT ddRVal;
    PVOID GetVideoPortInputFormats;
} DD_GETVPORTINPUTFORMATDATA, *PDD_GETVPORTINPUTFORMATDATA;

// Output formats depend on the input format, so that one is passed in, and lpddpfOutputFormats is
// the buffer for the list.
typedef struct _DD_GETVPORTOUTPUTFORMATDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    DWORD dwFlags;
    LPDDPIXELFORMAT lpddpfInputFormat;
    LPDDPIXELFORMAT lpddpfOutputFormats;
    DWORD dwNumFormats;
    HRESULT ddRVal;
    PVOID GetVideoPortOutputFormats;
} DD_GETVPORTOUTPUTFORMATDATA, *PDD_GETVPORTOUTPUTFORMATDATA;

// Tells which field of an interlaced signal is arriving. DDVPCAPS_READBACKFIELD announces that a
// port can answer this.
typedef struct _DD_GETVPORTFIELDDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    BOOL bField;
    HRESULT ddRVal;
    PVOID GetVideoPortField;
} DD_GETVPORTFIELDDATA, *PDD_GETVPORTFIELDDATA;

// Line now being received, announced by DDVPCAPS_READBACKLINE. It is a line of the incoming
// signal; the display's own line is asked for with DD_GETSCANLINEDATA.
typedef struct _DD_GETVPORTLINEDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    DWORD dwLine;
    HRESULT ddRVal;
    PVOID GetVideoPortLine;
} DD_GETVPORTLINEDATA, *PDD_GETVPORTLINEDATA;

// Names the port by number, because connections are asked for before a port is created. lpConnect
// and dwNumEntries work as a list and its length.
typedef struct _DD_GETVPORTCONNECTDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    DWORD dwPortId;
    LPDDVIDEOPORTCONNECT lpConnect;
    DWORD dwNumEntries;
    HRESULT ddRVal;
    PVOID GetVideoPortConnectInfo;
} DD_GETVPORTCONNECTDATA, *PDD_GETVPORTCONNECTDATA;

typedef struct _DD_DESTROYVPORTDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    HRESULT ddRVal;
    PVOID DestroyVideoPort;
} DD_DESTROYVPORTDATA, *PDD_DESTROYVPORTDATA;

// Asks by surface address and not by port, so the driver has to compare fpSurface with what its
// ports are writing to.
typedef struct _DD_GETVPORTFLIPSTATUSDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    FLATPTR fpSurface;
    HRESULT ddRVal;
    PVOID GetVideoPortFlipStatus;
} DD_GETVPORTFLIPSTATUSDATA, *PDD_GETVPORTFLIPSTATUSDATA;

// Starts, stops or changes a port according to dwFlags. The surface members are arrays of pointers
// when autoflipping, with the two counts as their lengths. Picture and VBI surfaces have separate
// arrays and counts.
typedef struct _DD_UPDATEVPORTDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    PDD_SURFACE_INT* lplpDDSurface;
    PDD_SURFACE_INT* lplpDDVBISurface;
    LPDDVIDEOPORTINFO lpVideoInfo;
    DWORD dwFlags;
    DWORD dwNumAutoflip;
    DWORD dwNumVBIAutoflip;
    HRESULT ddRVal;
    PVOID UpdateVideoPort;
} DD_UPDATEVPORTDATA, *PDD_UPDATEVPORTDATA;

// dwFlags is one of the DDVPWAIT_ values, and dwLine counts only with DDVPWAIT_LINE. The time
// limit keeps a missing signal from holding the caller for good.
typedef struct _DD_WAITFORVPORTSYNCDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    DWORD dwFlags;
    DWORD dwLine;
    DWORD dwTimeOut;
    HRESULT ddRVal;
    PVOID WaitForVideoPortSync;
} DD_WAITFORVPORTSYNCDATA, *PDD_WAITFORVPORTSYNCDATA;

typedef struct _DD_GETVPORTSIGNALDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    DWORD dwStatus;
    HRESULT ddRVal;
    PVOID GetVideoSignalStatus;
} DD_GETVPORTSIGNALDATA, *PDD_GETVPORTSIGNALDATA;

// Port version of DD_COLORCONTROLDATA: the same colour record, but applied to the incoming picture
// and not to a surface.
typedef struct _DD_VPORTCOLORDATA {
    PDD_DIRECTDRAW_LOCAL lpDD;
    PDD_VIDEOPORT_LOCAL lpVideoPort;
    DWORD dwFlags;
    LPDDCOLORCONTROL lpColorData;
    HRESULT ddRVal;
    PVOID ColorControl;
} DD_VPORTCOLORDATA, *PDD_VPORTCOLORDATA;

// ---------------------------------------------------------------------------------------------
// Callback tables. Every callback returns DDHAL_DRIVER_HANDLED or DDHAL_DRIVER_NOTHANDLED.
// ---------------------------------------------------------------------------------------------

typedef DWORD(APIENTRY* PDD_GETDRIVERINFO)(PDD_GETDRIVERINFODATA);
// APIENTRY is part of each pointer type, so on i386 a callback declared without stdcall is refused
// by the compiler. Each type takes exactly one record pointer.
typedef DWORD(APIENTRY* PDD_CREATESURFACE)(PDD_CREATESURFACEDATA);
typedef DWORD(APIENTRY* PDD_CANCREATESURFACE)(PDD_CANCREATESURFACEDATA);
typedef DWORD(APIENTRY* PDD_WAITFORVERTICALBLANK)(PDD_WAITFORVERTICALBLANKDATA);
typedef DWORD(APIENTRY* PDD_GETSCANLINE)(PDD_GETSCANLINEDATA);
typedef DWORD(APIENTRY* PDD_MAPMEMORY)(PDD_MAPMEMORYDATA);
typedef DWORD(APIENTRY* PDD_CREATEPALETTE)(PDD_CREATEPALETTEDATA);
typedef DWORD(APIENTRY* PDD_SURFCB_DESTROYSURFACE)(PDD_DESTROYSURFACEDATA);
typedef DWORD(APIENTRY* PDD_SURFCB_FLIP)(PDD_FLIPDATA);
typedef DWORD(APIENTRY* PDD_SURFCB_SETCLIPLIST)(PDD_SETCLIPLISTDATA);
typedef DWORD(APIENTRY* PDD_SURFCB_LOCK)(PDD_LOCKDATA);
typedef DWORD(APIENTRY* PDD_SURFCB_UNLOCK)(PDD_UNLOCKDATA);
typedef DWORD(APIENTRY* PDD_SURFCB_BLT)(PDD_BLTDATA);
typedef DWORD(APIENTRY* PDD_SURFCB_SETCOLORKEY)(PDD_SETCOLORKEYDATA);
typedef DWORD(APIENTRY* PDD_SURFCB_ADDATTACHEDSURFACE)(PDD_ADDATTACHEDSURFACEDATA);
typedef DWORD(APIENTRY* PDD_SURFCB_GETBLTSTATUS)(PDD_GETBLTSTATUSDATA);
typedef DWORD(APIENTRY* PDD_SURFCB_GETFLIPSTATUS)(PDD_GETFLIPSTATUSDATA);
typedef DWORD(APIENTRY* PDD_SURFCB_UPDATEOVERLAY)(PDD_UPDATEOVERLAYDATA);
typedef DWORD(APIENTRY* PDD_SURFCB_SETOVERLAYPOSITION)(PDD_SETOVERLAYPOSITIONDATA);
typedef DWORD(APIENTRY* PDD_SURFCB_SETPALETTE)(PDD_SETPALETTEDATA);
typedef DWORD(APIENTRY* PDD_PALCB_DESTROYPALETTE)(PDD_DESTROYPALETTEDATA);
typedef DWORD(APIENTRY* PDD_PALCB_SETENTRIES)(PDD_SETENTRIESDATA);
typedef DWORD(APIENTRY* PDD_GETAVAILDRIVERMEMORY)(PDD_GETAVAILDRIVERMEMORYDATA);
typedef DWORD(APIENTRY* PDD_FREEDRIVERMEMORY)(PDD_FREEDRIVERMEMORYDATA);
typedef DWORD(APIENTRY* PDD_SETEXCLUSIVEMODE)(PDD_SETEXCLUSIVEMODEDATA);
typedef DWORD(APIENTRY* PDD_FLIPTOGDISURFACE)(PDD_FLIPTOGDISURFACEDATA);
typedef DWORD(APIENTRY* PDD_CREATESURFACEEX)(PDD_CREATESURFACEEXDATA);
typedef DWORD(APIENTRY* PDD_GETDRIVERSTATE)(PDD_GETDRIVERSTATEDATA);
typedef DWORD(APIENTRY* PDD_DESTROYDDLOCAL)(PDD_DESTROYDDLOCALDATA);
typedef DWORD(APIENTRY* PDD_COLORCB_COLORCONTROL)(PDD_COLORCONTROLDATA);
typedef DWORD(APIENTRY* PDD_KERNELCB_SYNCSURFACE)(PDD_SYNCSURFACEDATA);
typedef DWORD(APIENTRY* PDD_KERNELCB_SYNCVIDEOPORT)(PDD_SYNCVIDEOPORTDATA);
// Video port callbacks have types of their own, even where the name matches a surface callback:
// PDD_VPORTCB_FLIP takes a different record from PDD_SURFCB_FLIP.
typedef DWORD(APIENTRY* PDD_VPORTCB_CANCREATEVIDEOPORT)(PDD_CANCREATEVPORTDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_CREATEVIDEOPORT)(PDD_CREATEVPORTDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_FLIP)(PDD_FLIPVPORTDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_GETBANDWIDTH)(PDD_GETVPORTBANDWIDTHDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_GETINPUTFORMATS)(PDD_GETVPORTINPUTFORMATDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_GETOUTPUTFORMATS)(PDD_GETVPORTOUTPUTFORMATDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_GETFIELD)(PDD_GETVPORTFIELDDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_GETLINE)(PDD_GETVPORTLINEDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_GETVPORTCONNECT)(PDD_GETVPORTCONNECTDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_DESTROYVPORT)(PDD_DESTROYVPORTDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_GETFLIPSTATUS)(PDD_GETVPORTFLIPSTATUSDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_UPDATE)(PDD_UPDATEVPORTDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_WAITFORSYNC)(PDD_WAITFORVPORTSYNCDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_GETSIGNALSTATUS)(PDD_GETVPORTSIGNALDATA);
typedef DWORD(APIENTRY* PDD_VPORTCB_COLORCONTROL)(PDD_VPORTCOLORDATA);

// Slots the driver never fills on this platform are plain pointers.
typedef struct _DD_CALLBACKS {
    // The tables start with their size and a flag word. dwFlags must have the DDHAL_ bit for each
    // slot the driver wants called; a filled pointer alone does not announce it.
    DWORD dwSize;
    DWORD dwFlags;
    PVOID DestroyDriver;
    PDD_CREATESURFACE CreateSurface;
    PVOID SetColorKey;
    PVOID SetMode;
    PDD_WAITFORVERTICALBLANK WaitForVerticalBlank;
    PDD_CANCREATESURFACE CanCreateSurface;
    PDD_CREATEPALETTE CreatePalette;
    PDD_GETSCANLINE GetScanLine;
    // The exception to the slot order: the other pointers use bits 1, 2, 4 and so on up to 0x80,
    // while this ninth one uses DDHAL_CB32_MAPMEMORY, 0x80000000.
    PDD_MAPMEMORY MapMemory;
} DD_CALLBACKS, *PDD_CALLBACKS;

// Flags are DDHAL_SURFCB32_ bits, and slot n, counted from 0, has bit 1 << n. Blt is slot 5, so
// its flag is 0x20 and its offset on i386 is 8 + 5 × 4 = 28.
typedef struct _DD_SURFACECALLBACKS {
    DWORD dwSize;
    DWORD dwFlags;
    PDD_SURFCB_DESTROYSURFACE DestroySurface;
    PDD_SURFCB_FLIP Flip;
    PDD_SURFCB_SETCLIPLIST SetClipList;
    PDD_SURFCB_LOCK Lock;
    PDD_SURFCB_UNLOCK Unlock;
    PDD_SURFCB_BLT Blt;
    PDD_SURFCB_SETCOLORKEY SetColorKey;
    PDD_SURFCB_ADDATTACHEDSURFACE AddAttachedSurface;
    PDD_SURFCB_GETBLTSTATUS GetBltStatus;
    PDD_SURFCB_GETFLIPSTATUS GetFlipStatus;
    PDD_SURFCB_UPDATEOVERLAY UpdateOverlay;
    PDD_SURFCB_SETOVERLAYPOSITION SetOverlayPosition;
    // Keeps the place of slot 12. Without it SetPalette would no longer match its bit, 0x2000.
    PVOID reserved4;
    PDD_SURFCB_SETPALETTE SetPalette;
} DD_SURFACECALLBACKS, *PDD_SURFACECALLBACKS;

typedef struct _DD_PALETTECALLBACKS {
    DWORD dwSize;
    DWORD dwFlags;
    PDD_PALCB_DESTROYPALETTE DestroyPalette;
    PDD_PALCB_SETENTRIES SetEntries;
} DD_PALETTECALLBACKS, *PDD_PALETTECALLBACKS;

// Fetched with GUID_MiscellaneousCallbacks. Only the first of the DDHAL_MISCCB32_ bits has a slot
// here.
typedef struct _DD_MISCELLANEOUSCALLBACKS {
    DWORD dwSize;
    DWORD dwFlags;
    PDD_GETAVAILDRIVERMEMORY GetAvailDriverMemory;
} DD_MISCELLANEOUSCALLBACKS, *PDD_MISCELLANEOUSCALLBACKS;

// Fetched with GUID_Miscellaneous2Callbacks. AlphaBlt holds slot 0, so CreateSurfaceEx has bit 2
// and not bit 1.
typedef struct _DD_MISCELLANEOUS2CALLBACKS {
    DWORD dwSize;
    DWORD dwFlags;
    PVOID AlphaBlt;
    PDD_CREATESURFACEEX CreateSurfaceEx;
    PDD_GETDRIVERSTATE GetDriverState;
    PDD_DESTROYDDLOCAL DestroyDDLocal;
} DD_MISCELLANEOUS2CALLBACKS, *PDD_MISCELLANEOUS2CALLBACKS;

// Fetched with GUID_NTCallbacks; the three slots go with the DDHAL_NTCB32_ bits 1, 2 and 4.
typedef struct _DD_NTCALLBACKS {
    DWORD dwSize;
    DWORD dwFlags;
    PDD_FREEDRIVERMEMORY FreeDriverMemory;
    PDD_SETEXCLUSIVEMODE SetExclusiveMode;
    PDD_FLIPTOGDISURFACE FlipToGDISurface;
} DD_NTCALLBACKS, *PDD_NTCALLBACKS;

// Fetched with GUID_VideoPortCallbacks. Sixteen slots follow the two header words, 72 bytes on
// i386, and slot n has bit 1 << n among the DDHAL_VPORT32_ flags.
typedef struct _DD_VIDEOPORTCALLBACKS {
    DWORD dwSize;
    DWORD dwFlags;
    PDD_VPORTCB_CANCREATEVIDEOPORT CanCreateVideoPort;
    PDD_VPORTCB_CREATEVIDEOPORT CreateVideoPort;
    PDD_VPORTCB_FLIP FlipVideoPort;
    PDD_VPORTCB_GETBANDWIDTH GetVideoPortBandwidth;
    PDD_VPORTCB_GETINPUTFORMATS GetVideoPortInputFormats;
    PDD_VPORTCB_GETOUTPUTFORMATS GetVideoPortOutputFormats;
    // Slot 6, for which no flag is defined: the bits go from 0x20 for the output formats to 0x80
    // for the field query.
    PVOID lpReserved1;
    PDD_VPORTCB_GETFIELD GetVideoPortField;
    PDD_VPORTCB_GETLINE GetVideoPortLine;
    PDD_VPORTCB_GETVPORTCONNECT GetVideoPortConnectInfo;
    PDD_VPORTCB_DESTROYVPORT DestroyVideoPort;
    PDD_VPORTCB_GETFLIPSTATUS GetVideoPortFlipStatus;
    PDD_VPORTCB_UPDATE UpdateVideoPort;
    PDD_VPORTCB_WAITFORSYNC WaitForVideoPortSync;
    PDD_VPORTCB_GETSIGNALSTATUS GetVideoSignalStatus;
    PDD_VPORTCB_COLORCONTROL ColorControl;
} DD_VIDEOPORTCALLBACKS, *PDD_VIDEOPORTCALLBACKS;

// Fetched with GUID_ColorControlCallbacks. It serves surfaces; ports have a ColorControl slot in
// their own table.
typedef struct _DD_COLORCONTROLCALLBACKS {
    DWORD dwSize;
    DWORD dwFlags;
    PDD_COLORCB_COLORCONTROL ColorControl;
} DD_COLORCONTROLCALLBACKS, *PDD_COLORCONTROLCALLBACKS;

// Fetched with GUID_KernelCallbacks, with DDHAL_KERNEL_ bits for the two slots.
typedef struct _DD_KERNELCALLBACKS {
    DWORD dwSize;
    DWORD dwFlags;
    PDD_KERNELCB_SYNCSURFACE SyncSurfaceData;
    PDD_KERNELCB_SYNCVIDEOPORT SyncVideoPortData;
} DD_KERNELCALLBACKS, *PDD_KERNELCALLBACKS;

// Reached through lpD3DBufCallbacks in DD_HALINFO and not by a GUID query. The slots are untyped
// because no record for these calls is declared in this header.
typedef struct _DD_D3DBUFCALLBACKS {
    DWORD dwSize;
    DWORD dwFlags;
    PVOID CanCreateD3DBuffer;
    PVOID CreateD3DBuffer;
    PVOID DestroyD3DBuffer;
    PVOID LockD3DBuffer;
    PVOID UnlockD3DBuffer;
} DD_D3DBUFCALLBACKS, *PDD_D3DBUFCALLBACKS;

// The driver's description of itself. On i386 the two embedded records put ddCaps at 80 and
// GetDriverInfo at 396, for a total of 416 bytes.
typedef struct _DD_HALINFO {
    DWORD dwSize;
    VIDEOMEMORYINFO vmiData;
    DDNTCORECAPS ddCaps;
    // Looked at only when dwFlags has DDHALINFO_GETDRIVERINFOSET. The further tables and
    // capability records are reached through this callback.
    PDD_GETDRIVERINFO GetDriverInfo;
    DWORD dwFlags;
    // Untyped, like the next member, since the Direct3D records are not declared in this header.
    PVOID lpD3DGlobalDriverData;
    PVOID lpD3DHALCallbacks;
    PDD_D3DBUFCALLBACKS lpD3DBufCallbacks;
} DD_HALINFO, *PDD_HALINFO;

// ---------------------------------------------------------------------------------------------
// GetDriverInfo GUIDs and video-port connection types
// ---------------------------------------------------------------------------------------------

inline constexpr GUID GUID_MiscellaneousCallbacks = {
    0xEFD60CC0, 0x49E7, 0x11D0, {0x88, 0x9D, 0x00, 0xAA, 0x00, 0xBB, 0xB7, 0x6A}};
// As inline constexpr objects the GUIDs exist once in the program, so including this header in
// several files causes no duplicate symbols and their addresses can be passed as REFGUID.
inline constexpr GUID GUID_VideoPortCallbacks = {
    0xEFD60CC1, 0x49E7, 0x11D0, {0x88, 0x9D, 0x00, 0xAA, 0x00, 0xBB, 0xB7, 0x6A}};
inline constexpr GUID GUID_ColorControlCallbacks = {
    0xEFD60CC2, 0x49E7, 0x11D0, {0x88, 0x9D, 0x00, 0xAA, 0x00, 0xBB, 0xB7, 0x6A}};
// Asks for data, not for a table: the answer is made of DDVIDEOPORTCAPS records. Its value differs
// from those of the neighbouring callback tables in the last digit of Data1 only.
inline constexpr GUID GUID_VideoPortCaps = {
    0xEFD60CC3, 0x49E7, 0x11D0, {0x88, 0x9D, 0x00, 0xAA, 0x00, 0xBB, 0xB7, 0x6A}};
inline constexpr GUID GUID_D3DCallbacks2 = {
    0x0BA584E1, 0x70B6, 0x11D0, {0x88, 0x9D, 0x00, 0xAA, 0x00, 0xBB, 0xB7, 0x6A}};
inline constexpr GUID GUID_D3DCallbacks3 = {
    0xDDF41230, 0xEC0A, 0x11D0, {0xA9, 0xB6, 0x00, 0xAA, 0x00, 0xC0, 0x99, 0x3E}};
inline constexpr GUID GUID_D3DExtendedCaps = {
    0x7DE41F80, 0x9D93, 0x11D0, {0x89, 0xAB, 0x00, 0xA0, 0xC9, 0x05, 0x41, 0x29}};
inline constexpr GUID GUID_D3DParseUnknownCommandCallback = {
    0x2E04FFA0, 0x98E4, 0x11D1, {0x8C, 0xE1, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0xA8}};
inline constexpr GUID GUID_DDMoreSurfaceCaps = {
    0x3B8A0466, 0xF269, 0x11D1, {0x88, 0x0B, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
inline constexpr GUID GUID_DDStereoMode = {
    0xF828169C, 0xA8E8, 0x11D2, {0xA1, 0xF2, 0x00, 0xA0, 0xC9, 0x83, 0xEA, 0xF6}};
// The same value as GUID_DDStereoMode, so comparing guidInfo cannot separate the two requests. A
// handler has to look at the data passed with the call.
inline constexpr GUID GUID_GetDriverInfo2 = GUID_DDStereoMode;
inline constexpr GUID GUID_Miscellaneous2Callbacks = {
    0x406B2F00, 0x3E5A, 0x11D1, {0xB6, 0x40, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x6A}};
inline constexpr GUID GUID_NonLocalVidMemCaps = {
    0x86C4FA80, 0x8D84, 0x11D0, {0x94, 0xE8, 0x00, 0xC0, 0x4F, 0xC3, 0x41, 0x37}};
inline constexpr GUID GUID_ZPixelFormats = {
    0x93869880, 0x36CF, 0x11D1, {0x9B, 0x1B, 0x00, 0xAA, 0x00, 0xBB, 0xB8, 0xAE}};
inline constexpr GUID GUID_KernelCallbacks = {
    0x80863800, 0x6B06, 0x11D0, {0x9B, 0x06, 0x00, 0xA0, 0xC9, 0x03, 0xA3, 0xB8}};
// Shares all but Data1 with GUID_KernelCallbacks; one asks for the DDKERNELCAPS record and the
// other for the table.
inline constexpr GUID GUID_KernelCaps = {
    0xFFAA7540, 0x7AA8, 0x11D0, {0x9B, 0x06, 0x00, 0xA0, 0xC9, 0x03, 0xA3, 0xB8}};
inline constexpr GUID GUID_MotionCompCallbacks = {
    0xB1122B40, 0x5DA5, 0x11D1, {0x8F, 0xCF, 0x00, 0xC0, 0x4F, 0xC2, 0x9B, 0x4E}};
inline constexpr GUID GUID_NTCallbacks = {
    0x6FE9ECDE, 0xDF89, 0x11D1, {0x9D, 0xB0, 0x00, 0x60, 0x08, 0x27, 0x71, 0xBA}};
inline constexpr GUID GUID_DDMoreCaps = {
    0x880BAF30, 0xB030, 0x11D0, {0x8E, 0xA7, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
inline constexpr GUID GUID_NTPrivateDriverCaps = {
    0xFAD16A23, 0x7B66, 0x11D2, {0x83, 0xD7, 0x00, 0xC0, 0x4F, 0x7C, 0xE5, 0x8C}};
// The answer is a HEAPALIGNMENT for one heap. Its value and that of GUID_UpdateNonLocalHeap are
// neighbours, ending in 16 and 17 in Data1.
inline constexpr GUID GUID_GetHeapAlignment = {
    0x42E02F16, 0x7B41, 0x11D2, {0x8B, 0xFF, 0x00, 0xA0, 0xC9, 0x83, 0xEA, 0xF6}};
inline constexpr GUID GUID_UpdateNonLocalHeap = {
    0x42E02F17, 0x7B41, 0x11D2, {0x8B, 0xFF, 0x00, 0xA0, 0xC9, 0x83, 0xEA, 0xF6}};

// Used in guidTypeID of DDVIDEOPORTCONNECT. The four types cover the combinations of H and L for
// the two reference signals, and they differ in Data1 alone.
inline constexpr GUID DDVPTYPE_E_HREFH_VREFH = {
    0x54F39980, 0xDA60, 0x11CF, {0x9B, 0x06, 0x00, 0xA0, 0xC9, 0x03, 0xA3, 0xB8}};
inline constexpr GUID DDVPTYPE_E_HREFH_VREFL = {
    0x92783220, 0xDA60, 0x11CF, {0x9B, 0x06, 0x00, 0xA0, 0xC9, 0x03, 0xA3, 0xB8}};
inline constexpr GUID DDVPTYPE_E_HREFL_VREFH = {
    0xA07A02E0, 0xDA60, 0x11CF, {0x9B, 0x06, 0x00, 0xA0, 0xC9, 0x03, 0xA3, 0xB8}};
inline constexpr GUID DDVPTYPE_E_HREFL_VREFL = {
    0xE09C77E0, 0xDA60, 0x11CF, {0x9B, 0x06, 0x00, 0xA0, 0xC9, 0x03, 0xA3, 0xB8}};

// ---------------------------------------------------------------------------------------------
// Video port, kernel interface and allocation constants
// ---------------------------------------------------------------------------------------------

// fpVidMem answers of CreateSurface: let the runtime allocate
#define DDHAL_PLEASEALLOC_BLOCKSIZE 0x00000002

// DD_WAITFORVERTICALBLANKDATA.dwFlags: only test, do not wait
#define DDWAITVB_I_TESTVB 0x80000006

// DDKERNELCAPS.dwCaps
#define DDKERNELCAPS_SKIPFIELDS 0x00000001
// These bits must not be mixed with the DDIRQ_ bits that go in the other word: 0x10 is
// DDKERNELCAPS_FLIPVIDEOPORT here and DDIRQ_VPORT1_VSYNC there.
#define DDKERNELCAPS_AUTOFLIP 0x00000002
#define DDKERNELCAPS_SETSTATE 0x00000004
#define DDKERNELCAPS_LOCK 0x00000008
#define DDKERNELCAPS_FLIPVIDEOPORT 0x00000010
#define DDKERNELCAPS_FLIPOVERLAY 0x00000020
#define DDKERNELCAPS_CAPTURE_SYSMEM 0x00000040
#define DDKERNELCAPS_CAPTURE_NONLOCALVIDMEM 0x00000080
#define DDKERNELCAPS_FIELDPOLARITY 0x00000100
#define DDKERNELCAPS_CAPTURE_INVERTED 0x00000200

// DDKERNELCAPS.dwIRQCaps
#define DDIRQ_DISPLAY_VSYNC 0x00000001
#define DDIRQ_RESERVED1 0x00000002
#define DDIRQ_VPORT0_VSYNC 0x00000004
#define DDIRQ_VPORT0_LINE 0x00000008
// Each port has a pair of bits, and port 1's pair is port 0's shifted left by two: 0x04 and 0x08
// become 0x10 and 0x20.
#define DDIRQ_VPORT1_VSYNC 0x00000010
#define DDIRQ_VPORT1_LINE 0x00000020

// DD_UPDATEVPORTDATA.dwFlags
#define DDRAWI_VPORTSTART 0x0001
#define DDRAWI_VPORTSTOP 0x0002
// A value, not a third bit: 3 is also START and STOP together. Compare the whole field, since
// testing for the start bit alone would also accept an update.
#define DDRAWI_VPORTUPDATE 0x0003

// DDVIDEOPORTCAPS.dwFlags: which fields are valid
#define DDVPD_WIDTH 0x00000001
// A set bit here means that the members are filled in, not that the port has the ability;
// abilities are in dwCaps and dwFX.
#define DDVPD_HEIGHT 0x00000002
#define DDVPD_ID 0x00000004
#define DDVPD_CAPS 0x00000008
#define DDVPD_FX 0x00000010
#define DDVPD_AUTOFLIP 0x00000020
#define DDVPD_ALIGN 0x00000040
#define DDVPD_PREFERREDAUTOFLIP 0x00000080
#define DDVPD_FILTERQUALITY 0x00000100

// DDVIDEOPORTCAPS.dwCaps
#define DDVPCAPS_AUTOFLIP 0x00000001
// Abilities of a port. The matching requests are the DDVP_ bits, which often have other values.
#define DDVPCAPS_INTERLACED 0x00000002
#define DDVPCAPS_NONINTERLACED 0x00000004
#define DDVPCAPS_READBACKFIELD 0x00000008
#define DDVPCAPS_READBACKLINE 0x00000010
#define DDVPCAPS_SHAREABLE 0x00000020
#define DDVPCAPS_SKIPEVENFIELDS 0x00000040
#define DDVPCAPS_SKIPODDFIELDS 0x00000080
#define DDVPCAPS_SYNCMASTER 0x00000100
#define DDVPCAPS_VBISURFACE 0x00000200
#define DDVPCAPS_COLORCONTROL 0x00000400
#define DDVPCAPS_OVERSAMPLEDVBI 0x00000800
#define DDVPCAPS_SYSTEMMEMORY 0x00001000
#define DDVPCAPS_VBIANDVIDEOINDEPENDENT 0x00002000
#define DDVPCAPS_HARDWAREDEINTERLACE 0x00004000

// DDVIDEOPORTCAPS.dwFX
#define DDVPFX_CROPTOPDATA 0x00000001
// CROPX and CROPY are separate abilities, while a request to crop has the one bit DDVP_CROP, with
// the rectangle giving both directions.
#define DDVPFX_CROPX 0x00000002
#define DDVPFX_CROPY 0x00000004
#define DDVPFX_INTERLEAVE 0x00000008
#define DDVPFX_MIRRORLEFTRIGHT 0x00000010
#define DDVPFX_MIRRORUPDOWN 0x00000020
#define DDVPFX_PRESHRINKX 0x00000040
#define DDVPFX_PRESHRINKY 0x00000080
#define DDVPFX_PRESHRINKXB 0x00000100
#define DDVPFX_PRESHRINKYB 0x00000200
#define DDVPFX_PRESHRINKXS 0x00000400
#define DDVPFX_PRESHRINKYS 0x00000800
#define DDVPFX_PRESTRETCHX 0x00001000
#define DDVPFX_PRESTRETCHY 0x00002000
#define DDVPFX_PRESTRETCHXN 0x00004000
#define DDVPFX_PRESTRETCHYN 0x00008000
#define DDVPFX_VBICONVERT 0x00010000
#define DDVPFX_VBINOSCALE 0x00020000
#define DDVPFX_IGNOREVBIXCROP 0x00040000
#define DDVPFX_VBINOINTERLEAVE 0x00080000

// DDVIDEOPORTCONNECT.dwFlags
#define DDVPCONNECT_DOUBLECLOCK 0x00000001
// These bits appear both in the connections a driver offers and in the one chosen when a port is
// created.
#define DDVPCONNECT_VACT 0x00000002
#define DDVPCONNECT_INVERTPOLARITY 0x00000004
#define DDVPCONNECT_DISCARDSVREFDATA 0x00000008
#define DDVPCONNECT_HALFLINE 0x00000010
#define DDVPCONNECT_INTERLACED 0x00000020
#define DDVPCONNECT_SHAREEVEN 0x00000040
#define DDVPCONNECT_SHAREODD 0x00000080

// DDVIDEOPORTINFO.dwVPFlags
#define DDVP_AUTOFLIP 0x00000001
#define DDVP_CONVERT 0x00000002
#define DDVP_CROP 0x00000004
#define DDVP_INTERLEAVE 0x00000008
#define DDVP_MIRRORLEFTRIGHT 0x00000010
#define DDVP_MIRRORUPDOWN 0x00000020
#define DDVP_PRESCALE 0x00000040
// The value is 0x80 here, but 0x40 in DDVPCAPS_SKIPEVENFIELDS, so a request cannot be checked by
// masking it with the capability word.
#define DDVP_SKIPEVENFIELDS 0x00000080
#define DDVP_SKIPODDFIELDS 0x00000100
#define DDVP_SYNCMASTER 0x00000200
// DDVPFX_VBICONVERT is 0x00010000 and this is 0x400; the bits have to be translated one by one.
#define DDVP_VBICONVERT 0x00000400
#define DDVP_VBINOSCALE 0x00000800
#define DDVP_OVERRIDEBOBWEAVE 0x00001000
#define DDVP_IGNOREVBIXCROP 0x00002000
#define DDVP_VBINOINTERLEAVE 0x00004000
#define DDVP_HARDWAREDEINTERLACE 0x00008000

// Bandwidth query (DD_GETVPORTBANDWIDTHDATA.dwFlags, DDVIDEOPORTBANDWIDTH.dwCaps)
#define DDVPB_VIDEOPORT 0x00000001
#define DDVPB_OVERLAY 0x00000002
#define DDVPB_TYPE 0x00000004
// Bits of the reply, with the same numbers as the query bits above. DDVPB_ belongs in the
// request's dwFlags and DDVPBCAPS_ in the reply's dwCaps.
#define DDVPBCAPS_SOURCE 0x00000001
#define DDVPBCAPS_DESTINATION 0x00000002

// Input/output format queries, flips and waits
#define DDVPFORMAT_VIDEO 0x00000001
// The format, target and flip groups agree in using 1 for the picture and 2 for VBI data.
#define DDVPFORMAT_VBI 0x00000002
#define DDVPTARGET_VIDEO 0x00000001
#define DDVPTARGET_VBI 0x00000002
#define DDVPFLIP_VIDEO 0x00000001
#define DDVPFLIP_VBI 0x00000002
#define DDVPWAIT_BEGIN 0x00000001
#define DDVPWAIT_END 0x00000002
// As with DDRAWI_VPORTUPDATE, 3 is a value of its own and not the start and end waits combined.
#define DDVPWAIT_LINE 0x00000003

// DD_GETVPORTSIGNALDATA.dwStatus
#define DDVPSQ_NOSIGNAL 0x00000001
#define DDVPSQ_SIGNALOK 0x00000002

// ---------------------------------------------------------------------------------------------
// Published flags and result codes
// ---------------------------------------------------------------------------------------------

#define DD_OK ((HRESULT)0x00000000)
// A success code, since its top bit is clear. Code that compares with DD_OK takes it for a
// failure, whereas a test for a negative HRESULT does not.
#define DD_FALSE ((HRESULT)0x00000001)
// HRESULT is a signed 32-bit LONG, so the codes from here on are negative. This one and the next
// few have the values of general COM errors; DDERR_INVALIDPARAMS, for example, equals
// E_INVALIDARG.
#define DDERR_UNSUPPORTED ((HRESULT)0x80004001)
#define DDERR_GENERIC ((HRESULT)0x80004005)
#define DDERR_NOTINITIALIZED ((HRESULT)0x800401F0)
#define DDERR_OUTOFMEMORY ((HRESULT)0x8007000E)
#define DDERR_INVALIDPARAMS ((HRESULT)0x80070057)
// From here the upper half is 0x8876 and the lower half is DirectDraw's own error number, here 5.
// Most often it is read in decimal: 0x8876000A is error 10.
#define DDERR_ALREADYINITIALIZED ((HRESULT)0x88760005)
#define DDERR_CANNOTATTACHSURFACE ((HRESULT)0x8876000A)
#define DDERR_CANNOTDETACHSURFACE ((HRESULT)0x88760014)
// Also the usual answer of GetDriverInfo to a GUID the driver does not serve.
#define DDERR_CURRENTLYNOTAVAIL ((HRESULT)0x88760028)
#define DDERR_EXCEPTION ((HRESULT)0x88760037)
#define DDERR_HEIGHTALIGN ((HRESULT)0x8876005A)
#define DDERR_INCOMPATIBLEPRIMARY ((HRESULT)0x8876005F)
#define DDERR_INVALIDCAPS ((HRESULT)0x88760064)
#define DDERR_INVALIDCLIPLIST ((HRESULT)0x8876006E)
#define DDERR_INVALIDMODE ((HRESULT)0x88760078)
#define DDERR_INVALIDOBJECT ((HRESULT)0x88760082)
#define DDERR_INVALIDPIXELFORMAT ((HRESULT)0x88760091)
#define DDERR_INVALIDRECT ((HRESULT)0x88760096)
#define DDERR_LOCKEDSURFACES ((HRESULT)0x887600A0)
#define DDERR_NO3D ((HRESULT)0x887600AA)
#define DDERR_NOALPHAHW ((HRESULT)0x887600B4)
#define DDERR_NOSTEREOHARDWARE ((HRESULT)0x887600B5)
#define DDERR_NOSURFACELEFT ((HRESULT)0x887600B6)
#define DDERR_NOCLIPLIST ((HRESULT)0x887600CD)
#define DDERR_NOCOLORCONVHW ((HRESULT)0x887600D2)
#define DDERR_NOCOOPERATIVELEVELSET ((HRESULT)0x887600D4)
#define DDERR_NOCOLORKEY ((HRESULT)0x887600D7)
#define DDERR_NOCOLORKEYHW ((HRESULT)0x887600DC)
#define DDERR_NODIRECTDRAWSUPPORT ((HRESULT)0x887600DE)
#define DDERR_NOEXCLUSIVEMODE ((HRESULT)0x887600E1)
#define DDERR_NOFLIPHW ((HRESULT)0x887600E6)
#define DDERR_NOGDI ((HRESULT)0x887600F0)
#define DDERR_NOMIRRORHW ((HRESULT)0x887600FA)
#define DDERR_NOTFOUND ((HRESULT)0x887600FF)
#define DDERR_NOOVERLAYHW ((HRESULT)0x88760104)
#define DDERR_OVERLAPPINGRECTS ((HRESULT)0x8876010E)
#define DDERR_NORASTEROPHW ((HRESULT)0x88760118)
#define DDERR_NOROTATIONHW ((HRESULT)0x88760122)
#define DDERR_NOSTRETCHHW ((HRESULT)0x88760136)
#define DDERR_NOT4BITCOLOR ((HRESULT)0x8876013C)
#define DDERR_NOT4BITCOLORINDEX ((HRESULT)0x8876013D)
#define DDERR_NOT8BITCOLOR ((HRESULT)0x88760140)
#define DDERR_NOTEXTUREHW ((HRESULT)0x8876014A)
#define DDERR_NOVSYNCHW ((HRESULT)0x8876014F)
#define DDERR_NOZBUFFERHW ((HRESULT)0x88760154)
#define DDERR_NOZOVERLAYHW ((HRESULT)0x8876015E)
#define DDERR_OUTOFCAPS ((HRESULT)0x88760168)
// Different from DDERR_OUTOFMEMORY, which concerns system memory. After this one a caller may
// still get the surface elsewhere.
#define DDERR_OUTOFVIDEOMEMORY ((HRESULT)0x8876017C)
#define DDERR_OVERLAYCANTCLIP ((HRESULT)0x8876017E)
#define DDERR_OVERLAYCOLORKEYONLYONEACTIVE ((HRESULT)0x88760180)
#define DDERR_PALETTEBUSY ((HRESULT)0x88760183)
#define DDERR_COLORKEYNOTSET ((HRESULT)0x88760190)
#define DDERR_SURFACEALREADYATTACHED ((HRESULT)0x8876019A)
#define DDERR_SURFACEALREADYDEPENDENT ((HRESULT)0x887601A4)
#define DDERR_SURFACEBUSY ((HRESULT)0x887601AE)
#define DDERR_CANTLOCKSURFACE ((HRESULT)0x887601B3)
#define DDERR_SURFACEISOBSCURED ((HRESULT)0x887601B8)
#define DDERR_SURFACELOST ((HRESULT)0x887601C2)
#define DDERR_SURFACENOTATTACHED ((HRESULT)0x887601CC)
#define DDERR_TOOBIGHEIGHT ((HRESULT)0x887601D6)
#define DDERR_TOOBIGSIZE ((HRESULT)0x887601E0)
#define DDERR_TOOBIGWIDTH ((HRESULT)0x887601EA)
#define DDERR_UNSUPPORTEDFORMAT ((HRESULT)0x887601FE)
#define DDERR_UNSUPPORTEDMASK ((HRESULT)0x88760208)
#define DDERR_INVALIDSTREAM ((HRESULT)0x88760209)
// The reply to a scan line query made during vertical blank; it describes a state and is not a
// fault of the device.
#define DDERR_VERTICALBLANKINPROGRESS ((HRESULT)0x88760219)
// Means busy, not broken: the same call may succeed later. Its number is 0x21C, 540 in decimal.
#define DDERR_WASSTILLDRAWING ((HRESULT)0x8876021C)
#define DDERR_DDSCAPSCOMPLEXREQUIRED ((HRESULT)0x8876021E)
#define DDERR_XALIGN ((HRESULT)0x88760230)
#define DDERR_INVALIDDIRECTDRAWGUID ((HRESULT)0x88760231)
#define DDERR_DIRECTDRAWALREADYCREATED ((HRESULT)0x88760232)
#define DDERR_NODIRECTDRAWHW ((HRESULT)0x88760233)
#define DDERR_PRIMARYSURFACEALREADYEXISTS ((HRESULT)0x88760234)
#define DDERR_NOEMULATION ((HRESULT)0x88760235)
#define DDERR_REGIONTOOSMALL ((HRESULT)0x88760236)
#define DDERR_CLIPPERISUSINGHWND ((HRESULT)0x88760237)
#define DDERR_NOCLIPPERATTACHED ((HRESULT)0x88760238)
#define DDERR_NOHWND ((HRESULT)0x88760239)
#define DDERR_HWNDSUBCLASSED ((HRESULT)0x8876023A)
#define DDERR_HWNDALREADYSET ((HRESULT)0x8876023B)
#define DDERR_NOPALETTEATTACHED ((HRESULT)0x8876023C)
#define DDERR_NOPALETTEHW ((HRESULT)0x8876023D)
#define DDERR_BLTFASTCANTCLIP ((HRESULT)0x8876023E)
#define DDERR_NOBLTHW ((HRESULT)0x8876023F)
#define DDERR_NODDROPSHW ((HRESULT)0x88760240)
#define DDERR_OVERLAYNOTVISIBLE ((HRESULT)0x88760241)
#define DDERR_NOOVERLAYDEST ((HRESULT)0x88760242)
#define DDERR_INVALIDPOSITION ((HRESULT)0x88760243)
#define DDERR_NOTAOVERLAYSURFACE ((HRESULT)0x88760244)
#define DDERR_EXCLUSIVEMODEALREADYSET ((HRESULT)0x88760245)
#define DDERR_NOTFLIPPABLE ((HRESULT)0x88760246)
#define DDERR_CANTDUPLICATE ((HRESULT)0x88760247)
#define DDERR_NOTLOCKED ((HRESULT)0x88760248)
#define DDERR_CANTCREATEDC ((HRESULT)0x88760249)
#define DDERR_NODC ((HRESULT)0x8876024A)
#define DDERR_WRONGMODE ((HRESULT)0x8876024B)
#define DDERR_IMPLICITLYCREATED ((HRESULT)0x8876024C)
#define DDERR_NOTPALETTIZED ((HRESULT)0x8876024D)
#define DDERR_UNSUPPORTEDMODE ((HRESULT)0x8876024E)
#define DDERR_NOMIPMAPHW ((HRESULT)0x8876024F)
#define DDERR_INVALIDSURFACETYPE ((HRESULT)0x88760250)
#define DDERR_NOOPTIMIZEHW ((HRESULT)0x88760258)
#define DDERR_NOTLOADED ((HRESULT)0x88760259)
#define DDERR_NOFOCUSWINDOW ((HRESULT)0x8876025A)
#define DDERR_NOTONMIPMAPSUBLEVEL ((HRESULT)0x8876025B)
#define DDERR_DCALREADYCREATED ((HRESULT)0x8876026C)
#define DDERR_NONONLOCALVIDMEM ((HRESULT)0x88760276)
#define DDERR_CANTPAGELOCK ((HRESULT)0x88760280)
#define DDERR_CANTPAGEUNLOCK ((HRESULT)0x88760294)
#define DDERR_NOTPAGELOCKED ((HRESULT)0x887602A8)
#define DDERR_MOREDATA ((HRESULT)0x887602B2)
#define DDERR_EXPIRED ((HRESULT)0x887602B3)
#define DDERR_TESTFINISHED ((HRESULT)0x887602B4)
#define DDERR_NEWMODE ((HRESULT)0x887602B5)
#define DDERR_D3DNOTINITIALIZED ((HRESULT)0x887602B6)
#define DDERR_VIDEONOTACTIVE ((HRESULT)0x887602B7)
#define DDERR_NOMONITORINFORMATION ((HRESULT)0x887602B8)
#define DDERR_NODRIVERSUPPORT ((HRESULT)0x887602B9)
#define DDERR_DEVICEDOESNTOWNSURFACE ((HRESULT)0x887602BB)

// Bits for dwFlags of DD_BLTDATA. Several of them only say that a member of DDBLTFX is filled in,
// so flag and member must be set together.
#define DDBLT_ALPHADEST 1
#define DDBLT_ALPHADESTCONSTOVERRIDE 2
#define DDBLT_ALPHADESTNEG 4
// Shares the value 4 with DDBLT_ALPHADESTNEG. DDBLT_EXTENDED_FLAGS tells which reading applies, so
// look at that bit first.
#define DDBLT_EXTENDED_LINEAR_CONTENT 4
#define DDBLT_ALPHADESTSURFACEOVERRIDE 8
#define DDBLT_ALPHAEDGEBLEND 0x10
#define DDBLT_ALPHASRC 0x20
#define DDBLT_ALPHASRCCONSTOVERRIDE 0x40
#define DDBLT_ALPHASRCNEG 0x80
#define DDBLT_ALPHASRCSURFACEOVERRIDE 0x100
#define DDBLT_ASYNC 0x200
#define DDBLT_COLORFILL 0x400
#define DDBLT_DDFX 0x800
#define DDBLT_DDROPS 0x1000
#define DDBLT_KEYDEST 0x2000
// The key comes from the effects record, whereas DDBLT_KEYDEST uses the one stored with the
// surface. The source pair below works the same way.
#define DDBLT_KEYDESTOVERRIDE 0x4000
#define DDBLT_KEYSRC 0x8000
#define DDBLT_KEYSRCOVERRIDE 0x00010000
#define DDBLT_ROP 0x00020000
#define DDBLT_ROTATIONANGLE 0x00040000
#define DDBLT_ZBUFFER 0x00080000
#define DDBLT_ZBUFFERDESTCONSTOVERRIDE 0x00100000
#define DDBLT_ZBUFFERDESTOVERRIDE 0x00200000
#define DDBLT_ZBUFFERSRCCONSTOVERRIDE 0x00400000
#define DDBLT_ZBUFFERSRCOVERRIDE 0x00800000
// Waiting is asked for here and refused with DDBLT_DONOTWAIT, a separate bit and not merely the
// absence of this one.
#define DDBLT_WAIT 0x01000000
#define DDBLT_DEPTHFILL 0x02000000
#define DDBLT_DONOTWAIT 0x08000000
#define DDBLT_PRESENTATION 0x10000000
#define DDBLT_LAST_PRESENTATION 0x20000000
#define DDBLT_EXTENDED_FLAGS 0x40000000

// Zero, so it cannot be tested with a mask; no colour key means that both key bits are clear.
#define DDBLTFAST_NOCOLORKEY 0
#define DDBLTFAST_SRCCOLORKEY 1
#define DDBLTFAST_DESTCOLORKEY 2
#define DDBLTFAST_WAIT 0x10
#define DDBLTFAST_DONOTWAIT 0x20

#define DDBLTFX_ARITHSTRETCHY 1
#define DDBLTFX_MIRRORLEFTRIGHT 2
#define DDBLTFX_MIRRORUPDOWN 4
#define DDBLTFX_NOTEARING 8
// The rotations are not in order of angle: 180 is 0x10, 270 is 0x20 and 90 is 0x40.
#define DDBLTFX_ROTATE180 0x10
#define DDBLTFX_ROTATE270 0x20
#define DDBLTFX_ROTATE90 0x40
#define DDBLTFX_ZBUFFERRANGE 0x80
#define DDBLTFX_ZBUFFERBASEDEST 0x100

// Bits for dwCaps of DDNTCORECAPS.
#define DDCAPS_3D 1
#define DDCAPS_ALIGNBOUNDARYDEST 2
#define DDCAPS_ALIGNSIZEDEST 4
#define DDCAPS_ALIGNBOUNDARYSRC 8
#define DDCAPS_ALIGNSIZESRC 0x10
#define DDCAPS_ALIGNSTRIDE 0x20
#define DDCAPS_BLT 0x40
#define DDCAPS_BLTQUEUE 0x80
#define DDCAPS_BLTFOURCC 0x100
#define DDCAPS_BLTSTRETCH 0x200
#define DDCAPS_GDI 0x400
#define DDCAPS_OVERLAY 0x800
#define DDCAPS_OVERLAYCANTCLIP 0x1000
#define DDCAPS_OVERLAYFOURCC 0x2000
#define DDCAPS_OVERLAYSTRETCH 0x4000
#define DDCAPS_PALETTE 0x8000
#define DDCAPS_PALETTEVSYNC 0x00010000
#define DDCAPS_READSCANLINE 0x00020000
#define DDCAPS_STEREOVIEW 0x00040000
#define DDCAPS_VBI 0x00080000
#define DDCAPS_ZBLTS 0x00100000
#define DDCAPS_ZOVERLAYS 0x00200000
#define DDCAPS_COLORKEY 0x00400000
#define DDCAPS_ALPHA 0x00800000
#define DDCAPS_COLORKEYHWASSIST 0x01000000
#define DDCAPS_NOHARDWARE 0x02000000
#define DDCAPS_BLTCOLORFILL 0x04000000
#define DDCAPS_BANKSWITCHED 0x08000000
#define DDCAPS_BLTDEPTHFILL 0x10000000
#define DDCAPS_CANCLIP 0x20000000
#define DDCAPS_CANCLIPSTRETCHED 0x40000000
// Bit 31. The literal is unsigned, so it fits a DWORD but would turn negative when stored in a
// LONG.
#define DDCAPS_CANBLTSYSMEM 0x80000000

#define DDCAPS2_CERTIFIED 1
#define DDCAPS2_NO2DDURING3DSCENE 2
// Goes together with a nonzero dwMaxVideoPorts, the member that gives the number of ports.
#define DDCAPS2_VIDEOPORT 4
#define DDCAPS2_AUTOFLIPOVERLAY 8
#define DDCAPS2_CANBOBINTERLEAVED 0x10
#define DDCAPS2_CANBOBNONINTERLEAVED 0x20
#define DDCAPS2_COLORCONTROLOVERLAY 0x40
#define DDCAPS2_COLORCONTROLPRIMARY 0x80
#define DDCAPS2_CANDROPZ16BIT 0x100
#define DDCAPS2_NONLOCALVIDMEM 0x200
// Says that the separate capability record for nonlocal memory can be fetched;
// DDCAPS2_NONLOCALVIDMEM says only that such memory is supported.
#define DDCAPS2_NONLOCALVIDMEMCAPS 0x400
#define DDCAPS2_NOPAGELOCKREQUIRED 0x800
#define DDCAPS2_WIDESURFACES 0x1000
#define DDCAPS2_CANFLIPODDEVEN 0x2000
#define DDCAPS2_CANBOBHARDWARE 0x4000
#define DDCAPS2_COPYFOURCC 0x8000
#define DDCAPS2_PRIMARYGAMMA 0x00020000
#define DDCAPS2_CANRENDERWINDOWED 0x00080000
#define DDCAPS2_CANCALIBRATEGAMMA 0x00100000
#define DDCAPS2_FLIPINTERVAL 0x00200000
#define DDCAPS2_FLIPNOVSYNC 0x00400000
#define DDCAPS2_CANMANAGETEXTURE 0x00800000
#define DDCAPS2_TEXMANINNONLOCALVIDMEM 0x01000000
#define DDCAPS2_STEREO 0x02000000
#define DDCAPS2_SYSTONONLOCAL_AS_SYSTOLOCAL 0x04000000

// Marks the key as a range from low to high. It is combined with one of the bits below, which name
// the key that is meant.
#define DDCKEY_COLORSPACE 1
#define DDCKEY_DESTBLT 2
#define DDCKEY_DESTOVERLAY 4
#define DDCKEY_SRCBLT 8
#define DDCKEY_SRCOVERLAY 0x10

// Abilities, numbered differently from the DDCKEY_ bits that choose a key: a source blit key is 8
// there and 0x200 here.
#define DDCKEYCAPS_DESTBLT 1
#define DDCKEYCAPS_DESTBLTCLRSPACE 2
#define DDCKEYCAPS_DESTBLTCLRSPACEYUV 4
#define DDCKEYCAPS_DESTBLTYUV 8
#define DDCKEYCAPS_DESTOVERLAY 0x10
#define DDCKEYCAPS_DESTOVERLAYCLRSPACE 0x20
#define DDCKEYCAPS_DESTOVERLAYCLRSPACEYUV 0x40
#define DDCKEYCAPS_DESTOVERLAYONEACTIVE 0x80
#define DDCKEYCAPS_DESTOVERLAYYUV 0x100
#define DDCKEYCAPS_SRCBLT 0x200
#define DDCKEYCAPS_SRCBLTCLRSPACE 0x400
#define DDCKEYCAPS_SRCBLTCLRSPACEYUV 0x800
#define DDCKEYCAPS_SRCBLTYUV 0x1000
#define DDCKEYCAPS_SRCOVERLAY 0x2000
#define DDCKEYCAPS_SRCOVERLAYCLRSPACE 0x4000
#define DDCKEYCAPS_SRCOVERLAYCLRSPACEYUV 0x8000
#define DDCKEYCAPS_SRCOVERLAYONEACTIVE 0x00010000
#define DDCKEYCAPS_SRCOVERLAYYUV 0x00020000
#define DDCKEYCAPS_NOCOSTOVERLAY 0x00040000

// The bits follow the order of the values in DDCOLORCONTROL: bit n stands for the LONG number n
// after dwFlags, so 0x20 is lGamma.
#define DDCOLOR_BRIGHTNESS 1
#define DDCOLOR_CONTRAST 2
#define DDCOLOR_HUE 4
#define DDCOLOR_SATURATION 8
#define DDCOLOR_SHARPNESS 0x10
#define DDCOLOR_GAMMA 0x20
#define DDCOLOR_COLORENABLE 0x40

#define DDFLIP_WAIT 1
#define DDFLIP_EVEN 2
#define DDFLIP_ODD 4
#define DDFLIP_NOVSYNC 8
#define DDFLIP_STEREO 0x10
#define DDFLIP_DONOTWAIT 0x20
// The interval is a number in the top byte, not a bit: 0x03000000 also contains the bit of
// INTERVAL2. Take it out with a shift by 24, which gives 2, 3 or 4.
#define DDFLIP_INTERVAL2 0x02000000
#define DDFLIP_INTERVAL3 0x03000000
#define DDFLIP_INTERVAL4 0x04000000

#define DDFXALPHACAPS_BLTALPHAEDGEBLEND 1
#define DDFXALPHACAPS_BLTALPHAPIXELS 2
#define DDFXALPHACAPS_BLTALPHAPIXELSNEG 4
#define DDFXALPHACAPS_BLTALPHASURFACES 8
#define DDFXALPHACAPS_BLTALPHASURFACESNEG 0x10
// The overlay bits repeat the five blit bits above, shifted left by five: 1 becomes 0x20 and 0x10
// becomes 0x200.
#define DDFXALPHACAPS_OVERLAYALPHAEDGEBLEND 0x20
#define DDFXALPHACAPS_OVERLAYALPHAPIXELS 0x40
#define DDFXALPHACAPS_OVERLAYALPHAPIXELSNEG 0x80
#define DDFXALPHACAPS_OVERLAYALPHASURFACES 0x100
#define DDFXALPHACAPS_OVERLAYALPHASURFACESNEG 0x200

#define DDFXCAPS_BLTALPHA 1
#define DDFXCAPS_OVERLAYALPHA 4
// A trailing N marks the weaker form of an ability, stretching or shrinking by whole factors only.
#define DDFXCAPS_OVERLAYARITHSTRETCHYN 8
#define DDFXCAPS_BLTARITHSTRETCHYN 0x10
#define DDFXCAPS_BLTARITHSTRETCHY 0x20
#define DDFXCAPS_BLTMIRRORLEFTRIGHT 0x40
#define DDFXCAPS_BLTMIRRORUPDOWN 0x80
#define DDFXCAPS_BLTROTATION 0x100
#define DDFXCAPS_BLTROTATION90 0x200
#define DDFXCAPS_BLTSHRINKX 0x400
#define DDFXCAPS_BLTSHRINKXN 0x800
#define DDFXCAPS_BLTSHRINKY 0x1000
#define DDFXCAPS_BLTSHRINKYN 0x2000
#define DDFXCAPS_BLTSTRETCHX 0x4000
#define DDFXCAPS_BLTSTRETCHXN 0x8000
#define DDFXCAPS_BLTSTRETCHY 0x00010000
#define DDFXCAPS_BLTSTRETCHYN 0x00020000
#define DDFXCAPS_OVERLAYARITHSTRETCHY 0x00040000
// Another name for the value of DDFXCAPS_OVERLAYARITHSTRETCHY, so a driver cannot report one
// without the other.
#define DDFXCAPS_OVERLAYFILTER 0x00040000
#define DDFXCAPS_OVERLAYSHRINKX 0x00080000
#define DDFXCAPS_OVERLAYSHRINKXN 0x00100000
#define DDFXCAPS_OVERLAYSHRINKY 0x00200000
#define DDFXCAPS_OVERLAYSHRINKYN 0x00400000
#define DDFXCAPS_OVERLAYSTRETCHX 0x00800000
#define DDFXCAPS_OVERLAYSTRETCHXN 0x01000000
#define DDFXCAPS_OVERLAYSTRETCHY 0x02000000
#define DDFXCAPS_OVERLAYSTRETCHYN 0x04000000
#define DDFXCAPS_OVERLAYMIRRORLEFTRIGHT 0x08000000
#define DDFXCAPS_OVERLAYMIRRORUPDOWN 0x10000000

// The two questions are separate: a driver with a queue may accept a new blit long before the
// earlier ones are done.
#define DDGBS_CANBLT 1
#define DDGBS_ISBLTDONE 2

#define DDGFS_CANFLIP 1
#define DDGFS_ISFLIPDONE 2

// This block is ordered by value and mixes the flags of several tables with the return codes. The
// prefix tells where a name belongs, since 1 alone appears here under many names.
#define DDHAL_DRIVER_NOTHANDLED 0
#define DDHAL_CB32_DESTROYDRIVER 1
#define DDHAL_COLOR_COLORCONTROL 1
// The runtime then takes the result from ddRVal. With DDHAL_DRIVER_NOTHANDLED it does not count on
// the driver having done anything.
#define DDHAL_DRIVER_HANDLED 1
#define DDHAL_KERNEL_SYNCSURFACEDATA 1
#define DDHAL_MISC2CB32_ALPHABLT 1
#define DDHAL_MISCCB32_GETAVAILDRIVERMEMORY 1
#define DDHAL_NTCB32_FREEDRIVERMEMORY 1
#define DDHAL_PALCB32_DESTROYPALETTE 1
#define DDHAL_SURFCB32_DESTROYSURFACE 1
#define DDHAL_VPORT32_CANCREATEVIDEOPORT 1
#define DDHAL_CB32_CREATESURFACE 2
#define DDHAL_DRIVER_NOCKEYHW 2
#define DDHAL_KERNEL_SYNCVIDEOPORTDATA 2
#define DDHAL_MISC2CB32_CREATESURFACEEX 2
// A bit without a slot in the DD_MISCELLANEOUSCALLBACKS declared above, as are the two later
// DDHAL_MISCCB32_ bits.
#define DDHAL_MISCCB32_UPDATENONLOCALHEAP 2
#define DDHAL_NTCB32_SETEXCLUSIVEMODE 2
#define DDHAL_PALCB32_SETENTRIES 2
#define DDHAL_SURFCB32_FLIP 2
#define DDHAL_VPORT32_CREATEVIDEOPORT 2
#define DDHAL_CB32_SETCOLORKEY 4
#define DDHAL_MISC2CB32_GETDRIVERSTATE 4
#define DDHAL_MISCCB32_GETHEAPALIGNMENT 4
#define DDHAL_NTCB32_FLIPTOGDISURFACE 4
#define DDHAL_SURFCB32_SETCLIPLIST 4
#define DDHAL_VPORT32_FLIP 4
#define DDHAL_CB32_SETMODE 8
#define DDHAL_MISC2CB32_DESTROYDDLOCAL 8
#define DDHAL_MISCCB32_GETSYSMEMBLTSTATUS 8
#define DDHAL_SURFCB32_LOCK 8
#define DDHAL_VPORT32_GETBANDWIDTH 8
#define DDHAL_CB32_WAITFORVERTICALBLANK 0x10
#define DDHAL_SURFCB32_UNLOCK 0x10
#define DDHAL_VPORT32_GETINPUTFORMATS 0x10
#define DDHAL_CB32_CANCREATESURFACE 0x20
#define DDHAL_SURFCB32_BLT 0x20
#define DDHAL_VPORT32_GETOUTPUTFORMATS 0x20
#define DDHAL_CB32_CREATEPALETTE 0x40
#define DDHAL_SURFCB32_SETCOLORKEY 0x40
#define DDHAL_CB32_GETSCANLINE 0x80
#define DDHAL_SURFCB32_ADDATTACHEDSURFACE 0x80
// One step is left out after 0x20 because the reserved slot of the port table lies between.
#define DDHAL_VPORT32_GETFIELD 0x80
// DD_CALLBACKS above has no slot for this bit; the exclusive-mode callback is in DD_NTCALLBACKS
// under DDHAL_NTCB32_SETEXCLUSIVEMODE.
#define DDHAL_CB32_SETEXCLUSIVEMODE 0x100
#define DDHAL_SURFCB32_GETBLTSTATUS 0x100
#define DDHAL_VPORT32_GETLINE 0x100
#define DDHAL_CB32_FLIPTOGDISURFACE 0x200
#define DDHAL_SURFCB32_GETFLIPSTATUS 0x200
#define DDHAL_VPORT32_GETCONNECT 0x200
#define DDHAL_SURFCB32_UPDATEOVERLAY 0x400
#define DDHAL_VPORT32_DESTROY 0x400
#define DDHAL_SURFCB32_SETOVERLAYPOSITION 0x800
#define DDHAL_VPORT32_GETFLIPSTATUS 0x800
#define DDHAL_SURFCB32_RESERVED4 0x1000
#define DDHAL_VPORT32_UPDATE 0x1000
#define DDHAL_SURFCB32_SETPALETTE 0x2000
#define DDHAL_VPORT32_WAITFORSYNC 0x2000
#define DDHAL_VPORT32_GETSIGNALSTATUS 0x4000
#define DDHAL_VPORT32_COLORCONTROL 0x8000
#define DDHAL_CB32_MAPMEMORY 0x80000000

#define DDHALINFO_ISPRIMARYDISPLAY 1
#define DDHALINFO_MODEXILLEGAL 2
// Set this along with the GetDriverInfo pointer in DD_HALINFO, or the pointer is not used.
#define DDHALINFO_GETDRIVERINFOSET 4

// Zero, the default meaning of a lock, and so not something a mask can find.
#define DDLOCK_SURFACEMEMORYPTR 0
#define DDLOCK_WAIT 1
#define DDLOCK_EVENT 2
#define DDLOCK_READONLY 0x10
#define DDLOCK_WRITEONLY 0x20
#define DDLOCK_NOSYSLOCK 0x800
#define DDLOCK_NOOVERWRITE 0x1000
#define DDLOCK_DISCARDCONTENTS 0x2000
// The same bit as DDLOCK_DISCARDCONTENTS: the old contents are not needed, so other memory may
// take their place.
#define DDLOCK_OKTOSWAP 0x2000
#define DDLOCK_DONOTWAIT 0x4000
#define DDLOCK_HASVOLUMETEXTUREBOXRECT 0x8000
#define DDLOCK_NODIRTYUPDATE 0x00010000

#define DDOVER_ALPHADEST 1
#define DDOVER_ALPHADESTCONSTOVERRIDE 2
#define DDOVER_ALPHADESTNEG 4
#define DDOVER_ALPHADESTSURFACEOVERRIDE 8
#define DDOVER_ALPHAEDGEBLEND 0x10
#define DDOVER_ALPHASRC 0x20
#define DDOVER_ALPHASRCCONSTOVERRIDE 0x40
#define DDOVER_ALPHASRCNEG 0x80
#define DDOVER_ALPHASRCSURFACEOVERRIDE 0x100
// Hiding and showing have a bit each. A call with neither of them changes an overlay without
// changing whether it is visible.
#define DDOVER_HIDE 0x200
#define DDOVER_KEYDEST 0x400
#define DDOVER_KEYDESTOVERRIDE 0x800
#define DDOVER_KEYSRC 0x1000
#define DDOVER_KEYSRCOVERRIDE 0x2000
#define DDOVER_SHOW 0x4000
#define DDOVER_ADDDIRTYRECT 0x8000
#define DDOVER_REFRESHDIRTYRECTS 0x00010000
#define DDOVER_REFRESHALL 0x00020000
#define DDOVER_DDFX 0x00080000
#define DDOVER_AUTOFLIP 0x00100000
#define DDOVER_BOB 0x00200000
#define DDOVER_OVERRIDEBOBWEAVE 0x00400000
#define DDOVER_INTERLEAVED 0x00800000
#define DDOVER_BOBHARDWARE 0x01000000
#define DDOVER_ARGBSCALEFACTORS 0x02000000
#define DDOVER_DEGRADEARGBSCALING 0x04000000

// The three values equal the first three DDBLTFX_ bits, though they are used in dwDDFX of
// DDOVERLAYFX.
#define DDOVERFX_ARITHSTRETCHY 1
#define DDOVERFX_MIRRORLEFTRIGHT 2
#define DDOVERFX_MIRRORUPDOWN 4

// The index sizes are spread out: 4 and 8 bits are 1 and 4, while 1 and 2 bits are 0x100 and
// 0x200.
#define DDPCAPS_4BIT 1
#define DDPCAPS_8BITENTRIES 2
#define DDPCAPS_8BIT 4
#define DDPCAPS_INITIALIZE 8
#define DDPCAPS_PRIMARYSURFACE 0x10
#define DDPCAPS_PRIMARYSURFACELEFT 0x20
#define DDPCAPS_ALLOW256 0x40
#define DDPCAPS_VSYNC 0x80
#define DDPCAPS_1BIT 0x100
#define DDPCAPS_2BIT 0x200
#define DDPCAPS_ALPHA 0x400

#define DDPF_ALPHAPIXELS 1
#define DDPF_ALPHA 2
// With this bit dwFourCC names the format, and the colour masks do not describe it.
#define DDPF_FOURCC 4
#define DDPF_PALETTEINDEXED4 8
#define DDPF_PALETTEINDEXEDTO8 0x10
// Usually set along with DDPF_RGB for 8-bit surfaces, so test for the palette bit before taking
// the masks as valid.
#define DDPF_PALETTEINDEXED8 0x20
#define DDPF_RGB 0x40
#define DDPF_COMPRESSED 0x80
#define DDPF_RGBTOYUV 0x100
#define DDPF_YUV 0x200
#define DDPF_ZBUFFER 0x400
#define DDPF_PALETTEINDEXED1 0x800
#define DDPF_PALETTEINDEXED2 0x1000
#define DDPF_ZPIXELS 0x2000
#define DDPF_STENCILBUFFER 0x4000
#define DDPF_ALPHAPREMULT 0x8000
#define DDPF_LUMINANCE 0x00020000
#define DDPF_BUMPLUMINANCE 0x00040000
#define DDPF_BUMPDUDV 0x00080000

#define DDSCAPS_RESERVED1 1
#define DDSCAPS_ALPHA 2
#define DDSCAPS_BACKBUFFER 4
#define DDSCAPS_COMPLEX 8
#define DDSCAPS_FLIP 0x10
#define DDSCAPS_FRONTBUFFER 0x20
#define DDSCAPS_OFFSCREENPLAIN 0x40
#define DDSCAPS_OVERLAY 0x80
#define DDSCAPS_PALETTE 0x100
#define DDSCAPS_PRIMARYSURFACE 0x200
#define DDSCAPS_PRIMARYSURFACELEFT 0x400
// System and video memory are separate bits, so a request may leave both clear and have no
// preference.
#define DDSCAPS_SYSTEMMEMORY 0x800
#define DDSCAPS_TEXTURE 0x1000
#define DDSCAPS_3DDEVICE 0x2000
#define DDSCAPS_VIDEOMEMORY 0x4000
#define DDSCAPS_VISIBLE 0x8000
#define DDSCAPS_WRITEONLY 0x00010000
#define DDSCAPS_ZBUFFER 0x00020000
#define DDSCAPS_OWNDC 0x00040000
#define DDSCAPS_LIVEVIDEO 0x00080000
#define DDSCAPS_HWCODEC 0x00100000
#define DDSCAPS_MODEX 0x00200000
#define DDSCAPS_MIPMAP 0x00400000
#define DDSCAPS_RESERVED2 0x00800000
#define DDSCAPS_ALLOCONLOAD 0x04000000
#define DDSCAPS_VIDEOPORT 0x08000000
// Local and nonlocal refine DDSCAPS_VIDEOMEMORY: on the adapter itself, or in memory reached over
// the bus.
#define DDSCAPS_LOCALVIDMEM 0x10000000
#define DDSCAPS_NONLOCALVIDMEM 0x20000000
#define DDSCAPS_STANDARDVGAMODE 0x40000000
#define DDSCAPS_OPTIMIZED 0x80000000

// For the second capability word. The numbers overlap with the DDSCAPS_ bits: 4 is a hint here and
// a back buffer there.
#define DDSCAPS2_HARDWAREDEINTERLACE 2
#define DDSCAPS2_HINTDYNAMIC 4
#define DDSCAPS2_HINTSTATIC 8
#define DDSCAPS2_TEXTUREMANAGE 0x10
#define DDSCAPS2_RESERVED1 0x20
#define DDSCAPS2_RESERVED2 0x40
#define DDSCAPS2_OPAQUE 0x80
#define DDSCAPS2_HINTANTIALIASING 0x100
#define DDSCAPS2_CUBEMAP 0x200
#define DDSCAPS2_CUBEMAP_POSITIVEX 0x400
#define DDSCAPS2_CUBEMAP_NEGATIVEX 0x800
#define DDSCAPS2_CUBEMAP_POSITIVEY 0x1000
#define DDSCAPS2_CUBEMAP_NEGATIVEY 0x2000
#define DDSCAPS2_CUBEMAP_POSITIVEZ 0x4000
#define DDSCAPS2_CUBEMAP_NEGATIVEZ 0x8000
// The six face bits together, 0x400 to 0x8000. DDSCAPS2_CUBEMAP itself is 0x200 and is not
// included, so a full cube map needs both.
#define DDSCAPS2_CUBEMAP_ALLFACES 0xFC00
#define DDSCAPS2_MIPMAPSUBLEVEL 0x00010000
#define DDSCAPS2_D3DTEXTUREMANAGE 0x00020000
#define DDSCAPS2_DONOTPERSIST 0x00040000
#define DDSCAPS2_STEREOSURFACELEFT 0x00080000
#define DDSCAPS2_VOLUME 0x00200000
#define DDSCAPS2_NOTUSERLOCKABLE 0x00400000
#define DDSCAPS2_POINTS 0x00800000
#define DDSCAPS2_RTPATCHES 0x01000000
#define DDSCAPS2_NPATCHES 0x02000000
#define DDSCAPS2_RESERVED3 0x04000000
#define DDSCAPS2_DISCARDBACKBUFFER 0x10000000
#define DDSCAPS2_ENABLEALPHACHANNEL 0x20000000
#define DDSCAPS2_EXTENDEDFORMATPRIMARY 0x40000000
#define DDSCAPS2_ADDITIONALPRIMARY 0x80000000

// The low byte holds two numbers: the sample count in the lower five bits and the quality in the
// upper three. For 0x44 the mask 0x1F gives 4, and 0x44 & 0xE0 shifted right by 5 gives 2.
#define DDSCAPS3_MULTISAMPLE_QUALITY_SHIFT 5
#define DDSCAPS3_MULTISAMPLE_MASK 0x1F
#define DDSCAPS3_MULTISAMPLE_QUALITY_MASK 0xE0
#define DDSCAPS3_RESERVED1 0x100
#define DDSCAPS3_RESERVED2 0x200
#define DDSCAPS3_LIGHTWEIGHTMIPMAP 0x400
#define DDSCAPS3_AUTOGENMIPMAP 0x800
#define DDSCAPS3_DMAP 0x1000
#define DDSCAPS3_CREATESHAREDRESOURCE 0x2000
#define DDSCAPS3_READONLYRESOURCE 0x4000
#define DDSCAPS3_OPENSHAREDRESOURCE 0x8000

// Bits for dwFlags of the surface descriptions. A writer sets the bit along with the member, and a
// reader tests it first.
#define DDSD_CAPS 1
#define DDSD_HEIGHT 2
#define DDSD_WIDTH 4
#define DDSD_PITCH 8
#define DDSD_BACKBUFFERCOUNT 0x20
#define DDSD_ZBUFFERBITDEPTH 0x40
#define DDSD_ALPHABITDEPTH 0x80
#define DDSD_LPSURFACE 0x800
#define DDSD_PIXELFORMAT 0x1000
#define DDSD_CKDESTOVERLAY 0x2000
#define DDSD_CKDESTBLT 0x4000
#define DDSD_CKSRCOVERLAY 0x8000
#define DDSD_CKSRCBLT 0x00010000
#define DDSD_MIPMAPCOUNT 0x00020000
#define DDSD_REFRESHRATE 0x00040000
#define DDSD_LINEARSIZE 0x00080000
#define DDSD_TEXTURESTAGE 0x00100000
#define DDSD_FVF 0x00200000
#define DDSD_SRCVBHANDLE 0x00400000
#define DDSD_DEPTH 0x00800000
// Not simply the names above combined: bit 0 is clear, so DDSD_CAPS has to be added where the
// capabilities are wanted too.
#define DDSD_ALL 0x00FFF9EE

#define DDSVCAPS_RESERVED1 1
#define DDSVCAPS_RESERVED2 2
#define DDSVCAPS_RESERVED3 4
#define DDSVCAPS_RESERVED4 8
#define DDSVCAPS_STEREOSEQUENTIAL 0x10

// One of these asks for a wait, while DDWAITVB_I_TESTVB above only asks for the present state.
#define DDWAITVB_BLOCKBEGIN 1
#define DDWAITVB_BLOCKBEGINEVENT 2
#define DDWAITVB_BLOCKEND 4

#define HEAPALIASINFO_MAPPEDREAL 1
#define HEAPALIASINFO_MAPPEDDUMMY 2

#define SURFACEALIGN_DISCARDABLE 1

#define VIDMEM_ISLINEAR 1
#define VIDMEM_ISRECTANGULAR 2
// From here the values part from the VMEMHEAP_ flags: 1 and 2 mean linear and rectangular in both
// sets, but 4 is VMEMHEAP_ALIGNMENT there. The words cannot be copied whole.
#define VIDMEM_ISHEAP 4
#define VIDMEM_ISNONLOCAL 8
#define VIDMEM_ISWC 0x10
#define VIDMEM_HEAPDISABLED 0x20

#define VMEMHEAP_LINEAR 1
#define VMEMHEAP_RECTANGULAR 2
#define VMEMHEAP_ALIGNMENT 4

// ---------------------------------------------------------------------------------------------
// Layout checks
// ---------------------------------------------------------------------------------------------

// Records without pointers have the published byte counts on every host.
static_assert(sizeof(GUID) == 16, "GUID");
// Eight DWORDs. The record is embedded in surface descriptions and in VIDEOMEMORYINFO, so a change
// here would move members in all of them.
static_assert(sizeof(DDPIXELFORMAT) == 32, "DDPIXELFORMAT");
static_assert(sizeof(DDSCAPS) == 4, "DDSCAPS");
static_assert(sizeof(DDSCAPS2) == 16, "DDSCAPS2");
static_assert(sizeof(DDSCAPSEX) == 12, "DDSCAPSEX");
static_assert(sizeof(DDCOLORKEY) == 8, "DDCOLORKEY");
static_assert(sizeof(DDARGB) == 4, "DDARGB");
static_assert(sizeof(DDRGBA) == 4, "DDRGBA");
static_assert(sizeof(DDCOLORCONTROL) == 40, "DDCOLORCONTROL");
static_assert(sizeof(DDGAMMARAMP) == 1536, "DDGAMMARAMP");
static_assert(sizeof(SURFACEALIGNMENT) == 16, "SURFACEALIGNMENT");
static_assert(sizeof(HEAPALIGNMENT) == 124, "HEAPALIGNMENT");
// 79 DWORDs in all. The offset checks below catch members that change places, which the total
// alone would not show.
static_assert(sizeof(DDNTCORECAPS) == 316, "DDNTCORECAPS");
static_assert(sizeof(DDKERNELCAPS) == 12, "DDKERNELCAPS");
static_assert(sizeof(DDVIDEOPORTCAPS) == 72, "DDVIDEOPORTCAPS");
static_assert(sizeof(DD_NONLOCALVIDMEMCAPS) == 52, "DD_NONLOCALVIDMEMCAPS");
static_assert(sizeof(DD_MORECAPS) == 36, "DD_MORECAPS");
static_assert(sizeof(DD_NTPRIVATEDRIVERCAPS) == 8, "DD_NTPRIVATEDRIVERCAPS");
static_assert(offsetof(DDPIXELFORMAT, dwRGBBitCount) == 12, "DDPIXELFORMAT");
static_assert(offsetof(DDPIXELFORMAT, dwRGBAlphaBitMask) == 28, "DDPIXELFORMAT");
// 25 DWORDs stand before the raster operation set, and its 32 bytes lead to the next checked
// offset, 132.
static_assert(offsetof(DDNTCORECAPS, dwRops) == 100, "DDNTCORECAPS");
static_assert(offsetof(DDNTCORECAPS, ddsCaps) == 132, "DDNTCORECAPS");
static_assert(offsetof(DDNTCORECAPS, dwMaxVideoPorts) == 304, "DDNTCORECAPS");
static_assert(offsetof(DDVIDEOPORTCAPS, wNumFilterTapsX) == 68, "DDVIDEOPORTCAPS");
// Checks the byte order of MAKEFOURCC: '2' is 0x32 and has to be in the top byte.
static_assert(FOURCC_YUY2 == 0x32595559, "FOURCC_YUY2");
static_assert(FOURCC_IF09 == 0x39304649, "FOURCC_IF09");

#if HLV_I386
// The records from here on hold pointers or pointer-sized members, so their published sizes hold
// only where a pointer has 4 bytes.
static_assert(sizeof(DDSURFACEDESC) == 108, "DDSURFACEDESC");
static_assert(sizeof(DDSURFACEDESC2) == 124, "DDSURFACEDESC2");
static_assert(sizeof(DDBLTFX) == 100, "DDBLTFX");
static_assert(sizeof(DDOVERLAYFX) == 56, "DDOVERLAYFX");
static_assert(sizeof(VMEML) == 16, "VMEML");
static_assert(sizeof(VMEMR) == 60, "VMEMR");
// Includes a HEAPALIGNMENT of 124 bytes and two DDSCAPSEX of 12. The total is a multiple of 8, as
// the 64-bit member requires.
static_assert(sizeof(VMEMHEAP) == 208, "VMEMHEAP");
static_assert(sizeof(VIDEOMEMORY) == 24, "VIDEOMEMORY");
static_assert(sizeof(VIDEOMEMORYINFO) == 76, "VIDEOMEMORYINFO");
// 4 + 76 + 316 bytes lead up to GetDriverInfo, and five members of 4 bytes each complete the 416.
static_assert(sizeof(DD_HALINFO) == 416, "DD_HALINFO");
static_assert(sizeof(DD_D3DBUFCALLBACKS) == 28, "DD_D3DBUFCALLBACKS");
static_assert(sizeof(DD_CALLBACKS) == 44, "DD_CALLBACKS");
// Two header words and 14 slots, with the reserved one counted.
static_assert(sizeof(DD_SURFACECALLBACKS) == 64, "DD_SURFACECALLBACKS");
static_assert(sizeof(DD_PALETTECALLBACKS) == 16, "DD_PALETTECALLBACKS");
static_assert(sizeof(DD_MISCELLANEOUSCALLBACKS) == 12, "DD_MISCELLANEOUSCALLBACKS");
static_assert(sizeof(DD_NTCALLBACKS) == 20, "DD_NTCALLBACKS");
static_assert(sizeof(DD_MISCELLANEOUS2CALLBACKS) == 24, "DD_MISCELLANEOUS2CALLBACKS");
static_assert(sizeof(DD_VIDEOPORTCALLBACKS) == 72, "DD_VIDEOPORTCALLBACKS");
static_assert(sizeof(DD_COLORCONTROLCALLBACKS) == 12, "DD_COLORCONTROLCALLBACKS");
static_assert(sizeof(DD_KERNELCALLBACKS) == 16, "DD_KERNELCALLBACKS");
static_assert(sizeof(DD_DIRECTDRAW_GLOBAL) == 16, "DD_DIRECTDRAW_GLOBAL");
static_assert(sizeof(DD_DIRECTDRAW_LOCAL) == 4, "DD_DIRECTDRAW_LOCAL");
static_assert(sizeof(DD_SURFACE_GLOBAL) == 76, "DD_SURFACE_GLOBAL");
static_assert(sizeof(DD_SURFACE_MORE) == 28, "DD_SURFACE_MORE");
static_assert(sizeof(DD_SURFACE_LOCAL) == 60, "DD_SURFACE_LOCAL");
static_assert(sizeof(DD_SURFACE_INT) == 4, "DD_SURFACE_INT");
static_assert(sizeof(DD_ATTACHLIST) == 8, "DD_ATTACHLIST");
static_assert(sizeof(DD_PALETTE_GLOBAL) == 4, "DD_PALETTE_GLOBAL");
static_assert(sizeof(DD_PALETTE_LOCAL) == 8, "DD_PALETTE_LOCAL");
static_assert(sizeof(DD_CLIPPER_GLOBAL) == 4, "DD_CLIPPER_GLOBAL");
static_assert(sizeof(DD_CLIPPER_LOCAL) == 4, "DD_CLIPPER_LOCAL");
static_assert(sizeof(DDVIDEOPORTCONNECT) == 32, "DDVIDEOPORTCONNECT");
static_assert(sizeof(DDVIDEOPORTDESC) == 72, "DDVIDEOPORTDESC");
static_assert(sizeof(DDVIDEOPORTINFO) == 64, "DDVIDEOPORTINFO");
static_assert(sizeof(DDVIDEOPORTBANDWIDTH) == 32, "DDVIDEOPORTBANDWIDTH");
static_assert(sizeof(DDVIDEOPORTSTATUS) == 56, "DDVIDEOPORTSTATUS");
static_assert(sizeof(DD_VIDEOPORT_LOCAL) == 168, "DD_VIDEOPORT_LOCAL");
static_assert(sizeof(DD_CREATESURFACEDATA) == 24, "DD_CREATESURFACEDATA");
static_assert(sizeof(DD_CANCREATESURFACEDATA) == 20, "DD_CANCREATESURFACEDATA");
static_assert(sizeof(DD_DESTROYSURFACEDATA) == 16, "DD_DESTROYSURFACEDATA");
static_assert(sizeof(DD_FLIPDATA) == 32, "DD_FLIPDATA");
static_assert(sizeof(DD_LOCKDATA) == 48, "DD_LOCKDATA");
static_assert(sizeof(DD_UNLOCKDATA) == 16, "DD_UNLOCKDATA");
// The largest of the callback records; nearly half of it is the embedded effects record.
static_assert(sizeof(DD_BLTDATA) == 212, "DD_BLTDATA");
static_assert(sizeof(DD_UPDATEOVERLAYDATA) == 112, "DD_UPDATEOVERLAYDATA");
static_assert(sizeof(DD_SETOVERLAYPOSITIONDATA) == 28, "DD_SETOVERLAYPOSITIONDATA");
static_assert(sizeof(DD_SETPALETTEDATA) == 24, "DD_SETPALETTEDATA");
static_assert(sizeof(DD_SETCOLORKEYDATA) == 28, "DD_SETCOLORKEYDATA");
static_assert(sizeof(DD_ADDATTACHEDSURFACEDATA) == 20, "DD_ADDATTACHEDSURFACEDATA");
static_assert(sizeof(DD_GETBLTSTATUSDATA) == 20, "DD_GETBLTSTATUSDATA");
static_assert(sizeof(DD_GETFLIPSTATUSDATA) == 20, "DD_GETFLIPSTATUSDATA");
static_assert(sizeof(DD_SETCLIPLISTDATA) == 16, "DD_SETCLIPLISTDATA");
static_assert(sizeof(DD_CREATEPALETTEDATA) == 24, "DD_CREATEPALETTEDATA");
static_assert(sizeof(DD_DESTROYPALETTEDATA) == 16, "DD_DESTROYPALETTEDATA");
static_assert(sizeof(DD_SETENTRIESDATA) == 28, "DD_SETENTRIESDATA");
static_assert(sizeof(DD_WAITFORVERTICALBLANKDATA) == 24, "DD_WAITFORVERTICALBLANKDATA");
static_assert(sizeof(DD_GETSCANLINEDATA) == 16, "DD_GETSCANLINEDATA");
static_assert(sizeof(DD_MAPMEMORYDATA) == 20, "DD_MAPMEMORYDATA");
static_assert(sizeof(DD_GETDRIVERINFODATA) == 44, "DD_GETDRIVERINFODATA");
static_assert(sizeof(DD_GETAVAILDRIVERMEMORYDATA) == 24, "DD_GETAVAILDRIVERMEMORYDATA");
static_assert(sizeof(DD_FREEDRIVERMEMORYDATA) == 16, "DD_FREEDRIVERMEMORYDATA");
static_assert(sizeof(DD_SETEXCLUSIVEMODEDATA) == 20, "DD_SETEXCLUSIVEMODEDATA");
static_assert(sizeof(DD_FLIPTOGDISURFACEDATA) == 20, "DD_FLIPTOGDISURFACEDATA");
static_assert(sizeof(DD_COLORCONTROLDATA) == 24, "DD_COLORCONTROLDATA");
static_assert(sizeof(DD_CREATESURFACEEXDATA) == 16, "DD_CREATESURFACEEXDATA");
static_assert(sizeof(DD_GETDRIVERSTATEDATA) == 20, "DD_GETDRIVERSTATEDATA");
static_assert(sizeof(DD_DESTROYDDLOCALDATA) == 12, "DD_DESTROYDDLOCALDATA");
static_assert(sizeof(DD_SYNCSURFACEDATA) == 44, "DD_SYNCSURFACEDATA");
// The members up to lPitch take 20 bytes. Four driver values then separate this one from ddRVal at
// 40.
static_assert(offsetof(DD_SYNCSURFACEDATA, dwOverlayOffset) == 20, "DD_SYNCSURFACEDATA");
static_assert(offsetof(DD_SYNCSURFACEDATA, ddRVal) == 40, "DD_SYNCSURFACEDATA");
static_assert(sizeof(DD_SYNCVIDEOPORTDATA) == 36, "DD_SYNCVIDEOPORTDATA");
static_assert(offsetof(DD_SYNCVIDEOPORTDATA, ddRVal) == 32, "DD_SYNCVIDEOPORTDATA");
static_assert(sizeof(DD_CANCREATEVPORTDATA) == 16, "DD_CANCREATEVPORTDATA");
static_assert(sizeof(DD_CREATEVPORTDATA) == 20, "DD_CREATEVPORTDATA");
static_assert(sizeof(DD_FLIPVPORTDATA) == 24, "DD_FLIPVPORTDATA");
static_assert(sizeof(DD_GETVPORTBANDWIDTHDATA) == 36, "DD_GETVPORTBANDWIDTHDATA");
static_assert(sizeof(DD_GETVPORTINPUTFORMATDATA) == 28, "DD_GETVPORTINPUTFORMATDATA");
static_assert(sizeof(DD_GETVPORTOUTPUTFORMATDATA) == 32, "DD_GETVPORTOUTPUTFORMATDATA");
static_assert(sizeof(DD_GETVPORTFIELDDATA) == 20, "DD_GETVPORTFIELDDATA");
static_assert(sizeof(DD_GETVPORTLINEDATA) == 20, "DD_GETVPORTLINEDATA");
static_assert(sizeof(DD_GETVPORTCONNECTDATA) == 24, "DD_GETVPORTCONNECTDATA");
static_assert(sizeof(DD_DESTROYVPORTDATA) == 16, "DD_DESTROYVPORTDATA");
static_assert(sizeof(DD_GETVPORTFLIPSTATUSDATA) == 16, "DD_GETVPORTFLIPSTATUSDATA");
static_assert(sizeof(DD_UPDATEVPORTDATA) == 40, "DD_UPDATEVPORTDATA");
static_assert(sizeof(DD_WAITFORVPORTSYNCDATA) == 28, "DD_WAITFORVPORTSYNCDATA");
static_assert(sizeof(DD_GETVPORTSIGNALDATA) == 20, "DD_GETVPORTSIGNALDATA");
static_assert(sizeof(DD_VPORTCOLORDATA) == 24, "DD_VPORTCOLORDATA");
// This offset depends on VIDEOMEMORYINFO, and the next one on DDNTCORECAPS too, so a failure here
// may have its cause in one of those records.
static_assert(offsetof(DD_HALINFO, ddCaps) == 80, "DD_HALINFO");
static_assert(offsetof(DD_HALINFO, GetDriverInfo) == 396, "DD_HALINFO");
static_assert(offsetof(DD_SURFACE_GLOBAL, fpVidMem) == 8, "DD_SURFACE_GLOBAL");
static_assert(offsetof(DD_SURFACE_GLOBAL, ddpfSurface) == 36, "DD_SURFACE_GLOBAL");
static_assert(offsetof(DD_SURFACE_LOCAL, rcOverlaySrc) == 44, "DD_SURFACE_LOCAL");
static_assert(offsetof(DD_BLTDATA, bltFX) == 52, "DD_BLTDATA");
// 52 bytes before the effects and 100 for them; the check ties DDBLTFX to the place where the
// result is read.
static_assert(offsetof(DD_BLTDATA, ddRVal) == 152, "DD_BLTDATA");
static_assert(offsetof(DD_UPDATEOVERLAYDATA, overlayFX) == 48, "DD_UPDATEOVERLAYDATA");
static_assert(offsetof(DD_GETDRIVERINFODATA, guidInfo) == 12, "DD_GETDRIVERINFODATA");
static_assert(offsetof(DD_VIDEOPORT_LOCAL, ddvpInfo) == 76, "DD_VIDEOPORT_LOCAL");
// The one member here with 8-byte alignment. Since 184 is divisible by 8, the offset also shows
// that nothing before it has changed size.
static_assert(offsetof(VMEMHEAP, liPhysAGPBase) == 184, "VMEMHEAP");
#endif
