// DirectDraw blits with the 2D engine: colour fills, rectangle copies (forwards or backwards,
// optionally source-keyed) and whole-block copies of shaped surfaces. One routine per engine
// generation: CHIP_B and CHIP_C, and CHIP_D and later. Whatever the engine cannot do exactly is
// left to DirectDraw's emulation.
#include "disp/ddraw/ddraw.h"
#include "disp/hw.h"

namespace {

// Engine registers (offsets in the register block).
enum : ULONG {
    ENG_FORMAT = 0x00, // newer engine only
    ENG_COMMAND = 0x04,
    ENG_KEY = 0x08,
    ENG_COLOR = 0x0C,
    ENG_PITCH = 0x14,
    ENG_MASK = 0x1C,
    ENG_SOURCE = 0x24,
    ENG_DEST = 0x2C, // written last: starts the command
    ENG_SIZE = 0x30,
};

// Command bits of both generations.
enum : ULONG {
    CMD_GEN2 = 0x70000000,
    CMD_GEN3 = 0x60000000,
    CMD_ROP_COPY = 0x000C0000,
    CMD_FILL = 0x08,
    CMD_BACKWARD = 0x13,
    CMD_TRANSPARENT = 0x04,
};

constexpr DWORD dwRopSrcCopy = 0x00CC0020;
// Flags the routines act on; a blit with any other (destination keys, effects, other ROPs) is
// not one they can draw.
constexpr DWORD flBltDone = DDBLT_ASYNC | DDBLT_COLORFILL | DDBLT_KEYSRCOVERRIDE | DDBLT_ROP |
                            DDBLT_WAIT | DDBLT_DONOTWAIT;

// The engine's pitch and size fields are 16 bits each.
constexpr LONG lMaxEnginePitch = 0xFFFF;
constexpr ULONG ulMaxEngineSize = 0xFFFF;
// The older engine takes rows of at most 1980 of its units (bytes at 24 bpp); the GDI routines
// split longer ones, a DirectDraw blit leaves them to DirectDraw.
constexpr ULONG ulMaxGen2Width = 1980;

struct BLTGEN {
    BOOL bGen3;
};

inline BOOL bShaped(const DD_SURFACE_GLOBAL* psgbl) { return (psgbl->dwReserved1 & 1) != 0; }

BOOL bRectInSurface(const RECTL& rcl, const DD_SURFACE_GLOBAL* psgbl) {
    return rcl.left >= 0 && rcl.top >= 0 && rcl.left < rcl.right && rcl.top < rcl.bottom &&
           ULONGLONG(rcl.right) <= psgbl->wWidth && ULONGLONG(rcl.bottom) <= psgbl->wHeight;
}

BOOL bRectsIntersect(const RECTL& a, const RECTL& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A surface the engine can address at the mode's pixel size: the engine knows only the screen's
// pixel size, so a surface with another one would be drawn with the wrong widths.
BOOL bEngineSurface(PDEV* ppdev, const DD_SURFACE_LOCAL* pslcl) {
    ULONG cBits = cDdSurfaceBits(ppdev, pslcl);
    LONG lPitch = pslcl->lpGbl->lPitch;
    return (cBits == ppdev->cjPixel * 8 || cBits == ppdev->cModeBits) && lPitch > 0 &&
           lPitch <= lMaxEnginePitch;
}

ULONG ulPixel(PDEV* ppdev, const DD_SURFACE_GLOBAL* psgbl, LONG x, LONG y) {
    return ULONG(psgbl->fpVidMem) + ULONG(y) * ULONG(psgbl->lPitch) + ULONG(x) * ppdev->cjPixel;
}

// The older engine has no 3-byte pixels: at 24 bpp it works on bytes.
inline ULONG ulGen2Format(const PDEV* ppdev) { return ppdev->cjPixel == 2 ? 2 : 1; }
inline ULONG ulGen3Format(const PDEV* ppdev) { return (ppdev->cjPixel | 0x20) << 24; }
inline ULONG cxEngine(const PDEV* ppdev, BLTGEN gen, ULONG cx) {
    return !gen.bGen3 && ppdev->cjPixel == 3 ? cx * 3 : cx;
}
inline BOOL bWidthFits(const PDEV* ppdev, BLTGEN gen, ULONG cx) {
    ULONG cxUnits = cxEngine(ppdev, gen, cx);
    return cxUnits <= (gen.bGen3 ? ulMaxEngineSize : ulMaxGen2Width);
}

inline ULONG ulReplicate(ULONG cjPixel, ULONG ul) {
    if (cjPixel == 1) {
        return (ul & 0xFF) * 0x01010101u;
    }
    if (cjPixel == 2) {
        return (ul & 0xFFFF) * 0x00010001u;
    }
    return ul & 0xFFFFFF;
}

inline BOOL bGrey(ULONG ul) {
    return (ul & 0xFF) == ((ul >> 8) & 0xFF) && (ul & 0xFF) == ((ul >> 16) & 0xFF);
}

DWORD dwHandled(PDD_BLTDATA lpb, HRESULT hr) {
    lpb->ddRVal = hr;
    return DDHAL_DRIVER_HANDLED;
}

DWORD dwFill(PDEV* ppdev, BLTGEN gen, PDD_BLTDATA lpb, ULONG cx, ULONG cy) {
    const DD_SURFACE_GLOBAL* pdg = lpb->lpDDDestSurface->lpGbl;
    ULONG ulColor = lpb->bltFX.dwFillColor;
    // Bytewise, a 24-bit colour comes out right only when its three bytes are equal.
    if (!gen.bGen3 && ppdev->cjPixel == 3 && !bGrey(ulColor)) {
        return DDHAL_DRIVER_NOTHANDLED;
    }
    ULONG ulDest = ulPixel(ppdev, pdg, lpb->rDest.left, lpb->rDest.top);
    ULONG ulSize = cy << 16 | cxEngine(ppdev, gen, cx);

    vWaitEngineIdle(ppdev);
    if (gen.bGen3) {
        MmioWrite32(ppdev, ENG_FORMAT, ulGen3Format(ppdev));
        MmioWrite32(ppdev, ENG_COMMAND, CMD_GEN3 | CMD_ROP_COPY | CMD_FILL);
        MmioWrite32(ppdev, ENG_PITCH, ULONG(pdg->lPitch) << 16);
        MmioWrite32(ppdev, ENG_MASK, 0xFFFFFFFF);
        MmioWrite32(ppdev, ENG_COLOR, ulReplicate(ppdev->cjPixel, ulColor));
    } else {
        ULONG p = ulGen2Format(ppdev);
        MmioWrite32(ppdev, ENG_COMMAND, CMD_GEN2 | CMD_ROP_COPY | p << 8 | CMD_FILL);
        MmioWrite32(ppdev, ENG_PITCH, ULONG(pdg->lPitch) << 16);
        MmioWrite32(ppdev, ENG_MASK, 0xFFFFFFFF);
        MmioWrite32(ppdev, ENG_COLOR, ulReplicate(p, ulColor));
    }
    MmioWrite32(ppdev, ENG_SIZE, ulSize);
    MmioWrite32(ppdev, ENG_DEST, ulDest);
    return dwHandled(lpb, DD_OK);
}

// Shaped surfaces hold their pixels packed at their own pitch through whole heap blocks; the
// engine copies such a surface only whole, block onto block.
DWORD dwBlockCopy(PDEV* ppdev, BLTGEN gen, PDD_BLTDATA lpb, ULONG cx, ULONG cy) {
    const DD_SURFACE_GLOBAL* pdg = lpb->lpDDDestSurface->lpGbl;
    const DD_SURFACE_GLOBAL* psg = lpb->lpDDSrcSurface->lpGbl;
    const RECTL& rd = lpb->rDest;
    const RECTL& rs = lpb->rSrc;
    BOOL bWhole = (lpb->dwFlags & DDBLT_ROP) != 0 &&
                  (lpb->dwFlags & DDBLT_KEYSRCOVERRIDE) == 0 && rs.left == 0 && rs.top == 0 &&
                  rd.left == 0 && rd.top == 0 && cx == pdg->wWidth && cy == pdg->wHeight &&
                  pdg->lPitch == psg->lPitch &&
                  cDdSurfaceBits(ppdev, lpb->lpDDDestSurface) ==
                      cDdSurfaceBits(ppdev, lpb->lpDDSrcSurface);
    // The block is the full width of video memory and as many lines as the destination's; both
    // blocks must really be that large, or the copy would read another surface's memory.
    ULONG cxBlock = ULONG(ppdev->cxVram);
    bWhole = bWhole && bShaped(pdg) && bShaped(psg) && psg->dwBlockSizeY >= pdg->dwBlockSizeY &&
             cxBlock * ppdev->cjPixel == ULONG(ppdev->lDelta) && pdg->dwBlockSizeY != 0 &&
             pdg->dwBlockSizeY <= ulMaxEngineSize && bWidthFits(ppdev, gen, cxBlock);
    if (!bWhole) {
        return DDHAL_DRIVER_NOTHANDLED;
    }

    ULONG ulPitch = ULONG(ppdev->lDelta) * 0x00010001u;
    ULONG ulSize = pdg->dwBlockSizeY << 16 | cxEngine(ppdev, gen, cxBlock);
    vWaitEngineIdle(ppdev);
    if (gen.bGen3) {
        MmioWrite32(ppdev, ENG_PITCH, ulPitch);
        MmioWrite32(ppdev, ENG_FORMAT, ulGen3Format(ppdev));
        MmioWrite32(ppdev, ENG_COMMAND, CMD_GEN3 | CMD_ROP_COPY);
    } else {
        MmioWrite32(ppdev, ENG_COMMAND, CMD_GEN2 | CMD_ROP_COPY | ulGen2Format(ppdev) << 8);
        MmioWrite32(ppdev, ENG_PITCH, ulPitch);
    }
    MmioWrite32(ppdev, ENG_SIZE, ulSize);
    MmioWrite32(ppdev, ENG_SOURCE, ULONG(psg->fpVidMem));
    MmioWrite32(ppdev, ENG_DEST, ULONG(pdg->fpVidMem));
    return dwHandled(lpb, DD_OK);
}

DWORD dwRectCopy(PDEV* ppdev, BLTGEN gen, PDD_BLTDATA lpb, ULONG cx, ULONG cy) {
    const DD_SURFACE_GLOBAL* pdg = lpb->lpDDDestSurface->lpGbl;
    const DD_SURFACE_GLOBAL* psg = lpb->lpDDSrcSurface->lpGbl;
    const RECTL& rd = lpb->rDest;
    const RECTL& rs = lpb->rSrc;
    BOOL bKey = (lpb->dwFlags & DDBLT_KEYSRCOVERRIDE) != 0;
    // Bytewise, a 24-bit key would be matched byte by byte, not pixel by pixel.
    if (bKey && !gen.bGen3 && ppdev->cjPixel == 3) {
        return DDHAL_DRIVER_NOTHANDLED;
    }

    BOOL bBackward = pdg->fpVidMem == psg->fpVidMem && bRectsIntersect(rd, rs) &&
                     (rd.top > rs.top || (rd.top == rs.top && rd.left > rs.left));
    ULONG ulDest, ulSource;
    if (bBackward) {
        // The bottom-right pixel; at 24 bpp its last byte.
        ULONG cjLast = ppdev->cjPixel == 3 ? 2 : 0;
        ulDest = ulPixel(ppdev, pdg, rd.right - 1, rd.bottom - 1) + cjLast;
        ulSource = ulPixel(ppdev, psg, rs.right - 1, rs.bottom - 1) + cjLast;
    } else {
        ulDest = ulPixel(ppdev, pdg, rd.left, rd.top);
        ulSource = ulPixel(ppdev, psg, rs.left, rs.top);
    }
    ULONG ulCommand = CMD_ROP_COPY | (bBackward ? ULONG(CMD_BACKWARD) : 0u) |
                      (bKey ? ULONG(CMD_TRANSPARENT) : 0u);
    ULONG ulKey = lpb->bltFX.ddckSrcColorkey.dwColorSpaceLowValue;
    ULONG ulPitch = ULONG(pdg->lPitch) << 16 | ULONG(psg->lPitch);
    ULONG ulSize = cy << 16 | cxEngine(ppdev, gen, cx);

    vWaitEngineIdle(ppdev);
    MmioWrite32(ppdev, ENG_PITCH, ulPitch);
    if (gen.bGen3) {
        MmioWrite32(ppdev, ENG_FORMAT, ulGen3Format(ppdev));
        MmioWrite32(ppdev, ENG_COMMAND, CMD_GEN3 | ulCommand);
        if (bKey) {
            MmioWrite32(ppdev, ENG_KEY, ulReplicate(ppdev->cjPixel, ulKey));
        }
    } else {
        MmioWrite32(ppdev, ENG_COMMAND, CMD_GEN2 | ulCommand | ulGen2Format(ppdev) << 8);
        if (bKey) {
            // The older engine compares 16-bit keys with their bytes swapped.
            ULONG ulKey16 = ppdev->cjPixel == 2 ? ((ulKey >> 8) & 0xFF) | (ulKey & 0xFF) << 8
                                                : (ulKey & 0xFF) * 0x0101u;
            MmioWrite32(ppdev, ENG_KEY, ulKey16 * 0x00010001u);
        }
    }
    MmioWrite32(ppdev, ENG_SIZE, ulSize);
    MmioWrite32(ppdev, ENG_SOURCE, ulSource);
    MmioWrite32(ppdev, ENG_DEST, ulDest);
    return dwHandled(lpb, DD_OK);
}

DWORD dwBlt(PDD_BLTDATA lpb, BLTGEN gen) {
    PDEV* ppdev = PdevOf(lpb->lpDD);
    const DD_SURFACE_GLOBAL* pdg = lpb->lpDDDestSurface->lpGbl;
    DWORD fl = lpb->dwFlags;
    BOOL bFill = (fl & DDBLT_COLORFILL) != 0;

    // Rectangles come from applications: a bad one never reaches the engine.
    if (!bRectInSurface(lpb->rDest, pdg)) {
        return dwHandled(lpb, DDERR_INVALIDRECT);
    }
    if (!bFill) {
        if (lpb->lpDDSrcSurface == nullptr) {
            return DDHAL_DRIVER_NOTHANDLED;
        }
        if (!bRectInSurface(lpb->rSrc, lpb->lpDDSrcSurface->lpGbl)) {
            return dwHandled(lpb, DDERR_INVALIDRECT);
        }
    }

    HRESULT hr = hrFlipStatus(ppdev, ULONG(pdg->fpVidMem));
    if (hr != DD_OK) {
        return dwHandled(lpb, hr);
    }
    if ((fl & DDBLT_ASYNC) != 0 && bDdEngineBusy(ppdev)) {
        return dwHandled(lpb, DDERR_WASSTILLDRAWING);
    }

    if ((fl & ~flBltDone) != 0 || lpb->IsClipped ||
        ((fl & DDBLT_ROP) != 0 && !bFill && lpb->bltFX.dwROP != dwRopSrcCopy) ||
        !bEngineSurface(ppdev, lpb->lpDDDestSurface)) {
        return DDHAL_DRIVER_NOTHANDLED;
    }
    ULONG cx = ULONG(lpb->rDest.right - lpb->rDest.left);
    ULONG cy = ULONG(lpb->rDest.bottom - lpb->rDest.top);
    if (cy > ulMaxEngineSize || !bWidthFits(ppdev, gen, cx)) {
        return DDHAL_DRIVER_NOTHANDLED;
    }
    if (bFill) {
        return dwFill(ppdev, gen, lpb, cx, cy);
    }

    const DD_SURFACE_GLOBAL* psg = lpb->lpDDSrcSurface->lpGbl;
    // No stretching: a source of another size is DirectDraw's to emulate.
    if (!bEngineSurface(ppdev, lpb->lpDDSrcSurface) ||
        ULONG(lpb->rSrc.right - lpb->rSrc.left) != cx ||
        ULONG(lpb->rSrc.bottom - lpb->rSrc.top) != cy) {
        return DDHAL_DRIVER_NOTHANDLED;
    }
    if (bShaped(pdg) || bShaped(psg)) {
        return dwBlockCopy(ppdev, gen, lpb, cx, cy);
    }
    return dwRectCopy(ppdev, gen, lpb, cx, cy);
}

} // namespace

DWORD APIENTRY DdBlt2(PDD_BLTDATA lpb) {
    return dwBlt(lpb, BLTGEN{FALSE});
}

DWORD APIENTRY DdBlt3(PDD_BLTDATA lpb) {
    return dwBlt(lpb, BLTGEN{TRUE});
}
