/*
 * Owns the surfaces the engine hands out and implements the Eng* surface services on that table.
 * The create calls validate their arguments, fill a Surface and pass it to add, which enters it in
 * two maps: byHandle_ owns the record, byObj_ finds it from the SURFOBJ address. Association,
 * locking and deletion look the record up first and report misuse to the FaultLog. Deletion goes
 * through erase, which checks the guard bytes and clears both maps together. The exported
 * functions at the end forward to the table they reach through Gre::require.
 */
#include "host/gre/surface.h"

#include "ddi/eng.h"
#include "host/gre/gre.h"
#include "host/gre/render_util.h"

#include <algorithm>
#include <string>

namespace hlv::gre {

namespace {

std::string sizeText(SIZEL size) {
    return std::to_string(size.cx) + "x" + std::to_string(size.cy);
}

// Builds the name used in fault texts, such as "device bitmap #7 (640x480)". The index check
// matters because iType sits in the SURFOBJ, which the driver can write.
std::string surfaceText(const Surface& surface) {
    static const char* const kTypes[] = {"bitmap", "device surface", "?", "device bitmap"};
    const USHORT type = surface.type();
    return std::string(type < 4 ? kTypes[type] : "?") + " #" + std::to_string(surface.sequence()) +
           " (" + sizeText(surface.obj()->sizlBitmap) + ")";
}

} // namespace

SurfaceTable::SurfaceTable(FaultLog& faults, const DeviceRegistry& devices)
    : faults_(faults), devices_(devices) {}

SurfaceTable::~SurfaceTable() = default;

// Gives a surface its identity. With nextHandle_ at 0x5000 the first handle is 0x50001 and the
// next 0x50011; the counter only goes up, so the handle of a deleted surface is not given out
// again and a stale one is found to be unknown.
Surface& SurfaceTable::add(std::unique_ptr<Surface> surface) {
    // Handles carry their kind in the low bits (surfaces: 1) and are never valid addresses the
    // driver could read through.
    const auto handle = reinterpret_cast<HSURF>((nextHandle_++ << 4) | 0x1);
    surface->sequence_ = nextSequence_++;
    surface->obj_.hsurf = handle;
    Surface& ref = *surface;
    byObj_[ref.obj()] = &ref;
    byHandle_.emplace(handle, std::move(surface));
    return ref;
}

HBITMAP SurfaceTable::createBitmap(SIZEL size, LONG width, ULONG format, FLONG flags, void* bits) {
    const int bpp = formatBits(format);
    if (bpp == 0) {
        faults_.record(FaultKind::BadArgument, "EngCreateBitmap",
                       "format " + std::to_string(format));
        return nullptr;
    }
    if (size.cx <= 0 || size.cy <= 0) {
        faults_.record(FaultKind::BadArgument, "EngCreateBitmap", "size " + sizeText(size));
        return nullptr;
    }
    // The least a row can take, rounded up to whole bytes: 10 pixels at 24 bits need 30, while the
    // engine's own stride becomes (240 + 31) / 32 * 4 = 32. The 64-bit arithmetic keeps large
    // sizes from wrapping.
    const uint64_t packedRow = (uint64_t(size.cx) * uint64_t(bpp) + 7) / 8;
    uint64_t stride = 0;
    if (bits == nullptr) {
        // The engine's own layout: rows padded to whole DWORDs. lWidth is not used.
        stride = (uint64_t(size.cx) * uint64_t(bpp) + 31) / 32 * 4;
    } else {
        if (width <= 0 || uint64_t(width) < packedRow) {
            faults_.record(FaultKind::BadArgument, "EngCreateBitmap",
                           "stride " + std::to_string(width) + " for " + sizeText(size) +
                               " at format " + std::to_string(format));
            return nullptr;
        }
        stride = uint64_t(width);
    }
    const uint64_t total = stride * uint64_t(size.cy);
    // Exactly kMaxBitmapBytes still passes, and the limit also covers bits the caller supplies. It
    // keeps total within ULONG and the stride within LONG for cjBits and lDelta. This and the
    // injector fail without a fault, unlike the bad arguments above.
    if (total > kMaxBitmapBytes) return nullptr;
    if (bitmapFailures_.shouldFail()) return nullptr;

    auto surface = std::make_unique<Surface>();
    uint8_t* base = static_cast<uint8_t*>(bits);
    if (bits == nullptr) {
        const uint8_t fill = (flags & BMF_NOZEROINIT) ? Pool::kUninitialisedByte : 0;
        surface->bits_.emplace(size_t(total), fill);
        base = surface->bits_->data();
    }
    const bool topDown = (flags & BMF_TOPDOWN) != 0;
    SURFOBJ& obj = surface->obj_;
    obj.sizlBitmap = size;
    obj.cjBits = ULONG(total);
    obj.pvBits = base;
    // A bottom-up bitmap starts in memory with its bottom line; pvScan0 is always the top line.
    obj.pvScan0 = topDown ? base : base + (uint64_t(size.cy) - 1) * stride;
    // Three rows at stride 32, bottom-up: pvScan0 is base + 64 and lDelta is -32, so adding lDelta
    // steps down the picture and ends at base.
    obj.lDelta = topDown ? LONG(stride) : -LONG(stride);
    obj.iUniq = 1;
    obj.iBitmapFormat = format;
    obj.iType = STYPE_BITMAP;
    obj.fjBitmap = USHORT(flags & ~FLONG(BMF_NOZEROINIT | BMF_RESERVED) & 0xFFFF);
    surface->createdBits_ = obj.pvScan0;
    surface->createdDelta_ = obj.lDelta;
    return toHbitmap(add(std::move(surface)).handle());
}

// Shared by both device kinds; where names the calling service in faults. The bit pointers and
// lDelta stay zero from the value-initialised SURFOBJ, and no device is tied to the surface until
// associate runs.
HSURF SurfaceTable::createDeviceManaged(DHSURF dhsurf, SIZEL size, ULONG format, USHORT type,
                                        const char* where) {
    if (formatBits(format) == 0) {
        faults_.record(FaultKind::BadArgument, where, "format " + std::to_string(format));
        return nullptr;
    }
    if (size.cx <= 0 || size.cy <= 0) {
        faults_.record(FaultKind::BadArgument, where, "size " + sizeText(size));
        return nullptr;
    }
    auto surface = std::make_unique<Surface>();
    SURFOBJ& obj = surface->obj_;
    obj.dhsurf = dhsurf;
    obj.sizlBitmap = size;
    obj.iUniq = 1;
    obj.iBitmapFormat = format;
    obj.iType = type;
    return add(std::move(surface)).handle();
}

HSURF SurfaceTable::createDeviceSurface(DHSURF dhsurf, SIZEL size, ULONG format) {
    // The injector is asked before the arguments are checked, so an injected failure hides a bad
    // format or size and no fault is recorded.
    if (deviceSurfaceFailures_.shouldFail()) return nullptr;
    return createDeviceManaged(dhsurf, size, format, STYPE_DEVICE, "EngCreateDeviceSurface");
}

HBITMAP SurfaceTable::createDeviceBitmap(DHSURF dhsurf, SIZEL size, ULONG format) {
    if (deviceBitmapFailures_.shouldFail()) return nullptr;
    return toHbitmap(
        createDeviceManaged(dhsurf, size, format, STYPE_DEVBITMAP, "EngCreateDeviceBitmap"));
}

// Both lookups and the injector come before any write, so a failed call leaves an earlier
// association as it was.
bool SurfaceTable::associate(HSURF handle, HDEV hdev, FLONG hooks) {
    Surface* surface = find(handle);
    if (surface == nullptr) {
        faults_.record(FaultKind::UnknownHandle, "EngAssociateSurface", "unknown surface");
        return false;
    }
    if (!devices_.known(hdev)) {
        faults_.record(FaultKind::UnknownHandle, "EngAssociateSurface",
                       "unknown device for " + surfaceText(*surface));
        return false;
    }
    if (associateFailures_.shouldFail()) return false;
    surface->hdev_ = hdev;
    surface->hooks_ = hooks;
    surface->obj_.hdev = hdev;
    surface->obj_.dhpdev = devices_.dhpdev(hdev);
    return true;
}

// Each success adds one to the count and returns the same SURFOBJ pointer, so two locks need two
// unlocks before remove accepts the handle.
SURFOBJ* SurfaceTable::lock(HSURF handle) {
    Surface* surface = find(handle);
    if (surface == nullptr) {
        faults_.record(FaultKind::UnknownHandle, "EngLockSurface", "unknown surface");
        return nullptr;
    }
    if (lockFailures_.shouldFail()) return nullptr;
    ++surface->locks_;
    return surface->obj();
}

void SurfaceTable::unlock(SURFOBJ* obj) {
    if (obj == nullptr) {
        faults_.record(FaultKind::BadArgument, "EngUnlockSurface", "NULL SURFOBJ");
        return;
    }
    Surface* surface = find(obj);
    if (surface == nullptr) {
        faults_.record(FaultKind::UnknownHandle, "EngUnlockSurface",
                       "SURFOBJ the engine did not hand out");
        return;
    }
    // Without this check the unsigned count would wrap from 0 to its maximum, and remove would
    // then refuse the surface as locked.
    if (surface->locks_ == 0) {
        faults_.record(FaultKind::NotLocked, "EngUnlockSurface", surfaceText(*surface));
        return;
    }
    --surface->locks_;
}

bool SurfaceTable::remove(HSURF handle) {
    Surface* surface = find(handle);
    if (surface == nullptr) {
        faults_.record(FaultKind::UnknownHandle, "EngDeleteSurface",
                       handle == nullptr ? "NULL handle" : "unknown surface");
        return false;
    }
    if (surface->locks_ != 0) {
        faults_.record(FaultKind::StillLocked, "EngDeleteSurface",
                       surfaceText(*surface) + " locked " + std::to_string(surface->locks_) +
                           " time(s)");
        return false;
    }
    erase(*surface, "EngDeleteSurface");
    return true;
}

// Unlike remove, ignores the lock count and records no fault for an unknown handle; SURFOBJ
// pointers still held elsewhere dangle afterwards. Damaged guards are still reported through
// erase.
bool SurfaceTable::destroy(HSURF handle) {
    Surface* surface = find(handle);
    if (surface == nullptr) return false;
    erase(*surface, "surface teardown");
    return true;
}

// Common end of remove, destroy and reclaimDevice. guardReported_ stops a second fault for damage
// checkGuards already reported; bitmaps on caller memory have no bits_ and skip the test.
void SurfaceTable::erase(Surface& surface, const char* where) {
    if (surface.bits_ && !surface.guardReported_ &&
        (!surface.bits_->frontIntact() || !surface.bits_->backIntact())) {
        faults_.record(FaultKind::GuardOverwritten, where,
                       "bytes around the pixels of " + surfaceText(surface) + " overwritten");
    }
    const HSURF handle = surface.handle();
    // byObj_ must go first: its key is read from the record, which the next line frees.
    byObj_.erase(surface.obj());
    byHandle_.erase(handle); // destroys `surface`
}

Surface* SurfaceTable::find(HSURF handle) {
    auto it = byHandle_.find(handle);
    return it == byHandle_.end() ? nullptr : it->second.get();
}

const Surface* SurfaceTable::find(HSURF handle) const {
    auto it = byHandle_.find(handle);
    return it == byHandle_.end() ? nullptr : it->second.get();
}

Surface* SurfaceTable::find(const SURFOBJ* obj) {
    auto it = byObj_.find(obj);
    return it == byObj_.end() ? nullptr : it->second;
}

const Surface* SurfaceTable::find(const SURFOBJ* obj) const {
    auto it = byObj_.find(obj);
    return it == byObj_.end() ? nullptr : it->second;
}

std::vector<Surface*> SurfaceTable::ofDevice(HDEV hdev) {
    std::vector<Surface*> result;
    // Surfaces without an association hold a null hdev_, so a null argument would otherwise match
    // all of them and reclaimDevice would delete them.
    if (hdev == nullptr) return result;
    for (auto& [handle, surface] : byHandle_) {
        if (surface->hdev_ == hdev) result.push_back(surface.get());
    }
    // Map order is unspecified; sorting by sequence makes the order repeatable.
    std::sort(result.begin(), result.end(),
              [](const Surface* a, const Surface* b) { return a->sequence() < b->sequence(); });
    return result;
}

SurfaceTable::Leftover SurfaceTable::describe(const Surface& surface) {
    return Leftover{surface.sequence(), surface.type(), surface.obj()->sizlBitmap,
                    surface.lockCount()};
}

std::vector<SurfaceTable::Leftover> SurfaceTable::reclaimDevice(HDEV hdev) {
    std::vector<Leftover> reclaimed;
    // ofDevice returns a separate list, so erasing from byHandle_ here does not disturb the loop.
    // Each record is described before erase frees it, which preserves the lock count it had at
    // that moment.
    for (Surface* surface : ofDevice(hdev)) {
        reclaimed.push_back(describe(*surface));
        erase(*surface, "device reclaim");
    }
    return reclaimed;
}

std::vector<SurfaceTable::Leftover> SurfaceTable::leftovers() const {
    std::vector<Leftover> result;
    for (const auto& [handle, surface] : byHandle_)
        result.push_back(describe(*surface));
    std::sort(result.begin(), result.end(),
              [](const Leftover& a, const Leftover& b) { return a.sequence < b.sequence; });
    return result;
}

// The count and the faults differ: a damaged surface is counted on every call but reported once.
// If two are damaged and one was reported earlier, this returns 2 and records 1 fault.
size_t SurfaceTable::checkGuards() {
    std::vector<Surface*> damaged;
    for (auto& [handle, surface] : byHandle_) {
        if (surface->bits_ && (!surface->bits_->frontIntact() || !surface->bits_->backIntact()))
            damaged.push_back(surface.get());
    }
    std::sort(damaged.begin(), damaged.end(),
              [](const Surface* a, const Surface* b) { return a->sequence() < b->sequence(); });
    for (Surface* surface : damaged) {
        if (surface->guardReported_) continue;
        surface->guardReported_ = true;
        faults_.record(FaultKind::GuardOverwritten, "surface check",
                       "bytes around the pixels of " + surfaceText(*surface) + " overwritten");
    }
    return damaged.size();
}

} // namespace hlv::gre

// ---------------------------------------------------------------------------------------------
// The published entry points
// ---------------------------------------------------------------------------------------------

using hlv::gre::Gre;

extern "C" HBITMAP APIENTRY EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl,
                                            PVOID pvBits) {
    return Gre::require("EngCreateBitmap")
        .surfaces()
        .createBitmap(sizl, lWidth, iFormat, fl, pvBits);
}

extern "C" HSURF APIENTRY EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) {
    return Gre::require("EngCreateDeviceSurface")
        .surfaces()
        .createDeviceSurface(dhsurf, sizl, iFormatCompat);
}

extern "C" HBITMAP APIENTRY EngCreateDeviceBitmap(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) {
    return Gre::require("EngCreateDeviceBitmap")
        .surfaces()
        .createDeviceBitmap(dhsurf, sizl, iFormatCompat);
}

extern "C" BOOL APIENTRY EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
    return Gre::require("EngAssociateSurface").surfaces().associate(hsurf, hdev, flHooks) ? TRUE
                                                                                          : FALSE;
}

// A NULL result leaves the lock count unchanged, so it must not be paired with EngUnlockSurface,
// which records a fault for NULL.
extern "C" SURFOBJ* APIENTRY EngLockSurface(HSURF hsurf) {
    return Gre::require("EngLockSurface").surfaces().lock(hsurf);
}

extern "C" void APIENTRY EngUnlockSurface(SURFOBJ* pso) {
    Gre::require("EngUnlockSurface").surfaces().unlock(pso);
}

// TRUE means the surface is gone; on FALSE a fault has been recorded, and a surface that was
// refused for being locked still exists.
extern "C" BOOL APIENTRY EngDeleteSurface(HSURF hsurf) {
    return Gre::require("EngDeleteSurface").surfaces().remove(hsurf) ? TRUE : FALSE;
}
