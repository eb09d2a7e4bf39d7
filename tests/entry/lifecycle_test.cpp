// The surface lifecycle on the simulated notebook: DrvEnableSurface on every chip configuration,
// the failure sweep over every allocation, miniport request and engine service of the enable
// path, DrvAssertMode both ways, DrvResetPDEV and DrvOffset.
#include "ddi/hlvioctl.h"
#include "host/ddraw/heap.h"
#include "host/gre/surface.h"
#include "host/machine/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

using hlv::chip::RegFile;
using hlv::chip::TraceEntry;
using hlv::chip::TraceSpace;
using hlv::machine::Machine;
using hlv::machine::MachineConfig;

// Arguments run chip index, revision, width, height, bits per pixel, so config(6, 17, 800, 600,
// 16) is chip index 6 at revision 17 in 800x600 at 16 bits. All five are unsigned, so a swapped
// pair still compiles. Tests that need more change the returned value before they build a Machine
// from it.
MachineConfig config(unsigned chipIndex, unsigned revision, unsigned w, unsigned h, unsigned bpp) {
    return MachineConfig::notebook().withChip(chipIndex, revision).withMode(w, h, bpp);
}

// Builds the label for SCOPED_TRACE, ending for example in "(index 6) rev 17, 640x480x8", so that
// a failure inside the nested loops names its configuration.
std::string describe(const MachineConfig& c) {
    return std::string(hlv::machine::chipModelName(c.chipIndex)) + " (index " +
           std::to_string(c.chipIndex) + ") rev " + std::to_string(c.revision) + ", " +
           std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
           std::to_string(c.bitsPerPixel);
}

// A macro rather than a function, so that a failure is reported at the line of the test. The
// argument is expanded twice and evaluated again on failure: pass a stored report, not a call such
// as m.shutdown(), which would then run a second time.
#define EXPECT_CLEAN(report) EXPECT_TRUE((report).clean()) << (report).text()

// Returns null while no mode is set. Otherwise the result points into the miniport's own mode
// list, so it is borrowed and must not be used after the machine is gone.
const VIDEO_MODE_INFORMATION* currentMode(Machine& m) {
    auto index = m.miniport().currentMode();
    return index ? &m.miniport().modes().at(*index) : nullptr;
}

// Counts the traced reads of one GR register. Writes and other register spaces are left out. The
// trace holds nothing from before setTracing(true), so tracing has to be on before the accesses
// that a test wants counted.
size_t grReads(const Machine& m, uint8_t index) {
    size_t n = 0;
    // The cast is there only to call chip() on a const machine; the loop just reads the trace. The
    // comparison below adds 1 for a match and 0 otherwise.
    for (const TraceEntry& e : const_cast<Machine&>(m).chip().trace())
        n += e.space == TraceSpace::GR && !e.write && e.index == index;
    return n;
}

// --- DrvEnableSurface on every chip ------------------------------------------------------------

TEST(EnableSurface, EveryChipInSeveralModes) {
    // The revision matters for index 6: the engine limits checked below differ between revisions
    // 16 and 17 at 24 bits per pixel, which is why that index is listed twice.
    struct Chip {
        unsigned index, revision;
    };
    const Chip chips[] = {{2, 0}, {4, 0}, {5, 0}, {6, 16}, {6, 17},
                          {7, 0}, {8, 0}, {9, 0}, {0, 0},  {10, 0}};
    // doubleX and doubleY are the results expected in the PDEV, not inputs: the mode is requested
    // by size and depth alone. At 320x200, 8 bits doubles both directions while 16 bits doubles
    // only the lines.
    struct Mode {
        unsigned w, h, bpp;
        bool doubleX, doubleY;
    };
    const Mode modes[] = {{320, 200, 8, true, true},    {320, 200, 16, false, true},
                          {320, 240, 8, false, true},   {400, 300, 16, false, true},
                          {512, 384, 8, false, false},  {640, 480, 8, false, false},
                          {800, 600, 16, false, false}, {1024, 768, 24, false, false}};
    // Each chip is paired with each mode, 10 times 8 or 80 boots, and each gets a fresh Machine so
    // that no register or count carries over.
    for (const Chip& chip : chips) {
        for (const Mode& mode : modes) {
            MachineConfig cfg = config(chip.index, chip.revision, mode.w, mode.h, mode.bpp);
            SCOPED_TRACE(describe(cfg));
            Machine m(cfg);
            // Switched on before the boot, because the checks on locked accesses and on GR86 reads
            // further down look at what the boot itself did.
            m.chip().setTracing(true);
            ASSERT_TRUE(m.boot()) << m.lastError();
            const PDEV* p = m.pdev();
            const hlv::miniport::MemoryMap& map = m.miniport().memoryMap();
            const VIDEO_MODE_INFORMATION* vmi = currentMode(m);
            // An assertion that ends the test, since vmi is dereferenced right below.
            ASSERT_NE(vmi, nullptr);

            // Mapped memory and registers.
            EXPECT_EQ(p->pjVram, m.chip().vramBase());
            EXPECT_EQ(p->cjVideoMemory, map.videoRamLength);
            EXPECT_EQ(p->pjMmio, m.chip().registerBlock());
            EXPECT_EQ(p->pjIoAlias, m.chip().portAlias());
            EXPECT_EQ(p->lDelta, LONG(vmi->ScreenStride));
            EXPECT_EQ(p->cxVram, LONG(vmi->VideoMemoryBitmapWidth));
            // The number of whole lines that fit in front of the 2048-byte scratch area; the
            // division drops a partial line. With 2 MB and a bitmap 1024 pixels wide at 16 bits
            // this is (2097152 - 2048) / 2048 = 1023 lines.
            EXPECT_EQ(p->cyVram, LONG((map.videoRamLength - 2048) /
                                      (p->cjPixel * vmi->VideoMemoryBitmapWidth)));
            // The scratch area is the last 2048 bytes of the mapped memory, the same bytes that
            // the line count above leaves out, so no bitmap line can overlap it.
            EXPECT_EQ(p->pjScratch, p->pjVram + map.videoRamLength - 2048);

            // Every chip family finds the same pointer image, each its own way.
            EXPECT_EQ(p->pjPointerImage, m.miniport().pointerImage());
            // Chip indexes 6 to 9 get the pointer image through a miniport request and the flag
            // records that. For the others the flag must stay clear, although the address has to
            // come out the same.
            EXPECT_EQ(p->bPointerByMiniport, chip.index >= 6 && chip.index <= 9);
            EXPECT_NE(p->pjPointerSave, nullptr);
            EXPECT_EQ(p->bDoubleX, mode.doubleX);
            EXPECT_EQ(p->bDoubleY, mode.doubleY);

            // Engine routines and their thresholds.
            EXPECT_NE(p->pfnSolidFill, nullptr);
            EXPECT_NE(p->pfnMonoExpand, nullptr);
            EXPECT_NE(p->pfnHostToScreen, nullptr);
            EXPECT_NE(p->pfnScreenCopy, nullptr);
            // Three-byte pixels are expected in the engine from revision 17 of chip index 6 on. In
            // 1024x768 at 24 bits, revision 17 must give the limits 3 and 0, while revision 16 and
            // the other chips must give 2 and 3.
            bool rgbEngine = chip.index == 6 && chip.revision >= 17 && mode.bpp == 24;
            EXPECT_EQ(p->cjMaxBltPixel, rgbEngine ? 3u : 2u);
            EXPECT_EQ(p->cjTextPuntPixel, rgbEngine ? 0u : 3u);

            // Surfaces and buffers.
            EXPECT_TRUE(p->bHwOwned);
            EXPECT_TRUE(p->bRecheck);
            EXPECT_NE(p->hsemHw, nullptr);
            EXPECT_NE(p->pvHostBuffer, nullptr);
            EXPECT_EQ(p->hsurfPrimary, m.primary());
            const SURFREC* sr = p->psurfrecScreen;
            ASSERT_NE(sr, nullptr);
            EXPECT_EQ(sr->iLocation, ULONG(LOC_VIDEO));
            EXPECT_EQ(sr->cx, LONG(mode.w));
            EXPECT_EQ(sr->cy, LONG(mode.h));
            EXPECT_EQ(sr->ppdev, p);
            // The screen record and the PDEV must share one block, not hold equal copies:
            // DrvOffset is checked through pvmbScreen, and a separate copy in the record would
            // miss the move.
            ASSERT_EQ(sr->pvmb, p->pvmbScreen);
            EXPECT_EQ(sr->pvmb->x, 0);
            EXPECT_EQ(sr->pvmb->y, 0);
            EXPECT_EQ(sr->pvmb->cx, LONG(mode.w));
            EXPECT_EQ(sr->pvmb->cy, LONG(mode.h));
            EXPECT_EQ(sr->pvmb->pjBits, p->pjVram);
            hlv::gre::Surface* primary = m.engine().surfaces().find(m.primary());
            ASSERT_NE(primary, nullptr);
            EXPECT_EQ(primary->hooks(), 0x1439u);
            // The engine's surface carries the driver's SURFREC as its dhsurf. That is how a
            // driver entry gets from a surface back to its own record, and the mode change test
            // below relies on the same cast.
            EXPECT_EQ(primary->obj()->dhsurf, reinterpret_cast<DHSURF>(p->psurfrecScreen));
            // Both aliases describe the whole screen with the same bits, stride and format. They
            // still have to be two separate objects, which the comparison after the loop checks.
            for (const SURFOBJ* alias : {p->psoFbAlias, p->psoFbAlias2}) {
                ASSERT_NE(alias, nullptr);
                EXPECT_EQ(alias->sizlBitmap.cx, LONG(mode.w));
                EXPECT_EQ(alias->sizlBitmap.cy, LONG(mode.h));
                EXPECT_EQ(alias->pvScan0, p->pjVram);
                EXPECT_EQ(alias->lDelta, p->lDelta);
                EXPECT_EQ(alias->iBitmapFormat, p->iBitmapFormat);
                EXPECT_EQ(alias->iType, STYPE_BITMAP);
            }
            EXPECT_NE(p->psoFbAlias, p->psoFbAlias2);

            // Enable-time registers: extended registers unlocked before every use.
            EXPECT_EQ(m.chip().reg(RegFile::GR, 0x11), 0xC0);
            // Expects GR85 to be written for chip indexes 2 to 4 and left untouched for the rest.
            // In the table above that means indexes 2 and 4 write it, while 0 and 5 to 10 must
            // not.
            EXPECT_EQ(m.chip().registerWrites(RegFile::GR, 0x85).empty(),
                      chip.index < 2 || chip.index > 4);
            EXPECT_FALSE(m.chip().registerWrites(RegFile::SR, 0x08).empty());
            for (const TraceEntry& e : m.chip().trace())
                EXPECT_FALSE(e.locked) << "locked access, register index " << e.index;
            // GR86 is read at enable and again at the mode set.
            EXPECT_EQ(grReads(m, 0x86), 2u);

            // The shutdown is part of the test: its report must be clean for each chip and mode,
            // so a resource taken on a path that one family alone uses shows up here.
            auto report = m.shutdown();
            EXPECT_CLEAN(report);
        }
    }
}

TEST(EnableSurface, MiniportCanSuppressTheModeSetReadOfGR86) {
    for (unsigned chip : {2u, 5u, 6u, 10u}) {
        MachineConfig cfg = config(chip, 17, 640, 480, 8);
        // Set before the Machine is built from cfg. A count of 2 below means a read at enable plus
        // one at the mode set; a count of 1 means that the second was left out.
        cfg.miniport.skipGR86 = true;
        SCOPED_TRACE(describe(cfg));
        Machine m(cfg);
        m.chip().setTracing(true);
        ASSERT_TRUE(m.boot()) << m.lastError();
        // Chips from CHIP_C on ask the miniport; the others always read it.
        EXPECT_EQ(grReads(m, 0x86), chip == 5 || chip == 6 ? 1u : 2u);
        auto report = m.shutdown();
        EXPECT_CLEAN(report);
    }
}

// Each of the three flags is tried alone, so any one of them must be enough to leave the pointer
// image unset.
TEST(EnableSurface, ModeAttributeLeavesThePointerImageAlone) {
    for (uint32_t flag : {0x200000u, 0x400000u, 0x800000u}) {
        for (unsigned chip : {2u, 5u, 6u, 9u, 10u}) {
            MachineConfig cfg = config(chip, 17, 640, 480, 8);
            cfg.miniport.driverSpecificFlags = flag;
            SCOPED_TRACE(describe(cfg) + " flags " + std::to_string(flag));
            Machine m(cfg);
            ASSERT_TRUE(m.boot()) << m.lastError();
            EXPECT_EQ(m.pdev()->pjPointerImage, nullptr);
            EXPECT_FALSE(m.pdev()->bPointerByMiniport);
            // A null pointer image could also come from a request that failed. The zero count
            // shows that the request was not made at all.
            EXPECT_EQ(m.miniport().count(IOCTL_HLV_POINTER_MEMORY), 0u);
            auto report = m.shutdown();
            EXPECT_CLEAN(report);
        }
    }
}

TEST(EnableSurface, FailedPointerMemoryRequestIsNotUnmapped) {
    // These are the chip indexes that ask the miniport for pointer memory. The boot must survive
    // the failed request and go on without a pointer image.
    for (unsigned chip : {6u, 7u, 8u, 9u}) {
        MachineConfig cfg = config(chip, 17, 800, 600, 16);
        SCOPED_TRACE(describe(cfg));
        Machine m(cfg);
        m.miniport().failNth(IOCTL_HLV_POINTER_MEMORY);
        ASSERT_TRUE(m.boot()) << m.lastError();
        EXPECT_FALSE(m.pdev()->bPointerByMiniport);
        EXPECT_EQ(m.pdev()->pjPointerImage, nullptr);
        // The surface is disabled by hand so that the unmap count can be read before the full
        // shutdown. A driver that took the failed mapping for a real one would unmap twice here.
        m.disableSurface();
        // Only the frame buffer goes back.
        EXPECT_EQ(m.miniport().count(IOCTL_VIDEO_UNMAP_VIDEO_MEMORY), 1u);
        auto report = m.shutdown();
        EXPECT_CLEAN(report);
    }
}

TEST(EnableSurface, BrokenModeListsFromTheMiniportBootNothing) {
    using hlv::miniport::FaultyReply;
    // For each broken reply both ways into the mode list must fail, the mode query and the
    // creation of the device, and neither may go as far as setting a mode.
    for (FaultyReply reply :
         {FaultyReply::HugeModeCount, FaultyReply::ShortModeEntries, FaultyReply::NoModes}) {
        SCOPED_TRACE(int(reply));
        Machine m(config(6, 17, 800, 600, 16));
        m.miniport().setFaultyReply(reply);
        EXPECT_FALSE(m.getModes());
        EXPECT_FALSE(m.enablePDEV());
        EXPECT_EQ(m.miniport().count(IOCTL_VIDEO_SET_CURRENT_MODE), 0u);
        auto report = m.shutdown();
        EXPECT_CLEAN(report);
    }
    // Entries longer than the standard record are fine.
    MachineConfig cfg = config(5, 0, 800, 600, 16);
    // Larger than VIDEO_MODE_INFORMATION, so the list has to be walked by the entry size that the
    // miniport reports. Stepping by the size of the structure would misread the list from the
    // second entry on.
    cfg.miniport.modeEntryBytes = 128;
    Machine m(cfg);
    ASSERT_TRUE(m.boot()) << m.lastError();
    EXPECT_EQ(m.pdev()->cxVisible, 800);
    // The modes offered must be as many as the miniport's graphics modes of at most 24 bits. The
    // count is taken from the miniport's list here, so the test holds when that list changes.
    EXPECT_EQ(m.modes().size(),
              size_t(std::count_if(m.miniport().modes().begin(), m.miniport().modes().end(),
                                   [](const VIDEO_MODE_INFORMATION& v) {
                                       return (v.AttributeFlags & VIDEO_MODE_GRAPHICS) != 0 &&
                                              v.BitsPerPlane <= 24;
                                   })));
    auto report = m.shutdown();
    EXPECT_CLEAN(report);
}

// Forwards to the machine's miniport and edits one reply on the way back.
class EditedReplies final : public hlv::gre::IoctlTarget {
  public:
    // Puts this object in the miniport's place for the machine's driver handle. attachment_ is
    // declared last, so it is made once the other members are ready and destroyed before them. The
    // object keeps a reference to the machine and must not outlive it.
    EditedReplies(Machine& m, DWORD code, std::function<void(void*)> edit)
        : m_(m), code_(code), edit_(std::move(edit)),
          attachment_(m.engine().ioctl().attach(m.driverHandle(), *this)) {}
    // The real miniport runs first, so its state and counts are those of a normal request. The
    // edit touches the output buffer only when the call succeeded and the code matches; an error
    // goes back unchanged.
    DWORD call(DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
               DWORD* bytesReturned) override {
        DWORD r = m_.miniport().call(code, in, inBytes, out, outBytes, bytesReturned);
        if (r == 0 && code == code_) edit_(out);
        return r;
    }

  private:
    Machine& m_;
    DWORD code_;
    std::function<void(void*)> edit_;
    hlv::gre::IoctlRouter::Attachment attachment_;
};

TEST(EnableSurface, MemoryLayoutThatCannotHoldTheScratchAreaIsRefused) {
    struct Case {
        const char* name;
        DWORD code;
        std::function<void(void*)> edit;
    };
    // Both values would break the computation of the line count. A bitmap width of 0 makes the
    // divisor 0, and a length of 2047 is one byte less than the scratch area, so the unsigned
    // subtraction of 2048 would wrap to a huge size.
    const Case cases[] = {
        {"no bitmap width", IOCTL_VIDEO_QUERY_CURRENT_MODE,
         [](void* out) { static_cast<VIDEO_MODE_INFORMATION*>(out)->VideoMemoryBitmapWidth = 0; }},
        {"less memory than the scratch area", IOCTL_VIDEO_MAP_VIDEO_MEMORY,
         [](void* out) { static_cast<VIDEO_MEMORY_INFORMATION*>(out)->VideoRamLength = 2047; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(config(6, 17, 640, 480, 8));
        // Declared after the machine, so it is destroyed first, and in place before the boot,
        // whose requests it edits.
        EditedReplies edited(m, c.code, c.edit);
        EXPECT_FALSE(m.boot());
        auto report = m.shutdown();
        EXPECT_CLEAN(report);
    }
}

// --- Failure sweep -----------------------------------------------------------------------------

// One way to make one operation of the enable path fail.
struct Injection {
    // arm runs on a new machine just before its boot. It has to hold its own copies of what it
    // needs, because it is called later than it is made.
    std::string name;
    std::function<void(Machine&)> arm;
};

// Boots with the failure armed. A boot that fails must leave nothing behind once the device
// record is gone, and the same machine must then come up normally. Returns whether the injected
// operation was reached (a failure was injected) and whether the boot survived it.
struct Outcome {
    // The two flags are independent: a failure can be reached and survived, and a boot with
    // injected false ran without the failure, which tells a sweep that it has gone past the last
    // use.
    bool injected = false;
    bool booted = false;
};

// injectedBefore is the count of a machine on which nothing has failed yet; the callers pass 0
// because the machine is made in here. injectedCount picks which counters are read, those of the
// engine or that of the miniport.
Outcome bootWith(const MachineConfig& cfg, const Injection& inj, uint64_t injectedBefore,
                 std::function<uint64_t(Machine&)> injectedCount) {
    Outcome o;
    Machine m(cfg);
    inj.arm(m);
    o.booted = m.boot();
    // Read straight after the first boot, before the failures are cleared and before the second
    // boot adds requests of its own.
    o.injected = injectedCount(m) > injectedBefore;
    // After a failed boot the device record may still exist. It is removed first, and only then
    // must the report be clean, with the machine still alive for the second try.
    if (!o.booted) {
        m.disablePDEV();
        auto r = m.report();
        EXPECT_CLEAN(r);
    }
    // An armed failure that the first boot did not reach would otherwise strike in the second boot
    // or in the shutdown. Each injector that a sweep can arm has to be cleared here.
    m.engine().pool().failures().clear();
    m.engine().surfaces().bitmapFailures().clear();
    m.engine().surfaces().deviceSurfaceFailures().clear();
    m.engine().surfaces().associateFailures().clear();
    m.engine().surfaces().lockFailures().clear();
    m.engine().palettes().createFailures().clear();
    m.engine().semaphores().createFailures().clear();
    m.miniport().clearFailures();
    // A machine whose first boot survived is already running, so only a failed one is booted
    // again. This shows that the failure left no state that blocks a normal start.
    if (!o.booted) {
        EXPECT_TRUE(m.boot()) << "normal boot after the failure: " << m.lastError();
    }
    auto r = m.shutdown();
    EXPECT_CLEAN(r);
    return o;
}

// Adds up the seven injectors used by the sweep. One missing from the sum would look as if it had
// never been reached: the sweep would stop at its first step and fail the check for at least one
// failure.
uint64_t engineInjected(Machine& m) {
    hlv::gre::Gre& e = m.engine();
    return e.pool().failures().injected() + e.surfaces().bitmapFailures().injected() +
           e.surfaces().deviceSurfaceFailures().injected() +
           e.surfaces().associateFailures().injected() + e.surfaces().lockFailures().injected() +
           e.palettes().createFailures().injected() + e.semaphores().createFailures().injected();
}

// Both revisions of chip index 6 and one configuration each for indexes 2, 5 and 10, so that the
// sweeps cover chips that ask the miniport for pointer memory and chips that do not.
const MachineConfig kSweepConfigs[] = {
    config(6, 17, 640, 480, 8), config(6, 16, 1024, 768, 24), config(2, 0, 800, 600, 16),
    config(5, 0, 640, 480, 8),  config(10, 0, 800, 600, 8),
};

using Injector = hlv::gre::FailureInjector;

// This and the six functions after it give the injectors one common signature, so that the service
// table can hold them as plain function pointers and apply them to a machine that does not exist
// yet.
Injector& poolFailures(Machine& m) {
    return m.engine().pool().failures();
}
Injector& bitmapFailures(Machine& m) {
    return m.engine().surfaces().bitmapFailures();
}
Injector& deviceSurfaceFailures(Machine& m) {
    return m.engine().surfaces().deviceSurfaceFailures();
}
Injector& associateFailures(Machine& m) {
    return m.engine().surfaces().associateFailures();
}
Injector& lockFailures(Machine& m) {
    return m.engine().surfaces().lockFailures();
}
Injector& paletteFailures(Machine& m) {
    return m.engine().palettes().createFailures();
}
Injector& semaphoreFailures(Machine& m) {
    return m.engine().semaphores().createFailures();
}

// For each service the first use is made to fail, then the second, and so on until the boot no
// longer reaches the chosen use. If a boot made three palettes, n = 1 to 3 would have to fail and
// n = 4 would boot and end the loop.
TEST(FailureSweep, EveryEngineServiceFailureFailsTheBootCleanly) {
    struct Service {
        const char* name;
        Injector& (*injector)(Machine&);
    };
    const Service services[] = {
        {"allocation", poolFailures},
        {"bitmap", bitmapFailures},
        {"device surface", deviceSurfaceFailures},
        {"association", associateFailures},
        {"lock", lockFailures},
        {"palette", paletteFailures},
        {"semaphore", semaphoreFailures},
    };
    for (const MachineConfig& cfg : kSweepConfigs) {
        for (const Service& service : services) {
            unsigned failures = 0;
            for (uint64_t n = 1;; n++) {
                SCOPED_TRACE(describe(cfg) + ": " + service.name + " " + std::to_string(n));
                // Copied to a local so that the lambda captures the function pointer and n by
                // value and holds no reference into the loops.
                auto* injector = service.injector;
                Injection inj{service.name, [injector, n](Machine& m) { injector(m).failNth(n); }};
                Outcome o = bootWith(cfg, inj, 0, engineInjected);
                // The chosen use was not reached, so nothing failed and the boot has to succeed.
                // This is the normal end of the sweep for one service.
                if (!o.injected) {
                    EXPECT_TRUE(o.booted);
                    break;
                }
                // Nothing the enable path asks of the engine is optional.
                EXPECT_FALSE(o.booted);
                failures++;
                // Stops the loop, which has no bound of its own, if the failure is still being
                // reached at the hundredth use.
                ASSERT_LT(n, 100u);
            }
            // Without this a service that the boot never uses, or an injector that is not wired
            // up, would pass with nothing checked.
            EXPECT_GT(failures, 0u) << describe(cfg) << ": " << service.name;
        }
    }
}

// A reference boot records the requests in order; then one boot per recorded request fails just
// that one. The result has to match the survivable rule in both directions, so a request that
// becomes optional is noticed as well as one that becomes fatal.
TEST(FailureSweep, EveryMiniportRequestOfTheBootFailedInTurn) {
    // Requests whose failure the enable path survives (the chip information asked again at mode
    // set, pointer memory, and the output configuration, whose result the enable ignores); every
    // other one fails the boot, the first chip information request included.
    auto survivable = [](DWORD code, uint64_t nth) {
        // The first chip information request is fatal and later ones are not, hence the test on
        // nth. The display requests are matched as a range of codes, both ends included.
        return (code == IOCTL_HLV_CHIP_INFO && nth > 1) || code == IOCTL_HLV_POINTER_MEMORY ||
               (code >= IOCTL_HLV_DISPLAY_FIRST && code <= IOCTL_HLV_DISPLAY_LAST);
    };
    for (const MachineConfig& cfg : kSweepConfigs) {
        std::vector<DWORD> codes;
        {
            // The reference machine lives only in this block, and the codes are copied out before
            // it is destroyed.
            Machine ref(cfg);
            ASSERT_TRUE(ref.boot()) << ref.lastError();
            for (const auto& r : ref.miniport().requests())
                codes.push_back(r.code);
        }
        ASSERT_FALSE(codes.empty());
        std::map<DWORD, uint64_t> seen;
        for (DWORD code : codes) {
            // Requests are named by code and occurrence, as failNth takes them: the sequence A, B,
            // A becomes A #1, B #1, A #2. A code not seen before starts from 0 in the map.
            uint64_t nth = ++seen[code];
            SCOPED_TRACE(describe(cfg) + ": request 0x" +
                         (std::ostringstream() << std::hex << code).str() + " #" +
                         std::to_string(nth));
            Injection inj{"request", [code, nth](Machine& m) { m.miniport().failNth(code, nth); }};
            Outcome o =
                bootWith(cfg, inj, 0, [](Machine& m) { return m.miniport().injectedFailures(); });
            // Up to the failing request the boot must behave like the reference boot, so the
            // chosen occurrence has to be reached each time.
            EXPECT_TRUE(o.injected);
            EXPECT_EQ(o.booted, survivable(code, nth));
        }
    }
}

TEST(FailureSweep, SurvivableRequestFailuresDegradeAsDocumented) {
    // Without the chip information at mode set the GR86 read is made, and nothing else changes.
    Machine m(config(6, 17, 800, 600, 16));
    // The second request is the one at the mode set. Chip code and revision were already stored
    // from the first, which is why they are expected unchanged below.
    m.miniport().failNth(IOCTL_HLV_CHIP_INFO, 2);
    ASSERT_TRUE(m.boot()) << m.lastError();
    EXPECT_EQ(m.miniport().injectedFailures(), 1u);
    EXPECT_EQ(m.pdev()->ulChipCode, ULONG(CHIP_D));
    EXPECT_EQ(m.pdev()->ulChipRevision, 17u);
    EXPECT_TRUE(m.pdev()->bPointerByMiniport);
    EXPECT_EQ(m.pdev()->pjPointerImage, m.miniport().pointerImage());
    auto report = m.shutdown();
    EXPECT_CLEAN(report);
}

// --- DrvAssertMode -----------------------------------------------------------------------------

TEST(AssertMode, LeaveAndReenterTheModeOnEveryChipFamily) {
    for (unsigned chip : {2u, 5u, 6u, 9u, 10u}) {
        MachineConfig cfg = config(chip, 17, 800, 600, 8);
        SCOPED_TRACE(describe(cfg));
        Machine m(cfg);
        ASSERT_TRUE(m.boot()) << m.lastError();
        PDEV* p = m.pdev();
        const ULONG modeIndex = p->ulModeIndex;
        // The boot has set the mode already, so the counts in the loop are compared relative to
        // this value.
        const size_t modeSets = m.miniport().count(IOCTL_VIDEO_SET_CURRENT_MODE);

        // The second round shows that coming back leaves a state from which the mode can be left
        // again. By then two resets and two further mode sets must have been counted.
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(m.assertMode(false)) << m.lastError();
            EXPECT_FALSE(p->bHwOwned);
            // The save buffer belongs to the active mode: it is gone after leaving and must exist
            // again after coming back.
            EXPECT_EQ(p->pjPointerSave, nullptr);
            EXPECT_FALSE(m.miniport().currentMode().has_value());
            EXPECT_EQ(m.miniport().count(IOCTL_VIDEO_RESET_DEVICE), size_t(round + 1));

            // Cleared by hand, because the boot leaves it TRUE. The TRUE expected below can then
            // only come from entering the mode again.
            p->bRecheck = FALSE;
            ASSERT_TRUE(m.assertMode(true)) << m.lastError();
            EXPECT_TRUE(p->bHwOwned);
            EXPECT_TRUE(p->bRecheck);
            EXPECT_NE(p->pjPointerSave, nullptr);
            EXPECT_EQ(m.miniport().currentMode(), std::optional<unsigned>(modeIndex));
            EXPECT_EQ(m.miniport().count(IOCTL_VIDEO_SET_CURRENT_MODE),
                      modeSets + size_t(round + 1));
            EXPECT_EQ(p->pjPointerImage, m.miniport().pointerImage());
        }
        // Pointer memory taken again at each mode set is still given back once per taking.
        auto report = m.shutdown();
        EXPECT_CLEAN(report);
    }
}

TEST(AssertMode, FailedResetKeepsTheMode) {
    Machine m(config(6, 17, 800, 600, 16));
    ASSERT_TRUE(m.boot()) << m.lastError();
    PDEV* p = m.pdev();
    // Kept to compare the address itself: after a refused reset the old buffer must still be in
    // place, neither released nor replaced.
    BYTE* save = p->pjPointerSave;
    m.miniport().failNth(IOCTL_VIDEO_RESET_DEVICE);
    EXPECT_FALSE(m.assertMode(false));
    EXPECT_TRUE(p->bHwOwned);
    EXPECT_EQ(p->pjPointerSave, save);
    EXPECT_TRUE(m.miniport().currentMode().has_value());
    auto report = m.shutdown();
    EXPECT_CLEAN(report);
}

TEST(AssertMode, ReenterAlwaysReportsSuccess) {
    // The mode set and the query of the current mode are failed in turn. In both cases the entry
    // must return success and mark the hardware as owned.
    for (DWORD code :
         {DWORD(IOCTL_VIDEO_SET_CURRENT_MODE), DWORD(IOCTL_VIDEO_QUERY_CURRENT_MODE)}) {
        Machine m(config(6, 17, 640, 480, 8));
        ASSERT_TRUE(m.boot()) << m.lastError();
        ASSERT_TRUE(m.assertMode(false));
        m.miniport().failNth(code);
        EXPECT_TRUE(m.assertMode(true));
        EXPECT_TRUE(m.pdev()->bHwOwned);
        auto report = m.shutdown();
        EXPECT_CLEAN(report);
    }
}

// The text mode that a full-screen session gets leaves the extended registers locked, as the
// BIOS does. Every way back into a graphics mode must unlock them before it reads or writes one:
// a locked read gives 0, so the pointer image would be taken at the wrong place.
TEST(AssertMode, NoPathBackReachesALockedRegister) {
    // FirstBoot is the base case. SwitchBack uses DrvAssertMode on the same device, while the
    // other two start a second device and then either complete the change or go back to the first.
    enum class Path { FirstBoot, SwitchBack, ModeChange, AbortedModeChange };
    const std::pair<Path, const char*> paths[] = {
        {Path::FirstBoot, "first boot"},
        {Path::SwitchBack, "switch away and back"},
        {Path::ModeChange, "mode change"},
        {Path::AbortedModeChange, "aborted mode change"},
    };
    for (unsigned chip : {2u, 5u, 6u, 10u}) {
        for (const auto& [path, name] : paths) {
            MachineConfig cfg = config(chip, 17, 800, 600, 16);
            SCOPED_TRACE(describe(cfg) + ", " + name);
            Machine m(cfg);
            m.chip().setTracing(true);
            ASSERT_TRUE(m.boot()) << m.lastError();
            switch (path) {
            case Path::FirstBoot:
                break;
            case Path::SwitchBack:
                ASSERT_TRUE(m.assertMode(false));
                // Checks the precondition of this path: if the registers were still unlocked here,
                // the way back would pass without unlocking anything.
                EXPECT_FALSE(m.chip().extendedUnlocked());
                ASSERT_TRUE(m.assertMode(true));
                break;
            case Path::ModeChange:
                ASSERT_TRUE(m.changeMode(hlv::machine::makeDevmode(640, 480, 8, 60)))
                    << m.lastError();
                break;
            case Path::AbortedModeChange:
                ASSERT_TRUE(m.beginModeChange(hlv::machine::makeDevmode(640, 480, 8, 60)))
                    << m.lastError();
                m.abortModeChange();
                break;
            }
            const auto& trace = m.chip().trace();
            const auto locked = std::find_if(trace.begin(), trace.end(),
                                             [](const TraceEntry& e) { return e.locked; });
            // The message dereferences the iterator, which is valid because the streamed part is
            // evaluated only when the check fails, and then locked is not the end.
            EXPECT_EQ(locked, trace.end()) << (locked->write ? "write" : "read") << " of index 0x"
                                           << std::hex << locked->index << " while locked";
            // Fetched after the switch on purpose: a completed mode change puts another device in
            // place, and a pointer taken before it could refer to the old one.
            PDEV* p = m.pdev();
            EXPECT_EQ(p->pjPointerImage, m.miniport().pointerImage());
            // Compares the driver's address with the offset that the chip derives from its
            // registers. A locked read during the way back would make the two differ.
            EXPECT_EQ(size_t(p->pjPointerImage - p->pjVram), m.chip().pointerImageOffset());
            auto report = m.shutdown();
            EXPECT_CLEAN(report);
        }
    }
}

// CHIP_B names its pointer block in the 8-bit GR85: with more than 4 MB the driver sets the top
// block the register can name instead of a value that wrapped to somewhere near the bottom.
TEST(EnableSurface, ChipBAboveFourMegabytes) {
    // Blocks are 16384 bytes. At 4 MB the top block is 255, which just fits. At 5 MB it would be
    // 319 or 0x13F, whose low byte 0x3F names a block ending at 1 MB. At 8 MB it would be 0x1FF,
    // whose low byte is 0xFF anyway, so 5 MB is the size that tells a limit from a wrap.
    for (size_t mb : {4u, 5u, 8u}) {
        MachineConfig cfg = config(2, 0, 1024, 768, 16);
        cfg.videoMemoryBytes = mb << 20;
        SCOPED_TRACE(describe(cfg) + ", " + std::to_string(mb) + " MB");
        Machine m(cfg);
        ASSERT_TRUE(m.boot()) << m.lastError();
        PDEV* p = m.pdev();
        EXPECT_EQ(m.chip().reg(RegFile::GR, 0x85), 0xFF);
        EXPECT_EQ(p->pjPointerImage, p->pjVram + 0xFF * 16384 + 0x3800);
        EXPECT_EQ(p->pjPointerImage, m.miniport().pointerImage());
        EXPECT_EQ(size_t(p->pjPointerImage - p->pjVram), m.chip().pointerImageOffset());
        // The memory that the driver uses ends where the pointer image starts: 255 * 16384 + 14336
        // = 4192256 bytes, which is 4 MB less 2048, for all three sizes.
        EXPECT_EQ(p->cjVideoMemory, 0xFFu * 16384 + 0x3800);
        auto report = m.shutdown();
        EXPECT_CLEAN(report);
    }
}

// --- DrvResetPDEV, DrvOffset -------------------------------------------------------------------

// An exclusive DirectDraw application keeps video memory in the new mode too: DrvResetPDEV moves
// every device bitmap of the new device out, and refuses when one cannot be moved.
TEST(ModeChange, ExclusiveResetPdevMovesTheNewDevicesBitmapsOut) {
    // Runs once with all moves succeeding and once with the second failing, to check the refusal
    // and the state it leaves behind.
    for (bool moveFails : {false, true}) {
        SCOPED_TRACE(moveFails ? "a move fails" : "every move succeeds");
        Machine m(config(7, 0, 1024, 768, 16));
        ASSERT_TRUE(m.boot()) << m.lastError();
        ASSERT_TRUE(m.beginModeChange(hlv::machine::makeDevmode(640, 480, 16, 60)))
            << m.lastError();
        hlv::machine::Device& next = *m.pendingDevice();
        PDEV* pn = next.pdev();

        // The new device's heap below its screen, as DirectDraw would describe it.
        VIDEOMEMORY entry{};
        entry.dwFlags = VIDMEM_ISRECTANGULAR;
        // The heap starts at the first line below the visible screen, as a byte offset from the
        // start of video memory: 480 times the stride here. The width is in bytes and the height
        // is the number of lines left.
        entry.fpStart = FLATPTR(pn->cyVisible) * FLATPTR(pn->lDelta);
        entry.dwWidth = DWORD(pn->cxVram) * pn->cjPixel;
        entry.dwHeight = DWORD(pn->cyVram - pn->cyVisible);
        auto heap = std::make_unique<hlv::ddraw::RectHeap>(entry, DWORD(pn->lDelta));
        // entry is a local of this loop pass, so the device must let go of it before the pass
        // ends; the cleanup below does that.
        pn->pvmDdHeap = &entry;

        auto create = m.entry<PFN_DrvCreateDeviceBitmap>(INDEX_DrvCreateDeviceBitmap);
        std::vector<HBITMAP> bitmaps;
        std::vector<SURFREC*> records;
        {
            // Entries called directly from the test run inside an Activate scope for the machine.
            Machine::Activate a(m);
            for (int i = 0; i < 2; ++i) {
                HBITMAP h = create(next.dhpdev, SIZEL{100, 50}, pn->iBitmapFormat);
                ASSERT_NE(h, nullptr);
                bitmaps.push_back(h);
                auto* rec = reinterpret_cast<SURFREC*>(
                    m.engine().surfaces().find(hlv::gre::toHsurf(h))->obj()->dhsurf);
                // The rest of the test depends on both bitmaps starting in video memory; one
                // already in system memory would count as moved without a move.
                ASSERT_EQ(rec->iLocation, ULONG(LOC_VIDEO));
                for (LONG y = 0; y < 50; ++y)
                    for (LONG x = 0; x < 200; ++x)
                        rec->pvmb->pjBits[y * pn->lDelta + x] = BYTE(i * 31 + x + 7 * y);
                records.push_back(rec);
            }
        }
        ASSERT_EQ(heap->blocks().size(), 2u);

        // The two devices start with opposite states, so the new one can only become exclusive
        // through the reset, and must stay as it was when the reset is refused.
        m.pdev()->bDdExclusive = TRUE;
        pn->bDdExclusive = FALSE;
        // Armed after both bitmaps exist, so it strikes the second bitmap made during the reset.
        // One move is then complete and the other bitmap has to stay in video memory.
        if (moveFails) m.engine().surfaces().bitmapFailures().failNth(2);
        EXPECT_EQ(m.resetPDEV(), !moveFails);
        EXPECT_EQ(bool(pn->bDdExclusive), !moveFails);
        const size_t inSystem =
            size_t(std::count_if(records.begin(), records.end(),
                                 [](SURFREC* r) { return r->iLocation == ULONG(LOC_SYSTEM); }));
        EXPECT_EQ(inSystem, moveFails ? 1u : 2u);
        // A moved bitmap must give its heap block back, so the blocks left match the bitmaps still
        // in video memory: 1 after the failure, otherwise 0.
        EXPECT_EQ(heap->blocks().size(), moveFails ? 1u : 0u);
        // Only moved bitmaps are compared, and the system copy is read with its own stride, so
        // lines must have been copied one by one between two layouts. In the failure case this
        // covers the one bitmap that did move.
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i]->iLocation != ULONG(LOC_SYSTEM)) continue;
            const SURFOBJ* so = records[i]->pso;
            for (LONG y = 0; y < 50; ++y)
                for (LONG x = 0; x < 200; ++x)
                    ASSERT_EQ(static_cast<const BYTE*>(so->pvScan0)[y * so->lDelta + x],
                              BYTE(int(i) * 31 + x + 7 * y))
                        << "bitmap " << i << " at byte " << x << ", line " << y;
        }

        {
            // The driver's record goes first, then the engine's surface. This happens while the
            // heap still exists, because after a failed move one bitmap still holds a block in it.
            Machine::Activate a(m);
            auto remove = m.entry<PFN_DrvDeleteDeviceBitmap>(INDEX_DrvDeleteDeviceBitmap);
            for (size_t i = 0; i < bitmaps.size(); ++i) {
                remove(reinterpret_cast<DHSURF>(records[i]));
                m.engine().surfaces().destroy(hlv::gre::toHsurf(bitmaps[i]));
            }
        }
        // The device's pointer is cleared before the heap and entry go away, and before the
        // pending device is torn down by the abort.
        pn->pvmDdHeap = nullptr;
        heap.reset();
        m.abortModeChange();
        auto report = m.shutdown();
        EXPECT_CLEAN(report);
    }
}

TEST(ModeChange, ResetPdevCarriesTheExclusiveStateToTheNewDevice) {
    for (BOOL exclusive : {FALSE, TRUE}) {
        SCOPED_TRACE(exclusive);
        Machine m(config(6, 17, 1024, 768, 16));
        ASSERT_TRUE(m.boot()) << m.lastError();
        ASSERT_TRUE(m.beginModeChange(hlv::machine::makeDevmode(800, 600, 8, 60))) << m.lastError();
        m.pdev()->bDdExclusive = exclusive;
        // Set to the opposite of the expected value, so that neither pass can succeed on a value
        // that was there already.
        m.pendingDevice()->pdev()->bDdExclusive = !exclusive;
        ASSERT_TRUE(m.resetPDEV()) << m.lastError();
        EXPECT_EQ(m.pendingDevice()->pdev()->bDdExclusive, exclusive);
        // From here m.pdev() is the new device: its width is 800, where the first one had 1024.
        m.finishModeChange();
        EXPECT_EQ(m.pdev()->cxVisible, 800);
        EXPECT_TRUE(m.pdev()->bHwOwned);
        auto report = m.shutdown();
        EXPECT_CLEAN(report);
    }
}

TEST(Offset, MovesOnlyTheScreenBlock) {
    Machine m(config(6, 17, 800, 600, 16));
    ASSERT_TRUE(m.boot()) << m.lastError();
    auto offset = m.entry<PFN_DrvOffset>(INDEX_DrvOffset);
    ASSERT_NE(offset, nullptr);
    PDEV* p = m.pdev();
    // A copy of the block, not a pointer, since the calls below change the block in place.
    VMBLOCK before = *p->pvmbScreen;
    // Started after the boot, so the trace covers the offset calls alone. It must still be empty
    // at the end: moving the origin is bookkeeping and touches no hardware.
    m.chip().setTracing(true);
    {
        Machine::Activate a(m);
        EXPECT_TRUE(offset(m.primarySurface(), 0, 0, 0));
        EXPECT_EQ(p->pvmbScreen->x, before.x);
        EXPECT_EQ(p->pvmbScreen->y, before.y);
        EXPECT_EQ(p->pvmbScreen->pjBits, before.pjBits);

        EXPECT_TRUE(offset(m.primarySurface(), 16, 8, 0));
        EXPECT_EQ(p->pvmbScreen->x, -16);
        EXPECT_EQ(p->pvmbScreen->y, -8);
        // The start of the bits moves back by 8 lines and 16 pixels of 2 bytes, so that the pixel
        // at 16,8 of the moved screen lands on the first byte of video memory.
        EXPECT_EQ(p->pvmbScreen->pjBits, p->pjVram - (8 * p->lDelta + 16 * 2));
        EXPECT_EQ(p->pvmbScreen->cx, before.cx);

        // The engine gives the origin itself, not a step: the same origin again changes
        // nothing, and 0,0 puts the screen back where it was.
        const VMBLOCK moved = *p->pvmbScreen;
        // If the origin were added as a step, this second call would give -32,-16 instead of
        // -16,-8.
        EXPECT_TRUE(offset(m.primarySurface(), 16, 8, 0));
        EXPECT_EQ(p->pvmbScreen->x, moved.x);
        EXPECT_EQ(p->pvmbScreen->y, moved.y);
        EXPECT_EQ(p->pvmbScreen->pjBits, moved.pjBits);
        EXPECT_TRUE(offset(m.primarySurface(), 0, 0, 0));
        EXPECT_EQ(p->pvmbScreen->x, before.x);
        EXPECT_EQ(p->pvmbScreen->y, before.y);
        EXPECT_EQ(p->pvmbScreen->pjBits, before.pjBits);
    }
    EXPECT_TRUE(m.chip().trace().empty());
    auto report = m.shutdown();
    EXPECT_CLEAN(report);
}

} // namespace
