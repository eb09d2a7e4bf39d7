/*
 * Calls the engine's Eng* and PALOBJ_* services the way a driver would and checks both what the
 * call returns and what the engine recorded about it. The fixture makes a new engine current for
 * each test, so request logs, handle tables and fault counts start empty and exact counts can be
 * asserted. Misuse does not throw: the call returns, and a fault of some kind is counted, which
 * the tests read back through faults(). Handles left undeleted are found by taking engine.report()
 * while the engine is still alive.
 */
#include "fixture.h"

#include <cstring>
#include <vector>

namespace hlv::gre::test {
namespace {

// ---------------------------------------------------------------------------------------------
// Miniport channel
// ---------------------------------------------------------------------------------------------

// Echoes the input into the output, reporting `claim` bytes written (or the input size).
class EchoTarget : public IoctlTarget {
  public:
    DWORD result = 0;
    // The value ~0u means no claim: call() then reports the number of bytes it really copied.
    // Another value is reported as it stands, even if it exceeds the output buffer.
    DWORD claim = ~0u;
    std::vector<DWORD> codes;

    DWORD call(DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
               DWORD* bytesReturned) override {
        codes.push_back(code);
        // The smaller size bounds the copy on both sides, so 4 bytes in and 0 out copies nothing.
        const DWORD n = inBytes < outBytes ? inBytes : outBytes;
        // Requests without buffers pass null pointers, and memcpy must not be given null even for
        // a length of zero.
        if (n) std::memcpy(out, in, n);
        *bytesReturned = claim == ~0u ? n : claim;
        return result;
    }
};

using IoctlTest = EngineTest;

// The handles are arbitrary numbers that serve only as routing keys; nothing dereferences them.
TEST_F(IoctlTest, RoutesByHandleAndLogsEveryRequest) {
    EchoTarget first, second;
    HANDLE a = reinterpret_cast<HANDLE>(0x10), b = reinterpret_cast<HANDLE>(0x20);
    auto channelA = engine.ioctl().attach(a, first);
    auto channelB = engine.ioctl().attach(b, second);

    ULONG in = 0x12345678, out = 0;
    DWORD returned = 99;
    EXPECT_EQ(EngDeviceIoControl(a, 0x23040C, &in, 4, &out, 4, &returned), 0u);
    EXPECT_EQ(out, in);
    EXPECT_EQ(returned, 4u);
    second.result = 87;
    EXPECT_EQ(EngDeviceIoControl(b, 0x230410, nullptr, 0, nullptr, 0, &returned), 87u);
    EXPECT_EQ(first.codes, std::vector<DWORD>{0x23040C});
    EXPECT_EQ(second.codes, std::vector<DWORD>{0x230410});

    // Resetting the attachment takes the target off its handle. The next request is refused before
    // it reaches second, and returned is set from 99 to 0 rather than left stale.
    channelB.reset();
    returned = 99;
    EXPECT_EQ(EngDeviceIoControl(b, 0x230410, nullptr, 0, nullptr, 0, &returned),
              IoctlRouter::kErrorInvalidHandle);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(second.codes.size(), 1u);

    // This is a reference to the live log, so the checks after the long run and after clearing see
    // its current contents.
    const auto& log = engine.ioctl().requests();
    // The refused request is logged too, which makes three entries and gives code 0x230410 a count
    // of two although second heard it once.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].device, a);
    EXPECT_EQ(log[0].code, 0x23040Cu);
    EXPECT_EQ(log[0].inBytes, 4u);
    EXPECT_EQ(log[0].outBytes, 4u);
    EXPECT_EQ(log[0].bytesReturned, 4u);
    EXPECT_EQ(log[1].result, 87u);
    EXPECT_EQ(log[2].result, IoctlRouter::kErrorInvalidHandle);
    EXPECT_EQ(engine.ioctl().count(0x230410), 2u);

    // A long run keeps the recent requests, in order, and counts every one.
    const size_t n = 3 * IoctlRouter::kHistory + 5;
    for (size_t i = 0; i < n; ++i) {
        in = ULONG(i);
        EngDeviceIoControl(a, 0x230400, &in, 4, &out, 4, &returned);
    }
    // The stored log is trimmed to between one and two times kHistory entries, whereas
    // requestCount() and count() keep full totals. Hence n + 3 below: the long run plus the three
    // requests before it.
    EXPECT_GE(log.size(), IoctlRouter::kHistory);
    EXPECT_LE(log.size(), 2 * IoctlRouter::kHistory);
    EXPECT_EQ(log.back().code, 0x230400u);
    EXPECT_EQ(engine.ioctl().requestCount(), n + 3);
    EXPECT_EQ(engine.ioctl().count(0x230400), n);
    EXPECT_EQ(engine.ioctl().count(0x230410), 2u);
    // Of those three earlier requests only one went to handle a, so first saw n + 1.
    EXPECT_EQ(first.codes.size(), n + 1);
    engine.ioctl().clearRequests();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(engine.ioctl().requestCount(), 0u);
    EXPECT_EQ(engine.ioctl().count(0x230410), 0u);
}

// The target claims 16 bytes for an 8-byte buffer. The caller must see the count cut to 8, and the
// excess is recorded as one Channel fault.
TEST_F(IoctlTest, TargetClaimingMoreThanTheBufferIsAFault) {
    EchoTarget target;
    target.claim = 16;
    auto channel = engine.ioctl().attach(nullptr, target);
    ULONG out[2] = {};
    DWORD returned = 0;
    EngDeviceIoControl(nullptr, 0x232000, nullptr, 0, out, 8, &returned);
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(faults(FaultKind::Channel), 1u);
}

// ---------------------------------------------------------------------------------------------
// Semaphores
// ---------------------------------------------------------------------------------------------

using SemaphoreTest = EngineTest;

// Acquiring twice nests: held goes to 2 and needs two releases. The third acquire starts again
// from zero, so acquires ends at 3 while maxDepth stays 2.
TEST_F(SemaphoreTest, ReentrantAcquireAndBalancedRelease) {
    HSEMAPHORE sem = EngCreateSemaphore();
    ASSERT_NE(sem, nullptr);
    EngAcquireSemaphore(sem);
    EngAcquireSemaphore(sem);
    EXPECT_EQ(engine.semaphores().find(sem)->held, 2u);
    EngReleaseSemaphore(sem);
    EngReleaseSemaphore(sem);
    EngAcquireSemaphore(sem);
    EngReleaseSemaphore(sem);
    const auto* info = engine.semaphores().find(sem);
    EXPECT_EQ(info->acquires, 3u);
    EXPECT_EQ(info->maxDepth, 2u);
    EngDeleteSemaphore(sem);
    // The total over all semaphores outlives the deleted one, so it is still 3 here.
    EXPECT_EQ(engine.semaphores().totalAcquires(), 3u);
    EXPECT_TRUE(engine.report().clean()) << engine.report().text();
}

// Deleting a held semaphore records StillHeld but removes it all the same. The acquire, release
// and delete that follow each meet an unknown handle, which gives the count of 3.
TEST_F(SemaphoreTest, MisuseIsRecorded) {
    HSEMAPHORE sem = EngCreateSemaphore();
    EngReleaseSemaphore(sem);
    EXPECT_EQ(faults(FaultKind::NotHeld), 1u);
    EngAcquireSemaphore(sem);
    EngDeleteSemaphore(sem);
    EXPECT_EQ(faults(FaultKind::StillHeld), 1u);
    EngAcquireSemaphore(sem);
    EngReleaseSemaphore(sem);
    EngDeleteSemaphore(sem);
    EXPECT_EQ(faults(FaultKind::UnknownHandle), 3u);
}

TEST_F(SemaphoreTest, LeakedSemaphoreIsReportedAndCreationCanFail) {
    HSEMAPHORE kept = EngCreateSemaphore();
    EngAcquireSemaphore(kept);
    // The count starts when the failure is armed: kept already exists, so the first creation from
    // here on is the one that fails. It returns null and adds nothing to the leak list.
    engine.semaphores().createFailures().failNth(1);
    EXPECT_EQ(EngCreateSemaphore(), nullptr);
    Report report = engine.report();
    ASSERT_EQ(report.leakedSemaphores.size(), 1u);
    EXPECT_EQ(report.leakedSemaphores[0].held, 1u);
    EXPECT_NE(report.text().find("semaphores not deleted: 1"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Performance counter
// ---------------------------------------------------------------------------------------------

TEST_F(EngineTest, PerformanceCounterReadsTheMachineClockWithoutMovingIt) {
    // The clock is local and attached by reference to the engine's counter, so reading the counter
    // twice gives 12345 both times. Only chargeRead() moves it, by kReadTicks.
    platform::Clock clock;
    clock.advance(12345);
    engine.perf().attach(clock);
    LONGLONG count = 0, again = 0, frequency = 0;
    EngQueryPerformanceCounter(&count);
    EngQueryPerformanceCounter(&again);
    EngQueryPerformanceFrequency(&frequency);
    EXPECT_EQ(count, 12345);
    EXPECT_EQ(again, 12345);
    EXPECT_EQ(frequency, LONGLONG(platform::Clock::kFrequency));
    clock.chargeRead();
    EngQueryPerformanceCounter(&count);
    EXPECT_EQ(count, LONGLONG(12345 + platform::Clock::kReadTicks));
    // With no clock attached the counter reads 0 instead of its last value.
    engine.perf().detach();
    EngQueryPerformanceCounter(&count);
    EXPECT_EQ(count, 0);
}

// ---------------------------------------------------------------------------------------------
// Palettes
// ---------------------------------------------------------------------------------------------

using PaletteTest = EngineTest;

// Entries are kept as whole 32-bit values: entry 255 is 0x010100FD, which does not fit in 24 bits.
TEST_F(PaletteTest, IndexedPaletteCopiesAndServesRanges) {
    std::vector<ULONG> colors(256);
    for (ULONG i = 0; i < 256; ++i)
        colors[i] = 0x00010203u * i;
    HPALETTE hpal = EngCreatePalette(PAL_INDEXED, 256, colors.data(), 0, 0, 0);
    ASSERT_NE(hpal, nullptr);
    colors[5] = 0xDEAD; // the palette keeps its own copy
    PALOBJ* palo = engine.palettes().palobj(hpal);
    ASSERT_NE(palo, nullptr);

    struct Case {
        ULONG start, count, copied;
    };
    // A range is cut at the end of the palette, so start 250 with count 10 copies 256 - 250 = 6.
    // The last two cases would wrap if start and count were added in 32 bits: 0xFFFFFFFF + 2 gives
    // 1, and 1 + 0xFFFFFFFF gives 0.
    const Case cases[] = {{0, 256, 256},       {10, 236, 236},       {250, 10, 6},
                          {255, 1, 1},         {256, 1, 0},          {0, 0, 0},
                          {0xFFFFFFFFu, 2, 0}, {1, 0xFFFFFFFFu, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " count " << c.count);
        // One element more than the palette holds, so that out[c.copied] exists even when all 256
        // entries are copied.
        std::vector<ULONG> out(257, 0xAAAAAAAAu);
        EXPECT_EQ(PALOBJ_cGetColors(palo, c.start, c.count, out.data()), c.copied);
        for (ULONG i = 0; i < c.copied; ++i)
            ASSERT_EQ(out[i], 0x00010203u * (c.start + i));
        EXPECT_EQ(out[c.copied], 0xAAAAAAAAu); // nothing written past the copied entries
    }
    EXPECT_TRUE(EngDeletePalette(hpal));
    EXPECT_EQ(faultCount(), 0u);
}

// A bitfields palette describes colors by masks alone, so asking for entries copies none and is
// not an error.
TEST_F(PaletteTest, BitfieldsPaletteKeepsMasksAndHasNoEntries) {
    HPALETTE hpal = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0xF800, 0x07E0, 0x001F);
    ASSERT_NE(hpal, nullptr);
    const Palette* palette = engine.palettes().find(hpal);
    EXPECT_EQ(palette->mode(), ULONG(PAL_BITFIELDS));
    EXPECT_EQ(palette->redMask(), 0xF800u);
    EXPECT_EQ(palette->greenMask(), 0x07E0u);
    EXPECT_EQ(palette->blueMask(), 0x001Fu);
    ULONG out[4];
    EXPECT_EQ(PALOBJ_cGetColors(engine.palettes().palobj(hpal), 0, 4, out), 0u);
    EXPECT_TRUE(EngDeletePalette(hpal));
}

// An unsupported mode and an indexed palette of zero entries are both bad arguments. A null color
// pointer with 16 entries is accepted.
TEST_F(PaletteTest, MisuseAndLeaks) {
    EXPECT_EQ(EngCreatePalette(0x40, 0, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 0, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(faults(FaultKind::BadArgument), 2u);

    HPALETTE hpal = EngCreatePalette(PAL_INDEXED, 16, nullptr, 0, 0, 0);
    EXPECT_TRUE(EngDeletePalette(hpal));
    EXPECT_FALSE(EngDeletePalette(hpal));
    PALOBJ foreign{};
    ULONG out[1];
    EXPECT_EQ(PALOBJ_cGetColors(&foreign, 0, 1, out), 0u);
    // One fault comes from the second delete, the other from a PALOBJ that the engine did not
    // create.
    EXPECT_EQ(faults(FaultKind::UnknownHandle), 2u);

    engine.palettes().createFailures().failNth(1);
    EXPECT_EQ(EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 1, 2, 4), nullptr);
    EngCreatePalette(PAL_INDEXED, 2, nullptr, 0, 0, 0);
    Report report = engine.report();
    // Only the two-entry palette is left: the 16-entry one was deleted and the bitfields one was
    // never created.
    EXPECT_EQ(report.leakedPalettes.size(), 1u);
    EXPECT_NE(report.text().find("palettes not deleted: 1"), std::string::npos);
}

} // namespace
} // namespace hlv::gre::test
