/*
 * Turns text or glyph handles into a positioned glyph run that a driver walks through a STROBJ.
 * Input is reduced to glyph handles and passed to build, which lays them out along the pen path
 * while collecting the box and the facts behind the accelerator flags. The result lives in a heap
 * State registered under its embedded STROBJ, and the exported STROBJ_ functions use that registry
 * to get from the bare pointer back to the State. Each run has one cursor, so full and
 * positions-only calls advance the same sequence until STROBJ_vEnumStart rewinds it.
 */
#include "host/gre/str.h"

#include "ddi/eng.h"
#include "host/gre/render_util.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <utility>

namespace hlv::gre {

// The STROBJ, pwszOrg and pgp are addresses inside this record or its buffers, so it is not
// copyable and stays put on the heap; moving a GlyphRun moves only the unique_ptr and leaves those
// pointers valid.
struct GlyphRun::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    STROBJ so{};
    Font* font = nullptr;
    std::u16string text; // what pwszOrg points at
    std::vector<GLYPHPOS> glyphs;
    std::vector<GLYPHPOS> batch; // the batch buffer, reused by every call
    POINTL end{};
    ULONG batchSize = 0;
    bool allAtOnce = false;
    size_t next = 0; // first glyph of the next batch
    unsigned calls = 0;
    unsigned starts = 0;
};

namespace {

ObjectRegistry<STROBJ, GlyphRun::State>& registry() {
    static ObjectRegistry<STROBJ, GlyphRun::State> r;
    return r;
}

constexpr char32_t kReplacement = 0xFFFD;

// Strict decoder: one code point per well-formed sequence, one U+FFFD per byte that cannot start
// one. For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC. Cut off as E2 82, it yields two U+FFFD, as
// 82 is tried again as a lead byte and fails.
std::vector<char32_t> decodeUtf8(std::string_view s) {
    std::vector<char32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<uint8_t>(s[i]);
        int extra = 0;
        char32_t cp = 0, min = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3, cp = b0 & 0x07, min = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        bool ok = i + static_cast<size_t>(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto b = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
            if ((b & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // min is the smallest value that needs this sequence length, so overlong forms fail: C0 80
        // decodes to 0, below 0x80. Surrogate values are refused too, which lets encodeUtf16 write
        // anything below 0x10000 as one unit.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            ++i; // resynchronise on the next byte
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// Joins a high surrogate with the low one right after it: D83D DE00 becomes 0x10000 + (0x3D << 10)
// + 0x200 = 0x1F600. A surrogate without its partner becomes one U+FFFD, and the next unit is
// still read by itself.
std::vector<char32_t> decodeUtf16(std::u16string_view s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{s[i + 1]} - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(kReplacement);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

std::u16string encodeUtf16(const std::vector<char32_t>& cps) {
    std::u16string out;
    for (char32_t cp : cps) {
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Layout is done in 64 bits and narrowed here, so a sum that leaves the LONG range throws instead
// of wrapping.
LONG toLong(int64_t v) {
    if (v < std::numeric_limits<LONG>::min() || v > std::numeric_limits<LONG>::max()) {
        throw std::invalid_argument("glyph run leaves the 32-bit coordinate range");
    }
    return static_cast<LONG>(v);
}

void checkRange(std::initializer_list<int64_t> values) {
    for (int64_t v : values)
        toLong(v);
}

struct Bounds {
    int64_t left = std::numeric_limits<int64_t>::max(), top = left;
    int64_t right = std::numeric_limits<int64_t>::min(), bottom = right;
    void add(int64_t l, int64_t t, int64_t r, int64_t b) {
        left = std::min(left, l), top = std::min(top, t);
        right = std::max(right, r), bottom = std::max(bottom, b);
    }
};

} // namespace

// Takes the STROBJ out of the registry before its storage goes. Also runs when build throws before
// registering, with a key that was never added.
GlyphRun::State::~State() {
    registry().remove(&so);
}

GlyphRun::GlyphRun(std::unique_ptr<State> state) : state_(std::move(state)) {}
GlyphRun::GlyphRun(GlyphRun&&) noexcept = default;
GlyphRun& GlyphRun::operator=(GlyphRun&&) noexcept = default;
GlyphRun::~GlyphRun() = default;

STROBJ* GlyphRun::obj() {
    return &state_->so;
}
const STROBJ* GlyphRun::obj() const {
    return &state_->so;
}
Font& GlyphRun::font() const {
    return *state_->font;
}
const std::vector<GLYPHPOS>& GlyphRun::glyphs() const {
    return state_->glyphs;
}
POINTL GlyphRun::endPen() const {
    return state_->end;
}
unsigned GlyphRun::enumCalls() const {
    return state_->calls;
}
unsigned GlyphRun::enumStarts() const {
    return state_->starts;
}

namespace {

// Lays the run out in one pass: each glyph is placed at the pen, then its step moves the pen,
// while the flags about the whole run are updated. Options are checked before the State is
// created, and a later throw frees the half-built State.
std::unique_ptr<GlyphRun::State> build(Font& font, const std::vector<HGLYPH>& handles,
                                       std::u16string text, bool glyphIndices, POINTL start,
                                       const RunOptions& o) {
    const size_t n = handles.size();
    if (!o.advances.empty() && o.pitch != 0) {
        throw std::invalid_argument("a glyph run takes either advances or a pitch");
    }
    if (!o.advances.empty() && o.advances.size() != n) {
        throw std::invalid_argument("advances for " + std::to_string(o.advances.size()) +
                                    " glyphs, run has " + std::to_string(n));
    }
    if (o.pitch < 0) throw std::invalid_argument("negative pitch");

    auto s = std::make_unique<GlyphRun::State>();
    s->font = &font;
    s->text = std::move(text);
    s->batchSize = o.batchSize;
    s->allAtOnce = o.allAtOnce;
    s->glyphs.reserve(n);

    const int64_t ascent = font.ascent(), descent = font.descent();
    int64_t px = start.x, py = start.y;
    Bounds box, pens;
    // Seeding with the start pen gives an empty run a real box: start (10, 20), ascent 12 and
    // descent 3 end up as (10, 8)-(10, 23).
    pens.add(px, py, px, py);
    bool defaultPlacement = true, anyLeft = false, anyRight = false, anyUp = false, anyDown = false,
         zeroBearings = true, maxExt = true, sameAdvance = true;
    LONG firstAdvance = 0;
    std::vector<const Glyph*> used;
    used.reserve(n);

    for (size_t k = 0; k < n; ++k) {
        Glyph& g = font.glyph(handles[k], o.shape);
        const GLYPHBITS& gb = *g.bits();
        used.push_back(&g);
        s->glyphs.push_back(GLYPHPOS{g.handle(), g.def(), POINTL{toLong(px), toLong(py)}});

        const int64_t gl = px + gb.ptlOrigin.x, gt = py + gb.ptlOrigin.y;
        const int64_t gr = gl + gb.sizlBitmap.cx, gbm = gt + gb.sizlBitmap.cy;
        checkRange({gl, gt, gr, gbm}); // consumers add these up in 32 bits
        box.add(gl, gt, gr, gbm);

        zeroBearings = zeroBearings && gb.ptlOrigin.x == 0 && gb.sizlBitmap.cx == g.advance();
        maxExt = maxExt && gb.sizlBitmap.cy == font.extent() && gb.ptlOrigin.y == -font.ascent();
        if (k == 0) firstAdvance = g.advance();
        sameAdvance = sameAdvance && g.advance() == firstAdvance;

        POINTL step{g.advance(), 0};
        if (!o.advances.empty()) step = o.advances[k];
        if (o.pitch != 0) step = POINTL{o.pitch, 0};
        // Compares values, not where they came from: caller advances or a pitch equal to each
        // glyph's own advance still count as default placement.
        defaultPlacement = defaultPlacement && step.x == g.advance() && step.y == 0;
        anyLeft = anyLeft || step.x < 0;
        anyRight = anyRight || step.x > 0;
        anyUp = anyUp || step.y < 0;
        anyDown = anyDown || step.y > 0;
        px += step.x;
        py += step.y;
        checkRange({px, py});
        pens.add(px, py, px, py);
    }
    // Plain casts are enough, since every pen position was range-checked in the loop and the start
    // is already a LONG.
    s->end = POINTL{static_cast<LONG>(px), static_cast<LONG>(py)};
    box.add(pens.left, pens.top - ascent, pens.right, pens.bottom + descent);

    ULONG charInc = 0;
    if (o.pitch != 0) {
        charInc = static_cast<ULONG>(o.pitch);
    } else if (o.advances.empty() && o.pitchFromFont && font.monospaced() && n > 0 && sameAdvance &&
               firstAdvance > 0) {
        charInc = static_cast<ULONG>(firstAdvance);
    }

    FLONG fl = 0;
    // A run with no movement at all, or no glyphs, counts as horizontal; vertical therefore needs
    // at least one step with dy != 0. Runs that move along both axes get neither flag.
    const bool horizontal = !anyUp && !anyDown;
    const bool vertical = !horizontal && !anyLeft && !anyRight;
    if (defaultPlacement) fl |= SO_FLAG_DEFAULT_PLACEMENT;
    if (horizontal) fl |= SO_HORIZONTAL;
    if (vertical) fl |= SO_VERTICAL;
    if ((horizontal && anyLeft && !anyRight) || (vertical && anyUp && !anyDown)) fl |= SO_REVERSED;
    if (zeroBearings) fl |= SO_ZERO_BEARINGS;
    if (charInc != 0 && std::all_of(used.begin(), used.end(), [&](const Glyph* g) {
            return g->bits()->sizlBitmap.cx == static_cast<LONG>(charInc);
        })) {
        fl |= SO_CHAR_INC_EQUAL_BM_BASE;
    }
    if (maxExt) fl |= SO_MAXEXT_EQUAL_BM_SIDE;
    if (glyphIndices) fl |= SO_GLYPHINDEX_TEXTOUT;

    STROBJ& so = s->so;
    so.cGlyphs = static_cast<ULONG>(n);
    so.flAccel = fl;
    so.ulCharInc = charInc;
    so.rclBkGround =
        RECTL{toLong(box.left), toLong(box.top), toLong(box.right), toLong(box.bottom)};
    // glyphs is not modified after this point, which keeps pgp and the pointers nextBatch returns
    // into it valid for the life of the State.
    so.pgp = o.allAtOnce && n > 0 ? s->glyphs.data() : nullptr;
    so.pwszOrg = glyphIndices ? nullptr : s->text.data();
    // The batch buffer never grows after this, so every batch lands at the same address.
    s->batch.reserve(n);
    registry().add(&so, s.get());
    return s;
}

std::vector<HGLYPH> handlesOf(Font& font, const std::vector<char32_t>& cps) {
    std::vector<HGLYPH> out;
    out.reserve(cps.size());
    for (char32_t cp : cps)
        out.push_back(font.glyphIndex(cp));
    return out;
}

// One batch from the run's cursor into `out`; TRUE while more follow.
BOOL nextBatch(GlyphRun::State& s, bool positionsOnly, ULONG* pc, GLYPHPOS** ppgpos) {
    ++s.calls;
    const size_t n = s.glyphs.size();
    const size_t remaining = n - s.next;
    if (remaining == 0) return FALSE;
    // With allAtOnce either kind of call consumes the whole run, so next is 0 or n here.
    // Positions-only calls go on to the copy below, because clearing pgdf in place would change
    // the array pgp points at.
    if (s.allAtOnce && !positionsOnly) {
        *pc = static_cast<ULONG>(n);
        *ppgpos = s.glyphs.data();
        s.next = n;
        return FALSE;
    }
    // Five glyphs with batchSize 2 come out as 2, 2 and 1 with TRUE, TRUE, FALSE; a fourth call
    // finds nothing remaining and leaves the zeroed outputs.
    const size_t count =
        s.allAtOnce || s.batchSize == 0 ? remaining : std::min<size_t>(s.batchSize, remaining);
    std::vector<GLYPHPOS>& buffer = s.batch;
    buffer.assign(s.glyphs.begin() + static_cast<ptrdiff_t>(s.next),
                  s.glyphs.begin() + static_cast<ptrdiff_t>(s.next + count));
    if (positionsOnly) {
        for (GLYPHPOS& gp : buffer)
            gp.pgdf = nullptr;
    }
    s.next += count;
    *pc = static_cast<ULONG>(count);
    *ppgpos = buffer.data();
    return s.next < n ? TRUE : FALSE;
}

BOOL enumerate(STROBJ* pstro, ULONG* pc, GLYPHPOS** ppgpos, bool positionsOnly) {
    // Outputs are cleared before any check, so a refused call or an exhausted run still leaves a
    // count of 0 and a NULL pointer. Refused calls do not reach the call counter.
    if (pc != nullptr) *pc = 0;
    if (ppgpos != nullptr) *ppgpos = nullptr;
    GlyphRun::State* s = registry().find(pstro);
    if (s == nullptr || pc == nullptr || ppgpos == nullptr) return FALSE;
    return nextBatch(*s, positionsOnly, pc, ppgpos);
}

} // namespace

GlyphRun GlyphRun::fromUtf8(Font& font, std::string_view text, POINTL start, RunOptions options) {
    const std::vector<char32_t> cps = decodeUtf8(text);
    return GlyphRun(build(font, handlesOf(font, cps), encodeUtf16(cps), false, start, options));
}

// pwszOrg gets the caller's units unchanged, so an unpaired surrogate stays in the text while its
// glyph is the one for U+FFFD. fromUtf8 instead re-encodes its decoded, already repaired code
// points.
GlyphRun GlyphRun::fromUtf16(Font& font, std::u16string_view text, POINTL start,
                             RunOptions options) {
    const std::vector<char32_t> cps = decodeUtf16(text);
    return GlyphRun(build(font, handlesOf(font, cps), std::u16string(text), false, start, options));
}

GlyphRun GlyphRun::fromGlyphs(Font& font, std::span<const HGLYPH> glyphs, POINTL start,
                              RunOptions options) {
    return GlyphRun(
        build(font, std::vector<HGLYPH>(glyphs.begin(), glyphs.end()), {}, true, start, options));
}

} // namespace hlv::gre

void APIENTRY STROBJ_vEnumStart(STROBJ* pstro) {
    // A pointer that is not registered is ignored and not counted. Rewinding also abandons a
    // half-finished enumeration.
    if (hlv::gre::GlyphRun::State* s = hlv::gre::registry().find(pstro)) {
        s->next = 0;
        ++s->starts;
    }
}

BOOL APIENTRY STROBJ_bEnum(STROBJ* pstro, ULONG* pc, GLYPHPOS** ppgpos) {
    return hlv::gre::enumerate(pstro, pc, ppgpos, false);
}

BOOL APIENTRY STROBJ_bEnumPositionsOnly(STROBJ* pstro, ULONG* pc, GLYPHPOS** ppgpos) {
    return hlv::gre::enumerate(pstro, pc, ppgpos, true);
}
