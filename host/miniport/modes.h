// The miniport model's memory map and mode table.
//
// Memory map (offsets from the start of video memory):
//
//   0 ................................ visible screen, then the driver's off-screen heap
//   videoRamLength - 2048 ............ the driver's engine scratch area (last 2 KB it is told of)
//   pointerOffset = videoRamLength ... the 2 KB hardware pointer image
//   pointerOffset + 2048 ... aperture  unused
//
// FrameBufferLength is the whole aperture; VideoRamLength (the driver's cjVideoMemory) stops
// where the pointer image starts, so the scratch area ends exactly where the pointer begins and
// the two never meet.
//
// Every chip family finds the pointer image its own way, and all of them must land on the same
// 2 KB:
//   - CHIP_B: the driver itself programs GR85 = FrameBufferLength / 16384 - 1, at most 0xFF, and
//     uses GR85 * 16384 + 0x3800;
//   - unrecognised chips: the same formula with GR85 as the miniport left it;
//   - CHIP_C: ((GR85 * 16) + GR88) * 1024 with GR85 and GR88 as the miniport left them;
//   - CHIP_D to CHIP_G: the pointer-memory request, which answers with the same address.
// With GR88 = 14 the two register formulas agree: (GR85 * 16 + 14) * 1024 = GR85 * 16384 +
// 0x3800. GR85 is chosen as the highest 16 KB unit the register can name, so the pointer sits in
// the top 2 KB of the aperture when the aperture is at most 4 MB. Above 4 MB the 8-bit GR85 cannot
// reach the top: the pointer sits 2 KB below 4 MB, and the reported video memory stops there (the
// map still holds, the memory above the pointer is simply not offered).
#pragma once

#include "ddi/video.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hlv::miniport {

inline constexpr uint32_t kScratchBytes = 2048;      // the driver's engine scratch area
inline constexpr uint32_t kPointerImageBytes = 2048; // one 64x64 two-plane pointer
inline constexpr uint8_t kPointerGr88 = 14;          // 14 KB = 0x3800

// Chip indexes as the chip information request reports them.
enum class ChipFamily { A, B, C, D, E, F, G, Unrecognised };
ChipFamily familyOf(unsigned chipIndex);

struct MemoryMap {
    uint32_t aperture = 0;       // FrameBufferLength: all of video memory
    uint32_t videoRamLength = 0; // VideoRamLength: what the driver may use
    uint32_t pointerOffset = 0;  // start of the 2 KB pointer image
    uint8_t gr85 = 0;            // presets the register formulas read
    uint8_t gr88 = kPointerGr88;

    uint32_t scratchOffset() const { return videoRamLength - kScratchBytes; }
};

// The map for a chip index and an aperture of at least 16 KB.
MemoryMap memoryMapFor(unsigned chipIndex, uint32_t aperture);

// One mode the miniport knows, before it is checked against video memory.
struct ModeSpec {
    unsigned width = 0, height = 0;
    // 4 (the text mode), 8, 15, 16, 24 or 32. 15 is reported with BitsPerPlane 16.
    unsigned bitsPerPixel = 8;
    unsigned refreshHz = 60;
    bool graphics = true;
};

// Every mode, in the order the miniport reports them: a text mode first (the driver must skip
// it), then 640x480, 800x600 and 1024x768 at 8 bits (60 and 75 Hz), 16 bits 5-6-5 (60 Hz),
// 15 bits 5-5-5 (75 Hz) and 24 bits (60 Hz), one 32-bit mode the driver must not use, and the
// small modes 320x200, 320x240, 400x300 and 512x384 at 8 and 16 bits (60 Hz).
std::span<const ModeSpec> knownModes();

struct ModeTableConfig {
    MemoryMap map;
    unsigned dacBits = 6;             // bits per gun in the palette (8-bpp) modes: 6 or 8
    uint32_t driverSpecificFlags = 0; // DriverSpecificAttributeFlags of every mode
    unsigned panelSizeCode = 1;       // for the millimetres
};

// Bytes from one line to the next for a mode.
uint32_t strideOf(const ModeSpec& mode);
// Bits per gun the DAC runs at in a mode: the configured width in palette modes, 8 in the
// direct-colour modes, where the table is a gamma ramp of 8-bit values.
unsigned dacBitsOf(const ModeSpec& mode, unsigned paletteDacBits);

// The known modes whose visible screen fits below the scratch area, as VIDEO_MODE_INFORMATION
// records with ModeIndex = position in the result.
std::vector<VIDEO_MODE_INFORMATION> buildModeTable(const ModeTableConfig& config);
// The ModeSpec each entry of buildModeTable() came from, in the same order.
std::vector<ModeSpec> fittingModes(const ModeTableConfig& config);

} // namespace hlv::miniport
