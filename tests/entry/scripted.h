// Small stand-ins for the driver's surroundings, for cases the machine's miniport cannot express:
// a miniport whose mode list and chip information the test writes, with the graphics engine the
// driver's Eng* calls reach.
#pragma once

#include "ddi/gdi.h"
#include "ddi/hlvioctl.h"
#include "ddi/video.h"
#include "host/gre/gre.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace hlv::test {

inline VIDEO_MODE_INFORMATION videoMode(unsigned width, unsigned height, unsigned bitsPerPlane,
                                        unsigned hz = 60, unsigned planes = 1,
                                        bool graphics = true) {
    VIDEO_MODE_INFORMATION m{};
    m.Length = sizeof(m);
    m.VisScreenWidth = width;
    m.VisScreenHeight = height;
    m.ScreenStride = width * ((bitsPerPlane + 7) / 8);
    m.NumberOfPlanes = planes;
    m.BitsPerPlane = bitsPerPlane;
    m.Frequency = hz;
    m.XMillimeter = 246;
    m.YMillimeter = 184;
    m.NumberRedBits = m.NumberGreenBits = m.NumberBlueBits = bitsPerPlane == 8 ? 6 : 8;
    if (bitsPerPlane == 16) {
        m.RedMask = 0xF800;
        m.GreenMask = 0x07E0;
        m.BlueMask = 0x001F;
    } else if (bitsPerPlane >= 24) {
        m.RedMask = 0xFF0000;
        m.GreenMask = 0x00FF00;
        m.BlueMask = 0x0000FF;
    }
    m.AttributeFlags = VIDEO_MODE_COLOR | (graphics ? VIDEO_MODE_GRAPHICS : 0);
    m.VideoMemoryBitmapWidth = width;
    m.VideoMemoryBitmapHeight = 1000;
    return m;
}

inline DEVMODEW devmode(unsigned width, unsigned height, unsigned bpp, unsigned hz) {
    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    dm.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    dm.dmPelsWidth = width;
    dm.dmPelsHeight = height;
    dm.dmBitsPerPel = bpp;
    dm.dmDisplayFrequency = hz;
    dm.dmLogPixels = 96;
    return dm;
}

// Answers the mode-list and chip-information requests; every other request fails.
class ScriptedMiniport final : public gre::IoctlTarget {
  public:
    std::vector<VIDEO_MODE_INFORMATION> modes;
    // What QUERY_NUM_AVAIL_MODES reports; by default the list as it is.
    std::optional<uint32_t> announcedModes;
    uint32_t entryBytes = sizeof(VIDEO_MODE_INFORMATION);
    HLV_CHIP_INFO chipInfo{6, 0, 0, 1, 17, 0};
    std::set<DWORD> failing;
    std::vector<DWORD> log;

    size_t count(DWORD code) const {
        size_t n = 0;
        for (DWORD c : log)
            n += c == code;
        return n;
    }

    DWORD call(DWORD code, void* /*in*/, DWORD /*inBytes*/, void* out, DWORD outBytes,
               DWORD* bytesReturned) override {
        log.push_back(code);
        if (failing.count(code) != 0) return 31;
        switch (code) {
        case IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES: {
            if (outBytes < sizeof(VIDEO_NUM_MODES)) return 122;
            VIDEO_NUM_MODES n{announcedModes.value_or(uint32_t(modes.size())), entryBytes};
            std::memcpy(out, &n, sizeof(n));
            *bytesReturned = sizeof(n);
            return 0;
        }
        case IOCTL_VIDEO_QUERY_AVAIL_MODES: {
            // Entries at the announced stride, each cut to the entry size; never past outBytes.
            auto* p = static_cast<uint8_t*>(out);
            size_t written = 0;
            for (const VIDEO_MODE_INFORMATION& m : modes) {
                size_t at = written;
                size_t n = std::min<size_t>(entryBytes, sizeof(m));
                if (at + entryBytes > outBytes) break;
                std::memcpy(p + at, &m, n);
                written += entryBytes;
            }
            *bytesReturned = DWORD(written);
            return 0;
        }
        case IOCTL_HLV_CHIP_INFO:
            if (outBytes < sizeof(chipInfo)) return 122;
            std::memcpy(out, &chipInfo, sizeof(chipInfo));
            *bytesReturned = sizeof(chipInfo);
            return 0;
        default:
            return 1;
        }
    }
};

// The graphics engine current on this thread, with a scripted miniport on its channel.
struct ScriptedEngine {
    gre::Gre engine;
    gre::Gre::Scope scope{engine};
    ScriptedMiniport miniport;
    HANDLE hDriver = reinterpret_cast<HANDLE>(uintptr_t{0x5100});
    gre::IoctlRouter::Attachment channel = engine.ioctl().attach(hDriver, miniport);

    GDIINFO gdi{};
    DEVINFO devinfo{};

    DHPDEV enablePDEV(DEVMODEW dm, ULONG cjCaps = sizeof(GDIINFO),
                      ULONG cjDevInfo = sizeof(DEVINFO)) {
        return DrvEnablePDEV(&dm, nullptr, 0, nullptr, cjCaps, reinterpret_cast<ULONG*>(&gdi),
                             cjDevInfo, &devinfo, nullptr, nullptr, hDriver);
    }
};

} // namespace hlv::test
