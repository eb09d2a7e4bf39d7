// The targets' factories (fuzz/escape.cpp, pointer.cpp, scenario.cpp, draw.cpp).
#pragma once

#include "fuzz/harness.h"

namespace hlv::fuzz {

std::unique_ptr<Target> makeEscapeTarget();
std::unique_ptr<Target> makePointerTarget();
std::unique_ptr<Target> makeScenarioTarget();
std::unique_ptr<Target> makeDrawTarget();

} // namespace hlv::fuzz
