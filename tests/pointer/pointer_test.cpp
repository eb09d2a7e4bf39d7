// The hardware pointer through its entry points: the image the chip reads, the position
// registers, the edges where the image has to be cut, and the cases the driver leaves to the
// engine.
#include "rig.h"

#include "disp/display/display.h"

#include <string>

namespace hlv::pointertest {
namespace {

using machine::MachineConfig;

constexpr uint32_t kSeed = 0x5eed7;

TEST(PointerShape, ImageLayoutForEveryMaskSize) {
    struct Case {
        int width, rows;
    } cases[] = {{32, 32}, {64, 64}, {17, 5}, {1, 1}, {64, 1}, {8, 64}};
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.rows));
        // Whatever was there before must not survive a smaller shape.
        std::span<uint8_t> vram = rig.chip().vram();
        for (size_t i = 0; i < kImageBytes; ++i) {
            vram[rig.chip().pointerImageOffset() + i] = 0xA5;
        }
        Mask mask(c.width, c.rows);
        mask.randomize(kSeed + uint32_t(c.width * 100 + c.rows));
        EXPECT_EQ(rig.setShape(&mask, 0, 0, 200, 200), ULONG(SPS_ACCEPT_NOEXCLUDE));

        const Image want = mask.expectedImage();
        EXPECT_EQ(rig.image(), want);
        ASSERT_NE(rig.pdev().pjPointerSave, nullptr);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), rig.pdev().pjPointerSave));
        EXPECT_TRUE(rig.pointerShown());
        EXPECT_EQ(rig.pointerReg(2), 0xFFFFFFu);
        EXPECT_EQ(rig.pointerReg(3), 0u);
    }
    // A black 32 x 32 shape (AND 0, XOR 0): plane 0 clear and plane 1 set in bytes 0-3 and 8-11
    // of rows 0-31; everything else of the first kilobyte see-through, the second 0.
    Mask mask(32, 32);
    mask.fill(false, false);
    rig.setShape(&mask, 0, 0, 200, 200);
    const Image image = rig.image();
    for (size_t i = 0; i < kImageBytes; ++i) {
        const size_t row = i / 16, col = i % 16;
        uint8_t want = 0xFF;
        if (row >= 64) {
            want = 0x00;
        } else if (row < 32 && col < 4) {
            want = 0x00;
        }
        ASSERT_EQ(image[i], want) << "byte " << i;
    }
}

// Where the pointer lands and which part of its image is cut off. Positions are what the engine
// reports; the registers take the top-left corner of the image in output pixels.
TEST(PointerMove, PositionsEdgesAndScaling) {
    struct Case {
        const char* name;
        unsigned width, height, bpp; // desktop
        LONG xHot, yHot;
        LONG x0, y0; // a first position (the shape is set there)
        LONG x, y;   // the position checked
        uint32_t regX, regY;
        int cutX, cutY;
        bool shifted;
    } cases[] = {
        {"inside", 640, 480, 16, 5, 5, 100, 100, 100, 100, 95, 95, 0, 0, false},
        {"left edge", 640, 480, 16, 5, 5, 100, 100, 2, 100, 0, 95, 3, 0, true},
        {"left edge past a byte", 640, 480, 16, 20, 0, 100, 100, 7, 50, 0, 50, 13, 0, true},
        {"top edge", 640, 480, 16, 0, 10, 100, 100, 50, 3, 50, 0, 0, 7, true},
        {"top-left corner", 640, 480, 16, 10, 10, 100, 100, 0, 0, 0, 0, 10, 10, true},
        {"back from the edge", 640, 480, 16, 5, 5, 2, 100, 50, 100, 45, 95, 0, 0, false},
        {"320x200 doubles both", 320, 200, 8, 0, 0, 10, 10, 100, 50, 200, 100, 0, 0, false},
        {"320x240 doubles y", 320, 240, 8, 0, 0, 10, 10, 100, 50, 100, 100, 0, 0, false},
        {"400x300 doubles y", 400, 300, 16, 3, 4, 10, 10, 100, 50, 97, 92, 0, 0, false},
        // Cuts of a whole image or more leave nothing to show, whatever the remainder.
        {"64 rows above the top", 640, 480, 16, 0, 100, 200, 200, 200, 36, 200, 0, 0, 64, true},
        {"100 rows above the top", 640, 480, 16, 0, 100, 200, 200, 200, 0, 200, 0, 0, 100, true},
        {"63 rows above the top", 640, 480, 16, 0, 100, 200, 200, 200, 37, 200, 0, 0, 63, true},
        {"64 columns left", 640, 480, 16, 100, 0, 200, 200, 36, 200, 0, 200, 64, 0, true},
        {"70 columns left", 640, 480, 16, 100, 0, 200, 200, 30, 200, 0, 200, 70, 0, true},
        {"far off the top-left", 640, 480, 16, 100, 100, 200, 200, 20, 10, 0, 0, 80, 90, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(MachineConfig::notebook().withMode(c.width, c.height, c.bpp));
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        Mask mask(64, 64);
        mask.randomize(kSeed);
        ASSERT_EQ(rig.setShape(&mask, c.xHot, c.yHot, c.x0, c.y0), ULONG(SPS_ACCEPT_NOEXCLUDE));
        rig.move(c.x, c.y);
        EXPECT_EQ(rig.pointerReg(0), c.regX);
        EXPECT_EQ(rig.pointerReg(1), c.regY);
        EXPECT_EQ(rig.image(), mask.expectedImage(c.cutX, c.cutY));
        EXPECT_EQ(bool(rig.pdev().bPointerShifted), c.shifted);
        EXPECT_TRUE(rig.pointerShown());
        EXPECT_EQ(rig.pdev().xPointer, c.x);
        EXPECT_EQ(rig.pdev().yPointer, c.y);
    }
}

// The unshifted image comes back once, not on every later move.
TEST(PointerMove, UnshiftsOnce) {
    Rig rig(MachineConfig::notebook().withMode(640, 480, 16));
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    Mask mask(64, 64);
    mask.randomize(kSeed);
    rig.setShape(&mask, 5, 5, 2, 100);
    ASSERT_TRUE(rig.pdev().bPointerShifted);
    rig.move(50, 100);
    EXPECT_FALSE(rig.pdev().bPointerShifted);
    EXPECT_EQ(rig.image(), mask.expectedImage());
    // Spoil the image: a further move inside must leave it alone.
    rig.chip().vram()[rig.chip().pointerImageOffset()] ^= 0xFF;
    rig.move(60, 100);
    EXPECT_NE(rig.image(), mask.expectedImage());
}

// A stretching panel widens x by its factor before the hot spot is taken off; y stays.
TEST(PointerMove, PanelStretch) {
    struct Case {
        const char* name;
        bool expand;
        uint8_t panel; // GR20 bits 0-1
        unsigned ratio;
        uint32_t regX;
    } cases[] = {
        {"index 1: 5120 - 2", true, 0x02, 1, 499}, {"index 2: 6144", true, 0x02, 2, 600},
        {"index 6: 5120 - 2", true, 0x02, 6, 499}, {"index 0: 1:1", true, 0x02, 0, 400},
        {"index 3: no factor", true, 0x02, 3, 400}, {"no expansion bit", false, 0x02, 1, 400},
        {"index 7: no factor", true, 0x02, 7, 400},
        {"panel off", true, 0x00, 1, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(MachineConfig::notebook().withMode(640, 480, 16));
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        rig.chip().setPanelExpansion(c.expand, false);
        rig.chip().setPanelExpansionRatio(c.ratio);
        rig.chip().setPanelDisplays(c.panel);
        Mask mask(32, 32);
        mask.randomize(kSeed);
        rig.setShape(&mask, 0, 0, 100, 100);
        rig.move(400, 123);
        EXPECT_EQ(rig.pointerReg(0), c.regX);
        EXPECT_EQ(rig.pointerReg(1), 123u);
    }
}

TEST(PointerMove, HideLeavesPositionAlone) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    Mask mask(32, 32);
    mask.randomize(kSeed);
    rig.setShape(&mask, 1, 2, 300, 200);
    ASSERT_TRUE(rig.pointerShown());
    const uint32_t x = rig.pointerReg(0), y = rig.pointerReg(1);
    rig.move(-1, 77);
    EXPECT_FALSE(rig.pointerShown());
    EXPECT_EQ(rig.pdev().xPointer, 300);
    EXPECT_EQ(rig.pdev().yPointer, 200);
    EXPECT_EQ(rig.pointerReg(0), x);
    EXPECT_EQ(rig.pointerReg(1), y);
    // The next real position shows it again.
    rig.move(310, 200);
    EXPECT_TRUE(rig.pointerShown());
    EXPECT_EQ(rig.pointerReg(0), 309u);
}

// Shapes the hardware cannot show go back to the engine; a pointer that was shown is switched
// off.
TEST(PointerShape, Declines) {
    enum class Setup { None, ColourShape, NoMask, TooWide, TooTall, OddSize, SecondOutput };
    struct Case {
        const char* name;
        unsigned chipIndex;
        uint32_t modeFlags;
        Setup setup;
        int width = 0, rows = 0; // the mask of Setup::OddSize
    } cases[] = {
        {"colour pointer", 6, 0, Setup::ColourShape},
        {"no mask", 6, 0, Setup::NoMask},
        {"wider than 64", 6, 0, Setup::TooWide},
        {"taller than 64 rows", 6, 0, Setup::TooTall},
        {"no width", 6, 0, Setup::OddSize, 0, 32},
        {"negative width", 6, 0, Setup::OddSize, -5, 32},
        {"no height", 6, 0, Setup::OddSize, 32, 0},
        {"negative height", 6, 0, Setup::OddSize, 32, -3},
        {"negative both ways", 6, 0, Setup::OddSize, -64, -64},
        {"second output active", 6, 0, Setup::SecondOutput},
        {"CHIP_B", 2, 0, Setup::None},
        {"unrecognised chip", 10, 0, Setup::None},
        {"no pointer image", 6, 0x200000, Setup::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineConfig config = MachineConfig::notebook().withChip(c.chipIndex, 17);
        config.miniport.driverSpecificFlags = c.modeFlags;
        Rig rig(config);
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        const bool canShow = c.setup != Setup::None;
        Mask good(32, 32);
        good.randomize(kSeed);
        if (canShow) {
            // A pointer the hardware shows first, so that the decline has to switch it off.
            ASSERT_EQ(rig.setShape(&good, 0, 0, 100, 100), ULONG(SPS_ACCEPT_NOEXCLUDE));
            ASSERT_TRUE(rig.pointerShown());
        }
        Mask wide(65, 32), tall(32, 65), colour(32, 32), odd(c.width, c.rows);
        const Image before = rig.image();
        ULONG result = 0;
        switch (c.setup) {
        case Setup::None:
            result = rig.setShape(&good, 0, 0, 100, 100);
            break;
        case Setup::ColourShape:
            result = rig.setShape(&good, 0, 0, 100, 100, colour.surface());
            break;
        case Setup::NoMask:
            result = rig.setShape(nullptr, 0, 0, 100, 100);
            break;
        case Setup::TooWide:
            result = rig.setShape(&wide, 0, 0, 100, 100);
            break;
        case Setup::TooTall:
            result = rig.setShape(&tall, 0, 0, 100, 100);
            break;
        case Setup::OddSize:
            result = rig.setShape(&odd, 0, 0, 100, 100);
            break;
        case Setup::SecondOutput:
            miniport::OutputSwitch change;
            change.outputMode = 0x114;
            ASSERT_TRUE(rig.m.miniport().switchSecondOutput(change));
            rig.synchronize();
            ASSERT_NE(rig.pdev().flOutput, 0u);
            result = rig.setShape(&good, 0, 0, 100, 100);
            break;
        }
        EXPECT_EQ(result, ULONG(SPS_DECLINE));
        EXPECT_FALSE(rig.pointerShown());
        if (c.setup != Setup::NoMask) {
            EXPECT_FALSE(rig.pdev().bHwPointer);
        }
        // Refused before the image is touched.
        if (canShow) {
            EXPECT_EQ(rig.image(), before);
        }
        // The engine now draws the pointer and reports its moves less the screen height; they
        // do not bring the hardware pointer back.
        rig.move(120, 100 - rig.pdev().cyVisible);
        EXPECT_FALSE(rig.pointerShown());
    }
}

// The engine draws a declined pointer and reports its position less the screen height; the
// panel still follows it.
TEST(PointerShape, DeclinedPointerStillPans) {
    Rig rig(MachineConfig::notebook().withChip(2, 17)); // 1024 x 768 on an 800 x 600 panel
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    Mask mask(32, 32);
    EXPECT_EQ(rig.setShape(&mask, 0, 0, 0, 0), ULONG(SPS_DECLINE));
    rig.move(1000, 700 - 768);
    EXPECT_EQ(rig.pdev().rclPanelView.right, 1007);
    EXPECT_EQ(rig.pdev().rclPanelView.bottom, 700);
    EXPECT_EQ(rig.pdev().xPointer, 1000);
    EXPECT_EQ(rig.pdev().yPointer, 700);
    EXPECT_FALSE(rig.pointerShown());
}

TEST(PointerAssertMode, SwitchesTheHardwarePointer) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    Mask mask(32, 32);
    rig.setShape(&mask, 0, 0, 100, 100);
    ASSERT_TRUE(rig.pointerShown());
    ASSERT_TRUE(rig.m.assertMode(false));
    EXPECT_FALSE(rig.pointerShown());
    // A move from the engine while the display is away: nothing to rebuild an image from.
    rig.move(0, 0);
    ASSERT_TRUE(rig.m.assertMode(true));
    // The mode set cleared video memory, the image with it: a move before the engine sets the
    // shape again must not switch the pointer back on.
    rig.move(120, 120);
    EXPECT_FALSE(rig.pointerShown());
    // The pointer comes back with the next shape.
    EXPECT_EQ(rig.setShape(&mask, 0, 0, 100, 100), ULONG(SPS_ACCEPT_NOEXCLUDE));
    EXPECT_TRUE(rig.pointerShown());
}

// A switch away that the reset or the eviction of a device bitmap refuses leaves the display
// with the driver, and the pointer as it was: shown, hidden, or drawn by the engine.
TEST(PointerAssertMode, RefusedSwitchLeavesThePointerAsItWas) {
    enum class State { Shown, Hidden, EngineDrawn, NeverSet };
    enum class Refusal { Reset, Eviction };
    struct Case {
        const char* name;
        unsigned chipIndex;
        State state;
        Refusal refusal;
    } cases[] = {
        {"shown, reset refused", 6, State::Shown, Refusal::Reset},
        {"shown, eviction refused", 7, State::Shown, Refusal::Eviction},
        {"hidden, reset refused", 6, State::Hidden, Refusal::Reset},
        {"hidden, eviction refused", 7, State::Hidden, Refusal::Eviction},
        {"never set, reset refused", 6, State::NeverSet, Refusal::Reset},
        {"engine-drawn on CHIP_B, reset refused", 2, State::EngineDrawn, Refusal::Reset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(MachineConfig::notebook().withChip(c.chipIndex, 17).withMode(640, 480, 16));
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        Mask mask(32, 32);
        mask.randomize(kSeed);
        const bool loaded = c.state == State::Shown || c.state == State::Hidden;
        if (c.state != State::NeverSet) {
            EXPECT_EQ(rig.setShape(&mask, 0, 0, 100, 100),
                      loaded ? ULONG(SPS_ACCEPT_NOEXCLUDE) : ULONG(SPS_DECLINE));
        }
        if (c.state == State::Hidden) {
            rig.move(-1, 0);
        }
        const bool shown = rig.pointerShown();
        ASSERT_EQ(shown, c.state == State::Shown);

        HBITMAP bitmap = nullptr;
        if (c.refusal == Refusal::Reset) {
            rig.m.miniport().failNth(IOCTL_VIDEO_RESET_DEVICE);
        } else {
            ASSERT_EQ(rig.m.enableDirectDraw(), ddraw::Runtime::State::On) << rig.m.lastError();
            machine::Machine::Activate active(rig.m);
            auto create = rig.m.entry<PFN_DrvCreateDeviceBitmap>(INDEX_DrvCreateDeviceBitmap);
            bitmap = create(rig.m.device().dhpdev, SIZEL{64, 64}, rig.pdev().iBitmapFormat);
            ASSERT_NE(bitmap, nullptr);
            rig.m.engine().surfaces().bitmapFailures().failNth(1);
        }
        EXPECT_FALSE(rig.m.assertMode(false));
        EXPECT_TRUE(rig.pdev().bHwOwned);
        EXPECT_EQ(rig.pointerShown(), shown);
        if (loaded) {
            EXPECT_EQ(rig.image(), mask.expectedImage());
        }

        if (bitmap != nullptr) {
            machine::Machine::Activate active(rig.m);
            gre::Surface* s = rig.m.engine().surfaces().find(gre::toHsurf(bitmap));
            ASSERT_NE(s, nullptr);
            rig.m.entry<PFN_DrvDeleteDeviceBitmap>(INDEX_DrvDeleteDeviceBitmap)(s->obj()->dhsurf);
            rig.m.engine().surfaces().destroy(gre::toHsurf(bitmap));
        }
        const machine::TeardownReport report = rig.m.shutdown();
        EXPECT_TRUE(report.clean()) << report.text();
    }
}

} // namespace
} // namespace hlv::pointertest
