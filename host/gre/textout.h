// EngTextOut (declared in ddi/eng.h): the engine's own text renderer, the fallback the driver
// hands strings to and the reference its accelerated text is checked against.
//
// EngTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix):
// - Target: any SURFOBJ with bits the renderers draw (1, 4, 8, 16, 24, 32 bpp, either row
//   order); anything else gives FALSE. Nothing outside the surface or outside pco (NULL or
//   DC_TRIVIAL: the whole surface) is written.
// - mix: the low byte is the foreground ROP2, the next byte the background ROP2 (R2_COPYPEN = 13
//   in both is plain text). The foreground mix combines pboFore's colour with the target on
//   glyph ink and on the prclExtra rectangles; the background mix combines pboOpaque's colour
//   with the target on the opaque rectangle. Pixels under 0 glyph bits are left alone.
// - In order: prclOpaque (if given) is filled; then every glyph pixel whose bit is 1, glyph
//   bitmaps placed at GLYPHPOS.ptl + ptlOrigin; then each rectangle of prclExtra, an array ended
//   by an all-zero rectangle (underlines and strike-outs). A pixel inked by several overlapping
//   glyphs is drawn once: the glyphs are combined into one mask first. The glyphs are not cut to
//   rclBkGround, which only tells a consumer where the string lies.
// - Brushes: solid (iSolidColor, a target pixel value) or an engine pattern brush, whose pattern
//   pixel (0, 0) lies on pptlOrg (or on (0, 0) without one). pfo is not needed.
// - Glyphs come from pgp when it is set, else from STROBJ_vEnumStart / STROBJ_bEnum; afterwards the
//   enumeration is restarted, so a caller handing the same STROBJ on finds it as it came.
// - FALSE, with nothing drawn, when the target has no bits, pstro is NULL, a glyph has no bitmap
//   (pgdf or pgb NULL, a negative size), or a mix needs a brush (the pen) that is missing or is a
//   pattern brush the engine did not make; TRUE otherwise, also when nothing is visible.
#pragma once

#include "ddi/eng.h"
#include "ddi/gdi.h"
