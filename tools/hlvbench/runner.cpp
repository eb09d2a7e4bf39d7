/*
 * Plays a parsed scenario against the display driver on a simulated notebook and gathers what
 * happened in a RunResult. Runner boots the machine, sends the steps to the execute overload of
 * their command, and takes everything down again; drawing goes through machine::Drawing, whose
 * reference copy of the surfaces is what checks compare with. runScenario runs it once for the
 * result and, if a check failed, again to find the step that first made a surface differ. The
 * result is filled in place, so what was counted before a stop is still reported. reportText lays
 * it out as text.
 */
#include "tools/hlvbench/runner.h"

#include "tools/hlvbench/overlay_steps.h"
#include "tools/hlvbench/videoport_steps.h"

#include "ddi/hlvioctl.h"
#include "host/chip/scanout.h"
#include "host/gre/brush.h"
#include "host/gre/clip.h"
#include "host/gre/font.h"
#include "host/gre/palette.h"
#include "host/gre/path.h"
#include "host/gre/render_util.h"
#include "host/gre/str.h"
#include "host/gre/xlate.h"
#include "host/machine/drawing.h"
#include "host/machine/paths.h"
#include "host/platform/png.h"
#include "tools/hlvbench/pictures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <unistd.h>

namespace hlv::bench {

namespace {

using Clock = std::chrono::steady_clock;
using Machine = machine::Machine;

// A step the machine or the driver would not do: stops the run.
struct RunError {
    // Becomes the result's error text as it stands. Runner::fail puts the file and line in front;
    // the throws made while a device is set up have no step to name.
    std::string message;
};

// Names the entries that drawing records and the dispatcher's counters are looked up by. Other
// indices give nullptr, which account() prints as "?"; countDriverCalls passes only two indices
// that are listed here.
const char* entryName(ULONG index) {
    switch (index) {
    case INDEX_DrvBitBlt:
        return "DrvBitBlt";
    case INDEX_DrvCopyBits:
        return "DrvCopyBits";
    case INDEX_DrvPaint:
        return "DrvPaint";
    case INDEX_DrvStrokePath:
        return "DrvStrokePath";
    case INDEX_DrvTextOut:
        return "DrvTextOut";
    case INDEX_DrvCreateDeviceBitmap:
        return "DrvCreateDeviceBitmap";
    case INDEX_DrvDeleteDeviceBitmap:
        return "DrvDeleteDeviceBitmap";
    case INDEX_DrvRealizeBrush:
        return "DrvRealizeBrush";
    default:
        return nullptr;
    }
}

// The colours of 8 bpp bitmaps on a direct-colour screen: a 6x6x6 cube and a grey ramp.
gre::ColorFormat standardPalette() {
    // Blue varies fastest, so a cube colour sits at 36r + 6g + b. For r 1, g 2, b 3 that is index
    // 51, holding 0x996633 with red in the low byte.
    std::vector<ULONG> colours;
    for (unsigned r = 0; r < 6; ++r)
        for (unsigned g = 0; g < 6; ++g)
            for (unsigned b = 0; b < 6; ++b)
                colours.push_back(ULONG(r * 51 | (g * 51) << 8 | (b * 51) << 16));
    while (colours.size() < 256) {
        // The 40 entries after the cube run from (216 - 216) * 255 / 39 = 0 to (255 - 216) * 255 /
        // 39 = 255, so the ramp includes both black and white.
        const unsigned v = unsigned((colours.size() - 216) * 255 / 39);
        colours.push_back(ULONG(v | v << 8 | v << 16));
    }
    return gre::ColorFormat::indexed(std::move(colours));
}

// The pointer everyone knows: X black, O white, . see-through.
constexpr const char* kArrow[] = {
    "X...........", "XX..........", "XOX.........", "XOOX........", "XOOOX.......", "XOOOOX......",
    "XOOOOOX.....", "XOOOOOOX....", "XOOOOOOOX...", "XOOOOOOOOX..", "XOOOOOOOOOX.", "XOOOOOOXXXXX",
    "XOOOXOOX....", "XOOXXOOX....", "XOX..XOOX...", "XX...XOOX...", "X.....XOOX..", "......XOOX..",
    ".......XOOX.", ".......XOOX.", "........XX..",
};

// The chip's 2D engine interface, as the bench sees the chip (which routines the driver put in
// its slots is the driver's business; the calls' paths show which slots did the work).
std::string engineText(const chip::Chip& chip) {
    switch (chip.generation()) {
    case chip::EngineGen::Port:
        return "2D engine through ports (unrecognised model)";
    case chip::EngineGen::Gen2:
        return "2D engine generation 2, register block";
    case chip::EngineGen::Gen3:
        return "2D engine generation 3, register block";
    }
    return "2D engine unknown";
}

// The state of one run on one machine. It is built for a single call of run(): counters, hashes
// and names start at their initial values and are not reset. The scenario, the options and the
// result are held by reference and must outlive it.
class Runner {
  public:
    Runner(const Scenario& scenario, const RunOptions& options, RunResult& result,
           bool replay = false)
        : scenario_(scenario), options_(options), result_(result), replay_(replay),
          own_(std::make_unique<machine::Machine>(machineConfig(scenario, options))),
          machine_(*own_) {}
    // On a machine the caller keeps (shut down again at the end of the run).
    Runner(const Scenario& scenario, const RunOptions& options, RunResult& result,
           machine::Machine& machine)
        : scenario_(scenario), options_(options), result_(result), machine_(machine) {}

    // Static because the constructor calls it while the members are still being set up. The driver
    // given in the options goes in last and so replaces the one the configuration came with.
    static machine::MachineConfig machineConfig(const Scenario& scenario, const RunOptions& options) {
        machine::MachineConfig config = configFor(scenario.machine, options.overrides);
        if (options.driver) config.driver = *options.driver;
        return config;
    }

    // Plays steps [0, stopAt); with checkEach, compares every mirrored surface after each step
    // and stops at the first that differs, returning its index.
    std::optional<size_t> run(size_t stopAt, bool checkEach) {
        const auto start = Clock::now();
        result_.file = scenario_.file;
        result_.driver = machine_.config().driver.name;
        result_.withAcceleration = options_.accelerated;
        std::optional<size_t> firstDifferent;
        // Only RunError is caught here. Code that calls something throwing other exceptions has to
        // turn them into fail(), as the font and text steps do, or the clean-up below is skipped.
        try {
            if (boot()) {
                firstDifferent = play(stopAt, checkEach);
                // The closing check belongs to a normal run played to its end; a replay has
                // already compared the surfaces after each step it ran.
                if (!checkEach && stopAt == scenario_.stepCount) finalCheck();
                result_.screenHash = screenHash();
                if (options_.digests) takeDigests();
            }
        } catch (const RunError& e) {
            result_.error = e.message;
        }
        // The scenario's objects go before shutdown, so that what the teardown reports as leaked
        // is not merely a bitmap or brush the bench still held. After a failed boot there is no
        // engine state to clean.
        if (result_.booted) cleanUp();
        // Comes after cleanUp, whose deletes of device bitmaps should be in the count, and ahead
        // of shutdown, because the numbers are read from the dispatcher of the drawing object.
        countDriverCalls();
        result_.teardown = machine_.shutdown();
        // These two are counted by hand, once for a booted machine; they are made inside the
        // shutdown and not through the bench's own entry calls.
        if (result_.booted) {
            ++result_.entryCalls["DrvDisableSurface"];
            ++result_.entryCalls["DrvDisablePDEV"];
        }
        result_.busTicks = machine_.clock().now();
        // Taken after the shutdown, so the chip accesses still in the trace at that point become
        // part of the digest.
        result_.digests.trace = traceDigest();
        // A caller's machine may have executed commands before this run, so the count at the start
        // is subtracted.
        result_.engineCommands = machine_.chip().engine().commandCount() - commandsAtStart_;
        result_.engineRejected = machine_.chip().engine().rejectedCount();
        result_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return firstDifferent;
    }

  private:
    // A named surface of the scenario. `so` is null once the surface is removed, and surf() treats
    // that like a missing name. `handle` stays null for the screen, which the device owns and
    // remove() does not delete.
    struct Surf {
        enum class Kind { Screen, Engine, Compatible };
        Kind kind = Kind::Engine;
        SURFOBJ* so = nullptr;
        HBITMAP handle = nullptr;
        gre::ColorFormat colour;
        bool devicePalette = false; // follows the screen's palette
        unsigned bitsPerPixel = 0;
    };

    // A named brush as the scenario defined it, apart from the engine brushes made from it. `made`
    // holds one engine brush for each target colour format met so far; it can be emptied at a mode
    // change and filled again from the definition and the saved bits.
    struct BrushState {
        BrushDef def;
        // A pattern brush keeps the pixels its bitmap had when the brush was made.
        ULONG format = 0;
        SIZEL size{};
        LONG delta = 0;
        std::vector<uint8_t> bits;
        gre::ColorFormat colour;
        std::vector<std::pair<gre::ColorFormat, std::unique_ptr<gre::Brush>>> made;
    };

    // Stops the run: the exception leaves play() and ends in result_.error, for example "a.txt:12:
    // no brush `b`". Use requestFailures instead for something the driver refused but the scenario
    // can go on after.
    [[noreturn]] void fail(const Step& step, const std::string& what) const {
        throw RunError{scenario_.file + ":" + std::to_string(step.line) + ": " + what};
    }

    // A null log silences this, which is how the replay runs without repeating the first run's
    // messages.
    void note(const std::string& text) {
        if (options_.log != nullptr) std::fprintf(options_.log, "%s\n", text.c_str());
    }

    std::string where(const Step& step) const {
        return scenario_.file + ":" + std::to_string(step.line);
    }

    // --- Boot --------------------------------------------------------------------------------

    bool boot() {
        // Read before the boot, so the commands the driver issues while it starts are part of the
        // run's total.
        commandsAtStart_ = machine_.chip().engine().commandCount();
        machine_.chip().setTracing(true); // for the trace digest
        // The caller's hook gets the machine before it boots, the last chance to change what the
        // driver will find when it starts.
        if (options_.prepare) options_.prepare(machine_);
        if (!machine_.boot()) {
            result_.error = "the notebook did not boot: " + machine_.lastError();
            return false;
        }
        result_.booted = true;
        // The lifecycle calls are entered as fixed numbers for a successful boot, not measured; if
        // the machine's boot sequence changes, these have to follow.
        for (const char* name :
             {"DrvEnableDriver", "DrvEnablePDEV", "DrvCompletePDEV", "DrvEnableSurface"})
            ++result_.entryCalls[name];
        result_.entryCalls["DrvGetModes"] += 2;
        drawing_ = &machine_.drawing();
        // Set before the first step so that all the scenario's requests take the same route.
        drawing_->setAccelerated(options_.accelerated);
        // A missing DirectDraw heap does not end the run; it leaves a warning, since the bitmaps
        // can still be made by the engine.
        if (options_.accelerated && machine_.enableDirectDraw() != ddraw::Runtime::State::On)
            result_.warnings.push_back("no DirectDraw heap (" + machine_.lastError() +
                                       "): device bitmaps are declined");
        // describe() and the steps come after this because it fills deviceColour_ and the "screen"
        // entry that the drawing steps look up.
        afterDeviceChange();
        describe();
        // Armed after the boot, so that the number N given on the command line counts allocations
        // from here and the boot itself goes undisturbed.
        armFromCommandLine();
        // Zero means no second output was asked for. A chip that cannot switch the mode on gives a
        // warning, and the scenario still runs.
        if (options_.secondOutputMode != 0 &&
            !machine_.miniport().switchSecondOutput({.outputMode = options_.secondOutputMode})) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "output mode 0x%X cannot be switched on with this chip",
                          options_.secondOutputMode);
            result_.warnings.push_back(text);
        }
        return true;
    }

    void describe() {
        const chip::ChipConfig& chip = machine_.chip().config();
        const chip::PanelSize panel = machine_.chip().panelSize();
        const chip::DisplayMode& mode = machine_.chip().displayMode();
        char text[256];
        // The panel text is a temporary string whose c_str() is used in the call; it lives until
        // the end of this full expression, so the snprintf must not be split from it.
        std::snprintf(
            text, sizeof text,
            "%s (chip index %u) revision %u, %zu KB, panel %s, %ux%u at %u bpp, %u Hz",
            machine::chipModelName(chip.chipIndex), chip.chipIndex, chip.revision,
            chip.videoMemoryBytes / 1024,
            panel.width != 0
                ? (std::to_string(panel.width) + "x" + std::to_string(panel.height)).c_str()
                : "none",
            mode.width, mode.height, mode.bitsPerPixel, mode.refreshHz);
        result_.machineText = text;
        result_.slots = engineText(machine_.chip());
    }

    // The screen and its colours after boot or a mode change.
    void afterDeviceChange() {
        // The device's colours as the engine knows them: its default palette (DEVINFO).
        const ULONG format = screenFormat();
        // On a palette screen a missing default palette is replaced by the standard one, while a
        // direct-colour screen cannot do without, because the palette is where its colour masks
        // come from; that case stops the run.
        gre::Palette* palette =
            machine_.engine().palettes().find(machine_.device().devInfo.hpalDefault);
        if (format == BMF_8BPP) {
            deviceColour_ = palette != nullptr ? gre::ColorFormat::of(*palette) : standardPalette();
            // Padded with black to 256 entries, so that an 8-bit pixel value has a colour whatever
            // the driver's palette size was.
            if (deviceColour_.palette.size() < 256) deviceColour_.palette.resize(256, 0);
        } else {
            if (palette == nullptr) throw RunError{"the device has no default palette"};
            deviceColour_ = gre::ColorFormat::of(*palette);
        }
        // The entry is reused across mode changes and rewritten here, so references to it stay
        // good while `so` changes to the new device's surface.
        Surf& screen = surfs_["screen"];
        screen.kind = Surf::Kind::Screen;
        // An offset accepted by the old device says nothing about the new one; without this reset,
        // drawn() would go on refusing the screen.
        screenOffset_ = {};
        screen.so = drawing_->screen();
        screen.devicePalette = true;
        screen.bitsPerPixel = unsigned(gre::formatBits(format));
        if (screen.so == nullptr) throw RunError{"the screen surface is not up"};
    }

    // The primary surface's format, from the engine's SURFOBJ of it.
    ULONG screenFormat() {
        SURFOBJ* primary = machine_.primarySurface();
        if (primary == nullptr) throw RunError{"the screen surface is not up"};
        return primary->iBitmapFormat;
    }

    // Surfaces that follow the device look their colours up at the time of use, so a palette step
    // changes them together by replacing deviceColour_ alone.
    const gre::ColorFormat& colourOf(const Surf& s) const {
        return s.devicePalette ? deviceColour_ : s.colour;
    }

    ULONG pixelOf(const Surf& s, Rgb rgb) const { return colourOf(s).fromRgb(rgb); }

    // The lookup for names written in a scenario. It stops the run for an unknown name, where
    // surfs_[name] would quietly create an empty entry; the direct use of surfs_ is kept for
    // "screen", which boot has filled in.
    Surf& surf(const Step& step, const std::string& name) {
        const auto it = surfs_.find(name);
        if (it == surfs_.end() || it->second.so == nullptr) fail(step, "no surface `" + name + "`");
        return it->second;
    }

    // A surface a drawing request reads or writes. After DrvOffset moves the screen's origin the
    // engine addresses the screen in the moved coordinates, clipped to where it now lies; the
    // bench draws in the screen's own coordinates, so it refuses rather than send the driver
    // rectangles the engine never would.
    Surf& drawn(const Step& step, const std::string& name) {
        Surf& s = surf(step, name);
        if (s.kind == Surf::Kind::Screen && (screenOffset_.x != 0 || screenOffset_.y != 0))
            fail(step, "the screen is offset by " + std::to_string(screenOffset_.x) + "," +
                           std::to_string(screenOffset_.y) +
                           " (DrvOffset); draw on it after `offset 0,0`");
        return s;
    }

    // --- Steps -------------------------------------------------------------------------------

    std::optional<size_t> play(size_t stopAt, bool checkEach) {
        const auto start = Clock::now();
        auto lastProgress = start;
        bool progressShown = false;
        const bool tty = isatty(fileno(stderr)) != 0;
        std::optional<size_t> differs;
        size_t i = 0;
        scenario_.forEachStep([&](const Step& step) {
            // Returning false ends the walk. stopAt is exclusive: with stopAt 5 the steps 0 to 4
            // run.
            if (i >= stopAt) return false;
            // Held for the length of one step, so the machine is active for the pointer's hiding
            // and showing as well as for the command itself.
            Machine::Activate active(machine_);
            // Taken before the pointer is hidden, so a failure injected into the pointer's own
            // blits is still charged to this step.
            const Injected before = injectedNow();
            // Marks where this step's refusals begin in the list; afterStep cuts the list back to
            // here when they were caused on purpose.
            const size_t failuresBefore = result_.requestFailures.size();
            // The engine's pointer is off the screen while anything is drawn.
            const bool exclude =
                soft_ && (step.drawing() || std::holds_alternative<DdCmd>(step.command) ||
                          std::holds_alternative<PokeCmd>(step.command));
            try {
                // Hidden before and shown after the step because showing saves the pixels
                // underneath. If the screen changed while the pointer was on it, hiding would
                // later put stale pixels back over the new drawing.
                if (exclude) hideSoft(step);
                std::visit([&](const auto& command) { execute(step, command); }, step.command);
                if (exclude) showSoft(step);
            } catch (const RunError& e) {
                // afterStep is not reached when a step throws, so an injected failure that stopped
                // the run has to be recorded here before the exception goes on.
                if (injectedNow().total() != before.total())
                    recordInjected(&step, before, InjectedFailure::Ended::Stopped, e.message);
                throw;
            }
            // Runs before the comparison below because it may take a refused drawing into the
            // reference, which would otherwise look like a difference.
            afterStep(step, before, failuresBefore);
            // Folding happens between steps, so the trace can grow past 65536 entries within one
            // long step.
            if (machine_.chip().trace().size() >= kTraceFold) foldTrace();
            ++result_.steps;
            // The index is counted from 0 over the steps as they are played, not by line;
            // runScenario walks the scenario again to turn it into a line.
            if (checkEach && differsAnywhere()) {
                differs = i;
                return false;
            }
            if (options_.progress) {
                // Nothing is shown during the first second. After that a terminal is refreshed
                // about four times a second on one line, while a log file gets a new line at most
                // every two seconds.
                const auto now = Clock::now();
                const auto every = tty ? std::chrono::milliseconds(250) : std::chrono::seconds(2);
                if (now - start > std::chrono::seconds(1) && now - lastProgress > every) {
                    lastProgress = now;
                    progressShown = true;
                    // stopAt cannot be 0 here, since a step ran. With i = 49 and stopAt = 200 this
                    // prints step 50 of 200 (25%).
                    std::fprintf(stderr, "%shlvbench: line %u, step %zu of %zu (%zu%%)%s",
                                 tty ? "\r" : "", step.line, i + 1, stopAt, (i + 1) * 100 / stopAt,
                                 tty ? "" : "\n");
                    std::fflush(stderr);
                }
            }
            ++i;
            return true;
        });
        // Returns to the start of the line and erases it, so the report does not begin behind the
        // last progress text.
        if (progressShown && tty) std::fprintf(stderr, "\r\033[K");
        return differs;
    }

    void execute(const Step& step, const BitmapCmd& c) {
        Surf s;
        const ULONG format = screenFormat();
        // A depth of 0 stands for the screen's own format. An explicit depth that gives the same
        // format takes this path too, so that both spellings follow the device's palette.
        if (c.bitsPerPixel == 0 || (c.compatible && formatFor(c.bitsPerPixel) == format)) {
            const gre::Dispatcher::Bitmap b =
                drawing_->createCompatibleBitmap(c.size, format);
            if (b.handle == nullptr) fail(step, "the engine could not make the bitmap");
            s.kind = Surf::Kind::Compatible;
            s.so = b.surface;
            s.handle = b.handle;
            s.devicePalette = true;
            s.bitsPerPixel = unsigned(gre::formatBits(format));
        } else if (c.compatible) {
            // A format of its own: the engine asks the driver, which keeps only the screen's
            // format in video memory, and makes an engine bitmap when it declines.
            const gre::Dispatcher::Bitmap b =
                drawing_->createCompatibleBitmap(c.size, formatFor(c.bitsPerPixel));
            if (b.handle == nullptr) fail(step, "the engine could not make the bitmap");
            // The handle already exists, so engineBitmap only looks up its SURFOBJ and picks the
            // colours; the kind is then set to Compatible so that remove() deletes it through the
            // drawing object.
            s = engineBitmap(step, c.size, c.bitsPerPixel, false, false, b.handle);
            s.kind = Surf::Kind::Compatible;
        } else {
            s = engineBitmap(step, c.size, c.bitsPerPixel, c.rgb555, c.bottomUp);
        }
        surfs_[c.name] = std::move(s);
    }

    // Depths 4 and 32 are mapped here and the rest are left to the engine helper.
    static ULONG formatFor(unsigned bitsPerPixel) {
        switch (bitsPerPixel) {
        case 4:
            return BMF_4BPP;
        case 32:
            return BMF_32BPP;
        default:
            return gre::bitmapFormatFor(bitsPerPixel);
        }
    }

    // The sixteen colours of 4 bpp bitmaps.
    static gre::ColorFormat sixteenColours() {
        // Red is in the low byte, so index 1, 0x000080, is dark red and index 9, 0x0000FF, is
        // bright red.
        return gre::ColorFormat::indexed(
            {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
             0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF});
    }

    // A bitmap the engine makes for itself (a pointer shape, the bits under its pointer, the
    // copy of a device bitmap before a mode change): failures armed for the driver's requests
    // are not spent on it, and leave it as they find it.
    Surf internalBitmap(const Step& step, SIZEL size, unsigned bitsPerPixel) {
        gre::FailureInjector& injector = machine_.engine().surfaces().bitmapFailures();
        // The injector is copied whole and put back afterwards, so a countdown that stood at the
        // third creation still stands there when the driver asks next.
        const gre::FailureInjector armed = injector;
        injector.clear();
        Surf s = engineBitmap(step, size, bitsPerPixel);
        injector = armed;
        return s;
    }

    // Creates an engine bitmap, or wraps the handle passed as `made`, and gives it the colours
    // usual for its depth. rgb555 matters for 16 bits only, and bottomUp has no effect on a handle
    // that exists already.
    Surf engineBitmap(const Step& step, SIZEL size, unsigned bitsPerPixel, bool rgb555 = false,
                      bool bottomUp = false, HBITMAP made = nullptr) {
        Surf s;
        s.kind = Surf::Kind::Engine;
        s.bitsPerPixel = bitsPerPixel;
        gre::SurfaceTable& surfaces = machine_.engine().surfaces();
        // Passing 0 for the stride leaves the row length to the engine, which is why readers of
        // these bitmaps go by lDelta and not by the width.
        s.handle = made != nullptr ? made
                                   : surfaces.createBitmap(size, 0, formatFor(bitsPerPixel),
                                                           bottomUp ? 0 : BMF_TOPDOWN, nullptr);
        if (s.handle == nullptr) fail(step, "the engine could not make the bitmap");
        s.so = surfaces.find(gre::toHsurf(s.handle))->obj();
        switch (bitsPerPixel) {
        case 1:
            s.colour = gre::ColorFormat::blackWhite();
            break;
        case 4:
            s.colour = sixteenColours();
            break;
        // An 8-bit bitmap shares the device's palette on a palette screen and then follows later
        // palette steps; on a direct-colour screen it gets the fixed cube.
        case 8:
            if (screenFormat() == BMF_8BPP)
                s.devicePalette = true;
            else
                s.colour = standardPalette();
            break;
        case 16:
            s.colour = rgb555 ? gre::ColorFormat::rgb555() : gre::ColorFormat::rgb565();
            break;
        // The remaining depths, 24 and 32 among them, use the same blue, green, red byte order.
        default:
            s.colour = gre::ColorFormat::bgr888();
            break;
        }
        return s;
    }

    // Deletes a surface by the route it was made through: a compatible bitmap may belong to the
    // driver and goes back through the drawing object, an engine bitmap leaves the surface table
    // directly. The screen only has its pointers cleared. Nulling them is what lets later loops
    // skip a removed entry.
    void remove(Surf& s) {
        if (s.kind == Surf::Kind::Compatible) {
            drawing_->deleteBitmap(s.handle);
        } else if (s.kind == Surf::Kind::Engine) {
            // The reference finds its mirror by the SURFOBJ pointer, so the mirror must be dropped
            // while the pointer still stands for this bitmap; a new bitmap at the same address
            // could otherwise inherit it.
            drawing_->reference().forget(s.so);
            machine_.engine().surfaces().remove(gre::toHsurf(s.handle));
        }
        s.so = nullptr;
        s.handle = nullptr;
    }

    void execute(const Step& step, const DeleteCmd& c) {
        remove(surf(step, c.name));
        surfs_.erase(c.name);
    }

    // Pixels written into an engine bitmap, as an application writes its own bitmap.
    template <class F> void writePixels(Surf& s, F&& colourAt) {
        // Calls colourAt(x, y) for each pixel, row by row from the top and left to right, and
        // stores the result as a raw pixel value. The order matters to a callback with state, such
        // as the noise generator.
        const int bits = gre::formatBits(s.so->iBitmapFormat);
        for (LONG y = 0; y < s.so->sizlBitmap.cy; ++y) {
            auto* row = static_cast<uint8_t*>(s.so->pvScan0) + ptrdiff_t{y} * s.so->lDelta;
            for (LONG x = 0; x < s.so->sizlBitmap.cx; ++x)
                gre::writePixelAt(bits, row, x, colourAt(x, y));
        }
        // These writes bypass the drawing object, so an existing mirror is loaded again. Without
        // that the next check would report the new contents as the driver's error.
        if (drawing_->reference().find(s.so) != nullptr) drawing_->sync(s.so);
    }

    // Blends each channel in whole numbers so that step 0 gives `a` and step n - 1 gives `b`
    // exactly. From 0 to 255 over n = 5, step 1 gives 255 * 1 / 4 = 63 and step 4 gives 255. A
    // single step returns `a`, which also avoids dividing by zero.
    static Rgb mixRgb(Rgb a, Rgb b, LONG i, LONG n) {
        if (n <= 1) return a;
        Rgb out = 0;
        for (unsigned shift : {0u, 8u, 16u}) {
            const LONG ca = LONG((a >> shift) & 0xFF), cb = LONG((b >> shift) & 0xFF);
            out |= Rgb(ca + (cb - ca) * i / (n - 1)) << shift;
        }
        return out;
    }

    void execute(const Step& step, const PixelsCmd& c) {
        Surf& s = surf(step, c.name);
        const LONG cx = s.so->sizlBitmap.cx, cy = s.so->sizlBitmap.cy;
        switch (c.kind) {
        case PixelsCmd::Kind::Solid: {
            const ULONG p = pixelOf(s, c.a);
            writePixels(s, [&](LONG, LONG) { return p; });
            break;
        }
        case PixelsCmd::Kind::Noise: {
            // The C++ standard fixes the output of mt19937, so a seed gives the same pixels in the
            // replay and on another machine. The mask cuts the value to the pixel's width.
            std::mt19937 rng(c.seed);
            const ULONG mask = gre::pixelMask(gre::formatBits(s.so->iBitmapFormat));
            writePixels(s, [&](LONG, LONG) { return ULONG(rng()) & mask; });
            break;
        }
        case PixelsCmd::Kind::Gradient:
            writePixels(s, [&](LONG x, LONG y) {
                return pixelOf(s, c.vertical ? mixRgb(c.a, c.b, y, cy) : mixRgb(c.a, c.b, x, cx));
            });
            break;
        case PixelsCmd::Kind::Checker: {
            const ULONG pa = pixelOf(s, c.a), pb = pixelOf(s, c.b);
            // Cells alternate along both axes: with cells of 8, pixel (9, 0) is in cell 1 + 0,
            // odd, and gets the second colour, while (9, 9) is in cell 1 + 1 and gets the first.
            // The cell size must not be 0.
            writePixels(
                s, [&](LONG x, LONG y) { return ((x / c.cell + y / c.cell) & 1) != 0 ? pb : pa; });
            break;
        }
        }
    }

    void execute(const Step& step, const ArtCmd& c) {
        // The first row sets the width for the whole picture, so there must be at least one row
        // and none may be shorter than the first.
        const SIZEL size{LONG(c.rows[0].size()), LONG(c.rows.size())};
        Surf s = engineBitmap(step, size, c.bitsPerPixel);
        surfs_[c.name] = std::move(s);
        // The surface is stored first and written through the map's entry, because the callback
        // below needs its colours for pixelOf.
        Surf& made = surfs_[c.name];
        writePixels(made, [&](LONG x, LONG y) -> ULONG {
            const char ch = c.rows[size_t(y)][size_t(x)];
            if (c.bitsPerPixel == 1) {
                // The scenario's own table of characters wins at 1 bit; otherwise a dot or a blank
                // is 0 and another character is 1. In the deeper formats a character has to be
                // listed, as at() throws for one that is not.
                const auto it = c.bits.find(ch);
                if (it != c.bits.end()) return ULONG(it->second);
                return ch == '.' || ch == ' ' ? 0 : 1;
            }
            return pixelOf(made, c.colours.at(ch));
        });
    }

    void execute(const Step& step, const BrushCmd& c) {
        auto state = std::make_unique<BrushState>();
        state->def = c.def;
        if (c.def.kind == BrushDef::Kind::Pattern) {
            const Surf& s = surf(step, c.def.bitmap);
            const SURFOBJ* so = s.so;
            // The copied pattern has its rows from the top with a positive stride, whichever way
            // the bitmap was stored; the loop below reads through the signed lDelta and writes
            // forward.
            const size_t stride = size_t(std::abs(so->lDelta));
            state->format = so->iBitmapFormat;
            state->size = so->sizlBitmap;
            state->delta = LONG(stride);
            state->colour = colourOf(s);
            state->bits.resize(stride * size_t(so->sizlBitmap.cy));
            for (LONG y = 0; y < so->sizlBitmap.cy; ++y)
                std::memcpy(&state->bits[stride * size_t(y)],
                            static_cast<const uint8_t*>(so->pvScan0) + ptrdiff_t{y} * so->lDelta,
                            stride);
        }
        // Redefining a name replaces the brush, and the old one is retired first so that the
        // realisations it caused stay in the count.
        if (const auto old = brushes_.find(c.name); old != brushes_.end()) retire(*old->second);
        brushes_[c.name] = std::move(state);
    }

    // Colours are turned into pixel values of the target here, so the brush fits targets with the
    // same colour format and no others; brushFor relies on that when it chooses one to reuse.
    gre::Brush makeBrush(const BrushState& b, const Surf& target) {
        const BrushDef& def = b.def;
        switch (def.kind) {
        case BrushDef::Kind::Solid:
            // A solid brush carries both the target's pixel value and the colour it came from.
            return gre::Brush::solid(pixelOf(target, def.a), def.a);
        case BrushDef::Kind::Hatch:
            return gre::Brush::hatch(def.hatch, pixelOf(target, def.a), pixelOf(target, def.b));
        case BrushDef::Kind::Mono:
            return gre::Brush::mono(def.rows, pixelOf(target, def.a), pixelOf(target, def.b));
        case BrushDef::Kind::Pattern:
            break;
        }
        // A pattern keeps the pixel values and colours it had when it was defined, and this
        // translation leads from those to the target's. The brush is given a pointer to b.bits, so
        // `b` should stay in place for as long as the brush is used.
        return gre::Brush::pattern(b.format, b.size, b.bits.data(), b.delta,
                                   gre::Xlate::convert(b.colour, colourOf(target)));
    }

    // The brush for a target: named brushes are made once per target colour format and kept,
    // so the driver's realisation is reused as the engine reuses it.
    gre::Brush& brushFor(const Step& step, const BrushRef& ref, const Surf& target) {
        // A brush written directly into a step is made anew for each use and kept in a single
        // slot: the returned reference is good until the next inline brush is asked for.
        if (ref.name.empty()) {
            BrushState state;
            state.def = ref.def;
            retire(inlineBrush_);
            inlineBrush_ = std::make_unique<gre::Brush>(makeBrush(state, target));
            return *inlineBrush_;
        }
        const auto it = brushes_.find(ref.name);
        if (it == brushes_.end()) fail(step, "no brush `" + ref.name + "`");
        BrushState& state = *it->second;
        // Formats are compared by value, so after a palette step a target that follows the device
        // no longer matches the brush made earlier and gets a new one with the new pixel values.
        for (auto& [format, brush] : state.made)
            if (format == colourOf(target)) return *brush;
        // The brushes sit behind unique_ptr so that references handed out earlier survive when
        // this vector grows.
        state.made.emplace_back(colourOf(target),
                                std::make_unique<gre::Brush>(makeBrush(state, target)));
        return *state.made.back().second;
    }

    // Counts the driver's realisations of a brush that goes.
    void retire(std::unique_ptr<gre::Brush>& brush) {
        // The count lives in the brush and would be lost with it, so it is added to the result
        // before the reset. Dropping a brush without going through here would make the reported
        // number too low.
        if (brush) result_.entryCalls["DrvRealizeBrush"] += brush->realizeCalls();
        brush.reset();
    }
    void retire(BrushState& state) {
        for (auto& made : state.made)
            retire(made.second);
        state.made.clear();
    }

    void execute(const Step& step, const ClipCmd& c) {
        // Pieces are applied from left to right to a region that starts out empty, so a list needs
        // a `+` piece before `-` or `&` can have an effect. Adding 0..10 and then subtracting 4..6
        // leaves 0..4 and 6..10.
        gre::Region region;
        for (const ClipCmd::Piece& part : c.parts) {
            gre::Region operand(part.rect);
            if (!part.clip.empty()) {
                const auto it = clips_.find(part.clip);
                if (it == clips_.end()) fail(step, "no clip `" + part.clip + "`");
                operand = it->second;
            }
            if (part.op == '+') region.unite(operand);
            if (part.op == '-') region.subtract(operand);
            if (part.op == '&') region.intersect(operand);
        }
        // Clips are stored by value: one built from another keeps its shape when the other is
        // redefined later.
        clips_[c.name] = std::move(region);
    }

    void execute(const Step& step, const FontCmd& c) {
        // run() catches RunError alone, so the font library's exception is turned into one here;
        // it also gains the line of the step.
        try {
            fonts_[c.name] = std::make_unique<gre::Font>(c.face, c.size);
        } catch (const std::exception& e) {
            fail(step, std::string("the font cannot be opened: ") + e.what());
        }
    }

    static RECTL bounds(const Surf& s) {
        return RECTL{0, 0, s.so->sizlBitmap.cx, s.so->sizlBitmap.cy};
    }

    // The clip object the engine hands over for drawing `area` on `target`: DC_TRIVIAL when
    // the whole area is visible, else the visible part (target bounds and the scenario's clip).
    std::optional<gre::Clip> clipFor(const Step& step, const Surf& target, const RECTL& area,
                                     const std::string& clipName) {
        // Cut to the target first, since a scenario may draw past the edge on purpose.
        gre::Region region(gre::rectIntersect(area, bounds(target)));
        if (!clipName.empty()) {
            const auto it = clips_.find(clipName);
            if (it == clips_.end()) fail(step, "no clip `" + clipName + "`");
            region.intersect(it->second);
        }
        if (region.empty()) {
            // A request with nothing visible is counted and not sent, and callers return when they
            // get no clip. It does not appear in result_.requests.
            ++result_.clippedAway;
            return std::nullopt;
        }
        // Compared with the uncut area, so a rectangle that sticks out of the target gets a region
        // clip: an area 20 wide on a target 10 wide is not trivial even though the scenario named
        // no clip.
        if (region == gre::Region(area)) return gre::Clip::trivial(area);
        return gre::Clip::fromRegion(region);
    }

    gre::Xlate xlateFor(const Surf& src, const Surf& dst, const BltCmd& c) const {
        // The first colour stands for 0 bits and the second for 1 bits. Without colours of its
        // own, a monochrome source falls through to the plain conversion at the end.
        if (src.bitsPerPixel == 1 && c.monoColours)
            return gre::Xlate::fromMono(pixelOf(dst, c.monoColours->first),
                                        pixelOf(dst, c.monoColours->second));
        // Going down to one bit depends on a background colour rather than on nearest colours, so
        // it needs its own translation.
        if (dst.bitsPerPixel == 1 && src.bitsPerPixel != 1)
            return gre::Xlate::toMono(colourOf(src), c.background);
        return gre::Xlate::convert(colourOf(src), colourOf(dst));
    }

    // After a request: what it did, and whether the driver agreed with the reference.
    void account(const Step& step, BOOL result, const char* request) {
        ++result_.requests;
        // The record of paths describes the latest request the driver got. When the renderer
        // served this one, last() would be about an earlier request, so the route is tested first.
        if (drawing_->lastRoute() == gre::Route::Driver && drawing_->paths() != nullptr) {
            const machine::DrawRecord& record = drawing_->paths()->last();
            const char* entry = entryName(record.entry);
            // One request adds to exactly one cell here and to one of the totals below, so the
            // per-entry details and the summary line of the report can be compared.
            ++result_
                  .drawingCalls[entry != nullptr ? entry : "?"][machine::drawPathName(record.path)];
            switch (record.path) {
            case machine::DrawPath::SolidFill:
            case machine::DrawPath::MonoExpand:
            case machine::DrawPath::HostToScreen:
            case machine::DrawPath::ScreenCopy:
            case machine::DrawPath::Mixed:
                ++result_.accelerated;
                break;
            case machine::DrawPath::ScreenToMono:
            case machine::DrawPath::ProcessorCopy:
                ++result_.processor;
                break;
            case machine::DrawPath::EngineCall:
            case machine::DrawPath::Fallback:
                ++result_.handedToRenderer;
                break;
            case machine::DrawPath::Nothing:
                ++result_.nothingDrawn;
                break;
            }
        } else {
            // Also where every request of a run without acceleration is counted; reportText words
            // the line according to that.
            ++result_.rendererDirect;
        }
        const BOOL expected = drawing_->lastReferenceResult();
        // BOOL is an integer and success may be a value other than 1, so both sides are reduced to
        // zero or nonzero before they are compared.
        if ((result != FALSE) != (expected != FALSE)) {
            const std::string who =
                drawing_->lastRoute() == gre::Route::Driver ? "the driver" : "the renderer";
            result_.requestFailures.push_back(where(step) + ": " + request + " returned " +
                                              (result ? "TRUE" : "FALSE") + " from " + who +
                                              ", the reference " + (expected ? "TRUE" : "FALSE") +
                                              ": " + step.text);
            note(result_.requestFailures.back());
        } else if (result == FALSE) {
            // Agreement on failure is still reported: the step asked for drawing that did not
            // happen, so it cannot count as having passed.
            result_.requestFailures.push_back(where(step) + ": " + request +
                                              " failed in the reference too: " + step.text);
            note(result_.requestFailures.back());
        }
    }

    // Cuts the target rectangle to where an operand has pixels, moving the operand's point
    // along, as the engine does before it calls anyone.
    static void trimTo(RECTL& rect, POINTL& at, const RECTL& operandBounds) {
        // Shifts the rectangle into the operand's coordinates, cuts it there and shifts it back.
        // With the rectangle at 0..10, the point at -3 and an operand 5 wide, -3..7 is cut to
        // 0..5, which gives the target 3..8 and moves the point to 0. The rectangle can end up
        // empty, which callers test for.
        const LONG dx = at.x - rect.left, dy = at.y - rect.top;
        const RECTL inside = gre::rectIntersect(gre::rectOffset(rect, dx, dy), operandBounds);
        const RECTL trimmed = gre::rectOffset(inside, -dx, -dy);
        at.x += trimmed.left - rect.left;
        at.y += trimmed.top - rect.top;
        rect = trimmed;
    }

    void execute(const Step& step, const BltCmd& c) {
        Surf& target = drawn(step, c.target);
        RECTL rect = c.rect;
        POINTL srcAt{}, maskAt{};
        Surf* source = nullptr;
        Surf* mask = nullptr;
        // The low byte is the operation where the mask is 1 and the next byte where it is 0.
        // 0xAACC copies the source under set mask bits and leaves the target alone elsewhere.
        const unsigned fg = c.rop4 & 0xFF, bg = (c.rop4 >> 8) & 0xFF;
        if (c.source && (gre::rop3UsesSource(fg) || gre::rop3UsesSource(bg))) {
            source = &drawn(step, c.source->name);
            srcAt = c.source->at;
        }
        // With equal halves the mask could not change the outcome, so it is left out and does not
        // trim the rectangle either. An unused source is dropped in the same way above.
        if (c.mask && fg != bg) {
            mask = &drawn(step, c.mask->name);
            maskAt = c.mask->at;
        }
        const bool usesBrush = gre::rop3UsesPattern(fg) || gre::rop3UsesPattern(bg);
        if (source != nullptr) {
            // Trimming moves the rectangle's top-left, so the mask's point has to move by what the
            // source's point moved, or the mask would slide against the picture.
            trimTo(rect, srcAt, bounds(*source));
            if (mask != nullptr)
                maskAt = {maskAt.x + (srcAt.x - c.source->at.x),
                          maskAt.y + (srcAt.y - c.source->at.y)};
        }
        // The same correction the other way round. If the mask starts at x = -4, the rectangle
        // loses 4 columns on the left, the mask's point becomes 0 and the source's point moves 4
        // to the right.
        if (mask != nullptr) {
            const POINTL before = maskAt;
            trimTo(rect, maskAt, bounds(*mask));
            srcAt.x += maskAt.x - before.x;
            srcAt.y += maskAt.y - before.y;
        }
        if (gre::rectEmpty(rect)) {
            ++result_.clippedAway;
            return;
        }
        std::optional<gre::Clip> clip = clipFor(step, target, rect, c.clip);
        if (!clip) return;
        // The brush is looked up only when one of the operations reads a pattern, so a name that
        // is given but not needed is not checked and causes no realisation.
        gre::Brush* brush = c.brush && usesBrush ? &brushFor(step, *c.brush, target) : nullptr;
        std::optional<gre::Xlate> xlate;
        if (source != nullptr) xlate = xlateFor(*source, target, c);
        POINTL origin = c.origin.value_or(POINTL{0, 0});
        BOOL result;
        // The source and its translation are used here without a test, so a Copy command has to
        // come with a source and with an operation that reads it.
        if (c.kind == BltCmd::Kind::Copy) {
            result =
                drawing_->copyBits(target.so, source->so, clip->obj(), xlate->obj(), &rect, &srcAt);
            account(step, result, "copy");
        } else {
            result = drawing_->bitBlt(
                target.so, source ? source->so : nullptr, mask ? mask->so : nullptr, clip->obj(),
                xlate ? xlate->obj() : nullptr, &rect, source ? &srcAt : nullptr,
                mask ? &maskAt : nullptr, brush ? brush->obj() : nullptr, brush ? &origin : nullptr,
                c.rop4);
            account(step, result, c.kind == BltCmd::Kind::Fill ? "fill" : "blt");
        }
    }

    void execute(const Step& step, const PaintCmd& c) {
        Surf& target = drawn(step, c.target);
        const RECTL all = bounds(target);
        // A paint call carries no rectangle; the clip region is the shape that gets filled. That
        // is why the optional rectangle is folded into the region here instead of going through
        // clipFor.
        gre::Region region(gre::rectIntersect(c.rect.value_or(all), all));
        if (!c.clip.empty()) {
            const auto it = clips_.find(c.clip);
            if (it == clips_.end()) fail(step, "no clip `" + c.clip + "`");
            region.intersect(it->second);
        }
        if (region.empty()) {
            ++result_.clippedAway;
            return;
        }
        // Trivial only when the region is the whole target, because a trivial clip lets the paint
        // run over all of it.
        gre::Clip clip =
            region == gre::Region(all) ? gre::Clip::trivial(all) : gre::Clip::fromRegion(region);
        gre::Brush& brush = brushFor(step, c.brush, target);
        POINTL origin = c.origin.value_or(POINTL{0, 0});
        const BOOL result = drawing_->paint(target.so, clip.obj(), brush.obj(), &origin, c.mix);
        account(step, result, "paint");
    }

    static RECTL unite(const RECTL& a, const RECTL& b) {
        // Empty rectangles are left out of the union; otherwise a blank string with its box at the
        // origin would stretch the result to (0, 0).
        if (gre::rectEmpty(a)) return b;
        if (gre::rectEmpty(b)) return a;
        return RECTL{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                     std::max(a.bottom, b.bottom)};
    }

    void execute(const Step& step, const TextCmd& c) {
        Surf& target = drawn(step, c.target);
        const auto font = fonts_.find(c.font);
        if (font == fonts_.end()) fail(step, "no font `" + c.font + "`");
        gre::RunOptions options;
        options.batchSize = c.batch;
        std::optional<gre::GlyphRun> run;
        try {
            // Layout happens before anything is sent. Its exceptions become a stop with the step's
            // line, since text that cannot be laid out is the scenario's fault and not the
            // driver's.
            run.emplace(gre::GlyphRun::fromUtf8(*font->second, c.text, c.at, options));
        } catch (const std::exception& e) {
            fail(step, std::string("the string cannot be laid out: ") + e.what());
        }
        const RECTL box = run->obj()->rclBkGround;
        // Grows to take in the glyphs' box, the opaque rectangle and the underline, so the clip is
        // worked out once for everything the call may touch.
        RECTL area = box;
        std::optional<RECTL> opaque;
        if (c.opaque == TextCmd::Opaque::Box) opaque = box;
        if (c.opaque == TextCmd::Opaque::Rect) opaque = c.opaqueRect;
        if (opaque) area = unite(area, *opaque);
        // The list of extra rectangles ends at an empty one. The second entry stays zeroed for
        // that purpose and must not be used for a further line without enlarging the array.
        RECTL extra[2] = {};
        if (c.underline) {
            // The underline is a fourteenth of the size thick but at least one pixel: 2 for a
            // 28-pixel font, 1 for a 10-pixel one. It starts half the descent below the baseline,
            // again at least one pixel.
            const LONG thickness = std::max<LONG>(1, font->second->pixelSize() / 14);
            const LONG top = c.at.y + std::max<LONG>(1, font->second->descent() / 2);
            extra[0] = RECTL{c.at.x, top, run->endPen().x, top + thickness};
            area = unite(area, extra[0]);
        }
        std::optional<gre::Clip> clip = clipFor(step, target, area, c.clip);
        if (!clip) return;
        // The opaque rectangle the engine hands over lies within the clip's bounds.
        if (opaque && clip->obj()->iDComplexity != DC_TRIVIAL) {
            *opaque = gre::rectIntersect(*opaque, clip->obj()->rclBounds);
            // When the clip leaves nothing of the background rectangle it is dropped, and with it
            // the back brush, so only the glyphs are asked for.
            if (gre::rectEmpty(*opaque)) opaque.reset();
        }
        // The two brushes live for this call only and do not go through brushFor, so named brushes
        // are not affected by text.
        gre::Brush fore = gre::Brush::solid(pixelOf(target, c.colour), c.colour);
        gre::Brush back = gre::Brush::solid(pixelOf(target, c.back), c.back);
        POINTL origin{0, 0};
        const BOOL result = drawing_->textOut(
            target.so, run->obj(), font->second->obj(), clip->obj(), c.underline ? extra : nullptr,
            opaque ? &*opaque : nullptr, fore.obj(), opaque ? back.obj() : nullptr, &origin, c.mix);
        account(step, result, "text");
    }

    void execute(const Step& step, const LineCmd& c) {
        Surf& target = drawn(step, c.target);
        // The right and bottom edges are exclusive, so a point is widened to a one-pixel
        // rectangle. Without the + 1 a horizontal or vertical line would have an empty area and be
        // taken as clipped away.
        RECTL area{c.points[0].x, c.points[0].y, c.points[0].x + 1, c.points[0].y + 1};
        for (const POINTL& p : c.points)
            area = unite(area, RECTL{p.x, p.y, p.x + 1, p.y + 1});
        std::optional<gre::Clip> clip = clipFor(step, target, area, c.clip);
        if (!clip) return;
        gre::Path path = gre::Path::polyline(c.points, c.closed);
        gre::Brush& brush = brushFor(step, c.brush, target);
        LINEATTRS attrs = gre::cosmeticLine(c.dotted ? LA_ALTERNATE : 0);
        POINTL origin{0, 0};
        const BOOL result = drawing_->strokePath(target.so, path.obj(), clip->obj(), nullptr,
                                                 brush.obj(), &origin, &attrs, c.mix);
        account(step, result, "line");
    }

    void execute(const Step& step, const PaletteCmd& c) {
        if (screenFormat() != BMF_8BPP) {
            // Counted here and reported once at the end, so a scenario that animates its palette
            // does not fill the report with one warning for each step.
            ++palettesIgnored_;
            return;
        }
        // Works on a copy, so that deviceColour_ still describes the screen if the driver refuses.
        // The start index plus the number of new colours must not pass 256.
        std::vector<ULONG> colours = deviceColour_.palette;
        colours.resize(256, 0);
        for (size_t i = 0; i < c.colours.size(); ++i)
            colours[c.start + i] = c.colours[i];
        gre::PaletteTable& palettes = machine_.engine().palettes();
        // A palette object is needed only to hand the colours to the driver; it is removed
        // straight after the call, whether that succeeded or not.
        const HPALETTE hpal = palettes.create(PAL_INDEXED, 256, colours.data(), 0, 0, 0);
        if (hpal == nullptr) fail(step, "the engine could not make the palette");
        auto set = machine_.entry<PFN_DrvSetPalette>(INDEX_DrvSetPalette);
        const BOOL ok = set != nullptr && set(machine_.device().dhpdev, palettes.palobj(hpal), 0,
                                              c.start, ULONG(c.colours.size()));
        palettes.remove(hpal);
        ++result_.entryCalls["DrvSetPalette"];
        if (!ok) {
            result_.requestFailures.push_back(where(step) + ": DrvSetPalette failed: " + step.text);
            note(result_.requestFailures.back());
            return;
        }
        // From here on the surfaces that follow the device are read and drawn with the new
        // colours, while their pixel values stay as they were.
        deviceColour_ = gre::ColorFormat::indexed(std::move(colours));
    }

    // --- The pointer the engine draws ----------------------------------------------------------
    // A shape the driver declines is drawn by the engine into the screen through the driver's
    // own blits: the bits under it saved, the AND plane and the XOR plane blended in, and the
    // bits put back before anything is drawn where it is. The reference sees the same requests.

    struct SoftPointer {
        // The shape split into its two planes and a bitmap of the same size for the saved screen
        // pixels. `rect` and `from` are worked out when it is shown and used again to hide it, so
        // they must not change while `shown` is true.
        Surf andPlane, xorPlane, under;
        POINTL hot{}, at{};
        SIZEL size{};
        bool shown = false;
        RECTL rect{};  // where it is drawn, cut to the screen
        POINTL from{}; // the part of the shape at rect's top-left
    };

    // The blits for the engine's pointer are counted apart from the scenario's requests and do not
    // go through account(), so they leave the path totals alone.
    void pointerRequest(const Step& step, BOOL ok, const char* what) {
        ++result_.enginePointerDraws;
        if (ok) return;
        result_.requestFailures.push_back(where(step) + ": the engine's pointer: " + what +
                                          " failed");
        note(result_.requestFailures.back());
    }

    void showSoft(const Step& step) {
        if (!soft_ || soft_->shown) return;
        SoftPointer& p = *soft_;
        Surf& screen = surfs_["screen"];
        // The hot spot is the point inside the shape that lies on the pointer's position, so the
        // shape starts that far to the left of and above it.
        p.rect = RECTL{p.at.x - p.hot.x, p.at.y - p.hot.y, p.at.x - p.hot.x + p.size.cx,
                       p.at.y - p.hot.y + p.size.cy};
        p.from = POINTL{0, 0};
        trimTo(p.rect, p.from, RECTL{0, 0, p.size.cx, p.size.cy});
        // What the screen's edge cuts off at the left or top is added to `from`. With the pointer
        // at x = 2 and the hot spot at 4 the shape would start at -2; it is drawn from 0,
        // beginning with its column 2.
        const RECTL inside = gre::rectIntersect(p.rect, bounds(screen));
        p.from.x += inside.left - p.rect.left;
        p.from.y += inside.top - p.rect.top;
        p.rect = inside;
        // Set even when nothing of the shape is on the screen, so that showing and hiding stay
        // paired; hideSoft makes the same test for an empty rectangle and then copies nothing.
        p.shown = true;
        if (gre::rectEmpty(p.rect)) return;
        gre::Clip clip = gre::Clip::trivial(p.rect);
        gre::Xlate same = gre::Xlate::trivial();
        // The pixels are saved at the same place in `under` that they have in the shape, so
        // hideSoft can use `from` unchanged to find them.
        RECTL underRect{p.from.x, p.from.y, p.from.x + (p.rect.right - p.rect.left),
                        p.from.y + (p.rect.bottom - p.rect.top)};
        POINTL screenAt{p.rect.left, p.rect.top};
        gre::Clip underClip = gre::Clip::trivial(underRect);
        // Has to come before the two planes: afterwards the screen already holds the pointer, and
        // its own image would be saved as the background.
        pointerRequest(step,
                       drawing_->copyBits(p.under.so, screen.so, underClip.obj(), same.obj(),
                                          &underRect, &screenAt),
                       "saving the bits under it");
        // Plane bits act on the pixel values: 0 clears every bit, 1 keeps (AND) or flips (XOR).
        gre::Xlate planes =
            gre::Xlate::fromMono(0, gre::pixelMask(gre::formatBits(screen.so->iBitmapFormat)));
        POINTL from = p.from;
        // AND first, XOR second. 0x8888 is source AND destination in both halves. A 0 bit blackens
        // the pixel, and the second blit then leaves it black for 0 or turns it white for 1; where
        // the AND bit is 1 the screen shows through, inverted if the XOR bit is 1.
        pointerRequest(step,
                       drawing_->bitBlt(screen.so, p.andPlane.so, nullptr, clip.obj(), planes.obj(),
                                        &p.rect, &from, nullptr, nullptr, nullptr, 0x8888),
                       "the AND plane");
        from = p.from;
        pointerRequest(step,
                       drawing_->bitBlt(screen.so, p.xorPlane.so, nullptr, clip.obj(), planes.obj(),
                                        &p.rect, &from, nullptr, nullptr, nullptr, 0x6666),
                       "the XOR plane");
    }

    void hideSoft(const Step& step) {
        // Does nothing when no pointer is up, so callers may hide twice without putting old pixels
        // back a second time.
        if (!soft_ || !soft_->shown) return;
        SoftPointer& p = *soft_;
        // Cleared before the copy, so a failed copy is reported once and not tried again by the
        // next step.
        p.shown = false;
        if (gre::rectEmpty(p.rect)) return;
        Surf& screen = surfs_["screen"];
        gre::Clip clip = gre::Clip::trivial(p.rect);
        gre::Xlate same = gre::Xlate::trivial();
        POINTL from = p.from;
        pointerRequest(
            step, drawing_->copyBits(screen.so, p.under.so, clip.obj(), same.obj(), &p.rect, &from),
            "putting the bits under it back");
    }

    // Takes the engine's pointer off the screen and forgets it.
    void dropSoft(const Step& step) {
        if (!soft_) return;
        // Hidden first, because `under` holds the only copy of the covered pixels and is deleted
        // next.
        hideSoft(step);
        for (Surf* s : {&soft_->andPlane, &soft_->xorPlane, &soft_->under})
            remove(*s);
        soft_.reset();
    }

    void makeSoft(const Step& step, const SURFOBJ* mask, const PointerCmd& c) {
        // The mask holds two pictures of the same height, the AND plane above the XOR plane, so
        // the shape is half as high as the bitmap.
        const LONG w = mask->sizlBitmap.cx, h = mask->sizlBitmap.cy / 2;
        auto soft = std::make_unique<SoftPointer>();
        soft->size = SIZEL{w, h};
        soft->hot = c.hot;
        soft->at = c.at;
        soft->andPlane = internalBitmap(step, soft->size, 1);
        soft->xorPlane = internalBitmap(step, soft->size, 1);
        // Copies just the bytes that hold pixels and steps through each bitmap by its own lDelta,
        // because the mask's rows may be longer than the planes' or run bottom-up.
        const size_t bytes = gre::rowBytes(1, w);
        for (LONG y = 0; y < 2 * h; ++y) {
            Surf& plane = y < h ? soft->andPlane : soft->xorPlane;
            std::memcpy(
                static_cast<uint8_t*>(plane.so->pvScan0) + ptrdiff_t{y % h} * plane.so->lDelta,
                static_cast<const uint8_t*>(mask->pvScan0) + ptrdiff_t{y} * mask->lDelta, bytes);
        }
        // In the screen's format and marked as following its palette, so saving and restoring are
        // straight copies of pixel values and a palette change in between does no harm.
        soft->under = internalBitmap(step, soft->size,
                                     unsigned(gre::formatBits(screenFormat())));
        soft->under.devicePalette = true;
        soft_ = std::move(soft);
        showSoft(step);
    }

    void execute(const Step& step, const PointerCmd& c) {
        SURFOBJ* screen = surfs_["screen"].so;
        // The old drawn pointer goes first in all cases: when it is switched off, when the driver
        // takes the new shape, and when the engine has to draw again.
        dropSoft(step);
        if (c.off) {
            pointer_.reset();
            // A position of -1, -1 tells the driver to take its pointer off the screen.
            machine_.entry<PFN_DrvMovePointer>(INDEX_DrvMovePointer)(screen, -1, -1, nullptr);
            ++result_.entryCalls["DrvMovePointer"];
            return;
        }
        // Remembered before the driver answers, so that a declined shape is offered again after a
        // mode change, when the new mode may well accept it. Shapes are stored after the `off`
        // return, so what is kept here is a visible pointer.
        pointer_ = c;
        auto set = machine_.entry<PFN_DrvSetPointerShape>(INDEX_DrvSetPointerShape);
        if (set == nullptr) fail(step, "the driver has no DrvSetPointerShape");
        SURFOBJ* mask = nullptr;
        Surf arrow;
        if (c.shape == "arrow") {
            // The drawing has 21 rows, so the mask is 32 by 42 pixels with the XOR plane starting
            // at row 21.
            const LONG rows = LONG(std::size(kArrow));
            arrow = internalBitmap(step, SIZEL{32, 2 * rows}, 1);
            writePixels(arrow, [&](LONG x, LONG y) -> ULONG {
                const bool xorPlane = y >= rows;
                const LONG r = xorPlane ? y - rows : y;
                // The drawing is narrower than the 32 columns of the shape; the columns past its
                // end count as see-through. A dot becomes AND 1 and XOR 0, an X becomes 0 and 0,
                // an O becomes 0 and 1.
                const char ch = size_t(x) < std::strlen(kArrow[r]) ? kArrow[r][x] : '.';
                if (!xorPlane) return ch == '.' ? 1 : 0;
                return ch == 'O' ? 1 : 0;
            });
            mask = arrow.so;
        } else {
            mask = surf(step, c.shape).so;
            if (mask->sizlBitmap.cy % 2 != 0)
                fail(step, "a pointer shape has an even number of rows (AND above XOR)");
        }
        const ULONG answer = set(screen, mask, nullptr, nullptr, c.hot.x, c.hot.y, c.at.x, c.at.y,
                                 nullptr, SPS_CHANGE);
        ++result_.entryCalls["DrvSetPointerShape"];
        // An error is a failed request, whereas declining is a permitted answer: that gets a
        // warning and the engine's own pointer. The other answers need nothing more from the
        // bench.
        if (answer == SPS_ERROR) {
            result_.requestFailures.push_back(where(step) + ": DrvSetPointerShape failed");
            note(result_.requestFailures.back());
        } else if (answer == SPS_DECLINE) {
            result_.warnings.push_back(
                where(step) + ": the driver declined the pointer shape: the engine draws it");
            makeSoft(step, mask, c);
        }
        // Only the built-in arrow was made here. makeSoft has copied its planes by now, so the
        // bitmap can go; a shape named by the scenario stays with its owner.
        if (arrow.handle != nullptr)
            machine_.engine().surfaces().remove(gre::toHsurf(arrow.handle));
    }

    // After a switch back or a mode change the engine gives the driver its pointer again.
    void restorePointer(const Step& step) {
        // Sends the stored command through the normal path, so the driver may decline it again and
        // get a drawn pointer again. Does nothing if no shape was set or the pointer was switched
        // off.
        if (pointer_) execute(step, *pointer_);
    }

    void execute(const Step& step, const MoveCmd& c) {
        // Keeps the remembered command up to date, so that a later restore puts the pointer where
        // it was last moved and not where it was first shown.
        if (pointer_) pointer_->at = c.at;
        if (soft_) {
            // The position may change only between hiding and showing. The driver is told about
            // the move as well, whether it or the engine draws the shape.
            hideSoft(step);
            soft_->at = c.at;
            showSoft(step);
        }
        machine_.entry<PFN_DrvMovePointer>(INDEX_DrvMovePointer)(surfs_["screen"].so, c.at.x,
                                                                 c.at.y, nullptr);
        ++result_.entryCalls["DrvMovePointer"];
    }

    void execute(const Step& step, const OutputCmd& c) {
        miniport::OutputSwitch change;
        change.on = c.on;
        // The mode goes along only when switching on; switching off leaves the request's default
        // in place.
        if (c.on) change.outputMode = c.mode;
        if (!machine_.miniport().switchSecondOutput(change)) {
            char text[128];
            std::snprintf(text, sizeof text,
                          ": this chip cannot switch its second output %s (mode 0x%X); skipped",
                          c.on ? "on" : "off", c.mode);
            result_.warnings.push_back(where(step) + text);
        }
    }

    void execute(const Step&, const SyncCmd&) {
        // The entry is optional for a driver. Without it the step does nothing and nothing is
        // counted.
        if (auto fn = machine_.entry<PFN_DrvSynchronizeSurface>(INDEX_DrvSynchronizeSurface)) {
            fn(surfs_["screen"].so, nullptr, 0);
            ++result_.entryCalls["DrvSynchronizeSurface"];
        }
    }

    void execute(const Step& step, const SwitchCmd& c) {
        // Pairs with the refusal below: when the switch away failed, the matching switch back
        // would ask the driver to take a screen it never gave up. The flag is used up by that one
        // step.
        if (!c.away && awayRefused_) {
            // The engine stayed on the desktop: there is nothing to come back from.
            awayRefused_ = false;
            note(where(step) + ": the switch away was refused, so there is no switch back");
            return;
        }
        // The engine takes its pointer off before the screen goes; it comes back with the shape.
        const bool hadSoft = soft_ != nullptr;
        if (c.away) dropSoft(step);
        // Counted before the answer is known, since the driver is called even when it refuses.
        ++result_.entryCalls["DrvAssertMode"];
        if (!machine_.assertMode(!c.away)) {
            // The screen stays with the driver after a refusal, so the drawn pointer removed above
            // has to come back.
            if (c.away && hadSoft) restorePointer(step);
            if (c.away) awayRefused_ = true;
            result_.requestFailures.push_back(where(step) + ": " + machine_.lastError());
            note(result_.requestFailures.back());
            return;
        }
        // Back from a full-screen session the desktop is repainted from scratch: what the
        // screen shows now is the starting point. Bitmaps must have kept their pixels.
        if (!c.away) {
            // The reference takes the screen in before the pointer is drawn, so that a pointer
            // drawn by the engine reaches both sides through its own requests.
            drawing_->sync(surfs_["screen"].so);
            restorePointer(step);
        }
    }

    void execute(const Step& step, const ModeCmd& c) {
        dropSoft(step);
        // The engine turns device bitmaps into engine bitmaps before the device goes away.
        for (auto& [name, s] : surfs_) {
            // These bitmaps looked their colours up in deviceColour_, which is about to describe
            // another device. Giving them a copy of the colours and clearing the flag keeps their
            // pixel values meaning what they did.
            if (s.devicePalette && s.kind != Surf::Kind::Screen) {
                s.colour = deviceColour_;
                s.devicePalette = false;
            }
            // Compatible bitmaps that the driver declined are ordinary engine bitmaps already and
            // survive the change as they are.
            if (s.kind != Surf::Kind::Compatible || s.so->iType != STYPE_DEVBITMAP) continue;
            // The replacement is of kind Engine, so from here on remove() takes it out of the
            // surface table and no longer asks the driver.
            Surf copy = internalBitmap(step, s.so->sizlBitmap, s.bitsPerPixel);
            copy.colour = s.colour;
            copy.devicePalette = false;
            // A device bitmap's own SURFOBJ need not point at its pixels; drawing_->pixels gives a
            // view that can be read directly. It is valid here because the old device is still up.
            const SURFOBJ from = drawing_->pixels(s.so);
            const size_t bytes =
                gre::rowBytes(gre::formatBits(from.iBitmapFormat), from.sizlBitmap.cx);
            for (LONG y = 0; y < from.sizlBitmap.cy; ++y)
                std::memcpy(
                    static_cast<uint8_t*>(copy.so->pvScan0) + ptrdiff_t{y} * copy.so->lDelta,
                    static_cast<const uint8_t*>(from.pvScan0) + ptrdiff_t{y} * from.lDelta, bytes);
            // The copy's mirror carries on from the old one, differences included.
            if (const SURFOBJ* old = drawing_->reference().find(s.so)) {
                drawing_->reference().mirror(copy.so);
                drawing_->reference().load(copy.so, old);
            }
            // Last, after both the pixels and the mirror have been copied out of the old surface.
            remove(s);
            s = std::move(copy);
        }
        // Drops the engine brushes made for the old device but keeps the definitions, so the next
        // use of a name makes the brush afresh in the new colours.
        for (auto& [name, state] : brushes_)
            retire(*state);
        const DEVMODEW dm = machine::makeDevmode(c.mode.width, c.mode.height, c.mode.bitsPerPixel,
                                                 c.mode.refreshHz);
        // Entered by hand, one call of each for a mode change, and before the outcome is known, so
        // a failed change adds the same numbers.
        for (const char* name :
             {"DrvAssertMode", "DrvEnablePDEV", "DrvCompletePDEV", "DrvEnableSurface",
              "DrvResetPDEV", "DrvDisableSurface", "DrvDisablePDEV"})
            ++result_.entryCalls[name];
        // On failure the old device stays in use: deviceColour_ and the screen entry are still
        // right, which is why afterDeviceChange is not called on this path.
        if (!machine_.changeMode(dm)) {
            result_.requestFailures.push_back(where(step) +
                                              ": the mode change failed: " + machine_.lastError());
            note(result_.requestFailures.back());
            // The old device was asserted off and on again: the engine repaints the desktop
            // from what it shows and sets the pointer shape again.
            drawing_->sync(surfs_["screen"].so);
            restorePointer(step);
            return;
        }
        // DirectDraw comes back on the new device by itself when the old one had it.
        if (options_.accelerated && !machine_.directDrawOn() &&
            machine_.enableDirectDraw() != ddraw::Runtime::State::On)
            result_.warnings.push_back(where(step) + ": no DirectDraw heap after the mode change");
        // Must come before the pointer is restored, because setting a shape uses the screen entry
        // and the screen's format.
        afterDeviceChange();
        const chip::DisplayMode& mode = machine_.chip().displayMode();
        const std::string now = ", then " + std::to_string(mode.width) + "x" +
                                std::to_string(mode.height) + " at " +
                                std::to_string(mode.bitsPerPixel) + " bpp";
        // The machine line names the first few modes and the last; the ones between are counted.
        if (++modeChanges_ <= kModesNamed) {
            result_.machineText += now;
            modesNamed_ = result_.machineText;
        } else {
            // With 8 named changes, the 9th follows the named ones directly, since 9 - 8 - 1 = 0
            // lie between. At the 10th the text says "1 more mode change" before the newest mode,
            // so the line stops growing however many changes a scenario makes.
            const uint64_t between = modeChanges_ - kModesNamed - 1;
            result_.machineText =
                modesNamed_ +
                (between != 0 ? ", " + std::to_string(between) + " more mode change" +
                                    (between == 1 ? "" : "s")
                              : std::string()) +
                now;
        }
        restorePointer(step);
    }

    // --- Expectations ------------------------------------------------------------------------

    static std::string hex(ULONG v) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", unsigned(v));
        return text;
    }
    static std::string rgbText(Rgb rgb) {
        char text[16];
        // The low byte is red, so the value 0x0000FF prints as #FF0000, the order in which colours
        // are usually written.
        std::snprintf(text, sizeof text, "#%02X%02X%02X", unsigned(rgb & 0xFF),
                      unsigned((rgb >> 8) & 0xFF), unsigned((rgb >> 16) & 0xFF));
        return text;
    }
    static std::string rgbText(platform::Rgb c) { return rgbText(Rgb(c.r | c.g << 8 | c.b << 16)); }
    static std::string pointText(LONG x, LONG y) {
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }

    void expectFailed(const Step& step, std::string expected, std::string actual,
                      std::vector<std::filesystem::path> pictures = {}) {
        // Collects the failure and goes on: a missed expectation does not stop the run, unlike
        // fail().
        ExpectFailure f{step.line, step.text, std::move(expected), std::move(actual),
                        std::move(pictures)};
        note(where(step) + ": expectation failed: " + f.step + ": expected " + f.expected +
             ", actual " + f.actual);
        result_.expectFailures.push_back(std::move(f));
    }

    // A surface's pixel (or rectangle) against one value.
    void expectSurface(const Step& step, const ExpectCmd& c) {
        Surf& target = surf(step, c.target);
        // Reads through a view of the real pixels, so the expectation works on the screen, on
        // engine bitmaps and on bitmaps the driver keeps in video memory.
        const SURFOBJ view = drawing_->pixels(target.so);
        const RECTL area = c.kind == ExpectCmd::Kind::Pixel
                               ? RECTL{c.at.x, c.at.y, c.at.x + 1, c.at.y + 1}
                               : c.rect;
        // An area outside the surface is a mistake in the scenario and stops the run, rather than
        // counting as a wrong pixel.
        if (area.left < 0 || area.top < 0 || area.right > view.sizlBitmap.cx ||
            area.bottom > view.sizlBitmap.cy)
            fail(step, "the area lies outside " + c.target + " (" +
                           std::to_string(view.sizlBitmap.cx) + "x" +
                           std::to_string(view.sizlBitmap.cy) + ")");
        // A raw value is compared as it is; a colour is first turned into this surface's pixel
        // value. At 16 bits, nearby colours that share a pixel value therefore count as equal.
        const ULONG want = c.value ? *c.value : pixelOf(target, *c.colour);
        const std::string wantText = hex(want) + (c.colour ? " (" + rgbText(*c.colour) + ")" : "");
        const int bits = gre::formatBits(view.iBitmapFormat);
        uint64_t wrong = 0;
        std::optional<gre::PixelDifference> first;
        for (LONG y = area.top; y < area.bottom; ++y) {
            const auto* row =
                static_cast<const uint8_t*>(view.pvScan0) + ptrdiff_t{y} * view.lDelta;
            for (LONG x = area.left; x < area.right; ++x) {
                const ULONG got = gre::readPixelAt(bits, row, x);
                // Goes through the whole area even after a mismatch, to give the total, but keeps
                // just the first one, the topmost and then the leftmost.
                if (got == want) continue;
                ++wrong;
                if (!first) first = gre::PixelDifference{x, y, want, got};
            }
        }
        if (wrong == 0) return;
        const gre::ColorFormat& colours = colourOf(target);
        // The expected picture is the actual one with the area painted in the wanted colour, so
        // the difference picture marks pixels in the area and nothing around it.
        platform::RgbImage actual = surfaceImage(view, colours);
        platform::RgbImage expected = actual;
        const ULONG rgb = colours.toRgb(want);
        for (LONG y = area.top; y < area.bottom; ++y)
            for (LONG x = area.left; x < area.right; ++x)
                expected.set(
                    unsigned(x), unsigned(y),
                    {uint8_t(rgb & 0xFF), uint8_t((rgb >> 8) & 0xFF), uint8_t((rgb >> 16) & 0xFF)});
        std::string actualText = hex(first->actual) + " (" + rgbText(colours.toRgb(first->actual)) +
                                 ") at " + pointText(first->x, first->y);
        if (c.kind == ExpectCmd::Kind::Rect)
            actualText += ", " + std::to_string(wrong) + " of " +
                          std::to_string(uint64_t(area.right - area.left) *
                                         uint64_t(area.bottom - area.top)) +
                          " pixels differ";
        expectFailed(step, wantText, actualText,
                     differencePictures("line" + std::to_string(step.line) + "-" + c.target,
                                        expected, actual));
    }

    void execute(const Step& step, const ExpectCmd& c) {
        ++result_.expectations;
        chip::Chip& chip = machine_.chip();
        switch (c.kind) {
        case ExpectCmd::Kind::Pixel:
        case ExpectCmd::Kind::Rect:
            return expectSurface(step, c);
        case ExpectCmd::Kind::Output: {
            const chip::Output output = c.second ? chip::Output::Second : chip::Output::Panel;
            const platform::RgbImage actual = machine_.takePicture(output);
            // Here a point outside is a failed expectation and not a scenario error, because the
            // size of the picture depends on what the driver set the output to.
            if (c.at.x < 0 || c.at.y < 0 || unsigned(c.at.x) >= actual.width ||
                unsigned(c.at.y) >= actual.height) {
                expectFailed(step, rgbText(*c.colour) + " at " + pointText(c.at.x, c.at.y),
                             "the " + std::string(chip::outputName(output)) + " shows " +
                                 std::to_string(actual.width) + "x" +
                                 std::to_string(actual.height));
                return;
            }
            const platform::Rgb got = actual.at(unsigned(c.at.x), unsigned(c.at.y));
            const platform::Rgb want{uint8_t(*c.colour & 0xFF), uint8_t((*c.colour >> 8) & 0xFF),
                                     uint8_t((*c.colour >> 16) & 0xFF)};
            if (got == want) return;
            platform::RgbImage expected = actual;
            // Only this one pixel is changed in the expected picture, so the difference picture
            // frames the point asked about.
            expected.set(unsigned(c.at.x), unsigned(c.at.y), want);
            expectFailed(step, rgbText(want), rgbText(got),
                         differencePictures("line" + std::to_string(step.line) + "-" +
                                                chip::outputName(output),
                                            expected, actual));
            return;
        }
        case ExpectCmd::Kind::View: {
            const chip::ScanWindow window =
                c.second ? chip::secondOutputWindow(chip) : chip::panelWindow(chip);
            const std::string want = pointText(c.at.x, c.at.y);
            // Also guards the divisions by the stride further down.
            if (window.width == 0 || window.stride == 0) {
                expectFailed(step, want, "the output is off");
                return;
            }
            const SURFOBJ view = drawing_->pixels(surfs_["screen"].so);
            // The screen's position inside video memory, so that the output's start address can be
            // expressed relative to the desktop's first pixel.
            const int64_t screenStart = static_cast<const uint8_t*>(view.pvScan0) - chip.vramBase();
            const int64_t offset = int64_t(window.start) - screenStart;
            // Depths below 8 bits would give 0 and a division by zero, hence the lower limit of 1.
            const int64_t bytesPerPixel =
                std::max<int64_t>(1, gre::formatBits(view.iBitmapFormat) / 8);
            if (offset < 0) {
                expectFailed(step, want,
                             "a start address before the desktop (" + hex(ULONG(window.start)) +
                                 ")");
                return;
            }
            // Turns the distance back into a position. With a stride of 2048 and 2 bytes per
            // pixel, an offset of 20520 is row 10 with 40 bytes left over, so the view starts at
            // (20, 10).
            const LONG y = LONG(offset / window.stride);
            const LONG x = LONG(offset % window.stride / bytesPerPixel);
            if (x != c.at.x || y != c.at.y) expectFailed(step, want, pointText(x, y));
            return;
        }
        case ExpectCmd::Kind::Pointer: {
            const chip::PointerState p = chip.pointer();
            // Both sides are compared as text, which makes the position count only when the
            // pointer is visible: two hidden pointers are equal wherever they are.
            const std::string want = c.shown ? "shown at " + pointText(c.at.x, c.at.y) : "hidden";
            const std::string got =
                p.shown ? "shown at " + pointText(LONG(p.x), LONG(p.y)) : "hidden";
            if (want != got) expectFailed(step, want, got);
            return;
        }
        case ExpectCmd::Kind::Dac: {
            const chip::DacEntry e = chip.dacEntry(c.index);
            const unsigned width = chip.dacWidth();
            std::array<unsigned, 3> want{};
            if (c.dacRaw) {
                want = *c.dacRaw;
            } else {
                // A colour has 8 bits per channel and loses its low bits on a narrower DAC: with a
                // width of 6 the shift is 2, so 255 becomes 63 and 128 becomes 32. Raw values skip
                // this and are compared as written.
                const unsigned drop = width >= 8 ? 0 : 8 - width;
                want = {(*c.colour & 0xFF) >> drop, ((*c.colour >> 8) & 0xFF) >> drop,
                        ((*c.colour >> 16) & 0xFF) >> drop};
            }
            auto text = [&](unsigned r, unsigned g, unsigned b) {
                return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) +
                       " (" + std::to_string(width) + "-bit)";
            };
            if (want[0] != e.r || want[1] != e.g || want[2] != e.b)
                expectFailed(step,
                             "entry " + std::to_string(c.index) + " " +
                                 text(want[0], want[1], want[2]),
                             text(e.r, e.g, e.b));
            return;
        }
        }
    }

    // Writes NAME-expected.png, NAME-actual.png and NAME-diff.png (named after the file too) and
    // returns their paths; none during a replay.
    std::vector<std::filesystem::path> differencePictures(const std::string& name,
                                                          const platform::RgbImage& expected,
                                                          const platform::RgbImage& actual) {
        // The replay would only write the same files again, so it returns no paths, and the
        // failures it records have no pictures.
        if (replay_) return {};
        const std::string stem = std::filesystem::path(scenario_.file).stem().string() + "-" + name;
        std::vector<std::filesystem::path> written;
        const std::pair<const char*, platform::RgbImage> images[] = {
            {"-expected.png", expected},
            {"-actual.png", actual},
            {"-diff.png", differenceImage(expected, actual)},
        };
        for (const auto& [suffix, image] : images) {
            // picture() appends a path only when the file was written, so the list's growth tells
            // success from failure. The path is then moved from the general list to the failure,
            // to keep the report from naming it twice.
            const size_t before = result_.pictures.size();
            picture(image, stem + suffix);
            if (result_.pictures.size() != before) {
                written.push_back(result_.pictures.back());
                result_.pictures.pop_back(); // named with the failure instead
            }
        }
        return written;
    }

    // --- Entry points a user reaches --------------------------------------------------------

    void answered(const Step& step, const std::string& text) {
        result_.answers.push_back(where(step) + ": " + text);
        note(result_.answers.back());
    }

    void execute(const Step& step, const EscapeCmd& c) {
        auto fn = machine_.entry<PFN_DrvEscape>(INDEX_DrvEscape);
        if (fn == nullptr) fail(step, "the driver has no DrvEscape");
        std::vector<uint8_t> in;
        // Appends a word with its low byte first, whatever the byte order of the machine the bench
        // runs on.
        auto put = [&](uint32_t w) {
            for (unsigned i = 0; i < 4; ++i)
                in.push_back(uint8_t(w >> (8 * i)));
        };
        ULONG escape = 0;
        std::string name;
        // The first two kinds put a selector word in front of the scenario's own words; a plain
        // code sends just what the step lists, which may be nothing.
        switch (c.kind) {
        case EscapeCmd::Kind::Sub:
            escape = HLV_ESC_HVGX;
            put(c.number);
            name = "escape " + std::to_string(c.number);
            break;
        case EscapeCmd::Kind::Info:
            escape = HLV_ESC_DISPLAY_0C30;
            put(c.number << 16); // the selector is the 16 bits at byte 2
            name = "escape info " + std::to_string(c.number);
            break;
        case EscapeCmd::Kind::Code:
            escape = c.number;
            name = "escape code " + hex(c.number);
            break;
        }
        for (uint32_t w : c.in)
            put(w);
        // The output starts as a pattern, so a word the driver leaves alone shows as such.
        std::vector<uint8_t> out(c.outBytes, 0xEE);
        // Empty buffers are passed as null with a length of 0, so the driver is not given a
        // pointer that data() leaves unspecified.
        const ULONG answer =
            fn(surfs_["screen"].so, escape, ULONG(in.size()), in.empty() ? nullptr : in.data(),
               ULONG(out.size()), out.empty() ? nullptr : out.data());
        ++result_.entryCalls["DrvEscape"];
        std::vector<uint32_t> words;
        // Takes whole words only; with 6 bytes of output the reply shows one word and the last two
        // bytes are left out.
        for (size_t i = 0; i + 4 <= out.size(); i += 4)
            words.push_back(uint32_t(out[i]) | uint32_t(out[i + 1]) << 8 |
                            uint32_t(out[i + 2]) << 16 | uint32_t(out[i + 3]) << 24);
        std::string reply;
        for (uint32_t w : words)
            reply += (reply.empty() ? "" : ",") + hex(w);
        answered(step, name + ": answer " + std::to_string(answer) +
                           (reply.empty() ? "" : ", reply " + reply));
        if (c.answer) {
            // The answer and the reply count as separate expectations, so one step can add two to
            // the total and fail in either or both.
            ++result_.expectations;
            if (answer != *c.answer)
                expectFailed(step, "answer " + std::to_string(*c.answer),
                             "answer " + std::to_string(answer));
        }
        if (!c.reply.empty()) {
            ++result_.expectations;
            std::string want, got;
            bool same = true;
            // An entry without a value is printed as "-" and matches whatever the driver wrote.
            // The output buffer must be at least 4 bytes for each listed word, because words[i] is
            // read without a test.
            for (size_t i = 0; i < c.reply.size(); ++i) {
                want += (i ? "," : "") + (c.reply[i] ? hex(*c.reply[i]) : std::string("-"));
                got += (i ? "," : "") + hex(words[i]);
                same = same && (!c.reply[i] || *c.reply[i] == words[i]);
            }
            if (!same) expectFailed(step, "reply " + want, "reply " + got);
        }
    }

    // Logs what a yes-or-no entry point said. Without an expected answer it ends there, so a
    // refusal is information and not a failure.
    void booleanAnswer(const Step& step, const char* entry, BOOL got, std::optional<bool> want) {
        answered(step, std::string(entry) + " answered " + (got ? "TRUE" : "FALSE"));
        if (!want) return;
        ++result_.expectations;
        if ((got != FALSE) != *want)
            expectFailed(step, std::string("answer ") + (*want ? "1" : "0"),
                         std::string("answer ") + (got ? "1" : "0"));
    }

    void execute(const Step& step, const GammaCmd& c) {
        auto fn = machine_.entry<PFN_DrvIcmSetDeviceGammaRamp>(INDEX_DrvIcmSetDeviceGammaRamp);
        if (fn == nullptr) fail(step, "the driver has no DrvIcmSetDeviceGammaRamp");
        GAMMARAMP ramp{};
        for (unsigned i = 0; i < 256; ++i) {
            // Level 0 to 1 scaled to 16 bits: entry 128 of a plain ramp becomes 128 / 255 * 65535
            // = 32896, and entry 255 becomes 65535. For a power ramp the exponent is the
            // percentage over 100, so 220 gives 2.2. The three channels are the same.
            double level = i / 255.0;
            if (c.kind == GammaCmd::Kind::Invert) level = 1.0 - level;
            if (c.kind == GammaCmd::Kind::Power) level = std::pow(level, c.percent / 100.0);
            const WORD w = WORD(std::lround(level * 65535.0));
            ramp.Red[i] = ramp.Green[i] = ramp.Blue[i] = w;
        }
        const BOOL ok = fn(machine_.device().dhpdev, IGRF_RGB_256WORDS, &ramp);
        ++result_.entryCalls["DrvIcmSetDeviceGammaRamp"];
        booleanAnswer(step, "DrvIcmSetDeviceGammaRamp", ok, c.answer);
    }

    void execute(const Step& step, const OffsetCmd& c) {
        auto fn = machine_.entry<PFN_DrvOffset>(INDEX_DrvOffset);
        if (fn == nullptr) fail(step, "the driver has no DrvOffset");
        const BOOL ok = fn(surfs_["screen"].so, c.at.x, c.at.y, 0);
        ++result_.entryCalls["DrvOffset"];
        // Kept only if the driver accepted it. drawn() refuses drawing on the screen while this is
        // not 0,0.
        if (ok) screenOffset_ = c.at;
        booleanAnswer(step, "DrvOffset", ok, c.answer);
    }

    void execute(const Step& step, const NotifyCmd& c) {
        auto fn = machine_.entry<PFN_DrvNotify>(INDEX_DrvNotify);
        if (fn == nullptr) fail(step, "the driver has no DrvNotify");
        // The call returns nothing, so there is no answer to record or compare.
        fn(surfs_["screen"].so, c.type, nullptr);
        ++result_.entryCalls["DrvNotify"];
    }

    // The engine asks for the cells of a colour it dithers and makes a pattern brush of them:
    // palette indices at 8 bpp, or light and dark cells for a monochrome target.
    void execute(const Step& step, const DitherCmd& c) {
        auto state = std::make_unique<BrushState>();
        const bool palette = screenFormat() == BMF_8BPP;
        // Dithering to a palette makes no sense on a direct-colour screen, so the driver is not
        // called and the brush is solid. A monochrome dither is asked for in any mode.
        if (!c.mono && !palette) {
            answered(step, "no dither in a mode without a palette: a solid brush");
            state->def.kind = BrushDef::Kind::Solid;
            state->def.a = c.colour;
        } else {
            auto fn = machine_.entry<PFN_DrvDitherColor>(INDEX_DrvDitherColor);
            if (fn == nullptr) fail(step, "the driver has no DrvDitherColor");
            // 16 words are 64 bytes, enough for 8 by 8 cells of one byte each, the larger of the
            // two layouts. Zeroed, so that cells the driver leaves alone are the same in each run.
            ULONG cells[16] = {};
            const ULONG how =
                fn(machine_.device().dhpdev, c.mono ? DM_MONOCHROME : DM_DEFAULT, c.colour, cells);
            ++result_.entryCalls["DrvDitherColor"];
            // Any answer other than DCR_DRIVER means the cells are not to be used, and the engine
            // falls back to a plain colour.
            if (how != DCR_DRIVER) {
                answered(step, "DrvDitherColor answered " + std::to_string(how) +
                                   ": the engine draws the colour solid");
                state->def.kind = BrushDef::Kind::Solid;
                state->def.a = c.colour;
            } else {
                state->def.kind = BrushDef::Kind::Pattern;
                state->size = SIZEL{8, 8};
                if (c.mono) {
                    // Eight rows of a 32-bit word each; the first byte holds the row's cells.
                    state->format = BMF_1BPP;
                    // A monochrome row takes 4 bytes for its 8 pixels, so 8 rows make 32 bytes;
                    // with a palette it is 8 bytes a row and 64 in all.
                    state->delta = 4;
                    state->colour = gre::ColorFormat::blackWhite();
                    state->bits.resize(32);
                } else {
                    state->format = BMF_8BPP;
                    state->delta = 8;
                    state->colour = deviceColour_;
                    state->bits.resize(64);
                }
                // bits was sized for the layout chosen above, so this copies 32 or 64 bytes and
                // stays within the 64 of `cells`.
                std::memcpy(state->bits.data(), cells, state->bits.size());
                // Row by row: eight indices each, or the row's byte of cells.
                std::string cellsText;
                for (LONG row = 0; row < 8; ++row) {
                    cellsText += row == 0 ? "" : " ";
                    for (LONG i = 0; i < (c.mono ? 1 : 8); ++i) {
                        char cell[4];
                        std::snprintf(cell, sizeof cell, "%02X",
                                      state->bits[size_t(row * state->delta + i)]);
                        cellsText += cell;
                    }
                }
                answered(step, "DrvDitherColor cells " + cellsText);
            }
        }
        // Replaces a brush of the same name in the way the brush step does, so a dithered colour
        // is then used like any other named brush.
        if (const auto old = brushes_.find(c.name); old != brushes_.end()) retire(*old->second);
        brushes_[c.name] = std::move(state);
    }

    // --- Failures on cue ---------------------------------------------------------------------

    struct Injected {
        // A snapshot of the injectors' running totals. Two of them, from before and after a step,
        // tell how many failures fell into that step; the sequence number does the same for the
        // miniport's history.
        uint64_t pool = 0, bitmap = 0, deviceBitmap = 0, miniport = 0;
        uint64_t requestSequence = 0; // the miniport's newest request
        uint64_t total() const { return pool + bitmap + deviceBitmap + miniport; }
    };

    Injected injectedNow() {
        gre::Gre& engine = machine_.engine();
        return Injected{engine.pool().failures().injected(),
                        engine.surfaces().bitmapFailures().injected(),
                        engine.surfaces().deviceBitmapFailures().injected(),
                        machine_.miniport().injectedFailures(), machine_.miniport().sequence()};
    }

    // Writes down what was armed so the report can say whether it ever fired. `injector` is the
    // key that recordInjected uses to find the arm again.
    void arm(unsigned line, const std::string& injector, const std::string& what) {
        result_.armed.push_back(InjectionArm{line, what, false});
        // An index and not a pointer, because the vector moves its elements as it grows. Arming
        // the same injector again replaces the entry, so a later failure marks the newest arm.
        lastArm_[injector] = result_.armed.size() - 1;
    }

    void armFromCommandLine() {
        gre::FailureInjector& pool = machine_.engine().pool().failures();
        if (options_.failAlloc) {
            pool.failNth(*options_.failAlloc);
            arm(0, "alloc",
                "EngAllocMem number " + std::to_string(*options_.failAlloc) + " after boot");
        }
        if (options_.failSeed) {
            pool.failWithProbability(options_.failSeed->second, options_.failSeed->first);
            char text[96];
            std::snprintf(text, sizeof text,
                          "each EngAllocMem after boot with probability %g, seed %llu",
                          options_.failSeed->second,
                          static_cast<unsigned long long>(options_.failSeed->first));
            arm(0, "alloc", text);
        }
    }

    // Clears all four sources of failures. The scenario's `off` uses it, and so does the clean-up,
    // which should not meet failures meant for the steps.
    void disarm() {
        gre::Gre& engine = machine_.engine();
        engine.pool().failures().clear();
        engine.surfaces().bitmapFailures().clear();
        engine.surfaces().deviceBitmapFailures().clear();
        machine_.miniport().clearFailures();
    }

    void execute(const Step& step, const FailCmd& c) {
        gre::Gre& engine = machine_.engine();
        // Gives "the next EngAllocMem" for 1 and "number 3 of EngAllocMem" for 3.
        const std::string nth =
            c.nth == 1 ? "the next " : "number " + std::to_string(c.nth) + " of ";
        switch (c.kind) {
        case FailCmd::Kind::Alloc:
            engine.pool().failures().failNth(c.nth);
            return arm(step.line, "alloc", nth + "EngAllocMem");
        case FailCmd::Kind::Bitmap:
            engine.surfaces().bitmapFailures().failNth(c.nth);
            return arm(step.line, "bitmap", nth + "EngCreateBitmap");
        case FailCmd::Kind::DeviceBitmap:
            engine.surfaces().deviceBitmapFailures().failNth(c.nth);
            return arm(step.line, "devbitmap", nth + "EngCreateDeviceBitmap");
        case FailCmd::Kind::Request:
            machine_.miniport().failNth(c.code, c.nth);
            // The request's name is part of the key, so different requests can be armed side by
            // side. recordInjected builds the same string; the two have to be changed together.
            return arm(step.line, "request " + requestName(c.code),
                       nth + "miniport request " + requestName(c.code));
        case FailCmd::Kind::Off:
            disarm();
            return;
        }
    }

    // Turns the difference between a snapshot and now into one report entry and marks the arms
    // that fired. A null step stands for the teardown.
    void recordInjected(const Step* step, const Injected& before, InjectedFailure::Ended ended,
                        std::string detail) {
        const Injected now = injectedNow();
        InjectedFailure f;
        f.line = step != nullptr ? step->line : 0;
        f.step = step != nullptr ? step->text : "(teardown)";
        f.count = now.total() - before.total();
        f.ended = ended;
        f.detail = std::move(detail);
        // Adds one source to the description, for example "EngAllocMem 2, EngCreateBitmap 1", and
        // marks its latest arm as fired. Failures armed by a caller outside the scenario have no
        // entry in lastArm_ and are described all the same.
        auto part = [&](uint64_t n, const std::string& what, const std::string& injector) {
            if (n == 0) return;
            f.what += (f.what.empty() ? "" : ", ") + what + " " + std::to_string(n);
            if (const auto it = lastArm_.find(injector); it != lastArm_.end())
                result_.armed[it->second].fired = true;
        };
        part(now.pool - before.pool, "EngAllocMem", "alloc");
        part(now.bitmap - before.bitmap, "EngCreateBitmap", "bitmap");
        part(now.deviceBitmap - before.deviceBitmap, "EngCreateDeviceBitmap", "devbitmap");
        // The step's requests are the newest in the miniport's history.
        const auto& log = machine_.miniport().requests();
        // Grouped by code, so a request that failed several times in one step is named once with
        // its count.
        std::map<uint32_t, uint64_t> requests;
        // Walks back from the newest request and stops at the first one that was there before the
        // step.
        for (auto it = log.rbegin(); it != log.rend() && it->sequence > before.requestSequence;
             ++it)
            if (it->injected) ++requests[it->code];
        for (const auto& [code, n] : requests)
            part(n, requestName(code), "request " + requestName(code));
        result_.injectedTotal += f.count;
        note((step != nullptr ? where(*step) : scenario_.file) + ": " + std::to_string(f.count) +
             " failure" + (f.count == 1 ? "" : "s") + " injected (" + f.what +
             "): " + endedName(f.ended) + (f.detail.empty() ? "" : ": " + f.detail));
        result_.injected.push_back(std::move(f));
    }

    // A step during which failures were injected: what the driver refused was refused on
    // purpose, so it is the failure's outcome rather than a failed request.
    void afterStep(const Step& step, const Injected& before, size_t failuresBefore) {
        // The usual case: nothing was injected, so the refusals the step recorded stay what they
        // are, real failures.
        if (injectedNow().total() == before.total()) return;
        std::string refused;
        // Joins the step's refusals into one text, which becomes the detail of the injected
        // failure once they are taken off the list.
        for (size_t i = failuresBefore; i < result_.requestFailures.size(); ++i)
            refused += (refused.empty() ? "" : "; ") + result_.requestFailures[i];
        // Removes exactly the entries this step added; older failures stay. A run can therefore
        // pass although an armed failure made the driver refuse something.
        result_.requestFailures.resize(failuresBefore);
        if (refused.empty()) {
            recordInjected(&step, before, InjectedFailure::Ended::Absorbed,
                           "the step went through");
            return;
        }
        // A refused drawing request leaves its target as the driver left it: the reference
        // takes that in so that later checks look at what comes after.
        uint64_t taken = 0;
        std::string target;
        std::visit(
            [&](const auto& command) {
                // Commands without a `target` member leave the name empty, which finds no surface
                // below, so a new command type needs no change here.
                if constexpr (requires { command.target; }) target = command.target;
            },
            step.command);
        // Limited to drawing steps whose surface has a mirror. The number of pixels is kept for
        // the report before the sync makes both sides equal.
        if (step.drawing())
            if (const auto it = surfs_.find(target); it != surfs_.end() &&
                                                     it->second.so != nullptr &&
                                                     drawing_->reference().find(it->second.so))
                if (const uint64_t n = drawing_->countDifferences(it->second.so)) {
                    taken = n;
                    drawing_->sync(it->second.so);
                }
        if (taken != 0) refused += " (" + std::to_string(taken) + " pixels left undrawn)";
        recordInjected(&step, before, InjectedFailure::Ended::Refused, refused);
    }

    // --- Checks and pictures -----------------------------------------------------------------

    std::vector<std::string> checkNames(const std::vector<std::string>& names) const {
        // An empty list means the surfaces that exist now, in the map's alphabetical order.
        if (!names.empty()) return names;
        std::vector<std::string> all;
        for (const auto& [name, s] : surfs_)
            if (s.so != nullptr) all.push_back(name);
        return all;
    }

    void check(const Step* step, const std::vector<std::string>& names) {
        ++result_.checks;
        for (const std::string& name : checkNames(names)) {
            const auto it = surfs_.find(name);
            // A name that is unknown or already deleted is passed over without a message.
            if (it == surfs_.end() || it->second.so == nullptr) continue;
            const SURFOBJ* so = it->second.so;
            const uint64_t count = drawing_->countDifferences(so);
            if (count == 0) continue;
            // countDifferences gives the total and compare gives the first place; the second
            // question is asked only for a surface that differs.
            const std::optional<gre::PixelDifference> first = drawing_->compare(so);
            CheckFailure f{step != nullptr ? step->line : 0,
                           name,
                           first.value_or(gre::PixelDifference{}),
                           count,
                           {}};
            // The mirror supplies the expected picture. Both are decoded with the same colours, so
            // the pictures differ only where pixel values do.
            if (const SURFOBJ* mirror = drawing_->reference().find(so)) {
                const gre::ColorFormat& colours = colourOf(it->second);
                f.pictures = differencePictures(
                    (step != nullptr ? "line" + std::to_string(step->line) : std::string("final")) +
                        "-" + name,
                    surfaceImage(*mirror, colours), surfaceImage(drawing_->pixels(so), colours));
            }
            result_.differingPixels += count;
            result_.failures.push_back(f);
            note((step != nullptr ? where(*step) + ": check" : scenario_.file + ": final check") +
                 ": " + name + " differs from the reference in " +
                 (count == 1 ? std::string("1 pixel") : std::to_string(count) + " pixels") +
                 ", first at " + f.first.text());
            // Later checks report only what changes after this one.
            drawing_->sync(so);
        }
    }

    void execute(const Step& step, const CheckCmd& c) { check(&step, c.names); }

    void finalCheck() {
        // The steps' own activation ended with the last of them, so the closing check needs one
        // again.
        Machine::Activate active(machine_);
        check(nullptr, {});
    }

    // The cheap question the replay asks after each step: it stops at the first surface with a
    // difference, changes nothing and writes no pictures.
    bool differsAnywhere() const {
        for (const auto& [name, s] : surfs_)
            if (s.so != nullptr && drawing_->compare(s.so)) return true;
        return false;
    }

    void picture(const platform::RgbImage& image, const std::string& file) {
        std::error_code ec;
        // The error code is dropped on purpose of the call: if the folder could not be made,
        // writing the file fails next and that message, with the path, becomes the warning.
        std::filesystem::create_directories(options_.out, ec);
        const std::filesystem::path path = options_.out / file;
        std::string error;
        if (platform::writePng(image, path, &error))
            result_.pictures.push_back(path);
        else
            result_.warnings.push_back("picture " + path.string() + " not written: " + error);
    }

    void execute(const Step&, const ShotCmd& c) {
        if (replay_) return;
        // Without a name the pictures are called after the scenario file and a counter, so the
        // first unnamed shot of demo.txt gives demo-1-screen.png.
        const std::string stem = !c.name.empty()
                                     ? c.name
                                     : std::filesystem::path(scenario_.file).stem().string() + "-" +
                                           std::to_string(++unnamedShots_);
        for (const chip::Output output : machine_.activeOutputs())
            picture(machine_.takePicture(output), stem + "-" + chip::outputName(output) + ".png");
        // The whole desktop, whatever part of it the panel shows.
        const SURFOBJ view = drawing_->pixels(surfs_["screen"].so);
        // Describes the desktop as if an output were scanning it, so the chip's own decoder makes
        // this picture in the way it makes those of the outputs.
        chip::ScanWindow window;
        window.start =
            uint32_t(static_cast<const uint8_t*>(view.pvScan0) - machine_.chip().vramBase());
        window.stride = uint32_t(view.lDelta);
        window.width = unsigned(view.sizlBitmap.cx);
        window.height = unsigned(view.sizlBitmap.cy);
        window.bitsPerPixel = machine_.chip().displayMode().bitsPerPixel;
        picture(chip::decodeWindow(machine_.chip(), window), stem + "-screen.png");
    }

    // DirectDraw steps (tools/hlvbench/ddraw_steps.cpp). What they write into video memory is
    // the screen's too, so its mirror is loaded again after each.
    void execute(const Step& step, const DdCmd& c) {
        if (c.op == DdCmd::Op::Shot && replay_) return;
        // Made at the first DirectDraw step, so a scenario without one does not have it. The hooks
        // hold `this` and read ddStep_ when they are called, not when they are made.
        if (!dd_) {
            DdSteps::Hooks hooks;
            hooks.picture = [this](const platform::RgbImage& image, const std::string& file) {
                picture(image, file);
            };
            hooks.fail = [this](const std::string& what) { fail(ddStep_, what); };
            hooks.mismatch = [this](const std::string& what) {
                result_.requestFailures.push_back(where(ddStep_) + ": " + what);
                note(result_.requestFailures.back());
            };
            hooks.note = [this](const std::string& what) { note(where(ddStep_) + ": " + what); };
            hooks.software = !options_.accelerated;
            dd_ = std::make_unique<DdSteps>(machine_, std::move(hooks));
        }
        // Must be set before run(), because a hook called in the middle of the step takes the line
        // for its message from here.
        ddStep_.line = step.line;
        ddStep_.text = step.text;
        dd_->run(c);
        ++result_.ddSteps;
        // Assigned and not added: the object keeps its own running totals over the whole run.
        result_.ddDriverBlits = dd_->driverBlits();
        result_.ddDeclinedBlits = dd_->declinedBlits();
        result_.ddEmulatedBlits = dd_->emulatedBlits();
        result_.ddFlips = dd_->flips();
        if (surfs_.count("screen")) drawing_->sync(surfs_["screen"].so);
    }

    // Writes one pixel straight into the surface and leaves the reference uninformed, in contrast
    // to writePixels. A check that follows finds the pixel if its value changed, and so does the
    // replay.
    void execute(const Step& step, const PokeCmd& c) {
        Surf& target = surf(step, c.target);
        const SURFOBJ view = drawing_->pixels(target.so);
        if (c.at.x < 0 || c.at.y < 0 || c.at.x >= view.sizlBitmap.cx ||
            c.at.y >= view.sizlBitmap.cy)
            fail(step, "the pixel lies outside " + c.target);
        gre::writePixelAt(gre::formatBits(view.iBitmapFormat),
                          static_cast<uint8_t*>(view.pvScan0) + ptrdiff_t{c.at.y} * view.lDelta,
                          c.at.x, pixelOf(target, c.colour));
    }

    void execute(const Step& step, const OverlayCmd& c) {
        // Without acceleration there is no DirectDraw, and so no overlay.
        if (!options_.accelerated) {
            ++overlaysSkipped_;
            return;
        }
        // Shared with the video-port steps, whichever kind comes first.
        if (!overlays_) overlays_ = std::make_unique<OverlaySteps>(machine_);
        // The steps of an overlay this chip and mode do not offer are skipped, as said when it
        // was refused.
        if (c.verb != OverlayCmd::Verb::Create && notOffered_.count(c.name) != 0) {
            ++notOfferedSkipped_;
            return;
        }
        const Surf& screen = surf(step, "screen");
        const std::string error = overlays_->execute(
            c, [&](Rgb rgb) { return pixelOf(screen, rgb); },
            [&](const std::string& output, const OverlayCheck& r) {
                // An output that could not be compared is a warning. With a note and no differing
                // pixels it does not count as a check, so the report does not claim a comparison
                // that was not made.
                if (!r.note.empty()) {
                    result_.warnings.push_back(where(step) + ": overlay on the " + output + ": " +
                                               r.note);
                    if (r.differingPixels == 0) return;
                }
                // Each output compared counts as one check here, whereas a check of surfaces
                // counts once for the whole step.
                ++result_.checks;
                result_.differingPixels += r.differingPixels;
                if (r.differingPixels != 0)
                    result_.failures.push_back(
                        CheckFailure{step.line, output + " (overlay)", r.first, r.differingPixels, {}});
            });
        // Creating is tried even for a name that was refused before, since the mode may have
        // changed; success takes the name off the list and its steps run again.
        if (c.verb == OverlayCmd::Verb::Create) {
            if (error.empty()) {
                notOffered_.erase(c.name);
            } else if (overlays_->lastCreateNotOffered()) {
                notOffered_.insert(c.name);
                result_.warnings.push_back(where(step) + ": overlay `" + c.name +
                                           "` is not offered on this chip and mode (" + error +
                                           "); its steps are skipped");
                return;
            }
        }
        // Errors other than a format that is not offered stop the run, since later steps would
        // build on an overlay that is not there.
        if (!error.empty()) fail(step, error);
    }

    // Takes one byte at a time and carries the hash along, so hashing two pieces one after the
    // other gives the same value as hashing them joined.
    static uint64_t fnv(uint64_t hash, const void* data, size_t bytes) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < bytes; ++i)
            hash = (hash ^ p[i]) * 0x100000001B3ull;
        return hash;
    }
    static constexpr uint64_t kFnvStart = 0xCBF29CE484222325ull;

    void takeDigests() {
        const std::span<const uint8_t> vram = machine_.chip().vram();
        result_.digests.videoMemory = fnv(kFnvStart, vram.data(), vram.size());
        result_.digests.pictures.clear();
        for (chip::Output output : machine_.activeOutputs()) {
            const platform::RgbImage picture = machine_.takePicture(output);
            // The size goes in ahead of the pixels, so two pictures with the same bytes in a
            // different shape, such as 4 by 2 and 2 by 4, get different digests.
            uint64_t h = fnv(kFnvStart, &picture.width, sizeof picture.width);
            h = fnv(h, &picture.height, sizeof picture.height);
            h = fnv(h, picture.pixels.data(), picture.pixels.size());
            result_.digests.pictures.emplace_back(chip::outputName(output), h);
        }
    }

    // The trace is hashed as it grows and let go, so a long run keeps no more of it than one
    // step's accesses; FNV-1a over the pieces in order is the digest of the whole trace.
    void foldTrace() {
        uint64_t h = traceHash_;
        for (const chip::TraceEntry& e : machine_.chip().trace()) {
            // The fields are hashed one by one rather than as a whole struct, whose padding bytes
            // have no fixed value and could make equal runs differ.
            const uint8_t head[4] = {uint8_t(e.space), uint8_t(e.write), uint8_t(e.locked), e.bytes};
            h = fnv(h, head, sizeof head);
            h = fnv(h, &e.index, sizeof e.index);
            h = fnv(h, &e.value, sizeof e.value);
            h = fnv(h, &e.time, sizeof e.time);
        }
        traceHash_ = h;
        machine_.chip().clearTrace();
    }

    // Folds what is left since the last step before answering, so it also empties the chip's
    // trace.
    uint64_t traceDigest() {
        foldTrace();
        return traceHash_;
    }

    void execute(const Step& step, const VideoPortCmd& c) {
        // Without acceleration there is no DirectDraw, and so no video port.
        if (!options_.accelerated) {
            ++overlaysSkipped_;
            return;
        }
        if (!overlays_) overlays_ = std::make_unique<OverlaySteps>(machine_);
        // The video-port object keeps working on the overlays passed to it, so those must exist
        // first and stay for as long as it does.
        if (!videoPorts_) videoPorts_ = std::make_unique<VideoPortSteps>(machine_, *overlays_);
        // A capture into an overlay that is not offered is skipped with everything that follows
        // it, up to the next start.
        if (c.verb == VideoPortCmd::Verb::Start)
            captureSkipped_ = !c.overlay.empty() && notOffered_.count(c.overlay) != 0;
        // Two reasons to skip share one counter: the chip has no video port, which holds for the
        // rest of the run, or the present capture goes into a refused overlay, which is decided
        // anew at each start.
        if (noVideoPort_ || captureSkipped_) {
            ++notOfferedSkipped_;
            return;
        }
        const std::string error = videoPorts_->execute(c);
        if (error == VideoPortSteps::kNotOffered) {
            // Said once; the rest of the scenario's video-port steps are skipped.
            noVideoPort_ = true;
            result_.warnings.push_back(where(step) + ": " + error + "; its steps are skipped");
            return;
        }
        if (!error.empty()) fail(step, error);
    }

    // Hashes the visible bytes of each row from the top and leaves out the padding at the end, so
    // the result does not depend on the stride or on whether rows run up or down. Returns 0 when
    // there is no screen.
    uint64_t screenHash() const {
        const auto it = surfs_.find("screen");
        if (it == surfs_.end() || it->second.so == nullptr) return 0;
        const SURFOBJ view = drawing_->pixels(it->second.so);
        const size_t bytes = gre::rowBytes(gre::formatBits(view.iBitmapFormat), view.sizlBitmap.cx);
        uint64_t hash = 0xCBF29CE484222325ull;
        for (LONG y = 0; y < view.sizlBitmap.cy; ++y) {
            const auto* row =
                static_cast<const uint8_t*>(view.pvScan0) + ptrdiff_t{y} * view.lDelta;
            for (size_t i = 0; i < bytes; ++i)
                hash = (hash ^ row[i]) * 0x100000001B3ull;
        }
        return hash;
    }

    // The calls the engine's call path made into the driver.
    void countDriverCalls() {
        // drawing_ is still null when the boot failed, and then there is nothing to count.
        gre::Dispatcher* d = drawing_ != nullptr ? drawing_->dispatcher() : nullptr;
        if (d == nullptr) return;
        for (ULONG index : {INDEX_DrvCreateDeviceBitmap, INDEX_DrvDeleteDeviceBitmap})
            if (const uint64_t n = d->driverCalls(index)) result_.entryCalls[entryName(index)] += n;
    }

    // Everything the scenario made goes before the device does, as applications exit first.
    void cleanUp() {
        Machine::Activate active(machine_);
        // What teardown does is not part of the scenario: nothing it armed fails any more. What
        // a caller armed on its own machine before the run (a failure sweep) stays armed.
        if (!result_.armed.empty()) disarm();
        // The bitmaps are removed without hiding the pointer first. The last check and the digests
        // are done, and putting pixels back would only add requests that belong to no step.
        if (soft_) {
            for (Surf* s : {&soft_->andPlane, &soft_->xorPlane, &soft_->under})
                remove(*s);
            soft_.reset();
        }
        // The screen belongs to the device and goes with it, so it is left out; entries already
        // removed are skipped by their null pointer.
        for (auto& [name, s] : surfs_)
            if (s.kind != Surf::Kind::Screen && s.so != nullptr) remove(s);
        surfs_.clear();
        // Retired before the map is cleared, so the realisations of brushes still alive reach the
        // report.
        for (auto& [name, state] : brushes_)
            retire(*state);
        retire(inlineBrush_);
        brushes_.clear();
        fonts_.clear();
        clips_.clear();
        // The counters of skipped steps turn into one warning each, here at the end, where the
        // totals are known.
        if (palettesIgnored_ != 0)
            result_.warnings.push_back(std::to_string(palettesIgnored_) +
                                       " palette steps skipped: the mode has no palette");
        if (notOfferedSkipped_ != 0)
            result_.warnings.push_back(std::to_string(notOfferedSkipped_) +
                                       " overlay and video-port steps skipped: not offered here");
        if (overlaysSkipped_ != 0)
            result_.warnings.push_back(std::to_string(overlaysSkipped_) +
                                       " overlay steps skipped: no DirectDraw without acceleration");
    }

    // Held by reference: the objects passed to the constructor must stay alive until the runner is
    // gone.
    const Scenario& scenario_;
    const RunOptions& options_;
    RunResult& result_;
    bool replay_ = false; // looking for a difference again: no pictures
    std::unique_ptr<DdSteps> dd_;
    static constexpr size_t kTraceFold = 1 << 16; // trace entries kept before they are hashed
    // The hash of the part of the trace already let go; foldTrace continues from it.
    uint64_t traceHash_ = kFnvStart;
    static constexpr uint64_t kModesNamed = 8; // mode changes the machine line names
    uint64_t modeChanges_ = 0;
    std::string modesNamed_; // the machine line up to the last of those
    // Where the DirectDraw step running now is, for the hooks' messages.
    Step ddStep_;
    // Empty when the caller supplies the machine. It stands before machine_ because members are
    // set up in the order they are declared, and the first constructor binds machine_ to what this
    // points at.
    std::unique_ptr<machine::Machine> own_;
    machine::Machine& machine_;
    // Null until the boot succeeded; what may run after a failed boot has to test it.
    machine::Drawing* drawing_ = nullptr;
    uint64_t commandsAtStart_ = 0;
    // What pixel values on the device mean at present. Replaced by a palette step the driver
    // accepted and by a mode change.
    gre::ColorFormat deviceColour_;
    std::map<std::string, Surf> surfs_;
    POINTL screenOffset_{}; // the last DrvOffset the driver took (a new device starts at 0,0)
    std::map<std::string, std::unique_ptr<BrushState>> brushes_;
    std::map<std::string, gre::Region> clips_;
    std::map<std::string, std::unique_ptr<gre::Font>> fonts_;
    std::unique_ptr<gre::Brush> inlineBrush_;
    std::optional<PointerCmd> pointer_; // the shape the engine would set again
    unsigned unnamedShots_ = 0;
    // Like the other counts of skipped steps below, collected during the run and reported once by
    // cleanUp.
    unsigned palettesIgnored_ = 0;
    std::unique_ptr<OverlaySteps> overlays_;
    std::unique_ptr<VideoPortSteps> videoPorts_; // after overlays_: it uses them
    unsigned overlaysSkipped_ = 0;
    std::set<std::string> notOffered_; // overlays the driver refused for their format
    // Once set it stays set for the run, even across a mode change.
    bool noVideoPort_ = false;
    bool captureSkipped_ = false;
    unsigned notOfferedSkipped_ = 0;
    bool awayRefused_ = false;
    std::unique_ptr<SoftPointer> soft_; // the pointer the engine draws, while it has one
    // The arm each injector last had (an index into result_.armed), to mark it fired.
    std::map<std::string, size_t> lastArm_;
};

// Copies only the settings that are present, so it can be applied several times with later calls
// winning.
void applySettings(machine::MachineConfig& config, const MachineSettings& s) {
    if (s.chip) config.chipIndex = *s.chip;
    if (s.revision) config.revision = *s.revision;
    // Megabytes to bytes: 4 becomes 4194304.
    if (s.memoryMB) config.videoMemoryBytes = size_t{*s.memoryMB} << 20;
    if (s.panel) config.panelSizeCode = *s.panel;
    if (s.tv) config.tvStandard = *s.tv;
    if (s.busyReads) config.engineBusyReads = *s.busyReads;
    if (s.mode)
        config.withMode(s.mode->width, s.mode->height, s.mode->bitsPerPixel, s.mode->refreshHz);
}

// Picks the singular for exactly 1, so it gives "1 check" but "0 checks".
std::string count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

const char* endedName(InjectedFailure::Ended ended) {
    switch (ended) {
    case InjectedFailure::Ended::Absorbed:
        return "absorbed";
    case InjectedFailure::Ended::Refused:
        return "refused";
    case InjectedFailure::Ended::Stopped:
        return "stopped the run";
    }
    return "?";
}

machine::MachineConfig configFor(const MachineSettings& file, const MachineSettings& overrides) {
    machine::MachineConfig config = machine::MachineConfig::notebook();
    // The order decides: settings in the file replace the notebook's defaults, and the overrides
    // replace both.
    applySettings(config, file);
    applySettings(config, overrides);
    return config;
}

// Runs a scenario on a machine of its own. The replay costs a second run, so it is made only when
// a check failed and the first run was not stopped by an error, which would cut the replay short
// as well.
RunResult runScenario(const Scenario& scenario, const RunOptions& options) {
    RunResult result;
    {
        // In a block of its own so that the first machine is destroyed before the replay builds a
        // second one.
        Runner runner(scenario, options, result);
        runner.run(scenario.stepCount, false);
    }
    // Which step made the first failed check differ: the same scenario again, compared after
    // every step up to that check (the run is deterministic).
    if (!result.failures.empty() && result.error.empty()) {
        size_t stop = scenario.stepCount;
        const unsigned line = result.failures.front().line;
        if (line != 0) {
            size_t i = 0;
            // Finds the index of the check on that line; the replay then plays the steps before
            // it. If the line holds some other kind of step, such as an overlay check, stop keeps
            // its value and the whole scenario is replayed.
            scenario.forEachStep([&](const Step& step) {
                if (step.line == line && std::holds_alternative<CheckCmd>(step.command)) {
                    stop = i;
                    return false;
                }
                ++i;
                return true;
            });
        }
        RunOptions quiet = options;
        quiet.log = nullptr;
        quiet.progress = false;
        RunResult replay;
        // Uses a result of its own, which is dropped afterwards; just the culprit's line is
        // carried over, so the replay does not disturb the counts and times of the first run.
        Runner again(scenario, quiet, replay, true);
        if (const std::optional<size_t> step = again.run(stop, true)) {
            size_t i = 0;
            scenario.forEachStep([&](const Step& s) {
                // Skips as many steps as the index says: for index 4 the first four pass and the
                // fifth is named.
                if (i++ < *step) return true;
                result.culprit = scenario.file + ":" + std::to_string(s.line) + ": " + s.text;
                return false;
            });
        }
    }
    return result;
}

// Runs once on the caller's machine and shuts it down at the end. There is no replay, as that
// needs a fresh machine, so the culprit stays empty even if a check failed.
RunResult runScenarioOn(machine::Machine& machine, const Scenario& scenario,
                        const RunOptions& options) {
    RunResult result;
    Runner runner(scenario, options, result, machine);
    runner.run(scenario.stepCount, false);
    return result;
}

std::string reportText(const RunResult& r) {
    std::string out;
    auto line = [&](const std::string& label, const std::string& text) {
        // Pads the label to ten columns: "steps:" gets 4 blanks and "scenario:" gets 1. An empty
        // label indents a continuation line by ten, and a label of ten or more characters still
        // gets one blank.
        out += label;
        out.append(label.size() < 10 ? 10 - label.size() : 1, ' ');
        out += text + "\n";
    };
    line("scenario:",
         r.file + (r.withAcceleration ? "" : " (no acceleration: every request to the renderer)"));
    line("machine:", r.machineText.empty() ? "(did not boot)" : r.machineText);
    if (!r.slots.empty()) line("slots:", r.slots);
    line("steps:", std::to_string(r.steps) + " run, " +
                       count(r.requests, "drawing request", "drawing requests") + ", " +
                       std::to_string(r.clippedAway) + " clipped away entirely");
    uint64_t drawing = 0;
    // One line for each driver entry; only the first carries the label, and the number in front is
    // the sum of the ways listed in the brackets.
    for (const auto& [entry, ways] : r.drawingCalls) {
        uint64_t n = 0;
        std::string detail;
        for (const auto& [way, calls] : ways) {
            n += calls;
            detail += (detail.empty() ? "" : ", ") + way + " " + std::to_string(calls);
        }
        line(drawing++ == 0 ? "drawing:" : "",
             entry + " " + std::to_string(n) + " (" + detail + ")");
    }
    std::string ways = std::to_string(r.accelerated) + " accelerated, " +
                       std::to_string(r.processor) + " by the processor, " +
                       std::to_string(r.handedToRenderer) + " handed to the renderer, " +
                       std::to_string(r.nothingDrawn) + " with nothing to draw";
    ways += "; " + std::to_string(r.rendererDirect) +
            (r.withAcceleration ? " drawn by the renderer with no device surface involved"
                                : " drawn by the renderer (no acceleration)");
    line("paths:", ways);
    // Gives the lifecycle calls in the order written here and apart from the rest, where the map's
    // alphabetical order would mix them with the drawing calls.
    static const char* const kLifecycle[] = {
        "DrvEnableDriver", "DrvGetModes",       "DrvEnablePDEV",
        "DrvCompletePDEV", "DrvEnableSurface",  "DrvAssertMode",
        "DrvResetPDEV",    "DrvDisableSurface", "DrvDisablePDEV"};
    std::string lifecycle, other;
    for (const char* name : kLifecycle)
        if (const auto it = r.entryCalls.find(name); it != r.entryCalls.end())
            lifecycle +=
                (lifecycle.empty() ? "" : ", ") + it->first + " " + std::to_string(it->second);
    // Everything not in the list above, leaving out entries with a count of 0, which retiring a
    // brush that was not realised can create.
    for (const auto& call : r.entryCalls) {
        if (std::find_if(std::begin(kLifecycle), std::end(kLifecycle),
                         [&](const char* l) { return call.first == l; }) != std::end(kLifecycle))
            continue;
        if (call.second != 0)
            other += (other.empty() ? "" : ", ") + call.first + " " + std::to_string(call.second);
    }
    if (!other.empty()) line("calls:", other);
    line("device:", lifecycle.empty() ? "none" : lifecycle);
    line("engine:", std::to_string(r.engineCommands) + " commands executed, " +
                        std::to_string(r.engineRejected) + " rejected");
    // Sections that do not concern the run are left out, here and below, so a simple scenario has
    // a short report.
    if (r.enginePointerDraws != 0)
        line("pointer:", "drawn by the engine (the driver declined the shape) in " +
                             count(r.enginePointerDraws, "request", "requests"));
    if (r.ddSteps != 0)
        line("ddraw:", std::to_string(r.ddSteps) +
                           " steps; blits: " + std::to_string(r.ddDriverBlits) +
                           " by the driver, " + std::to_string(r.ddDeclinedBlits) + " declined, " +
                           std::to_string(r.ddEmulatedBlits) + " by the runtime; " +
                           count(r.ddFlips, "flip", "flips"));
    line("check:", count(r.checks, "check", "checks") + ", " +
                       count(r.differingPixels, "differing pixel", "differing pixels"));
    for (const CheckFailure& f : r.failures) {
        line("", (f.line != 0 ? "line " + std::to_string(f.line) : std::string("final check")) +
                     ": " + f.surface + " differs in " + count(f.pixels, "pixel", "pixels") +
                     ", first at " + f.first.text());
        for (const std::filesystem::path& p : f.pictures)
            line("", "  " + p.string());
    }
    if (!r.culprit.empty()) line("", "the first difference appeared after " + r.culprit);
    if (r.expectations != 0 || !r.expectFailures.empty()) {
        line("expect:", count(r.expectations, "expectation", "expectations") + ", " +
                            std::to_string(r.expectFailures.size()) + " failed");
        for (const ExpectFailure& f : r.expectFailures) {
            line("", r.file + ":" + std::to_string(f.line) + ": " + f.step + ": expected " +
                         f.expected + ", actual " + f.actual);
            for (const std::filesystem::path& p : f.pictures)
                line("", "  " + p.string());
        }
    }
    if (!r.armed.empty() || r.injectedTotal != 0) {
        line("injected:", count(r.injectedTotal, "failure", "failures") + " in " +
                              count(r.injected.size(), "step", "steps"));
        for (const InjectedFailure& f : r.injected)
            line("", (f.line != 0 ? r.file + ":" + std::to_string(f.line) + ": " + f.step
                                  : std::string("teardown")) +
                         ": " + f.what + ": " + endedName(f.ended) +
                         (f.detail.empty() ? "" : ": " + f.detail));
        // An armed failure that did not fire is worth a line: the step it was meant for made fewer
        // calls than the scenario assumed, so the test did not try what it set out to.
        for (const InjectionArm& a : r.armed)
            if (!a.fired)
                line("", (a.line != 0 ? "line " + std::to_string(a.line) : std::string("armed")) +
                             ": " + a.what + " never came");
    }
    for (const std::string& a : r.answers)
        line("answer:", a);
    for (const std::string& f : r.requestFailures)
        line("failed:", f);
    for (const std::filesystem::path& p : r.pictures)
        line("picture:", p.string());
    for (const std::string& w : r.warnings)
        line("note:", w);
    line("leaks:", count(r.teardown.leakedBlocks(), "pool block", "pool blocks") + " (" +
                       std::to_string(r.teardown.engine.leakedBytes) + " bytes), " +
                       std::to_string(r.teardown.leakCount()) + " leaks in all, " +
                       count(r.teardown.modelFaults.size() + r.teardown.engine.faults.size(),
                             "fault", "faults"));
    // The full teardown text is added as it is, without a label, and only when there is something
    // to tell.
    if (!r.teardown.clean()) out += r.teardown.text();
    char time[128];
    std::snprintf(time, sizeof time, "%.3f s (simulated bus time %.6f s)", r.seconds,
                  double(r.busTicks) / double(platform::Clock::kFrequency));
    line("time:", time);
    line("driver:", r.driver);
    // A machine that did not boot has no digests worth comparing.
    if (r.booted) line("digests:", r.digests.text());
    if (!r.error.empty()) line("stopped:", r.error);
    line("result:", r.passed() ? "PASS" : "FAIL");
    return out;
}

std::string RunDigests::text() const {
    auto hex = [](uint64_t v) {
        char t[24];
        // Padded to 16 digits, so digests of two runs line up and can be compared as text.
        std::snprintf(t, sizeof t, "%016llx", static_cast<unsigned long long>(v));
        return std::string(t);
    };
    std::string out = "trace " + hex(trace) + ", video memory " + hex(videoMemory);
    for (const auto& [name, digest] : pictures)
        out += ", " + name + " " + hex(digest);
    return out;
}

} // namespace hlv::bench
