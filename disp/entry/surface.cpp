// Hardware enable, mode set and the primary surface: bring the device up and down in a fixed order,
// and leave and re-enter the graphics mode around full-screen displays.
#include "ddi/hlvioctl.h"
#include "disp/display/display.h"
#include "disp/draw/draw.h"
#include "disp/engine.h"
#include "disp/entry/entry.h"
#include "disp/hooks.h"
#include "disp/hw.h"
#include "disp/pointer/pointer.h"

namespace {

// Engine scratch area at the very end of video memory.
constexpr ULONG cjScratch = 2048;
constexpr ULONG cjHostBuffer = 8192;

// Mode attribute bits with which the miniport says the pointer image is not where the chip's
// registers would put it; the driver then leaves pjPointerImage alone.
constexpr ULONG flModePointerFixed = 0xE00000;

// The fixed enable-time writes go straight to the graphics-controller ports.
inline void vPortWriteGR(BYTE jIndex, BYTE jValue) {
    WRITE_PORT_UCHAR(HLV_PORT8(PORT_GR_INDEX), jIndex);
    WRITE_PORT_UCHAR(HLV_PORT8(PORT_GR_DATA), jValue);
}
inline BYTE jPortReadGR(BYTE jIndex) {
    WRITE_PORT_UCHAR(HLV_PORT8(PORT_GR_INDEX), jIndex);
    return READ_PORT_UCHAR(HLV_PORT8(PORT_GR_DATA));
}

// Unlock the extended registers and set the chip's enable bits.
inline void vPortUnlockAndEnable() {
    vPortWriteGR(0x09, HLV_EXT_UNLOCK);
    vPortWriteGR(0x11, 0xC0);
}

BOOL bSetMode(PDEV* ppdev) {
    VIDEO_MODE vm = {};
    vm.RequestedMode = ppdev->ulModeIndex;
    if (dwMiniport(ppdev, IOCTL_VIDEO_SET_CURRENT_MODE, &vm, sizeof(vm), nullptr, 0) != 0) {
        return FALSE;
    }
    ppdev->bRecheck = TRUE;
    // The views are placed again at the next pointer move; until then they must describe the
    // new mode, since an overlay shown before any move is clipped to them.
    vPanViewsInit(ppdev);
    return TRUE;
}

void vUnmapMemory(PDEV* ppdev, PVOID pv) {
    VIDEO_MEMORY vmem = {};
    vmem.RequestedVirtualAddress = pv;
    dwMiniport(ppdev, IOCTL_VIDEO_UNMAP_VIDEO_MEMORY, &vmem, sizeof(vmem), nullptr, 0);
}

void vLocatePointerImage(PDEV* ppdev) {
    ULONG ulChip = ppdev->ulChipCode;
    if (ulChip == CHIP_C) {
        ULONG ulKb = ULONG(HwReadGR(0x85)) * 16 + HwReadGR(0x88);
        ppdev->pjPointerImage = ppdev->pjVram + SIZE_T(ulKb) * 1024;
    } else if (ulChip >= CHIP_D) {
        // The miniport keeps the image outside the memory it reports and maps it on request.
        ppdev->bPointerByMiniport = TRUE;
        HLV_POINTER_MEMORY pm = {};
        if (dwMiniport(ppdev, IOCTL_HLV_POINTER_MEMORY, nullptr, 0, &pm, sizeof(pm)) == 0) {
            ppdev->pjPointerImage = static_cast<BYTE*>(pm.pvPointerImage);
        } else {
            ppdev->bPointerByMiniport = FALSE;
        }
    } else {
        // CHIP_B and unrecognised chips: GR85 gives the last 16 KB of the aperture.
        ppdev->pjPointerImage = ppdev->pjVram + SIZE_T(HwReadGR(0x85)) * 16384 + 0x3800;
    }
}

SURFOBJ* psoFbAliasCreate(PDEV* ppdev) {
    SIZEL sizl = {ppdev->cxVisible, ppdev->cyVisible};
    SURFOBJ* pso = psoLockedBitmapCreate(ppdev, sizl, ppdev->lDelta, ppdev->pjVram);
    if (pso == nullptr) {
        return nullptr;
    }
    pso->sizlBitmap = sizl;
    return pso;
}

} // namespace

BOOL bHwAssertMode(PDEV* ppdev, BOOL bEnable) {
    vVideoPortOff(ppdev);

    if (!bEnable) {
        if (dwMiniport(ppdev, IOCTL_VIDEO_RESET_DEVICE, nullptr, 0, nullptr, 0) != 0) {
            return FALSE;
        }
        if (ppdev->pjPointerSave != nullptr) {
            EngFreeMem(ppdev->pjPointerSave);
            ppdev->pjPointerSave = nullptr;
        }
        return TRUE;
    }

    if (!bSetMode(ppdev)) {
        return FALSE;
    }

    VIDEO_MODE_INFORMATION vmi = {};
    if (dwMiniport(ppdev, IOCTL_VIDEO_QUERY_CURRENT_MODE, nullptr, 0, &vmi, sizeof(vmi)) != 0) {
        return FALSE;
    }
    // A pointer image still held from the last mode set goes back before it is asked for again;
    // every mapping the miniport hands out is released exactly once.
    if (ppdev->bPointerByMiniport) {
        vUnmapMemory(ppdev, ppdev->pjPointerImage);
        ppdev->pjPointerImage = nullptr;
    }
    ppdev->bPointerByMiniport = FALSE;
    ppdev->cxVram = LONG(vmi.VideoMemoryBitmapWidth);
    ppdev->lDelta = LONG(vmi.ScreenStride);
    ppdev->cyVram = LONG(vmi.VideoMemoryBitmapHeight);

    // The mode set may come back from a text mode that left the extended registers locked, and
    // a locked GR85/GR88 reads 0: unlock before the pointer image is located.
    vPortUnlockAndEnable();

    if ((vmi.DriverSpecificAttributeFlags & flModePointerFixed) == 0) {
        vLocatePointerImage(ppdev);
    }

    // GR86 is read for its side effect on the chip, unless the miniport says this chip must not.
    BOOL bReadGR86 = TRUE;
    if (ppdev->ulChipCode >= CHIP_C) {
        HLV_CHIP_INFO ci = {};
        dwMiniport(ppdev, IOCTL_HLV_CHIP_INFO, nullptr, 0, &ci, sizeof(ci));
        bReadGR86 = ci.ulSkipGR86 == 0;
    }
    if (bReadGR86) {
        HwReadGR(0x86);
    }

    // A reply without a bitmap width or with less memory than the scratch area cannot be laid
    // out; refuse it rather than divide by zero or wrap below the start of video memory.
    ULONG cjLine = ppdev->cjPixel * ULONG(ppdev->cxVram);
    if (cjLine == 0 || ppdev->cjVideoMemory < cjScratch) {
        return FALSE;
    }
    ppdev->pjScratch = ppdev->pjVram + (ppdev->cjVideoMemory - cjScratch);
    ppdev->cyVram = LONG((ppdev->cjVideoMemory - cjScratch) / cjLine);

    if (ppdev->pjPointerSave == nullptr) {
        ppdev->pjPointerSave =
            static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, HLV_POINTER_IMAGE_BYTES, HLV_POOL_TAG));
        if (ppdev->pjPointerSave == nullptr) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL bHwInit(PDEV* ppdev) {
    vVideoPortOff(ppdev);

    if (!bSetMode(ppdev)) {
        return FALSE;
    }

    VIDEO_MEMORY vmem = {};
    vmem.RequestedVirtualAddress = nullptr;
    VIDEO_MEMORY_INFORMATION vmemi = {};
    if (dwMiniport(ppdev, IOCTL_VIDEO_MAP_VIDEO_MEMORY, &vmem, sizeof(vmem), &vmemi,
                   sizeof(vmemi)) != 0) {
        return FALSE;
    }
    ppdev->cjVideoMemory = vmemi.VideoRamLength;
    ppdev->pjVram = static_cast<BYTE*>(vmemi.FrameBufferBase);

    vPortUnlockAndEnable();
    if (ppdev->ulChipCode == CHIP_B) {
        // CHIP_B places its pointer image in the last 16 KB block of the aperture; above 4 MB
        // the 8-bit register names no block that high, and the top one it can name is taken
        // rather than a value that wrapped.
        ULONG ulBlock = vmemi.FrameBufferLength / 16384 - 1;
        vPortWriteGR(0x85, BYTE(ulBlock < 0xFF ? ulBlock : 0xFF));
    }
    jPortReadGR(0x86);

    VIDEO_PUBLIC_ACCESS_RANGES avpar[7] = {};
    if (dwMiniport(ppdev, IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES, nullptr, 0, avpar,
                   sizeof(avpar)) != 0) {
        return FALSE;
    }
    ppdev->pjMmio = static_cast<BYTE*>(avpar[3].VirtualAddress);
    ppdev->pjIoAlias = static_cast<BYTE*>(avpar[4].VirtualAddress);

    HwSetIoBase(ppdev);

    if (!bHwAssertMode(ppdev, TRUE)) {
        return FALSE;
    }

    ppdev->cjMaxBltPixel = 2;
    ppdev->cjTextPuntPixel = 3;
    vEngineSelect(ppdev);

    // Kept across surface disables; the device record releases it.
    if (ppdev->hsemHw == nullptr) {
        ppdev->hsemHw = EngCreateSemaphore();
        if (ppdev->hsemHw == nullptr) {
            return FALSE;
        }
    }
    return TRUE;
}

void vHwTerm(PDEV* ppdev) {
    if (ppdev->pjVram != nullptr) {
        vUnmapMemory(ppdev, ppdev->pjVram);
    }
    if (ppdev->bPointerByMiniport) {
        vUnmapMemory(ppdev, ppdev->pjPointerImage);
        ppdev->bPointerByMiniport = FALSE;
    }
    if (ppdev->pjMmio != nullptr || ppdev->pjIoAlias != nullptr) {
        VIDEO_MEMORY avmem[2] = {};
        avmem[0].RequestedVirtualAddress = ppdev->pjMmio;
        avmem[1].RequestedVirtualAddress = ppdev->pjIoAlias;
        dwMiniport(ppdev, IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES, avmem, sizeof(avmem), nullptr, 0);
    }
    // Nothing may reach the hardware through these any more.
    ppdev->pjVram = nullptr;
    ppdev->pjPointerImage = nullptr;
    ppdev->pjScratch = nullptr;
    ppdev->pjMmio = nullptr;
    ppdev->pjIoAlias = nullptr;
    ppdev->bHwOwned = FALSE;
}

extern "C" HSURF APIENTRY DrvEnableSurface(DHPDEV dhpdev) {
    PDEV* ppdev = PdevOf(dhpdev);

    if (!bHwInit(ppdev) || !bHeapInit(ppdev) || !bBrushCacheInit(ppdev) || !bPaletteInit(ppdev) ||
        !bDdInit(ppdev)) {
        DrvDisableSurface(dhpdev);
        return nullptr;
    }

    auto* psurfrec =
        static_cast<SURFREC*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(SURFREC), HLV_POOL_TAG));
    if (psurfrec == nullptr) {
        DrvDisableSurface(dhpdev);
        return nullptr;
    }
    psurfrec->iLocation = LOC_VIDEO;
    psurfrec->cx = ppdev->cxVisible;
    psurfrec->cy = ppdev->cyVisible;
    psurfrec->ppdev = ppdev;
    psurfrec->pvmb = ppdev->pvmbScreen;
    ppdev->psurfrecScreen = psurfrec;

    // Low-resolution modes are shown doubled, so the pointer position must be doubled too.
    ppdev->bDoubleX = FALSE;
    ppdev->bDoubleY = FALSE;
    if (ppdev->cxVisible == 384 || ppdev->cxVisible == 400 || ppdev->cxVisible < 350) {
        ppdev->bDoubleY = TRUE;
        if (ppdev->cyVisible == 200 && ppdev->cModeBits == 8) {
            ppdev->bDoubleX = TRUE;
        }
    }

    ppdev->psoFbAlias = psoFbAliasCreate(ppdev);
    if (ppdev->psoFbAlias == nullptr) {
        DrvDisableSurface(dhpdev);
        return nullptr;
    }
    ppdev->psoFbAlias2 = psoFbAliasCreate(ppdev);
    if (ppdev->psoFbAlias2 == nullptr) {
        DrvDisableSurface(dhpdev);
        return nullptr;
    }

    SIZEL sizl = {ppdev->cxVisible, ppdev->cyVisible};
    ppdev->hsurfPrimary =
        EngCreateDeviceSurface(reinterpret_cast<DHSURF>(psurfrec), sizl, ppdev->iBitmapFormat);
    if (ppdev->hsurfPrimary == nullptr) {
        DrvDisableSurface(dhpdev);
        return nullptr;
    }
    ppdev->bHwOwned = TRUE;

    if (!EngAssociateSurface(ppdev->hsurfPrimary, ppdev->hdevGdi, ppdev->flSurfHooks)) {
        DrvDisableSurface(dhpdev);
        return nullptr;
    }

    ppdev->pvHostBuffer = EngAllocMem(FL_ZERO_MEMORY, cjHostBuffer, HLV_POOL_TAG);
    if (ppdev->pvHostBuffer == nullptr) {
        DrvDisableSurface(dhpdev);
        return nullptr;
    }

    bOutputConfigApply(ppdev);
    return ppdev->hsurfPrimary;
}

extern "C" void APIENTRY DrvDisableSurface(DHPDEV dhpdev) {
    PDEV* ppdev = PdevOf(dhpdev);
    // Also the clean-up of a half-done DrvEnableSurface: each release is skipped for what does not
    // exist, and each released field is cleared so that nothing is released twice.
    vDdTerm(ppdev);
    vHeapTerm(ppdev);
    vHwTerm(ppdev);
    if (ppdev->pvHostBuffer != nullptr) {
        EngFreeMem(ppdev->pvHostBuffer);
        ppdev->pvHostBuffer = nullptr;
    }
    if (ppdev->hsurfPrimary != nullptr) {
        EngDeleteSurface(ppdev->hsurfPrimary);
        ppdev->hsurfPrimary = nullptr;
    }
    if (ppdev->psurfrecScreen != nullptr) {
        EngFreeMem(ppdev->psurfrecScreen);
        ppdev->psurfrecScreen = nullptr;
    }
    // The alias bitmaps stay: they are associated with the device, and the engine reclaims them
    // with it.
}

extern "C" BOOL APIENTRY DrvAssertMode(DHPDEV dhpdev, BOOL bEnable) {
    PDEV* ppdev = PdevOf(dhpdev);

    if (!bEnable) {
        // A refused switch puts the pointer back as it was: shown, hidden, or left to the engine.
        BOOL bPointerWasShown = bPointerShown(ppdev);
        vDdAssertMode(ppdev, FALSE);
        vTextAssertMode(ppdev, FALSE);
        vBrushCacheAssertMode(ppdev, FALSE);
        vPointerAssertMode(ppdev, FALSE);
        if (bHeapAssertMode(ppdev, FALSE) && bHwAssertMode(ppdev, FALSE)) {
            ppdev->bHwOwned = FALSE;
            // Video memory, the pointer image with it, does not survive the switch: the
            // pointer stays off until the engine sets its shape again, so a move in between
            // must not show the lost image.
            ppdev->bHwPointer = FALSE;
            return TRUE;
        }
        vPointerAssertMode(ppdev, bPointerWasShown);
        vBrushCacheAssertMode(ppdev, TRUE);
        return FALSE;
    }

    // The engine cannot handle a failure here; the device runs on with what succeeded.
    bHwAssertMode(ppdev, TRUE);
    bHeapAssertMode(ppdev, TRUE);
    vTextAssertMode(ppdev, TRUE);
    vBrushCacheAssertMode(ppdev, TRUE);
    vDdAssertMode(ppdev, TRUE);
    if (ppdev->flOutput != 0) {
        bOutputConfigApply(ppdev);
    }
    ppdev->bHwOwned = TRUE;
    return TRUE;
}
