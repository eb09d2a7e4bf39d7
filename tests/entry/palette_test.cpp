// Palette and gamma as the chip's colour table receives them: the table loaded at enable,
// DrvSetPalette with its ranges and refusals, and DrvIcmSetDeviceGammaRamp.
#include "host/machine/machine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using hlv::chip::DacEntry;
using hlv::machine::Machine;
using hlv::machine::MachineConfig;

// The argument is expanded twice, so callers keep the report in a variable. Passing m.shutdown()
// itself would run the shutdown again while a failure message is built.
#define EXPECT_CLEAN(report) EXPECT_TRUE((report).clean()) << (report).text()

// With dacBits left at 6, the gamma tests also run on a narrow DAC, which makes their unshifted
// expectations meaningful.
MachineConfig mode(unsigned w, unsigned h, unsigned bpp, unsigned dacBits = 6) {
    MachineConfig c = MachineConfig::notebook().withMode(w, h, bpp);
    c.miniport.dacBits = dacBits;
    return c;
}

// A copy by value, so a table taken before a call can be compared whole with the one after it.
std::array<DacEntry, 256> dac(Machine& m) {
    std::array<DacEntry, 256> out;
    for (unsigned i = 0; i < 256; i++)
        out[i] = m.chip().dacEntry(i);
    return out;
}

// Red sits in the low byte: rgb(255, 128, 3) gives 0x000380FF. Components must stay within 0 to
// 255, since nothing masks them and a larger one would spill into its neighbour.
ULONG rgb(unsigned r, unsigned g, unsigned b) {
    return ULONG(r | g << 8 | b << 16);
}

// The colour-register requests the driver sent, header and size.
struct ClutRequest {
    // The size the driver passed, which does not follow numEntries: the tests expect 1032 bytes
    // for 236 entries as well as for 256.
    DWORD inBytes;
    USHORT numEntries, firstEntry;
};
// Reads the two leading 16-bit fields of the most recent request. A missing or too short one
// yields all zeros, so the caller's comparisons fail instead of reading past the data. EXPECT is
// used because ASSERT cannot return from a function with a result.
ClutRequest lastClut(Machine& m) {
    const auto* r = m.miniport().last(IOCTL_VIDEO_SET_COLOR_REGISTERS);
    EXPECT_NE(r, nullptr);
    if (r == nullptr || r->in.size() < 4) return {};
    ClutRequest c{r->inBytes, 0, 0};
    std::memcpy(&c.numEntries, r->in.data(), 2);
    std::memcpy(&c.firstEntry, r->in.data() + 2, 2);
    return c;
}

TEST(Palette, EnableLoadsTheInitialPaletteThroughTheDacWidth) {
    for (unsigned dacBits : {6u, 8u}) {
        SCOPED_TRACE(testing::Message() << dacBits << "-bit DAC");
        Machine m(mode(800, 600, 8, dacBits));
        ASSERT_TRUE(m.boot()) << m.lastError();
        const ClutRequest c = lastClut(m);
        EXPECT_EQ(c.inBytes, 1032u);
        EXPECT_EQ(c.numEntries, 256);
        EXPECT_EQ(c.firstEntry, 0);
        // The shadow palette keeps eight bits per component, so a 6-bit DAC shifts by 2 and an
        // 8-bit one by 0. Static entry 9 then arrives as 41, 50, 60 or unchanged as 166, 202, 240.
        const unsigned shift = 8 - dacBits;
        const PALETTEENTRY* shadow = m.pdev()->ppeShadow;
        ASSERT_NE(shadow, nullptr);
        auto table = dac(m);
        for (unsigned i = 0; i < 256; i++) {
            DacEntry want{uint8_t(shadow[i].peRed >> shift), uint8_t(shadow[i].peGreen >> shift),
                          uint8_t(shadow[i].peBlue >> shift)};
            EXPECT_EQ(table[i], want) << "entry " << i;
        }
        // Spot checks of the palette itself: a static colour and a cube colour.
        EXPECT_EQ(table[9],
                  (DacEntry{uint8_t(166 >> shift), uint8_t(202 >> shift), uint8_t(240 >> shift)}));
        EXPECT_EQ(table[100],
                  (DacEntry{uint8_t(128 >> shift), uint8_t(128 >> shift), uint8_t(64 >> shift)}));
        auto report = m.shutdown();
        EXPECT_CLEAN(report);
    }
}

// Boots an 8 bpp machine with a 6-bit DAC and gives each test a 256-colour palette that differs
// from the one loaded at enable.
class SetPalette : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m.boot()) << m.lastError();
        std::vector<ULONG> colors(256);
        // Red falls while green rises, so an entry loaded at the wrong index shows up. Blue wraps
        // at 256: entry 40 gets 280 & 0xFF = 24.
        for (unsigned i = 0; i < 256; i++)
            colors[i] = rgb(255 - i, i, (i * 7) & 0xFF);
        // Blue 3 is lost entirely in the shift to six bits, and 255 becomes 63, so this entry pins
        // down both ends of the truncation.
        colors[10] = rgb(255, 128, 3);
        hpal = m.engine().palettes().create(PAL_INDEXED, 256, colors.data(), 0, 0, 0);
        ASSERT_NE(hpal, nullptr);
        setPalette = m.entry<PFN_DrvSetPalette>(INDEX_DrvSetPalette);
        ASSERT_NE(setPalette, nullptr);
    }
    void TearDown() override {
        m.engine().palettes().remove(hpal);
        auto report = m.shutdown();
        EXPECT_CLEAN(report);
    }
    // The machine stays active until the driver call has returned, because the guard lives to the
    // end of the function.
    BOOL set(ULONG start, ULONG count) {
        Machine::Activate a(m);
        return setPalette(m.device().dhpdev, m.engine().palettes().palobj(hpal), 0, start, count);
    }

    Machine m{mode(640, 480, 8, 6)};
    HPALETTE hpal = nullptr;
    PFN_DrvSetPalette setPalette = nullptr;
};

TEST_F(SetPalette, LoadsTheRangeShiftedToTheDac) {
    auto before = dac(m);
    // Covers entries 10 to 245, leaving ten at each end of the table alone.
    ASSERT_TRUE(set(10, 236));
    const ClutRequest c = lastClut(m);
    EXPECT_EQ(c.inBytes, 1032u);
    EXPECT_EQ(c.firstEntry, 10);
    EXPECT_EQ(c.numEntries, 236);
    auto after = dac(m);
    // A 6-bit DAC takes the top six bits of each component.
    EXPECT_EQ(after[10], (DacEntry{63, 32, 0}));
    // Starts at 11 because entry 10 has its own colour. Entry 100, for example, is (155, 100, 188)
    // in the palette and (38, 25, 47) in the DAC.
    for (unsigned i = 11; i < 246; i++) {
        DacEntry want{uint8_t((255 - i) >> 2), uint8_t(i >> 2), uint8_t(((i * 7) & 0xFF) >> 2)};
        EXPECT_EQ(after[i], want) << "entry " << i;
    }
    // The outermost entries and the direct neighbours of the range, where an off-by-one would land
    // first.
    for (unsigned i : {0u, 9u, 246u, 255u})
        EXPECT_EQ(after[i], before[i]) << "entry " << i;
}

TEST_F(SetPalette, RangesBeyondTheTableAreRefusedUntouched) {
    auto before = dac(m);
    // Enabling has already sent a request, so the refusals are measured against this count and not
    // against zero.
    const size_t requests = m.miniport().count(IOCTL_VIDEO_SET_COLOR_REGISTERS);
    struct Case {
        ULONG start, count;
    };
    // Besides plain overruns such as 250 + 7 = 257, three cases wrap in 32 bits: 0xFFFFFFFF + 2, 2
    // + 0xFFFFFFFF and 0x80000000 + 0x80000001 all come to 1. A check on the bare sum would let
    // them through. An empty range starting at 257 is refused too.
    const Case refused[] = {{0, 257}, {250, 7},        {256, 1},        {257, 0},
                            {1, 256}, {0xFFFFFFFF, 2}, {2, 0xFFFFFFFF}, {0x80000000, 0x80000001}};
    for (const Case& c : refused) {
        EXPECT_FALSE(set(c.start, c.count)) << c.start << " + " << c.count;
    }
    EXPECT_EQ(m.miniport().count(IOCTL_VIDEO_SET_COLOR_REGISTERS), requests);
    EXPECT_EQ(dac(m), before);

    // The whole table and its last entry are fine.
    EXPECT_TRUE(set(0, 256));
    EXPECT_TRUE(set(255, 1));
    EXPECT_EQ(lastClut(m).firstEntry, 255);
}

TEST_F(SetPalette, ShortPaletteOrFailedRequestReportsFailure) {
    std::vector<ULONG> few(16, rgb(1, 2, 3));
    HPALETTE small = m.engine().palettes().create(PAL_INDEXED, 16, few.data(), 0, 0, 0);
    const size_t requests = m.miniport().count(IOCTL_VIDEO_SET_COLOR_REGISTERS);
    {
        // Calls the entry point directly, since set() passes the fixture's full palette.
        Machine::Activate a(m);
        // The palette holds fewer colours than asked for: nothing is sent.
        EXPECT_FALSE(setPalette(m.device().dhpdev, m.engine().palettes().palobj(small), 0, 0, 32));
    }
    EXPECT_EQ(m.miniport().count(IOCTL_VIDEO_SET_COLOR_REGISTERS), requests);
    m.engine().palettes().remove(small);

    // Range and palette are valid in the next call, so its failure can only come from the refused
    // request.
    m.miniport().failNth(IOCTL_VIDEO_SET_COLOR_REGISTERS);
    EXPECT_FALSE(set(0, 16));
    // The shadow palette is the initial one whatever happens.
    const PALETTEENTRY& pe = m.pdev()->ppeShadow[10];
    // Still the colour from enable, not the 255, 128, 3 that the fixture's palette holds at entry
    // 10.
    EXPECT_EQ(pe.peRed, 64);
    EXPECT_EQ(pe.peGreen, 32);
    EXPECT_EQ(pe.peBlue, 0);
}

TEST(GammaRamp, TheDacReceivesTheHighBytes) {
    for (unsigned bpp : {16u, 24u}) {
        SCOPED_TRACE(testing::Message() << bpp << " bpp");
        Machine m(mode(800, 600, bpp));
        ASSERT_TRUE(m.boot()) << m.lastError();
        auto gamma = m.entry<PFN_DrvIcmSetDeviceGammaRamp>(INDEX_DrvIcmSetDeviceGammaRamp);
        ASSERT_NE(gamma, nullptr);
        // Declared after the machine, so it is released before the machine is destroyed.
        Machine::Activate a(m);

        GAMMARAMP ramp{};
        for (unsigned i = 0; i < 256; i++) {
            // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080, and 255
            // gives 65535, which still fits a WORD.
            ramp.Red[i] = WORD(i * 257);
        }
        std::memcpy(ramp.Green, ramp.Red, sizeof(ramp.Red));
        std::memcpy(ramp.Blue, ramp.Red, sizeof(ramp.Red));
        ASSERT_TRUE(gamma(m.device().dhpdev, IGRF_RGB_256WORDS, &ramp));
        EXPECT_EQ(lastClut(m).inBytes, 1032u);
        EXPECT_EQ(lastClut(m).numEntries, 256);
        for (unsigned i = 0; i < 256; i++) {
            EXPECT_EQ(m.chip().dacEntry(i), (DacEntry{uint8_t(i), uint8_t(i), uint8_t(i)})) << i;
        }

        // Channels apart, low bytes ignored, and no DAC shift in the direct-colour modes.
        for (unsigned i = 0; i < 256; i++) {
            // The low bytes differ from the high ones on purpose. At i = 100 red is 0x9BFF and
            // must arrive as 155; rounding would give 156, and a 6-bit shift 38.
            ramp.Red[i] = WORD((255 - i) << 8 | 0xFF);
            ramp.Green[i] = WORD(i << 8);
            ramp.Blue[i] = WORD(0x80 << 8 | i);
        }
        ASSERT_TRUE(gamma(m.device().dhpdev, IGRF_RGB_256WORDS, &ramp));
        for (unsigned i = 0; i < 256; i++) {
            EXPECT_EQ(m.chip().dacEntry(i), (DacEntry{uint8_t(255 - i), uint8_t(i), 0x80})) << i;
        }

        const size_t requests = m.miniport().count(IOCTL_VIDEO_SET_COLOR_REGISTERS);
        // The byte format is turned down before any request goes out, as the unchanged count
        // shows.
        EXPECT_FALSE(gamma(m.device().dhpdev, IGRF_RGB_256BYTES, &ramp));
        EXPECT_EQ(m.miniport().count(IOCTL_VIDEO_SET_COLOR_REGISTERS), requests);
        m.miniport().failNth(IOCTL_VIDEO_SET_COLOR_REGISTERS);
        EXPECT_FALSE(gamma(m.device().dhpdev, IGRF_RGB_256WORDS, &ramp));
    }
}

TEST(GammaRamp, RefusedInPaletteModesWithoutAskingTheMiniport) {
    Machine m(mode(800, 600, 8));
    ASSERT_TRUE(m.boot()) << m.lastError();
    auto gamma = m.entry<PFN_DrvIcmSetDeviceGammaRamp>(INDEX_DrvIcmSetDeviceGammaRamp);
    const size_t requests = m.miniport().count(IOCTL_VIDEO_SET_COLOR_REGISTERS);
    auto before = dac(m);
    // An all-zero ramp would blacken the table if it got through, so the comparison below would
    // notice.
    GAMMARAMP ramp{};
    {
        Machine::Activate a(m);
        EXPECT_FALSE(gamma(m.device().dhpdev, IGRF_RGB_256WORDS, &ramp));
    }
    EXPECT_EQ(m.miniport().count(IOCTL_VIDEO_SET_COLOR_REGISTERS), requests);
    EXPECT_EQ(dac(m), before);
    auto report = m.shutdown();
    EXPECT_CLEAN(report);
}

} // namespace
