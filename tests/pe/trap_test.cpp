// The trap on the fixture image: every decoded form performs exactly its access on the bus,
// with its width, address and value, and resumes after the instruction; an unknown form aborts
// naming its bytes.
#include "fixture.h"

#include "host/pe/trap.h"
#include "host/platform/bus.h"
#include "host/platform/window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace hlv::pe::test {
namespace {

#include "ddi/base.h"

// Runs port and register instructions inside the fixture image and compares what a recording
// device saw with a list of expected accesses. An access faults, the trap carries it to the bus
// current on that thread, and the bus hands it to the Recorder, which logs it and answers reads
// with a computed value. Rig builds this chain before an export is called. Equality covers every
// field and the logs are ordered, so a wrong width, a repeated access or a changed order fails as
// surely as a wrong value.
struct Access {
    char kind; // 'i' port in, 'o' port out, 'r' register read, 'w' register write
    uint32_t where, value;
    unsigned bytes;
    bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Access& a) {
    return os << a.kind << " 0x" << std::hex << a.where << " = 0x" << a.value << std::dec << " /"
              << a.bytes;
}

// Ports and a register range that record what reaches them; reads answer from a pattern.
class Recorder final : public platform::PortDevice, public platform::MmioDevice {
  public:
    std::vector<Access> log;
    uint8_t portRead(uint16_t port) override {
        // Neighbouring ports answer differently, so a read of the wrong one shows. For 0x3DA the
        // sum is 0xB8F, cut to 0x8F.
        const auto v = static_cast<uint8_t>(port * 3 + 1);
        log.push_back({'i', port, v, 1});
        return v;
    }
    void portWrite(uint16_t port, uint8_t value) override { log.push_back({'o', port, value, 1}); }
    uint32_t mmioRead(size_t offset, unsigned bytes) override {
        // Cuts the pattern to the access width: one byte at offset 0x10 gives 0xE4. Four bytes are
        // a case of their own because shifting a 32-bit value by 32 is undefined.
        const uint32_t v =
            (0xA1B2C3D4u + uint32_t(offset)) & (bytes == 4 ? ~0u : (1u << 8 * bytes) - 1);
        log.push_back({'r', uint32_t(offset), v, bytes});
        return v;
    }
    void mmioWrite(size_t offset, uint32_t value, unsigned bytes) override {
        log.push_back({'w', uint32_t(offset), value, bytes});
    }
};

// Member order matters: construction runs downwards and destruction upwards, so the traps go
// before the image, and the mappings before the window, device and bus they were made from.
struct Rig {
    platform::Clock clock;
    platform::Bus bus{clock};
    Recorder device;
    platform::InaccessibleWindow window{4096};
    platform::Bus::Mapping ports = bus.mapPorts(device);
    platform::Bus::Mapping range = bus.mapRange(window.data(), window.size(), device, "fixture");
    platform::BusGuard current{bus};
    std::unique_ptr<Image> image;
    std::unique_ptr<TrapScope> traps;

    Rig() {
        // The image loads only if both its imports are provided. Null handlers do here, as no test
        // in this file calls the exports that use them.
        static const Service none[] = {
            {"EngAllocMem", nullptr, 12},
            {"EngQueryPerformanceCounter", nullptr, 4},
        };
        std::string error;
        image = Image::load(fixturePath("fixture.dll"), none, &error);
        EXPECT_NE(image, nullptr) << error;
        if (image) traps = std::make_unique<TrapScope>(*image);
    }
};

TEST(Trap, PortFormsReachThePortsAndResume) {
    Rig rig;
    ASSERT_NE(rig.image, nullptr);
    auto in = exported<uint8_t(APIENTRY*)(uint16_t)>(*rig.image, "FixtureIn");
    auto out = exported<void(APIENTRY*)(uint16_t, uint8_t)>(*rig.image, "FixtureOut");
    auto out16 = exported<void(APIENTRY*)(uint16_t, uint16_t)>(*rig.image, "FixtureOut16");
    // Only differences are checked, so traps taken by earlier tests do not matter.
    const TrapCounts before = trapCounts();
    EXPECT_EQ(in(0x3DA), uint8_t(0x3DA * 3 + 1));
    out(0x3C4, 0x5A);
    // A 16-bit write reaches the byte-wide device as two: the low byte 0x09 at 0x3CE, then the
    // high byte 0x26 at 0x3CF.
    out16(0x3CE, 0x2609);
    const std::vector<Access> expected = {
        {'i', 0x3DA, uint8_t(0x3DA * 3 + 1), 1},
        {'o', 0x3C4, 0x5A, 1},
        {'o', 0x3CE, 0x09, 1},
        {'o', 0x3CF, 0x26, 1},
    };
    EXPECT_EQ(rig.device.log, expected);
    const TrapCounts after = trapCounts();
    EXPECT_EQ(after.portReads - before.portReads, 1u);
    // Counted by instruction: the two writes leave three entries in the log.
    EXPECT_EQ(after.portWrites - before.portWrites, 2u);
    // A read costs virtual time as through the host's primitives.
    EXPECT_EQ(rig.clock.now(), platform::Clock::kReadTicks);
}

TEST(Trap, RegisterFormsMoveTheirWidthAtTheirAddress) {
    Rig rig;
    ASSERT_NE(rig.image, nullptr);
    auto regs =
        exported<uint32_t(APIENTRY*)(volatile uint8_t*, uint32_t)>(*rig.image, "FixtureRegisters");
    // Four different bytes, so each narrower store shows which part it took: 0x8765 for the upper
    // half, 0x43 for ch.
    const uint32_t value = 0x87654321;
    const uint32_t result = regs(rig.window.data(), value);
    auto read = [](uint32_t offset, unsigned bytes) {
        return (0xA1B2C3D4u + offset) & (bytes == 4 ? ~0u : (1u << 8 * bytes) - 1);
    };
    const std::vector<Access> expected = {
        {'w', 0x10, value, 4},         // mov m32,r32
        {'w', 0x14, 0x11223344, 4},    // mov m32,imm32
        {'w', 0x1C, value >> 16, 2},   // mov m16,r16
        {'w', 0x20, 0x5A, 1},          // mov m8,imm8
        {'w', 0x21, (value >> 8) & 0xFF, 1}, // mov m8,r8 from ch
        {'r', 0x10, read(0x10, 1), 1}, // movzx r32,m8 through a SIB operand
        {'r', 0x14, read(0x14, 4), 4}, // mov r32,m32
    };
    EXPECT_EQ(rig.device.log, expected);
    // The export returns the sum of its two reads: 0xE4 + 0xA1B2C3E8 = 0xA1B2C4CC.
    EXPECT_EQ(result, read(0x10, 1) + read(0x14, 4));
}

// Each thread's accesses reach the bus current on that thread.
TEST(Trap, AccessesGoToTheFaultingThreadsBus) {
    // Supplies the image and the traps for both threads, but its bus is made current on the main
    // thread only.
    Rig shared;
    ASSERT_NE(shared.image, nullptr);
    auto loop = exported<uint32_t(APIENTRY*)(uint16_t, uint32_t)>(*shared.image, "FixtureInLoop");
    struct Own {
        platform::Clock clock;
        platform::Bus bus{clock};
        Recorder device;
        platform::Bus::Mapping ports = bus.mapPorts(device);
    };
    Own own[2];
    std::vector<std::thread> threads;
    uint32_t sums[2] = {};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            // Must be in place before the loop starts, and must be created on the thread that will
            // fault.
            platform::BusGuard current(own[t].bus);
            sums[t] = loop(uint16_t(0x3C0 + t), 500);
        });
    }
    // The logs and sums have no lock, so they are read only after both threads have ended.
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 2; ++t) {
        const auto port = uint16_t(0x3C0 + t);
        EXPECT_EQ(own[t].device.log.size(), 500u);
        // Thread 0 reads 0x41 from port 0x3C0 each time, so its sum is 500 * 65 = 32500; thread 1
        // reads 0x44 and gets 34000.
        EXPECT_EQ(sums[t], 500u * uint8_t(port * 3 + 1));
        for (const Access& a : own[t].device.log)
            ASSERT_EQ(a, (Access{'i', port, uint8_t(port * 3 + 1), 1}));
    }
    EXPECT_TRUE(shared.device.log.empty());
}

TEST(TrapDeath, AnUnknownFormAbortsWithItsBytesAndAddress) {
    Rig rig;
    ASSERT_NE(rig.image, nullptr);
    auto unknown = exported<void(APIENTRY*)(volatile uint32_t*)>(*rig.image, "FixtureUnknown");
    // The pattern leaves the second byte's low three bits open, since they name whichever register
    // the compiler chose for the address.
    auto* p = reinterpret_cast<volatile uint32_t*>(rig.window.data() + 0x40);
    // addl $1,(reg): 83 /0 ib.
    EXPECT_DEATH(unknown(p), "instruction the trap does not know at 0x[0-9a-f]+: 83 0[0-7] 01");
}

TEST(TrapDeath, AFaultOutsideEveryImageIsNotTheTrapsToTake) {
    Rig rig;
    ASSERT_NE(rig.image, nullptr);
    // The window is mapped on the bus, but this store is part of the test's own code, not the
    // image's, so the process is expected to die.
    EXPECT_DEATH(*reinterpret_cast<volatile uint32_t*>(rig.window.data()) = 1, "");
}

} // namespace
} // namespace hlv::pe::test
