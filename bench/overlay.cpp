// The panel's scan-out of a 1024x768x16 desktop on the 800x600 panel with a 640x480 overlay
// window scaled from a 320x240 YUY2 source, with and without the destination key, beside the
// same scan-out with the overlay off: what a picture costs the bench.
#include "host/chip/overlay.h"
#include "host/chip/scanout.h"

#include <benchmark/benchmark.h>

namespace {

using hlv::chip::Chip;
using hlv::chip::ChipConfig;
using hlv::chip::RegFile;

struct Panel {
    hlv::platform::Clock clock;
    Chip chip{ChipConfig{}, clock};

    explicit Panel(bool overlay, bool keyed) {
        chip.setDisplayMode(1024, 768, 16, 2048, 60);
        auto vram = chip.vram();
        for (size_t i = 0; i < 2048 * 768; ++i)
            vram[i] = uint8_t(i * 2654435761u >> 13);
        const uint32_t source = 2048 * 768;
        for (size_t i = 0; i < 640 * 240; ++i)
            vram[source + i] = uint8_t(16 + i % 200);
        const auto gr = [&](uint8_t index, unsigned value) {
            chip.setReg(RegFile::GR, index, uint8_t(value));
        };
        gr(0x90, 3);
        gr(0xB1, (639 >> 4 & 0x70) | (80 >> 8));
        gr(0xB2, 80);
        gr(0xB3, 639 + 80);
        gr(0xB4, (479 + 60) >> 4 & 0x70);
        gr(0xB5, 60);
        gr(0xB6, 479 + 60);
        gr(0xB7, source >> 16);
        gr(0xB8, source >> 8);
        gr(0xB9, source);
        gr(0xBA, 640 >> 8);
        gr(0xBB, 640 & 0xFF);
        gr(0xBC, 21);
        gr(0xC0, 2038 >> 8);
        gr(0xC1, 2038 & 0xFF);
        gr(0xC2, 2035 >> 8);
        gr(0xC3, 2035 & 0xFF);
        gr(0xB0, (overlay ? 0x01 : 0) | (keyed ? 0x02 : 0));
    }
};

void scanOut(benchmark::State& state, bool overlay, bool keyed) {
    Panel p(overlay, keyed);
    for (auto _ : state) {
        hlv::platform::RgbImage picture = hlv::chip::scanOutPanel(p.chip);
        benchmark::DoNotOptimize(picture.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * 800 * 600);
}

void BM_ScanOutOverlayOff(benchmark::State& state) {
    scanOut(state, false, false);
}
void BM_ScanOutOverlay(benchmark::State& state) {
    scanOut(state, true, false);
}
void BM_ScanOutOverlayKeyed(benchmark::State& state) {
    scanOut(state, true, true);
}

BENCHMARK(BM_ScanOutOverlayOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanOutOverlay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanOutOverlayKeyed)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
