/*
 * Keeps line paths as lists of fixed-point subpaths and serves them to the driver record by
 * record. The driver holds only a PATHOBJ, so each Path registers the one inside its
 * heap-allocated State, and the enumeration calls find the State again by that address. Adding a
 * subpath recomputes the PATHOBJ summary. The enumeration position lives in the State, so a path
 * supports one walk at a time, restarted by PATHOBJ_vEnumStart.
 */
#include "host/gre/path.h"

#include "ddi/eng.h"
#include "host/gre/render_util.h"

#include <algorithm>
#include <utility>

namespace hlv::gre {

struct Path::State {
    struct Subpath {
        std::vector<POINTFIX> points;
        bool closed = false;
    };
    PATHOBJ po{};
    std::vector<Subpath> subpaths;
    ULONG limit = 0;
    size_t subpath = 0; // enumeration position
    size_t offset = 0;

    void refresh() {
        bool integers = true;
        ULONG curves = 0;
        for (const Subpath& s : subpaths) {
            for (const POINTFIX& p : s.points)
                integers = integers && (p.x & 15) == 0 && (p.y & 15) == 0;
            // Counts segments: three open points add 2, and closing them adds the return edge for
            // 3. The subtraction relies on addSubpath refusing empty point lists.
            curves += static_cast<ULONG>(s.points.size() - 1);
            if (s.closed && s.points.size() > 1) ++curves;
        }
        po.fl = integers ? PO_ALL_INTEGERS : 0;
        po.cCurves = curves;
    }
};

namespace {

ObjectRegistry<PATHOBJ, Path::State>& registry() {
    static ObjectRegistry<PATHOBJ, Path::State> r;
    return r;
}

} // namespace

Path::Path() : state_(std::make_unique<State>()) {
    registry().add(&state_->po, state_.get());
}

// Only the unique_ptr moves; the State keeps its address, so its registry entry and pointers from
// obj() stay valid. The moved-from Path is left with a null state_, which the destructor tests
// for.
Path::Path(Path&&) noexcept = default;

Path& Path::operator=(Path&& other) noexcept {
    if (this != &other) {
        if (state_) registry().remove(&state_->po);
        state_ = std::move(other.state_);
    }
    return *this;
}

Path::~Path() {
    if (state_) registry().remove(&state_->po);
}

Path Path::polyline(std::span<const POINTL> points, bool closed) {
    Path p;
    p.addPolyline(points, closed);
    return p;
}

Path& Path::addPolyline(std::span<const POINTL> points, bool closed) {
    std::vector<POINTFIX> fix;
    fix.reserve(points.size());
    for (const POINTL& pt : points)
        fix.push_back(toFix(pt));
    return addSubpath(fix, closed);
}

Path& Path::addSubpath(std::span<const POINTFIX> points, bool closed) {
    if (points.empty()) return *this;
    state_->subpaths.push_back(State::Subpath{{points.begin(), points.end()}, closed});
    state_->refresh();
    return *this;
}

void Path::setRecordLimit(ULONG maxPoints) {
    state_->limit = maxPoints;
}

PATHOBJ* Path::obj() {
    return &state_->po;
}

LINEATTRS cosmeticLine(FLONG fl) {
    LINEATTRS la{};
    la.fl = fl;
    la.iJoin = JOIN_ROUND;
    la.iEndCap = ENDCAP_ROUND;
    la.elWidth.l = 1;
    return la;
}

} // namespace hlv::gre

using hlv::gre::registry;

void APIENTRY PATHOBJ_vEnumStart(PATHOBJ* ppo) {
    if (hlv::gre::Path::State* s = registry().find(ppo)) {
        s->subpath = 0;
        s->offset = 0;
    }
}

BOOL APIENTRY PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd) {
    hlv::gre::Path::State* s = registry().find(ppo);
    if (ppd == nullptr) return FALSE;
    *ppd = PATHDATA{};
    if (s == nullptr || s->subpath >= s->subpaths.size()) return FALSE;
    const auto& sp = s->subpaths[s->subpath];
    size_t n = sp.points.size() - s->offset;
    // With a limit of 2, a subpath of 5 points goes out as records of 2, 2 and 1 points; the first
    // has the begin flags and the third the end flags.
    if (s->limit != 0) n = std::min<size_t>(n, s->limit);
    if (s->offset == 0) ppd->flags |= PD_BEGINSUBPATH | PD_RESETSTYLE;
    if (s->offset + n == sp.points.size()) {
        ppd->flags |= PD_ENDSUBPATH | (sp.closed ? PD_CLOSEFIGURE : 0);
    }
    ppd->count = static_cast<ULONG>(n);
    // Points into the path's own storage, so the record is usable only while that State lives.
    ppd->pptfx = const_cast<POINTFIX*>(sp.points.data() + s->offset);
    s->offset += n;
    if (s->offset == sp.points.size()) {
        ++s->subpath;
        s->offset = 0;
    }
    // TRUE means more records follow, so the last record arrives together with FALSE; its non-zero
    // count tells it from an empty path.
    return s->subpath < s->subpaths.size() ? TRUE : FALSE;
}
