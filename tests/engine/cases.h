// Seeded random cases for the engine slots and the differential runner shared by the rig and the
// machine tests. A failing case prints its seed and its operation; HLV_ENGINE_CASE=<seed> replays
// it (each slot once with that seed) and HLV_ENGINE_SEED replaces the base seed.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "tests/engine/rig.h"

namespace hlv::engine_test {

// The 16 ROP3s of pattern and destination (fills), and of source and destination (the rest).
inline std::vector<ULONG> patternRops() {
    std::vector<ULONG> rops;
    for (ULONG hi : {0x0u, 0x5u, 0xAu, 0xFu})
        for (ULONG lo : {0x0u, 0x5u, 0xAu, 0xFu})
            rops.push_back(hi << 4 | lo);
    return rops;
}
inline std::vector<ULONG> sourceRops() {
    std::vector<ULONG> rops;
    for (ULONG k = 0; k < 16; ++k)
        rops.push_back(k * 0x11);
    return rops;
}

// HLV_ENGINE_CASE=<seed> replays one printed case: every slot runs once with that seed.
inline bool replaying(uint64_t& seed) {
    const char* s = std::getenv("HLV_ENGINE_CASE");
    if (s == nullptr) return false;
    seed = std::strtoull(s, nullptr, 0);
    return true;
}

inline uint64_t baseSeed() {
    if (const char* s = std::getenv("HLV_ENGINE_SEED")) return std::strtoull(s, nullptr, 0);
    return 0x484C5645;
}

class Cases {
  public:
    Cases(uint64_t seed, ULONG cjPixel, const Surface& surface)
        : rng_(seed), surface_(surface), cj_(cjPixel) {}

    LONG uniform(LONG lo, LONG hi) { return std::uniform_int_distribution<LONG>(lo, hi)(rng_); }
    bool chance(int percent) { return uniform(0, 99) < percent; }

    // A target rectangle in the surface, biased to one pixel, full-width and small ones.
    RECTL rect() {
        const LONG cx = surface_.cx, cy = surface_.cy;
        RECTL r{};
        switch (uniform(0, 5)) {
        case 0: // one pixel
            r.left = uniform(0, cx - 1);
            r.top = uniform(0, cy - 1);
            r.right = r.left + 1;
            r.bottom = r.top + 1;
            return r;
        case 1: // the surface's whole width
            r.left = 0;
            r.right = cx;
            r.top = uniform(0, cy - 1);
            r.bottom = std::min(cy, r.top + uniform(1, 24));
            return r;
        case 2: // a thin line, across or down
            if (chance(50)) {
                r.left = uniform(0, cx - 1);
                r.right = uniform(r.left + 1, cx);
                r.top = uniform(0, cy - 1);
                r.bottom = r.top + 1;
            } else {
                r.left = uniform(0, cx - 1);
                r.right = r.left + 1;
                r.top = uniform(0, cy - 1);
                r.bottom = uniform(r.top + 1, std::min(cy, r.top + 200));
            }
            return r;
        case 3: // wide and short: rows around the 1980-unit limits
            r.left = uniform(0, cx / 4);
            r.right = uniform(std::max(r.left + 1, cx - cx / 4), cx);
            r.top = uniform(0, cy - 1);
            r.bottom = std::min(cy, r.top + uniform(1, 12));
            return r;
        default: { // small to medium
            const LONG w = uniform(1, std::min<LONG>(cx, 90));
            const LONG h = uniform(1, std::min<LONG>(cy, 60));
            r.left = uniform(0, cx - w);
            r.top = uniform(0, cy - h);
            r.right = r.left + w;
            r.bottom = r.top + h;
            return r;
        }
        }
    }

    // The clipped pieces of trg: bands of columns, some dropped, in band order (top to bottom,
    // left to right).
    std::vector<RECTL> pieces(const RECTL& trg) {
        auto cuts = [&](LONG lo, LONG hi) {
            std::vector<LONG> c{lo, hi};
            const LONG n = chance(60) ? 0 : uniform(1, 2);
            for (LONG i = 0; i < n && hi - lo > 1; ++i)
                c.push_back(uniform(lo + 1, hi - 1));
            std::sort(c.begin(), c.end());
            c.erase(std::unique(c.begin(), c.end()), c.end());
            return c;
        };
        std::vector<RECTL> out;
        const std::vector<LONG> ys = cuts(trg.top, trg.bottom);
        for (size_t i = 0; i + 1 < ys.size(); ++i) {
            const std::vector<LONG> xs = cuts(trg.left, trg.right);
            for (size_t j = 0; j + 1 < xs.size(); ++j) {
                if (!out.empty() && chance(25)) continue;
                out.push_back(RECTL{xs[j], ys[i], xs[j + 1], ys[i + 1]});
            }
        }
        if (out.empty()) out.push_back(RECTL{trg.left, trg.top, trg.right, trg.bottom});
        return out;
    }

    ULONG color() {
        const uint32_t mask = cj_ == 1 ? 0xFF : cj_ == 2 ? 0xFFFF : 0xFFFFFF;
        switch (uniform(0, 4)) {
        case 0:
            return 0;
        case 1:
            return mask;
        case 2: // grey: the same byte throughout
            return (uint32_t(uniform(0, 255)) * 0x010101u) & mask;
        default:
            return uint32_t(rng_()) & mask;
        }
    }

    void fillBytes(uint8_t* p, size_t n) {
        const int style = int(uniform(0, 3));
        for (size_t i = 0; i < n; ++i) {
            if (style == 0)
                p[i] = chance(50) ? 0x00 : 0xFF;
            else
                p[i] = uint8_t(rng_());
        }
    }

    // A source bitmap covering the source rectangle at (sx, sy) of a w x h target, ending exactly
    // at its last needed byte often enough to catch reads past it.
    std::unique_ptr<HostBitmap> bitmap(bool mono, LONG sx, LONG sy, LONG w, LONG h) {
        const LONG needed = mono ? (sx + w + 7) / 8 : (sx + w) * LONG(cj_);
        LONG rowBytes = needed;
        if (chance(40)) rowBytes = (needed + 3) & ~3;
        if (chance(20)) rowBytes += uniform(1, 9);
        auto bm = std::make_unique<HostBitmap>(sy + h, rowBytes, !mono && chance(25));
        fillBytes(bm->bytes.data(), bm->bytes.size());
        return bm;
    }

    Blt make(Slot slot, std::unique_ptr<HostBitmap>& storage) {
        Blt b;
        b.slot = slot;
        b.trg = rect();
        b.rects = pieces(b.trg);
        switch (slot) {
        case Slot::SolidFill: {
            const auto rops = patternRops();
            const ULONG r = rops[size_t(uniform(0, 15))];
            b.rop4 = chance(15) ? 0xF0F0 : r << 8 | r;
            b.color = color();
            break;
        }
        case Slot::MonoExpand:
        case Slot::HostToScreen: {
            const auto rops = sourceRops();
            const ULONG r = rops[size_t(uniform(0, 15))];
            b.rop4 = r << 8 | r;
            if (slot == Slot::MonoExpand) {
                if (chance(30)) b.rop4 = 0xCCAA;
                if (chance(15)) b.rop4 = 0xCCCC;
                b.fg = color();
                b.bg = color();
            }
            b.src.x = uniform(0, 40);
            b.src.y = uniform(0, 6);
            storage = bitmap(slot == Slot::MonoExpand, b.src.x, b.src.y, b.trg.right - b.trg.left,
                             b.trg.bottom - b.trg.top);
            b.source = storage.get();
            break;
        }
        case Slot::ScreenCopy:
            makeCopy(b);
            break;
        }
        return b;
    }

  private:
    void makeCopy(Blt& b) {
        const auto rops = sourceRops();
        const ULONG r = chance(40) ? 0xCC : rops[size_t(uniform(0, 15))];
        b.rop4 = r << 8 | r;
        const LONG cx = surface_.cx, cy = surface_.cy;
        const LONG edge = 64 / LONG(cj_); // the split case's margin, in pixels
        if (surface_.x == 0 && chance(20)) {
            // Source spanning almost the whole screen width.
            b.trg.left = uniform(0, edge);
            b.trg.right = cx - uniform(0, edge - 1);
            b.trg.top = uniform(0, cy - 2);
            b.trg.bottom = std::min(cy, b.trg.top + uniform(1, 30));
            b.rects = pieces(b.trg);
        }
        bool longRows = false;
        if (cx > 1990 && chance(35)) {
            // Rows wider than 1980 pixels, whole (bands only), moved a little sideways.
            const LONG w = uniform(1981, std::min<LONG>(cx, 2050));
            b.trg.left = uniform(0, cx - w);
            b.trg.right = b.trg.left + w;
            b.trg.top = uniform(0, cy - 2);
            b.trg.bottom = std::min(cy, b.trg.top + uniform(1, 20));
            b.rects.clear();
            for (const RECTL& piece : pieces(b.trg)) {
                if (piece.left == b.trg.left) {
                    b.rects.push_back(RECTL{b.trg.left, piece.top, b.trg.right, piece.bottom});
                }
            }
            longRows = true;
        }
        LONG dx, dy;
        switch (longRows ? 1 : uniform(0, 3)) {
        case 0: // scrolls
            dx = 0;
            dy = uniform(-3, 3);
            if (chance(50)) std::swap(dx, dy);
            break;
        case 1: // small overlapping moves in every direction
            dx = uniform(-5, 5);
            dy = uniform(-5, 5);
            break;
        case 2:
            dx = uniform(-cx, cx);
            dy = uniform(-cy, cy);
            break;
        default:
            dx = uniform(-70, 70);
            dy = 0;
            break;
        }
        dx = std::clamp(dx, -b.trg.left, cx - b.trg.right);
        dy = std::clamp(dy, -b.trg.top, cy - b.trg.bottom);
        b.src = POINTL{b.trg.left + dx, b.trg.top + dy};
        // The caller enumerates so that an overlapping copy reads each pixel before it writes it.
        const bool upward = b.src.y < b.trg.top, leftward = b.src.x < b.trg.left;
        std::stable_sort(b.rects.begin(), b.rects.end(), [&](const RECTL& p, const RECTL& q) {
            if (p.top != q.top) return upward ? p.top > q.top : p.top < q.top;
            return leftward ? p.left > q.left : p.left < q.left;
        });
    }

    std::mt19937_64 rng_;
    Surface surface_;
    ULONG cj_;
};

// Engine ROP code of a ROP3 the tests pass, from its two-operand function.
inline unsigned codeOf(ULONG rop4) {
    const unsigned r = (rop4 >> 8) & 0xFF;
    return (r & 0x0F) == (r >> 4) ? r & 0x0F : 0xFF; // S/D ROPs only
}

inline bool anyRowOver(const Blt& b, ULONG cj, LONG limit) {
    for (const RECTL& r : b.rects)
        if ((r.right - r.left) * LONG(cj) > limit) return true;
    return false;
}

enum class Decline { Never, BeforeDrawing, Partway };

// When each routine documents that it declines.
inline Decline expectedDecline(const PDEV* p, const Blt& b) {
    const ULONG cj = p->cjPixel;
    const unsigned code = codeOf(b.rop4);
    if (b.slot == Slot::MonoExpand) {
        if (p->pfnMonoExpand == lMonoExpand3Limited &&
            (cj == 3 || code == 6 || code == 1 || code == 14))
            return Decline::BeforeDrawing;
        if ((p->pfnMonoExpand == lMonoExpand2B || p->pfnMonoExpand == lMonoExpand2C) && cj == 3)
            return Decline::BeforeDrawing;
    }
    if (b.slot == Slot::HostToScreen) {
        const auto h = p->pfnHostToScreen;
        if (h == lHostToScreen3Limited && code != 0 && code != 12 && code != 15)
            return Decline::BeforeDrawing;
        if ((h == lHostToScreen3 || h == lHostToScreen3Limited || h == lHostToScreen2C) &&
            anyRowOver(b, cj, 1980))
            return Decline::Partway;
        if (h == lHostToScreen1 && anyRowOver(b, cj, 2048)) return Decline::BeforeDrawing;
    }
    return Decline::Never;
}

inline std::string firstDifference(const uint8_t* got, const uint8_t* want, size_t n, LONG lDelta,
                                   ULONG cj) {
    if (std::memcmp(got, want, n) == 0) return {};
    size_t count = 0, first = n;
    for (size_t i = 0; i < n; ++i) {
        if (got[i] != want[i]) {
            if (first == n) first = i;
            ++count;
        }
    }
    if (count == 0) return {};
    char text[160];
    std::snprintf(text, sizeof text,
                  "%zu bytes differ; first at offset %zu = frame pixel (%ld, %ld): driver 0x%02X, "
                  "reference 0x%02X",
                  count, first, long((first % size_t(lDelta)) / cj), long(first / size_t(lDelta)),
                  got[first], want[first]);
    return text;
}

// Runs `count` random cases of every slot on the device record's screen (and device bitmaps
// below it), driver on the chip model against the reference. Returns the cases that drew.
inline int runRandomCases(PDEV* p, chip::Chip& chip, size_t drawableBytes, int count,
                          uint64_t seedSalt) {
    int drawn = 0;
    uint8_t* const vram = p->pjVram;
    const LONG lDelta = p->lDelta;
    const ULONG cj = p->cjPixel;
    {
        std::mt19937_64 fill(seedSalt);
        for (size_t i = 0; i < drawableBytes; ++i)
            vram[i] = uint8_t(fill());
    }
    const LONG rowsInVram = LONG(drawableBytes / size_t(lDelta));
    std::vector<uint8_t> expected(drawableBytes);
    std::vector<uint8_t> before;

    for (Slot slot : {Slot::SolidFill, Slot::MonoExpand, Slot::HostToScreen, Slot::ScreenCopy}) {
        uint64_t replaySeed = 0;
        const bool replay = replaying(replaySeed);
        for (int i = 0; i < (replay ? 1 : count); ++i) {
            const uint64_t seed = replay ? replaySeed
                                         : baseSeed() ^ (seedSalt * 0x9E3779B97F4A7C15ull) ^
                                               (uint64_t(slot) << 40) ^ uint64_t(i);
            // The screen, or now and then a device bitmap in off-screen memory.
            Surface s{0, 0, p->cxVisible, p->cyVisible};
            {
                std::mt19937_64 pick(seed);
                if (pick() % 4 == 0 && rowsInVram > p->cyVisible + 40) {
                    s.cx = LONG(pick() % uint64_t(p->cxVisible / 2)) + 20;
                    s.cy = LONG(pick() % 30) + 8;
                    s.x = LONG(pick() % uint64_t(p->cxVisible - s.cx + 1));
                    s.y = p->cyVisible + LONG(pick() % uint64_t(rowsInVram - p->cyVisible - s.cy));
                }
            }
            p->xDstOrg = s.x;
            p->yDstOrg = s.y;
            Cases cases(seed, cj, s);
            std::unique_ptr<HostBitmap> source;
            Blt b = cases.make(slot, source);

            std::memcpy(expected.data(), vram, expected.size());
            EXPECT_TRUE(referenceBlt(b, Frame{expected.data(), lDelta, cj, s}));
            before.assign(vram, vram + drawableBytes);

            chip.clearFaults();
            const LONG result = runDriver(p, b);
            const Decline decline = expectedDecline(p, b);

            SCOPED_TRACE(::testing::Message()
                         << "seed 0x" << std::hex << seed << std::dec << " surface (" << s.x << ","
                         << s.y << ") " << s.cx << "x" << s.cy << ": " << describe(b));
            for (const std::string& f : chip.faults()) {
                ADD_FAILURE() << "model fault: " << f;
            }
            if (decline != Decline::Never) {
                EXPECT_EQ(result, -1) << "the routine should decline";
                if (decline == Decline::BeforeDrawing) {
                    EXPECT_EQ(std::memcmp(vram, before.data(), before.size()), 0)
                        << "declined after drawing";
                }
                // Put the pixels back for the next case, as the caller's redraw would.
                std::memcpy(vram, before.data(), before.size());
                continue;
            }
            EXPECT_EQ(result, 0);
            const std::string diff =
                firstDifference(vram, expected.data(), expected.size(), lDelta, cj);
            EXPECT_TRUE(diff.empty()) << diff;
            if (!diff.empty() || result != 0) return drawn; // one failing case is enough
            ++drawn;
        }
    }
    EXPECT_TRUE(chip.checkGuards());
    return drawn;
}

} // namespace hlv::engine_test
