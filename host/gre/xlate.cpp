/*
 * Converts pixel values between colour formats and publishes each conversion as an XLATEOBJ.
 * ColorFormat uses 24-bit RGB as the common ground between palettes and bit fields. The Xlate
 * factories choose a State mode, compute a table in advance for indexed sources, and fill in the
 * public record. Constructing an Xlate registers that record's address, by which translatePixel
 * and the XLATEOBJ_ functions find the State again. The table must therefore be complete before it
 * is published, and a State must leave the registry before it is destroyed.
 */
#include "host/gre/xlate.h"

#include "ddi/eng.h"
#include "host/gre/palette.h"
#include "host/gre/render_util.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

namespace hlv::gre {

namespace {

struct Channel {
    int shift = 0;
    int width = 0;
};

// The mask's bits must be contiguous, since only the lowest position and the count are kept:
// 0x07E0 gives shift 5 and width 6. A zero mask gives width 0, which callers treat as an absent
// channel.
Channel channelOf(ULONG mask) {
    if (mask == 0) return {};
    return Channel{std::countr_zero(mask), std::popcount(mask)};
}

// Lays copies of v side by side from bit 7 downwards until bit 0 is covered. The 5-bit value 0x15
// gives 0xA8 from the first copy and 0x05 from the second, together 0xAD. Channels wider than 8
// bits keep their top 8.
ULONG widen(ULONG v, int width) {
    if (width <= 0) return 0;
    if (width >= 8) return (v >> (width - 8)) & 0xFFu;
    ULONG out = 0;
    for (int pos = 8 - width;; pos -= width) {
        out |= pos >= 0 ? (v << pos) : (v >> -pos);
        if (pos <= 0) break;
    }
    return out & 0xFFu;
}

// Undoes widen for channels of up to 8 bits: 0xAD at width 5 goes back to 0x15.
ULONG narrow(ULONG c8, int width) {
    if (width <= 0) return 0;
    return width >= 8 ? (c8 << (width - 8)) : (c8 >> (8 - width));
}

} // namespace

ColorFormat ColorFormat::indexed(std::vector<ULONG> colors) {
    ColorFormat f;
    f.kind = Kind::Indexed;
    f.palette = std::move(colors);
    return f;
}

ColorFormat ColorFormat::bitfields(ULONG redMask, ULONG greenMask, ULONG blueMask) {
    ColorFormat f;
    f.kind = Kind::Bitfields;
    f.red = redMask;
    f.green = greenMask;
    f.blue = blueMask;
    return f;
}

ColorFormat ColorFormat::of(const Palette& palette) {
    switch (palette.mode()) {
    case PAL_INDEXED:
        return indexed(palette.colors());
    case PAL_RGB:
        return bitfields(0x0000FF, 0x00FF00, 0xFF0000);
    case PAL_BGR:
        return bitfields(0xFF0000, 0x00FF00, 0x0000FF);
    // Every other mode, PAL_BITFIELDS included, is described by the palette's own masks.
    default:
        return bitfields(palette.redMask(), palette.greenMask(), palette.blueMask());
    }
}

ULONG ColorFormat::toRgb(ULONG pixel) const {
    // Bits 24-31 of a palette entry are not colour and are cut off.
    if (kind == Kind::Indexed) return pixel < palette.size() ? (palette[pixel] & 0xFFFFFFu) : 0;
    auto get = [&](ULONG mask) {
        const Channel c = channelOf(mask);
        return c.width == 0 ? 0u : widen((pixel & mask) >> c.shift, c.width);
    };
    return get(red) | (get(green) << 8) | (get(blue) << 16);
}

ULONG ColorFormat::fromRgb(ULONG rgb) const {
    const LONG r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    if (kind == Kind::Indexed) {
        ULONG best = 0;
        // The largest possible distance is 3 * 255 * 255 = 195075, so any entry beats this start
        // value and the sum fits a LONG. An empty palette yields index 0.
        LONG bestDistance = 0x7FFFFFFF;
        for (ULONG i = 0; i < palette.size(); ++i) {
            const LONG dr = r - LONG(palette[i] & 0xFF);
            const LONG dg = g - LONG((palette[i] >> 8) & 0xFF);
            const LONG db = b - LONG((palette[i] >> 16) & 0xFF);
            const LONG d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
                if (d == 0) break;
            }
        }
        return best;
    }
    auto put = [](ULONG mask, ULONG c8) {
        const Channel c = channelOf(mask);
        return c.width == 0 ? 0u : ((narrow(c8, c.width) << c.shift) & mask);
    };
    return put(red, ULONG(r)) | put(green, ULONG(g)) | put(blue, ULONG(b));
}

USHORT ColorFormat::palType() const {
    if (kind == Kind::Indexed) return PAL_INDEXED;
    if (red == 0xFF && green == 0xFF00 && blue == 0xFF0000) return PAL_RGB;
    if (red == 0xFF0000 && green == 0xFF00 && blue == 0xFF) return PAL_BGR;
    return PAL_BITFIELDS;
}

// ---------------------------------------------------------------------------------------------
// Xlate
// ---------------------------------------------------------------------------------------------

struct Xlate::State {
    enum class Mode { Identity, Table, Convert, MonoDirect };
    // The address of this member is the registry key, so a State must stay where it was allocated.
    XLATEOBJ xo{};
    Mode mode = Mode::Identity;
    // xo.pulXlate points into this vector, so it must not be resized after publishTable.
    std::vector<ULONG> table;
    // Stays false for trivial() and table(), which know no colour formats; XLATEOBJ_cGetPalette
    // then reports 0 entries.
    bool haveFormats = false;
    ColorFormat src, dst;
    ULONG monoVector[1] = {0}; // background colour as a source pixel (direct-colour to mono)

    ULONG translate(ULONG pixel) const {
        switch (mode) {
        case Mode::Identity:
            return pixel;
        case Mode::Table:
            return pixel < table.size() ? table[pixel] : 0;
        case Mode::Convert:
            return dst.fromRgb(src.toRgb(pixel));
        case Mode::MonoDirect:
            return pixel == monoVector[0] ? 1 : 0;
        }
        return pixel;
    }
};

namespace {

// Leads from the bare XLATEOBJ pointer that callers hold back to the engine's State.
ObjectRegistry<XLATEOBJ, Xlate::State>& registry() {
    static ObjectRegistry<XLATEOBJ, Xlate::State> r;
    return r;
}

std::unique_ptr<Xlate::State> makeState(Xlate::State::Mode mode, FLONG fl) {
    auto s = std::make_unique<Xlate::State>();
    // Shared by all threads, hence atomic. The first record gets 1, and values repeat only after
    // the 32-bit counter wraps.
    static std::atomic<ULONG> uniq{0};
    s->xo.iUniq = ++uniq;
    s->xo.flXlate = fl;
    s->mode = mode;
    return s;
}

void publishTable(Xlate::State& s) {
    s.xo.cEntries = static_cast<ULONG>(s.table.size());
    s.xo.pulXlate = s.table.empty() ? nullptr : s.table.data();
}

} // namespace

Xlate::Xlate(std::unique_ptr<State> state) : state_(std::move(state)) {
    // Uses the member state_, because the parameter has already been moved from.
    registry().add(&state_->xo, state_.get());
}

// The registered address lies in the heap State, not in the Xlate, so a move needs no new
// registration. The source is left without a State, and obj() and translate() must not be called
// on it.
Xlate::Xlate(Xlate&&) noexcept = default;

Xlate& Xlate::operator=(Xlate&& other) noexcept {
    if (this != &other) {
        // The old State has to leave the registry before the assignment destroys it, or the
        // registry would keep a dangling pointer.
        if (state_) registry().remove(&state_->xo);
        state_ = std::move(other.state_);
    }
    return *this;
}

Xlate::~Xlate() {
    if (state_) registry().remove(&state_->xo);
}

XLATEOBJ* Xlate::obj() {
    return &state_->xo;
}
const XLATEOBJ* Xlate::obj() const {
    return &state_->xo;
}
ULONG Xlate::translate(ULONG pixel) const {
    return state_->translate(pixel);
}

Xlate Xlate::trivial() {
    return Xlate(makeState(State::Mode::Identity, XO_TRIVIAL));
}

Xlate Xlate::table(std::vector<ULONG> entries) {
    auto s = makeState(State::Mode::Table, XO_TABLE);
    s->table = std::move(entries);
    s->xo.iSrcType = PAL_INDEXED;
    publishTable(*s);
    return Xlate(std::move(s));
}

Xlate Xlate::fromMono(ULONG color0, ULONG color1) {
    return table({color0, color1});
}

Xlate Xlate::convert(const ColorFormat& src, const ColorFormat& dst) {
    std::unique_ptr<State> s;
    if (src.kind == ColorFormat::Kind::Indexed) {
        const bool same = src == dst;
        s = makeState(State::Mode::Table, XO_TABLE | (same ? XO_TRIVIAL : 0));
        s->table.resize(src.palette.size());
        for (ULONG i = 0; i < src.palette.size(); ++i) {
            // Equal palettes map each index to itself rather than searching: in {black, white,
            // black} a search would turn index 2 into 0, which would contradict XO_TRIVIAL.
            s->table[i] = same ? i : dst.fromRgb(src.palette[i]);
        }
        publishTable(*s);
    } else if (src == dst) {
        s = makeState(State::Mode::Identity, XO_TRIVIAL);
    } else {
        // Nothing is computed in advance here, so each pixel goes through toRgb and fromRgb,
        // including a palette search when the target is indexed.
        s = makeState(State::Mode::Convert, 0);
    }
    s->haveFormats = true;
    s->src = src;
    s->dst = dst;
    s->xo.iSrcType = src.palType();
    s->xo.iDstType = dst.palType();
    return Xlate(std::move(s));
}

Xlate Xlate::toMono(const ColorFormat& src, ULONG backgroundRgb) {
    std::unique_ptr<State> s;
    if (src.kind == ColorFormat::Kind::Indexed) {
        s = makeState(State::Mode::Table, XO_TABLE | XO_TO_MONO);
        s->table.resize(src.palette.size());
        for (ULONG i = 0; i < src.palette.size(); ++i) {
            s->table[i] = (src.palette[i] & 0xFFFFFFu) == (backgroundRgb & 0xFFFFFFu) ? 1 : 0;
        }
        publishTable(*s);
    } else {
        s = makeState(State::Mode::MonoDirect, XO_TO_MONO);
        // Narrowing can merge backgrounds: in 5-6-5, RGB 0x0000F8 and 0x0000FF both become the
        // pixel 0xF800.
        s->monoVector[0] = src.fromRgb(backgroundRgb);
    }
    s->haveFormats = true;
    s->src = src;
    s->dst = ColorFormat::blackWhite();
    s->xo.iSrcType = src.palType();
    s->xo.iDstType = PAL_INDEXED;
    return Xlate(std::move(s));
}

ULONG translatePixel(const XLATEOBJ* pxlo, ULONG pixel) {
    if (pxlo == nullptr) return pixel;
    // The registry comes first because the Convert and MonoDirect modes publish no table, so their
    // public fields alone could not give the result.
    if (const Xlate::State* s = registry().find(pxlo)) return s->translate(pixel);
    if ((pxlo->flXlate & XO_TABLE) && pxlo->pulXlate != nullptr) {
        return pixel < pxlo->cEntries ? pxlo->pulXlate[pixel] : 0;
    }
    return pixel;
}

} // namespace hlv::gre

using hlv::gre::registry;

ULONG* APIENTRY XLATEOBJ_piVector(XLATEOBJ* pxlo) {
    if (pxlo == nullptr) return nullptr;
    hlv::gre::Xlate::State* s = registry().find(pxlo);
    if (s == nullptr) return (pxlo->flXlate & XO_TABLE) ? pxlo->pulXlate : nullptr;
    using Mode = hlv::gre::Xlate::State::Mode;
    // The returned vectors belong to the Xlate and are valid only while it lives. Identity and
    // Convert have none and give null, so their pixels must go through XLATEOBJ_iXlate.
    if (s->mode == Mode::Table) return s->table.empty() ? nullptr : s->table.data();
    if (s->mode == Mode::MonoDirect) return s->monoVector;
    return nullptr;
}

ULONG APIENTRY XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) {
    return hlv::gre::translatePixel(pxlo, iColor);
}

// Palettes as RGB values; bit-field requests give the red, green and blue masks. Without pPal the
// result is the number of entries there are; otherwise the number written (at most cPal).
ULONG APIENTRY XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal) {
    const hlv::gre::Xlate::State* s = registry().find(pxlo);
    if (s == nullptr || !s->haveFormats) return 0;
    const bool source = iPal == XO_SRCPALETTE || iPal == XO_SRCBITFIELDS;
    const bool bitfields = iPal == XO_SRCBITFIELDS || iPal == XO_DESTBITFIELDS;
    if (!source && iPal != XO_DESTPALETTE && iPal != XO_DESTDCPALETTE && !bitfields) return 0;
    const hlv::gre::ColorFormat& f = source ? s->src : s->dst;
    std::vector<ULONG> entries;
    if (bitfields) {
        // A request that does not suit the format's kind gives 0: masks of a palette format, or a
        // palette of a bit-field one.
        if (f.kind != hlv::gre::ColorFormat::Kind::Bitfields) return 0;
        entries = {f.red, f.green, f.blue};
    } else {
        if (f.kind != hlv::gre::ColorFormat::Kind::Indexed) return 0;
        entries = f.palette;
    }
    if (pPal == nullptr) return static_cast<ULONG>(entries.size());
    // With 256 entries and a cPal of 16, the first 16 are copied and 16 is returned.
    const size_t n = std::min<size_t>(cPal, entries.size());
    if (n > 0) std::memcpy(pPal, entries.data(), n * sizeof(ULONG));
    return static_cast<ULONG>(n);
}
