// The 2D engine of the chip model: executes what the driver writes into the engine registers of
// the memory-mapped block and the host data window, directly into video memory.
//
// The chip core owns the register block and forwards to this class:
//   - stores to block offsets 0x00-0xFF            -> write()
//   - byte loads of block offset 0x00              -> readStatus()
//   - stores to the host data window (+0x100000)   -> hostData()
//   - reads of GR40 (oldest interface only)        -> readGR40()
//
// Registers are latched raw; the store to the start register decodes them once into a plan
// (engine_plan.h), checks the whole source and destination extents against video memory, and runs
// the command at once. Busy is a status phase only: the pixels are already there when the driver
// starts polling.
//
// Register maps (offsets from the block; every register is 32 bits wide):
//
//   offset  Gen3 (CHIP_D and later)     Gen2 (CHIP_B, CHIP_C)       Port (oldest interface)
//   +0x00   pixel format (0x20|p)<<24   -                           -
//   +0x04   command, bits 31-28 = 6     command, bits 31-28 = 7     command, bits 31-20 = 0
//   +0x08   source key                  source key                  -
//   +0x0C   foreground colour           foreground colour           foreground colour
//   +0x10   background colour           background colour           background colour
//   +0x14   dst pitch<<16 | src pitch   dst pitch<<16 | src pitch   latched only
//   +0x18   -                           -                           (h-1)<<16 | (w-1)
//   +0x1C   latched only                latched only                source pitch
//   +0x20   -                           mono bit position 0-7       mono bit position 0-7
//   +0x24   source address              source address              source address
//   +0x28   -                           -                           destination pitch
//   +0x2C   destination, starts         destination, starts         -
//   +0x30   h<<16 | w                   h<<16 | w                   destination, starts
//
// Command bits, Gen3 and Gen2: 19-16 ROP code; Gen3 12-10 mono bit position; Gen2 15-8 p (1 or
// 2); 7 host data; 6 monochrome; 4+1+0 together backward (addresses at the bottom-right pixel;
// Gen3 at p = 3 at that pixel's last byte); 3 foreground colour; 2 transparent: with a
// monochrome source the 0 bits leave the destination alone, with a colour source in video
// memory (a source-keyed copy) the source pixels equal to the key at +0x08 do. The key register
// holds the pixel value in its low p bytes, except that Gen2 keeps a 16-bit key with its two
// bytes swapped (the first byte in memory in bits 8-15); the ROP applies to the pixels written.
// Command bits, Port: 19-16 ROP code; 15-8 p (1-3); 0x40 monochrome; 0x60 8x8 monochrome pattern
// (row y at source + (y mod 8) x source pitch); 0x04 transparent; 0x02 right to left (addresses of
// the rightmost pixel); 0x11 bottom to top (addresses of the bottom line).
// Any other bit set, or a combination the interface does not give (direction with a non-copy
// source, transparency without a monochrome source, a partial direction triple), is a fault.
//
// ROP code: bit (2 x operand + destination) of the code is the result, bitwise over each byte.
// ROP codes 0, 5, 10 and 15 ignore the operand: such a copy reads no source (its source address is
// stale on the CHIP_B/CHIP_C fills that use them) and the bounds gate does not check one.
//
// Colour registers, per pixel size: p = 1 the low byte; p = 2 the low 16 bits (Port: byte-swapped,
// the colour's high byte in bits 0-7); p = 3 the low 24 bits.
//
// Status byte (readStatus, and readGR40 with the same state):
//   0x00  idle
//   0x05  busy (bits 0 and 2) for setBusyReads() reads after each command completes
//   0x04  a host-data command is being taken (bit 2 only) for the same number of reads
//   0x01  a host-data command waits for its data (bit 0 only): the driver spins for it
// A host-data command takes rows x ceil(row bytes / 4) words, each row starting in a new word,
// first byte in bits 0-7; monochrome rows are ceil((bit position + width) / 8) bytes. The data is
// buffered and drawn when the last word arrives, so a command that never gets all its data leaves
// no trace.
//
// Faults (reported through the FaultSink; the model carries on):
//   - a command whose decode or bounds gate fails: dropped, recorded with rejected = true;
//   - host data with no command waiting for it, or before the engine took the command;
//   - a register store while a host-data command still waits for data (a start abandons it);
//   - a register store while the engine reports busy (the driver did not wait for idle);
//   - a store that is not 1, 2 or 4 aligned bytes inside the block, or a partial start store.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/chip/engine_plan.h" // EngineGen, EngineOp and the decoded plan

namespace hlv::chip {

// One executed (or rejected) engine command, decoded, for tests that look at the register level.
struct EngineCommand {
    uint32_t command = 0; // command word as written
    uint32_t format = 0;  // pixel format register (Gen3), or the format taken from the command
    uint32_t src = 0;     // source address
    uint32_t dst = 0;     // destination address
    uint32_t size = 0;    // size register as written
    uint32_t pitch = 0;   // pitch register as written (Port: dst pitch << 16 | src pitch low 16)
    uint32_t phase = 0;   // monochrome bit position
    uint32_t fg = 0, bg = 0;
    uint32_t key = 0; // +0x08 as written, for a transparent colour copy
    bool rejected = false;

    // Decoded (valid where rejected is false; best effort otherwise).
    uint64_t sequence = 0; // 1 for the first command the engine saw, counting rejected ones
    EngineOp op = EngineOp::Fill;
    unsigned bytesPerPixel = 0;
    uint32_t width = 0, height = 0; // in pixels of bytesPerPixel
    uint32_t srcPitch = 0, dstPitch = 0;
    unsigned rop = 0;
    bool transparent = false;
    bool rightToLeft = false, bottomToTop = false;
    uint32_t hostWords = 0; // words the command takes through the host data window
    std::string fault;      // why it was rejected
};

class Engine {
  public:
    using FaultSink = std::function<void(const std::string&)>;

    static constexpr uint8_t kStatusIdle = 0x00;
    static constexpr uint8_t kStatusBusy = 0x05;
    static constexpr uint8_t kStatusTaking = 0x04;
    static constexpr uint8_t kStatusWaitingData = 0x01;

    Engine(EngineGen gen, std::span<uint8_t> vram, FaultSink fault);

    EngineGen generation() const { return gen_; }

    void write(uint32_t offset, uint32_t value, unsigned bytes) {
        const bool starts = (offset & ~3u) == engine_detail::startRegister(gen_);
        // One test for the usual store: aligned 1, 2 or 4 bytes inside the registers, a whole
        // start store, no host data owed, the engine idle. Anything else is checked (and
        // reported) aside.
        const bool plain = (bytes == 4 || ((bytes == 1 || bytes == 2) && !starts)) &&
                           offset < 0x100 && (offset & (bytes - 1)) == 0 && !host_ &&
                           busyLeft_ == 0;
        if (!plain) [[unlikely]]
            return checkedWrite(offset, value, bytes, starts);
        latch(offset, value, bytes);
        if (starts) start();
    }
    uint8_t readStatus();
    uint8_t readGR40();
    void hostData(uint32_t value);

    // Status reads that report busy after each command (0: idle at once).
    void setBusyReads(unsigned n) { busyReads_ = n; }

    // The most recent commands, oldest first: at least the last kCommandHistory of them (all of
    // them since the last clearCommands() while there are fewer). A long run keeps its memory
    // flat; the counters below cover every command.
    static constexpr size_t kCommandHistory = 4096;
    const std::vector<EngineCommand>& commands() const { return commands_; }
    void clearCommands() { commands_.clear(); }
    // Commands seen since power-up (each one's sequence), and how many of them were rejected.
    uint64_t commandCount() const { return commandCount_; }
    uint64_t rejectedCount() const { return rejectedCount_; }

    // The latched value of the 32-bit register holding block offset `offset` (0x00-0xFF).
    uint32_t latched(uint32_t offset) const { return regs_[(offset & 0xFC) >> 2]; }
    // Words a waiting host-data command still needs (0 when none waits).
    uint32_t hostWordsOwed() const;
    uint64_t faultCount() const { return faultCount_; }

  private:
    struct HostTransfer {
        engine_detail::Plan plan;
        uint64_t sequence = 0;
        uint32_t words = 0;
        unsigned takingReads = 0;
        std::vector<uint8_t> data;
    };

    uint8_t status();
    // A register store that is not the usual one: checked, reported, and latched if it can be.
    [[gnu::noinline]] void checkedWrite(uint32_t offset, uint32_t value, unsigned bytes,
                                        bool starts);
    void latch(uint32_t offset, uint32_t value, unsigned bytes) {
        if (bytes == 4) {
            regs_[offset >> 2] = value;
            return;
        }
        const unsigned shift = (offset & 3) * 8;
        const uint32_t mask = bytes == 4 ? ~0u : ((1u << (bytes * 8)) - 1) << shift;
        uint32_t& reg = regs_[offset >> 2];
        reg = (reg & ~mask) | ((value << shift) & mask);
    }
    void start();
    void abandonHostTransfer(const std::string& why);
    void report(const std::string& message);
    EngineCommand* findRecord(uint64_t sequence);
    EngineCommand& newRecord();

    EngineGen gen_;
    std::span<uint8_t> vram_;
    FaultSink fault_;
    unsigned busyReads_ = 0;
    unsigned busyLeft_ = 0;
    engine_detail::Registers regs_{};
    std::optional<HostTransfer> host_;
    std::vector<EngineCommand> commands_;
    uint64_t commandCount_ = 0;
    uint64_t rejectedCount_ = 0;
    uint64_t faultCount_ = 0;
};

} // namespace hlv::chip
