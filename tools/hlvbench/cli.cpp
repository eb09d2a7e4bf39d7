/*
 * Turns hlvbench's arguments into a command and carries it out, with results on one stream and
 * errors on another. parseCommandLine fills a CommandLine; runCommandLine answers help at once,
 * loads a driver image if one was named, and then lists chips or modes or gets scenario text from
 * the built-in demo or a file. That text is parsed, run with the command line's settings and
 * reported as text and, on request, as JSON. Bad arguments, unreadable files and exceptions end
 * with status 2, while a finished run returns the status of its result.
 */
#include "tools/hlvbench/cli.h"

#if defined(HLV_HAVE_PE)
#include "host/pe/driver.h"
#include "host/pe/trap.h"
#endif

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace hlv::bench {

// Printed on request and after each command-line error. The chip numbers, ranges and defaults
// given here also stand in chipsText and in the range checks of parseCommandLine, so a change to
// one needs the others changed too.
const char* const kUsage = R"(usage: hlvbench demo [options]
       hlvbench run FILE [options]
       hlvbench modes [machine options]
       hlvbench chips
       hlvbench --help

demo      boots the default notebook (CHIP_D revision 17, 4 MB, 800x600 panel, 1024x768 at
          16 bpp) and runs the built-in desktop scenario (examples/desktop.hlv): windows, fills,
          scrolling, icons, device bitmaps, text, lines, the pointer and panning.
run FILE  runs a scenario file (the format is in docs/scenario.md).
modes     lists the modes the notebook's driver offers, each as the `mode` line to write.
chips     lists the chips and the other machine settings (the `machine` line's values).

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
  --json FILE           also write the report as JSON (schema in docs/scenario.md)
  --fail-alloc N        after boot, the Nth allocation the driver makes fails (once)
  --fail-seed S,P       after boot, each allocation the driver makes fails with probability P
                        (0 to 1), from a generator seeded with S; the report says how many
                        failures were injected and how each ended
)";

namespace {

// Reads a whole string as an unsigned number, decimal or, after 0x, hexadecimal: "0x1F" gives 31.
// Signs, spaces, trailing characters and values too large for unsigned give no result, so "-1" and
// "12a" are refused.
std::optional<unsigned> number(std::string_view text) {
    unsigned value = 0;
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The prefix is already gone here, so the empty check also refuses a bare "0x". Comparing end
    // with the end of the text is what refuses "12a", where from_chars itself succeeds with 12.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// S,P: a seed and a probability 0 to 1 (decimal).
std::optional<std::pair<uint64_t, double>> failSeed(const std::string& text) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    // The seed goes through number(), so it may be hexadecimal but has to fit in unsigned,
    // although it is returned in 64 bits.
    const std::optional<unsigned> seed = number(std::string_view(text).substr(0, comma));
    const std::string p = text.substr(comma + 1);
    char* end = nullptr;
    const double probability = std::strtod(p.c_str(), &end);
    // Written as !(probability >= 0) because strtod accepts "nan", for which each comparison is
    // false; a plain "< 0" would let it pass. "7,0.25" is accepted, while "7,0.5,1" is refused
    // because strtod stops at the second comma.
    if (!seed || p.empty() || end != p.c_str() + p.size() || !(probability >= 0) || probability > 1)
        return std::nullopt;
    return std::pair<uint64_t, double>(*seed, probability);
}

} // namespace

// Starts a machine of its own from the default settings plus the command line's overrides, with no
// scenario involved. Both ways out shut the machine down.
std::string modesText(const RunOptions& options) {
    const machine::MachineConfig config = configFor({}, options.overrides);
    machine::Machine m(config);
    std::string out = std::string("machine:  ") + machine::chipModelName(config.chipIndex) +
                      " (chip index " + std::to_string(config.chipIndex) + ") revision " +
                      std::to_string(config.revision) + ", " +
                      std::to_string(config.videoMemoryBytes >> 10) + " KB, panel code " +
                      std::to_string(config.panelSizeCode) + "\n";
    // getModes is asked only if the driver came up. The error text is fetched before shutdown,
    // while it still describes this failure.
    if (!m.enableDriver() || !m.getModes()) {
        out += "modes:    none (" + m.lastError() + ")\n";
        m.shutdown();
        return out;
    }
    out += "modes:    " + std::to_string(m.modes().size()) +
           " from DrvGetModes, each as the mode line that asks for it\n";
    for (const DEVMODEW& dm : m.modes()) {
        char line[128];
        std::snprintf(line, sizeof line, "          mode %ux%ux%u@%u%s\n", unsigned(dm.dmPelsWidth),
                      unsigned(dm.dmPelsHeight), unsigned(dm.dmBitsPerPel),
                      unsigned(dm.dmDisplayFrequency),
                      dm.dmBitsPerPel == 16 && dm.dmDisplayFrequency == 75 ? "   (5-5-5)" : "");
        out += line;
    }
    m.shutdown();
    return out;
}

std::string chipsText() {
    std::string out = "chips (machine chip N, --chip N):\n";
    // Goes one past the last known chip: index 10 stands for all the numbers the driver does not
    // recognise.
    for (unsigned index = 1; index <= 10; ++index) {
        const char* name = machine::chipModelName(index);
        // One space fewer after the two-digit index keeps the names in one column.
        out += "  " + std::to_string(index) + (index < 10 ? "   " : "  ") + name;
        if (index == 1) out += "   (the driver refuses it)";
        if (index == 10) out += " (any other index: a chip the driver does not recognise)";
        if (index >= 6 && index <= 9) out += "   (second output)";
        out += "\n";
    }
    out += "revision N  0 to 255 (default 17)\n"
           "memory MB   1 to 64 (default 4)\n"
           "panel N     0 640x480, 1 800x600 (default), 2 800x480, 3 1024x480, 4 1024x768,\n"
           "            other numbers: no fixed panel\n"
           "tv N        the TV standard, 0 to 255 (default 0)\n"
           "busy N      status reads the 2D engine stays busy after each command, 0 to 1000\n"
           "            (default 0)\n"
           "hlvbench modes --chip N ... lists the modes of one notebook.\n";
    return out;
}

// Fills out while it reads, so after a false return it may be half filled and should be dropped.
// When an option is given twice, the later value replaces the earlier one.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string* error) {
    // Returns false so that an error can be reported and returned in one statement. The caller may
    // pass a null error if it does not want the text.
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
    } else if (command == "modes") {
        out.command = CommandLine::Command::Modes;
    } else if (command == "chips") {
        out.command = CommandLine::Command::Chips;
    } else if (command == "run") {
        out.command = CommandLine::Command::Run;
        // A word starting with "--" is not taken as the file, so "run --quiet" reports the missing
        // file instead of trying to open one called --quiet.
        if (i >= args.size() || args[i].starts_with("--")) return bad("run needs a scenario file");
        out.file = args[i++];
    } else {
        return bad("unknown command `" + command + "` (demo, run FILE, modes, chips, --help)");
    }
    // Settings named on the command line are the ones written here; the rest keep their initial
    // state.
    MachineSettings& o = out.options.overrides;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Options without a value have to be handled before the check for a following value, or a
        // "--quiet" at the end of the line would be refused.
        if (arg == "--no-accel") {
            out.options.accelerated = false;
            continue;
        }
        if (arg == "--quiet") {
            out.options.progress = false;
            continue;
        }
        // Help takes over from whatever command was given, provided no earlier option was bad. As
        // the value of another option, as in "--out --help", it is not seen here.
        if (arg == "--help" || arg == "-h") {
            out.command = CommandLine::Command::Help;
            return true;
        }
        if (i + 1 >= args.size()) return bad(arg + " needs a value (or is not an option)");
        const std::string& value = args[++i];
        // Tried on each value, including file names and modes. For those n is simply empty, which
        // is no error until a numeric option asks for it.
        const std::optional<unsigned> n = number(value);
        auto within = [&](unsigned lo, unsigned hi) { return n && *n >= lo && *n <= hi; };
        // Name and range are tested in one condition, so a known option with a bad value matches
        // no branch and ends in the last else: "--memory 65" gives "bad option --memory 65".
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
            // The condition has already parsed the same text with success, so the mode stored here
            // is not empty.
            o.mode = parseMode(value);
        } else if (arg == "--second-output" && within(1, 0x3FF)) {
            out.options.secondOutputMode = *n;
        } else if (arg == "--json" && !value.empty()) {
            out.options.json = value;
        } else if (arg == "--fail-alloc" && within(1, 100000000)) {
            out.options.failAlloc = *n;
        } else if (arg == "--fail-seed" && failSeed(value)) {
            out.options.failSeed = failSeed(value);
        } else {
            return bad("bad option " + arg + " " + value);
        }
    }
    return true;
}

// Returns the process exit status. The streams are parameters, so a caller can collect the output
// instead of printing it.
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
    // Comes after help but before the other commands, so a driver that cannot be loaded ends even
    // "chips" with status 2.
    if (!cl.driverFile.empty()) {
#if defined(HLV_HAVE_PE)
        std::string why;
        auto table = pe::loadDriver(cl.driverFile, &why);
        if (!table) {
            std::fprintf(err, "hlvbench: cannot load the driver: %s\n", why.c_str());
            return 2;
        }
        // From here on a filled options.driver marks a run on a loaded image; the trap report
        // below tests for it.
        cl.options.driver = std::move(*table);
#else
        std::fprintf(err, "hlvbench: --driver needs the 32-bit build of hlvbench (the image is "
                          "i386 code)\n");
        return 2;
#endif
    }
    if (cl.command == CommandLine::Command::Chips) {
        std::fputs(chipsText().c_str(), out);
        return 0;
    }
    if (cl.command == CommandLine::Command::Modes) {
        std::fputs(modesText(cl.options).c_str(), out);
        return 0;
    }
    std::string text;
    std::string name;
    if (cl.command == CommandLine::Command::Demo) {
        text = kDesktopScenario;
        name = "desktop.hlv";
    } else {
        // Binary mode hands the parser the file's bytes as they are, line ends included.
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
    // Declared outside the try block because the run below needs it. A scenario that does not
    // parse ends here, before any machine is started.
    Scenario scenario;
    try {
        scenario = parseScenario(text, name);
    } catch (const ScenarioError& e) {
        std::fprintf(err, "hlvbench: %s\n", e.what());
        return 2;
    }
    // Progress and log output share the stream of the report.
    cl.options.log = out;
    try {
#if defined(HLV_HAVE_PE)
        // The counts are running totals, so the state before the run is kept and subtracted
        // afterwards: 120 port reads before and 150 after are reported as 30.
        const pe::TrapCounts before = pe::trapCounts();
#endif
        const RunResult result = runScenario(scenario, cl.options);
        // Printed before the JSON file is written, so the text report is still there if that file
        // fails.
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
        if (!cl.options.json.empty()) {
            std::ofstream json(cl.options.json, std::ios::binary);
            json << reportJson(result);
            // A file that could not be opened leaves the stream in its failed state, so this one
            // test covers that as well as a failed write. Status 2 then replaces the run's own
            // status.
            if (!json) {
                std::fprintf(err, "hlvbench: cannot write %s\n", cl.options.json.string().c_str());
                return 2;
            }
        }
        return result.exitStatus();
    } catch (const std::exception& e) {
        // Catches what the run or either report throws, so the caller gets a message and a status
        // and not an exception.
        std::fprintf(err, "hlvbench: %s\n", e.what());
        return 2;
    }
}

} // namespace hlv::bench
