#include "tools/hlvbench/cli.h"

#if defined(HLV_HAVE_PE)
#include "host/pe/driver.h"
#include "host/pe/trap.h"
#endif

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace hlv::bench {

const char* const kUsage = R"(usage: hlvbench demo [options]
       hlvbench run FILE [options]
       hlvbench --help

demo      boots the default notebook (CHIP_D revision 17, 4 MB, 800x600 panel, 1024x768 at
          16 bpp) and runs the built-in desktop scenario (examples/desktop.hlv): windows, fills,
          scrolling, icons, device bitmaps, text, lines, the pointer and panning.
run FILE  runs a scenario file (the format is in docs/scenario.md).

Every drawing request goes through the engine's call path to the driver on the simulated chip
and through the engine's own renderer to a reference; `check` steps and the end of the run
compare the two. The report gives the calls per entry point, the ways they went, engine
commands, differing pixels, leaks and time. Exit status: 0 when everything matched and nothing
leaked or faulted, 1 otherwise, 2 for a bad command line or scenario file.

options (the chip and mode settings override the file's):
  --out DIR             where pictures go (default: ./out)
  --chip N              chip index: 1 CHIP_A, 2-4 CHIP_B, 5 CHIP_C, 6 CHIP_D, 7 CHIP_E,
                        8 CHIP_F, 9 CHIP_G, other numbers an unrecognised chip
  --revision N          chip revision
  --memory MB           video memory in megabytes, 1 to 64
  --panel N             panel size code: 0 640x480, 1 800x600, 2 800x480, 3 1024x480,
                        4 1024x768, other: no fixed panel
  --tv N                TV standard
  --busy N              status reads the 2D engine stays busy after each command
  --mode WxHxBPP[@HZ]   the mode, e.g. 800x600x8 or 1024x768x16@60 (16 bpp at 75 Hz is 5-5-5)
  --second-output 0xCODE  switch the second output on in this output mode after boot, as the
                        miniport does on its own (chips 6 to 9)
  --no-accel            hand every drawing request to the engine's renderer instead of the
                        driver (the same scenario, drawn by the layer below, for comparison)
  --driver FILE.dll     run the driver image FILE.dll (the i386 DLL that ships) instead of the
                        driver linked into hlvbench; needs the 32-bit build of hlvbench
  --quiet               no progress line
)";

namespace {

std::optional<unsigned> number(std::string_view text) {
    unsigned value = 0;
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

bool parseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string* error) {
    auto bad = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    if (args.empty()) return bad("no command (demo or run FILE)");
    size_t i = 0;
    const std::string& command = args[i++];
    if (command == "--help" || command == "-h" || command == "help") {
        out.command = CommandLine::Command::Help;
        return true;
    }
    if (command == "demo") {
        out.command = CommandLine::Command::Demo;
    } else if (command == "run") {
        out.command = CommandLine::Command::Run;
        if (i >= args.size() || args[i].starts_with("--")) return bad("run needs a scenario file");
        out.file = args[i++];
    } else {
        return bad("unknown command `" + command + "` (demo, run FILE, --help)");
    }
    MachineSettings& o = out.options.overrides;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--no-accel") {
            out.options.accelerated = false;
            continue;
        }
        if (arg == "--quiet") {
            out.options.progress = false;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            out.command = CommandLine::Command::Help;
            return true;
        }
        if (i + 1 >= args.size()) return bad(arg + " needs a value (or is not an option)");
        const std::string& value = args[++i];
        const std::optional<unsigned> n = number(value);
        auto within = [&](unsigned lo, unsigned hi) { return n && *n >= lo && *n <= hi; };
        if (arg == "--out") {
            out.options.out = value;
        } else if (arg == "--driver") {
            out.driverFile = value;
        } else if (arg == "--chip" && within(0, 255)) {
            o.chip = *n;
        } else if (arg == "--revision" && within(0, 255)) {
            o.revision = *n;
        } else if (arg == "--memory" && within(1, 64)) {
            o.memoryMB = *n;
        } else if (arg == "--panel" && within(0, 255)) {
            o.panel = *n;
        } else if (arg == "--tv" && within(0, 255)) {
            o.tv = *n;
        } else if (arg == "--busy" && within(0, 1000)) {
            o.busyReads = *n;
        } else if (arg == "--mode" && parseMode(value)) {
            o.mode = parseMode(value);
        } else if (arg == "--second-output" && within(1, 0x3FF)) {
            out.options.secondOutputMode = *n;
        } else {
            return bad("bad option " + arg + " " + value);
        }
    }
    return true;
}

int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    CommandLine cl;
    std::string error;
    if (!parseCommandLine(args, cl, &error)) {
        std::fprintf(err, "hlvbench: %s\n\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (cl.command == CommandLine::Command::Help) {
        std::fputs(kUsage, out);
        return 0;
    }
    if (!cl.driverFile.empty()) {
#if defined(HLV_HAVE_PE)
        std::string why;
        auto table = pe::loadDriver(cl.driverFile, &why);
        if (!table) {
            std::fprintf(err, "hlvbench: cannot load the driver: %s\n", why.c_str());
            return 2;
        }
        cl.options.driver = std::move(*table);
#else
        std::fprintf(err, "hlvbench: --driver needs the 32-bit build of hlvbench (the image is "
                          "i386 code)\n");
        return 2;
#endif
    }
    std::string text;
    std::string name;
    if (cl.command == CommandLine::Command::Demo) {
        text = kDesktopScenario;
        name = "desktop.hlv";
    } else {
        std::ifstream in(cl.file, std::ios::binary);
        if (!in) {
            std::fprintf(err, "hlvbench: cannot read %s\n", cl.file.c_str());
            return 2;
        }
        std::ostringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
        name = cl.file;
    }
    Scenario scenario;
    try {
        scenario = parseScenario(text, name);
    } catch (const ScenarioError& e) {
        std::fprintf(err, "hlvbench: %s\n", e.what());
        return 2;
    }
    cl.options.log = out;
    try {
#if defined(HLV_HAVE_PE)
        const pe::TrapCounts before = pe::trapCounts();
#endif
        const RunResult result = runScenario(scenario, cl.options);
        std::fputs(reportText(result).c_str(), out);
#if defined(HLV_HAVE_PE)
        if (cl.options.driver) {
            const pe::TrapCounts after = pe::trapCounts();
            std::fprintf(out, "traps:    %llu port reads, %llu port writes, %llu register reads, "
                              "%llu register writes of the image\n",
                         static_cast<unsigned long long>(after.portReads - before.portReads),
                         static_cast<unsigned long long>(after.portWrites - before.portWrites),
                         static_cast<unsigned long long>(after.registerReads - before.registerReads),
                         static_cast<unsigned long long>(after.registerWrites -
                                                         before.registerWrites));
        }
#endif
        return result.exitStatus();
    } catch (const std::exception& e) {
        std::fprintf(err, "hlvbench: %s\n", e.what());
        return 2;
    }
}

} // namespace hlv::bench
