// hlvbench: the bench command line (usage in cli.cpp, scenario format in docs/scenario.md).
#include "tools/hlvbench/cli.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return hlv::bench::runCommandLine(args, stdout, stderr);
}
