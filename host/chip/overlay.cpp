/*
 * Paints the chip's video overlay window over a picture of one output. The registers of the chosen
 * path are first decoded into byte addresses, fixed-point steps and a window with exclusive ends,
 * which hides the differences between chip indexes. The window is then mapped from desktop to
 * picture coordinates through the output's geometry, and each covered pixel is optionally tested
 * against the colour key, fetched from video memory and converted to RGB. The chip is only read;
 * the result goes into the caller's picture.
 */
#include "host/chip/overlay.h"

#include <algorithm>
#include <vector>

namespace hlv::chip {

namespace {

// Chip indexes 6-9 have a set of address registers per path, in bytes.
bool byteAddressed(const Chip& chip) {
    const unsigned index = chip.config().chipIndex;
    return index >= 6 && index <= 9;
}

// Register indexes, not values. For multi-byte fields the first index is given: start spans three
// registers, pitch two, step four and key three. Start, pitch and fetch are used for
// byte-addressed chips alone.
struct PathRegisters {
    RegFile file;
    uint8_t control, windowXHigh, x1, x2, windowYHigh, y1, y2;
    uint8_t start, pitch, fetch, step, key;
};
constexpr PathRegisters kPanelPath{RegFile::GR, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5,
                                   0xB6,        0xB7, 0xBA, 0xBC, 0xC0, 0xC5};
constexpr PathRegisters kSecondPath{RegFile::CR, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD,
                                    0xAE,        0xAF, 0xB2, 0xB4, 0xB7, 0xBC};

uint8_t clampByte(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Copies the top bits into the freed low bits so that full scale stays full scale: 5-bit 31
// becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132. Needs bits in 4-8, or a shift count goes
// out of range.
uint8_t widen(unsigned value, unsigned bits) {
    return static_cast<uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

// Little-endian. Bytes past the end of video memory read as 0, so register values that point
// outside cannot cause a read out of bounds.
uint32_t rawPixel(std::span<const uint8_t> vram, uint64_t at, unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i)
        if (at + i < vram.size()) v |= uint32_t{vram[at + i]} << (8 * i);
    return v;
}

bool horizontalExpansion(const Chip& chip) {
    return (chip.reg(RegFile::GR, reg::kGrExpansion) & reg::kExpandHorizontalBit) &&
           (chip.reg(RegFile::GR, reg::kGrPanel) & reg::kPanelOnBit) &&
           chip.panelSize().width != 0;
}

// First picture index whose desktop index (by `toDesktop`) is at least `desktop`, searching
// [0, limit); limit if none.
template <typename F> unsigned firstAtLeast(unsigned desktop, unsigned limit, F toDesktop) {
    // Bisection needs toDesktop never to decrease. On a picture scaled up twofold, index / 2,
    // desktop column 5 is first reached at index 10.
    unsigned lo = 0, hi = limit;
    while (lo < hi) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (toDesktop(mid) >= desktop)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

} // namespace

OverlayRegisters overlayRegisters(const Chip& chip, Output output) {
    const PathRegisters& p = output == Output::Second ? kSecondPath : kPanelPath;
    const auto r = [&](uint8_t index) { return unsigned{chip.reg(p.file, index)}; };
    OverlayRegisters o;
    const unsigned control = r(p.control);
    o.on = (control & reg::kOverlayOnBit) != 0;
    o.keyOn = (control & reg::kOverlayKeyBit) != 0;
    o.rgb = (control & (output == Output::Second ? reg::kCrOverlayRgbBit
                                                 : reg::kGrOverlayRgbBit)) != 0;
    // The high register is shared: bits 2-0 extend the first edge and bits 6-4 the second. High
    // 0x21 with low bytes 0x40 and 0x80 gives 320 and 640.
    o.x1 = r(p.x1) | (r(p.windowXHigh) & 7) << 8;
    o.x2 = r(p.x2) | (r(p.windowXHigh) >> 4 & 7) << 8;
    o.y1 = r(p.y1) | (r(p.windowYHigh) & 7) << 8;
    o.y2 = r(p.y2) | (r(p.windowYHigh) >> 4 & 7) << 8;
    o.firstColumn = o.x1;
    // With expansion on, the exclusive end is x2 - 2 instead of x2 + 1. The test against 2 stops
    // the unsigned subtraction from wrapping to a huge column.
    if (output == Output::Panel && horizontalExpansion(chip))
        o.endColumn = o.x2 >= 2 ? o.x2 - 2 : 0;
    else
        o.endColumn = o.x2 + 1;
    o.firstLine = o.y1;
    o.endLine = o.y2 + 1;

    if (byteAddressed(chip)) {
        o.start = r(p.start) << 16 | r(p.start + 1) << 8 | r(p.start + 2);
        o.pitch = r(p.pitch) << 8 | r(p.pitch + 1);
        o.fetchBytes = r(p.fetch) * 32;
    } else {
        // One set of address registers, the panel's, for either path.
        const auto g = [&](uint8_t index) { return unsigned{chip.reg(RegFile::GR, index)}; };
        // These registers count 2-byte units, so start and pitch are doubled to bytes. Clearing
        // the lowest bit first makes the start a multiple of 4.
        o.start = (g(0xB7) << 16 | g(0xB8) << 8 | (g(0xB9) & 0xFE)) * 2;
        o.pitch = (g(0xBA) << 8 | g(0xBB)) * 2;
        o.fetchBytes = (g(0xBC) + 1) * 16;
    }
    // Steps have 12 fraction bits, as the shifts in composeOverlay show: 0x1000 is one source
    // pixel per picture pixel, 0x0800 doubles the size.
    o.stepX = r(p.step) << 8 | r(p.step + 1);
    o.stepY = r(p.step + 2) << 8 | r(p.step + 3);
    for (unsigned i = 0; i < 3; ++i)
        o.key[i] = static_cast<uint8_t>(r(p.key + i));
    const uint8_t a = chip.reg(RegFile::CR, reg::kCrKeyOrderA);
    const uint8_t b = chip.reg(RegFile::CR, reg::kCrKeyOrderB);
    o.keyBlueFirst = (a == 0x83 && b == 0x00) || (a == 0x43 && b == 0x03);
    o.depthCode = chip.reg(RegFile::GR, reg::kGrDepthCode) & 7;
    return o;
}

// Integer arithmetic scaled by 256, with 128 added to round. Luma 16 with neutral chroma of 128
// gives 0 and luma 235 gives 255; stronger chroma can leave 0-255, hence the clamps.
platform::Rgb yuvToRgb(uint8_t y, uint8_t u, uint8_t v) {
    const int c = int{y} - 16, d = int{u} - 128, e = int{v} - 128;
    return {clampByte((298 * c + 409 * e + 128) >> 8),
            clampByte((298 * c - 100 * d - 208 * e + 128) >> 8),
            clampByte((298 * c + 516 * d + 128) >> 8)};
}

// Components are compared at their own width, without widening, so a 5-bit component can match key
// values 0-31 only. An unknown depth code never matches, which hides a keyed overlay completely.
bool keyMatches(uint32_t pixel, unsigned depthCode, bool blueFirst, const uint8_t key[3]) {
    unsigned c[3];
    switch (depthCode) {
    case 1:
        c[0] = c[1] = c[2] = pixel & 0xFF;
        break;
    case 2:
        c[0] = pixel >> 10 & 0x1F, c[1] = pixel >> 5 & 0x1F, c[2] = pixel & 0x1F;
        break;
    case 3:
        c[0] = pixel >> 11 & 0x1F, c[1] = pixel >> 5 & 0x3F, c[2] = pixel & 0x1F;
        break;
    case 4:
        c[0] = pixel >> 16 & 0xFF, c[1] = pixel >> 8 & 0xFF, c[2] = pixel & 0xFF;
        break;
    default:
        return false;
    }
    if (blueFirst) std::swap(c[0], c[2]);
    return c[0] == key[0] && c[1] == key[1] && c[2] == key[2];
}

PanelGeometry secondOutputGeometry(const ScanWindow& window) {
    PanelGeometry g;
    g.source = window;
    g.width = window.width;
    g.height = window.height;
    return g;
}

void composeOverlay(const Chip& chip, Output output, const PanelGeometry& g,
                    platform::RgbImage& picture) {
    const OverlayRegisters o = overlayRegisters(chip, output);
    if (!o.on) return;
    if (output == Output::Second && !chip.secondOutputOn()) return;
    const unsigned width = std::min(g.width, picture.width);
    const unsigned height = std::min(g.height, picture.height);
    const auto vram = chip.vram();

    // Picture columns and lines the window covers: those whose desktop pixel lies in it.
    const auto column = [&](unsigned x) { return g.sourceX(x); };
    const auto line = [&](unsigned y) { return g.sourceY(y); };
    const unsigned x0 = firstAtLeast(o.firstColumn, width, column);
    const unsigned xEnd = firstAtLeast(o.endColumn, width, column);
    const unsigned y0 = firstAtLeast(o.firstLine, height, line);
    const unsigned yEnd = firstAtLeast(o.endLine, height, line);
    // Also catches a window whose end lies before its start. Without this return, xEnd - x0 below
    // could wrap and ask for an enormous vector.
    if (x0 >= xEnd || y0 >= yEnd) return;

    const unsigned desktopBytes = (g.source.bitsPerPixel + 7) / 8;
    // Source columns are the same on every line, so they are worked out once. At step 0x0800, the
    // sixth column (offset 5) takes source pixel 2.
    std::vector<uint32_t> sourceColumn(xEnd - x0);
    for (unsigned x = x0; x < xEnd; ++x)
        sourceColumn[x - x0] = static_cast<uint32_t>((uint64_t{x - x0} * o.stepX) >> 12);

    for (unsigned y = y0; y < yEnd; ++y) {
        const uint64_t sourceLine = (uint64_t{y - y0} * o.stepY) >> 12;
        const uint64_t lineStart = o.start + sourceLine * o.pitch;
        const uint64_t desktopLine = g.source.start + uint64_t{g.sourceY(y)} * g.source.stride;
        for (unsigned x = x0; x < xEnd; ++x) {
            if (o.keyOn) {
                const uint32_t under =
                    rawPixel(vram, desktopLine + uint64_t{g.sourceX(x)} * desktopBytes,
                             desktopBytes);
                // The key is tested against the desktop pixel in video memory, not the colour
                // already in the picture. A mismatch leaves the picture untouched.
                if (!keyMatches(under, o.depthCode, o.keyBlueFirst, o.key)) continue;
            }
            const uint32_t sx = sourceColumn[x - x0];
            platform::Rgb shown{};
            // Pixels take 2 bytes: a fetch of 1280 bytes covers source columns 0-639. Columns
            // beyond it keep the default colour and are still written over the desktop.
            if (uint64_t{sx} * 2 + 2 <= o.fetchBytes) {
                if (o.rgb) {
                    const uint32_t v = rawPixel(vram, lineStart + uint64_t{sx} * 2, 2);
                    shown = {widen(v >> 11 & 31, 5), widen(v >> 5 & 63, 6), widen(v & 31, 5)};
                } else {
                    // Two pixels share one 4-byte group: luma, U, luma, V. Source column 5 reads
                    // the group at byte 8 and takes its third byte as luma, with the same U and V
                    // as column 4.
                    const uint32_t pair = rawPixel(vram, lineStart + uint64_t{sx & ~1u} * 2, 4);
                    const uint8_t yy = static_cast<uint8_t>(sx & 1 ? pair >> 16 : pair);
                    shown = yuvToRgb(yy, static_cast<uint8_t>(pair >> 8),
                                     static_cast<uint8_t>(pair >> 24));
                }
            }
            picture.set(x, y, shown);
        }
    }
}

} // namespace hlv::chip
