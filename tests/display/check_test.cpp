// The display check on the engine's timer: display changes made outside the driver (a second
// output switched, the panel changed) reach the driver's view of outputs, panning and pointer.
#include "rig.h"

#include <cstring>

namespace hlv::displaytest {
namespace {

using chip::RegFile;

class DisplayCheck : public DisplayTest {
  protected:
    // The panel state the driver remembers is shared by every device; an event with the panel as
    // it is now brings it up to date, whatever earlier tests left.
    static void settle(Rig& rig) {
        rig.chip().raiseDisplayEvent();
        rig.synchronize();
        rig.move(rig.pdev().xPointer, rig.pdev().yPointer - rig.pdev().cyVisible);
    }
};

TEST_F(DisplayCheck, WithoutAnEventOneRegisterIsRead) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    rig.move(500, 300 - 768);
    rig.chip().setTracing(true);
    std::vector<uint8_t> before(sizeof(PDEV));
    std::memcpy(before.data(), &rig.pdev(), sizeof(PDEV));
    rig.synchronize();
    const auto& trace = rig.chip().trace();
    ASSERT_EQ(trace.size(), 2u); // the index, then the data
    EXPECT_TRUE(trace[0].write);
    EXPECT_EQ(trace[0].value, 0x1Eu);
    EXPECT_EQ(trace[1].space, chip::TraceSpace::CR);
    EXPECT_FALSE(trace[1].write);
    EXPECT_EQ(std::memcmp(before.data(), &rig.pdev(), sizeof(PDEV)), 0);
}

// An event that changes nothing leaves the views and the recheck as they were: a recheck still
// waiting for the engine's next move (after a mode set) stays pending, and none is made up.
TEST_F(DisplayCheck, UnchangedPanelLeavesTheRecheckAsItWas) {
    for (bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "recheck pending" : "no recheck pending");
        Rig rig;
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        settle(rig);
        rig.move(1000, 700 - 768);
        const RECTL view = rig.pdev().rclPanelView;
        rig.pdev().bRecheck = pending;
        rig.chip().setTracing(true);
        rig.chip().raiseDisplayEvent();
        rig.synchronize();
        EXPECT_EQ(bool(rig.pdev().bRecheck), pending);
        EXPECT_EQ(rig.pdev().rclPanelView.left, view.left);
        EXPECT_EQ(rig.pdev().rclPanelView.top, view.top);
        EXPECT_EQ(writesTo(rig, RegFile::CR, 0x0D), 0u);
        // The event is handled either way: flag cleared, acknowledge set again.
        EXPECT_FALSE(rig.chip().displayEventPending());
        EXPECT_TRUE(rig.chip().displayEventAcknowledged());
    }
}

// A mode set leaves a recheck for the engine's next move; an event that changes nothing in
// between must not take it away, or the panel keeps its old start while the pointer is placed
// relative to the old view (after a mode change the new device would never pan at all).
TEST_F(DisplayCheck, EventBetweenAModeSetAndTheNextMove) {
    enum class Set { SwitchAwayAndBack, ModeChange };
    for (Set set : {Set::SwitchAwayAndBack, Set::ModeChange}) {
        SCOPED_TRACE(set == Set::ModeChange ? "mode change" : "switch away and back");
        Rig rig;
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        settle(rig);
        Mask mask(32, 32);
        mask.randomize(7);
        ASSERT_EQ(rig.setShape(&mask, 3, 4, 1000, 700), ULONG(SPS_ACCEPT_NOEXCLUDE));
        rig.move(1000, 700);
        ASSERT_EQ(rig.pdev().rclPanelView.left, 208);
        ASSERT_EQ(rig.pdev().rclPanelView.top, 101);

        if (set == Set::SwitchAwayAndBack) {
            ASSERT_TRUE(rig.m.assertMode(false));
            ASSERT_TRUE(rig.m.assertMode(true));
        } else {
            ASSERT_TRUE(rig.m.changeMode(machine::makeDevmode(1024, 768, 8, 60)))
                << rig.m.lastError();
        }
        rig.chip().raiseDisplayEvent(); // the panel as it was: nothing changed
        rig.synchronize();
        ASSERT_EQ(rig.setShape(&mask, 3, 4, 1000, 700), ULONG(SPS_ACCEPT_NOEXCLUDE));
        rig.move(1000, 700);

        const PDEV& pdev = rig.pdev();
        EXPECT_TRUE(pdev.bPanelPan);
        EXPECT_EQ(pdev.rclPanelView.left, 208);
        EXPECT_EQ(pdev.rclPanelView.top, 101);
        EXPECT_EQ(rig.chip().panelStartAddress(), uint32_t(101 * pdev.lDelta + 208 * pdev.cjPixel));
        EXPECT_EQ(rig.pointerReg(0), uint32_t(1000 - 3 - 208));
        EXPECT_EQ(rig.pointerReg(1), uint32_t(700 - 4 - 101));
        EXPECT_TRUE(rig.pointerShown());
    }
}

// GR20 bits 0-1 alone count as a change: one re-evaluation, then none for the same state.
TEST_F(DisplayCheck, PanelModeChangeAlone) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    settle(rig);
    rig.move(1000, 700 - 768);
    ASSERT_FALSE(rig.pdev().bRecheck);
    rig.chip().setTracing(true);

    rig.chip().setPanelDisplays(
        uint8_t((grOf(rig, 0x20) & 0x03) ^ 0x01)); // the analogue connector too
    rig.chip().raiseDisplayEvent();
    rig.synchronize();
    EXPECT_TRUE(rig.pdev().bRecheck);
    // The views were recomputed for the last position and the start programmed again.
    EXPECT_EQ(writesTo(rig, RegFile::CR, 0x0D), 1u);
    EXPECT_EQ(rig.pdev().rclPanelView.left, 208);
    EXPECT_EQ(rig.pdev().rclPanelView.top, 101);

    rig.move(1000, 700 - 768); // the engine's next move repeats the evaluation
    EXPECT_FALSE(rig.pdev().bRecheck);
    rig.chip().clearTrace();
    rig.chip().raiseDisplayEvent();
    rig.synchronize();
    EXPECT_FALSE(rig.pdev().bRecheck);
    EXPECT_EQ(writesTo(rig, RegFile::CR, 0x0D), 0u);
}

TEST_F(DisplayCheck, StretchChangeIsAChange) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    settle(rig);
    rig.chip().setPanelExpansion(true, false);
    rig.synchronize();
    EXPECT_TRUE(rig.pdev().bRecheck);
    rig.move(10, 10);
    rig.chip().setPanelExpansion(true, true); // vertical only: not what the driver watches
    rig.synchronize();
    EXPECT_FALSE(rig.pdev().bRecheck);
}

// The second output switched on outside the driver: the mode from CR8F, the size from the mode
// table under the TV standard, and the switch taken up (by the driver through CR80 bit 3, or by
// the miniport when it is to be acknowledged and says it is done).
TEST_F(DisplayCheck, SecondOutputOn) {
    struct Case {
        const char* name;
        bool chipOnly; // the chip reports a mode the miniport would not set up
        uint32_t code;
        unsigned tvStandard;
        LONG cx, cy;
        bool acknowledge;
        bool miniportFinishes;
        uint32_t ackIn; // bytes per pixel of the mode, or CR8F for a mode the driver does not know
        bool cr80Bit3;
    } cases[] = {
        {"0x212 under standard 0", false, 0x212, 0, 800, 520, false, true, 0, true},
        {"0x212 under standard 2", false, 0x212, 2, 800, 600, false, true, 0, true},
        {"0x203 under standard 0", true, 0x203, 0, 800, 0, false, true, 0, true},
        {"acknowledged, miniport done", false, 0x211, 0, 640, 480, true, true, 2, false},
        {"acknowledged, miniport not done", false, 0x211, 0, 640, 480, true, false, 2, true},
        {"8 bpp mode, miniport done", false, 0x101, 0, 640, 480, true, true, 1, false},
        {"unknown mode", true, 0x33F, 0, 0, 0, true, true, 0xFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineConfig config = MachineConfig::notebook();
        config.tvStandard = c.tvStandard;
        Rig rig(config);
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        rig.move(100, 100 - 768);
        rig.m.miniport().setAcknowledgeFinishes(c.miniportFinishes);
        rig.m.miniport().clearRequests();
        rig.chip().setTracing(true);
        if (c.chipOnly) {
            chipSwitchSecondOutput(rig, c.code, unsigned(c.cx), unsigned(c.cy), c.acknowledge);
        } else {
            switchSecondOutput(rig, true, c.code, c.acknowledge);
        }
        rig.synchronize();

        EXPECT_EQ(rig.pdev().flOutput, 1u);
        EXPECT_EQ(rig.pdev().ulOutputMode, c.code);
        EXPECT_EQ(rig.pdev().cxOutput, c.cx);
        EXPECT_EQ(rig.pdev().cyOutput, c.cy);
        EXPECT_TRUE(rig.pdev().bRecheck);
        const auto* ack = rig.m.miniport().last(IOCTL_HLV_OUTPUT_SWITCH_ACK);
        if (c.acknowledge) {
            ASSERT_NE(ack, nullptr);
            ASSERT_EQ(ack->in.size(), 4u);
            EXPECT_EQ(ack->in[0] | ack->in[1] << 8 | ack->in[2] << 16 | ack->in[3] << 24,
                      int(c.ackIn));
        } else {
            EXPECT_EQ(ack, nullptr);
        }
        const std::vector<uint8_t> cr80 = rig.chip().registerWrites(RegFile::CR, 0x80);
        EXPECT_EQ(!cr80.empty(), c.cr80Bit3);
        if (c.cr80Bit3) {
            ASSERT_EQ(cr80.size(), 1u);
            EXPECT_EQ(cr80[0] & 0x09, 0x09);
        }
        EXPECT_NE(crOf(rig, 0x80) & 0x08, 0); // taken up either way
        EXPECT_FALSE(rig.chip().displayEventPending());
        EXPECT_TRUE(rig.chip().displayEventAcknowledged());
    }
}

TEST_F(DisplayCheck, SecondOutputOffAgain) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    switchSecondOutput(rig, true, 0x211);
    rig.synchronize();
    rig.move(100, 100 - 768);
    ASSERT_EQ(rig.pdev().flOutput, 1u);
    ASSERT_TRUE(rig.pdev().bOutputPan);
    switchSecondOutput(rig, false, 0x211);
    rig.synchronize();
    EXPECT_EQ(rig.pdev().flOutput, 0u);
    EXPECT_TRUE(rig.pdev().bRecheck);
    rig.move(100, 100 - 768);
    EXPECT_FALSE(rig.pdev().bOutputPan);
}

// While another owner has the display the check only hides the pointer.
TEST_F(DisplayCheck, SuspendedDisplayOnlyHidesThePointer) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.m.assertMode(false));
    // Shown by whoever has the display now, which has unlocked the registers to do so.
    rig.chip().setReg(RegFile::GR, 0x09, 0x26);
    rig.chip().setReg(RegFile::GR, 0x82, 0x01);
    switchSecondOutput(rig, true, 0x211);
    rig.m.miniport().clearRequests();
    rig.synchronize();
    EXPECT_FALSE(rig.pointerShown());
    EXPECT_EQ(rig.pdev().flOutput, 0u);
    EXPECT_TRUE(rig.m.miniport().requests().empty());
    ASSERT_TRUE(rig.m.assertMode(true));
}

} // namespace
} // namespace hlv::displaytest
