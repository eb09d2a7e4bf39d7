// Scan-out: the RGB picture an output of the chip shows, composed from video memory and the
// registers the way the display hardware reads them.
//
// Built in stages so each can grow on its own:
//   1. a window: which part of video memory an output reads (start address, stride, depth,
//      size);
//   2. decoding that window to RGB (8 bpp through the DAC table scaled to 8 bits; 15/16 bpp as
//      5-5-5/5-6-5; 24 bpp as B, G, R bytes in memory);
//   3. composition on top (the hardware pointer, the overlay; later).
// Today the panel shows the primary picture from the panel start address, at the mode's size
// clipped to the panel; the panel stretch, pointer, overlay and second output come later.
#pragma once

#include <cstdint>

#include "host/chip/chip.h"
#include "host/platform/image.h"

namespace hlv::chip {

struct ScanWindow {
    uint32_t start = 0;  // byte offset in video memory of the top-left pixel
    uint32_t stride = 0; // bytes from one line to the next
    unsigned width = 0, height = 0;
    unsigned bitsPerPixel = 8; // 8, 15, 16 or 24
};

// The window the panel reads now: the mode's size (or the panel's, where smaller) from the
// panel start address.
ScanWindow panelWindow(const Chip& chip);

// Decodes a window of video memory. Bytes beyond the end of video memory read as 0, as a
// display reading past the aperture would show nothing useful; an unknown depth gives black.
platform::RgbImage decodeWindow(const Chip& chip, const ScanWindow& window);

// What the panel shows now.
platform::RgbImage scanOutPanel(const Chip& chip);

} // namespace hlv::chip
