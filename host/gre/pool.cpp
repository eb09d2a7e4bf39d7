/*
 * Hands out guarded memory blocks to the driver and keeps enough bookkeeping to name the block
 * behind a bad free or an overwritten guard. An allocation first passes the failure injector, then
 * enters live_ under the address the caller receives; freeing checks the guards and moves that
 * address to freed_. Both entry points go to the pool of the current Gre, and misuse is recorded
 * in the FaultLog while the call still returns normally.
 */
#include "host/gre/pool.h"

#include "ddi/eng.h"
#include "host/gre/gre.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace hlv::gre {

namespace {

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string describe(const Pool::BlockInfo& info) {
    return "block #" + std::to_string(info.sequence) + " (" + std::to_string(info.bytes) +
           " bytes, tag " + hex(info.tag) + ")";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// FailureInjector
// ---------------------------------------------------------------------------------------------

void FailureInjector::failWithProbability(double probability, uint64_t seed) {
    random_.seed(seed);
    // bernoulli_distribution requires a probability within 0..1, so 1.5 becomes 1.0 and fails
    // every operation.
    chance_.emplace(std::clamp(probability, 0.0, 1.0));
}

// Disarms both kinds of failure but keeps the injected and asked totals.
void FailureInjector::clear() {
    countdown_ = 0;
    chance_.reset();
}

bool FailureInjector::shouldFail() {
    ++asked_;
    bool fail = false;
    // Armed with 3, the count goes 2, 1, 0 and the third call fails. The test for 0 comes first so
    // that a disarmed countdown does not wrap around.
    if (countdown_ != 0 && --countdown_ == 0) fail = true;
    // Draw even when the countdown already decided, so the random sequence depends only on the
    // number of operations.
    if (chance_ && (*chance_)(random_)) fail = true;
    if (fail) ++injected_;
    return fail;
}

// ---------------------------------------------------------------------------------------------
// FencedBuffer
// ---------------------------------------------------------------------------------------------

FencedBuffer::FencedBuffer(size_t bytes, uint8_t fill)
    : storage_(new uint8_t[bytes + 2 * kGuardBytes]), size_(bytes) {
    // One allocation holds guard, content, guard: a 32-byte block takes 64 bytes, with the content
    // at offset 16 and the rear guard at 48.
    std::memset(storage_.get(), kGuardByte, kGuardBytes);
    std::memset(storage_.get() + kGuardBytes, fill, bytes);
    std::memset(storage_.get() + kGuardBytes + bytes, kGuardByte, kGuardBytes);
}

bool FencedBuffer::frontIntact() const {
    const uint8_t* guard = storage_.get();
    return std::all_of(guard, guard + kGuardBytes, [](uint8_t b) { return b == kGuardByte; });
}

bool FencedBuffer::backIntact() const {
    const uint8_t* guard = storage_.get() + kGuardBytes + size_;
    return std::all_of(guard, guard + kGuardBytes, [](uint8_t b) { return b == kGuardByte; });
}

// ---------------------------------------------------------------------------------------------
// Pool
// ---------------------------------------------------------------------------------------------

Pool::Pool(FaultLog& faults, ULONG expectedTag) : faults_(faults), expectedTag_(expectedTag) {}

Pool::~Pool() = default;

void* Pool::allocate(ULONG flags, size_t bytes, ULONG tag) {
    // A wrong tag is only recorded; the request goes on and can still succeed.
    if (tag != expectedTag_) {
        faults_.record(FaultKind::WrongPoolTag, "EngAllocMem",
                       "tag " + hex(tag) + " for " + std::to_string(bytes) + " bytes (expected " +
                           hex(expectedTag_) + ")");
    }
    // The injector is asked before the size test, so oversized requests also count as operations
    // and advance an armed countdown.
    if (failures_.shouldFail() || bytes > kMaxBlockBytes) {
        ++stats_.failed;
        return nullptr;
    }
    const uint8_t fill = (flags & FL_ZERO_MEMORY) ? 0 : kUninitialisedByte;
    // The sequence number is taken only here, past the failure exit, so failed requests leave no
    // gaps in the numbering.
    Block block{BlockInfo{nextSequence_++, bytes, tag, flags}, FencedBuffer(bytes, fill)};
    // Moving the block into live_ transfers ownership of the heap storage without relocating it,
    // so this address stays right after the move.
    void* pointer = block.buffer.data();
    // Keeps an address from being in live_ and freed_ at once when the heap reuses it.
    freed_.erase(pointer);
    live_.emplace(pointer, std::move(block));

    ++stats_.allocations;
    ++stats_.liveBlocks;
    stats_.liveBytes += bytes;
    stats_.peakBlocks = std::max(stats_.peakBlocks, stats_.liveBlocks);
    stats_.peakBytes = std::max(stats_.peakBytes, stats_.liveBytes);
    return pointer;
}

// Only the exact address returned by allocate is accepted. Any other pointer is recorded as a
// fault and leaves the pool and its statistics unchanged.
void Pool::free(void* pointer) {
    if (pointer == nullptr) {
        faults_.record(FaultKind::UnknownPointer, "EngFreeMem", "NULL pointer");
        return;
    }
    auto it = live_.find(pointer);
    if (it == live_.end()) {
        auto was = freed_.find(pointer);
        if (was != freed_.end()) {
            faults_.record(FaultKind::DoubleFree, "EngFreeMem",
                           "block #" + std::to_string(was->second) + " freed again");
        } else {
            faults_.record(FaultKind::UnknownPointer, "EngFreeMem", describeStray(pointer));
        }
        return;
    }
    Block& block = it->second;
    // The guards must be read before the erase below, which releases the buffer. A damaged block
    // is still freed.
    reportGuards(block, "EngFreeMem");
    ++stats_.frees;
    --stats_.liveBlocks;
    stats_.liveBytes -= block.info.bytes;
    // Copied out first because block refers into the map entry that the erase destroys.
    freed_[pointer] = block.info.sequence;
    live_.erase(it);
}

// Scans the live blocks for one that contains the pointer: 8 bytes past the start of a 32-byte
// block is reported as 8 bytes into it, while the address just past its end does not match.
std::string Pool::describeStray(const void* pointer) const {
    const auto* byte = static_cast<const uint8_t*>(pointer);
    for (const auto& [start, block] : live_) {
        const auto* first = static_cast<const uint8_t*>(start);
        if (byte > first && byte < first + block.info.bytes) {
            return "pointer " + std::to_string(byte - first) + " bytes into " +
                   describe(block.info);
        }
    }
    return "pointer the pool never handed out";
}

// Returns true for a damaged block even if it was reported earlier; guardReported only suppresses
// the second log entry, for example when a pool check is followed by the free.
bool Pool::reportGuards(Block& block, const char* where) {
    const bool front = block.buffer.frontIntact();
    const bool back = block.buffer.backIntact();
    if (front && back) return false;
    if (!block.guardReported) {
        block.guardReported = true;
        std::string side = !front && !back ? "before and after" : (!front ? "before" : "after");
        faults_.record(FaultKind::GuardOverwritten, where,
                       "bytes " + side + " " + describe(block.info) + " overwritten");
    }
    return true;
}

// Matches block starts only. The result points into the map entry, so it is valid until that block
// is freed.
const Pool::BlockInfo* Pool::find(const void* pointer) const {
    auto it = live_.find(pointer);
    return it == live_.end() ? nullptr : &it->second.info;
}

std::vector<Pool::BlockInfo> Pool::liveBlocks() const {
    std::vector<BlockInfo> blocks;
    blocks.reserve(live_.size());
    for (const auto& [pointer, block] : live_)
        blocks.push_back(block.info);
    // Hash map iteration has no useful order; the sequence numbers restore the order of
    // allocation.
    std::sort(blocks.begin(), blocks.end(),
              [](const BlockInfo& a, const BlockInfo& b) { return a.sequence < b.sequence; });
    return blocks;
}

size_t Pool::checkGuards() {
    // Report in allocation order so the log reads the same on every run.
    std::vector<Block*> blocks;
    // Holding pointers to the map entries is sound because nothing is inserted or erased while
    // they are in use.
    for (auto& [pointer, block] : live_)
        blocks.push_back(&block);
    std::sort(blocks.begin(), blocks.end(),
              [](const Block* a, const Block* b) { return a->info.sequence < b->info.sequence; });
    size_t damaged = 0;
    for (Block* block : blocks)
        damaged += reportGuards(*block, "pool check") ? 1 : 0;
    return damaged;
}

} // namespace hlv::gre

// ---------------------------------------------------------------------------------------------
// The published entry points
// ---------------------------------------------------------------------------------------------

using hlv::gre::Gre;

extern "C" PVOID APIENTRY EngAllocMem(ULONG fl, ULONG cj, ULONG ulTag) {
    return Gre::require("EngAllocMem").pool().allocate(fl, cj, ulTag);
}

extern "C" void APIENTRY EngFreeMem(PVOID pv) {
    Gre::require("EngFreeMem").pool().free(pv);
}
