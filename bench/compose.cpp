// The glyph compositor on typical lines of text: 80 glyphs of DejaVu Sans at 12 and 24 pixels
// composed into the monochrome text buffer, in time per glyph, beside a straightforward
// compositor that sets the buffer one pixel at a time. Also the tiled class (monospaced
// character cells) for comparison.
#include "disp/text/text.h"
#include "host/gre/font.h"
#include "host/gre/str.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using hlv::gre::Font;
using hlv::gre::FontFace;
using hlv::gre::GlyphRun;
using hlv::gre::GlyphShape;
using hlv::gre::RunOptions;

constexpr char kLine[] =
    "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs!!!";
static_assert(sizeof kLine - 1 == 80, "an 80-glyph line");

// One line laid out as the engine hands it to DrvTextOut, and a text buffer for its box.
struct Line {
    Line(FontFace face, LONG size, GlyphShape shape)
        : font(face, size), run(GlyphRun::fromUtf8(font, kLine, POINTL{3, size}, options(shape))) {
        const RECTL& bk = run.obj()->rclBkGround;
        cjRow = ULONG((((bk.right + 31) & ~31) - (bk.left & ~31)) / 8);
        buffer.assign(size_t(cjRow) * size_t(bk.bottom - bk.top), 0);
        glyphs = run.glyphs();
    }
    static RunOptions options(GlyphShape shape) {
        RunOptions o;
        o.shape = shape;
        return o;
    }

    Font font;
    GlyphRun run;
    ULONG cjRow = 0;
    std::vector<uint8_t> buffer;
    std::vector<GLYPHPOS> glyphs;
};

// Each glyph bit by bit: the loop the row routines replace.
void composePerPixel(const std::vector<GLYPHPOS>& glyphs, uint8_t* buffer, ULONG cjRow,
                     const RECTL& bk) {
    for (const GLYPHPOS& gp : glyphs) {
        const GLYPHBITS* gb = gp.pgdf->pgb;
        const LONG cx = gb->sizlBitmap.cx, cy = gb->sizlBitmap.cy;
        const LONG x0 = gp.ptl.x - bk.left + gb->ptlOrigin.x;
        const LONG y0 = gp.ptl.y - bk.top + gb->ptlOrigin.y;
        const size_t rowBytes = (size_t(cx) + 7) / 8;
        for (LONG r = 0; r < cy; ++r) {
            const uint8_t* src = gb->aj + size_t(r) * rowBytes;
            uint8_t* dst = buffer + size_t(y0 + r) * cjRow;
            for (LONG c = 0; c < cx; ++c) {
                if ((src[c >> 3] >> (7 - (c & 7))) & 1) {
                    const LONG x = x0 + c;
                    dst[x >> 3] = uint8_t(dst[x >> 3] | (0x80u >> (x & 7)));
                }
            }
        }
    }
}

void report(benchmark::State& state, const Line& line) {
    const double glyphs = double(line.glyphs.size()) * double(state.iterations());
    state.SetItemsProcessed(int64_t(glyphs));
    // Seconds per glyph, printed with an SI prefix (12.7n = 12.7 ns).
    state.counters["s_per_glyph"] =
        benchmark::Counter(glyphs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(line.glyphs.size()) + " glyphs, mode " +
                   std::to_string(iTextGlyphMode(line.run.obj())));
}

void BM_Compositor(benchmark::State& state, FontFace face, GlyphShape shape) {
    Line line(face, LONG(state.range(0)), shape);
    const STROBJ* so = line.run.obj();
    const ULONG mode = iTextGlyphMode(so);
    for (auto _ : state) {
        vGlyphCompose(line.glyphs.data(), ULONG(line.glyphs.size()), line.buffer.data(), line.cjRow,
                      so->ulCharInc, &so->rclBkGround, nullptr, mode, nullptr, nullptr, FALSE);
        benchmark::DoNotOptimize(line.buffer.data());
        benchmark::ClobberMemory();
    }
    report(state, line);
}

void BM_PerPixel(benchmark::State& state, FontFace face, GlyphShape shape) {
    Line line(face, LONG(state.range(0)), shape);
    for (auto _ : state) {
        composePerPixel(line.glyphs, line.buffer.data(), line.cjRow, line.run.obj()->rclBkGround);
        benchmark::DoNotOptimize(line.buffer.data());
        benchmark::ClobberMemory();
    }
    report(state, line);
}

BENCHMARK_CAPTURE(BM_Compositor, Sans, FontFace::Sans, GlyphShape::Tight)->Arg(12)->Arg(24);
BENCHMARK_CAPTURE(BM_PerPixel, Sans, FontFace::Sans, GlyphShape::Tight)->Arg(12)->Arg(24);
BENCHMARK_CAPTURE(BM_Compositor, SansMonoCells, FontFace::SansMono, GlyphShape::Cell)
    ->Arg(12)
    ->Arg(24);
BENCHMARK_CAPTURE(BM_PerPixel, SansMonoCells, FontFace::SansMono, GlyphShape::Cell)
    ->Arg(12)
    ->Arg(24);

} // namespace

BENCHMARK_MAIN();
