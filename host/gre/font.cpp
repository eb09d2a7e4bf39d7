/*
 * Loads a TrueType face through FreeType and turns its glyphs into one-bit GLYPHBITS bitmaps for
 * the text calls. The constructor opens and sizes the face and fills the FONTOBJ; glyphIndex maps
 * a character to a glyph number, and glyph() renders that on first request and then serves it from
 * a cache. Rendering uses the face's single glyph slot, so the pixels are copied into storage
 * owned by the Glyph before another one is loaded.
 */
#include "host/gre/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#ifndef HLV_FONT_DIR
// A build can define its own directory. It needs no trailing slash, since the constructor adds
// one.
#define HLV_FONT_DIR "/usr/share/fonts/truetype/dejavu"
#endif

namespace hlv::gre {

namespace {

// Atomic so that fonts constructed on different threads get different identifiers.
std::atomic<ULONG> nextFontId{1};

std::string freetypeError(const char* what, const std::string& path, FT_Error error) {
    return std::string(what) + " " + path + ": FreeType error " + std::to_string(error);
}

// A box in pixels relative to the pen, exclusive right and bottom.
struct Box {
    LONG left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return left >= right || top >= bottom; }
    // An empty box adds nothing to a union. Otherwise the default box at (0, 0) would stretch the
    // result to the pen position.
    Box unite(const Box& o) const {
        if (empty()) return o;
        if (o.empty()) return *this;
        return Box{std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
                   std::max(bottom, o.bottom)};
    }
};

size_t bytesPerRow(LONG cx) {
    // Rounds up to whole bytes: 8 pixels take 1 byte, 9 take 2.
    return (static_cast<size_t>(cx) + 7) / 8;
}

} // namespace

const char* fontFileName(FontFace face) {
    switch (face) {
    case FontFace::Sans:
        return "DejaVuSans.ttf";
    case FontFace::SansBold:
        return "DejaVuSans-Bold.ttf";
    case FontFace::SansMono:
        return "DejaVuSansMono.ttf";
    case FontFace::SansMonoBold:
        return "DejaVuSansMono-Bold.ttf";
    case FontFace::Serif:
        return "DejaVuSerif.ttf";
    case FontFace::SerifBold:
        return "DejaVuSerif-Bold.ttf";
    }
    // Reached for a value that is none of the enumerators.
    return "DejaVuSans.ttf";
}

// ---------------------------------------------------------------------------------------------
// Glyph
// ---------------------------------------------------------------------------------------------

size_t Glyph::rowBytes() const {
    return bytesPerRow(bits_->sizlBitmap.cx);
}

size_t Glyph::bitmapBytes() const {
    return rowBytes() * static_cast<size_t>(bits_->sizlBitmap.cy);
}

// The leftmost pixel is the top bit of its byte: x = 10 reads byte 1, bit 5. The coordinates are
// not checked and must lie inside the bitmap.
bool Glyph::pixel(LONG x, LONG y) const {
    const auto* rows = reinterpret_cast<const uint8_t*>(storage_.get()) + offsetof(GLYPHBITS, aj);
    const uint8_t byte = rows[static_cast<size_t>(y) * rowBytes() + static_cast<size_t>(x >> 3)];
    return ((byte >> (7 - (x & 7))) & 1) != 0;
}

// ---------------------------------------------------------------------------------------------
// Font
// ---------------------------------------------------------------------------------------------

struct Font::Library {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ~Library() {
        // The face must go before the library, because FT_Done_FreeType also destroys the faces
        // that belong to it. The null checks cover a constructor that threw halfway, when ft_ is
        // destroyed with whatever was opened.
        if (face != nullptr) FT_Done_Face(face);
        if (lib != nullptr) FT_Done_FreeType(lib);
    }
};

Font::Font(FontFace face, LONG pixelSize)
    : Font(std::string(HLV_FONT_DIR) + "/" + fontFileName(face), pixelSize) {}

Font::Font(const std::string& path, LONG pixelSize)
    : path_(path), pixelSize_(pixelSize), ft_(std::make_unique<Library>()) {
    if (pixelSize < 1 || pixelSize > 1000) {
        throw std::invalid_argument("font size " + std::to_string(pixelSize) + " out of range");
    }
    // One library per font: FreeType objects are not shared between threads, fonts may be.
    if (FT_Error e = FT_Init_FreeType(&ft_->lib))
        throw std::runtime_error(freetypeError("init", path, e));
    if (FT_Error e = FT_New_Face(ft_->lib, path.c_str(), 0, &ft_->face)) {
        throw std::runtime_error(freetypeError("open", path, e));
    }
    FT_Face f = ft_->face;
    // A width of 0 tells FreeType to use the height for both.
    if (FT_Error e = FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(pixelSize))) {
        throw std::runtime_error(freetypeError("size", path, e));
    }
    FT_Select_Charmap(f, FT_ENCODING_UNICODE); // keeps the default map if the face has none

    // These metrics are in 1/64 pixel and are rounded up so that nothing is cut off: an ascender
    // of 593 (9.27 pixels) becomes 10. The descender is negative below the baseline, so it is
    // negated first: -151 becomes 3.
    const FT_Size_Metrics& m = f->size->metrics;
    ascent_ = static_cast<LONG>((m.ascender + 63) >> 6);
    descent_ = static_cast<LONG>((-m.descender + 63) >> 6);
    maxAdvance_ = static_cast<LONG>((m.max_advance + 63) >> 6);
    monospaced_ = FT_IS_FIXED_WIDTH(f);
    glyphCount_ = static_cast<ULONG>(f->num_glyphs);

    const ULONG id = nextFontId.fetch_add(1);
    fo_.iUniq = id;
    fo_.iFace = 1;
    fo_.cxMax = static_cast<ULONG>(maxAdvance_);
    fo_.flFontType = FO_TYPE_TRUETYPE;
    fo_.iTTUniq = id;
    // Derived from the path, so two sizes of one file share iFile while iUniq tells them apart.
    fo_.iFile = static_cast<ULONG_PTR>(std::hash<std::string>{}(path));
    fo_.sizLogResPpi = SIZEL{96, 96};
    // Rounded to the nearest point: 13 pixels are 9.75 points, and (936 + 48) / 96 gives 10.
    fo_.ulStyleSize = static_cast<ULONG>((pixelSize * 72 + 48) / 96); // points at 96 dpi
    fo_.pvConsumer = nullptr;                                         // the driver's to use
    fo_.pvProducer = nullptr;
}

Font::~Font() = default;

// FreeType returns 0 for a character the face does not map, which is the index of its
// missing-glyph shape.
HGLYPH Font::glyphIndex(char32_t ch) const {
    return static_cast<HGLYPH>(FT_Get_Char_Index(ft_->face, static_cast<FT_ULong>(ch)));
}

Glyph& Font::glyph(HGLYPH hg, GlyphShape shape) {
    if (hg >= glyphCount_) {
        throw std::out_of_range("glyph " + std::to_string(hg) + " not in " + path_);
    }
    // The lowest bit holds the shape, so both forms of a glyph can be cached: glyph 5 has key 11
    // as a Cell and 10 otherwise.
    const uint64_t key = (uint64_t{hg} << 1) | (shape == GlyphShape::Cell ? 1u : 0u);
    auto it = cache_.find(key);
    // If render() throws, nothing has been inserted, and a later request tries again.
    if (it == cache_.end()) it = cache_.emplace(key, render(hg, shape)).first;
    return *it->second;
}

std::unique_ptr<Glyph> Font::render(HGLYPH hg, GlyphShape shape) {
    FT_Face f = ft_->face;
    FT_Error e = FT_Load_Glyph(f, hg, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO);
    // A face may supply an embedded bitmap at this size, which needs no rasterising.
    if (e == 0 && f->glyph->format != FT_GLYPH_FORMAT_BITMAP) {
        e = FT_Render_Glyph(f->glyph, FT_RENDER_MODE_MONO);
    }
    if (e != 0) throw std::runtime_error(freetypeError("render glyph", path_, e));
    const FT_GlyphSlot slot = f->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    // An empty bitmap, such as that of a space, is let through because no pixels will be read from
    // it.
    if (bm.pixel_mode != FT_PIXEL_MODE_MONO && bm.width != 0 && bm.rows != 0) {
        throw std::runtime_error("glyph " + std::to_string(hg) + " of " + path_ +
                                 " did not render in monochrome");
    }

    // The rasteriser's rows, top row first whatever the bitmap's flow.
    const LONG inkW = static_cast<LONG>(bm.width), inkH = static_cast<LONG>(bm.rows);
    const size_t pitch = static_cast<size_t>(bm.pitch < 0 ? -bm.pitch : bm.pitch);
    auto inkRow = [&](LONG y) -> const uint8_t* {
        // With a negative pitch the buffer starts with the bottom row, so row 0 of 7 is read from
        // position 6.
        const LONG r = bm.pitch < 0 ? inkH - 1 - y : y;
        return bm.buffer + static_cast<size_t>(r) * pitch;
    };
    auto inkAt = [&](LONG x, LONG y) { return ((inkRow(y)[x >> 3] >> (7 - (x & 7))) & 1) != 0; };
    bool anyInk = false;
    for (LONG y = 0; y < inkH && !anyInk; ++y) {
        for (LONG x = 0; x < inkW && !anyInk; ++x)
            anyInk = inkAt(x, y);
    }

    auto glyph = std::make_unique<Glyph>();
    glyph->hg_ = hg;
    // Rounded to the nearest pixel, unlike the font metrics: 467/64 becomes 7.
    glyph->advance_ = static_cast<LONG>((slot->advance.x + 32) >> 6);
    glyph->blank_ = !anyInk;

    // bitmap_top counts upwards from the baseline while the box's y grows downwards, hence the
    // sign. A top of 9 with 12 rows spans -9 to 3.
    const Box ink = anyInk ? Box{slot->bitmap_left, -slot->bitmap_top, slot->bitmap_left + inkW,
                                 -slot->bitmap_top + inkH}
                           : Box{};
    Box box = ink;
    // The union keeps ink that reaches outside the character cell, so a Cell bitmap can be larger
    // than the cell itself.
    if (shape == GlyphShape::Cell) box = box.unite(Box{0, -ascent_, glyph->advance_, descent_});
    // A blank glyph still gets a bitmap of one clear pixel, so its size is never zero.
    if (box.empty()) box = Box{0, -1, 1, 0};

    const LONG cx = box.right - box.left, cy = box.bottom - box.top;
    const size_t rowBytes = bytesPerRow(cx);
    const size_t bytes = rowBytes * static_cast<size_t>(cy);
    // The pixels start at `aj` inside the structure. The maximum guarantees room for a whole
    // GLYPHBITS when the pixels are few.
    const size_t total = std::max(sizeof(GLYPHBITS), offsetof(GLYPHBITS, aj) + bytes);
    glyph->storage_ = std::make_unique<std::byte[]>(total); // zero: padding bits stay 0
    // Built inside storage_, which owns the memory, so bits_ must not be deleted separately.
    glyph->bits_ = new (glyph->storage_.get()) GLYPHBITS{};
    glyph->bits_->ptlOrigin = POINTL{box.left, box.top};
    glyph->bits_->sizlBitmap = SIZEL{cx, cy};
    glyph->def_.pgb = glyph->bits_;

    auto* rows = reinterpret_cast<uint8_t*>(glyph->storage_.get()) + offsetof(GLYPHBITS, aj);
    if (anyInk) {
        // The box contains the ink, so both offsets are at least 0. They need not be multiples of
        // 8, so pixels are moved one by one: with dx = 1, pixel 7 lands in the top bit of byte 1.
        const LONG dx = ink.left - box.left, dy = ink.top - box.top;
        for (LONG y = 0; y < inkH; ++y) {
            uint8_t* out = rows + static_cast<size_t>(y + dy) * rowBytes;
            for (LONG x = 0; x < inkW; ++x) {
                if (inkAt(x, y)) {
                    const LONG bx = x + dx;
                    out[bx >> 3] = static_cast<uint8_t>(out[bx >> 3] | (0x80u >> (bx & 7)));
                }
            }
        }
    }
    return glyph;
}

} // namespace hlv::gre
