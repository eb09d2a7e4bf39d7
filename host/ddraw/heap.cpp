/*
 * Hands out rectangles of a heap's area and lets outside callers reach the heap through the
 * address of its record. The constructor enters that address in a process-wide table under a mutex
 * and the destructor removes it; the two runtime calls at the end look the heap up there and pass
 * the work on. The block list is the whole allocation state, so freeing a block is just dropping
 * its entry, with nothing to merge.
 */
#include "host/ddraw/heap.h"

#include "host/gre/gre.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <unordered_map>

namespace hlv::ddraw {

namespace {

constexpr DWORD kMinXAlignment = 4;

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::unordered_map<const VMEMHEAP*, RectHeap*>& registry() {
    static std::unordered_map<const VMEMHEAP*, RectHeap*> heaps;
    return heaps;
}

void engineFault(const char* service, const std::string& detail) {
    if (gre::Gre* engine = gre::Gre::current()) {
        engine->faults().record(gre::FaultKind::UnknownPointer, service, detail);
    }
}

// Dividing instead of masking allows alignments that are not powers of two: 10 becomes 12 for an
// alignment of 4 and also for 6. An alignment of 0 or 1 leaves the value alone.
uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

std::string hex(uint64_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
    return buf;
}

} // namespace

RectHeap::RectHeap(VIDEOMEMORY& entry, DWORD stride)
    : start_(entry.fpStart), width_(entry.dwWidth), height_(entry.dwHeight), stride_(stride) {
    record_.dwFlags = VMEMHEAP_RECTANGULAR;
    record_.stride = stride;
    record_.dwTotalSize = width_ * height_;
    {
        std::lock_guard guard(registryLock());
        registry()[&record_] = this;
    }
    // lpHeap shares its storage with dwHeight: the runtime reads the size first.
    entry.lpHeap = &record_;
}

RectHeap::~RectHeap() {
    std::lock_guard guard(registryLock());
    registry().erase(&record_);
}

// The pointer is only compared as a key, never dereferenced, so the record of a destroyed heap
// yields nullptr.
RectHeap* RectHeap::find(const VMEMHEAP* record) {
    std::lock_guard guard(registryLock());
    auto it = registry().find(record);
    return it == registry().end() ? nullptr : it->second;
}

void RectHeap::fault(const char* service, std::string detail) {
    engineFault(service, detail);
    faults_.push_back(std::string(service) + ": " + std::move(detail));
}

bool RectHeap::fits(DWORD x, DWORD y, DWORD width, DWORD height) const {
    // The sums are widened to 64 bits so they cannot wrap past the bounds; once this test has
    // passed, the 32-bit sums below cannot wrap either. Rectangles are half-open, so blocks
    // sharing only an edge do not overlap.
    if (uint64_t{x} + width > width_ || uint64_t{y} + height > height_) return false;
    return std::none_of(blocks_.begin(), blocks_.end(), [&](const Block& b) {
        return x < b.x + b.width && b.x < x + width && y < b.y + b.height && b.y < y + height;
    });
}

FLATPTR RectHeap::allocate(DWORD width, DWORD height, const SURFACEALIGNMENT* alignment) {
    if (width == 0 || height == 0 || width > width_ || height > height_) return 0;
    DWORD xAlign = kMinXAlignment;
    DWORD yAlign = 1;
    if (alignment != nullptr) {
        xAlign = std::max(xAlign, alignment->Rectangular.dwXAlignment);
        yAlign = std::max<DWORD>(yAlign, alignment->Rectangular.dwYAlignment);
    }
    // Candidate corners: the heap's, and the right and bottom edges of every block.
    std::set<uint64_t> xs{0}, ys{0};
    // With one block 10 bytes wide at x 0 and the minimum alignment, the x candidates are 0 and
    // 12. The sets are sorted, which gives the lowest line, then lowest byte order.
    for (const Block& b : blocks_) {
        xs.insert(alignUp(uint64_t{b.x} + b.width, xAlign));
        ys.insert(alignUp(uint64_t{b.y} + b.height, yAlign));
    }
    for (uint64_t y : ys) {
        for (uint64_t x : xs) {
            if (x > width_ || y > height_) continue;
            const auto bx = static_cast<DWORD>(x), by = static_cast<DWORD>(y);
            if (!fits(bx, by, width, height)) continue;
            Block b{start_ + FLATPTR{by} * stride_ + bx, bx, by, width, height};
            blocks_.push_back(b);
            return b.offset;
        }
    }
    return 0;
}

bool RectHeap::free(FLATPTR offset) {
    auto it = std::find_if(blocks_.begin(), blocks_.end(),
                           [&](const Block& b) { return b.offset == offset; });
    if (it == blocks_.end()) {
        fault("VidMemFree", "offset " + hex(offset) + " is not an allocated block");
        return false;
    }
    blocks_.erase(it);
    return true;
}

uint64_t RectHeap::freeBytes() const {
    uint64_t used = 0;
    // Blocks never overlap, so their areas add up. The result is a total over scattered gaps: a
    // smaller request can still find no room.
    for (const Block& b : blocks_)
        used += uint64_t{b.width} * b.height;
    return uint64_t{width_} * height_ - used;
}

} // namespace hlv::ddraw

using hlv::ddraw::RectHeap;

FLATPTR APIENTRY HeapVidMemAllocAligned(LPVIDEOMEMORY lpVidMem, DWORD dwWidth, DWORD dwHeight,
                                        LPSURFACEALIGNMENT lpAlignment, LONG* lpNewPitch) {
    RectHeap* heap = lpVidMem != nullptr ? RectHeap::find(lpVidMem->lpHeap) : nullptr;
    if (heap == nullptr) {
        hlv::ddraw::engineFault("HeapVidMemAllocAligned", "no heap behind the entry");
        return 0;
    }
    const FLATPTR fp = heap->allocate(dwWidth, dwHeight, lpAlignment);
    // Every block is addressed with the heap's stride, whatever its own width. The caller's pitch
    // stays untouched when the allocation fails.
    if (fp != 0 && lpNewPitch != nullptr) *lpNewPitch = static_cast<LONG>(heap->stride());
    return fp;
}

void APIENTRY VidMemFree(LPVMEMHEAP pvmh, FLATPTR ptr) {
    RectHeap* heap = RectHeap::find(pvmh);
    if (heap == nullptr) {
        hlv::ddraw::engineFault("VidMemFree", "no heap behind the record");
        return;
    }
    heap->free(ptr);
}
