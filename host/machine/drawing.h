// Drawing on a machine the way the engine does: the engine's dispatcher bound to the driver's
// table (through the path log, so every call leaves a record of the way it went), a reference
// beside the surfaces the device draws on, and views of the real pixels to compare them with.
//
//     hlv::machine::Machine m;
//     m.boot();
//     hlv::machine::Drawing& d = m.drawing();        // made on first use
//     d.bitBlt(d.screen(), ..., 0xF0F0);             // the driver draws, the reference too
//     if (auto diff = d.compare(d.screen())) ...     // first pixel where they differ
//
// The drawing follows the machine's current device: when its surface comes up the screen gets a
// mirror loaded from video memory, when it goes down the mirror is dropped, and after a mode
// change the new screen is mirrored. Surfaces of a device that goes away are the caller's to
// delete first (deleteBitmap); the drawing does not track them.
//
// Without acceleration (setAccelerated(false)) every request goes to the engine's renderer on
// views of the real pixels instead of to the driver, and compatible bitmaps are engine bitmaps,
// as when a driver declines everything: the same requests, drawn by the layer below.
//
// Requests need the machine's engine current on the thread (the machine is, for its lifetime).
#pragma once

#include "ddi/gdi.h"
#include "host/gre/dispatch.h"
#include "host/machine/paths.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace hlv::machine {

class Machine;
struct Device;
enum class DeviceEvent;

class Drawing {
  public:
    explicit Drawing(Machine& machine);
    ~Drawing();
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

    // Whether requests go to the driver (the default) or all to the renderer. Change it only
    // while no compatible bitmap exists: a device bitmap cannot be drawn by the renderer.
    void setAccelerated(bool accelerated) { accelerated_ = accelerated; }
    bool accelerated() const { return accelerated_; }

    // The current device's primary surface, nullptr while none is up.
    SURFOBJ* screen() const { return screen_; }
    gre::Reference& reference() { return reference_; }
    // nullptr until a surface has come up once.
    gre::Dispatcher* dispatcher() { return dispatcher_.get(); }
    PathLog* paths() { return paths_.get(); }

    // The engine's requests, as gre::Dispatcher takes them.
    BOOL bitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                ROP4 rop4);
    BOOL copyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst,
                  POINTL* pptlSrc);
    BOOL textOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                 RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                 MIX mix);
    BOOL strokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                    POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
    BOOL paint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);

    // A bitmap compatible with the screen (a device bitmap when the driver makes one), its
    // mirror loaded from its pixels; handle NULL on failure.
    gre::Dispatcher::Bitmap createCompatibleBitmap(SIZEL size, ULONG format);
    // Deletes a bitmap of createCompatibleBitmap and forgets its mirror.
    bool deleteBitmap(HBITMAP handle);

    // A surface with bits over the real pixels of `so`: an engine bitmap itself, a device
    // surface or device bitmap the video memory (or system-memory bitmap) the driver keeps it in.
    SURFOBJ pixels(const SURFOBJ* so) const;
    // Loads the mirror of `so` from its real pixels, making the mirror first if there is none
    // (pixels changed behind the reference's back, or a screen that must be repainted).
    bool sync(const SURFOBJ* so);
    // First difference between the mirror of `so` and its real pixels; nullopt also when `so`
    // has no mirror (it was never drawn on).
    std::optional<gre::PixelDifference> compare(const SURFOBJ* so,
                                                const RECTL* area = nullptr) const;
    // Every pixel that differs, counted.
    uint64_t countDifferences(const SURFOBJ* so) const;

    // Where the last request went: the driver (see paths()->last()) or the renderer.
    gre::Route lastRoute() const { return lastRoute_; }
    // What the reference made of the last request.
    BOOL lastReferenceResult() const { return lastReferenceResult_; }
    uint64_t rendererRequests() const { return rendererRequests_; }

  private:
    void onEvent(DeviceEvent event, Device& device);
    void bind(Device& device);
    void unbind();
    // The surface the renderer draws instead of `so` without acceleration.
    SURFOBJ* view(SURFOBJ* so, SURFOBJ& storage) const;
    void routed();

    Machine& machine_;
    bool accelerated_ = true;
    SURFOBJ* screen_ = nullptr;
    gre::Reference reference_;
    std::unique_ptr<PathLog> paths_;
    std::unique_ptr<gre::Dispatcher> dispatcher_;
    gre::Route lastRoute_ = gre::Route::None;
    BOOL lastReferenceResult_ = TRUE;
    uint64_t rendererRequests_ = 0;
};

} // namespace hlv::machine
