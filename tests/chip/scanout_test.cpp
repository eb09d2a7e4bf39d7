// Video memory guards, scan-out of small known pictures, and PNG files of them.
#include <filesystem>
#include <unistd.h>

#include "host/chip/scanout.h"
#include "host/platform/png.h"
#include "tests/chip/fixture.h"

namespace hlv::chip::test {
namespace {

using platform::Rgb;

// The test writes through the raw base pointer, so it can step past both ends of the memory. With
// 64 * 1024 bytes, the last valid offset is 65535 and the upper guard begins at 65536.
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
    // Three damaged bytes give two faults, because the neighbouring pair above the end is reported
    // as one run with its count. The fault below the memory comes first, although its byte was
    // written last, so the order follows the address and not the time of the write.
    ASSERT_EQ(chip.faults().size(), 2u);
    EXPECT_NE(chip.faults()[0].find("at offset -3"), std::string::npos) << chip.faults()[0];
    EXPECT_NE(chip.faults()[1].find("2 byte(s) at offset 65536"), std::string::npos)
        << chip.faults()[1];
    // Reported once: the guards are restored.
    EXPECT_TRUE(chip.checkGuards());
}

// The four pixels run left to right, then top to bottom, so entry 2 of expected is the pixel at
// (0, 1). The stored size depends on the depth: 1 byte a pixel at 8 bpp, 2 at 15 and 16, and 3 at
// 24.
struct Picture {
    unsigned bpp;
    std::vector<uint8_t> pixels; // one 2 x 2 block of pixels, row by row, as stored
    Rgb expected[4];
};

// Start address 4096 and a stride wider than the line, so both are exercised.
constexpr uint32_t kStart = 4096, kStride = 16;

class ScanOut : public ::testing::TestWithParam<Picture> {};

// Each case places its two rows by hand at kStart, kStride bytes apart, and compares the decoded
// picture with colours written out in the table, so no decoder code is used to make the expected
// values.
TEST_P(ScanOut, DecodesTheDepthFromTheStartAddress) {
    const Picture& p = GetParam();
    Bench b(ChipConfig{.panelSizeCode = 0});
    b.chip.setDisplayMode(2, 2, p.bpp, kStride, 60);
    // These four entries are the indices the 8-bpp case uses. The deeper cases carry their colours
    // in the pixels themselves.
    b.chip.setDacEntry(0x00, {0, 0, 0});
    b.chip.setDacEntry(0x01, {0x3F, 0x00, 0x00});
    b.chip.setDacEntry(0x80, {0x00, 0x20, 0x3F});
    b.chip.setDacEntry(0xFF, {0x3F, 0x3F, 0x3F});
    // Start address 4096 bytes = 1024 units: CR0C <- 4, CR0D <- 0.
    unlock();
    // A 16-bit write to the index port carries the register number in the low byte and its value
    // in the high byte, so 0x040C puts 4 in CR0C. Together the two registers give 0x0400 units of
    // 4 bytes, which is 4096.
    WRITE_PORT_USHORT(HLV_PORT16(port::kCrIndex), 0x040C);
    WRITE_PORT_USHORT(HLV_PORT16(port::kCrIndex), 0x000D);
    ASSERT_EQ(b.chip.panelStartAddress(), kStart);

    // The vector holds exactly two rows, so half of it is one row: 2, 4, 4 or 6 bytes, all shorter
    // than the 16-byte stride.
    const size_t rowBytes = p.pixels.size() / 2;
    // The filler must go in before the pixels are copied, or it would overwrite them. A decoder
    // that used the wrong start or took the rows as adjacent would then read 0x55 bytes in place
    // of pixels.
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

// The third 15-bpp word is 0x801F, pure blue with bit 15 set. The last 16-bpp word is 0x8410,
// whose fields are 16, 32 and 16. Repeating the top bits widens the 5-bit 16 to 0x84 and the 6-bit
// 32 to 0x82, so this pixel tells the two field widths apart.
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
    // GR0E supplies the bits above the sixteen held in CR0C and CR0D: 3 << 16 | 0xFF00 is 0x3FF00.
    // CR0D is not written here, so the sum relies on it being 0, which the next check confirms.
    chip.setReg(RegFile::GR, 0x0E, 0x03);
    ASSERT_EQ(chip.panelStartAddress(), 0xFFC00u);
    chip.setDacEntry(9, {0x3F, 0x3F, 0x3F});
    std::fill(chip.vram().begin(), chip.vram().end(), uint8_t{9});
    const platform::RgbImage image = scanOutPanel(chip);
    EXPECT_EQ(image.at(0, 0), (Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(image.at(799, 0), (Rgb{0xFF, 0xFF, 0xFF})); // byte 0xFFF1F: inside
    EXPECT_EQ(image.at(0, 1), (Rgb{}));                   // 0xFFC00 + 1024: past the end
    // Scanning past the end of memory is an accepted state of the display and must not be recorded
    // as a fault.
    EXPECT_TRUE(chip.faults().empty());
}

// --- Pointer --------------------------------------------------------------------------------

// A 16-bpp picture with a fixed background colour and a pointer image the test writes plane by
// plane. Chip index 6: pointer registers at +0x1004; image at GR85/GR88.
struct PointerRig {
    static constexpr unsigned kWidth = 160, kHeight = 120;
    static constexpr uint16_t kBackground = 0x1234;
    static constexpr uint32_t kColourA = 0xFF8000, kColourB = 0x0000FF;

    Bench b;
    // Panel code 7: no fixed panel, the picture is the mode.
    explicit PointerRig(unsigned panelCode = 7)
        : b(ChipConfig{.chipIndex = 6, .panelSizeCode = panelCode}) {
        b.chip.setDisplayMode(kWidth, kHeight, 16, kWidth * 2, 60);
        // The stride is exactly two bytes a pixel, so pixel i lies at byte 2 * i with no padding
        // between lines. The low byte is stored first: 0x34, then 0x12.
        for (unsigned i = 0; i < kWidth * kHeight; ++i) {
            b.chip.vram()[2 * i] = kBackground & 0xFF;
            b.chip.vram()[2 * i + 1] = kBackground >> 8;
        }
        // Both base registers must be set before fillImage, since image() asks the chip for the
        // offset and would otherwise write the planes somewhere else.
        b.chip.setReg(RegFile::GR, reg::kGrPointerBase, 0x0F);
        b.chip.setReg(RegFile::GR, reg::kGrPointerBaseKb, 14);
        fillImage(true, true); // transparent
        unlock();
        writeIndexed(port::kGrIndex, reg::kGrPointer, reg::kPointerShownBit);
        WRITE_REGISTER_ULONG(b.block32(block::kPointerColorA3), kColourA);
        WRITE_REGISTER_ULONG(b.block32(block::kPointerColorB3), kColourB);
    }
    uint8_t* image() { return b.chip.vramBase() + b.chip.pointerImageOffset(); }
    // A row takes 16 bytes: 8 of plane 0, then 8 of plane 1, with the leftmost pixel in the top
    // bit. Column 10 of row 1 is mask 0x20 in byte 17, and in byte 25 for plane 1. Column and row
    // must stay below 64, as column 64 would already land in plane 1. The planes (0,0) give colour
    // A, (0,1) colour B, (1,1) transparent and (1,0) the inverted picture.
    void setPixel(unsigned column, unsigned row, bool plane0, bool plane1) {
        const auto bit = static_cast<uint8_t>(0x80 >> (column % 8));
        uint8_t* p0 = image() + 16 * row + column / 8;
        uint8_t* p1 = p0 + 8;
        *p0 = static_cast<uint8_t>(plane0 ? *p0 | bit : *p0 & ~bit);
        *p1 = static_cast<uint8_t>(plane1 ? *p1 | bit : *p1 & ~bit);
    }
    void fillImage(bool plane0, bool plane1) {
        for (unsigned r = 0; r < 64; ++r)
            for (unsigned c = 0; c < 64; ++c)
                setPixel(c, r, plane0, plane1);
    }
    // The coordinates are unsigned, so a negative position is passed as its two's complement
    // value.
    void moveTo(uint32_t x, uint32_t y) {
        WRITE_REGISTER_ULONG(b.block32(block::kPointerX3), x);
        WRITE_REGISTER_ULONG(b.block32(block::kPointerY3), y);
    }
    // The fields of 0x1234 are 2, 17 and 20. Widened by repeating their top bits they become 16,
    // 69 and 165.
    static Rgb background() { return {0x10, 0x45, 0xA5}; } // 5-6-5 0x1234 widened
};

TEST(ScanOutPointer, DecodesTheTwoPlanesIntoColoursTransparencyAndInversion) {
    PointerRig rig;
    EXPECT_EQ(scanOutPanel(rig.b.chip).at(0, 0), PointerRig::background());
    struct Spot {
        unsigned column, row;
        bool plane0, plane1;
        Rgb expected;
    };
    const Rgb a{0xFF, 0x80, 0x00}, bColour{0x00, 0x00, 0xFF};
    // Each channel is 0xFF minus the background's: 0x10 becomes 0xEF, 0x45 becomes 0xBA and 0xA5
    // becomes 0x5A.
    const Rgb inverted{0xEF, 0xBA, 0x5A};
    // The columns sit on byte edges (0, 7, 8, 15 and 63), where a reversed bit order or a wrong
    // byte step would move the spot. The last row and column show that the image is the full 64 x
    // 64.
    const Spot spots[] = {
        {0, 0, false, false, a},
        {1, 0, false, true, bColour},
        {2, 0, true, true, PointerRig::background()},
        {63, 63, true, false, inverted},
        {8, 1, false, false, a},
        {15, 2, false, true, bColour},
        {7, 40, true, false, inverted},
    };
    for (const Spot& s : spots)
        rig.setPixel(s.column, s.row, s.plane0, s.plane1);
    // At this position the image ends at column 83 and row 73, inside the 160 x 120 picture, so no
    // spot is cut off.
    constexpr unsigned x0 = 20, y0 = 10;
    rig.moveTo(x0, y0);

    const platform::RgbImage picture = scanOutPanel(rig.b.chip);
    ASSERT_EQ(picture.width, PointerRig::kWidth);
    // Every pixel is the background but the spots.
    for (unsigned y = 0; y < picture.height; ++y) {
        for (unsigned x = 0; x < picture.width; ++x) {
            Rgb expected = PointerRig::background();
            for (const Spot& s : spots)
                if (x == x0 + s.column && y == y0 + s.row) expected = s.expected;
            ASSERT_EQ(picture.at(x, y), expected) << x << "," << y;
        }
    }
    // Hidden: the picture alone.
    writeIndexed(port::kGrIndex, reg::kGrPointer, 0);
    // This position held the colour A spot from the first table entry. The image and the position
    // are still in place, so the change comes from the cleared bit alone.
    EXPECT_EQ(scanOutPanel(rig.b.chip).at(x0, y0), PointerRig::background());
}

TEST(ScanOutPointer, IsCutAtThePictureEdgesAndNeverWraps) {
    constexpr unsigned W = PointerRig::kWidth, H = PointerRig::kHeight;
    struct Case {
        uint32_t x, y;
        unsigned left, top, right, bottom; // the drawn part, exclusive right and bottom
    };
    // An empty rectangle of zeros means that nothing of the pointer may appear. For the corner
    // case 10 columns and 5 rows remain, and for x = W - 1 a single column of 64 rows.
    const Case cases[] = {
        {0, 0, 0, 0, 64, 64},
        {W - 10, H - 5, W - 10, H - 5, W, H}, // cut at the right and bottom edges
        {W - 1, 30, W - 1, 30, W, 94},
        {W, 0, 0, 0, 0, 0},          // just off the right edge
        {0xFFFFFFFD, 0, 0, 0, 0, 0}, // a negative value: x decodes to 2045
        {5, 0xFFFFFFFF, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        // A new rig for each case keeps the position and image of the previous one out of the
        // result.
        PointerRig rig;
        rig.fillImage(false, false); // colour A everywhere
        rig.moveTo(c.x, c.y);
        const platform::RgbImage picture = scanOutPanel(rig.b.chip);
        unsigned drawn = 0;
        for (unsigned y = 0; y < H; ++y) {
            for (unsigned x = 0; x < W; ++x) {
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                const Rgb expected = inside ? Rgb{0xFF, 0x80, 0x00} : PointerRig::background();
                ASSERT_EQ(picture.at(x, y), expected) << x << "," << y;
                drawn += inside;
            }
        }
        // The counter follows the expected rectangle, not the colours found, so this confirms that
        // the rectangle lies wholly inside the picture, for example 10 * 5 = 50 pixels in the
        // corner case.
        EXPECT_EQ(drawn, (c.right - c.left) * (c.bottom - c.top));
    }
}

// --- Panel geometry ------------------------------------------------------------------------

// 8 bpp, pixel (x, y) = (x + 3y) & 0xFF, each index a different colour.
void paintIndexed(Chip& chip, unsigned width, unsigned height) {
    for (unsigned i = 0; i < 256; ++i)
        chip.setDacEntry(i, {static_cast<uint8_t>(i & 63), static_cast<uint8_t>(i >> 2),
                             static_cast<uint8_t>((i * 5) & 63)});
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            chip.vram()[size_t{y} * width + x] = static_cast<uint8_t>(x + 3 * y);
}

TEST(ScanOutPanel, ExpandsToThePanelByTheRatioOfGr20) {
    struct Case {
        unsigned panelCode;
        uint8_t gr25;
        unsigned width, height;
        // picture pixel -> desktop pixel
        unsigned px, py, sx, sy;
    };
    // Bit 0x80 expands across and bit 0x04 down. A picture pixel maps back by the inverse ratio,
    // rounded down: at 5:4, 799 * 4 / 5 gives 639 and 4 gives 3; at 8:5, 1023 * 5 / 8 gives 639
    // and 3 gives 1. The last row and column are included because a rounding error there would
    // read outside the desktop.
    const Case cases[] = {
        {1, 0x00, 640, 480, 639, 479, 639, 479}, {1, 0x80, 800, 480, 5, 7, 4, 7}, // 5:4 across only
        {1, 0x80, 800, 480, 799, 0, 639, 0},     {1, 0x04, 640, 600, 7, 5, 7, 4}, // down only
        {1, 0x84, 800, 600, 4, 4, 3, 3},         {1, 0x84, 800, 600, 799, 599, 639, 479},
        {4, 0x84, 1024, 768, 1023, 767, 639, 479}, // 1024x768 panel: 8:5
        {4, 0x84, 1024, 768, 3, 2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.panelCode << "/" << int{c.gr25} << " " << c.px << "," << c.py);
        platform::Clock clock;
        Chip chip(ChipConfig{.panelSizeCode = c.panelCode}, clock);
        chip.setDisplayMode(640, 480, 8, 640, 60);
        paintIndexed(chip, 640, 480);
        chip.setReg(RegFile::GR, reg::kGrExpansion, c.gr25);
        const platform::RgbImage picture = scanOutPanel(chip);
        ASSERT_EQ(picture.width, c.width);
        ASSERT_EQ(picture.height, c.height);
        // The reference is the same memory decoded with no expansion: start 0, stride 640, 640 x
        // 480 at 8 bpp. Comparing against it tests the geometry without repeating the colour
        // formula.
        const platform::RgbImage desktop = decodeWindow(chip, ScanWindow{0, 640, 640, 480, 8});
        EXPECT_EQ(picture.at(c.px, c.py), desktop.at(c.sx, c.sy));
    }
}

TEST(ScanOutPanel, ExpansionNeedsThePanelOnAndWithoutItTheWholeModeShows) {
    platform::Clock clock;
    Chip chip(ChipConfig{.panelSizeCode = 1}, clock);
    chip.setDisplayMode(1024, 768, 8, 1024, 60);
    chip.setReg(RegFile::GR, reg::kGrExpansion, 0x84);
    EXPECT_EQ(scanOutPanel(chip).width, 800u); // cut to the panel, not expanded further
    // The expansion register still holds 0x84, yet with just this display bit set the mode is
    // neither cut to 800 x 600 nor stretched.
    chip.setPanelDisplays(reg::kPanelAnalogueBit);
    const platform::RgbImage whole = scanOutPanel(chip);
    EXPECT_EQ(whole.width, 1024u);
    EXPECT_EQ(whole.height, 768u);
}

TEST(ScanOutPanel, PointerRowsRepeatWithTheirExpandedLinesAndXCountsPicturePixels) {
    // An 800x600 panel showing the 160x120 mode expanded 5:4 both ways: 200x150.
    PointerRig rig(1);
    rig.b.chip.setReg(RegFile::GR, reg::kGrExpansion, 0x84);
    rig.setPixel(0, 0, false, false); // one pixel of colour A
    rig.moveTo(100, 48);
    const platform::RgbImage picture = scanOutPanel(rig.b.chip);
    ASSERT_EQ(picture.width, 200u);
    ASSERT_EQ(picture.height, 150u);
    std::vector<std::pair<unsigned, unsigned>> drawn;
    for (unsigned y = 0; y < picture.height; ++y)
        for (unsigned x = 0; x < picture.width; ++x)
            if (picture.at(x, y) != PointerRig::background()) drawn.emplace_back(x, y);
    // Line 48 is shown on picture rows 60 and 61 (48 * 5 / 4 = 60, and every fourth line twice);
    // x is not scaled.
    EXPECT_EQ(drawn, (std::vector<std::pair<unsigned, unsigned>>{{100, 60}, {100, 61}}));
}

TEST(ScanOutPanel, LowResolutionModesAreDoubledAndThePointerCountsDoubledPixels) {
    Bench b(ChipConfig{.chipIndex = 6, .panelSizeCode = 1});
    b.chip.setDisplayMode(320, 200, 8, 320, 60);
    // The first argument doubles lines and the second doubles pixels across, as the two sizes
    // checked in this test show.
    b.chip.setScanDoubling(true, true);
    paintIndexed(b.chip, 320, 200);
    const platform::RgbImage desktop = decodeWindow(b.chip, ScanWindow{0, 320, 320, 200, 8});
    const platform::RgbImage picture = scanOutPanel(b.chip);
    ASSERT_EQ(picture.width, 640u);
    ASSERT_EQ(picture.height, 400u);
    // The points are both corners and an odd position inside. For each, the first and last pixel
    // of its 2 x 2 block are compared, so (101, 57) is looked up at (202, 114) and (203, 115).
    for (auto [x, y] : {std::pair{0u, 0u}, {101u, 57u}, {319u, 199u}}) {
        EXPECT_EQ(picture.at(2 * x, 2 * y), desktop.at(x, y));
        EXPECT_EQ(picture.at(2 * x + 1, 2 * y + 1), desktop.at(x, y));
    }
    // Lines only (320x240 at 8 bpp, say): 320 wide, 400 lines.
    b.chip.setScanDoubling(true, false);
    EXPECT_EQ(scanOutPanel(b.chip).width, 320u);
    EXPECT_EQ(scanOutPanel(b.chip).height, 400u);
}

// --- Second output -------------------------------------------------------------------------

TEST(ScanOutSecond, ShowsItsModeFromItsStartAddressThroughItsOwnColours) {
    Bench b(ChipConfig{.chipIndex = 6});
    b.chip.setDisplayMode(1024, 768, 16, 2048, 60);
    EXPECT_FALSE(outputActive(b.chip, Output::Second));
    EXPECT_EQ(activeOutputs(b.chip), std::vector<Output>{Output::Panel});
    EXPECT_EQ(scanOutSecond(b.chip).width, 0u);

    // The second term is the line number at a stride of 2048. Without it all lines would be alike,
    // since 2048 * 7 is a multiple of 256, and a start that was off by whole lines would go
    // unnoticed.
    for (size_t i = 0; i < b.chip.vramSize(); ++i)
        b.chip.vram()[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    b.chip.setSecondOutputMode(SecondOutputMode{
        .code = 0x111, .width = 640, .height = 480, .bitsPerPixel = 16, .stride = 2048});
    b.chip.setSecondOutputOn(true, false);
    // Start 0x012346 bytes: CR89 0x01, CR8A 0x23, CR8B 0x46.
    unlock();
    // This start counts single bytes, while the panel's counts units of 4. The value 0x012346 is
    // not a multiple of 4, so treating it as units or rounding it would show.
    writeIndexed(port::kCrIndex, reg::kCrOutputStartHigh, 0x01);
    writeIndexed(port::kCrIndex, reg::kCrOutputStartMid, 0x23);
    writeIndexed(port::kCrIndex, reg::kCrOutputStartLow, 0x46);
    EXPECT_EQ(activeOutputs(b.chip), (std::vector<Output>{Output::Panel, Output::Second}));
    const platform::RgbImage second = scanOut(b.chip, Output::Second);
    ASSERT_EQ(second.width, 640u);
    ASSERT_EQ(second.height, 480u);
    const platform::RgbImage expected =
        decodeWindow(b.chip, ScanWindow{0x012346, 2048, 640, 480, 16});
    EXPECT_EQ(second, expected);

    // At 8 bpp the second output's colour table, not the panel's.
    b.chip.setDisplayMode(64, 48, 8, 64, 60);
    // Both outputs now read index 9 wherever they start, so the start address left from above does
    // not matter and the colour can differ only through the two tables.
    std::fill(b.chip.vram().begin(), b.chip.vram().end(), uint8_t{9});
    b.chip.setDacEntry(9, {0x3F, 0, 0});
    b.chip.setSecondDacEntry(9, {0, 0x3F, 0});
    b.chip.setSecondOutputMode(SecondOutputMode{
        .code = 0x101, .width = 64, .height = 48, .bitsPerPixel = 8, .stride = 64});
    EXPECT_EQ(scanOutPanel(b.chip).at(3, 3), (Rgb{0xFF, 0, 0}));
    EXPECT_EQ(scanOutSecond(b.chip).at(3, 3), (Rgb{0, 0xFF, 0}));
    // Switched off it shows nothing again.
    b.chip.setSecondOutputOn(false, false);
    EXPECT_FALSE(outputActive(b.chip, Output::Second));
    EXPECT_TRUE(b.chip.faults().empty());
}

TEST(Png, RoundTripsAnImageAndReportsFailures) {
    platform::RgbImage image(3, 2);
    // Because 37 is odd, the bytes do not repeat within the first 256, so swapped channels, pixels
    // or rows would break the comparison.
    for (unsigned i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>(i * 37);
    // The process number keeps test runs going on at the same time out of each other's directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("hlv-chip-png-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "picture.png";
    std::string error;
    ASSERT_TRUE(platform::writePng(image, file, &error)) << error;
    const auto back = platform::readPng(file, &error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_EQ(*back, image);

    // The writer does not create missing directories. It fails, and the message names the path.
    EXPECT_FALSE(platform::writePng(image, dir / "no-such-dir" / "x.png", &error));
    EXPECT_NE(error.find("no-such-dir"), std::string::npos) << error;
    // The path is the one that was written successfully above, so the refusal is due to the empty
    // image.
    EXPECT_FALSE(platform::writePng(platform::RgbImage{}, file, &error));
    EXPECT_FALSE(platform::readPng(dir / "missing.png", &error).has_value());
    EXPECT_FALSE(error.empty());
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace hlv::chip::test
