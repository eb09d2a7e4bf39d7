// Hardware access primitives. The driver reaches the chip only through these: port I/O for the
// VGA-style index/data registers and single loads/stores for the memory-mapped register block.
// Ports are passed as addresses whose low 16 bits are the port number, as the platform does.
#pragma once

#include "ddi/base.h"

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

// Port numbers as the primitives take them.
#define HLV_PORT8(n) (reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(n)))
#define HLV_PORT16(n) (reinterpret_cast<PUSHORT>(static_cast<ULONG_PTR>(n)))
