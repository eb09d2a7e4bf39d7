#include "host/chip/scanout.h"

#include <algorithm>

namespace hlv::chip {

namespace {

uint8_t widen(unsigned value, unsigned bits) {
    // Repeat the top bits into the low ones so full scale maps to 255.
    return static_cast<uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

struct Palette {
    platform::Rgb colour[256];
};

Palette loadPalette(const Chip& chip) {
    Palette p;
    const unsigned width = chip.dacWidth();
    for (unsigned i = 0; i < 256; ++i) {
        const DacEntry e = chip.dacEntry(i);
        p.colour[i] = width == 8
                          ? platform::Rgb{e.r, e.g, e.b}
                          : platform::Rgb{widen(e.r, width), widen(e.g, width), widen(e.b, width)};
    }
    return p;
}

template <unsigned Bits>
platform::Rgb decodePixel(const uint8_t* p, const Palette& palette, uint8_t mask) {
    if constexpr (Bits == 8) {
        return palette.colour[p[0] & mask];
    } else if constexpr (Bits == 15) {
        const unsigned v = p[0] | (p[1] << 8);
        return {widen((v >> 10) & 31, 5), widen((v >> 5) & 31, 5), widen(v & 31, 5)};
    } else if constexpr (Bits == 16) {
        const unsigned v = p[0] | (p[1] << 8);
        return {widen((v >> 11) & 31, 5), widen((v >> 5) & 63, 6), widen(v & 31, 5)};
    } else {
        static_assert(Bits == 24);
        return {p[2], p[1], p[0]};
    }
}

template <unsigned Bits>
void decodeRows(const Chip& chip, const ScanWindow& w, platform::RgbImage& out) {
    constexpr unsigned bytes = (Bits + 7) / 8;
    const Palette palette = Bits == 8 ? loadPalette(chip) : Palette{};
    const uint8_t mask = chip.dacPixelMask();
    const auto vram = chip.vram();
    const uint64_t lineBytes = uint64_t{w.width} * bytes;
    for (unsigned y = 0; y < w.height; ++y) {
        const uint64_t line = w.start + uint64_t{y} * w.stride;
        if (line + lineBytes <= vram.size()) {
            const uint8_t* p = vram.data() + line;
            for (unsigned x = 0; x < w.width; ++x, p += bytes)
                out.set(x, y, decodePixel<Bits>(p, palette, mask));
            continue;
        }
        // The line runs off the end of video memory: fetch byte by byte.
        for (unsigned x = 0; x < w.width; ++x) {
            uint8_t pixel[bytes] = {};
            for (unsigned i = 0; i < bytes; ++i) {
                const uint64_t at = line + uint64_t{x} * bytes + i;
                if (at < vram.size()) pixel[i] = vram[at];
            }
            out.set(x, y, decodePixel<Bits>(pixel, palette, mask));
        }
    }
}

} // namespace

ScanWindow panelWindow(const Chip& chip) {
    const DisplayMode& mode = chip.displayMode();
    const PanelSize panel = chip.panelSize();
    ScanWindow w;
    w.start = chip.panelStartAddress();
    w.stride = mode.stride;
    w.bitsPerPixel = mode.bitsPerPixel;
    w.width = panel.width != 0 ? std::min(mode.width, panel.width) : mode.width;
    w.height = panel.height != 0 ? std::min(mode.height, panel.height) : mode.height;
    return w;
}

platform::RgbImage decodeWindow(const Chip& chip, const ScanWindow& window) {
    platform::RgbImage image(window.width, window.height);
    switch (window.bitsPerPixel) {
    case 8:
        decodeRows<8>(chip, window, image);
        break;
    case 15:
        decodeRows<15>(chip, window, image);
        break;
    case 16:
        decodeRows<16>(chip, window, image);
        break;
    case 24:
        decodeRows<24>(chip, window, image);
        break;
    default:
        break;
    }
    return image;
}

platform::RgbImage scanOutPanel(const Chip& chip) {
    return decodeWindow(chip, panelWindow(chip));
}

} // namespace hlv::chip
