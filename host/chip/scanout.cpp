/*
 * Turns the chip's registers and video memory into the RGB picture of either output. A ScanWindow,
 * or for the panel a PanelGeometry built around one, is worked out first; decodeWindow then reads
 * exactly that part of memory, and the scan-out functions stretch the result where needed and lay
 * the overlay and pointer over it. Nothing is kept between calls: every picture is derived afresh
 * from the chip. The requested Timing affects only which start address is used, not the size or
 * depth.
 */
#include "host/chip/scanout.h"

#include "host/chip/overlay.h"

#include <algorithm>

namespace hlv::chip {

namespace {

// Works for 4 to 8 bits; fewer would make the right shift negative. A 5-bit 16 becomes 128 | 4 =
// 132, and an 8-bit value comes back unchanged.
uint8_t widen(unsigned value, unsigned bits) {
    // Repeat the top bits into the low ones so full scale maps to 255.
    return static_cast<uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

struct Palette {
    platform::Rgb colour[256];
};

// Scales all 256 entries once per window, so that decoding a pixel is a plain table lookup.
Palette loadPalette(const Chip& chip, Output output) {
    Palette p;
    const unsigned width = chip.dacWidth();
    for (unsigned i = 0; i < 256; ++i) {
        const DacEntry e = output == Output::Second ? chip.secondDacEntry(i) : chip.dacEntry(i);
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
        // Pixels are stored low byte first. Bit 15 is ignored in 5-5-5.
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
void decodeRows(const Chip& chip, const ScanWindow& w, Output paletteOf, platform::RgbImage& out) {
    constexpr unsigned bytes = (Bits + 7) / 8;
    // Direct-colour depths never look at the table, so the chip's entries are read only at 8 bpp.
    const Palette palette = Bits == 8 ? loadPalette(chip, paletteOf) : Palette{};
    const uint8_t mask = chip.dacPixelMask();
    const auto vram = chip.vram();
    const uint64_t lineBytes = uint64_t{w.width} * bytes;
    for (unsigned y = 0; y < w.height; ++y) {
        // 64-bit arithmetic keeps a large start plus many strides from wrapping round to low
        // memory and passing the bounds check below.
        const uint64_t line = w.start + uint64_t{y} * w.stride;
        if (line + lineBytes <= vram.size()) {
            const uint8_t* p = vram.data() + line;
            for (unsigned x = 0; x < w.width; ++x, p += bytes)
                out.set(x, y, decodePixel<Bits>(p, palette, mask));
            continue;
        }
        // The line runs off the end of video memory: fetch byte by byte.
        for (unsigned x = 0; x < w.width; ++x) {
            // A pixel that straddles the end keeps the bytes that exist and gets zeros for the
            // rest. At 8 bpp a missing byte is index 0, so it shows whatever colour the table
            // holds there, not necessarily black.
            uint8_t pixel[bytes] = {};
            for (unsigned i = 0; i < bytes; ++i) {
                const uint64_t at = line + uint64_t{x} * bytes + i;
                if (at < vram.size()) pixel[i] = vram[at];
            }
            out.set(x, y, decodePixel<Bits>(pixel, palette, mask));
        }
    }
}

platform::Rgb rgbOf(uint32_t colour) {
    return {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
            static_cast<uint8_t>(colour)};
}

// Smallest n with n / ratio >= size, i.e. the picture extent that covers `size` desktop units
// after expansion.
unsigned expandedExtent(unsigned size, ExpansionRatio ratio) {
    // Rounds up, so the last desktop unit still gets a picture pixel: 3 units at 5/4 give (15 + 3)
    // / 4 = 4 columns, and column 3 maps back to unit 3 * 4 / 5 = 2.
    return static_cast<unsigned>((uint64_t{size} * ratio.num + ratio.den - 1) / ratio.den);
}

void drawPointer(const Chip& chip, const PanelGeometry& g, platform::RgbImage& picture) {
    const PointerState p = chip.pointer();
    if (!p.shown) return;
    const auto vram = chip.vram();
    // The image is fetched as the hardware does: bytes past the end of video memory read 0.
    const auto imageByte = [&](uint64_t offset) -> uint8_t {
        const uint64_t at = p.imageOffset + offset;
        return at < vram.size() ? vram[at] : 0;
    };
    const platform::Rgb colourA = rgbOf(p.colorA), colourB = rgbOf(p.colorB);
    // Doubling repeats the image's rows (and columns) as it repeats the mode's lines (and pixels).
    const unsigned rows = kPointerSize * g.lineRepeat, columns = kPointerSize * g.pixelRepeat;
    for (unsigned y = 0; y < picture.height; ++y) {
        const unsigned line = g.doubledLine(y);
        // Testing line < p.y first keeps the unsigned subtraction from wrapping on lines above the
        // pointer.
        if (line < p.y || line - p.y >= rows) continue;
        const unsigned row = (line - p.y) / g.lineRepeat;
        // Cuts the pointer at the right edge. If p.x is already beyond the picture, lastX is not
        // above p.x and the loop draws nothing.
        const unsigned lastX = static_cast<unsigned>(
            std::min<uint64_t>(picture.width, uint64_t{p.x} + columns));
        for (unsigned x = p.x; x < lastX; ++x) {
            const unsigned column = (x - p.x) / g.pixelRepeat;
            // With pixelRepeat 2, an offset of 21 from p.x is image column 10, which is byte 1,
            // bit 5 of the row's plane.
            const unsigned bit = 7 - column % 8;
            const bool plane0 = (imageByte(16 * row + column / 8) >> bit) & 1;
            const bool plane1 = (imageByte(16 * row + 8 + column / 8) >> bit) & 1;
            if (!plane0) {
                picture.set(x, y, plane1 ? colourB : colourA);
            } else if (!plane1) {
                // Inverts what has been composed so far, so over the overlay it is the overlay's
                // pixel that is inverted.
                const platform::Rgb under = picture.at(x, y);
                picture.set(x, y,
                            {static_cast<uint8_t>(~under.r), static_cast<uint8_t>(~under.g),
                             static_cast<uint8_t>(~under.b)});
            }
        }
    }
}

} // namespace

const char* outputName(Output output) {
    return output == Output::Second ? "second" : "panel";
}

PanelGeometry panelGeometry(const Chip& chip, Timing timing) {
    const DisplayMode& mode = chip.displayMode();
    const PanelSize panel = chip.panelSize();
    const uint8_t control = chip.reg(RegFile::GR, reg::kGrPanel);
    const uint8_t expansion = chip.reg(RegFile::GR, reg::kGrExpansion);
    const bool panelOn = (control & reg::kPanelOnBit) && panel.width != 0;

    PanelGeometry g;
    g.pixelRepeat = chip.pixelsDoubled() ? 2 : 1;
    g.lineRepeat = chip.linesDoubled() ? 2 : 1;
    const ExpansionRatio ratio = expansionRatioOf(control);
    if (panelOn && (expansion & reg::kExpandHorizontalBit)) g.ratioX = ratio;
    if (panelOn && (expansion & reg::kExpandVerticalBit)) g.ratioY = ratio;

    // Doubling comes before expansion, so the ratio applies to the doubled size; sourceX and
    // sourceY undo the two in the opposite order.
    g.width = expandedExtent(mode.width * g.pixelRepeat, g.ratioX);
    g.height = expandedExtent(mode.height * g.lineRepeat, g.ratioY);
    if (panelOn) {
        g.width = std::min(g.width, panel.width);
        g.height = std::min(g.height, panel.height);
    }
    g.source.start =
        timing == Timing::Shown ? chip.shownPanelStart() : chip.panelStartAddress();
    g.source.stride = mode.stride;
    g.source.bitsPerPixel = mode.bitsPerPixel;
    // Taken back from the last visible column, so only the desktop part that survives the cut is
    // decoded. A 640-pixel mode at 8/5 gives 1024 columns; cut to 800, column 799 maps to 499 and
    // the source is 500 wide. The zero test keeps width - 1 from wrapping.
    g.source.width = g.width == 0 ? 0 : g.sourceX(g.width - 1) + 1;
    g.source.height = g.height == 0 ? 0 : g.sourceY(g.height - 1) + 1;
    return g;
}

ScanWindow panelWindow(const Chip& chip, Timing timing) {
    return panelGeometry(chip, timing).source;
}

ScanWindow secondOutputWindow(const Chip& chip, Timing timing) {
    // The default window is 0 x 0, which is how outputActive recognises an output that is off.
    if (!chip.secondOutputOn()) return {};
    const SecondOutputMode& mode = chip.secondOutputMode();
    ScanWindow w;
    w.start = timing == Timing::Shown ? chip.shownOutputStart() : chip.outputStartAddress();
    w.stride = mode.stride;
    w.width = mode.width;
    w.height = mode.height;
    w.bitsPerPixel = mode.bitsPerPixel;
    return w;
}

platform::RgbImage decodeWindow(const Chip& chip, const ScanWindow& window, Output palette) {
    platform::RgbImage image(window.width, window.height);
    // Picks the depth once per window, so the pixel loops are compiled for one format and need no
    // test per pixel.
    switch (window.bitsPerPixel) {
    case 8:
        decodeRows<8>(chip, window, palette, image);
        break;
    case 15:
        decodeRows<15>(chip, window, palette, image);
        break;
    case 16:
        decodeRows<16>(chip, window, palette, image);
        break;
    case 24:
        decodeRows<24>(chip, window, palette, image);
        break;
    default:
        break;
    }
    return image;
}

bool outputActive(const Chip& chip, Output output) {
    if (output == Output::Panel) return true;
    const ScanWindow w = secondOutputWindow(chip);
    return w.width != 0 && w.height != 0;
}

std::vector<Output> activeOutputs(const Chip& chip) {
    std::vector<Output> outputs;
    for (Output output : {Output::Panel, Output::Second})
        if (outputActive(chip, output)) outputs.push_back(output);
    return outputs;
}

platform::RgbImage scanOutPanel(const Chip& chip, Timing timing) {
    chip.syncVideoPort(); // captured fields are part of what video memory holds now
    const PanelGeometry g = panelGeometry(chip, timing);
    const platform::RgbImage source = decodeWindow(chip, g.source);
    platform::RgbImage picture;
    // Equal sizes need no resampling, so the decoded window serves as the picture.
    if (g.width == g.source.width && g.height == g.source.height) {
        picture = source;
    } else {
        picture = platform::RgbImage(g.width, g.height);
        // The column mapping is the same on every row, so its divisions are done once. Each entry
        // lies inside the source, whose width came from the mapping of the last column.
        std::vector<unsigned> columns(g.width);
        for (unsigned x = 0; x < g.width; ++x)
            columns[x] = g.sourceX(x);
        for (unsigned y = 0; y < g.height; ++y) {
            const unsigned sy = g.sourceY(y);
            for (unsigned x = 0; x < g.width; ++x)
                picture.set(x, y, source.at(columns[x], sy));
        }
    }
    // The overlay must go in before the pointer, or it would cover it and the inverting pointer
    // pixels would act on the desktop instead.
    composeOverlay(chip, Output::Panel, g, picture);
    drawPointer(chip, g, picture);
    return picture;
}

platform::RgbImage scanOutSecond(const Chip& chip, Timing timing) {
    // Either output can be scanned out on its own, so each brings the captures up to date before
    // decoding.
    chip.syncVideoPort();
    const ScanWindow w = secondOutputWindow(chip, timing);
    platform::RgbImage picture = decodeWindow(chip, w, Output::Second);
    composeOverlay(chip, Output::Second, secondOutputGeometry(w), picture);
    return picture;
}

platform::RgbImage scanOut(const Chip& chip, Output output, Timing timing) {
    return output == Output::Second ? scanOutSecond(chip, timing) : scanOutPanel(chip, timing);
}

} // namespace hlv::chip
