// DrvDitherColor against a model of the dither written from its definition: the Bayer order
// built by doubling the matrix, the colour decomposition case by case with each dither colour
// named by its channels (not looked up in a table), and the luminance count of the monochrome
// dither. Checked over a grid of colours that holds every channel order and the values on both
// sides of every threshold and rounding step.
#include "ddi/eng.h"
#include "disp/hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Cell (row * 8 + column) of each Bayer index, from M1 = [0] and
// M2n = [[4 Mn, 4 Mn + 2], [4 Mn + 3, 4 Mn + 1]].
std::array<int, 64> bayerCells() {
    std::vector<std::vector<int>> m{{0}};
    while (m.size() < 8) {
        const size_t n = m.size();
        std::vector<std::vector<int>> next(2 * n, std::vector<int>(2 * n));
        const int offset[2][2] = {{0, 2}, {3, 1}};
        for (size_t r = 0; r < 2 * n; ++r)
            for (size_t c = 0; c < 2 * n; ++c)
                next[r][c] = 4 * m[r % n][c % n] + offset[r / n][c / n];
        m = std::move(next);
    }
    std::array<int, 64> cell{};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            cell[m[r][c]] = r * 8 + c;
    return cell;
}

const std::array<int, 64>& bayer() {
    static const std::array<int, 64> cells = bayerCells();
    return cells;
}

// The palette index of a dither colour given by its channels: black, the six half-intensity
// colours at indices 1-6, half grey at 0xF8, light grey at 7, the seven full-intensity colours
// (white last) at 0xF9-0xFF. `channels` has bit 0 red, bit 1 green, bit 2 blue.
uint8_t paletteIndex(bool full, unsigned channels) {
    if (full) return channels == 0 ? 0x07 : uint8_t(0xF8 + channels);
    return channels == 7 ? 0xF8 : uint8_t(channels);
}

// The colour dither: 64 palette indices, row-major.
std::array<uint8_t, 64> modelColour(ULONG rgb) {
    const int value[3] = {int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF)};
    // The channels from largest to smallest (equal values: any order gives the same pattern,
    // since a corner that tells two equal channels apart gets no cells).
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](int a, int b) { return value[a] > value[b]; });
    const int u = value[order[0]], v = value[order[1]], w = value[order[2]];
    const int U = (u + 1) >> 2, V = (v + 1) >> 2, W = (w + 1) >> 2;

    // A corner of the sorted cube: which of largest, middle, smallest are on, at full intensity
    // or half.
    struct Term {
        int cells;
        bool full;
        bool largest, middle, smallest;
    };
    std::vector<Term> terms;
    if (u + v <= 256 && u <= 128) {
        terms = {{64 - 2 * U, false, false, false, false},
                 {2 * (U - V), false, true, false, false},
                 {2 * (V - W), false, true, true, false},
                 {2 * W, false, true, true, true}};
    } else if (u + v <= 256) {
        terms = {{128 - 2 * (U + V), false, true, false, false},
                 {2 * (V - W), false, true, true, false},
                 {2 * W, false, true, true, true},
                 {2 * U - 64, true, true, false, false}};
    } else if (u + w <= 256) {
        terms = {{128 - 2 * (U + W), false, true, true, false},
                 {2 * W, false, true, true, true},
                 {U - V, true, true, false, false},
                 {U + V - 64, true, true, true, false}};
    } else {
        terms = {{128 - 2 * U, false, true, true, true},
                 {U - V, true, true, false, false},
                 {V - W, true, true, true, false},
                 {U + W - 64, true, true, true, true}};
    }
    std::array<uint8_t, 64> out{};
    int k = 0;
    for (const Term& t : terms) {
        EXPECT_GE(t.cells, 0);
        unsigned channels = 0;
        if (t.largest) channels |= 1u << order[0];
        if (t.middle) channels |= 1u << order[1];
        if (t.smallest) channels |= 1u << order[2];
        for (int i = 0; i < t.cells && k < 64; ++i)
            out[size_t(bayer()[size_t(k++)])] = paletteIndex(t.full, channels);
    }
    EXPECT_EQ(k, 64) << "cells of " << std::hex << rgb;
    return out;
}

// The monochrome dither: eight rows, the leftmost pixel in bit 7.
std::array<ULONG, 8> modelMono(ULONG rgb) {
    const int y =
        (77 * int(rgb & 0xFF) + 151 * int((rgb >> 8) & 0xFF) + 28 * int((rgb >> 16) & 0xFF)) >> 8;
    const int lit = (y + 1) >> 2;
    std::array<ULONG, 8> rows{};
    for (int k = 0; k < lit; ++k) {
        const int cell = bayer()[size_t(k)];
        rows[size_t(cell / 8)] |= 0x80u >> (cell % 8);
    }
    return rows;
}

// Channel values: a spread, and both sides of the quantising step at 4n - 1 and of the
// thresholds at 128 and at sums of 256.
std::vector<int> gridValues() {
    std::vector<int> v;
    for (int x = 0; x <= 255; x += 17)
        v.push_back(x);
    for (int x : {1,   2,   3,   4,   5,   62,  63,  64,  65,  66,  126, 127,
                  128, 129, 130, 190, 191, 192, 193, 194, 253, 254, 255})
        v.push_back(x);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

std::string cellsText(const uint8_t* cells) {
    std::ostringstream os;
    os << std::hex << std::setfill('0');
    for (int i = 0; i < 64; ++i)
        os << (i % 8 == 0 ? (i == 0 ? "" : " | ") : " ") << std::setw(2) << int(cells[i]);
    return os.str();
}

TEST(DitherModel, BayerOrderAsDefined) {
    // The first row of M8 is 0, 32, 8, 40, 2, 34, 10, 42.
    const int firstRow[8] = {0, 32, 8, 40, 2, 34, 10, 42};
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(bayer()[size_t(firstRow[c])], c);
}

TEST(DitherModel, ColourPatternsMatchTheModelOverAGrid) {
    const std::vector<int> values = gridValues();
    int failures = 0;
    for (int r : values) {
        for (int g : values) {
            for (int b : values) {
                const ULONG rgb = ULONG(r) | ULONG(g) << 8 | ULONG(b) << 16;
                std::array<ULONG, 16> out;
                out.fill(0xA5A5A5A5);
                ASSERT_EQ(DrvDitherColor(nullptr, DM_DEFAULT, rgb, out.data()), ULONG(DCR_DRIVER));
                uint8_t cells[64];
                std::memcpy(cells, out.data(), 64);
                const std::array<uint8_t, 64> want = modelColour(rgb);
                if (std::memcmp(cells, want.data(), 64) != 0 && ++failures <= 5) {
                    ADD_FAILURE() << "rgb 0x" << std::hex << std::setw(6) << std::setfill('0')
                                  << rgb << "\n  driver " << cellsText(cells) << "\n  model  "
                                  << cellsText(want.data());
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(DitherModel, MonochromePatternsMatchTheModelOverAGrid) {
    const std::vector<int> values = gridValues();
    int failures = 0;
    for (int r : values) {
        for (int g : values) {
            for (int b : values) {
                const ULONG rgb = ULONG(r) | ULONG(g) << 8 | ULONG(b) << 16;
                std::array<ULONG, 8> out;
                out.fill(0xDEADBEEF);
                ASSERT_EQ(DrvDitherColor(nullptr, DM_MONOCHROME, rgb, out.data()),
                          ULONG(DCR_DRIVER));
                if (out != modelMono(rgb) && ++failures <= 5) {
                    ADD_FAILURE() << "rgb 0x" << std::hex << rgb;
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

} // namespace
