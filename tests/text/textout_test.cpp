// DrvTextOut on booted notebooks of every chip family and depth, against EngTextOut on the
// reference: seeded random strings of real DejaVu glyphs on the screen and on device bitmaps in
// video and system memory, with the path each call must take (the 2D engine, or EngTextOut over
// the same memory) checked beside the pixels.
#include "disp/text/text.h"
#include "host/gre/brush.h"
#include "host/gre/clip.h"
#include "host/gre/str.h"
#include "tests/text/glyphs.h"
#include "tests/text/rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>

namespace hlv::text_test {
namespace {

using gre::Brush;
using gre::Clip;
using gre::FontFace;
using gre::GlyphRun;
using gre::GlyphShape;
using gre::Region;
using gre::RunOptions;
using machine::DrawPath;

constexpr MIX kCopyMix = R2_COPYPEN | (R2_COPYPEN << 8);

// Every chip family at every depth of a 640x480 mode.
const Notebook kNotebooks[] = {
    {"ChipB_8bpp", 2, 0, 8},
    {"ChipB_16bpp", 3, 0, 16},
    {"ChipB_15bpp", 4, 0, 16, 75},
    {"ChipB_24bpp", 2, 0, 24, 60, false},
    {"ChipC_8bpp", 5, 0, 8},
    {"ChipC_16bpp", 5, 0, 16},
    {"ChipC_15bpp", 5, 0, 16, 75},
    {"ChipC_24bpp", 5, 0, 24, 60, false},
    {"ChipD_rev16_8bpp", 6, 16, 8, 60, true, true},
    {"ChipD_rev16_16bpp", 6, 16, 16, 60, true, true},
    {"ChipD_rev16_15bpp", 6, 16, 16, 75, true, true},
    {"ChipD_rev16_24bpp", 6, 16, 24, 60, false},
    {"ChipD_rev17_8bpp", 6, 17, 8, 60, true, true},
    {"ChipD_rev17_16bpp", 6, 17, 16, 60, true, true},
    {"ChipD_rev17_15bpp", 6, 17, 16, 75, true, true},
    {"ChipD_rev17_24bpp", 6, 17, 24, 60, true},
    {"ChipE_8bpp", 7, 0, 8, 60, true, true},
    {"ChipE_16bpp", 7, 0, 16, 60, true, true},
    {"ChipE_24bpp", 7, 0, 24, 60, false},
    {"ChipF_15bpp", 8, 0, 16, 75, true, true},
    {"ChipF_24bpp", 8, 0, 24, 60, false},
    {"ChipG_8bpp", 9, 0, 8, 60, true, true},
    {"ChipG_16bpp", 9, 0, 16, 60, true, true},
    {"ChipG_24bpp", 9, 0, 24, 60, false},
    {"Unrecognised_8bpp", 11, 0, 8},
    {"Unrecognised_16bpp", 11, 0, 16},
    {"Unrecognised_15bpp", 11, 0, 16, 75},
    {"Unrecognised_24bpp", 11, 0, 24, 60, false},
};

bool inside(const RECTL& outer, const RECTL& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

bool empty(const RECTL& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

std::string rectText(const RECTL& r) {
    std::ostringstream os;
    os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
    return os.str();
}

// Every glyph bitmap of the run lies inside the string's background box.
bool glyphsInBox(const GlyphRun& run) {
    const RECTL& bk = run.obj()->rclBkGround;
    for (const GLYPHPOS& gp : run.glyphs()) {
        const GLYPHBITS* gb = gp.pgdf->pgb;
        const RECTL r{gp.ptl.x + gb->ptlOrigin.x, gp.ptl.y + gb->ptlOrigin.y,
                      gp.ptl.x + gb->ptlOrigin.x + gb->sizlBitmap.cx,
                      gp.ptl.y + gb->ptlOrigin.y + gb->sizlBitmap.cy};
        if (!inside(bk, r)) return false;
    }
    return true;
}

enum class Route { Engine, Fallback, EngineOnBitmap };

const char* routeName(Route r) {
    return r == Route::Engine     ? "the 2D engine"
           : r == Route::Fallback ? "EngTextOut over video memory"
                                  : "EngTextOut on the bitmap";
}

// One text call.
struct TextCase {
    std::string what;
    std::optional<GlyphRun> run;
    std::optional<Clip> clip; // none: pco NULL
    std::optional<RECTL> opaque;
    std::vector<RECTL> extra; // ends with an all-zero rectangle when not empty
    ULONG foreColor = 0, backColor = 0;
    bool forePattern = false;
    MIX mix = kCopyMix;
};

// The way the driver must take for this call on this notebook and target.
Route expectedRoute(const Notebook& n, Where where, const TextCase& c) {
    if (where == Where::SystemBitmap) return Route::EngineOnBitmap;
    if (!n.textOnEngine) return Route::Fallback;
    if ((c.mix & 0xFF) != R2_COPYPEN || c.forePattern) return Route::Fallback;
    const RECTL& bk = c.run->obj()->rclBkGround;
    if (c.opaque && (((c.mix >> 8) & 0xFF) != R2_COPYPEN || !inside(*c.opaque, bk))) {
        return Route::Fallback;
    }
    if (empty(bk) || !glyphsInBox(*c.run)) return Route::Fallback;
    return Route::Engine;
}

const char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                           "  .,;:!?'\"()[]{}-_+=/\\|@#$%&*~<>";
// Letters that stay inside their character cell in the proportional faces.
const char kCellCharacters[] = "HIMNOUVXZacemnorsuvxz ";

std::string randomText(std::mt19937& r, const char* set, size_t setSize, size_t maxLength) {
    std::string s;
    const size_t n = 1 + r() % maxLength;
    for (size_t i = 0; i < n; ++i)
        s += set[r() % setSize];
    if (r() % 6 == 0) s += "\u00C5\u00E9";
    return s;
}

// Layout styles, taken in turn so every layout class of the compositor comes up on every
// notebook: proportional, monospaced (fixed pitch), proportional cells (tiled), monospaced cells
// (tiled, fixed pitch, glyphs covering the box), a forced pitch, and a caller's own advances
// (off the baseline or right to left).
enum Style { kProportional, kMono, kCells, kMonoCells, kPitch, kAdvances, kStyles };

TextCase randomCase(std::mt19937& r, const Target& t, int style, ULONG pixelMask) {
    TextCase c;
    std::ostringstream what;
    const FontFace proportional[] = {FontFace::Sans, FontFace::Serif, FontFace::SansBold};
    const FontFace mono[] = {FontFace::SansMono, FontFace::SansMonoBold};
    const bool monoFace = style == kMono || style == kMonoCells || (style == kPitch && r() % 2);
    const FontFace face = monoFace ? mono[r() % 2] : proportional[r() % 3];
    const LONG size = r() % 10 < 7 ? LONG(8 + r() % 17) : LONG(25 + r() % 24);
    gre::Font& f = font(face, size);

    RunOptions o;
    o.shape = style == kCells || style == kMonoCells ? GlyphShape::Cell : GlyphShape::Tight;
    const std::string text = style == kCells
                                 ? randomText(r, kCellCharacters, sizeof kCellCharacters - 1, 16)
                                 : randomText(r, kCharacters, sizeof kCharacters - 1, 24);
    const ULONG batchSizes[] = {0, 0, 1, 2, 3, 5};
    o.batchSize = batchSizes[r() % 6];
    o.allAtOnce = r() % 7 == 0;
    if (style == kPitch) o.pitch = LONG(3 + r() % ULONG(size));
    if (style == kAdvances) {
        const size_t n = GlyphRun::fromUtf8(f, text, POINTL{0, 0}).glyphs().size();
        const bool reversed = r() % 2 == 0;
        for (size_t i = 0; i < n; ++i) {
            const LONG dx = LONG(r() % ULONG(size));
            o.advances.push_back(reversed ? POINTL{-dx - 1, 0} : POINTL{dx, LONG(r() % 7) - 3});
        }
    }
    what << fontFileName(face) << " " << size << "px \"" << text << "\" style " << style
         << " batch " << o.batchSize << (o.allAtOnce ? " all-at-once" : "") << " pitch " << o.pitch;

    // Where the string goes: either entirely on the target, so that it may be drawn without a
    // clip, or anywhere near it.
    const RECTL box0 = GlyphRun::fromUtf8(f, text, POINTL{0, 0}, o).obj()->rclBkGround;
    const LONG bw = box0.right - box0.left, bh = box0.bottom - box0.top;
    int clipKind = int(r() % 5); // 0 NULL, 1 trivial, 2 rectangle, 3 a few rectangles, 4 many
    POINTL start;
    if (clipKind <= 1 && bw + 40 <= t.cx && bh + 40 <= t.cy) {
        start = POINTL{LONG(20 + r() % ULONG(t.cx - bw - 39)) - box0.left,
                       LONG(20 + r() % ULONG(t.cy - bh - 39)) - box0.top};
    } else {
        if (clipKind <= 1) clipKind = 2;
        start = POINTL{LONG(r() % ULONG(t.cx + bw)) - bw - box0.left + LONG(bw / 2),
                       LONG(r() % ULONG(t.cy + bh)) - bh - box0.top + LONG(bh / 2)};
    }
    c.run.emplace(GlyphRun::fromUtf8(f, text, start, o));
    RECTL& bk = c.run->obj()->rclBkGround;

    // Now and then a box that misses part of a glyph: such strings are EngTextOut's.
    if (r() % 16 == 0 && bw > 8 && bh > 8) {
        LONG* side[] = {&bk.left, &bk.top, &bk.right, &bk.bottom};
        const int k = int(r() % 4);
        *side[k] += (k < 2 ? 1 : -1) * LONG(1 + r() % 3);
        what << " box cut to " << rectText(bk);
    }

    const RECTL bounds = t.bounds();
    const auto onTarget = [&](RECTL rc) {
        return clipKind <= 1 ? RECTL{std::max<LONG>(rc.left, 0), std::max<LONG>(rc.top, 0),
                                     std::min(rc.right, t.cx), std::min(rc.bottom, t.cy)}
                             : rc;
    };

    const int opaqueKind = int(r() % 20);
    if (opaqueKind < 4) {
        c.opaque = bk;
        what << " opaque = box";
    } else if (opaqueKind < 9) {
        c.opaque = onTarget(RECTL{bk.left - LONG(r() % 30), bk.top - LONG(r() % 30),
                                  bk.right + LONG(r() % 30), bk.bottom + LONG(r() % 30)});
        what << " opaque " << rectText(*c.opaque);
    } else if (opaqueKind < 11) {
        // Part of the box only.
        RECTL op = bk;
        op.left += LONG(r() % ULONG(std::max<LONG>(1, bw / 2)));
        op.bottom -= LONG(r() % ULONG(std::max<LONG>(1, bh / 2)));
        c.opaque = op;
        what << " opaque inside the box " << rectText(op);
    }

    if (r() % 4 == 0) {
        const LONG base = start.y;
        c.extra.push_back(onTarget(RECTL{bk.left + LONG(r() % 4), base + 1,
                                         bk.right - LONG(r() % 4), base + 2 + LONG(r() % 3)}));
        if (r() % 2) {
            const LONG mid = (bk.top + bk.bottom) / 2;
            c.extra.push_back(onTarget(RECTL{bk.left - 3, mid, bk.right + 3, mid + 1}));
        }
        c.extra.push_back(RECTL{0, 0, 0, 0});
        what << " " << c.extra.size() - 1 << " extra rectangle(s)";
    }

    switch (clipKind) {
    case 0:
        what << " no clip";
        break;
    case 1:
        c.clip.emplace(Clip::trivial(bounds));
        what << " trivial clip";
        break;
    case 2: {
        RECTL rc{LONG(r() % ULONG(t.cx)), LONG(r() % ULONG(t.cy)), 0, 0};
        rc.right = rc.left + 1 + LONG(r() % ULONG(t.cx - rc.left));
        rc.bottom = rc.top + 1 + LONG(r() % ULONG(t.cy - rc.top));
        if (r() % 3 == 0) rc = bounds;
        c.clip.emplace(Clip::rect(rc));
        what << " clip " << rectText(rc);
        break;
    }
    case 3: {
        Region region;
        for (int i = 0, n = 2 + int(r() % 6); i < n; ++i) {
            RECTL rc{bk.left - 20 + LONG(r() % ULONG(bw + 40)),
                     bk.top - 20 + LONG(r() % ULONG(bh + 40)), 0, 0};
            rc.right = rc.left + 1 + LONG(r() % ULONG(bw + 1));
            rc.bottom = rc.top + 1 + LONG(r() % ULONG(bh + 1));
            region.unite(rc);
        }
        region.intersect(bounds);
        c.clip.emplace(Clip::complex(region));
        what << " complex clip of " << region.rects().size() << " rectangles";
        break;
    }
    default: {
        // A lattice of small holes over the string's area: many more than 49 rectangles.
        RECTL area = c.opaque ? *c.opaque : bk;
        for (const RECTL& e : c.extra) {
            if (!empty(e))
                area = RECTL{std::min(area.left, e.left), std::min(area.top, e.top),
                             std::max(area.right, e.right), std::max(area.bottom, e.bottom)};
        }
        // Built band by band: solid bands between rows of one-line holes.
        const LONG left = area.left - 2, right = area.right + 2, step = 3 + LONG(r() % 5);
        std::vector<RECTL> rects;
        LONG y = area.top - 2;
        for (LONG holes = area.top; holes < area.bottom; holes += step + 1) {
            rects.push_back(RECTL{left, y, right, holes});
            LONG x = left;
            for (LONG hole = area.left + LONG(r() % 3); hole < area.right; hole += step + 2) {
                rects.push_back(RECTL{x, holes, hole, holes + 1});
                x = hole + 1 + LONG(r() % 2);
            }
            rects.push_back(RECTL{x, holes, right, holes + 1});
            y = holes + 1;
        }
        rects.push_back(RECTL{left, y, right, area.bottom + 2});
        Region region = Region::fromRects(rects);
        region.intersect(bounds);
        c.clip.emplace(Clip::complex(region));
        what << " lattice clip of " << region.rects().size() << " rectangles";
        break;
    }
    }

    if (r() % 100 < 18) {
        const MIX others[] = {R2_XORPEN | (R2_COPYPEN << 8),     R2_NOT | (R2_COPYPEN << 8),
                              R2_COPYPEN | (R2_NOTCOPYPEN << 8), R2_COPYPEN | (R2_NOP << 8),
                              R2_MERGEPEN | (R2_COPYPEN << 8),   R2_BLACK | (R2_BLACK << 8)};
        c.mix = others[r() % 6];
        what << " mix 0x" << std::hex << c.mix << std::dec;
    }
    c.forePattern = r() % 14 == 0;
    if (c.forePattern) what << " pattern brush";
    c.foreColor = r() & pixelMask;
    c.backColor = r() & pixelMask;
    c.what = what.str();
    return c;
}

// What a run of cases saw.
struct Tally {
    unsigned engine = 0, fallback = 0;
    std::set<ULONG> modes; // layout classes drawn on the engine
    unsigned coveringTiles = 0;
    unsigned manyClipRects = 0; // engine calls through more than one clip batch
};

void drawCase(TextMachine& tm, Target& t, const Notebook& n, TextCase& c, Tally& tally) {
    SCOPED_TRACE(std::string(whereName(t.where)) + ": " + c.what);
    const std::array<uint8_t, 8> rows{0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
    Brush fore =
        c.forePattern ? Brush::mono(rows, c.foreColor, c.backColor) : Brush::solid(c.foreColor);
    Brush back = Brush::solid(c.backColor);
    const Route route = expectedRoute(n, t.where, c);
    STROBJ* so = c.run->obj();

    tm.paths().clear();
    const BOOL result = tm.dispatcher().textOut(
        t.real, so, c.run->font().obj(), c.clip ? c.clip->obj() : nullptr,
        c.extra.empty() ? nullptr : c.extra.data(), c.opaque ? &*c.opaque : nullptr, fore.obj(),
        back.obj(), nullptr, c.mix);
    ASSERT_EQ(result, tm.dispatcher().lastReferenceResult());
    // Where the call may draw: the glyphs (EngTextOut does not cut them to the box), the box, the
    // opaque and extra rectangles, with a margin. The whole target is compared after the run.
    RECTL area = so->rclBkGround;
    const auto add = [&area](const RECTL& rc) {
        if (empty(rc)) return;
        area = RECTL{std::min(area.left, rc.left), std::min(area.top, rc.top),
                     std::max(area.right, rc.right), std::max(area.bottom, rc.bottom)};
    };
    for (const GLYPHPOS& gp : c.run->glyphs()) {
        const GLYPHBITS* gb = gp.pgdf->pgb;
        const LONG x = gp.ptl.x + gb->ptlOrigin.x, y = gp.ptl.y + gb->ptlOrigin.y;
        add(RECTL{x, y, x + gb->sizlBitmap.cx, y + gb->sizlBitmap.cy});
    }
    if (c.opaque) add(*c.opaque);
    for (const RECTL& e : c.extra)
        add(e);
    area = RECTL{area.left - 8, area.top - 8, area.right + 8, area.bottom + 8};
    ASSERT_TRUE(tm.matches(t, &area));

    const machine::DrawRecord& rec = tm.paths().last();
    SCOPED_TRACE(std::string("expected ") + routeName(route) + ", took " + rec.text());
    switch (route) {
    case Route::Engine:
        ASSERT_TRUE(rec.renderer.empty());
        ASSERT_NE(rec.path, DrawPath::Fallback);
        ++tally.engine;
        tally.modes.insert(iTextGlyphMode(so));
        if (c.clip && c.clip->rects().size() > 49) ++tally.manyClipRects;
        if ((iTextGlyphMode(so) & 4) != 0 && (so->flAccel & SO_CHAR_INC_EQUAL_BM_BASE) != 0) {
            ++tally.coveringTiles;
        }
        break;
    case Route::Fallback:
    case Route::EngineOnBitmap:
        // EngTextOut shows in the log through the EngBitBlt calls it makes; one that finds
        // nothing to draw leaves only the wait for the engine that comes before it.
        if (rec.renderer.empty()) {
            ASSERT_EQ(rec.path, DrawPath::ProcessorCopy);
        } else {
            ASSERT_EQ(rec.path,
                      route == Route::Fallback ? DrawPath::Fallback : DrawPath::EngineCall);
        }
        if (route == Route::Fallback) ++tally.fallback;
        break;
    }
}

class TextDifferential : public ::testing::TestWithParam<Notebook> {};

TEST_P(TextDifferential, RandomStringsMatchEngTextOut) {
    const Notebook& n = GetParam();
    TextMachine tm(n);
    ASSERT_TRUE(tm.booted()) << tm.error();
    PDEV* p = tm.pdev();
    const ULONG pixelMask = p->cjPixel == 4 ? 0xFFFFFFFFu : (1u << (8 * p->cjPixel)) - 1;

    struct Run {
        Target target;
        int cases;
    };
    std::vector<Run> runs;
    runs.push_back({tm.screen(), 120});
    if (n.deviceBitmaps) {
        Target video = tm.deviceBitmap(300, 140, false);
        Target system = tm.deviceBitmap(220, 90, true);
        // Taller than the screen: what EngTextOut draws over video memory below the screen's
        // last line must land there too.
        Target tall = tm.deviceBitmap(120, 560, false);
        ASSERT_NE(video.real, nullptr) << "no device bitmap in video memory";
        ASSERT_NE(system.real, nullptr) << "no device bitmap in system memory";
        ASSERT_NE(tall.real, nullptr) << "no device bitmap taller than the screen";
        runs.push_back({video, 60});
        runs.push_back({system, 12});
        runs.push_back({tall, 40});
    }

    const uint32_t seed =
        baseSeed() ^ (n.chipIndex * 7919u + n.revision * 131u + n.bitsPerPixel * 17u + n.refreshHz);
    Tally tally;
    for (size_t k = 0; k < runs.size(); ++k) {
        Run& run = runs[k];
        std::mt19937 fill(seed);
        tm.randomize(run.target, fill);
        for (int i = 0; i < run.cases; ++i) {
            const uint32_t caseSeed = seed + 1000u * uint32_t(k) + uint32_t(i);
            SCOPED_TRACE("case seed " + std::to_string(caseSeed));
            std::mt19937 r(caseSeed);
            TextCase c = randomCase(r, run.target, i % kStyles, pixelMask);
            drawCase(tm, run.target, n, c, tally);
            if (HasFatalFailure()) return;
        }
        ASSERT_TRUE(tm.matches(run.target)) << "after the run";
    }

    EXPECT_GT(tally.fallback, 0u);
    if (n.textOnEngine) {
        EXPECT_GT(tally.engine, 0u);
        // The general class, general with fixed pitch, tiled, tiled with fixed pitch.
        for (ULONG mode : {0u, 2u, 3u, 4u, 5u}) {
            EXPECT_EQ(tally.modes.count(mode), 1u) << "layout class " << mode << " never drawn";
        }
        EXPECT_GT(tally.coveringTiles, 0u);
        EXPECT_GT(tally.manyClipRects, 0u);
    }
    const machine::TeardownReport report = tm.finish();
    EXPECT_TRUE(report.clean()) << report.text();
}

INSTANTIATE_TEST_SUITE_P(Notebooks, TextDifferential, ::testing::ValuesIn(kNotebooks),
                         [](const ::testing::TestParamInfo<Notebook>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace hlv::text_test
