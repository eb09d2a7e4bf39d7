// A device's whole life with DirectDraw on it, and every allocation of the enable path (the
// DirectDraw enable included) failed in turn: nothing leaks, nothing is left mapped, no fault.
#include "tests/ddraw_runtime/rig.h"

#include "disp/draw/heap.h"
#include "host/gre/brush.h"
#include "host/machine/drawing.h"

namespace hlv::ddtest {
namespace {

void useDirectDraw(Machine& m, std::mt19937& rng) {
    Runtime& rt = *m.directDraw();
    Surface* front = nullptr;
    ASSERT_EQ(rt.createSurface(primaryChain(2), &front), DD_OK);
    for (Surface* s : front->chain)
        scribble(rt, s, rng);
    Surface* ov = nullptr;
    const HRESULT ovResult = rt.createSurface(overlay(160, 120, yuy2()), &ov);
    ASSERT_TRUE(ovResult == DD_OK || ovResult == DDERR_OUTOFVIDEOMEMORY) << ovResult;
    for (int i = 0; i < 3; ++i) {
        ddraw::BltRequest fill;
        fill.dst = front->chain[1];
        fill.flags = DDBLT_COLORFILL | DDBLT_WAIT;
        fill.dstRect = RECTL{LONG(i * 10), 0, LONG(i * 10 + 40), 30};
        fill.fx.dwFillColor = uint32_t(rng());
        ASSERT_EQ(rt.blt(fill), DD_OK);
        ddraw::BltRequest copy;
        copy.dst = front->chain[1];
        copy.src = front->chain[2];
        copy.flags = DDBLT_ROP | DDBLT_WAIT;
        copy.fx.dwROP = 0x00CC0020;
        ASSERT_EQ(rt.blt(copy), DD_OK);
        ASSERT_EQ(rt.flip(front, nullptr, DDFLIP_WAIT), DD_OK);
        ASSERT_EQ(rt.waitForVerticalBlank(DDWAITVB_BLOCKBEGIN).hr, DD_OK);
    }
    if (ov != nullptr) {
        std::mt19937 more(rng());
        scribble(rt, ov, more);
    }
    // Surfaces stay: the mode change or shutdown takes them down with DirectDraw.
}

TEST(DirectDrawLifecycle, BootSurfacesBlitsFlipsSwitchesModeChangeShutdown) {
    for (unsigned chip : {2u, 5u, 6u, 9u, 12u}) {
        SCOPED_TRACE(chip);
        Machine m(config(chip, 17, 640, 480, 16));
        ASSERT_TRUE(m.boot()) << m.lastError();
        ASSERT_TRUE(m.directDrawOn());
        std::mt19937 rng(chip);
        useDirectDraw(m, rng);
        // A device bitmap in the heap beside the surfaces.
        gre::Dispatcher::Bitmap bitmap =
            m.drawing().createCompatibleBitmap(SIZEL{64, 32}, m.pdev()->iBitmapFormat);
        ASSERT_NE(bitmap.handle, nullptr);
        // Switch away and back, twice.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(m.assertMode(false)) << m.lastError();
            ASSERT_TRUE(m.assertMode(true)) << m.lastError();
        }
        useDirectDraw(m, rng);
        EXPECT_TRUE(m.drawing().deleteBitmap(bitmap.handle));
        // A mode change takes DirectDraw down with the old device and up on the new one.
        const uint64_t enables = m.directDraw()->enableCount();
        ASSERT_TRUE(m.changeMode(machine::makeDevmode(800, 600, 8, 60))) << m.lastError();
        ASSERT_TRUE(m.directDrawOn());
        EXPECT_EQ(m.directDraw()->enableCount(), 1u) << "a new runtime for the new device";
        EXPECT_GE(enables, 1u);
        EXPECT_TRUE(m.directDraw()->surfaces().empty());
        EXPECT_EQ(m.directDraw()->halInfo().vmiData.dwDisplayWidth, 800u);
        useDirectDraw(m, rng);
        const machine::TeardownReport report = m.shutdown();
        EXPECT_TRUE(report.clean()) << report.text();
        EXPECT_EQ(report.leakedBlocks(), 0u);
        EXPECT_TRUE(report.mappings.empty());
        EXPECT_TRUE(report.modelFaults.empty());
    }
}

// Every allocation of boot and DirectDraw enable failed in turn. A boot that fails leaves
// nothing; one that survives has DirectDraw on, or told "no hardware" and on at the next try.
// With `drain`, the spare block records are taken as the surface comes up, so the heap's record
// needs an allocation of its own inside DrvGetDirectDrawInfo.
TEST(DirectDrawLifecycle, EveryAllocationFailureOfTheEnablePathIsSurvivedCleanly) {
    for (bool drain : {false, true}) {
        for (const MachineConfig& cfg : {config(6, 17, 640, 480, 16), config(2, 0, 640, 480, 8),
                                         config(12, 0, 640, 480, 16)}) {
            unsigned noHardware = 0;
            for (uint64_t n = 1;; ++n) {
                SCOPED_TRACE(describe(cfg) + (drain ? " drained" : "") + ": allocation " +
                             std::to_string(n));
                ASSERT_LT(n, 200u);
                Machine m(cfg);
                std::vector<VMBLOCK*> taken;
                if (drain) {
                    m.addListener([&](machine::DeviceEvent event, machine::Device& device) {
                        PDEV* pdev = device.pdev();
                        if (event == machine::DeviceEvent::SurfaceEnabled) {
                            while (pdev->pvmbFreeNodes != nullptr)
                                taken.push_back(pvmbNewNode(pdev));
                        } else if (event == machine::DeviceEvent::SurfaceDisabling) {
                            for (VMBLOCK* node : taken)
                                vFreeNode(pdev, node);
                            taken.clear();
                        }
                    });
                }
                ASSERT_TRUE(m.enableDriver() && m.getModes());
                m.engine().pool().failures().failNth(n);
                const bool booted = m.boot();
                const bool injected = m.engine().pool().failures().injected() > 0;
                m.engine().pool().failures().clear();
                if (!injected) {
                    EXPECT_TRUE(booted && m.directDrawOn());
                    const machine::TeardownReport report = m.shutdown();
                    EXPECT_TRUE(report.clean()) << report.text();
                    break;
                }
                if (booted) {
                    if (!m.directDrawOn()) {
                        // The failure hit DirectDraw's enable: asked again, it comes up.
                        ++noHardware;
                        EXPECT_EQ(m.directDraw()->state(), Runtime::State::NoHardware);
                        EXPECT_EQ(m.directDraw()->firstHalInfo().ddCaps.dwCaps,
                                  DWORD{DDCAPS_NOHARDWARE});
                        EXPECT_EQ(m.enableDirectDraw(), Runtime::State::On);
                    }
                    std::mt19937 rng{static_cast<unsigned>(n)};
                    useDirectDraw(m, rng);
                } else {
                    m.disablePDEV();
                    EXPECT_TRUE(m.report().clean());
                    EXPECT_TRUE(m.boot()) << m.lastError();
                }
                const machine::TeardownReport report = m.shutdown();
                EXPECT_TRUE(report.clean()) << report.text();
            }
            // Drained, exactly one allocation belongs to the DirectDraw enable.
            EXPECT_EQ(noHardware, drain ? 1u : 0u) << describe(cfg);
        }
    }
}

} // namespace
} // namespace hlv::ddtest
