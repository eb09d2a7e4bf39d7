// Scenario steps for DirectDraw, the overlay and the video port (docs/scenario.md), written from
// an input: flip chains of the primary and of off-screen surfaces, writes through Lock, fills,
// copies and keyed copies, flips with and without waiting, the vertical blank and the scan line,
// exclusive mode, overlays shown, moved, keyed, flipped, hidden and checked against the
// composed reference, and captures from the video port into an overlay.
//
// Tame steps (the stress run) stay inside what the driver takes, so a run goes on to its end;
// hostile steps (the ddraw target's scenario inputs) also ask for what it must refuse: overlay
// windows off the screen, huge or shrunk past the scaler, captures larger than their surface.
#pragma once

#include "fuzz/harness.h"

#include <string>
#include <vector>

namespace hlv::fuzz {

class DdWriter {
  public:
    DdWriter(Input& in, long width, long height, unsigned bpp, size_t memoryBytes, bool hostile);

    // One or a few steps (lines ending in a newline); empty when nothing fits now.
    std::string step();
    // Before a mode change or a switch away: the primary's chain goes (the application gives the
    // screen up); what else is made stays with the old device and is forgotten here.
    std::string beforeChange();
    // The screen afterwards: the smaller of the old and new sizes (a refused change keeps the
    // old), the larger depth.
    void changed(long width, long height, unsigned bpp);
    // The second output switched outside the driver: it shows the desktop in the mode the switch
    // chose (perhaps at another depth) until the driver chooses one, at a switch back after its
    // display check has seen the output. Meanwhile the overlay is not compared with the
    // reference. The bench leaves the pointer out of the panel's overlay check only: with the
    // second output on, the pointer goes off before a check.
    void outputSwitched(bool on) {
        outputForeign_ = on;
        outputSeen_ = false;
        secondOn_ = on;
    }
    // The display check ran (`sync`).
    void synced() { outputSeen_ = true; }

  private:
    struct Made {
        std::string name;
        long cx, cy;
        unsigned buffers; // 1 + back buffers
        bool overlay, primary, yuy2;
    };
    std::string num(int64_t v) const { return std::to_string(v); }
    std::string rectIn(long cx, long cy);
    std::string rectAny(long cx, long cy);
    const Made* pick(bool overlays);
    std::string surface();
    std::string overlayCreate();
    std::string overlayShow();
    std::string blit();
    std::string videoPort();
    std::string destroyOne();
    std::string check() const;

    Input& in_;
    long w_, h_;
    long maxW_, maxH_; // the largest screen the device may have now
    unsigned bpp_;
    size_t memory_;
    bool hostile_;
    std::vector<Made> made_;
    std::string shown_; // the overlay shown, if any
    long shownW_ = 0, shownH_ = 0;
    std::string target_; // the overlay the video port captures into
    bool keySet_ = false;
    bool exclusive_ = false;
    bool outputForeign_ = false;
    bool secondOn_ = false;
    bool outputSeen_ = false;
    bool overlays_ = true; // overlay and video-port steps still written
    bool sourceSet_ = false, running_ = false, port_ = false;
    long srcW_ = 0, srcH_ = 0;
    unsigned next_ = 0;
};

} // namespace hlv::fuzz
