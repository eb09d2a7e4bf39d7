// The overlay as an application sees it: what an output must show, composed from the overlay's
// rectangles, its source pixels and the destination key, not from any register.
//
// Rules it follows (what the chip's overlay is documented to do with what DirectDraw gives):
//   - Scaling: the source rectangle is fetched from the 8-byte boundary at or before its first
//     byte; destination column i of the window shows source column (i * sx) >> 12 and line j
//     source line (j * sy) >> 12, with sx = 4096 for a one-pixel-wide window and otherwise
//     ((source width - 1) * 4096) / (window width + 1) (integer division), sy likewise, and
//     neither above 0xFFFF (the chip shrinks 16:1 at most). The last source pixels are thus
//     never shown: the scaler keeps one ahead for its filter.
//   - An output shows the desktop from its view's top-left corner. Where the window starts left
//     of (above) the view, the picture starts at the view's edge from the source column
//     (c * sx) >> 12 rounded down to even (line (c * sy) >> 12), c being the pixels (lines) cut
//     off, and steps on from there. The window is cut at the view's edges.
//   - YUY2 through the chip's BT.601 conversion (host/chip/overlay.h), 5-6-5 widened to 8 bits.
//   - With the destination key on, the overlay shows only where the desktop pixel under it
//     equals the key (the pixel's value at the desktop's depth, the key masked to it).
// No panel expansion: an expanded panel's scaler steps per panel pixel, which is checked at the
// register level instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "host/platform/image.h"

namespace hlv::ddraw {

struct OverlayRect {
    long left = 0, top = 0, right = 0, bottom = 0; // exclusive right and bottom
};

struct OverlayPicture {
    // The source surface's pixels as the application wrote them, from its first line.
    std::span<const uint8_t> surface;
    uint32_t pitch = 0;
    bool yuy2 = true; // else 5-6-5
    OverlayRect source;
    OverlayRect dest; // desktop coordinates, the overlay position applied
    bool keyOn = false;
    uint32_t key = 0; // the destination key, in the desktop's pixel format
};

struct OutputScene {
    // What the output shows without the overlay, from its view's top-left corner (left, top in
    // desktop coordinates), and the desktop's raw pixel values there.
    platform::RgbImage desktop;
    long viewLeft = 0, viewTop = 0;
    unsigned desktopBits = 16; // 8, 15, 16 or 24
    std::function<uint32_t(unsigned x, unsigned y)> rawPixel; // view-relative
};

platform::RgbImage composeOverlayReference(const OutputScene& scene, const OverlayPicture& ovl);

} // namespace hlv::ddraw
