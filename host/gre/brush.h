// Brushes: the BRUSHOBJ the engine hands to drawing calls.
//
// A solid brush carries its device pixel value in iSolidColor. A pattern brush (any size, pixels in
// any supported format, translated to the target's pixels by an Xlate) and a hatch brush carry
// iSolidColor = 0xFFFFFFFF; the driver may realise them (BRUSHOBJ_pvGetRbrush calls the
// driver's DrvRealizeBrush through a realiser that whoever loaded the driver binds), and when it
// declines, the engine's renderer draws the pattern itself from the state kept here.
#pragma once

#include "ddi/gdi.h"
#include "host/gre/xlate.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hlv::gre {

// The pattern the renderer draws: cx x cy target pixels, row-major, top row first; pattern pixel
// (0, 0) lies on the brush origin and the pattern repeats from there in both directions. A hatch
// brush also has a mask (one byte per pixel, 1 on the hatch lines) that serves as the implicit
// mask of a ROP4 whose foreground and background differ, so that hatches can be transparent.
struct BrushPattern {
    LONG cx = 0;
    LONG cy = 0;
    std::vector<ULONG> pixels;
    std::vector<uint8_t> mask; // empty unless a hatch

    ULONG at(LONG x, LONG y, const POINTL& origin) const { return pixels[index(x, y, origin)]; }
    size_t index(LONG x, LONG y, const POINTL& origin) const {
        LONG px = static_cast<LONG>((int64_t{x} - origin.x) % cx);
        LONG py = static_cast<LONG>((int64_t{y} - origin.y) % cy);
        if (px < 0) px += cx;
        if (py < 0) py += cy;
        return static_cast<size_t>(py) * static_cast<size_t>(cx) + static_cast<size_t>(px);
    }
};

class Brush {
  public:
    // DrvRealizeBrush as the loader reaches it: (pbo, psoTarget, psoPattern, psoMask, pxlo,
    // iHatch).
    using Realizer = std::function<BOOL(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG)>;

    // `color` is the device pixel value; `rgb` (optional) the colour the caller asked for, which
    // BRUSHOBJ_ulGetBrushColor reports.
    static Brush solid(ULONG color, std::optional<ULONG> rgb = std::nullopt);
    // A pattern of cx x cy pixels in iFormat (BMF_1BPP ... BMF_32BPP), rows lDelta bytes apart
    // starting at `bits` (copied). `toTarget` turns pattern pixels into target pixels. Throws
    // std::invalid_argument for an empty size, an unsupported format or a NULL bits pointer.
    static Brush pattern(ULONG iFormat, SIZEL size, const void* bits, LONG lDelta, Xlate toTarget);
    // 8 x 8 monochrome pattern, one byte per row (bit 7 leftmost): 0 bits in color0, 1 bits in
    // color1 (target pixel values).
    static Brush mono(const std::array<uint8_t, 8>& rows, ULONG color0, ULONG color1);
    // Hatch style HS_HORIZONTAL (0) ... HS_DIAGCROSS (5): lines in `foreground`, the rest in
    // `background` (target pixel values). Throws std::invalid_argument for another style.
    static Brush hatch(ULONG style, ULONG foreground, ULONG background);
    // The 8 x 8 bits of a hatch style, one byte per row, 1 on the lines.
    static std::array<uint8_t, 8> hatchBits(ULONG style);

    Brush(Brush&&) noexcept;
    Brush& operator=(Brush&&) noexcept;
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;
    ~Brush();

    BRUSHOBJ* obj();
    const BRUSHOBJ* obj() const;
    bool isSolid() const;
    // The pattern as target pixels; nullptr for a solid brush.
    const BrushPattern* pattern() const;

    // Realisation through the driver for drawing on `target`. An empty function means there is
    // no driver to ask. Binding to another target forgets the realisation made for the old one.
    void setRealizer(Realizer realizer, SURFOBJ* target);
    // How many times the driver has been asked.
    unsigned realizeCalls() const;

    struct State; // the engine's side of the record (brush.cpp)

  private:
    explicit Brush(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The engine's pattern behind any BRUSHOBJ: nullptr for NULL, for a solid brush, and for a record
// the engine did not make.
const BrushPattern* brushPattern(const BRUSHOBJ* pbo);

// Brush::setRealizer for the brush behind a BRUSHOBJ; false (nothing bound) for NULL and for a
// record the engine did not make.
bool bindRealizer(BRUSHOBJ* pbo, Brush::Realizer realizer, SURFOBJ* target);

} // namespace hlv::gre
