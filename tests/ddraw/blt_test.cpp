// DirectDraw blits through the 2D engine model, checked byte for byte over all of video memory
// against what the blit means: fills and copies (overlapping ones in every direction, with and
// without a source key) on the screen and on surfaces below it, and the blits the engine must leave to DirectDraw.
#include "rig.h"

#include <random>

namespace hlv::ddrawtest {
namespace {

// A handled blit can still have failed: its outcome is in ddRVal, which holds DDERR_INVALIDRECT
// for a bad rectangle. A blit that is not handled leaves ddRVal as the caller set it.
constexpr DWORD kHandled = DDHAL_DRIVER_HANDLED;
constexpr DWORD kNotHandled = DDHAL_DRIVER_NOTHANDLED;

// What a blit means, on a copy of video memory.
struct Expect {
    std::vector<uint8_t> vram;
    // Bytes per pixel (1 to 4), unlike ChipDepth::bpp, which counts bits.
    unsigned bpp;

    // fpVidMem serves as a byte offset into the copy and lPitch as bytes per row, so at 3 bytes
    // per pixel the point (2, 1) lies at fpVidMem + lPitch + 6. Nothing is bounds-checked; callers
    // pass points inside the surface.
    uint8_t* at(const Surface& s, LONG x, LONG y) {
        return vram.data() + s.gbl.fpVidMem + size_t(y) * size_t(s.gbl.lPitch) + size_t(x) * bpp;
    }
    // Right and bottom are exclusive. The colour is stored low byte first and its bytes above the
    // pixel size are dropped: 0x8010 at 2 bytes per pixel becomes 10 80.
    void fill(const Surface& s, const RECTL& r, uint32_t color) {
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x)
                for (unsigned b = 0; b < bpp; ++b) at(s, x, y)[b] = uint8_t(color >> (8 * b));
    }
    // The source is read whole before anything is written, as if through a buffer.
    void copy(const Surface& d, const RECTL& rd, const Surface& s, const RECTL& rs,
              const uint32_t* key) {
        // The size comes from the destination alone; rs.right and rs.bottom are not read, so both
        // rectangles must have the same size.
        const LONG w = rd.right - rd.left, h = rd.bottom - rd.top;
        std::vector<uint8_t> pixels(size_t(w) * size_t(h) * bpp);
        for (LONG y = 0; y < h; ++y)
            std::memcpy(&pixels[size_t(y) * size_t(w) * bpp], at(s, rs.left, rs.top + y),
                        size_t(w) * bpp);
        // Shifting a 32-bit value by 32 is undefined, hence the separate case for 4 bytes. At 3
        // bytes the mask is 0xFFFFFF.
        const uint32_t mask = bpp == 4 ? 0xFFFFFFFF : (1u << (8 * bpp)) - 1;
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                const uint8_t* p = &pixels[(size_t(y) * size_t(w) + size_t(x)) * bpp];
                uint32_t v = 0;
                for (unsigned b = 0; b < bpp; ++b) v |= uint32_t(p[b]) << (8 * b);
                // Only the key is masked, because v is built from the pixel's own bytes and has
                // nothing above them. A matching pixel leaves the destination as it was.
                if (key != nullptr && v == (*key & mask)) continue;
                std::memcpy(at(d, rd.left + x, rd.top + y), p, bpp);
            }
    }
};

// Fills in a DD_BLTDATA and calls the driver's Blt entry directly, so a test sees the raw driver
// result with no fallback drawing in between. It refers to the rig, which must outlive it.
struct Blitter {
    Rig& rig;
    // A null s means there is no source, as for fills. Passing a key adds DDBLT_KEYSRCOVERRIDE
    // here, so callers leave that flag out.
    DWORD blt(Surface& d, RECTL rd, Surface* s, RECTL rs, DWORD flags, uint32_t color = 0,
              const uint32_t* key = nullptr, HRESULT* rval = nullptr) {
        DD_BLTDATA b{};
        b.lpDD = &rig.global;
        b.lpDDDestSurface = &d.lcl;
        b.rDest = rd;
        b.lpDDSrcSurface = s != nullptr ? &s->lcl : nullptr;
        b.rSrc = rs;
        b.dwFlags = flags;
        b.bltFX.dwSize = sizeof b.bltFX;
        b.bltFX.dwFillColor = color;
        if ((flags & DDBLT_ROP) != 0) b.bltFX.dwROP = 0x00CC0020;
        if (key != nullptr) {
            b.dwFlags |= DDBLT_KEYSRCOVERRIDE;
            // Low and high are equal, so the key range is one single colour.
            b.bltFX.ddckSrcColorkey.dwColorSpaceLowValue = *key;
            b.bltFX.ddckSrcColorkey.dwColorSpaceHighValue = *key;
        }
        // A marker that shows whether the driver wrote a result: the declined cases expect to find
        // 0x55 still there.
        b.ddRVal = 0x55;
        const DWORD result = rig.surfaceCallbacks.Blt(&b);
        if (rval != nullptr) *rval = b.ddRVal;
        return result;
    }
};

// Returns a.size() when nothing differs, which is what callers compare against. The memcmp settles
// the usual equal case quickly, and the byte loop runs only after a mismatch. b must be at least
// as long as a.
size_t firstDifference(const std::vector<uint8_t>& a, std::span<const uint8_t> b) {
    if (std::memcmp(a.data(), b.data(), a.size()) == 0) return a.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return i;
    return a.size();
}

// A byte takes one or two draws from gen depending on its value, so changing this function also
// changes every random case drawn after it.
void randomize(std::span<uint8_t> bytes, std::mt19937& gen) {
    for (uint8_t& b : bytes) {
        // Biased toward 0x00 and 0xFF, so keys and grey colours come up.
        const unsigned r = gen() % 8;
        b = r == 0 ? 0x00 : r == 1 ? 0xFF : uint8_t(gen());
    }
}

// The result is never empty and lies inside the surface: on a 300-pixel-wide surface a width of 96
// leaves x between 0 and 204. The surface must not have a zero width or height, since both are
// used as divisors.
RECTL randomRect(std::mt19937& gen, const Surface& s, LONG maxW, LONG maxH) {
    const LONG w = 1 + LONG(gen() % uint32_t(std::min<LONG>(maxW, LONG(s.gbl.wWidth))));
    const LONG h = 1 + LONG(gen() % uint32_t(std::min<LONG>(maxH, LONG(s.gbl.wHeight))));
    const LONG x = LONG(gen() % uint32_t(LONG(s.gbl.wWidth) - w + 1));
    const LONG y = LONG(gen() % uint32_t(LONG(s.gbl.wHeight) - h + 1));
    return {x, y, x + w, y + h};
}

// A source rectangle of the destination's size, near it on the same surface half of the time.
RECTL randomSource(std::mt19937& gen, const Surface& s, const RECTL& rd, bool near) {
    const LONG w = rd.right - rd.left, h = rd.bottom - rd.top;
    LONG x, y;
    if (near) {
        // Offsets run from -4 to 4 across and -2 to 2 down, so most such copies overlap and the
        // engine has to pick the right direction.
        x = rd.left + LONG(gen() % 9) - 4;
        y = rd.top + LONG(gen() % 5) - 2;
    } else {
        x = LONG(gen() % uint32_t(LONG(s.gbl.wWidth) - w + 1));
        y = LONG(gen() % uint32_t(LONG(s.gbl.wHeight) - h + 1));
    }
    // Near an edge the offset can point outside: left 1 with offset -4 gives -3, which becomes 0.
    // The rectangle is moved and not cut, so it keeps the destination's size. This needs a surface
    // at least as large as rd; the 96 x 48 limit on destinations ensures that for the surfaces
    // used here.
    x = std::clamp<LONG>(x, 0, LONG(s.gbl.wWidth) - w);
    y = std::clamp<LONG>(y, 0, LONG(s.gbl.wHeight) - h);
    return {x, y, x + w, y + h};
}

// One machine to boot: the chip, its revision and the screen depth in bits per pixel. The name
// only labels failures.
struct ChipDepth {
    const char* name;
    unsigned chipIndex, revision, bpp;
};
const ChipDepth kChips[] = {
    {"CHIP_B 8", 3, 0, 8},    {"CHIP_B 16", 3, 0, 16},   {"CHIP_B 24", 3, 0, 24},
    {"CHIP_C 8", 5, 0, 8},    {"CHIP_C 16", 5, 0, 16},   {"CHIP_C 24", 5, 0, 24},
    {"CHIP_D 8", 6, 17, 8},   {"CHIP_D 16", 6, 16, 16},  {"CHIP_E 24", 7, 0, 24},
};

// Each blit the driver accepts is repeated on the model, and a declined one is not, so both
// memories must stay equal throughout. Comparing after every case ties a stray write to the blit
// that made it. The cases build on each other's pixels, so a later one cannot be run alone.
TEST(DdBlt, SeededFillsAndCopiesMatchTheirMeaning) {
    for (const ChipDepth& cd : kChips) {
        SCOPED_TRACE(cd.name);
        MachineConfig config = notebook(cd.chipIndex, cd.revision, 640, 480, cd.bpp);
        config.engineBusyReads = 3;
        Rig rig(config);
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        ASSERT_TRUE(rig.enable());
        const PDEV& pdev = rig.pdev();
        const unsigned bpp = pdev.cjPixel;
        const bool gen2 = cd.chipIndex < 6;
        Blitter b{rig};

        std::vector<std::unique_ptr<Surface>> surfaces;
        surfaces.push_back(rig.primary());
        surfaces.push_back(rig.below(0, 640, 200));
        // Not on whole lines: 64 pixels in from the left.
        surfaces.push_back(rig.place(FLATPTR(pdev.cyVisible + 200) * pdev.lDelta + 64 * bpp, 300,
                                     150, pdev.lDelta, DDPIXELFORMAT{}));

        // The seed depends only on chip and depth (chip 5 at 16 bpp gives 516), so a failing case
        // comes back on the next run.
        std::mt19937 gen(cd.chipIndex * 100 + cd.bpp);
        std::span<uint8_t> vram = rig.chip().vram();
        const size_t scratch = pdev.cjVideoMemory - 2048;
        randomize(vram.first(scratch), gen);
        // vram is a live view of the chip's memory, so the model takes its own copy. It is made
        // after the randomizing and includes the last 2048 bytes, which were not randomized; a
        // blit that changed those would fail too.
        Expect expect{std::vector<uint8_t>(vram.begin(), vram.end()), bpp};

        int handled = 0;
        for (int i = 0; i < 150; ++i) {
            SCOPED_TRACE("case " + std::to_string(i));
            Surface& d = *surfaces[gen() % surfaces.size()];
            const RECTL rd = randomRect(gen, d, 96, 48);
            const unsigned kind = gen() % 3;
            if (kind == 0) {
                uint32_t color = uint32_t(gen());
                // Half of the colours are made grey, for example 0x5A becomes 0x5A5A5A. Random
                // colours almost never have three equal bytes, so the older engines would
                // otherwise decline nearly every 24 bpp fill.
                if (gen() % 2 == 0) color = (color & 0xFF) * 0x010101u;
                // Only the three bytes that reach a pixel decide: 0x12777777 still counts as grey.
                const bool declines = gen2 && bpp == 3 && !((color & 0xFF) == ((color >> 8) & 0xFF) &&
                                                            (color & 0xFF) == ((color >> 16) & 0xFF));
                HRESULT rval = 0;
                const DWORD result = b.blt(d, rd, nullptr, {}, DDBLT_COLORFILL | DDBLT_WAIT,
                                           color, nullptr, &rval);
                ASSERT_EQ(result, declines ? kNotHandled : kHandled);
                if (!declines) {
                    ASSERT_EQ(rval, DD_OK);
                    expect.fill(d, rd, color);
                    ++handled;
                }
            } else {
                const bool near = gen() % 2 == 0;
                // The random pick can also land on the destination surface, so copies between
                // distant parts of one surface occur as well.
                Surface& s = near ? d : *surfaces[gen() % surfaces.size()];
                const RECTL rs = randomSource(gen, s, rd, near && &s == &d);
                // A key the source really holds, so some pixels are left alone; its upper bytes
                // are noise the engine must not compare.
                uint32_t key = 0;
                // Read from the model at the source's top-left pixel, so at least that pixel
                // matches the key and must be skipped.
                std::memcpy(&key, expect.at(s, rs.left, rs.top), bpp);
                // The shift binds before the mask, which keeps the noise out of the pixel's bytes:
                // at 2 bytes it fills only bits 16 to 31. At 4 bytes the remainder keeps the shift
                // in range and the zero mask discards the noise.
                key |= uint32_t(gen()) << (8 * bpp % 32) & (bpp == 4 ? 0 : ~0u << (8 * bpp));
                const bool keyed = kind == 2;
                const bool declines = keyed && gen2 && bpp == 3;
                HRESULT rval = 0;
                ASSERT_EQ(b.blt(d, rd, &s, rs, DDBLT_ROP | DDBLT_WAIT, 0, keyed ? &key : nullptr,
                                &rval),
                          declines ? kNotHandled : kHandled);
                if (!declines) {
                    ASSERT_EQ(rval, DD_OK);
                    expect.copy(d, rd, s, rs, keyed ? &key : nullptr);
                    ++handled;
                }
            }
            const size_t at = firstDifference(expect.vram, vram);
            ASSERT_EQ(at, expect.vram.size()) << "first differing byte at " << hex(at);
        }
        // Guards against passing because the driver declined nearly everything. The older engines
        // at 24 bpp decline all keyed copies and about half of the fills, which still leaves
        // around 75 of the 150 cases.
        EXPECT_GT(handled, 50);
        EXPECT_TRUE(rig.chip().faults().empty()) << rig.chip().faults().front();
    }
}

// Register-level details the pixels cannot show, and the older engine's row limit.
TEST(DdBlt, CommandsOfTheOlderEngineAt24bpp) {
    Rig rig(notebook(5, 0, 800, 600, 24)); // CHIP_C
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.enable());
    Blitter b{rig};
    const uint32_t delta = uint32_t(rig.pdev().lDelta);
    auto s = rig.below(0, 800, 100);
    // Drops what enabling the display may have queued, so the counts below cover only this test's
    // blits.
    rig.m.chip().engine().clearCommands();
    // One line down within one surface: backwards, from the bottom-right pixel's last byte.
    ASSERT_EQ(b.blt(*s, {20, 11, 30, 21}, s.get(), {20, 10, 30, 20}, DDBLT_ROP), kHandled);
    ASSERT_EQ(rig.chip().engine().commands().size(), 1u);
    const chip::EngineCommand& c = rig.chip().engine().commands().back();
    EXPECT_EQ(c.size & 0xFFFF, 30u) << "10 pixels as 30 bytes";
    EXPECT_EQ(c.command & 0xFF13, 0x0113u) << "bytes, backwards";
    // The rectangle's bottom 21 and right 30 are exclusive, so the last pixel is in row 20, column
    // 29. Its last byte is 29 * 3 + 2 = 89 bytes into the row. The source lies one line higher,
    // hence last - delta.
    const uint32_t last = uint32_t(s->gbl.fpVidMem) + 20 * delta + 29 * 3 + 2;
    EXPECT_EQ(c.dst, last);
    EXPECT_EQ(c.src, last - delta);

    // 660 pixels are 1980 bytes, the longest row the engine takes.
    EXPECT_EQ(b.blt(*s, {0, 50, 660, 60}, s.get(), {0, 0, 660, 10}, DDBLT_ROP), kHandled);
    // 661 pixels make 1983 bytes, over the limit, so the whole blit goes back to DirectDraw.
    EXPECT_EQ(b.blt(*s, {0, 50, 661, 60}, s.get(), {0, 0, 661, 10}, DDBLT_ROP), kNotHandled);
    // The overlapping copy and the 660-pixel copy; the declined one must not have queued anything.
    EXPECT_EQ(rig.chip().engine().commands().size(), 2u);
    EXPECT_TRUE(rig.chip().faults().empty());
}

// What the routines leave to DirectDraw, and what they refuse, before the engine sees anything.
TEST(DdBlt, DeclinesAndRefusals) {
    Rig rig(notebook(6, 17, 1024, 768, 16));
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.enable());
    Blitter b{rig};
    const PDEV& pdev = rig.pdev();
    auto screen = rig.primary();
    auto plain = rig.below(0, 1024, 100);
    // An 8-bit 1024 x 2 surface in a 16-bpp mode: the engine would fill 2048 bytes a line.
    auto bytes = rig.place(FLATPTR(pdev.cyVisible + 100) * 2048, 1024, 2, 1024, rgbFormat(8));
    auto yuy2 = rig.place(FLATPTR(pdev.cyVisible + 110) * 2048, 320, 240, 640,
                          fourccFormat(FOURCC_YUY2), DDSCAPS_OVERLAY, true);
    yuy2->gbl.ddpfSurface.dwYUVBitCount = 16;
    // 240 rows of 640 bytes are 153600 bytes, which is 75 screen lines of 2048.
    yuy2->gbl.dwBlockSizeY = 75;

    struct Case {
        const char* what;
        Surface* d;
        RECTL rd;
        Surface* s;
        RECTL rs;
        DWORD flags;
        DWORD result;
        HRESULT rval;
    };
    // Rectangle errors count as handled with DDERR_INVALIDRECT, such as a right edge of 1025 on a
    // surface 1024 wide. Valid blits that the engine cannot do are not handled and keep the 0x55
    // marker. A null source makes the row a fill.
    const Case cases[] = {
        {"empty destination", plain.get(), {10, 10, 10, 20}, nullptr, {}, DDBLT_COLORFILL,
         kHandled, DDERR_INVALIDRECT},
        {"inverted destination", plain.get(), {20, 10, 10, 20}, nullptr, {}, DDBLT_COLORFILL,
         kHandled, DDERR_INVALIDRECT},
        {"destination past the surface", plain.get(), {1000, 90, 1025, 100}, nullptr, {},
         DDBLT_COLORFILL, kHandled, DDERR_INVALIDRECT},
        {"negative destination", plain.get(), {-1, 0, 10, 10}, nullptr, {}, DDBLT_COLORFILL,
         kHandled, DDERR_INVALIDRECT},
        {"source past the surface", screen.get(), {0, 0, 10, 10}, plain.get(), {0, 95, 10, 105},
         DDBLT_ROP, kHandled, DDERR_INVALIDRECT},
        {"another pixel size", bytes.get(), {0, 0, 1024, 2}, nullptr, {}, DDBLT_COLORFILL,
         kNotHandled, 0x55},
        {"from another pixel size", screen.get(), {0, 0, 16, 2}, bytes.get(), {0, 0, 16, 2},
         DDBLT_ROP, kNotHandled, 0x55},
        {"stretch", screen.get(), {0, 0, 20, 20}, plain.get(), {0, 0, 10, 10}, DDBLT_ROP,
         kNotHandled, 0x55},
        {"destination key", screen.get(), {0, 0, 10, 10}, plain.get(), {0, 0, 10, 10},
         DDBLT_ROP | DDBLT_KEYDESTOVERRIDE, kNotHandled, 0x55},
        {"part of a shaped surface", yuy2.get(), {0, 0, 10, 10}, plain.get(), {0, 0, 10, 10},
         DDBLT_ROP, kNotHandled, 0x55},
        {"a shaped surface onto a plain one", plain.get(), {0, 0, 320, 100}, yuy2.get(),
         {0, 0, 320, 100}, DDBLT_ROP, kNotHandled, 0x55},
    };
    std::span<uint8_t> vram = rig.chip().vram();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before(vram.begin(), vram.end());
        // The trace is cleared for each case, so block writes found afterwards belong to this
        // blit. The pixel comparison alone would miss an engine run that happened to write the
        // bytes already there.
        rig.chip().setTracing(true);
        rig.chip().clearTrace();
        HRESULT rval = 0x55;
        EXPECT_EQ(b.blt(*c.d, c.rd, c.s, c.rs, c.flags, 0x1234, nullptr, &rval), c.result);
        EXPECT_EQ(rval, c.rval) << hex(uint32_t(rval));
        EXPECT_EQ(firstDifference(before, vram), before.size()) << "video memory changed";
        EXPECT_TRUE(rig.chip().blockWrites().empty()) << "the engine was programmed";
    }

    // A fill of a shaped surface starts at its own memory, at its own pitch.
    const std::vector<uint8_t> before(vram.begin(), vram.end());
    ASSERT_EQ(b.blt(*yuy2, {0, 0, 320, 240}, nullptr, {}, DDBLT_COLORFILL, 0x8010), kHandled);
    // The 320 pixels of 2 bytes fill the 640-byte pitch exactly, so the expected fill is one
    // unbroken run. Stepping by the screen's 2048 bytes instead would show up as a difference.
    Expect expect{before, 2};
    expect.fill(*yuy2, {0, 0, 320, 240}, 0x8010);
    EXPECT_EQ(firstDifference(expect.vram, vram), before.size());
}

// Whole shaped surfaces copy block onto block.
TEST(DdBlt, WholeShapedSurfaceCopiesItsBlock) {
    // The expected result is a plain memory copy of the block, so bytes after the last row of
    // pixels must move along with the picture.
    for (unsigned chipIndex : {3u, 5u, 6u}) {
        SCOPED_TRACE(chipIndex);
        Rig rig(notebook(chipIndex, 17, 640, 480, 16));
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        ASSERT_TRUE(rig.enable());
        Blitter b{rig};
        const LONG delta = rig.pdev().lDelta;
        // Places a 200 x 100 surface the given number of screen lines below the 480 visible ones.
        auto shaped = [&](LONG line) {
            auto s = rig.place(FLATPTR(480 + line) * FLATPTR(delta), 200, 100, 400,
                               fourccFormat(FOURCC_YUY2), DDSCAPS_OVERLAY, true);
            s->gbl.ddpfSurface.dwYUVBitCount = 16;
            // Rounded up to whole screen lines: with 1280-byte lines, 40000 bytes need 32 lines,
            // not 31.
            s->gbl.dwBlockSizeY = DWORD((100 * 400 + delta - 1) / delta);
            return s;
        };
        auto a = shaped(0);
        // A screen line has at least 640 * 2 = 1280 bytes, so a block takes at most 32 lines and a
        // distance of 40 keeps the two apart. The memcpy below depends on that.
        auto c = shaped(40);
        std::mt19937 gen(chipIndex);
        std::span<uint8_t> vram = rig.chip().vram();
        // Covers 80 lines from the first block's start, so both blocks and the gaps after them
        // hold noise, and a copy that is too long or too short shows.
        randomize(vram.subspan(size_t(480) * size_t(delta), size_t(80) * size_t(delta)), gen);
        std::vector<uint8_t> expect(vram.begin(), vram.end());
        const size_t blockBytes = size_t(a->gbl.dwBlockSizeY) * size_t(delta);
        std::memcpy(&expect[c->gbl.fpVidMem], &expect[a->gbl.fpVidMem], blockBytes);
        ASSERT_EQ(b.blt(*c, {0, 0, 200, 100}, a.get(), {0, 0, 200, 100}, DDBLT_ROP), kHandled);
        EXPECT_EQ(firstDifference(expect, vram), expect.size());
        EXPECT_TRUE(rig.chip().faults().empty());
    }
}

} // namespace
} // namespace hlv::ddrawtest
