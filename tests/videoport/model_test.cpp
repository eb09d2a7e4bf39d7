// The chip's video port at the register level: read-only status bits, the lock to the source,
// and captures that would leave video memory reported as faults and dropped.
#include "tests/chip/fixture.h"

#include "host/chip/videoport.h"

namespace hlv::chip::test {
namespace {

void sr(uint8_t index, uint8_t value) {
    writeIndexed(port::kSrIndex, index, value);
}
uint8_t sr(uint8_t index) {
    return readIndexed(port::kSrIndex, index);
}

// A whole-field capture of the default 720x240 source at `start` (bytes), pitch 1440.
void program(uint32_t start) {
    sr(0x09, 0x60); // connection type 0, no prescale
    sr(0x0A, 0x00);
    sr(0x1C, 0x00);
    sr(0x1D, 0x00);
    sr(0x0C, uint8_t(start >> 1));
    sr(0x0D, uint8_t(start >> 9));
    sr(0x0E, uint8_t(start >> 17));
    sr(0x14, 0);
    sr(0x15, 240 & 0xFF);
    sr(0x16, 0x00);
    sr(0x17, 0);
    sr(0x18, 720 & 0xFF);
    sr(0x19, (720 >> 4) & 0xF0);
    sr(0x1A, (1440 >> 1) & 0xFF);
    sr(0x1B, (1440 >> 9) & 0xFF);
    sr(0x08, 0x61); // interlaced, capture on
}

TEST(VideoPortModel, StatusBitsAreReadOnly) {
    Bench b;
    unlock();
    VideoSource s = b.chip.videoPort().source();
    s.syncActiveLow = true;
    b.chip.videoPort().setSource(s);
    sr(0x09, 0x60);
    EXPECT_EQ(sr(0x09), 0xE0) << "bits 6-7 report the source, bit 5 as written";
    sr(0x09, sr(0x09)); // written back as read
    EXPECT_EQ(b.chip.videoPort().registers().connection, 1) << "bits 5-7 are what was written";
    sr(0x09, 0x60);
    EXPECT_EQ(b.chip.videoPort().registers().connection, 0);
    const uint8_t status = sr(0x1E);
    sr(0x1E, uint8_t(~status));
    EXPECT_EQ(sr(0x1E) & 0x08, status & 0x08) << "SR1E ignores writes";
    EXPECT_EQ(b.chip.reg(RegFile::SR, 0x1E), 0) << "nothing stored";
}

TEST(VideoPortModel, LocksOnlyToAPresentSignalOfItsConnectionType) {
    Bench b;
    unlock();
    program(0x10000);
    VideoPort& vp = b.chip.videoPort();
    b.clock.advance(3 * vp.fieldPeriodTicks());
    vp.sync();
    EXPECT_TRUE(vp.locked());
    EXPECT_EQ(sr(0x1E) & 0x09, 0x09);
    const uint64_t captured = vp.capturedFields();
    EXPECT_GT(captured, 0u);
    // Another connection type: no lock, nothing taken up or captured.
    sr(0x09, 0x00);
    sr(0x0C, 0x00); // a start written: pending until a locked field takes it up
    b.clock.advance(3 * vp.fieldPeriodTicks());
    EXPECT_FALSE(vp.locked());
    EXPECT_EQ(sr(0x1E) & 0x01, 0);
    // The field in progress at the change was taken up locked and still lands.
    EXPECT_LE(vp.capturedFields(), captured + 1);
    vp.setSignal(false);
    sr(0x09, 0x60);
    EXPECT_EQ(sr(0x1E), 0);
    EXPECT_EQ(READ_REGISTER_UCHAR(b.block(block::kVideoLine)), 0);
    EXPECT_TRUE(b.chip.faults().empty());
}

TEST(VideoPortModel, CaptureLeavingVideoMemoryIsAFaultAndWritesNothing) {
    Bench b;
    unlock();
    const size_t size = b.chip.vramSize();
    // The last line would end 2 bytes past the end of video memory.
    const uint32_t start = uint32_t(size - 239 * 1440 - 1440 + 2);
    std::vector<uint8_t> before(b.chip.vram().begin(), b.chip.vram().end());
    program(start);
    b.clock.advance(3 * b.chip.videoPort().fieldPeriodTicks());
    b.chip.syncVideoPort();
    ASSERT_FALSE(b.chip.faults().empty());
    EXPECT_NE(b.chip.faults().front().find("would leave video memory"), std::string::npos)
        << b.chip.faults().front();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), b.chip.vram().begin()));
    EXPECT_EQ(b.chip.videoPort().capturedFields(), 0u);
    b.chip.clearFaults();
    // Two bytes lower it fits exactly, from the next field on (the one in progress keeps the
    // start it took up).
    program(start - 2);
    b.clock.advance(b.chip.videoPort().fieldPeriodTicks());
    b.chip.syncVideoPort();
    b.chip.clearFaults();
    b.clock.advance(3 * b.chip.videoPort().fieldPeriodTicks());
    b.chip.syncVideoPort();
    EXPECT_TRUE(b.chip.faults().empty());
    EXPECT_GT(b.chip.videoPort().capturedFields(), 0u);
    EXPECT_TRUE(b.chip.checkGuards());
}

// A port stopped during a field, then a smaller signal: the field under way belongs to the new
// signal and takes up the stopped registers, so nothing more is captured with the old window
// (which the new field no longer holds).
TEST(VideoPortModel, NewSignalAfterAStopCapturesNothingMore) {
    Bench b;
    unlock();
    program(0x10000);
    VideoPort& vp = b.chip.videoPort();
    b.clock.advance(3 * vp.fieldPeriodTicks());
    b.chip.syncVideoPort();
    const uint64_t captured = vp.capturedFields();
    ASSERT_GT(captured, 0u);
    b.clock.advance(vp.fieldPeriodTicks() / 3); // into a field that took up the running port
    sr(0x08, 0x60);                              // capture off
    VideoSource small = vp.source();
    small.width = 104;
    small.height = 184;
    vp.setSource(small);
    b.clock.advance(4 * vp.fieldPeriodTicks());
    b.chip.syncVideoPort();
    EXPECT_TRUE(b.chip.faults().empty()) << b.chip.faults().front();
    EXPECT_EQ(vp.capturedFields(), captured);
}

} // namespace
} // namespace hlv::chip::test
