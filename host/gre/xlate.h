// Colour translation: the XLATEOBJ the engine hands to calls whose source and target pixels are in
// different colour formats.
//
// Colours as RGB values follow the interface: red in bits 0-7, green in 8-15, blue in 16-23.
//
// Flags as the interface publishes them:
// - XO_TRIVIAL: source pixels are target pixels (same bit fields, or the same palette).
// - XO_TABLE: pulXlate holds cEntries target pixels, one per source index (indexed sources).
// - XO_TO_MONO: the target is monochrome. A source pixel equal to the background colour becomes
//   1, every other pixel 0. For an indexed source the table says it per index, 1 at the
//   background's nearest index only (and XO_TABLE is set too); for a direct-colour source
//   XLATEOBJ_piVector returns a one-entry vector holding the background colour as a source pixel
//   value.
// - No flag: a general conversion between bit-field formats, served by XLATEOBJ_iXlate.
#pragma once

#include "ddi/gdi.h"

#include <memory>
#include <vector>

namespace hlv::gre {

class Palette;

// How pixel values of a surface stand for colours: palette indices or bit fields.
struct ColorFormat {
    enum class Kind { Indexed, Bitfields };
    Kind kind = Kind::Bitfields;
    std::vector<ULONG> palette;         // Indexed: RGB value of each index
    ULONG red = 0, green = 0, blue = 0; // Bitfields: channel masks

    static ColorFormat indexed(std::vector<ULONG> colors);
    static ColorFormat bitfields(ULONG redMask, ULONG greenMask, ULONG blueMask);
    static ColorFormat rgb565() { return bitfields(0xF800, 0x07E0, 0x001F); }
    static ColorFormat rgb555() { return bitfields(0x7C00, 0x03E0, 0x001F); }
    // 24 and 32 bpp: blue in the low byte, as the bytes lie in memory.
    static ColorFormat bgr888() { return bitfields(0x00FF0000, 0x0000FF00, 0x000000FF); }
    static ColorFormat blackWhite() { return indexed({0x000000, 0xFFFFFF}); }
    // The format an engine palette describes (PAL_INDEXED, PAL_BITFIELDS, PAL_RGB, PAL_BGR).
    static ColorFormat of(const Palette& palette);

    // Channels of `pixel` widened to 8 bits by repeating their top bits, so that full scale
    // stays full scale (5-bit 0x1F becomes 0xFF). Indices outside the palette read as black.
    ULONG toRgb(ULONG pixel) const;
    // Exact for bit fields (channels narrowed by dropping low bits); for a palette the nearest
    // entry by squared RGB distance, the first of equals.
    ULONG fromRgb(ULONG rgb) const;
    // PAL_INDEXED, PAL_RGB, PAL_BGR or PAL_BITFIELDS, as XLATEOBJ.iSrcType/iDstType report it.
    USHORT palType() const;
    bool operator==(const ColorFormat&) const = default;
};

class Xlate {
  public:
    // XO_TRIVIAL, no table.
    static Xlate trivial();
    // XO_TABLE with the given target pixel for each source index.
    static Xlate table(std::vector<ULONG> entries);
    // A 1 bpp source: 0 bits become color0, 1 bits color1 (XO_TABLE, two entries).
    static Xlate fromMono(ULONG color0, ULONG color1);
    // Any format to any other. Indexed sources get a table; identical formats are XO_TRIVIAL
    // (indexed ones keep their identity table as well).
    static Xlate convert(const ColorFormat& src, const ColorFormat& dst);
    // Colour to monochrome with the background colour given as RGB, turned into a source pixel
    // first (bit fields: narrowed; a palette: its nearest index): source pixels of that value
    // become 1.
    static Xlate toMono(const ColorFormat& src, ULONG backgroundRgb);

    Xlate(Xlate&&) noexcept;
    Xlate& operator=(Xlate&&) noexcept;
    Xlate(const Xlate&) = delete;
    Xlate& operator=(const Xlate&) = delete;
    ~Xlate();

    XLATEOBJ* obj();
    const XLATEOBJ* obj() const;
    ULONG translate(ULONG pixel) const;

    struct State; // the engine's side of the record (xlate.cpp)

  private:
    explicit Xlate(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Translation of one source pixel through any XLATEOBJ (NULL: unchanged). A record the engine did
// not make is read through its public fields only: XO_TABLE looks up pulXlate, anything else
// passes the pixel through. Table indices at or beyond cEntries give 0.
ULONG translatePixel(const XLATEOBJ* pxlo, ULONG pixel);

} // namespace hlv::gre
