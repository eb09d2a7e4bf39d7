// Seeded random drawing through the driver on the chip model against the renderer alone: every
// call must leave the same pixels as the reference, and take the path the bit-block transfer
// rules give for it. Each configuration (chip family and depth) runs its own cases; case N of a
// configuration seeds its generator with N, and a failure prints the case so it can be replayed
// (HLV_DRAW_CASE=N runs cases 1 to N after the same set-up, and stops there).
#include "rig.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace hlv::drawtest {
namespace {

// Why a call was handed to the renderer whole.
enum class Reason {
    None,
    Width320,          // 320-pixel modes
    RopHalvesDiffer,   // a masked ROP4
    DestinationOnly,   // a fill whose ROP3 reads only the destination
    PatternBrush,      // a fill with a pattern or hatch brush
    PatternWithSource, // a ROP3 with both pattern and source
    MonoOnOldChip,     // 1 bpp source before CHIP_C
    FormatMismatch,    // source bitmap in another format
    Translation,       // non-trivial colour translation
    SlotDeclined,      // the engine routine refused the call
    NotMonoTarget,     // device pixels into a system bitmap other than the 1 bpp conversion
    MonoTableAmbiguous,
    Chip24FromSystem, // CHIP_B copies from system memory at 24 bpp
};

// The switch has no default, so a compiler that warns about unhandled enumerators points at a
// reason added without a text; the return after it serves values outside the enumeration.
const char* reasonName(Reason r) {
    switch (r) {
    case Reason::None:
        return "-";
    case Reason::Width320:
        return "width 320";
    case Reason::RopHalvesDiffer:
        return "rop halves differ";
    case Reason::DestinationOnly:
        return "destination-only rop";
    case Reason::PatternBrush:
        return "pattern brush";
    case Reason::PatternWithSource:
        return "pattern rop with source";
    case Reason::MonoOnOldChip:
        return "mono source before CHIP_C";
    case Reason::FormatMismatch:
        return "format mismatch";
    case Reason::Translation:
        return "translation";
    case Reason::SlotDeclined:
        return "engine routine declined";
    case Reason::NotMonoTarget:
        return "not a mono conversion";
    case Reason::MonoTableAmbiguous:
        return "mono table ambiguous";
    case Reason::Chip24FromSystem:
        return "CHIP_B 24 bpp from system";
    }
    return "?";
}

// What the rules predict for one call. The reason means something only with DrawPath::Fallback:
// returns such as {DrawPath::EngineCall} leave it at None, and execute() records it for fallbacks
// alone.
struct Expect {
    DrawPath path = DrawPath::Nothing;
    Reason reason = Reason::None;
};

// Where the pixels of a surface lie, which is what the rules turn on. None stands for a call
// without a source, and is how expectBitBlt() recognises a fill.
enum class Kind { Screen, DevVideo, DevSystem, Engine, None };

const char* kindName(Kind k) {
    switch (k) {
    case Kind::Screen:
        return "screen";
    case Kind::DevVideo:
        return "device bitmap (video)";
    case Kind::DevSystem:
        return "device bitmap (system)";
    case Kind::Engine:
        return "engine bitmap";
    case Kind::None:
        return "none";
    }
    return "?";
}

// The answer holds only at the moment of asking, because a device bitmap can change between video
// and system memory. execute() therefore asks before and after each call and compares the two.
Kind kindOf(const SURFOBJ* so) {
    if (so == nullptr) return Kind::None;
    if (so->iType == STYPE_DEVICE) return Kind::Screen;
    if (so->iType == STYPE_DEVBITMAP)
        return Rig::inSystemMemory(so) ? Kind::DevSystem : Kind::DevVideo;
    return Kind::Engine;
}

// A device bitmap moved out to system memory counts as outside, although the driver still manages
// it; the rules then treat it as a host-side surface.
bool inVideo(Kind k) {
    return k == Kind::Screen || k == Kind::DevVideo;
}

struct Config {
    const char* name;
    unsigned chipIndex;
    unsigned revision;
    unsigned width, height, bpp;
};

// The configuration's facts the rules depend on.
struct Facts {
    // Filled from the PDEV in the Differential constructor, not from Config, so the rules work
    // with the chip code and pixel size the driver itself settled on.
    ULONG chip = 0;
    ULONG revision = 0;
    ULONG cjPixel = 0;
    // The largest pixel, in bytes, for which the two 1 bpp conversions are accelerated. With a
    // larger pixel a 1 bpp source drops through to the ordinary host rules and ends as
    // FormatMismatch, and a 1 bpp target ends as NotMonoTarget.
    ULONG cjMaxBltPixel = 0;
    bool width320 = false;
    ULONG deviceFormat = 0;

    // The configurations with revisions 16 and 17 sit on either side of this boundary, so both
    // outcomes are exercised. Limited chips have engine routines that refuse some raster
    // operations.
    bool limited() const { return chip == CHIP_D && revision <= 16; }
    // The largest row in bytes the host-to-screen routine takes (0: no limit).
    ULONG hostRowLimit() const {
        // The limit is in bytes, so the depth decides whether it matters: a row of 800 pixels is
        // 1600 bytes at 16 bpp and fits, but 2400 bytes at 24 bpp and does not. With 1980, the
        // widest 24 bpp row accepted is 660 pixels.
        if (chip == CHIP_B) return 0;
        if (chip == CHIP_UNKNOWN) return 2048;
        return 1980;
    }
};

// The high four bits of a ROP3 are the results where the pattern bit is 1, the low four those
// where it is 0. Equal halves mean the pattern has no effect: 0xCC gives C and C, so false; 0x5A
// gives 5 and A, so true.
bool ropUsesPattern(ULONG rop3) {
    return (rop3 >> 4) != (rop3 & 0x0F);
}

// A missing translation object counts the same as one flagged trivial; HostToVideo generates both
// forms to hold the driver to that.
bool xlateTrivial(const XLATEOBJ* pxlo) {
    return pxlo == nullptr || (pxlo->flXlate & XO_TRIVIAL) != 0;
}

// The rules of the bit-block transfer, from the table of accelerated cases.
Expect expectBitBlt(const Facts& f, Kind trg, ULONG trgFormat, Kind src, ULONG srcFormat, ROP4 rop4,
                    const BRUSHOBJ* pbo, const XLATEOBJ* pxlo, const std::vector<RECTL>& rects) {
    // The order of the tests below is part of the rule: a call with several grounds for a fallback
    // is expected to report the first one met. Moving a test changes the expected reason, and
    // moving an empty-clip test can turn an expected fallback into Nothing.
    const ULONG rop3 = rop4 & 0xFF;
    // The upper byte is compared whole with the lower: 0xCCCC has equal halves, 0x5AF0 does not.
    // The high half is not masked, so bits above the low sixteen would also make the halves
    // differ.
    const bool sameHalves = (rop4 >> 8) == rop3;
    if (!inVideo(trg)) {
        // This precedes the 320-pixel test, so a call that touches no video memory is expected as
        // an engine call in every mode.
        if (!inVideo(src)) return {DrawPath::EngineCall};
        if (f.width320) return {DrawPath::Fallback, Reason::Width320};
        if (!sameHalves) return {DrawPath::Fallback, Reason::RopHalvesDiffer};
        const bool toMono = pxlo != nullptr && (pxlo->flXlate & XO_TO_MONO) != 0;
        if (trg == Kind::Engine && trgFormat == BMF_1BPP && rop3 == 0xCC && toMono &&
            f.cjPixel <= f.cjMaxBltPixel) {
            // An empty clip is settled before the table is examined, so a call that draws nothing
            // is expected as Nothing even when its table is ambiguous.
            if (rects.empty()) return {DrawPath::Nothing};
            if (f.deviceFormat == BMF_8BPP) {
                // The table maps each palette index to 0 or 1, and the conversion needs exactly
                // one index that gives 1. If the background colour stands at two indices the count
                // is 2, and if it stands at none it is 0; both are ambiguous. The minimum keeps
                // the count within the 256 indices of an 8 bpp pixel.
                const ULONG n = std::min<ULONG>(pxlo->cEntries, 256);
                const auto ones = std::count(pxlo->pulXlate, pxlo->pulXlate + n, 1u);
                if (ones != 1) return {DrawPath::Fallback, Reason::MonoTableAmbiguous};
            }
            return {DrawPath::ScreenToMono};
        }
        return {DrawPath::Fallback, Reason::NotMonoTarget};
    }
    if (f.width320) return {DrawPath::Fallback, Reason::Width320};
    if (!sameHalves) return {DrawPath::Fallback, Reason::RopHalvesDiffer};
    if (src == Kind::None) {
        // Tested before the brush is read, so a FillDestination case gives this reason whatever
        // brush it carries, and pbo must be non-null only when the raster operation uses the
        // pattern.
        if (!ropUsesPattern(rop3)) return {DrawPath::Fallback, Reason::DestinationOnly};
        // This value in iSolidColor marks a brush that is not a single colour. The test precedes
        // the one for an empty clip, so a pattern brush falls back even when nothing would be
        // drawn.
        if (pbo->iSolidColor == 0xFFFFFFFF) return {DrawPath::Fallback, Reason::PatternBrush};
        return {rects.empty() ? DrawPath::Nothing : DrawPath::SolidFill};
    }
    // The kind of brush does not matter here: a solid brush with a three-operand code falls back
    // as well.
    if (ropUsesPattern(rop3)) return {DrawPath::Fallback, Reason::PatternWithSource};
    const ULONG code = rop3 & 0x0F; // engine code of a source/destination ROP3
    // The 1 bpp source is taken out before the format and translation tests further down, which it
    // would fail: its format is not the device's, and its two colours come through a translation.
    if (src == Kind::Engine && srcFormat == BMF_1BPP && f.cjPixel <= f.cjMaxBltPixel) {
        if (f.chip < CHIP_C) return {DrawPath::Fallback, Reason::MonoOnOldChip};
        if (rects.empty()) return {DrawPath::Nothing};
        // The codes are the repeated half of the ROP3: 6 is 0x66, 1 is 0x11 and 14 is 0xEE. The
        // other codes still expand on a limited chip.
        if (f.limited() && (code == 6 || code == 1 || code == 14))
            return {DrawPath::Fallback, Reason::SlotDeclined};
        return {DrawPath::MonoExpand};
    }
    if (!inVideo(src)) {
        // A device bitmap in system memory is judged by the device's format, without looking at
        // srcFormat. The format is tested before the translation, so HostOtherFormat cases, which
        // fail both, are expected to report the format.
        const ULONG format = src == Kind::DevSystem ? f.deviceFormat : srcFormat;
        if (format != f.deviceFormat) return {DrawPath::Fallback, Reason::FormatMismatch};
        if (!xlateTrivial(pxlo)) return {DrawPath::Fallback, Reason::Translation};
        if (rects.empty()) return {DrawPath::Nothing};
        // On a limited chip the host-to-screen routine takes just 0x00, 0xCC and 0xFF, which are
        // codes 0, 12 and 15.
        if (f.limited() && code != 0 && code != 12 && code != 15)
            return {DrawPath::Fallback, Reason::SlotDeclined};
        // Widths are taken after clipping, and one row over the limit turns down the whole call.
        // At 24 bpp with a limit of 1980, a 700-pixel copy needs 2100 bytes and is declined, but a
        // clip that cuts it to pieces of 600 pixels, 1800 bytes each, lets it through.
        for (const RECTL& r : rects) {
            const ULONG row = ULONG(r.right - r.left) * f.cjPixel;
            if (f.hostRowLimit() != 0 && row > f.hostRowLimit())
                return {DrawPath::Fallback, Reason::SlotDeclined};
        }
        return {DrawPath::HostToScreen};
    }
    // Both sides are in video memory here. No chip or raster operation is turned away at this
    // point, so a limited chip is still expected to copy with any source code.
    if (!xlateTrivial(pxlo)) return {DrawPath::Fallback, Reason::Translation};
    return {rects.empty() ? DrawPath::Nothing : DrawPath::ScreenCopy};
}

Expect expectCopyBits(const Facts& f, Kind trg, ULONG trgFormat, Kind src, ULONG srcFormat,
                      const CLIPOBJ* pco, const XLATEOBJ* pxlo, const std::vector<RECTL>& rects) {
    // A plain copy is a bit-block transfer with 0xCCCC. The null brush is never read, because
    // there is a source and 0xCC does not use the pattern.
    auto viaBitBlt = [&] {
        return expectBitBlt(f, trg, trgFormat, src, srcFormat, 0xCCCC, nullptr, pxlo, rects);
    };
    // Copies from system memory into video memory go through the engine on CHIP_B alone; the other
    // chips have the processor do it. At three bytes a pixel CHIP_B hands the call on instead.
    auto fromSystem = [&]() -> Expect {
        if (f.chip != CHIP_B) return {DrawPath::ProcessorCopy};
        if (f.cjPixel == 3) return {DrawPath::Fallback, Reason::Chip24FromSystem};
        return {DrawPath::HostToScreen};
    };
    // What remains below this test has a null or trivial clip and no colour change. Those direct
    // cases never ask about the 320-pixel mode, which is why ScreenCopy and ProcessorCopy can
    // still occur there while the transfer rules fall back.
    if ((pco != nullptr && pco->iDComplexity != DC_TRIVIAL) || !xlateTrivial(pxlo)) {
        return viaBitBlt();
    }
    if (trg != Kind::Engine) {
        if (src != Kind::Engine) {
            if (trg == Kind::DevSystem) {
                return {src == Kind::DevSystem ? DrawPath::EngineCall : DrawPath::ProcessorCopy};
            }
            if (src == Kind::DevSystem) return fromSystem();
            return {DrawPath::ScreenCopy};
        }
        // An engine bitmap copied into a device bitmap in system memory goes through the transfer
        // rules too, which answer EngineCall because neither side is in video memory.
        if (srcFormat != f.deviceFormat || trg == Kind::DevSystem) return viaBitBlt();
        return fromSystem();
    }
    // An engine bitmap in another format with a video source ends in the transfer rules as a
    // fallback, NotMonoTarget outside the 320-pixel modes.
    if (trgFormat != f.deviceFormat) return viaBitBlt();
    return {src == Kind::DevSystem ? DrawPath::EngineCall : DrawPath::ProcessorCopy};
}

// --- Case generation ------------------------------------------------------------------------

constexpr ULONG kPatternRops[] = {0x05, 0x0A, 0x0F, 0x50, 0x5A, 0x5F,
                                  0xA0, 0xA5, 0xAF, 0xF0, 0xF5, 0xFA};
// The four operations whose result depends on neither source nor pattern: clear, invert, leave
// alone and set. Their halves are equal, so ropUsesPattern() is false for each.
constexpr ULONG kDestinationRops[] = {0x00, 0x55, 0xAA, 0xFF};
// The sixteen codes with equal halves, one for each function of source and destination. Four of
// them are also in kDestinationRops; given a source bitmap, they follow the source rules and not
// DestinationOnly.
constexpr ULONG kSourceRops[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// Each code has unequal halves, so together with a source it must end as PatternWithSource.
constexpr ULONG kThreeOperandRops[] = {0xB8, 0xE2, 0x6A, 0xCA, 0xAC, 0x8A, 0x1B, 0xD8};

// The case number modulo Count picks the scenario: with 17 scenarios, case 1 is FillPattern, case
// 17 is FillSolid and case 18 is FillPattern again. Adding or reordering entries changes what
// every case number means. Count must stay last.
enum class Scenario {
    FillSolid,
    FillPattern,
    FillDestination,
    FillMaskedRop,
    Paint,
    MonoToVideo,
    HostToVideo,
    HostOtherFormat,
    HostTranslated,
    VideoToVideo,
    VideoTranslated,
    ThreeOperand,
    VideoToMono,
    VideoToSystem,
    WideHost,
    CopyBits,
    Overlap,
    Count
};

// Plays the cases of one configuration on one rig and gathers what they covered. setUp() must run
// once before the first run(), and the cases in rising order, because each draws over what the
// earlier ones left. The rig owns the surfaces and must outlive this object.
class Differential {
  public:
    Differential(const Config& config, Rig& rig) : config_(config), rig_(rig) {
        PDEV* pdev = rig.pdev();
        facts_.chip = pdev->ulChipCode;
        facts_.revision = pdev->ulChipRevision;
        facts_.cjPixel = pdev->cjPixel;
        facts_.cjMaxBltPixel = pdev->cjMaxBltPixel;
        facts_.width320 = pdev->cxVisible == 320;
        facts_.deviceFormat = pdev->iBitmapFormat;
    }

    void setUp() {
        // A fixed seed of its own, apart from the case seeds, gives each configuration the same
        // starting pixels and palette in a full run and in a replay.
        std::mt19937 rng(12345);
        const LONG cx = rig_.pdev()->cxVisible, cy = rig_.pdev()->cyVisible;
        rig_.scribble(rig_.screen().so, rng);
        targets_.push_back(&rig_.screen());
        // Device bitmaps (engine bitmaps where the driver declines), one taller than the screen,
        // and two moved out to system memory.
        const SIZEL sizes[] = {{120, 90}, {200, 150}, {64, cy + 50}, {100, 80}, {150, 60}};
        for (size_t i = 0; i < std::size(sizes); ++i) {
            TestSurface& s = rig_.compatibleBitmap("bitmap" + std::to_string(i), sizes[i]);
            // A size for which no surface could be made is left out, so the later code must not
            // count on a fixed number of targets.
            if (s.so == nullptr) continue;
            rig_.scribble(s.so, rng);
            // The last two sizes go out to system memory, provided the driver made device bitmaps
            // of them. They stay in targets_ as well, since they are drawn on like the others.
            if (i >= 3 && Rig::isDeviceBitmap(s.so)) {
                EXPECT_TRUE(rig_.moveToSystem(s.so)) << s.name;
                systemBitmaps_.push_back(&s);
            }
            targets_.push_back(&s);
        }
        // Engine bitmaps of every format; the device's own format means the device's colours.
        std::vector<ULONG> palette(256);
        // Random colours keep the 8 bpp engine bitmap different from the device at other depths.
        // The draws happen at every depth, so the generator's sequence does not depend on the
        // format.
        for (ULONG& c : palette)
            c = rng() & 0xFFFFFF;
        for (unsigned bpp : {1u, 8u, 16u, 24u}) {
            const ULONG format = gre::bitmapFormatFor(bpp);
            gre::ColorFormat color = format == facts_.deviceFormat ? rig_.deviceColor()
                                     : bpp == 1                    ? gre::ColorFormat::blackWhite()
                                     : bpp == 8  ? gre::ColorFormat::indexed(palette)
                                     : bpp == 16 ? gre::ColorFormat::rgb565()
                                                 : gre::ColorFormat::bgr888();
            TestSurface& s = rig_.engineBitmap("engine" + std::to_string(bpp), SIZEL{160, 120},
                                               format, std::move(color));
            rig_.scribble(s.so, rng);
            engines_.push_back(&s);
        }
        // As wide as the screen, so that WideHost can produce rows on both sides of the
        // host-to-screen limit at 24 bpp.
        wide_ = &rig_.engineBitmap("wide", SIZEL{cx, 24}, facts_.deviceFormat, rig_.deviceColor());
        rig_.scribble(wide_->so, rng);
        rig_.paths().clear();
    }

    // Runs case n; false (with a message) when it failed.
    bool run(uint32_t n) {
        // Each case has a new generator, so its random values do not depend on how many the
        // earlier cases drew. The surfaces it meets do depend on them.
        std::mt19937 rng(n);
        // Bitmaps that came back into video memory through the countdown go out again now and
        // then, so that both locations stay in play.
        if (n % 25 == 0) {
            // The trigger is the case number alone, so a replay moves the bitmaps at the same
            // points as the full run.
            for (TestSurface* s : systemBitmaps_) {
                if (!Rig::inSystemMemory(s->so)) rig_.moveToSystem(s->so);
            }
        }
        const auto scenario = static_cast<Scenario>(n % static_cast<uint32_t>(Scenario::Count));
        return play(scenario, rng, n);
    }

    // Rows and reasons seen so far, the directions of overlapping copies within one surface
    // (bit 0: source left of the target, bit 1: source above), and whether a clip region of
    // more than one batch reached an engine routine.
    std::set<DrawPath> paths;
    // These sets, like paths and the two members below, grow only from cases that passed, so a
    // failing case never satisfies a coverage requirement.
    std::set<Reason> reasons;
    std::set<int> overlapDirections;
    bool manyRectangles = false;

    std::set<DrawPath> requiredPaths() const {
        std::set<DrawPath> p = {DrawPath::SolidFill, DrawPath::HostToScreen, DrawPath::ScreenCopy,
                                DrawPath::ProcessorCopy};
        // In a 320-pixel mode the transfer rules fall back for everything that touches video
        // memory, which leaves the direct copies of expectCopyBits() as the paths to insist on.
        if (facts_.width320) return {DrawPath::ProcessorCopy, DrawPath::ScreenCopy};
        if (facts_.chip >= CHIP_C && facts_.cjPixel <= facts_.cjMaxBltPixel)
            p.insert(DrawPath::MonoExpand);
        if (facts_.cjPixel <= facts_.cjMaxBltPixel) p.insert(DrawPath::ScreenToMono);
        // An engine call needs both sides outside video memory, and the scenarios always involve a
        // device-managed surface, so it can be demanded only if some bitmap was moved out.
        if (!systemBitmaps_.empty()) p.insert(DrawPath::EngineCall);
        return p;
    }
    // MonoTableAmbiguous is recorded when it occurs but not demanded, since it depends on how
    // often the chosen background colour stands in the table.
    std::set<Reason> requiredReasons() const {
        if (facts_.width320) return {Reason::Width320};
        std::set<Reason> r = {Reason::RopHalvesDiffer, Reason::DestinationOnly,
                              Reason::PatternBrush,    Reason::PatternWithSource,
                              Reason::FormatMismatch,  Reason::Translation,
                              Reason::NotMonoTarget};
        if (facts_.chip < CHIP_C && facts_.cjPixel <= facts_.cjMaxBltPixel)
            r.insert(Reason::MonoOnOldChip);
        // Refusals come from the raster operations of a limited chip or from the row limit. With
        // the 800-pixel modes used here the limit is exceeded only at three bytes a pixel, and
        // CHIP_B has none.
        if (facts_.limited() || (facts_.cjPixel == 3 && facts_.chip != CHIP_B))
            r.insert(Reason::SlotDeclined);
        if (facts_.chip == CHIP_B && facts_.cjPixel == 3) r.insert(Reason::Chip24FromSystem);
        return r;
    }

  private:
    template <class T, size_t N> static T pick(const T (&items)[N], std::mt19937& rng) {
        return items[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
    }
    // The list must not be empty, as size() - 1 would wrap around. deviceSurfaces() meets this
    // because the screen is always among the targets.
    template <class T> static T* pickFrom(const std::vector<T*>& items, std::mt19937& rng) {
        return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng)];
    }
    // Both ends are included, and lo must not exceed hi. The standard fixes the output of mt19937
    // but not how a distribution uses it, so a case number gives the same case only with the same
    // standard library.
    static LONG uniform(std::mt19937& rng, LONG lo, LONG hi) {
        return std::uniform_int_distribution<LONG>(lo, hi)(rng);
    }
    static bool chance(std::mt19937& rng, double p) { return std::bernoulli_distribution(p)(rng); }

    static SIZEL sizeOf(const TestSurface& s) { return s.so->sizlBitmap; }

    // A target rectangle inside the surface, at most maxW x maxH.
    static RECTL rectIn(SIZEL size, std::mt19937& rng, LONG maxW = 96, LONG maxH = 64) {
        // The size is drawn first and the position from what room it leaves, so the rectangle is
        // never empty and never leaves the surface. On a surface 160 wide, a width of 96 allows x
        // from 0 to 64.
        const LONG w = uniform(rng, 1, std::min(size.cx, maxW));
        const LONG h = uniform(rng, 1, std::min(size.cy, maxH));
        const LONG x = uniform(rng, 0, size.cx - w);
        const LONG y = uniform(rng, 0, size.cy - h);
        return RECTL{x, y, x + w, y + h};
    }

    // Trivial, one rectangle, or a region: a grid of cells with gaps, often more than 50.
    static gre::Clip makeClip(const RECTL& target, SIZEL bounds, std::mt19937& rng) {
        // Four in ten are trivial, two a single rectangle and four a region.
        const int kind = uniform(rng, 0, 9);
        if (kind < 4) return gre::Clip::trivial(target);
        if (kind < 6) {
            // Sometimes missing the target altogether.
            RECTL r = rectIn(bounds, rng, bounds.cx, bounds.cy);
            return gre::Clip::rect(r);
        }
        const LONG w = target.right - target.left, h = target.bottom - target.top;
        // At most 10 by 9 cells, of which about 15 in 100 are skipped, so the larger grids stay
        // above the 50 rectangles that manyRectangles looks for.
        const LONG cols = uniform(rng, 2, 10), rows = uniform(rng, 2, 9);
        std::vector<RECTL> cells;
        for (LONG j = 0; j < rows; ++j) {
            for (LONG i = 0; i < cols; ++i) {
                if (chance(rng, 0.15)) continue;
                // The grid reaches slightly past the target so that clipping cuts on its edges
                // too. For left 10, width 96 and 5 columns, the first cell runs from 8 to 27 and
                // the second from 28 to 47; the right edge is exclusive, so column 27 is a gap.
                LONG l = target.left - 2 + (w + 4) * i / cols,
                     r = target.left - 2 + (w + 4) * (i + 1) / cols - 1;
                LONG t = target.top - 2 + (h + 4) * j / rows,
                     b = target.top - 2 + (h + 4) * (j + 1) / rows - 1;
                RECTL c{std::max<LONG>(l, 0), std::max<LONG>(t, 0), std::min(r, bounds.cx),
                        std::min(b, bounds.cy)};
                // On a small target a cell may be one pixel wide before the gap is taken off, and
                // so empty; it is dropped. Few or no cells may remain, which leads to the
                // empty-clip rules.
                if (c.left < c.right && c.top < c.bottom) cells.push_back(c);
            }
        }
        return gre::Clip::complex(gre::Region::fromRects(cells));
    }

    gre::Brush makeBrush(bool solid, std::mt19937& rng) {
        // Limits colours to the bits of a pixel. It also keeps a solid colour from ever being
        // 0xFFFFFFFF, the value that marks a brush as not solid.
        const ULONG mask = facts_.cjPixel == 1 ? 0xFF : facts_.cjPixel == 2 ? 0xFFFF : 0xFFFFFF;
        if (solid) return gre::Brush::solid(rng() & mask);
        // Every draw from the generator in its own statement: the order in which a call's
        // arguments are evaluated differs between compilers, and with it the case.
        switch (uniform(rng, 0, 2)) {
        case 0: {
            // Sized for four bytes a pixel at every depth, so the number of draws stays the same;
            // with the stride of 8 * cjPixel, a 24 bpp pattern uses the first 192 of the 256
            // bytes.
            std::vector<uint8_t> bits(8 * 8 * 4);
            for (uint8_t& b : bits)
                b = static_cast<uint8_t>(rng());
            return gre::Brush::pattern(facts_.deviceFormat, SIZEL{8, 8}, bits.data(),
                                       LONG(8 * facts_.cjPixel), gre::Xlate::trivial());
        }
        case 1: {
            const ULONG style = ULONG(uniform(rng, 0, 5));
            const ULONG fore = rng() & mask;
            const ULONG back = rng() & mask;
            return gre::Brush::hatch(style, fore, back);
        }
        default: {
            std::array<uint8_t, 8> rows{};
            for (uint8_t& b : rows)
                b = static_cast<uint8_t>(rng());
            const ULONG fore = rng() & mask;
            const ULONG back = rng() & mask;
            return gre::Brush::mono(rows, fore, back);
        }
        }
    }

    // Device-managed surfaces: the screen and device bitmaps (both locations), plus engine
    // bitmaps in the device's format where the driver made no device bitmap.
    std::vector<TestSurface*> deviceSurfaces(bool includeSystem) const {
        // Built afresh for each case, because the location of a bitmap can have changed since the
        // last one.
        std::vector<TestSurface*> out;
        for (TestSurface* s : targets_) {
            if (s->so->iType == STYPE_BITMAP) continue;
            if (!includeSystem && Rig::inSystemMemory(s->so)) continue;
            out.push_back(s);
        }
        return out;
    }
    TestSurface* engine(unsigned bpp) const {
        for (TestSurface* s : engines_)
            if (s->so->iBitmapFormat == gre::bitmapFormatFor(bpp)) return s;
        return nullptr;
    }
    // Leaves two candidates at each depth: on a 16 bpp device, the 8 and 24 bpp bitmaps. The 1 bpp
    // bitmap is kept out because it has rules of its own.
    TestSurface* engineOtherFormat(std::mt19937& rng) const {
        std::vector<TestSurface*> out;
        for (TestSurface* s : engines_)
            if (s->so->iBitmapFormat != facts_.deviceFormat && s->so->iBitmapFormat != BMF_1BPP)
                out.push_back(s);
        return pickFrom(out, rng);
    }
    TestSurface* engineDeviceFormat() const {
        for (TestSurface* s : engines_)
            if (s->so->iBitmapFormat == facts_.deviceFormat) return s;
        return nullptr;
    }

    // A translation that is not trivial between two surfaces of the device's format.
    gre::Xlate nonTrivialSameFormat(std::mt19937& rng) const {
        // The pixel size is the same on both sides, so the format test passes and the translation
        // alone must cause the fallback.
        if (facts_.deviceFormat == BMF_8BPP) {
            std::vector<ULONG> table(256);
            for (ULONG& e : table)
                e = rng() & 0xFF;
            return gre::Xlate::table(std::move(table));
        }
        if (facts_.deviceFormat == BMF_16BPP)
            return gre::Xlate::convert(gre::ColorFormat::rgb555(), rig_.deviceColor());
        return gre::Xlate::convert(gre::ColorFormat::bitfields(0xFF, 0xFF00, 0xFF0000),
                                   rig_.deviceColor());
    }

    // One generated call. The optionals own the brush, translation and clip, while execute()
    // passes on raw pointers taken from them, so the Call has to live until the comparison is
    // done.
    struct Call {
        enum class Op { BitBlt, CopyBits, Paint } op = Op::BitBlt;
        TestSurface* target = nullptr;
        TestSurface* source = nullptr;
        RECTL rect{};
        POINTL srcPoint{};
        POINTL brushOrigin{};
        ROP4 rop4 = 0xCCCC;
        MIX mix = 0;
        std::optional<gre::Brush> brush;
        std::optional<gre::Xlate> xlate;
        bool nullXlate = true;
        std::optional<gre::Clip> clip;
    };

    // Source point for a source rectangle of the target rectangle's size inside `src`; for a copy
    // within one surface, a small offset so the two overlap in any direction.
    static POINTL sourcePoint(const RECTL& rect, const TestSurface& src, bool sameSurface,
                              std::mt19937& rng) {
        const SIZEL s = sizeOf(src);
        const LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
        if (sameSurface) {
            // Offsets that would leave the surface are redrawn, up to eight times; after that any
            // position will do, and the two rectangles may not overlap. The caller must have made
            // the rectangle fit the source, or the last ranges would be negative.
            for (int tries = 0; tries < 8; ++tries) {
                POINTL p{rect.left + uniform(rng, -12, 12), rect.top + uniform(rng, -12, 12)};
                if (p.x >= 0 && p.y >= 0 && p.x + w <= s.cx && p.y + h <= s.cy) return p;
            }
        }
        return POINTL{uniform(rng, 0, s.cx - w), uniform(rng, 0, s.cy - h)};
    }

    // Clamps the target rectangle so a source of its size fits in `src`.
    static RECTL fitToSource(RECTL rect, const TestSurface& src) {
        // The top left corner stays and the rectangle can only shrink, so it remains inside the
        // target it was drawn for.
        const SIZEL s = sizeOf(src);
        rect.right = rect.left + std::min(rect.right - rect.left, s.cx);
        rect.bottom = rect.top + std::min(rect.bottom - rect.top, s.cy);
        return rect;
    }

    bool play(Scenario scenario, std::mt19937& rng, uint32_t n) {
        Call c;
        auto sourceRop = [&] { return pick(kSourceRops, rng); };
        // Sets both surfaces, then the rectangle, then the source point, in that order: the point
        // can be drawn only once the rectangle is known to fit in the source.
        auto withSource = [&](TestSurface* trg, TestSurface* src, LONG maxW = 96, LONG maxH = 64) {
            c.target = trg;
            c.source = src;
            if (trg == src) {
                // Room for the source to sit a few pixels away in any direction.
                maxW = std::min(maxW, sizeOf(*trg).cx / 2);
                maxH = std::min(maxH, sizeOf(*trg).cy / 2);
            }
            c.rect = fitToSource(rectIn(sizeOf(*trg), rng, maxW, maxH), *src);
            c.srcPoint = sourcePoint(c.rect, *src, trg == src, rng);
        };
        switch (scenario) {
        case Scenario::FillSolid:
        case Scenario::FillPattern:
        case Scenario::FillDestination:
        case Scenario::FillMaskedRop: {
            c.target = pickFrom(deviceSurfaces(true), rng);
            c.rect = rectIn(sizeOf(*c.target), rng, 160, 120);
            ULONG rop3 = scenario == Scenario::FillDestination ? pick(kDestinationRops, rng)
                                                               : pick(kPatternRops, rng);
            c.rop4 = rop3 << 8 | rop3;
            // The high half is a second draw and can equal the low one; the case is then an
            // ordinary fill, which expectBitBlt() sees from the halves themselves.
            if (scenario == Scenario::FillMaskedRop) c.rop4 = pick(kPatternRops, rng) << 8 | rop3;
            c.brush = makeBrush(scenario != Scenario::FillPattern, rng);
            c.brushOrigin = POINTL{uniform(rng, -8, 8), uniform(rng, -8, 8)};
            break;
        }
        case Scenario::Paint: {
            c.op = Call::Op::Paint;
            c.target = pickFrom(deviceSurfaces(true), rng);
            c.rect = rectIn(sizeOf(*c.target), rng, 160, 120);
            // The low byte of a mix is the foreground mode and the next byte the background mode.
            // Four in five cases use one mode for both, since unequal modes may give a ROP4 with
            // unequal halves and end in a fallback.
            const ULONG fore = ULONG(uniform(rng, 1, 16));
            c.mix = chance(rng, 0.8) ? fore | fore << 8 : fore | ULONG(uniform(rng, 1, 16)) << 8;
            c.brush = makeBrush(chance(rng, 0.7), rng);
            c.brushOrigin = POINTL{uniform(rng, -8, 8), uniform(rng, -8, 8)};
            break;
        }
        case Scenario::MonoToVideo: {
            withSource(pickFrom(deviceSurfaces(true), rng), engine(1));
            // Multiplying by 0x101 puts the same byte in both halves: 0x66 becomes 0x6666.
            c.rop4 = sourceRop() * 0x101;
            // Gives 0xFF, 0xFFFF or 0xFFFFFF for one, two or three bytes a pixel. Four bytes would
            // shift by the full 32 bits, which the language does not define.
            const ULONG mask = (1u << (8 * facts_.cjPixel)) - 1;
            const ULONG color0 = rng() & mask;
            const ULONG color1 = rng() & mask;
            c.xlate = gre::Xlate::fromMono(color0, color1);
            break;
        }
        case Scenario::HostToVideo: {
            TestSurface* src = engineDeviceFormat();
            std::vector<TestSurface*> system;
            for (TestSurface* s : targets_)
                if (Rig::inSystemMemory(s->so)) system.push_back(s);
            if (!system.empty() && chance(rng, 0.4)) src = pickFrom(system, rng);
            withSource(pickFrom(deviceSurfaces(true), rng), src);
            // A limited chip accepts three of the sixteen source codes on this path, so half of
            // its cases are fixed to 0xCC; otherwise most would be declined and the accepted path
            // seldom checked.
            c.rop4 = (facts_.limited() && chance(rng, 0.5) ? 0xCC : sourceRop()) * 0x101;
            if (chance(rng, 0.5)) c.xlate = gre::Xlate::trivial();
            break;
        }
        case Scenario::HostOtherFormat: {
            TestSurface* src = engineOtherFormat(rng);
            withSource(pickFrom(deviceSurfaces(true), rng), src);
            c.rop4 = sourceRop() * 0x101;
            c.xlate = gre::Xlate::convert(src->color, rig_.deviceColor());
            break;
        }
        case Scenario::HostTranslated: {
            withSource(pickFrom(deviceSurfaces(true), rng), engineDeviceFormat());
            c.rop4 = 0xCCCC;
            c.xlate = nonTrivialSameFormat(rng);
            break;
        }
        case Scenario::VideoToVideo:
        case Scenario::VideoTranslated: {
            TestSurface* trg = pickFrom(deviceSurfaces(true), rng);
            // Three in five are copies within one surface, where the order in which pixels are
            // moved matters.
            TestSurface* src = chance(rng, 0.6) ? trg : pickFrom(deviceSurfaces(true), rng);
            withSource(trg, src, 128, 96);
            c.rop4 = sourceRop() * 0x101;
            if (scenario == Scenario::VideoTranslated) c.xlate = nonTrivialSameFormat(rng);
            break;
        }
        case Scenario::ThreeOperand: {
            TestSurface* trg = pickFrom(deviceSurfaces(true), rng);
            TestSurface* src =
                chance(rng, 0.5) ? engineDeviceFormat() : pickFrom(deviceSurfaces(true), rng);
            withSource(trg, src);
            c.rop4 = pick(kThreeOperandRops, rng) * 0x101;
            c.brush = makeBrush(chance(rng, 0.5), rng);
            break;
        }
        case Scenario::VideoToMono: {
            TestSurface* src = pickFrom(deviceSurfaces(true), rng);
            withSource(engine(1), src);
            c.rop4 = chance(rng, 0.85) ? 0xCCCC : sourceRop() * 0x101;
            // The background is a colour that occurs in the source rectangle.
            SURFOBJ view = rig_.pixels(src->so);
            const auto* row =
                static_cast<const uint8_t*>(view.pvScan0) + c.srcPoint.y * view.lDelta;
            // The pixel at the corner of the source rectangle is read before the call, so at least
            // that pixel matches the background and the conversion has something to find.
            const ULONG pixel = gre::readPixelAt(int(8 * facts_.cjPixel), row, c.srcPoint.x);
            c.xlate = gre::Xlate::toMono(rig_.deviceColor(), rig_.deviceColor().toRgb(pixel));
            break;
        }
        case Scenario::VideoToSystem: {
            TestSurface* trg = chance(rng, 0.5) ? engineDeviceFormat() : engineOtherFormat(rng);
            TestSurface* src = pickFrom(deviceSurfaces(false), rng);
            withSource(trg, src);
            c.rop4 = sourceRop() * 0x101;
            // With equal formats no translation is given. The raster operation and translation do
            // not alter the reason here: the target is never 1 bpp, so the rules stop at
            // NotMonoTarget outside the 320-pixel modes.
            if (trg->so->iBitmapFormat != facts_.deviceFormat)
                c.xlate = gre::Xlate::convert(rig_.deviceColor(), trg->color);
            break;
        }
        case Scenario::WideHost: {
            c.target = &rig_.screen();
            c.source = wide_;
            // On an 800-pixel screen this gives 600 to 800 pixels. At 24 bpp that is 1800 to 2400
            // bytes, on both sides of the row limit.
            const LONG w = uniform(rng, sizeOf(*wide_).cx * 3 / 4, sizeOf(*wide_).cx);
            const LONG h = uniform(rng, 1, 24);
            const LONG x = uniform(rng, 0, sizeOf(*c.target).cx - w);
            const LONG y = uniform(rng, 0, sizeOf(*c.target).cy - h);
            c.rect = RECTL{x, y, x + w, y + h};
            c.srcPoint = POINTL{uniform(rng, 0, sizeOf(*wide_).cx - w), uniform(rng, 0, 24 - h)};
            c.rop4 = 0xCCCC;
            break;
        }
        case Scenario::CopyBits: {
            c.op = Call::Op::CopyBits;
            // Between device-managed surfaces, from an engine bitmap, or into one.
            std::vector<TestSurface*> device = deviceSurfaces(true);
            std::vector<TestSurface*> bitmaps;
            for (TestSurface* s : engines_)
                if (s->so->iBitmapFormat != BMF_1BPP) bitmaps.push_back(s);
            for (TestSurface* s : targets_)
                if (s->so->iType == STYPE_BITMAP) bitmaps.push_back(s);
            TestSurface* trg = nullptr;
            TestSurface* src = nullptr;
            switch (uniform(rng, 0, 2)) {
            case 0:
                trg = pickFrom(device, rng);
                src = chance(rng, 0.4) ? trg : pickFrom(device, rng);
                break;
            case 1:
                trg = pickFrom(device, rng);
                src = chance(rng, 0.6) ? engineDeviceFormat() : pickFrom(bitmaps, rng);
                break;
            default:
                trg = chance(rng, 0.6) ? engineDeviceFormat() : pickFrom(bitmaps, rng);
                src = pickFrom(device, rng);
                break;
            }
            withSource(trg, src, 128, 96);
            c.rop4 = 0xCCCC;
            // Two 8 bpp surfaces can share a format and still have different palettes, so the
            // colours are compared too. Where no conversion is needed, one case in ten gets a
            // translation anyway, to send the copy through the transfer rules.
            if (trg->so->iBitmapFormat != src->so->iBitmapFormat ||
                (trg->so->iBitmapFormat == BMF_8BPP && !(trg->color == src->color))) {
                c.xlate = gre::Xlate::convert(src->color, trg->color);
            } else if (chance(rng, 0.1)) {
                c.xlate = nonTrivialSameFormat(rng);
            }
            break;
        }
        case Scenario::Overlap: {
            // A scroll within one surface in video memory, by a copy or a bit-block transfer.
            if (chance(rng, 0.5)) c.op = Call::Op::CopyBits;
            TestSurface* s = pickFrom(deviceSurfaces(false), rng);
            const SIZEL size = sizeOf(*s);
            // The operands of * are not sequenced either: one draw per declarator.
            const LONG adx = uniform(rng, 1, 12), sdx = chance(rng, 0.5) ? 1 : -1;
            const LONG ady = uniform(rng, 0, 12), sdy = chance(rng, 0.5) ? 1 : -1;
            // dx is never zero and dy may be, so the scroll can be purely horizontal.
            const LONG dx = adx * sdx, dy = ady * sdy;
            // At least 16 pixels each way against offsets of at most 12 makes the rectangles
            // overlap. Keeping the size 12 below the surface's leaves a valid range for x and y:
            // at width 64, w is at most 52 and x is then 12.
            const LONG w = uniform(rng, 16, std::min<LONG>(size.cx - 12, 140));
            const LONG h = uniform(rng, 16, std::min<LONG>(size.cy - 12, 100));
            const LONG x = uniform(rng, 12, size.cx - w), y = uniform(rng, 12, size.cy - h);
            c.target = c.source = s;
            c.rect = RECTL{x, y, x + w, y + h};
            // The clamp keeps the source on the surface and can shorten the move. With x already
            // at size.cx - w, a dx of 5 comes down to 0.
            c.srcPoint = POINTL{std::clamp<LONG>(x + dx, 0, size.cx - w),
                                std::clamp<LONG>(y + dy, 0, size.cy - h)};
            c.rop4 = c.op == Call::Op::CopyBits ? 0xCCCC : sourceRop() * 0x101;
            break;
        }
        case Scenario::Count:
            break;
        }
        if (c.op == Call::Op::Paint) {
            // A paint fills its clip; a trivial clip stands for the whole surface.
            c.clip = makeClip(c.rect, sizeOf(*c.target), rng);
            if (c.clip->obj()->iDComplexity == DC_TRIVIAL) {
                c.clip =
                    gre::Clip::trivial(RECTL{0, 0, sizeOf(*c.target).cx, sizeOf(*c.target).cy});
            }
        } else if (c.op == Call::Op::CopyBits) {
            // A copy may come without any clip object, so about a third of these calls pass null.
            // Bit-block transfers always get a clip from makeClip().
            if (chance(rng, 0.7)) {
                if (chance(rng, 0.5)) c.clip = gre::Clip::trivial(c.rect);
            } else {
                c.clip = makeClip(c.rect, sizeOf(*c.target), rng);
            }
        } else {
            c.clip = makeClip(c.rect, sizeOf(*c.target), rng);
        }
        return execute(c, n, scenario);
    }

    // Notes the surfaces' locations, makes the call, works out the expectation from the location
    // the pixels were really used in, then compares result, path, engine commands and pixels.
    // Checks after the first add to one another, so one case can report several differences.
    bool execute(Call& c, uint32_t n, Scenario scenario) {
        SURFOBJ* trg = c.target->so;
        SURFOBJ* src = c.source != nullptr ? c.source->so : nullptr;
        CLIPOBJ* pco = c.clip ? c.clip->obj() : nullptr;
        XLATEOBJ* pxlo = c.xlate ? c.xlate->obj() : nullptr;
        BRUSHOBJ* pbo = c.brush ? c.brush->obj() : nullptr;
        const Kind trgKind = kindOf(trg), srcKind = kindOf(src);
        // One surface on both sides, whether the engine passes one SURFOBJ or two.
        const SURFREC* trgRecord = Rig::record(trg);
        const SURFREC* srcRecord = src != nullptr ? Rig::record(src) : nullptr;
        const bool sameSurface = srcRecord != nullptr && srcRecord == trgRecord;

        // A paint has no rectangle of its own; its area is the bounds of its clip.
        RECTL drawn = c.rect;
        if (c.op == Call::Op::Paint) drawn = pco->rclBounds;
        const std::vector<RECTL> rects = gre::clipRects(pco, drawn);

        // The count is compared after the call to make sure that the last record belongs to this
        // call and not to an earlier one.
        const uint64_t before = rig_.paths().count();
        BOOL result = FALSE;
        switch (c.op) {
        case Call::Op::BitBlt:
            result = rig_.dispatcher().bitBlt(trg, src, nullptr, pco, pxlo, &c.rect, &c.srcPoint,
                                              nullptr, pbo, &c.brushOrigin, c.rop4);
            break;
        case Call::Op::CopyBits:
            result = rig_.dispatcher().copyBits(trg, src, pco, pxlo, &c.rect, &c.srcPoint);
            break;
        case Call::Op::Paint:
            result = rig_.dispatcher().paint(trg, pco, pbo, &c.brushOrigin, c.mix);
            break;
        }

        // A source that came back into video memory during the call (its countdown ran out) was
        // read from there, and when it is also the target, drawn there: the driver follows the
        // surface's record, which moved. Nothing else moves during a call: a move back never
        // evicts, and no drawing call sends a bitmap out.
        const Kind srcAfter = kindOf(src), trgAfter = kindOf(trg);
        const bool srcMovedBack = srcKind == Kind::DevSystem && srcAfter == Kind::DevVideo;
        Kind srcEffective = srcKind;
        Kind trgEffective = trgKind;
        if (srcMovedBack) {
            srcEffective = Kind::DevVideo;
            // With one surface on both sides the target moves along with the source, so the
            // expectation changes from an engine call to one within video memory.
            if (sameSurface) trgEffective = Kind::DevVideo;
        }
        // Any other change of location fails the case, even if the pixels agree, because the
        // expectation would rest on a location that no longer holds.
        const bool srcMovedOtherwise = srcAfter != srcKind && !srcMovedBack;
        const bool trgMovedOtherwise = trgAfter != trgKind && !(sameSurface && srcMovedBack);
        Expect expect;
        if (c.op == Call::Op::CopyBits) {
            expect = expectCopyBits(facts_, trgEffective, trg->iBitmapFormat, srcEffective,
                                    src->iBitmapFormat, pco, pxlo, rects);
        } else {
            // A paint is judged as a transfer without a source, its mix turned into the matching
            // ROP4.
            const ROP4 rop4 = c.op == Call::Op::Paint ? gre::mixToRop4(c.mix) : c.rop4;
            expect = expectBitBlt(facts_, trgEffective, trg->iBitmapFormat, srcEffective,
                                  src != nullptr ? src->iBitmapFormat : 0, rop4, pbo, pxlo, rects);
        }

        // Put together before the checks so that every message carries the whole case. The
        // location shown is the one before the call, and a clip of -1 means that no clip object
        // was passed.
        std::ostringstream what;
        what << config_.name << " case " << n << " (scenario " << int(scenario) << "): "
             << (c.op == Call::Op::BitBlt     ? "DrvBitBlt"
                 : c.op == Call::Op::CopyBits ? "DrvCopyBits"
                                              : "DrvPaint")
             << " " << c.target->name << " [" << kindName(trgKind) << "] <- "
             << (c.source != nullptr ? c.source->name : "-") << " [" << kindName(srcKind)
             << (srcMovedBack ? ", moved into video memory during the call" : "") << "]"
             << " rect (" << c.rect.left << "," << c.rect.top << ")-(" << c.rect.right << ","
             << c.rect.bottom << ") src (" << c.srcPoint.x << "," << c.srcPoint.y << ") rop4 0x"
             << std::hex << c.rop4 << " mix 0x" << c.mix << std::dec << " clip "
             << (pco == nullptr ? -1 : int(pco->iDComplexity)) << "/" << rects.size()
             << " rects, xlate " << (pxlo == nullptr ? 0u : unsigned(pxlo->flXlate)) << ", brush "
             << (pbo == nullptr                   ? "-"
                 : pbo->iSolidColor == 0xFFFFFFFF ? "pattern"
                                                  : "solid");

        // Without exactly one new record there is nothing valid to compare, so this check returns
        // at once.
        if (rig_.paths().count() != before + 1) {
            ADD_FAILURE() << what.str() << ": the call did not reach the driver";
            return false;
        }
        const machine::DrawRecord& record = rig_.paths().last();
        bool ok = true;
        if (srcMovedOtherwise || trgMovedOtherwise) {
            ADD_FAILURE() << what.str() << ": during the call the "
                          << (trgMovedOtherwise ? "target" : "source") << " became a "
                          << kindName(trgMovedOtherwise ? trgAfter : srcAfter);
            ok = false;
        }
        if (!result || !rig_.dispatcher().lastReferenceResult()) {
            ADD_FAILURE() << what.str() << ": result " << result << ", reference "
                          << rig_.dispatcher().lastReferenceResult();
            ok = false;
        }
        if (record.path != expect.path) {
            ADD_FAILURE() << what.str() << ": path " << record.text() << ", expected "
                          << machine::drawPathName(expect.path) << " (" << reasonName(expect.reason)
                          << ")";
            ok = false;
        }
        // A rejected command fails the case even when the pixels come out right.
        for (const chip::EngineCommand& cmd : record.commands) {
            if (cmd.rejected) {
                ADD_FAILURE() << what.str() << ": engine command rejected: " << cmd.fault;
                ok = false;
            }
        }
        // The drawn area and a margin around it, on the target and on a source the call might
        // have moved.
        RECTL area{drawn.left - 4, drawn.top - 4, drawn.right + 4, drawn.bottom + 4};
        // The area comes from the unclipped rectangle, so it also covers pixels the clip should
        // have protected, and the margin catches drawing just past the edges.
        if (auto d = rig_.difference(trg, &area)) {
            ADD_FAILURE() << what.str() << ": target differs at " << d->text();
            ok = false;
        }
        // The source is compared whole, since a move copies the entire bitmap and not just the
        // part that was read.
        if (src != nullptr && src != trg) {
            if (auto d = rig_.difference(src)) {
                ADD_FAILURE() << what.str() << ": source differs at " << d->text();
                ok = false;
            }
        }
        if (ok) {
            paths.insert(record.path);
            if (expect.path == DrawPath::Fallback) reasons.insert(expect.reason);
            const LONG w = c.rect.right - c.rect.left, h = c.rect.bottom - c.rect.top;
            const RECTL from{c.srcPoint.x, c.srcPoint.y, c.srcPoint.x + w, c.srcPoint.y + h};
            if (src == trg && !gre::rectEmpty(gre::rectIntersect(from, c.rect)) &&
                record.path == DrawPath::ScreenCopy) {
                // Gives 0 to 3: a source to the left and above is 1 + 2 = 3, one to the right and
                // level is 0. The test asks for all four values.
                overlapDirections.insert((c.srcPoint.x < c.rect.left ? 1 : 0) +
                                         (c.srcPoint.y < c.rect.top ? 2 : 0));
            }
            // Engine commands without any work by the renderer show that the driver itself carried
            // out the long list of rectangles.
            if (rects.size() > 50 && !record.commands.empty() && record.renderer.empty()) {
                manyRectangles = true;
            }
        }
        return ok;
    }

    Config config_;
    Rig& rig_;
    Facts facts_;
    // None of these pointers is owned here. The bitmaps in systemBitmaps_ are in targets_ too,
    // while engines_ and wide_ are separate from it.
    std::vector<TestSurface*> targets_;
    std::vector<TestSurface*> systemBitmaps_;
    std::vector<TestSurface*> engines_;
    TestSurface* wide_ = nullptr;
};

// Each entry gives name, chip index, revision, width, height and depth. The names become test
// names, so they must stay distinct once everything but letters and digits is an underscore.
const Config kConfigs[] = {
    {"CHIP_B 8bpp", 2, 0, 800, 600, 8},          {"CHIP_B 16bpp", 2, 0, 800, 600, 16},
    {"CHIP_B 24bpp", 2, 0, 800, 600, 24},        {"CHIP_C 8bpp", 5, 0, 800, 600, 8},
    {"CHIP_C 16bpp", 5, 0, 800, 600, 16},        {"CHIP_C 24bpp", 5, 0, 800, 600, 24},
    {"CHIP_D16 8bpp", 6, 16, 800, 600, 8},       {"CHIP_D16 16bpp", 6, 16, 800, 600, 16},
    {"CHIP_D16 24bpp", 6, 16, 800, 600, 24},     {"CHIP_D17 8bpp", 6, 17, 800, 600, 8},
    {"CHIP_D17 16bpp", 6, 17, 800, 600, 16},     {"CHIP_D17 24bpp", 6, 17, 800, 600, 24},
    {"CHIP_E 8bpp", 7, 0, 800, 600, 8},          {"CHIP_E 16bpp", 7, 0, 800, 600, 16},
    {"CHIP_E 24bpp", 7, 0, 800, 600, 24},        {"unrecognised 8bpp", 10, 0, 800, 600, 8},
    {"unrecognised 16bpp", 10, 0, 800, 600, 16}, {"unrecognised 24bpp", 10, 0, 800, 600, 24},
    {"CHIP_E 320x240 8bpp", 7, 0, 320, 240, 8},  {"CHIP_B 320x240 16bpp", 2, 0, 320, 240, 16},
};

class DrawDifferential : public ::testing::TestWithParam<Config> {};

TEST_P(DrawDifferential, MatchesTheReferenceAndTakesThePathTheRulesGive) {
    const Config& config = GetParam();
    Rig rig(notebook(config.chipIndex, config.revision, config.width, config.height, config.bpp));
    ASSERT_TRUE(rig.booted()) << rig.machine().lastError();
    ASSERT_TRUE(rig.heapInstalled());
    Differential d(config, rig);
    d.setUp();

    // A case finds the pixels, bitmap locations and move-back countdowns the cases before it
    // left, so a replay runs those too and stops after its own.
    constexpr uint32_t kCases = 240;
    const char* replay = std::getenv("HLV_DRAW_CASE");
    // Without a replay number all 240 cases run, which takes each of the 17 scenarios at least 14
    // times. A replay number may also be higher than 240.
    const uint32_t last = replay != nullptr ? uint32_t(std::strtoul(replay, nullptr, 10)) : kCases;
    int failures = 0;
    // Stops after five failures, since later cases draw over surfaces that may already differ from
    // the reference and would repeat the same fault.
    for (uint32_t n = 1; n <= last && failures < 5; ++n) {
        if (!d.run(n)) ++failures;
    }
    ASSERT_EQ(failures, 0);
    // A replay may be too short to cover every path, so the coverage checks are left to the full
    // run.
    if (replay != nullptr) return;

    // Every surface, whole, at the end.
    EXPECT_FALSE(rig.difference(rig.screen().so).has_value());
    // Matching pixels alone could hide a path that no case took, so the sets gathered by passing
    // cases are held against what the configuration must reach.
    for (DrawPath p : d.requiredPaths()) {
        EXPECT_TRUE(d.paths.count(p))
            << config.name << ": no case took " << machine::drawPathName(p);
    }
    for (Reason r : d.requiredReasons()) {
        EXPECT_TRUE(d.reasons.count(r)) << config.name << ": no fallback for " << reasonName(r);
    }
    EXPECT_EQ(d.overlapDirections.size(), 4u) << config.name << ": overlapping copy directions";
    // In the 320-pixel modes a region always leads to the transfer rules and from there to a
    // fallback or an engine call, so no long region reaches an engine routine.
    if (config.width != 320) {
        EXPECT_TRUE(d.manyRectangles) << config.name << ": no region of more than 50 rectangles";
    }
    // Comes last, because the checks above still use the rig's surfaces.
    const machine::TeardownReport report = rig.finish();
    EXPECT_TRUE(report.clean()) << report.text();
}

INSTANTIATE_TEST_SUITE_P(EveryChipAndDepth, DrawDifferential, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& param) {
                             // The test framework accepts only letters, digits and underscores in
                             // these names: "CHIP_D16 8bpp" becomes "CHIP_D16_8bpp".
                             std::string name = param.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

} // namespace
} // namespace hlv::drawtest
