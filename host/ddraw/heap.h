// The DirectDraw runtime's video-memory heap manager for rectangular heaps: what
// HeapVidMemAllocAligned and VidMemFree (ddi/ddraw.h) work on.
//
// A heap is built from a VIDEOMEMORY entry with VIDMEM_ISRECTANGULAR, as the runtime builds it
// after DrvGetDirectDrawInfo: the area starts at fpStart (a byte offset from the start of video
// memory), is dwWidth bytes wide and dwHeight lines high, and its lines lie `stride` bytes apart
// (the display pitch). Building it stores the heap record in the entry's lpHeap, which shares its
// storage with dwHeight, exactly as the published record does.
//
// Placement: blocks are rectangles of whole bytes; the first position (lowest line, then lowest
// byte) where the block fits without meeting another is taken. Block x offsets are multiples of
// 4 bytes, or of the alignment's dwXAlignment when that is larger; lines of its dwYAlignment.
// An allocation returns fpStart + y * stride + x, or 0 when there is no room.
//
// Faults: a call on a heap that does not exist (never built, or destroyed), or a VidMemFree of an
// offset that is not an allocated block, is recorded in the current engine's fault log (service
// "HeapVidMemAllocAligned" or "VidMemFree") and in the heap's own list; nothing changes.
#pragma once

#include "ddi/ddraw.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hlv::ddraw {

class RectHeap {
  public:
    struct Block {
        FLATPTR offset = 0;
        DWORD x = 0; // bytes from the heap's left edge
        DWORD y = 0; // lines from the heap's top
        DWORD width = 0;
        DWORD height = 0;
    };

    RectHeap(VIDEOMEMORY& entry, DWORD stride);
    // The heap is gone: later calls on its record are faults.
    ~RectHeap();
    RectHeap(const RectHeap&) = delete;
    RectHeap& operator=(const RectHeap&) = delete;

    VMEMHEAP* record() { return &record_; }
    FLATPTR start() const { return start_; }
    DWORD width() const { return width_; }
    DWORD height() const { return height_; }
    DWORD stride() const { return stride_; }

    // 0 when there is no room (or for an empty request).
    FLATPTR allocate(DWORD width, DWORD height, const SURFACEALIGNMENT* alignment);
    // False (and a fault) for an offset that is not an allocated block.
    bool free(FLATPTR offset);

    const std::vector<Block>& blocks() const { return blocks_; }
    uint64_t freeBytes() const;
    const std::vector<std::string>& faults() const { return faults_; }
    void fault(const char* service, std::string detail);

    // The heap behind a record, nullptr when none exists.
    static RectHeap* find(const VMEMHEAP* record);

  private:
    bool fits(DWORD x, DWORD y, DWORD width, DWORD height) const;

    VMEMHEAP record_{};
    FLATPTR start_ = 0;
    DWORD width_ = 0;
    DWORD height_ = 0;
    DWORD stride_ = 0;
    std::vector<Block> blocks_;
    std::vector<std::string> faults_;
};

} // namespace hlv::ddraw
