/*
 * Exercises the pool behind EngAllocMem and EngFreeMem through those calls, then reads back the
 * engine's counters, fault list and report. The calls carry no engine argument: they reach
 * whichever engine is current on the thread, which the fixture sets up afresh for each test.
 * Misuse of a block is recorded as a fault and execution goes on, so a test can misuse memory
 * first and count afterwards. Faults and counters add up over the engine's life, which makes the
 * order of steps within a test matter.
 */
#include "fixture.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace hlv::gre::test {
namespace {

using PoolTest = EngineTest;

bool allBytes(const void* p, size_t n, uint8_t value) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::all_of(b, b + n, [value](uint8_t x) { return x == value; });
}

TEST_F(PoolTest, ZeroFillOnlyWhenAsked) {
    void* zeroed = EngAllocMem(FL_ZERO_MEMORY, 100, kDriverPoolTag);
    void* raw = EngAllocMem(0, 100, kDriverPoolTag);
    ASSERT_NE(zeroed, nullptr);
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(allBytes(zeroed, 100, 0));
    // Memory not asked to be zeroed carries a fixed fill byte, so code that wrongly counts on
    // zeros behaves the same way on each run.
    EXPECT_TRUE(allBytes(raw, 100, Pool::kUninitialisedByte));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % 8, 0u);
    EngFreeMem(zeroed);
    EngFreeMem(raw);
    EXPECT_TRUE(engine.report().clean()) << engine.report().text();
}

TEST_F(PoolTest, ForeignTagIsAFaultButStillAllocates) {
    void* ours = EngAllocMem(FL_ZERO_MEMORY, 8, kDriverPoolTag);
    // Shows that the driver's own tag raises nothing, so the fault counted below belongs to the
    // second allocation.
    EXPECT_EQ(faultCount(), 0u);
    void* theirs = EngAllocMem(FL_ZERO_MEMORY, 8, 0x41414141);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(faults(FaultKind::WrongPoolTag), 1u);
    EXPECT_EQ(engine.pool().find(theirs)->tag, 0x41414141u);
    EngFreeMem(ours);
    EngFreeMem(theirs);
}

TEST_F(PoolTest, OverrunOrUnderrunHitsTheGuardAndNamesTheBlock) {
    struct Case {
        const char* name;
        ptrdiff_t offset; // from the start of a 24-byte block
    };
    // Offsets 24 and 39 are the first and last of the sixteen guard bytes checked behind the
    // block; -1 lies in front of it.
    const Case cases[] = {
        {"one past the end", 24}, {"last guard byte", 24 + 15}, {"one before", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects exactly one fault and reads it at index 0, so those of the previous
        // case must go.
        engine.faults().clear();
        auto* block = static_cast<uint8_t*>(EngAllocMem(0, 24, kDriverPoolTag));
        // Taken while the block is live, to be matched against the fault text after the free.
        const uint64_t sequence = engine.pool().find(block)->sequence;
        std::memset(block, 0x11, 24); // inside: harmless
        block[c.offset] = 0;
        EngFreeMem(block);
        ASSERT_EQ(faults(FaultKind::GuardOverwritten), 1u);
        EXPECT_NE(engine.faults().all()[0].detail.find("#" + std::to_string(sequence)),
                  std::string::npos)
            << engine.faults().all()[0].detail;
    }
}

TEST_F(PoolTest, GuardOfALiveBlockIsCheckedAtReportOnce) {
    auto* block = static_cast<uint8_t*>(EngAllocMem(0, 5, kDriverPoolTag));
    // The guard begins right after the requested five bytes, with no unchecked padding up to an
    // alignment boundary.
    block[5] = 0;
    Report first = engine.report();
    EXPECT_EQ(faults(FaultKind::GuardOverwritten), 1u);
    EXPECT_FALSE(first.clean());
    // Called for its side effect: a report checks live guards and records faults. Neither a second
    // report nor the free may count the same damage again.
    engine.report();
    EXPECT_EQ(faults(FaultKind::GuardOverwritten), 1u);
    EngFreeMem(block);
    EXPECT_EQ(faults(FaultKind::GuardOverwritten), 1u);
}

TEST_F(PoolTest, DoubleFreeStrayAndNullPointersAreFaults) {
    auto* block = static_cast<uint8_t*>(EngAllocMem(0, 32, kDriverPoolTag));
    auto* other = static_cast<uint8_t*>(EngAllocMem(0, 32, kDriverPoolTag));
    EngFreeMem(block);
    EngFreeMem(block);
    EXPECT_EQ(faults(FaultKind::DoubleFree), 1u);
    // A pointer into a live block is reported with its distance from the start and releases
    // nothing.
    EngFreeMem(other + 4);
    EXPECT_EQ(faults(FaultKind::UnknownPointer), 1u);
    EXPECT_NE(engine.faults().all().back().detail.find("4 bytes into"), std::string::npos);
    // Null counts as an unknown pointer here, unlike with the C library's free.
    EngFreeMem(nullptr);
    EXPECT_EQ(faults(FaultKind::UnknownPointer), 2u);
    // The stray free did not release the block it pointed into.
    EXPECT_NE(engine.pool().find(other), nullptr);
    EngFreeMem(other);
    EXPECT_EQ(engine.pool().stats().liveBlocks, 0u);
}

TEST_F(PoolTest, LeakReportListsEachBlockAndTheCounters) {
    void* a = EngAllocMem(0, 10, kDriverPoolTag);
    void* b = EngAllocMem(0, 200, kDriverPoolTag);
    void* c = EngAllocMem(0, 3000, kDriverPoolTag);
    EngFreeMem(b);
    const Pool::Stats& stats = engine.pool().stats();
    EXPECT_EQ(stats.allocations, 3u);
    EXPECT_EQ(stats.liveBlocks, 2u);
    // Only requested bytes count, not guards: 10 + 3000 = 3010 live, and 3210 at the peak before b
    // was freed.
    EXPECT_EQ(stats.liveBytes, 3010u);
    EXPECT_EQ(stats.peakBytes, 3210u);
    EXPECT_EQ(stats.peakBlocks, 3u);

    Report report = engine.report();
    EXPECT_FALSE(report.clean());
    ASSERT_EQ(report.leakedBlocks.size(), 2u);
    // Sequence numbers start at 1 in each engine and follow allocation order, so freeing the
    // second block leaves 1 and 3.
    EXPECT_EQ(report.leakedBlocks[0].sequence, 1u);
    EXPECT_EQ(report.leakedBlocks[0].bytes, 10u);
    EXPECT_EQ(report.leakedBlocks[1].sequence, 3u);
    EXPECT_EQ(report.leakedBlocks[1].bytes, 3000u);
    EXPECT_EQ(report.leakedBytes, 3010u);
    const std::string text = report.text();
    EXPECT_NE(text.find("leaked pool blocks: 2, 3010 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("#3 3000 bytes"), std::string::npos) << text;

    EngFreeMem(a);
    EngFreeMem(c);
    EXPECT_TRUE(engine.report().clean());
}

TEST_F(PoolTest, FailNthCountsFromArming) {
    void* before = EngAllocMem(0, 4, kDriverPoolTag);
    // The allocation made before arming does not count, so the third one in the loop fails.
    engine.pool().failures().failNth(3);
    std::vector<void*> got;
    for (int i = 0; i < 5; ++i)
        got.push_back(EngAllocMem(0, 4, kDriverPoolTag));
    EXPECT_NE(got[0], nullptr);
    EXPECT_NE(got[1], nullptr);
    EXPECT_EQ(got[2], nullptr);
    EXPECT_NE(got[3], nullptr); // once only
    EXPECT_NE(got[4], nullptr);
    EXPECT_EQ(engine.pool().stats().failed, 1u);
    // One earlier block plus four successes; the failed request is counted apart.
    EXPECT_EQ(engine.pool().stats().allocations, 5u);
    for (void* p : got)
        if (p) EngFreeMem(p);
    EngFreeMem(before);
    EXPECT_TRUE(engine.report().clean());
}

TEST_F(PoolTest, SeededProbabilityRepeatsItsPattern) {
    auto pattern = [](uint64_t seed, double p) {
        // A new engine for each run, so no state carries over; the nested scope hands the thread
        // back to the fixture's engine on return.
        Gre other;
        Gre::Scope scope(other);
        other.pool().failures().failWithProbability(p, seed);
        std::vector<bool> failed;
        for (int i = 0; i < 64; ++i) {
            void* block = EngAllocMem(0, 16, kDriverPoolTag);
            failed.push_back(block == nullptr);
            if (block) EngFreeMem(block);
        }
        return failed;
    };
    const auto a = pattern(7, 0.3), b = pattern(7, 0.3), c = pattern(8, 0.3);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    const auto failures = std::count(a.begin(), a.end(), true);
    // About 19 of 64 are expected at 0.3. The bounds are loose, and the fixed seed keeps the
    // outcome repeatable.
    EXPECT_GT(failures, 5);
    EXPECT_LT(failures, 40);
    const auto never = pattern(1, 0.0);
    EXPECT_EQ(std::count(never.begin(), never.end(), true), 0);
    const auto always = pattern(1, 1.0);
    EXPECT_EQ(std::count(always.begin(), always.end(), true), 64);
}

TEST_F(PoolTest, OversizedRequestFailsInsteadOfExhaustingTheHost) {
    // A refused size counts as a failed allocation, not as a driver fault.
    EXPECT_EQ(EngAllocMem(0, 0xFFFFFFFFu, kDriverPoolTag), nullptr);
    EXPECT_EQ(engine.pool().stats().failed, 1u);
    EXPECT_EQ(faultCount(), 0u);
}

// Uses plain TEST because the fixture would already have made an engine current, and the first
// check needs none.
TEST(EngineScope, NestedScopesRestoreAndNoEngineAborts) {
    EXPECT_EQ(Gre::current(), nullptr);
    Gre outer, inner;
    {
        Gre::Scope a(outer);
        {
            Gre::Scope b(inner);
            EXPECT_EQ(Gre::current(), &inner);
            EngFreeMem(EngAllocMem(0, 1, kDriverPoolTag));
        }
        EXPECT_EQ(Gre::current(), &outer);
    }
    EXPECT_EQ(Gre::current(), nullptr);
    EXPECT_EQ(inner.pool().stats().allocations, 1u);
    EXPECT_EQ(outer.pool().stats().allocations, 0u);
    // The call runs in a child process, so its abort leaves this one alive; the message must name
    // the function called.
    EXPECT_DEATH(EngAllocMem(0, 1, kDriverPoolTag), "EngAllocMem");
}

} // namespace
} // namespace hlv::gre::test
