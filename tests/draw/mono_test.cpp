// Device pixels into 1 bpp bitmaps: the processor conversion against the reference for spans
// within one byte, spans over many, several bands of the host buffer, sources in off-screen
// blocks, and 3-byte pixels; and the cases it hands to the renderer.
#include "rig.h"

namespace hlv::drawtest {
namespace {

struct Span {
    const char* what;
    RECTL target; // in the 1 bpp bitmap
};

// Converts the source area at `src` into the mono bitmap, checks the pixels and returns the path.
DrawPath convert(Rig& rig, TestSurface& source, TestSurface& mono, RECTL target, POINTL src,
                 ULONG backgroundRgb) {
    gre::Xlate toMono = gre::Xlate::toMono(rig.deviceColor(), backgroundRgb);
    EXPECT_TRUE(rig.dispatcher().bitBlt(mono.so, source.so, nullptr, nullptr, toMono.obj(), &target,
                                        &src, nullptr, nullptr, nullptr, 0xCCCC));
    if (auto d = rig.difference(mono.so)) ADD_FAILURE() << "mono bitmap differs at " << d->text();
    return rig.paths().last().path;
}

// A source whose pixels are all the background except a sprinkling of others, so that runs of
// 1 bits and single 0 bits both occur.
void paintSource(Rig& rig, const SURFOBJ* so, ULONG background, std::mt19937& rng) {
    SURFOBJ view = rig.pixels(so);
    const int bits = gre::formatBits(view.iBitmapFormat);
    for (LONG y = 0; y < view.sizlBitmap.cy; ++y) {
        auto* row = static_cast<uint8_t*>(view.pvScan0) + y * view.lDelta;
        for (LONG x = 0; x < view.sizlBitmap.cx; ++x) {
            const bool other = rng() % 3 == 0;
            gre::writePixelAt(bits, row, x,
                              other ? background ^ (1u << (rng() % bits)) : background);
        }
    }
    rig.syncMirror(so);
}

TEST(ScreenToMono, SpansBandsAndOffsetOrigins) {
    for (unsigned bpp : {8u, 16u, 24u}) {
        // CHIP_D of revision 17 is the one that converts at 24 bpp.
        Rig rig(bpp == 24 ? notebook(6, 17, 640, 480, bpp) : notebook(7, 0, 640, 480, bpp));
        ASSERT_TRUE(rig.booted() && rig.heapInstalled());
        std::mt19937 rng(bpp);
        const ULONG background = bpp == 8 ? 0x00 : bpp == 16 ? 0x7BEF : 0x336699;
        const ULONG backgroundRgb = rig.deviceColor().toRgb(background);
        paintSource(rig, rig.screen().so, background, rng);
        TestSurface& mono =
            rig.engineBitmap("mono", SIZEL{200, 1200}, BMF_1BPP, gre::ColorFormat::blackWhite());
        rig.scribble(mono.so, rng);

        const Span spans[] = {
            {"columns 5 and 6 of one byte", {5, 3, 7, 4}},
            {"from column 3, mask 0x1F first", {3, 10, 20, 14}},
            {"exactly one byte", {8, 20, 16, 30}},
            {"two bytes, no middle", {7, 31, 9, 33}},
            {"many bytes, an even number between the ends", {1, 40, 190, 60}},
            {"many bytes, an odd number between the ends", {0, 61, 200, 66}},
            {"three bytes, one between the ends", {6, 67, 23, 70}},
            {"one pixel wide, every row of the screen", {13, 100, 14, 580}},
        };
        for (const Span& s : spans) {
            POINTL src{17, 11};
            if (s.target.bottom - s.target.top > 400) src.y = 0;
            EXPECT_EQ(convert(rig, rig.screen(), mono, s.target, src, backgroundRgb),
                      DrawPath::ScreenToMono)
                << bpp << " bpp: " << s.what;
        }
        // At 16 bpp a one-pixel column takes 16 buffer bytes a row, 511 rows a band: the screen's
        // 480 rows already take one band; a device bitmap 1100 rows high takes more at 8 bpp.
        // 200 pixels at 24 bpp are 600 buffer bytes a row, 13 rows a band: 30 rows take three
        // bands, the last a short one (at 16 bpp two).
        EXPECT_EQ(convert(rig, rig.screen(), mono, RECTL{0, 1100, 200, 1130}, POINTL{440, 300},
                          backgroundRgb),
                  DrawPath::ScreenToMono)
            << bpp << " bpp: wide rows over bands";
        // The driver makes no device bitmaps at 24 bpp: the screen is the only source there.
        if (bpp == 24) {
            const machine::TeardownReport report = rig.finish();
            EXPECT_TRUE(report.clean()) << report.text();
            continue;
        }
        TestSurface& tall = rig.compatibleBitmap("tall", SIZEL{40, 1100});
        ASSERT_TRUE(Rig::isDeviceBitmap(tall.so));
        paintSource(rig, tall.so, background, rng);
        EXPECT_EQ(convert(rig, tall, mono, RECTL{21, 0, 22, 1100}, POINTL{3, 0}, backgroundRgb),
                  DrawPath::ScreenToMono)
            << bpp << " bpp: bands";
        // A source block that does not start at the left edge of video memory.
        TestSurface& beside = rig.compatibleBitmap("beside", SIZEL{64, 48});
        ASSERT_TRUE(Rig::isDeviceBitmap(beside.so));
        ASSERT_GT(Rig::record(beside.so)->pvmb->x, 0);
        paintSource(rig, beside.so, background, rng);
        EXPECT_EQ(convert(rig, beside, mono, RECTL{11, 700, 60, 740}, POINTL{3, 2}, backgroundRgb),
                  DrawPath::ScreenToMono)
            << bpp << " bpp: offset origin";
        const machine::TeardownReport report = rig.finish();
        EXPECT_TRUE(report.clean()) << report.text();
    }
}

TEST(ScreenToMono, ThreeBytePixelsCompareThreeBytes) {
    // CHIP_D of revision 17 converts at 24 bpp; other chips hand the call to the renderer.
    for (unsigned chip : {6u, 7u}) {
        Rig rig(notebook(chip, 17, 640, 480, 24));
        ASSERT_TRUE(rig.booted());
        // Background pixels next to pixels that differ only in the byte after them: a 4-byte
        // compare would see the neighbour.
        SURFOBJ view = rig.pixels(rig.screen().so);
        const ULONG background = 0x336699;
        for (LONG y = 0; y < 16; ++y) {
            auto* row = static_cast<uint8_t*>(view.pvScan0) + y * view.lDelta;
            for (LONG x = 0; x < 64; ++x) {
                const ULONG v = (x + y) % 3 == 0 ? background : background ^ (0x10000u << (x % 2));
                gre::writePixelAt(24, row, x, v);
            }
        }
        rig.syncMirror(rig.screen().so);
        TestSurface& mono =
            rig.engineBitmap("mono", SIZEL{64, 16}, BMF_1BPP, gre::ColorFormat::blackWhite());
        const DrawPath path = convert(rig, rig.screen(), mono, RECTL{0, 0, 64, 16}, POINTL{0, 0},
                                      rig.deviceColor().toRgb(background));
        EXPECT_EQ(path, chip == 6 ? DrawPath::ScreenToMono : DrawPath::Fallback);
        const machine::TeardownReport report = rig.finish();
        EXPECT_TRUE(report.clean()) << report.text();
    }
}

TEST(ScreenToMono, PaletteWithTheBackgroundTwiceGoesToTheRenderer) {
    Rig rig(notebook(7, 0, 640, 480, 8));
    ASSERT_TRUE(rig.booted());
    std::mt19937 rng(2);
    rig.scribble(rig.screen().so, rng);
    TestSurface& mono =
        rig.engineBitmap("mono", SIZEL{64, 16}, BMF_1BPP, gre::ColorFormat::blackWhite());
    // One index maps to 1: converted here. Two indexes with the same colour: one comparison
    // colour cannot say it, so the renderer draws it.
    std::vector<ULONG> table(256, 0);
    table[0x42] = 1;
    gre::Xlate one = gre::Xlate::table(table);
    table[0x97] = 1;
    gre::Xlate two = gre::Xlate::table(table);
    for (XLATEOBJ* pxlo : {one.obj(), two.obj()}) {
        pxlo->flXlate |= XO_TO_MONO;
        RECTL target{0, 0, 64, 16};
        POINTL src{5, 5};
        EXPECT_TRUE(rig.dispatcher().bitBlt(mono.so, rig.screen().so, nullptr, nullptr, pxlo,
                                            &target, &src, nullptr, nullptr, nullptr, 0xCCCC));
        EXPECT_FALSE(rig.difference(mono.so).has_value());
        EXPECT_EQ(rig.paths().last().path,
                  pxlo == one.obj() ? DrawPath::ScreenToMono : DrawPath::Fallback);
    }
    const machine::TeardownReport report = rig.finish();
    EXPECT_TRUE(report.clean()) << report.text();
}

} // namespace
} // namespace hlv::drawtest
