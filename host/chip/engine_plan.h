// Inside the engine: the latched registers, the plan a command decodes into, and the three steps
// every command goes through at its start register: decode, bounds gate, execute.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "host/chip/engine_types.h"

namespace hlv::chip {
struct EngineCommand;
}

namespace hlv::chip::engine_detail {

// Block offsets 0x00-0xFF, one raw latch per 32-bit register.
using Registers = std::array<uint32_t, 64>;

inline uint32_t reg(const Registers& regs, uint32_t offset) {
    return regs[offset >> 2];
}

namespace gen3 {
constexpr uint32_t kFormat = 0x00;  // (0x20 | p) << 24, p = 1, 2, 3
constexpr uint32_t kCommand = 0x04; // 6 << 28 | rop << 16 | phase << 10 | flags
constexpr uint32_t kKey = 0x08;     // source key of a transparent colour copy
constexpr uint32_t kFg = 0x0C;
constexpr uint32_t kBg = 0x10;
constexpr uint32_t kPitch = 0x14; // dst << 16 | src, bytes
constexpr uint32_t kMask = 0x1C;  // written all ones by the fills; latched only
constexpr uint32_t kSrc = 0x24;
constexpr uint32_t kDst = 0x2C;  // starts the command
constexpr uint32_t kSize = 0x30; // h << 16 | w
constexpr uint32_t kLegalCommandBits = 0xF00F1CDF;
} // namespace gen3

namespace gen2 {
constexpr uint32_t kCommand = 0x04; // 7 << 28 | rop << 16 | p << 8 | flags
constexpr uint32_t kKey = 0x08;     // source key of a transparent colour copy, 16 bits swapped
constexpr uint32_t kFg = 0x0C;
constexpr uint32_t kBg = 0x10;
constexpr uint32_t kPitch = 0x14; // dst << 16 | src, bytes
constexpr uint32_t kMask = 0x1C;  // written all ones by the fills; latched only
constexpr uint32_t kPhase = 0x20; // 0-7
constexpr uint32_t kSrc = 0x24;
constexpr uint32_t kDst = 0x2C;  // starts the command
constexpr uint32_t kSize = 0x30; // h << 16 | w
constexpr uint32_t kLegalCommandBits = 0xF00FFFDF;
} // namespace gen2

namespace port {
constexpr uint32_t kCommand = 0x04; // rop << 16 | p << 8 | flags
constexpr uint32_t kFg = 0x0C;
constexpr uint32_t kBg = 0x10;
constexpr uint32_t kMask = 0x14; // 0xFFFFF or 0xFFFF as the routines write it; latched only
constexpr uint32_t kSize = 0x18; // (h - 1) << 16 | (w - 1)
constexpr uint32_t kSrcPitch = 0x1C;
constexpr uint32_t kPhase = 0x20; // 0-7
constexpr uint32_t kSrc = 0x24;
constexpr uint32_t kDstPitch = 0x28;
constexpr uint32_t kDst = 0x30; // starts the command
constexpr uint32_t kLegalCommandBits = 0x000FFF77;
} // namespace port

constexpr uint32_t startRegister(EngineGen gen) {
    return gen == EngineGen::Port ? port::kDst : gen == EngineGen::Gen2 ? gen2::kDst : gen3::kDst;
}

// ROP codes 0, 5, 10 and 15 give the same result whatever the operand.
constexpr bool ropReadsOperand(unsigned rop) {
    return rop % 5 != 0;
}

// A command, decoded: every address is the first byte of the rectangle's top-left pixel, whatever
// corner the registers named; the walk direction is kept apart.
struct Plan {
    EngineOp op = EngineOp::Fill;
    unsigned bpp = 1; // bytes per pixel
    uint32_t width = 0, height = 0;
    int64_t dst = 0;
    int64_t dstPitch = 0;
    int64_t src = 0; // video memory sources only
    int64_t srcPitch = 0;
    unsigned phase = 0;      // bit position of the first pixel in each monochrome row
    uint32_t fg = 0, bg = 0; // pixel values, little-endian in memory
    unsigned rop = 0;
    bool transparent = false;
    uint32_t key = 0; // transparent colour copy: source pixels of this value are not written
    bool rightToLeft = false, bottomToTop = false;
    uint32_t hostRowWords = 0; // host-data commands: words per row

    bool takesHostData() const { return op == EngineOp::HostCopy || op == EngineOp::HostExpand; }
    uint32_t monoRowBytes() const { return (phase + width + 7) / 8; }
};

// Decodes the latched registers into `plan` and fills the decoded fields of `record`. Returns
// the reason the command cannot run, or an empty string.
std::string decode(EngineGen gen, const Registers& regs, Plan& plan, EngineCommand& record);

// The one bounds gate: every byte the command reads from or writes to video memory must lie in
// [0, vramSize). Returns the reason it does not, or an empty string.
std::string checkExtents(const Plan& plan, size_t vramSize);

// Runs a plan that passed the gate. `host` holds a host-data command's rows (hostRowWords x 4
// bytes each); it is empty for the other commands.
void execute(const Plan& plan, std::span<uint8_t> vram, std::span<const uint8_t> host);

} // namespace hlv::chip::engine_detail
