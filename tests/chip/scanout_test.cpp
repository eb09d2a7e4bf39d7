// Video memory guards, scan-out of small known pictures, and PNG files of them.
#include <filesystem>
#include <unistd.h>

#include "host/chip/scanout.h"
#include "host/platform/png.h"
#include "tests/chip/fixture.h"

namespace hlv::chip::test {
namespace {

using platform::Rgb;

TEST(ChipVram, GuardsCatchAnOverrunOnEitherSide) {
    platform::Clock clock;
    Chip chip(ChipConfig{.videoMemoryBytes = 64 * 1024}, clock);
    EXPECT_TRUE(chip.checkGuards());
    uint8_t* vram = chip.vramBase();
    vram[0] = vram[chip.vramSize() - 1] = 0xEE; // inside: fine
    EXPECT_TRUE(chip.checkGuards());

    vram[chip.vramSize()] = 0;
    vram[chip.vramSize() + 1] = 0;
    vram[-3] = 0xA5;
    EXPECT_FALSE(chip.checkGuards());
    ASSERT_EQ(chip.faults().size(), 2u);
    EXPECT_NE(chip.faults()[0].find("at offset -3"), std::string::npos) << chip.faults()[0];
    EXPECT_NE(chip.faults()[1].find("2 byte(s) at offset 65536"), std::string::npos)
        << chip.faults()[1];
    // Reported once: the guards are restored.
    EXPECT_TRUE(chip.checkGuards());
}

struct Picture {
    unsigned bpp;
    std::vector<uint8_t> pixels; // one 2 x 2 block of pixels, row by row, as stored
    Rgb expected[4];
};

// Start address 4096 and a stride wider than the line, so both are exercised.
constexpr uint32_t kStart = 4096, kStride = 16;

class ScanOut : public ::testing::TestWithParam<Picture> {};

TEST_P(ScanOut, DecodesTheDepthFromTheStartAddress) {
    const Picture& p = GetParam();
    Bench b(ChipConfig{.panelSizeCode = 0});
    b.chip.setDisplayMode(2, 2, p.bpp, kStride, 60);
    b.chip.setDacEntry(0x00, {0, 0, 0});
    b.chip.setDacEntry(0x01, {0x3F, 0x00, 0x00});
    b.chip.setDacEntry(0x80, {0x00, 0x20, 0x3F});
    b.chip.setDacEntry(0xFF, {0x3F, 0x3F, 0x3F});
    // Start address 4096 bytes = 1024 units: CR0C <- 4, CR0D <- 0.
    unlock();
    WRITE_PORT_USHORT(HLV_PORT16(port::kCrIndex), 0x040C);
    WRITE_PORT_USHORT(HLV_PORT16(port::kCrIndex), 0x000D);
    ASSERT_EQ(b.chip.panelStartAddress(), kStart);

    const size_t rowBytes = p.pixels.size() / 2;
    std::fill(b.chip.vram().begin(), b.chip.vram().end(), uint8_t{0x55}); // all other memory
    for (int y = 0; y < 2; ++y)
        std::copy_n(p.pixels.begin() + y * rowBytes, rowBytes,
                    b.chip.vram().begin() + kStart + y * kStride);

    const platform::RgbImage image = scanOutPanel(b.chip);
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 2u);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(image.at(i % 2, i / 2), p.expected[i]) << "pixel " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Depths, ScanOut,
    ::testing::Values(
        // 6-bit DAC entries widened to 8 bits: 0x3F -> 0xFF, 0x20 -> 0x82.
        Picture{8,
                {0x01, 0x80, 0xFF, 0x00},
                {{0xFF, 0, 0}, {0, 0x82, 0xFF}, {0xFF, 0xFF, 0xFF}, {0, 0, 0}}},
        // 5-5-5, little-endian words; bit 15 is ignored.
        Picture{15,
                {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80, 0xFF, 0xFF},
                {{0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}, {0xFF, 0xFF, 0xFF}}},
        // 5-6-5.
        Picture{16,
                {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x10, 0x84},
                {{0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}, {0x84, 0x82, 0x84}}},
        // B, G, R bytes.
        Picture{24,
                {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x10, 0x20, 0x30},
                {{0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}, {0x30, 0x20, 0x10}}}),
    [](const auto& c) { return std::to_string(c.param.bpp) + "bpp"; });

TEST(ScanOutPanel, ShowsThePanelsPartOfALargerModeAndDarkPastVideoMemory) {
    platform::Clock clock;
    Chip chip(ChipConfig{.videoMemoryBytes = 1 << 20, .panelSizeCode = 1}, clock); // 800 x 600
    chip.setDisplayMode(1024, 768, 8, 1024, 60);
    EXPECT_EQ(panelWindow(chip).width, 800u);
    EXPECT_EQ(panelWindow(chip).height, 600u);

    // 1024 x 768 at 8 bpp is only 786432 bytes; start near the end of the 1 MB so the panel's
    // lower lines fall past video memory.
    chip.setReg(RegFile::CR, 0x0C, 0xFF); // 0x3FF00 units of 4 bytes = 0xFFC00
    chip.setReg(RegFile::GR, 0x0E, 0x03);
    ASSERT_EQ(chip.panelStartAddress(), 0xFFC00u);
    chip.setDacEntry(9, {0x3F, 0x3F, 0x3F});
    std::fill(chip.vram().begin(), chip.vram().end(), uint8_t{9});
    const platform::RgbImage image = scanOutPanel(chip);
    EXPECT_EQ(image.at(0, 0), (Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(image.at(799, 0), (Rgb{0xFF, 0xFF, 0xFF})); // byte 0xFFF1F: inside
    EXPECT_EQ(image.at(0, 1), (Rgb{}));                   // 0xFFC00 + 1024: past the end
    EXPECT_TRUE(chip.faults().empty());
}

TEST(Png, RoundTripsAnImageAndReportsFailures) {
    platform::RgbImage image(3, 2);
    for (unsigned i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>(i * 37);
    const auto dir =
        std::filesystem::temp_directory_path() / ("hlv-chip-png-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "picture.png";
    std::string error;
    ASSERT_TRUE(platform::writePng(image, file, &error)) << error;
    const auto back = platform::readPng(file, &error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_EQ(*back, image);

    EXPECT_FALSE(platform::writePng(image, dir / "no-such-dir" / "x.png", &error));
    EXPECT_NE(error.find("no-such-dir"), std::string::npos) << error;
    EXPECT_FALSE(platform::writePng(platform::RgbImage{}, file, &error));
    EXPECT_FALSE(platform::readPng(dir / "missing.png", &error).has_value());
    EXPECT_FALSE(error.empty());
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace hlv::chip::test
