/*
 * Keeps each thread's live watches as a linked stack: a constructor puts its watch on top, the
 * destructor restores the one below, and noteRender calls the top one's callback.
 */
#include "host/gre/watch.h"

namespace hlv::gre {

namespace {
thread_local RenderWatch* tInnermost = nullptr;
}

const char* renderEntryName(RenderEntry entry) {
    switch (entry) {
    case RenderEntry::BitBlt:
        return "EngBitBlt";
    case RenderEntry::CopyBits:
        return "EngCopyBits";
    case RenderEntry::Paint:
        return "EngPaint";
    case RenderEntry::StrokePath:
        return "EngStrokePath";
    }
    return "?";
}

RenderWatch::RenderWatch(Callback callback)
    : own_(std::move(callback)), callback_(&own_), previous_(tInnermost) {
    tInnermost = this;
}

RenderWatch::RenderWatch(const Callback* callback) : callback_(callback), previous_(tInnermost) {
    tInnermost = this;
}

// Watches must end in reverse order of creation, on their own thread, or tInnermost is left
// pointing at the wrong one.
RenderWatch::~RenderWatch() {
    tInnermost = previous_;
}

void noteRender(RenderEntry entry, const SURFOBJ* target, const SURFOBJ* source) {
    // An innermost watch with an empty callback still silences the outer ones.
    if (tInnermost != nullptr && tInnermost->callback_ != nullptr && *tInnermost->callback_)
        (*tInnermost->callback_)(entry, target, source);
}

} // namespace hlv::gre
