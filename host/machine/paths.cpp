#include "host/machine/paths.h"

#include "host/machine/machine.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace hlv::machine {

namespace {

// Newest live log on this thread, or null; older ones hang off it through previous_.
thread_local PathLog* tCurrent = nullptr;

// A wrapped entry point: the same call to the driver, bracketed by the current log.
template <ULONG Index, class Fn> struct Wrapped;
template <ULONG Index, class R, class... Rest>
struct Wrapped<Index, R(APIENTRY*)(SURFOBJ*, Rest...)> {
    using Fn = R(APIENTRY*)(SURFOBJ*, Rest...);
    static R APIENTRY call(SURFOBJ* pso, Rest... rest) {
        PathLog* log = tCurrent;
        if (log == nullptr) throw std::logic_error("a wrapped entry point called with no PathLog");
        auto fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(log->real(Index)));
        log->begin(Index, pso);
        R result = fn(pso, rest...);
        log->end(result);
        return result;
    }
};

template <ULONG Index, class Fn> PFN wrapper() {
    return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(&Wrapped<Index, Fn>::call));
}

PFN wrapperFor(ULONG index) {
    switch (index) {
    case INDEX_DrvBitBlt:
        return wrapper<INDEX_DrvBitBlt, PFN_DrvBitBlt>();
    case INDEX_DrvCopyBits:
        return wrapper<INDEX_DrvCopyBits, PFN_DrvCopyBits>();
    case INDEX_DrvPaint:
        return wrapper<INDEX_DrvPaint, PFN_DrvPaint>();
    case INDEX_DrvStrokePath:
        return wrapper<INDEX_DrvStrokePath, PFN_DrvStrokePath>();
    case INDEX_DrvTextOut:
        return wrapper<INDEX_DrvTextOut, PFN_DrvTextOut>();
    default:
        return nullptr;
    }
}

} // namespace

const char* drawPathName(DrawPath path) {
    switch (path) {
    case DrawPath::Nothing:
        return "nothing";
    case DrawPath::SolidFill:
        return "pfnSolidFill";
    case DrawPath::MonoExpand:
        return "pfnMonoExpand";
    case DrawPath::HostToScreen:
        return "pfnHostToScreen";
    case DrawPath::ScreenCopy:
        return "pfnScreenCopy";
    case DrawPath::ScreenToMono:
        return "ulScreenToMono";
    case DrawPath::ProcessorCopy:
        return "processor copy";
    case DrawPath::EngineCall:
        return "renderer on system memory";
    case DrawPath::Fallback:
        return "fallback";
    case DrawPath::Mixed:
        return "mixed engine slots";
    }
    return "?";
}

std::string DrawRecord::text() const {
    std::string out = std::string(drawPathName(path)) + " (entry " + std::to_string(entry) + ", " +
                      std::to_string(renderer.size()) + " renderer calls, " +
                      std::to_string(commands.size()) + " engine commands";
    for (const chip::EngineCommand& c : commands) {
        out += std::string(c.rejected ? ", rejected " : ", ") + chip::engineOpName(c.op);
    }
    return out + ", " + std::to_string(registerReads) + " register reads)";
}

PathLog::PathLog(Machine& machine) : machine_(machine), previous_(tCurrent) {
    onRender_ = [this](gre::RenderEntry entry, const SURFOBJ* trg, const SURFOBJ* src) {
        current_.renderer.push_back(
            RendererCall{entry, trg, src, inVideoMemory(trg) || inVideoMemory(src)});
    };
    const DRVENABLEDATA& ded = machine.enableData();
    if (ded.pdrvfn == nullptr) throw std::logic_error("PathLog: the driver is not loaded");
    for (ULONG i = 0; i < ded.c; ++i) {
        DRVFN fn = ded.pdrvfn[i];
        if (PFN w = wrapperFor(fn.iFunc); w != nullptr && fn.pfn != nullptr) fn.pfn = w;
        table_.push_back(fn);
    }
    tCurrent = this;
}

PathLog::~PathLog() {
    // Logs may end in any order: unlink this one wherever it is in the chain.
    if (tCurrent == this) {
        tCurrent = previous_;
        return;
    }
    // Not the head, so a newer log points here: with C to B to A, ending B makes C point to A, and
    // tCurrent stays C.
    for (PathLog* p = tCurrent; p != nullptr; p = p->previous_) {
        if (p->previous_ == this) {
            p->previous_ = previous_;
            return;
        }
    }
}

void PathLog::clear() {
    records_.clear();
    spare_.clear();
    count_ = 0;
    std::fill(std::begin(perPath_), std::end(perPath_), 0);
}

const DrawRecord& PathLog::last() const {
    static const DrawRecord none;
    return records_.empty() ? none : records_.back();
}

// Asks the machine and not table_, because table_ holds the wrappers and would lead straight back
// into call().
PFN PathLog::real(ULONG index) const {
    return machine_.entryPoint(index);
}

void PathLog::begin(ULONG index, const SURFOBJ* target) {
    if (active_) throw std::logic_error("PathLog: a drawing call inside a drawing call");
    active_ = true;
    if (spare_.empty()) {
        current_ = DrawRecord{};
    } else {
        current_ = std::move(spare_.back());
        spare_.pop_back();
        current_.path = DrawPath::Nothing;
        current_.result = FALSE;
        current_.renderer.clear();
        current_.commands.clear();
        current_.engineCommands = 0;
        current_.registerReads = 0;
    }
    current_.entry = index;
    target_ = target;
    commandsBefore_ = machine_.chip().engine().commandCount();
    timeBefore_ = machine_.clock().now();
    watch_.emplace(&onRender_);
}

void PathLog::end(BOOL result) {
    watch_.reset();
    active_ = false;
    current_.result = result;
    const chip::Engine& engine = machine_.chip().engine();
    current_.engineCommands = engine.commandCount() - commandsBefore_;
    // The call's commands are the newest ones in the history, the ones after the count at begin.
    const auto& all = engine.commands();
    auto first = all.end();
    while (first != all.begin() && std::prev(first)->sequence > commandsBefore_)
        --first;
    current_.commands.assign(first, all.end());
    current_.registerReads = (machine_.clock().now() - timeBefore_) / platform::Clock::kReadTicks;
    // Set on the kept record, not before the move: a narrow store just ahead of the move's wide
    // load of the same bytes would stall it.
    const DrawPath path = classify(current_);
    ++count_;
    ++perPath_[size_t(path)];
    if (records_.size() >= 2 * kHistory) {
        const auto aged = records_.end() - kHistory;
        spare_.insert(spare_.end(), std::make_move_iterator(records_.begin()),
                      std::make_move_iterator(aged));
        records_.erase(records_.begin(), aged);
    }
    records_.push_back(std::move(current_));
    records_.back().path = path;
    // The records and the engine's history cycle through more memory than the processor's nearer
    // caches hold: ask now for what the next call writes, the next record's slot and the command
    // storage it takes over, so those stores do not wait for memory.
    if (records_.size() < records_.capacity()) {
        const char* slot = reinterpret_cast<const char*>(&records_.data()[records_.size()]);
        __builtin_prefetch(slot, 1);
        __builtin_prefetch(slot + sizeof(DrawRecord) - 1, 1);
    }
    if (!spare_.empty() && spare_.back().commands.capacity() != 0) {
        const char* commands = reinterpret_cast<const char*>(spare_.back().commands.data());
        __builtin_prefetch(commands, 1);
        __builtin_prefetch(commands + sizeof(chip::EngineCommand) - 1, 1);
    }
}

bool PathLog::inVideoMemory(const SURFOBJ* pso) const {
    if (pso == nullptr || pso->pvScan0 == nullptr) return false;
    const auto* p = static_cast<const uint8_t*>(pso->pvScan0);
    const uint8_t* base = machine_.chip().vramBase();
    // Half-open range, tested on the address of the first scan line only.
    return p >= base && p < base + machine_.chip().vramSize();
}

DrawPath PathLog::slotOf(const chip::EngineCommand& command) const {
    switch (command.op) {
    case chip::EngineOp::Fill:
    case chip::EngineOp::Pattern:
        return DrawPath::SolidFill;
    case chip::EngineOp::Expand:
    case chip::EngineOp::HostExpand:
        return DrawPath::MonoExpand;
    case chip::EngineOp::HostCopy:
        return DrawPath::HostToScreen;
    case chip::EngineOp::Copy:
        break;
    }
    // A copy from the scratch area is a prepared line: the colour line of a 24-bit fill, or on
    // the oldest interface a row of host pixels. The area is where the miniport's memory map
    // puts it, at the end of the video memory it reports.
    const uint64_t reported = machine_.miniport().memoryMap().videoRamLength;
    if (reported >= miniport::kScratchBytes) {
        const uint64_t scratch = reported - miniport::kScratchBytes;
        if (command.src >= scratch && command.src < scratch + miniport::kScratchBytes) {
            return machine_.chip().generation() == chip::EngineGen::Port ? DrawPath::HostToScreen
                                                                         : DrawPath::SolidFill;
        }
    }
    return DrawPath::ScreenCopy;
}

// The evidence is weighed in order: renderer calls, then engine commands, then register reads. A
// call that used both renderer and engine is therefore Fallback or EngineCall, and reads made
// beside engine commands do not change the label.
DrawPath PathLog::classify(const DrawRecord& record) const {
    if (!record.renderer.empty()) {
        for (const RendererCall& call : record.renderer) {
            if (call.videoMemory) return DrawPath::Fallback;
        }
        return DrawPath::EngineCall;
    }
    if (!record.commands.empty()) {
        const DrawPath first = slotOf(record.commands.front());
        for (const chip::EngineCommand& c : record.commands) {
            // Compares slots, not operations: a Fill followed by a Pattern is still SolidFill,
            // while a Fill followed by a HostCopy is Mixed.
            if (slotOf(c) != first) return DrawPath::Mixed;
        }
        return first;
    }
    if (record.registerReads > 0) {
        // With only register reads as evidence, the target's format decides: a 1 bpp engine bitmap
        // means a conversion to mono, other targets a plain copy.
        const bool mono = target_ != nullptr && target_->iType == STYPE_BITMAP &&
                          target_->iBitmapFormat == BMF_1BPP;
        return mono ? DrawPath::ScreenToMono : DrawPath::ProcessorCopy;
    }
    return DrawPath::Nothing;
}

} // namespace hlv::machine
