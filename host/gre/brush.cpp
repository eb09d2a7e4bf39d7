#include "host/gre/brush.h"

#include "ddi/eng.h"
#include "host/gre/render_util.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace hlv::gre {

struct Brush::State {
    BRUSHOBJ bo{};
    bool solid = true;
    std::optional<ULONG> rgb;
    BrushPattern pattern; // as target pixels

    // What the driver is shown: the pattern in its own format, an optional mask, the translation.
    std::vector<uint8_t> bits;
    SURFOBJ patternSurface{};
    std::vector<uint8_t> maskBits;
    SURFOBJ maskSurface{};
    bool haveMask = false;
    std::optional<Xlate> toTarget;
    ULONG iHatch = HS_DDI_MAX;

    Realizer realizer;
    SURFOBJ* target = nullptr;
    // new[] of bytes is aligned for any fundamental type, as a realisation needs.
    std::unique_ptr<std::byte[]> pending;  // allocated during DrvRealizeBrush
    std::unique_ptr<std::byte[]> realized; // what pvRbrush points at
    unsigned calls = 0;
};

namespace {

ObjectRegistry<BRUSHOBJ, Brush::State>& registry() {
    static ObjectRegistry<BRUSHOBJ, Brush::State> r;
    return r;
}

// A plain top-down bitmap record over bytes the brush owns; it has no handle.
void describe(SURFOBJ& so, std::vector<uint8_t>& bits, ULONG iFormat, SIZEL size, LONG stride) {
    so = SURFOBJ{};
    so.sizlBitmap = size;
    so.cjBits = static_cast<ULONG>(bits.size());
    so.pvBits = bits.data();
    so.pvScan0 = bits.data();
    so.lDelta = stride;
    so.iBitmapFormat = iFormat;
    so.iType = STYPE_BITMAP;
    so.fjBitmap = BMF_TOPDOWN;
}

LONG strideFor(int bitsPerPixel, LONG cx) {
    return static_cast<LONG>((rowBytes(bitsPerPixel, cx) + 3) & ~size_t{3});
}

} // namespace

Brush::Brush(std::unique_ptr<State> state) : state_(std::move(state)) {
    registry().add(&state_->bo, state_.get());
}

Brush::Brush(Brush&&) noexcept = default;

Brush& Brush::operator=(Brush&& other) noexcept {
    if (this != &other) {
        if (state_) registry().remove(&state_->bo);
        state_ = std::move(other.state_);
    }
    return *this;
}

Brush::~Brush() {
    if (state_) registry().remove(&state_->bo);
}

BRUSHOBJ* Brush::obj() {
    return &state_->bo;
}
const BRUSHOBJ* Brush::obj() const {
    return &state_->bo;
}
bool Brush::isSolid() const {
    return state_->solid;
}
const BrushPattern* Brush::pattern() const {
    return state_->solid ? nullptr : &state_->pattern;
}
unsigned Brush::realizeCalls() const {
    return state_->calls;
}

namespace {

void bind(Brush::State& s, Brush::Realizer realizer, SURFOBJ* target) {
    if (target != s.target) {
        s.bo.pvRbrush = nullptr;
        s.realized.reset();
    }
    s.realizer = std::move(realizer);
    s.target = target;
}

} // namespace

void Brush::setRealizer(Realizer realizer, SURFOBJ* target) {
    bind(*state_, std::move(realizer), target);
}

bool bindRealizer(BRUSHOBJ* pbo, Brush::Realizer realizer, SURFOBJ* target) {
    Brush::State* s = registry().find(pbo);
    if (s == nullptr) return false;
    bind(*s, std::move(realizer), target);
    return true;
}

Brush Brush::solid(ULONG color, std::optional<ULONG> rgb) {
    auto s = std::make_unique<State>();
    s->bo.iSolidColor = color;
    s->rgb = rgb;
    return Brush(std::move(s));
}

Brush Brush::pattern(ULONG iFormat, SIZEL size, const void* bits, LONG lDelta, Xlate toTarget) {
    const int bpp = formatBits(iFormat);
    if (bpp == 0) throw std::invalid_argument("brush pattern: unsupported format");
    if (size.cx <= 0 || size.cy <= 0) throw std::invalid_argument("brush pattern: empty size");
    if (bits == nullptr) throw std::invalid_argument("brush pattern: no bits");

    auto s = std::make_unique<State>();
    s->solid = false;
    s->bo.iSolidColor = 0xFFFFFFFFu;
    const LONG stride = strideFor(bpp, size.cx);
    const size_t used = rowBytes(bpp, size.cx);
    s->bits.assign(static_cast<size_t>(stride) * static_cast<size_t>(size.cy), 0);
    const auto* src = static_cast<const uint8_t*>(bits);
    for (LONG y = 0; y < size.cy; ++y) {
        std::memcpy(s->bits.data() + static_cast<size_t>(y) * static_cast<size_t>(stride),
                    src + static_cast<ptrdiff_t>(y) * lDelta, used);
    }
    describe(s->patternSurface, s->bits, iFormat, size, stride);

    s->pattern.cx = size.cx;
    s->pattern.cy = size.cy;
    s->pattern.pixels.resize(static_cast<size_t>(size.cx) * static_cast<size_t>(size.cy));
    for (LONG y = 0; y < size.cy; ++y) {
        const uint8_t* row = s->bits.data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (LONG x = 0; x < size.cx; ++x) {
            s->pattern.pixels[static_cast<size_t>(y) * size.cx + x] =
                toTarget.translate(readPixelAt(bpp, row, x));
        }
    }
    s->toTarget.emplace(std::move(toTarget));
    return Brush(std::move(s));
}

Brush Brush::mono(const std::array<uint8_t, 8>& rows, ULONG color0, ULONG color1) {
    return pattern(BMF_1BPP, SIZEL{8, 8}, rows.data(), 1, Xlate::fromMono(color0, color1));
}

std::array<uint8_t, 8> Brush::hatchBits(ULONG style) {
    std::array<uint8_t, 8> rows{};
    for (int y = 0; y < 8; ++y) {
        const uint8_t horizontal = y == 0 ? 0xFF : 0x00;
        const uint8_t vertical = 0x80;
        const auto forward = static_cast<uint8_t>(0x80u >> y);  // top-left to bottom-right
        const auto backward = static_cast<uint8_t>(0x01u << y); // bottom-left to top-right
        switch (style) {
        case 0: // HS_HORIZONTAL
            rows[y] = horizontal;
            break;
        case 1: // HS_VERTICAL
            rows[y] = vertical;
            break;
        case 2: // HS_FDIAGONAL
            rows[y] = forward;
            break;
        case 3: // HS_BDIAGONAL
            rows[y] = backward;
            break;
        case 4: // HS_CROSS
            rows[y] = horizontal | vertical;
            break;
        case 5: // HS_DIAGCROSS
            rows[y] = forward | backward;
            break;
        default:
            throw std::invalid_argument("hatch brush: unknown style");
        }
    }
    return rows;
}

Brush Brush::hatch(ULONG style, ULONG foreground, ULONG background) {
    const std::array<uint8_t, 8> rows = hatchBits(style);
    Brush b = mono(rows, background, foreground);
    State& s = *b.state_;
    s.iHatch = style;
    s.haveMask = true;
    s.maskBits = s.bits;
    describe(s.maskSurface, s.maskBits, BMF_1BPP, SIZEL{8, 8}, s.patternSurface.lDelta);
    s.pattern.mask.resize(64);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
            s.pattern.mask[y * 8 + x] = (rows[y] >> (7 - x)) & 1;
    }
    return b;
}

const BrushPattern* brushPattern(const BRUSHOBJ* pbo) {
    const Brush::State* s = registry().find(pbo);
    return (s == nullptr || s->solid) ? nullptr : &s->pattern;
}

} // namespace hlv::gre

using hlv::gre::registry;

// A realisation lives as long as the brush. Zero-filled; a request of 0 bytes, or one too large
// to be a brush (over 16 MB), or one made for a brush the engine did not make, gets NULL.
PVOID APIENTRY BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj) {
    hlv::gre::Brush::State* s = registry().find(pbo);
    if (s == nullptr || cj == 0 || cj > (16u << 20)) return nullptr;
    s->pending.reset(new (std::nothrow) std::byte[cj]);
    if (s->pending) std::memset(s->pending.get(), 0, cj);
    return s->pending.get();
}

// The driver is asked while the brush has no realisation; a solid brush is never realised. The
// driver's answer counts only with TRUE and an allocation made through BRUSHOBJ_pvAllocRbrush.
PVOID APIENTRY BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo) {
    hlv::gre::Brush::State* s = registry().find(pbo);
    if (s == nullptr) return pbo != nullptr ? pbo->pvRbrush : nullptr;
    if (s->bo.pvRbrush != nullptr) return s->bo.pvRbrush;
    if (s->solid || !s->realizer) return nullptr;
    s->pending.reset();
    ++s->calls;
    const BOOL ok =
        s->realizer(&s->bo, s->target, &s->patternSurface, s->haveMask ? &s->maskSurface : nullptr,
                    s->toTarget->obj(), s->iHatch);
    if (ok && s->pending) {
        s->realized = std::move(s->pending);
        s->bo.pvRbrush = s->realized.get();
        return s->bo.pvRbrush;
    }
    s->pending.reset();
    return nullptr;
}

// The colour asked for when the brush was made, else its device colour; 0xFFFFFFFF for a
// pattern or hatch brush.
ULONG APIENTRY BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo) {
    const hlv::gre::Brush::State* s = registry().find(pbo);
    if (s == nullptr) return pbo != nullptr ? pbo->iSolidColor : 0xFFFFFFFFu;
    if (!s->solid) return 0xFFFFFFFFu;
    return s->rgb ? *s->rgb : s->bo.iSolidColor;
}
