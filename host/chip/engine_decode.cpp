// Decode of the latched registers at the start register, one function per interface generation.
#include <cstdio>

#include "host/chip/engine.h"

namespace hlv::chip {

const char* engineOpName(EngineOp op) {
    switch (op) {
    case EngineOp::Fill:
        return "fill";
    case EngineOp::Copy:
        return "copy";
    case EngineOp::Expand:
        return "expand";
    case EngineOp::Pattern:
        return "pattern";
    case EngineOp::HostCopy:
        return "host copy";
    case EngineOp::HostExpand:
        return "host expand";
    }
    return "?";
}

namespace engine_detail {
namespace {

// Text past 159 characters is cut, and snprintf still ends the string with a zero. The offset is
// printed as a block offset, so a reason can be matched with the constants in engine_plan.h.
std::string describe(const char* what, uint32_t offset, uint32_t value, const char* why) {
    char text[160];
    std::snprintf(text, sizeof text, "%s +0x%02X = 0x%08X: %s", what, offset, value, why);
    return text;
}

// 0x1234 becomes 0x3412. Bits above the low 16 are dropped, so callers need no mask of their own.
uint32_t swap16(uint32_t v) {
    return ((v >> 8) & 0xFF) | ((v & 0xFF) << 8);
}

// Colour register to pixel value. The oldest interface holds a 16-bit colour byte-swapped.
uint32_t pixelValue(EngineGen gen, unsigned bpp, uint32_t reg) {
    // The masks matter beyond tidiness: execute compares a loaded pixel, whose unused high bits
    // are zero, with the key made here, and a stray high bit would stop every match.
    switch (bpp) {
    case 1:
        return reg & 0xFF;
    case 2:
        return gen == EngineGen::Port ? swap16(reg) : reg & 0xFFFF;
    default:
        return reg & 0xFFFFFF;
    }
}

// Low byte of the Gen2 and Gen3 command word, shared by both.
std::string decodeFlags(uint32_t command, Plan& plan) {
    const bool host = command & 0x80;
    const bool mono = command & 0x40;
    const bool colour = command & 0x08;
    // Bits 4, 1 and 0 act as one switch on these generations: 0x00 walks forward, 0x13 walks
    // backward on both axes, and a value such as 0x03 is refused.
    const uint32_t backward = command & 0x13;
    plan.transparent = command & 0x04;
    if (backward != 0 && backward != 0x13)
        return describe("command", 0x04, command, "bits 4, 1 and 0 go together (backward copy)");
    if (colour && (host || mono))
        return describe("command", 0x04, command, "bit 3 (colour source) with bit 6 or 7");
    // Transparency is a monochrome source's background, or a colour copy's source key.
    if (plan.transparent && !mono && (host || colour))
        return describe("command", 0x04, command,
                        "bit 2 (transparent) needs bit 6 (mono) or a video memory colour source");
    // The host bit is tested first, so 0xC0 gives HostExpand, 0x80 HostCopy, 0x40 Expand, 0x08
    // Fill and 0x00 Copy. Colour together with host or mono has already been refused, so the order
    // hides no conflicting bits.
    plan.op = host && mono ? EngineOp::HostExpand
              : host       ? EngineOp::HostCopy
              : mono       ? EngineOp::Expand
              : colour     ? EngineOp::Fill
                           : EngineOp::Copy;
    // This needs plan.op, so it follows the choice above. On this return the direction flags are
    // still false, and decode then leaves the addresses unshifted.
    if (backward != 0 && plan.op != EngineOp::Copy)
        return describe("command", 0x04, command, "backward walk needs a video memory source");
    plan.rightToLeft = plan.bottomToTop = backward != 0;
    return {};
}

// Low byte of the oldest interface's command word.
std::string decodePortFlags(uint32_t command, Plan& plan) {
    const bool mono = command & 0x40;
    // Pattern needs bits 6 and 5 together. Bit 5 alone is refused below, while bit 6 alone means
    // Expand.
    const bool pattern = (command & 0x60) == 0x60;
    const uint32_t vertical = command & 0x11;
    plan.transparent = command & 0x04;
    // Here the two axes are independent, unlike on Gen2 and Gen3: 0x02 walks right to left from
    // the top row, 0x11 left to right from the bottom row, and 0x13 reverses both.
    plan.rightToLeft = command & 0x02;
    plan.bottomToTop = vertical == 0x11;
    if ((command & 0x20) && !mono)
        return describe("command", 0x04, command, "bit 5 (pattern) without bit 6 (mono)");
    if (vertical != 0 && vertical != 0x11)
        return describe("command", 0x04, command, "bits 4 and 0 go together (bottom to top)");
    if (plan.transparent && !mono)
        return describe("command", 0x04, command, "bit 2 (transparent) without bit 6 (mono)");
    plan.op = pattern ? EngineOp::Pattern : mono ? EngineOp::Expand : EngineOp::Copy;
    if ((plan.rightToLeft || plan.bottomToTop) && plan.op != EngineOp::Copy)
        return describe("command", 0x04, command, "walk direction needs a video memory source");
    return {};
}

// The bit position register (+0x20 on Gen2 and Port) matters to monochrome sources only; the
// other commands get 0 written there, or whatever was left.
std::string checkPhase(uint32_t value, Plan& plan) {
    // Returning early leaves plan.phase at the 0 set by decode, so a leftover register value
    // cannot fail or shift a colour command. The callers must have settled plan.op first.
    if (plan.op != EngineOp::Expand && plan.op != EngineOp::HostExpand &&
        plan.op != EngineOp::Pattern)
        return {};
    if (value > 7) return describe("bit position", gen2::kPhase, value, "must be 0-7");
    plan.phase = value;
    return {};
}

// Gen2 and Gen3 hold plain sizes, so a zero half means an empty rectangle and is refused. Later
// arithmetic uses height - 1 and width - 1, which rely on both being at least 1. Port stores sizes
// minus one and does not need this check.
std::string checkSize(uint32_t size) {
    if ((size & 0xFFFF) == 0 || (size >> 16) == 0)
        return describe("size", gen3::kSize, size, "width and height must be non-zero");
    return {};
}

// The raw values go into the record before the first check, so a refused command still reports
// what was latched. The phase comes from command bits 12-10 and cannot exceed 7, hence no
// checkPhase call.
std::string decodeGen3(const Registers& regs, Plan& plan, EngineCommand& record) {
    const uint32_t command = reg(regs, gen3::kCommand);
    const uint32_t format = reg(regs, gen3::kFormat);
    record.format = format;
    record.pitch = reg(regs, gen3::kPitch);
    record.size = reg(regs, gen3::kSize);
    record.phase = (command >> 10) & 7;
    if (command >> 28 != 6)
        return describe("command", gen3::kCommand, command, "bits 31-28 must be 6");
    if (command & ~gen3::kLegalCommandBits)
        return describe("command", gen3::kCommand, command, "reserved bits set");
    const uint32_t p = format >> 24;
    if ((format & 0x00FFFFFF) != 0 || p < 0x21 || p > 0x23)
        return describe("pixel format", gen3::kFormat, format, "must be (0x20 | 1-3) << 24");
    // A format of 0x22000000 gives p = 0x22 and 2 bytes per pixel. The range check above keeps the
    // result in 1-3, which execute relies on when it indexes its kernel table with bpp - 1.
    plan.bpp = p & 3;
    plan.phase = record.phase;
    plan.width = record.size & 0xFFFF;
    plan.height = record.size >> 16;
    // One register carries both pitches: 0x0A000500 means 2560 bytes for the destination and 1280
    // for the source.
    plan.dstPitch = record.pitch >> 16;
    plan.srcPitch = record.pitch & 0xFFFF;
    if (std::string fault = checkSize(record.size); !fault.empty()) return fault;
    return decodeFlags(command, plan);
}

std::string decodeGen2(const Registers& regs, Plan& plan, EngineCommand& record) {
    const uint32_t command = reg(regs, gen2::kCommand);
    record.format = (command >> 8) & 0xFF;
    record.pitch = reg(regs, gen2::kPitch);
    record.size = reg(regs, gen2::kSize);
    record.phase = reg(regs, gen2::kPhase);
    if (command >> 28 != 7)
        return describe("command", gen2::kCommand, command, "bits 31-28 must be 7");
    if (command & ~gen2::kLegalCommandBits)
        return describe("command", gen2::kCommand, command, "reserved bits set");
    // Three bytes per pixel is refused on this generation, although Port and Gen3 accept it.
    if (record.format != 1 && record.format != 2)
        return describe("command", gen2::kCommand, command,
                        "pixel format (bits 15-8) must be 1 or 2");
    plan.bpp = record.format;
    plan.width = record.size & 0xFFFF;
    plan.height = record.size >> 16;
    plan.dstPitch = record.pitch >> 16;
    plan.srcPitch = record.pitch & 0xFFFF;
    if (std::string fault = checkSize(record.size); !fault.empty()) return fault;
    // The flags go before the phase because checkPhase looks at plan.op, which decodeFlags sets.
    if (std::string fault = decodeFlags(command, plan); !fault.empty()) return fault;
    return checkPhase(record.phase, plan);
}

std::string decodePort(const Registers& regs, Plan& plan, EngineCommand& record) {
    const uint32_t command = reg(regs, port::kCommand);
    const uint32_t srcPitch = reg(regs, port::kSrcPitch);
    const uint32_t dstPitch = reg(regs, port::kDstPitch);
    record.format = (command >> 8) & 0xFF;
    // The two pitch registers are packed into the layout the other generations use. Bits above the
    // low 16 of either pitch are lost in this field, while the plan below keeps the full values.
    record.pitch = dstPitch << 16 | (srcPitch & 0xFFFF);
    record.size = reg(regs, port::kSize);
    record.phase = reg(regs, port::kPhase);
    // There is no generation number in the top bits here: bits 31-20 must be zero. Bits 7 and 3,
    // which select host data and colour source on the later interfaces, are refused as well.
    if (command & ~port::kLegalCommandBits)
        return describe("command", port::kCommand, command, "reserved bits set");
    if (record.format < 1 || record.format > 3)
        return describe("command", port::kCommand, command, "pixel format (bits 15-8) must be 1-3");
    plan.bpp = record.format;
    // Sizes are stored minus one, so 0x0007000F is 16 by 8 and 0 is a single pixel. The largest
    // half, 0xFFFF, gives 65536, which still fits the 32-bit fields.
    plan.width = (record.size & 0xFFFF) + 1;
    plan.height = (record.size >> 16) + 1;
    plan.dstPitch = dstPitch;
    plan.srcPitch = srcPitch;
    if (std::string fault = decodePortFlags(command, plan); !fault.empty()) return fault;
    return checkPhase(record.phase, plan);
}

// Turns the corner address the registers name into the rectangle's top-left first byte.
int64_t topLeft(int64_t address, const Plan& plan, int64_t pitch, int64_t lastByte) {
    // With 10 pixels of 3 bytes on Gen3, the corner 1029 is the last byte of the last pixel: 1029
    // - (2 + 27) = 1000. A bottom-up walk of 4 rows at pitch 100 takes off another 300. The result
    // may go negative, which the signed type keeps visible for checkExtents to refuse.
    if (plan.rightToLeft) address -= lastByte + int64_t(plan.width - 1) * plan.bpp;
    if (plan.bottomToTop) address -= int64_t(plan.height - 1) * pitch;
    return address;
}

} // namespace

// A fault does not end the function early. The remaining steps run on whatever was decoded, so the
// record is filled for refused commands too, and the caller has to look at the returned string
// before using the plan.
std::string decode(EngineGen gen, const Registers& regs, Plan& plan, EngineCommand& record) {
    // The defaults matter after an early fault: the op stays Fill and bpp stays 1, so the shared
    // steps below work on defined values.
    plan = Plan{};
    // Command, colours and source sit at the same offsets in every generation.
    static_assert(gen2::kCommand == gen3::kCommand && port::kCommand == gen3::kCommand);
    static_assert(gen2::kFg == gen3::kFg && port::kFg == gen3::kFg);
    static_assert(gen2::kBg == gen3::kBg && port::kBg == gen3::kBg);
    static_assert(gen2::kSrc == gen3::kSrc && port::kSrc == gen3::kSrc);
    // Kept in locals and not read back from the record: a load of two fields just stored one by
    // one cannot take them from the pending stores, and waits for them.
    const uint32_t command = reg(regs, gen3::kCommand);
    const uint32_t src = reg(regs, gen3::kSrc);
    // The destination differs by generation: +0x2C on Gen2 and Gen3, +0x30 on Port. On the first
    // two +0x30 is the size register, so a shared offset would be wrong.
    const uint32_t dst = reg(regs, startRegister(gen));
    const uint32_t fg = reg(regs, gen3::kFg);
    const uint32_t bg = reg(regs, gen3::kBg);
    record.command = command;
    record.src = src;
    record.dst = dst;
    record.fg = fg;
    record.bg = bg;

    std::string fault = gen == EngineGen::Gen3   ? decodeGen3(regs, plan, record)
                        : gen == EngineGen::Gen2 ? decodeGen2(regs, plan, record)
                                                 : decodePort(regs, plan, record);

    // All three command layouts keep the ROP in bits 19-16. Code 12, for example, writes the
    // operand unchanged, and code 10 leaves the destination as it is.
    plan.rop = (command >> 16) & 0xF;
    plan.fg = pixelValue(gen, plan.bpp, fg);
    plan.bg = pixelValue(gen, plan.bpp, bg);
    if (plan.op == EngineOp::Copy && plan.transparent) {
        // Gen2 holds a 16-bit key with its bytes swapped; Gen3 as the pixel is in memory.
        const uint32_t key = reg(regs, gen3::kKey);
        plan.key = gen == EngineGen::Gen2 && plan.bpp == 2 ? swap16(key) : pixelValue(gen, plan.bpp, key);
        record.key = key;
    }
    // Gen3 backward addresses at 3 bytes per pixel name the pixel's last byte.
    const int64_t lastByte = gen == EngineGen::Gen3 && plan.bpp == 3 ? 2 : 0;
    // Both corners are moved only now, because topLeft needs the direction, size and pixel size
    // from the generation's decoder. The record keeps the addresses as they were latched.
    plan.dst = topLeft(dst, plan, plan.dstPitch, lastByte);
    plan.src = topLeft(src, plan, plan.srcPitch, lastByte);
    // Host rows are padded to whole 32-bit words: 5 pixels of 3 bytes are 15 bytes, so 4 words. A
    // monochrome row of 30 pixels at phase 3 covers 5 bytes, so 2 words.
    if (plan.op == EngineOp::HostCopy)
        plan.hostRowWords = (plan.width * plan.bpp + 3) / 4;
    else if (plan.op == EngineOp::HostExpand)
        plan.hostRowWords = (plan.monoRowBytes() + 3) / 4;

    record.op = plan.op;
    record.bytesPerPixel = plan.bpp;
    record.width = plan.width;
    record.height = plan.height;
    record.srcPitch = uint32_t(plan.srcPitch);
    record.dstPitch = uint32_t(plan.dstPitch);
    record.rop = plan.rop;
    record.transparent = plan.transparent;
    record.rightToLeft = plan.rightToLeft;
    record.bottomToTop = plan.bottomToTop;
    // Zero for commands without host data, since hostRowWords keeps its default.
    record.hostWords = plan.hostRowWords * plan.height;
    return fault;
}

std::string checkExtents(const Plan& plan, size_t vramSize) {
    struct Extent {
        const char* name;
        int64_t first, pitch, rows, rowBytes;
    };
    // Two slots are enough: the destination, plus at most one source chosen by the op.
    Extent extents[2];
    int count = 0;
    const int64_t rowBytes = int64_t(plan.width) * plan.bpp;
    extents[count++] = {"destination", plan.dst, plan.dstPitch, plan.height, rowBytes};
    switch (plan.op) {
    case EngineOp::Copy:
        // This test must agree with execute, which runs such a copy as a Fill. If one side changed
        // alone, a source could be read unchecked or a harmless address refused.
        if (ropReadsOperand(plan.rop))
            extents[count++] = {"source", plan.src, plan.srcPitch, plan.height, rowBytes};
        break;
    case EngineOp::Expand:
        extents[count++] = {"source", plan.src, plan.srcPitch, plan.height, plan.monoRowBytes()};
        break;
    case EngineOp::Pattern:
        // The walk takes row y % 8 and wraps within one byte, so a height of 3 reads 3 rows and a
        // height of 20 reads 8.
        extents[count++] = {"pattern", plan.src, plan.srcPitch, plan.height < 8 ? plan.height : 8,
                            1};
        break;
    case EngineOp::Fill:
    case EngineOp::HostCopy:
    case EngineOp::HostExpand:
        break;
    }
    for (int i = 0; i < count; ++i) {
        const Extent& e = extents[i];
        // Pitches are unsigned, so the first byte is the lowest and the last row's end the highest.
        const int64_t end = e.first + (e.rows - 1) * e.pitch + e.rowBytes;
        // The end is exclusive, so a rectangle may finish exactly at vramSize: 4 rows of 40 bytes
        // at pitch 100 from 0 end at 340 and fit in 340 bytes. The destination is tested first,
        // and the first failure is the one reported.
        if (e.first < 0 || end > int64_t(vramSize)) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "%s %lld..%lld (%lld rows of %lld bytes, pitch %lld) outside video "
                          "memory of %zu bytes",
                          e.name, static_cast<long long>(e.first), static_cast<long long>(end),
                          static_cast<long long>(e.rows), static_cast<long long>(e.rowBytes),
                          static_cast<long long>(e.pitch), vramSize);
            return text;
        }
    }
    return {};
}

} // namespace engine_detail
} // namespace hlv::chip
