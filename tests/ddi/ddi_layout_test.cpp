// Byte counts and flag values of the interface declarations that the driver and the host exchange
// as raw buffers or build arithmetic on. The headers carry static_asserts; these tests name the
// record that broke and check placements that only show once bytes are written.
#include "ddi/ddraw.h"
#include "ddi/eng.h"
#include "ddi/gdi.h"
#include "ddi/hlvioctl.h"
#include "ddi/video.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace {

struct SizeCase {
    std::string_view name;
    size_t actual;
    size_t expected;
};

// Records without pointers or handles: the same byte count on the host as on i386.
TEST(DdiLayout, PointerFreeRecordsKeepPublishedSizes) {
    const SizeCase cases[] = {
        {"DEVMODEW", sizeof(DEVMODEW), 220},
        {"LOGFONTW", sizeof(LOGFONTW), 92},
        {"COLORINFO", sizeof(COLORINFO), 120},
        {"RECTL", sizeof(RECTL), 16},
        {"PALETTEENTRY", sizeof(PALETTEENTRY), 4},
        {"CLIPOBJ", sizeof(CLIPOBJ), 24},
        {"ENUMRECTS", sizeof(ENUMRECTS), 20},
        {"GLYPHBITS", sizeof(GLYPHBITS), 20},
        {"GAMMARAMP", sizeof(GAMMARAMP), 1536},
        {"VIDEO_MODE_INFORMATION", sizeof(VIDEO_MODE_INFORMATION), 80},
        {"VIDEO_NUM_MODES", sizeof(VIDEO_NUM_MODES), 8},
        {"VIDEO_MODE", sizeof(VIDEO_MODE), 4},
        {"VIDEO_CLUT + 256 entries", sizeof(VIDEO_CLUT) + 256 * sizeof(ULONG), 1032},
        {"HLV_CHIP_INFO", sizeof(HLV_CHIP_INFO), 24},
        {"HLV_OUTPUT_STATE", sizeof(HLV_OUTPUT_STATE), 12},
        {"HLV_SET_OUTPUT_MODE", sizeof(HLV_SET_OUTPUT_MODE), 12},
        {"HLV_OUTPUT_CONFIG", sizeof(HLV_OUTPUT_CONFIG), 12},
        {"HLV_REGISTER_ACCESS", sizeof(HLV_REGISTER_ACCESS), 20},
        {"GUID", sizeof(GUID), 16},
        {"DDPIXELFORMAT", sizeof(DDPIXELFORMAT), 32},
        {"DDNTCORECAPS", sizeof(DDNTCORECAPS), 316},
        {"DDKERNELCAPS", sizeof(DDKERNELCAPS), 12},
        {"DDVIDEOPORTCAPS", sizeof(DDVIDEOPORTCAPS), 72},
        {"SURFACEALIGNMENT", sizeof(SURFACEALIGNMENT), 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The mode list is filled field by field into a byte buffer of 220-byte records; the unions
// in the middle of DEVMODEW must not shift the display fields.
TEST(DdiLayout, DevmodeDisplayFieldsLandOnPublishedBytes) {
    DEVMODEW dm;
    std::memset(&dm, 0, sizeof dm);
    dm.dmPelsWidth = 0x11223344;
    dm.dmDisplayFrequency = 0x55667788;
    dm.dmPosition.x = 0x0A0B0C0D;
    const auto* pb = reinterpret_cast<const unsigned char*>(&dm);
    ULONG at172 = 0, at184 = 0, at76 = 0;
    std::memcpy(&at172, pb + 172, 4);
    std::memcpy(&at184, pb + 184, 4);
    std::memcpy(&at76, pb + 76, 4);
    EXPECT_EQ(at172, 0x11223344u);
    EXPECT_EQ(at184, 0x55667788u);
    EXPECT_EQ(at76, 0x0A0B0C0Du);
    EXPECT_EQ(static_cast<ULONG>(static_cast<USHORT>(dm.dmOrientation)), 0x0C0Du)
        << "dmOrientation shares its bytes with dmPosition.x";
}

// Combined values that the capability records carry.
TEST(DdiLayout, NamedFlagsCombineToDocumentedValues) {
    EXPECT_EQ(DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY,
              0x7C0000u);
    EXPECT_EQ(DDCAPS_BLT | DDCAPS_OVERLAY | DDCAPS_OVERLAYCANTCLIP | DDCAPS_OVERLAYFOURCC |
                  DDCAPS_OVERLAYSTRETCH | DDCAPS_READSCANLINE | DDCAPS_COLORKEY |
                  DDCAPS_BLTCOLORFILL,
              0x04427840u);
    EXPECT_EQ(DDCAPS2_WIDESURFACES | DDCAPS2_COPYFOURCC | DDCAPS2_PRIMARYGAMMA, 0x29000u);
    EXPECT_EQ(DDCAPS2_VIDEOPORT | DDCAPS2_AUTOFLIPOVERLAY | DDCAPS2_CANBOBINTERLEAVED |
                  DDCAPS2_CANBOBNONINTERLEAVED,
              0x3Cu);
    EXPECT_EQ(DDKERNELCAPS_SKIPFIELDS | DDKERNELCAPS_AUTOFLIP | DDKERNELCAPS_LOCK |
                  DDKERNELCAPS_FLIPVIDEOPORT | DDKERNELCAPS_FLIPOVERLAY |
                  DDKERNELCAPS_FIELDPOLARITY,
              0x13Bu);
    EXPECT_EQ(DDIRQ_DISPLAY_VSYNC | DDIRQ_VPORT0_VSYNC | DDIRQ_VPORT1_VSYNC, 0x15u);
    EXPECT_EQ(DDHAL_NTCB32_FREEDRIVERMEMORY | DDHAL_NTCB32_SETEXCLUSIVEMODE, 3u);
    EXPECT_EQ(DDPF_RGB | DDPF_PALETTEINDEXED8, 0x60u);
    EXPECT_EQ(FOURCC_YUY2, 0x32595559u);
    EXPECT_EQ(static_cast<ULONG>(HLV_ESC_HVGX), 0x48564758u);
    EXPECT_LT(DDERR_GENERIC, 0) << "result codes are negative HRESULTs";
}

TEST(DdiLayout, GuidComparisonLooksAtEveryField) {
    EXPECT_TRUE(IsEqualGUID(GUID_KernelCaps, GUID_KernelCaps));
    EXPECT_TRUE(IsEqualGUID(GUID_GetDriverInfo2, GUID_DDStereoMode));
    // The two video-port GUIDs differ in Data1 alone; the edits below touch one field each.
    EXPECT_FALSE(IsEqualGUID(GUID_VideoPortCallbacks, GUID_VideoPortCaps));
    EXPECT_FALSE(IsEqualGUID(GUID_KernelCallbacks, GUID_KernelCaps));
    GUID g = GUID_NTCallbacks;
    g.Data4[7] ^= 1;
    EXPECT_FALSE(IsEqualGUID(g, GUID_NTCallbacks));
    g = GUID_NTCallbacks;
    g.Data3 ^= 1;
    EXPECT_FALSE(IsEqualGUID(g, GUID_NTCallbacks));
}

} // namespace
