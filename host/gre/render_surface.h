// What the renderers know of a surface: its bits as an addressable view, checked once per call.
#pragma once

#include "ddi/gdi.h"
#include "host/gre/brush.h"
#include "host/gre/render_util.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace hlv::gre {

// Rows of a surface, or of a snapshot of part of one. Pixel (x, y) of the surface is pixel
// x - x0 of row(y); x0 is 0 for a surface and byte-aligned for a snapshot.
struct SurfaceView {
    uint8_t* base = nullptr; // row y0
    ptrdiff_t delta = 0;
    LONG x0 = 0;
    LONG y0 = 0;
    LONG cx = 0; // bounds of the surface the view stands for
    LONG cy = 0;
    int bits = 0;

    uint8_t* row(LONG y) const { return base + (static_cast<ptrdiff_t>(y) - y0) * delta; }
    RECTL bounds() const { return RECTL{0, 0, cx, cy}; }
};

// A view of a SURFOBJ with bits in a format the renderers draw; false when there is none.
inline bool viewOf(const SURFOBJ* pso, SurfaceView& v) {
    if (pso == nullptr || pso->pvScan0 == nullptr) return false;
    const int bits = formatBits(pso->iBitmapFormat);
    if (bits == 0 || pso->sizlBitmap.cx < 0 || pso->sizlBitmap.cy < 0) return false;
    // Rows that overlap one another describe no real bitmap.
    const size_t need = rowBytes(bits, pso->sizlBitmap.cx);
    if (pso->sizlBitmap.cy > 1 && static_cast<size_t>(std::llabs(pso->lDelta)) < need) return false;
    v = SurfaceView{static_cast<uint8_t*>(pso->pvScan0),
                    pso->lDelta,
                    0,
                    0,
                    pso->sizlBitmap.cx,
                    pso->sizlBitmap.cy,
                    bits};
    return true;
}

// Byte addresses [first, last) the pixels of `r` (non-empty, inside the view) occupy.
inline std::pair<uintptr_t, uintptr_t> memorySpan(const SurfaceView& v, const RECTL& r) {
    const auto top = reinterpret_cast<uintptr_t>(v.row(r.top));
    const auto bottom = reinterpret_cast<uintptr_t>(v.row(r.bottom - 1));
    const size_t firstByte = static_cast<size_t>(r.left - v.x0) * v.bits / 8;
    const size_t endByte = rowBytes(v.bits, r.right - v.x0);
    return {std::min(top, bottom) + firstByte, std::max(top, bottom) + endByte};
}

inline bool spansMeet(std::pair<uintptr_t, uintptr_t> a, std::pair<uintptr_t, uintptr_t> b) {
    return a.first < b.second && b.first < a.second;
}

// Copies the area `r` (inside the view) into `storage` and returns a view of the copy with the
// same coordinates.
inline SurfaceView snapshot(const SurfaceView& v, const RECTL& r, std::vector<uint8_t>& storage) {
    const LONG perByte = v.bits < 8 ? 8 / v.bits : 1;
    const LONG x0 = r.left - (r.left - v.x0) % perByte; // keeps sub-byte pixels at their bits
    const size_t stride = rowBytes(v.bits, r.right - x0);
    const size_t rows = static_cast<size_t>(r.bottom - r.top);
    storage.assign(stride * rows, 0);
    const size_t offset = static_cast<size_t>(x0 - v.x0) * v.bits / 8;
    for (LONG y = r.top; y < r.bottom; ++y) {
        std::memcpy(storage.data() + static_cast<size_t>(y - r.top) * stride, v.row(y) + offset,
                    stride);
    }
    SurfaceView s = v;
    s.base = storage.data();
    s.delta = static_cast<ptrdiff_t>(stride);
    s.x0 = x0;
    s.y0 = r.top;
    return s;
}

// The brush of a renderer's plan (its solid, color and pattern fields) from `pbo`: a solid colour
// cut to the target's pixel size, or the realized pattern; false when a pattern brush has none.
template <class Plan> bool takeBrush(Plan& plan, const BRUSHOBJ* pbo) {
    if (pbo->iSolidColor != 0xFFFFFFFFu) {
        plan.color = pbo->iSolidColor & pixelMask(plan.dst.bits);
        return true;
    }
    plan.solid = false;
    plan.pattern = brushPattern(pbo);
    return plan.pattern != nullptr;
}

} // namespace hlv::gre
