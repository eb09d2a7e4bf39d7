// Path accounting: which way each drawing call through the driver went. The driver keeps no log,
// so the host watches what happens inside each call: calls of the engine's renderer (and whether
// they draw over video memory, through the frame-buffer aliases, or on system-memory bitmaps
// only), commands the chip's 2D engine executed (whose kind and source tell which engine slot
// issued them), and register reads (a processor copy waits for the engine first).
//
// Use: a PathLog wraps the drawing entry points of the machine's driver table; give its
// functions() to a gre::Dispatcher in place of the driver's table, and every dispatched call
// leaves one DrawRecord:
//
//     hlv::machine::PathLog paths(machine);
//     hlv::gre::Dispatcher dispatcher(paths.functions(), machine.engine().surfaces());
//     dispatcher.bitBlt(...);
//     if (paths.last().path == hlv::machine::DrawPath::ScreenCopy) ...
//
// Only calls through the table are recorded (DrvCopyBits handing a call to DrvBitBlt inside the
// driver is still one record). A PathLog is current on its thread while it lives; construct it
// after the machine has loaded the driver (enableDriver or boot). While several live on one
// thread, the newest records every wrapped call, whichever table it came through.
#pragma once

#include "ddi/gdi.h"
#include "host/chip/engine.h"
#include "host/gre/watch.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hlv::machine {

class Machine;

enum class DrawPath {
    Nothing,       // nothing drawn: no renderer call, no engine command, no register read
    SolidFill,     // engine slot pfnSolidFill
    MonoExpand,    // engine slot pfnMonoExpand
    HostToScreen,  // engine slot pfnHostToScreen
    ScreenCopy,    // engine slot pfnScreenCopy
    ScreenToMono,  // the processor's conversion into a 1 bpp engine bitmap
    ProcessorCopy, // a processor copy between video memory and a system-memory bitmap
    EngineCall,    // the renderer, on system-memory bitmaps only
    Fallback,      // the renderer over video memory (the whole call handed over)
    Mixed,         // engine commands of more than one slot in one call
};

const char* drawPathName(DrawPath path);

struct RendererCall {
    gre::RenderEntry entry = gre::RenderEntry::BitBlt;
    const SURFOBJ* target = nullptr;
    const SURFOBJ* source = nullptr;
    bool videoMemory = false; // target or source has its bits in video memory
};

struct DrawRecord {
    ULONG entry = 0; // INDEX_Drv* of the entry point called
    DrawPath path = DrawPath::Nothing;
    BOOL result = FALSE;
    std::vector<RendererCall> renderer;
    std::vector<chip::EngineCommand> commands; // executed (or rejected) during the call
    // Commands the engine saw during the call: more than commands holds only when one call
    // issued more than the engine's history keeps.
    uint64_t engineCommands = 0;
    uint64_t registerReads = 0;
    std::string text() const;
};

class PathLog {
  public:
    explicit PathLog(Machine& machine);
    ~PathLog();
    PathLog(const PathLog&) = delete;
    PathLog& operator=(const PathLog&) = delete;

    // The driver's table with DrvBitBlt, DrvCopyBits, DrvPaint, DrvStrokePath and DrvTextOut
    // wrapped; every other entry is the driver's own.
    std::span<const DRVFN> functions() const { return table_; }

    // The most recent records, oldest first: at least the last kHistory of them (all since the
    // last clear() while there are fewer), so a long run keeps its memory flat.
    static constexpr size_t kHistory = 1024;
    const std::vector<DrawRecord>& records() const { return records_; }
    // Calls recorded since the log was made or last cleared, and how many went each way.
    uint64_t count() const { return count_; }
    uint64_t count(DrawPath path) const { return perPath_[size_t(path)]; }
    // The newest record; a record with entry 0 when there is none.
    const DrawRecord& last() const;
    void clear();

    // Called by the wrapped entry points.
    PFN real(ULONG index) const;
    void begin(ULONG index, const SURFOBJ* target);
    void end(BOOL result);

  private:
    DrawPath classify(const DrawRecord& record) const;
    DrawPath slotOf(const chip::EngineCommand& command) const;
    bool inVideoMemory(const SURFOBJ* pso) const;

    Machine& machine_;
    std::vector<DRVFN> table_;
    std::vector<DrawRecord> records_;
    std::vector<DrawRecord> spare_; // records aged out, whose storage the next calls reuse
    uint64_t count_ = 0;
    uint64_t perPath_[size_t(DrawPath::Mixed) + 1] = {};
    PathLog* previous_ = nullptr;

    // The call in progress.
    bool active_ = false;
    DrawRecord current_;
    const SURFOBJ* target_ = nullptr;
    uint64_t commandsBefore_ = 0; // the engine's command count when the call began
    uint64_t timeBefore_ = 0;
    gre::RenderWatch::Callback onRender_;   // made once; each call's watch points at it
    std::optional<gre::RenderWatch> watch_; // in place: no allocation per call
};

} // namespace hlv::machine
