// The graphics engine of one simulated machine: its pool, surfaces, palettes, semaphores,
// miniport channel, performance counter and the registry of the devices it has loaded.
//
// The driver calls the engine through plain C functions (ddi/eng.h). They reach the engine made
// current on this thread by a Gre::Scope; calling one with no current engine is a host error and
// aborts with a message naming the service.
//
// Typical use (the machine does this):
//     gre::Gre engine;
//     engine.perf().attach(clock);               // the machine's virtual clock
//     gre::Gre::Scope current(engine);           // Eng* calls on this thread reach `engine`
//     auto channel = engine.ioctl().attach(hDriver, miniport);
//     HDEV hdev = engine.devices().add();
//     DHPDEV dhpdev = DrvEnablePDEV(..., hdev, ..., hDriver);
//     engine.devices().bind(hdev, dhpdev);
//     DrvCompletePDEV(dhpdev, hdev);
//     HSURF primary = DrvEnableSurface(dhpdev);
//     ...
//     DrvDisableSurface(dhpdev);
//     DrvDisablePDEV(dhpdev);
//     engine.reclaimDevice(hdev);                // the surfaces the driver leaves to the engine
//     engine.devices().remove(hdev);
//     gre::Report report = engine.report();      // leaks and faults; clean() for tests
//
// Faults are the caller's contract violations the engine noticed (wrong pool tag, guard bytes
// overwritten, unknown or doubly freed pointers and handles, a surface deleted while locked, a
// semaphore released that is not held, ...). Each is logged with the service that saw it; the run
// goes on, and the report lists them.
#pragma once

#include "ddi/gdi.h"
#include "host/gre/ioctl.h"
#include "host/gre/palette.h"
#include "host/gre/perf.h"
#include "host/gre/pool.h"
#include "host/gre/sema.h"
#include "host/gre/surface.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace hlv::gre {

enum class FaultKind {
    WrongPoolTag,     // EngAllocMem with a tag other than the expected one
    GuardOverwritten, // bytes before or after a pool block or engine-owned bitmap changed
    UnknownPointer,   // EngFreeMem of a pointer the pool never handed out
    DoubleFree,       // EngFreeMem of a block already freed
    UnknownHandle,    // a surface, palette, semaphore, device or PALOBJ the engine does not know
    BadArgument,      // an argument the service cannot accept (sizes, formats, NULL pointers)
    StillLocked,      // EngDeleteSurface of a surface that is still locked
    NotLocked,        // EngUnlockSurface of a surface that is not locked
    NotHeld,          // EngReleaseSemaphore of a semaphore that is not held
    StillHeld,        // EngDeleteSemaphore of a semaphore that is still held
    Channel,          // a miniport target answered outside the request's buffer
};

const char* faultKindName(FaultKind kind);

struct Fault {
    FaultKind kind;
    std::string service; // the Eng* function (or engine step) that saw it
    std::string detail;
};

class FaultLog {
  public:
    void record(FaultKind kind, std::string service, std::string detail);
    const std::vector<Fault>& all() const { return faults_; }
    size_t count(FaultKind kind) const;
    bool empty() const { return faults_.empty(); }
    void clear() { faults_.clear(); }
    // Called for every fault as it is recorded (for example to fail a test at the spot).
    void setObserver(std::function<void(const Fault&)> observer) {
        observer_ = std::move(observer);
    }

  private:
    std::vector<Fault> faults_;
    std::function<void(const Fault&)> observer_;
};

// The engine's devices: the HDEV it hands the driver and the driver's device record (DHPDEV) for
// it, which becomes SURFOBJ.dhpdev of surfaces associated with that device.
class DeviceRegistry {
  public:
    // A new device handle, not yet bound to a driver record.
    HDEV add();
    // Binds the driver's record to the handle (after DrvEnablePDEV).
    void bind(HDEV hdev, DHPDEV dhpdev);
    void remove(HDEV hdev);
    bool known(HDEV hdev) const { return devices_.count(hdev) != 0; }
    // nullptr for an unknown or unbound handle.
    DHPDEV dhpdev(HDEV hdev) const;
    size_t size() const { return devices_.size(); }

  private:
    uintptr_t nextHandle_ = 0x3000;
    std::unordered_map<HDEV, DHPDEV> devices_;
};

// What a machine leaves behind.
struct Report {
    struct LeakedBlock {
        uint64_t sequence;
        size_t bytes;
        ULONG tag;
    };
    std::vector<LeakedBlock> leakedBlocks; // oldest first
    uint64_t leakedBytes = 0;
    std::vector<SemaphoreTable::Info> leakedSemaphores;
    std::vector<uint64_t> leakedPalettes; // sequence numbers
    std::vector<SurfaceTable::Leftover> leakedSurfaces;
    // Engine bitmaps reclaimed with their device (what the driver leaves to the engine on purpose).
    uint64_t reclaimedBitmaps = 0;
    // Device surfaces and device bitmaps still associated when their device went: the driver
    // should have deleted them.
    std::vector<SurfaceTable::Leftover> reclaimedDeviceSurfaces;
    std::vector<Fault> faults;
    Pool::Stats pool;

    bool clean() const {
        return leakedBlocks.empty() && leakedSemaphores.empty() && leakedPalettes.empty() &&
               leakedSurfaces.empty() && reclaimedDeviceSurfaces.empty() && faults.empty();
    }
    // Human-readable, several lines; says "clean" when there is nothing to report.
    std::string text() const;
};

class Gre {
  public:
    explicit Gre(ULONG expectedPoolTag = kDriverPoolTag);
    ~Gre();
    Gre(const Gre&) = delete;
    Gre& operator=(const Gre&) = delete;

    // Makes an engine current on this thread for its lifetime; restores the previous one.
    class Scope {
      public:
        explicit Scope(Gre& engine);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        Gre* previous_;
    };

    // The engine current on this thread, or nullptr.
    static Gre* current();
    // The current engine; aborts naming `service` if there is none.
    static Gre& require(const char* service);

    FaultLog& faults() { return faults_; }
    Pool& pool() { return pool_; }
    SurfaceTable& surfaces() { return surfaces_; }
    PaletteTable& palettes() { return palettes_; }
    SemaphoreTable& semaphores() { return semaphores_; }
    IoctlRouter& ioctl() { return ioctl_; }
    PerfCounter& perf() { return perf_; }
    DeviceRegistry& devices() { return devices_; }

    // Unlocks and deletes every surface still associated with `hdev` (the frame-buffer aliases the
    // driver leaves locked); counted in the report. Returns the number of surfaces deleted.
    size_t reclaimDevice(HDEV hdev);

    // Leaks and faults as of now. Also checks the guard bytes of everything still alive (a hit is
    // recorded as a fault first). Does not release anything; may be called more than once.
    Report report();

  private:
    FaultLog faults_;
    DeviceRegistry devices_;
    Pool pool_;
    SurfaceTable surfaces_;
    PaletteTable palettes_;
    SemaphoreTable semaphores_;
    IoctlRouter ioctl_;
    PerfCounter perf_;
    uint64_t reclaimedBitmaps_ = 0;
    std::vector<SurfaceTable::Leftover> reclaimedDeviceSurfaces_;
};

} // namespace hlv::gre
