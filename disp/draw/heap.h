// Off-screen video memory: block records, device bitmap placement in the DirectDraw heap, and
// the moves of device bitmaps between video and system memory.
#pragma once

#include "disp/pdev.h"

// Block state of a device bitmap still in video memory whose heap entry DirectDraw has taken
// away: its memory is never given back to a heap.
enum : ULONG {
    VMB_ORPHANED = 2,
};

// pvmbAlloc flag: never evict another device bitmap to make room.
#define VMB_NO_EVICT 0x1u

VMBLOCK* pvmbNewNode(PDEV* ppdev);
void vFreeNode(PDEV* ppdev, VMBLOCK* pvmb);

VMBLOCK* pvmbAlloc(PDEV* ppdev, LONG cx, LONG cy, ULONG fl);
struct _VIDEOMEMORY* pvmFreeBlock(PDEV* ppdev, VMBLOCK* pvmb);

struct _VIDEOMEMORY* pvmMoveToSystem(PDEV* ppdev, VMBLOCK* pvmb);
BOOL bMoveToVideo(PDEV* ppdev, SURFREC* psurfrec);

// The move-back countdown of a device bitmap in system memory used as a source with a trivial
// translation. TRUE when this use brought it back into video memory.
BOOL bCountdownMoveBack(PDEV* ppdev, SURFREC* psurfrec);

// For DrvDisableDirectDraw, before it forgets pvmDdHeap: every device bitmap leaves video
// memory while the heap still exists; one that cannot (no system memory) stays where it is,
// orphaned, and is never freed into a heap. Clears pvmDdHeap.
void vHeapDirectDrawOff(PDEV* ppdev);

// Before a heap is described again: orphaned blocks still lie inside the area the new heap
// would hand out, so each gets another try at leaving video memory. TRUE when none is left.
BOOL bHeapOrphansMoved(PDEV* ppdev);
