// Blits through the driver on the chip model against the runtime's software blit on a copy of
// video memory: seeded random fills, copies (overlapping ones in every direction, whole shaped
// surfaces) and source-keyed copies, with who did each one checked against what the driver
// announces and declines.
#include "tests/ddraw_runtime/rig.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace hlv::ddtest {
namespace {

using ddraw::BltPath;
using ddraw::BltRequest;

constexpr DWORD kSrcCopy = 0x00CC0020;

struct BltSetup {
    unsigned chip, rev, bpp;
};

std::string pathName(std::optional<BltPath> p) {
    return p ? ddraw::bltPathName(*p) : "driver or declined";
}

RECTL randomRect(std::mt19937& rng, const Surface& s, LONG maxW = 96, LONG maxH = 64) {
    const LONG W = LONG(s.global.wWidth), H = LONG(s.global.wHeight);
    const LONG w = 1 + LONG(rng() % std::min(W, maxW)), h = 1 + LONG(rng() % std::min(H, maxH));
    const LONG x = LONG(rng() % (W - w + 1)), y = LONG(rng() % (H - h + 1));
    return RECTL{x, y, x + w, y + h};
}

uint32_t pixelAt(Machine& m, const Surface& s, LONG x, LONG y) {
    const uint8_t* p = m.chip().vramBase() + s.global.fpVidMem + int64_t(y) * s.global.lPitch +
                       int64_t(x) * s.bytesPerPixel();
    uint32_t v = 0;
    for (unsigned i = 0; i < s.bytesPerPixel(); ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

TEST(BltDifferential, DriverMatchesTheRuntimesSoftwareBlitOnEveryChipAndDepth) {
    const BltSetup setups[] = {{2, 0, 8}, {2, 0, 16}, {2, 0, 24}, {5, 0, 8}, {5, 0, 16},
                            {5, 0, 24}, {6, 17, 8}, {6, 17, 16}, {6, 16, 24}, {9, 0, 16},
                            {9, 0, 24}};
    unsigned seed = 0;
    for (const BltSetup& setup : setups) {
        ++seed;
        const MachineConfig cfg = config(setup.chip, setup.rev, 640, 480, setup.bpp);
        SCOPED_TRACE(describe(cfg) + " seed " + std::to_string(seed));
        Machine m(cfg);
        ASSERT_TRUE(m.boot()) << m.lastError();
        Runtime& rt = *m.directDraw();
        const DDNTCORECAPS& caps = rt.halInfo().ddCaps;

        std::vector<Surface*> surfaces;
        Surface* front = nullptr;
        ASSERT_EQ(rt.createSurface(primaryChain(1), &front), DD_OK);
        surfaces.push_back(front);
        surfaces.push_back(front->chain[1]);
        // Shaped surfaces: two of one shape (whole-surface copies between them) and a YUY2 one.
        for (const SurfaceRequest& r :
             {overlay(120, 90, rgb565()), overlay(120, 90, rgb565()), overlay(100, 50, yuy2())}) {
            Surface* s = nullptr;
            const HRESULT hr = rt.createSurface(r, &s);
            if (hr == DDERR_OUTOFVIDEOMEMORY) continue; // too wide for this chip at 24 bpp
            ASSERT_EQ(hr, DD_OK);
            EXPECT_TRUE(s->shaped());
            surfaces.push_back(s);
        }
        std::mt19937 rng(seed);
        for (Surface* s : surfaces)
            scribble(rt, s, rng);
        ASSERT_EQ(rt.getFlipStatus(front, DDGFS_ISFLIPDONE), DD_OK);

        // The area the comparison covers: everything but the engine's scratch space.
        const size_t compared = size_t(m.pdev()->cjVideoMemory) - 2048;
        std::vector<uint8_t> reference(m.chip().vram().begin(), m.chip().vram().end());
        const DWORD modeBits = setup.bpp;
        unsigned counts[5] = {};
        for (int op = 0; op < 80; ++op) {
            BltRequest r;
            // Mostly the flip chain's buffers, which the driver blits; the shaped ones now and
            // then.
            auto pick = [&] {
                return rng() % 10 < 7 ? surfaces[rng() % 2] : surfaces[rng() % surfaces.size()];
            };
            Surface* d = pick();
            const unsigned kind = rng() % 10; // 0-2 fill, 3-5 copy, 6-7 overlap, 8 key, 9 whole
            std::string what;
            r.dst = d;
            if (kind <= 2) {
                r.flags = DDBLT_COLORFILL | DDBLT_WAIT;
                r.dstRect = randomRect(rng, *d);
                r.fx.dwFillColor = rng() % 3 == 0 ? 0xFFFFFFFF : uint32_t(rng());
                what = "fill";
            } else {
                r.flags = DDBLT_ROP | DDBLT_WAIT;
                r.fx.dwROP = kSrcCopy;
                Surface* s = pick();
                if (kind == 6 || kind == 7) s = d;
                if (kind == 9) {
                    // A whole shaped surface onto its twin, with or without the ROP flag.
                    std::vector<Surface*> shaped;
                    for (Surface* c : surfaces)
                        if (c->shaped()) shaped.push_back(c);
                    if (shaped.size() < 2) continue;
                    s = shaped[0];
                    d = r.dst = shaped[1];
                    if (rng() % 2) {
                        std::swap(s, d);
                        r.dst = d;
                    }
                    if (rng() % 4 == 0) r.flags &= ~DWORD{DDBLT_ROP};
                    what = "whole";
                } else {
                    what = kind <= 5 ? "copy" : kind <= 7 ? "overlap" : "key";
                }
                r.src = s;
                if (kind == 9) {
                    // rectangles default to the whole surfaces
                } else if (kind == 6 || kind == 7) {
                    const RECTL a = randomRect(rng, *s, 64, 40);
                    const LONG dx = LONG(rng() % 9) - 4, dy = LONG(rng() % 9) - 4;
                    RECTL b{a.left + dx, a.top + dy, a.right + dx, a.bottom + dy};
                    if (b.left < 0 || b.top < 0 || b.right > LONG(s->global.wWidth) ||
                        b.bottom > LONG(s->global.wHeight))
                        b = a;
                    r.srcRect = a;
                    r.dstRect = b;
                } else {
                    const RECTL a = randomRect(rng, *s, 64, 40);
                    const LONG w = std::min<LONG>(a.right - a.left, LONG(d->global.wWidth));
                    const LONG h = std::min<LONG>(a.bottom - a.top, LONG(d->global.wHeight));
                    const LONG x = LONG(rng() % (d->global.wWidth - w + 1));
                    const LONG y = LONG(rng() % (d->global.wHeight - h + 1));
                    r.srcRect = RECTL{a.left, a.top, a.left + w, a.top + h};
                    r.dstRect = RECTL{x, y, x + w, y + h};
                    // Now and then a size change, which only the runtime does.
                    if (rng() % 8 == 0 && x + w < LONG(d->global.wWidth)) {
                        r.dstRect->right += 1;
                        what = "stretch";
                    }
                }
                if (kind == 8) {
                    // A key that occurs in the source.
                    const RECTL sr = r.srcRect.value_or(RECTL{0, 0, 1, 1});
                    const DWORD key = pixelAt(m, *s, sr.left, sr.top);
                    ASSERT_EQ(rt.setSrcBltKey(s, DDCOLORKEY{key, key}), DD_OK);
                    r.flags |= DDBLT_KEYSRC;
                }
            }

            // Who should do it: what the capabilities leave to the driver, less what it declines.
            std::optional<BltPath> want = BltPath::Driver;
            const bool fill = r.flags & DDBLT_COLORFILL;
            const bool keyed = r.flags & DDBLT_KEYSRC;
            const bool stretch = what == "stretch";
            if (fill ? !(caps.dwCaps & DDCAPS_BLTCOLORFILL)
                     : !(caps.dwCaps & DDCAPS_BLT) || stretch ||
                           (keyed && !(caps.dwCKeyCaps & DDCKEYCAPS_SRCBLT))) {
                want = BltPath::Emulated;
            } else if (d->bitCount() != modeBits || (r.src && r.src->bitCount() != modeBits)) {
                want = BltPath::Declined; // another depth than the screen's
            } else if (!fill && (d->shaped() || r.src->shaped())) {
                const Surface& s = *r.src;
                const bool whole = (r.flags & DDBLT_ROP) && !r.srcRect && !r.dstRect &&
                                   s.global.wWidth == d->global.wWidth &&
                                   s.global.wHeight == d->global.wHeight &&
                                   s.global.lPitch == d->global.lPitch;
                want = whole ? (keyed ? std::nullopt : std::optional(BltPath::Driver))
                             : std::optional(BltPath::Declined);
            }

            const std::string where = "op " + std::to_string(op) + " " + what + " " + d->name +
                                      (r.src ? " from " + r.src->name : "");
            // Copies between surfaces of different pixel sizes are refused by both alike.
            const HRESULT referenceResult = rt.reference(reference, r);
            EXPECT_EQ(rt.blt(r), referenceResult) << where;
            const BltPath got = rt.lastBltPath();
            ++counts[size_t(got)];
            if (want) {
                EXPECT_EQ(ddraw::bltPathName(got), pathName(want)) << where;
            } else {
                EXPECT_TRUE(got == BltPath::Driver || got == BltPath::Declined) << where;
            }
            ASSERT_TRUE(m.chip().faults().empty()) << where << ": " << m.chip().faults().front();
            // The destination's bytes after every blit, all of video memory every few.
            const auto vram = m.chip().vram();
            size_t from = 0, to = compared;
            if (op % 8 != 7) {
                from = d->global.fpVidMem;
                to = std::min(compared, from + size_t(d->global.wHeight) * d->global.lPitch);
            }
            if (std::memcmp(vram.data() + from, reference.data() + from, to - from) != 0) {
                const auto diff = std::mismatch(vram.begin() + from, vram.begin() + to,
                                                reference.begin() + from);
                FAIL() << where << ": first different byte at offset "
                       << (diff.first - vram.begin()) << " (driver 0x" << std::hex
                       << int(*diff.first) << ", reference 0x" << int(*diff.second) << ")";
            }
        }
        EXPECT_EQ(std::memcmp(reference.data(), m.chip().vram().data(), compared), 0);
        std::printf("%s: driver %u, declined %u, emulated %u\n", describe(cfg).c_str(),
                    counts[size_t(BltPath::Driver)], counts[size_t(BltPath::Declined)],
                    counts[size_t(BltPath::Emulated)]);
        // Every kind of answer the configuration allows came up.
        if (caps.dwCaps & DDCAPS_BLT) {
            EXPECT_GT(counts[size_t(BltPath::Driver)], 0u);
        } else {
            EXPECT_EQ(counts[size_t(BltPath::Driver)], 0u);
        }
        EXPECT_GT(counts[size_t(BltPath::Emulated)], 0u);
        // [1] is the back buffer of [0]'s chain and goes with it.
        for (size_t i = 0; i < surfaces.size(); ++i)
            if (i != 1) rt.destroySurface(surfaces[i]);
        const machine::TeardownReport report = m.shutdown();
        EXPECT_TRUE(report.clean()) << report.text();
    }
}

// Rectangles a caller of the kernel interface hands straight to the driver: refused before the
// engine is touched.
TEST(BltRectangles, EmptyOrOutsideRectanglesAreRefused) {
    for (unsigned chip : {2u, 5u, 6u}) {
        SCOPED_TRACE(chip);
        Machine m(config(chip, 17, 640, 480, 16));
        ASSERT_TRUE(m.boot());
        Runtime& rt = *m.directDraw();
        Surface* front = nullptr;
        ASSERT_EQ(rt.createSurface(primaryChain(1), &front), DD_OK);
        Surface* back = front->chain[1];
        const RECTL bad[] = {{0, 0, 0, 10},     {5, 5, 4, 10},     {-1, 0, 10, 10},
                             {630, 0, 641, 10}, {0, 470, 10, 481}, {0, 0, 0x7FFFFFFF, 1}};
        for (const RECTL& rc : bad) {
            SCOPED_TRACE(std::to_string(rc.left) + "," + std::to_string(rc.top) + "," +
                         std::to_string(rc.right) + "," + std::to_string(rc.bottom));
            const uint64_t commands = m.chip().engine().commandCount();
            BltRequest fill;
            fill.dst = back;
            fill.dstRect = rc;
            fill.flags = DDBLT_COLORFILL;
            fill.validate = false;
            EXPECT_EQ(rt.blt(fill), DDERR_INVALIDRECT);
            BltRequest copy;
            copy.dst = back;
            copy.src = front;
            copy.dstRect = RECTL{0, 0, 10, 10};
            copy.srcRect = rc;
            copy.flags = DDBLT_ROP;
            copy.fx.dwROP = kSrcCopy;
            copy.validate = false;
            // Same size as the destination where it can be, so only the bounds are wrong.
            if (rc.right > rc.left && rc.bottom > rc.top && rc.right - rc.left < 100000)
                copy.dstRect = RECTL{0, 0, rc.right - rc.left, rc.bottom - rc.top};
            EXPECT_EQ(rt.blt(copy), DDERR_INVALIDRECT);
            EXPECT_EQ(m.chip().engine().commandCount(), commands) << "the engine was touched";
        }
        EXPECT_TRUE(m.chip().faults().empty());
        rt.destroySurface(front);
        EXPECT_TRUE(m.shutdown().clean());
    }
}

} // namespace
} // namespace hlv::ddtest
