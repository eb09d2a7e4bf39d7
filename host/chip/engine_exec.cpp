// The engine's pixel walks: one template per operation and pixel size, picked from a table.
#include <array>

#include "host/chip/engine_plan.h"

namespace hlv::chip::engine_detail {
namespace {

template <unsigned Bpp> uint32_t load(const uint8_t* p) {
    uint32_t v = p[0];
    if constexpr (Bpp > 1) v |= uint32_t(p[1]) << 8;
    if constexpr (Bpp > 2) v |= uint32_t(p[2]) << 16;
    return v;
}

template <unsigned Bpp> void store(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    if constexpr (Bpp > 1) p[1] = uint8_t(v >> 8);
    if constexpr (Bpp > 2) p[2] = uint8_t(v >> 16);
}

// Bit (2 x operand + destination) of the code is the result; bitwise, so per byte alike.
uint32_t applyRop(unsigned rop, uint32_t operand, uint32_t dst) {
    uint32_t r = 0;
    if (rop & 8) r |= operand & dst;
    if (rop & 4) r |= operand & ~dst;
    if (rop & 2) r |= ~operand & dst;
    if (rop & 1) r |= ~operand & ~dst;
    return r;
}

// Monochrome rows are most significant bit first.
bool monoBit(const uint8_t* row, uint32_t bit) {
    return (row[bit >> 3] >> (7 - (bit & 7))) & 1;
}

// Walks the rectangle in the programmed direction, one pixel at a time, reading each operand
// just before its destination is written: an overlapping copy walked the wrong way smears, as
// it would on the chip.
template <EngineOp Op, unsigned Bpp>
void run(const Plan& plan, std::span<uint8_t> vram, std::span<const uint8_t> host) {
    constexpr bool kFromHost = Op == EngineOp::HostCopy || Op == EngineOp::HostExpand;
    constexpr bool kMono =
        Op == EngineOp::Expand || Op == EngineOp::HostExpand || Op == EngineOp::Pattern;
    uint8_t* const memory = vram.data();
    const uint8_t* const source = kFromHost ? host.data() : memory;
    const int64_t srcBase = kFromHost ? 0 : plan.src;
    const int64_t srcPitch = kFromHost ? int64_t(plan.hostRowWords) * 4 : plan.srcPitch;

    for (uint32_t row = 0; row < plan.height; ++row) {
        const uint32_t y = plan.bottomToTop ? plan.height - 1 - row : row;
        uint8_t* const dstRow = memory + plan.dst + int64_t(y) * plan.dstPitch;
        const int64_t srcLine = Op == EngineOp::Pattern ? y % 8 : y;
        const uint8_t* const srcRow = source + srcBase + srcLine * srcPitch;
        for (uint32_t col = 0; col < plan.width; ++col) {
            const uint32_t x = plan.rightToLeft ? plan.width - 1 - col : col;
            uint8_t* const d = dstRow + size_t(x) * Bpp;
            uint32_t operand;
            if constexpr (Op == EngineOp::Fill) {
                operand = plan.fg;
            } else if constexpr (kMono) {
                // A pattern row is one byte, repeated every 8 pixels.
                const uint32_t bit =
                    Op == EngineOp::Pattern ? (plan.phase + x) % 8 : plan.phase + x;
                const bool set = monoBit(srcRow, bit);
                if (!set && plan.transparent) continue;
                operand = set ? plan.fg : plan.bg;
            } else {
                operand = load<Bpp>(srcRow + size_t(x) * Bpp);
                if constexpr (Op == EngineOp::Copy) {
                    if (plan.transparent && operand == plan.key) continue;
                }
            }
            store<Bpp>(d, applyRop(plan.rop, operand, load<Bpp>(d)));
        }
    }
}

using Kernel = void (*)(const Plan&, std::span<uint8_t>, std::span<const uint8_t>);

template <EngineOp Op> constexpr std::array<Kernel, 3> kernelsFor() {
    return {run<Op, 1>, run<Op, 2>, run<Op, 3>};
}

// Indexed by EngineOp, then bytes per pixel - 1.
constexpr std::array<std::array<Kernel, 3>, 6> kKernels = {
    kernelsFor<EngineOp::Fill>(),     kernelsFor<EngineOp::Copy>(),
    kernelsFor<EngineOp::Expand>(),   kernelsFor<EngineOp::Pattern>(),
    kernelsFor<EngineOp::HostCopy>(), kernelsFor<EngineOp::HostExpand>(),
};

} // namespace

void execute(const Plan& plan, std::span<uint8_t> vram, std::span<const uint8_t> host) {
    // A copy whose ROP ignores the operand reads no source (the gate checked none).
    const EngineOp op =
        plan.op == EngineOp::Copy && !ropReadsOperand(plan.rop) ? EngineOp::Fill : plan.op;
    kKernels[size_t(op)][plan.bpp - 1](plan, vram, host);
}

} // namespace hlv::chip::engine_detail
