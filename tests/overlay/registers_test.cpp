// The overlay registers the documented cases program, on each register layout: steps, panel
// expansion, the left clip with its capture offset, fetch counts; the key bytes by display depth
// and byte order; and the chip's own colour conversion.
#include "rig.h"

namespace hlv::overlaytest {
namespace {

struct Programmed {
    unsigned stepX, stepY, x1, x2, y1, y2;
    uint32_t start, pitch;
    unsigned fetch, fetchParam;
};

Programmed panelRegisters(OverlayRig& r) {
    const auto g = [&](uint8_t i) { return unsigned(r.chip().reg(RegFile::GR, i)); };
    Programmed p{};
    p.stepX = g(0xC0) << 8 | g(0xC1);
    p.stepY = g(0xC2) << 8 | g(0xC3);
    p.x1 = g(0xB2) | (g(0xB1) & 7) << 8;
    p.x2 = g(0xB3) | (g(0xB1) >> 4 & 7) << 8;
    p.y1 = g(0xB5) | (g(0xB4) & 7) << 8;
    p.y2 = g(0xB6) | (g(0xB4) >> 4 & 7) << 8;
    p.start = g(0xB7) << 16 | g(0xB8) << 8 | g(0xB9);
    p.pitch = g(0xBA) << 8 | g(0xBB);
    p.fetch = g(0xBC);
    p.fetchParam = g(0xA4) >> 2 & 0x0F;
    return p;
}

TEST(OverlayRegisters, DocumentedCasesOnEachLayout) {
    struct Row {
        const char* name;
        unsigned chipIndex;
        unsigned width, height; // the mode, 16 bpp
        bool expand;            // GR25 0x84 on the 800 x 600 panel (GR20 0x0A: index 1)
        RECTL src, dst;
        // Expected, as the registers hold them. Start: bytes past the surface (before CHIP_D in
        // 2-byte units, the register value times 2).
        unsigned stepX, stepY, x1, x2;
        uint32_t startOffset, pitch;
        unsigned fetch, fetchParam;
        // SR17, the capture window's first column: the overlay leaves it as the video port set
        // it (0 here, no port ran), whatever it cuts; -1 where the chip has none.
        int sr17;
    } rows[] = {
        {"320 to 640", 6, 1024, 768, false, rect(0, 0, 320, 240), rect(0, 0, 640, 480), 2038,
         2035, 0, 639, 0, 1280, 21, 9, 0},
        {"640 to 320", 6, 1024, 768, false, rect(0, 0, 640, 480), rect(0, 0, 320, 240), 8153,
         8141, 0, 319, 0, 1280, 41, 9, 0},
        {"one pixel wide", 6, 1024, 768, false, rect(0, 0, 320, 240), rect(5, 0, 6, 240), 4096,
         4062, 5, 5, 0, 1280, 21, 9, 0},
        {"panel expansion", 6, 640, 480, true, rect(0, 0, 320, 240), rect(0, 0, 640, 480), 1630,
         1627, 0, 642, 0, 1280, 21, 9, 0},
        {"12 left of the view", 6, 1024, 768, false, rect(0, 0, 320, 240),
         rect(-12, 0, 628, 480), 2038, 2035, 0, 627, 8, 1280, 21, 9, 0},
        {"left clip with a capture offset", 6, 1024, 768, false, rect(8, 0, 328, 240),
         rect(-12, 0, 628, 480), 2038, 2035, 0, 627, 16 + 8, 1280, 21, 9, 0},
        {"100 visible", 6, 1024, 768, false, rect(0, 0, 100, 100), rect(0, 0, 100, 100), 4014,
         4014, 0, 99, 0, 1280, 8, 2, 0},
        {"16 visible", 6, 1024, 768, false, rect(0, 0, 16, 16), rect(0, 0, 16, 16), 3614, 3614,
         0, 15, 0, 1280, 2, 0, 0},
        {"beyond 16:1 shown at 16:1", 6, 1024, 768, false, rect(0, 0, 640, 480),
         rect(0, 0, 20, 20), 0xFFFF, 0xFFFF, 0, 19, 0, 1280, 41, 9, 0},
        {"CHIP_G like CHIP_D", 9, 1024, 768, false, rect(0, 0, 320, 240), rect(0, 0, 640, 480),
         2038, 2035, 0, 639, 0, 1280, 21, 9, 0},
        {"CHIP_B 320 to 640", 2, 800, 600, false, rect(0, 0, 320, 240), rect(0, 0, 640, 480),
         2038, 2035, 0, 639, 0, 1280, 40, 9, -1},
        {"CHIP_C 12 left of the view", 5, 800, 600, false, rect(0, 0, 320, 240),
         rect(-12, 0, 628, 480), 2038, 2035, 0, 627, 8, 1280, 39, 9, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OverlayRig r(MachineConfig::notebook().withChip(row.chipIndex, 0).withMode(row.width,
                                                                                    row.height, 16));
        ASSERT_TRUE(r.rig.booted) << r.rig.m.lastError();
        if (row.expand) r.chip().setPanelExpansion(true, true);
        r.rig.move(0, 0);
        ASSERT_EQ(r.pdev().rclPanelView.left, 0);
        Source& s = r.makeSource(640, 480, true);
        ASSERT_EQ(r.show(s, row.src, row.dst), DD_OK);
        const Programmed p = panelRegisters(r);
        EXPECT_EQ(p.stepX, row.stepX);
        EXPECT_EQ(p.stepY, row.stepY);
        EXPECT_EQ(p.x1, row.x1);
        EXPECT_EQ(p.x2, row.x2);
        EXPECT_EQ(p.y1, unsigned(row.dst.top));
        EXPECT_EQ(p.y2, unsigned(row.dst.bottom - 1));
        const bool byteUnits = row.chipIndex >= 6;
        const uint32_t fp = uint32_t(s.global.fpVidMem);
        EXPECT_EQ(byteUnits ? p.start : p.start * 2, fp + row.startOffset);
        EXPECT_EQ(byteUnits ? p.pitch : p.pitch * 2, row.pitch);
        EXPECT_EQ(p.fetch, row.fetch);
        EXPECT_EQ(p.fetchParam, row.fetchParam);
        if (row.sr17 >= 0) {
            EXPECT_EQ(r.chip().reg(RegFile::SR, 0x17), uint8_t(row.sr17));
            EXPECT_EQ(r.chip().reg(RegFile::SR, 0x19) & 7, 0);
        }
        EXPECT_TRUE(r.panelOverlayOn());
        // Before CHIP_D there is no second output, and its overlay is never switched on.
        if (!byteUnits) {
            EXPECT_FALSE(r.secondOverlayOn());
        }
    }
}

// The second output's registers: its own start, pitch, window and steps from CHIP_D on; with
// the output not in use nothing but the format bit.
TEST(OverlayRegisters, SecondOutputPathHasItsOwnRegisters) {
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted) << r.rig.m.lastError();
    r.rig.move(0, 0);
    Source& rgb = r.makeSource(320, 240, false);
    r.chip().setTracing(true);
    ASSERT_EQ(r.show(rgb, rect(0, 0, 320, 240), rect(10, 20, 650, 500)), DD_OK);
    // Not in use: CRA8 gets only the RGB bit, and no second-output register is written.
    EXPECT_EQ(r.chip().reg(RegFile::CR, 0xA8) & 0x09, 0x08);
    for (uint8_t i = 0xA9; i <= 0xB4; ++i)
        EXPECT_TRUE(r.chip().registerWrites(RegFile::CR, i).empty()) << int(i);
    ASSERT_EQ(r.hide(rgb), DD_OK);

    displaytest::switchSecondOutput(r.rig, true, 0x114);
    r.rig.synchronize();
    r.rig.move(1023, 767); // the second output's 800 x 600 view follows to (224, 168)
    ASSERT_EQ(r.pdev().rclOutputView.left, 224);
    ASSERT_EQ(r.show(rgb, rect(0, 0, 320, 240), rect(300, 200, 940, 680)), DD_OK);
    const chip::OverlayRegisters o = chip::overlayRegisters(r.chip(), Output::Second);
    EXPECT_TRUE(o.on);
    EXPECT_TRUE(o.rgb);
    EXPECT_EQ(o.x1, 300u - 224u);
    EXPECT_EQ(o.x2, 940u - 224u - 1u);
    EXPECT_EQ(o.y1, 200u - 168u);
    EXPECT_EQ(o.y2, 680u - 168u - 1u);
    EXPECT_EQ(o.start, uint32_t(rgb.global.fpVidMem));
    EXPECT_EQ(o.pitch, 640u);
    EXPECT_EQ(o.stepX, 2038u);
    EXPECT_EQ(o.fetchBytes, 21u * 32u);
    EXPECT_EQ(r.chip().reg(RegFile::CR, 0xCA) >> 2 & 0x0F, 9);
}

TEST(OverlayRegisters, KeyBytesByDisplayDepthAndByteOrder) {
    struct Row {
        unsigned bpp, hz;
        bool blueFirst;
        DWORD key;
        uint8_t k0, k1, k2;
    } rows[] = {
        {8, 60, false, 0x1234, 0x34, 0x34, 0x34},      {16, 75, false, 0x7C00, 0x1F, 0x00, 0x00},
        {16, 75, true, 0x7C00, 0x00, 0x00, 0x1F},      {16, 60, false, 0xF800, 0x1F, 0x00, 0x00},
        {16, 60, true, 0xF800, 0x00, 0x00, 0x1F},      {16, 60, false, 0x07E0, 0x00, 0x3F, 0x00},
        {24, 60, false, 0x123456, 0x12, 0x34, 0x56},   {24, 60, true, 0x123456, 0x56, 0x34, 0x12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.bpp << " bpp " << row.hz << " Hz, key " << std::hex
                                        << row.key << (row.blueFirst ? ", blue first" : ""));
        OverlayRig r(MachineConfig::notebook().withMode(800, 600, row.bpp, row.hz));
        ASSERT_TRUE(r.rig.booted) << r.rig.m.lastError();
        if (row.blueFirst) {
            r.chip().setReg(RegFile::CR, 0x1A, 0x43);
            r.chip().setReg(RegFile::CR, 0x1B, 0x03);
        }
        ASSERT_EQ(r.destKey(row.key), DD_OK);
        EXPECT_EQ(bOverlayKeyBlueFirst(), row.blueFirst);
        const uint8_t want[3] = {row.k0, row.k1, row.k2};
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_EQ(r.chip().reg(RegFile::GR, uint8_t(0xC5 + i)), want[i]) << i;
            EXPECT_EQ(r.chip().reg(RegFile::CR, uint8_t(0xBC + i)), want[i]) << i;
        }
    }
    // A depth code the key has no layout for: the key registers are left alone.
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted);
    r.chip().setReg(RegFile::GR, chip::reg::kGrDepthCode, 5);
    r.chip().setReg(RegFile::GR, 0xC5, 0x11);
    ASSERT_EQ(r.destKey(0xFFFF), DD_OK);
    EXPECT_EQ(r.chip().reg(RegFile::GR, 0xC5), 0x11);
    EXPECT_TRUE(r.chip().registerWrites(RegFile::CR, 0xBC).empty());
}

// The blue-first order end to end: the chip reads the key bytes in the order its CR1A/CR1B say,
// the driver writes them so, and the keyed picture is the reference's.
TEST(OverlayRegisters, BlueFirstKeyKeysTheRightPixels) {
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted);
    r.chip().setReg(RegFile::CR, 0x1A, 0x83);
    r.chip().setReg(RegFile::CR, 0x1B, 0x00);
    r.rig.move(0, 0);
    r.paint();
    r.fill(rect(100, 100, 400, 300), 0xF800);
    r.fill(rect(400, 100, 700, 300), 0x001F); // the same bytes in the other order
    Source& s = r.makeSource(320, 240, true);
    ASSERT_EQ(r.destKey(0xF800), DD_OK);
    ASSERT_EQ(r.show(s, rect(0, 0, 320, 240), rect(50, 50, 750, 350), DDOVER_KEYDEST), DD_OK);
    EXPECT_EQ(firstDifference(r.picture(Output::Panel),
                              r.expected(Output::Panel, s, rect(0, 0, 320, 240),
                                         rect(50, 50, 750, 350), true, 0xF800)),
              "");
}

TEST(OverlayModel, Bt601ConversionOfKnownColours) {
    struct Row {
        uint8_t y, u, v;
        platform::Rgb rgb;
    } rows[] = {
        {16, 128, 128, {0, 0, 0}},      {235, 128, 128, {255, 255, 255}},
        {126, 128, 128, {128, 128, 128}}, {81, 90, 240, {255, 0, 0}},
        {145, 54, 34, {0, 255, 1}},     {41, 240, 110, {0, 0, 255}},
        {0, 0, 0, {0, 135, 0}},         {255, 255, 255, {255, 125, 255}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.y) << "," << int(row.u) << "," << int(row.v));
        const platform::Rgb c = chip::yuvToRgb(row.y, row.u, row.v);
        EXPECT_EQ(int(c.r), int(row.rgb.r));
        EXPECT_EQ(int(c.g), int(row.rgb.g));
        EXPECT_EQ(int(c.b), int(row.rgb.b));
    }
}

} // namespace
} // namespace hlv::overlaytest
