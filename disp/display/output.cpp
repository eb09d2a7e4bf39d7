// Second-output configurations: which outputs are on, the second output's mode and size, and the
// choice of an output mode that fits the desktop. Panning and the pointer read what is kept here.
#include "ddi/hlvioctl.h"
#include "disp/display/display.h"
#include "disp/entry/entry.h"
#include "disp/hooks.h"
#include "disp/hw.h"

namespace {

// Second-output modes; the all-zero row ends the table.
constexpr OUTPUTMODE aOutputModes[] = {
    {0x101, 1, 640, 480, 1, 480, 480},
    {0x103, 1, 800, 600, 1, 600, 600},
    {0x105, 1, 1024, 768, 1, 768, 768},
    {0x111, 1, 640, 480, 2, 480, 480},
    {0x114, 1, 800, 600, 2, 600, 600},
    {0x117, 1, 1024, 768, 2, 768, 768},
    {0x120, 1, 320, 240, 1, 240, 240},
    {0x121, 1, 320, 240, 2, 240, 240},
    {0x122, 1, 400, 300, 1, 300, 300},
    {0x123, 1, 400, 300, 2, 300, 300},
    {0x124, 1, 512, 384, 1, 384, 384},
    {0x125, 1, 512, 384, 2, 384, 384},
    {0x200, 3, 640, 480, 1, 400, 480},
    {0x201, 2, 640, 480, 1, 480, 480},
    {0x202, 2, 800, 600, 1, 520, 600},
    {0x203, 3, 800, 600, 1, 0, 600},
    {0x210, 3, 640, 480, 2, 400, 480},
    {0x211, 2, 640, 480, 2, 480, 480},
    {0x212, 2, 800, 600, 2, 520, 600},
    {0x213, 3, 800, 600, 2, 0, 600},
    {0x220, 3, 320, 240, 1, 200, 240},
    {0x222, 2, 320, 240, 1, 240, 240},
    {0x224, 2, 400, 300, 1, 260, 300},
    {0x230, 3, 320, 240, 2, 200, 240},
    {0x231, 2, 320, 240, 2, 240, 240},
    {0x232, 2, 400, 300, 2, 260, 300},
    {0, 0, 0, 0, 0, 0, 0},
};
// Both searches below stop at the first row with code 0, so new modes go before the end row and
// this count has to be raised with them.
static_assert(sizeof(aOutputModes) / sizeof(aOutputModes[0]) == 27, "26 modes and the end row");

// Largest second-output picture the chip fetches, by depth.
constexpr LONG cxOutputMax16 = 800, cyOutputMax16 = 600;
constexpr LONG cxOutputMax8 = 1024, cyOutputMax8 = 768;

// Bits 0 to 4 of CR80. flOutput keeps them as read, so a non-zero value stands for a second output
// being configured.
constexpr BYTE jCR80Outputs = 0x1F;
constexpr BYTE jCR80PaletteCopy = 0x60; // the colour table is copied while these are set
constexpr BYTE jCR80Configured = 0x08;

// Passes back the miniport status, where the callers take 0 as success.
DWORD dwReportOutputConfig(PDEV* ppdev, ULONG flOutput, ULONG ulMode, ULONG ulFlags) {
    HLV_OUTPUT_CONFIG oc = {flOutput, ulMode, ulFlags};
    return dwMiniport(ppdev, IOCTL_HLV_REPORT_OUTPUT_CONFIG, &oc, sizeof(oc), nullptr, 0);
}

// Rewrites every colour-table entry with its own value, so that the second output's copy of the
// table receives it.
void vPaletteRecopy() {
    // The DAC steps through red, green and blue by itself on successive data accesses, so the
    // order of the three reads and three writes matters. The copy bits in CR80 must be set before
    // this runs, or the rewritten values reach only the first table.
    for (ULONG i = 0; i < 256; ++i) {
        HwOut8(PORT_DAC_READ_INDEX, BYTE(i));
        BYTE jRed = HwIn8(PORT_DAC_DATA);
        BYTE jGreen = HwIn8(PORT_DAC_DATA);
        BYTE jBlue = HwIn8(PORT_DAC_DATA);
        // The reads have moved the DAC on, so the same entry has to be selected again for writing.
        HwOut8(PORT_DAC_WRITE_INDEX, BYTE(i));
        HwOut8(PORT_DAC_DATA, jRed);
        HwOut8(PORT_DAC_DATA, jGreen);
        HwOut8(PORT_DAC_DATA, jBlue);
    }
}

} // namespace

// A linear search in which the TV standard only selects the height. Code 0x202 gives 800 x 520
// under standard 1 and 800 x 600 under standard 2. Callers rely on their variables staying
// untouched on a miss and preset them with a default.
ULONG ulOutputModeLookup(ULONG ulCode, LONG* pcx, LONG* pcy, ULONG* pcjPixel, ULONG* pulKind,
                         ULONG ulTvStandard) {
    for (const OUTPUTMODE* pom = aOutputModes; pom->ulCode != 0; ++pom) {
        if (pom->ulCode == ulCode) {
            *pcx = LONG(pom->cx);
            *pcy = LONG(ulTvStandard <= 1 ? pom->cyStdLow : pom->cyStdHigh);
            *pcjPixel = pom->cjPixel;
            *pulKind = pom->ulKind;
            return ulCode;
        }
    }
    return 0;
}

// The first matching row in table order wins. Width 800 with 2 bytes per pixel and kind 2 finds
// 0x212, while width 1024 with kind 3 finds nothing.
ULONG ulOutputModeFind(LONG cx, LONG /*cy*/, ULONG cjPixel, ULONG ulKind) {
    for (const OUTPUTMODE* pom = aOutputModes; pom->ulCode != 0; ++pom) {
        if (pom->ulKind == ulKind && LONG(pom->cx) == cx && pom->cjPixel == cjPixel) {
            return pom->ulCode;
        }
    }
    return 0;
}

// Drops the driver's record of the second output and tells the miniport. The overlay is switched
// off while flOutput still holds the old outputs. The status of the report is ignored, because
// failure paths end here, including that of the report itself.
void vOutputConfigReset(PDEV* ppdev) {
    if (ppdev->ulChipCode < CHIP_D) {
        return;
    }
    ppdev->bRecheck = TRUE;
    vOverlaySecondOff(ppdev);
    ppdev->flOutput = 0;
    ppdev->ulOutputMode = 0;
    ppdev->ulOutputFlags = 0;
    dwReportOutputConfig(ppdev, 0, 0, 0);
}

// Takes the outputs from the chip and the mode and flags from the miniport, then reports the
// combined result back. TRUE means the configuration is settled, which includes having no second
// output at all.
BOOL bOutputConfigRead(PDEV* ppdev) {
    if (ppdev->ulChipCode < CHIP_D) {
        ppdev->flOutput = 0;
        return TRUE;
    }

    HwWriteGR(0x09, HLV_EXT_UNLOCK);
    ppdev->flOutput = HwReadCR(0x80) & jCR80Outputs;
    if (ppdev->flOutput == 0) {
        vOutputConfigReset(ppdev);
        return TRUE;
    }
    ppdev->bRecheck = TRUE;

    HLV_QUERY_OUTPUT_MODE qm = {};
    if (dwMiniport(ppdev, IOCTL_HLV_QUERY_OUTPUT_MODE, nullptr, 0, &qm, sizeof(qm)) != 0) {
        vOutputConfigReset(ppdev);
        return FALSE;
    }
    // Joins two bytes into the table's code: high 0x02 and low 0x13 give 0x213.
    ppdev->ulOutputMode = (qm.ulModeHigh & 0xFF) << 8 | (qm.ulModeLow & 0xFF);

    HLV_QUERY_OUTPUT_FLAGS qf = {};
    if (dwMiniport(ppdev, IOCTL_HLV_QUERY_OUTPUT_FLAGS, nullptr, 0, &qf, sizeof(qf)) != 0) {
        vOutputConfigReset(ppdev);
        return FALSE;
    }
    // The miniport reports bit 4 in bit 6 and bit 6 is always on in the driver's flags.
    ULONG f = qf.ulFlags & 0xFF;
    // The mask 0xAF drops bits 4 and 6 before they are rebuilt. A reported 0x61 becomes 0x21 |
    // 0x40 | 0x10 = 0x71, and 0x31 becomes 0x61.
    ppdev->ulOutputFlags = (f & 0xAF) | 0x40 | ((f & 0x40) >> 2);

    ULONG cjPixel = 0;
    ULONG ulKind = 0;
    if (ulOutputModeLookup(ppdev->ulOutputMode, &ppdev->cxOutput, &ppdev->cyOutput, &cjPixel,
                           &ulKind, ppdev->ulTvStandard) == 0) {
        // Returns without a reset, unlike the other failures: the outputs, mode and flags just
        // read stay, and cxOutput and cyOutput keep their former values.
        return FALSE;
    }

    if (dwReportOutputConfig(ppdev, ppdev->flOutput, ppdev->ulOutputMode, ppdev->ulOutputFlags) !=
        0) {
        vOutputConfigReset(ppdev);
        return FALSE;
    }

    // Only 8 bpp pixels go through the colour table. The copy bits are set first so that the
    // rewrite reaches the second table.
    if (ppdev->cjPixel == 1) {
        HwWriteCR(0x80, BYTE(HwReadCR(0x80) | jCR80PaletteCopy));
        vPaletteRecopy();
    }

    HwWriteGR(0x09, HLV_EXT_UNLOCK);
    // Set as the last step, after every failure exit, and by read-modify-write so that the output
    // and copy bits survive.
    HwWriteCR(0x80, BYTE(HwReadCR(0x80) | jCR80Configured));
    return TRUE;
}

// Picks a mode of the same kind that suits the desktop's size and depth, sets it through the
// miniport and then reads the result back.
BOOL bOutputConfigApply(PDEV* ppdev) {
    if (ppdev->ulChipCode < CHIP_D) {
        return FALSE;
    }
    // The second output has no 24 bpp path.
    if (ppdev->cjPixel == 3) {
        vOutputConfigReset(ppdev);
        return FALSE;
    }

    HLV_OUTPUT_STATE os = {};
    if (dwMiniport(ppdev, IOCTL_HLV_QUERY_OUTPUT_STATE, &os, sizeof(os), &os, sizeof(os)) != 0) {
        // Discards whatever a failed request left in the record. An output the driver already
        // knows to be on still carries on below.
        os = HLV_OUTPUT_STATE{};
    }
    if (ppdev->flOutput == 0 && os.bSecondOutput == 0) {
        vOutputConfigReset(ppdev);
        return FALSE;
    }

    LONG cx = 0;
    LONG cy = 0;
    ULONG ulMode;
    ULONG ulFlags;
    // What the driver already keeps takes precedence; the miniport's state is used only when no
    // output is recorded.
    if (ppdev->flOutput != 0) {
        cx = ppdev->cxOutput;
        cy = ppdev->cyOutput;
        ulMode = ppdev->ulOutputMode;
        ulFlags = ppdev->ulOutputFlags;
    } else {
        ulMode = os.ulOutputMode;
        ulFlags = os.ulOutputFlags;
        ULONG cjUnused = 0;
        ULONG ulKindUnused = 0;
        // A mode the table does not know leaves 0 x 0, which no mode fits below.
        ulOutputModeLookup(ulMode, &cx, &cy, &cjUnused, &ulKindUnused, ppdev->ulTvStandard);
    }

    // If either side is too large, both are replaced, so 1024 x 768 on an 800 x 600 desktop
    // becomes 800 x 600.
    if (cx > ppdev->cxVisible || cy > ppdev->cyVisible) {
        cx = ppdev->cxVisible;
        cy = ppdev->cyVisible;
    }
    if (ppdev->cjPixel == 2) {
        cx = cx > cxOutputMax16 ? cxOutputMax16 : cx;
        cy = cy > cyOutputMax16 ? cyOutputMax16 : cy;
    } else if (ppdev->cjPixel == 1) {
        cx = cx > cxOutputMax8 ? cxOutputMax8 : cx;
        cy = cy > cyOutputMax8 ? cyOutputMax8 : cy;
    }

    LONG cxUnused = 0;
    LONG cyUnused = 0;
    ULONG cjUnused = 0;
    // Stays in force when the lookup misses, since a miss writes nothing. Only the kind is wanted
    // from this call.
    ULONG ulKind = OUTPUT_KIND_UNKNOWN;
    ulOutputModeLookup(ulMode, &cxUnused, &cyUnused, &cjUnused, &ulKind, ppdev->ulTvStandard);

    // Depth comes from the desktop and kind from the old mode: 0x202 on an 800-wide 16 bpp desktop
    // becomes 0x212. Other depths than 1 and 2 bytes have no row and end in the reset.
    ULONG ulNewMode = ulOutputModeFind(cx, cy, ppdev->cjPixel, ulKind);
    if (ulNewMode == 0) {
        vOutputConfigReset(ppdev);
        return FALSE;
    }

    HLV_SET_OUTPUT_MODE sm = {0, ulNewMode, ppdev->lDelta >> 1};
    if (dwMiniport(ppdev, IOCTL_HLV_SET_OUTPUT_MODE, &sm, sizeof(sm), &sm, sizeof(sm)) != 0) {
        vOutputConfigReset(ppdev);
        return FALSE;
    }
    HLV_SET_OUTPUT_FLAGS sf = {0, ulFlags, 0};
    if (dwMiniport(ppdev, IOCTL_HLV_SET_OUTPUT_FLAGS, &sf, sizeof(sf), &sf, sizeof(sf)) != 0) {
        vOutputConfigReset(ppdev);
        return FALSE;
    }
    // The kept state comes from this read, not from the values requested above.
    return bOutputConfigRead(ppdev);
}
