// The register-level model of one Halvorn notebook graphics chip.
//
// It is written from the chip's register interface alone and never calls driver code. What the
// driver sees:
//   - VGA-style index/data register files SR (0x3C4/0x3C5), GR (0x3CE/0x3CF), CR (0x3D4/0x3D5),
//     the DAC (0x3C6 mask, 0x3C7 read index, 0x3C8 write index, 0x3C9 data) and input status 1
//     (0x3DA), as ports and through the port alias (alias base + n is port n);
//   - the memory-mapped register block: the 2D engine (forwarded to Engine), the host data
//     window, pointer, scan-line and later overlay and video-port registers;
//   - video memory, plain host memory fenced by guard bytes.
// What the rest of the host sees: model-side accessors (no trace, no lock, no side effects) for
// the miniport model and tests, the display configuration the miniport sets at mode set, a typed
// register trace, and a list of model faults.
//
// Choices the chip leaves open, fixed here:
//   - Extended registers are SR 0x05-0xFF, GR 0x0A-0xFF and CR 0x19-0xFF (above the standard
//     VGA sets; GR09 itself, the lock, is always reachable). They respond only while GR09 holds
//     exactly 0x26: while locked, writes are dropped and reads return 0. GR09 is 0 at power-up.
//   - GR40 reads the engine status (Engine::readGR40) while unlocked.
//   - Input status 1 (0x3DA): bit 3 = vertical retrace, bit 0 = display disabled (vertical
//     retrace or horizontal blanking). All other bits read 0. See "Timing" below.
//   - Unknown ports read 0xFF; an access to one is recorded as a fault.
//   - At power-up the display runs a 640x480, 8 bpp, 60 Hz mode, so retrace toggles before the
//     miniport sets a mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/chip/engine.h"
#include "host/platform/bus.h"
#include "host/platform/clock.h"

namespace hlv::chip {

struct ChipConfig {
    // 1 CHIP_A, 2-4 CHIP_B, 5 CHIP_C, 6 CHIP_D, 7 CHIP_E, 8 CHIP_F, 9 CHIP_G; any other number is
    // a chip the driver does not recognise.
    unsigned chipIndex = 6;
    unsigned revision = 0;
    size_t videoMemoryBytes = 4u << 20; // the whole aperture
    // 0: 640x480, 1: 800x600, 2: 800x480, 3: 1024x480, 4: 1024x768; other: no fixed panel.
    unsigned panelSizeCode = 1;
    unsigned tvStandard = 0;
};

// Engine generation by chip index: 1-5 Gen2 (CHIP_A, refused by the driver, is modelled as
// Gen2), 6-9 Gen3, any other index Port.
EngineGen engineGenerationFor(unsigned chipIndex);

enum class RegFile : uint8_t { SR, GR, CR };

// Offsets in the memory-mapped register block, as this model decodes them.
namespace block {
inline constexpr uint32_t kSize = 0x110000;
// 2D engine: stores go to Engine::write(), a byte load of +0x00 to Engine::readStatus().
inline constexpr uint32_t kEngineBegin = 0x000;
inline constexpr uint32_t kEngineEnd = 0x100;
inline constexpr uint32_t kEngineStatus = 0x000;
// Pointer registers (32-bit): chips before index 6 ...
inline constexpr uint32_t kPointerX2 = 0x104;
inline constexpr uint32_t kPointerY2 = 0x108;
inline constexpr uint32_t kPointerColorA2 = 0x10C;
inline constexpr uint32_t kPointerColorB2 = 0x110;
// ... and index 6 and later.
inline constexpr uint32_t kPointerX3 = 0x1004;
inline constexpr uint32_t kPointerY3 = 0x1008;
inline constexpr uint32_t kPointerColorA3 = 0x100C;
inline constexpr uint32_t kPointerColorB3 = 0x1010;
// Scan-line counter, read-only, low 10 bits: Gen2 and Port chips at +0x300, Gen3 at +0x2000.
inline constexpr uint32_t kScanLine2 = 0x300;
inline constexpr uint32_t kScanLine3 = 0x2000;
// Video line counter (one byte, video port); stored only for now.
inline constexpr uint32_t kVideoLine = 0x2004;
// Second half of the block, reached by the control utility's register access.
inline constexpr uint32_t kUpperHalf = 0x80000;
// Host data window: 32-bit stores go to Engine::hostData(), in order.
inline constexpr uint32_t kHostDataBegin = 0x100000;
inline constexpr uint32_t kHostDataEnd = 0x110000;
} // namespace block
// Every other offset below block::kSize is a plain register: stored and read back.

// Standard VGA port numbers.
namespace port {
inline constexpr uint16_t kSrIndex = 0x3C4, kSrData = 0x3C5;
inline constexpr uint16_t kGrIndex = 0x3CE, kGrData = 0x3CF;
inline constexpr uint16_t kCrIndex = 0x3D4, kCrData = 0x3D5;
inline constexpr uint16_t kDacMask = 0x3C6, kDacReadIndex = 0x3C7, kDacWriteIndex = 0x3C8,
                          kDacData = 0x3C9;
inline constexpr uint16_t kInputStatus1 = 0x3DA;
} // namespace port

inline constexpr uint8_t kUnlockValue = 0x26; // GR09
inline constexpr size_t kPortAliasSize = 0x10000;
inline constexpr size_t kVramGuardBytes = 4096; // before and after video memory

// The scan-out configuration the miniport programs at mode set.
struct DisplayMode {
    unsigned width = 640;
    unsigned height = 480;
    unsigned bitsPerPixel = 8; // 8, 15, 16 or 24
    uint32_t stride = 640;     // bytes per line in video memory
    unsigned refreshHz = 60;
};

struct PanelSize {
    unsigned width = 0, height = 0; // 0 x 0: no fixed panel (the code is not one of 0-4)
};

struct DacEntry {
    uint8_t r = 0, g = 0, b = 0; // as stored, in DAC-width bits
    bool operator==(const DacEntry&) const = default;
};

// One access at the register boundary, as the driver made it.
enum class TraceSpace : uint8_t {
    Port, // any port that is not a register-file data port (index ports, DAC, 0x3DA); index
          // = port number
    SR,   // data-port access of a register file; index = the register index selected
    GR,
    CR,
    Block, // register block; index = offset (engine registers, host window, others)
};

struct TraceEntry {
    TraceSpace space;
    bool write;
    bool locked; // an extended register while GR09 was locked: the access had no effect
    uint8_t bytes;
    uint32_t index;
    uint32_t value;
    uint64_t time; // virtual clock at the access
};

class Chip final : public platform::PortDevice {
  public:
    Chip(const ChipConfig& config, platform::Clock& clock);
    // Checks the video-memory guards; a hit not already reported by checkGuards() aborts.
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    const ChipConfig& config() const { return config_; }
    EngineGen generation() const { return engine_.generation(); }
    Engine& engine() { return engine_; }
    platform::Clock& clock() { return clock_; }

    // --- Bus attachment -----------------------------------------------------------------------
    // Maps the ports, the register block and the port alias on `bus`. Detached again by
    // detach() or the destructor. A chip is attached to at most one bus.
    void attach(platform::Bus& bus);
    void detach();

    // --- Address ranges the miniport hands to the driver ---------------------------------------
    uint8_t* registerBlock() { return block_.get(); }
    uint8_t* portAlias() { return alias_.get(); }
    uint8_t* vramBase() { return vram_.data(); }
    size_t vramSize() const { return vram_.size(); }
    std::span<uint8_t> vram() { return vram_; }
    std::span<const uint8_t> vram() const { return vram_; }

    // --- Driver-side accesses (what the bus routes here) ---------------------------------------
    // They trace, honour the lock, run side effects and feed the polling watchdog. They do not
    // charge the clock; the bus does.
    uint8_t portRead(uint16_t port) override;
    void portWrite(uint16_t port, uint8_t value) override;
    uint32_t blockRead(uint32_t offset, unsigned bytes);
    void blockWrite(uint32_t offset, uint32_t value, unsigned bytes);

    // --- Model-side register access (miniport model, tests): no trace, lock or side effects ----
    // Used for the presets the miniport relies on, e.g. GR85/GR88 (pointer image location).
    uint8_t reg(RegFile file, uint8_t index) const;
    void setReg(RegFile file, uint8_t index, uint8_t value);
    // Stored value of a plain block register (32-bit, little-endian).
    uint32_t blockReg(uint32_t offset) const;
    bool extendedUnlocked() const { return gr_[0x09] == kUnlockValue; }

    // --- DAC ------------------------------------------------------------------------------------
    DacEntry dacEntry(unsigned index) const { return dac_[index & 0xFF]; }
    // Components are masked to the DAC width.
    void setDacEntry(unsigned index, DacEntry entry);
    unsigned dacWidth() const { return dacWidth_; }
    // 6 or 8 bits per component (the miniport chooses); other values are a fault and ignored.
    void setDacWidth(unsigned bits);
    uint8_t dacPixelMask() const { return dacMask_; }

    // --- Display configuration ------------------------------------------------------------------
    // Called by the miniport model at mode set. Resets the panel and second-output start
    // addresses to 0, as a mode set programs them.
    void setDisplayMode(unsigned width, unsigned height, unsigned bitsPerPixel, uint32_t stride,
                        unsigned refreshHz);
    const DisplayMode& displayMode() const { return mode_; }
    PanelSize panelSize() const;
    // Panel start address in bytes: CR0D bits 0-7, CR0C bits 8-15, GR0E bits 0-1 bits 16-17 of
    // an address counted in 4-byte units.
    uint32_t panelStartAddress() const;
    // Second output start address in bytes: CR8B bits 0-7, CR8A bits 8-15, CR89 bits 16-23.
    uint32_t outputStartAddress() const;

    // --- Timing ---------------------------------------------------------------------------------
    // The frame is verticalTotal() lines of equal length: the mode's lines, then vertical
    // blanking (height / 20 lines, at least 1), which is also the retrace. The frame period is
    // Clock::kFrequency / refresh rounded to a multiple of Clock::kReadTicks, so a driver that
    // measures it by polling gets it exactly. The last fifth of every line is horizontal
    // blanking (input status 1 bit 0 only). Frame 0 starts at tick 0.
    uint64_t framePeriodTicks() const { return framePeriod_; }
    // Overrides the period from the refresh rate until the next setDisplayMode (for tests
    // that want a particular N).
    void setFramePeriodTicks(uint64_t ticks);
    unsigned verticalTotal() const;
    unsigned scanLine() const; // 0 .. verticalTotal() - 1, at the clock's time now
    bool inVerticalRetrace() const;
    uint8_t inputStatus1() const;

    // --- Register trace -------------------------------------------------------------------------
    // Off at power-up. Records every driver-side access while on.
    void setTracing(bool on) { tracing_ = on; }
    bool tracing() const { return tracing_; }
    const std::vector<TraceEntry>& trace() const { return trace_; }
    void clearTrace() { trace_.clear(); }
    // Values written to one register of a file, in order (locked writes included; see
    // TraceEntry::locked in trace() to tell them apart).
    std::vector<uint8_t> registerWrites(RegFile file, uint8_t index) const;
    // All stores to the register block, in order.
    std::vector<TraceEntry> blockWrites() const;

    // --- Model faults ---------------------------------------------------------------------------
    // Things the driver did that the hardware would not take (engine faults, unknown ports,
    // guard hits, ...). Tests expect this to stay empty.
    const std::vector<std::string>& faults() const { return faults_; }
    void clearFaults() { faults_.clear(); }
    void fault(std::string message);
    // Checks the guard bytes around video memory; records a fault per overwritten run and
    // restores the pattern. True if the guards were intact.
    bool checkGuards();

    // Polling watchdog: this many consecutive reads of a polled register (engine status byte,
    // GR40, input status 1) that all see the same value, with nothing else accessed in between
    // but index-port writes, abort the run naming the register.
    static constexpr uint64_t kDefaultPollLimit = 10'000'000;
    void setPollLimit(uint64_t reads) { pollLimit_ = reads; }

  private:
    enum class Poll : uint8_t { None, EngineStatus, GR40, InputStatus1 };
    class BlockRange;
    class AliasRange;

    uint8_t& regRef(RegFile file, uint8_t index);
    static bool isExtended(RegFile file, uint8_t index);
    uint8_t readData(RegFile file);
    void writeData(RegFile file, uint8_t value);
    uint8_t readDac();
    void writeDac(uint8_t value);
    uint8_t storedBlockByte(uint32_t offset) const { return block_[offset]; }
    void storeBlock(uint32_t offset, uint32_t value, unsigned bytes);
    uint64_t framePhase() const;
    void record(TraceSpace space, bool write, uint32_t index, uint32_t value, unsigned bytes,
                bool locked = false);
    void polled(Poll which, uint32_t value);
    void touched() { pollCount_ = 0; }
    void recomputeTiming();

    ChipConfig config_;
    platform::Clock& clock_;

    std::vector<uint8_t> vramWithGuards_;
    std::span<uint8_t> vram_;
    std::unique_ptr<uint8_t[]> block_;
    std::unique_ptr<uint8_t[]> alias_;

    std::array<uint8_t, 256> sr_{}, gr_{}, cr_{};
    uint8_t srIndex_ = 0, grIndex_ = 0, crIndex_ = 0;

    std::array<DacEntry, 256> dac_{};
    unsigned dacWidth_ = 6;
    uint8_t dacMask_ = 0xFF;
    uint8_t dacReadIndex_ = 0, dacWriteIndex_ = 0;
    unsigned dacReadComponent_ = 0, dacWriteComponent_ = 0;
    bool dacReading_ = false; // for the DAC state read of 0x3C7
    DacEntry dacLatch_{};

    DisplayMode mode_{};
    uint64_t framePeriod_ = 0;
    uint64_t retraceStart_ = 0; // phase within the frame where retrace begins

    bool tracing_ = false;
    std::vector<TraceEntry> trace_;
    std::vector<std::string> faults_;

    Poll pollWhich_ = Poll::None;
    uint32_t pollValue_ = 0;
    uint64_t pollCount_ = 0;
    uint64_t pollLimit_ = kDefaultPollLimit;

    Engine engine_;

    // Declared last: unmapped first on destruction, while everything they route to still lives.
    std::unique_ptr<BlockRange> blockRange_;
    std::unique_ptr<AliasRange> aliasRange_;
    platform::Bus::Mapping portMapping_, blockMapping_, aliasMapping_;
};

} // namespace hlv::chip
