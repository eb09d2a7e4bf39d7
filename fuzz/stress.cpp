/*
 * Turns a seed into a long scenario text and runs it. The seed picks a notebook and fills two
 * pseudo-random byte streams, which drawingProgram turns into steps; runStress then parses that
 * text with parseBounded and passes it to runChecked, both adding to the same Result. The C++
 * standard fixes the output of std::mt19937_64, so a seed gives the same bytes on every platform.
 */
#include "fuzz/stress.h"

#include "fuzz/scenario_run.h"
#include "fuzz/targets.h"

#include <cstdio>
#include <random>

namespace hlv::fuzz {
namespace {

// A notebook to emulate. The panel code reaches the run through the scenario's machine line and is
// not set in the MachineConfig that steers the generator.
struct Book {
    unsigned chip, revision, memoryMB, panel, width, height, bpp;
};
// Every chip family, from CHIP_B to CHIP_G and an unrecognised chip.
constexpr Book kBooks[] = {
    {2, 0, 2, 0, 640, 480, 8},    {5, 1, 4, 0, 640, 480, 16},  {6, 16, 4, 1, 1024, 768, 16},
    {6, 17, 4, 2, 800, 600, 24},  {7, 17, 4, 1, 1024, 768, 8}, {8, 17, 4, 2, 800, 600, 16},
    {9, 17, 4, 4, 1024, 768, 16}, {10, 0, 2, 0, 640, 480, 8},
};

} // namespace

std::string stressScenario(uint64_t seed) {
    const Book& b = kBooks[seed % std::size(kBooks)];
    std::mt19937_64 gen(seed);
    std::vector<uint8_t> bytes(16000);
    for (uint8_t& v : bytes) v = uint8_t(gen());
    Input in(bytes);
    machine::MachineConfig c = machine::MachineConfig::notebook()
                                   .withChip(b.chip, b.revision)
                                   .withMode(b.width, b.height, b.bpp);
    c.videoMemoryBytes = size_t{b.memoryMB} << 20;
    // DirectDraw's steps come from a stream of their own.
    std::mt19937_64 ddGen(seed ^ 0xD1BEC7D5A3C4E2F1ull);
    std::vector<uint8_t> ddBytes(16000);
    for (uint8_t& v : ddBytes) v = uint8_t(ddGen());
    Input dd(ddBytes);
    char head[200];
    std::snprintf(head, sizeof head,
                  "# stress seed %llu\nmachine chip %u revision %u memory %u panel %u\nmode %ux%ux%u\n",
                  static_cast<unsigned long long>(seed), b.chip, b.revision, b.memoryMB, b.panel,
                  b.width, b.height, b.bpp);
    return head + drawingProgram(in, c, true, 300, &dd);
}

Result runStress(uint64_t seed) {
    Result r;
    std::string refusal;
    const std::string text = stressScenario(seed);
    if (std::optional<bench::Scenario> s =
            parseBounded(text, "stress-" + std::to_string(seed) + ".hlv", r, &refusal, 5000)) {
        runChecked(*s, nullptr, r);
    } else if (r.ok()) {
        // Reached on a plain refusal: a parser failure already recorded as a finding makes ok()
        // false and is not reported twice.
        r.findings.push_back({"generator", "the stress scenario did not parse: " + refusal});
        r.calls.push_back(text);
    }
    return r;
}

} // namespace hlv::fuzz
