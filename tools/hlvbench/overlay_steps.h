// Scenario steps for the DirectDraw overlay (docs/scenario.md, "The overlay"):
//
//   overlay create NAME WxH yuy2|565 [back N]   an overlay surface (a flip chain with N back
//                                               buffers) from DirectDraw's heap, colour bars in
//                                               each buffer written through Lock
//   overlay bars NAME PHASE                     new bars, moved by PHASE pixels, into the buffer
//                                               the next flip shows (the front of a single one)
//   overlay key COLOUR                          SetColorKey(DDCKEY_DESTOVERLAY) on the primary
//   overlay show NAME SRC DEST [key [COLOUR]]   UpdateOverlay with DDOVER_SHOW: SRC of the
//                                               surface into DEST on the desktop; `key` keys it
//                                               by the primary's key, `key COLOUR` by COLOUR
//   overlay move NAME X,Y                       SetOverlayPosition: the window's top-left to X,Y
//   overlay hide NAME                           UpdateOverlay with DDOVER_HIDE
//   overlay flip NAME                           Flip of the chain (waiting)
//   overlay check                               every active output against the overlay
//                                               composed from the rectangles, the shown buffer's
//                                               pixels and the key
//   overlay destroy NAME                        the surface goes (hidden first if shown)
#pragma once

#include "host/gre/dispatch.h"
#include "host/machine/machine.h"
#include "tools/hlvbench/scenario.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hlv::bench {

// What the parser lends the overlay steps: its value readers, which fail with the line.
struct OverlayParsing {
    std::function<RECTL(const std::string&)> rect;
    std::function<POINTL(const std::string&)> point;
    std::function<Rgb(const std::string&)> colour;
    std::function<int64_t(const std::string&)> integer;
    std::function<void(const std::string&)> fail; // throws
    std::set<std::string>* names = nullptr;       // overlays made so far
};
OverlayCmd parseOverlayCommand(const std::vector<std::string>& words, const OverlayParsing& p);

struct OverlayCheck {
    uint64_t differingPixels = 0;
    gre::PixelDifference first; // colours as 0xRRGGBB
    std::string note;           // why the output was not compared, or empty
};

// The overlays a run has made, on the machine's DirectDraw runtime.
class OverlaySteps {
  public:
    explicit OverlaySteps(machine::Machine& machine);
    ~OverlaySteps();
    // Runs one step; an error text when it could not be done (empty when done). `pixelOf` turns
    // a scenario colour into the screen's pixel value; `check` receives each output's result.
    std::string execute(const OverlayCmd& c, const std::function<ULONG(Rgb)>& pixelOf,
                        const std::function<void(const std::string&, const OverlayCheck&)>& check);
    // Forgets surfaces of a runtime that went away (mode change, switch).
    void forget();
    // For steps that write an overlay's buffer another way (the video port): the front surface
    // of an overlay (nullptr if none), and the pixels its check expects in one of its buffers.
    ddraw::Surface* surface(const std::string& name) const;
    void setPixels(const std::string& name, FLATPTR buffer, std::vector<uint8_t> pixels);
    // True after a create the driver refused because this chip and mode offer no overlay of
    // that format (not a fault: the scenario's steps for that overlay are skipped).
    bool lastCreateNotOffered() const { return notOffered_; }

  private:
    struct Overlay;
    std::string ensurePrimary();
    machine::Machine& machine_;
    ddraw::Runtime* runtime_ = nullptr;
    ddraw::Surface* primary_ = nullptr;
    std::map<std::string, std::unique_ptr<Overlay>> overlays_;
    const Overlay* shown_ = nullptr;
    ULONG primaryKey_ = 0;
    uint64_t runtimeSerial_ = 0; // the enable serial of runtime_ when these steps took it up
    bool notOffered_ = false;
};

} // namespace hlv::bench
