/*
 * Keeps a nesting count for each semaphore handle and reports misuse to the fault log instead of
 * blocking or failing the caller. The exported Eng functions at the end fetch the engine's table
 * through Gre::require and forward to it. A handle enters the live map in create and leaves it in
 * remove; acquire and release only adjust its counters in between. The table takes no lock of its
 * own, so calls into it must not run concurrently.
 */
#include "host/gre/sema.h"

#include "ddi/eng.h"
#include "host/gre/gre.h"

#include <algorithm>
#include <string>

namespace hlv::gre {

SemaphoreTable::SemaphoreTable(FaultLog& faults) : faults_(faults) {}

// An injected failure returns before either counter moves, so it leaves no gap in the sequence.
// Handles are not reused: the first is 0x90003, the next 0x90013.
HSEMAPHORE SemaphoreTable::create() {
    if (createFailures_.shouldFail()) return nullptr;
    // Semaphore handles carry kind 3 in their low bits (see SurfaceTable::add).
    const auto handle = reinterpret_cast<HSEMAPHORE>((nextHandle_++ << 4) | 0x3);
    live_.emplace(handle, Info{nextSequence_++, 0, 0, 0});
    return handle;
}

void SemaphoreTable::acquire(HSEMAPHORE handle) {
    auto it = live_.find(handle);
    if (it == live_.end()) {
        faults_.record(FaultKind::UnknownHandle, "EngAcquireSemaphore", "unknown semaphore");
        return;
    }
    Info& info = it->second;
    ++info.held;
    ++info.acquires;
    ++totalAcquires_;
    // Taken after the increment; acquire, acquire, release, acquire leaves it at 2.
    info.maxDepth = std::max(info.maxDepth, info.held);
}

void SemaphoreTable::release(HSEMAPHORE handle) {
    auto it = live_.find(handle);
    if (it == live_.end()) {
        faults_.record(FaultKind::UnknownHandle, "EngReleaseSemaphore", "unknown semaphore");
        return;
    }
    // Returning here keeps the unsigned count from wrapping below zero.
    if (it->second.held == 0) {
        faults_.record(FaultKind::NotHeld, "EngReleaseSemaphore",
                       "semaphore #" + std::to_string(it->second.sequence) + " is not held");
        return;
    }
    --it->second.held;
}

void SemaphoreTable::remove(HSEMAPHORE handle) {
    auto it = live_.find(handle);
    if (it == live_.end()) {
        faults_.record(FaultKind::UnknownHandle, "EngDeleteSemaphore",
                       handle == nullptr ? "NULL handle" : "unknown semaphore");
        return;
    }
    if (it->second.held != 0) {
        // Deleted all the same: the caller has given it up either way.
        faults_.record(FaultKind::StillHeld, "EngDeleteSemaphore",
                       "semaphore #" + std::to_string(it->second.sequence) + " held " +
                           std::to_string(it->second.held) + " time(s)");
    }
    // Ends the validity of any pointer find returned for this handle; totalAcquires_ keeps its
    // count.
    live_.erase(it);
}

// The pointer stays good while other semaphores come and go, until this one is removed.
const SemaphoreTable::Info* SemaphoreTable::find(HSEMAPHORE handle) const {
    auto it = live_.find(handle);
    return it == live_.end() ? nullptr : &it->second;
}

std::vector<SemaphoreTable::Info> SemaphoreTable::liveInfo() const {
    std::vector<Info> result;
    for (const auto& [handle, info] : live_)
        result.push_back(info);
    // The hash map yields no useful order; sequence numbers are unique, so the result is
    // deterministic.
    std::sort(result.begin(), result.end(),
              [](const Info& a, const Info& b) { return a.sequence < b.sequence; });
    return result;
}

} // namespace hlv::gre

using hlv::gre::Gre;

extern "C" HSEMAPHORE APIENTRY EngCreateSemaphore(void) {
    return Gre::require("EngCreateSemaphore").semaphores().create();
}

extern "C" void APIENTRY EngAcquireSemaphore(HSEMAPHORE hsem) {
    Gre::require("EngAcquireSemaphore").semaphores().acquire(hsem);
}

extern "C" void APIENTRY EngReleaseSemaphore(HSEMAPHORE hsem) {
    Gre::require("EngReleaseSemaphore").semaphores().release(hsem);
}

extern "C" void APIENTRY EngDeleteSemaphore(HSEMAPHORE hsem) {
    Gre::require("EngDeleteSemaphore").semaphores().remove(hsem);
}
