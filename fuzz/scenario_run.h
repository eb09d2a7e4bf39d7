// Running a scenario for a target: shots left out, the run bounded, exceptions and results
// turned into findings.
#pragma once

#include "fuzz/harness.h"
#include "tools/hlvbench/runner.h"
#include "tools/hlvbench/scenario.h"

namespace hlv::fuzz {

// Parses `text`; nullopt (a refusal, not a finding) for a file the parser rejects or one that
// would run too long. A parser that fails any other way is a finding.
std::optional<bench::Scenario> parseBounded(const std::string& text, const std::string& file,
                                            Result& result, std::string* refusal = nullptr,
                                            size_t maxSteps = 400);

// Runs `scenario` (on `notebook`'s machine when given, else on a fresh machine) and adds what
// it found: a difference from the reference (unless the file pokes pixels itself), a request
// the driver and the renderer answered differently, leaks and faults at teardown.
void runChecked(const bench::Scenario& scenario, Notebook* notebook, Result& result);

} // namespace hlv::fuzz
