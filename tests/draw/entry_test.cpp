// The smaller drawing entry points and helpers: rectangle clipping, DrvPaint's mix, lines through
// DrvStrokePath, DrvRealizeBrush and DrvDitherColor.
#include "disp/draw/draw.h"
#include "host/gre/path.h"
#include "rig.h"

#include <array>
#include <cstring>

namespace hlv::drawtest {
namespace {

TEST(RectClip, IntersectionsAndListSqueeze) {
    struct Row {
        RECTL a, b;
        BOOL nonEmpty;
        RECTL result;
    };
    const Row rows[] = {
        {{0, 0, 10, 10}, {5, 5, 20, 20}, TRUE, {5, 5, 10, 10}},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, FALSE, {}}, // touching edges
        {{0, 0, 10, 10}, {2, 10, 8, 20}, FALSE, {}},  // horizontal overlap only
        {{-5, -5, 3, 3}, {-10, -2, 0, 8}, TRUE, {-5, -2, 0, 3}},
    };
    for (const Row& r : rows) {
        RECTL out{};
        EXPECT_EQ(bRectIntersect(&r.a, &r.b, &out), r.nonEmpty);
        if (r.nonEmpty) {
            EXPECT_EQ(std::memcmp(&out, &r.result, sizeof out), 0);
        }
        RECTL b = r.b; // the result may be the second rectangle
        EXPECT_EQ(bRectIntersect(&r.a, &b, &b), r.nonEmpty);
        if (r.nonEmpty) {
            EXPECT_EQ(std::memcmp(&b, &r.result, sizeof b), 0);
        }
    }
    // Without horizontal overlap top and bottom are not written.
    RECTL out{99, 98, 97, 96};
    const RECTL a{0, 0, 4, 4}, b{4, 0, 8, 4};
    EXPECT_FALSE(bRectIntersect(&a, &b, &out));
    EXPECT_EQ(out.top, 98);
    EXPECT_EQ(out.bottom, 96);

    RECTL list[] = {{0, 0, 5, 5}, {20, 20, 30, 30}, {8, 8, 12, 40}, {-4, 9, 2, 11}};
    const RECTL clip{1, 1, 10, 10};
    ASSERT_EQ(cRectListIntersect(&clip, list, 4), 3u);
    const RECTL kept[] = {{1, 1, 5, 5}, {8, 8, 10, 10}, {1, 9, 2, 10}};
    EXPECT_EQ(std::memcmp(list, kept, sizeof kept), 0);
    EXPECT_EQ(cRectListIntersect(&clip, list, 0), 0u);
}

TEST(Paint, MixBecomesTheRop4AndBackgroundCodesStayInTheTable) {
    Rig rig(notebook(7, 0, 640, 480, 16));
    ASSERT_TRUE(rig.booted());
    gre::Brush brush = gre::Brush::solid(0x07E0);
    // R2_COPYPEN (13) in both bytes fills with 0xF0F0 on the engine; R2_NOP (11) is a
    // destination-only ROP and goes to the renderer. The bits above the background byte are not
    // part of the mix and must not reach past the table.
    struct Row {
        MIX mix;
        DrawPath path;
    };
    const Row rows[] = {{0x0D0D, DrawPath::SolidFill},
                        {0x0B0B, DrawPath::Fallback},
                        {0x0D06, DrawPath::Fallback},
                        {0xFFFF0D0D, DrawPath::SolidFill}};
    for (const Row& row : rows) {
        gre::Clip clip = gre::Clip::rect(RECTL{30, 20, 130, 90});
        auto paint = rig.machine().entry<PFN_DrvPaint>(INDEX_DrvPaint);
        machine::Machine::Activate active(rig.machine());
        // Through the path log's table so that the call is recorded.
        auto logged = reinterpret_cast<PFN_DrvPaint>(reinterpret_cast<void (*)()>(
            std::find_if(rig.paths().functions().begin(), rig.paths().functions().end(),
                         [](const DRVFN& f) { return f.iFunc == INDEX_DrvPaint; })
                ->pfn));
        ASSERT_NE(paint, nullptr);
        EXPECT_TRUE(logged(rig.screen().so, clip.obj(), brush.obj(), nullptr, row.mix));
        EXPECT_EQ(rig.paths().last().path, row.path) << std::hex << row.mix;
        // The same fill through the renderer alone gives the same pixels.
        rig.reference().paint(rig.screen().so, clip.obj(), brush.obj(), nullptr, row.mix & 0xFFFF);
        EXPECT_FALSE(rig.difference(rig.screen().so).has_value()) << std::hex << row.mix;
    }
    const machine::TeardownReport report = rig.finish();
    EXPECT_TRUE(report.clean()) << report.text();
}

TEST(StrokePath, LinesOnTheScreenAndOnDeviceBitmapsInBothPlaces) {
    Rig rig(notebook(7, 0, 640, 480, 16));
    ASSERT_TRUE(rig.booted() && rig.heapInstalled());
    std::mt19937 rng(23);
    TestSurface& video = rig.compatibleBitmap("video", SIZEL{120, 90});
    TestSurface& system = rig.compatibleBitmap("system", SIZEL{120, 90});
    // Taller than the screen: lines below its last visible row must be drawn too.
    TestSurface& tall = rig.compatibleBitmap("tall", SIZEL{40, 700});
    ASSERT_TRUE(rig.moveToSystem(system.so));
    struct Target {
        TestSurface* surface;
        DrawPath path;
    };
    const Target targets[] = {{&rig.screen(), DrawPath::Fallback},
                              {&video, DrawPath::Fallback},
                              {&system, DrawPath::EngineCall},
                              {&tall, DrawPath::Fallback}};
    for (const Target& t : targets) {
        rig.scribble(t.surface->so, rng);
        const SIZEL size = t.surface->so->sizlBitmap;
        for (int n = 0; n < 6; ++n) {
            std::vector<POINTL> points;
            for (int i = 0; i < 5; ++i) {
                points.push_back(
                    POINTL{LONG(rng() % (size.cx + 20)) - 10, LONG(rng() % (size.cy + 20)) - 10});
            }
            gre::Path path = gre::Path::polyline(points, n % 2 == 1);
            LINEATTRS line = gre::cosmeticLine(n % 3 == 2 ? LA_ALTERNATE : 0);
            gre::Brush brush = gre::Brush::solid(rng() & 0xFFFF);
            RECTL bounds{0, 0, size.cx, size.cy};
            gre::Clip clip = n % 2 == 0 ? gre::Clip::trivial(bounds)
                                        : gre::Clip::rect(RECTL{5, 5, size.cx - 5, size.cy - 5});
            const MIX mix = n % 4 == 3 ? 0x0707 : 0x0D0D; // XOR pen, copy pen
            EXPECT_TRUE(rig.dispatcher().strokePath(t.surface->so, path.obj(), clip.obj(), nullptr,
                                                    brush.obj(), nullptr, &line, mix));
            EXPECT_EQ(rig.paths().last().path, t.path) << t.surface->name;
            if (auto d = rig.difference(t.surface->so)) {
                ADD_FAILURE() << t.surface->name << " line " << n << " differs at " << d->text();
            }
        }
    }
    // The frame-buffer alias is put back as it was for the other users.
    EXPECT_EQ(rig.pdev()->psoFbAlias->pvScan0, rig.pdev()->pjVram);
    EXPECT_EQ(rig.pdev()->psoFbAlias->sizlBitmap.cy, rig.pdev()->cyVisible);
    const machine::TeardownReport report = rig.finish();
    EXPECT_TRUE(report.clean()) << report.text();
}

TEST(RealizeBrush, DeclinesEveryBrush) {
    Rig rig(notebook(7, 0, 640, 480, 8));
    ASSERT_TRUE(rig.booted());
    std::array<uint8_t, 64> bits{};
    gre::Brush brushes[] = {
        gre::Brush::pattern(BMF_8BPP, SIZEL{8, 8}, bits.data(), 8, gre::Xlate::trivial()),
        gre::Brush::hatch(HS_DDI_MAX - 1, 1, 2),
        gre::Brush::mono(std::array<uint8_t, 8>{0xAA, 0x55}, 3, 4),
    };
    machine::Machine::Activate active(rig.machine());
    auto realize = rig.machine().entry<PFN_DrvRealizeBrush>(INDEX_DrvRealizeBrush);
    for (gre::Brush& b : brushes) {
        b.setRealizer(realize, rig.screen().so);
        EXPECT_EQ(BRUSHOBJ_pvGetRbrush(b.obj()), nullptr);
        EXPECT_EQ(b.realizeCalls(), 1u);
    }
    SURFOBJ pattern = rig.pixels(rig.screen().so);
    EXPECT_FALSE(realize(brushes[0].obj(), rig.screen().so, &pattern, nullptr, nullptr,
                         RB_DITHERCOLOR | 0x123456));
    const uint64_t allocations = rig.machine().engine().pool().stats().allocations;
    EXPECT_FALSE(realize(brushes[0].obj(), rig.screen().so, &pattern, nullptr, nullptr, 0));
    EXPECT_EQ(rig.machine().engine().pool().stats().allocations, allocations);
}

std::array<uint8_t, 64> dither(ULONG rgb) {
    std::array<ULONG, 16> out{};
    EXPECT_EQ(DrvDitherColor(nullptr, DM_DEFAULT, rgb, out.data()), ULONG(DCR_DRIVER));
    std::array<uint8_t, 64> cells{};
    std::memcpy(cells.data(), out.data(), 64);
    return cells;
}

// The cells of dither indices 0.. in order, for a decomposition given as (count, index) runs.
std::array<uint8_t, 64> fromRuns(std::initializer_list<std::pair<int, uint8_t>> runs) {
    // Cell position of each dither index of the standard 8 x 8 ordered-dither matrix.
    static const std::array<int, 64> kPosition = [] {
        // Each level of the matrix doubles it as [[4M, 4M + 2], [4M + 3, 4M + 1]].
        auto quadrant = [](int r, int c) { return std::array{0, 2, 3, 1}[(r & 1) * 2 + (c & 1)]; };
        std::array<int, 64> pos{};
        for (int cell = 0; cell < 64; ++cell) {
            const int r = cell >> 3, c = cell & 7;
            pos[16 * quadrant(r, c) + 4 * quadrant(r >> 1, c >> 1) + quadrant(r >> 2, c >> 2)] =
                cell;
        }
        return pos;
    }();
    std::array<uint8_t, 64> cells{};
    int k = 0;
    for (auto [count, index] : runs) {
        for (int i = 0; i < count; ++i)
            cells[kPosition[k++]] = index;
    }
    EXPECT_EQ(k, 64);
    return cells;
}

TEST(DitherColor, PatternsOfTheEdgeColours) {
    struct Row {
        const char* what;
        ULONG rgb;
        std::array<uint8_t, 64> cells;
    };
    const Row rows[] = {
        {"black", 0x000000, fromRuns({{64, 0x00}})},
        {"white", 0xFFFFFF, fromRuns({{64, 0xFF}})},
        {"grey 128", 0x808080, fromRuns({{64, 0xF8}})},
        {"red 255", 0x0000FF, fromRuns({{64, 0xF9}})},
        {"red 128", 0x000080, fromRuns({{64, 0x01}})},
        {"grey 192", 0xC0C0C0, fromRuns({{32, 0xF8}, {32, 0xFF}})},
        {"0x56 0x34 0x12", 0x123456, fromRuns({{22, 0x00}, {16, 0x01}, {18, 0x03}, {8, 0xF8}})},
        {"red 255, blue 128", 0x8000FF, fromRuns({{32, 0xF9}, {32, 0xFD}})},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(dither(row.rgb), row.cells) << row.what;
    }
    // The checkerboard of grey 192, as rows.
    const auto grey = dither(0xC0C0C0);
    const uint8_t firstRow[8] = {0xF8, 0xFF, 0xF8, 0xFF, 0xF8, 0xFF, 0xF8, 0xFF};
    const uint8_t secondRow[8] = {0xFF, 0xF8, 0xFF, 0xF8, 0xFF, 0xF8, 0xFF, 0xF8};
    EXPECT_EQ(std::memcmp(grey.data(), firstRow, 8), 0);
    EXPECT_EQ(std::memcmp(grey.data() + 8, secondRow, 8), 0);
    // Light grey (index 7) is never used, whatever the colour; every pattern is 16 colours.
    std::mt19937 rng(1);
    for (int n = 0; n < 2000; ++n) {
        const ULONG rgb = rng() & 0xFFFFFF;
        for (uint8_t cell : dither(rgb)) {
            EXPECT_TRUE(cell <= 0x06 || cell >= 0xF8) << std::hex << rgb;
        }
    }
}

TEST(DitherColor, MonochromeLightCellsFollowLuminance) {
    struct Row {
        ULONG rgb;
        std::array<ULONG, 8> rows;
    };
    const Row rows[] = {
        {0x000000, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0xFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x808080, {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}},
    };
    for (const Row& row : rows) {
        std::array<ULONG, 8> out;
        out.fill(0xDEADBEEF);
        EXPECT_EQ(DrvDitherColor(nullptr, DM_MONOCHROME, row.rgb, out.data()), ULONG(DCR_DRIVER));
        EXPECT_EQ(out, row.rows) << std::hex << row.rgb;
    }
    // More luminance never means fewer light cells.
    int previous = -1;
    for (ULONG g = 0; g < 256; g += 5) {
        std::array<ULONG, 8> out{};
        DrvDitherColor(nullptr, DM_MONOCHROME, g << 8, out.data());
        int lit = 0;
        for (ULONG r : out)
            lit += __builtin_popcount(r);
        EXPECT_GE(lit, previous);
        previous = lit;
    }
}

} // namespace
} // namespace hlv::drawtest
