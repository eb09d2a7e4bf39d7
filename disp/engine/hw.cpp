// Register access and the engine waits. The VGA-style index/data ports are reached by port I/O;
// the engine status is a byte of the memory-mapped register block.
#include "disp/hw.h"

namespace {

// Memory-mapped alias of the register ports, as the miniport gave it. The accessors below use
// port I/O; the alias is recorded for code that needs the ports as memory.
BYTE* pjHwIoAlias;

constexpr BYTE jEngineBusy = 0x05;  // bits 0 and 2
constexpr BYTE jNoRegisters = 0xFF; // every bit high: the register block does not answer

} // namespace

void HwSetIoBase(PDEV* ppdev) {
    pjHwIoAlias = ppdev->pjIoAlias;
}

BYTE HwIn8(ULONG port) {
    return READ_PORT_UCHAR(HLV_PORT8(port));
}

void HwOut8(ULONG port, BYTE value) {
    WRITE_PORT_UCHAR(HLV_PORT8(port), value);
}

void HwOut16(ULONG port, USHORT value) {
    WRITE_PORT_USHORT(HLV_PORT16(port), value);
}

void vWaitEngineIdle(PDEV* ppdev) {
    // While someone else owns the display the registers are not ours to read.
    if (!ppdev->bHwOwned) {
        return;
    }
    BYTE jStatus = MmioRead8(ppdev, 0x00);
    if (jStatus == jNoRegisters) {
        return;
    }
    while ((jStatus & jEngineBusy) != 0) {
        jStatus = MmioRead8(ppdev, 0x00);
    }
}

void vWaitEngineIdlePort(PDEV* /*ppdev*/) {
    BYTE jStatus;
    do {
        HwOut8(PORT_GR_INDEX, 0x40);
        jStatus = HwIn8(PORT_GR_DATA);
    } while ((jStatus & jEngineBusy) != 0);
}

namespace {

// CHIP_B keeps a setting in the upper nibble of GR10 that must be clear while the processor
// reaches video memory. Written out with raw port instructions.
inline BYTE jGR10Unlocked() {
    WRITE_PORT_UCHAR(HLV_PORT8(PORT_GR_INDEX), 0x09);
    WRITE_PORT_UCHAR(HLV_PORT8(PORT_GR_DATA), HLV_EXT_UNLOCK);
    WRITE_PORT_UCHAR(HLV_PORT8(PORT_GR_INDEX), 0x10);
    return READ_PORT_UCHAR(HLV_PORT8(PORT_GR_DATA));
}

inline void vGR10Write(BYTE jValue) {
    WRITE_PORT_UCHAR(HLV_PORT8(PORT_GR_INDEX), 0x10);
    WRITE_PORT_UCHAR(HLV_PORT8(PORT_GR_DATA), jValue);
}

} // namespace

void vCpuAccessBegin(PDEV* ppdev) {
    vWaitEngineIdle(ppdev);
    if (ppdev->ulChipCode == CHIP_B) {
        BYTE j = jGR10Unlocked();
        vGR10Write(BYTE(j & 0x0F));
    }
}

void vCpuAccessEnd(PDEV* ppdev) {
    if (ppdev->ulChipCode == CHIP_B) {
        BYTE j = jGR10Unlocked();
        vGR10Write(BYTE((j & 0x0F) | 0x30));
    }
}
