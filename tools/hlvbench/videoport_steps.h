// Scenario steps for the video port (docs/scenario.md, "The video port"). The capture goes into
// an overlay surface made with `overlay create`, so `overlay show` puts the captured field on
// the screen and `overlay check` compares it with the reference capture:
//
//   videoport source WxH interlaced|progressive [yuy2|565] [nosignal]
//                                 the chip's synthetic source (a moving test pattern)
//   videoport start OVERLAY [crop L,T,R,B] [prescale WxH] [origin X,Y]
//                                 the port (made on first use: CanCreate, Create) starts
//                                 capturing the source's fields into the overlay surface
//   videoport move [crop L,T,R,B] [prescale WxH] [origin X,Y]
//                                 UpdateVideoPort with what changed; applies from the next field
//   videoport fields N            N fields go by; the overlay's expected pixels become what the
//                                 reference captures of them leave in the surface
//   videoport stop                the capture stops (the field in progress still lands)
//   videoport destroy             the port goes (stopping a running capture)
#pragma once

#include "host/ddraw/videoport.h"
#include "host/machine/machine.h"
#include "tools/hlvbench/overlay_steps.h"
#include "tools/hlvbench/scenario.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hlv::bench {

struct VideoPortParsing {
    std::function<RECTL(const std::string&)> rect;
    std::function<POINTL(const std::string&)> point;
    std::function<int64_t(const std::string&)> integer;
    std::function<void(const std::string&)> fail; // throws
    std::set<std::string>* overlays = nullptr;    // overlays made so far
};
VideoPortCmd parseVideoPortCommand(const std::vector<std::string>& words,
                                   const VideoPortParsing& p);

class VideoPortSteps {
  public:
    VideoPortSteps(machine::Machine& machine, OverlaySteps& overlays);
    ~VideoPortSteps();
    // Runs one step; an error text when it could not be done (empty when done).
    std::string execute(const VideoPortCmd& c);
    // The error of a step on a chip whose driver has no video port (CHIP_B, unrecognised chips).
    static constexpr const char* kNotOffered = "the driver offers no video port on this chip";

  private:
    struct Capture; // what one start or move asked for, from its first field on
    std::string ensurePort();
    void settle();
    machine::Machine& machine_;
    OverlaySteps& overlays_;
    ddraw::Runtime* runtime_ = nullptr;
    uint64_t runtimeSerial_ = 0; // the enable serial of runtime_ when these steps took it up
    std::unique_ptr<ddraw::VideoPortRuntime> vp_;
    ddraw::VideoPortObject* port_ = nullptr;
    std::string target_;
    ddraw::Surface* surface_ = nullptr;
    std::vector<uint8_t> expected_; // the target surface's bytes as the captures leave them
    std::vector<Capture> captures_;
    uint64_t applied_ = 0; // captures of the chip's log already applied (by field)
    bool anyApplied_ = false;
    bool running_ = false;
};

} // namespace hlv::bench
