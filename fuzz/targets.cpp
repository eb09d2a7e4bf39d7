/*
 * Maps target names to their factories and derives repeatable input bytes from a name and a seed.
 */
#include "fuzz/targets.h"

#include <random>

namespace hlv::fuzz {

std::vector<std::string> targetNames() {
    return {"escape", "pointer", "scenario", "draw", "ddraw"};
}

std::unique_ptr<Target> makeTarget(const std::string& name) {
    if (name == "escape") return makeEscapeTarget();
    if (name == "pointer") return makePointerTarget();
    if (name == "scenario") return makeScenarioTarget();
    if (name == "draw") return makeDrawTarget();
    if (name == "ddraw") return makeDdrawTarget();
    // An unknown name gives a null pointer, which the caller has to check.
    return nullptr;
}

std::vector<uint8_t> seededInput(const std::string& target, uint64_t seed) {
    std::mt19937_64 gen(seed * 0x9E3779B97F4A7C15ull + std::hash<std::string>{}(target));
    // The length runs from 16 to 255 bytes.
    const size_t n = 16 + gen() % 240;
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) {
        // Biased toward the edges, where sizes and flags go wrong.
        const uint64_t v = gen();
        // The low three bits choose the case, so the ordinary byte is taken from the bits above
        // them.
        b = (v & 7) == 0 ? 0x00 : (v & 7) == 1 ? 0xFF : uint8_t(v >> 8);
    }
    return out;
}

} // namespace hlv::fuzz
