// The pictures of each output on a booted notebook: the second output appears when it is
// switched on from outside the driver, shows its own window of video memory, and goes away
// again; each picture can be written as a PNG.
#include "host/machine/machine.h"

#include "host/platform/png.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace hlv::machine {
namespace {

using chip::Output;

TEST(Outputs, SecondOutputSwitchedOnOutsideTheDriverShowsItsWindow) {
    Machine m; // 1024x768 at 16 bpp on an 800x600 panel
    ASSERT_TRUE(m.boot()) << m.lastError();
    EXPECT_EQ(m.activeOutputs(), std::vector<Output>{Output::Panel});
    EXPECT_EQ(m.takePicture(Output::Second).width, 0u);

    // Something to look at, straight into the visible screen.
    auto vram = m.chip().vram();
    const uint32_t stride = m.chip().displayMode().stride;
    for (uint32_t y = 0; y < 768; ++y)
        for (uint32_t x = 0; x < 2048; ++x)
            vram[y * stride + x] = static_cast<uint8_t>(x ^ y);

    ASSERT_TRUE(m.miniport().switchSecondOutput({.outputMode = 0x111}));
    EXPECT_TRUE(m.chip().displayEventPending()); // for the driver's next timer call
    EXPECT_EQ(m.activeOutputs(), (std::vector<Output>{Output::Panel, Output::Second}));

    // 640x480 of the same desktop, from the second output's start address (0 until the driver
    // pans it): the panel's top-left corner.
    const platform::RgbImage panel = m.takePicture(Output::Panel);
    EXPECT_EQ(panel, m.takePicture());
    const platform::RgbImage second = m.takePicture(Output::Second);
    ASSERT_EQ(second.width, 640u);
    ASSERT_EQ(second.height, 480u);
    for (unsigned y = 0; y < 480; y += 7)
        for (unsigned x = 0; x < 640; x += 5)
            ASSERT_EQ(second.at(x, y), panel.at(x, y)) << x << "," << y;
    // Started further in, it shows that part.
    m.chip().setReg(chip::RegFile::CR, chip::reg::kCrOutputStartMid, 0x08); // 2048 bytes: line 1
    EXPECT_EQ(m.takePicture(Output::Second).at(10, 0), panel.at(10, 1));

    const auto dir =
        std::filesystem::temp_directory_path() / ("hlv-outputs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string error;
    ASSERT_TRUE(m.writePicture(Output::Second, dir / "second.png", &error)) << error;
    const auto back = platform::readPng(dir / "second.png", &error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_EQ(*back, m.takePicture(Output::Second));
    std::filesystem::remove_all(dir);

    ASSERT_TRUE(m.miniport().switchSecondOutput({.on = false}));
    EXPECT_EQ(m.activeOutputs(), std::vector<Output>{Output::Panel});
    const TeardownReport report = m.shutdown();
    EXPECT_TRUE(report.clean()) << report.text();
}

} // namespace
} // namespace hlv::machine
