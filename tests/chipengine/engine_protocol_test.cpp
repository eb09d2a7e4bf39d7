// The engine's side of the conversation: the bounds gate, malformed commands, host data
// accounting, status and busy, register stores and the command record.
#include <utility>

#include "tests/chipengine/rig.h"

namespace hlv::chip::test {
namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// The start register has to be written last: the other stores only latch values, and this one
// launches a command from them. On Gen2 and Gen3 offset 0x30 is the size register instead, so one
// shared number would not do.
uint32_t startReg(EngineGen gen) {
    return gen == EngineGen::Port ? 0x30 : 0x2C;
}

// A sound one-byte-per-pixel copy of 4 x 2 pixels from offset 1000 to 5000, without its start.
Writes baseline(EngineGen gen) {
    // All three cases describe the same copy, but the pixel size sits in a different place: in
    // register 0x00 for Gen3, and in the command word from bit 8 for Gen2 and Port.
    switch (gen) {
    case EngineGen::Gen3:
        // The format byte is 0x20 plus the bytes per pixel, so 0x21 names one-byte pixels. The
        // next store but one, kPitch * 0x10001, puts 384 in both halves of 0x14: destination pitch
        // above, source pitch below.
        return {{0x00, 0x21000000},
                {0x04, 0x600C0000},
                {0x14, kPitch * 0x10001u},
                {0x24, 1000},
                {0x30, 2 << 16 | 4}};
    case EngineGen::Gen2:
        return {{0x04, 0x700C0100},
                {0x14, kPitch * 0x10001u},
                {0x20, 0},
                {0x24, 1000},
                {0x30, 2 << 16 | 4}};
    case EngineGen::Port:
        // Port takes each dimension less one, so 1 << 16 | 3 is 4 x 2 pixels, and it keeps the two
        // pitches in separate registers, source in 0x1C and destination in 0x28.
        return {{0x04, 0x000C0100},  {0x1C, kPitch}, {0x28, kPitch},
                {0x18, 1 << 16 | 3}, {0x20, 0},      {0x24, 1000}};
    }
    return {};
}

// A row's stores follow the baseline's, so a register named in both ends with the row's value and
// the rest stay sound. "Fill past the end" thus keeps format and pitch but asks for 20 bytes from
// kVram - 10, 10 more than remain.
struct RejectRow {
    const char* name;
    EngineGen gen;
    Writes writes;   // on top of the baseline
    // Written after all the row's stores. It can matter as much as they do: with pitch 0x80000000
    // and three lines, the last line starts 2 * 0x80000000 past it, which is 0 in 32-bit
    // arithmetic, so a last-line check done in 32 bits would let the command through.
    uint32_t dst;    // start register value
    // A fragment is enough to show that the intended check fired and not some other one, while the
    // rest of the message stays free to change.
    const char* why; // expected in the fault message; nullptr: the command is sound
};

// Every row is the baseline with one thing wrong; the first rows show the baseline is sound.
const RejectRow kRejects[] = {
    {"baseline", EngineGen::Gen3, {}, 5000, nullptr},
    {"baseline", EngineGen::Gen2, {}, 5000, nullptr},
    {"baseline", EngineGen::Port, {}, 5000, nullptr},
    // Bounds, checked on the whole extent before anything is touched.
    {"fill past the end",
     EngineGen::Gen3,
     {{0x04, 0x600C0008}, {0x30, 1 << 16 | 20}},
     kVram - 10,
     "destination"},
    {"tall fill past the end",
     EngineGen::Gen3,
     {{0x04, 0x600C0008}, {0x30, 20 << 16 | 4}},
     kScratch,
     "destination"},
    {"source past the end", EngineGen::Gen2, {{0x24, kVram - 4}, {0x30, 1 << 16 | 8}}, 0, "source"},
    {"backward destination below 0",
     EngineGen::Gen3,
     {{0x04, 0x600C0013}, {0x30, 1 << 16 | 10}, {0x24, 2000}},
     5,
     "destination"},
    {"backward 3-byte source below 0",
     EngineGen::Gen3,
     {{0x00, 0x23000000}, {0x04, 0x600C0013}, {0x30, 1 << 16 | 1}, {0x24, 1}},
     2000,
     "source"},
    {"bottom-to-top above line 0",
     EngineGen::Port,
     {{0x04, 0x000C0111}, {0x18, 4 << 16 | 3}},
     2 * kPitch,
     "destination"},
    {"pitch that wraps in 32 bits",
     EngineGen::Port,
     {{0x28, 0x80000000}, {0x18, 2 << 16 | 3}},
     0,
     "destination"},
    {"mono source past the end",
     EngineGen::Port,
     {{0x04, 0x000C0140}, {0x24, kVram - 1}, {0x18, 15}},
     0,
     "source"},
    {"pattern past the end",
     EngineGen::Port,
     {{0x04, 0x000C0160}, {0x24, kVram - 4}, {0x1C, 1}, {0x18, 9 << 16 | 3}},
     0,
     "pattern"},
    {"mono source pitch past the end",
     EngineGen::Gen2,
     {{0x04, 0x700C0140}, {0x14, kPitch << 16 | 0xFFFF}, {0x30, 3 << 16 | 8}},
     0,
     "source"},
    // Command words the interfaces do not give.
    {"Gen3 top nibble", EngineGen::Gen3, {{0x04, 0x700C0000}}, 5000, "must be 6"},
    {"Gen2 top nibble", EngineGen::Gen2, {{0x04, 0x600C0100}}, 5000, "must be 7"},
    {"Gen3 reserved bit 5", EngineGen::Gen3, {{0x04, 0x600C0020}}, 5000, "reserved"},
    {"Gen3 reserved bit 8", EngineGen::Gen3, {{0x04, 0x600C0100}}, 5000, "reserved"},
    {"Gen3 half a backward triple", EngineGen::Gen3, {{0x04, 0x600C0003}}, 5000, "together"},
    {"Gen3 transparent without mono", EngineGen::Gen3, {{0x04, 0x600C000C}}, 5000, "bit 2"},
    {"Gen3 colour and mono", EngineGen::Gen3, {{0x04, 0x600C0048}}, 5000, "bit 3"},
    {"Gen3 backward fill", EngineGen::Gen3, {{0x04, 0x600C001B}}, 5000, "video memory source"},
    {"Gen3 format never set", EngineGen::Gen3, {{0x00, 0}}, 5000, "pixel format"},
    {"Gen3 format 4", EngineGen::Gen3, {{0x00, 0x24000000}}, 5000, "pixel format"},
    {"Gen3 zero width", EngineGen::Gen3, {{0x30, 2 << 16}}, 5000, "non-zero"},
    {"Gen2 zero height", EngineGen::Gen2, {{0x30, 4}}, 5000, "non-zero"},
    {"Gen2 three bytes per pixel", EngineGen::Gen2, {{0x04, 0x700C0300}}, 5000, "1 or 2"},
    {"Gen2 bit position 8", EngineGen::Gen2, {{0x04, 0x700C0140}, {0x20, 8}}, 5000, "0-7"},
    {"Port high bits", EngineGen::Port, {{0x04, 0x100C0100}}, 5000, "reserved"},
    {"Port pattern bit alone", EngineGen::Port, {{0x04, 0x000C0120}}, 5000, "bit 5"},
    {"Port half bottom-to-top", EngineGen::Port, {{0x04, 0x000C0101}}, 5000, "bits 4 and 0"},
    {"Port format 0", EngineGen::Port, {{0x04, 0x000C0000}}, 5000, "1-3"},
    {"Port right-to-left mono", EngineGen::Port, {{0x04, 0x000C0142}}, 5000, "walk direction"},
};

// Each row gets its own rig, so no latched register or fault carries over from the row before. A
// rejected command must still be counted and recorded, report exactly one fault and leave every
// byte of video memory as it was.
TEST(EngineReject, MalformedOrOutOfBoundsCommandsAreDroppedWhole) {
    for (const RejectRow& row : kRejects) {
        SCOPED_TRACE(std::string(genName(row.gen)) + ": " + row.name);
        std::mt19937 rng(7);
        // Three busy reads give the idle check at the end its meaning: with none configured, the
        // status would read idle even if a dropped command had started a busy period.
        Rig rig(row.gen, 3);
        // Random contents make a stray write visible. On zeroed memory a wrongly executed copy
        // would move zeros onto zeros and pass for a dropped one, and the sound rows could not
        // show that they drew.
        rig.fillRandom(rng);
        const auto before = rig.snapshot();
        for (const auto& [reg, value] : baseline(row.gen))
            rig.w(reg, value);
        for (const auto& [reg, value] : row.writes)
            rig.w(reg, value);
        rig.w(startReg(row.gen), row.dst);

        // This must stop the test on failure, because back() on an empty record is undefined.
        ASSERT_EQ(rig.engine.commandCount(), 1u);
        const EngineCommand& cmd = rig.engine.commands().back();
        if (!row.why) {
            // The streamed front() is evaluated only when the expectation fails, and then the list
            // has an element. The same pattern is used throughout.
            EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
            EXPECT_FALSE(cmd.rejected);
            EXPECT_FALSE(sameBytes(rig.vram, before)); // it drew
            continue;
        }
        // Exactly one fault also shows that the setup stores raised none, since a malformed value
        // is reported at the start store.
        ASSERT_EQ(rig.faults.size(), 1u);
        EXPECT_NE(rig.faults[0].find(row.why), std::string::npos) << rig.faults[0];
        EXPECT_TRUE(cmd.rejected);
        EXPECT_NE(cmd.fault.find(row.why), std::string::npos) << cmd.fault;
        EXPECT_TRUE(sameBytes(rig.vram, before));
        EXPECT_EQ(rig.status(), Engine::kStatusIdle); // a dropped command leaves no busy period
    }
}

// A copy whose ROP ignores the operand reads no source, so a stale source address (CHIP_B and
// CHIP_C fills with codes 0, 5, 10, 15 are copies) is neither read nor checked.
TEST(EngineReject, SourceOfAnOperandFreeRopIsNotChecked) {
    // The result bit is code bit (operand * 2 + destination), so the operand drops out when the
    // code's upper and lower bit pairs are equal, which makes it a multiple of 5. Code 5 is 01 01
    // and inverts the destination; code 10 is 10 10 and leaves it alone.
    for (unsigned rop : {0u, 5u, 10u, 15u}) {
        SCOPED_TRACE(rop);
        std::mt19937 rng(rop);
        Rig rig(EngineGen::Gen2);
        rig.fillRandom(rng);
        Image want = rig.image(1);
        // The operand passed here is 0, but any value would give the same pixels for these codes.
        for (uint32_t x = 0; x < 8; ++x)
            want.rop(x, 3, rop, 0);
        rig.w(0x04, 0x70000100 | rop << 16);
        rig.w(0x14, kPitch << 16);
        // Far beyond the 64 KiB of video memory, so a bounds check applied to the source would
        // raise a fault here.
        rig.w(0x24, 0xFFFFFF00);
        rig.w(0x30, 1 << 16 | 8);
        rig.w(0x2C, Rig::offset(0, 3, 1));
        EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
        EXPECT_TRUE(sameBytes(rig.vram, want.bytes));
    }
}

// Starts a Gen3 host copy of 2 rows of 6 bytes (2 words each) at offset 0.
void startHostCopy(Rig& rig) {
    rig.w(0x00, 0x21000000);
    // Bit 7 makes the host data window the source. ROP 12 is 1100 in binary, which yields the
    // operand whatever the destination holds, so the bytes sent are the bytes expected in memory.
    rig.w(0x04, 0x600C0080);
    // The low half is the source row length: 6 bytes rounded up to whole words, 8.
    rig.w(0x14, kPitch << 16 | 8);
    rig.w(0x24, 0);
    rig.w(0x30, 2 << 16 | 6);
    rig.w(0x2C, 0);
}

TEST(EngineHostData, WordsAreCountedPerCommand) {
    {
        SCOPED_TRACE("data with no command");
        Rig rig(EngineGen::Gen3);
        rig.engine.hostData(0x12345678);
        ASSERT_EQ(rig.faults.size(), 1u);
        EXPECT_NE(rig.faults[0].find("no command waiting"), std::string::npos) << rig.faults[0];
        EXPECT_TRUE(sameBytes(rig.vram, std::vector<uint8_t>(kVram, 0)));
    }
    {
        SCOPED_TRACE("one word too many");
        Rig rig(EngineGen::Gen3);
        startHostCopy(rig);
        // Two rows of two words each. The count is fixed when the command starts, before any data
        // arrives.
        EXPECT_EQ(rig.engine.commands().back().hostWords, 4u);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(rig.engine.hostWordsOwed(), 4 - i);
            // The bytes run on from 1 across the words, so each position is recognisable: word 0
            // holds 1-4 and word 2 holds 9-12. Row 1 therefore has to begin with 9, as 7 and 8 are
            // row 0's padding.
            rig.engine.hostData(0x04030201 + i * 0x04040404);
        }
        EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
        // Row bytes 0-5 from words 0 and 1, row 1 from words 2 and 3; bytes 6 and 7 unused.
        const uint8_t row0[] = {1, 2, 3, 4, 5, 6, 0}, row1[] = {9, 10, 11, 12, 13, 14, 0};
        EXPECT_TRUE(sameBytes(rig.vram.subspan(0, 7), row0));
        EXPECT_TRUE(sameBytes(rig.vram.subspan(kPitch, 7), row1));
        // The fourth word completed the command, so a fifth is treated just like data sent with no
        // command at all.
        rig.engine.hostData(0);
        ASSERT_EQ(rig.faults.size(), 1u);
        EXPECT_NE(rig.faults[0].find("no command waiting"), std::string::npos) << rig.faults[0];
    }
    {
        SCOPED_TRACE("too few words, then a new command");
        Rig rig(EngineGen::Gen3);
        startHostCopy(rig);
        // Three of the four words, all ones. They cover the whole of row 0, so byte 0 would read
        // 0xFF if partial data were drawn.
        for (int i = 0; i < 3; ++i)
            rig.engine.hostData(0xFFFFFFFF);
        // An idle wait would spin here (status bit 0 stays set), so straight to the registers.
        rig.w(0x04, 0x600C0008);
        rig.w(0x0C, 0x77);
        rig.w(0x30, 1 << 16 | 4);
        // The three stores each raise a fault but still reach the latches: the fill started below
        // uses their command, colour and size.
        ASSERT_EQ(rig.faults.size(), 3u) << "a store while data is owed";
        // Cleared so that the next count covers the start store alone, which reports the abandoned
        // copy.
        rig.faults.clear();
        rig.w(0x2C, 10 * kPitch);
        ASSERT_EQ(rig.faults.size(), 1u);
        EXPECT_NE(rig.faults[0].find("abandoned with 1 host data words"), std::string::npos)
            << rig.faults[0];
        EXPECT_EQ(rig.vram[0], 0) << "an abandoned host copy draws nothing";
        EXPECT_EQ(rig.vram[10 * kPitch], 0x77) << "the new command runs";
        ASSERT_EQ(rig.engine.commands().size(), 2u);
        // The first command's record is marked rejected only now, when the new start store gives
        // up on its missing word.
        EXPECT_TRUE(rig.engine.commands()[0].rejected);
        EXPECT_FALSE(rig.engine.commands()[1].rejected);
    }
    {
        SCOPED_TRACE("register store while data is owed");
        Rig rig(EngineGen::Gen2);
        rig.w(0x04, 0x700C0180);
        rig.w(0x14, kPitch << 16);
        // Five bytes need two words. One is sent below, so the next store finds one still owed.
        rig.w(0x30, 1 << 16 | 5);
        rig.w(0x2C, 0);
        rig.engine.hostData(0);
        rig.w(0x0C, 0);
        ASSERT_EQ(rig.faults.size(), 1u);
        EXPECT_NE(rig.faults[0].find("still waits for 1 words"), std::string::npos)
            << rig.faults[0];
    }
    {
        SCOPED_TRACE("data before the engine took the command");
        // With two busy reads configured, the engine takes the command only after the status has
        // been read twice. Nothing reads it here, so the word comes too early; this is why
        // Rig::sendRows waits for the taken bit first.
        Rig rig(EngineGen::Gen3, 2);
        startHostCopy(rig);
        rig.engine.hostData(0);
        ASSERT_EQ(rig.faults.size(), 1u);
        EXPECT_NE(rig.faults[0].find("before the engine took"), std::string::npos) << rig.faults[0];
    }
    {
        SCOPED_TRACE("the oldest interface has no host data");
        Rig rig(EngineGen::Port);
        rig.engine.hostData(0);
        EXPECT_EQ(rig.faults.size(), 1u);
    }
}

// Monochrome host rows take ceil((bit position + width) / 8) bytes, in whole words per row.
TEST(EngineHostData, MonochromeRowWordCounts) {
    struct Row {
        unsigned phase;
        uint32_t width, height, words;
    };
    // Worked through: 6 + 13 = 19 bits is 3 bytes, one word. 0 + 32 bits fill one word per row,
    // but 1 + 32 = 33 bits need 5 bytes, so two words per row and 4 for two rows. 7 + 50 = 57 bits
    // is 8 bytes, two words, 6 for three rows. A single pixel still costs a word on each of its 4
    // rows.
    const Row rows[] = {{6, 13, 1, 1}, {0, 32, 2, 2}, {1, 32, 2, 4}, {7, 50, 3, 6}, {0, 1, 4, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE("phase " + std::to_string(row.phase) + " width " + std::to_string(row.width));
        Rig rig(EngineGen::Gen2);
        // The low byte 0xC4 combines host data (0x80), monochrome source (0x40) and transparency
        // (0x04), so only one bits draw.
        rig.w(0x04, 0x700C01C4);
        rig.w(0x0C, 0xFFFFFFFF);
        rig.w(0x14, kPitch << 16);
        rig.w(0x20, row.phase);
        rig.w(0x30, row.height << 16 | row.width);
        rig.w(0x2C, 0);
        EXPECT_EQ(rig.engine.hostWordsOwed(), row.words);
        for (uint32_t i = 0; i < row.words; ++i)
            rig.engine.hostData(0xFFFFFFFF);
        EXPECT_EQ(rig.engine.hostWordsOwed(), 0u);
        EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
        // The last pixel of the last row comes from the final words, so it shows that the data was
        // consumed in step with the rows.
        EXPECT_EQ(rig.vram[Rig::offset(row.width - 1, row.height - 1, 1)], 0xFF);
        // The spare bits after the width were sent as ones too, so drawing them would leave 0xFF
        // here.
        EXPECT_EQ(rig.vram[Rig::offset(row.width, row.height - 1, 1)], 0x00);
    }
}

TEST(EngineStatus, BusyForTheConfiguredReadsAfterEachCommand) {
    for (EngineGen gen : kGens)
        for (unsigned reads : {0u, 1u, 5u}) {
            SCOPED_TRACE(std::string(genName(gen)) + " busy reads " + std::to_string(reads));
            Rig rig(gen, reads);
            EXPECT_EQ(rig.status(), Engine::kStatusIdle);
            // The fill waits for idle before its first store, and its start store then begins the
            // busy period counted below.
            rig.fill(1, 12, 1, Rect{0, 0, 2, 2});
            for (unsigned i = 0; i < reads; ++i)
                EXPECT_EQ(rig.status(), Engine::kStatusBusy) << i;
            EXPECT_EQ(rig.status(), Engine::kStatusIdle);
            // A second idle read shows that the countdown stops at idle and does not start again.
            EXPECT_EQ(rig.status(), Engine::kStatusIdle);
            EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
        }
}

TEST(EngineStatus, HostCommandIsTakenThenWaitsForItsData) {
    Rig rig(EngineGen::Gen3, 2);
    startHostCopy(rig);
    // The configured two reads apply to a host command before it is taken, and apply again after
    // its last word.
    EXPECT_EQ(rig.engine.readStatus(), Engine::kStatusTaking);
    EXPECT_EQ(rig.engine.readStatus(), Engine::kStatusTaking);
    // Reading does not move the engine out of this state; only data does. That is why an ordinary
    // idle wait cannot end here.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rig.engine.readStatus(), Engine::kStatusWaitingData);
    for (int i = 0; i < 3; ++i)
        rig.engine.hostData(0);
    // Three of four words have arrived, so the command still waits; the next word starts the
    // second busy period.
    EXPECT_EQ(rig.engine.readStatus(), Engine::kStatusWaitingData);
    rig.engine.hostData(0);
    EXPECT_EQ(rig.engine.readStatus(), Engine::kStatusBusy);
    EXPECT_EQ(rig.engine.readStatus(), Engine::kStatusBusy);
    EXPECT_EQ(rig.engine.readStatus(), Engine::kStatusIdle);
    EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
}

TEST(EngineStatus, RegisterStoreWhileBusyIsAFault) {
    Rig rig(EngineGen::Port, 2);
    rig.fill(1, 12, 1, Rect{0, 0, 2, 2});
    // Uses up one of the two busy reads, which is the 1 left that the fault message reports.
    EXPECT_EQ(rig.engine.readGR40(), Engine::kStatusBusy);
    rig.w(0x18, 0); // one read still owed
    ASSERT_EQ(rig.faults.size(), 1u);
    EXPECT_NE(rig.faults[0].find("busy (1 status reads left)"), std::string::npos) << rig.faults[0];
}

TEST(EngineStores, NarrowStoresMergeIntoTheLatch) {
    Rig rig(EngineGen::Gen3);
    rig.w(0x00, 0x21000000);
    // Offset 0x04 takes the low half and 0x06 the high half, giving 0x600C0008. Each narrow store
    // must leave the rest of the register alone.
    rig.engine.write(0x04, 0x0008, 2); // command built from two halves
    rig.engine.write(0x06, 0x600C, 2);
    rig.engine.write(0x0C, 0xAB, 1);
    rig.engine.write(0x0D, 0xCD, 1);
    rig.w(0x14, kPitch << 16);
    rig.w(0x30, 1 << 16 | 2);
    EXPECT_EQ(rig.engine.latched(0x04), 0x600C0008u);
    EXPECT_EQ(rig.engine.latched(0x0C), 0xCDABu);
    rig.w(0x2C, 100);
    // One-byte pixels take only the low byte of the latched 0xCDAB, so both are 0xAB and 0xCD
    // never appears.
    EXPECT_EQ(rig.vram[100], 0xAB);
    EXPECT_EQ(rig.vram[101], 0xAB);
    EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();

    struct Bad {
        uint32_t offset;
        unsigned bytes;
        const char* why;
    };
    // The first two rows hit the start register with less than a full store, at its base and
    // inside it. The others are an odd offset, an offset of 0x100 that is refused with the same
    // message although it is a multiple of 4, and a three-byte size.
    const Bad bads[] = {{0x2C, 2, "32-bit"},
                        {0x2E, 1, "32-bit"},
                        {0x05, 2, "aligned"},
                        {0x100, 4, "aligned"},
                        {0x08, 3, "aligned"}};
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.offset);
        rig.faults.clear();
        rig.engine.write(bad.offset, 0, bad.bytes);
        ASSERT_EQ(rig.faults.size(), 1u);
        EXPECT_NE(rig.faults[0].find(bad.why), std::string::npos) << rig.faults[0];
    }
    // The count is still 1 from the fill above, so the narrow stores to the start register
    // launched nothing.
    EXPECT_EQ(rig.engine.commandCount(), 1u) << "no store but a full one starts a command";
}

TEST(EngineRecord, CommandsAreRecordedDecoded) {
    Rig rig(EngineGen::Port);
    rig.copy(2, 6, 20, 30, Rect{40, 31, 10, 3}, true, true);
    ASSERT_EQ(rig.engine.commands().size(), 1u);
    const EngineCommand& c = rig.engine.commands()[0];
    // The record keeps the raw register, height and width less one, beside the decoded 10 x 3.
    EXPECT_EQ(c.size, (2u << 16) | 9);
    EXPECT_EQ(c.width, 10u);
    EXPECT_EQ(c.height, 3u);
    // ROP 6 in bits 16 and up, 2 bytes per pixel from bit 8, then 0x02 for right to left and 0x11
    // for bottom to top: 0x00060213.
    EXPECT_EQ(c.command, 0x00060213u);
    EXPECT_EQ(c.op, EngineOp::Copy);
    EXPECT_EQ(c.bytesPerPixel, 2u);
    EXPECT_EQ(c.rop, 6u);
    EXPECT_TRUE(c.rightToLeft);
    EXPECT_TRUE(c.bottomToTop);
    // A backward walk is addressed by its far corner: x = 40 + 10 - 1 = 49 and y = 31 + 3 - 1 =
    // 33. The source corner follows the same way from (20, 30), giving (29, 32).
    EXPECT_EQ(c.dst, Rig::offset(49, 33, 2));
    EXPECT_EQ(c.src, Rig::offset(29, 32, 2));
    EXPECT_EQ(c.srcPitch, kPitch);
    EXPECT_EQ(c.dstPitch, kPitch);
    EXPECT_EQ(c.sequence, 1u);

    rig.w(0x04, 0x10000000); // rejected, still counted
    // On Port this is the start register, so the command word just stored is judged now.
    rig.w(0x30, 0);
    rig.fill(1, 12, 0, Rect{0, 0, 1, 1});
    EXPECT_EQ(rig.engine.commandCount(), 3u);
    ASSERT_EQ(rig.engine.commands().size(), 3u);
    EXPECT_TRUE(rig.engine.commands()[1].rejected);
    // Port has no solid fill of its own in this rig: fill() expands an all-ones 8x8 pattern with
    // the colour, so it is recorded as a pattern.
    EXPECT_EQ(rig.engine.commands()[2].op, EngineOp::Pattern);
    // The rejected command took number 2, so sequence numbers match the running count, not the
    // commands that drew.
    EXPECT_EQ(rig.engine.commands()[2].sequence, 3u);
    rig.engine.clearCommands();
    EXPECT_TRUE(rig.engine.commands().empty());
    // Clearing drops the records but not the count, so the two agree only until the first clear.
    EXPECT_EQ(rig.engine.commandCount(), 3u);
}

} // namespace
} // namespace hlv::chip::test
