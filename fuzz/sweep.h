// Whole-workload failure sweeps: a scenario is run once to see what it asks of the engine and the
// miniport, then once per failure point with exactly that one operation failing: the nth pool
// allocation, the nth creation, association or lock of a surface, the nth palette or semaphore,
// the nth request of each miniport code. Every point must end in a named outcome:
//   refused      the run stopped with the error said (the notebook did not boot, or a step could
//                not be made), and nothing was left behind;
//   reported     an entry point reported the failure (a mode change, a switch or a request that
//                failed), and what was drawn still matches the renderer;
//   drawn        nothing was reported and every picture matches the renderer: the failure was
//                absorbed (a fallback, a declined acceleration);
// and never a wrong picture with nothing reported, a leak, a view left mapped, a model or engine
// fault, or a hang (the chip's watchdog ends the process).
#pragma once

#include "tools/hlvbench/scenario.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hlv::fuzz {

enum class Outcome { Refused, Reported, Drawn, Failed };
const char* outcomeName(Outcome outcome);

struct SweepPoint {
    std::string service; // "allocation", "bitmap", ..., "request 0x23040C"
    uint64_t nth = 0;
    Outcome outcome = Outcome::Failed;
    std::string detail; // for a failed point: what went wrong
};

struct SweepReport {
    std::string scenario;
    std::vector<SweepPoint> points;
    std::map<Outcome, uint64_t> counts() const;
    std::vector<const SweepPoint*> failed() const;
};

struct SweepOptions {
    // Points tried per service: all of them (0), or at most this many of those after the boot,
    // spread evenly (the last always), for a bounded run.
    uint64_t perService = 0;
    // At most this many points in all (0: no limit), taken evenly from the list of points.
    uint64_t maxPoints = 0;
    // Called after each point (progress, early stop); return false to stop.
    std::function<bool(const SweepPoint&)> onPoint;
};

SweepReport sweepScenario(const bench::Scenario& scenario, const SweepOptions& options);

} // namespace hlv::fuzz
