// Processor copies between video memory and system-memory bitmaps: vCopyRows on its own and the
// whole DrvCopyBits call, against memcpy row by row over the same rows, at 8, 16 and 24 bpp,
// with both sides aligned and with the bitmap side one pixel off, in both directions.
#include "bench/perf.h"
#include "bench/rig.h"
#include "disp/draw/draw.h"

#include <cstring>

namespace hlv::perf {

namespace {

constexpr LONG kWidth = 1024, kHeight = 768;

// One copy described by plain pointers. Steps are the bytes from one row to the next, while bytes
// covers only the pixels to copy, so padding is neither copied nor compared.
struct Rows {
    uint8_t* dst;
    LONG dstStep;
    const uint8_t* src;
    LONG srcStep;
    size_t bytes;
    LONG count;
};

void memcpyRows(const Rows& r) {
    uint8_t* d = r.dst;
    const uint8_t* s = r.src;
    for (LONG y = 0; y < r.count; ++y, d += r.dstStep, s += r.srcStep)
        std::memcpy(d, s, r.bytes);
}

// Meaningful only after a copy, and reads both sides through the same description that the copy
// used.
bool sameRows(const Rows& r) {
    for (LONG y = 0; y < r.count; ++y)
        if (std::memcmp(r.dst + y * r.dstStep, r.src + y * r.srcStep, r.bytes) != 0) return false;
    return true;
}

// Gives names such as copy/rows/16bpp/odd/to-screen/driver. The rows of the table look benchmarks
// up by the same strings.
std::string name(const char* what, unsigned bpp, bool odd, bool toScreen, const char* who) {
    return std::string("copy/") + what + "/" + std::to_string(bpp) + "bpp/" +
           (odd ? "odd" : "aligned") + "/" + (toScreen ? "to-screen" : "to-bitmap") + "/" + who;
}

std::string label(unsigned bpp, bool odd, bool toScreen) {
    return std::to_string(bpp) + " bpp, " + (odd ? "bitmap 1 px off" : "aligned") + ", " +
           (toScreen ? "bitmap→screen" : "screen→bitmap");
}

// vCopyRows over two plain buffers laid out like the screen and a bitmap one pixel wider.
void rowsBench(benchmark::State& state, unsigned bpp, bool odd, bool toScreen, bool driver) {
    const LONG cj = LONG(bpp / 8);
    // Bitmap rows are padded to 4 bytes: 1025 pixels take 1028 bytes at 8 bpp, 2052 at 16 and 3076
    // at 24. The extra pixel leaves room for a full 1024-pixel row that starts one pixel in.
    const LONG screenStep = kWidth * cj, bitmapStep = ((kWidth + 1) * cj + 3) & ~3;
    std::vector<uint8_t> screen(size_t(screenStep) * kHeight + 64),
        bitmap(size_t(bitmapStep) * kHeight + 64);
    // The two buffers are filled differently, so a copy that did nothing would fail the
    // comparison.
    noise(screen.data(), screen.size(), 1);
    noise(bitmap.data(), bitmap.size(), 2);
    uint8_t* s = screen.data();
    uint8_t* b = bitmap.data() + (odd ? cj : 0);
    Rows r = toScreen ? Rows{s, screenStep, b, bitmapStep, size_t(kWidth * cj), kHeight}
                      : Rows{b, bitmapStep, s, screenStep, size_t(kWidth * cj), kHeight};
    auto run = [&] {
        if (driver) {
            // vCopyRows receives the addresses of the pointers and moves them, so it gets locals;
            // r must keep its start for the comparison and the next iteration.
            BYTE* d = r.dst;
            const BYTE* from = r.src;
            vCopyRows(nullptr, &d, r.dstStep, &from, r.srcStep, ULONG(r.bytes), ULONG(r.count),
                      toScreen);
            // Both pointers must end exactly count rows further on. This catches a wrong final
            // position even when the copied bytes are right.
            return d == r.dst + r.count * r.dstStep && from == r.src + r.count * r.srcStep;
        }
        memcpyRows(r);
        return true;
    };
    // The check runs once, outside the timing; the loop below repeats the same copy and ignores
    // its result.
    if (!run() || !sameRows(r)) {
        state.SkipWithError("copied rows differ from the source");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.bytes) * r.count);
}

// The whole DrvCopyBits between the screen and an engine bitmap in the device's format.
void callBench(benchmark::State& state, unsigned bpp, bool odd, bool toScreen, bool driver) {
    Notebook nb(unsigned(kWidth), unsigned(kHeight), bpp);
    const ULONG format = bpp == 8 ? BMF_8BPP : bpp == 16 ? BMF_16BPP : BMF_24BPP;
    SURFOBJ* bmp = nb.bitmap(SIZEL{kWidth + 1, kHeight}, format);
    SURFOBJ* scr = nb.screen();
    const LONG cj = LONG(bpp / 8);
    // Fills the bitmap in one stretch, padding included, which relies on its rows following one
    // another upwards in memory from row 0.
    noise(rowOf(bmp, 0), size_t(bmp->lDelta) * kHeight, 3);
    // The screen is filled row by row, pixels only, with a different seed for each row, so a copy
    // that mixed up rows would not pass.
    for (LONG y = 0; y < kHeight; ++y)
        noise(nb.screenRow(y), size_t(kWidth * cj), 4 + uint32_t(y));
    const LONG x = odd ? 1 : 0;
    // Describes the very pixels that the rectangles below name. memcpy copies through it, and
    // sameRows uses it to check the driver's result as well.
    Rows r = toScreen ? Rows{nb.screenRow(0), nb.pdev()->lDelta,   rowOf(bmp, 0) + x * cj,
                             bmp->lDelta,     size_t(kWidth * cj), kHeight}
                      : Rows{rowOf(bmp, 0) + x * cj, bmp->lDelta,         nb.screenRow(0),
                             nb.pdev()->lDelta,      size_t(kWidth * cj), kHeight};
    auto copyBits = nb.entry<PFN_DrvCopyBits>(INDEX_DrvCopyBits);
    // The bitmap side carries the offset in both directions: as the source point towards the
    // screen, as the destination rectangle from it. With x = 1 the right edge is 1025, just the
    // bitmap's width.
    RECTL toScr = {0, 0, kWidth, kHeight}, toBmp = {x, 0, x + kWidth, kHeight};
    POINTL fromBmp = {x, 0}, fromScr = {0, 0};
    auto run = [&] {
        if (!driver) {
            memcpyRows(r);
            return true;
        }
        // The two directions differ in which surface comes first, the destination, and in which
        // side gives the rectangle and which the point.
        return toScreen ? copyBits(scr, bmp, nullptr, nullptr, &toScr, &fromBmp) != FALSE
                        : copyBits(bmp, scr, nullptr, nullptr, &toBmp, &fromScr) != FALSE;
    };
    if (!run() || !sameRows(r)) {
        state.SkipWithError("DrvCopyBits result differs from the source");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.bytes) * r.count);
}

} // namespace

// Three depths, two alignments and two directions make 12 cases. Each adds four benchmarks, driver
// and memcpy for both the rows and the whole call, and two rows of the table.
void registerCopy() {
    for (unsigned bpp : {8u, 16u, 24u}) {
        for (bool odd : {false, true}) {
            for (bool toScreen : {true, false}) {
                for (bool driver : {true, false}) {
                    const char* who = driver ? "driver" : "memcpy";
                    add(name("rows", bpp, odd, toScreen, who),
                        [=](benchmark::State& s) { rowsBench(s, bpp, odd, toScreen, driver); });
                    add(name("call", bpp, odd, toScreen, who),
                        [=](benchmark::State& s) { callBench(s, bpp, odd, toScreen, driver); });
                }
                // A Speedup goal below 1 allows the driver to be somewhat slower than memcpy: 0.9
                // lets it take about 1.11 times as long, and 0.85 for the whole call about 1.18
                // times.
                row({"vCopyRows vs memcpy per row", label(bpp, odd, toScreen),
                     name("rows", bpp, odd, toScreen, "driver"),
                     name("rows", bpp, odd, toScreen, "memcpy"), Sense::Speedup, 0.9});
                row({"DrvCopyBits 1024×768 vs memcpy per row", label(bpp, odd, toScreen),
                     name("call", bpp, odd, toScreen, "driver"),
                     name("call", bpp, odd, toScreen, "memcpy"), Sense::Speedup, 0.85});
            }
        }
    }
}

} // namespace hlv::perf
