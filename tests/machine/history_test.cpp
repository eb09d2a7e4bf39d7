// A long run keeps its memory flat: the engine's command list and the path log hold a bounded
// recent history while their counters cover every call, and each record still holds the commands
// of its own call after older ones have aged out. And the bus finds each of several ranges,
// mapped in any address order, and nothing outside them.
#include "host/gre/brush.h"
#include "host/gre/dispatch.h"
#include "host/machine/machine.h"
#include "host/machine/paths.h"
#include "host/platform/bus.h"

#include <gtest/gtest.h>

#include <vector>

namespace hlv::machine {
namespace {

TEST(History, LongRunKeepsBoundedRecordsAndCountsEveryCall) {
    Machine m;
    ASSERT_TRUE(m.boot());
    PathLog paths(m);
    gre::Dispatcher dispatcher(paths.functions(), m.engine().surfaces());
    gre::Brush brush = gre::Brush::solid(0x1234);
    const chip::Engine& engine = m.chip().engine();
    const uint64_t commandsBefore = engine.commandCount();
    // Past twice both histories, so each has dropped its older half at least once.
    const uint64_t calls = 2 * chip::Engine::kCommandHistory + 1000;
    POINTL org{0, 0};
    for (uint64_t i = 0; i < calls; ++i) {
        RECTL r{LONG(i % 500), LONG(i / 500), LONG(i % 500) + 1, LONG(i / 500) + 1};
        ASSERT_TRUE(dispatcher.bitBlt(m.primarySurface(), nullptr, nullptr, nullptr, nullptr, &r,
                                      nullptr, nullptr, brush.obj(), &org, 0xF0F0));
    }
    EXPECT_EQ(paths.count(), calls);
    EXPECT_EQ(paths.count(DrawPath::SolidFill), calls);
    EXPECT_EQ(engine.commandCount() - commandsBefore, calls);
    EXPECT_EQ(engine.rejectedCount(), 0u);

    const auto& commands = engine.commands();
    ASSERT_GE(commands.size(), chip::Engine::kCommandHistory);
    EXPECT_LE(commands.size(), 2 * chip::Engine::kCommandHistory);
    for (size_t i = 1; i < commands.size(); ++i)
        ASSERT_EQ(commands[i].sequence, commands[i - 1].sequence + 1) << i;
    EXPECT_EQ(commands.back().sequence, engine.commandCount());

    const auto& records = paths.records();
    ASSERT_GE(records.size(), PathLog::kHistory);
    EXPECT_LE(records.size(), 2 * PathLog::kHistory);
    // One fill, one command: the newest record holds the newest command, and every kept record
    // the command issued right after its predecessor's.
    uint64_t expected = engine.commandCount() - records.size() + 1;
    for (const DrawRecord& record : records) {
        ASSERT_EQ(record.commands.size(), 1u);
        EXPECT_EQ(record.engineCommands, 1u);
        EXPECT_EQ(record.commands[0].sequence, expected++);
    }
    EXPECT_EQ(&paths.last(), &records.back());

    paths.clear();
    EXPECT_EQ(paths.count(), 0u);
    EXPECT_TRUE(paths.records().empty());
    EXPECT_EQ(paths.last().entry, 0u);
}

class Recorder final : public platform::MmioDevice {
  public:
    uint32_t mmioRead(size_t offset, unsigned bytes) override {
        reads.push_back({offset, bytes});
        return uint32_t(offset);
    }
    void mmioWrite(size_t offset, uint32_t, unsigned bytes) override {
        writes.push_back({offset, bytes});
    }
    struct Access {
        size_t offset;
        unsigned bytes;
        bool operator==(const Access&) const = default;
    };
    std::vector<Access> reads, writes;
};

TEST(Bus, EveryRangeOfSeveralIsFoundWhateverTheOrderTheyWereMapped) {
    platform::Clock clock;
    platform::Bus bus(clock);
    std::vector<uint8_t> memory(4096);
    Recorder a, b, c;
    // Mapped out of address order, with gaps between them.
    auto mc = bus.mapRange(memory.data() + 3000, 100, c, "c");
    auto ma = bus.mapRange(memory.data() + 0, 64, a, "a");
    auto mb = bus.mapRange(memory.data() + 1000, 256, b, "b");
    auto at = [&](size_t offset) { return reinterpret_cast<uintptr_t>(memory.data() + offset); };
    struct Case {
        size_t address;
        unsigned bytes;
        Recorder* device;
        size_t offset;
    };
    const Case cases[] = {
        {0, 4, &a, 0},    {60, 4, &a, 60},   {1000, 1, &b, 0}, {1252, 4, &b, 252},
        {3000, 2, &c, 0}, {3098, 2, &c, 98}, {10, 1, &a, 10},  {1128, 4, &b, 128},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(bus.readRegister(at(k.address), k.bytes), uint32_t(k.offset)) << k.address;
        bus.writeRegister(at(k.address), 0, k.bytes);
        ASSERT_FALSE(k.device->writes.empty());
        EXPECT_EQ(k.device->writes.back(), (Recorder::Access{k.offset, k.bytes})) << k.address;
    }
    EXPECT_EQ(a.writes.size() + b.writes.size() + c.writes.size(), std::size(cases));
    // A range unmapped in the middle is gone, even right after it was the last one hit; the ones
    // around it stay.
    EXPECT_EQ(bus.readRegister(at(1010), 4), 10u);
    mb.reset();
    EXPECT_DEATH(bus.readRegister(at(1010), 4), "outside every mapped register range");
    EXPECT_EQ(bus.readRegister(at(3050), 4), 50u);
    EXPECT_EQ(bus.readRegister(at(20), 4), 20u);
    EXPECT_DEATH(bus.readRegister(at(1000), 4), "outside every mapped register range");
}

TEST(Bus, AccessesOutsideOrAcrossARangeEndAreModelFaults) {
    platform::Clock clock;
    platform::Bus bus(clock);
    std::vector<uint8_t> memory(512);
    Recorder a, b;
    auto mb = bus.mapRange(memory.data() + 256, 64, b, "b");
    auto ma = bus.mapRange(memory.data(), 64, a, "a");
    auto at = [&](size_t offset) { return reinterpret_cast<uintptr_t>(memory.data() + offset); };
    for (size_t address : {size_t(61), size_t(64), size_t(100), size_t(255), size_t(318)}) {
        SCOPED_TRACE(address);
        EXPECT_DEATH(bus.readRegister(at(address), 4), "outside every mapped register range");
    }
    // Hit the first range, then miss: the last hit must not answer for an address beyond it.
    EXPECT_EQ(bus.readRegister(at(0), 4), 0u);
    EXPECT_DEATH(bus.writeRegister(at(62), 0, 4), "outside every mapped register range");
}

} // namespace
} // namespace hlv::machine
