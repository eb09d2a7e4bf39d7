// The command line of hlvbench, apart from main() so that tests can run it.
#pragma once

#include "tools/hlvbench/runner.h"

#include <cstdio>
#include <string>
#include <vector>

namespace hlv::bench {

// The desktop scenario `hlvbench demo` runs (examples/desktop.hlv, built in).
extern const char* const kDesktopScenario;

struct CommandLine {
    enum class Command { Help, Demo, Run, Modes, Chips };
    Command command = Command::Help;
    std::string file; // run
    std::string driverFile; // --driver: the driver DLL to run instead of the linked-in driver
    RunOptions options;
};

// False with a message in *error for a bad command line.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string* error);

extern const char* const kUsage;

// What main() does: runs the command, prints the report to `out` and messages to `err`, and
// returns the exit status (0 pass, 1 a difference, leak, fault or failed request, 2 a bad
// command line or scenario file).
// `hlvbench modes`: the modes the notebook's driver lists (DrvGetModes over the miniport's
// list), each as the `mode` line that asks for it.
std::string modesText(const RunOptions& options);
// `hlvbench chips`: the chip indexes and the other settings the machine takes.
std::string chipsText();

int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace hlv::bench
