// Modes and capabilities: the miniport's mode list, DrvGetModes, and DrvEnablePDEV with the mode
// selection, the capability records and the chip identification.
#include "ddi/hlvioctl.h"
#include "disp/entry/entry.h"
#include "disp/hooks.h"

namespace {

// The largest mode list accepted from the miniport. Real lists are a few kilobytes; anything near
// this is a broken reply, and refusing it keeps the size arithmetic far from overflow.
constexpr ULONGLONG cjModeListMax = 0x100000;

// Pointer register offsets for all devices, chosen by the last DrvEnablePDEV.
ULONG aulPointerReg[4];

// Copies up to and including the terminating zero and does not check the target's size, so the
// caller must pass an array with room for the text plus one.
constexpr void vCopyFace(WCHAR* pwsz, const char16_t* psz) {
    while ((*pwsz++ = *psz++) != 0) {
    }
}

// Holds the values that do not depend on the mode. bSelectMode copies the whole record and then
// sets size, resolution, depth, refresh rate and DAC widths. The palette count, colour count and
// halftone format given here suit 8 bpp and are replaced in the direct-colour modes.
constexpr GDIINFO gdiTemplate() {
    GDIINFO gdi{};
    gdi.ulVersion = HLV_DRIVER_VERSION;
    gdi.ulTechnology = DT_RASDISPLAY;
    gdi.ulNumColors = 20;
    gdi.flTextCaps = TC_RA_ABLE;
    gdi.ulAspectX = 36;
    gdi.ulAspectY = 36;
    // The diagonal of the two aspects above: the square root of 36 * 36 + 36 * 36 is about 50.9,
    // rounded to 51. It must change along with them.
    gdi.ulAspectXY = 51;
    gdi.xStyleStep = 1;
    gdi.yStyleStep = 1;
    gdi.denStyleStep = 3;
    gdi.ulNumPalReg = 256;
    // Chromaticities are in ten-thousandths, so 6700, 3300 means x = 0.67, y = 0.33. The gammas
    // below use the same scale: 20000 is 2.0.
    gdi.ciDevice.Red = {6700, 3300, 0};
    gdi.ciDevice.Green = {2100, 7100, 0};
    gdi.ciDevice.Blue = {1400, 800, 0};
    gdi.ciDevice.Cyan = {1750, 3950, 0};
    gdi.ciDevice.Magenta = {4050, 2050, 0};
    gdi.ciDevice.Yellow = {4400, 5200, 0};
    gdi.ciDevice.AlignmentWhite = {3127, 3290, 0};
    gdi.ciDevice.RedGamma = 20000;
    gdi.ciDevice.GreenGamma = 20000;
    gdi.ciDevice.BlueGamma = 20000;
    gdi.ulPrimaryOrder = PRIMARY_ORDER_CBA;
    gdi.ulHTPatternSize = HT_PATSIZE_4x4_M;
    gdi.ulHTOutputFormat = HT_FORMAT_8BPP;
    gdi.flHTFlags = HT_FLAG_ADDITIVE_PRIMS;
    return gdi;
}

constexpr LOGFONTW lfFont(LONG lHeight, LONG lWidth, LONG lWeight, BYTE jClip, BYTE jQuality,
                          BYTE jPitch, const char16_t* pszFace) {
    LOGFONTW lf{};
    lf.lfHeight = lHeight;
    lf.lfWidth = lWidth;
    lf.lfWeight = lWeight;
    lf.lfCharSet = ANSI_CHARSET;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = jClip;
    lf.lfQuality = jQuality;
    lf.lfPitchAndFamily = jPitch;
    vCopyFace(lf.lfFaceName, pszFace);
    return lf;
}

// Describes an 8-bpp device. bSelectMode takes away the palette capabilities for direct colour and
// adds the second capability word, and bPaletteCreate supplies hpalDefault, which stays null until
// then.
constexpr DEVINFO devinfoTemplate() {
    DEVINFO di{};
    di.flGraphicsCaps = GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL | GCAPS_COLOR_DITHER |
                        GCAPS_OPAQUERECT | GCAPS_MONO_DITHER | GCAPS_DIRECTDRAW | GCAPS_PALMANAGED |
                        GCAPS_DITHERONREALIZE;
    di.lfDefaultFont =
        lfFont(16, 7, FW_BOLD, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH, u"System");
    di.lfAnsiVarFont = lfFont(12, 9, FW_NORMAL, CLIP_STROKE_PRECIS, PROOF_QUALITY, VARIABLE_PITCH,
                              u"MS Sans Serif");
    di.lfAnsiFixFont =
        lfFont(12, 9, FW_NORMAL, CLIP_STROKE_PRECIS, PROOF_QUALITY, FIXED_PITCH, u"Courier");
    di.cFonts = 0;
    di.iDitherFormat = BMF_8BPP;
    di.cxDither = 8;
    di.cyDither = 8;
    di.hpalDefault = nullptr;
    di.flGraphicsCaps2 = 0;
    return di;
}

constexpr GDIINFO gGdiInfoTemplate = gdiTemplate();
constexpr DEVINFO gDevInfoTemplate = devinfoTemplate();
// Pins the combined flags, so a change to the list above stops the build until this value is
// changed too. GCAPS_PANNING is not part of it, because DrvEnablePDEV adds that later.
static_assert(gDevInfoTemplate.flGraphicsCaps == 0x28452C, "DEVINFO template capabilities");

// These three depths match the pixel sizes of 1, 2 and 3 bytes that bSelectMode knows. It treats
// whatever is neither 8 nor 24 as 16, so a depth added here needs its own branch there.
BOOL bModeUsable(const VIDEO_MODE_INFORMATION* pvmi) {
    return pvmi->NumberOfPlanes == 1 && (pvmi->AttributeFlags & VIDEO_MODE_GRAPHICS) != 0 &&
           (pvmi->BitsPerPlane == 8 || pvmi->BitsPerPlane == 16 || pvmi->BitsPerPlane == 24);
}

// Steps by the reported entry size, not by the C++ type. If entries were 4 bytes longer than the
// record, plain indexing would reach entry 2 8 bytes too early.
inline VIDEO_MODE_INFORMATION* pvmiEntry(VIDEO_MODE_INFORMATION* pvmiList, ULONG cjEntry, ULONG i) {
    return reinterpret_cast<VIDEO_MODE_INFORMATION*>(reinterpret_cast<BYTE*>(pvmiList) +
                                                     SIZE_T(i) * cjEntry);
}

} // namespace

// iReg must be one of the PTRREG_ values, 0 to 3; it is not checked. The offsets read as 0 until
// DrvEnablePDEV has filled them.
ULONG ulPointerReg(ULONG iReg) {
    return aulPointerReg[iReg];
}

// An unknown index does not make DrvEnablePDEV fail. The device is still created, and
// vEngineSelect then takes its default routines.
ULONG ulChipCodeFromIndex(ULONG ulChipIndex) {
    switch (ulChipIndex) {
    case 1:
        return CHIP_A;
    case 2:
    case 3:
    case 4:
        return CHIP_B;
    case 5:
        return CHIP_C;
    case 6:
        return CHIP_D;
    case 7:
        return CHIP_E;
    case 8:
        return CHIP_F;
    case 9:
        return CHIP_G;
    default:
        return CHIP_UNKNOWN;
    }
}

// Asks first for the count and entry size, then for the list itself. The outputs are cleared up
// front, so each failure returns 0 with a null list and nothing to free. A list without one usable
// mode still returns its full count and a buffer to free.
ULONG cGetModeList(HANDLE hDriver, VIDEO_MODE_INFORMATION** ppModes, ULONG* pcjEntry) {
    *ppModes = nullptr;
    *pcjEntry = 0;

    VIDEO_NUM_MODES vnm = {};
    DWORD cjReturned = 0;
    if (EngDeviceIoControl(hDriver, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &vnm,
                           sizeof(vnm), &cjReturned) != 0) {
        return 0;
    }
    // Entries may be longer than the standard record, never shorter: every field the driver reads
    // must lie inside its own entry. They must also stay aligned for the record's fields.
    ULONG cjEntry = vnm.ModeInformationLength;
    if (vnm.NumModes == 0 || cjEntry < sizeof(VIDEO_MODE_INFORMATION) ||
        cjEntry % alignof(VIDEO_MODE_INFORMATION) != 0) {
        return 0;
    }
    // Widened before multiplying: 0x10000 modes of 0x10000 bytes would wrap to 0 in 32 bits and
    // pass the limit below. Past that limit check, the casts back to ULONG lose nothing.
    ULONGLONG cjList = ULONGLONG(vnm.NumModes) * cjEntry;
    if (cjList > cjModeListMax) {
        return 0;
    }

    // Zeroed so that entries a short reply leaves unwritten have no planes and fail bModeUsable.
    auto* pvmiList = static_cast<VIDEO_MODE_INFORMATION*>(
        EngAllocMem(FL_ZERO_MEMORY, ULONG(cjList), HLV_POOL_TAG));
    if (pvmiList == nullptr) {
        return 0;
    }
    if (EngDeviceIoControl(hDriver, IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, pvmiList,
                           ULONG(cjList), &cjReturned) != 0) {
        EngFreeMem(pvmiList);
        return 0;
    }
    for (ULONG i = 0; i < vnm.NumModes; i++) {
        VIDEO_MODE_INFORMATION* pvmi = pvmiEntry(pvmiList, cjEntry, i);
        if (!bModeUsable(pvmi)) {
            // Unusable entries are marked in place, not removed, so the count and the spacing of
            // the entries stay as reported.
            pvmi->Length = 0;
        }
    }
    *ppModes = pvmiList;
    *pcjEntry = cjEntry;
    return vnm.NumModes;
}

extern "C" ULONG APIENTRY DrvGetModes(HANDLE hDriver, ULONG cjSize, DEVMODEW* pdm) {
    static_assert(sizeof(DEVMODEW) == HLV_DEVMODE_BYTES, "DEVMODEW");
    // Rounds down to whole records: 500 bytes hold two of 220, and the last 60 stay unused.
    ULONG cFit = cjSize / HLV_DEVMODE_BYTES;

    VIDEO_MODE_INFORMATION* pvmiList;
    ULONG cjEntry;
    ULONG cModes = cGetModeList(hDriver, &pvmiList, &cjEntry);
    if (cModes == 0) {
        return 0;
    }
    if (pdm == nullptr) {
        // Room for every reported entry, usable or not: the engine asks again with that much.
        EngFreeMem(pvmiList);
        // Cannot overflow: the list is at most 0x100000 bytes, and even at one byte an entry the
        // product would stay below 4 GB.
        return HLV_DEVMODE_BYTES * cModes;
    }

    ULONG cOut = 0;
    for (ULONG i = 0; i < cModes; i++) {
        const VIDEO_MODE_INFORMATION* pvmi = pvmiEntry(pvmiList, cjEntry, i);
        if (pvmi->Length == 0) {
            continue;
        }
        // Tested after the skip, so unusable modes take no room, and before the write, so a full
        // buffer ends the list early without an error.
        if (cOut == cFit) {
            break;
        }
        DEVMODEW* pdmOut = &pdm[cOut++];
        *pdmOut = DEVMODEW{};
        vCopyFace(pdmOut->dmDeviceName, u"hlvdisp");
        pdmOut->dmSpecVersion = DM_SPECVERSION;
        pdmOut->dmDriverVersion = DM_SPECVERSION;
        pdmOut->dmSize = HLV_DEVMODE_BYTES;
        pdmOut->dmDriverExtra = 0;
        pdmOut->dmBitsPerPel = pvmi->NumberOfPlanes * pvmi->BitsPerPlane;
        pdmOut->dmPelsWidth = pvmi->VisScreenWidth;
        pdmOut->dmPelsHeight = pvmi->VisScreenHeight;
        pdmOut->dmDisplayFlags = 0;
        pdmOut->dmDisplayFrequency = pvmi->Frequency;
        pdmOut->dmFields =
            DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
    }
    EngFreeMem(pvmiList);
    return cOut * HLV_DEVMODE_BYTES;
}

// The caller must have set hDriver and zeroed the device record, since fields that do not apply to
// the chosen depth are left alone. Both capability records stay untouched on failure, as they are
// written only after a mode is found.
BOOL bSelectMode(PDEV* ppdev, GDIINFO* pgdi, DEVINFO* pdi, DEVMODEW* pdm) {
    // No usable mode is deeper than 24 bits, so this request fails without asking the miniport.
    if (pdm->dmBitsPerPel > 24) {
        return FALSE;
    }
    VIDEO_MODE_INFORMATION* pvmiList;
    ULONG cjEntry;
    ULONG cModes = cGetModeList(ppdev->hDriver, &pvmiList, &cjEntry);
    if (cModes == 0) {
        return FALSE;
    }

    // Only a request with all five fields zero means the default, which is the first usable mode.
    // If just one is set, say a depth of 16, every compared field has to match exactly.
    BOOL bDefault = pdm->dmPelsWidth == 0 && pdm->dmPelsHeight == 0 && pdm->dmBitsPerPel == 0 &&
                    pdm->dmDisplayFlags == 0 && pdm->dmDisplayFrequency == 0;
    const VIDEO_MODE_INFORMATION* pvmiChosen = nullptr;
    for (ULONG i = 0; i < cModes && pvmiChosen == nullptr; i++) {
        const VIDEO_MODE_INFORMATION* pvmi = pvmiEntry(pvmiList, cjEntry, i);
        if (pvmi->Length == 0) {
            continue;
        }
        if (bDefault || (pvmi->VisScreenWidth == pdm->dmPelsWidth &&
                         pvmi->VisScreenHeight == pdm->dmPelsHeight &&
                         pvmi->NumberOfPlanes * pvmi->BitsPerPlane == pdm->dmBitsPerPel &&
                         pvmi->Frequency == pdm->dmDisplayFrequency)) {
            pvmiChosen = pvmi;
        }
    }
    if (pvmiChosen == nullptr) {
        EngFreeMem(pvmiList);
        return FALSE;
    }
    // Copied out because pvmiChosen points into the list freed next.
    VIDEO_MODE_INFORMATION vmi = *pvmiChosen;
    EngFreeMem(pvmiList);

    ppdev->ulModeIndex = vmi.ModeIndex;
    ppdev->cxVisible = LONG(vmi.VisScreenWidth);
    ppdev->cyVisible = LONG(vmi.VisScreenHeight);
    ppdev->cModeBits = vmi.BitsPerPlane;
    ppdev->flSurfHooks = HOOK_BITBLT | HOOK_TEXTOUT | HOOK_PAINT | HOOK_STROKEPATH | HOOK_COPYBITS |
                         HOOK_SYNCHRONIZE;

    *pgdi = gGdiInfoTemplate;
    pgdi->ulHorzSize = vmi.XMillimeter;
    pgdi->ulVertSize = vmi.YMillimeter;
    pgdi->ulHorzRes = vmi.VisScreenWidth;
    pgdi->ulVertRes = vmi.VisScreenHeight;
    pgdi->cBitsPixel = vmi.BitsPerPlane;
    pgdi->cPlanes = vmi.NumberOfPlanes;
    pgdi->ulVRefresh = vmi.Frequency;
    pgdi->ulDACRed = vmi.NumberRedBits;
    pgdi->ulDACGreen = vmi.NumberGreenBits;
    pgdi->ulDACBlue = vmi.NumberBlueBits;
    pgdi->ulLogPixelsX = pdm->dmLogPixels;
    pgdi->ulLogPixelsY = pdm->dmLogPixels;

    *pdi = gDevInfoTemplate;

    // The DAC shift scales 8-bit palette levels down: a 6-bit DAC gives a shift of 2, so 255 is
    // loaded as 63.
    if (vmi.BitsPerPlane == 8) {
        ppdev->cjPixel = 1;
        ppdev->iBitmapFormat = BMF_8BPP;
        // A DAC reported wider than 8 bits takes the components unshifted; the shift must stay
        // within a byte either way.
        ppdev->cDacShift = pgdi->ulDACRed < 8 ? 8 - pgdi->ulDACRed : 0;
    } else {
        // bPaletteCreate builds the direct-colour palette from these masks, so they must be set
        // before it runs.
        ppdev->flRed = vmi.RedMask;
        ppdev->flGreen = vmi.GreenMask;
        ppdev->flBlue = vmi.BlueMask;
        if (vmi.BitsPerPlane == 24) {
            ppdev->cjPixel = 3;
            ppdev->iBitmapFormat = BMF_24BPP;
            pgdi->ulHTOutputFormat = HT_FORMAT_24BPP;
        } else {
            ppdev->cjPixel = 2;
            ppdev->iBitmapFormat = BMF_16BPP;
            pgdi->ulHTOutputFormat = HT_FORMAT_16BPP;
        }
        pgdi->ulNumPalReg = 0;
        pgdi->ulNumColors = 0xFFFFFFFF;
        // The colour table carries the gamma ramp here instead of a palette, in step with
        // DrvIcmSetDeviceGammaRamp, which refuses 1-byte pixels.
        pdi->flGraphicsCaps &= ~(GCAPS_PALMANAGED | GCAPS_COLOR_DITHER);
        pdi->flGraphicsCaps2 |= GCAPS2_CHANGEGAMMARAMP;
        pdi->iDitherFormat = ppdev->iBitmapFormat;
    }
    // The engine calls DrvSynchronizeSurface on flushes and on its timer (the display check).
    pdi->flGraphicsCaps2 |= GCAPS2_SYNCFLUSH | GCAPS2_SYNCTIMER;
    return TRUE;
}

// Builds the device record in steps that depend on each other: mode, palette, chip facts. Each
// failure undoes the steps before it and returns null. On success the record belongs to the
// returned handle until DrvDisablePDEV frees it.
extern "C" DHPDEV APIENTRY DrvEnablePDEV(DEVMODEW* pdm, LPWSTR /*pwszLogAddress*/, ULONG /*cPat*/,
                                         HSURF* /*phsurfPatterns*/, ULONG cjCaps, ULONG* pdevcaps,
                                         ULONG cjDevInfo, DEVINFO* pdi, HDEV /*hdev*/,
                                         LPWSTR /*pwszDeviceName*/, HANDLE hDriver) {
    // Both records are written whole, so both buffers must hold a whole record of this build.
    if (cjCaps < sizeof(GDIINFO) || cjDevInfo < sizeof(DEVINFO)) {
        return nullptr;
    }
    auto* ppdev = static_cast<PDEV*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(PDEV), HLV_POOL_TAG));
    if (ppdev == nullptr) {
        return nullptr;
    }
    ppdev->hDriver = hDriver;

    if (!bSelectMode(ppdev, reinterpret_cast<GDIINFO*>(pdevcaps), pdi, pdm)) {
        EngFreeMem(ppdev);
        return nullptr;
    }
    // Has to follow bSelectMode, which overwrites the whole record with the template.
    pdi->flGraphicsCaps |= GCAPS_PANNING;

    if (!bPaletteCreate(ppdev, pdi)) {
        // Needed even though creation failed: the shadow palette may already be allocated when
        // EngCreatePalette fails. Parts never made are null and are skipped.
        vPaletteDestroy(ppdev);
        EngFreeMem(ppdev);
        return nullptr;
    }

    // Without the chip information the chip is unknown: the engine routines and pointer
    // registers chosen from a zeroed reply would address an interface the chip may not have, and
    // draw nothing while reporting success. Refuse the device instead.
    HLV_CHIP_INFO ci = {};
    if (dwMiniport(ppdev, IOCTL_HLV_CHIP_INFO, nullptr, 0, &ci, sizeof(ci)) != 0) {
        vPaletteDestroy(ppdev);
        EngFreeMem(ppdev);
        return nullptr;
    }
    ppdev->ulPanelSize = ci.ulPanelSize;
    ppdev->ulChipRevision = ci.ulRevision;
    ppdev->ulTvStandard = ci.ulTvStandard;

    // The pointer registers moved up with the register block of the newer chips.
    ULONG ulBase = ci.ulChipIndex >= 6 ? 0x1000 : 0x100;
    // Fills the offsets in PTRREG_ order. Chip index 6 gets 0x1004, 0x1008, 0x100C and 0x1010;
    // index 5 gets 0x104 to 0x110.
    for (ULONG i = 0; i < 4; i++) {
        aulPointerReg[i] = ulBase + 4 * (i + 1);
    }

    ppdev->ulChipCode = ulChipCodeFromIndex(ci.ulChipIndex);
    // CHIP_A is recognised only to be refused, and by now the palette exists and has to be
    // released as well.
    if (ppdev->ulChipCode == CHIP_A) {
        vPaletteDestroy(ppdev);
        EngFreeMem(ppdev);
        return nullptr;
    }
    return reinterpret_cast<DHPDEV>(ppdev);
}
