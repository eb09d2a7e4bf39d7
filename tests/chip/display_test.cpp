// The display registers the chip decodes: events, the second output's control, status, latch and
// mode registers, colour-table routing, the pointer registers and image location, and the wide
// panel start address. Driven through the ports as the driver drives them.
#include "tests/chip/fixture.h"

#include "host/chip/scanout.h"

namespace hlv::chip::test {
namespace {

uint8_t cr(uint8_t index) {
    return readIndexed(port::kCrIndex, index);
}
uint8_t gr(uint8_t index) {
    return readIndexed(port::kGrIndex, index);
}
void setCr(uint8_t index, uint8_t value) {
    writeIndexed(port::kCrIndex, index, value);
}
void setGr(uint8_t index, uint8_t value) {
    writeIndexed(port::kGrIndex, index, value);
}

TEST(ChipDisplay, PowerUpPanelControlFollowsThePanelAndTheEventIsAcknowledged) {
    struct Case {
        unsigned panelCode;
        uint8_t gr20;
    };
    // Panel on (bit 1) with its size class in bits 3-4; without a fixed panel only the
    // analogue connector, size class 3.
    for (const Case& c : {Case{0, 0x02}, Case{1, 0x0A}, Case{2, 0x1A}, Case{3, 0x1A}, Case{4, 0x12},
                          Case{5, 0x19}}) {
        SCOPED_TRACE(c.panelCode);
        Bench b(ChipConfig{.panelSizeCode = c.panelCode});
        unlock();
        EXPECT_EQ(gr(reg::kGrPanel), c.gr20);
        EXPECT_EQ(gr(reg::kGrEventAck), reg::kEventAckBit);
        EXPECT_EQ(cr(reg::kCrEvent), 0);
        EXPECT_EQ(cr(reg::kCrOutput), 0);
    }
}

TEST(ChipDisplay, OutsideChangesRaiseTheEventAndTheDriverClearsAndAcknowledgesIt) {
    struct Case {
        const char* what;
        void (*change)(Chip&);
        uint8_t gr20, gr25; // expected afterwards
    };
    const Case cases[] = {
        {"event alone", [](Chip& c) { c.raiseDisplayEvent(); }, 0x0A, 0x00},
        {"horizontal expansion", [](Chip& c) { c.setPanelExpansion(true, false); }, 0x0A, 0x80},
        {"both expansions", [](Chip& c) { c.setPanelExpansion(true, true); }, 0x0A, 0x84},
        {"expansion ratio", [](Chip& c) { c.setPanelExpansionRatio(6); }, 0x32, 0x00},
        {"panel displays", [](Chip& c) { c.setPanelDisplays(0x01); }, 0x09, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        unlock();
        setGr(reg::kGrExpansion, 0x00);
        c.change(b.chip);
        EXPECT_EQ(gr(reg::kGrPanel), c.gr20);
        EXPECT_EQ(gr(reg::kGrExpansion), c.gr25);
        // Pending, not yet acknowledged; CR1E's other bits are untouched.
        EXPECT_EQ(cr(reg::kCrEvent), reg::kEventPendingBit);
        EXPECT_EQ(gr(reg::kGrEventAck) & reg::kEventAckBit, 0);
        EXPECT_TRUE(b.chip.displayEventPending());
        EXPECT_FALSE(b.chip.displayEventAcknowledged());

        // What the driver writes: CR1E with bit 5 cleared, then GR0A bit 5 set again.
        setCr(reg::kCrEvent, static_cast<uint8_t>(cr(reg::kCrEvent) & ~reg::kEventPendingBit));
        setGr(reg::kGrEventAck, static_cast<uint8_t>(gr(reg::kGrEventAck) | reg::kEventAckBit));
        EXPECT_FALSE(b.chip.displayEventPending());
        EXPECT_TRUE(b.chip.displayEventAcknowledged());
    }
}

TEST(ChipDisplay, OutputModeRegisterSitsBehindCr8eAndIsReadOnly) {
    Bench b;
    unlock();
    for (uint32_t code : {0x101u, 0x125u, 0x212u, 0x232u, 0x33Fu})
        EXPECT_EQ(decodeOutputMode(encodeOutputMode(code)), code);
    EXPECT_EQ(encodeOutputMode(0x212), 0x92);
    EXPECT_EQ(decodeOutputMode(encodeOutputMode(0x3FF)), 0x33Fu); // bits 6-7 have no place

    b.chip.setSecondOutputMode(
        SecondOutputMode{.code = 0x212, .width = 800, .height = 520, .bitsPerPixel = 16});
    setCr(reg::kCrOutputIndex, reg::kOutputModeRegister);
    EXPECT_EQ(cr(reg::kCrOutputData), 0x92);
    setCr(reg::kCrOutputData, 0x11); // read only
    EXPECT_EQ(cr(reg::kCrOutputData), 0x92);
    // Another register behind the pair stores what it is given.
    setCr(reg::kCrOutputIndex, 0x05);
    EXPECT_EQ(cr(reg::kCrOutputData), 0x00);
    setCr(reg::kCrOutputData, 0x5A);
    EXPECT_EQ(cr(reg::kCrOutputData), 0x5A);
    setCr(reg::kCrOutputIndex, reg::kOutputModeRegister);
    EXPECT_EQ(cr(reg::kCrOutputData), 0x92);
    // The television bit follows the mode; switching clears bit 3 and sets bits 0 and 1.
    setCr(reg::kCrOutput, 0x08);
    b.chip.setSecondOutputMode(SecondOutputMode{.code = 0x212, .television = true});
    b.chip.setSecondOutputOn(true, true);
    EXPECT_EQ(cr(reg::kCrOutput), 0x07);
    b.chip.setSecondOutputOn(false, false);
    EXPECT_EQ(cr(reg::kCrOutput), 0x04);
    EXPECT_TRUE(b.chip.faults().empty());
}

TEST(ChipDisplay, SecondOutputBusyBitClearsInRetraceAndAPollOnItEnds) {
    Bench b;
    b.chip.setDisplayMode(640, 480, 8, 640, 60);
    unlock();
    setCr(reg::kCrOutputStatus, 0xFF);         // bit 2 is the chip's
    EXPECT_EQ(cr(reg::kCrOutputStatus), 0xFB); // off: never busy
    b.chip.setSecondOutputOn(true, false);
    ASSERT_FALSE(b.chip.inVerticalRetrace());
    EXPECT_EQ(cr(reg::kCrOutputStatus), 0xFF);
    // Polled until clear, as the overlay's switch-off does: it ends when retrace begins.
    while (cr(reg::kCrOutputStatus) & reg::kOutputBusyBit) {
    }
    EXPECT_TRUE(b.chip.inVerticalRetrace());
    EXPECT_LT(b.clock.now(), b.chip.framePeriodTicks());
}

TEST(ChipDisplay, LatchCountsRisingEdgesOfCr86Bit3) {
    Bench b;
    unlock();
    for (uint8_t v : {0x08, 0x00, 0x08, 0x08, 0x0C, 0x04, 0x0C, 0xF7})
        setCr(reg::kCrOutputLatch, v);
    EXPECT_EQ(b.chip.secondOutputLatches(), 3u);
    EXPECT_EQ(cr(reg::kCrOutputLatch), 0xF7);
}

TEST(ChipDisplay, ColourWritesFollowCr80Bits5And6) {
    struct Case {
        uint8_t cr80;
        bool panel, second; // which tables a write reaches
        bool readsSecond;   // where reads come from
    };
    const Case cases[] = {
        {0x00, true, false, false},
        {0x40, true, false, false},
        {0x20, false, true, true},
        {0x60, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.cr80});
        Bench b;
        b.chip.setDacEntry(9, {1, 2, 3});
        b.chip.setSecondDacEntry(9, {4, 5, 6});
        unlock();
        setCr(reg::kCrOutput, c.cr80);
        WRITE_PORT_UCHAR(HLV_PORT8(port::kDacReadIndex), 9);
        uint8_t read[3];
        for (uint8_t& v : read)
            v = READ_PORT_UCHAR(HLV_PORT8(port::kDacData));
        EXPECT_EQ((DacEntry{read[0], read[1], read[2]}),
                  c.readsSecond ? (DacEntry{4, 5, 6}) : (DacEntry{1, 2, 3}));

        WRITE_PORT_UCHAR(HLV_PORT8(port::kDacWriteIndex), 9);
        for (uint8_t v : {0x3F, 0x20, 0x10})
            WRITE_PORT_UCHAR(HLV_PORT8(port::kDacData), v);
        EXPECT_EQ(b.chip.dacEntry(9), c.panel ? (DacEntry{0x3F, 0x20, 0x10}) : (DacEntry{1, 2, 3}));
        EXPECT_EQ(b.chip.secondDacEntry(9),
                  c.second ? (DacEntry{0x3F, 0x20, 0x10}) : (DacEntry{4, 5, 6}));
    }
}

TEST(ChipDisplay, PointerRegistersSitWhereTheChipIndexPutsThem) {
    struct Case {
        unsigned chipIndex;
        uint32_t used, plain;
    };
    for (const Case& c : {Case{5, block::kPointerX2, block::kPointerX3},
                          Case{6, block::kPointerX3, block::kPointerX2},
                          Case{9, block::kPointerX3, block::kPointerX2}}) {
        SCOPED_TRACE(c.chipIndex);
        Bench b(ChipConfig{.chipIndex = c.chipIndex});
        EXPECT_EQ(b.chip.pointerRegisterBase(), c.used);
        const uint32_t values[] = {0xFFFF0123, 0x00000801, 0xFF123456, 0x00ABCDEF};
        for (unsigned i = 0; i < 4; ++i) {
            WRITE_REGISTER_ULONG(b.block32(c.used + 4 * i), values[i]);
            WRITE_REGISTER_ULONG(b.block32(c.plain + 4 * i), 0x55);
        }
        unlock();
        EXPECT_FALSE(b.chip.pointer().shown);
        setGr(reg::kGrPointer, 0xF1);
        const PointerState p = b.chip.pointer();
        EXPECT_TRUE(p.shown);
        EXPECT_EQ(p.x, 0x123u); // bits 0-10
        EXPECT_EQ(p.y, 0x001u);
        EXPECT_EQ(p.colorA, 0x123456u);
        EXPECT_EQ(p.colorB, 0xABCDEFu);
        // Both sets read back what was stored.
        EXPECT_EQ(READ_REGISTER_ULONG(b.block32(c.used)), values[0]);
        EXPECT_EQ(READ_REGISTER_ULONG(b.block32(c.plain + 12)), 0x55u);
        setGr(reg::kGrPointer, 0xF0);
        EXPECT_FALSE(b.chip.pointer().shown);
    }
}

TEST(ChipDisplay, PointerImageLocationByChipFamily) {
    struct Case {
        unsigned chipIndex;
        uint32_t offset; // for GR85 = 0x0F, GR88 = 0x0E
    };
    const uint32_t fromGr85 = 0x0F * 16384 + 0x3800;
    const uint32_t fromBoth = (0x0F * 16 + 0x0E) * 1024;
    for (const Case& c : {Case{2, fromGr85}, Case{4, fromGr85}, Case{0, fromGr85},
                          Case{10, fromGr85}, Case{5, fromBoth}, Case{7, fromBoth}}) {
        SCOPED_TRACE(c.chipIndex);
        Bench b(ChipConfig{.chipIndex = c.chipIndex});
        unlock();
        setGr(reg::kGrPointerBase, 0x0F);
        setGr(reg::kGrPointerBaseKb, 0x0E);
        EXPECT_EQ(b.chip.pointerImageOffset(), c.offset);
    }
    // With GR88 at 14 the two formulas meet, whatever GR85 says.
    EXPECT_EQ(fromGr85, fromBoth);
    Bench b(ChipConfig{.chipIndex = 7});
    unlock();
    setGr(reg::kGrPointerBase, 0x0F);
    setGr(reg::kGrPointerBaseKb, 0x02);
    EXPECT_EQ(b.chip.pointerImageOffset(), (0x0F * 16 + 2) * 1024u);
}

TEST(ChipDisplay, PanelStartUsesGr0eBits2And3OnlyWithBit4AndModeSetClearsIt) {
    Bench b;
    unlock();
    setCr(reg::kCrStartMid, 0x12);
    setCr(reg::kCrStartLow, 0x34);
    setGr(reg::kGrStartHigh, 0xEF); // bits 0-3 all set, bit 4 clear
    EXPECT_EQ(b.chip.panelStartAddress(), 0x31234u * 4);
    setGr(reg::kGrStartHigh, 0xFF);
    EXPECT_EQ(b.chip.panelStartAddress(), 0xF1234u * 4);
    b.chip.setDisplayMode(800, 600, 16, 1600, 60);
    EXPECT_EQ(b.chip.panelStartAddress(), 0u);
    EXPECT_EQ(b.chip.reg(RegFile::GR, reg::kGrStartHigh), 0xE0); // the other bits stay
}

} // namespace
} // namespace hlv::chip::test
