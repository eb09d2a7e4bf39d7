// The instruction-form gate: reads an image's disassembly with source lines (objdump -d -l of a
// build with debug information) and lists every port instruction, and every memory access that
// the hardware access primitives compiled to, whose form the trap's decoder does not know. A
// compiler that starts emitting another form for a primitive then fails the gate before a run
// meets the form.
#pragma once

#include <string>
#include <vector>

namespace hlv::pe::test {

struct GateFinding {
    std::string address, bytes, text, source;
};

struct GateResult {
    unsigned portInstructions = 0;    // port instructions seen
    unsigned primitiveAccesses = 0;   // memory accesses of the primitives seen
    std::vector<GateFinding> unknown; // of either kind, not in the decoder's table
};

// `disassembly` is objdump's output; `primitivesFile` the header the primitives live in.
GateResult runGate(const std::string& disassembly, const std::string& primitivesFile);

// The instructions of a disassembly with every address-sized number blanked, so two builds of the
// same code at different image bases compare equal.
std::vector<std::string> codeOf(const std::string& disassembly);

// Runs objdump -d -l on a file and returns its output ("" when it cannot run).
std::string disassemble(const std::string& objdump, const std::string& file);

} // namespace hlv::pe::test
