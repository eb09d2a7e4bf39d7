// The private escape: every sub-function, the direct register access in every space, and the
// refusals that keep a user-mode caller inside its own buffers and the register block.
//
// Buffers are heap blocks of exactly the size the call announces, so the sanitizer build catches
// any access beyond them.
#include "rig.h"

#include <cstring>
#include <optional>
#include <random>
#include <set>

namespace hlv::displaytest {
namespace {

using chip::RegFile;

constexpr ULONG kHvgx = HLV_ESC_HVGX;
constexpr uint32_t kBlockBytes =
    0x100000; // the registers of the block (the host data window above)

struct Call {
    ULONG result = 0;
    std::vector<uint8_t> out;
};

class Escape : public DisplayTest {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        rig = std::make_unique<Rig>();
        ASSERT_TRUE(rig->booted) << rig->m.lastError();
    }

    // DrvEscape with an input of exactly `in` and an output of exactly cjOut bytes, the output
    // prefilled with `outFill`, or with `outInit` where that has bytes.
    Call escape(ULONG iEsc, const std::vector<uint8_t>& in, ULONG cjOut, uint8_t outFill = 0xEE,
                const std::vector<uint8_t>& outInit = {}) {
        std::unique_ptr<uint8_t[]> pin(new uint8_t[in.size()]);
        if (!in.empty()) {
            std::memcpy(pin.get(), in.data(), in.size());
        }
        std::unique_ptr<uint8_t[]> pout(new uint8_t[cjOut]);
        std::memset(pout.get(), outFill, cjOut);
        if (!outInit.empty()) {
            std::memcpy(pout.get(), outInit.data(), std::min<size_t>(cjOut, outInit.size()));
        }
        auto fn = rig->m.entry<PFN_DrvEscape>(INDEX_DrvEscape);
        Call c;
        c.result = fn(rig->pso(), iEsc, ULONG(in.size()), pin.get(), cjOut, pout.get());
        c.out.assign(pout.get(), pout.get() + cjOut);
        return c;
    }

    static std::vector<uint8_t> words(std::initializer_list<uint32_t> list) {
        std::vector<uint8_t> bytes;
        for (uint32_t w : list) {
            for (int i = 0; i < 4; ++i) {
                bytes.push_back(uint8_t(w >> (8 * i)));
            }
        }
        return bytes;
    }
    static uint32_t word(const std::vector<uint8_t>& bytes, size_t i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b) {
            w |= uint32_t(bytes[4 * i + size_t(b)]) << (8 * b);
        }
        return w;
    }

    uint64_t requests() const { return rig->m.miniport().requestCount(); }

    std::unique_ptr<Rig> rig;
};

// Every sub-function: which request it sends, with which buffers, and what it answers when the
// miniport accepts the request (what a refusal does is RelayFailures'). The configuration read
// after the requests that may switch outputs succeeds here.
TEST_F(Escape, EverySubFunction) {
    constexpr uint32_t kNone = 0;
    struct Case {
        uint32_t sub;
        uint32_t code; // kNone: the miniport is not asked
        bool in, out;
        ULONG result;
    } cases[] = {
        {1, 0x230C04, false, true, 1},  {2, kNone, false, false, 1},
        {3, 0x230C0C, false, true, 1},  {4, 0x230C10, true, false, 1},
        {5, 0x230C14, false, true, 1},  {6, 0x230C18, true, false, 1},
        {7, 0x230C1C, true, true, 1},   {8, 0x230C20, true, false, 1},
        {9, 0x230C24, false, true, 1},  {10, 0x230C28, true, false, 1},
        {11, 0x230C34, true, true, 1},  {12, kNone, false, false, 0},
        {13, 0x230C3C, true, false, 1}, {14, 0x230C40, false, true, 1},
        {15, 0x230C44, false, true, 1}, {16, 0x230C38, false, true, 1},
        {17, 0x230C48, false, true, 1}, {18, 0x230C4C, true, false, 1},
        {19, 0x230C50, true, false, 1}, {20, 0x230C5C, true, false, 0},
        {21, 0x230C60, true, false, 0}, {22, 0x230C64, false, true, 0},
        {23, 0x230C68, true, false, 0}, {24, 0x230C6C, false, true, 0},
        {25, 0x230C70, true, false, 0}, {26, 0x230C74, false, true, 0},
        {27, 0x230C78, true, false, 0}, {28, 0x230C7C, false, true, 0},
        {29, 0x230C80, true, false, 0}, {30, kNone, false, false, 0},
        {31, kNone, false, false, 0},   {32, kNone, false, false, 0},
        {33, 0x230C88, false, true, 1}, {0, kNone, false, false, 0},
        {34, kNone, false, false, 0},   {79, kNone, false, false, 0},
        {81, kNone, false, false, 0},   {0xFFFFFFFF, kNone, false, false, 0},
    };
    const std::set<uint32_t> reconfigure = {4, 11, 18, 19};
    for (const Case& c : cases) {
        SCOPED_TRACE("sub-function " + std::to_string(c.sub));
        rig->m.miniport().clearRequests();
        // Arguments every setting request takes: an output mode 0x111 with a pitch of 512
        // half-bytes for the mode requests, 1 for the rest.
        const bool mode = c.sub == 11 || c.sub == 19;
        const std::vector<uint8_t> in = words({c.sub, mode ? 0x111u : 1u, mode ? 512u : 1u});
        const Call call = escape(kHvgx, in, 16);
        EXPECT_EQ(call.result, c.result);
        const auto& log = rig->m.miniport().requests();
        if (c.code == kNone) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_FALSE(log.empty());
        const auto& r = log.front();
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.inBytes, c.in ? in.size() : 0u);
        if (c.in) {
            EXPECT_EQ(r.in, in);
        }
        EXPECT_EQ(r.outBytes, c.out ? 16u : 0u);
        // Outputs are re-read after the requests that may switch them, and only then.
        const bool reread = log.size() > 1;
        EXPECT_EQ(reread, reconfigure.count(c.sub) != 0);
    }
}

TEST_F(Escape, DriverAnswers) {
    // The driver's version, no request.
    uint64_t before = requests();
    Call c = escape(kHvgx, words({2}), 4);
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(word(c.out, 0), 0x500Cu);
    EXPECT_EQ(requests(), before);

    // The chip code through 0x230C30 (16 bits at byte 4), no request.
    std::vector<uint8_t> in = {0xAB, 0xCD, 0x04, 0x00};
    c = escape(HLV_ESC_DISPLAY_0C30, in, 6);
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(c.out[4] | c.out[5] << 8, int(rig->pdev().ulChipCode));
    EXPECT_EQ(c.out[0], 0xEE);
    EXPECT_EQ(requests(), before);

    // Any other query goes to the miniport with the caller's buffers.
    in = {0xAB, 0xCD, 0x01, 0x00, 0x01};
    c = escape(HLV_ESC_DISPLAY_0C30, in, 8);
    EXPECT_EQ(c.result, 1u);
    ASSERT_EQ(requests(), before + 1);
    const auto& r = rig->m.miniport().requests().back();
    EXPECT_EQ(r.code, 0x230C30u);
    EXPECT_EQ(r.in, in);
    EXPECT_EQ(r.outBytes, 8u);

    // Unknown escape codes.
    EXPECT_EQ(escape(0x48564759, words({2}), 4).result, 0u);
    EXPECT_EQ(escape(QUERYESCSUPPORT, words({kHvgx}), 4).result, 0u);
}

// Sub-function 1 reports CHIP_B for a reply with bits 2 and 7, else the driver's own chip code,
// and bit 7 of the reply in word 3. A request the miniport refused is refused, and the caller's
// buffer keeps what it held: nothing is made up from it.
TEST_F(Escape, ChipQuery) {
    struct Case {
        const char* name;
        unsigned chipIndex;
        bool fail;
        uint32_t held; // word 0 of the buffer before the request
        ULONG result;
        uint32_t code, word3;
    } cases[] = {
        {"CHIP_B: reply 0x84", 2, false, 0, 1, CHIP_B, 1},
        {"CHIP_D: reply 0x04", 6, false, 0x84, 1, CHIP_D, 0},
        {"CHIP_G: reply 0x04", 9, false, 0, 1, CHIP_G, 0},
        {"failed, 0x84 held", 6, true, 0x84, 0, 0x84, 7},
        {"failed, all bits held", 7, true, 0xFFFFFFFF, 0, 0xFFFFFFFF, 7},
        {"failed, 0 held", 8, true, 0, 0, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.reset(); // machines nest: the old one goes before the next one comes
        rig = std::make_unique<Rig>(MachineConfig::notebook().withChip(c.chipIndex, 17));
        ASSERT_TRUE(rig->booted) << rig->m.lastError();
        if (c.fail) {
            rig->m.miniport().failNth(IOCTL_HLV_DISPLAY(1));
        }
        const Call call = escape(kHvgx, words({1}), 16, 0, words({c.held, 5, 6, 7}));
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(word(call.out, 0), c.code);
        EXPECT_EQ(word(call.out, 3), c.word3);
        if (c.fail) {
            EXPECT_EQ(word(call.out, 1), 5u);
            EXPECT_EQ(word(call.out, 2), 6u);
        } else {
            EXPECT_EQ(word(call.out, 1), c.chipIndex); // the miniport's reply passes through
        }
    }
}

// Every relayed request the miniport refuses is refused with 0, and the driver adds nothing to
// the caller's output. Sub-functions 20 to 29 answer 0 whatever the miniport said.
TEST_F(Escape, RelayFailures) {
    struct Case {
        uint32_t sub;
        uint32_t code;
    } cases[] = {
        {1, 0x230C04},  {3, 0x230C0C},  {4, 0x230C10},  {5, 0x230C14},  {6, 0x230C18},
        {7, 0x230C1C},  {8, 0x230C20},  {9, 0x230C24},  {10, 0x230C28}, {11, 0x230C34},
        {13, 0x230C3C}, {14, 0x230C40}, {15, 0x230C44}, {16, 0x230C38}, {17, 0x230C48},
        {18, 0x230C4C}, {19, 0x230C50}, {20, 0x230C5C}, {21, 0x230C60}, {22, 0x230C64},
        {23, 0x230C68}, {24, 0x230C6C}, {25, 0x230C70}, {26, 0x230C74}, {27, 0x230C78},
        {28, 0x230C7C}, {29, 0x230C80}, {33, 0x230C88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("sub-function " + std::to_string(c.sub));
        rig->m.miniport().clearRequests();
        rig->m.miniport().failAlways(c.code);
        const Call call = escape(kHvgx, words({c.sub, 0, 0}), 16, 0xEE);
        rig->m.miniport().clearFailures();
        EXPECT_EQ(call.result, 0u);
        ASSERT_FALSE(rig->m.miniport().requests().empty());
        EXPECT_EQ(rig->m.miniport().requests().front().code, c.code);
        EXPECT_EQ(call.out, std::vector<uint8_t>(16, 0xEE));
    }

    // Refused by the miniport itself: an output too short for the panel size (three words), and
    // a 0x230C30 query the miniport does not know.
    Call call = escape(kHvgx, words({3}), 8, 0xEE);
    EXPECT_EQ(call.result, 0u);
    EXPECT_EQ(call.out, std::vector<uint8_t>(8, 0xEE));
    call = escape(HLV_ESC_DISPLAY_0C30, {0, 0, 9, 0}, 8, 0xEE);
    EXPECT_EQ(call.result, 0u);
    rig->m.miniport().failAlways(0x230C30);
    call = escape(HLV_ESC_DISPLAY_0C30, {0, 0, 1, 0}, 8, 0xEE);
    EXPECT_EQ(call.result, 0u);
    EXPECT_EQ(call.out, std::vector<uint8_t>(8, 0xEE));
    rig->m.miniport().clearFailures();
    // The same requests answered.
    EXPECT_EQ(escape(kHvgx, words({3}), 12).result, 1u);
    EXPECT_EQ(escape(HLV_ESC_DISPLAY_0C30, {0, 0, 1, 0}, 8).result, 1u);
}

TEST_F(Escape, QueryOutputFlagsCodeBeforeChipD) {
    Rig early(MachineConfig::notebook().withChip(5, 17)); // CHIP_C
    ASSERT_TRUE(early.booted) << early.m.lastError();
    std::vector<uint8_t> in = words({17});
    std::vector<uint8_t> out(4);
    auto fn = early.m.entry<PFN_DrvEscape>(INDEX_DrvEscape);
    EXPECT_EQ(fn(early.pso(), kHvgx, ULONG(in.size()), in.data(), 4, out.data()), 1u);
    ASSERT_FALSE(early.m.miniport().requests().empty());
    EXPECT_EQ(early.m.miniport().requests().back().code, 0x230C84u);
}

// The configuration read after a relayed request that may switch outputs: its result is the
// escape's, and the driver's view changes with it.
TEST_F(Escape, RelayedSwitchRereadsTheConfiguration) {
    // The second output in use, then its mode set through the utility.
    switchSecondOutput(*rig, true, 0x211);
    Call c = escape(kHvgx, words({11, 0x114, uint32_t(rig->pdev().lDelta / 2)}), 12);
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(rig->pdev().ulOutputMode, 0x114u);
    EXPECT_EQ(rig->pdev().cxOutput, 800);
    EXPECT_EQ(rig->pdev().cyOutput, 600);
    EXPECT_EQ(rig->pdev().ulOutputFlags, 0x50u);
    EXPECT_NE(rig->pdev().flOutput, 0u);
    EXPECT_TRUE(rig->pdev().bRecheck);

    for (uint32_t sub : {11u, 18u, 19u}) {
        SCOPED_TRACE("sub-function " + std::to_string(sub));
        // The miniport cannot say which mode the output is in: reset, FALSE.
        rig->m.miniport().failAlways(IOCTL_HLV_QUERY_OUTPUT_MODE);
        EXPECT_EQ(escape(kHvgx, words({sub, 0, 0}), 12).result, 0u);
        EXPECT_EQ(rig->pdev().flOutput, 0u);
        ASSERT_TRUE(rig->m.miniport().reportedOutputConfig().has_value());
        EXPECT_EQ(rig->m.miniport().reportedOutputConfig()->flOutput, 0u);
        rig->m.miniport().clearFailures();
        // Read again with the miniport answering (and taking the request: mode 0x114, or flags
        // 0x14 for sub-function 18, with the desktop's pitch).
        EXPECT_EQ(escape(kHvgx, words({sub, 0x114, uint32_t(rig->pdev().lDelta / 2)}), 12).result,
                  1u);
        EXPECT_NE(rig->pdev().flOutput, 0u);
    }

    // Selecting outputs with bit 0 of word 1 clear (sub-function 4; word 0 is the sub-function)
    // switches the second output off; the read that follows finds the panel alone and reports it.
    EXPECT_EQ(escape(kHvgx, words({4, 0}), 0).result, 1u);
    EXPECT_EQ(rig->pdev().flOutput, 0u);
    EXPECT_EQ(rig->pdev().ulOutputMode, 0u);
    ASSERT_TRUE(rig->m.miniport().reportedOutputConfig().has_value());
    EXPECT_EQ(rig->m.miniport().reportedOutputConfig()->ulOutputMode, 0u);
}

// Sub-function 80 in every space, both directions.
TEST_F(Escape, RegisterAccessInEverySpace) {
    chip::Chip& chip = rig->chip();
    chip.setReg(RegFile::CR, 0x8B, 0x5A);
    chip.setReg(RegFile::GR, 0x25, 0x84);
    chip.setReg(RegFile::SR, 0x17, 0x3C);
    struct Case {
        uint32_t space, index;
        RegFile file;
    } ports[] = {{0, 0x8B, RegFile::CR}, {1, 0x25, RegFile::GR}, {2, 0x17, RegFile::SR}};
    for (const Case& c : ports) {
        SCOPED_TRACE("space " + std::to_string(c.space));
        const uint8_t before = chip.reg(c.file, uint8_t(c.index));
        Call call = escape(kHvgx, words({80, 1, c.space, 0x100 | c.index}), 4);
        EXPECT_EQ(call.result, 1u);
        EXPECT_EQ(word(call.out, 0), before); // zero-extended; the index is its low byte
        call = escape(kHvgx, words({80, 0, c.space, c.index, 0xABC7}), 0);
        EXPECT_EQ(call.result, 1u);
        EXPECT_EQ(chip.reg(c.file, uint8_t(c.index)), 0xC7);
    }
    // The block, in its lower and upper halves (a plain register in each).
    struct Block {
        uint32_t space, offset, at;
    } blocks[] = {{3, 0x3000, 0x3000}, {4, 0x3000, 0x83000}, {3, 0x83004, 0x83004}};
    for (const Block& b : blocks) {
        SCOPED_TRACE("space " + std::to_string(b.space) + " offset " + std::to_string(b.offset));
        Call call = escape(kHvgx, words({80, 2, b.space, b.offset, 0xCAFEF00D}), 0);
        EXPECT_EQ(call.result, 1u);
        EXPECT_EQ(chip.blockReg(b.at), 0xCAFEF00Du);
        call = escape(kHvgx, words({80, 1, b.space, b.offset}), 4);
        EXPECT_EQ(call.result, 1u);
        EXPECT_EQ(word(call.out, 0), 0xCAFEF00Du);
    }
    // The last word below the host data window is inside, in both spaces.
    EXPECT_EQ(escape(kHvgx, words({80, 1, 3, kBlockBytes - 4}), 4).result, 1u);
    EXPECT_EQ(escape(kHvgx, words({80, 1, 4, kBlockBytes - 0x80000 - 4}), 4).result, 1u);
    EXPECT_TRUE(chip.faults().empty());
}

// Short buffers and offsets outside the register block are refused before anything is touched.
TEST_F(Escape, Refusals) {
    struct Case {
        const char* name;
        ULONG iEsc;
        std::vector<uint8_t> in;
        ULONG cjOut;
    } cases[] = {
        {"no input", kHvgx, {}, 16},
        {"3 bytes of input", kHvgx, {2, 0, 0}, 16},
        {"version without output", kHvgx, words({2}), 3},
        {"chip query: 15 bytes of output", kHvgx, words({1}), 15},
        {"output relay: 3 bytes of output", kHvgx, words({3}), 3},
        {"in and out relay: 3 bytes of output", kHvgx, words({7}), 3},
        {"register read: 15 bytes of input",
         kHvgx,
         {80, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0},
         4},
        {"register read without output", kHvgx, words({80, 1, 3, 0}), 3},
        {"register write: 19 bytes of input",
         kHvgx,
         {80, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0x30, 0, 0, 1, 2, 3},
         0},
        {"space 5", kHvgx, words({80, 1, 5, 0}), 4},
        {"space 0xFFFFFFFF", kHvgx, words({80, 0, 0xFFFFFFFF, 0, 0}), 4},
        {"block: last word crosses the end", kHvgx, words({80, 1, 3, kBlockBytes - 3}), 4},
        {"block: at the end", kHvgx, words({80, 0, 3, kBlockBytes, 0}), 4},
        {"block: offset wraps", kHvgx, words({80, 1, 3, 0xFFFFFFFE}), 4},
        {"upper half: crosses the end", kHvgx, words({80, 1, 4, kBlockBytes - 0x80000 - 3}), 4},
        {"upper half: offset wraps", kHvgx, words({80, 0, 4, 0xFFF80000, 0}), 4},
        {"0C30: 3 bytes of input", HLV_ESC_DISPLAY_0C30, {0, 0, 4}, 8},
        {"0C30 chip code: 5 bytes of output", HLV_ESC_DISPLAY_0C30, {0, 0, 4, 0}, 5},
        {"0C30 relay: 3 bytes of output", HLV_ESC_DISPLAY_0C30, {0, 0, 5, 0}, 3},
    };
    rig->chip().setTracing(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig->chip().clearTrace();
        const uint64_t before = requests();
        const Call call = escape(c.iEsc, c.in, c.cjOut);
        EXPECT_EQ(call.result, 0u);
        EXPECT_EQ(requests(), before);
        EXPECT_TRUE(rig->chip().trace().empty());
        for (uint8_t b : call.out) {
            ASSERT_EQ(b, 0xEE);
        }
    }
}

// Random requests of every size: whatever comes in, the escape keeps to the two buffers (the
// sanitizer build checks that) and to the registers (the chip records no stray access).
TEST_F(Escape, RandomRequestsStayInside) {
    const uint32_t seed = 20240607;
    std::mt19937 gen(seed);
    const uint32_t subs[] = {0, 1, 2, 3, 7, 11, 12, 17, 20, 33, 80, 80, 80, 80, 81};
    auto put = [](std::vector<uint8_t>& v, size_t i, uint32_t w) {
        for (size_t b = 0; b < 4 && 4 * i + b < v.size(); ++b) {
            v[4 * i + b] = uint8_t(w >> (8 * b));
        }
    };
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(i));
        const ULONG iEsc = gen() % 4 == 0 ? HLV_ESC_DISPLAY_0C30 : kHvgx;
        std::vector<uint8_t> in(gen() % 25);
        for (uint8_t& b : in) {
            b = uint8_t(gen());
        }
        if (iEsc == kHvgx) {
            const uint32_t sub = subs[gen() % std::size(subs)];
            put(in, 0, sub);
            if (sub == 80) {
                const uint32_t space = gen() % 6;
                put(in, 2, space);
                if (space <= 2) {
                    put(in, 1, 1); // port registers are only read: a random write could lock them
                } else if (gen() % 2 == 0) {
                    // Near the end of the space, inside and beyond.
                    const uint32_t end = space == 3 ? kBlockBytes : kBlockBytes - 0x80000;
                    put(in, 3, end - 12 + gen() % 16);
                } else {
                    put(in, 1, 1); // anywhere: only read, the engine registers are among them
                }
            }
        }
        escape(iEsc, in, gen() % 20);
        ASSERT_TRUE(rig->chip().faults().empty()) << rig->chip().faults().front();
    }
}

} // namespace
} // namespace hlv::displaytest
