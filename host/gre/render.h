// The engine's own renderers: EngBitBlt, EngCopyBits, EngPaint and EngStrokePath (declared in
// ddi/eng.h). They are what the driver hands every unaccelerated call to, and the reference that
// accelerated results are checked against, so they follow the interface's definitions alone.
//
// Surfaces: any SURFOBJ with bits (pvScan0) in BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP
// or BMF_32BPP; row y starts at pvScan0 + y * lDelta, so bottom-up bitmaps (negative lDelta) and
// any stride work. A surface without bits or in another format makes the call return FALSE.
//
// EngBitBlt:
// - ROP4: low byte the foreground ROP3, high byte the background ROP3; where the mask is 1 the
//   foreground applies. A ROP3 result bit is bit (P * 4 + S * 2 + D) of the code.
// - The mask is psoMask (1 bpp, at pptlMask, or (0, 0) without it). With no psoMask a hatch
//   brush's lines serve as the mask (transparent hatches); with neither, every pixel takes the
//   foreground. A ROP4 whose two bytes are equal ignores the mask altogether.
// - The pattern is the brush: iSolidColor unless it is 0xFFFFFFFF, else the engine's pattern of
//   the brush with its (0, 0) on pptlBrush (or on (0, 0)). The renderer never asks the driver.
// - Source pixels go through pxlo (NULL: unchanged) and are cut to the target's pixel width.
// - What is drawn: prclTrg (empty or inverted: nothing) within the target surface, within the
//   clip, and only where the source (and the mask) exists: target pixels whose source or mask
//   pixel would lie outside its surface are left alone. Nothing outside that is read or written.
// - Overlap: when the source area (or the mask) shares memory with the target area, it is read
//   whole before anything is written, so copies within one surface, or between two SURFOBJs over
//   the same bits, come out as if read first, in any direction.
// - FALSE for a missing operand the ROP needs (source or source point, brush, a pattern brush the
//   engine did not make) or a mask that is not 1 bpp; TRUE otherwise, also when nothing is drawn.
//
// EngCopyBits: EngBitBlt with SRCCOPY (0xCCCC).
// EngPaint: fills the clip (rclBounds for DC_RECT and DC_COMPLEX, the whole surface for NULL or
// DC_TRIVIAL) with the brush; mix = foreground ROP2 in the low byte, background ROP2 in the next.
//
// EngStrokePath: cosmetic lines one pixel wide, solid or LA_ALTERNATE (every other pixel along
// each subpath, restarting with each subpath), in the brush (solid or pattern) with the
// foreground ROP2 of `mix`, clipped. Geometric wide lines, styled lines and paths with Bezier
// curves are not drawn: FALSE, with nothing touched. Rasterisation, in 28.4 device coordinates
// with pixel centres on integer points:
// - the major axis is x when |dx| >= |dy|, else y;
// - a pixel is lit for every major-axis position whose centre lies in the half-open span from
//   the start (included) to the end (excluded), so a polyline draws its joints once and its
//   final end point not at all, and a zero-length segment draws nothing;
// - the minor coordinate is the exact line position there, rounded to the nearest pixel, halves
//   towards the smaller coordinate; so a segment and its reverse light the same pixels apart from
//   their end points. For integer end points this is Bresenham's line.
// PD_CLOSEFIGURE closes a subpath with a segment back to its first point.
#pragma once

#include "ddi/eng.h"
#include "ddi/gdi.h"

namespace hlv::gre {

// The ROP4 of a mix: each ROP2 byte as the ROP3 of pattern and destination.
ROP4 mixToRop4(MIX mix);

} // namespace hlv::gre
