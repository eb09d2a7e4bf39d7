// The stress run: seeded random sequences over every notebook. A seed picks the notebook and
// writes a long scenario: mode changes, switches away and back, drawing of every kind against the
// reference, many device bitmaps (the heap fills, bitmaps move out of video memory and back),
// pointer shapes, moves and hides, timer calls, and the second output switched outside the
// driver. The same seed gives the same scenario on every machine; a finding prints it whole.
#pragma once

#include "fuzz/harness.h"

namespace hlv::fuzz {

// The scenario of a seed, as text (a file `hlvbench run` takes).
std::string stressScenario(uint64_t seed);
// Runs it on a notebook of its own; the findings, with the scenario's steps as the calls.
Result runStress(uint64_t seed);

} // namespace hlv::fuzz
