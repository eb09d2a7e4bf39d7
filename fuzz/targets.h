// The targets' factories (fuzz/escape.cpp, pointer.cpp, scenario.cpp, draw.cpp, ddraw.cpp).
#pragma once

#include "fuzz/harness.h"

namespace hlv::fuzz {

std::unique_ptr<Target> makeEscapeTarget();
std::unique_ptr<Target> makePointerTarget();
std::unique_ptr<Target> makeScenarioTarget();
std::unique_ptr<Target> makeDrawTarget();
std::unique_ptr<Target> makeDdrawTarget();

// The drawing target's program for a notebook: `steps` drawing steps chosen by `in`; with
// `stress`, mode changes, outputs switched outside the driver, timer calls, pointer calls and
// many device bitmaps between them; with `ddSteps`, DirectDraw, overlay and video-port steps
// chosen by that stream between the drawing steps (the drawing steps stay those of `in`).
std::string drawingProgram(Input& in, const machine::MachineConfig& config, bool stress,
                           int steps, Input* ddSteps = nullptr);

} // namespace hlv::fuzz
