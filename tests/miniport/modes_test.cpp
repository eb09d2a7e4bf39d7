// The miniport's mode table and memory map, per chip configuration.
#include "host/miniport/miniport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace hlv::miniport {
namespace {

// Builds a clock, a chip and the miniport on top of it for one chip index and memory size, then
// checks the mode list and memory map that the miniport derives from them. The parameterised test
// states rules for a grid of configurations, and the plain tests pin concrete modes, colour
// formats and the place of the pointer image. Both helper functions judge a mode by its record
// alone, so the loops can skip what the driver would filter out. A new Board is built for each
// configuration, so nothing carries over.
struct Board {
    explicit Board(unsigned chipIndex, size_t memory, MiniportConfig config = {})
        : chip(chip::ChipConfig{chipIndex, 17, memory, 1, 0}, clock), miniport(chip, config) {}
    // The order of these members matters: chip is built from clock and miniport from chip, and C++
    // constructs members in declaration order, whatever the initialiser list says.
    platform::Clock clock;
    chip::Chip chip;
    Miniport miniport;
};

// 15-bit and 16-bit modes both report BitsPerPlane 16, so the green mask tells them apart: 0x03E0
// is five bits of green (5-5-5), 0x07E0 is six (5-6-5).
unsigned depthOf(const VIDEO_MODE_INFORMATION& mode) {
    if (mode.BitsPerPlane == 16 && mode.GreenMask == 0x03E0) return 15;
    return mode.BitsPerPlane;
}

bool usableByDriver(const VIDEO_MODE_INFORMATION& mode) {
    return mode.NumberOfPlanes == 1 && (mode.AttributeFlags & VIDEO_MODE_GRAPHICS) != 0 &&
           (mode.BitsPerPlane == 8 || mode.BitsPerPlane == 16 || mode.BitsPerPlane == 24);
}

constexpr size_t KB = 1024, MB = 1024 * 1024;

// The parameter is the chip index and the memory size in bytes. The plain TEST cases below share
// this name but not the fixture, so they take no parameter.
class ModeTable : public ::testing::TestWithParam<std::tuple<unsigned, size_t>> {};

// Whatever the chip and memory: every mode fits below the scratch area, the derived bitmap
// sizes agree with the memory reported, and the driver can pick every usable mode by the fields
// of a DEVMODEW alone (it takes the first match).
TEST_P(ModeTable, FitsMemoryAndEveryUsableModeIsSelectable) {
    const auto [chipIndex, memory] = GetParam();
    Board board(chipIndex, memory);
    const MemoryMap& map = board.miniport.memoryMap();
    const auto& modes = board.miniport.modes();
    ASSERT_FALSE(modes.empty());

    std::set<std::tuple<ULONG, ULONG, ULONG, ULONG>> requests;
    for (size_t i = 0; i < modes.size(); ++i) {
        const VIDEO_MODE_INFORMATION& mode = modes[i];
        SCOPED_TRACE("mode " + std::to_string(i));
        // The index must equal the position, because what findMode returns is used below to index
        // this same list.
        EXPECT_EQ(mode.ModeIndex, i);
        EXPECT_EQ(mode.Length, sizeof(VIDEO_MODE_INFORMATION));
        EXPECT_LE(uint64_t{mode.ScreenStride} * mode.VisScreenHeight,
                  map.videoRamLength - kScratchBytes);
        EXPECT_EQ(mode.VideoMemoryBitmapHeight, map.videoRamLength / mode.ScreenStride);
        if (!usableByDriver(mode)) continue;
        const unsigned bytes = mode.BitsPerPlane / 8;
        EXPECT_EQ(mode.ScreenStride, mode.VisScreenWidth * bytes);
        EXPECT_EQ(mode.VideoMemoryBitmapWidth * bytes, mode.ScreenStride);
        // The driver's heap runs to line cyVram over the whole bitmap width: it must stay below
        // the scratch area too.
        const uint64_t cyVram =
            (map.videoRamLength - kScratchBytes) / (bytes * mode.VideoMemoryBitmapWidth);
        // If 4192256 bytes are reported and the stride is 2048, cyVram is (4192256 - 2048) / 2048
        // = 2046 and the heap ends at 4190208, exactly where the scratch area starts. Touching it
        // is allowed, overlapping is not.
        EXPECT_LE(cyVram * mode.ScreenStride, map.scratchOffset());
        // emplace gives false for a tuple already in the set. A 15-bit mode counts as 16 bits
        // here, so it can stand beside a 16-bit mode of the same size only at another frequency,
        // as 1024x768 does with 75 and 60 Hz.
        EXPECT_TRUE(requests
                        .emplace(mode.VisScreenWidth, mode.VisScreenHeight,
                                 mode.NumberOfPlanes * mode.BitsPerPlane, mode.Frequency)
                        .second)
            << "two usable modes answer the same request";
    }
}

INSTANTIATE_TEST_SUITE_P(Configurations, ModeTable,
                         ::testing::Combine(::testing::Values(0u, 2u, 5u, 6u, 9u, 10u),
                                            ::testing::Values(512 * KB, 1 * MB, 2 * MB, 4 * MB,
                                                              6 * MB, 8 * MB)));

// Which modes a memory size offers, and the modes the driver must filter out.
TEST(ModeTable, OffersWhatFitsAndTheModesToFilter) {
    // The sizes sit on either side of what fits. 1024x768 at 24 bits needs 2359296 bytes, more
    // than the 2097152 of 2 MB, while 800x600 at 16 bits needs 960000 and fits into 1 MB even with
    // the scratch area taken off.
    struct Case {
        size_t memory;
        unsigned width, height, depth, hz;
        bool offered;
    } cases[] = {
        {4 * MB, 1024, 768, 24, 60, true},  {4 * MB, 1024, 768, 15, 75, true},
        {4 * MB, 320, 200, 8, 60, true},    {4 * MB, 512, 384, 16, 60, true},
        {2 * MB, 1024, 768, 24, 60, false}, {2 * MB, 1024, 768, 16, 60, true},
        {1 * MB, 1024, 768, 16, 60, false}, {1 * MB, 1024, 768, 8, 60, true},
        {1 * MB, 800, 600, 16, 60, true},   {1 * MB, 800, 600, 24, 60, false},
        {512 * KB, 640, 480, 8, 60, true},  {512 * KB, 640, 480, 16, 60, false},
        {4 * MB, 640, 480, 32, 60, true},   {1 * MB, 640, 480, 32, 60, false},
    };
    for (const Case& c : cases) {
        Board board(6, c.memory);
        EXPECT_EQ(board.miniport.findMode(c.width, c.height, c.depth, c.hz).has_value(), c.offered)
            << c.width << "x" << c.height << "x" << c.depth << "@" << c.hz << " in "
            << c.memory / KB << " KB";
    }

    Board board(6, 4 * MB);
    const auto& modes = board.miniport.modes();
    const VIDEO_MODE_INFORMATION& text = modes.front();
    EXPECT_EQ(text.AttributeFlags & VIDEO_MODE_GRAPHICS, 0u);
    const auto deep = board.miniport.findMode(640, 480, 32, 60);
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(modes[*deep].BitsPerPlane, 32u);
    EXPECT_FALSE(usableByDriver(modes[*deep]));
}

// Colour masks, DAC widths and attribute flags per depth, for both DAC widths.
TEST(ModeTable, ColourFormatsFollowTheDepthAndDacWidth) {
    for (unsigned dacBits : {6u, 8u}) {
        MiniportConfig config;
        config.dacBits = dacBits;
        config.driverSpecificFlags = 0x200000;
        Board board(6, 4 * MB, config);
        for (const VIDEO_MODE_INFORMATION& mode : board.miniport.modes()) {
            if (!usableByDriver(mode)) continue;
            SCOPED_TRACE(std::to_string(mode.VisScreenWidth) + "x" + std::to_string(depthOf(mode)));
            EXPECT_EQ(mode.DriverSpecificAttributeFlags, 0x200000u);
            EXPECT_EQ(mode.XMillimeter, 246u); // the 12.1" panel of size code 1
            switch (depthOf(mode)) {
            case 8:
                EXPECT_EQ(mode.NumberRedBits, dacBits);
                EXPECT_EQ(mode.RedMask | mode.GreenMask | mode.BlueMask, 0u);
                EXPECT_NE(mode.AttributeFlags & VIDEO_MODE_PALETTE_DRIVEN, 0u);
                break;
            case 15:
                EXPECT_EQ(mode.BitsPerPlane, 16u);
                EXPECT_EQ(mode.RedMask, 0x7C00u);
                EXPECT_EQ(mode.BlueMask, 0x001Fu);
                // The colour bits stay at 8 here even when the DAC is 6 bits wide; the 8-bit
                // palette modes above follow the DAC instead.
                EXPECT_EQ(mode.NumberRedBits, 8u);
                break;
            case 16:
                EXPECT_EQ(mode.RedMask, 0xF800u);
                EXPECT_EQ(mode.GreenMask, 0x07E0u);
                break;
            case 24:
                EXPECT_EQ(mode.RedMask, 0xFF0000u);
                EXPECT_EQ(mode.BlueMask, 0x0000FFu);
                EXPECT_EQ(mode.AttributeFlags & VIDEO_MODE_PALETTE_DRIVEN, 0u);
                break;
            default:
                // The filter lets through depths 8, 15, 16 and 24 alone, so this is reached only
                // if usableByDriver is widened without adding the expected format here.
                ADD_FAILURE() << "unexpected depth";
            }
        }
    }
}

// The scratch area (the last 2 KB of the memory reported) never meets the pointer image, and
// every chip family finds the pointer at the same place, each its own way: CHIP_B from GR85 as
// the driver programs it, unrecognised chips from the GR85 preset, CHIP_C from GR85 and GR88,
// CHIP_D and later from the pointer-memory request.
TEST(MemoryMap, ScratchAreaNeverMeetsThePointerImageOnAnyChip) {
    for (unsigned chipIndex = 0; chipIndex <= 10; ++chipIndex) {
        for (size_t memory :
             {256 * KB, 1 * MB, 1 * MB + 8 * KB, 2 * MB, 3 * MB, 4 * MB, 6 * MB, 8 * MB, 16 * MB}) {
            SCOPED_TRACE("chip " + std::to_string(chipIndex) + ", " + std::to_string(memory / KB) +
                         " KB");
            Board board(chipIndex, memory);
            Miniport& mp = board.miniport;

            VIDEO_MEMORY request{};
            VIDEO_MEMORY_INFORMATION info{};
            DWORD returned = 0;
            ASSERT_EQ(mp.call(IOCTL_VIDEO_MAP_VIDEO_MEMORY, &request, sizeof request, &info,
                              sizeof info, &returned),
                      kSuccess);
            auto* vram = static_cast<uint8_t*>(info.FrameBufferBase);
            EXPECT_EQ(info.FrameBufferLength, memory);

            uint64_t pointer = 0;
            const uint8_t gr85 = board.chip.reg(chip::RegFile::GR, 0x85);
            const uint8_t gr88 = board.chip.reg(chip::RegFile::GR, 0x88);
            switch (familyOf(chipIndex)) {
            case ChipFamily::B: {
                // The last whole 16 KB block, capped because GR85 holds 8 bits. 1 MB gives 64 - 1
                // = 63 and a pointer at 63 * 16384 + 0x3800 = 1046528; the extra 8 KB of the next
                // size changes nothing. From 4 MB up the value stays 255, so the pointer stays at
                // 4192256.
                const auto programmed =
                    std::min<uint64_t>(info.FrameBufferLength / 16384 - 1, 0xFF);
                pointer = uint64_t{programmed} * 16384 + 0x3800;
                break;
            }
            case ChipFamily::C:
                // GR85 counts 16 KB blocks and GR88 single KB within them: 63 and 14 would give
                // 1022 KB, the same 1046528 as above.
                pointer = (uint64_t{gr85} * 16 + gr88) * 1024;
                break;
            case ChipFamily::Unrecognised:
            case ChipFamily::A:
                pointer = uint64_t{gr85} * 16384 + 0x3800;
                break;
            default: {
                HLV_POINTER_MEMORY reply{};
                ASSERT_EQ(
                    mp.call(IOCTL_HLV_POINTER_MEMORY, nullptr, 0, &reply, sizeof reply, &returned),
                    kSuccess);
                // The reply is an address in the mapped view, so the base from the map call must
                // be known before it can become an offset.
                pointer = static_cast<uint64_t>(static_cast<uint8_t*>(reply.pvPointerImage) - vram);
                break;
            }
            }
            const uint64_t scratch = uint64_t{info.VideoRamLength} - kScratchBytes;
            // Had the length been smaller, the unsigned subtraction above would have wrapped to a
            // huge offset, which could slip through the overlap check below.
            EXPECT_GE(info.VideoRamLength, kScratchBytes);
            EXPECT_LE(pointer + kPointerImageBytes, info.FrameBufferLength);
            EXPECT_TRUE(scratch + kScratchBytes <= pointer ||
                        pointer + kPointerImageBytes <= scratch)
                << "scratch at " << scratch << ", pointer at " << pointer;
            EXPECT_EQ(pointer, mp.memoryMap().pointerOffset);
        }
    }
}

} // namespace
} // namespace hlv::miniport
