// Palettes behind EngCreatePalette / EngDeletePalette / PALOBJ_cGetColors.
//
// Colours are kept as the ULONGs the caller passed: PALETTEENTRY bytes in memory order (red,
// green, blue, flags), i.e. 0xFFBBGGRR read little-endian. Each palette carries one PALOBJ the
// engine can hand to the driver (DrvSetPalette); PALOBJ_cGetColors finds the palette through it.
#pragma once

#include "ddi/gdi.h"
#include "host/gre/pool.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace hlv::gre {

class FaultLog;

class Palette {
  public:
    HPALETTE handle() const { return handle_; }
    ULONG mode() const { return mode_; } // PAL_INDEXED, PAL_BITFIELDS, PAL_RGB or PAL_BGR
    const std::vector<ULONG>& colors() const { return colors_; } // PAL_INDEXED only
    FLONG redMask() const { return red_; }
    FLONG greenMask() const { return green_; }
    FLONG blueMask() const { return blue_; }
    PALOBJ* obj() { return &obj_; }
    const PALOBJ* obj() const { return &obj_; }
    uint64_t sequence() const { return sequence_; }

    // Host side: change entries of an indexed palette (what an application's SetPaletteEntries
    // does before the engine calls DrvSetPalette). Entries past the end are ignored.
    void setColors(ULONG start, const std::vector<ULONG>& colors);

  private:
    friend class PaletteTable;
    PALOBJ obj_{};
    HPALETTE handle_ = nullptr;
    ULONG mode_ = 0;
    std::vector<ULONG> colors_;
    FLONG red_ = 0, green_ = 0, blue_ = 0;
    uint64_t sequence_ = 0;
};

class PaletteTable {
  public:
    // Indexed palettes larger than this are refused.
    static constexpr ULONG kMaxColors = 65536;

    explicit PaletteTable(FaultLog& faults);
    ~PaletteTable();
    PaletteTable(const PaletteTable&) = delete;
    PaletteTable& operator=(const PaletteTable&) = delete;

    // EngCreatePalette: 0 on failure. pulColors may be NULL for an indexed palette (all entries
    // black).
    HPALETTE create(ULONG mode, ULONG count, const ULONG* colors, FLONG red, FLONG green,
                    FLONG blue);
    bool remove(HPALETTE handle);
    // PALOBJ_cGetColors: copies entries start.. as far as the palette has them; the count copied.
    ULONG getColors(const PALOBJ* obj, ULONG start, ULONG count, ULONG* out);

    Palette* find(HPALETTE handle);
    Palette* find(const PALOBJ* obj);
    // The PALOBJ of a palette handle, nullptr if unknown.
    PALOBJ* palobj(HPALETTE handle);

    FailureInjector& createFailures() { return createFailures_; }
    size_t live() const { return byHandle_.size(); }
    // Sequence numbers of the live palettes, oldest first.
    std::vector<uint64_t> liveSequences() const;

  private:
    FaultLog& faults_;
    uintptr_t nextHandle_ = 0x7000;
    uint64_t nextSequence_ = 1;
    std::unordered_map<HPALETTE, std::unique_ptr<Palette>> byHandle_;
    std::unordered_map<const PALOBJ*, Palette*> byObj_;
    FailureInjector createFailures_;
};

} // namespace hlv::gre
