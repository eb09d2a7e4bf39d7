// Register-level behaviour of the engine routines where pixels cannot show it: command words,
// addresses and the order of the parts, as the chip model decoded them, and the declines.
#include <array>

#include "tests/engine/rig.h"

namespace hlv::engine_test {
namespace {

// Draws one small operation at a time through the driver and compares what the chip model recorded
// with tables of expected values. The builders make a Blt; run clears the model's command log,
// draws and hands back the commands, and tests of single registers turn tracing on first and read
// the writes afterwards. Where pixels matter too, a copy of video memory goes through referenceBlt
// before the driver draws, and the two are compared. A test owns its host bitmap, which must
// outlive run because the Blt holds a plain pointer. Screens have no padding between lines, so an
// offset is y * cxVisible * cj + x * cj.
Geometry screenFor(ULONG cj, LONG cxVisible = 800, LONG cyVisible = 600) {
    return Geometry{cxVisible, cyVisible, cxVisible * LONG(cj), 2u << 20};
}

using Commands = std::vector<chip::EngineCommand>;

// Runs one operation and returns the commands the engine saw; every one must have been taken.
Commands run(Rig& rig, Blt& b, LONG expectedResult = 0) {
    // Rig setup or an earlier run may have left commands and faults behind; clearing both makes
    // the counts below belong to this operation alone.
    rig.chip().engine().clearCommands();
    rig.chip().clearFaults();
    EXPECT_EQ(runDriver(rig.pdev(), b), expectedResult) << describe(b);
    for (const std::string& f : rig.chip().faults())
        ADD_FAILURE() << "model fault: " << f;
    // A copy, so the caller's list survives the next clearCommands on the same rig.
    Commands c = rig.chip().engine().commands();
    for (const auto& cmd : c)
        EXPECT_FALSE(cmd.rejected) << cmd.fault;
    return c;
}

// Keeps the writes in order and with duplicates, so comparing against a one-element vector also
// proves that the register was written exactly once. Tracing has to be on before the operation
// runs.
std::vector<uint32_t> storesTo(Rig& rig, uint32_t offset) {
    std::vector<uint32_t> v;
    for (const chip::TraceEntry& e : rig.chip().blockWrites())
        if (e.index == offset) v.push_back(e.value);
    return v;
}

Blt fill(RECTL r, ULONG rop3, ULONG color) {
    Blt b;
    b.slot = Slot::SolidFill;
    b.rects = {r};
    b.trg = r;
    // Both ROP bytes are equal, so foreground and background get the same operation: 0xF0 becomes
    // 0xF0F0.
    b.rop4 = rop3 << 8 | rop3;
    b.color = color;
    return b;
}

// src is the source point that lands on trg's top-left corner, and right and bottom are exclusive.
// There is one rectangle and no clipping, so extra commands in a result come from the routine's
// own splitting.
Blt copy(RECTL trg, POINTL src, ULONG rop3 = 0xCC) {
    Blt b;
    b.slot = Slot::ScreenCopy;
    b.rects = {trg};
    b.trg = trg;
    b.src = src;
    b.rop4 = rop3 << 8 | rop3;
    return b;
}

// Mono sources pass through here too, and those use fg and bg. The two colours differ in their low
// byte (0x56 and 0x21), so they stay distinct at 8 bpp. Only the address of bm is kept.
Blt fromHost(Slot slot, RECTL trg, POINTL src, HostBitmap& bm, ULONG rop4 = 0xCCCC) {
    Blt b;
    b.slot = slot;
    b.rects = {trg};
    b.trg = trg;
    b.src = src;
    b.rop4 = rop4;
    b.fg = 0x123456;
    b.bg = 0x654321;
    b.source = &bm;
    return b;
}

// CHIP_B/CHIP_C fills name the colour as the source only for ROPs that use it.
TEST(EngineRegisters, SolidFill2SetsTheColourSourceBitOnlyForRopsThatUseIt) {
    struct Row {
        ULONG rop3;
        uint32_t command;
    };
    // Bits 16 to 19 hold the two-operand code with the colour in the source's place: 0xF0 gives C
    // as 0xCC does for a source, and 0x5A gives 6 as 0x66 does. Bit 3 is set in just the last two
    // rows, whose result depends on the colour.
    const Row rows[] = {
        {0xAA, 0x700A0100}, {0x55, 0x70050100}, {0x00, 0x70000100},
        {0xFF, 0x700F0100}, {0xF0, 0x700C0108}, {0x5A, 0x70060108},
    };
    Rig rig(2, 0, 1, screenFor(1));
    for (const Row& row : rows) {
        Blt b = fill(RECTL{3, 4, 20, 9}, row.rop3, 0x5C);
        Commands c = run(rig, b);
        // Fatal on purpose: the lines below index c[0], which does not exist if the driver sent
        // nothing.
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].command, row.command) << std::hex << row.rop3;
        EXPECT_EQ(c[0].dst, 4u * 800 + 3);
        EXPECT_EQ(c[0].size, (5u << 16) | 17);
    }
}

// One operation and the exact command list it must produce, order included. make is a plain
// function pointer, so its lambdas cannot capture; a bitmap they create is handed out through the
// unique_ptr, which copies and fills leave null.
struct CommandRow {
    const char* name;
    unsigned chipIndex, revision;
    ULONG cjPixel;
    Blt (*make)(std::unique_ptr<HostBitmap>&);
    // Expected commands: command word, source (kAny: not checked), destination, size.
    std::vector<std::array<uint32_t, 4>> commands;
    // Also sets the stride, so rows that choose 2100 have line offsets in multiples of 2100 *
    // cjPixel. It comes last so that the other rows can omit it.
    LONG cxVisible = 800;
};

inline void PrintTo(const CommandRow& row, std::ostream* os) {
    *os << row.name;
}

// Both markers lie far above any offset in 2 MiB of video memory, so they cannot be mistaken for a
// real source address.
constexpr uint32_t kAny = 0xFFFFFFFF;
constexpr uint32_t kScratch = 0xFFFFFFFE; // the scratch area's offset

// Rows are as short as the bits allow, counted from bit 0 of the first byte: sx 6 and w 13 need 19
// bits, so 3 bytes. The fill is fixed, so failures repeat, and neighbouring bytes differ.
std::unique_ptr<HostBitmap> monoSource(LONG sx, LONG w, LONG h) {
    auto bm = std::make_unique<HostBitmap>(h, (sx + w + 7) / 8, false);
    for (size_t i = 0; i < bm->bytes.size(); ++i)
        bm->bytes.data()[i] = uint8_t(i * 37 + 11);
    return bm;
}

// Has no source offset, so it only suits operations that read from x = 0. Rows are unpadded: 660
// pixels at 24 bpp make exactly 1980 bytes.
std::unique_ptr<HostBitmap> pixelSource(LONG w, LONG h, ULONG cj) {
    auto bm = std::make_unique<HostBitmap>(h, w * LONG(cj), false);
    for (size_t i = 0; i < bm->bytes.size(); ++i)
        bm->bytes.data()[i] = uint8_t(i * 13 + 5);
    return bm;
}

const CommandRow kCommandRows[] = {
    // An 800-pixel row at 24 bpp is 2400 bytes: scrolling up copies the right 1980 bytes
    // (offset 420) first, then the left 420.
    {"ScreenCopy2_24bpp_ScrollUp_800px",
     2,
     0,
     3,
     [](std::unique_ptr<HostBitmap>&) {
         // Nothing moves sideways here, so neither part reads columns the other writes. The order
         // is fixed by the routine and not needed for overlap.
         return copy(RECTL{0, 0, 800, 10}, POINTL{0, 1});
     },
     {{0x700C0100, 2400 + 420, 420, (10u << 16) | 1980}, {0x700C0100, 2400, 0, (10u << 16) | 420}}},
    // Moving left at 24 bpp: the left part (the remainder) goes first.
    {"ScreenCopy2_24bpp_MoveLeft",
     5,
     0,
     3,
     [](std::unique_ptr<HostBitmap>&) {
         // 790 pixels are 2370 bytes, or 390 + 1980. The left part reads bytes 30 to 419 of the
         // line and the right part writes from 390 on, so drawing the right part first would
         // destroy 30 bytes still to be read.
         return copy(RECTL{0, 0, 790, 2}, POINTL{10, 0});
     },
     {{0x700C0100, 30, 0, (2u << 16) | 390}, {0x700C0100, 30 + 390, 390, (2u << 16) | 1980}}},
    // Scrolling down runs backwards from the bottom-right; the left 1980 bytes go first unless
    // the copy moves right. Addresses name the last byte.
    {"ScreenCopy2_24bpp_ScrollDown",
     2,
     0,
     3,
     [](std::unique_ptr<HostBitmap>&) {
         return copy(RECTL{0, 1, 800, 11}, POINTL{0, 0});
     },
     {{0x700C0113, 9 * 2400 + 1979, 10 * 2400 + 1979, (10u << 16) | 1980},
      {0x700C0113, 9 * 2400 + 2399, 10 * 2400 + 2399, (10u << 16) | 420}}},
    // Gen3: scrolling down by one line runs backwards, bottom-right addresses.
    {"ScreenCopy3_8bpp_ScrollDown",
     7,
     0,
     1,
     [](std::unique_ptr<HostBitmap>&) {
         return copy(RECTL{100, 51, 300, 61}, POINTL{100, 50});
     },
     {{0x600C0013, 59 * 800 + 299, 60 * 800 + 299, (10u << 16) | 200}}},
    {"ScreenCopy3_8bpp_ScrollUp",
     7,
     0,
     1,
     [](std::unique_ptr<HostBitmap>&) {
         return copy(RECTL{100, 50, 300, 60}, POINTL{100, 51});
     },
     {{0x600C0000, 51 * 800 + 100, 50 * 800 + 100, (10u << 16) | 200}}},
    // At 24 bpp the backward addresses point at the pixel's last byte.
    {"ScreenCopy3_24bpp_MoveRight",
     6,
     17,
     3,
     [](std::unique_ptr<HostBitmap>&) {
         return copy(RECTL{11, 5, 21, 7}, POINTL{10, 5}, 0x66);
     },
     {{0x60060013, 6 * 2400 + 19 * 3 + 2, 6 * 2400 + 20 * 3 + 2, (2u << 16) | 10}}},
    // The source spans the whole screen width: two halves; moving left, the left half first.
    {"ScreenCopy3_Split_MoveLeft",
     7,
     0,
     1,
     [](std::unique_ptr<HostBitmap>&) {
         // 799 >> 1 gives 399 for the left half. It reads pixels 1 to 399 while the right half
         // writes 399 to 798, so pixel 399 must be read before the right half is drawn.
         return copy(RECTL{0, 0, 799, 4}, POINTL{1, 0});
     },
     {{0x600C0000, 1, 0, (4u << 16) | 399}, {0x600C0000, 400, 399, (4u << 16) | 400}}},
    // Moving right runs backwards: the right half (w >> 1) first.
    {"ScreenCopy3_Split_MoveRight",
     7,
     0,
     1,
     [](std::unique_ptr<HostBitmap>&) {
         // Mirror of the row above: the left half writes pixel 400, which the right half has to
         // read first.
         return copy(RECTL{1, 0, 800, 4}, POINTL{0, 0});
     },
     {{0x600C0013, 3 * 800 + 798, 3 * 800 + 799, (4u << 16) | 399},
      {0x600C0013, 3 * 800 + 399, 3 * 800 + 400, (4u << 16) | 400}}},
    // Rows over 1980 pixels outside the split case: a 1980-pixel part and the rest, in the
    // order of the split case (moving left: left part first).
    {"ScreenCopy3_1990px_MoveLeft",
     7,
     0,
     1,
     [](std::unique_ptr<HostBitmap>&) {
         // The remainder of 10 pixels sits on the side drawn first. It reads 101 to 110, and the
         // 1980-pixel part then overwrites from 110 on.
         return copy(RECTL{100, 0, 2090, 2}, POINTL{101, 0});
     },
     {{0x600C0000, 101, 100, (2u << 16) | 10}, {0x600C0000, 111, 110, (2u << 16) | 1980}},
     2100},
    {"ScreenCopy3_1990px_MoveRight",
     7,
     0,
     1,
     [](std::unique_ptr<HostBitmap>&) {
         // The 10-pixel remainder is now at the right end. It reads 2080 to 2089 before the long
         // part writes up to 2080.
         return copy(RECTL{101, 0, 2091, 2}, POINTL{100, 0});
     },
     {{0x600C0013, 2100 + 2089, 2100 + 2090, (2u << 16) | 10},
      {0x600C0013, 2100 + 2079, 2100 + 2080, (2u << 16) | 1980}},
     2100},
    {"ScreenCopy2_8bpp_2000px_ScrollUp",
     2,
     0,
     1,
     [](std::unique_ptr<HostBitmap>&) {
         return copy(RECTL{0, 0, 2000, 3}, POINTL{0, 1});
     },
     {{0x700C0100, 2100 + 20, 20, (3u << 16) | 1980}, {0x700C0100, 2100, 0, (3u << 16) | 20}},
     2100},
    // The two-part copy starts where the source leaves at most 64 bytes of the screen's width
    // on its right, and less than 64 on its left. A right gap of exactly 64 bytes splits
    // (not moving left: the right part first), 65 does not.
    {"ScreenCopy3_Split_RightGap64Bytes",
     7,
     0,
     1,
     [](std::unique_ptr<HostBitmap>&) {
         return copy(RECTL{0, 0, 736, 4}, POINTL{0, 1});
     },
     {{0x600C0000, 800 + 368, 368, (4u << 16) | 368}, {0x600C0000, 800, 0, (4u << 16) | 368}}},
    {"ScreenCopy3_NoSplit_RightGap65Bytes",
     7,
     0,
     1,
     [](std::unique_ptr<HostBitmap>&) {
         return copy(RECTL{0, 0, 735, 4}, POINTL{0, 1});
     },
     {{0x600C0000, 800, 0, (4u << 16) | 735}}},
    {"ScreenCopy3_16bpp_Split_RightGap64Bytes",
     9,
     0,
     2,
     [](std::unique_ptr<HostBitmap>&) {
         return copy(RECTL{0, 0, 768, 2}, POINTL{0, 1});
     },
     {{0x600C0000, 1600 + 768, 768, (2u << 16) | 384}, {0x600C0000, 1600, 0, (2u << 16) | 384}}},
    // Left gaps of 63 and 64 bytes, each with a right gap of 64; moving left, the left part
    // first.
    {"ScreenCopy3_Split_LeftGap63Bytes",
     7,
     0,
     1,
     [](std::unique_ptr<HostBitmap>&) {
         return copy(RECTL{0, 10, 673, 12}, POINTL{63, 0});
     },
     {{0x600C0000, 63, 8000, (2u << 16) | 336}, {0x600C0000, 63 + 336, 8000 + 336, (2u << 16) | 337}}},
    {"ScreenCopy3_NoSplit_LeftGap64Bytes",
     7,
     0,
     1,
     [](std::unique_ptr<HostBitmap>&) {
         return copy(RECTL{0, 10, 672, 12}, POINTL{64, 0});
     },
     {{0x600C0000, 64, 8000, (2u << 16) | 672}}},
    // 24 bpp fills on CHIP_D from revision 17 drive the engine in bytes. A grey colour (three
    // equal bytes) is one byte fill per rectangle up to rows of 1980 bytes; any other colour, and
    // longer grey rows, are copied line by line from a colour line in the scratch area.
    {"SolidFill3Rgb_Grey_ByteFill",
     6,
     17,
     3,
     [](std::unique_ptr<HostBitmap>&) {
         return fill(RECTL{2, 3, 12, 5}, 0xF0, 0x5A5A5A);
     },
     {{0x600C0008, kAny, 3 * 2400 + 6, (2u << 16) | 30}}},
    {"SolidFill3Rgb_Grey_1980Bytes",
     6,
     17,
     3,
     [](std::unique_ptr<HostBitmap>&) {
         return fill(RECTL{0, 1, 660, 3}, 0xF0, 0x404040);
     },
     {{0x600C0008, kAny, 2400, (2u << 16) | 1980}}},
    {"SolidFill3Rgb_Grey_1983Bytes",
     6,
     17,
     3,
     [](std::unique_ptr<HostBitmap>&) {
         return fill(RECTL{0, 1, 661, 2}, 0xF0, 0x404040);
     },
     {{0x600C0000, kScratch, 2400, (1u << 16) | 1980},
      {0x600C0000, kScratch, 2400 + 1980, (1u << 16) | 3}}},
    {"SolidFill3Rgb_Colour_LinePerRow",
     6,
     17,
     3,
     [](std::unique_ptr<HostBitmap>&) {
         return fill(RECTL{2, 3, 12, 5}, 0xF0, 0x123456);
     },
     {{0x600C0000, kScratch, 3 * 2400 + 6, (1u << 16) | 30},
      {0x600C0000, kScratch, 4 * 2400 + 6, (1u << 16) | 30}}},
    // CHIP_B and CHIP_C at 24 bpp: the same choice, in their command words.
    {"SolidFill2_24bpp_Grey_ByteFill",
     2,
     0,
     3,
     [](std::unique_ptr<HostBitmap>&) {
         return fill(RECTL{2, 3, 12, 5}, 0xF0, 0x5A5A5A);
     },
     {{0x700C0108, kAny, 3 * 2400 + 6, (2u << 16) | 30}}},
    {"SolidFill2_24bpp_Colour_LinePerRow",
     5,
     0,
     3,
     [](std::unique_ptr<HostBitmap>&) {
         return fill(RECTL{2, 3, 12, 5}, 0xF0, 0x123456);
     },
     {{0x700C0100, kScratch, 3 * 2400 + 6, (1u << 16) | 30},
      {0x700C0100, kScratch, 4 * 2400 + 6, (1u << 16) | 30}}},
    // Colour expansion 700 pixels wide: strips of 640 and 60, 3 and 34 lines per chunk.
    {"MonoExpand3_700px_Strips",
     7,
     0,
     1,
     [](std::unique_ptr<HostBitmap>& bm) {
         // bm must be assigned before it is dereferenced on the next line. The first strip needs
         // two commands for its 5 lines (3 + 2); the narrow one fits them in a single command.
         bm = monoSource(0, 700, 5);
         return fromHost(Slot::MonoExpand, RECTL{0, 0, 700, 5}, POINTL{0, 0}, *bm);
     },
     {{0x600C0040, kAny, 0, (3u << 16) | 640},
      {0x600C0040, kAny, 3 * 800, (2u << 16) | 640},
      {0x600C0040, kAny, 640, (5u << 16) | 60}}},
    // Transparent expansion ignores the ROP table: 0x600C0044 | phase << 10.
    {"MonoExpand3_Transparent_Phase5",
     9,
     0,
     2,
     [](std::unique_ptr<HostBitmap>& bm) {
         // Source x 13 starts 5 bits into its byte, hence phase 5. The low ROP byte 0xAA leaves
         // the destination alone where the mask is 0, which is what makes the expansion
         // transparent.
         bm = monoSource(13, 30, 2);
         return fromHost(Slot::MonoExpand, RECTL{4, 2, 34, 4}, POINTL{13, 0}, *bm, 0xCCAA);
     },
     {{0x600C0044 | 5u << 10, kAny, 2 * 1600 + 8, (2u << 16) | 30}}},
    // 660 pixels at 24 bpp are exactly 1980 bytes.
    {"HostToScreen3_24bpp_660px",
     6,
     17,
     3,
     [](std::unique_ptr<HostBitmap>& bm) {
         bm = pixelSource(660, 2, 3);
         return fromHost(Slot::HostToScreen, RECTL{0, 0, 660, 2}, POINTL{0, 0}, *bm);
     },
     {{0x600C0080, 0, 0, (2u << 16) | 1980}}},
    // CHIP_C at 8 bpp, 13 pixels from source x 6: phase 6, 3 bytes per line, one command a line.
    {"MonoExpand2C_13px_Phase6",
     5,
     0,
     1,
     [](std::unique_ptr<HostBitmap>& bm) {
         bm = monoSource(6, 13, 2);
         return fromHost(Slot::MonoExpand, RECTL{0, 0, 13, 2}, POINTL{6, 0}, *bm);
     },
     {{0x700C01C0, 0, 0, 0x10000 | 13}, {0x700C01C0, 0, 800, 0x10000 | 13}}},
    // Oldest interface: sizes minus one; moving one pixel right on the same lines runs right to
    // left with the addresses of the rightmost pixels.
    {"ScreenCopy1_OnePixelRight",
     12,
     0,
     1,
     [](std::unique_ptr<HostBitmap>&) {
         // Source pixels 10 to 19 and target pixels 11 to 20 overlap, so the copy starts at 19 and
         // 20. The 10 x 3 size is stored as 9 and 2.
         return copy(RECTL{11, 0, 21, 3}, POINTL{10, 0});
     },
     {{0x000C0102, 19, 20, (2u << 16) | 9}}},
    {"ScreenCopy1_DownLeft",
     12,
     0,
     2,
     [](std::unique_ptr<HostBitmap>&) {
         return copy(RECTL{10, 2, 20, 5}, POINTL{11, 0});
     },
     {{0x000C0211, 2 * 1600 + 22, 4 * 1600 + 20, (2u << 16) | 9}}},
    {"SolidFill1_10x3",
     12,
     0,
     1,
     [](std::unique_ptr<HostBitmap>&) {
         return fill(RECTL{5, 7, 15, 10}, 0xF0, 0x33);
     },
     {{0x000C0160, kScratch, 7 * 800 + 5, (2u << 16) | 9}}},
};

class EngineCommands : public ::testing::TestWithParam<CommandRow> {};

// Compares count, order and fields of the commands but no pixels, so a routine that draws
// correctly with a different split still fails here.
TEST_P(EngineCommands, WritesTheDocumentedCommands) {
    const CommandRow& row = GetParam();
    Rig rig(row.chipIndex, row.revision, row.cjPixel, screenFor(row.cjPixel, row.cxVisible, 100));
    std::unique_ptr<HostBitmap> bm;
    Blt b = row.make(bm);
    Commands c = run(rig, b);
    // A fatal check, since the loop uses one index for both lists.
    ASSERT_EQ(c.size(), row.commands.size()) << describe(b);
    for (size_t i = 0; i < c.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& want = row.commands[i];
        EXPECT_EQ(c[i].command, want[0]) << std::hex << c[i].command;
        // The scratch area is the last 2048 bytes of video memory, so its offset is known only
        // once the rig exists.
        const uint32_t src = want[1] == kScratch ? rig.pdev()->cjVideoMemory - 2048 : want[1];
        if (want[1] != kAny) {
            EXPECT_EQ(c[i].src, src);
        }
        EXPECT_EQ(c[i].dst, want[2]);
        EXPECT_EQ(c[i].size, want[3]) << std::hex << c[i].size;
    }
}

// The row names become test names, so they must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, EngineCommands, ::testing::ValuesIn(kCommandRows),
                         [](const ::testing::TestParamInfo<CommandRow>& param) {
                             return std::string(param.param.name);
                         });

TEST(EngineRegisters, MonoExpand3ChunksOfA700PixelRectangle) {
    // Every command of a taller rectangle: 640-pixel strip in chunks of 3, then 60 in 34.
    Rig rig(7, 0, 1, screenFor(1));
    auto bm = monoSource(0, 700, 40);
    Blt b = fromHost(Slot::MonoExpand, RECTL{0, 0, 700, 40}, POINTL{0, 0}, *bm);
    Commands c = run(rig, b);
    std::vector<uint32_t> sizes;
    for (const auto& cmd : c)
        sizes.push_back(cmd.size);
    std::vector<uint32_t> want;
    // Gives 13 chunks of 3 lines and a last one of 1, because 40 - 39 is 1. y stays below 40, so
    // the unsigned subtraction cannot wrap.
    for (uint32_t y = 0; y < 40; y += 3)
        want.push_back((std::min(3u, 40 - y) << 16) | 640);
    want.push_back((34u << 16) | 60);
    want.push_back((6u << 16) | 60);
    EXPECT_EQ(sizes, want);
}

// Traces the register writes because a command's recorded fields do not include the colour. The 4
// x 4 size is stored as 3 and 3.
TEST(EngineRegisters, SolidFill1SwapsTheBytesOfA16BitColour) {
    Rig rig(12, 0, 2, screenFor(2));
    rig.chip().setTracing(true);
    Blt b = fill(RECTL{0, 0, 4, 4}, 0xF0, 0x1234);
    run(rig, b);
    EXPECT_EQ(storesTo(rig, 0x0C), std::vector<uint32_t>{0x3412});
    EXPECT_EQ(storesTo(rig, 0x18), std::vector<uint32_t>{(3u << 16) | 3});
}

TEST(EngineRegisters, SolidFill1At24BppKeepsTheWholeColour) {
    Rig rig(12, 0, 3, screenFor(3));
    Blt b = fill(RECTL{2, 2, 9, 5}, 0xF0, 0xA1B2C3);
    // Snapshot taken before the driver draws, so bytes outside the rectangle are compared as well.
    std::vector<uint8_t> expected(rig.vram(), rig.vram() + rig.drawableBytes());
    ASSERT_TRUE(referenceBlt(b, Frame{expected.data(), 2400, 3, Surface{0, 0, 800, 600}}));
    run(rig, b);
    EXPECT_EQ(std::memcmp(rig.vram(), expected.data(), expected.size()), 0);
}

TEST(EngineRegisters, OnlyChipBBracketsTheScratchCopiesOfColourExpansion) {
    for (unsigned chipIndex : {2u, 5u}) {
        SCOPED_TRACE(chipIndex);
        Rig rig(chipIndex, 0, 2, screenFor(2));
        // Starts with the whole high nibble set, so the expected writes show it cleared (0x05) and
        // then only bits 4 and 5 set (0x35). The value is placed before tracing starts and is not
        // among the writes compared.
        rig.chip().setReg(chip::RegFile::GR, 0x10, 0xF5);
        rig.chip().setTracing(true);
        auto bm = monoSource(0, 9, 2);
        Blt b = fromHost(Slot::MonoExpand, RECTL{0, 0, 9, 2}, POINTL{0, 0}, *bm);
        run(rig, b);
        const auto gr10 = rig.chip().registerWrites(chip::RegFile::GR, 0x10);
        if (chipIndex == 2) {
            EXPECT_EQ(gr10, (std::vector<uint8_t>{0x05, 0x35}));
        } else {
            EXPECT_TRUE(gr10.empty());
        }
    }
}

// result is what the slot must return: 0 for drawn, -1 for declined. Several rows sit in pairs on
// either side of a limit, so moving a limit by one breaks one of them.
struct DeclineRow {
    const char* name;
    unsigned chipIndex, revision;
    ULONG cjPixel;
    Geometry geometry;
    Blt (*make)(std::unique_ptr<HostBitmap>&);
    LONG result;
};

const DeclineRow kDeclineRows[] = {
    {"HostToScreen3_24bpp_661px", 6, 17, 3, screenFor(3),
     [](std::unique_ptr<HostBitmap>& bm) {
         // 661 pixels are 1983 bytes, just over the 1980 that the command table shows being
         // accepted.
         bm = pixelSource(661, 2, 3);
         return fromHost(Slot::HostToScreen, RECTL{0, 0, 661, 2}, POINTL{0, 0}, *bm);
     },
     -1},
    {"HostToScreen2B_24bpp_800px", 2, 0, 3, screenFor(3),
     [](std::unique_ptr<HostBitmap>& bm) {
         bm = pixelSource(800, 2, 3);
         return fromHost(Slot::HostToScreen, RECTL{0, 0, 800, 2}, POINTL{0, 0}, *bm);
     },
     0},
    {"HostToScreen2C_24bpp_800px", 5, 0, 3, screenFor(3),
     [](std::unique_ptr<HostBitmap>& bm) {
         // The same 2400-byte rows that chip 2 accepts in the row above are declined on chip 5.
         bm = pixelSource(800, 2, 3);
         return fromHost(Slot::HostToScreen, RECTL{0, 0, 800, 2}, POINTL{0, 0}, *bm);
     },
     -1},
    {"HostToScreen2C_8bpp_1980px", 5, 0, 1, screenFor(1, 2100, 90),
     [](std::unique_ptr<HostBitmap>& bm) {
         // Exactly 1980 bytes: the limit itself is still accepted.
         bm = pixelSource(1980, 2, 1);
         return fromHost(Slot::HostToScreen, RECTL{0, 0, 1980, 2}, POINTL{0, 0}, *bm);
     },
     0},
    {"MonoExpand2B_24bpp", 2, 0, 3, screenFor(3),
     [](std::unique_ptr<HostBitmap>& bm) {
         bm = monoSource(0, 8, 1);
         return fromHost(Slot::MonoExpand, RECTL{0, 0, 8, 1}, POINTL{0, 0}, *bm);
     },
     -1},
    {"MonoExpand2C_24bpp", 5, 0, 3, screenFor(3),
     [](std::unique_ptr<HostBitmap>& bm) {
         bm = monoSource(0, 8, 1);
         return fromHost(Slot::MonoExpand, RECTL{0, 0, 8, 1}, POINTL{0, 0}, *bm);
     },
     -1},
    {"MonoExpand3Limited_Xor", 6, 16, 1, screenFor(1),
     [](std::unique_ptr<HostBitmap>& bm) {
         bm = monoSource(0, 8, 1);
         return fromHost(Slot::MonoExpand, RECTL{0, 0, 8, 1}, POINTL{0, 0}, *bm, 0x6666);
     },
     -1},
    {"MonoExpand3Limited_Transparent", 6, 16, 2, screenFor(2),
     [](std::unique_ptr<HostBitmap>& bm) {
         // The foreground ROP 0xCC is one this routine draws; the differing background byte alone
         // must not make it decline.
         bm = monoSource(0, 8, 1);
         return fromHost(Slot::MonoExpand, RECTL{0, 0, 8, 1}, POINTL{0, 0}, *bm, 0xCCAA);
     },
     0},
    {"HostToScreen3Limited_And", 6, 16, 1, screenFor(1),
     [](std::unique_ptr<HostBitmap>& bm) {
         // ROP 0x88 has code 8. On this chip revision only codes 0, 12 and 15 are drawn from a
         // host source.
         bm = pixelSource(8, 1, 1);
         return fromHost(Slot::HostToScreen, RECTL{0, 0, 8, 1}, POINTL{0, 0}, *bm, 0x8888);
     },
     -1},
    {"HostToScreen3Limited_Blackness", 6, 16, 1, screenFor(1),
     [](std::unique_ptr<HostBitmap>& bm) {
         bm = pixelSource(8, 1, 1);
         return fromHost(Slot::HostToScreen, RECTL{0, 0, 8, 1}, POINTL{0, 0}, *bm, 0x0000);
     },
     0},
    // Lines are staged in the 2048-byte scratch area at the end of video memory.
    {"HostToScreen1_2048Bytes", 12, 0, 1, screenFor(1, 2100, 90),
     [](std::unique_ptr<HostBitmap>& bm) {
         // Starts at x = 10 and ends at 2058, which is why the screen is 2100 wide. One line fills
         // the scratch area exactly; the next row is one byte too long.
         bm = pixelSource(2048, 2, 1);
         return fromHost(Slot::HostToScreen, RECTL{10, 0, 2058, 2}, POINTL{0, 0}, *bm);
     },
     0},
    {"HostToScreen1_2049Bytes", 12, 0, 1, screenFor(1, 2100, 90),
     [](std::unique_ptr<HostBitmap>& bm) {
         bm = pixelSource(2049, 2, 1);
         return fromHost(Slot::HostToScreen, RECTL{10, 0, 2059, 2}, POINTL{0, 0}, *bm);
     },
     -1},
};

class EngineDeclines : public ::testing::TestWithParam<DeclineRow> {};

TEST_P(EngineDeclines, DeclineExactlyWhereDocumented) {
    const DeclineRow& row = GetParam();
    Rig rig(row.chipIndex, row.revision, row.cjPixel, row.geometry);
    std::unique_ptr<HostBitmap> bm;
    Blt b = row.make(bm);
    // For a declined row this copy stays as it is, so the final comparison proves that nothing was
    // drawn. For an accepted row the reference draws into it.
    std::vector<uint8_t> expected(rig.vram(), rig.vram() + rig.drawableBytes());
    if (row.result == 0) {
        ASSERT_TRUE(
            referenceBlt(b, Frame{expected.data(), row.geometry.lDelta, row.cjPixel,
                                  Surface{0, 0, row.geometry.cxVisible, row.geometry.cyVisible}}));
    }
    rig.chip().setTracing(true);
    Commands c = run(rig, b, row.result);
    if (row.result != 0) {
        // Single-rectangle declines happen before anything reaches the engine.
        EXPECT_TRUE(c.empty());
        EXPECT_TRUE(rig.chip().blockWrites().empty());
    }
    EXPECT_EQ(std::memcmp(rig.vram(), expected.data(), expected.size()), 0);
    EXPECT_TRUE(rig.chip().checkGuards());
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineDeclines, ::testing::ValuesIn(kDeclineRows),
                         [](const ::testing::TestParamInfo<DeclineRow>& param) {
                             return std::string(param.param.name);
                         });

TEST(EngineRegisters, HostToScreen3DeclinesPartwayKeepingEarlierRectangles) {
    Rig rig(7, 0, 3, screenFor(3));
    auto bm = pixelSource(700, 4, 3);
    Blt b = fromHost(Slot::HostToScreen, RECTL{0, 0, 700, 4}, POINTL{0, 0}, *bm);
    // The first rectangle is 300 bytes wide and gets drawn; the second is 2100 bytes, over the
    // limit, and ends the call with -1. A result of -1 therefore does not mean that video memory
    // is unchanged.
    b.rects = {RECTL{0, 0, 100, 2}, RECTL{0, 2, 700, 4}};
    Commands c = run(rig, b, -1);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].size, (2u << 16) | 300);
}

TEST(EngineRegisters, MonoExpand2BReadsNoByteBeyondTheSourceBitmap) {
    // 3 bytes per row and the last row ends at an inaccessible page: padding the last 32-bit
    // value must not touch the byte after it, at either depth the routine serves.
    for (ULONG cj : {1u, 2u}) {
        SCOPED_TRACE(cj);
        Rig rig(2, 0, cj, screenFor(cj));
        auto bm = monoSource(6, 13, 3);
        // Guards the setup: with a stride of 4 the last 32-bit value would lie wholly inside the
        // bitmap and the test would prove nothing.
        ASSERT_EQ(bm->stride, 3);
        Blt b = fromHost(Slot::MonoExpand, RECTL{0, 0, 13, 3}, POINTL{6, 0}, *bm);
        std::vector<uint8_t> expected(rig.vram(), rig.vram() + rig.drawableBytes());
        ASSERT_TRUE(
            referenceBlt(b, Frame{expected.data(), 800 * LONG(cj), cj, Surface{0, 0, 800, 600}}));
        rig.chip().setTracing(true);
        run(rig, b);
        EXPECT_EQ(std::memcmp(rig.vram(), expected.data(), expected.size()), 0);
        if (cj == 1) {
            // One 32-bit value per line through the host data window.
            EXPECT_EQ(storesTo(rig, chip::block::kHostDataBegin).size(), 3u);
            // Source x 6 is written once as the bit offset for the whole rectangle, not once per
            // line.
            EXPECT_EQ(storesTo(rig, 0x20), std::vector<uint32_t>{6});
        }
    }
}

} // namespace
} // namespace hlv::engine_test
