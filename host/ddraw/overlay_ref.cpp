/*
 * Computes the expected output image in plain software: it copies the desktop, clips the overlay
 * window to the view, then maps each remaining window pixel back to a source pixel in 20.12 fixed
 * point and converts it to RGB. Pixels that fail the key test, and scenes with an empty rectangle,
 * keep the desktop.
 */
#include "host/ddraw/overlay_ref.h"

#include "host/chip/overlay.h"

#include <algorithm>

namespace hlv::ddraw {

namespace {

int64_t stepFor(long source, long dest) {
    if (dest == 1) return 4096;
    return std::min<int64_t>((int64_t{source} * 4096 - 4096) / (dest + 1), 0xFFFF);
}

// Repeats the top bits in the freed low bits so that full scale stays full scale: 5-bit 31 gives
// 248 | 7 = 255, and 16 gives 128 | 4 = 132.
uint8_t widen(unsigned value, unsigned bits) {
    return static_cast<uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

uint32_t keyMask(unsigned bits) {
    switch (bits) {
    case 8:
        return 0xFF;
    case 15:
        return 0x7FFF;
    case 16:
        return 0xFFFF;
    default:
        return 0xFFFFFF;
    }
}

} // namespace

platform::RgbImage composeOverlayReference(const OutputScene& scene, const OverlayPicture& ovl) {
    platform::RgbImage out = scene.desktop;
    const long cxSrc = ovl.source.right - ovl.source.left;
    const long cySrc = ovl.source.bottom - ovl.source.top;
    const long cxDst = ovl.dest.right - ovl.dest.left;
    const long cyDst = ovl.dest.bottom - ovl.dest.top;
    if (cxSrc <= 0 || cySrc <= 0 || cxDst <= 0 || cyDst <= 0) return out;
    const int64_t sx = stepFor(cxSrc, cxDst), sy = stepFor(cySrc, cyDst);

    const uint64_t firstByte =
        (uint64_t(ovl.source.left) * 2 + uint64_t(ovl.source.top) * ovl.pitch) & ~uint64_t{7};

    // The window in view coordinates, and where its visible part starts in the source.
    long left = ovl.dest.left - scene.viewLeft, top = ovl.dest.top - scene.viewTop;
    // Taken before left and top are clamped to 0, or the window would grow by the part cut off.
    long right = left + cxDst, bottom = top + cyDst;
    int64_t column0 = 0, line0 = 0;
    if (left < 0) {
        // With sx 2048 and 7 pixels cut off, the source column is 3, rounded down to 2.
        column0 = ((-left * sx) >> 12) & ~int64_t{1};
        left = 0;
    }
    if (top < 0) {
        line0 = (-top * sy) >> 12;
        top = 0;
    }
    right = std::min<long>(right, long(out.width));
    bottom = std::min<long>(bottom, long(out.height));
    const uint32_t mask = keyMask(scene.desktopBits);

    const auto byteAt = [&](uint64_t at) -> uint8_t {
        return at < ovl.surface.size() ? ovl.surface[at] : 0;
    };
    for (long y = top; y < bottom; ++y) {
        const uint64_t line = uint64_t(line0 + (((y - top) * sy) >> 12));
        for (long x = left; x < right; ++x) {
            if (ovl.keyOn && (scene.rawPixel(unsigned(x), unsigned(y)) & mask) != (ovl.key & mask))
                continue;
            const uint64_t column = uint64_t(column0 + (((x - left) * sx) >> 12));
            const uint64_t at = firstByte + line * ovl.pitch + column * 2;
            platform::Rgb c;
            if (ovl.yuy2) {
                const uint64_t pair = at & ~uint64_t{3};
                const uint8_t luma = byteAt(column % 2 ? pair + 2 : pair);
                c = chip::yuvToRgb(luma, byteAt(pair + 1), byteAt(pair + 3));
            } else {
                const unsigned v = byteAt(at) | byteAt(at + 1) << 8;
                c = {widen(v >> 11 & 31, 5), widen(v >> 5 & 63, 6), widen(v & 31, 5)};
            }
            out.set(unsigned(x), unsigned(y), c);
        }
    }
    return out;
}

} // namespace hlv::ddraw
