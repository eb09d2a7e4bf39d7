// Hardware access primitives. The driver reaches the chip only through these: port I/O for the
// VGA-style index/data registers and single loads/stores for the memory-mapped register block.
// Ports are passed as addresses whose low 16 bits are the port number, as the platform does.
//
// This header alone decides what they are. In the shipped driver they are inline port
// instructions and single volatile accesses: a display driver may import nothing but the
// engine's services, so it cannot call the HAL's exports. On the host they are functions that
// the bench routes to its chip model.
#pragma once

#include "ddi/base.h"

#if defined(_WIN32)

// Each primitive is also a compiler barrier: the chip sees its register and frame-buffer
// accesses in program order, as it would through a call into the HAL.
inline UCHAR READ_PORT_UCHAR(PUCHAR Port) {
    UCHAR v;
    __asm__ __volatile__("inb %w1, %0"
                         : "=a"(v)
                         : "Nd"(static_cast<USHORT>(reinterpret_cast<ULONG_PTR>(Port)))
                         : "memory");
    return v;
}
inline void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) {
    __asm__ __volatile__("outb %0, %w1"
                         :
                         : "a"(Value), "Nd"(static_cast<USHORT>(reinterpret_cast<ULONG_PTR>(Port)))
                         : "memory");
}
inline void WRITE_PORT_USHORT(PUSHORT Port, USHORT Value) {
    __asm__ __volatile__("outw %0, %w1"
                         :
                         : "a"(Value), "Nd"(static_cast<USHORT>(reinterpret_cast<ULONG_PTR>(Port)))
                         : "memory");
}
inline UCHAR READ_REGISTER_UCHAR(PUCHAR Register) {
    __asm__ __volatile__("" ::: "memory");
    return *static_cast<volatile UCHAR*>(Register);
}
inline ULONG READ_REGISTER_ULONG(PULONG Register) {
    __asm__ __volatile__("" ::: "memory");
    return *static_cast<volatile ULONG*>(Register);
}
inline void WRITE_REGISTER_UCHAR(PUCHAR Register, UCHAR Value) {
    *static_cast<volatile UCHAR*>(Register) = Value;
    __asm__ __volatile__("" ::: "memory");
}
inline void WRITE_REGISTER_USHORT(PUSHORT Register, USHORT Value) {
    *static_cast<volatile USHORT*>(Register) = Value;
    __asm__ __volatile__("" ::: "memory");
}
inline void WRITE_REGISTER_ULONG(PULONG Register, ULONG Value) {
    *static_cast<volatile ULONG*>(Register) = Value;
    __asm__ __volatile__("" ::: "memory");
}

#else

extern "C" {
UCHAR READ_PORT_UCHAR(PUCHAR Port);
void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value);
void WRITE_PORT_USHORT(PUSHORT Port, USHORT Value);
UCHAR READ_REGISTER_UCHAR(PUCHAR Register);
ULONG READ_REGISTER_ULONG(PULONG Register);
void WRITE_REGISTER_UCHAR(PUCHAR Register, UCHAR Value);
void WRITE_REGISTER_USHORT(PUSHORT Register, USHORT Value);
void WRITE_REGISTER_ULONG(PULONG Register, ULONG Value);
}

#endif

// Port numbers as the primitives take them.
#define HLV_PORT8(n) (reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(n)))
#define HLV_PORT16(n) (reinterpret_cast<PUSHORT>(static_cast<ULONG_PTR>(n)))
