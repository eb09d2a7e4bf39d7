// The driver's shared records: the device record (one per enabled device, handed to the graphics
// engine as the DHPDEV), the record behind every device-managed surface, and a rectangular block
// of video memory. Every record comes zero-filled from the pool and several subsystems rely on that.
#pragma once

#include "ddi/gdi.h"

// Pool tag of every allocation the driver makes: "HlvV".
#define HLV_POOL_TAG 0x56766C48u

// Chip model codes, an ordered set; 0 is a chip index the driver does not recognise and sorts
// below every named code. CHIP_A never survives DrvEnablePDEV.
enum : ULONG {
    CHIP_UNKNOWN = 0,
    CHIP_A = 1,
    CHIP_B = 2,
    CHIP_C = 3,
    CHIP_D = 4,
    CHIP_E = 5,
    CHIP_F = 6,
    CHIP_G = 7,
};

// Where a device bitmap's pixels live.
enum : ULONG {
    LOC_VIDEO = 0,
    LOC_SYSTEM = 1,
};

// VMBLOCK states.
enum : ULONG {
    VMB_FREE = 0,
    VMB_ALLOCATED = 1,
    VMB_HEAD = 4,
};

struct _PDEV;
struct _SURFREC;
struct _VMBLOCK;
struct _VPORTREC;
struct _VIDEOMEMORY;

typedef struct _VMBLOCK {
    ULONG iState;
    LONG x, y;   // top-left corner in pixels and scan lines of the frame buffer
    LONG cx, cy; // size in pixels
    BYTE* pjBits; // pjVram + y * lDelta + x * cjPixel
    struct _VMBLOCK* pvmbNext;
    struct _VMBLOCK* pvmbPrev;
    struct _SURFREC* psurfrec;
} VMBLOCK;

typedef struct _SURFREC {
    ULONG iLocation; // LOC_VIDEO or LOC_SYSTEM
    LONG cx, cy;
    struct _PDEV* ppdev;
    union {
        VMBLOCK* pvmb; // LOC_VIDEO
        SURFOBJ* pso;  // LOC_SYSTEM: the locked system-memory bitmap
    };
    LONG cUsesLeft; // source uses left before a move back into video memory is tried
    ULONG iGenStamp; // iHeapGeneration when the countdown was last restarted
} SURFREC;

// The engine slots. An engine routine returns 0 when it has drawn everything and -1 when it
// declines; the caller then hands the whole call to the graphics engine.
typedef LONG (*PFN_SOLIDFILL)(struct _PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4, ULONG iColor,
                              POINTL* pptlBrush);
typedef LONG (*PFN_MONOEXPAND)(struct _PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4,
                               SURFOBJ* psoSrc, POINTL* pptlSrc, RECTL* prclTrg, XLATEOBJ* pxlo);
typedef LONG (*PFN_HOSTTOSCREEN)(struct _PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4,
                                 SURFOBJ* psoSrc, POINTL* pptlSrc, RECTL* prclTrg,
                                 XLATEOBJ* pxlo);
typedef LONG (*PFN_SCREENCOPY)(struct _PDEV* ppdev, LONG c, RECTL* prcl, ULONG rop4,
                               POINTL* pptlSrc, RECTL* prclTrg);

typedef struct _PDEV {
    // Drawing target of the current call.
    LONG xDstOrg;
    LONG yDstOrg;

    // Hardware.
    BYTE* pjMmio;
    BYTE* pjVram;
    LONG lDelta;
    ULONG cjPixel;
    ULONG cjMaxBltPixel;
    ULONG cjTextPuntPixel;
    ULONG iBitmapFormat;
    SURFOBJ* psoFbAlias;
    SURFOBJ* psoFbAlias2;
    BOOL bHwOwned;
    ULONG ulChipCode;
    ULONG ulChipRevision;
    ULONG ulPanelSize;
    BOOL bDoubleX;
    BOOL bDoubleY;
    HANDLE hDriver;
    HDEV hdevGdi;
    HSURF hsurfPrimary;
    SURFREC* psurfrecScreen;

    // Mode.
    LONG cxVisible;
    LONG cyVisible;
    LONG cxVram;
    LONG cyVram;
    ULONG cModeBits;
    ULONG ulModeIndex;
    FLONG flSurfHooks;
    PVOID pvHostBuffer;
    HSEMAPHORE hsemHw;

    // Engine slots, in this order.
    PFN_SOLIDFILL pfnSolidFill;
    PFN_MONOEXPAND pfnMonoExpand;
    PFN_HOSTTOSCREEN pfnHostToScreen;
    PFN_SCREENCOPY pfnScreenCopy;

    // Palette.
    PALETTEENTRY* ppeShadow;
    HPALETTE hpalDefault;
    FLONG flRed;
    FLONG flGreen;
    FLONG flBlue;
    ULONG cDacShift;

    // Off-screen heap.
    struct _VIDEOMEMORY* pvmDdHeap;
    VMBLOCK vmbHead;
    VMBLOCK* pvmbFreeNodes;
    PVOID pvNodeChunks;
    ULONG iHeapGeneration;

    // Pointer.
    BOOL bHwPointer;
    LONG xHot;
    LONG yHot;
    BYTE* pjPointerSave;
    BYTE* pjPointerImage;
    BOOL bPointerByMiniport;
    ULONG cjVideoMemory;
    LONG xPointer;
    LONG yPointer;
    BOOL bPointerShifted;

    // Display outputs and panning (views are inclusive rectangles).
    RECTL rclPanelView;
    BOOL bPanelPan;
    RECTL rclOutputView;
    FLONG flOutput;
    BOOL bOutputPan;
    LONG cxOutput;
    LONG cyOutput;
    ULONG ulOutputMode;
    ULONG ulOutputFlags;
    BYTE* pjScratch;
    VMBLOCK* pvmbScreen;
    BOOL bRecheck;
    ULONG ulTvStandard;

    // DirectDraw flips.
    ULONG fpFlipCurrent;
    LONGLONG liFlipTime;
    LONGLONG liFramePeriod;
    BOOL bFlipPending;
    BOOL bFlipSawRetrace;
    BOOL bFlipSawDisplay;
    VMBLOCK* pDdHeapNode;
    // Video-memory offset the primary is shown from: the last primary flip's target, 0 after a
    // mode set. Both outputs' start addresses count from it.
    ULONG fpVisible;

    // Overlay.
    ULONG fpOverlay;
    ULONG ulOvlOffsetPanel;
    ULONG ulOvlOffsetOutput;
    BOOL bDdExclusive;
    BYTE* pjIoAlias;
    struct _VPORTREC* pVport;
} PDEV;

inline PDEV* PdevOf(DHPDEV dhpdev) { return reinterpret_cast<PDEV*>(dhpdev); }
inline PDEV* PdevOf(SURFOBJ* pso) { return reinterpret_cast<PDEV*>(pso->dhpdev); }
