// The glyph compositor: each glyph bitmap of a batch is copied into the monochrome text buffer at
// its bit position by a row routine chosen per glyph from its destination width, source width and
// shift. Narrow rows (up to 32 destination bits) go through one 32-bit register per row, held in
// big-endian bit order so that a single shift aligns the whole row; wider rows go byte by byte,
// or word by word when no shift is needed.
#include "disp/text/text.h"

namespace {

// Combining flavours.
enum : int {
    FL_STORE = 0,   // replace every destination byte
    FL_ORFIRST = 1, // OR the first byte (shared with the previous glyph), replace the rest
    FL_OR = 2,      // OR every byte
};

// CJ bytes in big-endian order, left-aligned in 32 bits. Reads exactly CJ bytes: glyph bitmaps
// end right after their last row.
template <ULONG CJ> inline ULONG ulLoadTop(const BYTE* pj) {
    static_assert(CJ >= 1 && CJ <= 4, "narrow rows only");
    if constexpr (CJ == 1) {
        return ULONG(pj[0]) << 24;
    } else if constexpr (CJ == 2) {
        USHORT us;
        __builtin_memcpy(&us, pj, 2);
        return ULONG(__builtin_bswap16(us)) << 16;
    } else if constexpr (CJ == 3) {
        USHORT us;
        __builtin_memcpy(&us, pj, 2);
        return (ULONG(__builtin_bswap16(us)) << 16) | (ULONG(pj[2]) << 8);
    } else {
        ULONG ul;
        __builtin_memcpy(&ul, pj, 4);
        return __builtin_bswap32(ul);
    }
}

// The top CJ bytes of ul, in big-endian order.
template <ULONG CJ> inline void vStoreTop(BYTE* pj, ULONG ul) {
    static_assert(CJ >= 1 && CJ <= 4, "narrow rows only");
    if constexpr (CJ == 1) {
        pj[0] = BYTE(ul >> 24);
    } else if constexpr (CJ == 2 || CJ == 3) {
        const USHORT us = __builtin_bswap16(USHORT(ul >> 16));
        __builtin_memcpy(pj, &us, 2);
        if constexpr (CJ == 3) {
            pj[2] = BYTE(ul >> 8);
        }
    } else {
        const ULONG ulBig = __builtin_bswap32(ul);
        __builtin_memcpy(pj, &ulBig, 4);
    }
}

// Narrow rows: CJ destination bytes from CJSRC source bytes (CJ or CJ - 1), shifted right by s
// when SHIFT. A spilling row needs no special case: the low s bits of the last source byte land
// in the top bits of the extra destination byte by the same shift.
template <ULONG CJ, ULONG CJSRC, int FL, bool SHIFT>
void vRowsNarrow(BYTE* pjDst, ULONG cjRow, const BYTE* pjSrc, LONG cy, ULONG s, ULONG) {
    if constexpr (CJ == 3) {
        // Every row but the last is followed by another, in the glyph and in the buffer, so a
        // 32-bit access there stays inside both: the source's fourth byte is masked off, and the
        // destination's fourth byte (with whatever of the first the flavour keeps) is written
        // back as it was.
        constexpr ULONG ulSrcKeep = CJSRC == 3 ? 0xFFFFFF00u : 0xFFFF0000u;
        constexpr ULONG ulOldKeep = FL == FL_OR        ? 0xFFFFFFFFu
                                    : FL == FL_ORFIRST ? 0xFF0000FFu
                                                       : 0x000000FFu;
        for (; cy > 1; --cy) {
            ULONG ul = ulLoadTop<4>(pjSrc) & ulSrcKeep;
            if constexpr (SHIFT) {
                ul >>= s;
            }
            vStoreTop<4>(pjDst, (ul & 0xFFFFFF00u) | (ulLoadTop<4>(pjDst) & ulOldKeep));
            pjSrc += CJSRC;
            pjDst += cjRow;
        }
    }
    for (; cy > 0; --cy) {
        ULONG ul = ulLoadTop<CJSRC>(pjSrc);
        if constexpr (SHIFT) {
            ul >>= s;
        }
        if constexpr (FL == FL_OR) {
            ul |= ulLoadTop<CJ>(pjDst);
        } else if constexpr (FL == FL_ORFIRST) {
            ul |= ulLoadTop<1>(pjDst);
        }
        vStoreTop<CJ>(pjDst, ul);
        pjSrc += CJSRC;
        pjDst += cjRow;
    }
}

// Wide rows without a shift: 32-bit words first, then the 1-3 bytes left.
template <int FL>
void vRowsWideAligned(BYTE* pjDst, ULONG cjRow, const BYTE* pjSrc, LONG cy, ULONG, ULONG cjDst) {
    const ULONG cWords = cjDst >> 2;
    const ULONG cjTail = cjDst & 3;
    for (; cy > 0; --cy) {
        BYTE* pjD = pjDst;
        const BYTE* pjS = pjSrc;
        for (ULONG i = 0; i < cWords; i++) {
            ULONG ul;
            __builtin_memcpy(&ul, pjS, 4);
            if constexpr (FL == FL_OR) {
                ULONG ulOld;
                __builtin_memcpy(&ulOld, pjD, 4);
                ul |= ulOld;
            }
            __builtin_memcpy(pjD, &ul, 4);
            pjD += 4;
            pjS += 4;
        }
        for (ULONG i = 0; i < cjTail; i++) {
            if constexpr (FL == FL_OR) {
                pjD[i] = BYTE(pjD[i] | pjS[i]);
            } else {
                pjD[i] = pjS[i];
            }
        }
        pjSrc += cjDst;
        pjDst += cjRow;
    }
}

// Wide rows shifted right by s (1-7), byte by byte: the first byte from the first source byte,
// each following one from two neighbours; a spilling row's last byte from the last source byte.
template <int FL, bool SPILL>
void vRowsWideShifted(BYTE* pjDst, ULONG cjRow, const BYTE* pjSrc, LONG cy, ULONG s, ULONG cjDst) {
    const ULONG cjSrc = SPILL ? cjDst - 1 : cjDst;
    const ULONG sLeft = 8 - s;
    for (; cy > 0; --cy) {
        const BYTE jFirst = BYTE(pjSrc[0] >> s);
        if constexpr (FL == FL_STORE) {
            pjDst[0] = jFirst;
        } else {
            pjDst[0] = BYTE(pjDst[0] | jFirst);
        }
        for (ULONG i = 1; i < cjSrc; i++) {
            const BYTE j = BYTE((pjSrc[i - 1] << sLeft) | (pjSrc[i] >> s));
            if constexpr (FL == FL_OR) {
                pjDst[i] = BYTE(pjDst[i] | j);
            } else {
                pjDst[i] = j;
            }
        }
        if constexpr (SPILL) {
            const BYTE jLast = BYTE(pjSrc[cjSrc - 1] << sLeft);
            if constexpr (FL == FL_OR) {
                pjDst[cjSrc] = BYTE(pjDst[cjSrc] | jLast);
            } else {
                pjDst[cjSrc] = jLast;
            }
        }
        pjSrc += cjSrc;
        pjDst += cjRow;
    }
}

// Entries for dstBytes = 0. The compositor skips empty bitmaps before it looks up a routine, so
// these are never reached; they draw nothing rather than end the batch.
void vRowsNone(BYTE*, ULONG, const BYTE*, LONG, ULONG, ULONG) {}

// Narrow shapes by width (aligned, shifted, spill) and flavour.
template <ULONG CJ, int FL> constexpr PFN_GLYPHROWS pfnShifted = vRowsNarrow<CJ, CJ, FL, true>;
template <ULONG CJ, int FL> constexpr PFN_GLYPHROWS pfnSpill = vRowsNarrow<CJ, CJ - 1, FL, true>;
template <ULONG CJ> constexpr PFN_GLYPHROWS pfnAlignedStore = vRowsNarrow<CJ, CJ, FL_STORE, false>;
template <ULONG CJ> constexpr PFN_GLYPHROWS pfnAlignedOr = vRowsNarrow<CJ, CJ, FL_OR, false>;

} // namespace

// Per width: s != 0, s = 0, spill (s != 0), and spill with s = 0, which no glyph reaches and
// which points at the aligned routine. A 1-byte glyph cannot spill; its spill entry is the
// shifted routine. The OrFirst flavour of a 1-byte shifted row is the Or routine (its only byte
// is the first), and of an aligned row the Store routine.
const PFN_GLYPHROWS apfnGlyphStore[20] = {
    vRowsNone,
    vRowsNone,
    vRowsNone,
    vRowsNone,
    pfnShifted<1, FL_STORE>,
    pfnAlignedStore<1>,
    pfnShifted<1, FL_STORE>,
    pfnAlignedStore<1>,
    pfnShifted<2, FL_STORE>,
    pfnAlignedStore<2>,
    pfnSpill<2, FL_STORE>,
    pfnAlignedStore<2>,
    pfnShifted<3, FL_STORE>,
    pfnAlignedStore<3>,
    pfnSpill<3, FL_STORE>,
    pfnAlignedStore<3>,
    pfnShifted<4, FL_STORE>,
    pfnAlignedStore<4>,
    pfnSpill<4, FL_STORE>,
    pfnAlignedStore<4>,
};

const PFN_GLYPHROWS apfnGlyphOrFirst[20] = {
    vRowsNone,
    vRowsNone,
    vRowsNone,
    vRowsNone,
    pfnShifted<1, FL_OR>,
    pfnAlignedStore<1>,
    pfnShifted<1, FL_OR>,
    pfnAlignedStore<1>,
    pfnShifted<2, FL_ORFIRST>,
    pfnAlignedStore<2>,
    pfnSpill<2, FL_ORFIRST>,
    pfnAlignedStore<2>,
    pfnShifted<3, FL_ORFIRST>,
    pfnAlignedStore<3>,
    pfnSpill<3, FL_ORFIRST>,
    pfnAlignedStore<3>,
    pfnShifted<4, FL_ORFIRST>,
    pfnAlignedStore<4>,
    pfnSpill<4, FL_ORFIRST>,
    pfnAlignedStore<4>,
};

const PFN_GLYPHROWS apfnGlyphOr[20] = {
    vRowsNone,
    vRowsNone,
    vRowsNone,
    vRowsNone,
    pfnShifted<1, FL_OR>,
    pfnAlignedOr<1>,
    pfnShifted<1, FL_OR>,
    pfnAlignedOr<1>,
    pfnShifted<2, FL_OR>,
    pfnAlignedOr<2>,
    pfnSpill<2, FL_OR>,
    pfnAlignedOr<2>,
    pfnShifted<3, FL_OR>,
    pfnAlignedOr<3>,
    pfnSpill<3, FL_OR>,
    pfnAlignedOr<3>,
    pfnShifted<4, FL_OR>,
    pfnAlignedOr<4>,
    pfnSpill<4, FL_OR>,
    pfnAlignedOr<4>,
};

const PFN_GLYPHROWS apfnGlyphStoreWide[4] = {
    vRowsWideShifted<FL_STORE, false>,
    vRowsWideAligned<FL_STORE>,
    vRowsWideShifted<FL_STORE, true>,
    vRowsWideAligned<FL_STORE>,
};

const PFN_GLYPHROWS apfnGlyphOrFirstWide[4] = {
    vRowsWideShifted<FL_ORFIRST, false>,
    vRowsWideAligned<FL_STORE>,
    vRowsWideShifted<FL_ORFIRST, true>,
    vRowsWideAligned<FL_STORE>,
};

const PFN_GLYPHROWS apfnGlyphOrWide[4] = {
    vRowsWideShifted<FL_OR, false>,
    vRowsWideAligned<FL_OR>,
    vRowsWideShifted<FL_OR, true>,
    vRowsWideAligned<FL_OR>,
};

namespace {

typedef void (*PFN_GLYPHCLASS)(GLYPHPOS* pgp, ULONG cGlyphs, BYTE* pjBuffer, ULONG cjRow,
                               ULONG ulCharInc, const RECTL* prclBk, BOOL bLaterBatch);

// One layout class. Tiled: every bitmap starts on the box's top line and the glyphs abut, so the
// first glyph replaces what the buffer holds and each later one keeps only the byte it shares
// with its left neighbour. General: glyphs may overlap anywhere and are ORed into a cleared
// buffer. Fixed pitch: glyph k sits at glyph 0's pen plus k times the pitch.
//
// Positions are computed modulo 2^32: bGlyphsInsideBackground has checked, in 64 bits, that every
// bitmap placed this way lies inside the box, so each result is the true offset.
template <bool TILED, bool FIXED>
void vComposeClass(GLYPHPOS* pgp, ULONG cGlyphs, BYTE* pjBuffer, ULONG cjRow, ULONG ulCharInc,
                   const RECTL* prclBk, BOOL bLaterBatch) {
    // A later batch of a tiled string starts in a byte the previous batch's last glyph may share:
    // its first glyph keeps that glyph's bits like every later glyph does.
    const PFN_GLYPHROWS* apfnNarrow =
        TILED ? (bLaterBatch ? apfnGlyphOrFirst : apfnGlyphStore) : apfnGlyphOr;
    const PFN_GLYPHROWS* apfnWide =
        TILED ? (bLaterBatch ? apfnGlyphOrFirstWide : apfnGlyphStoreWide) : apfnGlyphOrWide;
    const ULONG xLeft = ULONG(prclBk->left);
    const ULONG yTop = ULONG(prclBk->top);
    ULONG xPen = ULONG(pgp->ptl.x);
    ULONG yPen = ULONG(pgp->ptl.y);

    for (; cGlyphs != 0; cGlyphs--, pgp++) {
        if (!FIXED) {
            xPen = ULONG(pgp->ptl.x);
            yPen = ULONG(pgp->ptl.y);
        }
        const GLYPHBITS* pgb = pgp->pgdf->pgb;
        const LONG cx = pgb->sizlBitmap.cx;
        const LONG cy = pgb->sizlBitmap.cy;
        // An empty bitmap has nothing to draw; it neither ends the batch nor takes the tiled
        // class's first-glyph role.
        if (cx > 0 && cy > 0) {
            const ULONG x = xPen - xLeft + ULONG(pgb->ptlOrigin.x);
            const ULONG y = TILED ? 0 : yPen - yTop + ULONG(pgb->ptlOrigin.y);
            const ULONG s = x & 7;
            const ULONG cjSrc = (ULONG(cx) + 7) >> 3;
            const ULONG cjDst = (s + ULONG(cx) + 7) >> 3;
            const ULONG iShape = (cjSrc < cjDst ? 2 : 0) + (s == 0 ? 1 : 0);
            const PFN_GLYPHROWS pfn =
                cjDst <= 4 ? apfnNarrow[cjDst * 4 + iShape] : apfnWide[iShape];
            pfn(pjBuffer + y * cjRow + (x >> 3), cjRow, pgb->aj, cy, s, cjDst);
            if (TILED) {
                apfnNarrow = apfnGlyphOrFirst;
                apfnWide = apfnGlyphOrFirstWide;
            }
        }
        if (FIXED) {
            xPen += ulCharInc;
        }
    }
}

const PFN_GLYPHCLASS apfnGlyphClass[8] = {
    vComposeClass<false, false>, vComposeClass<false, true>, vComposeClass<false, false>,
    vComposeClass<false, true>,  vComposeClass<true, false>, vComposeClass<true, true>,
    vComposeClass<false, false>, vComposeClass<false, true>,
};

} // namespace

void vGlyphCompose(GLYPHPOS* pgp, ULONG cGlyphs, BYTE* pjBuffer, ULONG cjRow, ULONG ulCharInc,
                   const RECTL* prclBkGround, const RECTL* /*prclOpaque*/, ULONG iGlyphMode,
                   const RECTL* /*prclClip*/, const RECTL* /*prclExtra*/, BOOL bLaterBatch) {
    if (cGlyphs == 0) {
        return;
    }
    apfnGlyphClass[iGlyphMode & 7](pgp, cGlyphs, pjBuffer, cjRow, ulCharInc, prclBkGround,
                                   bLaterBatch);
}
