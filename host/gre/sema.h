// Semaphores behind EngCreateSemaphore / EngAcquireSemaphore / EngReleaseSemaphore /
// EngDeleteSemaphore.
//
// The engine serialises calls per device and the machine runs on one thread, so a semaphore here
// is bookkeeping: it is re-entrant like the published one (the holder may acquire it again and
// must release it as often), and misuse is recorded as a fault: releasing one that is not held,
// deleting one that is still held, touching an unknown handle. Semaphores never deleted are
// reported at teardown.
#pragma once

#include "ddi/base.h"
#include "host/gre/pool.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace hlv::gre {

class FaultLog;

class SemaphoreTable {
  public:
    struct Info {
        uint64_t sequence = 0; // creation order, 1 first
        uint32_t held = 0;     // current depth of acquisition
        uint64_t acquires = 0; // acquisitions over its life
        uint32_t maxDepth = 0; // deepest nesting seen
    };

    explicit SemaphoreTable(FaultLog& faults);

    HSEMAPHORE create(); // nullptr when failure is injected
    void acquire(HSEMAPHORE handle);
    void release(HSEMAPHORE handle);
    void remove(HSEMAPHORE handle);

    const Info* find(HSEMAPHORE handle) const;
    FailureInjector& createFailures() { return createFailures_; }
    size_t live() const { return live_.size(); }
    // Acquisitions of all semaphores, deleted ones included.
    uint64_t totalAcquires() const { return totalAcquires_; }
    std::vector<Info> liveInfo() const; // oldest first

  private:
    FaultLog& faults_;
    uintptr_t nextHandle_ = 0x9000;
    uint64_t nextSequence_ = 1;
    uint64_t totalAcquires_ = 0;
    std::unordered_map<HSEMAPHORE, Info> live_;
    FailureInjector createFailures_;
};

} // namespace hlv::gre
