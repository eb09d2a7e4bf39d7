// Register files, lock, DAC, register block routing and the trace, through the primitives.
#include "tests/chip/fixture.h"

namespace hlv::chip::test {
namespace {

struct FileCase {
    RegFile file;
    uint16_t indexPort;
    uint8_t standardIndex; // always reachable
    uint8_t extendedIndex; // behind the GR09 lock
};

const FileCase kFiles[] = {
    {RegFile::SR, port::kSrIndex, 0x04, 0x05},
    {RegFile::GR, port::kGrIndex, 0x08, 0x0A},
    {RegFile::CR, port::kCrIndex, 0x18, 0x19},
};

TEST(ChipRegisters, IndexDataAccessIn8And16BitsAndThroughTheAlias) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.indexPort);
        Bench b;
        unlock();
        writeIndexed(c.indexPort, c.extendedIndex, 0x5A);
        EXPECT_EQ(b.chip.reg(c.file, c.extendedIndex), 0x5A);
        EXPECT_EQ(readIndexed(c.indexPort, c.extendedIndex), 0x5A);
        // The index port reads back the selected index.
        EXPECT_EQ(READ_PORT_UCHAR(HLV_PORT8(c.indexPort)), c.extendedIndex);

        // One 16-bit write: index in the low byte, data in the high byte.
        WRITE_PORT_USHORT(HLV_PORT16(c.indexPort), static_cast<USHORT>(0xC300 | c.standardIndex));
        EXPECT_EQ(b.chip.reg(c.file, c.standardIndex), 0xC3);

        // The alias: byte n of the range is port n, a 16-bit store covers port and port + 1.
        WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(b.alias(c.indexPort)),
                              static_cast<USHORT>(0x7E00 | c.extendedIndex));
        EXPECT_EQ(b.chip.reg(c.file, c.extendedIndex), 0x7E);
        WRITE_REGISTER_UCHAR(b.alias(c.indexPort), c.standardIndex);
        EXPECT_EQ(READ_REGISTER_UCHAR(b.alias(c.indexPort + 1)), 0xC3);
        EXPECT_TRUE(b.chip.faults().empty());
    }
}

TEST(ChipRegisters, ExtendedRegistersAnswerOnlyWhileGr09HoldsTheUnlockValue) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.indexPort);
        Bench b;
        b.chip.setTracing(true);
        b.chip.setReg(c.file, c.extendedIndex, 0x11);
        // Locked at power-up: writes are dropped, reads give 0; standard registers still work.
        writeIndexed(c.indexPort, c.extendedIndex, 0x22);
        EXPECT_EQ(b.chip.reg(c.file, c.extendedIndex), 0x11);
        EXPECT_EQ(readIndexed(c.indexPort, c.extendedIndex), 0);
        writeIndexed(c.indexPort, c.standardIndex, 0x33);
        EXPECT_EQ(readIndexed(c.indexPort, c.standardIndex), 0x33);
        ASSERT_FALSE(b.chip.trace().empty());

        // A value that lacks any one of the unlock bits does not unlock ...
        for (uint8_t partial : {0x06, 0x22, 0x24, 0xDF}) {
            writeIndexed(port::kGrIndex, 0x09, partial);
            EXPECT_EQ(readIndexed(c.indexPort, c.extendedIndex), 0) << int{partial};
        }
        // ... while the unlock value OR-ed into another value does, as the video-port code
        // unlocks.
        writeIndexed(port::kGrIndex, 0x09, 0x01 | kUnlockValue);
        EXPECT_EQ(readIndexed(c.indexPort, c.extendedIndex), 0x11);
        writeIndexed(port::kGrIndex, 0x09, 0x00);

        WRITE_PORT_USHORT(HLV_PORT16(port::kGrIndex), 0x2609);
        EXPECT_EQ(readIndexed(c.indexPort, c.extendedIndex), 0x11);
        writeIndexed(c.indexPort, c.extendedIndex, 0x44);
        EXPECT_EQ(b.chip.reg(c.file, c.extendedIndex), 0x44);

        // Relocking hides the value but keeps it.
        writeIndexed(port::kGrIndex, 0x09, 0x00);
        EXPECT_EQ(readIndexed(c.indexPort, c.extendedIndex), 0);
        EXPECT_EQ(b.chip.reg(c.file, c.extendedIndex), 0x44);

        const auto writes = b.chip.registerWrites(c.file, c.extendedIndex);
        EXPECT_EQ(writes, (std::vector<uint8_t>{0x22, 0x44}));
        int lockedWrites = 0;
        for (const TraceEntry& e : b.chip.trace())
            lockedWrites += e.write && e.locked;
        EXPECT_EQ(lockedWrites, 1);
    }
}

TEST(ChipRegisters, DacRoundTripWithAutoIncrementAndWidth) {
    Bench b;
    WRITE_PORT_UCHAR(HLV_PORT8(port::kDacWriteIndex), 254);
    const uint8_t written[] = {0x3F, 0x20, 0x01, 0x10, 0x00, 0x3E}; // entries 254 and 255
    for (uint8_t v : written)
        WRITE_PORT_UCHAR(HLV_PORT8(port::kDacData), v);
    EXPECT_EQ(b.chip.dacEntry(254), (DacEntry{0x3F, 0x20, 0x01}));
    EXPECT_EQ(b.chip.dacEntry(255), (DacEntry{0x10, 0x00, 0x3E}));

    WRITE_PORT_UCHAR(HLV_PORT8(port::kDacReadIndex), 254);
    EXPECT_EQ(READ_PORT_UCHAR(HLV_PORT8(port::kDacReadIndex)), 3); // DAC in read mode
    for (uint8_t v : written)
        EXPECT_EQ(READ_PORT_UCHAR(HLV_PORT8(port::kDacData)), v);
    // The index wraps from 255 to 0.
    EXPECT_EQ(READ_PORT_UCHAR(HLV_PORT8(port::kDacData)), b.chip.dacEntry(0).r);

    // A 6-bit DAC keeps only the low 6 bits; an 8-bit one keeps all.
    WRITE_PORT_UCHAR(HLV_PORT8(port::kDacWriteIndex), 7);
    for (uint8_t v : {0xFF, 0x80, 0x41})
        WRITE_PORT_UCHAR(HLV_PORT8(port::kDacData), v);
    EXPECT_EQ(b.chip.dacEntry(7), (DacEntry{0x3F, 0x00, 0x01}));
    b.chip.setDacWidth(8);
    b.chip.setDacEntry(7, {0xFF, 0x80, 0x41});
    EXPECT_EQ(b.chip.dacEntry(7), (DacEntry{0xFF, 0x80, 0x41}));
    b.chip.setDacWidth(6);
    EXPECT_EQ(b.chip.dacEntry(7), (DacEntry{0x3F, 0x00, 0x01}));
    EXPECT_TRUE(b.chip.faults().empty());
}

TEST(ChipRegisters, UnknownPortsAreFaults) {
    Bench b;
    EXPECT_EQ(READ_PORT_UCHAR(HLV_PORT8(0x3C0)), 0xFF);
    WRITE_PORT_UCHAR(HLV_PORT8(0x80), 1);
    ASSERT_EQ(b.chip.faults().size(), 2u);
    EXPECT_NE(b.chip.faults()[0].find("0x03C0"), std::string::npos);
    EXPECT_NE(b.chip.faults()[1].find("0x0080"), std::string::npos);
}

TEST(ChipBlock, StatusReadReachesTheEngineNotTheStoredByte) {
    Bench b;
    b.chip.setTracing(true);
    WRITE_REGISTER_UCHAR(b.block(block::kEngineStatus), 0xFF);
    const UCHAR status = READ_REGISTER_UCHAR(b.block(block::kEngineStatus));
    EXPECT_NE(status, 0xFF);
    EXPECT_EQ(status & 0x05, 0); // nothing started: idle
    ASSERT_EQ(b.chip.trace().size(), 2u);
    EXPECT_EQ(b.chip.trace()[1].space, TraceSpace::Block);
    EXPECT_FALSE(b.chip.trace()[1].write);
    EXPECT_EQ(b.chip.trace()[1].index, block::kEngineStatus);
}

TEST(ChipBlock, PlainRegistersHostWindowAndTraceOrder) {
    Bench b;
    b.chip.setTracing(true);
    WRITE_REGISTER_ULONG(b.block32(block::kPointerX3), 0x12345678);
    WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(b.block(block::kUpperHalf + 0x10)), 0xBEEF);
    WRITE_REGISTER_ULONG(b.block32(block::kHostDataBegin), 0xCAFEF00D);
    WRITE_REGISTER_ULONG(b.block32(0x24), 0x00400030); // an engine register
    b.chip.clearFaults(); // whatever the engine makes of those is not the point here
    EXPECT_EQ(READ_REGISTER_ULONG(b.block32(block::kPointerX3)), 0x12345678u);
    EXPECT_EQ(READ_REGISTER_UCHAR(b.block(block::kPointerX3 + 3)), 0x12);
    EXPECT_EQ(b.chip.blockReg(block::kUpperHalf + 0x10), 0xBEEFu);
    EXPECT_EQ(b.chip.blockReg(0x24), 0x00400030u);

    const auto writes = b.chip.blockWrites();
    ASSERT_EQ(writes.size(), 4u);
    const uint32_t offsets[] = {block::kPointerX3, block::kUpperHalf + 0x10, block::kHostDataBegin,
                                0x24};
    const uint8_t widths[] = {4, 2, 4, 4};
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].index, offsets[i]);
        EXPECT_EQ(writes[i].bytes, widths[i]);
    }
    EXPECT_EQ(writes[2].value, 0xCAFEF00Du);
    EXPECT_TRUE(b.chip.faults().empty());

    // The host window takes 32-bit stores only, and cannot be read.
    WRITE_REGISTER_UCHAR(b.block(block::kHostDataBegin + 4), 1);
    READ_REGISTER_ULONG(b.block32(block::kHostDataBegin));
    ASSERT_EQ(b.chip.faults().size(), 2u);
    EXPECT_NE(b.chip.faults()[0].find("1-byte store to the host data window"), std::string::npos);
    EXPECT_NE(b.chip.faults()[1].find("read of the host data window"), std::string::npos);
}

TEST(ChipBlock, ScanLineCounterSitsWhereTheGenerationHasIt) {
    struct Case {
        unsigned chipIndex;
        uint32_t counter, plain;
    };
    for (const Case& c : {Case{5, block::kScanLine2, block::kScanLine3},
                          Case{7, block::kScanLine3, block::kScanLine2}}) {
        SCOPED_TRACE(c.chipIndex);
        Bench b(ChipConfig{.chipIndex = c.chipIndex});
        b.chip.setDisplayMode(640, 480, 8, 640, 60);
        b.clock.advance(b.chip.framePeriodTicks() / 2 + b.chip.framePeriodTicks() * 7);
        const ULONG line = READ_REGISTER_ULONG(b.block32(c.counter)); // the read takes time
        EXPECT_EQ(line, b.chip.scanLine());
        EXPECT_NEAR(line, b.chip.verticalTotal() / 2, 1);
        EXPECT_EQ(READ_REGISTER_ULONG(b.block32(c.plain)), 0u);
    }
}

using ChipDeathTest = ::testing::Test;

TEST_F(ChipDeathTest, RegisterAccessOutsideEveryRangeAborts) {
    Bench b;
    uint32_t elsewhere = 0;
    EXPECT_DEATH(READ_REGISTER_ULONG(reinterpret_cast<PULONG>(&elsewhere)),
                 "outside every mapped register range");
    // A store that starts inside the block but runs past its end.
    EXPECT_DEATH(WRITE_REGISTER_ULONG(b.block32(block::kSize - 2), 0),
                 "register write of 4 byte\\(s\\) at 0x");
}

TEST_F(ChipDeathTest, APollThatNeverSeesAChangeAbortsNamingTheRegister) {
    Bench b;
    b.chip.setPollLimit(5000);
    b.chip.setFramePeriodTicks(uint64_t{1} << 40); // retrace far away
    EXPECT_DEATH(
        {
            while ((READ_PORT_UCHAR(HLV_PORT8(port::kInputStatus1)) & 0x08) == 0) {
            }
        },
        "input status 1 \\(port 0x3DA\\) 5000 times");
    unlock();
    // The port form of the engine wait writes the index before every read; that does not
    // break the run.
    EXPECT_DEATH(
        {
            for (int i = 0; i < 6000; ++i) {
                WRITE_PORT_UCHAR(HLV_PORT8(port::kGrIndex), 0x40);
                READ_PORT_UCHAR(HLV_PORT8(port::kGrData));
            }
        },
        "GR40");
    EXPECT_DEATH(
        {
            for (int i = 0; i < 6000; ++i)
                READ_REGISTER_UCHAR(b.block(block::kEngineStatus));
        },
        "engine status byte");
}

TEST(ChipBlock, PollWatchdogCountsOnlyUnbrokenRuns) {
    Bench b;
    b.chip.setPollLimit(100);
    b.chip.setFramePeriodTicks(uint64_t{1} << 40);
    unlock();
    // Far more identical reads than the limit in total, but every run is broken: by a write, by
    // a read of another register, or by another polled register.
    for (int run = 0; run < 50; ++run) {
        for (int i = 0; i < 90; ++i)
            READ_REGISTER_UCHAR(b.block(block::kEngineStatus));
        WRITE_REGISTER_ULONG(b.block32(block::kPointerX3), 0);
        for (int i = 0; i < 90; ++i)
            READ_REGISTER_UCHAR(b.block(block::kEngineStatus));
        READ_REGISTER_ULONG(b.block32(block::kPointerX3));
        for (int i = 0; i < 90; ++i)
            READ_REGISTER_UCHAR(b.block(block::kEngineStatus));
        READ_PORT_UCHAR(HLV_PORT8(port::kInputStatus1));
    }
    EXPECT_TRUE(b.chip.faults().empty());
}

TEST(ChipBus, ReadsChargeTheClockWritesDoNot) {
    Bench b;
    WRITE_PORT_UCHAR(HLV_PORT8(port::kGrIndex), 0x09);
    WRITE_REGISTER_ULONG(b.block32(0x1004), 1);
    EXPECT_EQ(b.clock.now(), 0u);
    READ_PORT_UCHAR(HLV_PORT8(port::kGrData));
    READ_REGISTER_ULONG(b.block32(0x1004));
    READ_REGISTER_UCHAR(b.alias(port::kInputStatus1));
    EXPECT_EQ(b.clock.now(), 3 * platform::Clock::kReadTicks);
}

} // namespace
} // namespace hlv::chip::test
