// Colour dithering for the brushes the graphics engine builds, and brush realisation, which the
// driver declines: it keeps no realised brushes, so pattern fills go to the engine's renderer.
#include "ddi/eng.h"
#include "disp/hooks.h"

namespace {

// One term of a colour decomposition: how many of the 64 cells take which dither colour.
struct DITHERTERM {
    ULONG cCells;
    ULONG iVertex;
};

// Palette index of each of the 16 dither colours.
constexpr BYTE ajVertexToIndex[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF8,
                                      0x07, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

// Row: how the channels were sorted; column: a corner of the sorted colour cube (bit 0 the
// largest channel, bit 1 the middle, bit 2 the smallest, bit 3 full intensity); value: the
// dither colour with the same channels in red/green/blue order.
constexpr BYTE ajDitherVertex[8][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15},
    {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15},
    {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15},
    {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15},
    {0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15},
    {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15},
    {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15},
};

// Value of the standard 8 x 8 ordered-dither matrix at (row, column): each level doubles the
// matrix as [[4M, 4M + 2], [4M + 3, 4M + 1]].
constexpr ULONG ulBayer(ULONG row, ULONG col) {
    constexpr ULONG aulQuadrant[4] = {0, 2, 3, 1};
    ULONG v = 0;
    for (ULONG n = 1; n <= 4; n <<= 1) {
        v = v * 4 + aulQuadrant[((row / n) & 1) * 2 + ((col / n) & 1)];
    }
    return v;
}

struct BAYERTABLES {
    ULONG aulBayerPos[64]; // cell position (row * 8 + column) of each dither index
    BYTE ajMonoRow[64];
    BYTE ajMonoBit[64];
};

constexpr BAYERTABLES btBuild() {
    BAYERTABLES bt = {};
    for (ULONG pos = 0; pos < 64; pos++) {
        ULONG k = ulBayer(pos >> 3, pos & 7);
        bt.aulBayerPos[k] = pos;
        bt.ajMonoRow[k] = BYTE(pos >> 3);
        bt.ajMonoBit[k] = BYTE(0x80 >> (pos & 7));
    }
    return bt;
}

constexpr BAYERTABLES btBayer = btBuild();
static_assert(btBayer.aulBayerPos[0] == 0 && btBayer.aulBayerPos[1] == 36 &&
                  btBayer.aulBayerPos[2] == 4 && btBayer.aulBayerPos[3] == 32 &&
                  btBayer.aulBayerPos[4] == 18 && btBayer.aulBayerPos[5] == 54 &&
                  btBayer.aulBayerPos[6] == 22 && btBayer.aulBayerPos[7] == 50,
              "dither order");

inline DITHERTERM* pdtEmit(DITHERTERM* pdt, LONG cCells, ULONG iCode, ULONG iPosition) {
    if (cCells > 0) {
        pdt->cCells = ULONG(cCells);
        pdt->iVertex = ajDitherVertex[iCode][iPosition];
        pdt++;
    }
    return pdt;
}

// The colour as one to four dither colours whose cell counts add up to 64.
DITHERTERM* pdtDitherTerms(ULONG rgb, DITHERTERM* pdt) {
    LONG u = LONG(rgb & 0xFF);
    LONG v = LONG((rgb >> 8) & 0xFF);
    LONG w = LONG((rgb >> 16) & 0xFF);
    ULONG iCode = 0;
    LONG t;
    if (w > u) {
        t = u, u = w, w = t;
        iCode = 4;
    }
    if (w > v) {
        t = v, v = w, w = t;
        iCode |= 2;
    }
    if (v > u) {
        t = u, u = v, v = t;
        iCode |= 1;
    }
    LONG U = (u + 1) >> 2;
    LONG V = (v + 1) >> 2;
    LONG W = (w + 1) >> 2;

    if (u + v <= 256) {
        if (u <= 128) {
            pdt = pdtEmit(pdt, 64 - 2 * U, iCode, 0);
            pdt = pdtEmit(pdt, 2 * (U - V), iCode, 1);
            pdt = pdtEmit(pdt, 2 * (V - W), iCode, 3);
            pdt = pdtEmit(pdt, 2 * W, iCode, 7);
        } else {
            pdt = pdtEmit(pdt, 128 - 2 * (U + V), iCode, 1);
            pdt = pdtEmit(pdt, 2 * (V - W), iCode, 3);
            pdt = pdtEmit(pdt, 2 * W, iCode, 7);
            pdt = pdtEmit(pdt, 2 * U - 64, iCode, 9);
        }
    } else if (u + w <= 256) {
        pdt = pdtEmit(pdt, 128 - 2 * (U + W), iCode, 3);
        pdt = pdtEmit(pdt, 2 * W, iCode, 7);
        pdt = pdtEmit(pdt, U - V, iCode, 9);
        pdt = pdtEmit(pdt, U + V - 64, iCode, 11);
    } else {
        pdt = pdtEmit(pdt, 128 - 2 * U, iCode, 7);
        pdt = pdtEmit(pdt, U - V, iCode, 9);
        pdt = pdtEmit(pdt, V - W, iCode, 11);
        pdt = pdtEmit(pdt, U + W - 64, iCode, 15);
    }
    return pdt;
}

// The terms take consecutive runs of dither indices in the order they were emitted. The pattern
// is first filled with the largest term, so only the other terms' cells are written one by one.
void vDitherPattern(BYTE* pj, const DITHERTERM* pdt, const DITHERTERM* pdtEnd, ULONG cTerms) {
    const DITHERTERM* pdtFill = pdt;
    if (cTerms > 1) {
        for (const DITHERTERM* p = pdt + 1; p < pdtEnd; p++) {
            if (p->cCells > pdtFill->cCells) {
                pdtFill = p;
            }
        }
    }
    BYTE jFill = ajVertexToIndex[pdtFill->iVertex];
    for (ULONG i = 0; i < 64; i++) {
        pj[i] = jFill;
    }
    ULONG k = 0;
    for (const DITHERTERM* p = pdt; p < pdtEnd; p++) {
        if (p != pdtFill) {
            BYTE jIndex = ajVertexToIndex[p->iVertex];
            for (ULONG i = 0; i < p->cCells; i++) {
                pj[btBayer.aulBayerPos[k + i]] = jIndex;
            }
        }
        k += p->cCells;
    }
}

} // namespace

extern "C" ULONG APIENTRY DrvDitherColor(DHPDEV /*dhpdev*/, ULONG iMode, ULONG rgb, ULONG* pul) {
    if (iMode == DM_MONOCHROME) {
        for (ULONG i = 0; i < 8; i++) {
            pul[i] = 0;
        }
        ULONG y = (77 * (rgb & 0xFF) + 151 * ((rgb >> 8) & 0xFF) + 28 * ((rgb >> 16) & 0xFF)) >> 8;
        ULONG cLight = (y + 1) >> 2;
        for (ULONG k = 0; k < cLight; k++) {
            pul[btBayer.ajMonoRow[k]] |= btBayer.ajMonoBit[k];
        }
        return DCR_DRIVER;
    }
    DITHERTERM adt[4];
    DITHERTERM* pdtEnd = pdtDitherTerms(rgb, adt);
    vDitherPattern(reinterpret_cast<BYTE*>(pul), adt, pdtEnd, ULONG(pdtEnd - adt));
    return DCR_DRIVER;
}

extern "C" BOOL APIENTRY DrvRealizeBrush(BRUSHOBJ* /*pbo*/, SURFOBJ* /*psoTarget*/,
                                         SURFOBJ* /*psoPattern*/, SURFOBJ* /*psoMask*/,
                                         XLATEOBJ* /*pxlo*/, ULONG /*iHatch*/) {
    return FALSE;
}

BOOL bBrushCacheInit(PDEV* /*ppdev*/) {
    return TRUE;
}

void vBrushCacheAssertMode(PDEV* /*ppdev*/, BOOL /*bEnable*/) {}
