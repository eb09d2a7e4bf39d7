// The `dd` steps of a scenario: DirectDraw as an application uses it, through the machine's
// DirectDraw runtime (docs/scenario.md, "DirectDraw"). Parsed by parseDdStep, run by DdSteps.
#pragma once

#include "ddi/gdi.h"
#include "host/ddraw/runtime.h"
#include "host/platform/image.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hlv::machine {
class Machine;
}

namespace hlv::bench {

// The surface formats the DirectDraw and overlay steps make besides the screen's: YUY2 or 5-6-5.
DDPIXELFORMAT surfaceFormat(bool yuy2);

struct DdCmd {
    enum class Op {
        On,        // dd on
        Off,       // dd off
        Surface,   // dd surface NAME primary|overlay|offscreen ...
        Destroy,   // dd destroy NAME
        Write,     // dd write NAME [RECT] VALUE|noise SEED
        Fill,      // dd fill NAME [RECT] VALUE
        Copy,      // dd copy NAME [RECT] from NAME [X,Y]
        Key,       // dd key NAME [RECT] from NAME [X,Y] key VALUE
        Flip,      // dd flip NAME [nowait]
        VBlank,    // dd vblank begin|end|test
        ScanLine,  // dd scanline
        Exclusive, // dd exclusive on|off
        Shot,      // dd shot NAME
    };
    enum class Kind { Primary, Overlay, Offscreen };
    enum class Format { Screen, Yuy2, Rgb565 };
    Op op = Op::On;
    std::string name, source; // surfaces; NAME.N is the Nth back buffer of NAME's chain
    Kind kind = Kind::Primary;
    Format format = Format::Screen;
    unsigned width = 0, height = 0, backBuffers = 0;
    bool videoPort = false;
    std::optional<RECTL> rect;
    POINTL at{};
    uint32_t value = 0; // a raw pixel value
    bool noise = false;
    uint32_t seed = 0;
    bool wait = true;
    bool on = true;
    DWORD vblankFlags = 0;
};

// Surface names defined so far, with the length of their chains.
struct DdParseState {
    std::map<std::string, unsigned> chains;
};

// Parses the words of a `dd` line (words[0] is "dd"); `fail` must throw.
DdCmd parseDdStep(const std::vector<std::string>& words, DdParseState& state,
                  const std::function<void(const std::string&)>& fail);

// Runs `dd` steps on a machine.
class DdSteps {
  public:
    struct Hooks {
        std::function<void(const platform::RgbImage&, const std::string&)> picture;
        std::function<void(const std::string&)> fail; // stops the run; must throw
        std::function<void(const std::string&)> mismatch; // the driver and the reference differ
        std::function<void(const std::string&)> note;
        // Without acceleration: DirectDraw comes on with the first step that needs it and the
        // runtime does every blit itself.
        bool software = false;
    };
    DdSteps(machine::Machine& machine, Hooks hooks);

    void run(const DdCmd& c);
    // Blits through the driver, declined by it, and done by the runtime itself.
    uint64_t driverBlits() const { return byPath_[size_t(ddraw::BltPath::Driver)]; }
    uint64_t declinedBlits() const { return byPath_[size_t(ddraw::BltPath::Declined)]; }
    uint64_t emulatedBlits() const { return byPath_[size_t(ddraw::BltPath::Emulated)]; }
    uint64_t flips() const { return flips_; }

  private:
    ddraw::Runtime& runtime();
    ddraw::Surface* surface(const std::string& name);
    void blt(const DdCmd& c);

    machine::Machine& machine_;
    Hooks hooks_;
    std::map<std::string, ddraw::Surface*> fronts_;
    uint64_t byPath_[5] = {};
    uint64_t flips_ = 0;
};

} // namespace hlv::bench
