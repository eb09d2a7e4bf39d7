/*
 * Creates, looks up, reads and deletes the palettes of one engine. The exported functions at the
 * end fetch the thread's current engine and forward to its PaletteTable. The table owns each
 * palette through the handle map and keeps a second map from the palette's PALOBJ to the same
 * object, because callers name a palette either way. Both maps must change together. Bad arguments
 * and unknown handles are recorded as faults and reported by a null, false or zero result.
 */
#include "host/gre/palette.h"

#include "ddi/eng.h"
#include "host/gre/gre.h"

#include <algorithm>
#include <string>

namespace hlv::gre {

// Colours that would land past the end are dropped: four colours at start 254 of a 256-entry
// palette change only entries 254 and 255. The sum is taken in 64 bits so that a large start
// cannot wrap round to low entries.
void Palette::setColors(ULONG start, const std::vector<ULONG>& colors) {
    for (size_t i = 0; i < colors.size() && uint64_t(start) + i < colors_.size(); ++i)
        colors_[start + i] = colors[i];
}

PaletteTable::PaletteTable(FaultLog& faults) : faults_(faults) {}

PaletteTable::~PaletteTable() = default;

HPALETTE PaletteTable::create(ULONG mode, ULONG count, const ULONG* colors, FLONG red, FLONG green,
                              FLONG blue) {
    auto palette = std::make_unique<Palette>();
    switch (mode) {
    case PAL_INDEXED:
        if (count == 0 || count > kMaxColors) {
            faults_.record(FaultKind::BadArgument, "EngCreatePalette",
                           "indexed palette of " + std::to_string(count) + " colours");
            return nullptr;
        }
        // Entries stay zero when the caller passes no colour array.
        palette->colors_.assign(count, 0);
        if (colors != nullptr) std::copy(colors, colors + count, palette->colors_.begin());
        break;
    case PAL_BITFIELDS:
        palette->red_ = red;
        palette->green_ = green;
        palette->blue_ = blue;
        break;
    case PAL_RGB:
    case PAL_BGR:
        break;
    default:
        faults_.record(FaultKind::BadArgument, "EngCreatePalette", "mode " + std::to_string(mode));
        return nullptr;
    }
    // Comes after validation, so a refusal here returns null without recording a fault, and
    // rejected arguments never reach it.
    if (createFailures_.shouldFail()) return nullptr;

    // Palette handles carry kind 2 in their low bits (see SurfaceTable::add).
    const auto handle = reinterpret_cast<HPALETTE>((nextHandle_++ << 4) | 0x2);
    palette->handle_ = handle;
    palette->mode_ = mode;
    palette->sequence_ = nextSequence_++;
    // Has to precede the move below, which empties the local pointer. The raw pointer stays valid
    // because only ownership moves, not the object.
    byObj_[palette->obj()] = palette.get();
    byHandle_.emplace(handle, std::move(palette));
    return handle;
}

bool PaletteTable::remove(HPALETTE handle) {
    auto it = byHandle_.find(handle);
    if (it == byHandle_.end()) {
        faults_.record(FaultKind::UnknownHandle, "EngDeletePalette",
                       handle == nullptr ? "NULL handle" : "unknown palette");
        return false;
    }
    // The PALOBJ entry goes first, since erasing the handle entry destroys the palette that obj()
    // is read from.
    byObj_.erase(it->second->obj());
    byHandle_.erase(it);
    return true;
}

ULONG PaletteTable::getColors(const PALOBJ* obj, ULONG start, ULONG count, ULONG* out) {
    const Palette* palette = find(obj);
    if (palette == nullptr) {
        faults_.record(FaultKind::UnknownHandle, "PALOBJ_cGetColors",
                       "PALOBJ the engine did not hand out");
        return 0;
    }
    if (out == nullptr) {
        faults_.record(FaultKind::BadArgument, "PALOBJ_cGetColors", "NULL colour buffer");
        return 0;
    }
    const auto& colors = palette->colors(); // empty unless indexed
    // Also keeps the subtraction below from wrapping.
    if (start >= colors.size()) return 0;
    // Asking for 16 colours from index 250 of 256 copies 6.
    const ULONG copied = ULONG(std::min<uint64_t>(count, colors.size() - start));
    std::copy_n(colors.begin() + start, copied, out);
    return copied;
}

Palette* PaletteTable::find(HPALETTE handle) {
    auto it = byHandle_.find(handle);
    return it == byHandle_.end() ? nullptr : it->second.get();
}

// The pointer serves only as a map key and is not dereferenced, so a PALOBJ from elsewhere simply
// yields null.
Palette* PaletteTable::find(const PALOBJ* obj) {
    auto it = byObj_.find(obj);
    return it == byObj_.end() ? nullptr : it->second;
}

PALOBJ* PaletteTable::palobj(HPALETTE handle) {
    Palette* palette = find(handle);
    return palette == nullptr ? nullptr : palette->obj();
}

std::vector<uint64_t> PaletteTable::liveSequences() const {
    std::vector<uint64_t> result;
    for (const auto& [handle, palette] : byHandle_)
        result.push_back(palette->sequence());
    // The map has no useful order; sorting the sequence numbers lists the palettes in order of
    // creation.
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace hlv::gre

using hlv::gre::Gre;

extern "C" HPALETTE APIENTRY EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors,
                                              FLONG flRed, FLONG flGreen, FLONG flBlue) {
    return Gre::require("EngCreatePalette")
        .palettes()
        .create(iMode, cColors, pulColors, flRed, flGreen, flBlue);
}

extern "C" BOOL APIENTRY EngDeletePalette(HPALETTE hpal) {
    return Gre::require("EngDeletePalette").palettes().remove(hpal) ? TRUE : FALSE;
}

extern "C" ULONG APIENTRY PALOBJ_cGetColors(PALOBJ* ppalo, ULONG iStart, ULONG cColors,
                                            ULONG* pulColors) {
    return Gre::require("PALOBJ_cGetColors")
        .palettes()
        .getColors(ppalo, iStart, cColors, pulColors);
}
