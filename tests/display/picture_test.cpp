// What the outputs show: the panel's picture of a desktop larger than the panel with the
// hardware pointer on it, and the second output's window after it was switched on outside the
// driver. Pictures are compared pixel for pixel with the desktop as the chip decodes it, and
// written as PNGs (read back and compared too).
#include "rig.h"

#include "host/platform/png.h"

#include <filesystem>

namespace hlv::displaytest {
namespace {

using chip::Output;

constexpr platform::Rgb kWhite{255, 255, 255}; // colour A
constexpr platform::Rgb kBlack{0, 0, 0};       // colour B

// A 32 x 32 shape with all four kinds of pixel in blocks: black, white, see-through, inverted.
Mask checkerShape() {
    Mask mask(32, 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int kind = (x / 4 + y / 4 + (x > y ? 1 : 0)) % 4;
            mask.set(true, x, y, kind >= 2);               // AND
            mask.set(false, x, y, kind == 1 || kind == 3); // XOR
        }
    }
    return mask;
}

// The picture with the shape drawn with its top-left corner at (x0, y0) of the picture; the part
// outside the picture is not shown.
platform::RgbImage withPointer(platform::RgbImage picture, const Mask& mask, int x0, int y0) {
    for (int sy = 0; sy < mask.rows(); ++sy) {
        for (int sx = 0; sx < mask.width(); ++sx) {
            const int x = x0 + sx, y = y0 + sy;
            if (x < 0 || y < 0 || x >= int(picture.width) || y >= int(picture.height)) {
                continue;
            }
            const bool andBit = mask.bit(true, sx, sy), xorBit = mask.bit(false, sx, sy);
            if (!andBit) {
                picture.set(unsigned(x), unsigned(y), xorBit ? kWhite : kBlack);
            } else if (xorBit) {
                const platform::Rgb c = picture.at(unsigned(x), unsigned(y));
                picture.set(unsigned(x), unsigned(y),
                            {uint8_t(255 - c.r), uint8_t(255 - c.g), uint8_t(255 - c.b)});
            }
        }
    }
    return picture;
}

// The output's PNG, written by the machine and read back.
platform::RgbImage png(Rig& rig, Output output, const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / name;
    std::string error;
    EXPECT_TRUE(rig.m.writePicture(output, path, &error)) << error;
    std::optional<platform::RgbImage> image = platform::readPng(path, &error);
    EXPECT_TRUE(image.has_value()) << error;
    return image.value_or(platform::RgbImage{});
}

class Pictures : public DisplayTest {};

// A 1024 x 768 desktop on the 800 x 600 panel: the pointer pushes the view to the right and
// bottom edges, and the panel shows the lower-right part of the desktop with the pointer where
// the pointer is.
TEST_F(Pictures, PanelFollowsThePointerToTheLowerRight) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    paintDesktop(rig);
    const platform::RgbImage desktop = desktopPicture(rig);
    Mask mask = checkerShape();
    const LONG xHot = 8, yHot = 6;
    ASSERT_EQ(rig.setShape(&mask, xHot, yHot, 400, 300), ULONG(SPS_ACCEPT_NOEXCLUDE));

    struct Step {
        const char* name;
        LONG x, y;
        unsigned left, top;
    } steps[] = {
        {"centre", 400, 300, 0, 0},
        {"right edge", 1023, 300, 224, 0},
        {"lower-right corner", 1023, 767, 224, 168},
        {"inside again", 900, 500, 224, 168},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        rig.move(s.x, s.y);
        ASSERT_EQ(rig.pdev().rclPanelView.left, LONG(s.left));
        ASSERT_EQ(rig.pdev().rclPanelView.top, LONG(s.top));
        const platform::RgbImage want =
            withPointer(crop(desktop, s.left, s.top, 800, 600), mask, int(s.x - xHot) - int(s.left),
                        int(s.y - yHot) - int(s.top));
        EXPECT_EQ(firstDifference(rig.m.takePicture(Output::Panel), want), "");
        EXPECT_EQ(
            firstDifference(png(rig, Output::Panel, std::string("panel-") + s.name + ".png"), want),
            "");
    }
}

// A hot spot near the top-left corner: at the corner the pointer is cut at the panel's edges and
// nothing of it wraps round to the right or the bottom.
TEST_F(Pictures, PointerAtTheTopLeftIsClipped) {
    struct Case {
        LONG xHot, yHot, x, y;
    } cases[] = {{10, 12, 3, 2}, {31, 31, 0, 0}, {5, 0, 1, 300}, {0, 20, 500, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("hot spot " + std::to_string(c.xHot) + ", " + std::to_string(c.yHot) + " at " +
                     std::to_string(c.x) + ", " + std::to_string(c.y));
        Rig rig;
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        paintDesktop(rig);
        const platform::RgbImage desktop = desktopPicture(rig);
        Mask mask = checkerShape();
        ASSERT_EQ(rig.setShape(&mask, c.xHot, c.yHot, c.x, c.y), ULONG(SPS_ACCEPT_NOEXCLUDE));
        ASSERT_EQ(rig.pdev().rclPanelView.left, 0);
        ASSERT_EQ(rig.pdev().rclPanelView.top, 0);
        const platform::RgbImage want =
            withPointer(crop(desktop, 0, 0, 800, 600), mask, int(c.x - c.xHot), int(c.y - c.yHot));
        EXPECT_EQ(firstDifference(rig.m.takePicture(Output::Panel), want), "");
        // And back: the whole pointer again.
        rig.move(200, 200);
        EXPECT_EQ(firstDifference(rig.m.takePicture(Output::Panel),
                                  withPointer(crop(desktop, 0, 0, 800, 600), mask,
                                              int(200 - c.xHot), int(200 - c.yHot))),
                  "");
    }
}

// The second output switched on outside the driver: nothing changes until the engine's next
// timer call, which picks it up; the second output then shows its window of the desktop, and
// the window follows the pointer.
TEST_F(Pictures, SecondOutputShowsItsWindow) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    paintDesktop(rig);
    const platform::RgbImage desktop = desktopPicture(rig);
    rig.move(0, 0 - 768); // the first move after the mode set evaluates the views
    rig.move(700, 500 - 768);
    ASSERT_EQ(rig.m.activeOutputs().size(), 1u);

    switchSecondOutput(rig, true, 0x211); // a 640 x 480 television mode
    EXPECT_EQ(rig.pdev().flOutput, 0u);
    ASSERT_EQ(rig.m.activeOutputs().size(), 2u);
    EXPECT_EQ(rig.chip().outputStartAddress(), 0u);

    rig.synchronize();
    EXPECT_NE(rig.pdev().flOutput, 0u);
    EXPECT_EQ(rig.pdev().rclOutputView.left, 700 - 639);
    EXPECT_EQ(rig.pdev().rclOutputView.top, 500 - 479);
    const platform::RgbImage want = crop(desktop, 700 - 639, 500 - 479, 640, 480);
    EXPECT_EQ(firstDifference(rig.m.takePicture(Output::Second), want), "");
    EXPECT_EQ(firstDifference(png(rig, Output::Second, "second-output.png"), want), "");

    // The engine's next move evaluates the views again from scratch, then they follow.
    rig.move(10, 20 - 768);
    EXPECT_EQ(firstDifference(rig.m.takePicture(Output::Second), crop(desktop, 0, 0, 640, 480)),
              "");
    rig.move(1023, 767 - 768);
    EXPECT_EQ(firstDifference(rig.m.takePicture(Output::Second), crop(desktop, 384, 288, 640, 480)),
              "");
    // The panel is not disturbed: it still shows its own view.
    const RECTL& panel = rig.pdev().rclPanelView;
    EXPECT_EQ(firstDifference(rig.m.takePicture(Output::Panel),
                              crop(desktop, unsigned(panel.left), unsigned(panel.top), 800, 600)),
              "");
}

} // namespace
} // namespace hlv::displaytest
