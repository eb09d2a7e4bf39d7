// Running a scenario on a simulated notebook: boots the machine the scenario (or the command
// line) asks for, plays every step through the engine's call path with the reference beside it,
// checks, takes pictures, shuts down and reports.
#pragma once

#include "host/gre/dispatch.h"
#include "host/machine/machine.h"
#include "tools/hlvbench/scenario.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hlv::bench {

struct RunOptions {
    std::filesystem::path out = "out"; // where `shot` writes its pictures
    bool accelerated = true;           // false: every drawing request to the renderer
    MachineSettings overrides;         // from the command line; they win over the file's
    uint32_t secondOutputMode = 0;     // non-zero: the second output is switched on after boot
    bool progress = true;              // a progress line on stderr when a run takes a while
    // The report's digests of the chip's trace, video memory and each output. Harnesses that
    // run thousands of scenarios and never compare digests leave them out: hashing every byte
    // of video memory and of each picture is most of a short run.
    bool digests = true;
    std::FILE* log = stdout;           // where step messages go as they happen; nullptr: none
    // The driver to run; empty: the machine's default (machine::defaultDriver()).
    std::optional<machine::DriverTable> driver;
    // Failure injection armed after boot for the whole run: the nth driver allocation
    // (EngAllocMem) fails, or each one with a probability from a seeded generator.
    std::optional<uint64_t> failAlloc;
    std::optional<std::pair<uint64_t, double>> failSeed; // seed, probability
    std::filesystem::path json; // non-empty: the report as JSON goes here too
    // Called with the machine before it boots, e.g. to arm a failure.
    std::function<void(machine::Machine&)> prepare;
};

// Digests of what the chip saw and showed, to compare two runs of one scenario (the linked-in
// driver against the DLL): FNV-1a over the whole register-access trace of the run (with the
// virtual time of each access), over video memory and over each output's picture at the end of
// the scenario.
struct RunDigests {
    uint64_t trace = 0, videoMemory = 0;
    std::vector<std::pair<std::string, uint64_t>> pictures; // output name, digest
    bool operator==(const RunDigests&) const = default;
    std::string text() const;
};

// The machine a scenario runs on: the default notebook, then the file's settings, then the
// overrides.
machine::MachineConfig configFor(const MachineSettings& file, const MachineSettings& overrides);

struct CheckFailure {
    unsigned line = 0;   // of the check (0: the final check)
    std::string surface; // name in the scenario
    gre::PixelDifference first;
    uint64_t pixels = 0;
    std::vector<std::filesystem::path> pictures; // expected, actual, difference
};

struct ExpectFailure {
    unsigned line = 0;
    std::string step;
    std::string expected, actual;
    std::vector<std::filesystem::path> pictures; // expected, actual, difference
};

// One step during which failures were injected, and how it ended.
struct InjectedFailure {
    unsigned line = 0; // 0: outside the steps (the end of the run)
    std::string step;
    std::string what; // where they were injected: "EngAllocMem 1, set-mode 1"
    uint64_t count = 0;
    enum class Ended { Absorbed, Refused, Stopped } ended = Ended::Absorbed;
    std::string detail;
};
const char* endedName(InjectedFailure::Ended ended); // "absorbed", "refused", "stopped"

struct InjectionArm {
    unsigned line = 0; // 0: the command line
    std::string what;
    bool fired = false;
};

struct RunResult {
    std::string file;
    std::string machineText; // chip, memory, panel and mode as they came up
    std::string slots;       // the engine routine in each slot
    bool booted = false;
    std::string error; // what stopped the run early ("FILE:LINE: ..."), empty when it ran through
    std::vector<std::string> warnings;
    std::vector<std::string> requestFailures; // a request the driver and the reference disagreed on
    std::vector<std::string> answers; // what escapes, gamma, offset and dither steps answered

    uint64_t steps = 0, requests = 0, clippedAway = 0;
    // Drawing entry points the engine's call path reached, and the way each call went inside
    // the driver: "DrvBitBlt" -> "pfnSolidFill" -> calls.
    std::map<std::string, std::map<std::string, uint64_t>> drawingCalls;
    std::map<std::string, uint64_t> entryCalls; // every other entry point the engine called
    uint64_t accelerated = 0, processor = 0, handedToRenderer = 0, nothingDrawn = 0;
    uint64_t rendererDirect = 0; // requests the engine drew itself (no device surface involved)
    uint64_t engineCommands = 0, engineRejected = 0;
    uint64_t enginePointerDraws = 0; // requests of the engine's own pointer (a declined shape)

    uint64_t checks = 0, differingPixels = 0;
    // DirectDraw steps: blits by the driver, declined by it, done by the runtime; flips.
    uint64_t ddSteps = 0, ddDriverBlits = 0, ddDeclinedBlits = 0, ddEmulatedBlits = 0, ddFlips = 0;
    std::vector<CheckFailure> failures;
    uint64_t expectations = 0;
    std::vector<ExpectFailure> expectFailures;
    std::vector<InjectionArm> armed;
    std::vector<InjectedFailure> injected;
    uint64_t injectedTotal = 0;
    std::string culprit; // the step after which the first failed check's difference appeared

    std::vector<std::filesystem::path> pictures;
    machine::TeardownReport teardown;
    double seconds = 0;
    uint64_t busTicks = 0;   // the machine's virtual clock at the end
    uint64_t screenHash = 0; // of the final screen pixels, to compare runs
    RunDigests digests;
    std::string driver; // the driver table's name
    bool withAcceleration = true;

    bool passed() const {
        return booted && error.empty() && requestFailures.empty() && failures.empty() &&
               expectFailures.empty() && teardown.clean();
    }
    int exitStatus() const { return passed() ? 0 : 1; }
};

RunResult runScenario(const Scenario& scenario, const RunOptions& options);
// One run on a machine the caller made (with configFor) and keeps: booted at the start, shut
// down at the end, no replay to find the step behind a difference. For harnesses that run many
// scenarios and put the machine back in between.
RunResult runScenarioOn(machine::Machine& machine, const Scenario& scenario,
                        const RunOptions& options);

// The short report: calls per entry point, accelerated versus handed to the renderer, engine
// commands, differing pixels, leaks, time.
std::string reportText(const RunResult& result);

// The same report as one JSON object (the schema is in docs/scenario.md).
std::string reportJson(const RunResult& result);

} // namespace hlv::bench
