// A notebook with DirectDraw enabled through the runtime, and helpers for surfaces and pixels.
#pragma once

#include "host/ddraw/runtime.h"
#include "host/machine/machine.h"
#include "host/platform/png.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace hlv::ddtest {

using ddraw::Runtime;
using ddraw::Surface;
using ddraw::SurfaceRequest;
using machine::Machine;
using machine::MachineConfig;

// The returned configuration is only a description: a test can still change it, such as its video
// memory size, before building a Machine from it.
inline MachineConfig config(unsigned chip, unsigned rev, unsigned w, unsigned h, unsigned bpp,
                            unsigned hz = 60) {
    MachineConfig c = MachineConfig::notebook().withChip(chip, rev).withMode(w, h, bpp, hz);
    c.directDraw = true;
    return c;
}

// Gives the chip's model name followed by, say, "rev 17 640x480x16". The refresh rate is left out,
// so configurations that differ only in it read the same.
inline std::string describe(const MachineConfig& c) {
    return std::string(machine::chipModelName(c.chipIndex)) + " rev " +
           std::to_string(c.revision) + " " + std::to_string(c.width) + "x" +
           std::to_string(c.height) + "x" + std::to_string(c.bitsPerPixel);
}

inline DDPIXELFORMAT yuy2() {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_FOURCC;
    pf.dwFourCC = FOURCC_YUY2;
    return pf;
}

// Nothing checks the masks against the bit count, so tests can also build formats the driver has
// to refuse, such as 4 bits with zero masks.
inline DDPIXELFORMAT rgb(DWORD bits, DWORD r, DWORD g, DWORD b) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_RGB;
    pf.dwRGBBitCount = bits;
    pf.dwRBitMask = r;
    pf.dwGBitMask = g;
    pf.dwBBitMask = b;
    return pf;
}

inline DDPIXELFORMAT rgb565() {
    return rgb(16, 0xF800, 0x07E0, 0x001F);
}

// The count leaves out the front buffer: primaryChain(2) makes a chain of three surfaces. With 0
// the flip and complex caps are dropped too.
inline SurfaceRequest primaryChain(DWORD backBuffers) {
    SurfaceRequest r;
    r.name = "primary";
    r.caps = DDSCAPS_PRIMARYSURFACE | (backBuffers ? DDSCAPS_FLIP | DDSCAPS_COMPLEX : 0);
    r.backBuffers = backBuffers;
    return r;
}

inline SurfaceRequest overlay(DWORD w, DWORD h, DDPIXELFORMAT pf, DWORD extraCaps = 0) {
    SurfaceRequest r;
    r.name = "overlay";
    r.caps = DDSCAPS_OVERLAY | extraCaps;
    r.width = w;
    r.height = h;
    r.format = pf;
    return r;
}

// Writes every pixel of a surface through a lock: seeded bytes, a quarter of them 0.
inline void scribble(Runtime& rt, Surface* s, std::mt19937& rng) {
    // A failed assertion returns from this helper only; the calling test runs on.
    const ddraw::LockResult l = rt.lock(s);
    ASSERT_EQ(l.hr, DD_OK);
    // Counts pixel bytes, not the pitch, so padding at the end of a line is not written.
    const size_t row = size_t(s->global.wWidth) * s->bytesPerPixel();
    // The low bit is forced on because xorshift started from zero would yield only zeros.
    uint64_t x = (uint64_t(rng()) << 32 | rng()) | 1; // xorshift: cheap in every build
    for (DWORD y = 0; y < s->global.wHeight; ++y) {
        uint8_t* p = l.bits + int64_t(y) * l.pitch;
        for (size_t i = 0; i < row; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // The low two bits pick the zeros and bits 24 to 31 give the value, so the choice does
            // not skew the byte.
            p[i] = (x & 3) == 0 ? 0 : uint8_t(x >> 24);
        }
    }
    rt.unlock(s);
}

// A PNG of what the panel shows, in the test's output folder (kept for people to look at).
inline void keepPicture(const Machine& m, const std::string& name, chip::Timing timing) {
    const std::filesystem::path dir = std::filesystem::path("ddraw_pictures");
    std::filesystem::create_directories(dir);
    std::string error;
    EXPECT_TRUE(platform::writePng(chip::scanOutPanel(const_cast<Machine&>(m).chip(), timing),
                                   dir / (name + ".png"), &error))
        << error;
}

} // namespace hlv::ddtest
