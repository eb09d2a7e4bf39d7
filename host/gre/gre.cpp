/*
 * Keeps the thread's current engine, the fault log and the device handles, and turns what is left
 * at the end of a run into a report. C entry points find their engine through require(), which
 * reads the thread-local pointer that a Scope sets and later puts back. The engine's tables are
 * built on the one FaultLog, so their violations land in a single list in the order they were
 * seen. reclaimDevice() adds to totals that report() copies, so it has to run first for a device's
 * surfaces to appear there as reclaimed.
 */
#include "host/gre/gre.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace hlv::gre {

namespace {

// Not owned, and separate for each thread: a Scope opened on one thread does not make its engine
// visible to another, which starts with nullptr.
thread_local Gre* currentEngine = nullptr;

const char* typeName(USHORT type) {
    switch (type) {
    case STYPE_BITMAP:
        return "bitmap";
    case STYPE_DEVICE:
        return "device surface";
    case STYPE_DEVBITMAP:
        return "device bitmap";
    default:
        return "surface";
    }
}

// Shared by both surface sections of the report. The lock count is added only when it is not zero,
// as in "bitmap #3 640x480, locked 1 time(s)".
void listSurfaces(std::ostringstream& out, const std::vector<SurfaceTable::Leftover>& surfaces) {
    for (const auto& s : surfaces) {
        out << "    " << typeName(s.type) << " #" << s.sequence << " " << s.size.cx << "x"
            << s.size.cy;
        if (s.locks != 0) out << ", locked " << s.locks << " time(s)";
        out << "\n";
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------------------------

const char* faultKindName(FaultKind kind) {
    // There is no default case, so a compiler that checks enum switches can point out a new
    // FaultKind that has no name yet. The return after the switch covers values outside the
    // enumerators.
    switch (kind) {
    case FaultKind::WrongPoolTag:
        return "wrong pool tag";
    case FaultKind::GuardOverwritten:
        return "guard bytes overwritten";
    case FaultKind::UnknownPointer:
        return "unknown pointer";
    case FaultKind::DoubleFree:
        return "double free";
    case FaultKind::UnknownHandle:
        return "unknown handle";
    case FaultKind::BadArgument:
        return "bad argument";
    case FaultKind::StillLocked:
        return "still locked";
    case FaultKind::NotLocked:
        return "not locked";
    case FaultKind::NotHeld:
        return "not held";
    case FaultKind::StillHeld:
        return "still held";
    case FaultKind::Channel:
        return "miniport channel";
    }
    return "fault";
}

// The fault is stored before the observer runs, so it is already in the log if the observer
// throws. The observer receives a reference into the vector, good only until the next record() or
// clear(); it must copy what it wants to keep.
void FaultLog::record(FaultKind kind, std::string service, std::string detail) {
    faults_.push_back(Fault{kind, std::move(service), std::move(detail)});
    if (observer_) observer_(faults_.back());
}

size_t FaultLog::count(FaultKind kind) const {
    size_t n = 0;
    for (const Fault& fault : faults_)
        n += fault.kind == kind ? 1 : 0;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------------------------

HDEV DeviceRegistry::add() {
    // Device handles carry kind 4 in their low bits (see SurfaceTable::add).
    const auto hdev = reinterpret_cast<HDEV>((nextHandle_++ << 4) | 0x4);
    // The handle is a made-up number, not an address to dereference: the counter starts at 0x3000,
    // so the first is 0x30004 and the next 0x30014. Until bind() runs, known() is true for it
    // while dhpdev() still gives nullptr.
    devices_.emplace(hdev, nullptr);
    return hdev;
}

void DeviceRegistry::bind(HDEV hdev, DHPDEV dhpdev) {
    auto it = devices_.find(hdev);
    // An unknown handle is ignored rather than inserted, so a late bind cannot bring back a device
    // that was already removed.
    if (it != devices_.end()) it->second = dhpdev;
}

void DeviceRegistry::remove(HDEV hdev) {
    devices_.erase(hdev);
}

DHPDEV DeviceRegistry::dhpdev(HDEV hdev) const {
    auto it = devices_.find(hdev);
    return it == devices_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------
// Report
// ---------------------------------------------------------------------------------------------

std::string Report::text() const {
    std::ostringstream out;
    // Reclaimed bitmaps do not count against clean(), which is why the one-line form mentions them
    // itself.
    if (clean()) {
        out << "engine: clean (" << pool.allocations << " allocations, peak " << pool.peakBytes
            << " bytes in " << pool.peakBlocks << " blocks";
        if (reclaimedBitmaps != 0) out << "; " << reclaimedBitmaps << " bitmaps reclaimed";
        out << ")\n";
        return out.str();
    }
    out << "engine: not clean\n";
    if (!leakedBlocks.empty()) {
        out << "  leaked pool blocks: " << leakedBlocks.size() << ", " << leakedBytes << " bytes\n";
        for (const auto& block : leakedBlocks) {
            char tag[16];
            // "0x", eight hex digits and the terminator take 11 of the 16 bytes. Formatting the
            // tag apart from the stream leaves the stream in decimal for the numbers that follow.
            std::snprintf(tag, sizeof tag, "0x%08X", unsigned(block.tag));
            out << "    #" << block.sequence << " " << block.bytes << " bytes, tag " << tag << "\n";
        }
    }
    if (!leakedSemaphores.empty()) {
        out << "  semaphores not deleted: " << leakedSemaphores.size() << "\n";
        for (const auto& s : leakedSemaphores)
            out << "    #" << s.sequence << ", held " << s.held << ", acquired " << s.acquires
                << " time(s)\n";
    }
    if (!leakedPalettes.empty()) {
        out << "  palettes not deleted: " << leakedPalettes.size() << " (";
        // The first entry gets no comma: sequences 3 and 5 come out as "2 (#3, #5)".
        for (size_t i = 0; i < leakedPalettes.size(); ++i)
            out << (i ? ", #" : "#") << leakedPalettes[i];
        out << ")\n";
    }
    if (!leakedSurfaces.empty()) {
        out << "  surfaces not deleted: " << leakedSurfaces.size() << "\n";
        listSurfaces(out, leakedSurfaces);
    }
    if (!reclaimedDeviceSurfaces.empty()) {
        out << "  device-managed surfaces left to the engine: " << reclaimedDeviceSurfaces.size()
            << "\n";
        listSurfaces(out, reclaimedDeviceSurfaces);
    }
    if (!faults.empty()) {
        out << "  faults: " << faults.size() << "\n";
        for (const Fault& fault : faults)
            out << "    " << fault.service << ": " << faultKindName(fault.kind) << ": "
                << fault.detail << "\n";
    }
    return out.str();
}

// ---------------------------------------------------------------------------------------------
// Gre
// ---------------------------------------------------------------------------------------------

Gre::Gre(ULONG expectedPoolTag)
    : pool_(faults_, expectedPoolTag), surfaces_(faults_, devices_), palettes_(faults_),
      semaphores_(faults_), ioctl_(faults_) {}

// Clears the pointer of the destroying thread only, and only if it names this engine. A Scope that
// saved this engine as its previous one would still put it back, so the engine must outlive such
// scopes.
Gre::~Gre() {
    // Eng* calls must not reach a dead engine.
    if (currentEngine == this) currentEngine = nullptr;
}

// The old pointer is saved in the initialiser, before the body overwrites it. Scopes can therefore
// nest: opening A then B and closing B makes A current again. They must close in reverse order, on
// the thread that opened them.
Gre::Scope::Scope(Gre& engine) : previous_(currentEngine) {
    currentEngine = &engine;
}

Gre::Scope::~Scope() {
    currentEngine = previous_;
}

Gre* Gre::current() {
    return currentEngine;
}

Gre& Gre::require(const char* service) {
    // With no engine there is no FaultLog to record into, and a reference cannot express "none",
    // so the message goes to stderr and the process stops.
    if (currentEngine == nullptr) {
        std::fprintf(stderr, "hlv: %s called with no current graphics engine on this thread\n",
                     service);
        std::abort();
    }
    return *currentEngine;
}

size_t Gre::reclaimDevice(HDEV hdev) {
    const auto reclaimed = surfaces_.reclaimDevice(hdev);
    for (const auto& surface : reclaimed) {
        // Splits the surfaces by what they mean for the report: plain bitmaps are only counted,
        // while other types are kept in detail and make it unclean. With two bitmaps and one
        // device bitmap the counter rises by 2, the list gains one entry and the result is 3. Both
        // totals run on across devices.
        if (surface.type == STYPE_BITMAP)
            ++reclaimedBitmaps_;
        else
            reclaimedDeviceSurfaces_.push_back(surface);
    }
    return reclaimed.size();
}

Report Gre::report() {
    // Both guard checks must precede the copy of the fault log below. A hit recorded after that
    // copy would be absent from this report, and clean() could return true in spite of it.
    pool_.checkGuards();
    surfaces_.checkGuards();

    Report report;
    // The byte total is summed in a fresh Report, so calling report() again does not count the
    // same blocks twice.
    for (const Pool::BlockInfo& block : pool_.liveBlocks()) {
        report.leakedBlocks.push_back({block.sequence, block.bytes, block.tag});
        report.leakedBytes += block.bytes;
    }
    report.leakedSemaphores = semaphores_.liveInfo();
    report.leakedPalettes = palettes_.liveSequences();
    report.leakedSurfaces = surfaces_.leftovers();
    report.reclaimedBitmaps = reclaimedBitmaps_;
    // This list and the faults are copied, not moved, so the engine keeps them for a later report.
    report.reclaimedDeviceSurfaces = reclaimedDeviceSurfaces_;
    report.faults = faults_.all();
    report.pool = pool_.stats();
    return report;
}

} // namespace hlv::gre
