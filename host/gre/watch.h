// Who reached the renderer: a watch that hears every call of the renderer entry points
// (EngBitBlt, EngCopyBits, EngPaint, EngStrokePath) made on this thread while it lives. Tests
// and the machine's path accounting use it to tell a call the driver handed to the renderer from
// one it drew itself. Watches nest; only the innermost hears a call.
#pragma once

#include "ddi/gdi.h"

#include <functional>

namespace hlv::gre {

enum class RenderEntry { BitBlt, CopyBits, Paint, StrokePath };

const char* renderEntryName(RenderEntry entry);

class RenderWatch {
  public:
    using Callback =
        std::function<void(RenderEntry entry, const SURFOBJ* target, const SURFOBJ* source)>;
    explicit RenderWatch(Callback callback);
    // Hears through a callback that lives elsewhere and outlives the watch: a watch made for
    // every call then copies no callback.
    explicit RenderWatch(const Callback* callback);
    ~RenderWatch();
    RenderWatch(const RenderWatch&) = delete;
    RenderWatch& operator=(const RenderWatch&) = delete;

  private:
    Callback own_;
    const Callback* callback_;
    RenderWatch* previous_;
    friend void noteRender(RenderEntry, const SURFOBJ*, const SURFOBJ*);
};

// Called by the renderer entry points.
void noteRender(RenderEntry entry, const SURFOBJ* target, const SURFOBJ* source);

} // namespace hlv::gre
