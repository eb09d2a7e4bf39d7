/*
 * Does the pixel-set arithmetic behind clipping and serves the result to drivers as an enumerable
 * CLIPOBJ. Region operations go through combine, which rebuilds the rectangles band by band from
 * sorted edges. A Clip keeps such rectangles in a heap State and registers the address of the
 * CLIPOBJ inside it. The CLIPOBJ_ functions get only that address and find the State through the
 * registry: CLIPOBJ_cEnumStart sets the order and rewinds, then CLIPOBJ_bEnum hands out rectangles
 * from the shared position.
 */
#include "host/gre/clip.h"

#include "ddi/eng.h"
#include "host/gre/render_util.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace hlv::gre {

namespace {

enum class SetOp { Union, Intersect, Subtract };

using Span = std::pair<LONG, LONG>; // [left, right)

// Sorted, merged spans of the rectangles that cover the whole band [y0, y1).
std::vector<Span> spansIn(const std::vector<RECTL>& rects, LONG y0, LONG y1) {
    // A rectangle that covers the band only partly is skipped, so no top or bottom edge may fall
    // inside [y0, y1). combine ensures this by cutting at every such edge.
    std::vector<Span> spans;
    for (const RECTL& r : rects) {
        if (!rectEmpty(r) && r.top <= y0 && r.bottom >= y1) spans.emplace_back(r.left, r.right);
    }
    std::sort(spans.begin(), spans.end());
    std::vector<Span> merged;
    for (const Span& s : spans) {
        // Touching spans merge like overlapping ones: [0, 5) and [5, 9) become [0, 9). The max
        // keeps the longer end when one span lies inside another.
        if (!merged.empty() && s.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, s.second);
        } else {
            merged.push_back(s);
        }
    }
    return merged;
}

// Cuts the line at every span edge and keeps the pieces that op selects. For a = [0, 10), b = [4,
// 6) and Subtract the pieces are [0, 4), [4, 6) and [6, 10); the middle one is in b, so the outer
// two remain. Both inputs must be sorted and disjoint, as spansIn returns them.
std::vector<Span> combineSpans(const std::vector<Span>& a, const std::vector<Span>& b, SetOp op) {
    std::vector<LONG> xs;
    for (const Span& s : a)
        xs.insert(xs.end(), {s.first, s.second});
    for (const Span& s : b)
        xs.insert(xs.end(), {s.first, s.second});
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());

    std::vector<Span> out;
    size_t ia = 0, ib = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        const LONG x0 = xs[i], x1 = xs[i + 1];
        // x0 only grows, so a span ending at or before it cannot matter again and the cursors
        // never move back.
        while (ia < a.size() && a[ia].second <= x0)
            ++ia;
        while (ib < b.size() && b[ib].second <= x0)
            ++ib;
        const bool inA = ia < a.size() && a[ia].first <= x0;
        const bool inB = ib < b.size() && b[ib].first <= x0;
        const bool in = op == SetOp::Union       ? (inA || inB)
                        : op == SetOp::Intersect ? (inA && inB)
                                                 : (inA && !inB);
        if (!in) continue;
        // Rejoins pieces that were split only by an edge of the other list, so the spans of a band
        // never touch.
        if (!out.empty() && out.back().second == x0) {
            out.back().second = x1;
        } else {
            out.emplace_back(x0, x1);
        }
    }
    return out;
}

// Any two rectangle lists (overlaps allowed) combined into banded form.
std::vector<RECTL> combine(const std::vector<RECTL>& a, const std::vector<RECTL>& b, SetOp op) {
    // The union of {0, 0, 10, 10} and {5, 5, 15, 15} gives the edges 0, 5, 10, 15 and, in the
    // three bands between them, the spans [0, 10), [0, 15) and [5, 15).
    std::vector<LONG> ys;
    for (const auto* list : {&a, &b}) {
        for (const RECTL& r : *list) {
            if (!rectEmpty(r)) ys.insert(ys.end(), {r.top, r.bottom});
        }
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    std::vector<RECTL> out;
    std::vector<Span> previous;
    size_t previousStart = 0;
    LONG previousBottom = 0;
    bool havePrevious = false;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        const LONG y0 = ys[i], y1 = ys[i + 1];
        std::vector<Span> spans = combineSpans(spansIn(a, y0, y1), spansIn(b, y0, y1), op);
        if (spans.empty()) {
            havePrevious = false;
            continue;
        }
        // Equal neighbouring bands grow downwards instead of repeating: {0, 0, 4, 2} and {0, 2, 4,
        // 5} both give [0, 4), so the output is the single {0, 0, 4, 5}. previousStart stays put,
        // so a third equal band extends the same group.
        if (havePrevious && previousBottom == y0 && spans == previous) {
            for (size_t k = previousStart; k < out.size(); ++k)
                out[k].bottom = y1;
        } else {
            previousStart = out.size();
            for (const Span& s : spans)
                out.push_back(RECTL{s.first, y0, s.second, y1});
            previous = std::move(spans);
            havePrevious = true;
        }
        previousBottom = y1;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Region
// ---------------------------------------------------------------------------------------------

Region::Region(const RECTL& rect) {
    if (!rectEmpty(rect)) rects_.push_back(rect);
}

Region Region::fromRects(std::span<const RECTL> rects) {
    Region r;
    r.rects_ = combine(std::vector<RECTL>(rects.begin(), rects.end()), {}, SetOp::Union);
    return r;
}

Region& Region::unite(const RECTL& rect) {
    return unite(Region(rect));
}
Region& Region::subtract(const RECTL& rect) {
    return subtract(Region(rect));
}
Region& Region::intersect(const RECTL& rect) {
    return intersect(Region(rect));
}

Region& Region::unite(const Region& other) {
    // combine returns a new list before the assignment, so other may be this same region.
    rects_ = combine(rects_, other.rects_, SetOp::Union);
    return *this;
}

Region& Region::subtract(const Region& other) {
    rects_ = combine(rects_, other.rects_, SetOp::Subtract);
    return *this;
}

Region& Region::intersect(const Region& other) {
    rects_ = combine(rects_, other.rects_, SetOp::Intersect);
    return *this;
}

RECTL Region::bounds() const {
    if (rects_.empty()) return RECTL{0, 0, 0, 0};
    RECTL b = rects_.front();
    for (const RECTL& r : rects_) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

bool Region::contains(LONG x, LONG y) const {
    return std::any_of(rects_.begin(), rects_.end(), [&](const RECTL& r) {
        return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    });
}

bool Region::operator==(const Region& other) const {
    // Comparing the lists in order is enough because equal pixel sets have the same banded form.
    return std::equal(rects_.begin(), rects_.end(), other.rects_.begin(), other.rects_.end(),
                      rectEqual);
}

// ---------------------------------------------------------------------------------------------
// Clip
// ---------------------------------------------------------------------------------------------

struct Clip::State {
    CLIPOBJ co{};
    std::vector<RECTL> rects; // banded, CD_RIGHTDOWN
    std::vector<RECTL> order; // the enumeration in progress
    size_t next = 0;
};

namespace {

ObjectRegistry<CLIPOBJ, Clip::State>& registry() {
    static ObjectRegistry<CLIPOBJ, Clip::State> r;
    return r;
}

std::unique_ptr<Clip::State> makeState(BYTE complexity, const RECTL& bounds,
                                       std::vector<RECTL> rects) {
    auto s = std::make_unique<Clip::State>();
    static std::atomic<ULONG> uniq{0};
    s->co.iUniq = ++uniq;
    s->co.rclBounds = bounds;
    s->co.iDComplexity = complexity;
    s->co.iFComplexity =
        complexity == DC_COMPLEX ? (rects.size() <= 4 ? FC_RECT4 : FC_COMPLEX) : FC_RECT;
    s->co.iMode = TC_RECTANGLES;
    s->co.fjOptions = 0;
    s->rects = std::move(rects);
    // Lets CLIPOBJ_bEnum work from the first rectangle even when no CLIPOBJ_cEnumStart came before
    // it.
    s->order = s->rects;
    return s;
}

} // namespace

// The key is an address inside the heap State, so it stays valid when the Clip itself moves.
Clip::Clip(std::unique_ptr<State> state) : state_(std::move(state)) {
    registry().add(&state_->co, state_.get());
}

Clip::Clip(Clip&&) noexcept = default;

Clip& Clip::operator=(Clip&& other) noexcept {
    if (this != &other) {
        // The old record must leave the registry before the assignment below frees it, or its key
        // would dangle. A moved-from Clip has no state_ and nothing to remove.
        if (state_) registry().remove(&state_->co);
        state_ = std::move(other.state_);
    }
    return *this;
}

Clip::~Clip() {
    if (state_) registry().remove(&state_->co);
}

Clip Clip::trivial(const RECTL& bounds) {
    std::vector<RECTL> rects;
    if (!rectEmpty(bounds)) rects.push_back(bounds);
    return Clip(makeState(DC_TRIVIAL, bounds, std::move(rects)));
}

Clip Clip::rect(const RECTL& rect) {
    std::vector<RECTL> rects;
    if (!rectEmpty(rect)) rects.push_back(rect);
    return Clip(makeState(DC_RECT, rect, std::move(rects)));
}

Clip Clip::complex(const Region& region) {
    return Clip(makeState(DC_COMPLEX, region.bounds(), region.rects()));
}

Clip Clip::fromRegion(const Region& region) {
    if (region.rects().size() == 1) return rect(region.rects().front());
    return complex(region);
}

CLIPOBJ* Clip::obj() {
    return &state_->co;
}
const CLIPOBJ* Clip::obj() const {
    return &state_->co;
}
const std::vector<RECTL>& Clip::rects() const {
    return state_->rects;
}

std::vector<RECTL> orderRects(const std::vector<RECTL>& banded, ULONG iDirection) {
    const bool leftwards = iDirection == CD_LEFTDOWN || iDirection == CD_LEFTUP;
    const bool upwards = iDirection == CD_RIGHTUP || iDirection == CD_LEFTUP;
    // Bands as [begin, end) index ranges: consecutive rectangles with the same top.
    std::vector<std::pair<size_t, size_t>> bands;
    for (size_t i = 0; i < banded.size();) {
        size_t j = i + 1;
        while (j < banded.size() && banded[j].top == banded[i].top)
            ++j;
        bands.emplace_back(i, j);
        i = j;
    }
    if (upwards) std::reverse(bands.begin(), bands.end());
    std::vector<RECTL> out;
    out.reserve(banded.size());
    for (const auto& [begin, end] : bands) {
        if (leftwards) {
            // k stays one above the index because an unsigned k could never drop below a begin of
            // 0.
            for (size_t k = end; k > begin; --k)
                out.push_back(banded[k - 1]);
        } else {
            for (size_t k = begin; k < end; ++k)
                out.push_back(banded[k]);
        }
    }
    return out;
}

std::vector<RECTL> clipRects(const CLIPOBJ* pco, const RECTL& bound) {
    std::vector<RECTL> out;
    if (rectEmpty(bound)) return out;
    if (pco == nullptr || pco->iDComplexity == DC_TRIVIAL) {
        out.push_back(bound);
        return out;
    }
    const Clip::State* state = registry().find(pco);
    if (pco->iDComplexity == DC_RECT || state == nullptr) {
        const RECTL r = rectIntersect(bound, pco->rclBounds);
        if (!rectEmpty(r)) out.push_back(r);
        return out;
    }
    for (const RECTL& rect : state->rects) {
        const RECTL r = rectIntersect(bound, rect);
        if (!rectEmpty(r)) out.push_back(r);
    }
    return out;
}

} // namespace hlv::gre

using hlv::gre::registry;

// The count is always known here, so the result is the count whenever it does not exceed cLimit
// (a cLimit of 0 therefore reports 0xFFFFFFFF for any non-empty region). bAll is not needed: the
// region is already the clip of this one call. Only CT_RECTANGLES can be enumerated; any other
// type, or a record the engine did not make, enumerates nothing and reports 0xFFFFFFFF.
ULONG APIENTRY CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL /*bAll*/, ULONG iType, ULONG iDirection,
                                  ULONG cLimit) {
    hlv::gre::Clip::State* s = registry().find(pco);
    if (s == nullptr) return 0xFFFFFFFFu;
    s->next = 0;
    if (iType != CT_RECTANGLES) {
        // Leaves nothing to hand out, so a following CLIPOBJ_bEnum reports c = 0 and FALSE.
        s->order.clear();
        return 0xFFFFFFFFu;
    }
    s->order = hlv::gre::orderRects(s->rects, iDirection);
    const size_t count = s->order.size();
    // With 5 rectangles a cLimit of 5 returns 5 and a cLimit of 4 returns 0xFFFFFFFF; the
    // enumeration is ready either way.
    return count <= cLimit ? static_cast<ULONG>(count) : 0xFFFFFFFFu;
}

// Fills the caller's ENUMRECTS as far as cj bytes allow and returns whether rectangles remain.
// A buffer too small for one rectangle gets c = 0 (nothing at all below 4 bytes) and the result
// still says TRUE while rectangles remain, so the caller can tell it made no progress.
BOOL APIENTRY CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul) {
    hlv::gre::Clip::State* s = registry().find(pco);
    const ULONG zero = 0;
    if (s == nullptr) {
        if (pul != nullptr && cj >= sizeof(ULONG)) std::memcpy(pul, &zero, sizeof zero);
        return FALSE;
    }
    // Cannot wrap: next is reset whenever order is replaced and grows by at most remaining.
    const size_t remaining = s->order.size() - s->next;
    if (pul == nullptr || cj < sizeof(ULONG)) return remaining > 0 ? TRUE : FALSE;
    // With a 4-byte count and 16-byte rectangles, cj = 40 holds (40 - 4) / 16 = 2. Five rectangles
    // then take three calls of 2, 2 and 1, returning TRUE, TRUE and FALSE.
    const size_t capacity = (cj - sizeof(ULONG)) / sizeof(RECTL);
    const size_t n = std::min(capacity, remaining);
    const ULONG c = static_cast<ULONG>(n);
    auto* bytes = reinterpret_cast<unsigned char*>(pul);
    std::memcpy(bytes, &c, sizeof c);
    if (n > 0) {
        std::memcpy(bytes + offsetof(ENUMRECTS, arcl), s->order.data() + s->next,
                    n * sizeof(RECTL));
    }
    s->next += n;
    return s->next < s->order.size() ? TRUE : FALSE;
}
