// hlvbench: the bench command line.
//
//   hlvbench demo [options]   boot a simulated notebook, report what came up, write a PNG of
//                             each output that shows a picture, shut down and report leaks;
//                             exit 0 only when clean
//   hlvbench --help
#include "disp/engine.h"
#include "host/machine/machine.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using hlv::machine::Machine;
using hlv::machine::MachineConfig;

constexpr const char* kUsage = R"(usage: hlvbench demo [options]
       hlvbench --help

demo: boots the default notebook (CHIP_D revision 17, 4 MB, 800x600 panel, 1024x768 at 16 bpp),
reports the chip, the mode and what the driver brought up, writes a PNG of what each active output
shows (the panel, and the second output when it is on), shuts the driver down and reports what was left behind. The exit status is 0 only when nothing
leaked and the chip model saw no fault.

options:
  --out DIR          where the PNGs go (default: ./out)
  --chip N           chip index: 1 CHIP_A, 2-4 CHIP_B, 5 CHIP_C, 6 CHIP_D, 7 CHIP_E, 8 CHIP_F,
                     9 CHIP_G, other numbers an unrecognised chip (default 6)
  --revision N       chip revision (default 17)
  --memory MB        video memory in megabytes, 1 to 64 (default 4)
  --panel N          panel size code: 0 640x480, 1 800x600, 2 800x480, 3 1024x480, 4 1024x768
  --mode WxHxBPP[@HZ]  the mode to ask for, e.g. 800x600x8 or 1024x768x16@60 (16 bpp at 75 Hz
                     is the 5-5-5 mode)
  --second-output 0xCODE  switch the second output on in this output mode (e.g. 0x114), as the
                     miniport does on its own, before the pictures are taken; each output
                     that shows a picture gets its own PNG (panel.png, second.png)
)";

struct Options {
    MachineConfig config = MachineConfig::notebook();
    std::filesystem::path out = "out";
    uint32_t secondOutputMode = 0; // 0: the second output stays off
};

std::optional<unsigned> parseUnsigned(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "WxHxBPP" or "WxHxBPP@HZ".
bool parseMode(std::string_view text, MachineConfig& config) {
    unsigned hz = 60;
    if (const size_t at = text.find('@'); at != std::string_view::npos) {
        const auto rate = parseUnsigned(text.substr(at + 1));
        if (!rate) return false;
        hz = *rate;
        text = text.substr(0, at);
    }
    std::vector<unsigned> parts;
    while (!text.empty()) {
        const size_t x = text.find('x');
        const auto part = parseUnsigned(text.substr(0, x));
        if (!part) return false;
        parts.push_back(*part);
        text = x == std::string_view::npos ? std::string_view{} : text.substr(x + 1);
    }
    if (parts.size() != 3) return false;
    config.withMode(parts[0], parts[1], parts[2], hz);
    return true;
}

// False with a message on a bad command line.
bool parseOptions(int argc, char** argv, int first, Options& options) {
    for (int i = first; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "hlvbench: %s needs a value (or is not an option)\n", argv[i]);
            return false;
        }
        const std::string_view value = argv[++i];
        std::optional<unsigned> number = parseUnsigned(value);
        if (arg == "--out") {
            options.out = std::string(value);
        } else if (arg == "--chip" && number) {
            options.config.chipIndex = *number;
        } else if (arg == "--revision" && number) {
            options.config.revision = *number;
        } else if (arg == "--memory" && number && *number >= 1 && *number <= 64) {
            options.config.videoMemoryBytes = size_t{*number} << 20;
        } else if (arg == "--panel" && number) {
            options.config.panelSizeCode = *number;
        } else if (arg == "--mode" && parseMode(value, options.config)) {
        } else if (arg == "--second-output" && value.starts_with("0x") &&
                   std::from_chars(value.data() + 2, value.data() + value.size(),
                                   options.secondOutputMode, 16)
                           .ptr == value.data() + value.size()) {
        } else {
            std::fprintf(stderr, "hlvbench: bad option %s %s\n", argv[i - 1], argv[i]);
            return false;
        }
    }
    return true;
}

const char* routineName(const PDEV& pdev, int slot) {
    struct Named {
        const void* address;
        const char* name;
    };
#define HLV_NAMED(fn)                                                                              \
    Named {                                                                                        \
        reinterpret_cast<const void*>(&fn), #fn                                                    \
    }
    static const Named kRoutines[] = {
        HLV_NAMED(lSolidFill3),     HLV_NAMED(lSolidFill3Rgb),
        HLV_NAMED(lMonoExpand3),    HLV_NAMED(lMonoExpand3Limited),
        HLV_NAMED(lHostToScreen3),  HLV_NAMED(lHostToScreen3Limited),
        HLV_NAMED(lScreenCopy3),    HLV_NAMED(lSolidFill2),
        HLV_NAMED(lScreenCopy2),    HLV_NAMED(lHostToScreen2B),
        HLV_NAMED(lHostToScreen2C), HLV_NAMED(lMonoExpand2B),
        HLV_NAMED(lMonoExpand2C),   HLV_NAMED(lSolidFill1),
        HLV_NAMED(lMonoExpand1),    HLV_NAMED(lHostToScreen1),
        HLV_NAMED(lScreenCopy1),
    };
#undef HLV_NAMED
    const void* slots[] = {
        reinterpret_cast<const void*>(pdev.pfnSolidFill),
        reinterpret_cast<const void*>(pdev.pfnMonoExpand),
        reinterpret_cast<const void*>(pdev.pfnHostToScreen),
        reinterpret_cast<const void*>(pdev.pfnScreenCopy),
    };
    const void* address = slots[slot];
    if (address == nullptr) return "(none)";
    for (const Named& routine : kRoutines)
        if (routine.address == address) return routine.name;
    return "(unknown routine)";
}

// Offset of a pointer into video memory, as text; "none" for NULL.
std::string offsetText(const uint8_t* vram, const uint8_t* p) {
    if (p == nullptr) return "none";
    char text[24];
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(p - vram));
    return text;
}

struct Colour {
    uint8_t r, g, b;
};

// Turns colours into the mode's pixels; at 8 bpp the colour table entry nearest to the colour,
// from what the DAC holds now (each colour of the scene is looked up once).
class PixelWriter {
  public:
    explicit PixelWriter(const hlv::chip::Chip& chip) : chip_(chip) {}

    void put(uint8_t* line, unsigned x, unsigned bitsPerPixel, Colour c) {
        switch (bitsPerPixel) {
        case 8:
            line[x] = nearestIndex(c);
            break;
        case 15:
            store16(line, x, ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
            break;
        case 16:
            store16(line, x, ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
            break;
        case 24:
            line[3 * x] = c.b;
            line[3 * x + 1] = c.g;
            line[3 * x + 2] = c.r;
            break;
        default:
            break;
        }
    }

  private:
    static void store16(uint8_t* line, unsigned x, unsigned v) {
        line[2 * x] = static_cast<uint8_t>(v);
        line[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }

    uint8_t nearestIndex(Colour c) {
        const uint32_t key = uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
        if (const auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
        const unsigned shift = 8 - chip_.dacWidth();
        unsigned best = 0;
        long bestDistance = -1;
        for (unsigned i = 0; i < 256; ++i) {
            const hlv::chip::DacEntry e = chip_.dacEntry(i);
            const long dr = long{e.r} << shift, dg = long{e.g} << shift, db = long{e.b} << shift;
            const long d =
                (dr - c.r) * (dr - c.r) + (dg - c.g) * (dg - c.g) + (db - c.b) * (db - c.b);
            if (bestDistance < 0 || d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        cache_.emplace(key, static_cast<uint8_t>(best));
        return static_cast<uint8_t>(best);
    }

    const hlv::chip::Chip& chip_;
    std::unordered_map<uint32_t, uint8_t> cache_;
};

// Placeholder scene until drawing goes through the driver: colour bars over a grey ramp, a
// checkerboard and a white frame, written straight into video memory by the bench.
void paintPlaceholderScene(Machine& machine) {
    hlv::chip::Chip& chip = machine.chip();
    const hlv::chip::DisplayMode& mode = chip.displayMode();
    static constexpr Colour kBars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                       {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    PixelWriter pixels(chip);
    const unsigned barsEnd = mode.height * 2 / 3;
    const unsigned rampEnd = mode.height * 5 / 6;
    for (unsigned y = 0; y < mode.height; ++y) {
        const size_t lineStart = size_t{y} * mode.stride;
        if (lineStart + mode.stride > chip.vramSize()) break;
        uint8_t* line = chip.vramBase() + lineStart;
        for (unsigned x = 0; x < mode.width; ++x) {
            Colour c;
            if (x == 0 || y == 0 || x + 1 == mode.width || y + 1 == mode.height) {
                c = {255, 255, 255};
            } else if (y < barsEnd) {
                c = kBars[x * 8 / mode.width];
            } else if (y < rampEnd) {
                const auto v = static_cast<uint8_t>(x * 255 / (mode.width - 1));
                c = {v, v, v};
            } else {
                const bool dark = ((x / 16) + (y / 16)) % 2 == 0;
                c = dark ? Colour{32, 32, 32} : Colour{224, 224, 224};
            }
            pixels.put(line, x, mode.bitsPerPixel, c);
        }
    }
}

int runDemo(const Options& options) {
    const MachineConfig& config = options.config;
    Machine machine(config);
    const hlv::chip::ChipConfig& chipConfig = machine.chip().config();
    const hlv::chip::PanelSize panel = machine.chip().panelSize();
    std::printf("chip:    %s (chip index %u), revision %u, %zu KB of video memory\n",
                hlv::machine::chipModelName(chipConfig.chipIndex), chipConfig.chipIndex,
                chipConfig.revision, chipConfig.videoMemoryBytes / 1024);
    if (panel.width != 0)
        std::printf("panel:   %ux%u (size code %u)\n", panel.width, panel.height,
                    chipConfig.panelSizeCode);
    else
        std::printf("panel:   none (size code %u)\n", chipConfig.panelSizeCode);
    std::printf("request: %ux%u, %u bpp, %u Hz\n", config.width, config.height, config.bitsPerPixel,
                config.refreshHz);

    const bool booted = machine.boot();
    if (booted) {
        const PDEV& pdev = *machine.pdev();
        const hlv::chip::DisplayMode& mode = machine.chip().displayMode();
        std::printf("mode:    %ux%u, %u bpp, %u Hz, stride %u bytes (miniport mode %u of %zu, "
                    "%zu listed by the driver)\n",
                    mode.width, mode.height, mode.bitsPerPixel, mode.refreshHz, mode.stride,
                    pdev.ulModeIndex, machine.miniport().modes().size(), machine.modes().size());
        const auto* vram = pdev.pjVram;
        std::printf("surface: primary %ldx%ld, format %u, lDelta %ld, %lu bytes of video memory "
                    "for the driver, bitmap %ldx%ld lines\n",
                    static_cast<long>(pdev.cxVisible), static_cast<long>(pdev.cyVisible),
                    pdev.iBitmapFormat, static_cast<long>(pdev.lDelta),
                    static_cast<unsigned long>(pdev.cjVideoMemory), static_cast<long>(pdev.cxVram),
                    static_cast<long>(pdev.cyVram));
        std::printf("memory:  scratch area at %s, pointer image at %s\n",
                    offsetText(vram, pdev.pjScratch).c_str(),
                    offsetText(vram, pdev.pjPointerImage).c_str());
        std::printf("engine:  solid fill %s, mono expand %s, host to screen %s, screen copy %s\n",
                    routineName(pdev, 0), routineName(pdev, 1), routineName(pdev, 2),
                    routineName(pdev, 3));

        paintPlaceholderScene(machine);
        std::error_code ec;
        std::filesystem::create_directories(options.out, ec);
        if (options.secondOutputMode != 0 &&
            !machine.miniport().switchSecondOutput({.outputMode = options.secondOutputMode}))
            std::printf("second:  output mode 0x%X cannot be switched on with this chip\n",
                        options.secondOutputMode);
        // One picture per output that shows one.
        for (const hlv::chip::Output output : machine.activeOutputs()) {
            const std::filesystem::path png =
                options.out / (std::string(hlv::chip::outputName(output)) + ".png");
            std::string error;
            if (machine.writePicture(output, png, &error))
                std::printf("picture: %s (placeholder scene written straight into video memory; "
                            "drawing through the driver comes later)\n",
                            png.string().c_str());
            else
                std::printf("picture: not written: %s\n", error.c_str());
        }
    } else {
        std::printf("boot:    failed: %s\n", machine.lastError().c_str());
    }

    const hlv::machine::TeardownReport report = machine.shutdown();
    std::printf("leaks:   %llu pool blocks (%llu bytes), %llu in all\n",
                static_cast<unsigned long long>(report.leakedBlocks()),
                static_cast<unsigned long long>(report.engine.leakedBytes),
                static_cast<unsigned long long>(report.leakCount()));
    std::printf("%s", report.text().c_str());
    return booted && report.clean() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command != "demo") {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Options options;
    if (!parseOptions(argc, argv, 2, options)) return 2;
    try {
        return runDemo(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hlvbench: %s\n", e.what());
        return 2;
    }
}
