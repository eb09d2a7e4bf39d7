// Clip regions and the CLIPOBJ the engine hands to drawing calls.
//
// A Region is a set of pixels kept as disjoint rectangles in y-x banded form: the region is cut
// into horizontal bands at every top and bottom edge; inside a band the rectangles share top and
// bottom and run left to right without touching; bands run top to bottom and neighbouring bands
// with the same spans are merged. That canonical form is what makes the published enumeration
// orders meaningful (CD_RIGHTDOWN: bands top to bottom, each band left to right).
//
// A Clip owns a CLIPOBJ and the state behind it. CLIPOBJ_cEnumStart and CLIPOBJ_bEnum work on the
// CLIPOBJ pointer alone, as the driver uses them. cEnumStart returns the rectangle count when it
// does not exceed cLimit, else 0xFFFFFFFF (so cLimit 0 gives 0xFFFFFFFF for any non-empty clip);
// bEnum fills as many rectangles as cj bytes hold (c = 0 when not even one fits, nothing at all
// below 4 bytes) and returns TRUE while rectangles remain. DC_TRIVIAL and DC_RECT enumerate
// rclBounds; records the engine did not make enumerate nothing.
#pragma once

#include "ddi/gdi.h"

#include <memory>
#include <span>
#include <vector>

namespace hlv::gre {

class Region {
  public:
    Region() = default;
    explicit Region(const RECTL& rect);
    // Union of any rectangles (they may overlap; empty ones are ignored).
    static Region fromRects(std::span<const RECTL> rects);

    Region& unite(const RECTL& rect);
    Region& unite(const Region& other);
    Region& subtract(const RECTL& rect);
    Region& subtract(const Region& other);
    Region& intersect(const RECTL& rect);
    Region& intersect(const Region& other);

    // Banded rectangles, bands top to bottom, each band left to right.
    const std::vector<RECTL>& rects() const { return rects_; }
    bool empty() const { return rects_.empty(); }
    RECTL bounds() const; // (0, 0, 0, 0) when empty
    bool contains(LONG x, LONG y) const;
    bool operator==(const Region& other) const;

  private:
    std::vector<RECTL> rects_;
};

class Clip {
  public:
    // DC_TRIVIAL: nothing needs clipping. `bounds` is what rclBounds reports and what an
    // enumeration yields (the engine gives the area the call draws in).
    static Clip trivial(const RECTL& bounds);
    // DC_RECT: the one rectangle `rect`.
    static Clip rect(const RECTL& rect);
    // DC_COMPLEX over the region's rectangles, whatever their number (none included).
    static Clip complex(const Region& region);
    // The simplest honest form of a region: DC_RECT for a single rectangle, else DC_COMPLEX.
    static Clip fromRegion(const Region& region);

    Clip(Clip&&) noexcept;
    Clip& operator=(Clip&&) noexcept;
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;
    ~Clip();

    CLIPOBJ* obj();
    const CLIPOBJ* obj() const;
    // The rectangles an enumeration yields, in CD_RIGHTDOWN order.
    const std::vector<RECTL>& rects() const;

    struct State; // the engine's side of the record (clip.cpp)

  private:
    explicit Clip(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The rectangles of any clip object intersected with `bound`, empty results dropped: the whole
// of `bound` for NULL or DC_TRIVIAL, bound and rclBounds for DC_RECT (and for a DC_COMPLEX record
// the engine did not make, whose rectangles it cannot know), else every region rectangle. Does not
// disturb an enumeration in progress.
std::vector<RECTL> clipRects(const CLIPOBJ* pco, const RECTL& bound);

// Rectangle order of a CLIPOBJ enumeration: the region's banded rectangles rearranged for the
// published direction (CD_ANY and unknown directions keep CD_RIGHTDOWN).
std::vector<RECTL> orderRects(const std::vector<RECTL>& banded, ULONG iDirection);

} // namespace hlv::gre
