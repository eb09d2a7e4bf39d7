// The miniport's requests: validation of every buffer, what each request does to the chip,
// failure injection, deliberately faulty replies and the bookkeeping of mapped views.
#include "host/miniport/miniport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace hlv::miniport {
namespace {

// Being a compile-time constant lets values such as 4 * MB initialise ULONG fields inside braces:
// narrowing from size_t is accepted there only for constants that fit.
constexpr size_t MB = 1024 * 1024;

// GoogleTest builds a new fixture for each test, so request counts, views, injected failures and
// register contents never carry over from one test to the next.
class MiniportTest : public ::testing::Test {
  protected:
    // The literals 17, 1 and 2 come back in ChipInformationReply as ulRevision, ulPanelSize and
    // ulTvStandard, and 4 * MB is the aperture size that SharedViewsStayInsideTheAperture measures
    // against. Change them together.
    explicit MiniportTest(unsigned chipIndex = 6, MiniportConfig config = {})
        : chip_(chip::ChipConfig{chipIndex, 17, 4 * MB, 1, 2}, clock_), mp_(chip_, config) {}

    // Sends one request to the miniport with the sizes exactly as stated, so a test can understate
    // a buffer that is really larger.
    DWORD call(DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
               DWORD* returned = nullptr) {
        // Stands in for the byte count when the caller passes no pointer, so the miniport is given
        // a valid address either way.
        DWORD scratch = 0;
        return mp_.call(code, in, inBytes, out, outBytes, returned ? returned : &scratch);
    }
    // The index goes through unchecked, which lets tests offer the text mode or an index past the
    // table and see the miniport itself refuse it.
    DWORD setMode(ULONG index) {
        VIDEO_MODE mode{index};
        return call(IOCTL_VIDEO_SET_CURRENT_MODE, &mode, sizeof mode, nullptr, 0);
    }
    // Lays the record out by hand: count at byte 0, first entry at byte 2, colours from byte 4.
    // The stated size is separate from the contents, so a record can claim to be shorter than its
    // entries. The default of 1032 has room for the 4-byte header and a full table of 256
    // four-byte entries, with 4 bytes to spare.
    DWORD setColours(USHORT first, USHORT count, const std::vector<VIDEO_CLUTDATA>& entries,
                     DWORD bytes = 1032) {
        // Takes the larger of the stated and the needed size, so the copies below stay in bounds
        // even when the stated size is too small. Two entries stated as 8 bytes still get a
        // 12-byte buffer.
        std::vector<uint8_t> clut(std::max<size_t>(bytes, 4 + 4 * entries.size()));
        std::memcpy(clut.data(), &count, 2);
        std::memcpy(clut.data() + 2, &first, 2);
        std::memcpy(clut.data() + 4, entries.data(), entries.size() * sizeof(VIDEO_CLUTDATA));
        return call(IOCTL_VIDEO_SET_COLOR_REGISTERS, clut.data(), bytes, nullptr, 0);
    }

    // Declaration order matters: members are built from top to bottom, the chip is constructed
    // from the clock and the miniport from the chip.
    platform::Clock clock_;
    chip::Chip chip_;
    Miniport mp_;
};

// A reply larger than the stated buffer must never be written: every request with a buffer
// one byte short is refused, returns no bytes and leaves the whole real buffer untouched.
TEST_F(MiniportTest, ShortBuffersAreRefusedWithoutTouchingThem) {
    // The mode query needs room for the whole table, so its required size is computed from the
    // table's length.
    const auto& modes = mp_.modes();
    struct Case {
        DWORD code;
        DWORD in, out; // the sizes the request needs; each is tried one byte short
    } cases[] = {
        {IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, 0, sizeof(VIDEO_NUM_MODES)},
        {IOCTL_VIDEO_QUERY_AVAIL_MODES, 0,
         static_cast<DWORD>(modes.size() * sizeof(VIDEO_MODE_INFORMATION))},
        {IOCTL_VIDEO_QUERY_CURRENT_MODE, 0, sizeof(VIDEO_MODE_INFORMATION)},
        {IOCTL_VIDEO_SET_CURRENT_MODE, sizeof(VIDEO_MODE), 0},
        {IOCTL_VIDEO_MAP_VIDEO_MEMORY, sizeof(VIDEO_MEMORY), sizeof(VIDEO_MEMORY_INFORMATION)},
        {IOCTL_VIDEO_UNMAP_VIDEO_MEMORY, sizeof(VIDEO_MEMORY), 0},
        {IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES, 0, 7 * sizeof(VIDEO_PUBLIC_ACCESS_RANGES)},
        {IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES, sizeof(VIDEO_MEMORY), 0},
        {IOCTL_VIDEO_SHARE_VIDEO_MEMORY, sizeof(VIDEO_SHARE_MEMORY),
         sizeof(VIDEO_SHARE_MEMORY_INFORMATION)},
        {IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY, sizeof(VIDEO_SHARE_MEMORY), 0},
        {IOCTL_HLV_CHIP_INFO, 0, sizeof(HLV_CHIP_INFO)},
        {IOCTL_HLV_POINTER_MEMORY, 0, sizeof(HLV_POINTER_MEMORY)},
        {IOCTL_HLV_QUERY_OUTPUT_STATE, 0, sizeof(HLV_OUTPUT_STATE)},
        {IOCTL_HLV_REPORT_OUTPUT_CONFIG, sizeof(HLV_OUTPUT_CONFIG), 0},
    };
    ASSERT_EQ(setMode(1), kSuccess); // so that QUERY_CURRENT_MODE has something to answer
    for (const Case& c : cases) {
        for (bool shortInput : {true, false}) {
            // A side that needs no bytes cannot be made short, and 0 - 1 would wrap to the largest
            // DWORD, which is the opposite of a short buffer.
            if ((shortInput ? c.in : c.out) == 0) continue;
            SCOPED_TRACE(::testing::Message()
                         << std::hex << c.code << (shortInput ? " in" : " out"));
            // The 64 extra bytes make a write past the stated size show up as a changed 0xA5
            // instead of corrupting the heap. They also keep data() pointing at real storage when
            // the needed size is 0.
            std::vector<uint8_t> in(c.in + 64, 0), out(c.out + 64, 0xA5);
            const DWORD inBytes = shortInput ? c.in - 1 : c.in;
            const DWORD outBytes = shortInput ? c.out : c.out - 1;
            // A nonzero start value proves that the miniport itself sets the count to 0 on a
            // refusal.
            DWORD returned = 12345;
            const DWORD result = call(c.code, in.data(), inBytes, out.data(), outBytes, &returned);
            EXPECT_NE(result, kSuccess);
            EXPECT_EQ(returned, 0u);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xA5; }));
        }
    }
    // The map and share requests were refused for their short reply buffers too, and must not
    // leave a view behind whose address the caller never received.
    EXPECT_TRUE(mp_.liveViews().empty());
}

// The mode set programs the chip's display and DAC width; the text mode, the 32-bit mode and
// indexes past the table are refused; a reset returns to the boot display and forgets the mode.
TEST_F(MiniportTest, ModeSetAndResetProgramTheChip) {
    const auto fifteen = mp_.findMode(800, 600, 15, 75);
    ASSERT_TRUE(fifteen.has_value());
    // Leaves a mark in video memory so that clearing it can be observed; the same mark is set
    // again below for the mode set that must keep it.
    chip_.vram()[100] = 0x5A;
    ASSERT_EQ(setMode(*fifteen), kSuccess);
    const chip::DisplayMode& shown = chip_.displayMode();
    EXPECT_EQ(shown.width, 800u);
    EXPECT_EQ(shown.height, 600u);
    EXPECT_EQ(shown.bitsPerPixel, 15u);
    // 15-bit pixels occupy two bytes each, so a line is 800 * 2 = 1600 bytes.
    EXPECT_EQ(shown.stride, 1600u);
    EXPECT_EQ(shown.refreshHz, 75u);
    EXPECT_EQ(chip_.dacWidth(), 8u);
    EXPECT_EQ(chip_.vram()[100], 0) << "a mode set clears video memory";

    VIDEO_MODE_INFORMATION current{};
    ASSERT_EQ(call(IOCTL_VIDEO_QUERY_CURRENT_MODE, nullptr, 0, &current, sizeof current), kSuccess);
    EXPECT_EQ(current.ModeIndex, *fifteen);

    chip_.vram()[100] = 0x5A;
    // The flag shares the DWORD with the mode index, so the miniport has to separate the two
    // before it looks up the table.
    VIDEO_MODE keep{static_cast<ULONG>(mp_.findMode(640, 480, 8).value()) |
                    VIDEO_MODE_NO_ZERO_MEMORY};
    ASSERT_EQ(call(IOCTL_VIDEO_SET_CURRENT_MODE, &keep, sizeof keep, nullptr, 0), kSuccess);
    EXPECT_EQ(chip_.vram()[100], 0x5A);
    EXPECT_EQ(chip_.dacWidth(), 6u);

    EXPECT_EQ(setMode(0), kErrorInvalidParameter); // text
    // This mode is in the table, since value() would throw otherwise, so the refusal is about the
    // mode itself and not about an unknown index.
    EXPECT_EQ(setMode(mp_.findMode(640, 480, 32).value()), kErrorInvalidParameter);
    // Valid indexes end at size() - 1, which makes this the first one past the table.
    EXPECT_EQ(setMode(static_cast<ULONG>(mp_.modes().size())), kErrorInvalidParameter);
    EXPECT_EQ(chip_.displayMode().width, 640u) << "refused mode sets change nothing";

    // Writes the register before the reset, so that the lock check below judges the state the
    // reset leaves behind.
    chip_.setReg(chip::RegFile::GR, 0x09, 0x26);
    ASSERT_EQ(call(IOCTL_VIDEO_RESET_DEVICE, nullptr, 0, nullptr, 0), kSuccess);
    EXPECT_EQ(chip_.displayMode().bitsPerPixel, 8u);
    EXPECT_FALSE(chip_.extendedUnlocked()) << "the text mode leaves the extended registers locked";
    EXPECT_FALSE(mp_.currentMode().has_value());
    EXPECT_NE(call(IOCTL_VIDEO_QUERY_CURRENT_MODE, nullptr, 0, &current, sizeof current), kSuccess);
    EXPECT_TRUE(chip_.faults().empty());
}

// Colour registers land in the DAC from FirstEntry on, NumEntries of them, cut to the DAC's
// width; a range past entry 255 or a record shorter than its entries is refused untouched.
TEST_F(MiniportTest, ColourRegistersLandInTheDac) {
    // The expected values below are masked with 63 because no mode has been set yet and the DAC
    // starts 6 bits wide.
    ASSERT_EQ(chip_.dacWidth(), 6u);
    std::vector<VIDEO_CLUTDATA> entries;
    // Red rises and green falls with the index, so a shifted or swapped entry shows. Several
    // values exceed 6 bits on purpose: 0x7F must arrive as 63.
    for (unsigned i = 0; i < 236; ++i)
        entries.push_back({static_cast<UCHAR>(i), static_cast<UCHAR>(255 - i), 0x7F, 0});
    ASSERT_EQ(setColours(10, 236, entries), kSuccess);
    // Entries 9 and 246 are the neighbours of the written range 10 to 245 and must keep their
    // zeros.
    EXPECT_EQ(chip_.dacEntry(9), (chip::DacEntry{0, 0, 0}));
    EXPECT_EQ(chip_.dacEntry(10), (chip::DacEntry{0, 63, 63}));
    EXPECT_EQ(chip_.dacEntry(10 + 100), (chip::DacEntry{100 & 63, 155 & 63, 63}));
    // The last colour, i = 235: red is 235 & 63 = 43 and green is 255 - 235 = 20, which already
    // fits.
    EXPECT_EQ(chip_.dacEntry(245), (chip::DacEntry{235 & 63, 20, 63}));
    EXPECT_EQ(chip_.dacEntry(246), (chip::DacEntry{0, 0, 0}));

    const std::vector<VIDEO_CLUTDATA> white(2, VIDEO_CLUTDATA{63, 63, 63, 0});
    // Entries 255 and 256 are asked for and only the first exists. The whole request is refused,
    // so entry 255 must not be written either.
    EXPECT_EQ(setColours(255, 2, white), kErrorInvalidParameter);
    // Two entries need 4 + 8 = 12 bytes, but only 8 are stated.
    EXPECT_EQ(setColours(0, 2, white, 4 + 4), kErrorInvalidParameter);
    EXPECT_EQ(chip_.dacEntry(255), (chip::DacEntry{0, 0, 0}));
    EXPECT_EQ(chip_.dacEntry(0), (chip::DacEntry{0, 0, 0}));
    // The whole table in an exactly sized record.
    EXPECT_EQ(setColours(0, 256, std::vector<VIDEO_CLUTDATA>(256, {1, 2, 3, 0}), 4 + 1024),
              kSuccess);
    EXPECT_EQ(chip_.dacEntry(255), (chip::DacEntry{1, 2, 3}));
}

// The nth request of a code fails once, with no effect; "always" fails each until cleared;
// other codes are not affected.
TEST_F(MiniportTest, FailureInjectionPerRequestCode) {
    const ULONG mode8 = mp_.findMode(640, 480, 8).value();
    const ULONG mode16 = mp_.findMode(800, 600, 16).value();
    // The count starts at this call: the first mode set passes, the second returns 0x1F and the
    // third passes again without any clearing.
    mp_.failNth(IOCTL_VIDEO_SET_CURRENT_MODE, 2, 0x1F);
    EXPECT_EQ(setMode(mode8), kSuccess);
    EXPECT_EQ(setMode(mode16), 0x1Fu);
    EXPECT_EQ(chip_.displayMode().width, 640u) << "an injected failure has no effect";
    EXPECT_EQ(setMode(mode16), kSuccess);
    EXPECT_EQ(chip_.displayMode().width, 800u);
    // Injected failures are logged like other requests; index 1 is the second mode set.
    EXPECT_TRUE(mp_.requests()[1].injected);
    EXPECT_EQ(mp_.count(IOCTL_VIDEO_SET_CURRENT_MODE), 3u);

    HLV_CHIP_INFO info{};
    DWORD returned = 0;
    mp_.failAlways(IOCTL_HLV_CHIP_INFO);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(call(IOCTL_HLV_CHIP_INFO, nullptr, 0, &info, sizeof info, &returned),
                  kErrorGenFailure);
    EXPECT_EQ(returned, 0u);
    // The reply buffer must stay zeroed as well, since a failed request delivers nothing.
    EXPECT_EQ(info.ulChipIndex, 0u);
    EXPECT_EQ(setMode(mode8), kSuccess);
    mp_.clearFailures(IOCTL_HLV_CHIP_INFO);
    ASSERT_EQ(call(IOCTL_HLV_CHIP_INFO, nullptr, 0, &info, sizeof info, &returned), kSuccess);
    EXPECT_EQ(returned, sizeof info);
    // One failure from failNth and three from failAlways.
    EXPECT_EQ(mp_.injectedFailures(), 4u);
}

// A long run keeps only the recent requests, but every count, the last request of each code
// and the order of what is kept stay exact.
TEST_F(MiniportTest, TheRequestLogKeepsCountsAndARecentHistory) {
    const std::vector<VIDEO_CLUTDATA> entries = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    ASSERT_EQ(setColours(7, 2, entries), kSuccess);
    // Copied by value, because the log entry will be dropped from the history before the
    // comparison further down.
    const std::vector<uint8_t> colours = mp_.last(IOCTL_VIDEO_SET_COLOR_REGISTERS)->in;
    ASSERT_EQ(colours.size(), 1032u);

    // Each pass of the loop sends two requests, so with the colour request the total is 2 * n + 1,
    // well past the 2 * kRequestHistory entries the log may hold.
    const size_t n = 3 * Miniport::kRequestHistory + 7;
    HLV_CHIP_INFO info{};
    mp_.failNth(IOCTL_HLV_CHIP_INFO, n); // the last one
    for (size_t i = 0; i < n; ++i) {
        call(IOCTL_HLV_CHIP_INFO, nullptr, 0, &info, sizeof info);
        // Sent without a reply buffer and with its result ignored: requests are counted whatever
        // their outcome.
        call(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, nullptr, 0);
    }
    const auto& log = mp_.requests();
    EXPECT_GE(log.size(), Miniport::kRequestHistory);
    // The range between one and two histories leaves the miniport free to drop old entries in
    // batches instead of one for each request.
    EXPECT_LE(log.size(), 2 * Miniport::kRequestHistory);
    for (size_t i = 1; i < log.size(); ++i)
        ASSERT_EQ(log[i].sequence, log[i - 1].sequence + 1) << i;
    // The colour request took sequence 1 and the loop added 2 * n more.
    EXPECT_EQ(log.back().sequence, 2 * n + 1);
    EXPECT_EQ(mp_.sequence(), 2 * n + 1);
    EXPECT_EQ(mp_.requestCount(), 2 * n + 1);
    EXPECT_EQ(log.back().code, DWORD(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES));
    // The last pass ends with the mode count query, so the nth chip information request, the
    // injected one, is last but one.
    EXPECT_TRUE(log[log.size() - 2].injected);
    EXPECT_EQ(mp_.count(IOCTL_HLV_CHIP_INFO), n);
    EXPECT_EQ(mp_.count(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES), n);
    EXPECT_EQ(mp_.count(IOCTL_VIDEO_SET_COLOR_REGISTERS), 1u);
    // Long gone from the history, the colour request is still the last of its code.
    ASSERT_NE(mp_.last(IOCTL_VIDEO_SET_COLOR_REGISTERS), nullptr);
    EXPECT_EQ(mp_.last(IOCTL_VIDEO_SET_COLOR_REGISTERS)->in, colours);
    EXPECT_EQ(mp_.last(IOCTL_VIDEO_SET_COLOR_REGISTERS)->sequence, 1u);
    EXPECT_TRUE(mp_.last(IOCTL_HLV_CHIP_INFO)->injected);

    // Clears the log, the counts and the last request of each code, but not the sequence counter.
    mp_.clearRequests();
    EXPECT_TRUE(mp_.requests().empty());
    EXPECT_EQ(mp_.requestCount(), 0u);
    EXPECT_EQ(mp_.count(IOCTL_HLV_CHIP_INFO), 0u);
    EXPECT_EQ(mp_.last(IOCTL_VIDEO_SET_COLOR_REGISTERS), nullptr);
    call(IOCTL_HLV_CHIP_INFO, nullptr, 0, &info, sizeof info);
    ASSERT_EQ(mp_.requests().size(), 1u);
    EXPECT_EQ(mp_.requests()[0].sequence, 2 * n + 2) << "sequences go on over a clear";
}

// Checks that the reply combines both sources: ulSkipGR86 comes from the miniport's configuration,
// the other fields from the chip configuration in the fixture's constructor.
TEST_F(MiniportTest, ChipInformationReply) {
    MiniportConfig config;
    config.skipGR86 = true;
    mp_.reconfigure(config);
    HLV_CHIP_INFO info{};
    ASSERT_EQ(call(IOCTL_HLV_CHIP_INFO, nullptr, 0, &info, sizeof info), kSuccess);
    EXPECT_EQ(info.ulChipIndex, 6u);
    EXPECT_EQ(info.ulSkipGR86, 1u);
    EXPECT_EQ(info.ulPanelSize, 1u);
    EXPECT_EQ(info.ulRevision, 17u);
    EXPECT_EQ(info.ulTvStandard, 2u);
}

// Each mapping request adds a reference to its view and each release drops one; releasing what
// was never handed out is refused and recorded; what is left is listed.
TEST_F(MiniportTest, ViewsAreCountedAndLeftoversReported) {
    VIDEO_MEMORY request{};
    VIDEO_MEMORY_INFORMATION info{};
    ASSERT_EQ(call(IOCTL_VIDEO_MAP_VIDEO_MEMORY, &request, sizeof request, &info, sizeof info),
              kSuccess);
    EXPECT_EQ(info.FrameBufferBase, chip_.vramBase());
    EXPECT_EQ(info.VideoRamLength, mp_.memoryMap().videoRamLength);
    // The second mapping raises the count of the same view, so two releases are needed below.
    ASSERT_EQ(call(IOCTL_VIDEO_MAP_VIDEO_MEMORY, &request, sizeof request, &info, sizeof info),
              kSuccess);

    VIDEO_PUBLIC_ACCESS_RANGES ranges[7]{};
    ASSERT_EQ(call(IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES, nullptr, 0, ranges, sizeof ranges),
              kSuccess);
    EXPECT_EQ(ranges[3].VirtualAddress, chip_.registerBlock());
    EXPECT_EQ(ranges[3].InIoSpace, 0u);
    EXPECT_EQ(ranges[4].VirtualAddress, chip_.portAlias());
    HLV_POINTER_MEMORY pointer{};
    ASSERT_EQ(call(IOCTL_HLV_POINTER_MEMORY, nullptr, 0, &pointer, sizeof pointer), kSuccess);
    EXPECT_EQ(mp_.references(ViewKind::FrameBuffer), 2u);
    // The report has one line for each view, not for each reference: frame buffer (held twice),
    // register block, port alias and pointer memory.
    EXPECT_EQ(mp_.leakReport().size(), 4u);

    VIDEO_MEMORY unmap{chip_.vramBase()};
    EXPECT_EQ(call(IOCTL_VIDEO_UNMAP_VIDEO_MEMORY, &unmap, sizeof unmap, nullptr, 0), kSuccess);
    EXPECT_EQ(call(IOCTL_VIDEO_UNMAP_VIDEO_MEMORY, &unmap, sizeof unmap, nullptr, 0), kSuccess);
    EXPECT_TRUE(mp_.faults().empty());
    // The third release of a view mapped twice has no reference left to drop.
    EXPECT_EQ(call(IOCTL_VIDEO_UNMAP_VIDEO_MEMORY, &unmap, sizeof unmap, nullptr, 0),
              kErrorInvalidParameter);
    EXPECT_EQ(mp_.faults().size(), 1u);

    // The pointer memory has its own request for mapping but is released through the ordinary
    // unmap request.
    VIDEO_MEMORY pointerView{pointer.pvPointerImage};
    EXPECT_EQ(call(IOCTL_VIDEO_UNMAP_VIDEO_MEMORY, &pointerView, sizeof pointerView, nullptr, 0),
              kSuccess);
    // The free request takes an array of addresses, here the two ranges that were handed out with
    // a view.
    VIDEO_MEMORY both[2] = {{ranges[3].VirtualAddress}, {ranges[4].VirtualAddress}};
    EXPECT_EQ(call(IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES, both, sizeof both, nullptr, 0), kSuccess);
    EXPECT_TRUE(mp_.leakReport().empty());
    EXPECT_EQ(call(IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES, both, sizeof both, nullptr, 0),
              kErrorInvalidParameter);
    // Each of the two stale addresses is recorded separately, on top of the earlier fault from the
    // extra unmap: 1 + 2 = 3.
    EXPECT_EQ(mp_.faults().size(), 3u);
}

// A shared view must lie inside the aperture, however the offset and size are chosen.
TEST_F(MiniportTest, SharedViewsStayInsideTheAperture) {
    // The accepted rows end exactly at the 4 MB limit and the third passes it by one byte. In the
    // last two, the 32-bit sum of offset and size wraps to a small value, 0x1000 and 0, so a check
    // of that sum alone would let them through.
    struct Case {
        ULONG offset, size;
        bool accepted;
    } cases[] = {
        {0, 4 * MB, true},
        {4 * MB - 4096, 4096, true},
        {4 * MB - 4096, 4097, false},
        {0xFFFFF000u, 0x2000, false}, // wraps in 32 bits
        {1, 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        VIDEO_SHARE_MEMORY share{};
        share.ViewOffset = c.offset;
        share.ViewSize = c.size;
        VIDEO_SHARE_MEMORY_INFORMATION info{};
        const DWORD result =
            call(IOCTL_VIDEO_SHARE_VIDEO_MEMORY, &share, sizeof share, &info, sizeof info);
        EXPECT_EQ(result == kSuccess, c.accepted) << c.offset << " + " << c.size;
        if (result != kSuccess) continue;
        EXPECT_EQ(info.SharedViewOffset, c.offset);
        // Release goes by the address the miniport returned, so it is copied into the request that
        // is reused for the unshare.
        share.RequestedVirtualAddress = info.VirtualAddress;
        EXPECT_EQ(call(IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY, &share, sizeof share, nullptr, 0),
                  kSuccess);
    }
    EXPECT_TRUE(mp_.leakReport().empty());
}

// Broken mode replies for the driver's defences; even then the miniport writes only inside the
// buffer it is given.
TEST_F(MiniportTest, FaultyModeRepliesStayInsideTheBuffer) {
    VIDEO_NUM_MODES num{};
    mp_.setFaultyReply(FaultyReply::HugeModeCount);
    ASSERT_EQ(call(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &num, sizeof num), kSuccess);
    // Widened before multiplying; in 32 bits the product would wrap and the comparison could not
    // show the overflow.
    EXPECT_GT(uint64_t{num.NumModes} * num.ModeInformationLength, uint64_t{0xFFFFFFFF});
    // A driver that trusted the wrapped 32-bit product would allocate this much.
    const auto wrapped = static_cast<DWORD>(num.NumModes * num.ModeInformationLength);
    // Only the wrapped size is stated to the miniport; the 64 bytes behind it reveal a write
    // beyond that.
    std::vector<uint8_t> buffer(wrapped + 64, 0xA5);
    DWORD returned = 0;
    ASSERT_EQ(call(IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, buffer.data(), wrapped, &returned),
              kSuccess);
    EXPECT_LE(returned, wrapped);
    EXPECT_TRUE(
        std::all_of(buffer.begin() + wrapped, buffer.end(), [](uint8_t b) { return b == 0xA5; }));

    mp_.setFaultyReply(FaultyReply::ShortModeEntries);
    ASSERT_EQ(call(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &num, sizeof num), kSuccess);
    // The announced entries are shorter than the structure, so a reader that copies a full record
    // from the last one would run past the buffer.
    EXPECT_LT(num.ModeInformationLength, sizeof(VIDEO_MODE_INFORMATION));
    std::vector<uint8_t> entries(num.NumModes * num.ModeInformationLength + 64, 0xA5);
    const DWORD size = num.NumModes * num.ModeInformationLength;
    ASSERT_EQ(call(IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, entries.data(), size, &returned),
              kSuccess);
    // Shortened entries still fill the announced size completely, count times length.
    EXPECT_EQ(returned, size);
    EXPECT_TRUE(
        std::all_of(entries.begin() + size, entries.end(), [](uint8_t b) { return b == 0xA5; }));

    mp_.setFaultyReply(FaultyReply::NoModes);
    ASSERT_EQ(call(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &num, sizeof num), kSuccess);
    EXPECT_EQ(num.NumModes, 0u);
}

// Entries larger than the standard record carry zero padding; the driver must step by the
// announced length.
TEST(MiniportModes, LongerEntriesArePaddedWithZeros) {
    platform::Clock clock;
    chip::Chip chip(chip::ChipConfig{6, 17, 4 * MB, 1, 0}, clock);
    MiniportConfig config;
    // 16 bytes more than the 80-byte standard record.
    config.modeEntryBytes = 96;
    Miniport mp(chip, config);
    VIDEO_NUM_MODES num{};
    DWORD returned = 0;
    ASSERT_EQ(mp.call(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &num, sizeof num, &returned),
              kSuccess);
    ASSERT_EQ(num.ModeInformationLength, 96u);
    // Filled with 0xA5 so that the zero padding must have been written by the miniport.
    std::vector<uint8_t> buffer(num.NumModes * 96, 0xA5);
    ASSERT_EQ(mp.call(IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, buffer.data(),
                      static_cast<DWORD>(buffer.size()), &returned),
              kSuccess);
    for (ULONG i = 0; i < num.NumModes; ++i) {
        VIDEO_MODE_INFORMATION entry;
        // Steps by the announced 96 bytes but copies only the standard record. Stepping by sizeof
        // entry would read the second entry from the padding of the first.
        std::memcpy(&entry, buffer.data() + i * 96, sizeof entry);
        EXPECT_EQ(entry.ModeIndex, i);
        // Bytes 80 to 95 of each entry are the padding behind the 80-byte record.
        EXPECT_TRUE(std::all_of(buffer.begin() + i * 96 + 80, buffer.begin() + (i + 1) * 96,
                                [](uint8_t b) { return b == 0; }));
    }
}

} // namespace
} // namespace hlv::miniport
