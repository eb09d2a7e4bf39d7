#include "host/platform/clock.h"

// The clock is header-only; this unit keeps the header compiled on its own.
static_assert(hlv::platform::Clock::kFrequency % hlv::platform::Clock::kReadTicks == 0);
