// Host implementation of the hardware access primitives: each goes to the current bus.
#include "ddi/hwaccess.h"

#include "host/platform/bus.h"

namespace {

// Kept out of line so that building the message string adds no code to the primitives' normal
// path.
[[noreturn, gnu::noinline, gnu::cold]] void noBus(const char* primitive) {
    hlv::platform::fatalModelFault(std::string(primitive) + " called with no current bus");
}

// Looks the bus up again on every call, so a primitive follows the innermost BusGuard of the
// calling thread.
hlv::platform::Bus& bus(const char* primitive) {
    hlv::platform::Bus* b = hlv::platform::Bus::current();
    if (b == nullptr) [[unlikely]]
        noBus(primitive);
    return *b;
}

// Upper pointer bits are discarded: 0x800003C4 becomes port 0x03C4.
uint16_t portNumber(const void* port) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(port) & 0xFFFF);
}

// The pointer serves only as a number and is not dereferenced, so it may point into an
// inaccessible window.
uintptr_t address(const void* reg) {
    return reinterpret_cast<uintptr_t>(reg);
}

} // namespace

extern "C" {

UCHAR READ_PORT_UCHAR(PUCHAR Port) {
    return bus("READ_PORT_UCHAR").readPort(portNumber(Port));
}

void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) {
    bus("WRITE_PORT_UCHAR").writePort(portNumber(Port), Value);
}

void WRITE_PORT_USHORT(PUSHORT Port, USHORT Value) {
    bus("WRITE_PORT_USHORT").writePort16(portNumber(Port), Value);
}

UCHAR READ_REGISTER_UCHAR(PUCHAR Register) {
    // The bus returns 32 bits; a one-byte read fits in the low 8, so the cast loses nothing.
    return static_cast<UCHAR>(bus("READ_REGISTER_UCHAR").readRegister(address(Register), 1));
}

ULONG READ_REGISTER_ULONG(PULONG Register) {
    return bus("READ_REGISTER_ULONG").readRegister(address(Register), 4);
}

void WRITE_REGISTER_UCHAR(PUCHAR Register, UCHAR Value) {
    bus("WRITE_REGISTER_UCHAR").writeRegister(address(Register), Value, 1);
}

void WRITE_REGISTER_USHORT(PUSHORT Register, USHORT Value) {
    // The width travels with the value because the range check and the device both need it.
    bus("WRITE_REGISTER_USHORT").writeRegister(address(Register), Value, 2);
}

void WRITE_REGISTER_ULONG(PULONG Register, ULONG Value) {
    bus("WRITE_REGISTER_ULONG").writeRegister(address(Register), Value, 4);
}

} // extern "C"
