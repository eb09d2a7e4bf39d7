// Scan-out: the RGB picture an output of the chip shows, composed from video memory and the
// registers the way the display hardware reads them.
//
// Built in stages:
//   1. a window: which part of video memory an output reads (start address, stride, depth,
//      size);
//   2. decoding that window to RGB (8 bpp: index AND the DAC pixel mask, through the output's
//      colour table scaled from the DAC width to 8 bits; 15/16 bpp as 5-5-5/5-6-5; 24 bpp as B,
//      G, R bytes in memory). In the direct-colour depths the DAC would act as a gamma ramp; that
//      is not applied yet;
//   3. the panel only: line and pixel doubling of low-resolution modes, then expansion to the
//      panel (GR25 bits 7 and 2 with GR20 bit 1, ratio by GR20 bits 3-6), then the video
//      overlay (host/chip/overlay.h), then the hardware pointer on top.
//
// The panel's picture is the part of the panel the desktop covers: the doubled and expanded
// mode, cut to the panel size while the panel is on (GR20 bit 1 and a fixed panel); with the
// panel off the whole doubled mode, as the analogue connector shows it.
//
// Pointer coordinates: x counts output pixels of the panel's picture (after doubling and
// horizontal expansion), y counts the doubled lines before vertical expansion, so a vertically
// expanded picture repeats the pointer's rows with the lines they sit on. In a doubled mode the
// image is doubled with it: each image row covers two doubled lines, and with pixel doubling each
// image column two output pixels, so the hot spot keeps its place. The 64 x 64 image has
// two planes per row r (bytes 16r..16r+7 plane 0, 16r+8..16r+15 plane 1; most significant bit
// leftmost). Per pixel (plane 0, plane 1): (0, 0) colour A, (0, 1) colour B, (1, 1) the picture
// unchanged, (1, 0) the picture inverted. Whatever falls outside the picture is not shown; the
// pointer never wraps to the opposite edge. The pointer appears on the panel only.
//
// The second output shows its own mode (size, depth, stride, as the miniport set it) from its
// start address while CR80 bit 0 is set, through its own colour table at 8 bpp.
#pragma once

#include <cstdint>
#include <vector>

#include "host/chip/chip.h"
#include "host/platform/image.h"

namespace hlv::chip {

enum class Output { Panel, Second };

// Which start addresses a picture uses: the ones programmed now (what the frames from the next
// retrace on show), or the ones the display took up at the last retrace start (the frame being
// shown now).
enum class Timing { Programmed, Shown };
const char* outputName(Output output); // "panel", "second"

struct ScanWindow {
    uint32_t start = 0;  // byte offset in video memory of the top-left pixel
    uint32_t stride = 0; // bytes from one line to the next
    unsigned width = 0, height = 0;
    unsigned bitsPerPixel = 8; // 8, 15, 16 or 24
};

// How the panel turns video memory into its picture.
struct PanelGeometry {
    ScanWindow source;                        // the part of video memory the picture shows
    unsigned width = 0, height = 0;           // the picture
    unsigned pixelRepeat = 1, lineRepeat = 1; // doubling
    ExpansionRatio ratioX = kExpansionOne, ratioY = kExpansionOne;

    // Desktop pixel and doubled line shown at picture column x and row y.
    unsigned sourceX(unsigned x) const {
        return static_cast<unsigned>(uint64_t{x} * ratioX.den / ratioX.num / pixelRepeat);
    }
    unsigned doubledLine(unsigned y) const {
        return static_cast<unsigned>(uint64_t{y} * ratioY.den / ratioY.num);
    }
    unsigned sourceY(unsigned y) const { return doubledLine(y) / lineRepeat; }
};
PanelGeometry panelGeometry(const Chip& chip, Timing timing = Timing::Programmed);

// The window the panel reads now.
ScanWindow panelWindow(const Chip& chip, Timing timing = Timing::Programmed);
// The window the second output reads now; 0 x 0 while it is off.
ScanWindow secondOutputWindow(const Chip& chip, Timing timing = Timing::Programmed);

// Decodes a window of video memory through the panel's colour table (or the second output's).
// Bytes beyond the end of video memory read as 0, as a display reading past the aperture would
// show nothing useful; an unknown depth gives black.
platform::RgbImage decodeWindow(const Chip& chip, const ScanWindow& window,
                                Output palette = Output::Panel);

// Whether an output shows a picture now: the panel always, the second output while it is on
// and its mode has a size.
bool outputActive(const Chip& chip, Output output);
std::vector<Output> activeOutputs(const Chip& chip);

// What the panel shows now, pointer included.
platform::RgbImage scanOutPanel(const Chip& chip, Timing timing = Timing::Programmed);
// What the second output shows now (an empty image while it is off).
platform::RgbImage scanOutSecond(const Chip& chip, Timing timing = Timing::Programmed);
platform::RgbImage scanOut(const Chip& chip, Output output,
                           Timing timing = Timing::Programmed);

} // namespace hlv::chip
