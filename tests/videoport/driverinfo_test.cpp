// GetDriverInfo for every GUID the system asks, by chip and width: sizes, dwActualSize, partial
// copies for short buffers, the answered records, and the GUIDs left unanswered.
#include "rig.h"

#include <cstring>

namespace hlv::vptest {
namespace {

// Copies only the bytes that both the answer and the record have, so a short answer leaves the
// remaining fields zero instead of reading past its data. The memcpy also means the byte buffer
// need not be aligned for T.
template <typename T> T as(const ddraw::DriverInfoAnswer& a) {
    T t{};
    std::memcpy(&t, a.data.data(), std::min(sizeof t, a.data.size()));
    return t;
}

// Each row boots its own machine, because the expected caps depend on chip and mode. What the
// runtime collected while enabling is checked first, then fresh queries with full, short and
// unknown requests.
TEST(VideoPortDriverInfo, EveryGuidByChipAndWidth) {
    struct Row {
        unsigned chipIndex, rev, width, height;
        bool getDriverInfo;    // CHIP_C and later
        DWORD capsFlags, caps; // by chip and video-memory width, as documented
    } rows[] = {
        {3, 0, 640, 480, false, 0, 0},       // CHIP_B
        {5, 0, 800, 600, true, 0x5F, 0xCE},  // CHIP_C: no autoflip
        {6, 17, 640, 480, true, 0x5F, 0xCE}, // CHIP_D, 640 pixels of video-memory width
        {6, 17, 1024, 768, true, 0x7F, 0xCF}, {8, 0, 800, 600, true, 0x7F, 0xCF}, // CHIP_F
    };
    for (const Row& row : rows) {
        // Two rows share chip index 6, so the width is needed to tell them apart.
        SCOPED_TRACE("chip index " + std::to_string(row.chipIndex) + " " +
                     std::to_string(row.width));
        VpRig r(MachineConfig::notebook()
                    .withChip(row.chipIndex, row.rev)
                    .withMode(row.width, row.height, 16));
        // The runtime is tested here rather than r.up, which is expected to be false on the row
        // without GetDriverInfo.
        ASSERT_NE(r.rt, nullptr);
        ASSERT_TRUE(r.rt->enabled());
        ddraw::Runtime& rt = *r.rt;
        // Here a query yields no answer at all, unlike a refusal, which is an answer with an error
        // in hr. Leaving the row now also keeps the optional dereferences below valid.
        if (!row.getDriverInfo) {
            EXPECT_FALSE(rt.getDriverInfo(GUID_VideoPortCaps, sizeof(DDVIDEOPORTCAPS)).has_value());
            EXPECT_TRUE(rt.driverInfo().empty());
            EXPECT_FALSE(r.up);
            continue;
        }
        // What enable() asked: answered exactly these, with the host records' sizes.
        const GUID* answered[] = {&GUID_VideoPortCallbacks, &GUID_VideoPortCaps,
                                  &GUID_KernelCallbacks, &GUID_KernelCaps, &GUID_NTCallbacks};
        // An empty list would let the loop below pass without checking anything.
        ASSERT_FALSE(rt.driverInfo().empty());
        for (const auto& [guid, a] : rt.driverInfo()) {
            SCOPED_TRACE(::testing::Message() << std::hex << guid.Data1);
            // A refused GUID still counts as handled; the refusal shows only in hr.
            EXPECT_EQ(a.result, DWORD(DDHAL_DRIVER_HANDLED));
            bool isAnswered = false;
            for (const GUID* g : answered)
                isAnswered |= IsEqualGUID(*g, guid);
            if (isAnswered) {
                EXPECT_EQ(a.hr, DD_OK);
                EXPECT_EQ(a.actualSize, a.expectedSize);
            } else {
                EXPECT_EQ(a.hr, DDERR_CURRENTLYNOTAVAIL);
                EXPECT_FALSE(a.written);
                EXPECT_EQ(a.actualSize, 0u);
            }
        }
        const DDVIDEOPORTCAPS caps = r.vp->caps();
        const DWORD wantFlags = row.capsFlags, wantCaps = row.caps;
        // Cross-checks the table against the width the driver really uses: at 640 or less both
        // sides must be false (0xCE), above it both true (0xCF). Chip index 5 is left out because
        // it expects 0xCE even at 800.
        if (row.chipIndex >= 6) {
            EXPECT_EQ(r.pdev().cxVram > 640, wantCaps == 0xCF) << r.pdev().cxVram;
        }
        EXPECT_EQ(caps.dwSize, 72u);
        EXPECT_EQ(caps.dwFlags, wantFlags);
        EXPECT_EQ(caps.dwCaps, wantCaps);
        EXPECT_EQ(caps.dwMaxWidth, 2047u);
        EXPECT_EQ(caps.dwMaxHeight, 2047u);
        EXPECT_EQ(caps.dwFX, 0xC7u);
        EXPECT_EQ(caps.dwNumAutoFlipSurfaces, 2u);
        EXPECT_EQ(caps.dwPreshrinkXStep, 2048u);
        EXPECT_EQ(caps.dwAlignVideoPortCropWidth, 1u);
        EXPECT_EQ(caps.dwNumPreferredAutoflip, 0u) << "not named: left as passed";
        EXPECT_EQ(r.vp->callbacks().dwFlags, 0x7FBFu);
        EXPECT_EQ(r.vp->callbacks().ColorControl, nullptr);

        // 12 bytes is enough for this record; the short list below shows 8 being refused.
        const ddraw::DriverInfoAnswer kc = *rt.getDriverInfo(GUID_KernelCaps, 12);
        EXPECT_EQ(as<DDKERNELCAPS>(kc).dwCaps, 0x13Bu);
        EXPECT_EQ(as<DDKERNELCAPS>(kc).dwIRQCaps, 0x15u);
        const ddraw::DriverInfoAnswer kcb =
            *rt.getDriverInfo(GUID_KernelCallbacks, sizeof(DD_KERNELCALLBACKS));
        EXPECT_EQ(as<DD_KERNELCALLBACKS>(kcb).dwFlags, 3u);
        EXPECT_EQ(as<DD_KERNELCALLBACKS>(kcb).dwSize, sizeof(DD_KERNELCALLBACKS));
        const ddraw::DriverInfoAnswer nt =
            *rt.getDriverInfo(GUID_NTCallbacks, sizeof(DD_NTCALLBACKS));
        EXPECT_EQ(as<DD_NTCALLBACKS>(nt).dwFlags, 3u);
        EXPECT_NE(as<DD_NTCALLBACKS>(nt).FreeDriverMemory, nullptr);
        EXPECT_EQ(as<DD_NTCALLBACKS>(nt).FlipToGDISurface, nullptr);
        // The pointer the runtime keeps must equal the one a fresh query returns.
        EXPECT_EQ(rt.ntCallbacks().freeDriverMemory, as<DD_NTCALLBACKS>(nt).FreeDriverMemory);

        // Short buffers: the callback tables are copied as far as they fit; the fixed-size caps
        // are not answered at all.
        struct Short {
            const GUID* guid;
            DWORD size;
            bool answered;
            DWORD actual;
        } shorts[] = {
            {&GUID_VideoPortCallbacks, 8, true, sizeof(DD_VIDEOPORTCALLBACKS)},
            {&GUID_KernelCallbacks, 12, true, sizeof(DD_KERNELCALLBACKS)},
            {&GUID_NTCallbacks, 12, true, sizeof(DD_NTCALLBACKS)},
            {&GUID_VideoPortCaps, 64, false, 0},
            {&GUID_KernelCaps, 8, false, 0},
            {&GUID_MiscellaneousCallbacks, sizeof(DD_MISCELLANEOUSCALLBACKS), false, 0},
        };
        for (const Short& q : shorts) {
            SCOPED_TRACE(::testing::Message() << std::hex << q.guid->Data1 << " " << q.size);
            const ddraw::DriverInfoAnswer a = *rt.getDriverInfo(*q.guid, q.size, 0xCD);
            EXPECT_EQ(a.hr, q.answered ? DD_OK : DDERR_CURRENTLYNOTAVAIL);
            // For a truncated table this is the full size, not the bytes copied: 12 bytes of
            // GUID_NTCallbacks still report sizeof(DD_NTCALLBACKS). A refusal reports 0, also for
            // GUID_MiscellaneousCallbacks, which is asked at its full size.
            EXPECT_EQ(a.actualSize, q.actual);
            EXPECT_EQ(a.written, q.answered);
        }
        const ddraw::DriverInfoAnswer nt12 = *rt.getDriverInfo(GUID_NTCallbacks, 12);
        // In a truncated copy dwSize holds the 12 bytes asked for, while actualSize above gives
        // the whole table.
        EXPECT_EQ(as<DD_NTCALLBACKS>(nt12).dwSize, 12u);
        const GUID unknown = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
        const ddraw::DriverInfoAnswer u = *rt.getDriverInfo(unknown, 64);
        EXPECT_EQ(u.hr, DDERR_CURRENTLYNOTAVAIL);
        EXPECT_FALSE(u.written);
        // Checked last so that it covers every query of the row: refused and short requests must
        // not be recorded as problems either.
        EXPECT_TRUE(rt.problems().empty()) << rt.problems().front();
    }
}

} // namespace
} // namespace hlv::vptest
