// Palette and gamma. Only the miniport loads the chip's colour table; in 8 bpp it holds the
// palette, in the direct-colour modes the gamma ramp.
#include "disp/entry/entry.h"
#include "disp/hooks.h"

namespace {

constexpr ULONG cPaletteEntries = 256;

// The colour-register request as the miniport takes it: the table is always sent whole (with the
// customary slack of one entry), whatever NumEntries says. Entries are stored as the engine's
// 32-bit colours and edited byte by byte: red, green, blue, unused.
struct alignas(4) CLUTREQUEST {
    USHORT NumEntries;
    USHORT FirstEntry;
    ULONG aulEntry[cPaletteEntries + 1];
};
static_assert(sizeof(CLUTREQUEST) == sizeof(VIDEO_CLUT) + cPaletteEntries * sizeof(ULONG),
              "colour-register request");
static_assert(offsetof(CLUTREQUEST, aulEntry) == offsetof(VIDEO_CLUT, LookupTable),
              "colour-register request");

inline void vSetEntry(ULONG* pul, BYTE jRed, BYTE jGreen, BYTE jBlue) {
    BYTE* pj = reinterpret_cast<BYTE*>(pul);
    pj[0] = jRed;
    pj[1] = jGreen;
    pj[2] = jBlue;
    pj[3] = 0;
}

BOOL bSetColorRegisters(PDEV* ppdev, CLUTREQUEST* pclut) {
    return dwMiniport(ppdev, IOCTL_VIDEO_SET_COLOR_REGISTERS, pclut, sizeof(*pclut), nullptr, 0) ==
           0;
}

struct STATICCOLOR {
    BYTE iEntry;
    BYTE jRed, jGreen, jBlue;
};

// The twenty colours the system keeps in every 8-bpp palette.
constexpr STATICCOLOR aStaticColors[] = {
    {0, 0, 0, 0},         {1, 128, 0, 0},     {2, 0, 128, 0},       {3, 128, 128, 0},
    {4, 0, 0, 128},       {5, 128, 0, 128},   {6, 0, 128, 128},     {7, 192, 192, 192},
    {8, 192, 220, 192},   {9, 166, 202, 240}, {246, 255, 251, 240}, {247, 160, 160, 164},
    {248, 128, 128, 128}, {249, 255, 0, 0},   {250, 0, 255, 0},     {251, 255, 255, 0},
    {252, 0, 0, 255},     {253, 255, 0, 255}, {254, 0, 255, 255},   {255, 255, 255, 255},
};

} // namespace

BOOL bPaletteCreate(PDEV* ppdev, DEVINFO* pdi) {
    HPALETTE hpal;
    if (ppdev->iBitmapFormat == BMF_8BPP) {
        auto* ppe = static_cast<PALETTEENTRY*>(
            EngAllocMem(FL_ZERO_MEMORY, cPaletteEntries * sizeof(PALETTEENTRY), HLV_POOL_TAG));
        if (ppe == nullptr) {
            return FALSE;
        }
        ppdev->ppeShadow = ppe;
        // A 3-3-2 colour cube with the static colours at both ends.
        for (ULONG i = 0; i < cPaletteEntries; i++) {
            ppe[i].peRed = BYTE((i % 8) * 32);
            ppe[i].peGreen = BYTE(((i / 8) % 8) * 32);
            ppe[i].peBlue = BYTE((i / 64) * 64);
            ppe[i].peFlags = 0;
        }
        for (const STATICCOLOR& sc : aStaticColors) {
            ppe[sc.iEntry].peRed = sc.jRed;
            ppe[sc.iEntry].peGreen = sc.jGreen;
            ppe[sc.iEntry].peBlue = sc.jBlue;
        }
        hpal =
            EngCreatePalette(PAL_INDEXED, cPaletteEntries, reinterpret_cast<ULONG*>(ppe), 0, 0, 0);
    } else {
        hpal = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, ppdev->flRed, ppdev->flGreen,
                                ppdev->flBlue);
    }
    ppdev->hpalDefault = hpal;
    pdi->hpalDefault = hpal;
    return hpal != nullptr;
}

void vPaletteDestroy(PDEV* ppdev) {
    if (ppdev->hpalDefault != nullptr) {
        EngDeletePalette(ppdev->hpalDefault);
        ppdev->hpalDefault = nullptr;
    }
    if (ppdev->ppeShadow != nullptr) {
        EngFreeMem(ppdev->ppeShadow);
        ppdev->ppeShadow = nullptr;
    }
}

BOOL bPaletteInit(PDEV* ppdev) {
    if (ppdev->iBitmapFormat != BMF_8BPP) {
        return TRUE;
    }
    CLUTREQUEST clut = {};
    clut.NumEntries = cPaletteEntries;
    clut.FirstEntry = 0;
    ULONG cShift = ppdev->cDacShift;
    for (ULONG i = 0; i < cPaletteEntries; i++) {
        const PALETTEENTRY& pe = ppdev->ppeShadow[i];
        vSetEntry(&clut.aulEntry[i], BYTE(pe.peRed >> cShift), BYTE(pe.peGreen >> cShift),
                  BYTE(pe.peBlue >> cShift));
    }
    return bSetColorRegisters(ppdev, &clut);
}

extern "C" BOOL APIENTRY DrvSetPalette(DHPDEV dhpdev, PALOBJ* ppalo, FLONG /*fl*/, ULONG iStart,
                                       ULONG cColors) {
    PDEV* ppdev = PdevOf(dhpdev);
    // The request holds one table of 256 entries; a range beyond it is refused untouched.
    if (iStart > cPaletteEntries || cColors > cPaletteEntries - iStart) {
        return FALSE;
    }
    CLUTREQUEST clut = {};
    clut.NumEntries = USHORT(cColors);
    clut.FirstEntry = USHORT(iStart);
    if (PALOBJ_cGetColors(ppalo, iStart, cColors, clut.aulEntry) != cColors) {
        return FALSE;
    }
    ULONG cShift = ppdev->cDacShift;
    for (ULONG i = 0; i < cColors; i++) {
        const BYTE* pj = reinterpret_cast<const BYTE*>(&clut.aulEntry[i]);
        vSetEntry(&clut.aulEntry[i], BYTE(pj[0] >> cShift), BYTE(pj[1] >> cShift),
                  BYTE(pj[2] >> cShift));
    }
    return bSetColorRegisters(ppdev, &clut);
}

extern "C" BOOL APIENTRY DrvIcmSetDeviceGammaRamp(DHPDEV dhpdev, ULONG iFormat, PVOID lpRamp) {
    PDEV* ppdev = PdevOf(dhpdev);
    // Gamma ramps exist only where the colour table is not the palette.
    if (iFormat != IGRF_RGB_256WORDS || ppdev->cjPixel == 1) {
        return FALSE;
    }
    const GAMMARAMP* pramp = static_cast<const GAMMARAMP*>(lpRamp);
    CLUTREQUEST clut = {};
    clut.NumEntries = cPaletteEntries;
    clut.FirstEntry = 0;
    for (ULONG i = 0; i < cPaletteEntries; i++) {
        vSetEntry(&clut.aulEntry[i], BYTE(pramp->Red[i] >> 8), BYTE(pramp->Green[i] >> 8),
                  BYTE(pramp->Blue[i] >> 8));
    }
    return bSetColorRegisters(ppdev, &clut);
}
