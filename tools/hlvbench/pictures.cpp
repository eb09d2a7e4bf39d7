/*
 * Reads a surface into a plain RGB image and compares two such images into a picture with the
 * differing pixels marked. surfaceImage decodes the raw pixels through the colour format it is
 * given. differenceImage works in two passes: the first marks or dims every pixel and counts the
 * marks, the second finds the box around the marks in the finished picture and frames it. Neither
 * keeps state between calls.
 */
#include "tools/hlvbench/pictures.h"

#include "host/gre/render_util.h"

#include <algorithm>

namespace hlv::bench {

platform::RgbImage surfaceImage(const SURFOBJ& so, const gre::ColorFormat& colour) {
    const unsigned w = unsigned(std::max<LONG>(so.sizlBitmap.cx, 0));
    const unsigned h = unsigned(std::max<LONG>(so.sizlBitmap.cy, 0));
    platform::RgbImage image(w, h);
    const int bits = gre::formatBits(so.iBitmapFormat);
    for (unsigned y = 0; y < h; ++y) {
        // lDelta is signed and pvScan0 is the top row, so a bottom-up bitmap walks to lower
        // addresses; y becomes ptrdiff_t first, to keep the product signed.
        const auto* row = static_cast<const uint8_t*>(so.pvScan0) + ptrdiff_t(y) * so.lDelta;
        for (unsigned x = 0; x < w; ++x) {
            const ULONG rgb = colour.toRgb(gre::readPixelAt(bits, row, LONG(x)));
            // Engine colours hold red in the low byte, so 0x0000FF is pure red.
            image.set(
                x, y,
                {uint8_t(rgb & 0xFF), uint8_t((rgb >> 8) & 0xFF), uint8_t((rgb >> 16) & 0xFF)});
        }
    }
    return image;
}

platform::RgbImage differenceImage(const platform::RgbImage& expected,
                                   const platform::RgbImage& actual, uint64_t* count) {
    const unsigned w = std::max(expected.width, actual.width);
    const unsigned h = std::max(expected.height, actual.height);
    platform::RgbImage out(w, h);
    uint64_t n = 0;
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            const bool inExpected = x < expected.width && y < expected.height;
            const bool inActual = x < actual.width && y < actual.height;
            if (!inExpected || !inActual || expected.at(x, y) != actual.at(x, y)) {
                out.set(x, y, kDifferenceMark);
                ++n;
                continue;
            }
            // A quarter of the brightness over dark grey: the marks stand out on any picture.
            const platform::Rgb c = actual.at(x, y);
            out.set(x, y, {uint8_t(32 + c.r / 4), uint8_t(32 + c.g / 4), uint8_t(32 + c.b / 4)});
        }
    }
    // A frame three pixels outside the differences, so that a single pixel is found at a glance.
    unsigned left = w, top = h, right = 0, bottom = 0;
    // The marks can be searched for in the output itself: a dimmed channel reaches at most 32 +
    // 255 / 4 = 95, so no dimmed pixel equals the mark.
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            if (out.at(x, y) == kDifferenceMark) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    if (n != 0) {
        // Signed, because a difference in column 0 puts the frame at -3; mark() then drops what
        // lies outside the picture.
        const long l = long(left) - 3, t = long(top) - 3, r = long(right) + 3, b = long(bottom) + 3;
        auto mark = [&](long x, long y) {
            if (x < 0 || y < 0 || x >= long(w) || y >= long(h)) return;
            if (out.at(unsigned(x), unsigned(y)) != kDifferenceMark)
                out.set(unsigned(x), unsigned(y), kFrameMark);
        };
        for (long x = l; x <= r; ++x) {
            mark(x, t);
            mark(x, b);
        }
        for (long y = t; y <= b; ++y) {
            mark(l, y);
            mark(r, y);
        }
    }
    if (count != nullptr) *count = n;
    return out;
}

} // namespace hlv::bench
