// One simulated notebook: the chip model, its miniport, and the graphics engine that loads the
// display driver and calls it in the engine's order.
//
// This is the library tests, benchmarks and users' own programs build on. A minimal program:
//
//     hlv::machine::Machine m;                        // the default notebook
//     if (!m.boot()) { ... m.lastError() ... }        // driver loaded, mode set, surface up
//     m.writePicture("out/panel.png");                // what the panel shows
//     hlv::machine::TeardownReport r = m.shutdown();  // surface and device released
//     if (!r.clean()) std::puts(r.text().c_str());
//
// Boot steps, individually callable so a test can stop between them or arm a fault first:
//     enableDriver()      DrvEnableDriver; the entry points are taken from its DRVFN table and
//                         called only through it, by index (entry<PFN_...>(INDEX_...))
//     getModes()          DrvGetModes twice: the size query, then the fill
//     enablePDEV()        DrvEnablePDEV with a DEVMODEW for the configured mode
//     completePDEV()      DrvCompletePDEV
//     enableSurface()     DrvEnableSurface
// and the rest of a device's life:
//     assertMode(false/true), changeMode(...) (DrvResetPDEV between the old and the new device
//     record, also in steps for tests), disableSurface(), disablePDEV() (after which the engine
//     reclaims the surfaces the driver left to it), and report() (leaks and faults).
// DirectDraw: enableDirectDraw() / disableDirectDraw() and directDraw(), the DirectDraw runtime
// of the current device (host/ddraw/runtime.h); with MachineConfig::directDraw it comes up after
// every DrvEnableSurface, as the system brings it up. It goes down before DrvDisableSurface and
// around a mode change, and comes back on the new device.
// boot() runs the boot steps; shutdown() runs disableSurface, disablePDEV and report().
//
// Thread and scope: the driver's Eng* calls reach the engine made current on the calling thread,
// and its port and register accesses reach the current bus. A Machine makes itself current for
// its lifetime (constructed last, current first; keep machines nested on one thread) and again
// around every call it makes into the driver, so its own methods work even while another
// machine is current. Activate() does the same for a stretch of a test's own driver calls.
//
// Faults: the engine's (pool, surfaces, palettes, semaphores), the miniport's (releases of views
// it never handed out) and the chip's (accesses the hardware would not take) are collected by
// report(); a clean run has none of them and nothing left allocated or mapped.
//
// Extension points: drawing through the engine's dispatcher and the reference surface beside
// video memory attach to a machine through addListener(): a listener hears when a device's
// surface comes up (to create its reference surface), before it goes down, and when a mode
// change swaps devices. Nothing in the machine core needs to change for them.
#pragma once

#include "ddi/eng.h"
#include "ddi/gdi.h"
#include "disp/pdev.h"
#include "host/chip/chip.h"
#include "host/chip/scanout.h"
#include "host/ddraw/runtime.h"
#include "host/gre/gre.h"
#include "host/machine/driver.h"
#include "host/miniport/miniport.h"
#include "host/platform/bus.h"
#include "host/platform/clock.h"
#include "host/platform/image.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>


namespace hlv::machine {

class Drawing; // host/machine/drawing.h

struct MachineConfig {
    // The chip: 1 CHIP_A (refused by the driver), 2-4 CHIP_B, 5 CHIP_C, 6 CHIP_D, 7 CHIP_E,
    // 8 CHIP_F, 9 CHIP_G; any other number is a chip the driver does not recognise.
    unsigned chipIndex = 6;
    unsigned revision = 17;
    size_t videoMemoryBytes = size_t{4} << 20;
    // 0: 640x480, 1: 800x600, 2: 800x480, 3: 1024x480, 4: 1024x768; other: no fixed panel.
    unsigned panelSizeCode = 1;
    unsigned tvStandard = 0;
    // DAC width, mode attribute flags, chip information word 2, mode entry size.
    miniport::MiniportConfig miniport;
    // Status reads the 2D engine reports busy after each command (exercises the driver's waits).
    unsigned engineBusyReads = 0;

    // The mode DrvEnablePDEV is asked for, as a DEVMODEW carries it: bits per pixel 8, 16 or 24
    // (the 5-5-5 modes are the 16-bit ones at 75 Hz). All four 0 asks for the driver's default
    // (the first mode it can use).
    unsigned width = 1024;
    unsigned height = 768;
    unsigned bitsPerPixel = 16;
    unsigned refreshHz = 60;

    // The driver to run (host/machine/driver.h).
    DriverTable driver = defaultDriver();

    // DirectDraw enabled as the system does it after every DrvEnableSurface (boot, and the new
    // device of a mode change). Off: only enableDirectDraw() enables it.
    bool directDraw = false;

    // The default notebook: CHIP_D revision 17, 4 MB, an 800x600 panel, 1024x768 at 16 bpp.
    static MachineConfig notebook() { return {}; }
    MachineConfig& withChip(unsigned index, unsigned rev) {
        chipIndex = index;
        revision = rev;
        return *this;
    }
    MachineConfig& withMode(unsigned w, unsigned h, unsigned bpp, unsigned hz = 60) {
        width = w;
        height = h;
        bitsPerPixel = bpp;
        refreshHz = hz;
        return *this;
    }
};

// Name of the chip model code a chip index maps to ("CHIP_D", ..., "unrecognised").
const char* chipModelName(unsigned chipIndex);

// A DEVMODEW asking for a mode (dmFields with the five mode fields, 96 logical pixels per inch).
DEVMODEW makeDevmode(unsigned width, unsigned height, unsigned bitsPerPixel, unsigned refreshHz);

// What teardown found.
struct TeardownReport {
    gre::Report engine;                   // pool blocks and bytes, semaphores, palettes, surfaces
    std::vector<std::string> mappings;    // miniport views still mapped
    std::vector<std::string> modelFaults; // chip and miniport faults

    uint64_t leakedBlocks() const { return engine.leakedBlocks.size(); }
    uint64_t leakCount() const {
        return engine.leakedBlocks.size() + engine.leakedSemaphores.size() +
               engine.leakedPalettes.size() + engine.leakedSurfaces.size() +
               engine.reclaimedDeviceSurfaces.size() + mappings.size();
    }
    bool clean() const { return engine.clean() && mappings.empty() && modelFaults.empty(); }
    std::string text() const;
};

// One device as the engine keeps it: its handle, the driver's record and what came with it.
struct Device {
    HDEV hdev = nullptr;
    DHPDEV dhpdev = nullptr;
    HSURF surface = nullptr; // the primary surface DrvEnableSurface returned
    DEVMODEW devmode{};
    GDIINFO gdiInfo{};
    DEVINFO devInfo{};
    std::array<HSURF, HS_DDI_MAX> patterns{};
    bool completed = false;
    bool surfaceEnabled = false;

    // The driver's device record, for inspection (read it; the driver owns it).
    PDEV* pdev() const { return reinterpret_cast<PDEV*>(dhpdev); }
};

enum class DeviceEvent {
    SurfaceEnabled,   // DrvEnableSurface succeeded
    SurfaceDisabling, // DrvDisableSurface is about to be called
    ModeChanged,      // a mode change finished: the new device is current, the old one is gone
};

class Machine {
  public:
    explicit Machine(MachineConfig config = MachineConfig::notebook());
    // Releases whatever is still up (surface, device record) through the driver, quietly.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineConfig& config() const { return config_; }

    // Makes this machine's engine and bus current on this thread while it lives.
    class Activate {
      public:
        explicit Activate(Machine& machine);
        Activate(const Activate&) = delete;
        Activate& operator=(const Activate&) = delete;

      private:
        gre::Gre::Scope engine_;
        platform::BusGuard bus_;
    };

    // --- Boot and shutdown, step by step --------------------------------------------------
    // Each returns false (with lastError()) when the driver refuses or a step is out of order.
    bool enableDriver();
    // The DEVMODEW list; false if the driver reports none.
    bool getModes();
    bool enablePDEV();
    bool enablePDEV(const DEVMODEW& devmode);
    void completePDEV();
    bool enableSurface();
    // DrvAssertMode on the current device; returns the driver's answer.
    bool assertMode(bool enable);
    void disableSurface();
    // DrvDisablePDEV, then the engine reclaims the device's surfaces and forgets the device.
    void disablePDEV();
    // The leak and fault report as of now; after disablePDEV it is the teardown report. It also
    // checks the guard bytes of pool blocks, bitmaps and video memory.
    TeardownReport report();

    // enableDriver (once), getModes, enablePDEV, completePDEV, enableSurface.
    bool boot();
    // disableSurface and disablePDEV for whatever is up, then report().
    TeardownReport shutdown();

    // --- Mode change ----------------------------------------------------------------------
    // The engine's order: DrvAssertMode(old, FALSE); new device: DrvEnablePDEV,
    // DrvCompletePDEV, DrvEnableSurface; DrvResetPDEV(old, new); old device: DrvDisableSurface,
    // DrvDisablePDEV. If the new device cannot be made, or DrvResetPDEV refuses, the new one is
    // released and the old one asserted again.
    bool changeMode(const DEVMODEW& devmode);
    // The same in steps: begin (old asserted off, new device up as pendingDevice()), reset
    // (DrvResetPDEV), finish (old released, new current) or abort (new released, old back on).
    bool beginModeChange(const DEVMODEW& devmode);
    bool resetPDEV();
    void finishModeChange();
    void abortModeChange();
    Device* pendingDevice() { return pending_ ? pending_.get() : nullptr; }

    // --- The parts ------------------------------------------------------------------------
    chip::Chip& chip() { return *chip_; }
    miniport::Miniport& miniport() { return *miniport_; }
    gre::Gre& engine() { return *engine_; }
    platform::Clock& clock() { return clock_; }
    platform::Bus& bus() { return *bus_; }
    HANDLE driverHandle() const { return hDriver_; }

    // The current device (all null before enablePDEV).
    Device& device() { return device_; }
    PDEV* pdev() { return device_.pdev(); }
    HSURF primary() const { return device_.surface; }
    // The primary surface's SURFOBJ, or nullptr while there is none.
    SURFOBJ* primarySurface();
    // What DrvGetModes listed.
    const std::vector<DEVMODEW>& modes() const { return modes_; }

    // The driver's table as DrvEnableDriver returned it.
    const DRVENABLEDATA& enableData() const { return enableData_; }
    // The entry point of an index from the driver's table, or nullptr if the driver gave none.
    template <typename Fn> Fn entry(ULONG index) const {
        const PFN pfn = entryPoint(index);
        return pfn == nullptr ? nullptr : reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(pfn));
    }
    PFN entryPoint(ULONG index) const;

    // --- Pictures -------------------------------------------------------------------------
    // What the panel shows now (the chip's scan-out).
    platform::RgbImage takePicture() const;
    // takePicture() as a PNG; false with the reason in *error.
    bool writePicture(const std::filesystem::path& path, std::string* error = nullptr) const;
    // The same for either output; the second output's picture is empty while it is off.
    platform::RgbImage takePicture(chip::Output output) const;
    bool writePicture(chip::Output output, const std::filesystem::path& path,
                      std::string* error = nullptr) const;
    // The outputs that show a picture now: the panel, and the second output while it is on.
    std::vector<chip::Output> activeOutputs() const;

    // --- DirectDraw -----------------------------------------------------------------------
    // The DirectDraw runtime of the current device (host/ddraw/runtime.h), enabled through the
    // driver's entry points: DrvGetDirectDrawInfo twice, DrvEnableDirectDraw. Its heap is what
    // device bitmaps are placed in. DrvDisableDirectDraw comes before DrvDisableSurface and
    // around mode changes (the new device gets DirectDraw again when the old one had it).
    // Returns the runtime's state (On, NoHardware: the driver had no heap record, Off).
    ddraw::Runtime::State enableDirectDraw();
    bool directDrawOn() const;
    void disableDirectDraw();
    // The runtime, nullptr before the first enableDirectDraw() of the current device.
    ddraw::Runtime* directDraw() { return runtime_.get(); }
    // Its first heap, nullptr while DirectDraw is off.
    ddraw::RectHeap* offscreenHeap();

    // --- Drawing --------------------------------------------------------------------------
    // The engine's dispatcher bound to the driver and a reference beside the surfaces it draws
    // on (host/machine/drawing.h). Made on first use; it follows the current device from then on.
    Drawing& drawing();

    // --- Extension ------------------------------------------------------------------------
    using Listener = std::function<void(DeviceEvent, Device&)>;
    void addListener(Listener listener) { listeners_.push_back(std::move(listener)); }

    const std::string& lastError() const { return lastError_; }

  private:
    bool fail(std::string message);
    bool enablePDEVInto(Device& device, const DEVMODEW& devmode);
    void completePDEVOf(Device& device);
    bool enableSurfaceOf(Device& device);
    void disableSurfaceOf(Device& device);
    void disablePDEVOf(Device& device);
    void releaseQuietly(Device& device);
    void notify(DeviceEvent event, Device& device);

    MachineConfig config_;
    platform::Clock clock_;
    // Declaration order is teardown order in reverse: the chip detaches from the bus before the
    // bus goes, the miniport goes before the chip, the engine's channel before the miniport.
    std::unique_ptr<platform::Bus> bus_;
    std::unique_ptr<chip::Chip> chip_;
    std::unique_ptr<gre::Gre> engine_;
    std::unique_ptr<miniport::Miniport> miniport_;
    gre::IoctlRouter::Attachment channel_;
    HANDLE hDriver_ = nullptr;

    DRVENABLEDATA enableData_{};
    std::array<PFN, INDEX_LAST> entries_{};
    bool driverEnabled_ = false;
    std::vector<DEVMODEW> modes_;
    Device device_;
    std::unique_ptr<Device> pending_;
    std::vector<Listener> listeners_;
    std::string lastError_;
    std::unique_ptr<ddraw::Runtime> makeRuntime(Device& device);
    void disableDirectDrawOf(Device& device);
    std::unique_ptr<ddraw::Runtime> runtime_; // belongs to device_
    DHPDEV runtimeOwner_ = nullptr;
    bool directDrawAcrossChange_ = false, exclusiveAcrossChange_ = false;
    std::vector<std::string> runtimeProblems_; // of runtimes already gone
    std::unique_ptr<Drawing> drawing_;

    // The machine is current for its lifetime; declared last so it is left first.
    std::unique_ptr<Activate> lifetime_;
};

} // namespace hlv::machine
