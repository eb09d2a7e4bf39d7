// The engine's memory pool behind EngAllocMem / EngFreeMem.
//
// Every block is tracked (size, tag, sequence number) and fenced: kGuardBytes of a known pattern
// sit before and after the caller's bytes and are checked when the block is freed, when the pool
// is asked (checkGuards) and at teardown, so an overrun is reported as the block it hit. Blocks
// allocated without FL_ZERO_MEMORY are filled with kUninitialisedByte, so code that relies on
// zeroing it did not ask for shows up as garbage rather than passing by luck.
//
// Failure injection makes EngAllocMem return NULL on purpose: the Nth allocation from the moment
// it is armed, or each allocation with a seeded probability (deterministic for a given seed).
#pragma once

#include "ddi/base.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace hlv::gre {

class FaultLog;

// The driver's pool tag, "HlvV". Any other tag is recorded as a fault.
inline constexpr ULONG kDriverPoolTag = 0x56766C48u;

// Decides whether the next operation of some service fails on purpose. Shared by the pool and by
// the other engine services that can fail (surface and palette creation, semaphores).
class FailureInjector {
  public:
    // The nth operation from now fails (1: the very next one), once. 0 disarms.
    void failNth(uint64_t n) { countdown_ = n; }
    // Each operation fails with `probability` (0..1), drawn from a generator seeded with `seed`.
    void failWithProbability(double probability, uint64_t seed);
    void clear();

    // Called once per operation; true when this one is to fail.
    bool shouldFail();
    // Operations failed on purpose so far, and operations asked about (failed or not).
    uint64_t injected() const { return injected_; }
    uint64_t asked() const { return asked_; }

  private:
    uint64_t countdown_ = 0;
    std::optional<std::bernoulli_distribution> chance_;
    std::mt19937_64 random_;
    uint64_t injected_ = 0;
    uint64_t asked_ = 0;
};

// A heap buffer with guard bytes on both sides. Used for pool blocks and for the pixels of
// engine-owned bitmaps.
class FencedBuffer {
  public:
    static constexpr size_t kGuardBytes = 16;
    static constexpr uint8_t kGuardByte = 0xFD;

    // Content bytes are left as `fill`.
    FencedBuffer(size_t bytes, uint8_t fill);
    FencedBuffer(FencedBuffer&&) noexcept = default;
    FencedBuffer& operator=(FencedBuffer&&) noexcept = default;

    uint8_t* data() { return storage_.get() + kGuardBytes; }
    const uint8_t* data() const { return storage_.get() + kGuardBytes; }
    size_t size() const { return size_; }

    // Whether the guard before / after the content still holds its pattern.
    bool frontIntact() const;
    bool backIntact() const;

  private:
    std::unique_ptr<uint8_t[]> storage_;
    size_t size_ = 0;
};

class Pool {
  public:
    static constexpr uint8_t kUninitialisedByte = 0xCD;
    // Larger requests fail (NULL) instead of exhausting the host.
    static constexpr size_t kMaxBlockBytes = size_t{256} << 20;

    struct BlockInfo {
        uint64_t sequence = 0; // 1 for the first successful allocation of this pool
        size_t bytes = 0;
        ULONG tag = 0;
        ULONG flags = 0;
    };

    struct Stats {
        uint64_t allocations = 0; // successful allocations
        uint64_t frees = 0;
        uint64_t failed = 0; // requests answered with NULL (injected or too large)
        uint64_t liveBlocks = 0;
        uint64_t liveBytes = 0;
        uint64_t peakBlocks = 0;
        uint64_t peakBytes = 0;
    };

    explicit Pool(FaultLog& faults, ULONG expectedTag = kDriverPoolTag);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // EngAllocMem / EngFreeMem semantics, faults recorded as described in the file comment.
    void* allocate(ULONG flags, size_t bytes, ULONG tag);
    void free(void* pointer);

    FailureInjector& failures() { return failures_; }
    const Stats& stats() const { return stats_; }
    ULONG expectedTag() const { return expectedTag_; }

    // The block that starts at `pointer`, or nullptr.
    const BlockInfo* find(const void* pointer) const;
    // Live blocks, oldest first.
    std::vector<BlockInfo> liveBlocks() const;
    // Checks the guards of every live block; each newly damaged block is recorded once as a fault.
    // Returns the number of damaged live blocks.
    size_t checkGuards();

  private:
    struct Block {
        BlockInfo info;
        FencedBuffer buffer;
        bool guardReported = false;
    };
    bool reportGuards(Block& block, const char* where);
    std::string describeStray(const void* pointer) const;

    FaultLog& faults_;
    ULONG expectedTag_;
    FailureInjector failures_;
    Stats stats_;
    uint64_t nextSequence_ = 1;
    std::unordered_map<const void*, Block> live_;
    // Pointers given back, with the sequence number they had, to tell a second free from a pointer
    // the pool never handed out. An address leaves this set when the pool hands it out again.
    std::unordered_map<const void*, uint64_t> freed_;
};

} // namespace hlv::gre
