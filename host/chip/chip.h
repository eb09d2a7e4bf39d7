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
//     VGA sets; GR09 itself, the lock, is always reachable). They respond only while GR09 has
//     all the bits of 0x26 set (bits 1, 2 and 5): writing 0x26 unlocks, and so does OR-ing 0x26
//     into whatever GR09 held, as the video-port code does. While locked, writes are dropped and
//     reads return 0. GR09 is 0 at power-up.
//   - GR40 reads the engine status (Engine::readGR40) while unlocked.
//   - Input status 1 (0x3DA): bit 3 = vertical retrace, bit 0 = display disabled (vertical
//     retrace or horizontal blanking). All other bits read 0. See "Timing" below.
//   - Unknown ports read 0xFF; an access to one is recorded as a fault.
//   - At power-up the display runs a 640x480, 8 bpp, 60 Hz mode, so retrace toggles before the
//     miniport sets a mode.
//
// Display registers the model decodes (every other register is stored and read back). Bits not
// named are stored and have no effect.
//   GR0A  bit 5: display event acknowledged. The chip clears it when it raises a display event
//         (CR1E bit 5); the driver sets it again once it has handled the event. 0x20 at power-up.
//   GR0E  bits 0-1: panel start address bits 16-17; bits 2-3: bits 18-19, used only while bit 4
//         is set (with bit 4 clear the panel start is an 18-bit address).
//   GR20  panel control. Bit 0: the picture also goes to the analogue connector (stored only).
//         Bit 1: the panel is on; the panel size limits the picture and expansion can apply.
//         Bits 3-6: expansion ratio (kExpansionRatio); bits 3-4 double as the panel size class
//         (0 640x480, 1 800x600, 2 1024x768, 3 other), preset at power-up from the configured
//         panel.
//   GR25  bit 7: horizontal expansion on; bit 2: vertical expansion on (each needs GR20 bit 1).
//         One ratio table serves the desktop, the pointer and the overlay alike.
//   GR82  bit 0: hardware pointer shown.
//   GR90  bits 0-2: display depth code, set by the miniport at mode set as the chip's BIOS
//         does: 1 8 bpp, 2 5-5-5, 3 5-6-5, 4 8-8-8. Bits 3-7 are stored.
//   GR85, GR88: where the pointer image lies in video memory: on chip indexes 5 to 9
//         ((GR85 * 16) + GR88) KB; on 1 to 4 and on chips of no known index GR85 * 16 KB + 14 KB.
//   CR0C, CR0D: panel start address bits 8-15 and 0-7, in units of 4 bytes (with GR0E).
//   CR1E  bit 5: display event pending: set when the display configuration changed without the
//         driver (a second output switched, the panel expansion or panel control changed);
//         cleared by the driver writing it 0.
//   CR80  second output control. Bit 0: second output on. Bit 1: the last switch waits for the
//         driver's acknowledgement through the miniport. Bit 2: the second output is a
//         television. Bit 3: the last switch has been taken up (written by the driver, or by the
//         miniport when it finishes an acknowledged switch; cleared by every switch). Bit 4:
//         stored. Bits 5-6: DAC routing: with bit 5 set, colour writes reach the second output's
//         colour table, and also the panel's when bit 6 is set too; reads come from the panel's
//         table unless bit 5 is set alone. Bit 7: stored.
//   CR83  bit 2 (read only): the second output is fetching a line; set while the second output
//         is on and outside vertical retrace (it shares the panel's frame timing).
//   CR86  bit 3: second output latch: each change from 0 to 1 takes up the second output's
//         register changes (counted by secondOutputLatches()).
//   CR89, CR8A, CR8B: second output start address bits 16-23, 8-15 and 0-7, in bytes.
//   CR8E  selects the second output register CR8F reads and writes. Register 2 (read only)
//         holds the output mode: bits 0-5 = mode code bits 0-5, bits 6-7 = code bits 8-9.
//   Register block, 32-bit pointer registers: x at +0x104, y at +0x108, colour A at +0x10C,
//   colour B at +0x110 on chip indexes below 6; at +0x1004, +0x1008, +0x100C, +0x1010 on 6 and
//   up (the other set is plain storage). x and y: bits 0-10, in output pixels (see scanout.h);
//   colours: 0xRRGGBB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/chip/engine.h"
#include "host/platform/bus.h"
#include "host/platform/window.h"
#include "host/platform/clock.h"

namespace hlv::chip {

class VideoPort;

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
// 2D engine: stores go to Engine::write() (and are kept), a load that covers +0x00 takes that
// byte from Engine::readStatus(); other engine offsets read back the value last stored.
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
// Video line counter (one byte, read only): the video port's source line (videoport.h).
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

inline constexpr uint8_t kUnlockValue = 0x26; // GR09: these bits set unlock

// Display register indexes and bits (see the table at the top of this file).
namespace reg {
inline constexpr uint8_t kGrLock = 0x09;
inline constexpr uint8_t kGrEventAck = 0x0A;
inline constexpr uint8_t kGrStartHigh = 0x0E;
inline constexpr uint8_t kGrPanel = 0x20;
inline constexpr uint8_t kGrExpansion = 0x25;
inline constexpr uint8_t kGrPointer = 0x82;
inline constexpr uint8_t kGrPointerBase = 0x85;
inline constexpr uint8_t kGrPointerBaseKb = 0x88;
inline constexpr uint8_t kGrDepth = 0x90;
inline constexpr uint8_t kCrStartMid = 0x0C;
inline constexpr uint8_t kCrStartLow = 0x0D;
inline constexpr uint8_t kCrEvent = 0x1E;
inline constexpr uint8_t kCrOutput = 0x80;
inline constexpr uint8_t kCrOutputStatus = 0x83;
inline constexpr uint8_t kCrOutputLatch = 0x86;
inline constexpr uint8_t kCrOutputStartHigh = 0x89;
inline constexpr uint8_t kCrOutputStartMid = 0x8A;
inline constexpr uint8_t kCrOutputStartLow = 0x8B;
inline constexpr uint8_t kCrOutputIndex = 0x8E;
inline constexpr uint8_t kCrOutputData = 0x8F;
inline constexpr uint8_t kOutputModeRegister = 0x02; // behind CR8E/CR8F

inline constexpr uint8_t kEventAckBit = 0x20;         // GR0A
inline constexpr uint8_t kStartWideBit = 0x10;        // GR0E
inline constexpr uint8_t kPanelAnalogueBit = 0x01;    // GR20
inline constexpr uint8_t kPanelOnBit = 0x02;          // GR20
inline constexpr uint8_t kExpandHorizontalBit = 0x80; // GR25
inline constexpr uint8_t kExpandVerticalBit = 0x04;   // GR25
inline constexpr uint8_t kPointerShownBit = 0x01;     // GR82
inline constexpr uint8_t kEventPendingBit = 0x20;     // CR1E
inline constexpr uint8_t kOutputOnBit = 0x01;         // CR80
inline constexpr uint8_t kOutputAckBit = 0x02;        // CR80
inline constexpr uint8_t kOutputTelevisionBit = 0x04; // CR80
inline constexpr uint8_t kOutputTakenBit = 0x08;      // CR80
inline constexpr uint8_t kDacSecondBit = 0x20;        // CR80
inline constexpr uint8_t kDacBothBit = 0x40;          // CR80
inline constexpr uint8_t kOutputBusyBit = 0x04;       // CR83
inline constexpr uint8_t kOutputLatchBit = 0x08;      // CR86
} // namespace reg

// The output mode register's encoding of a 10-bit output mode code, and back.
constexpr uint8_t encodeOutputMode(uint32_t code) {
    return static_cast<uint8_t>(((code >> 2) & 0xC0) | (code & 0x3F));
}
constexpr uint32_t decodeOutputMode(uint8_t value) {
    return (uint32_t{value & 0xC0u} << 2) | (value & 0x3Fu);
}

// Expansion ratio: output pixels per desktop pixel, as num / den.
struct ExpansionRatio {
    uint32_t num = 1, den = 1;
    bool operator==(const ExpansionRatio&) const = default;
};
// By GR20 bits 3-6. The size classes pick the ratio that fills their panel from 640x480 (1.25
// on 800x600, 1.6 on 1024x768, 2 across 1024x480); 6 takes 800x600 to a 1024x768 panel (1.25),
// 7 and 11 are the other two steps the chip has (1.625, 1.2). The rest are 1:1.
inline constexpr ExpansionRatio kExpansionRatio[16] = {
    {1, 1}, {5, 4}, {8, 5}, {2, 1}, {1, 1}, {1, 1}, {5, 4}, {13, 8},
    {1, 1}, {1, 1}, {1, 1}, {6, 5}, {1, 1}, {1, 1}, {1, 1}, {1, 1}};
inline constexpr ExpansionRatio kExpansionOne{1, 1};
constexpr ExpansionRatio expansionRatioOf(uint8_t gr20) {
    return kExpansionRatio[(gr20 >> 3) & 0x0F];
}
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

// What the second output scans out, as the miniport programs it when it switches the output or
// sets its mode. The start address is the driver's (CR89-CR8B).
struct SecondOutputMode {
    uint32_t code = 0;              // output mode code, shown to the driver through CR8E/CR8F
    unsigned width = 0, height = 0; // 0 x 0: the mode shows nothing
    unsigned bitsPerPixel = 8;      // 8 or 16
    uint32_t stride = 0;            // bytes per line in video memory
    bool television = false;        // CR80 bit 2 while on
};

// The hardware pointer as its registers and image describe it.
struct PointerState {
    bool shown = false;
    unsigned x = 0, y = 0;           // decoded position (bits 0-10)
    uint32_t colorA = 0, colorB = 0; // 0xRRGGBB
    uint32_t imageOffset = 0;        // of the 64 x 64 two-plane image in video memory
};
inline constexpr unsigned kPointerSize = 64; // 64 rows of 16 bytes; the 2 KB area's rest is unused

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
    // Addresses of inaccessible windows: accesses reach the model only through the bus.
    uint8_t* registerBlock() { return blockWindow_.data(); }
    uint8_t* portAlias() { return aliasWindow_.data(); }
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
    bool extendedUnlocked() const { return (gr_[reg::kGrLock] & kUnlockValue) == kUnlockValue; }

    // --- DAC ------------------------------------------------------------------------------------
    DacEntry dacEntry(unsigned index) const { return dac_[index & 0xFF]; }
    // Components are masked to the DAC width.
    void setDacEntry(unsigned index, DacEntry entry);
    unsigned dacWidth() const { return dacWidth_; }
    // 6 or 8 bits per component (the miniport chooses); other values are a fault and ignored.
    void setDacWidth(unsigned bits);
    uint8_t dacPixelMask() const { return dacMask_; }
    // The second output's colour table (8-bpp output modes), reached through CR80 bits 5-6.
    DacEntry secondDacEntry(unsigned index) const { return dac2_[index & 0xFF]; }
    void setSecondDacEntry(unsigned index, DacEntry entry);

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

    // Line and pixel doubling of low-resolution modes, as the miniport programs the timing at
    // mode set (setDisplayMode turns both off). Each desktop line (pixel) is shown twice; the
    // pointer position counts the doubled lines (pixels).
    void setScanDoubling(bool lines, bool pixels);
    bool linesDoubled() const { return lineDoubling_; }
    bool pixelsDoubled() const { return pixelDoubling_; }

    // --- Second output ----------------------------------------------------------------------
    // Model side (the miniport): the mode it scans out (and CR8E register 2), no event.
    void setSecondOutputMode(const SecondOutputMode& mode);
    const SecondOutputMode& secondOutputMode() const { return second_; }
    // Switches the second output on or off (CR80 bit 0; bit 3 cleared), no event. `acknowledge`
    // asks the driver to acknowledge the switch through the miniport (CR80 bit 1).
    void setSecondOutputOn(bool on, bool acknowledge);
    bool secondOutputOn() const { return (cr_[reg::kCrOutput] & reg::kOutputOnBit) != 0; }
    // Rising edges of CR86 bit 3 written by the driver.
    uint64_t secondOutputLatches() const { return latches_; }

    // --- Pointer --------------------------------------------------------------------------------
    PointerState pointer() const;
    uint32_t pointerImageOffset() const;
    // Offset of the pointer's x register in the block for this chip (y, colour A and colour B
    // follow at +4, +8, +12).
    uint32_t pointerRegisterBase() const;

    // --- Changes made outside the driver ------------------------------------------------------
    // What a hot key, a cable or the miniport does on its own. Each raises the display event.
    // Sets CR1E bit 5 and clears GR0A bit 5.
    void raiseDisplayEvent();
    bool displayEventPending() const { return (cr_[reg::kCrEvent] & reg::kEventPendingBit) != 0; }
    bool displayEventAcknowledged() const {
        return (gr_[reg::kGrEventAck] & reg::kEventAckBit) != 0;
    }
    // GR25 bits 7 and 2.
    void setPanelExpansion(bool horizontal, bool vertical);
    // GR20 bits 3-6.
    void setPanelExpansionRatio(unsigned index);
    // GR20 bits 0-1.
    void setPanelDisplays(uint8_t bits);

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
    // A period every later mode set keeps too (0: back to the refresh rate's), for a driver's
    // measurement at surface enable, which follows a mode set.
    void holdFramePeriodTicks(uint64_t ticks) {
        heldPeriod_ = ticks;
        if (ticks != 0) setFramePeriodTicks(ticks);
    }
    unsigned verticalTotal() const;
    unsigned scanLine() const; // 0 .. verticalTotal() - 1, at the clock's time now
    bool inVerticalRetrace() const;
    uint8_t inputStatus1() const;

    // --- Start-address latch and frame log ------------------------------------------------------
    // The display takes up the start addresses (panel: CR0C, CR0D, GR0E; second output: CR89 to
    // CR8B) at the start of every vertical retrace: what is programmed then is what the frame
    // after it shows, so a write during a frame shows from the next one. A mode set restarts the
    // display and takes its start addresses at once. Frame n is the picture after the n-th
    // retrace start since power-up (frame 0 before the first).
    struct FrameRecord {
        uint64_t frame = 0;       // first frame that showed this
        uint64_t time = 0;        // virtual clock when it was taken up
        uint32_t panelStart = 0;  // bytes, as panelStartAddress() decodes it
        uint32_t outputStart = 0; // bytes, as outputStartAddress() decodes it
    };
    uint64_t frameCount() const;
    uint32_t shownPanelStart() const;
    uint32_t shownOutputStart() const;
    // One record per change of what the frames showed, oldest first (the last 4096 changes).
    std::vector<FrameRecord> frameLog() const;
    // The record in force for frame n (the oldest kept one if n is older than the log).
    FrameRecord shownAt(uint64_t frame) const;
    // Virtual time of the next retrace start after now.
    uint64_t nextRetraceStart() const;

    // --- Polling fast-forward -----------------------------------------------------------------
    // A driver that polls input status 1 with nothing else in between (no other register access
    // and, when a counter is given here, no performance-counter query), has read the same
    // retrace state 8 times in a row and has gone on from every value the display shows before
    // the next retrace edge (0x09 in retrace; 0x00 and 0x01, horizontal blanking, in the
    // picture) is taken to be one poll loop that cannot end before that edge.
    // The model then moves the clock so that the next read lands where the first read at or
    // after the edge would have landed: the values and times the poll sees are exactly those of
    // the slow poll; only a loop that counts its reads can tell. `queries` reports how often the
    // time was asked for; null: not watched.
    void setTimeQueries(std::function<uint64_t()> queries) { timeQueries_ = std::move(queries); }
    void setFastForward(bool on) { fastForward_ = on; }
    uint64_t fastForwardedReads() const { return skippedReads_; }

    // --- Video port (videoport.h) -----------------------------------------------------------
    VideoPort& videoPort() { return *videoPort_; }
    const VideoPort& videoPort() const { return *videoPort_; }
    // Writes every captured field due by now to video memory; for readers of video memory on
    // the model side (the scan-out).
    void syncVideoPort() const;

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

    // --- Saved state -----------------------------------------------------------------------------
    // Everything the chip holds but video memory, the trace and the faults: registers, DAC,
    // display and second-output configuration, the register block and the engine. Harnesses that
    // run many inputs on one machine put the chip back with it between inputs.
    struct State;
    std::shared_ptr<const State> saveState() const;
    void restoreState(const State& state);

    // Polling watchdog: this many consecutive reads of a polled register (engine status byte,
    // GR40, input status 1) that all see the same value, with nothing else accessed in between
    // but index-port writes, abort the run naming the register.
    static constexpr uint64_t kDefaultPollLimit = 10'000'000;
    void setPollLimit(uint64_t reads) { pollLimit_ = reads; }

  private:
    enum class Poll : uint8_t { None, EngineStatus, GR40, InputStatus1, CR83 };
    class BlockRange;
    class AliasRange;

    uint8_t& regRef(RegFile file, uint8_t index);
    static bool isExtended(RegFile file, uint8_t index);
    uint8_t readData(RegFile file);
    void writeData(RegFile file, uint8_t value);
    uint8_t readDecoded(RegFile file, uint8_t index);
    void writeDecoded(RegFile file, uint8_t index, uint8_t value);
    void presetDisplayRegisters();
    uint8_t readDac();
    void writeDac(uint8_t value);
    uint8_t storedBlockByte(uint32_t offset) const { return block_[offset]; }
    void storeBlock(uint32_t offset, uint32_t value, unsigned bytes);
    uint32_t loadBlock(uint32_t offset, unsigned bytes) const;
    // Cold sides of the register block accesses, kept out of the usual path.
    [[gnu::noinline]] void hostDataStore(uint32_t offset, uint32_t value, unsigned bytes);
    [[gnu::noinline]] uint32_t hostDataRead(uint32_t offset, unsigned bytes);
    [[gnu::noinline]] uint32_t liveBlockBytes(uint32_t offset, unsigned bytes, uint32_t value);
    [[gnu::noinline]] void tracedBlockWrite(uint32_t offset, uint32_t value, unsigned bytes);
    inline void blockStore(uint32_t offset, uint32_t value, unsigned bytes);
    uint64_t framePhase() const;
    void record(TraceSpace space, bool write, uint32_t index, uint32_t value, unsigned bytes,
                bool locked = false);
    // A status read: the same value read too many times in a row is a driver that hangs.
    void polled(Poll which, uint32_t value) {
        if (which != Poll::InputStatus1) ffRun_ = 0;
        if (which == pollWhich_ && value == pollValue_) {
            if (++pollCount_ >= pollLimit_) [[unlikely]]
                hangs(which, value);
            return;
        }
        pollWhich_ = which;
        pollValue_ = value;
        pollCount_ = 1;
    }
    [[noreturn, gnu::noinline]] void hangs(Poll which, uint32_t value) const;
    void touched() {
        pollCount_ = 0;
        ffRun_ = 0;
    }
    void fastForward(uint8_t status);
    void catchUpFrames() const;
    bool isStartRegister(RegFile file, uint8_t index) const;
    void recomputeTiming();

    ChipConfig config_;
    platform::Clock& clock_;

    std::vector<uint8_t> vramWithGuards_;
    std::span<uint8_t> vram_;
    std::unique_ptr<uint8_t[]> block_; // what the register block holds
    platform::InaccessibleWindow blockWindow_;
    platform::InaccessibleWindow aliasWindow_;

    std::array<uint8_t, 256> sr_{}, gr_{}, cr_{};
    uint8_t srIndex_ = 0, grIndex_ = 0, crIndex_ = 0;

    std::array<DacEntry, 256> dac_{};
    std::array<DacEntry, 256> dac2_{}; // the second output's colour table
    unsigned dacWidth_ = 6;
    uint8_t dacMask_ = 0xFF;
    uint8_t dacReadIndex_ = 0, dacWriteIndex_ = 0;
    unsigned dacReadComponent_ = 0, dacWriteComponent_ = 0;
    bool dacReading_ = false; // for the DAC state read of 0x3C7
    DacEntry dacLatch_{};

    DisplayMode mode_{};
    bool lineDoubling_ = false, pixelDoubling_ = false;
    SecondOutputMode second_{};
    std::array<uint8_t, 256> secondRegs_{}; // behind CR8E/CR8F
    uint64_t latches_ = 0;
    uint64_t framePeriod_ = 0;
    uint64_t heldPeriod_ = 0;
    uint64_t retraceStart_ = 0; // phase within the frame where retrace begins

    bool tracing_ = false;
    std::vector<TraceEntry> trace_;
    std::vector<std::string> faults_;

    Poll pollWhich_ = Poll::None;
    uint32_t pollValue_ = 0;
    uint64_t pollCount_ = 0;
    uint64_t pollLimit_ = kDefaultPollLimit;

    // Start-address latch (advanced lazily from the clock; see catchUpFrames).
    mutable uint64_t frames_ = 0;
    mutable uint64_t framesSyncedTo_ = 0;
    mutable uint32_t shownPanel_ = 0, shownOutput_ = 0;
    mutable std::vector<FrameRecord> frameLog_{FrameRecord{}};

    // Fast-forward of input status 1 polls.
    bool fastForward_ = true;
    std::function<uint64_t()> timeQueries_;
    uint64_t ffRun_ = 0;
    uint64_t ffLastTime_ = 0;
    uint64_t ffLastQueries_ = 0;
    uint8_t ffLastValue_ = 0;
    unsigned ffContinued_ = 0; // values the poll went on from, one bit each
    uint64_t skippedReads_ = 0;

    Engine engine_;
    std::unique_ptr<VideoPort> videoPort_;

    // Declared last: unmapped first on destruction, while everything they route to still lives.
    std::unique_ptr<BlockRange> blockRange_;
    std::unique_ptr<AliasRange> aliasRange_;
    platform::Bus::Mapping portMapping_, blockMapping_, aliasMapping_;
};

} // namespace hlv::chip
