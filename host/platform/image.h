// A plain RGB picture: what an output shows, or what a PNG holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hlv::platform {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct RgbImage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> pixels; // rows top to bottom, 3 bytes (R, G, B) per pixel, no padding

    RgbImage() = default;
    RgbImage(unsigned w, unsigned h) : width(w), height(h), pixels(size_t{w} * h * 3) {}

    Rgb at(unsigned x, unsigned y) const {
        const uint8_t* p = &pixels[(size_t{y} * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
    void set(unsigned x, unsigned y, Rgb c) {
        uint8_t* p = &pixels[(size_t{y} * width + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    bool operator==(const RgbImage&) const = default;
};

} // namespace hlv::platform
