// Text output: strings composed into a monochrome buffer the size of the background box and
// expanded into colour by the engine, one colour-expansion call per batch of clip rectangles.
#pragma once

#include "disp/pdev.h"

// Largest text buffer taken from pvHostBuffer; a larger one is allocated for the call.
#define TEXT_HOST_BUFFER_BYTES 8192u

// Glyph layout class of a string (iGlyphMode): 4 tiled (glyphs abut and fill the box's height),
// 2 placement or bearings not default, 1 fixed pitch. 0 for any string that is not laid out
// left to right along one baseline.
ULONG iTextGlyphMode(const STROBJ* pstro);

BOOL bTextOutMono(PDEV* ppdev, STROBJ* pstro, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                  BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque);

// Fills up to four opaque bands (ordered top to bottom as bTextOutMono builds them) through a
// rectangle or complex clip object.
void vTextOpaqueClipped(PDEV* ppdev, ULONG c, RECTL* prclBands, ULONG iColor, CLIPOBJ* pco);

// TRUE when every glyph bitmap of the string lies inside rclBkGround, placed the way the
// compositor places it; FALSE also for a glyph without a usable bitmap. Restarts the glyph
// enumeration.
BOOL bGlyphsInsideBackground(STROBJ* pstro);

void vClearMonoBuffer(ULONG* pulBuffer, ULONG cWords);

// Composes the batch's glyphs into the text buffer (row stride cjRow, pixel (0, 0) at the top-left
// of *prclBkGround). prclOpaque, prclClip and prclExtra are not used: glyphs are composed in full.
// bLaterBatch: the batch continues a string whose earlier batches are already in the buffer.
void vGlyphCompose(GLYPHPOS* pgp, ULONG cGlyphs, BYTE* pjBuffer, ULONG cjRow, ULONG ulCharInc,
                   const RECTL* prclBkGround, const RECTL* prclOpaque, ULONG iGlyphMode,
                   const RECTL* prclClip, const RECTL* prclExtra, BOOL bLaterBatch);

// A row routine: cy (>= 1) rows of one glyph, source rows packed, destination rows cjRow apart,
// shift s (0-7) and the glyph's width in destination bytes.
typedef void (*PFN_GLYPHROWS)(BYTE* pjDst, ULONG cjRow, const BYTE* pjSrc, LONG cy, ULONG s,
                              ULONG cjDst);

// Dispatch tables, indexed as the compositor indexes them: narrow glyphs (at most 4 destination
// bytes) by dstBytes * 4 + (2 if srcBytes < dstBytes) + (1 if s = 0); wide glyphs by the last two
// terms alone. One of each for the Store, OrFirst and Or flavours.
extern const PFN_GLYPHROWS apfnGlyphStore[20];
extern const PFN_GLYPHROWS apfnGlyphOrFirst[20];
extern const PFN_GLYPHROWS apfnGlyphOr[20];
extern const PFN_GLYPHROWS apfnGlyphStoreWide[4];
extern const PFN_GLYPHROWS apfnGlyphOrFirstWide[4];
extern const PFN_GLYPHROWS apfnGlyphOrWide[4];
