// Blits through the runtime against the runtime's own software blit on a copy of video memory:
// seeded fills, copies (overlapping in every direction), source-keyed copies and copies of
// shaped surfaces, on three engine generations at 8, 16 and 24 bpp. Every byte of video memory
// outside the engine's scratch area must agree, the chip must see no malformed command, and the
// driver must take exactly the blits it can draw and decline the rest.
#include "rig.h"

#include <algorithm>
#include <map>
#include <random>

namespace hlv::ddrawtest {
namespace {

using ddraw::BltPath;
using ddraw::BltRequest;
using ddraw::Runtime;
using ddraw::SurfaceRequest;
using DSurface = ddraw::Surface;

struct Config {
    unsigned chipIndex, revision, bpp;
};

// Who should do a blit, from the capabilities the driver announced and what the engine can do:
// only blits of the screen's pixel size, no stretching, and shaped surfaces only whole; the older
// engine at 24 bpp fills only grey and keys nothing.
BltPath expectedPath(const Runtime& rt, const PDEV& pdev, const BltRequest& r) {
    const DDNTCORECAPS& caps = rt.halInfo().ddCaps;
    const bool fill = (r.flags & DDBLT_COLORFILL) != 0;
    const bool keyed = (r.flags & DDBLT_KEYSRCOVERRIDE) != 0;
    if ((caps.dwCaps & DDCAPS_BLT) == 0 || (fill && (caps.dwCaps & DDCAPS_BLTCOLORFILL) == 0) ||
        (keyed && (caps.dwCKeyCaps & DDCKEYCAPS_SRCBLT) == 0))
        return BltPath::Emulated;
    const DWORD screenBits = pdev.cjPixel * 8;
    if (r.dst->bitCount() != screenBits) return BltPath::Declined;
    if (fill) return BltPath::Driver;
    if (r.src->bitCount() != screenBits) return BltPath::Declined;
    if (r.dst->shaped() || r.src->shaped()) {
        const bool whole = !keyed && r.dst->shaped() && r.src->shaped() &&
                           r.srcRect->left == 0 && r.srcRect->top == 0 && r.dstRect->left == 0 &&
                           r.dstRect->top == 0 &&
                           DWORD(r.dstRect->right) == r.dst->global.wWidth &&
                           DWORD(r.dstRect->bottom) == r.dst->global.wHeight &&
                           r.dst->global.lPitch == r.src->global.lPitch &&
                           r.src->global.dwBlockSizeY >= r.dst->global.dwBlockSizeY;
        return whole ? BltPath::Driver : BltPath::Declined;
    }
    return BltPath::Driver;
}

RECTL randomRect(std::mt19937& gen, const DSurface& s) {
    const LONG sw = LONG(s.global.wWidth), sh = LONG(s.global.wHeight);
    const LONG w = 1 + LONG(gen() % uint32_t(std::min<LONG>(sw, 120)));
    const LONG h = 1 + LONG(gen() % uint32_t(std::min<LONG>(sh, 60)));
    const LONG x = LONG(gen() % uint32_t(sw - w + 1));
    const LONG y = LONG(gen() % uint32_t(sh - h + 1));
    return {x, y, x + w, y + h};
}

// The padding of a shaped block (beyond each row's pixels, and after the last row) belongs to no
// surface; a whole-block copy moves it with the pixels. It starts alike in every block, so only
// pixels can tell the two blits apart.
void clearPadding(std::span<uint8_t> vram, const DSurface& s, LONG delta) {
    const size_t start = size_t(s.global.fpVidMem);
    const size_t bytes = size_t(s.global.dwBlockSizeY) * size_t(delta);
    const size_t row = size_t(s.global.wWidth) * s.bytesPerPixel();
    for (size_t i = 0; i < bytes; ++i) {
        const size_t line = i / size_t(s.global.lPitch), col = i % size_t(s.global.lPitch);
        if (line >= s.global.wHeight || col >= row) vram[start + i] = 0;
    }
}

TEST(DdDifferential, SeededBlitsAgreeWithTheRuntimesEmulation) {
    const Config configs[] = {
        {3, 0, 8},  {3, 0, 16},  {3, 0, 24},  {5, 0, 8},  {5, 0, 16},  {5, 0, 24},
        {6, 16, 8}, {6, 16, 16}, {6, 17, 24}, {7, 0, 16}, {8, 0, 24}, {9, 0, 8},
    };
    for (const Config& c : configs) {
        MachineConfig config = notebook(c.chipIndex, c.revision, 640, 480, c.bpp);
        config.directDraw = true;
        config.engineBusyReads = 2;
        const std::string name = std::string(machine::chipModelName(c.chipIndex)) + " rev " +
                                 std::to_string(c.revision) + " " + std::to_string(c.bpp) + " bpp";
        SCOPED_TRACE(name);
        machine::Machine m(config);
        ASSERT_TRUE(m.boot()) << m.lastError();
        Runtime* rt = m.directDraw();
        ASSERT_TRUE(rt != nullptr && rt->enabled());
        const PDEV& pdev = *m.pdev();

        // The screen and two back buffers of the screen's format; two shaped 5-6-5 overlays of
        // one size and a smaller one, where the chip can show them.
        std::vector<DSurface*> plain;
        std::vector<DSurface*> shaped;
        SurfaceRequest chain;
        chain.name = "primary";
        chain.caps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
        chain.backBuffers = 2;
        DSurface* front = nullptr;
        ASSERT_EQ(rt->createSurface(chain, &front), DD_OK);
        plain = front->chain;
        for (auto [w, h] : {std::pair{200u, 100u}, {200u, 100u}, {120u, 50u}}) {
            SurfaceRequest o;
            o.name = "overlay";
            o.caps = DDSCAPS_OVERLAY;
            o.width = w;
            o.height = h;
            o.format = format565();
            DSurface* s = nullptr;
            if (rt->createSurface(o, &s) == DD_OK) shaped.push_back(s);
        }
        std::vector<DSurface*> all = plain;
        all.insert(all.end(), shaped.begin(), shaped.end());

        std::mt19937 gen(c.chipIndex * 1000 + c.revision * 10 + c.bpp);
        std::span<uint8_t> vram = m.chip().vram();
        const size_t compared = pdev.cjVideoMemory - 2048;
        for (size_t i = 0; i < compared; ++i) {
            const unsigned r = gen() % 8;
            vram[i] = r == 0 ? 0x00 : r == 1 ? 0xFF : uint8_t(gen());
        }
        for (const DSurface* s : shaped) clearPadding(vram, *s, pdev.lDelta);
        std::vector<uint8_t> reference(vram.begin(), vram.begin() + compared);

        std::map<BltPath, int> paths;
        int wholeBlocks = 0;
        for (int i = 0; i < 160; ++i) {
            BltRequest r;
            const unsigned kind = gen() % 8;
            std::string what;
            if (kind < 2) {
                what = "fill";
                r.dst = all[gen() % all.size()];
                r.dstRect = randomRect(gen, *r.dst);
                r.flags = DDBLT_COLORFILL | DDBLT_WAIT;
                r.fx.dwFillColor = gen() % 2 ? uint32_t(gen()) : (gen() & 0xFF) * 0x010101u;
            } else if (kind < 6) {
                what = kind == 5 ? "keyed copy" : "copy";
                r.dst = plain[gen() % plain.size()];
                r.src = gen() % 2 ? r.dst : plain[gen() % plain.size()];
                r.dstRect = randomRect(gen, *r.dst);
                const LONG w = r.dstRect->right - r.dstRect->left;
                const LONG h = r.dstRect->bottom - r.dstRect->top;
                LONG x, y;
                if (r.src == r.dst) { // near the destination: overlaps in every direction
                    x = r.dstRect->left + LONG(gen() % 9) - 4;
                    y = r.dstRect->top + LONG(gen() % 5) - 2;
                } else {
                    x = LONG(gen() % (r.src->global.wWidth - DWORD(w) + 1));
                    y = LONG(gen() % (r.src->global.wHeight - DWORD(h) + 1));
                }
                x = std::clamp<LONG>(x, 0, LONG(r.src->global.wWidth) - w);
                y = std::clamp<LONG>(y, 0, LONG(r.src->global.wHeight) - h);
                r.srcRect = RECTL{x, y, x + w, y + h};
                r.flags = DDBLT_ROP | DDBLT_WAIT;
                r.fx.dwROP = 0x00CC0020;
                if (kind == 5) {
                    // A key the source holds, with noise above the pixel's bytes.
                    uint32_t key = 0;
                    std::memcpy(&key,
                                &reference[r.src->global.fpVidMem +
                                           size_t(y) * size_t(r.src->global.lPitch) +
                                           size_t(x) * pdev.cjPixel],
                                pdev.cjPixel);
                    if (pdev.cjPixel < 4) key |= uint32_t(gen()) << (8 * pdev.cjPixel);
                    r.flags |= DDBLT_KEYSRCOVERRIDE;
                    r.fx.ddckSrcColorkey.dwColorSpaceLowValue = key;
                    r.fx.ddckSrcColorkey.dwColorSpaceHighValue = key;
                }
            } else {
                if (shaped.empty()) continue;
                what = kind == 6 ? "whole shaped copy" : "shaped copy";
                r.dst = shaped[gen() % shaped.size()];
                r.src = shaped[gen() % shaped.size()];
                // Between a shaped and a plain surface, where their pixels are alike.
                if (kind == 7 && pdev.cjPixel == 2 && gen() % 2 == 0) {
                    std::swap(r.dst, r.src);
                    r.dst = plain[gen() % plain.size()];
                    if (gen() % 2 == 0) std::swap(r.dst, r.src);
                }
                const LONG w = LONG(std::min(r.dst->global.wWidth, r.src->global.wWidth));
                const LONG h = LONG(std::min(r.dst->global.wHeight, r.src->global.wHeight));
                r.dstRect = RECTL{0, 0, w, h};
                r.srcRect = RECTL{0, 0, w, h};
                if (kind == 7) {
                    r.dstRect = RECTL{1, 0, w, h};
                    r.srcRect = RECTL{0, 0, w - 1, h};
                }
                r.flags = DDBLT_ROP | DDBLT_WAIT;
                r.fx.dwROP = 0x00CC0020;
            }
            SCOPED_TRACE("case " + std::to_string(i) + ": " + what);
            const BltPath expected = expectedPath(*rt, pdev, r);
            ASSERT_EQ(rt->reference(reference, r), DD_OK);
            ASSERT_EQ(rt->blt(r), DD_OK);
            EXPECT_EQ(rt->lastBltPath(), expected)
                << ddraw::bltPathName(rt->lastBltPath()) << " instead of "
                << ddraw::bltPathName(expected);
            ++paths[rt->lastBltPath()];
            if (kind == 6 && rt->lastBltPath() == BltPath::Driver) ++wholeBlocks;
            if (std::memcmp(reference.data(), vram.data(), compared) != 0) {
                size_t at = 0;
                while (reference[at] == vram[at]) ++at;
                FAIL() << "first differing byte at " << hex(at);
            }
        }
        // Each configuration exercises the engine, unless the driver announces no blit at all.
        if ((rt->halInfo().ddCaps.dwCaps & DDCAPS_BLT) != 0) {
            EXPECT_GT(paths[BltPath::Driver], 40);
        }
        if (pdev.cjPixel == 2 && shaped.size() == 3) {
            EXPECT_GT(wholeBlocks, 0);
        }
        EXPECT_TRUE(m.chip().faults().empty()) << m.chip().faults().front();
        EXPECT_TRUE(rt->problems().empty()) << rt->problems().front();
        const machine::TeardownReport report = m.shutdown();
        EXPECT_TRUE(report.clean()) << report.text();
    }
}

} // namespace
} // namespace hlv::ddrawtest
