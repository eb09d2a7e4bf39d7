// The virtual time base of one simulated machine.
//
// Nothing on the host measures real time: the performance counter, vertical retrace, the scan
// line and (later) video fields are all functions of this counter, so a run gives the same
// registers, pixels and measured frame period on any computer.
//
// The counter runs at kFrequency ticks per second. It moves only when
//   - a port or register read is made through the hardware access primitives (kReadTicks each;
//     Bus does this, see bus.h), or
//   - someone waits explicitly (advance()).
// Writes are free: a polling loop is what makes time pass, as on the real bus where the
// processor stalls on each read.
#pragma once

#include <cstdint>

namespace hlv::platform {

class Clock {
  public:
    // 10 MHz: one tick is 100 ns, fine enough for scan lines (about 30 us each).
    static constexpr uint64_t kFrequency = 10'000'000;
    // One read costs 1 us, about what an uncached bus read costs on these machines. Frame
    // periods are kept a multiple of this, so a poll sees a retrace edge exactly on time.
    static constexpr uint64_t kReadTicks = 10;

    uint64_t now() const { return now_; }
    void advance(uint64_t ticks) { now_ += ticks; }
    // The cost of one read; called by the bus for every port or register read.
    void chargeRead() { now_ += kReadTicks; }

    static constexpr uint64_t fromMicroseconds(uint64_t us) {
        return us * (kFrequency / 1'000'000);
    }

  private:
    uint64_t now_ = 0;
};

static_assert(Clock::kFrequency % Clock::kReadTicks == 0);

} // namespace hlv::platform
