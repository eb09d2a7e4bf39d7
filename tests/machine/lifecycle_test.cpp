// A device's life on the machine after boot: full-screen switches, mode changes, faults armed on
// the way, what teardown reports, and the picture of the panel.
#include "host/machine/machine.h"

#include "host/platform/png.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hlv::machine {
namespace {

// Every full-screen switch gives the hardware back and takes it again; the mode comes back and
// nothing is left mapped or allocated afterwards.
TEST(Lifecycle, AssertModeCyclesKeepEverythingBalanced) {
    for (unsigned chip : {2u, 5u, 6u, 9u, 0u}) {
        SCOPED_TRACE("chip " + std::to_string(chip));
        Machine m(MachineConfig::notebook().withChip(chip, 17));
        ASSERT_TRUE(m.boot()) << m.lastError();
        for (int cycle = 0; cycle < 2; ++cycle) {
            ASSERT_TRUE(m.assertMode(false)) << m.lastError();
            EXPECT_FALSE(m.pdev()->bHwOwned);
            EXPECT_FALSE(m.miniport().currentMode().has_value());
            ASSERT_TRUE(m.assertMode(true)) << m.lastError();
            EXPECT_TRUE(m.pdev()->bHwOwned);
            EXPECT_EQ(m.chip().displayMode().width, 1024u);
            EXPECT_EQ(m.pdev()->pjPointerImage, m.miniport().pointerImage());
        }
        const TeardownReport report = m.shutdown();
        EXPECT_TRUE(report.clean()) << report.text();
    }
}

// A mode change: the new device comes up while the old one is asserted off, DrvResetPDEV sees
// both, the old one goes; listeners hear each step in order.
TEST(Lifecycle, ModeChangeSwapsDevices) {
    Machine m;
    std::vector<std::string> events;
    m.addListener([&](DeviceEvent event, Device& device) {
        const std::string size = std::to_string(device.pdev()->cxVisible);
        switch (event) {
        case DeviceEvent::SurfaceEnabled:
            events.push_back("enabled " + size);
            break;
        case DeviceEvent::SurfaceDisabling:
            events.push_back("disabling " + size);
            break;
        case DeviceEvent::ModeChanged:
            events.push_back("changed " + size);
            break;
        }
    });
    ASSERT_TRUE(m.boot()) << m.lastError();
    const HDEV oldDevice = m.device().hdev;
    ASSERT_TRUE(m.changeMode(makeDevmode(800, 600, 8, 60))) << m.lastError();
    EXPECT_NE(m.device().hdev, oldDevice);
    EXPECT_FALSE(m.engine().devices().known(oldDevice));
    EXPECT_EQ(m.engine().devices().size(), 1u);
    EXPECT_EQ(m.pdev()->cxVisible, 800);
    EXPECT_TRUE(m.pdev()->bHwOwned);
    EXPECT_EQ(m.chip().displayMode().bitsPerPixel, 8u);
    EXPECT_EQ(events, (std::vector<std::string>{"enabled 1024", "enabled 800", "disabling 1024",
                                                "changed 800"}));

    // A mode the driver refuses leaves the current device running.
    EXPECT_FALSE(m.changeMode(makeDevmode(640, 480, 32, 60)));
    EXPECT_EQ(m.pdev()->cxVisible, 800);
    EXPECT_TRUE(m.pdev()->bHwOwned);
    EXPECT_EQ(m.chip().displayMode().width, 800u);
    EXPECT_EQ(m.pendingDevice(), nullptr);

    const TeardownReport report = m.shutdown();
    EXPECT_TRUE(report.clean()) << report.text();
}

// The boot steps one by one, with a fault armed between them.
TEST(Lifecycle, StepsCanBeTakenOneByOne) {
    Machine m;
    ASSERT_TRUE(m.enableDriver()) << m.lastError();
    EXPECT_EQ(m.enableData().c, 28u);
    EXPECT_EQ(m.enableData().iDriverVersion, ULONG{DDI_DRIVER_VERSION_NT5_01});
    EXPECT_NE(m.entry<PFN_DrvBitBlt>(INDEX_DrvBitBlt), nullptr);
    EXPECT_EQ(m.entry<PFN_DrvFillPath>(INDEX_DrvFillPath), nullptr);
    ASSERT_TRUE(m.getModes()) << m.lastError();
    ASSERT_TRUE(m.enablePDEV()) << m.lastError();
    m.completePDEV();
    EXPECT_EQ(m.pdev()->hdevGdi, m.device().hdev);

    m.miniport().failNth(IOCTL_VIDEO_MAP_VIDEO_MEMORY);
    EXPECT_FALSE(m.enableSurface());
    EXPECT_EQ(m.primarySurface(), nullptr);
    EXPECT_TRUE(m.enableSurface()) << m.lastError();
    EXPECT_NE(m.primarySurface(), nullptr);
    EXPECT_TRUE(m.shutdown().clean());
}

// Whichever single allocation or miniport request fails during boot, the driver either comes up
// or refuses, and in both cases shutdown finds nothing left behind.
TEST(Lifecycle, AnySingleFailureDuringBootLeavesNothingBehind) {
    uint64_t allocations = 0;
    {
        Machine probe;
        ASSERT_TRUE(probe.boot());
        allocations = probe.engine().pool().stats().allocations;
    }
    ASSERT_GT(allocations, 0u);
    for (uint64_t n = 1; n <= allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        Machine m;
        m.engine().pool().failures().failNth(n);
        m.boot();
        const TeardownReport report = m.shutdown();
        EXPECT_TRUE(report.clean()) << report.text();
    }

    const DWORD codes[] = {IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES,
                           IOCTL_VIDEO_QUERY_AVAIL_MODES,
                           IOCTL_VIDEO_SET_CURRENT_MODE,
                           IOCTL_VIDEO_QUERY_CURRENT_MODE,
                           IOCTL_VIDEO_MAP_VIDEO_MEMORY,
                           IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES,
                           IOCTL_HLV_CHIP_INFO,
                           IOCTL_HLV_POINTER_MEMORY};
    for (const DWORD code : codes) {
        for (uint64_t nth = 1; nth <= 2; ++nth) {
            SCOPED_TRACE(::testing::Message() << "request 0x" << std::hex << code << " #" << nth);
            Machine m;
            m.miniport().failNth(code, nth);
            m.boot();
            const TeardownReport report = m.shutdown();
            EXPECT_TRUE(report.clean()) << report.text();
        }
    }
}

// Teardown reports what was left: pool blocks, views still mapped and faults of the engine,
// the miniport and the chip.
TEST(Lifecycle, TeardownReportsLeftoversAndFaults) {
    Machine m;
    ASSERT_TRUE(m.boot());
    {
        Machine::Activate active(m);
        EXPECT_NE(EngAllocMem(FL_ZERO_MEMORY, 100, gre::kDriverPoolTag), nullptr);
        VIDEO_MEMORY request{};
        VIDEO_MEMORY_INFORMATION info{};
        DWORD returned = 0;
        EXPECT_EQ(EngDeviceIoControl(m.driverHandle(), IOCTL_VIDEO_MAP_VIDEO_MEMORY, &request,
                                     sizeof request, &info, sizeof info, &returned),
                  0u);
        VIDEO_MEMORY stray{reinterpret_cast<PVOID>(uintptr_t{0x1234})};
        EXPECT_NE(EngDeviceIoControl(m.driverHandle(), IOCTL_VIDEO_UNMAP_VIDEO_MEMORY, &stray,
                                     sizeof stray, nullptr, 0, &returned),
                  0u);
    }
    m.chip().fault("test: something the hardware would not take");
    const TeardownReport report = m.shutdown();
    EXPECT_FALSE(report.clean());
    EXPECT_EQ(report.leakedBlocks(), 1u);
    EXPECT_EQ(report.engine.leakedBytes, 100u);
    ASSERT_EQ(report.mappings.size(), 1u);
    EXPECT_NE(report.mappings[0].find("frame buffer"), std::string::npos);
    EXPECT_EQ(report.modelFaults.size(), 2u);
    EXPECT_EQ(report.leakCount(), 2u);
    const std::string text = report.text();
    EXPECT_NE(text.find("frame buffer still mapped"), std::string::npos) << text;
    EXPECT_NE(text.find("not a mapped view"), std::string::npos) << text;
}

// The picture is the chip's scan-out of what video memory holds, and survives a PNG round trip.
TEST(Lifecycle, PictureShowsVideoMemory) {
    Machine m(MachineConfig::notebook().withMode(640, 480, 16));
    ASSERT_TRUE(m.boot());
    const PDEV& pdev = *m.pdev();
    // Red 5-6-5 pixels in a 10x10 square at (20, 30).
    for (int y = 30; y < 40; ++y)
        for (int x = 20; x < 30; ++x) {
            uint8_t* p = pdev.pjVram + y * pdev.lDelta + x * 2;
            p[0] = 0x00;
            p[1] = 0xF8;
        }
    const platform::RgbImage picture = m.takePicture();
    ASSERT_EQ(picture.width, 640u);
    ASSERT_EQ(picture.height, 480u);
    EXPECT_EQ(picture.at(25, 35), (platform::Rgb{255, 0, 0}));
    EXPECT_EQ(picture.at(19, 35), (platform::Rgb{0, 0, 0}));
    EXPECT_EQ(picture.at(25, 40), (platform::Rgb{0, 0, 0}));

    const auto path = std::filesystem::path(::testing::TempDir()) / "hlv_machine_picture.png";
    std::string error;
    ASSERT_TRUE(m.writePicture(path, &error)) << error;
    const auto back = platform::readPng(path, &error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_EQ(*back, picture);
    std::filesystem::remove(path);
    EXPECT_TRUE(m.shutdown().clean());
}

} // namespace
} // namespace hlv::machine
