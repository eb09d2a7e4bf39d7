/*
 * Works out where the pointer image sits in video memory and which display modes fit below it,
 * then describes those modes as platform records. The map comes first: its videoRamLength bounds
 * the filter over the fixed mode list, and the surviving modes become table entries. Both the
 * filter and the table builder keep the list's order, so an entry's position identifies the same
 * mode in either result. Nothing here keeps mutable state, so equal inputs give equal tables.
 */
#include "host/miniport/modes.h"

#include <algorithm>
#include <array>

namespace hlv::miniport {

// Indexes 2 to 4 share one family; 0 and anything above 9 end up as Unrecognised.
ChipFamily familyOf(unsigned chipIndex) {
    switch (chipIndex) {
    case 1:
        return ChipFamily::A;
    case 2:
    case 3:
    case 4:
        return ChipFamily::B;
    case 5:
        return ChipFamily::C;
    case 6:
        return ChipFamily::D;
    case 7:
        return ChipFamily::E;
    case 8:
        return ChipFamily::F;
    case 9:
        return ChipFamily::G;
    default:
        return ChipFamily::Unrecognised;
    }
}

MemoryMap memoryMapFor(unsigned /*chipIndex*/, uint32_t aperture) {
    MemoryMap map;
    map.aperture = aperture;
    // At least one unit, because units - 1 below is unsigned: an aperture under 16 KB would
    // otherwise wrap and select 0xFF.
    const uint32_t units = std::max<uint32_t>(aperture / 16384, 1);
    // The last 16 KB unit of the aperture, or the highest one the 8-bit register can name. CHIP_B's
    // driver programs the same value itself.
    map.gr85 = static_cast<uint8_t>(std::min<uint32_t>(units - 1, 0xFF));
    map.gr88 = kPointerGr88;
    // With a 2 MB aperture there are 128 units, so gr85 is 127 and the offset is 127 * 16384 +
    // 14336 = 2095104, exactly 2 KB below the top.
    map.pointerOffset = uint32_t{map.gr85} * 16384 + 0x3800;
    map.videoRamLength = map.pointerOffset;
    return map;
}

namespace {

// The 5-5-5 modes run at 75 Hz and the 5-6-5 modes at 60 Hz: the driver lists both as 16 bits per
// pixel, and the refresh rate is what tells them apart in a mode request.
constexpr std::array kModes = {
    ModeSpec{720, 400, 4, 70, false}, // 80x25 text
    ModeSpec{640, 480, 8, 60, true},   ModeSpec{640, 480, 8, 75, true},
    ModeSpec{640, 480, 16, 60, true},  ModeSpec{640, 480, 15, 75, true},
    ModeSpec{640, 480, 24, 60, true},  ModeSpec{640, 480, 32, 60, true}, // not for this driver
    ModeSpec{800, 600, 8, 60, true},   ModeSpec{800, 600, 8, 75, true},
    ModeSpec{800, 600, 16, 60, true},  ModeSpec{800, 600, 15, 75, true},
    ModeSpec{800, 600, 24, 60, true},  ModeSpec{1024, 768, 8, 60, true},
    ModeSpec{1024, 768, 8, 75, true},  ModeSpec{1024, 768, 16, 60, true},
    ModeSpec{1024, 768, 15, 75, true}, ModeSpec{1024, 768, 24, 60, true},
    ModeSpec{320, 200, 8, 60, true},   ModeSpec{320, 200, 16, 60, true},
    ModeSpec{320, 240, 8, 60, true},   ModeSpec{320, 240, 16, 60, true},
    ModeSpec{400, 300, 8, 60, true},   ModeSpec{400, 300, 16, 60, true},
    ModeSpec{512, 384, 8, 60, true},   ModeSpec{512, 384, 16, 60, true},
};

struct Millimetres {
    unsigned x, y;
};

// Physical size of the panel by panel size code; without a fixed panel, a 15-inch monitor.
Millimetres panelMillimetres(unsigned code) {
    static constexpr Millimetres kPanels[] = {
        {211, 158}, // 640x480, 10.4"
        {246, 184}, // 800x600, 12.1"
        {194, 116}, // 800x480, 8.9"
        {205, 96},  // 1024x480, 8.9"
        {287, 215}, // 1024x768, 14.1"
    };
    // Codes past the end of the table take the monitor size.
    if (code < std::size(kPanels)) return kPanels[code];
    return {300, 225};
}

unsigned bytesPerPixel(const ModeSpec& mode) {
    if (!mode.graphics) return 2; // character and attribute
    // Rounds up to whole bytes, so 15 bits take 2 bytes just as 16 do.
    return (mode.bitsPerPixel + 7) / 8;
}

struct Masks {
    uint32_t red, green, blue;
};

Masks masksOf(unsigned bitsPerPixel) {
    switch (bitsPerPixel) {
    case 15:
        return {0x7C00, 0x03E0, 0x001F};
    case 16:
        return {0xF800, 0x07E0, 0x001F};
    case 24:
    case 32:
        return {0xFF0000, 0x00FF00, 0x0000FF};
    default:
        return {0, 0, 0};
    }
}

bool fits(const ModeSpec& mode, const MemoryMap& map) {
    // For 1024x768 at 24 bits this is 3072 * 768 = 2359296 bytes, too much for a 2 MB aperture; at
    // 16 bits the 1572864 bytes fit.
    const uint64_t screen = uint64_t{strideOf(mode)} * mode.height;
    // The first test must stay in front: without it the unsigned subtraction would wrap for a tiny
    // map and let every mode through.
    return map.videoRamLength >= kScratchBytes && screen <= map.videoRamLength - kScratchBytes;
}

} // namespace

std::span<const ModeSpec> knownModes() {
    // The list has static storage, so the span stays valid for the whole run.
    return kModes;
}

uint32_t strideOf(const ModeSpec& mode) {
    // Divide before multiplying: 720 / 9 gives 80 cells, at 2 bytes each 160 bytes a line.
    if (!mode.graphics) return mode.width / 9 * 2; // 9-pixel character cells
    return mode.width * bytesPerPixel(mode);
}

unsigned dacBitsOf(const ModeSpec& mode, unsigned paletteDacBits) {
    // The text mode takes the palette width too, not only the 8-bit modes.
    return mode.graphics && mode.bitsPerPixel > 8 ? 8 : paletteDacBits;
}

std::vector<ModeSpec> fittingModes(const ModeTableConfig& config) {
    std::vector<ModeSpec> result;
    for (const ModeSpec& mode : kModes)
        if (fits(mode, config.map)) result.push_back(mode);
    return result;
}

std::vector<VIDEO_MODE_INFORMATION> buildModeTable(const ModeTableConfig& config) {
    std::vector<VIDEO_MODE_INFORMATION> table;
    const Millimetres mm = panelMillimetres(config.panelSizeCode);
    for (const ModeSpec& mode : fittingModes(config)) {
        VIDEO_MODE_INFORMATION info{};
        info.Length = sizeof(VIDEO_MODE_INFORMATION);
        // The size before the push is this entry's position. Indexes therefore have no gaps, but
        // the same mode can have another index under a smaller memory map.
        info.ModeIndex = static_cast<ULONG>(table.size());
        info.VisScreenWidth = mode.width;
        info.VisScreenHeight = mode.height;
        info.ScreenStride = strideOf(mode);
        info.NumberOfPlanes = 1;
        // Only the reported depth is folded to 16; the masks below still use the original 15, so
        // they stay 5-5-5.
        info.BitsPerPlane = mode.bitsPerPixel == 15 ? 16 : mode.bitsPerPixel;
        info.Frequency = mode.refreshHz;
        info.XMillimeter = mm.x;
        info.YMillimeter = mm.y;
        const unsigned dac = dacBitsOf(mode, config.dacBits);
        info.NumberRedBits = info.NumberGreenBits = info.NumberBlueBits = dac;
        const Masks masks = masksOf(mode.bitsPerPixel);
        info.RedMask = masks.red;
        info.GreenMask = masks.green;
        info.BlueMask = masks.blue;
        info.AttributeFlags = VIDEO_MODE_COLOR;
        if (mode.graphics) {
            info.AttributeFlags |= VIDEO_MODE_GRAPHICS;
            if (mode.bitsPerPixel == 8)
                info.AttributeFlags |= VIDEO_MODE_PALETTE_DRIVEN | VIDEO_MODE_MANAGED_PALETTE;
        }
        // The text stride counts character cells, so dividing it would give 80 rather than 720
        // pixels.
        info.VideoMemoryBitmapWidth =
            mode.graphics ? info.ScreenStride / bytesPerPixel(mode) : mode.width;
        // Whole lines up to the pointer image, scratch area included: 2095104 / 640 gives 3273 for
        // 640x480 at 8 bits.
        info.VideoMemoryBitmapHeight = config.map.videoRamLength / info.ScreenStride;
        info.DriverSpecificAttributeFlags = config.driverSpecificFlags;
        table.push_back(info);
    }
    return table;
}

} // namespace hlv::miniport
