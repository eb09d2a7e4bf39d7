// Paths for line drawing: the PATHOBJ and LINEATTRS the engine hands to DrvStrokePath.
//
// A path is a list of subpaths, each a run of points in 28.4 fixed point (POINTFIX), open or
// closed. PATHOBJ_bEnum hands them out as PATHDATA records: a record per subpath, or several when
// a record limit is set, the first with PD_BEGINSUBPATH | PD_RESETSTYLE, the last with
// PD_ENDSUBPATH (| PD_CLOSEFIGURE when closed); a continuation record's first point joins the
// previous record's last point.
#pragma once

#include "ddi/gdi.h"

#include <memory>
#include <span>
#include <vector>

namespace hlv::gre {

class Path {
  public:
    Path();
    // One open (or closed) polyline through integer device points.
    static Path polyline(std::span<const POINTL> points, bool closed = false);

    Path& addPolyline(std::span<const POINTL> points, bool closed = false);
    Path& addSubpath(std::span<const POINTFIX> points, bool closed = false);
    // Largest number of points in one record (0: no limit).
    void setRecordLimit(ULONG maxPoints);

    Path(Path&&) noexcept;
    Path& operator=(Path&&) noexcept;
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    ~Path();

    PATHOBJ* obj();

    struct State; // the engine's side of the record (path.cpp)

  private:
    std::unique_ptr<State> state_;
};

// Attributes of a cosmetic line: one pixel wide, solid unless `fl` says LA_ALTERNATE.
LINEATTRS cosmeticLine(FLONG fl = 0);

inline POINTFIX toFix(const POINTL& p) {
    return POINTFIX{p.x * 16, p.y * 16};
}

} // namespace hlv::gre
