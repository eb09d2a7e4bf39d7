// Register access layer: port numbers, index/data pairs, register-block accesses, the engine wait
// and the processor-access bracket, all over the primitives of ddi/hwaccess.h, which are the
// driver's only way to the chip's ports and register block.
#pragma once

#include "ddi/hwaccess.h"
#include "disp/pdev.h"

// VGA-style ports.
enum : ULONG {
    PORT_SR_INDEX = 0x3C4,
    PORT_SR_DATA = 0x3C5,
    PORT_DAC_READ_INDEX = 0x3C7,
    PORT_DAC_WRITE_INDEX = 0x3C8,
    PORT_DAC_DATA = 0x3C9,
    PORT_GR_INDEX = 0x3CE,
    PORT_GR_DATA = 0x3CF,
    PORT_CR_INDEX = 0x3D4,
    PORT_CR_DATA = 0x3D5,
    PORT_INPUT_STATUS_1 = 0x3DA,
};

// GR09 value that unlocks the extended SR, GR and CR indexes.
#define HLV_EXT_UNLOCK 0x26

// Offset of the host data window in the register block.
#define HLV_HOST_DATA 0x100000u

void HwSetIoBase(PDEV* ppdev);
BYTE HwIn8(ULONG port);
void HwOut8(ULONG port, BYTE value);
void HwOut16(ULONG port, USHORT value);

void vWaitEngineIdle(PDEV* ppdev);
void vWaitEngineIdlePort(PDEV* ppdev);
void vCpuAccessBegin(PDEV* ppdev);
void vCpuAccessEnd(PDEV* ppdev);

// Index/data pairs. Each is one index write followed by one data access.
inline BYTE HwReadSR(BYTE index) {
    HwOut8(PORT_SR_INDEX, index);
    return HwIn8(PORT_SR_DATA);
}
inline void HwWriteSR(BYTE index, BYTE value) { HwOut16(PORT_SR_INDEX, USHORT(value << 8 | index)); }
inline BYTE HwReadGR(BYTE index) {
    HwOut8(PORT_GR_INDEX, index);
    return HwIn8(PORT_GR_DATA);
}
inline void HwWriteGR(BYTE index, BYTE value) { HwOut16(PORT_GR_INDEX, USHORT(value << 8 | index)); }
inline BYTE HwReadCR(BYTE index) {
    HwOut8(PORT_CR_INDEX, index);
    return HwIn8(PORT_CR_DATA);
}
inline void HwWriteCR(BYTE index, BYTE value) { HwOut16(PORT_CR_INDEX, USHORT(value << 8 | index)); }

// Register block accesses.
inline void MmioWrite32(PDEV* ppdev, ULONG offset, ULONG value) {
    WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(ppdev->pjMmio + offset), value);
}
inline ULONG MmioRead32(PDEV* ppdev, ULONG offset) {
    return READ_REGISTER_ULONG(reinterpret_cast<PULONG>(ppdev->pjMmio + offset));
}
inline BYTE MmioRead8(PDEV* ppdev, ULONG offset) {
    return READ_REGISTER_UCHAR(reinterpret_cast<PUCHAR>(ppdev->pjMmio + offset));
}
inline void MmioWrite8(PDEV* ppdev, ULONG offset, BYTE value) {
    WRITE_REGISTER_UCHAR(reinterpret_cast<PUCHAR>(ppdev->pjMmio + offset), value);
}
