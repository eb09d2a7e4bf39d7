// Fuzzing harnesses: one booted notebook kept across inputs, with a cheap and complete reset, and
// the targets that feed it (escapes, pointer calls, scenario files, drawing calls, DirectDraw and
// the video port).
//
// A target takes one input (any bytes), turns it into calls in the engine's order, checks what
// came of them and returns the findings: a sanitizer report ends the process by itself; a model
// fault (the chip, the miniport or the engine saw a call the hardware or the interface would not
// take), a leak or a view left mapped at teardown, a wrong picture (driver and reference differ,
// or the pointer is not where it was put) and a hang (the chip's polling watchdog) come back as
// Findings, each with the calls that led to it.
//
// The libFuzzer programs (fuzz/main.cpp, built with -DHLV_FUZZ=ON and Clang) abort on a finding so
// the fuzzer keeps the input; the test suite (tests/robust) runs the same targets on seeded inputs
// and on every reproducer under fuzz/regressions/ and fails on a finding instead.
//
// Reset: the notebook's chip and miniport are saved before the first boot. After each input the
// device is shut down (its teardown report is checked), the chip, video memory, miniport and the
// virtual clock are put back as saved and failure injection is cleared; the next input boots the
// driver again, so every input starts from the same state as the first.
//
#pragma once

#include "host/machine/machine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace hlv::fuzz {

// The fuzzer's bytes as a stream of small decisions; reads past the end give 0.
class Input {
  public:
    explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool empty() const { return at_ >= bytes_.size(); }
    size_t left() const { return empty() ? 0 : bytes_.size() - at_; }
    uint8_t u8() { return empty() ? 0 : bytes_[at_++]; }
    uint16_t u16() { return uint16_t(u8() | u8() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
    bool flag() { return (u8() & 1) != 0; }
    // A value in [lo, hi] (inclusive).
    int64_t range(int64_t lo, int64_t hi);
    // One of `n` choices.
    size_t pick(size_t n) { return n == 0 ? 0 : size_t(range(0, int64_t(n) - 1)); }
    // Up to `n` bytes (fewer at the end of the input).
    std::vector<uint8_t> bytes(size_t n);

  private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

struct Finding {
    std::string kind;   // "model fault", "leak", "wrong picture", "pointer", "boot", ...
    std::string detail; // what was seen
};

// What one input did and found.
struct Result {
    std::vector<Finding> findings;
    std::vector<std::string> calls; // the calls made, in order, for a finding's report
    bool ok() const { return findings.empty(); }
    std::string text() const; // the findings, then the calls that led to them
};

// One notebook kept across inputs.
//
// Some driver state is kept for the whole driver rather than per device (the pointer register
// offsets, chosen by chip, and the panel state the display check last saw), so an input starts
// with a boot on its own notebook, and with the saved panel shown to the display check once when
// it last saw another panel or a display check ran since.
class Notebook {
  public:
    explicit Notebook(const machine::MachineConfig& config);
    ~Notebook();
    Notebook(const Notebook&) = delete;
    Notebook& operator=(const Notebook&) = delete;

    machine::Machine& machine() { return *machine_; }
    const machine::MachineConfig& config() const { return config_; }

    // Before an input: the driver-wide state brought to this notebook's, and the device booted
    // (unless `boot` is false: the caller boots, as the scenario runner does). False, with a
    // finding, when the boot fails.
    bool start(Result& result, bool boot = true);
    // After an input: its faults, then the device shut down (teardown checked) and the chip,
    // video memory, miniport, failure injection and clock put back as saved.
    void finish(Result& result);
    // The input changed the display outside the driver or called the display check.
    void outsideChange();
    // Faults the chip, miniport and engine recorded since the last reset, as findings.
    void collectFaults(Result& result);

  private:
    void build();
    void restoreModel();

    machine::MachineConfig config_;
    std::unique_ptr<machine::Machine> machine_;
    std::shared_ptr<const chip::Chip::State> chipState_;
    std::vector<uint8_t> vram_;
    miniport::Miniport::State miniportState_;
    platform::Clock clock_;
    uint64_t inputs_ = 0;
};

// A fuzz target: one input in, the findings out.
class Target {
  public:
    virtual ~Target() = default;
    virtual const char* name() const = 0;
    virtual Result run(std::span<const uint8_t> input) = 0;
};

// "escape", "pointer", "scenario", "draw", "ddraw"; nullptr for another name.
std::unique_ptr<Target> makeTarget(const std::string& name);
// The names makeTarget knows, in a fixed order.
std::vector<std::string> targetNames();

// A short random input for target smoke runs: `seed` picks the bytes, the same on every machine.
std::vector<uint8_t> seededInput(const std::string& target, uint64_t seed);

} // namespace hlv::fuzz
