// Register access and the engine waits: the 16-bit index/data write, the idle tests on the
// status byte and on GR40 (against scripted status sequences), and the CHIP_B processor-access
// bracket on the chip model.
#include "disp/hw.h"
#include "host/chip/chip.h"
#include "host/platform/bus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using hlv::chip::RegFile;
using hlv::chip::TraceEntry;
using hlv::chip::TraceSpace;
namespace platform = hlv::platform;

// A register block whose status byte reads a scripted sequence; the last value repeats.
class ScriptedStatus final : public platform::MmioDevice {
  public:
    explicit ScriptedStatus(std::vector<uint8_t> script) : script_(std::move(script)) {}
    uint32_t mmioRead(size_t offset, unsigned /*bytes*/) override {
        offsets.push_back(offset);
        return script_[std::min(offsets.size() - 1, script_.size() - 1)];
    }
    void mmioWrite(size_t, uint32_t, unsigned) override { ADD_FAILURE() << "unexpected store"; }
    std::vector<size_t> offsets;

  private:
    std::vector<uint8_t> script_;
};

// Ports that log every access; the graphics-controller data port reads a scripted sequence.
class ScriptedPorts final : public platform::PortDevice {
  public:
    struct Access {
        bool write;
        uint16_t port;
        uint8_t value;
        bool operator==(const Access&) const = default;
    };
    explicit ScriptedPorts(std::vector<uint8_t> script) : script_(std::move(script)) {}
    uint8_t portRead(uint16_t port) override {
        uint8_t v = port == PORT_GR_DATA ? script_[std::min(reads_++, script_.size() - 1)] : 0;
        log.push_back({false, port, v});
        return v;
    }
    void portWrite(uint16_t port, uint8_t value) override { log.push_back({true, port, value}); }
    std::vector<Access> log;

  private:
    std::vector<uint8_t> script_;
    size_t reads_ = 0;
};

struct Bench {
    platform::Clock clock;
    platform::Bus bus{clock};
    platform::BusGuard guard{bus};
};

TEST(EngineIdle, WaitsOnBitsZeroAndTwoAndTestsForNoRegistersOnce) {
    struct Case {
        std::vector<uint8_t> script;
        size_t reads;
    };
    const Case cases[] = {
        {{0xFF}, 1},                   // the block does not answer: nothing to wait for
        {{0x00}, 1},                   //
        {{0x02}, 1},                   // bits other than 0 and 2 are not busy bits
        {{0x08}, 1},                   //
        {{0x01, 0x00}, 2},             //
        {{0x04, 0x04, 0x02}, 3},       //
        {{0x05, 0x01, 0x04, 0x08}, 4}, //
        {{0x01, 0xFF, 0x00}, 3},       // 0xFF once busy is just busy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.script));
        Bench b;
        std::vector<uint8_t> block(0x100);
        ScriptedStatus status(c.script);
        auto mapping = b.bus.mapRange(block.data(), block.size(), status, "engine");
        PDEV pdev{};
        pdev.pjMmio = block.data();
        pdev.bHwOwned = TRUE;
        vWaitEngineIdle(&pdev);
        EXPECT_EQ(status.offsets.size(), c.reads);
        for (size_t offset : status.offsets)
            EXPECT_EQ(offset, 0u);
    }
}

TEST(EngineIdle, ReadsNothingWhileTheHardwareIsNotOwned) {
    Bench b;
    std::vector<uint8_t> block(0x100);
    ScriptedStatus status({0x05});
    auto mapping = b.bus.mapRange(block.data(), block.size(), status, "engine");
    PDEV pdev{};
    pdev.pjMmio = block.data();
    pdev.bHwOwned = FALSE;
    vWaitEngineIdle(&pdev);
    EXPECT_TRUE(status.offsets.empty());
}

TEST(EngineIdle, PortVariantWritesTheIndexOnEveryPoll) {
    using A = ScriptedPorts::Access;
    struct Case {
        std::vector<uint8_t> script;
        unsigned polls;
    };
    // No ownership test and no 0xFF test here: 0xFF has the busy bits set.
    for (const Case& c : {Case{{0x00}, 1}, Case{{0x05, 0x01, 0x0A}, 3}, Case{{0xFF, 0x02}, 2}}) {
        SCOPED_TRACE(testing::PrintToString(c.script));
        Bench b;
        ScriptedPorts ports(c.script);
        auto mapping = b.bus.mapPorts(ports);
        PDEV pdev{}; // not owned, no register block: the port wait needs neither
        vWaitEngineIdlePort(&pdev);
        std::vector<A> want;
        for (unsigned i = 0; i < c.polls; i++) {
            want.push_back({true, 0x3CE, 0x40});
            want.push_back({false, 0x3CF, c.script[i]});
        }
        EXPECT_EQ(ports.log, want);
    }
}

// The chip model on a bus of its own.
struct ChipBench {
    explicit ChipBench(unsigned chipIndex) : chip(config(chipIndex), clock) {
        chip.attach(bus);
        chip.setTracing(true);
    }
    static hlv::chip::ChipConfig config(unsigned chipIndex) {
        hlv::chip::ChipConfig c;
        c.chipIndex = chipIndex;
        return c;
    }
    std::vector<TraceEntry> registerAccesses() const {
        std::vector<TraceEntry> out;
        for (const TraceEntry& e : chip.trace())
            if (e.space != TraceSpace::Block) out.push_back(e);
        return out;
    }
    platform::Clock clock;
    platform::Bus bus{clock};
    hlv::chip::Chip chip;
    platform::BusGuard guard{bus};
};

TEST(RegisterAccess, SixteenBitWriteIsTheIndexThenTheData) {
    ChipBench wide(6), narrow(6);
    {
        platform::BusGuard g(wide.bus);
        HwOut16(PORT_GR_INDEX, 0x2609);
    }
    {
        platform::BusGuard g(narrow.bus);
        HwOut8(PORT_GR_INDEX, 0x09);
        HwOut8(PORT_GR_DATA, 0x26);
        HwOut8(PORT_GR_INDEX, 0x09);
        EXPECT_EQ(HwIn8(PORT_GR_DATA), 0x26);
    }
    EXPECT_EQ(wide.chip.reg(RegFile::GR, 0x09), 0x26);
    EXPECT_EQ(narrow.chip.reg(RegFile::GR, 0x09), 0x26);
    std::vector<TraceEntry> w = wide.chip.trace(), n = narrow.chip.trace();
    ASSERT_EQ(w.size(), 2u);
    ASSERT_GE(n.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(w[i].space, n[i].space) << i;
        EXPECT_EQ(w[i].index, n[i].index) << i;
        EXPECT_EQ(w[i].value, n[i].value) << i;
        EXPECT_TRUE(w[i].write) << i;
    }
}

TEST(RegisterAccess, ProcessorAccessBracketTouchesGR10OnlyOnChipB) {
    struct Case {
        unsigned chipIndex;
        ULONG chipCode;
    };
    const Case cases[] = {{2, CHIP_B}, {5, CHIP_C}, {6, CHIP_D}, {9, CHIP_G}, {10, CHIP_UNKNOWN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chip code " << c.chipCode);
        ChipBench cb(c.chipIndex);
        cb.chip.setReg(RegFile::GR, 0x10, 0xC5);
        PDEV pdev{};
        pdev.ulChipCode = c.chipCode;
        pdev.bHwOwned = TRUE;
        pdev.pjMmio = cb.chip.registerBlock();

        vCpuAccessBegin(&pdev);
        uint8_t afterBegin = cb.chip.reg(RegFile::GR, 0x10);
        cb.chip.setReg(RegFile::GR, 0x10, 0xF7);
        vCpuAccessEnd(&pdev);
        uint8_t afterEnd = cb.chip.reg(RegFile::GR, 0x10);

        // The bracket always waits for the engine first.
        ASSERT_FALSE(cb.chip.trace().empty());
        EXPECT_EQ(cb.chip.trace().front().space, TraceSpace::Block);
        if (c.chipCode == CHIP_B) {
            EXPECT_EQ(afterBegin, 0x05); // bits 0-3 kept, the upper nibble cleared
            EXPECT_EQ(afterEnd, 0x37);   // bits 0-3 kept, 0x3 in the upper nibble
            EXPECT_EQ(cb.chip.registerWrites(RegFile::GR, 0x09),
                      (std::vector<uint8_t>{0x26, 0x26}));
            for (const TraceEntry& e : cb.registerAccesses()) {
                EXPECT_EQ(e.bytes, 1u) << "raw byte port instructions";
                EXPECT_FALSE(e.locked);
            }
        } else {
            EXPECT_EQ(afterBegin, 0xC5);
            EXPECT_EQ(afterEnd, 0xF7);
            EXPECT_TRUE(cb.registerAccesses().empty());
        }
        EXPECT_TRUE(cb.chip.faults().empty());
    }
}

} // namespace
