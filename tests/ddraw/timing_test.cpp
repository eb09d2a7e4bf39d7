// Vertical blank, scan line and the frame period against the chip model's virtual clock, and the
// overlay/video-port register reset.
#include "rig.h"

#include "disp/hooks.h"
#include "host/chip/videoport.h"

#include <tuple>

namespace hlv::ddrawtest {
namespace {

using chip::RegFile;
using chip::TraceSpace;

// Each row boots a fresh machine and compares the frame period the driver stored with the one the
// chip model runs at. Rows with no override check what booting left behind; the override row
// changes the period afterwards and has the driver measure again.
TEST(DdTiming, FramePeriodIsTheModelsAtEveryRate) {
    struct Row {
        const char* what;
        unsigned hz;
        uint64_t overrideTicks; // 0: the rate's own period
    } rows[] = {
        {"60 Hz", 60, 0},
        {"75 Hz", 75, 0},
        {"an odd number of reads a frame", 60, 100'010},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MachineConfig config = MachineConfig::notebook();
        config.refreshHz = row.hz;
        // The refresh rate has to be in the config by now, since booting already fills in
        // liFramePeriod.
        Rig rig(config);
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        if (row.overrideTicks != 0) {
            rig.chip().setFramePeriodTicks(row.overrideTicks);
            // Both flip fields get non-zero values first, so the two checks after the call fail if
            // the measurement leaves them alone.
            rig.pdev().bFlipPending = TRUE; // the measurement clears the flip state
            rig.pdev().fpFlipCurrent = 0x1234;
            vDdMeasureRefresh(&rig.pdev());
            EXPECT_FALSE(rig.pdev().bFlipPending);
            EXPECT_EQ(rig.pdev().fpFlipCurrent, 0u);
        }
        EXPECT_EQ(uint64_t(rig.pdev().liFramePeriod), rig.chip().framePeriodTicks());
        if (row.overrideTicks != 0) {
            // Guards against the check above passing with both sides still at the rate's own
            // period.
            EXPECT_EQ(uint64_t(rig.pdev().liFramePeriod), row.overrideTicks);
        }
    }
}

// The steps depend on each other: each wait leaves the clock at a known point of the frame, and
// the next step starts from there.
TEST(DdTiming, WaitForVerticalBlank) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.enable());
    DD_WAITFORVERTICALBLANKDATA w{};
    w.lpDD = &rig.global;
    const uint64_t frame = rig.chip().framePeriodTicks();
    // The driver notices a change of the retrace bit only when it reads it, so one read is the
    // slack allowed on a frame-long wait.
    const uint64_t read = platform::Clock::kReadTicks;

    // Begin: returns on the first read that sees retrace.
    w.dwFlags = DDWAITVB_BLOCKBEGIN;
    EXPECT_EQ(rig.callbacks.WaitForVerticalBlank(&w), DWORD(DDHAL_DRIVER_HANDLED));
    EXPECT_EQ(w.ddRVal, DD_OK);
    ASSERT_TRUE(rig.inRetrace());
    const uint64_t begin = rig.now();

    // End, called in retrace: the end of this retrace, not of the next one.
    w.dwFlags = DDWAITVB_BLOCKEND;
    EXPECT_EQ(rig.callbacks.WaitForVerticalBlank(&w), DWORD(DDHAL_DRIVER_HANDLED));
    EXPECT_FALSE(rig.inRetrace());
    const uint64_t end = rig.now();
    // Waiting for the next retrace's end instead would take more than a whole frame, far over this
    // quarter.
    EXPECT_LT(end - begin, frame / 4);

    // End, called outside retrace: the end of the next retrace.
    EXPECT_EQ(rig.callbacks.WaitForVerticalBlank(&w), DWORD(DDHAL_DRIVER_HANDLED));
    EXPECT_FALSE(rig.inRetrace());
    // Both waits stop at the first read after a retrace ends, so they lie one frame apart, give or
    // take one read.
    EXPECT_GE(rig.now() - end, frame - read);
    EXPECT_LE(rig.now() - end, frame + read);

    // Test: the bit as read.
    w.dwFlags = DDWAITVB_I_TESTVB;
    // 77 is neither possible answer, so the 0 below must have been written by the driver. The
    // clock still stands just past a retrace.
    w.bIsInVB = 77;
    EXPECT_EQ(rig.callbacks.WaitForVerticalBlank(&w), DWORD(DDHAL_DRIVER_HANDLED));
    EXPECT_EQ(w.bIsInVB, 0u);
    w.dwFlags = DDWAITVB_BLOCKBEGIN;
    // Moves the clock back into retrace so the next test sees the bit set.
    rig.callbacks.WaitForVerticalBlank(&w);
    w.dwFlags = DDWAITVB_I_TESTVB;
    EXPECT_EQ(rig.callbacks.WaitForVerticalBlank(&w), DWORD(DDHAL_DRIVER_HANDLED));
    // The result is the masked bit itself, 8, not a TRUE of 1.
    EXPECT_EQ(w.bIsInVB, 8u);

    // Anything else is DirectDraw's.
    w.dwFlags = DDWAITVB_BLOCKBEGINEVENT;
    // A marker value: a call the driver does not handle must leave ddRVal as it was.
    w.ddRVal = 12345;
    EXPECT_EQ(rig.callbacks.WaitForVerticalBlank(&w), DWORD(DDHAL_DRIVER_NOTHANDLED));
    EXPECT_EQ(w.ddRVal, 12345);
}

TEST(DdTiming, ScanLineFromTheChipsCounter) {
    // One chip from each side of the register change: chip 5 is expected to use 0x300, chip 6 to
    // use 0x2000.
    for (unsigned chipIndex : {5u, 6u}) {
        SCOPED_TRACE(chipIndex);
        Rig rig(notebook(chipIndex, 17, 800, 600, 16));
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        ASSERT_TRUE(rig.enable());
        DD_GETSCANLINEDATA g{};
        g.lpDD = &rig.global;
        DD_WAITFORVERTICALBLANKDATA w{};
        w.lpDD = &rig.global;

        // During retrace: no line, and dwScanLine untouched.
        w.dwFlags = DDWAITVB_BLOCKBEGIN;
        rig.callbacks.WaitForVerticalBlank(&w);
        // 999 lies beyond the mode's 600 lines, so it cannot be mistaken for a line the driver
        // reported.
        g.dwScanLine = 999;
        EXPECT_EQ(rig.callbacks.GetScanLine(&g), DWORD(DDHAL_DRIVER_HANDLED));
        EXPECT_EQ(g.ddRVal, DDERR_VERTICALBLANKINPROGRESS);
        EXPECT_EQ(g.dwScanLine, 999u);

        // Half a frame later: the line the chip is on, from its own register.
        rig.chip().clock().advance(rig.chip().framePeriodTicks() / 2);
        // Switched on only after the wait, so the reads counted below belong to this GetScanLine
        // call.
        rig.chip().setTracing(true);
        EXPECT_EQ(rig.callbacks.GetScanLine(&g), DWORD(DDHAL_DRIVER_HANDLED));
        EXPECT_EQ(g.ddRVal, DD_OK);
        // One line of tolerance, as the counter may move on between the driver's last read and
        // this one.
        EXPECT_NEAR(double(g.dwScanLine), double(rig.chip().scanLine()), 1.0);
        EXPECT_GT(g.dwScanLine, 250u);
        const uint32_t reg = chipIndex >= 6 ? 0x2000 : 0x300;
        size_t reads = 0;
        for (const chip::TraceEntry& e : rig.chip().trace()) {
            if (e.space == TraceSpace::Block) {
                EXPECT_EQ(e.index, reg);
                ++reads;
            }
        }
        EXPECT_GE(reads, 2u) << "read until two reads agree";
    }
}

// The reset writes the registers in the documented order, through the port alias or the ports
// alike.
TEST(DdTiming, OverlayResetRegistersByChip) {
    using W = std::tuple<TraceSpace, uint32_t, uint32_t>;
    // Values are what remains of registers preset to 0xFF: SR09 ends as 0xF5 because bits 1 and 3
    // are cleared, GR B0 as 0xFE because bit 0 is.
    const std::vector<W> common = {
        {TraceSpace::GR, 0x09, 0x26}, {TraceSpace::GR, 0xB0, 0xFE}, {TraceSpace::GR, 0xC5, 0},
        {TraceSpace::GR, 0xC6, 0},    {TraceSpace::GR, 0xC7, 0},    {TraceSpace::GR, 0xBF, 0xFE},
        {TraceSpace::SR, 0x09, 0xF5},
    };
    // Later chips do the seven common writes first and then seven more. SR09 is written twice,
    // 0xF5 and then 0xF7, which sets bit 1 again.
    std::vector<W> later = common;
    for (W w : std::vector<W>{{TraceSpace::SR, 0x09, 0xF7},
                              {TraceSpace::GR, 0xA3, 0xF9},
                              {TraceSpace::GR, 0xA4, 0xFC},
                              {TraceSpace::CR, 0xA8, 0xFE},
                              {TraceSpace::CR, 0xBC, 0},
                              {TraceSpace::CR, 0xBD, 0},
                              {TraceSpace::CR, 0xBE, 0}})
        later.push_back(w);
    // A null list means the reset must write no register at all on that chip.
    struct Row {
        unsigned chipIndex;
        const std::vector<W>* expected;
    } rows[] = {{3, nullptr}, {5, &common}, {6, &later}, {9, &later}, {12, nullptr}};
    for (const Row& row : rows) {
        for (bool alias : {false, true}) {
            SCOPED_TRACE(std::to_string(row.chipIndex) + (alias ? " alias" : " ports"));
            Rig rig(notebook(row.chipIndex, 17, 640, 480, 16));
            ASSERT_TRUE(rig.booted) << rig.m.lastError();
            // All ones beforehand make each bit the reset clears show up in the value it writes
            // back.
            for (auto [file, index] : {std::pair{RegFile::GR, 0xB0}, {RegFile::GR, 0xBF},
                                       {RegFile::SR, 0x09}, {RegFile::GR, 0xA3},
                                       {RegFile::GR, 0xA4}, {RegFile::CR, 0xA8},
                                       {RegFile::GR, 0xC5}, {RegFile::CR, 0xBC}})
                rig.chip().setReg(file, uint8_t(index), 0xFF);
            // SR09 bits 6-7 are the video source's sync status: set them all the same way.
            chip::VideoSource source = rig.chip().videoPort().source();
            source.syncActiveLow = true;
            rig.chip().videoPort().setSource(source);
            rig.chip().setTracing(true);
            PDEV& pdev = rig.pdev();
            // A null alias selects the ports; both routes are held to the same list.
            vOverlayResetRegisters(alias ? pdev.pjIoAlias : nullptr, pdev.ulChipCode);
            std::vector<W> writes;
            // Raw port accesses are skipped, which lets the two routes compare equal. The vector
            // comparison below also checks order, not just content.
            for (const chip::TraceEntry& e : rig.chip().trace())
                if (e.write && e.space != TraceSpace::Port)
                    writes.emplace_back(e.space, e.index, e.value);
            EXPECT_EQ(writes, row.expected != nullptr ? *row.expected : std::vector<W>{});
            // Mode switches reset the same way, whichever way they go.
            for (BOOL enable : {FALSE, TRUE}) {
                // Without this the count would include the writes of the direct reset or of the
                // previous switch.
                rig.chip().clearTrace();
                vDdAssertMode(&pdev, enable);
                size_t n = 0;
                for (const chip::TraceEntry& e : rig.chip().trace())
                    n += e.write && e.space != TraceSpace::Port ? 1 : 0;
                // Only the number is compared: 0 for chips 3 and 12, 7 for chip 5, 14 for chips 6
                // and 9. Any further register write added to the mode switch would fail here too.
                EXPECT_EQ(n, writes.size());
            }
        }
    }
}

} // namespace
} // namespace hlv::ddrawtest
