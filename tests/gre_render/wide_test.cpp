// The wide arithmetic behind the line renderer's rounding: fixed values everywhere, and where the
// compiler has a 128-bit integer, the same expressions in both over many seeded values.

#include "host/gre/wide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>

using namespace hlv::gre;

namespace {

// Checks the wide arithmetic by two routes. Products at the 64-bit limits and quotients of both
// signs are compared with fixed results. Where the compiler offers a 128-bit integer, draw
// supplies seeded operands, and toInt128, floorDiv128 and ceilDiv128 give the reference that Wide
// results must match. The last test puts the same operations together as the line renderer's
// rounding expression.
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
// Held in 64 bits so that kMax32 * 2 + 1 reaches 2^32 - 1 without overflow.
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();

TEST(Wide, ProductsAtTheLimits) {
    struct Case {
        int64_t a, b;
        uint64_t hi, lo;
    };
    // The high half carries the sign: -1 is all ones in both halves, and kMin64 * kMax64 = -2^126
    // + 2^63 leaves 2^63 in the low half.
    const Case cases[] = {
        {0, kMin64, 0, 0},
        {-1, 1, ~uint64_t{0}, ~uint64_t{0}},
        {kMin64, kMin64, uint64_t{1} << 62, 0},
        {kMax64, kMax64, (uint64_t{1} << 62) - 1, 1},
        {kMin64, kMax64, ~uint64_t{0} << 62, uint64_t{1} << 63},
        {int64_t{1} << 32, int64_t{1} << 32, 1, 0},
        // -(2^32 - 1)^2 = -(2^64 - 2^33 + 1)
        {kMax32 * 2 + 1, -(kMax32 * 2 + 1), ~uint64_t{0}, 0x00000001FFFFFFFFull},
    };
    for (const Case& c : cases) {
        const Wide p = mulWide(c.a, c.b);
        EXPECT_EQ(p.hi, c.hi) << c.a << " * " << c.b;
        EXPECT_EQ(p.lo, c.lo) << c.a << " * " << c.b;
    }
}

TEST(Wide, FloorAndCeilingOfQuotients) {
    struct Case {
        Wide n;
        int64_t d, floor, ceil;
    };
    const Wide big = mulWide(int64_t{1} << 35, int64_t{1} << 35) + Wide(5); // 2^70 + 5
    // Inexact negatives separate floor from truncation: -7 / 2 truncates to -3 but floors to -4.
    // In the last row 2^70 = 2^23 * (2^47 + 1) - 2^23, so the quotient falls just short of 2^23 =
    // 8388608.
    const Case cases[] = {
        {Wide(7), 2, 3, 4},
        {Wide(-7), 2, -4, -3},
        {Wide(-8), 2, -4, -4},
        {Wide(0), 5, 0, 0},
        {Wide(-1), 16, -1, 0},
        {Wide(kMin64), 1, kMin64, kMin64},
        {big, int64_t{1} << 20, int64_t{1} << 50, (int64_t{1} << 50) + 1},
        {-big, int64_t{1} << 20, -(int64_t{1} << 50) - 1, -(int64_t{1} << 50)},
        {big, (int64_t{1} << 47) + 1, 8388607, 8388608},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(floorDiv(c.n, c.d), c.floor) << c.d;
        EXPECT_EQ(ceilDiv(c.n, c.d), c.ceil) << c.d;
    }
}

#if defined(__SIZEOF_INT128__)

__extension__ typedef __int128 Int128;

// The shift is done unsigned so that the top bit of hi can land in the sign bit.
Int128 toInt128(Wide w) {
    return static_cast<Int128>((static_cast<unsigned __int128>(w.hi) << 64) | w.lo);
}

// Division truncates toward zero, so only an inexact negative needs one less. The test is on n,
// not q, because -1 / 16 gives q = 0 and must still become -1. Requires d > 0.
int64_t floorDiv128(Int128 n, Int128 d) {
    Int128 q = n / d;
    if ((n % d != 0) && (n < 0)) --q;
    return static_cast<int64_t>(q);
}

// Mirror of floorDiv128: 7 / 2 truncates to 3 and is raised to 4, while -7 / 2 is already the
// ceiling at -3. Requires d > 0.
int64_t ceilDiv128(Int128 n, Int128 d) {
    Int128 q = n / d;
    if ((n % d != 0) && (n > 0)) ++q;
    return static_cast<int64_t>(q);
}

// Values of every magnitude up to the given bit count, the extremes more often than chance.
int64_t draw(std::mt19937_64& rng, int bits) {
    // The full 64-bit range is taken from the constants, since negating 2^63 does not fit in
    // int64_t.
    const int64_t lo = bits >= 64 ? kMin64 : -(int64_t{1} << (bits - 1));
    const int64_t hi = bits >= 64 ? kMax64 : (int64_t{1} << (bits - 1)) - 1;
    switch (rng() % 8) {
    case 0:
        return lo;
    case 1:
        return hi;
    case 2:
        return static_cast<int64_t>(rng() % 33) - 16;
    default: {
        // Choosing the width first makes small magnitudes as likely as large ones; a width of at
        // least 1 keeps the shift below 64.
        const int width = 1 + static_cast<int>(rng() % static_cast<uint64_t>(bits));
        const auto v = static_cast<int64_t>(rng() >> (64 - width));
        // A value of full width can exceed the signed range, for example 255 for 8 bits, so it is
        // clamped to 127.
        return std::clamp(rng() % 2 ? -v : v, lo, hi);
    }
    }
}

TEST(Wide, AgreesWithTheCompilersWideIntegerOverManyValues) {
    std::mt19937_64 rng(20261225);
    for (int i = 0; i < 200000; ++i) {
        const int64_t a = draw(rng, 64), b = draw(rng, 64);
        const Wide p = mulWide(a, b);
        ASSERT_EQ(toInt128(p), Int128{a} * b) << a << " * " << b;
        const Wide s = p + Wide(a) - Wide(b);
        ASSERT_EQ(toInt128(s), Int128{a} * b + a - b);

        // A dividend from a product of two 40-bit values, a divisor of any size the division
        // allows.
        const Wide n = mulWide(draw(rng, 40), draw(rng, 40)) + Wide(draw(rng, 64));
        // Starts in -2^47 to 2^47 - 1; the next steps leave a divisor from 1 to 2^47.
        int64_t d = draw(rng, 48);
        d = d == kMin64 ? 1 : (d < 0 ? -d : d);
        if (d == 0) d = 1;
        if (d >= (int64_t{1} << 47)) d = (int64_t{1} << 47) + (d & 0xFFFF);
        ASSERT_EQ(floorDiv(n, d), floorDiv128(toInt128(n), d)) << d;
        ASSERT_EQ(ceilDiv(n, d), ceilDiv128(toInt128(n), d)) << d;
    }
}

// The line renderer's minor coordinate, written both ways: 28.4 end points anywhere in the 32-bit
// range, m on the segment.
TEST(Wide, LineMinorCoordinateAgreesWithTheCompilersWideInteger) {
    std::mt19937_64 rng(31337);
    for (int i = 0; i < 200000; ++i) {
        const int64_t am = draw(rng, 32), an = draw(rng, 32);
        const int64_t bm = draw(rng, 32), bn = draw(rng, 32);
        const int64_t dm = bm - am, dn = bn - an;
        // Keeps only segments whose major extent is nonzero and at least the minor one; dm is a
        // factor of the divisor below.
        if (dm == 0 || (dn < 0 ? -dn : dn) > (dm < 0 ? -dm : dm)) continue;
        // First whole pixel at or after the start in the direction of travel: am = 7 gives 1 going
        // up and 0 going down.
        const int64_t mFirst = dm > 0 ? ceilDiv(Wide(am), 16) : floorDiv(Wide(am), 16);
        ASSERT_EQ(mFirst, dm > 0 ? ceilDiv128(am, 16) : floorDiv128(am, 16));
        const int64_t span = (dm < 0 ? -dm : dm) / 16;
        const int64_t m = mFirst + (dm > 0 ? 1 : -1) * static_cast<int64_t>(
                                                           rng() % static_cast<uint64_t>(span + 1));

        const int64_t den = 32 * (dm < 0 ? -dm : dm);
        // Minor position at m, scaled by 16 * dm. Doubling it and subtracting 16 * dm makes num /
        // den the position less one half, so the ceiling rounds to nearest with ties going down:
        // 8/16 gives 0, 9/16 gives 1.
        const Wide half = mulWide(an, dm) + mulWide(16 * m - am, dn);
        Wide num = half + half - Wide(16 * dm);
        // den uses the magnitude of dm, so the sign moves to the numerator and the divisor stays
        // positive.
        if (dm < 0) num = -num;

        Int128 num128 = 2 * (Int128{an} * dm + (Int128{16} * m - am) * dn) - Int128{16} * dm;
        if (dm < 0) num128 = -num128;
        ASSERT_EQ(toInt128(num), num128) << am << " " << an << " " << dm << " " << dn << " " << m;
        ASSERT_EQ(ceilDiv(num, den), ceilDiv128(num128, Int128{32} * (dm < 0 ? -dm : dm)));
    }
}

#endif

} // namespace
