// What the display shows frame by frame (start addresses taken up at retrace start), the
// fast-forward of input status polls, the source-keyed copy of the 2D engine, and the depth code
// the miniport leaves in GR90.
#include "tests/chip/fixture.h"

#include "host/miniport/miniport.h"

#include <random>
#include <vector>

namespace hlv::chip::test {
namespace {

uint8_t status1() {
    return READ_PORT_UCHAR(HLV_PORT8(port::kInputStatus1));
}

void waitRetraceStart() {
    while (status1() & 0x08) {
    }
    while (!(status1() & 0x08)) {
    }
}

// The refresh measurement as a driver makes it: 16 two-frame intervals, polled.
std::vector<uint64_t> measureSamples(Bench& b) {
    waitRetraceStart();
    waitRetraceStart();
    std::vector<uint64_t> samples;
    for (int i = 0; i < 16; ++i) {
        samples.push_back(b.clock.now());
        while (!(status1() & 0x08)) {
        }
        waitRetraceStart();
        waitRetraceStart();
    }
    samples.push_back(b.clock.now());
    return samples;
}

TEST(FastForward, PollsEndAtTheSameTicksAsReadByRead) {
    struct Case {
        unsigned width, height, hz;
        uint64_t period; // 0: the mode's
    };
    for (const Case& c : {Case{640, 480, 60, 0}, Case{1024, 768, 75, 0}, Case{800, 600, 60, 123'457},
                          Case{800, 600, 60, 50'001}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                     std::to_string(c.hz) + " period " + std::to_string(c.period));
        std::vector<uint64_t> slow, fast;
        uint64_t slowReads = 0, fastReads = 0;
        for (bool on : {false, true}) {
            Bench b;
            b.chip.setFastForward(on);
            b.chip.setDisplayMode(c.width, c.height, 16, c.width * 2, c.hz);
            if (c.period != 0) b.chip.setFramePeriodTicks(c.period);
            b.clock.advance(37); // off the read grid: the poll's own phase must be kept
            b.chip.setTracing(true);
            (on ? fast : slow) = measureSamples(b);
            (on ? fastReads : slowReads) = b.chip.trace().size();
            if (on) {
                EXPECT_GT(b.chip.fastForwardedReads(), 0u);
            }
        }
        EXPECT_EQ(fast, slow);
        // The measurement reads 0x3DA about 34 frames' worth of times read by read.
        EXPECT_LT(fastReads * 100, slowReads) << fastReads << " of " << slowReads;
    }
}

TEST(FastForward, StopsForALoopThatWatchesBlankingOrTheClock) {
    Bench b;
    b.chip.setDisplayMode(640, 480, 8, 640, 60);
    waitRetraceStart();
    while (status1() & 0x08) {
    }
    // Waiting for horizontal blanking: the first blank of line 0 comes well before the retrace.
    while (!(status1() & 0x01)) {
    }
    EXPECT_LT(b.chip.scanLine(), 2u);
    // A poll that looks at the time between reads sees every tick of it.
    uint64_t queries = 0;
    b.chip.setTimeQueries([&] { return queries; });
    const uint64_t before = b.chip.fastForwardedReads();
    uint64_t reads = 0;
    for (bool retrace = false; !retrace; ++reads) {
        ++queries; // the time is asked for before every read
        retrace = status1() & 0x08;
    }
    EXPECT_GT(reads, 10'000u);
    EXPECT_EQ(b.chip.fastForwardedReads(), before);
}

TEST(FrameLatch, StartAddressShowsFromTheFrameAfterTheWrite) {
    Bench b;
    b.chip.setDisplayMode(800, 600, 16, 1600, 60);
    unlock();
    waitRetraceStart();
    while (status1() & 0x08) {
    }
    const uint64_t frame = b.chip.frameCount();
    // 0x180000 in 4-byte units: GR0E bit 4 set for the wide form, bits 16-19 = 6.
    writeIndexed(port::kGrIndex, reg::kGrStartHigh, 0x16);
    writeIndexed(port::kCrIndex, reg::kCrStartMid, 0x00);
    writeIndexed(port::kCrIndex, reg::kCrStartLow, 0x00);
    EXPECT_EQ(b.chip.panelStartAddress(), 0x180000u);
    EXPECT_EQ(b.chip.shownPanelStart(), 0u) << "the frame being shown keeps its start";
    const uint64_t retrace = b.chip.nextRetraceStart();
    b.clock.advance(retrace - b.clock.now() - 1);
    EXPECT_EQ(b.chip.shownPanelStart(), 0u);
    b.clock.advance(1);
    EXPECT_EQ(b.chip.shownPanelStart(), 0x180000u);
    EXPECT_EQ(b.chip.frameCount(), frame + 1);
    const Chip::FrameRecord last = b.chip.frameLog().back();
    EXPECT_EQ(last.frame, frame + 1);
    EXPECT_EQ(last.time, retrace);
    EXPECT_EQ(last.panelStart, 0x180000u);
    EXPECT_EQ(b.chip.shownAt(frame).panelStart, 0u);
    // Several frames later the log still names the change once, and the mode set restarts.
    b.clock.advance(5 * b.chip.framePeriodTicks());
    EXPECT_EQ(b.chip.frameCount(), frame + 6);
    EXPECT_EQ(b.chip.frameLog().back().frame, frame + 1);
    b.chip.setDisplayMode(800, 600, 16, 1600, 60);
    EXPECT_EQ(b.chip.shownPanelStart(), 0u);
}

// The engine's source-keyed copy, per generation and pixel size, against a plain loop.
TEST(EngineKey, KeyedCopySkipsSourcePixelsEqualToTheKey) {
    struct Case {
        EngineGen gen;
        unsigned bpp;
        uint32_t key;      // the pixel value
        uint32_t register_; // what +0x08 holds for it
    };
    const Case cases[] = {
        {EngineGen::Gen3, 1, 0x5A, 0x5A5A5A5A},       {EngineGen::Gen3, 2, 0xF81F, 0xF81FF81F},
        {EngineGen::Gen3, 3, 0x123456, 0x00123456},   {EngineGen::Gen2, 1, 0x5A, 0x5A5A5A5A},
        {EngineGen::Gen2, 2, 0xF81F, 0x1FF81FF8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.gen)) + "/" + std::to_string(c.bpp));
        std::vector<uint8_t> vram(64 * 1024);
        std::mt19937 rng(c.bpp * 7 + unsigned(c.gen));
        for (auto& byte : vram)
            byte = uint8_t(rng());
        const uint32_t pitch = 256, w = 20, h = 10, src = 0, dst = 16 * pitch;
        // Every third source pixel is the key.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; x += 3)
                for (unsigned i = 0; i < c.bpp; ++i)
                    vram[src + y * pitch + x * c.bpp + i] = uint8_t(c.key >> (8 * i));
        std::vector<uint8_t> want = vram;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t v = 0;
                for (unsigned i = 0; i < c.bpp; ++i)
                    v |= uint32_t(vram[src + y * pitch + x * c.bpp + i]) << (8 * i);
                if (v == c.key) continue;
                for (unsigned i = 0; i < c.bpp; ++i)
                    want[dst + y * pitch + x * c.bpp + i] = vram[src + y * pitch + x * c.bpp + i];
            }
        std::vector<std::string> faults;
        Engine e(c.gen, vram, [&](const std::string& f) { faults.push_back(f); });
        const uint32_t rop = 0xC << 16; // source copy
        if (c.gen == EngineGen::Gen3) {
            e.write(0x00, (0x20 | c.bpp) << 24, 4);
            e.write(0x04, 0x60000000 | rop | 0x04, 4);
        } else {
            e.write(0x04, 0x70000000 | rop | c.bpp << 8 | 0x04, 4);
        }
        e.write(0x08, c.register_, 4);
        e.write(0x14, pitch << 16 | pitch, 4);
        e.write(0x30, h << 16 | w, 4);
        e.write(0x24, src, 4);
        e.write(0x2C, dst, 4);
        EXPECT_TRUE(faults.empty()) << faults.front();
        EXPECT_TRUE(vram == want);
        ASSERT_FALSE(e.commands().empty());
        EXPECT_TRUE(e.commands().back().transparent);
        EXPECT_EQ(e.commands().back().key, c.register_);
    }
}

TEST(MiniportDepth, ModeSetLeavesTheDepthCodeInGR90) {
    for (unsigned bits : {8u, 16u, 24u}) {
        SCOPED_TRACE(bits);
        Bench b;
        b.chip.setReg(RegFile::GR, reg::kGrDepth, 0xA8); // bits 3-7 are kept
        miniport::Miniport mp(b.chip);
        const auto index = mp.findMode(640, 480, bits);
        ASSERT_TRUE(index.has_value());
        VIDEO_MODE request{*index};
        DWORD returned = 0;
        ASSERT_EQ(mp.call(IOCTL_VIDEO_SET_CURRENT_MODE, &request, sizeof request, nullptr, 0,
                          &returned),
                  0u);
        const bool found = true;
        ASSERT_TRUE(found);
        const uint8_t code = bits == 8 ? 1 : bits == 16 ? 3 : 4;
        EXPECT_EQ(b.chip.reg(RegFile::GR, reg::kGrDepth), 0xA8 | code);
    }
}

} // namespace
} // namespace hlv::chip::test
