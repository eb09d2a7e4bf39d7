// Scenario files: the line-oriented format `hlvbench run` takes (docs/scenario.md). Parsing walks
// every iteration of every loop and checks every name against what is defined at that point, so
// a file that parses can only fail at run time through the machine or the driver. The steps are
// not kept: the file's text is, loops as written, and the steps are made again one at a time as
// they run, so a loop of a million requests costs its lines, not a million steps.
#pragma once

#include "ddi/gdi.h"
#include "host/gre/font.h"
#include "tools/hlvbench/ddraw_steps.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hlv::bench {

// A mistake in a scenario file: "FILE:LINE: what is wrong".
class ScenarioError : public std::runtime_error {
  public:
    ScenarioError(const std::string& file, unsigned line, const std::string& what);
    unsigned line() const { return line_; }

  private:
    unsigned line_;
};

// Colours as the engine's RGB values: red in bits 0-7, green 8-15, blue 16-23.
using Rgb = ULONG;

struct Mode {
    unsigned width = 0, height = 0, bitsPerPixel = 0, refreshHz = 60;
    bool operator==(const Mode&) const = default;
};
// "WxHxBPP" or "WxHxBPP@HZ"; nullopt if it is not one.
std::optional<Mode> parseMode(std::string_view text);

// The `machine` line; unset fields keep the default notebook's values.
struct MachineSettings {
    std::optional<unsigned> chip, revision, memoryMB, panel, tv, busyReads;
    std::optional<Mode> mode;
};

// --- Commands -------------------------------------------------------------------------------

struct BrushDef {
    enum class Kind { Solid, Hatch, Mono, Pattern };
    Kind kind = Kind::Solid;
    Rgb a = 0, b = 0; // solid: a; hatch: lines a, rest b; mono: 0 bits a, 1 bits b
    ULONG hatch = 0;
    std::array<uint8_t, 8> rows{};
    std::string bitmap; // pattern
};

// A brush named by a `brush` line, or given in place as a colour.
struct BrushRef {
    std::string name; // empty: `def` is the brush
    BrushDef def;
};

struct BitmapCmd {
    std::string name;
    SIZEL size{};
    unsigned bitsPerPixel = 0; // 0: compatible with the screen
    bool compatible = false;   // `compatible` in a format of its own (bitsPerPixel)
    bool rgb555 = false;       // 16 bpp as 5-5-5
    bool bottomUp = false;     // rows bottom to top in memory
};
struct DeleteCmd {
    std::string name;
};
struct PixelsCmd {
    enum class Kind { Solid, Noise, Gradient, Checker };
    std::string name;
    Kind kind = Kind::Solid;
    Rgb a = 0, b = 0;
    uint32_t seed = 0;
    LONG cell = 8;
    bool vertical = false;
};
struct ArtCmd {
    std::string name;
    unsigned bitsPerPixel = 24;
    std::vector<std::string> rows; // all of the same width
    std::map<char, Rgb> colours;   // colour art
    std::map<char, int> bits;      // 1 bpp art: 0 or 1
};
struct BrushCmd {
    std::string name;
    BrushDef def;
};
struct ClipCmd {
    struct Piece {
        char op = '+'; // '+' union, '-' subtract, '&' intersect
        RECTL rect{};
        std::string clip; // another clip instead of the rectangle
    };
    std::string name;
    std::vector<Piece> parts;
};
struct FontCmd {
    std::string name;
    gre::FontFace face = gre::FontFace::Sans;
    LONG size = 12;
};
// fill, blt and copy: one bit-block transfer.
struct BltCmd {
    enum class Kind { Fill, Blt, Copy };
    struct Operand {
        std::string name;
        POINTL at{};
    };
    Kind kind = Kind::Blt;
    std::string target;
    RECTL rect{};
    std::optional<Operand> source, mask;
    std::optional<BrushRef> brush;
    std::optional<POINTL> origin;
    ROP4 rop4 = 0xCCCC;
    std::optional<std::pair<Rgb, Rgb>> monoColours; // a 1 bpp source: 0 bits, 1 bits
    Rgb background = 0xFFFFFF;                      // a colour source onto 1 bpp: this is 1
    std::string clip;
};
struct PaintCmd {
    std::string target;
    BrushRef brush;
    std::optional<RECTL> rect;
    std::string clip;
    MIX mix = 0x0D0D;
    std::optional<POINTL> origin;
};
struct TextCmd {
    enum class Opaque { None, Box, Rect };
    std::string target, font;
    POINTL at{};
    std::string text;
    Rgb colour = 0;
    Opaque opaque = Opaque::None;
    RECTL opaqueRect{};
    Rgb back = 0xFFFFFF;
    std::string clip;
    MIX mix = 0x0D0D;
    bool underline = false;
    ULONG batch = 0;
};
struct LineCmd {
    std::string target;
    BrushRef brush;
    std::vector<POINTL> points;
    bool closed = false;
    bool dotted = false;
    MIX mix = 0x0D0D;
    std::string clip;
};
struct PaletteCmd {
    ULONG start = 0;
    std::vector<Rgb> colours;
};
struct PointerCmd {
    bool off = false;
    std::string shape; // "arrow" or a 1 bpp bitmap (AND rows over XOR rows)
    POINTL hot{};
    POINTL at{};
};
struct MoveCmd {
    POINTL at{};
};
struct OutputCmd {
    bool on = true;
    uint32_t mode = 0;
};
struct SyncCmd {};
struct SwitchCmd {
    bool away = true;
};
struct ModeCmd {
    Mode mode;
};
struct CheckCmd {
    std::vector<std::string> names; // empty: every surface
};
struct ShotCmd {
    std::string name;
};
struct PokeCmd {
    std::string target;
    POINTL at{};
    Rgb colour = 0;
};
// An absolute fact the run must show, whatever the reference says.
struct ExpectCmd {
    enum class Kind {
        Pixel,   // a pixel of a surface
        Rect,    // every pixel of a rectangle of a surface
        Output,  // a pixel of what an output shows
        View,    // the desktop pixel an output's top-left corner shows
        Pointer, // the hardware pointer: hidden, or shown at a position on the panel
        Dac,     // an entry of the panel's colour table
    };
    Kind kind = Kind::Pixel;
    std::string target;  // Pixel, Rect
    bool second = false; // Output, View: the second output instead of the panel
    POINTL at{};
    RECTL rect{};
    std::optional<Rgb> colour;  // Pixel, Rect: the target's pixel for it; Output: exact RGB
    std::optional<ULONG> value; // Pixel, Rect: a raw pixel value instead
    bool shown = true;          // Pointer
    unsigned index = 0;         // Dac
    std::optional<std::array<unsigned, 3>> dacRaw; // Dac: components as stored
};
// DrvEscape as a control utility sends it: a sub-function of the utility's escape with its input
// words, the information escape with a selector, or any other escape number.
struct EscapeCmd {
    enum class Kind { Sub, Info, Code };
    Kind kind = Kind::Sub;
    uint32_t number = 0;                        // the sub-function, the selector, or the escape
    std::vector<uint32_t> in;                   // input words after the sub-function (Sub, Code)
    uint32_t outBytes = 16;                     // the output buffer
    std::optional<ULONG> answer;                // expected answer
    std::vector<std::optional<uint32_t>> reply; // expected output words; nullopt: any
};
// DrvIcmSetDeviceGammaRamp with a ramp of 256 words per gun.
struct GammaCmd {
    enum class Kind { Identity, Invert, Power };
    Kind kind = Kind::Identity;
    unsigned percent = 100; // Power: the exponent in hundredths (220: 2.2)
    std::optional<bool> answer;
};
struct OffsetCmd {
    POINTL at{};
    std::optional<bool> answer;
};
struct NotifyCmd {
    ULONG type = 0;
};
// A brush of DrvDitherColor's cells, as the engine makes one for a colour the device lacks.
struct DitherCmd {
    std::string name;
    Rgb colour = 0;
    bool mono = false;
};
// Arms the engine's or the miniport's failure injection from this step on.
struct FailCmd {
    enum class Kind { Alloc, Bitmap, DeviceBitmap, Request, Off };
    Kind kind = Kind::Alloc;
    uint64_t nth = 1;    // the nth operation from now fails, once
    uint32_t code = 0;   // Request: the control code
    std::string request; // Request: as the file named it
};

// `overlay ...`: the DirectDraw overlay (tools/hlvbench/overlay_steps.h).
struct OverlayCmd {
    enum class Verb { Create, Bars, Key, Show, Move, Hide, Flip, Check, Destroy };
    Verb verb = Verb::Check;
    std::string name;
    SIZEL size{};
    bool yuy2 = true;
    unsigned backBuffers = 0;
    unsigned phase = 0;
    RECTL source{}, dest{};
    POINTL at{};
    Rgb colour = 0;
    bool keyed = false, keyOverride = false;
};

// `videoport ...`: the video port (tools/hlvbench/videoport_steps.h).
struct VideoPortCmd {
    enum class Verb { Source, Start, Move, Fields, Stop, Destroy };
    Verb verb = Verb::Fields;
    std::string overlay;
    SIZEL size{};
    bool interlaced = true, yuy2 = true, signal = true;
    std::optional<RECTL> crop;
    std::optional<SIZEL> prescale;
    std::optional<POINTL> origin;
    unsigned fields = 0;
};

using Command =
    std::variant<BitmapCmd, DeleteCmd, PixelsCmd, ArtCmd, BrushCmd, ClipCmd, FontCmd, BltCmd,
                 PaintCmd, TextCmd, LineCmd, PaletteCmd, PointerCmd, MoveCmd, OutputCmd, SyncCmd,
                 SwitchCmd, ModeCmd, CheckCmd, ShotCmd, PokeCmd, DdCmd, OverlayCmd, VideoPortCmd,
                 ExpectCmd, FailCmd, EscapeCmd, GammaCmd, OffsetCmd, NotifyCmd, DitherCmd>;

struct Step {
    unsigned line = 0;
    std::string text; // the line as it runs (loop variables filled in)
    Command command;
    // A drawing request through the engine's call path (fill, blt, copy, paint, text, line).
    bool drawing() const;
};

struct Scenario {
    std::string file; // for messages
    MachineSettings machine;
    size_t stepCount = 0; // loops unrolled
    size_t drawingSteps = 0;
    std::shared_ptr<const std::string> source; // the file's text, loops as written

    // Makes the steps in order, each loop variable filled in as its iteration comes; `visit`
    // returns false to stop. The step handed over lives until `visit` returns.
    void forEachStep(const std::function<bool(const Step&)>& visit) const;
    // Every step at once: for small scenarios and tests.
    std::vector<Step> unrolled() const;
    // From now on the steps `drop` picks are not made (a harness that takes no pictures), and
    // the counts are of the steps that are.
    void leaveOut(std::function<bool(const Step&)> drop);
    std::function<bool(const Step&)> dropped; // set by leaveOut
};

// The miniport requests `fail request` names, by name or 0xCODE.
std::optional<uint32_t> requestCode(std::string_view name);
std::string requestNames();
std::string requestName(uint32_t code); // its name, or 0xCODE

// Parses a whole scenario. Throws ScenarioError naming the line of the first mistake.
Scenario parseScenario(std::string_view text, const std::string& file);

// Scenarios of more steps, loops unrolled, are refused.
inline constexpr size_t kMaxSteps = 5'000'000;

} // namespace hlv::bench
