// A chip attached to a bus that is current, so the tests drive it through the same primitives
// as the driver.
#pragma once

#include <gtest/gtest.h>

#include "ddi/hwaccess.h"
#include "host/chip/chip.h"
#include "host/platform/bus.h"

namespace hlv::chip::test {

struct Bench {
    explicit Bench(const ChipConfig& config = {}) : bus(clock), chip(config, clock) {
        chip.attach(bus);
    }
    platform::Clock clock;
    platform::Bus bus;
    Chip chip;
    platform::BusGuard current{bus};

    PUCHAR block(uint32_t offset) { return chip.registerBlock() + offset; }
    PULONG block32(uint32_t offset) { return reinterpret_cast<PULONG>(block(offset)); }
    PUCHAR alias(uint16_t port) { return chip.portAlias() + port; }
};

inline void writeIndexed(uint16_t indexPort, uint8_t index, uint8_t value) {
    WRITE_PORT_UCHAR(HLV_PORT8(indexPort), index);
    WRITE_PORT_UCHAR(HLV_PORT8(indexPort + 1), value);
}

inline uint8_t readIndexed(uint16_t indexPort, uint8_t index) {
    WRITE_PORT_UCHAR(HLV_PORT8(indexPort), index);
    return READ_PORT_UCHAR(HLV_PORT8(indexPort + 1));
}

inline void unlock() {
    writeIndexed(port::kGrIndex, 0x09, kUnlockValue);
}

} // namespace hlv::chip::test
