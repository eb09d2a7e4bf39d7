// The miniport's private requests: sizes checked before any byte moves, the output
// configuration it keeps and programs into the chip, switches made on its own, the acknowledge,
// the control utility's settings, and failure injection on every one of them.
#include "host/chip/scanout.h"
#include "host/miniport/miniport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace hlv::miniport {
namespace {

using chip::RegFile;
namespace reg = chip::reg;

// Sends private requests to a miniport on a modelled chip and compares the reply, the
// configuration the miniport keeps and the state of the chip. Rig ties these together, and its
// send wraps Miniport::call so that claimed sizes can differ from real ones. Loops over the
// request table take their valid input from acceptedInput and build a new Rig per request, which
// keeps counts and settings apart. A mode set by the driver leaves the display event down, while a
// switch made through switchSecondOutput raises it.
struct Rig {
    explicit Rig(unsigned chipIndex = 6, unsigned tvStandard = 0)
        : chip(chip::ChipConfig{.chipIndex = chipIndex, .tvStandard = tvStandard}, clock),
          miniport(chip) {}
    platform::Clock clock;
    chip::Chip chip;
    Miniport miniport;

    // A request with word buffers; the output buffer is fenced so an overrun shows.
    struct Reply {
        DWORD result = 0;
        DWORD returned = 0;
        // The first 32 of the 64 output bytes. A word that the miniport did not write reads
        // 0xCDCDCDCD, which is how the tests see that a refused request left the buffer alone.
        std::array<uint32_t, 8> words{};
        bool fenceIntact = true;
    };
    // inBytes and outBytes are the sizes claimed to the miniport, independent of the vector's
    // length, so a test can claim one byte too few. A size of 0 also passes a null pointer. Both
    // must stay at or below 64, the real size of the buffers.
    Reply send(DWORD code, std::vector<uint32_t> in, DWORD inBytes, DWORD outBytes) {
        constexpr uint8_t kFence = 0xCD;
        std::array<uint8_t, 64> out;
        out.fill(kFence);
        // Zero padding to 64 bytes keeps the memory valid when a test claims more than it
        // supplied, as with an empty list and 12 bytes.
        in.resize(16);
        Reply reply;
        reply.result = miniport.call(code, inBytes ? in.data() : nullptr, inBytes,
                                     outBytes ? out.data() : nullptr, outBytes, &reply.returned);
        for (size_t i = outBytes; i < out.size(); ++i)
            reply.fenceIntact &= out[i] == kFence;
        std::memcpy(reply.words.data(), out.data(), 32);
        return reply;
    }
    uint8_t cr(uint8_t index) const { return chip.reg(RegFile::CR, index); }
};

// Inputs every request accepts: all zero, selector 1 for the information query, a known output
// mode (and a pitch) where a mode is asked for. The utility's requests carry their settings from
// word 1, after the sub-function number.
std::vector<uint32_t> acceptedInput(const PrivateRequestInfo& request) {
    // Four words make 16 bytes, and the size test copies inBytes from this vector without the
    // padding of send, so a request with a longer input would need a longer vector here.
    std::vector<uint32_t> in(4, 0);
    // The selector sits in the upper half of word 0.
    if (request.code == 0x230C30) in[0] = 1u << 16;
    if (request.code == IOCTL_HLV_SET_OUTPUT_MODE) in = {0, 0x111, 1024, 0};
    if (request.code == 0x230C50) in[1] = 0x111;
    return in;
}

TEST(MiniportPrivate, EveryRequestChecksBothSizesAndNeverWritesPastTheBuffer) {
    ASSERT_EQ(privateRequests().size(), 35u);
    // Control codes keep the transfer method in their two lowest bits, so a step of 4 moves to the
    // next function number and the loop finds any gap in the table.
    for (uint32_t code = IOCTL_HLV_DISPLAY_FIRST; code <= IOCTL_HLV_DISPLAY_LAST; code += 4)
        EXPECT_NE(findPrivateRequest(code), nullptr) << std::hex << code;

    for (const PrivateRequestInfo& request : privateRequests()) {
        SCOPED_TRACE(request.name);
        Rig rig;
        const std::vector<uint32_t> in = acceptedInput(request);

        const auto good = rig.send(request.code, in, request.inBytes, request.outBytes);
        EXPECT_EQ(good.result, kSuccess);
        EXPECT_EQ(good.returned, request.outBytes);
        EXPECT_TRUE(good.fenceIntact);
        // Recorded with what came in.
        ASSERT_NE(rig.miniport.last(request.code), nullptr);
        const std::vector<uint8_t> sent(reinterpret_cast<const uint8_t*>(in.data()),
                                        reinterpret_cast<const uint8_t*>(in.data()) +
                                            request.inBytes);
        EXPECT_EQ(rig.miniport.last(request.code)->in, sent);
        EXPECT_EQ(rig.miniport.last(request.code)->outBytes, request.outBytes);
        // Larger buffers are fine, and the reply stays its own size.
        const auto roomy = rig.send(request.code, in, request.inBytes + 8, request.outBytes + 8);
        EXPECT_EQ(roomy.result, kSuccess);
        EXPECT_EQ(roomy.returned, request.outBytes);

        if (request.inBytes != 0) {
            const auto shortIn = rig.send(request.code, in, request.inBytes - 1, request.outBytes);
            EXPECT_EQ(shortIn.result, kErrorInvalidParameter);
            EXPECT_EQ(shortIn.returned, 0u);
            EXPECT_EQ(rig.send(request.code, in, 0, request.outBytes).result,
                      kErrorInvalidParameter);
        }
        const bool echo =
            request.code == IOCTL_HLV_SET_OUTPUT_MODE || request.code == IOCTL_HLV_SET_OUTPUT_FLAGS;
        if (echo) {
            // An echo needs no room: without any output the request is still carried out.
            const auto noOut = rig.send(request.code, in, request.inBytes, 0);
            EXPECT_EQ(noOut.result, kSuccess);
            EXPECT_EQ(noOut.returned, 0u);
        }
        if (request.outBytes != 0) {
            // An echo may be left out altogether but not cut short: with one byte too few even the
            // two echo requests are refused.
            const auto shortOut = rig.send(request.code, in, request.inBytes, request.outBytes - 1);
            EXPECT_EQ(shortOut.result, kErrorInsufficientBuffer);
            EXPECT_EQ(shortOut.returned, 0u);
            EXPECT_TRUE(shortOut.fenceIntact);
            EXPECT_EQ(shortOut.words[0], 0xCDCDCDCDu); // not a byte written
        }
        // Refused ones are recorded too.
        const size_t refused = (request.inBytes != 0 ? 2 : 0) + (request.outBytes != 0 ? 1 : 0);
        // Two accepted calls, then the refused ones and the call without output. A request with
        // input, output and an echo comes to 2 + 3 + 1 = 6; one with input alone comes to 2 + 2 =
        // 4.
        EXPECT_EQ(rig.miniport.count(request.code), 2 + refused + (echo ? 1 : 0));
    }
}

TEST(MiniportPrivate, EachRequestCanBeMadeToFail) {
    for (const PrivateRequestInfo& request : privateRequests()) {
        SCOPED_TRACE(request.name);
        Rig rig;
        rig.miniport.outputState() = {1, 0x111, 0x40};
        // The fault hits the second call alone: the first shows that the input is valid, and the
        // third that the failure does not stick.
        rig.miniport.failNth(request.code, 2);
        const std::vector<uint32_t> in = acceptedInput(request);
        EXPECT_EQ(rig.send(request.code, in, request.inBytes, request.outBytes).result, kSuccess);
        // This has to be a copy. outputState gives access to the live record, as the assignment
        // above shows, so a reference would follow a change and the comparison could not fail.
        const OutputState before = rig.miniport.outputState();
        const auto failed = rig.send(request.code, in, request.inBytes, request.outBytes);
        EXPECT_EQ(failed.result, kErrorGenFailure);
        EXPECT_EQ(failed.returned, 0u);
        EXPECT_EQ(failed.words[0], 0xCDCDCDCDu);
        EXPECT_TRUE(rig.miniport.last(request.code)->injected);
        EXPECT_EQ(rig.miniport.outputState().outputMode, before.outputMode);
        EXPECT_EQ(rig.send(request.code, in, request.inBytes, request.outBytes).result, kSuccess);
    }
}

// A refused mode must leave both the chip and the kept state as they were, while an accepted one
// must show in both. The standard decides whether a code exists and how high it is: 0x212 has 520
// lines under standard 0 and 600 under 2, and 0x203 is refused under 0.
TEST(MiniportOutput, SetOutputModeProgramsTheSecondOutputUnderTheTvStandard) {
    struct Case {
        unsigned tvStandard;
        uint32_t code;
        int32_t halfPitch;
        DWORD result;
        unsigned width, height, bits;
    };
    const Case cases[] = {
        {0, 0x114, 1024, kSuccess, 800, 600, 16},
        {0, 0x212, 1024, kSuccess, 800, 520, 16}, // a television mode, low height
        {2, 0x212, 1024, kSuccess, 800, 600, 16},
        {0, 0x203, 512, kErrorInvalidParameter, 0, 0, 0}, // not available under standard 0
        {2, 0x203, 512, kSuccess, 800, 600, 8},
        {0, 0x104, 512, kErrorInvalidParameter, 0, 0, 0}, // no such mode
        {0, 0x101, 0, kErrorInvalidParameter, 0, 0, 0},   // no pitch
        {0, 0x101, -320, kErrorInvalidParameter, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " std " << c.tvStandard);
        Rig rig(6, c.tvStandard);
        // The output is marked as in use so that an accepted mode turns it on at once, and the old
        // mode 0x101 is there to be found again after a refusal.
        rig.miniport.outputState() = {1, 0x101, 0x40};
        // Input and output are the same buffer, as the driver sends it.
        uint32_t record[3] = {0, c.code, static_cast<uint32_t>(c.halfPitch)};
        DWORD returned = 0;
        EXPECT_EQ(rig.miniport.call(IOCTL_HLV_SET_OUTPUT_MODE, record, 12, record, 12, &returned),
                  c.result);
        if (c.result != kSuccess) {
            EXPECT_FALSE(rig.chip.secondOutputOn());
            EXPECT_EQ(rig.miniport.outputState().outputMode, 0x101u);
            continue;
        }
        EXPECT_EQ(returned, 12u);
        EXPECT_EQ(record[1], c.code); // comes back unchanged
        const chip::SecondOutputMode& mode = rig.chip.secondOutputMode();
        EXPECT_EQ(mode.width, c.width);
        EXPECT_EQ(mode.height, c.height);
        EXPECT_EQ(mode.bitsPerPixel, c.bits);
        // The request carries half the pitch, so 1024 becomes a stride of 2048 bytes. Refused
        // cases have left the loop by now, so the value is positive and the unsigned product is
        // correct.
        EXPECT_EQ(mode.stride, 2u * c.halfPitch);
        EXPECT_EQ(rig.miniport.outputPitch(), 2u * c.halfPitch);
        EXPECT_TRUE(rig.chip.secondOutputOn()); // the state said it is in use
        EXPECT_EQ(rig.chip.secondOutputMode().code, c.code);
        EXPECT_EQ(chip::decodeOutputMode(chip::encodeOutputMode(c.code)), c.code);
        EXPECT_FALSE(rig.chip.displayEventPending()); // the driver asked for it
        // The query requests see it.
        const auto mode2 = rig.send(IOCTL_HLV_QUERY_OUTPUT_MODE, {}, 0, 12);
        // The code comes back in two parts: 0x212 gives 0x12 here and 2 in the next word.
        EXPECT_EQ(mode2.words[0], c.code & 0xFF);
        EXPECT_EQ(mode2.words[1], c.code >> 8);
        EXPECT_EQ(mode2.words[2], 0u);
    }
}

TEST(MiniportOutput, FlagsStateAndReportRoundTrip) {
    Rig rig;
    // The input is filled with sevens to show that the reply comes from the kept state and is not
    // an echo of the buffer.
    EXPECT_EQ(rig.send(IOCTL_HLV_QUERY_OUTPUT_STATE, {7, 7, 7}, 12, 12).words[0], 0u);
    EXPECT_EQ(rig.send(IOCTL_HLV_SET_OUTPUT_FLAGS, {0, 0x1CF, 0}, 12, 12).result, kSuccess);
    EXPECT_EQ(rig.send(IOCTL_HLV_QUERY_OUTPUT_FLAGS, {}, 0, 12).words[0], 0xCFu); // a byte
    // Both flag queries read the same kept byte, 0x1CF cut to 0xCF, though one answers with 12
    // bytes and the other with 4.
    EXPECT_EQ(rig.send(IOCTL_HLV_QUERY_OUTPUT_FLAGS_EARLY, {}, 0, 4).words[0], 0xCFu);
    rig.miniport.outputState().secondOutput = 1;
    rig.miniport.outputState().outputMode = 0x212;
    const auto state = rig.send(IOCTL_HLV_QUERY_OUTPUT_STATE, {}, 12, 12);
    EXPECT_EQ(state.words[0], 1u);
    EXPECT_EQ(state.words[1], 0x212u);
    EXPECT_EQ(state.words[2], 0xCFu);
    EXPECT_EQ(rig.send(IOCTL_HLV_REPORT_OUTPUT_CONFIG, {1, 0x212, 0x50}, 12, 0).result, kSuccess);
    ASSERT_TRUE(rig.miniport.reportedOutputConfig().has_value());
    EXPECT_EQ(rig.miniport.reportedOutputConfig()->ulOutputMode, 0x212u);
    EXPECT_EQ(rig.miniport.reportedOutputConfig()->ulOutputFlags, 0x50u);

    // Chips before CHIP_D have no second output to set.
    Rig early(5);
    // The input is valid, so the refusal is about the chip: the error is the one for an
    // unsupported function, not for a bad parameter.
    EXPECT_EQ(early.send(IOCTL_HLV_SET_OUTPUT_MODE, {0, 0x101, 320}, 12, 12).result,
              kErrorInvalidFunction);
    EXPECT_EQ(early.send(IOCTL_HLV_SET_OUTPUT_FLAGS, {0, 1, 0}, 12, 12).result,
              kErrorInvalidFunction);
    EXPECT_EQ(early.send(0x230C10, {0, 1}, 8, 0).result, kErrorInvalidFunction);
    EXPECT_FALSE(early.miniport.switchSecondOutput({}));
    EXPECT_FALSE(early.chip.secondOutputOn());
    EXPECT_FALSE(early.chip.displayEventPending());
}

TEST(MiniportOutput, ASwitchOfItsOwnProgramsTheChipAndRaisesTheEvent) {
    Rig rig;
    // The desktop and its palette must be set before the switch, which takes the second output's
    // pitch and DAC entries from them. 1024 pixels at 8 bits make the stride of 1024 checked
    // below.
    rig.chip.setDisplayMode(1024, 768, 8, 1024, 60);
    rig.chip.setDacEntry(9, {1, 2, 3});
    // Set beforehand so that the clearing done by the switch can be seen.
    rig.chip.setReg(RegFile::CR, reg::kCrOutput, reg::kOutputTakenBit);
    ASSERT_TRUE(rig.miniport.switchSecondOutput(
        {.on = true, .outputMode = 0x202, .outputFlags = 0x1C0, .acknowledge = true}));
    // On, waiting for the acknowledgement, a television; bit 3 cleared for the driver to set.
    EXPECT_EQ(rig.cr(reg::kCrOutput) & 0x1F, 0x07);
    EXPECT_TRUE(rig.chip.displayEventPending());
    EXPECT_FALSE(rig.chip.displayEventAcknowledged());
    EXPECT_EQ(rig.chip.secondOutputMode().code, 0x202u);
    EXPECT_EQ(rig.chip.secondOutputMode().height, 520u);
    EXPECT_EQ(rig.chip.secondOutputMode().stride, 1024u); // the desktop's pitch
    EXPECT_EQ(rig.chip.secondDacEntry(9), (chip::DacEntry{1, 2, 3}));
    EXPECT_EQ(chip::activeOutputs(rig.chip).size(), 2u);
    const auto state = rig.send(IOCTL_HLV_QUERY_OUTPUT_STATE, {}, 12, 12);
    EXPECT_EQ(state.words[0], 1u);
    EXPECT_EQ(state.words[1], 0x202u);
    EXPECT_EQ(state.words[2], 0xC0u);

    // Unknown or unavailable modes change nothing.
    EXPECT_FALSE(rig.miniport.switchSecondOutput({.outputMode = 0x203}));
    EXPECT_FALSE(rig.miniport.switchSecondOutput({.outputMode = 0x999}));
    EXPECT_EQ(rig.chip.secondOutputMode().code, 0x202u);

    // The first switch left the event pending, so it is cleared by hand; otherwise the check after
    // switching off would pass without a new event.
    rig.chip.setReg(RegFile::CR, reg::kCrEvent, 0);
    ASSERT_TRUE(rig.miniport.switchSecondOutput({.on = false}));
    EXPECT_FALSE(rig.chip.secondOutputOn());
    EXPECT_TRUE(rig.chip.displayEventPending());
    EXPECT_EQ(chip::activeOutputs(rig.chip).size(), 1u);
}

TEST(MiniportOutput, AcknowledgeFinishesOnlyASwitchThatWaitsForIt) {
    struct Case {
        bool acknowledge, finishes;
        uint32_t reply;
        uint8_t cr80; // bits 0-3 afterwards
    };
    // Bit 0 means on, bit 1 waiting and bit 3 taken. A waiting switch that may finish loses bit 1
    // and gains bit 3, giving 0x09 and the reply 1. If finishing is turned off it stays at 0x03,
    // and if nothing waits it stays at 0x01; both reply 0.
    for (const Case& c :
         {Case{true, true, 1, 0x09}, Case{true, false, 0, 0x03}, Case{false, true, 0, 0x01}}) {
        SCOPED_TRACE(testing::Message() << c.acknowledge << c.finishes);
        Rig rig;
        rig.miniport.setAcknowledgeFinishes(c.finishes);
        ASSERT_TRUE(rig.miniport.switchSecondOutput({.acknowledge = c.acknowledge}));
        const auto reply = rig.send(IOCTL_HLV_OUTPUT_SWITCH_ACK, {1}, 4, 4);
        EXPECT_EQ(reply.result, kSuccess);
        EXPECT_EQ(reply.words[0], c.reply);
        EXPECT_EQ(rig.cr(reg::kCrOutput) & 0x0F, c.cr80);
        EXPECT_EQ(rig.miniport.last(IOCTL_HLV_OUTPUT_SWITCH_ACK)->in,
                  (std::vector<uint8_t>{1, 0, 0, 0}));
        // Done once: a second acknowledge finds nothing waiting.
        if (c.reply == 1) {
            EXPECT_EQ(rig.send(IOCTL_HLV_OUTPUT_SWITCH_ACK, {1}, 4, 4).words[0], 0u);
        }
    }
}

TEST(MiniportRelayed, SettingsPersistAndAreRangeChecked) {
    struct Case {
        uint32_t setter, getter;
        std::vector<uint32_t> value;
        bool accepted;
    };
    // Three settings are tried right at their limit: 3 and 4, 255 and 256, 240 and 241. The -7
    // must come back bit for bit, so a signed setting may not be cut or clamped on the way.
    const Case cases[] = {
        {0x230C20, 0x230C24, {5, static_cast<uint32_t>(-7)}, true},
        {0x230C20, 0x230C24, {33, 0}, false},
        {0x230C28, 0x230C2C, {3}, true},
        {0x230C28, 0x230C2C, {4}, false},
        {0x230C3C, 0x230C40, {255}, true},
        {0x230C3C, 0x230C40, {256}, false},
        {0x230C5C, 0x230C64, {2}, true},
        {0x230C5C, 0x230C64, {4}, false},
        {0x230C68, 0x230C6C, {15}, true},
        {0x230C70, 0x230C74, {240}, true},
        {0x230C70, 0x230C74, {241}, false},
        {0x230C78, 0x230C7C, {2}, true},
        {0x230C1C, 0x230C1C, {9}, true}, // set and query in one
        {0x230C1C, 0x230C1C, {16}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.setter << " " << c.value[0]);
        Rig rig;
        const PrivateRequestInfo* set = findPrivateRequest(c.setter);
        const PrivateRequestInfo* get = findPrivateRequest(c.getter);
        // Word 0 is the utility's sub-function number; the settings follow.
        std::vector<uint32_t> setting = c.value;
        setting.insert(setting.begin(), 0);
        // For the request that sets and queries in one, 0xFFFFFFFF in word 1 has to mean leave it
        // alone: the same words are sent again after the set, and the 9 must still be there.
        const auto before = rig.send(get->code, {0, 0xFFFFFFFF}, get->inBytes, get->outBytes);
        const auto result = rig.send(set->code, setting, set->inBytes, set->outBytes);
        EXPECT_EQ(result.result, c.accepted ? kSuccess : kErrorInvalidParameter);
        const auto after = rig.send(get->code, {0, 0xFFFFFFFF}, get->inBytes, get->outBytes);
        // Replies start with the setting itself, without the sub-function word, so value i is
        // compared with word i although it was sent in word i + 1. After a refusal the earlier
        // value must still stand.
        for (size_t i = 0; i < c.value.size(); ++i)
            EXPECT_EQ(after.words[i], c.accepted ? c.value[i] : before.words[i]);
    }
}

TEST(MiniportRelayed, QueriesAnswerFromTheChipAndTheOutputRequestsSwitch) {
    Rig rig(3);
    const auto status = rig.send(0x230C04, {}, 0, 16);
    EXPECT_EQ(status.words[0], 0x84u); // CHIP_B: bits 2 and 7
    EXPECT_EQ(status.words[1], 3u);
    EXPECT_EQ(Rig(7).send(0x230C04, {}, 0, 16).words[0], 0x04u);
    EXPECT_EQ(rig.send(0x230C08, {}, 0, 8).words[0], 4u << 20);
    EXPECT_EQ(rig.send(0x230C0C, {}, 0, 12).words[0], 800u);
    struct Info {
        uint32_t selector;
        DWORD result;
        uint32_t value;
    };
    for (const Info& i :
         {Info{1, kSuccess, kMiniportVersion}, Info{2, kSuccess, 4096}, Info{3, kSuccess, 1},
          Info{4, kSuccess, 3}, Info{5, kErrorInvalidParameter, 0}}) {
        // The low half is filler that must be ignored: selector 2 goes out as 0x00021234 and comes
        // back as plain 2.
        const auto reply = rig.send(0x230C30, {i.selector << 16 | 0x1234}, 4, 8);
        EXPECT_EQ(reply.result, i.result) << i.selector;
        if (i.result == kSuccess) {
            EXPECT_EQ(reply.words[0], i.selector);
            EXPECT_EQ(reply.words[1], i.value);
        }
    }

    Rig d;
    // The select request below names no mode, so the miniport picks one by the desktop's depth;
    // the desktop therefore has to be set first.
    d.chip.setDisplayMode(800, 600, 16, 1600, 60);
    EXPECT_EQ(d.send(0x230C10, {0, 1}, 8, 0).result, kSuccess); // select: second output on
    EXPECT_TRUE(d.chip.secondOutputOn());
    EXPECT_EQ(d.chip.secondOutputMode().code, 0x111u); // the desktop's depth
    EXPECT_TRUE(d.chip.displayEventPending());
    EXPECT_EQ(d.send(0x230C14, {}, 0, 8).words[0], 3u);
    EXPECT_EQ(d.send(0x230C50, {0, 0x212}, 8, 0).result, kSuccess); // new mode, at once
    EXPECT_EQ(d.chip.secondOutputMode().code, 0x212u);
    EXPECT_EQ(d.send(0x230C50, {0, 0x203}, 8, 0).result, kErrorInvalidParameter);
    EXPECT_EQ(d.send(0x230C18, {0, 3}, 8, 0).result, kSuccess); // panel expansion both ways
    EXPECT_EQ(d.chip.reg(RegFile::GR, reg::kGrExpansion), 0x84);
    EXPECT_EQ(d.send(0x230C18, {0, 4}, 8, 0).result, kErrorInvalidParameter);
    EXPECT_EQ(d.send(0x230C10, {0, 0}, 8, 0).result, kSuccess);
    EXPECT_FALSE(d.chip.secondOutputOn());
}

// Doubling is a matter of setting the mode, so it is read from the chip after the request. In
// these cases lines are doubled up to a height of 300 and no longer at 384, while pixels are
// doubled for 320x200 at 8 bits and not for the same size at 16.
TEST(MiniportModes, LowResolutionModesAreDoubledAtModeSet) {
    struct Case {
        unsigned width, height, bits;
        bool lines, pixels;
    };
    for (const Case& c : {Case{320, 200, 8, true, true}, Case{320, 200, 16, true, false},
                          Case{320, 240, 8, true, false}, Case{400, 300, 8, true, false},
                          Case{512, 384, 8, false, false}, Case{640, 480, 8, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        Rig rig;
        const auto index = rig.miniport.findMode(c.width, c.height, c.bits);
        ASSERT_TRUE(index.has_value());
        VIDEO_MODE request{*index};
        ASSERT_EQ(rig.miniport.call(IOCTL_VIDEO_SET_CURRENT_MODE, &request, sizeof request, nullptr,
                                    0, nullptr),
                  kSuccess);
        EXPECT_EQ(rig.chip.linesDoubled(), c.lines);
        EXPECT_EQ(rig.chip.pixelsDoubled(), c.pixels);
    }
}

} // namespace
} // namespace hlv::miniport
