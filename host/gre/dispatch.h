// The engine's call paths for drawing, and the reference that checks them.
//
// Dispatcher: bound to the driver's function table (the DRVFN array DrvEnableDriver returned) and
// the engine's surfaces. A drawing request goes to the driver's Drv* entry point when its target,
// or else its source, is a device-managed surface (device surface or device bitmap) associated
// with the matching hook; otherwise to the engine's renderer:
//   bitBlt      HOOK_BITBLT -> DrvBitBlt
//   copyBits    HOOK_COPYBITS -> DrvCopyBits; else HOOK_BITBLT -> DrvBitBlt with SRCCOPY
//   paint       target HOOK_PAINT -> DrvPaint; else HOOK_BITBLT -> DrvBitBlt over the clip's
//               rclBounds with the mix's ROP4
//   strokePath  target HOOK_STROKEPATH -> DrvStrokePath
//   textOut     target HOOK_TEXTOUT -> DrvTextOut
// The renderer cannot draw a device-managed surface (it has no bits), so an unhooked one makes
// the request fail. Before the driver is called, every engine-made brush of the request is bound
// to the driver's DrvRealizeBrush for that target (BRUSHOBJ_pvGetRbrush then asks the driver).
// Compatible bitmaps are asked of DrvCreateDeviceBitmap first and are engine bitmaps when the
// driver declines or has no such entry point; deleting a device bitmap calls
// DrvDeleteDeviceBitmap, after which the engine deletes the surface itself.
// Call it with the machine's engine current on the thread (Gre::Scope): the driver's Eng* calls
// and the surface services need it.
//
// Reference: the same requests applied through the renderer alone to plain engine bitmaps that
// mirror the surfaces the device draws on (the screen, device bitmaps, and system-memory targets).
// Every surface with a mirror is replaced by its mirror. A target with bits but no mirror gets
// one first, copied from it, so the reference never draws on a real surface; that is why a
// Dispatcher with a reference applies each request to the reference before the device. A
// device-managed surface without a mirror cannot be read or drawn: give each one a mirror
// (mirror(), then load() from a view of its pixels) before drawing. Mirrors are matched by record
// and handle, so a surface created where a deleted one lay does not inherit its mirror; pixels
// changed behind the dispatcher's back (a test writing a bitmap directly) need load() again.
#pragma once

#include "ddi/gdi.h"
#include "host/gre/surface.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace hlv::gre {

struct PixelDifference {
    LONG x = 0;
    LONG y = 0;
    ULONG expected = 0;
    ULONG actual = 0;
    std::string text() const; // "(x, y): expected 0x..., actual 0x..."
};

// The first pixel, rows top to bottom and each row left to right, at which two surfaces with bits
// differ within `area` (default: their common size; always cut to both). nullopt when none does.
// Throws std::invalid_argument for a surface without bits or two different formats.
std::optional<PixelDifference> firstDifference(const SURFOBJ* expected, const SURFOBJ* actual,
                                               const RECTL* area = nullptr);

class Reference {
  public:
    Reference();
    ~Reference();
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // A zero-filled mirror of `real` (its size and format), replacing any earlier one.
    SURFOBJ* mirror(const SURFOBJ* real);
    // Copies `pixels` (a surface with bits in the same format) into the mirror of `real`, as far
    // as both reach. False without a mirror or in another format.
    bool load(const SURFOBJ* real, const SURFOBJ* pixels);
    void forget(const SURFOBJ* real);
    SURFOBJ* find(const SURFOBJ* real) const;
    size_t size() const { return mirrors_.size(); }
    // firstDifference between the mirror of `real` and `actual` (a view of the real pixels).
    // Throws std::invalid_argument when `real` has no mirror.
    std::optional<PixelDifference> compare(const SURFOBJ* real, const SURFOBJ* actual,
                                           const RECTL* area = nullptr) const;

    BOOL bitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                ROP4 rop4);
    BOOL copyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst,
                  POINTL* pptlSrc);
    BOOL textOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                 RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                 MIX mix);
    BOOL strokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                    POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
    BOOL paint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);

  private:
    struct Mirror;
    SURFOBJ* target(SURFOBJ* real);
    SURFOBJ* operand(SURFOBJ* real) const;
    std::unordered_map<const SURFOBJ*, std::unique_ptr<Mirror>> mirrors_;
};

// Where a request went.
enum class Route { None, Driver, Renderer };

class Dispatcher {
  public:
    Dispatcher(std::span<const DRVFN> functions, SurfaceTable& surfaces);
    Dispatcher(const DRVENABLEDATA& enableData, SurfaceTable& surfaces);

    // The driver's entry point of an INDEX_Drv* number, nullptr when the table has none.
    PFN function(ULONG index) const { return index < INDEX_LAST ? byIndex_[index] : other(index); }
    template <class Fn> Fn entry(ULONG index) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(function(index)));
    }

    // Requests are also applied to `reference` (before the device); nullptr stops that.
    void setReference(Reference* reference) { reference_ = reference; }
    Reference* reference() const { return reference_; }

    BOOL bitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                ROP4 rop4);
    BOOL copyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst,
                  POINTL* pptlSrc);
    BOOL textOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                 RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                 MIX mix);
    BOOL strokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                    POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
    BOOL paint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);

    struct Bitmap {
        HBITMAP handle = nullptr;
        SURFOBJ* surface = nullptr; // the engine's record (not locked)
        bool deviceBitmap = false;  // made by DrvCreateDeviceBitmap
    };
    // A bitmap compatible with the device; handle NULL when even the engine bitmap fails. With a
    // reference, the bitmap gets a zero-filled mirror (an engine bitmap starts zeroed too; a
    // device bitmap's video memory may not: load() its mirror if that matters).
    Bitmap createCompatibleBitmap(DHPDEV dhpdev, SIZEL size, ULONG iFormat);
    // Deletes a bitmap of createCompatibleBitmap; false for an unknown handle.
    bool deleteBitmap(HBITMAP handle);

    // What the last request did, and totals.
    Route lastRoute() const { return lastRoute_; }
    ULONG lastEntry() const { return lastEntry_; } // INDEX_Drv* of a driver route
    BOOL lastReferenceResult() const { return lastReferenceResult_; }
    uint64_t driverCalls(ULONG index) const;
    uint64_t rendererCalls() const { return rendererCalls_; }

  private:
    PFN other(ULONG index) const;
    const Surface* managed(const SURFOBJ* pso) const; // device-managed surface, else nullptr
    bool hooked(const SURFOBJ* pso, FLONG hook) const;
    void toDriver(ULONG index);
    void toRenderer();
    void bindBrush(BRUSHOBJ* pbo, SURFOBJ* target) const;

    // By index, so a request finds its entry point without a search; numbers past INDEX_LAST
    // (no entry point the engine calls) in the map.
    std::array<PFN, INDEX_LAST> byIndex_{};
    std::unordered_map<ULONG, PFN> functions_;
    SurfaceTable& surfaces_;
    Reference* reference_ = nullptr;
    Route lastRoute_ = Route::None;
    ULONG lastEntry_ = 0;
    BOOL lastReferenceResult_ = TRUE;
    std::array<uint64_t, INDEX_LAST> driverCalls_{};
    uint64_t rendererCalls_ = 0;
};

} // namespace hlv::gre
