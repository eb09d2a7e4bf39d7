// Signed integers wider than 64 bits, for exact rounding where a product of two 64-bit values does
// not fit: two's complement in two 64-bit halves, with only the operations the renderers need.
// Written out in 64-bit arithmetic so that every host, 32-bit ones included, gives the same
// results.
#pragma once

#include <cstdint>

namespace hlv::gre {

struct Wide {
    uint64_t lo = 0;
    uint64_t hi = 0;

    constexpr Wide() = default;
    constexpr Wide(int64_t v) : lo(static_cast<uint64_t>(v)), hi(v < 0 ? ~uint64_t{0} : 0) {}
    static constexpr Wide halves(uint64_t high, uint64_t low) {
        Wide w;
        w.hi = high;
        w.lo = low;
        return w;
    }
    constexpr bool negative() const { return (hi >> 63) != 0; }
    // The low 64 bits as a signed value, as a conversion of a wider integer gives.
    constexpr int64_t low64() const { return static_cast<int64_t>(lo); }
};

constexpr bool operator==(Wide a, Wide b) {
    return a.lo == b.lo && a.hi == b.hi;
}

constexpr Wide operator+(Wide a, Wide b) {
    const uint64_t lo = a.lo + b.lo;
    return Wide::halves(a.hi + b.hi + (lo < a.lo ? 1 : 0), lo);
}

constexpr Wide operator-(Wide a) {
    const uint64_t lo = ~a.lo + 1;
    return Wide::halves(~a.hi + (lo == 0 ? 1 : 0), lo);
}

constexpr Wide operator-(Wide a, Wide b) {
    return a + -b;
}

// The exact product of two 64-bit values.
constexpr Wide mulWide(int64_t a, int64_t b) {
    const uint64_t ua = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    const uint64_t ub = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    constexpr uint64_t kLow32 = 0xFFFFFFFFu;
    const uint64_t a0 = ua & kLow32, a1 = ua >> 32, b0 = ub & kLow32, b1 = ub >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & kLow32) + (p10 & kLow32);
    const Wide magnitude =
        Wide::halves(p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (p00 & kLow32) | (mid << 32));
    return (a < 0) != (b < 0) ? -magnitude : magnitude;
}

namespace detail {

// Quotient and remainder of |n| by d, for 0 < d < 2^48: long division in 16-bit digits, so each
// partial remainder shifted by one digit still fits in 64 bits.
struct WideDivision {
    Wide quotient;
    uint64_t remainder = 0;
};

constexpr WideDivision divideMagnitude(Wide n, int64_t d) {
    const Wide m = n.negative() ? -n : n;
    const auto ud = static_cast<uint64_t>(d);
    WideDivision out;
    for (int shift = 112; shift >= 0; shift -= 16) {
        const uint64_t digit = (shift >= 64 ? m.hi >> (shift - 64) : m.lo >> shift) & 0xFFFF;
        const uint64_t current = (out.remainder << 16) | digit;
        out.quotient = Wide::halves((out.quotient.hi << 16) | (out.quotient.lo >> 48),
                                    (out.quotient.lo << 16) | (current / ud));
        out.remainder = current % ud;
    }
    return out;
}

} // namespace detail

// floor(n / d) and ceil(n / d) for 0 < d < 2^48, as 64-bit values (the low half of a quotient
// that does not fit).
constexpr int64_t floorDiv(Wide n, int64_t d) {
    const detail::WideDivision q = detail::divideMagnitude(n, d);
    if (!n.negative()) return q.quotient.low64();
    const Wide r = -q.quotient - Wide(q.remainder != 0 ? 1 : 0);
    return r.low64();
}

constexpr int64_t ceilDiv(Wide n, int64_t d) {
    const detail::WideDivision q = detail::divideMagnitude(n, d);
    if (n.negative()) return (-q.quotient).low64();
    return (q.quotient + Wide(q.remainder != 0 ? 1 : 0)).low64();
}

} // namespace hlv::gre
