// Display-control tests: the pointer rig plus what panning, outputs, escapes and the display check
// need.
#pragma once

#include "tests/pointer/rig.h"

#include "ddi/hlvioctl.h"
#include "disp/display/display.h"
#include "disp/hooks.h"
#include "host/chip/scanout.h"

#include <memory>
#include <vector>

namespace hlv::displaytest {

using machine::MachineConfig;
using pointertest::Mask;
using pointertest::Rig;

// The skip counts are driver-wide; every test starts without any.
class DisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vPanSkipPanelStarts(0);
        vPanSkipOutputStarts(0);
    }
    void TearDown() override {
        vPanSkipPanelStarts(0);
        vPanSkipOutputStarts(0);
    }
};

inline uint8_t crOf(Rig& rig, uint8_t index) {
    return rig.chip().reg(chip::RegFile::CR, index);
}
inline uint8_t grOf(Rig& rig, uint8_t index) {
    return rig.chip().reg(chip::RegFile::GR, index);
}

inline size_t writesTo(Rig& rig, chip::RegFile file, uint8_t index) {
    return rig.chip().registerWrites(file, index).size();
}

// The miniport switches the second output on its own (a hot key, a cable) and raises the display
// event; the driver sees it at the next timer call.
inline void switchSecondOutput(Rig& rig, bool on, uint32_t code, bool acknowledge = false,
                               uint32_t flags = 0x40) {
    miniport::OutputSwitch change;
    change.on = on;
    change.outputMode = code;
    change.outputFlags = flags;
    change.acknowledge = acknowledge;
    ASSERT_TRUE(rig.m.miniport().switchSecondOutput(change));
}

// The same at the chip alone, for modes the miniport would not set up: the mode register
// reports `code`, the output scans out width x height.
inline void chipSwitchSecondOutput(Rig& rig, uint32_t code, unsigned width, unsigned height,
                                   bool acknowledge) {
    chip::SecondOutputMode mode;
    mode.code = code;
    mode.width = width;
    mode.height = height;
    mode.bitsPerPixel = rig.pdev().cModeBits == 8 ? 8 : 16;
    mode.stride = uint32_t(rig.pdev().lDelta);
    rig.chip().setSecondOutputMode(mode);
    rig.chip().setSecondOutputOn(true, acknowledge);
    rig.chip().raiseDisplayEvent();
}

// Fills the visible desktop with a pattern where every pixel differs from its neighbours.
inline void paintDesktop(Rig& rig) {
    const PDEV& pdev = rig.pdev();
    std::span<uint8_t> vram = rig.chip().vram();
    for (LONG y = 0; y < pdev.cyVisible; ++y) {
        for (LONG x = 0; x < pdev.cxVisible; ++x) {
            const uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
            for (ULONG b = 0; b < pdev.cjPixel; ++b) {
                vram[size_t(y) * size_t(pdev.lDelta) + size_t(x) * pdev.cjPixel + b] =
                    uint8_t(v >> (8 * b));
            }
        }
    }
}

// The whole desktop decoded as the chip decodes memory, to cut the expected views from.
inline platform::RgbImage desktopPicture(Rig& rig) {
    const PDEV& pdev = rig.pdev();
    chip::ScanWindow window;
    window.start = 0;
    window.stride = uint32_t(pdev.lDelta);
    window.width = unsigned(pdev.cxVisible);
    window.height = unsigned(pdev.cyVisible);
    window.bitsPerPixel = rig.chip().displayMode().bitsPerPixel;
    return chip::decodeWindow(rig.chip(), window);
}

inline platform::RgbImage crop(const platform::RgbImage& image, unsigned x, unsigned y,
                               unsigned width, unsigned height) {
    platform::RgbImage out(width, height);
    for (unsigned j = 0; j < height; ++j) {
        for (unsigned i = 0; i < width; ++i) {
            out.set(i, j, image.at(x + i, y + j));
        }
    }
    return out;
}

// First pixel where two pictures of the same size differ, as text; empty when they are equal.
inline std::string firstDifference(const platform::RgbImage& got, const platform::RgbImage& want) {
    if (got.width != want.width || got.height != want.height) {
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) +
               ", expected " + std::to_string(want.width) + "x" + std::to_string(want.height);
    }
    for (unsigned y = 0; y < got.height; ++y) {
        for (unsigned x = 0; x < got.width; ++x) {
            if (!(got.at(x, y) == want.at(x, y))) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    return {};
}

} // namespace hlv::displaytest
