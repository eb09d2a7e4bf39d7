/*
 * Checks how the engine creates, locks, associates, deletes and reclaims surfaces, and what the
 * SURFOBJ shows a driver at each stage. The usual path is create, associate with a device, lock to
 * get the SURFOBJ, unlock, then delete; a delete made while a lock is held is refused. Surfaces
 * still associated with a device are collected by reclaimDevice, and whatever is left after that
 * is a leak in the report. The tests share a fixture that supplies one bound device, and they read
 * faults and the live count from the engine to confirm that refused calls left nothing behind.
 */
#include "fixture.h"

#include <algorithm>
#include <vector>

namespace hlv::gre::test {
namespace {

// Each test starts with a device handle already bound to a driver record. The handle is obtained
// in the member initialiser, so it exists by the time the constructor body binds it.
class SurfaceTest : public EngineTest {
  protected:
    HDEV hdev = engine.devices().add();
    int driverRecord = 0; // stands in for the driver's device record
    DHPDEV dhpdev = reinterpret_cast<DHPDEV>(&driverRecord);
    SurfaceTest() { engine.devices().bind(hdev, dhpdev); }

    // A bitmap handle also names a surface, and the lock, associate and delete calls take it in
    // that form.
    static HSURF h(HBITMAP b) { return toHsurf(b); }
};

TEST_F(SurfaceTest, BitmapLayout) {
    // Large enough for both caller-supplied cases: 64 * 10 = 640 bytes and 61 * 10 = 610 bytes.
    static uint8_t callerBits[64 * 10];
    struct Case {
        const char* name;
        LONG cx, cy;
        ULONG format;
        FLONG flags;
        LONG width;  // lWidth
        bool caller; // pvBits given
        LONG stride; // expected |lDelta|
    };
    // Engine-owned rows are padded to 4 bytes: 3 bytes become 4, five 24bpp pixels take 15 and
    // become 16, and 33 one-bit pixels take 5 bytes and become 8. The width argument has no effect
    // there, so 7 still gives 20. With caller bits the given width is the stride exactly, even an
    // unpadded 61.
    const Case cases[] = {
        {"8bpp own top-down, padded", 3, 4, BMF_8BPP, BMF_TOPDOWN, 0, false, 4},
        {"24bpp own bottom-up", 5, 3, BMF_24BPP, 0, 0, false, 16},
        {"1bpp own, 33 pixels", 33, 2, BMF_1BPP, BMF_TOPDOWN, 0, false, 8},
        {"16bpp own ignores lWidth", 10, 2, BMF_16BPP, BMF_TOPDOWN, 7, false, 20},
        {"16bpp caller top-down", 10, 10, BMF_16BPP, BMF_TOPDOWN, 64, true, 64},
        {"8bpp caller bottom-up, unpadded", 61, 10, BMF_8BPP, 0, 61, true, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HBITMAP bitmap = EngCreateBitmap(SIZEL{c.cx, c.cy}, c.width, c.format, c.flags,
                                         c.caller ? callerBits : nullptr);
        ASSERT_NE(bitmap, nullptr);
        SURFOBJ* so = EngLockSurface(h(bitmap));
        ASSERT_NE(so, nullptr);
        const bool topDown = c.flags & BMF_TOPDOWN;
        auto* bits = static_cast<uint8_t*>(so->pvBits);
        if (c.caller) {
            EXPECT_EQ(bits, callerBits);
        }
        EXPECT_EQ(so->iType, STYPE_BITMAP);
        EXPECT_EQ(so->iBitmapFormat, c.format);
        EXPECT_EQ(so->sizlBitmap.cx, c.cx);
        EXPECT_EQ(so->sizlBitmap.cy, c.cy);
        // A bottom-up surface has a negative lDelta and its first scan line is the last row in
        // memory. For the 5x3 24bpp case that means lDelta -16, cjBits 48 and pvScan0 at bits +
        // 32. pvBits remains the lowest address in both directions.
        EXPECT_EQ(so->lDelta, topDown ? c.stride : -c.stride);
        EXPECT_EQ(so->cjBits, ULONG(c.stride * c.cy));
        EXPECT_EQ(so->pvScan0, topDown ? bits : bits + (c.cy - 1) * c.stride);
        EXPECT_EQ(so->fjBitmap & BMF_TOPDOWN, topDown ? BMF_TOPDOWN : 0);
        EXPECT_EQ(so->hsurf, h(bitmap));
        // The lock has to be given back first, or the delete below would be refused.
        EngUnlockSurface(so);
        EXPECT_TRUE(EngDeleteSurface(h(bitmap)));
    }
    EXPECT_TRUE(engine.report().clean()) << engine.report().text();
}

TEST_F(SurfaceTest, OwnBitsAreZeroedUnlessNoZeroInit) {
    for (FLONG flags : {FLONG(BMF_TOPDOWN), FLONG(BMF_TOPDOWN | BMF_NOZEROINIT)}) {
        HBITMAP bitmap = EngCreateBitmap(SIZEL{7, 5}, 0, BMF_8BPP, flags, nullptr);
        SURFOBJ* so = EngLockSurface(h(bitmap));
        const auto* bits = static_cast<const uint8_t*>(so->pvBits);
        // With BMF_NOZEROINIT the pool's marker byte must still be visible, so code that wrongly
        // relies on zeroed pixels can be noticed. The check runs over cjBits and therefore
        // includes row padding: 7 pixels pad to 8, giving 40 bytes.
        const uint8_t expected = (flags & BMF_NOZEROINIT) ? Pool::kUninitialisedByte : 0;
        EXPECT_TRUE(std::all_of(bits, bits + so->cjBits, [&](uint8_t b) { return b == expected; }));
        EngUnlockSurface(so);
        EngDeleteSurface(h(bitmap));
    }
}

TEST_F(SurfaceTest, RefusedBitmaps) {
    uint8_t bits[64];
    struct Case {
        const char* name;
        SIZEL size;
        LONG width;
        ULONG format;
        void* pv;
    };
    // Each row breaks one rule. In the first, ten 8bpp pixels need 10 bytes but the stride offered
    // is 9.
    const Case cases[] = {
        {"stride shorter than a row", {10, 2}, 9, BMF_8BPP, bits},
        {"negative stride with bits", {4, 2}, -4, BMF_8BPP, bits},
        {"empty", {0, 5}, 0, BMF_8BPP, nullptr},
        {"negative height", {5, -1}, 0, BMF_8BPP, nullptr},
        {"compressed format", {4, 4}, 0, BMF_8RLE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults accumulate in the engine, so they are cleared per case to let the count of
        // exactly one hold for each.
        engine.faults().clear();
        EXPECT_EQ(EngCreateBitmap(c.size, c.width, c.format, BMF_TOPDOWN, c.pv), nullptr);
        EXPECT_EQ(faults(FaultKind::BadArgument), 1u);
    }
    EXPECT_EQ(engine.surfaces().live(), 0u);
}

TEST_F(SurfaceTest, DeviceSurfaceAndDeviceBitmapAreDeviceManaged) {
    int screenRecord = 0, bitmapRecord = 0;
    // The addresses of two local integers serve as distinct driver handles. The test compares them
    // and never reads through them.
    HSURF screen =
        EngCreateDeviceSurface(reinterpret_cast<DHSURF>(&screenRecord), SIZEL{640, 480}, BMF_16BPP);
    HBITMAP offscreen =
        EngCreateDeviceBitmap(reinterpret_cast<DHSURF>(&bitmapRecord), SIZEL{32, 16}, BMF_16BPP);
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(offscreen, nullptr);

    const FLONG hooks = HOOK_BITBLT | HOOK_TEXTOUT | HOOK_COPYBITS;
    EXPECT_TRUE(EngAssociateSurface(screen, hdev, hooks));
    // One extra hook here shows that the hook flags belong to the surface and not to the device
    // both surfaces share.
    EXPECT_TRUE(EngAssociateSurface(h(offscreen), hdev, hooks | HOOK_SYNCHRONIZEACCESS));

    SURFOBJ* so = EngLockSurface(screen);
    EXPECT_EQ(so->iType, STYPE_DEVICE);
    EXPECT_EQ(so->dhsurf, reinterpret_cast<DHSURF>(&screenRecord));
    // The surface was created without a device, so this value can only have come through the
    // association, from the record bound in the fixture.
    EXPECT_EQ(so->dhpdev, dhpdev);
    EXPECT_EQ(so->hdev, hdev);
    // A device-managed surface exposes no pixels, so both pointers are null and code handling it
    // must test for that before touching memory.
    EXPECT_EQ(so->pvBits, nullptr);
    EXPECT_EQ(so->pvScan0, nullptr);
    EXPECT_EQ(so->sizlBitmap.cx, 640);

    // What the dispatcher asks.
    const Surface* record = engine.surfaces().find(so);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, engine.surfaces().find(screen));
    EXPECT_TRUE(record->deviceManaged());
    EXPECT_EQ(record->hooks(), hooks);
    EXPECT_TRUE(record->hooked(HOOK_TEXTOUT));
    EXPECT_FALSE(record->hooked(HOOK_PAINT));
    EXPECT_EQ(record->hdev(), hdev);
    EXPECT_EQ(record->lockCount(), 1u);

    const Surface* bitmap = engine.surfaces().find(h(offscreen));
    EXPECT_EQ(bitmap->type(), STYPE_DEVBITMAP);
    EXPECT_TRUE(bitmap->hooked(HOOK_SYNCHRONIZEACCESS));
    // A SURFOBJ the engine did not hand out has to be recognised as foreign, giving null instead
    // of a record.
    SURFOBJ foreign{};
    EXPECT_EQ(engine.surfaces().find(&foreign), nullptr);

    EngUnlockSurface(so);
    EXPECT_TRUE(EngDeleteSurface(screen));
    EXPECT_TRUE(EngDeleteSurface(h(offscreen)));
    EXPECT_TRUE(engine.report().clean()) << engine.report().text();
}

TEST_F(SurfaceTest, LockCountingAndDeleteRules) {
    HSURF surface = h(EngCreateBitmap(SIZEL{8, 8}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr));
    SURFOBJ* first = EngLockSurface(surface);
    SURFOBJ* second = EngLockSurface(surface);
    // Locking again returns the same SURFOBJ and raises the count, so a change made through one
    // pointer is visible through the other.
    EXPECT_EQ(first, second);
    EXPECT_EQ(engine.surfaces().find(surface)->lockCount(), 2u);

    EngUnlockSurface(first);
    // Still locked once: refused, and the locker's pointer stays good.
    EXPECT_FALSE(EngDeleteSurface(surface));
    EXPECT_EQ(faults(FaultKind::StillLocked), 1u);
    EXPECT_EQ(second->sizlBitmap.cx, 8);

    EngUnlockSurface(second);
    // One unlock too many records NotLocked but must not push the count below zero or block
    // deletion, as the delete that follows shows.
    EngUnlockSurface(second);
    EXPECT_EQ(faults(FaultKind::NotLocked), 1u);
    EXPECT_TRUE(EngDeleteSurface(surface));

    EXPECT_FALSE(EngDeleteSurface(surface));
    EXPECT_EQ(EngLockSurface(surface), nullptr);
    EXPECT_FALSE(EngAssociateSurface(surface, hdev, 0));
    // The repeated delete, the lock and the associate each meet a retired handle, which makes
    // three.
    EXPECT_EQ(faults(FaultKind::UnknownHandle), 3u);
}

TEST_F(SurfaceTest, AssociateNeedsAKnownDevice) {
    HSURF surface = h(EngCreateBitmap(SIZEL{8, 8}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr));
    EXPECT_FALSE(EngAssociateSurface(surface, reinterpret_cast<HDEV>(0x1234), 0));
    EXPECT_EQ(faults(FaultKind::UnknownHandle), 1u);
    // A refused association leaves the surface as it was, unassociated and still deletable.
    EXPECT_FALSE(engine.surfaces().find(surface)->associated());
    EngDeleteSurface(surface);
}

// The driver's surface enable and disable: two locked frame-buffer aliases it never deletes, a
// primary surface it does delete. The engine reclaims the aliases with the device.
TEST_F(SurfaceTest, ReclaimTakesWhatTheDriverLeavesToTheEngine) {
    // Eight rows of 512 16bpp pixels, 1024 bytes a row. Both aliases describe this same memory,
    // which the test owns, so reclaiming them must not free it.
    static uint8_t frameBuffer[1024 * 8];
    SURFOBJ* alias[2];
    for (SURFOBJ*& so : alias) {
        HSURF bitmap = h(EngCreateBitmap(SIZEL{512, 8}, 1024, BMF_16BPP, BMF_TOPDOWN, frameBuffer));
        ASSERT_TRUE(EngAssociateSurface(bitmap, hdev, 0));
        so = EngLockSurface(bitmap);
        // The new start is two rows down, 2 * 1024 = 2048. Reclaiming has to work even though this
        // field no longer holds what the engine put there.
        so->pvScan0 = frameBuffer + 2048; // the driver repoints its aliases per call
    }
    int screenRecord = 0;
    HSURF primary =
        EngCreateDeviceSurface(reinterpret_cast<DHSURF>(&screenRecord), SIZEL{512, 8}, BMF_16BPP);
    ASSERT_TRUE(EngAssociateSurface(primary, hdev, HOOK_BITBLT));
    // A second device with its own bitmap shows that reclaiming one device leaves the surfaces of
    // another in place.
    HDEV otherDevice = engine.devices().add();
    HSURF unrelated = h(EngCreateBitmap(SIZEL{4, 4}, 0, BMF_8BPP, 0, nullptr));
    ASSERT_TRUE(EngAssociateSurface(unrelated, otherDevice, 0));

    EXPECT_TRUE(EngDeleteSurface(primary));
    // Only the two aliases remain, as the primary is already deleted. Their outstanding locks do
    // not stop the engine from taking them.
    EXPECT_EQ(engine.reclaimDevice(hdev), 2u);
    EXPECT_EQ(engine.surfaces().find(alias[0]), nullptr);
    EXPECT_NE(engine.surfaces().find(unrelated), nullptr);
    EXPECT_EQ(engine.reclaimDevice(otherDevice), 1u);

    Report report = engine.report();
    EXPECT_TRUE(report.clean()) << report.text();
    // Two aliases from the first device and one bitmap from the second. Reclaimed bitmaps are
    // counted but do not make the report unclean.
    EXPECT_EQ(report.reclaimedBitmaps, 3u);
}

TEST_F(SurfaceTest, DeviceSurfaceLeftAtTeardownIsReported) {
    int screenRecord = 0;
    HSURF primary =
        EngCreateDeviceSurface(reinterpret_cast<DHSURF>(&screenRecord), SIZEL{64, 64}, BMF_8BPP);
    EngAssociateSurface(primary, hdev, HOOK_BITBLT);
    HSURF unassociated = h(EngCreateBitmap(SIZEL{4, 4}, 0, BMF_8BPP, 0, nullptr));
    // Takes the device surface, which lands in a list of its own and makes the report unclean. The
    // bitmap was never associated, so it is passed over and shows up as a leak.
    engine.reclaimDevice(hdev);

    Report report = engine.report();
    EXPECT_FALSE(report.clean());
    ASSERT_EQ(report.reclaimedDeviceSurfaces.size(), 1u);
    EXPECT_EQ(report.reclaimedDeviceSurfaces[0].type, STYPE_DEVICE);
    ASSERT_EQ(report.leakedSurfaces.size(), 1u);
    EXPECT_EQ(report.leakedSurfaces[0].size.cx, 4);
    EXPECT_NE(report.text().find("device-managed surfaces left to the engine: 1"),
              std::string::npos);
    // Deleted only after the report was taken, since deleting it earlier would empty the leak list
    // being checked.
    EngDeleteSurface(unassociated);
}

TEST_F(SurfaceTest, OverrunOfEngineOwnedPixelsIsCaught) {
    HSURF surface = h(EngCreateBitmap(SIZEL{3, 2}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr));
    SURFOBJ* so = EngLockSurface(surface);
    // Rows of 3 pixels pad to 4 bytes, so two rows give cjBits 8 and index 8 is the first byte
    // outside the pixels. Writing into the padding itself would not count as an overrun.
    static_cast<uint8_t*>(so->pvBits)[so->cjBits] = 1; // one byte past the last row
    EngUnlockSurface(so);
    // The damage does not block deletion; it is reported as a fault beside a successful return.
    EXPECT_TRUE(EngDeleteSurface(surface));
    EXPECT_EQ(faults(FaultKind::GuardOverwritten), 1u);
}

TEST_F(SurfaceTest, InjectedFailures) {
    // Each armed failure applies to one call of its own kind, which is why the same bitmap request
    // succeeds when repeated.
    engine.surfaces().bitmapFailures().failNth(1);
    EXPECT_EQ(EngCreateBitmap(SIZEL{4, 4}, 0, BMF_8BPP, 0, nullptr), nullptr);
    HSURF surface = h(EngCreateBitmap(SIZEL{4, 4}, 0, BMF_8BPP, 0, nullptr));
    ASSERT_NE(surface, nullptr);
    engine.surfaces().associateFailures().failNth(1);
    EXPECT_FALSE(EngAssociateSurface(surface, hdev, 0));
    engine.surfaces().lockFailures().failNth(1);
    EXPECT_EQ(EngLockSurface(surface), nullptr);
    engine.surfaces().deviceSurfaceFailures().failNth(1);
    EXPECT_EQ(EngCreateDeviceSurface(nullptr, SIZEL{4, 4}, BMF_8BPP), nullptr);
    // An injected failure imitates a lack of resources and is not misuse by the driver, so no
    // fault is recorded. The failed calls also leave no surface behind: only the one bitmap is
    // live.
    EXPECT_EQ(faultCount(), 0u);
    EXPECT_EQ(engine.surfaces().live(), 1u);
    EngDeleteSurface(surface);
}

} // namespace
} // namespace hlv::gre::test
