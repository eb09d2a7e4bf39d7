// The glyph compositor on a line of 80 glyphs of DejaVu Sans (tight bitmaps) and Sans Mono
// (character cells) at 12 and 24 pixels, composed into the monochrome text buffer, against
// three compositors written here: one pixel at a time, a 64-bit shift-OR per glyph row, and
// pixman compositing a1 glyph images onto an a1 buffer.
#include "bench/perf.h"
#include "disp/text/text.h"
#include "host/gre/font.h"
#include "host/gre/str.h"

#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace hlv::perf {

namespace {

using gre::Font;
using gre::FontFace;
using gre::GlyphRun;
using gre::GlyphShape;
using gre::RunOptions;

constexpr char kLine[] =
    "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs!!!";
// sizeof counts the terminating zero, hence the 1 taken off.
static_assert(sizeof kLine - 1 == 80, "an 80-glyph line");

// Where a glyph lands in the buffer, in the compositor's terms.
struct Placed {
    const GLYPHBITS* gb;
    // The box's left edge here is the one rounded down to a multiple of 32, so x is also the pixel
    // column in the buffer.
    LONG x, y; // of the bitmap's top-left pixel, relative to the box
};

// One line laid out as the engine hands it to DrvTextOut, and a text buffer for its box.
struct Line {
    Line(FontFace face, LONG size, GlyphShape shape)
        : font(face, size), run(GlyphRun::fromUtf8(font, kLine, POINTL{3, size}, options(shape))) {
        const RECTL& bk = run.obj()->rclBkGround;
        // Both edges are widened to multiples of 32 pixels, so a row is a whole number of 32-bit
        // words. A box from 3 to 600 becomes 0 to 608, which is 76 bytes. Masking rounds a
        // negative left edge down too: -5 becomes -32.
        cjRow = ULONG((((bk.right + 31) & ~31) - (bk.left & ~31)) / 8);
        height = bk.bottom - bk.top;
        // The 8 spare bytes are for ShiftOr, which loads and stores 8 bytes from the byte where a
        // glyph starts. In the last row that can reach up to 7 bytes past the end of the box.
        buffer.assign(size_t(cjRow) * size_t(height) + 8, 0);
        glyphs = run.glyphs();
        mode = iTextGlyphMode(run.obj());
        const STROBJ* so = run.obj();
        // The same positions the compositor computes (fixed pitch from the first glyph's pen).
        LONG pen = glyphs.empty() ? 0 : glyphs[0].ptl.x;
        for (const GLYPHPOS& gp : glyphs) {
            const GLYPHBITS* gb = gp.pgdf->pgb;
            // With a nonzero ulCharInc the glyph's own x is ignored. A first pen of 3 and an
            // increment of 7 put the glyphs at 3, 10, 17 and so on.
            const LONG px = so->ulCharInc != 0 ? pen : gp.ptl.x;
            // Glyphs without pixels are left out of placed, but the pen below still moves past
            // them, otherwise the rest of the line would shift left.
            if (gb->sizlBitmap.cx > 0 && gb->sizlBitmap.cy > 0)
                placed.push_back({gb, px - (bk.left & ~31) + gb->ptlOrigin.x,
                                  gp.ptl.y - bk.top + gb->ptlOrigin.y});
            pen += LONG(so->ulCharInc);
        }
        // The box's left edge as the compositor sees it.
        left = bk.left & ~31;
    }
    static RunOptions options(GlyphShape shape) {
        RunOptions o;
        o.shape = shape;
        return o;
    }

    // font must stay declared before run: members are initialised in the order of declaration, and
    // run is built from font.
    Font font;
    GlyphRun run;
    ULONG cjRow = 0;
    LONG height = 0, left = 0;
    ULONG mode = 0;
    std::vector<uint8_t> buffer;
    std::vector<GLYPHPOS> glyphs;
    std::vector<Placed> placed;
};

void compositor(Line& line) {
    const STROBJ* so = line.run.obj();
    RECTL box = so->rclBkGround;
    // Only this copy of the box gets the rounded left edge, so the compositor's columns agree with
    // those in placed and the string object keeps its own rectangle.
    box.left = line.left;
    vGlyphCompose(line.glyphs.data(), ULONG(line.glyphs.size()), line.buffer.data(), line.cjRow,
                  so->ulCharInc, &box, nullptr, line.mode, nullptr, nullptr, FALSE);
}

// Each glyph bit by bit.
void perPixel(Line& line) {
    // Pixels are only ever set, never cleared, so composing the same line again leaves the buffer
    // as it was. That is why the timed loop need not clear it between iterations.
    for (const Placed& p : line.placed) {
        const LONG cx = p.gb->sizlBitmap.cx, cy = p.gb->sizlBitmap.cy;
        const size_t rowBytes = (size_t(cx) + 7) / 8;
        for (LONG r = 0; r < cy; ++r) {
            const uint8_t* src = p.gb->aj + size_t(r) * rowBytes;
            uint8_t* dst = line.buffer.data() + size_t(p.y + r) * line.cjRow;
            for (LONG c = 0; c < cx; ++c) {
                // The leftmost pixel is the high bit of a byte. Column 10 of a glyph is in source
                // byte 1, shifted down by 5; if it lands on x = 13, it sets bit 0x04 of
                // destination byte 1.
                if ((src[c >> 3] >> (7 - (c & 7))) & 1) {
                    const LONG x = p.x + c;
                    dst[x >> 3] = uint8_t(dst[x >> 3] | (0x80u >> (x & 7)));
                }
            }
        }
    }
}

// Each glyph row loaded as one big-endian 64-bit word, shifted into place and ORed into the
// buffer with one 64-bit load and store. It walks the glyph positions and bitmaps as the
// compositor does; only the bits are copied beforehand, into a store with 8 bytes of slack after
// each glyph so that the 8-byte loads stay inside it.
struct ShiftOr {
    explicit ShiftOr(const Line& line) {
        for (const GLYPHPOS& gp : line.glyphs) {
            const GLYPHBITS* gb = gp.pgdf->pgb;
            const size_t cj = size_t((gb->sizlBitmap.cx + 7) / 8) * size_t(gb->sizlBitmap.cy);
            // An offset is stored for empty glyphs as well, so that offsets[i] belongs to
            // glyphs[i] in run().
            offsets.push_back(bits.size());
            if (gb->sizlBitmap.cx > 0 && gb->sizlBitmap.cy > 0)
                bits.insert(bits.end(), gb->aj, gb->aj + cj);
            bits.resize(bits.size() + 8, 0);
        }
    }
    void run(Line& line) const {
        uint8_t* buffer = line.buffer.data();
        const STROBJ* so = line.run.obj();
        const LONG top = so->rclBkGround.top;
        LONG pen = line.glyphs.empty() ? 0 : line.glyphs[0].ptl.x;
        // The pen moves in the loop header, so the continue for an empty glyph still advances it.
        for (size_t i = 0; i < line.glyphs.size(); ++i, pen += LONG(so->ulCharInc)) {
            const GLYPHPOS& gp = line.glyphs[i];
            const GLYPHBITS* gb = gp.pgdf->pgb;
            const LONG cx = gb->sizlBitmap.cx, cy = gb->sizlBitmap.cy;
            if (cx <= 0 || cy <= 0) continue;
            const LONG x = (so->ulCharInc != 0 ? pen : gp.ptl.x) - line.left + gb->ptlOrigin.x;
            const LONG y = gp.ptl.y - top + gb->ptlOrigin.y;
            const uint32_t rowBytes = (uint32_t(cx) + 7) / 8;
            // Clears what the 8-byte load picked up beyond this row, which would otherwise be ORed
            // in as stray pixels from the next rows. For 2 bytes the mask is 0xFFFF000000000000.
            // Widths of 8 bytes or more are handled apart because shifting a 64-bit value by 64 is
            // undefined.
            const uint64_t keep = rowBytes >= 8 ? ~0ull : ~(~0ull >> (8 * rowBytes));
            const uint8_t* src = bits.data() + offsets[i];
            uint8_t* dst = buffer + size_t(y) * line.cjRow + size_t(x >> 3);
            // The position splits into a whole byte and a bit shift: x = 13 gives byte 1 and a
            // shift of 5. The single word holds a row only while its width plus this shift is at
            // most 64 pixels.
            const unsigned s = unsigned(x & 7);
            for (LONG r = 0; r < cy; ++r, src += rowBytes, dst += line.cjRow) {
                uint64_t v, d;
                std::memcpy(&v, src, 8);
                // Swapping makes the first byte the most significant one, so a right shift carries
                // pixels from one byte into the next in reading order. A first byte of 0x80
                // shifted by 3 ends up as 0x10.
                v = (__builtin_bswap64(v) & keep) >> s;
                std::memcpy(&d, dst, 8);
                // The destination needs no swap of its own: OR works on each byte separately, so
                // it is enough to bring v back into memory order.
                d |= __builtin_bswap64(v);
                std::memcpy(dst, &d, 8);
            }
        }
    }
    std::vector<uint8_t> bits;
    std::vector<size_t> offsets;
};

// pixman's a1 pixels are bits of 32-bit words, the first pixel in the low bit on this host.
inline uint8_t reverse(uint8_t b) {
    // Swaps the nibbles, then the pairs, then single bits: 0x01 becomes 0x10, 0x40 and finally
    // 0x80. Applying it twice restores the byte, so it serves for both directions of the
    // conversion.
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Holds the same line as pixman images. The bit order is converted in the constructor and in
// asText(), so run() consists of compositing alone.
struct Pixman {
    explicit Pixman(const Line& line) {
        const int width = int(line.cjRow * 8);
        stride = int(line.cjRow + 3) & ~3;
        dstBits.assign(size_t(stride) * size_t(line.height) / 4, 0);
        dst = pixman_image_create_bits(PIXMAN_a1, width, int(line.height), dstBits.data(), stride);
        for (const Placed& p : line.placed) {
            const int cx = int(p.gb->sizlBitmap.cx), cy = int(p.gb->sizlBitmap.cy);
            // pixman takes strides in whole 32-bit words, so each glyph row is padded: a width of
            // 10 has 2 bytes of pixels in a stride of 4. The padding was zeroed beforehand or
            // stays unread.
            const int rowBytes = (cx + 7) / 8, gStride = (rowBytes + 3) & ~3;
            auto words = std::make_unique<uint32_t[]>(size_t(gStride) * size_t(cy) / 4);
            auto* bytes = reinterpret_cast<uint8_t*>(words.get());
            std::memset(bytes, 0, size_t(gStride) * size_t(cy));
            for (int r = 0; r < cy; ++r)
                for (int c = 0; c < rowBytes; ++c)
                    bytes[size_t(r * gStride + c)] = reverse(p.gb->aj[size_t(r * rowBytes + c)]);
            glyphs.push_back({pixman_image_create_bits(PIXMAN_a1, cx, cy, words.get(), gStride),
                              int(p.x), int(p.y), cx, cy});
            // The image uses this memory without owning it, so the words must live as long as the
            // image. Moving the pointer does not move the block, and the address given to pixman
            // stays valid.
            store.push_back(std::move(words));
        }
    }
    ~Pixman() {
        // The destructor's body runs before the members are destroyed, so the images are released
        // while their pixel memory still exists.
        for (const Glyph& g : glyphs)
            pixman_image_unref(g.image);
        pixman_image_unref(dst);
    }
    // A copy would release the same images a second time.
    Pixman(const Pixman&) = delete;
    Pixman& operator=(const Pixman&) = delete;
    void run() const {
        // OVER between a1 images amounts to an OR: a set source pixel sets the destination and a
        // clear one leaves it alone. Overlapping glyphs thus combine as in the other compositors.
        for (const Glyph& g : glyphs)
            pixman_image_composite32(PIXMAN_OP_OVER, g.image, nullptr, dst, 0, 0, 0, 0, g.x, g.y,
                                     g.cx, g.cy);
    }
    // The buffer in the text buffer's layout.
    std::vector<uint8_t> asText(const Line& line) const {
        std::vector<uint8_t> out(size_t(line.cjRow) * size_t(line.height));
        const auto* bytes = reinterpret_cast<const uint8_t*>(dstBits.data());
        for (LONG r = 0; r < line.height; ++r)
            for (ULONG c = 0; c < line.cjRow; ++c)
                out[size_t(r) * line.cjRow + c] = reverse(bytes[size_t(r * stride) + c]);
        return out;
    }
    struct Glyph {
        pixman_image_t* image;
        int x, y, cx, cy;
    };
    int stride = 0;
    std::vector<uint32_t> dstBits;
    pixman_image_t* dst = nullptr;
    std::vector<Glyph> glyphs;
    std::vector<std::unique_ptr<uint32_t[]>> store;
};

enum class Who { Driver, PerPixel, ShiftOr, Pixman };

void composeBench(benchmark::State& state, FontFace face, GlyphShape shape, LONG size, Who who) {
    Line line(face, size, shape);
    // The reference is composed into a separate line with its own empty buffer, so the compositor
    // under test cannot affect it.
    Line expected(face, size, shape);
    perPixel(expected);
    // Leaves out the 8 spare bytes, which are not part of the picture.
    const size_t used = size_t(line.cjRow) * size_t(line.height);
    ShiftOr shiftOr(line);
    Pixman pixman(line);
    auto run = [&] {
        switch (who) {
        case Who::Driver:
            compositor(line);
            break;
        case Who::PerPixel:
            perPixel(line);
            break;
        case Who::ShiftOr:
            shiftOr.run(line);
            break;
        case Who::Pixman:
            pixman.run();
            break;
        }
    };
    // One untimed pass is checked against the reference first. On a difference the benchmark
    // reports an error and returns before the timed loop, so no time is given for wrong output.
    run();
    const std::vector<uint8_t> got =
        who == Who::Pixman
            ? pixman.asText(line)
            : std::vector<uint8_t>(line.buffer.begin(), line.buffer.begin() + long(used));
    if (std::memcmp(got.data(), expected.buffer.data(), used) != 0) {
        state.SkipWithError("composed buffer differs from the per-pixel compositor's");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(line.buffer.data());
        benchmark::ClobberMemory();
    }
    // Counts glyphs without pixels too, since they are in the list handed to the compositor.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(line.glyphs.size()));
    state.SetLabel("mode " + std::to_string(line.mode));
}

// Gives names such as compose/tight/12px/driver. Rows find their benchmarks by these strings, so
// registration and rows both build them here.
std::string name(const char* set, LONG size, const char* who) {
    return std::string("compose/") + set + "/" + std::to_string(size) + "px/" + who;
}

} // namespace

void registerCompose() {
    struct Set {
        const char* name;
        const char* what;
        FontFace face;
        GlyphShape shape;
    };
    static const Set sets[] = {
        {"tight", "tight glyphs (Sans)", FontFace::Sans, GlyphShape::Tight},
        {"cells", "character cells (Sans Mono)", FontFace::SansMono, GlyphShape::Cell}};
    for (const Set& set : sets) {
        for (LONG size : {12, 24}) {
            const std::pair<const char*, Who> whos[] = {{"driver", Who::Driver},
                                                        {"per-pixel", Who::PerPixel},
                                                        {"shift-or", Who::ShiftOr},
                                                        {"pixman", Who::Pixman}};
            for (const auto& [who, w] : whos) {
                // The lambda runs after these loops have ended, so it captures values. The copy of
                // w is needed because a structured binding cannot be captured by a lambda before
                // C++20.
                const FontFace face = set.face;
                const GlyphShape shape = set.shape;
                const Who ww = w;
                add(name(set.name, size, who),
                    [=](benchmark::State& s) { composeBench(s, face, shape, size, ww); });
            }
            const std::string what = std::to_string(size) + " px " + set.what;
            // A Slowdown goal is an upper limit: 10 ns for the driver against 8 ns for the
            // shift-OR is exactly 1.25 and still meets it. The Speedup goal of 8 in the next row
            // is a lower limit, with pixman's time on top.
            row({"Compositor vs 64-bit shift-OR (time)", what, name(set.name, size, "driver"),
                 name(set.name, size, "shift-or"), Sense::Slowdown, 1.25});
            row({"Compositor vs pixman a1", what, name(set.name, size, "driver"),
                 name(set.name, size, "pixman"), Sense::Speedup, 8});
            row({"Compositor vs per-pixel", what, name(set.name, size, "driver"),
                 name(set.name, size, "per-pixel"), Sense::Speedup, 0});
        }
    }
}

} // namespace hlv::perf
