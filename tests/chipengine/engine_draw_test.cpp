// Pixels: each generation's commands, as the driver's routines program them, against the
// reference in rig.h over seeded random cases.
#include "tests/chipengine/rig.h"

namespace hlv::chip::test {
namespace {

constexpr int kCases = 12;

std::string caseName(EngineGen gen, unsigned bpp, int seed) {
    return std::string(genName(gen)) + " bpp " + std::to_string(bpp) + " seed " +
           std::to_string(seed);
}

TEST(EngineFill, EveryRopOnRandomBytes) {
    for (EngineGen gen : kGens)
        for (unsigned bpp : pixelSizes(gen))
            for (unsigned rop = 0; rop < 16; ++rop)
                for (int seed = 0; seed < 4; ++seed) {
                    SCOPED_TRACE(caseName(gen, bpp, seed) + " rop " + std::to_string(rop));
                    std::mt19937 rng(seed * 16 + rop);
                    Rig rig(gen);
                    rig.fillRandom(rng);
                    const Rect r = randomRect(rng, bpp);
                    const uint32_t colour = randomPixel(rng, bpp);
                    Image want = rig.image(bpp);
                    if (gen == EngineGen::Port) // the fill's all-ones pattern
                        std::fill_n(want.bytes.begin() + kScratch, 8, 0xFF);
                    for (uint32_t y = r.y; y < r.y + r.h; ++y)
                        for (uint32_t x = r.x; x < r.x + r.w; ++x)
                            want.rop(x, y, rop, colour);
                    rig.fill(bpp, rop, colour, r);
                    EXPECT_TRUE(sameBytes(rig.vram, want.bytes));
                    EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
                }
}

// Overlapping copies in the eight directions, walked the way the routines choose: every target
// pixel gets the source pixel as it was before the copy.
TEST(EngineCopy, OverlappingCopiesInEveryDirection) {
    const int moves[][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {3, 2}, {-3, 2}, {2, -3}, {-2, -3}};
    for (EngineGen gen : kGens)
        for (unsigned bpp : pixelSizes(gen))
            for (const auto& move : moves)
                for (int seed = 0; seed < kCases; ++seed) {
                    SCOPED_TRACE(caseName(gen, bpp, seed) + " move " + std::to_string(move[0]) +
                                 "," + std::to_string(move[1]));
                    std::mt19937 rng(seed);
                    Rig rig(gen);
                    rig.fillRandom(rng);
                    // Four pixels of room on every side for the source.
                    Rect r;
                    r.w = pick(rng, 1, 30);
                    r.h = pick(rng, 1, 10);
                    r.x = pick(rng, 4, kPitch / bpp - 4 - r.w);
                    r.y = pick(rng, 4, kLines - 4 - r.h);
                    const uint32_t sx = r.x - move[0], sy = r.y - move[1];
                    const unsigned rop = seed % 3 == 0 ? 12 : pick(rng, 0, 15);
                    const Image before = rig.image(bpp);
                    Image want = before;
                    for (uint32_t y = 0; y < r.h; ++y)
                        for (uint32_t x = 0; x < r.w; ++x)
                            want.rop(r.x + x, r.y + y, rop, before.get(sx + x, sy + y));
                    rig.copyAsDriver(bpp, rop, sx, sy, r);
                    EXPECT_TRUE(sameBytes(rig.vram, want.bytes));
                    EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
                }
}

// The engine walks the way it is told: an overlapping copy walked the wrong way repeats pixels,
// which is what a driver that picks the wrong direction must be caught by.
TEST(EngineCopy, WrongWalkRepeatsTheSource) {
    struct Row {
        EngineGen gen;
        bool rightToLeft, bottomToTop;
        int dx, dy;
    };
    const Row rows[] = {
        {EngineGen::Gen3, false, false, 1, 0}, // forward, moving right
        {EngineGen::Gen2, true, true, -1, 0},  // backward, moving left
        {EngineGen::Port, false, false, 0, 1}, // top to bottom, moving down
        {EngineGen::Port, true, false, -1, 0}, // right to left, moving left
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(genName(row.gen));
        Rig rig(row.gen);
        for (uint32_t i = 0; i < kVram; ++i)
            rig.vram[i] = uint8_t(i * 7 + i / kPitch);
        const Image before = rig.image(1);
        const Rect r{10, 10, 8, 6};
        rig.copy(1, 12, r.x - row.dx, r.y - row.dy, r, row.rightToLeft, row.bottomToTop);
        // Walking with the move, the first source line or column read is the only one left.
        for (uint32_t y = 0; y < r.h; ++y)
            for (uint32_t x = 0; x < r.w; ++x) {
                const uint32_t fx = row.dx > 0 ? 0 : row.dx < 0 ? r.w - 1 : x;
                const uint32_t fy = row.dy > 0 ? 0 : y;
                EXPECT_EQ(rig.image(1).get(r.x + x, r.y + y),
                          before.get(r.x + fx - row.dx, r.y + fy - row.dy))
                    << "at " << x << "," << y;
            }
    }
}

TEST(EngineCopy, DisjointCopiesWithEveryRop) {
    for (EngineGen gen : kGens)
        for (unsigned bpp : pixelSizes(gen))
            for (int seed = 0; seed < 32; ++seed) {
                SCOPED_TRACE(caseName(gen, bpp, seed));
                std::mt19937 rng(seed);
                Rig rig(gen);
                rig.fillRandom(rng);
                const unsigned rop = seed % 16;
                Rect r = randomRect(rng, bpp, 40, 8);
                r.y = pick(rng, 0, 50);
                const uint32_t sx = pick(rng, 0, kPitch / bpp - r.w), sy = pick(rng, 60, 100);
                const Image before = rig.image(bpp);
                Image want = before;
                for (uint32_t y = 0; y < r.h; ++y)
                    for (uint32_t x = 0; x < r.w; ++x)
                        want.rop(r.x + x, r.y + y, rop, before.get(sx + x, sy + y));
                const bool backward = seed % 2 == 1;
                rig.copy(bpp, rop, sx, sy, r, backward, backward);
                EXPECT_TRUE(sameBytes(rig.vram, want.bytes));
                EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
            }
}

// Colour expansion, opaque and transparent, phases 0-7, from the scratch area and (where the
// interface has one) through the host data window.
TEST(EngineExpand, OpaqueAndTransparentAtEveryPhase) {
    for (EngineGen gen : kGens)
        for (bool fromHost : {false, true}) {
            if (fromHost && gen == EngineGen::Port) continue;
            for (unsigned bpp : pixelSizes(gen))
                for (unsigned phase = 0; phase < 8; ++phase)
                    for (int seed = 0; seed < 6; ++seed) {
                        SCOPED_TRACE(caseName(gen, bpp, seed) + (fromHost ? " host" : " vram") +
                                     " phase " + std::to_string(phase));
                        std::mt19937 rng(seed * 8 + phase);
                        Rig rig(gen);
                        rig.fillRandom(rng);
                        const bool transparent = seed % 2 == 1;
                        // The routines' transparent expansion uses code 12; others are legal too.
                        const unsigned rop = seed < 2 ? 12 : pick(rng, 0, 15);
                        const Rect r = randomRect(rng, bpp, 70, 8);
                        const MonoRows mono = randomMono(rng, phase, r.w, r.h);
                        const uint32_t fg = randomPixel(rng, bpp), bg = randomPixel(rng, bpp);
                        Image want = rig.image(bpp);
                        for (uint32_t y = 0; y < r.h; ++y)
                            for (uint32_t x = 0; x < r.w; ++x) {
                                if (mono.bit(x, y))
                                    want.rop(r.x + x, r.y + y, rop, fg);
                                else if (!transparent)
                                    want.rop(r.x + x, r.y + y, rop, bg);
                            }
                        if (!fromHost) // the scratch area holds the rows
                            std::copy(mono.bytes.begin(), mono.bytes.end(),
                                      want.bytes.begin() + kScratch);
                        rig.expand(fromHost, bpp, rop, transparent, fg, bg, r, mono, rng);
                        EXPECT_TRUE(sameBytes(rig.vram, want.bytes));
                        EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
                        EXPECT_EQ(rig.engine.hostWordsOwed(), 0u);
                    }
        }
}

// Host-to-screen rows of every length modulo 4: each row starts a new word, and the unused
// bytes of its last word are not drawn.
TEST(EngineHostCopy, RowsOfAnyByteCount) {
    for (EngineGen gen : {EngineGen::Gen2, EngineGen::Gen3})
        for (unsigned bpp : pixelSizes(gen))
            for (int seed = 0; seed < 24; ++seed) {
                SCOPED_TRACE(caseName(gen, bpp, seed));
                std::mt19937 rng(seed);
                Rig rig(gen);
                rig.fillRandom(rng);
                Rect r = randomRect(rng, bpp, 33, 7);
                r.w = std::max<uint32_t>(1, r.w - r.w % 4 + seed % 4); // every width mod 4
                r.x = std::min(r.x, kPitch / bpp - r.w);
                const unsigned rop = seed % 2 ? 12 : pick(rng, 0, 15);
                std::vector<uint8_t> pixels(r.w * bpp * r.h);
                for (auto& b : pixels)
                    b = biasedByte(rng);
                Image want = rig.image(bpp);
                for (uint32_t y = 0; y < r.h; ++y)
                    for (uint32_t x = 0; x < r.w; ++x) {
                        uint32_t v = 0;
                        for (unsigned i = 0; i < bpp; ++i)
                            v |= uint32_t(pixels[(y * r.w + x) * bpp + i]) << (8 * i);
                        want.rop(r.x + x, r.y + y, rop, v);
                    }
                rig.hostCopy(bpp, rop, r, pixels, rng);
                EXPECT_TRUE(sameBytes(rig.vram, want.bytes));
                EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
                EXPECT_EQ(rig.engine.commands().back().hostWords, r.h * ((r.w * bpp + 3) / 4));
            }
}

// The oldest interface's 8x8 pattern: rows repeat every 8 lines, columns every 8 pixels from the
// bit position, 0 bits in the background colour or left alone.
TEST(EnginePattern, RepeatsEveryEightPixelsAndLines) {
    for (unsigned bpp : pixelSizes(EngineGen::Port))
        for (int seed = 0; seed < 24; ++seed) {
            SCOPED_TRACE(caseName(EngineGen::Port, bpp, seed));
            std::mt19937 rng(seed);
            Rig rig(EngineGen::Port);
            rig.fillRandom(rng);
            uint8_t pat[8];
            for (auto& b : pat)
                b = uint8_t(rng());
            const unsigned phase = seed % 8, rop = seed < 8 ? 12 : pick(rng, 0, 15);
            const bool transparent = seed % 3 == 0;
            const Rect r = randomRect(rng, bpp, 30, 20);
            const uint32_t fg = randomPixel(rng, bpp), bg = randomPixel(rng, bpp);
            Image want = rig.image(bpp);
            std::copy(std::begin(pat), std::end(pat), want.bytes.begin() + kScratch);
            for (uint32_t y = 0; y < r.h; ++y)
                for (uint32_t x = 0; x < r.w; ++x) {
                    const bool set = (pat[y % 8] >> (7 - (phase + x) % 8)) & 1;
                    if (set)
                        want.rop(r.x + x, r.y + y, rop, fg);
                    else if (!transparent)
                        want.rop(r.x + x, r.y + y, rop, bg);
                }
            rig.pattern(bpp, rop, transparent, fg, bg, phase, pat, r);
            EXPECT_TRUE(sameBytes(rig.vram, want.bytes));
            EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
        }
}

// Colour register layouts the routines rely on, pinned with one pixel each.
TEST(EngineFill, ColourRegisterLayouts) {
    struct Row {
        EngineGen gen;
        unsigned bpp;
        uint32_t reg;  // as written to +0x0C
        uint32_t want; // pixel value in memory order
    };
    const Row rows[] = {
        {EngineGen::Port, 2, 0x3412, 0x1234},       // byte-swapped 16-bit colour
        {EngineGen::Port, 1, 0x5656, 0x56},         // byte repeated in 16 bits
        {EngineGen::Port, 3, 0x00ABCDEF, 0xABCDEF}, // 24 bits unchanged
        {EngineGen::Gen2, 2, 0x12341234, 0x1234},
        {EngineGen::Gen3, 3, 0xFFABCDEF, 0xABCDEF}, // low 24 bits
        {EngineGen::Gen3, 2, 0x00341234, 0x1234},   // expansion form (c x 0x10001) & 0xFFFFFF
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(genName(row.gen)) + " bpp " + std::to_string(row.bpp));
        Rig rig(row.gen);
        rig.fill(row.bpp, 12, 0, Rect{5, 5, 1, 1});
        rig.waitIdle();
        // Rewrite the colour register with the raw value and fill again.
        rig.w(0x0C, row.reg);
        rig.w(row.gen == EngineGen::Port ? 0x30 : 0x2C, Rig::offset(5, 5, row.bpp));
        EXPECT_EQ(rig.image(row.bpp).get(5, 5), row.want);
        EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
    }
}

// 24-bit modes drawn as bytes (Gen3 format 0x21000000, Gen2 p = 1): the grey fill writes the low
// byte, a non-grey colour is copied from a colour line with source pitch 0, and a backward copy
// names the last byte of the bottom-right pixel.
TEST(EngineByteFormat, TwentyFourBitThroughBytes) {
    for (EngineGen gen : {EngineGen::Gen2, EngineGen::Gen3})
        for (int seed = 0; seed < 16; ++seed) {
            SCOPED_TRACE(caseName(gen, 3, seed));
            std::mt19937 rng(seed);
            Rig rig(gen);
            rig.fillRandom(rng);
            const Rect px = randomRect(rng, 3, 40, 10); // in 3-byte pixels
            const Rect bytes{px.x * 3, px.y, px.w * 3, px.h};
            const unsigned rop = seed % 4 == 0 ? 12 : pick(rng, 0, 15);
            const uint32_t colour = randomPixel(rng, 3);
            Image want = rig.image(3);

            // Colour line in the scratch area, the colour's three bytes repeated.
            for (uint32_t i = 0; i < bytes.w; ++i)
                rig.vram[kScratch + i] = uint8_t(colour >> (8 * (i % 3)));
            std::copy(rig.vram.begin() + kScratch, rig.vram.end(), want.bytes.begin() + kScratch);
            for (uint32_t y = 0; y < px.h; ++y)
                for (uint32_t x = 0; x < px.w; ++x)
                    want.rop(px.x + x, px.y + y, rop, colour);
            rig.waitIdle();
            if (gen == EngineGen::Gen3) {
                rig.w(0x00, 0x21000000);
                rig.w(0x04, 0x60000000 | rop << 16);
            } else {
                rig.w(0x04, 0x70000100 | rop << 16);
            }
            rig.w(0x14, kPitch << 16); // source pitch 0: every line reads the colour line
            rig.w(0x24, kScratch);
            rig.w(0x30, bytes.h << 16 | bytes.w);
            rig.w(0x2C, Rig::offset(bytes.x, bytes.y, 1));
            EXPECT_TRUE(sameBytes(rig.vram, want.bytes));

            // Grey fill in byte format: the register's low byte everywhere.
            const uint8_t grey = uint8_t(rng());
            for (uint32_t y = 0; y < px.h; ++y)
                for (uint32_t x = 0; x < px.w; ++x)
                    want.rop(px.x + x, px.y + y, rop, grey * 0x010101u);
            rig.fill(1, rop, grey, bytes);
            EXPECT_TRUE(sameBytes(rig.vram, want.bytes));

            // Backward copy one pixel to the right, in bytes.
            const Image before = want;
            Rect moved = bytes;
            moved.x = std::min<uint32_t>(bytes.x + 3, kPitch - bytes.w);
            for (uint32_t y = 0; y < px.h; ++y)
                for (uint32_t x = 0; x < px.w; ++x)
                    want.rop(moved.x / 3 + x, px.y + y, 12, before.get(px.x + x, px.y + y));
            rig.copyAsDriver(1, 12, bytes.x, bytes.y, moved);
            EXPECT_TRUE(sameBytes(rig.vram, want.bytes));
            EXPECT_TRUE(rig.faults.empty()) << rig.faults.front();
        }
}

} // namespace
} // namespace hlv::chip::test
