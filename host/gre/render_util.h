// Small pieces the engine's drawing objects and renderers share: rectangle arithmetic, pixel
// formats and access, and the registry that ties an interface record to the engine's own state.
#pragma once

#include "ddi/gdi.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <unordered_map>

namespace hlv::gre {

// ---------------------------------------------------------------------------------------------
// Rectangles (exclusive right and bottom)
// ---------------------------------------------------------------------------------------------

inline bool rectEmpty(const RECTL& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

inline RECTL rectIntersect(const RECTL& a, const RECTL& b) {
    RECTL r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
            a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    return r;
}

inline bool rectEqual(const RECTL& a, const RECTL& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline RECTL rectOffset(const RECTL& r, LONG dx, LONG dy) {
    return RECTL{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// ---------------------------------------------------------------------------------------------
// Pixel formats
// ---------------------------------------------------------------------------------------------

// Bits per pixel of the formats the renderers draw, 0 for any other format.
inline int formatBits(ULONG iBitmapFormat) {
    switch (iBitmapFormat) {
    case BMF_1BPP:
        return 1;
    case BMF_4BPP:
        return 4;
    case BMF_8BPP:
        return 8;
    case BMF_16BPP:
        return 16;
    case BMF_24BPP:
        return 24;
    case BMF_32BPP:
        return 32;
    default:
        return 0;
    }
}

// The format of the bitmaps drawn at a depth of the screen or the monochrome masks: 1, 8 and
// 16 bpp as themselves, every other depth (24) as 24 bpp.
inline ULONG bitmapFormatFor(unsigned bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
        return BMF_1BPP;
    case 8:
        return BMF_8BPP;
    case 16:
        return BMF_16BPP;
    default:
        return BMF_24BPP;
    }
}

inline ULONG pixelMask(int bits) {
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
}

// Bytes a row of `width` pixels occupies (whole bytes; sub-byte formats round up).
inline size_t rowBytes(int bits, LONG width) {
    return (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
}

// Pixel x of a row. Sub-byte formats keep their leftmost pixel in the most significant bits;
// wider pixels are little-endian (24 bpp: blue, green, red).
template <int Bits> inline ULONG readPixel(const uint8_t* row, LONG x) {
    if constexpr (Bits == 1) {
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    } else if constexpr (Bits == 4) {
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    } else if constexpr (Bits == 8) {
        return row[x];
    } else if constexpr (Bits == 16) {
        const uint8_t* p = row + 2 * static_cast<ptrdiff_t>(x);
        return ULONG{p[0]} | (ULONG{p[1]} << 8);
    } else if constexpr (Bits == 24) {
        const uint8_t* p = row + 3 * static_cast<ptrdiff_t>(x);
        return ULONG{p[0]} | (ULONG{p[1]} << 8) | (ULONG{p[2]} << 16);
    } else {
        static_assert(Bits == 32);
        const uint8_t* p = row + 4 * static_cast<ptrdiff_t>(x);
        return ULONG{p[0]} | (ULONG{p[1]} << 8) | (ULONG{p[2]} << 16) | (ULONG{p[3]} << 24);
    }
}

template <int Bits> inline void writePixel(uint8_t* row, LONG x, ULONG v) {
    if constexpr (Bits == 1) {
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>((v & 1u) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
    } else if constexpr (Bits == 4) {
        const int shift = (x & 1) ? 0 : 4;
        row[x >> 1] =
            static_cast<uint8_t>((row[x >> 1] & ~(0xFu << shift)) | ((v & 0xFu) << shift));
    } else if constexpr (Bits == 8) {
        row[x] = static_cast<uint8_t>(v);
    } else if constexpr (Bits == 16) {
        uint8_t* p = row + 2 * static_cast<ptrdiff_t>(x);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    } else if constexpr (Bits == 24) {
        uint8_t* p = row + 3 * static_cast<ptrdiff_t>(x);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
    } else {
        static_assert(Bits == 32);
        uint8_t* p = row + 4 * static_cast<ptrdiff_t>(x);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
}

// Run-time dispatch onto the template for a format's bit count. `f` is called with an
// std::integral_constant<int, Bits>.
template <class F> inline decltype(auto) withBits(int bits, F&& f) {
    switch (bits) {
    case 1:
        return f(std::integral_constant<int, 1>{});
    case 4:
        return f(std::integral_constant<int, 4>{});
    case 8:
        return f(std::integral_constant<int, 8>{});
    case 16:
        return f(std::integral_constant<int, 16>{});
    case 24:
        return f(std::integral_constant<int, 24>{});
    default:
        return f(std::integral_constant<int, 32>{});
    }
}

inline ULONG readPixelAt(int bits, const uint8_t* row, LONG x) {
    return withBits(bits, [&](auto b) { return readPixel<decltype(b)::value>(row, x); });
}

inline void writePixelAt(int bits, uint8_t* row, LONG x, ULONG v) {
    withBits(bits, [&](auto b) { writePixel<decltype(b)::value>(row, x, v); });
}

// ---------------------------------------------------------------------------------------------
// ROP3: result bit = bit (P * 4 + S * 2 + D) of the code, applied to every bit position at once.
// ---------------------------------------------------------------------------------------------

inline uint64_t applyRop3(uint32_t rop3, uint64_t p, uint64_t s, uint64_t d) {
    uint64_t r = 0;
    if (rop3 & 0x01) r |= ~p & ~s & ~d;
    if (rop3 & 0x02) r |= ~p & ~s & d;
    if (rop3 & 0x04) r |= ~p & s & ~d;
    if (rop3 & 0x08) r |= ~p & s & d;
    if (rop3 & 0x10) r |= p & ~s & ~d;
    if (rop3 & 0x20) r |= p & ~s & d;
    if (rop3 & 0x40) r |= p & s & ~d;
    if (rop3 & 0x80) r |= p & s & d;
    return r;
}

inline bool rop3UsesPattern(uint32_t rop3) {
    return ((rop3 >> 4) ^ rop3) & 0x0F;
}
inline bool rop3UsesSource(uint32_t rop3) {
    return ((rop3 >> 2) ^ rop3) & 0x33;
}

// A ROP2 mix code (R2_BLACK = 1 ... R2_WHITE = 16) as the ROP3 of pattern and destination. The
// code minus one is the truth table over (P * 2 + D); codes outside 1..16 wrap as the low four
// bits of that difference, so 0 and 16 both mean R2_WHITE.
inline uint32_t rop2ToRop3(ULONG rop2) {
    const uint32_t table = (rop2 - 1u) & 0x0Fu;
    uint32_t rop3 = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t p = (i >> 2) & 1u, d = i & 1u;
        if (table & (1u << (p * 2 + d))) rop3 |= 1u << i;
    }
    return rop3;
}

// ---------------------------------------------------------------------------------------------
// Registry: interface record -> the engine's state behind it
// ---------------------------------------------------------------------------------------------

// The driver only ever sees plain records. The engine keeps its state beside each record it hands
// out and finds it again through this map, which also tells its own records from ones another
// component filled in by hand (those are served from their public fields alone).
template <class Record, class State> class ObjectRegistry {
  public:
    void add(const Record* record, State* state) {
        std::lock_guard lock(mutex_);
        map_[record] = state;
    }
    void remove(const Record* record) {
        std::lock_guard lock(mutex_);
        map_.erase(record);
    }
    State* find(const Record* record) const {
        if (record == nullptr) return nullptr;
        std::lock_guard lock(mutex_);
        auto it = map_.find(record);
        return it == map_.end() ? nullptr : it->second;
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<const Record*, State*> map_;
};

} // namespace hlv::gre
