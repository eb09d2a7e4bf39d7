// Trapped hardware access for a loaded driver image.
//
// On the target the driver reaches the chip with port instructions and plain loads and stores on
// the register block and port alias. In a user-mode host process a port instruction faults
// (no I/O privilege), and the chip model hands out the register block and port alias as
// inaccessible windows, so every such access of the image faults too. The handler below decodes
// the faulting instruction, performs the access on the current bus of the faulting thread (the
// same routing the host's primitives use), writes the result back into the thread's registers
// and resumes after the instruction.
//
// The decoder knows exactly the instruction forms of kForms, which are the forms the target
// build emits for the hardware access primitives. A fault on any other instruction inside a
// loaded image aborts the run with the instruction's bytes and address; a fault outside every
// registered image goes to whatever handled the signal before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hlv::pe {

class Image;

enum class Access : uint8_t { PortIn, PortOut, Load, Store };

struct Form {
    const char* name;
    bool operandSize; // the 0x66 prefix
    uint8_t opcode[2];
    uint8_t opcodeBytes;
    bool modrm;         // a memory operand follows (register operands never fault)
    uint8_t regField;   // required ModRM reg field, or 0xFF for "a register operand"
    unsigned immediate; // bytes of immediate after the operand
    Access access;
    unsigned width; // bytes moved
    bool zeroExtend;
};

std::span<const Form> decoderForms();

// Decodes the instruction at `bytes` against the table. Nullptr when the form is not known.
struct Decoded {
    const Form* form = nullptr;
    unsigned length = 0;
    // Memory operand, when the form has one.
    uint8_t mod = 0, rm = 0, reg = 0;
    bool sib = false;
    uint8_t scale = 0, index = 0, base = 0;
    int32_t displacement = 0;
    uint32_t immediate = 0;
};
const Form* decode(const uint8_t* bytes, size_t available, Decoded* out);

// What the handler did since the process started.
struct TrapCounts {
    uint64_t portReads = 0, portWrites = 0, registerReads = 0, registerWrites = 0;
    uint64_t total() const { return portReads + portWrites + registerReads + registerWrites; }
};
TrapCounts trapCounts();

// Faults inside the image are trapped while at least one TrapScope for it lives (the handler is
// installed with the first scope of the process).
class TrapScope {
  public:
    explicit TrapScope(const Image& image);
    ~TrapScope();
    TrapScope(const TrapScope&) = delete;
    TrapScope& operator=(const TrapScope&) = delete;

  private:
    int slot_;
};

// "8b 45 08" for logs and messages.
std::string hexBytes(const uint8_t* bytes, size_t count);

} // namespace hlv::pe
