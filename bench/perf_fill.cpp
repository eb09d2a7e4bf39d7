// Per-call cost: a 1×1 solid fill on the screen through the bench's path (the engine's dispatch
// to the driver behind the path log, the driver's engine commands executed by the chip model)
// against the same fill handed to the engine's renderer on a copy of the screen. And
// DrvDitherColor calls per second.
#include "bench/perf.h"
#include "bench/rig.h"
#include "host/gre/brush.h"

#include <cstring>

namespace hlv::perf {

namespace {

constexpr ULONG kColor = 0xF81F;

uint16_t pixel16(const SURFOBJ* so, LONG x, LONG y) {
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(so->pvScan0) + y * so->lDelta + x * 2, 2);
    return v;
}

void fillBench(benchmark::State& state, bool bench) {
    Notebook nb(1024, 768, 16);
    gre::Brush brush = gre::Brush::solid(kColor);
    gre::Reference reference;
    reference.mirror(nb.screen());
    RECTL rcl = {100, 100, 101, 101};
    POINTL org = {0, 0};
    auto run = [&] {
        return bench ? nb.dispatcher().bitBlt(nb.screen(), nullptr, nullptr, nullptr, nullptr, &rcl,
                                              nullptr, nullptr, brush.obj(), &org, 0xF0F0)
                     : reference.bitBlt(nb.screen(), nullptr, nullptr, nullptr, nullptr, &rcl,
                                        nullptr, nullptr, brush.obj(), &org, 0xF0F0);
    };
    if (!run()) {
        state.SkipWithError("the fill failed");
        return;
    }
    if (bench) {
        SURFOBJ view = *nb.screen();
        view.pvScan0 = nb.pdev()->pjVram;
        view.lDelta = nb.pdev()->lDelta;
        if (nb.paths().last().path != machine::DrawPath::SolidFill ||
            pixel16(&view, 100, 100) != kColor || pixel16(&view, 101, 100) == kColor) {
            state.SkipWithError("the fill did not go to the engine or drew the wrong pixels");
            return;
        }
    } else if (pixel16(reference.find(nb.screen()), 100, 100) != kColor) {
        state.SkipWithError("the renderer's fill drew the wrong pixel");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(run());
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void ditherBench(benchmark::State& state) {
    Notebook nb(1024, 768, 8);
    auto dither = nb.entry<PFN_DrvDitherColor>(INDEX_DrvDitherColor);
    DHPDEV dhpdev = nb.machine().device().dhpdev;
    ULONG aul[16];
    // Absolute expectations: a pure colour is one index in every cell; monochrome white is all
    // bits set and black none.
    bool ok = dither(dhpdev, DM_DEFAULT, 0x000000, aul) == DCR_DRIVER;
    const auto* cells = reinterpret_cast<const uint8_t*>(aul);
    for (int i = 1; i < 64; ++i)
        ok = ok && cells[i] == cells[0];
    ok = ok && dither(dhpdev, DM_MONOCHROME, 0xFFFFFF, aul) == DCR_DRIVER;
    for (int i = 0; i < 8; ++i)
        ok = ok && (aul[i] & 0xFF) == 0xFF;
    if (!ok) {
        state.SkipWithError("dither of a pure colour is not that colour alone");
        return;
    }
    ULONG rgb = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dither(dhpdev, DM_DEFAULT, rgb, aul));
        rgb = (rgb + 0x010307) & 0xFFFFFF;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

void registerFill() {
    add("fill/1x1/bench", [](benchmark::State& s) { fillBench(s, true); });
    add("fill/1x1/renderer", [](benchmark::State& s) { fillBench(s, false); });
    add("dither/calls", ditherBench);
    row({"Per-call cost (time)", "1×1 solid fill, bench path vs renderer path", "fill/1x1/bench",
         "fill/1x1/renderer", Sense::Slowdown, 1.3});
    rate("DrvDitherColor", "calls per second (8 bpp, colours varying)", "dither/calls");
}

} // namespace hlv::perf
