// Test rig for the engine: video memory with fences, the register sequences the driver's routines
// write for each interface generation, and a small independent reference for the pixels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/chip/engine.h"
#include "tests/common/fenced_bitmap.h"

namespace hlv::chip::test {

constexpr size_t kVram = 64 * 1024;
constexpr uint32_t kScratch = kVram - 2048; // where the routines put data for the engine
constexpr uint32_t kPitch = 384;            // surface stride: 384, 192 or 128 pixels
constexpr uint32_t kLines = 120;
constexpr size_t kFence = 256;
constexpr uint8_t kFenceByte = 0xA5;

struct Rect {
    uint32_t x, y, w, h;
};

inline const char* genName(EngineGen gen) {
    return gen == EngineGen::Port ? "Port" : gen == EngineGen::Gen2 ? "Gen2" : "Gen3";
}

// Pixel sizes each generation's command format can name (Gen2 draws 24-bit pixels as bytes).
inline std::vector<unsigned> pixelSizes(EngineGen gen) {
    if (gen == EngineGen::Gen2) return {1, 2};
    return {1, 2, 3};
}

constexpr EngineGen kGens[] = {EngineGen::Port, EngineGen::Gen2, EngineGen::Gen3};

using hlvcommon::biasedByte;

inline uint32_t pixelMask(unsigned bpp) {
    return bpp == 1 ? 0xFF : bpp == 2 ? 0xFFFF : 0xFFFFFF;
}

inline uint32_t randomPixel(std::mt19937& rng, unsigned bpp) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bpp; ++i)
        v |= uint32_t(biasedByte(rng)) << (8 * i);
    return v;
}

inline uint32_t pick(std::mt19937& rng, uint32_t lo, uint32_t hi) { // inclusive
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
}

inline Rect randomRect(std::mt19937& rng, unsigned bpp, uint32_t maxW = 40, uint32_t maxH = 12) {
    const uint32_t cols = kPitch / bpp;
    Rect r;
    r.w = pick(rng, 1, maxW);
    r.h = pick(rng, 1, maxH);
    r.x = pick(rng, 0, cols - r.w);
    r.y = pick(rng, 0, kLines - r.h);
    return r;
}

// The reference: an image of the surface and the ROP code applied bit by bit.
inline uint8_t refRopByte(unsigned code, uint8_t operand, uint8_t dst) {
    uint8_t out = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const unsigned o = (operand >> bit) & 1, d = (dst >> bit) & 1;
        out |= uint8_t(((code >> (o * 2 + d)) & 1) << bit);
    }
    return out;
}

struct Image {
    std::vector<uint8_t> bytes;
    unsigned bpp = 1;

    uint32_t get(uint32_t x, uint32_t y) const {
        uint32_t v = 0;
        for (unsigned i = 0; i < bpp; ++i)
            v |= uint32_t(bytes[y * kPitch + x * bpp + i]) << (8 * i);
        return v;
    }
    void put(uint32_t x, uint32_t y, uint32_t v) {
        for (unsigned i = 0; i < bpp; ++i)
            bytes[y * kPitch + x * bpp + i] = uint8_t(v >> (8 * i));
    }
    void rop(uint32_t x, uint32_t y, unsigned code, uint32_t operand) {
        for (unsigned i = 0; i < bpp; ++i) {
            uint8_t& d = bytes[y * kPitch + x * bpp + i];
            d = refRopByte(code, uint8_t(operand >> (8 * i)), d);
        }
    }
};

// Monochrome rows as the routines hand them over: `rowBytes` bytes each, first pixel at bit
// (7 - phase) of the first byte.
struct MonoRows {
    unsigned phase = 0;
    uint32_t width = 0, rowBytes = 0;
    std::vector<uint8_t> bytes;

    bool bit(uint32_t x, uint32_t y) const {
        const uint32_t b = phase + x;
        return (bytes[y * rowBytes + b / 8] >> (7 - b % 8)) & 1;
    }
};

inline MonoRows randomMono(std::mt19937& rng, unsigned phase, uint32_t w, uint32_t h) {
    MonoRows m;
    m.phase = phase;
    m.width = w;
    m.rowBytes = (phase + w + 7) / 8;
    m.bytes.resize(m.rowBytes * h);
    for (auto& b : m.bytes)
        b = uint8_t(rng());
    return m;
}

class Rig {
  public:
    explicit Rig(EngineGen g, unsigned busyReads = 0)
        : gen(g), buffer_(kVram + 2 * kFence, kFenceByte),
          vram(std::span<uint8_t>(buffer_).subspan(kFence, kVram)),
          engine(g, vram, [this](const std::string& m) { faults.push_back(m); }) {
        engine.setBusyReads(busyReads);
        std::fill(vram.begin(), vram.end(), 0);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    ~Rig() {
        for (size_t i = 0; i < kFence; ++i) {
            EXPECT_EQ(buffer_[i], kFenceByte) << "fence below video memory hit at " << i;
            EXPECT_EQ(buffer_[kFence + kVram + i], kFenceByte) << "fence above hit at " << i;
        }
    }

    EngineGen gen;

  private:
    std::vector<uint8_t> buffer_;

  public:
    std::span<uint8_t> vram;
    std::vector<std::string> faults;
    Engine engine;

    void fillRandom(std::mt19937& rng) {
        for (auto& b : vram)
            b = biasedByte(rng);
    }
    Image image(unsigned bpp) const { return Image{{vram.begin(), vram.end()}, bpp}; }
    std::vector<uint8_t> snapshot() const { return {vram.begin(), vram.end()}; }

    static uint32_t offset(uint32_t x, uint32_t y, unsigned bpp) { return y * kPitch + x * bpp; }
    void w(uint32_t reg, uint32_t value) { engine.write(reg, value, 4); }

    uint8_t status() { return gen == EngineGen::Port ? engine.readGR40() : engine.readStatus(); }
    // The driver's idle wait, bounded so a model that never goes idle fails instead of hanging.
    void waitIdle() {
        for (int i = 0; i < 10000; ++i)
            if ((status() & 0x05) == 0) return;
        ADD_FAILURE() << "engine never went idle";
    }
    void waitTaken() {
        for (int i = 0; i < 10000; ++i)
            if (status() & 0x01) return;
        ADD_FAILURE() << "engine never took the host-data command";
    }

    // --- colour register values as the routines write them -----------------------------------
    uint32_t fillColour(unsigned bpp, uint32_t c) const {
        if (gen == EngineGen::Port) return bpp == 1 ? (c & 0xFF) * 0x0101u : bpp == 2 ? swap(c) : c;
        return bpp == 1 ? (c & 0xFF) * 0x01010101u : bpp == 2 ? (c & 0xFFFF) * 0x00010001u : c;
    }
    uint32_t expandColour(unsigned bpp, uint32_t c) const {
        if (gen == EngineGen::Port)
            return bpp == 1 ? (c & 0xFF) * 0x0101u : bpp == 2 ? swap(c) * 0x00010001u : c;
        if (gen == EngineGen::Gen2) return fillColour(bpp, c);
        return bpp == 1   ? (c & 0xFF) * 0x010101u
               : bpp == 2 ? ((c & 0xFFFF) * 0x00010001u) & 0x00FFFFFF
                          : c & 0xFFFFFF;
    }
    static uint32_t swap(uint32_t c) { return ((c >> 8) & 0xFF) | ((c & 0xFF) << 8); }
    static uint32_t format3(unsigned bpp) { return (0x20u | bpp) << 24; }

    // --- commands, in each generation's register order ----------------------------------------

    // Solid fill of r. bpp 1 with x and widths in bytes is the byte format of 24-bit modes.
    void fill(unsigned bpp, unsigned rop, uint32_t colour, Rect r) {
        waitIdle();
        const uint32_t size = r.h << 16 | r.w;
        const uint32_t dst = offset(r.x, r.y, bpp);
        switch (gen) {
        case EngineGen::Gen3:
            w(0x00, format3(bpp));
            w(0x04, 0x60000008 | rop << 16);
            w(0x14, kPitch << 16);
            w(0x1C, 0xFFFFFFFF);
            w(0x0C, fillColour(bpp, colour));
            w(0x30, size);
            w(0x2C, dst);
            break;
        case EngineGen::Gen2:
            // The ROPs that ignore the colour go out as copies with a stale source address.
            w(0x24, 0xFFFFFFF0);
            w(0x04, 0x70000000 | rop << 16 | bpp << 8 | (rop % 5 ? 0x08 : 0));
            w(0x14, kPitch << 16);
            w(0x1C, 0xFFFFFFFF);
            w(0x0C, fillColour(bpp, colour));
            w(0x30, size);
            w(0x2C, dst);
            break;
        case EngineGen::Port:
            // The all-ones 8x8 pattern in the scratch area, expanded with the foreground.
            for (int i = 0; i < 8; ++i)
                vram[kScratch + i] = 0xFF;
            w(0x04, rop << 16 | bpp << 8 | 0x60);
            w(0x28, kPitch);
            w(0x1C, 1);
            w(0x24, kScratch);
            w(0x20, 0);
            w(0x0C, fillColour(bpp, colour));
            w(0x18, (r.h - 1) << 16 | (r.w - 1));
            w(0x30, dst);
            break;
        }
    }

    // Copy of the rectangle at (sx, sy) to r, walking right to left and/or bottom to top as
    // asked; the addresses name the corner the walk starts from. Gen2 and Gen3 walk both ways
    // backward or neither.
    void copy(unsigned bpp, unsigned rop, uint32_t sx, uint32_t sy, Rect r, bool rightToLeft,
              bool bottomToTop) {
        waitIdle();
        auto corner = [&](uint32_t x, uint32_t y) {
            const uint32_t cx = rightToLeft ? x + r.w - 1 : x;
            const uint32_t cy = bottomToTop ? y + r.h - 1 : y;
            // Gen3 names a 3-byte pixel's last byte when walking backward.
            const uint32_t last = gen == EngineGen::Gen3 && bpp == 3 && rightToLeft ? 2 : 0;
            return offset(cx, cy, bpp) + last;
        };
        switch (gen) {
        case EngineGen::Gen3:
        case EngineGen::Gen2: {
            EXPECT_EQ(rightToLeft, bottomToTop) << "these interfaces walk both ways or neither";
            const uint32_t back = rightToLeft ? 0x13 : 0;
            w(0x14, kPitch * 0x00010001u);
            if (gen == EngineGen::Gen3) {
                w(0x00, format3(bpp));
                w(0x04, 0x60000000 | rop << 16 | back);
            } else {
                w(0x20, 0);
                w(0x04, 0x70000000 | rop << 16 | bpp << 8 | back);
            }
            w(0x30, r.h << 16 | r.w);
            w(0x24, corner(sx, sy));
            w(0x2C, corner(r.x, r.y));
            break;
        }
        case EngineGen::Port:
            w(0x28, kPitch);
            w(0x1C, kPitch);
            w(0x20, 0);
            w(0x14, 0xFFFFF);
            w(0x04, rop << 16 | bpp << 8 | (rightToLeft ? 0x02 : 0) | (bottomToTop ? 0x11 : 0));
            w(0x18, (r.h - 1) << 16 | (r.w - 1));
            w(0x24, corner(sx, sy));
            w(0x30, corner(r.x, r.y));
            break;
        }
    }

    // The walk the routines choose for a copy to r from (sx, sy).
    void copyAsDriver(unsigned bpp, unsigned rop, uint32_t sx, uint32_t sy, Rect r) {
        const bool below = r.y > sy, right = r.x > sx;
        if (gen == EngineGen::Port) {
            copy(bpp, rop, sx, sy, r, right, below);
        } else {
            const bool backward = below || (r.y == sy && right);
            copy(bpp, rop, sx, sy, r, backward, backward);
        }
    }

    // Colour expansion of `mono` onto r, from rows packed in the scratch area or through the
    // host data window. `padding` fills the unused bytes of each row's last host word.
    void expand(bool fromHost, unsigned bpp, unsigned rop, bool transparent, uint32_t fg,
                uint32_t bg, Rect r, const MonoRows& mono, std::mt19937& padding) {
        waitIdle();
        const uint32_t b = mono.rowBytes;
        if (!fromHost) std::copy(mono.bytes.begin(), mono.bytes.end(), vram.begin() + kScratch);
        const uint32_t flags = (fromHost ? 0x80 : 0) | 0x40 | (transparent ? 0x04 : 0);
        switch (gen) {
        case EngineGen::Gen3:
            w(0x00, format3(bpp));
            w(0x0C, expandColour(bpp, fg));
            w(0x10, expandColour(bpp, bg));
            w(0x04, 0x60000000 | rop << 16 | mono.phase << 10 | flags);
            w(0x14, (kPitch << 16) + (fromHost ? 0 : b));
            w(0x30, r.h << 16 | r.w);
            w(0x24, fromHost ? 0 : kScratch);
            w(0x2C, offset(r.x, r.y, bpp));
            break;
        case EngineGen::Gen2:
            w(0x0C, expandColour(bpp, fg));
            w(0x10, expandColour(bpp, bg));
            w(0x14, kPitch << 16 | (fromHost ? 0 : b));
            w(0x20, mono.phase);
            w(0x30, r.h << 16 | r.w);
            w(0x24, fromHost ? 0 : kScratch);
            w(0x04, 0x70000000 | rop << 16 | bpp << 8 | flags);
            w(0x2C, offset(r.x, r.y, bpp));
            break;
        case EngineGen::Port:
            EXPECT_FALSE(fromHost) << "the oldest interface has no host data";
            w(0x1C, b);
            w(0x28, kPitch);
            w(0x14, 0xFFFF);
            w(0x04, rop << 16 | bpp << 8 | flags);
            w(0x0C, expandColour(bpp, fg));
            w(0x10, expandColour(bpp, bg));
            w(0x18, (r.h - 1) << 16 | (r.w - 1));
            w(0x20, mono.phase);
            w(0x24, kScratch);
            w(0x30, offset(r.x, r.y, bpp));
            break;
        }
        if (fromHost) sendRows(mono.bytes, b, r.h, padding);
    }

    // Host-to-screen copy of `pixels` (r.w x bpp bytes per row, rows packed) onto r.
    void hostCopy(unsigned bpp, unsigned rop, Rect r, const std::vector<uint8_t>& pixels,
                  std::mt19937& padding) {
        waitIdle();
        const uint32_t n = r.w * bpp;
        if (gen == EngineGen::Gen3) {
            w(0x14, (kPitch << 16) | ((n + 3) & ~3u));
            w(0x24, 0);
            w(0x00, format3(bpp));
            w(0x04, 0x60000080 | rop << 16);
        } else {
            w(0x14, kPitch << 16);
            w(0x20, 0);
            w(0x24, 0);
            w(0x04, 0x70000080 | rop << 16 | bpp << 8);
        }
        w(0x30, r.h << 16 | r.w);
        w(0x2C, offset(r.x, r.y, bpp));
        sendRows(pixels, n, r.h, padding);
    }

    // Rows through the host data window: each row starts a new word, first byte in bits 0-7,
    // the last word's unused bytes hold whatever `padding` gives.
    void sendRows(const std::vector<uint8_t>& rows, uint32_t rowBytes, uint32_t h,
                  std::mt19937& padding) {
        waitTaken();
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t i = 0; i < rowBytes; i += 4) {
                uint32_t word = 0;
                for (uint32_t k = 0; k < 4; ++k) {
                    const uint8_t byte =
                        i + k < rowBytes ? rows[y * rowBytes + i + k] : uint8_t(padding());
                    word |= uint32_t(byte) << (8 * k);
                }
                engine.hostData(word);
            }
        }
    }

    // 8x8 pattern fill of the oldest interface with a pattern of the caller's.
    void pattern(unsigned bpp, unsigned rop, bool transparent, uint32_t fg, uint32_t bg,
                 unsigned phase, const uint8_t (&pat)[8], Rect r) {
        waitIdle();
        for (int i = 0; i < 8; ++i)
            vram[kScratch + i] = pat[i];
        w(0x04, rop << 16 | bpp << 8 | 0x60 | (transparent ? 0x04 : 0));
        w(0x28, kPitch);
        w(0x1C, 1);
        w(0x24, kScratch);
        w(0x20, phase);
        w(0x0C, fillColour(bpp, fg));
        w(0x10, fillColour(bpp, bg));
        w(0x18, (r.h - 1) << 16 | (r.w - 1));
        w(0x30, offset(r.x, r.y, bpp));
    }
};

inline std::string hexByte(uint8_t b) {
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// First differing byte of two video memory images, for a readable failure.
inline ::testing::AssertionResult sameBytes(std::span<const uint8_t> got,
                                            std::span<const uint8_t> want) {
    for (size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << "byte " << i << " (line " << i / kPitch << ", byte " << i % kPitch
                   << "): got " << hexByte(got[i]) << ", want " << hexByte(want[i]);
    return ::testing::AssertionSuccess();
}

} // namespace hlv::chip::test
