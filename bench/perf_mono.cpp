// Screen to monochrome: the whole DrvBitBlt of the screen into a 1 bpp bitmap (pixels of the
// background colour become 1) against a naive per-pixel loop and a branch-free loop that packs a
// byte from 8 compares, both reading video memory directly, at 8, 16 and 24 bpp.
#include "bench/perf.h"
#include "bench/rig.h"

#include <cstring>

namespace hlv::perf {

namespace {

// The width is a multiple of 8, so a row is 128 whole bytes; branchFree and the memcmp below rely
// on that.
constexpr LONG kWidth = 1024, kHeight = 768;

// Puts the bytes together in little-endian order, reading only cj of them (1 to 3), so a 24 bpp
// read never touches the next pixel.
inline uint32_t pixelAt(const uint8_t* row, LONG x, unsigned cj) {
    const uint8_t* p = row + x * LONG(cj);
    uint32_t v = p[0];
    if (cj > 1) v |= uint32_t(p[1]) << 8;
    if (cj > 2) v |= uint32_t(p[2]) << 16;
    return v;
}

// One bit at a time, with a branch per pixel.
void naive(Notebook& nb, SURFOBJ* mono, unsigned cj, uint32_t color) {
    // The leftmost pixel is the top bit: x = 10 lands in byte 1 with mask 0x20. Bits are cleared
    // as well as set, so old contents of the bitmap do not matter.
    for (LONG y = 0; y < kHeight; ++y) {
        const uint8_t* src = nb.screenRow(y);
        uint8_t* dst = rowOf(mono, y);
        for (LONG x = 0; x < kWidth; ++x) {
            const uint8_t bit = uint8_t(0x80u >> (x & 7));
            if (pixelAt(src, x, cj) == color)
                dst[x >> 3] |= bit;
            else
                dst[x >> 3] &= uint8_t(~bit);
        }
    }
}

// 8 compares ORed into each byte, no branch.
template <unsigned CJ> void branchFree(Notebook& nb, SURFOBJ* mono, uint32_t color) {
    // CJ is a template argument so that the size tests in pixelAt can fold away once it is
    // inlined.
    for (LONG y = 0; y < kHeight; ++y) {
        const uint8_t* src = nb.screenRow(y);
        uint8_t* dst = rowOf(mono, y);
        for (LONG x = 0; x < kWidth; x += 8, src += 8 * CJ) {
            unsigned byte = 0;
            for (unsigned k = 0; k < 8; ++k)
                byte |= unsigned(pixelAt(src, LONG(k), CJ) == color) << (7 - k);
            *dst++ = uint8_t(byte);
        }
    }
}

enum class Who { Driver, Naive, BranchFree };

// Paints the screen, converts it with naive for reference, runs the contender once, checks path
// and pixels, and only then starts timing.
void monoBench(benchmark::State& state, unsigned bpp, Who who) {
    Notebook nb(unsigned(kWidth), unsigned(kHeight), bpp);
    const unsigned cj = bpp / 8;
    SURFOBJ* mono = nb.bitmap(SIZEL{kWidth, kHeight}, BMF_1BPP);
    SURFOBJ* expected = nb.bitmap(SIZEL{kWidth, kHeight}, BMF_1BPP);
    // Mostly the background (a run of 1 bits), with other colours sprinkled in.
    const uint32_t mask = bpp == 24 ? 0xFFFFFF : (1u << bpp) - 1;
    const uint32_t background = bpp == 8 ? 0x07 : 0x5A5A5A & mask;
    std::vector<uint8_t> rnd(static_cast<size_t>(kWidth));
    for (LONG y = 0; y < kHeight; ++y) {
        // The seed depends on the row alone, so each contender converts the same picture.
        noise(rnd.data(), rnd.size(), uint32_t(y) + 7);
        for (LONG x = 0; x < kWidth; ++x) {
            // A byte divisible by 3 flips one bit of the background, which makes sure the pixel
            // differs: 6 at 8 bpp turns 0x07 into 0x47.
            const uint32_t v =
                rnd[size_t(x)] % 3 == 0 ? background ^ (1u << (rnd[size_t(x)] % bpp)) : background;
            std::memcpy(nb.screenRow(y) + x * LONG(cj), &v, cj);
        }
    }
    // The driver gets the background as an RGB value through the translation object, while the
    // loops compare raw pixel values.
    const ULONG rgb = nb.color().toRgb(background);
    gre::Xlate toMono = gre::Xlate::toMono(nb.color(), rgb);
    RECTL rcl = {0, 0, kWidth, kHeight};
    POINTL ptl = {0, 0};
    auto run = [&] {
        switch (who) {
        case Who::Driver:
            nb.dispatcher().bitBlt(mono, nb.screen(), nullptr, nullptr, toMono.obj(), &rcl, &ptl,
                                   nullptr, nullptr, nullptr, 0xCCCC);
            break;
        case Who::Naive:
            naive(nb, mono, cj, background);
            break;
        case Who::BranchFree:
            cj == 1   ? branchFree<1>(nb, mono, background)
            : cj == 2 ? branchFree<2>(nb, mono, background)
                      : branchFree<3>(nb, mono, background);
            break;
        }
    };
    naive(nb, expected, cj, background);
    run();
    // The log must be read right after the call. Without this test another route could be timed
    // under the driver's name.
    if (who == Who::Driver && nb.paths().last().path != machine::DrawPath::ScreenToMono) {
        state.SkipWithError("the call did not take the processor conversion");
        return;
    }
    for (LONG y = 0; y < kHeight; ++y) {
        if (std::memcmp(rowOf(mono, y), rowOf(expected, y), size_t(kWidth / 8)) != 0) {
            state.SkipWithError("1 bpp result differs from the per-pixel conversion");
            return;
        }
    }
    for (auto _ : state) {
        run();
        // Keeps the compiler from dropping writes whose result is not read inside the loop.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

// These strings link add and row; both must be built here, or main will not find the samples.
std::string name(unsigned bpp, const char* who) {
    return "mono/" + std::to_string(bpp) + "bpp/" + who;
}

} // namespace

void registerMono() {
    for (unsigned bpp : {8u, 16u, 24u}) {
        // Captured by value because the lambda runs after this loop has ended.
        add(name(bpp, "driver"), [=](benchmark::State& s) { monoBench(s, bpp, Who::Driver); });
        add(name(bpp, "naive"), [=](benchmark::State& s) { monoBench(s, bpp, Who::Naive); });
        add(name(bpp, "branch-free"),
            [=](benchmark::State& s) { monoBench(s, bpp, Who::BranchFree); });
        const std::string what = std::to_string(bpp) + " bpp, 1024×768, whole DrvBitBlt";
        row({"Screen to monochrome vs naive loop", what, name(bpp, "driver"), name(bpp, "naive"),
             Sense::Speedup, 10});
        // Goal 0: this ratio is printed without being judged.
        row({"Screen to monochrome vs branch-free loop", what, name(bpp, "driver"),
             name(bpp, "branch-free"), Sense::Speedup, 0});
    }
}

} // namespace hlv::perf
