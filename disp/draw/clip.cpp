// Rectangle clipping helpers shared by every drawing path.
#include "disp/draw/draw.h"

BOOL bRectIntersect(const RECTL* prclA, const RECTL* prclB, RECTL* prclResult) {
    // prclResult may be prclB: each edge pair is read before its result is written.
    prclResult->left = prclA->left > prclB->left ? prclA->left : prclB->left;
    prclResult->right = prclA->right < prclB->right ? prclA->right : prclB->right;
    if (prclResult->left >= prclResult->right) {
        return FALSE;
    }
    prclResult->top = prclA->top > prclB->top ? prclA->top : prclB->top;
    prclResult->bottom = prclA->bottom < prclB->bottom ? prclA->bottom : prclB->bottom;
    return prclResult->top < prclResult->bottom;
}

ULONG cRectListIntersect(const RECTL* prclClip, RECTL* prcl, ULONG c) {
    ULONG cKept = 0;
    for (ULONG i = 0; i < c; i++) {
        RECTL rcl;
        if (bRectIntersect(prclClip, &prcl[i], &rcl)) {
            prcl[cKept++] = rcl;
        }
    }
    return cKept;
}
