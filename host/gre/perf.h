// The performance counter behind EngQueryPerformanceCounter / EngQueryPerformanceFrequency.
//
// It reads the machine's virtual clock (host/platform/clock.h) and never advances it: time moves
// only with port and register reads and explicit waits, so a run is the same on any computer.
// Until the machine attaches its clock the counter reads a private clock that stays at 0 unless
// a test advances it.
#pragma once

#include "host/platform/clock.h"

#include <cstdint>

namespace hlv::gre {

class PerfCounter {
  public:
    // `clock` must outlive the attachment (or be detached first).
    void attach(const platform::Clock& clock) { clock_ = &clock; }
    void detach() { clock_ = &own_; }

    int64_t count() {
        ++queries_;
        return static_cast<int64_t>(clock_->now());
    }
    static constexpr int64_t frequency() {
        return static_cast<int64_t>(platform::Clock::kFrequency);
    }

    // The private clock, for tests that run without a machine.
    platform::Clock& ownClock() { return own_; }
    uint64_t queries() const { return queries_; }

  private:
    platform::Clock own_;
    const platform::Clock* clock_ = &own_;
    uint64_t queries_ = 0;
};

} // namespace hlv::gre
