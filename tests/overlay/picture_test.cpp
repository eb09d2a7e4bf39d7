// What the outputs show with the overlay on: the scan-out against the overlay composed from the
// rectangles, the source and the key, pixel for pixel, at rest, while the panel pans across the
// desktop and on the second output.
#include "rig.h"

namespace hlv::overlaytest {
namespace {

// A 320 x 240 source scaled into a 640 x 480 window keyed by a colour DrvBitBlt filled, on a
// 1024 x 768 desktop seen through the 800 x 600 panel.
TEST(OverlayPicture, ScaledIntoAKeyedWindowLikeTheReference) {
    struct Case {
        unsigned bpp;
        bool yuy2;
        ULONG key;
    } cases[] = {{16, true, 0x07E0}, {16, false, 0x001F}, {8, true, 0x2A}, {8, false, 0xC3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bpp, " << (c.yuy2 ? "YUY2" : "5-6-5"));
        OverlayRig r(MachineConfig::notebook().withMode(1024, 768, c.bpp));
        ASSERT_TRUE(r.rig.booted) << r.rig.m.lastError();
        r.rig.move(400, 300);
        r.paint();
        // The key where part of the window is, and also outside it (never shown there).
        r.fill(rect(40, 100, 500, 420), c.key);
        r.fill(rect(600, 20, 780, 90), c.key);
        r.fill(rect(300, 300, 760, 560), c.key);
        Source& s = r.makeSource(320, 240, c.yuy2);
        ASSERT_EQ(r.destKey(c.key), DD_OK);
        const RECTL src = rect(0, 0, 320, 240), dst = rect(80, 60, 720, 540);
        ASSERT_EQ(r.show(s, src, dst, DDOVER_KEYDEST), DD_OK);
        EXPECT_TRUE(r.panelOverlayOn());

        const platform::RgbImage want = r.expected(Output::Panel, s, src, dst, true, c.key);
        const platform::RgbImage got = r.picture(Output::Panel);
        EXPECT_EQ(firstDifference(got, want), "");
        const std::string name = "keyed-" + std::to_string(c.bpp) + (c.yuy2 ? "-yuy2" : "-565");
        EXPECT_EQ(firstDifference(writeAndRead(r, Output::Panel, name + ".png"), want), "");
        // The key matters: without it the whole window shows the source.
        EXPECT_NE(firstDifference(got, r.expected(Output::Panel, s, src, dst, false, 0)), "");

        // The key given with the call instead.
        ASSERT_EQ(r.update(s, src, dst, DDOVER_KEYDESTOVERRIDE, c.key), DD_OK);
        EXPECT_EQ(firstDifference(r.picture(Output::Panel), want), "");
        // No key: everywhere in the window.
        ASSERT_EQ(r.update(s, src, dst, 0), DD_OK);
        EXPECT_EQ(firstDifference(r.picture(Output::Panel),
                                  r.expected(Output::Panel, s, src, dst, false, 0)),
                  "");
    }
}

// Seeded random rectangles, sources and positions, with and without the key, against the
// reference; both formats, both directions of scaling, windows cut by the view on every side.
TEST(OverlayPicture, RandomWindowsMatchTheReference) {
    for (unsigned bpp : {8u, 16u}) {
        OverlayRig r(MachineConfig::notebook().withMode(1024, 768, bpp));
        ASSERT_TRUE(r.rig.booted) << r.rig.m.lastError();
        r.paint();
        const ULONG key = bpp == 8 ? 0x5A : 0xF81F;
        r.fill(rect(0, 0, 1024, 384), key);
        r.destKey(key);
        Source& yuy2 = r.makeSource(352, 288, true);
        Source& rgb = r.makeSource(200, 150, false);
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(testing::Message() << bpp << " bpp, seed " << seed);
            std::mt19937 gen(seed);
            const auto pick = [&](int lo, int hi) {
                return std::uniform_int_distribution<int>(lo, hi)(gen);
            };
            Source& s = seed % 3 == 0 ? rgb : yuy2;
            const LONG w = LONG(s.global.wWidth), h = LONG(s.global.wHeight);
            // One draw per statement: the same cases under every compiler.
            const LONG sl = pick(0, w - 2);
            const LONG st = pick(0, h - 2);
            const LONG sr = pick(sl + 1, w);
            const LONG sb = pick(st + 1, h);
            const RECTL src = rect(sl, st, sr, sb);
            const LONG dl = pick(-300, 1000);
            const LONG dt = pick(-200, 700);
            const LONG dw = pick(1, 700);
            const LONG dh = pick(1, 500);
            const RECTL dst = rect(dl, dt, dl + dw, dt + dh);
            const LONG px = pick(0, 1023);
            const LONG py = pick(0, 767);
            r.rig.move(px, py);
            const bool keyed = seed % 2 == 0;
            if (r.pdev().fpOverlay != 0 && r.pdev().fpOverlay != ULONG(s.global.fpVidMem)) {
                Source& other = &s == &rgb ? yuy2 : rgb;
                ASSERT_EQ(r.hide(other), DD_OK);
            }
            ASSERT_EQ(r.show(s, src, dst, keyed ? DDOVER_KEYDEST : 0), DD_OK);
            EXPECT_EQ(firstDifference(r.picture(Output::Panel),
                                      r.expected(Output::Panel, s, src, dst, keyed, key)),
                      "")
                << "src " << src.left << "," << src.top << "-" << src.right << "," << src.bottom
                << " dst " << dst.left << "," << dst.top << "-" << dst.right << "," << dst.bottom
                << " view " << r.pdev().rclPanelView.left << "," << r.pdev().rclPanelView.top;
        }
    }
}

// The pointer pans the panel to each edge of the desktop with the overlay shown: every step
// matches the reference, and the panel's overlay goes off while the window is outside the view
// and on again when it comes back.
TEST(OverlayPicture, PanningToEachEdgeKeepsTheWindowInPlace) {
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted) << r.rig.m.lastError();
    r.rig.move(400, 300);
    r.paint();
    Source& s = r.makeSource(320, 240, true);
    const RECTL src = rect(0, 0, 320, 240);
    const RECTL dst = rect(830, 40, 1010, 200); // right of the first view
    ASSERT_EQ(r.show(s, src, dst), DD_OK);
    EXPECT_FALSE(r.panelOverlayOn());
    r.chip().setTracing(true);

    struct Step {
        const char* name;
        LONG x, y;
        bool on;
    } steps[] = {
        {"right edge", 1023, 300, true}, {"lower-right", 1023, 767, true},
        {"lower-left", 0, 767, false},   {"upper-left", 0, 0, false},
        {"upper-right", 1023, 0, true},  {"back to the middle", 500, 400, true},
        {"left again", 2, 400, false},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        r.rig.move(st.x, st.y);
        EXPECT_EQ(r.panelOverlayOn(), st.on);
        EXPECT_EQ(firstDifference(r.picture(Output::Panel),
                                  r.expected(Output::Panel, s, src, dst, false, 0)),
                  "");
    }
    // The enable bit as written: off when the window left the view, on when it came back.
    std::vector<bool> enables;
    for (uint8_t v : r.chip().registerWrites(RegFile::GR, 0xB0))
        enables.push_back(v & 1);
    EXPECT_EQ(enables, (std::vector<bool>{true, false, true, false}));

    // A window cut at the left and at the top of a panned view.
    r.rig.move(1023, 767); // view (224, 168)-(1023, 767)
    const RECTL cut = rect(150, 100, 550, 400);
    ASSERT_EQ(r.show(s, src, cut), DD_OK);
    EXPECT_EQ(firstDifference(r.picture(Output::Panel),
                              r.expected(Output::Panel, s, src, cut, false, 0)),
              "");
    EXPECT_EQ(firstDifference(writeAndRead(r, Output::Panel, "cut-left-top.png"),
                              r.expected(Output::Panel, s, src, cut, false, 0)),
              "");
}

// With the second output in use both outputs show the window, each in its own view; when the
// display check finds the output gone, its overlay is switched off between two fetched lines.
TEST(OverlayPicture, SecondOutputShowsTheWindowInItsOwnView) {
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted) << r.rig.m.lastError();
    r.paint();
    displaytest::switchSecondOutput(r.rig, true, 0x212); // 800 x 520 television
    r.rig.synchronize();
    r.rig.move(700, 700);
    ASSERT_NE(r.pdev().flOutput, 0u);
    ASSERT_TRUE(r.chip().secondOutputOn());
    Source& s = r.makeSource(320, 240, true);
    const RECTL src = rect(0, 0, 320, 240), dst = rect(100, 150, 740, 630);
    ASSERT_EQ(r.show(s, src, dst), DD_OK);
    EXPECT_TRUE(r.panelOverlayOn());
    EXPECT_TRUE(r.secondOverlayOn());
    for (Output o : {Output::Panel, Output::Second}) {
        SCOPED_TRACE(chip::outputName(o));
        const platform::RgbImage want = r.expected(o, s, src, dst, false, 0);
        EXPECT_EQ(firstDifference(r.picture(o), want), "");
        EXPECT_EQ(firstDifference(writeAndRead(r, o, std::string("both-") +
                                                         chip::outputName(o) + ".png"),
                                  want),
                  "");
    }
    // Different views: the two pictures are not the same cut of the desktop.
    EXPECT_NE(r.pdev().rclPanelView.top, r.pdev().rclOutputView.top);

    // The output goes away and asks for the driver's acknowledgement: the display check turns
    // its overlay off, waiting for CR83 and latching with a pulse of CR86 bit 3.
    r.chip().setTracing(true);
    const uint64_t latches = r.chip().secondOutputLatches();
    displaytest::switchSecondOutput(r.rig, false, 0);
    r.chip().setSecondOutputOn(false, true); // CR80 bit 1: the switch waits for the driver
    r.rig.synchronize();
    EXPECT_FALSE(r.secondOverlayOn());
    EXPECT_EQ(r.chip().secondOutputLatches(), latches + 1);
    const std::vector<uint8_t> cr86 = r.chip().registerWrites(RegFile::CR, 0x86);
    ASSERT_GE(cr86.size(), 2u);
    EXPECT_EQ(cr86[cr86.size() - 2] & 0x08, 0x08);
    EXPECT_EQ(cr86.back() & 0x08, 0);
    bool readCr83 = false;
    for (const chip::TraceEntry& e : r.chip().trace())
        if (e.space == chip::TraceSpace::CR && !e.write && e.index == 0x83) readCr83 = true;
    EXPECT_TRUE(readCr83);
    // The panel keeps its window.
    EXPECT_TRUE(r.panelOverlayOn());
}

// While the second output fetches a line the off switch waits: every CR83 read before the write
// of CRA8 saw bit 2 set but the last, and the write lands in vertical retrace.
TEST(OverlayPicture, SecondOffWaitsUntilTheOutputStopsFetching) {
    OverlayRig r;
    ASSERT_TRUE(r.rig.booted) << r.rig.m.lastError();
    displaytest::switchSecondOutput(r.rig, true, 0x114);
    r.rig.synchronize();
    r.rig.move(10, 10);
    Source& s = r.makeSource(320, 240, true);
    ASSERT_EQ(r.show(s, rect(0, 0, 320, 240), rect(0, 0, 320, 240)), DD_OK);
    ASSERT_TRUE(r.secondOverlayOn());
    r.chip().setSecondOutputOn(true, true); // CR80 bit 1: the switch waits for the driver
    // Away from retrace.
    while (r.chip().inVerticalRetrace())
        r.chip().clock().advance(platform::Clock::kReadTicks);
    r.chip().setTracing(true);
    vOverlaySecondOff(&r.pdev());
    EXPECT_FALSE(r.secondOverlayOn());
    std::vector<uint8_t> cr83;
    bool wroteOff = false, offInRetrace = false;
    for (const chip::TraceEntry& e : r.chip().trace()) {
        if (e.space != chip::TraceSpace::CR) continue;
        if (!e.write && e.index == 0x83 && !wroteOff) cr83.push_back(uint8_t(e.value));
        if (e.write && e.index == 0xA8) {
            wroteOff = true;
            // Retrace is the last part of each frame.
            const uint64_t phase = e.time % r.chip().framePeriodTicks();
            offInRetrace = phase * r.chip().verticalTotal() >=
                           r.chip().framePeriodTicks() * r.chip().displayMode().height;
        }
    }
    ASSERT_GE(cr83.size(), 2u);
    for (size_t i = 0; i + 1 < cr83.size(); ++i)
        EXPECT_EQ(cr83[i] & 0x04, 0x04);
    EXPECT_EQ(cr83.back() & 0x04, 0);
    EXPECT_TRUE(wroteOff);
    EXPECT_TRUE(offInRetrace);
}

} // namespace
} // namespace hlv::overlaytest

namespace hlv::overlaytest {
namespace {

// A 640 x 480 desktop expanded 5:4 onto the 800 x 600 panel: the overlay covers exactly the
// panel pixels that show the desktop pixels of its window, both ways, from the window registers
// the driver programs for an expanding panel.
TEST(OverlayPicture, ExpandedPanelCoversTheWindowsDesktopPixels) {
    OverlayRig r(MachineConfig::notebook().withMode(640, 480, 16));
    ASSERT_TRUE(r.rig.booted) << r.rig.m.lastError();
    r.chip().setPanelExpansion(true, true);
    r.rig.move(0, 0);
    r.fill(rect(0, 0, 640, 480), 0x0000);
    Source& s = r.makeSource(64, 64, false);
    std::fill(s.pixels.begin(), s.pixels.end(), uint8_t(0xFF)); // white
    r.upload(s);
    ASSERT_EQ(r.show(s, rect(0, 0, 64, 64), rect(100, 60, 300, 200)), DD_OK);
    const platform::RgbImage got = r.picture(Output::Panel);
    ASSERT_EQ(got.width, 800u);
    ASSERT_EQ(got.height, 600u);
    const chip::PanelGeometry g = chip::panelGeometry(r.chip());
    for (unsigned y = 0; y < got.height; ++y) {
        for (unsigned x = 0; x < got.width; ++x) {
            const unsigned dx = g.sourceX(x), dy = g.sourceY(y);
            const bool inside = dx >= 100 && dx < 300 && dy >= 60 && dy < 200;
            const platform::Rgb want = inside ? platform::Rgb{255, 255, 255} : platform::Rgb{};
            ASSERT_EQ(got.at(x, y), want)
                << "panel pixel (" << x << ", " << y << "), desktop (" << dx << ", " << dy << ")";
        }
    }
    // Desktop columns 100 to 299 are panel columns 125 to 374.
    EXPECT_EQ(got.at(125, 100), (platform::Rgb{255, 255, 255}));
    EXPECT_EQ(got.at(124, 100), platform::Rgb{});
    EXPECT_EQ(got.at(374, 100), (platform::Rgb{255, 255, 255}));
    EXPECT_EQ(got.at(375, 100), platform::Rgb{});
}

} // namespace
} // namespace hlv::overlaytest

namespace hlv::overlaytest {
namespace {

// The chips with one set of address registers in 2-byte units show the same pictures, cut at the
// left and top edges too.
TEST(OverlayPicture, ChipsWithTwoByteAddressUnitsShowTheSame) {
    for (unsigned chipIndex : {2u, 5u, 12u}) {
        for (bool yuy2 : {true, false}) {
            SCOPED_TRACE(testing::Message() << "chip " << chipIndex << (yuy2 ? " YUY2" : " 5-6-5"));
            OverlayRig r(MachineConfig::notebook().withChip(chipIndex, 0).withMode(800, 600, 16));
            ASSERT_TRUE(r.rig.booted) << r.rig.m.lastError();
            r.rig.move(400, 300);
            r.paint();
            r.fill(rect(0, 0, 400, 600), 0x7BEF);
            r.destKey(0x7BEF);
            Source& s = r.makeSource(176, 144, yuy2);
            const RECTL src = rect(6, 4, 170, 140);
            for (const RECTL dst : {rect(100, 50, 700, 500), rect(-37, -21, 403, 311)}) {
                ASSERT_EQ(r.show(s, src, dst, DDOVER_KEYDEST), DD_OK);
                EXPECT_EQ(firstDifference(r.picture(Output::Panel),
                                          r.expected(Output::Panel, s, src, dst, true, 0x7BEF)),
                          "");
            }
        }
    }
}

} // namespace
} // namespace hlv::overlaytest
