// The DirectDraw runtime as the display driver meets it: the part of the system that asks the
// driver for its capabilities and heaps, hands it callback tables, keeps the surface objects,
// allocates video memory from the heaps the way the driver's answers ask, and calls the
// callbacks with the records the published interface defines.
//
// Written from the published driver interface, independent of the driver:
//   - enable(): a zeroed DD_HALINFO and DrvGetDirectDrawInfo with NULL lists, then again with
//     lists of the counts it gave; the heaps are built from the VIDEOMEMORY entries at once and
//     the list stays alive (the driver keeps a pointer into it) until disable(). A driver that
//     reports DDCAPS_NOHARDWARE gets no heap and no tables; enable() may be tried again later.
//     Then DrvEnableDirectDraw with zeroed tables. Every flag the driver announces must have its
//     slot filled: an announced empty slot is recorded in problems() and the flag dropped.
//   - disable(): surfaces destroyed (their blocks freed), process views unmapped, then
//     DrvDisableDirectDraw, then the heaps are destroyed (blocksLeftAtDisable() counts what the
//     driver left in them).
//   - Surfaces (the primary, flip chains, overlays, off-screen surfaces): CanCreateSurface, then
//     CreateSurface with the whole chain in the list. A primary asked for in a format other than
//     the screen's is refused (DDERR_INVALIDPIXELFORMAT) before the driver is asked. What the driver leaves to the runtime
//     (DDHAL_DRIVER_NOTHANDLED) is allocated here: the primary's front buffer is the screen
//     (fpPrimary); a surface whose fpVidMem the driver set to DDHAL_PLEASEALLOC_BLOCKSIZE gets a
//     block of dwBlockSizeX bytes by dwBlockSizeY lines and keeps the driver's lPitch; any other
//     surface gets wWidth x bytes per pixel by wHeight lines with the heap's pitch. A heap whose
//     ddsCaps names one of the surface's caps is not used for it; overlays are aligned to
//     dwOverlayAlign bytes, others to dwOffscreenAlign. xHint and yHint are the block's pixel
//     column (in screen pixels) and line in video memory. When no heap has room the driver's
//     FreeDriverMemory is called and the allocation retried for as long as it reports DD_OK.
//   - Lock: NOTHANDLED means the runtime computes the pointer (the process's view of video
//     memory + fpVidMem + the rectangle's offset); DDERR_WASSTILLDRAWING is retried while
//     DDLOCK_WAIT is given. The first lock in a process maps video memory into it with
//     MapMemory; closeProcess() (and disable()) unmap it.
//   - Flip: retried under DDFLIP_WAIT; after a flip that succeeded the memory of the chain's
//     surface objects rotates (the front object always describes the buffer on the screen), as
//     the system does, so the driver's flip bookkeeping sees the buffer that was shown.
//   - Blt: rectangles default to the whole surfaces and are checked against them; DDBLT_KEYSRC
//     becomes DDBLT_KEYSRCOVERRIDE with the source surface's key. The driver is asked only for
//     what its capabilities announce (DDCAPS_BLT for copies, DDCAPS_BLTCOLORFILL for fills,
//     DDCKEYCAPS_SRCBLT for source keys, DDCAPS_BLTSTRETCH for size changes); dwRops is not
//     consulted. Everything else, and every blit the driver answers NOTHANDLED, is emulated in
//     software on video memory with both surfaces locked first. The same emulation applied to a
//     copy of video memory is the reference for differential tests (reference()).
//   - GetDriverInfo (a driver that sets DDHALINFO_GETDRIVERINFOSET): right after
//     DrvEnableDirectDraw every GUID the system asks about is queried once with the host
//     record's size (answers kept in driverInfo()); FreeDriverMemory and SetExclusiveMode are
//     the ones the GUID_NTCallbacks answer hands out. Without them the runtime neither reclaims
//     memory from device bitmaps nor tells the driver of exclusive mode.
//
// Faults of the driver that the runtime sees (an announced empty slot, a record out of bounds,
// a heap block left behind, a hang in a retry loop) are collected in problems().
#pragma once

#include "ddi/ddraw.h"
#include "ddi/gdi.h"
#include "host/ddraw/heap.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hlv::ddraw {

struct DriverEntries {
    PFN_DrvGetDirectDrawInfo getDirectDrawInfo = nullptr;
    PFN_DrvEnableDirectDraw enableDirectDraw = nullptr;
    PFN_DrvDisableDirectDraw disableDirectDraw = nullptr;
};

// The NT callbacks, as GetDriverInfo handed them out; either may be null.
struct NtCallbacks {
    PDD_FREEDRIVERMEMORY freeDriverMemory = nullptr;
    PDD_SETEXCLUSIVEMODE setExclusiveMode = nullptr;
};

struct RuntimeContext {
    DHPDEV dhpdev = nullptr;
    DriverEntries entries;
    // Video memory as the host sees it, for the software blits.
    std::span<uint8_t> videoMemory;
    // Called around every call into the driver; what it returns is released after the call
    // (the machine makes its engine and bus current this way). May be empty.
    std::function<std::shared_ptr<void>()> enter;
};

// One DirectDraw surface object, as the runtime keeps it and the driver sees it.
struct Surface {
    DD_SURFACE_LOCAL local{};
    DD_SURFACE_GLOBAL global{};
    DD_SURFACE_MORE more{};
    DD_SURFACE_INT intf{};
    DD_ATTACHLIST attachTo{};   // to the next surface of a flip chain
    DD_ATTACHLIST attachFrom{}; // from the previous one
    std::string name;
    bool heapBlock = false; // memory the runtime allocated from a heap (follows the memory)
    VIDEOMEMORY* heapEntry = nullptr;
    bool hasSrcKey = false;
    Surface* front = nullptr;    // first surface of the chain (itself for the front)
    std::vector<Surface*> chain; // on the front: the whole chain in attach order

    DWORD caps() const { return local.ddsCaps.dwCaps; }
    DWORD bitCount() const;
    DWORD bytesPerPixel() const { return (bitCount() + 7) / 8; }
    bool shaped() const { return (global.dwReserved1 & 1) != 0; }
    bool primary() const { return (caps() & DDSCAPS_PRIMARYSURFACE) != 0; }
};

struct SurfaceRequest {
    std::string name;
    DWORD caps = 0; // DDSCAPS_* as the application asks (PRIMARYSURFACE, FLIP|COMPLEX, OVERLAY...)
    DWORD width = 0, height = 0;         // ignored for the primary (the screen's size)
    std::optional<DDPIXELFORMAT> format; // none: the screen's
    DWORD backBuffers = 0;               // a flip chain of 1 + backBuffers surfaces
    std::optional<DDCOLORKEY> srcBltKey;
};

struct BltRequest {
    Surface* dst = nullptr;
    std::optional<RECTL> dstRect; // none: the whole surface
    Surface* src = nullptr;
    std::optional<RECTL> srcRect;
    DWORD flags = 0; // DDBLT_*
    DDBLTFX fx{};
    // False hands the rectangles to the driver unchecked, as a caller of the kernel interface
    // could (the emulation still refuses rectangles outside the surfaces).
    bool validate = true;
};

// Who did a blit.
enum class BltPath { None, Driver, Declined, Emulated, Refused };

// One GetDriverInfo call as the runtime made it.
struct DriverInfoAnswer {
    DWORD result = 0;     // what GetDriverInfo returned
    HRESULT hr = 0;       // ddRVal
    DWORD actualSize = 0; // dwActualSize (0 if the driver left it)
    DWORD expectedSize = 0;
    std::vector<uint8_t> data; // the buffer of expectedSize bytes after the call
    bool written = false;      // some byte of the buffer changed
};

struct LockResult {
    HRESULT hr = DDERR_GENERIC;
    uint8_t* bits = nullptr; // the rectangle's first byte
    LONG pitch = 0;
    int tries = 0; // driver calls made
};

class Runtime {
  public:
    enum class State { Off, NoHardware, On };

    explicit Runtime(RuntimeContext context);
    // Disables what is still enabled.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // --- Enable and disable ----------------------------------------------------------------
    // On: tables and heaps are up. NoHardware: the driver said DDCAPS_NOHARDWARE; try again.
    // Off: the driver refused (DrvGetDirectDrawInfo or DrvEnableDirectDraw FALSE).
    State enable();
    void disable();
    State state() const { return state_; }
    bool enabled() const { return state_ == State::On; }

    // What the driver reported and installed (valid while on; the first call's record too).
    const DD_HALINFO& halInfo() const { return halInfo_; }
    const DD_HALINFO& firstHalInfo() const { return firstHalInfo_; }
    DWORD firstHeapCount() const { return firstHeaps_; }
    DWORD firstFourCCCount() const { return firstFourCC_; }
    const std::vector<VIDEOMEMORY>& heapList() const { return heapList_; }
    const std::vector<DWORD>& fourCCs() const { return fourCC_; }
    const DD_CALLBACKS& callbacks() const { return callbacks_; }
    const DD_SURFACECALLBACKS& surfaceCallbacks() const { return surfaceCallbacks_; }
    const DD_PALETTECALLBACKS& paletteCallbacks() const { return paletteCallbacks_; }
    // The heap built from entry i of the list, nullptr if none was built for it.
    RectHeap* heap(size_t i = 0);
    DD_DIRECTDRAW_GLOBAL* global() { return &global_; }
    uint64_t enableCount() const { return enables_; }
    // Names this enable among every enable of every runtime in the process, so a holder of
    // surfaces can tell a new device's runtime from the old one even at the same address.
    uint64_t enableSerial() const { return serial_; }
    uint64_t blocksLeftAtDisable() const { return blocksLeft_; }

    // --- Surfaces --------------------------------------------------------------------------
    // The front surface of what was made in *out (the whole chain is front->chain).
    HRESULT createSurface(const SurfaceRequest& request, Surface** out);
    // Destroys a surface with its whole chain. A primary chain is flipped back to the screen's
    // buffer first.
    HRESULT destroySurface(Surface* surface);
    const std::list<std::unique_ptr<Surface>>& surfaces() const { return surfaces_; }
    HRESULT setSrcBltKey(Surface* surface, DDCOLORKEY key);
    // Last results of the calls createSurface made (for tests of the callbacks' answers).
    DWORD lastCanCreateResult() const { return lastCanCreate_; }
    DWORD lastCreateResult() const { return lastCreate_; }
    uint64_t freeDriverMemoryCalls() const { return freeCalls_; }

    // --- Access ----------------------------------------------------------------------------
    static HANDLE defaultProcess() { return reinterpret_cast<HANDLE>(uintptr_t{0x1000}); }
    LockResult lock(Surface* surface, const RECTL* area = nullptr, DWORD flags = DDLOCK_WAIT,
                    HANDLE process = defaultProcess());
    HRESULT unlock(Surface* surface);
    // Unmaps a process's view of video memory (MapMemory with bMap FALSE).
    void closeProcess(HANDLE process);
    size_t mappedProcesses() const { return views_.size(); }

    // --- Flip and status -------------------------------------------------------------------
    // Target: the next surface of the chain when null. Returns the driver's last answer.
    HRESULT flip(Surface* front, Surface* target = nullptr, DWORD flags = DDFLIP_WAIT);
    int lastFlipTries() const { return flipTries_; }
    HRESULT getFlipStatus(Surface* surface, DWORD flags);
    HRESULT getBltStatus(Surface* surface, DWORD flags);
    struct VerticalBlank {
        HRESULT hr = DDERR_UNSUPPORTED;
        DWORD inVerticalBlank = 0;
        bool handled = false;
    };
    VerticalBlank waitForVerticalBlank(DWORD flags);
    struct ScanLine {
        HRESULT hr = DDERR_UNSUPPORTED;
        DWORD line = 0;
    };
    ScanLine getScanLine();

    // --- Blits -----------------------------------------------------------------------------
    HRESULT blt(const BltRequest& request);
    BltPath lastBltPath() const { return lastPath_; }
    // Every blit by the runtime's software blit, none through the driver (the layer below).
    void setSoftwareBlits(bool on) { softwareBlits_ = on; }
    // The flags and effects as the driver would get them (KEYSRC turned into KEYSRCOVERRIDE).
    // DDERR_COLORKEYNOTSET for KEYSRC on a surface without a key.
    HRESULT resolve(BltRequest& request) const;
    // The software blit of a resolved request on `memory` (video memory or a copy of it, laid
    // out alike). Refuses rectangles outside the surfaces or outside `memory`.
    static HRESULT emulate(std::span<uint8_t> memory, const BltRequest& resolved);
    // resolve() then emulate() on `memory`: the reference of a blit.
    HRESULT reference(std::span<uint8_t> memory, BltRequest request) const;

    // --- GetDriverInfo ---------------------------------------------------------------------
    // One query with a buffer of expectedSize bytes, prefilled with `fill`; a write past the
    // buffer is a problem. None without a GetDriverInfo routine.
    std::optional<DriverInfoAnswer> getDriverInfo(const GUID& guid, DWORD expectedSize,
                                                  uint8_t fill = 0xCD);
    // The answers to the queries of enable(), by GUID, in the order asked.
    const std::vector<std::pair<GUID, DriverInfoAnswer>>& driverInfo() const { return info_; }
    const NtCallbacks& ntCallbacks() const { return nt_; }
    // Called by disable() before anything is torn down (the video ports go first).
    void setBeforeDisable(std::function<void()> hook) { beforeDisable_ = std::move(hook); }
    // Called by destroySurface() with the chain about to go (the video ports let go of it).
    void setBeforeDestroy(std::function<void(const std::vector<Surface*>&)> hook) {
        beforeDestroy_ = std::move(hook);
    }
    // Makes the machine current for a stretch of calls into the driver.
    std::shared_ptr<void> enterDriver() const { return enter(); }

    // --- Exclusive mode --------------------------------------------------------------------
    HRESULT setExclusiveMode(bool enter);
    bool exclusive() const { return exclusive_; }
    // A new device's runtime after a mode change made while exclusive: the driver carries the
    // state over itself (DrvResetPDEV), so it is not told again.
    void continueExclusiveMode() { exclusive_ = true; }

    const std::vector<std::string>& problems() const { return problems_; }
    void problem(std::string text);

  private:
    // The overlay calls and their visibility bookkeeping (host/ddraw/overlay_runtime.h).
    friend struct OverlayCalls;
    Surface* visibleOverlay_ = nullptr;

    std::shared_ptr<void> enter() const;
    void checkTables();
    void buildHeaps();
    HRESULT allocate(Surface& s);
    void freeMemory(Surface& s);
    FLATPTR processView(HANDLE process);
    static void rotateMemory(const std::vector<Surface*>& order);

    RuntimeContext context_;
    State state_ = State::Off;
    DD_DIRECTDRAW_GLOBAL global_{};
    DD_DIRECTDRAW_LOCAL localDD_{};
    DD_HALINFO halInfo_{}, firstHalInfo_{};
    DWORD firstHeaps_ = 0, firstFourCC_ = 0;
    std::vector<VIDEOMEMORY> heapList_;
    std::vector<std::unique_ptr<RectHeap>> heaps_;
    std::vector<DWORD> fourCC_;
    DD_CALLBACKS callbacks_{};
    DD_SURFACECALLBACKS surfaceCallbacks_{};
    DD_PALETTECALLBACKS paletteCallbacks_{};
    std::list<std::unique_ptr<Surface>> surfaces_;
    std::map<HANDLE, FLATPTR> views_;
    bool exclusive_ = false;
    DWORD lastCanCreate_ = 0, lastCreate_ = 0;
    uint64_t freeCalls_ = 0;
    uint64_t enables_ = 0;
    uint64_t serial_ = 0;
    uint64_t blocksLeft_ = 0;
    int flipTries_ = 0;
    BltPath lastPath_ = BltPath::None;
    bool softwareBlits_ = false;
    std::vector<std::string> problems_;
    std::vector<std::pair<GUID, DriverInfoAnswer>> info_;
    NtCallbacks nt_;
    std::function<void()> beforeDisable_;
    std::function<void(const std::vector<Surface*>&)> beforeDestroy_;
    void queryDriverInfo();
};

const char* bltPathName(BltPath path);

} // namespace hlv::ddraw
