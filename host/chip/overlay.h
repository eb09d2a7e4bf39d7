// The video overlay: a window of each output's picture in which the chip shows, instead of the
// desktop, a scaled picture fetched from another part of video memory (YUY2 or 5-6-5 RGB),
// optionally only where the desktop pixel equals a key colour.
//
// The chip has the overlay twice, once per output, each with its own registers:
//
//   item            panel                          second output
//   control         GRB0 bit 0 on, bit 1 key on,   CRA8 bit 0 on, bit 1 key on,
//                   bit 5 RGB source (else YUY2)   bit 3 RGB source
//   window x        GRB2 x1 bits 0-7, GRB3 x2      CRAA, CRAB, CRA9
//                   bits 0-7, GRB1 bits 0-2 x1
//                   bits 8-10, bits 4-6 x2 8-10
//   window y        GRB5 y1, GRB6 y2, GRB4 high    CRAD, CRAE, CRAC
//   start address   GRB7 bits 16-23, GRB8 8-15,    CRAF, CRB0, CRB1
//                   GRB9 0-7
//   pitch           GRBA bits 8-15, GRBB 0-7       CRB2, CRB3
//   fetch count     GRBC                           CRB4
//   fetch threshold GRA4 bits 2-5 (stored only)    CRCA bits 2-5 (stored only)
//   steps           GRC0/GRC1 x bits 8-15/0-7,     CRB7, CRB8, CRB9, CRBA
//                   GRC2/GRC3 y
//   key bytes       GRC5, GRC6, GRC7               CRBC, CRBD, CRBE
//
// Meanings fixed here:
//   - Window: x1, y1 are the first column and line, x2, y2 the last, counted in desktop pixels
//     of the output's view (the part of the desktop its start address shows). While the panel
//     expands horizontally (GR25 bit 7, GR20 bit 1, a fixed panel) its scaler runs three pixels
//     behind the window logic, so the panel's last column is x2 - 3 then. The second output
//     never expands.
//   - Under panel expansion the window is expanded with the desktop (the picture pixels whose
//     desktop pixel lies in it), and the overlay is fetched per picture pixel: the steps are
//     per output pixel, so a driver divides them by the expansion ratio.
//   - Steps: source pixels (lines) advanced per output pixel (line), 4096 = 1:1. Picture column
//     i of the window (counted from its first column) shows source column (i * stepX) >> 12 of
//     the line (j * stepY) >> 12, j counted likewise.
//   - Chips of index 6 and later: start and pitch in bytes for each path; fetch count in 32-byte
//     units per line. Earlier chips (and chips of no known index) have one set of address
//     registers, the panel's, in 2-byte units, and GRB9 bit 0 is ignored (the start is always
//     4-byte aligned, a YUY2 pixel pair); their fetch count is in 16-byte units, one more than
//     the register holds. Source bytes beyond the fetch count of a line show black.
//   - YUY2: bytes Y0 U Y1 V for each pixel pair, pairs counted from the start address.
//     Converted with the integer BT.601 studio-range form (yuvToRgb below). 5-6-5: as the
//     desktop decodes it.
//   - Colour key: the desktop pixel under the overlay (its raw value in video memory, at the
//     output's depth) is split by the display depth code GR90 bits 0-2: 1 the 8-bit index three
//     times, 2 5-5-5 (R, G, B), 3 5-6-5 (R, G, B), 4 8-8-8 (R, G, B); any other code never
//     matches. The key bytes hold the same three components in that order, or in the reverse
//     order (B, G, R) on chips whose CR1A/CR1B read (0x83, 0x00) or (0x43, 0x03). With the key
//     on the overlay shows only where all three match; with it off, everywhere in the window.
//   - The overlay is drawn under the hardware pointer, inside the output's picture only.
#pragma once

#include <cstdint>

#include "host/chip/chip.h"
#include "host/chip/scanout.h"
#include "host/platform/image.h"

namespace hlv::chip {

namespace reg {
inline constexpr uint8_t kGrOverlayControl = 0xB0;
inline constexpr uint8_t kGrOverlayFetchParam = 0xA4;
inline constexpr uint8_t kGrDepthCode = 0x90;
inline constexpr uint8_t kCrOverlayControl = 0xA8;
inline constexpr uint8_t kCrOverlayFetchParam = 0xCA;
inline constexpr uint8_t kCrKeyOrderA = 0x1A;
inline constexpr uint8_t kCrKeyOrderB = 0x1B;
inline constexpr uint8_t kOverlayOnBit = 0x01;     // GRB0, CRA8
inline constexpr uint8_t kOverlayKeyBit = 0x02;    // GRB0, CRA8
inline constexpr uint8_t kGrOverlayRgbBit = 0x20;  // GRB0
inline constexpr uint8_t kCrOverlayRgbBit = 0x08;  // CRA8
} // namespace reg

// One path's registers, decoded.
struct OverlayRegisters {
    bool on = false;
    bool keyOn = false;
    bool rgb = false; // 5-6-5 source; else YUY2
    unsigned x1 = 0, x2 = 0, y1 = 0, y2 = 0; // as held (11 bits each)
    unsigned firstColumn = 0, endColumn = 0; // window columns [first, end) in view pixels
    unsigned firstLine = 0, endLine = 0;     // window lines [first, end)
    uint32_t start = 0;                      // byte offset in video memory
    uint32_t pitch = 0;                      // bytes
    uint32_t fetchBytes = 0;                 // per line
    uint32_t stepX = 0, stepY = 0;           // 4096 = 1:1
    uint8_t key[3] = {};                     // K0, K1, K2 as held
    bool keyBlueFirst = false;               // CR1A/CR1B byte order
    unsigned depthCode = 0;                  // GR90 bits 0-2
};
OverlayRegisters overlayRegisters(const Chip& chip, Output output);

// Integer BT.601 (studio range, Y 16-235, U/V 16-240 centred at 128):
//   C = Y - 16, D = U - 128, E = V - 128
//   R = clamp((298 C + 409 E + 128) >> 8)
//   G = clamp((298 C - 100 D - 208 E + 128) >> 8)
//   B = clamp((298 C + 516 D + 128) >> 8)
// with arithmetic shifts and clamping to 0-255.
platform::Rgb yuvToRgb(uint8_t y, uint8_t u, uint8_t v);

// Whether a raw desktop pixel matches the key bytes under a depth code and byte order.
bool keyMatches(uint32_t pixel, unsigned depthCode, bool blueFirst, const uint8_t key[3]);

// The second output's picture seen as geometry (no doubling, no expansion).
PanelGeometry secondOutputGeometry(const ScanWindow& window);

// Draws the output's overlay onto its picture (the desktop as the output shows it, before the
// pointer). `g` is how the picture maps to the desktop pixels it shows.
void composeOverlay(const Chip& chip, Output output, const PanelGeometry& g,
                    platform::RgbImage& picture);

} // namespace hlv::chip
