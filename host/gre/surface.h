// Surfaces: engine bitmaps, device surfaces and device bitmaps, and the lookup the rest of the
// engine uses to learn what a SURFOBJ is.
//
// Every surface is a Surface record holding the SURFOBJ the driver sees. Handles are small
// numbers that never point at anything, so a driver that dereferences one crashes at once.
//
// Engine bitmaps (STYPE_BITMAP):
//   - own pixels when EngCreateBitmap gets no bits: natural DWORD-aligned stride, zero-filled
//     unless BMF_NOZEROINIT (then filled with Pool::kUninitialisedByte), fenced by guard bytes
//     that are checked when the bitmap is deleted and at teardown;
//   - the caller's pixels otherwise, with the stride the caller gives (lWidth).
//   Top-down (BMF_TOPDOWN): pvScan0 = pvBits, lDelta > 0. Bottom-up: the first row in memory is
//   the bottom line, so pvScan0 = pvBits + (cy - 1) * stride and lDelta = -stride.
// Device surfaces (STYPE_DEVICE) and device bitmaps (STYPE_DEVBITMAP) have no bits the engine
// can see (pvBits, pvScan0 NULL, lDelta 0); the driver finds its own record through dhsurf.
//
// Association (EngAssociateSurface) ties a surface to a device: SURFOBJ.hdev and .dhpdev (the
// driver's device record as the machine registered it for that hdev) are filled in and the hook
// flags kept; a later association replaces the earlier one.
//
// Locks are counted. EngDeleteSurface refuses (FALSE, a fault) a surface that is still locked:
// the locker still holds its SURFOBJ pointer, and freeing the record under it would leave that
// pointer dangling. At device teardown reclaimDevice() drops the locks and deletes what the
// driver left associated with the device, as the engine does with the frame-buffer aliases the
// driver deliberately never deletes.
//
// The driver may change SURFOBJ fields (it repoints the aliases' pvScan0 per call); the record
// keeps its own copy of what it allocated and never frees through the SURFOBJ.
#pragma once

#include "ddi/gdi.h"
#include "host/gre/pool.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace hlv::gre {

class FaultLog;
class DeviceRegistry;

class Surface {
  public:
    SURFOBJ* obj() { return &obj_; }
    const SURFOBJ* obj() const { return &obj_; }
    HSURF handle() const { return obj_.hsurf; }
    USHORT type() const { return obj_.iType; } // STYPE_*
    // Device surfaces and device bitmaps: the driver owns the pixels, only it can draw them.
    bool deviceManaged() const { return obj_.iType != STYPE_BITMAP; }
    bool associated() const { return hdev_ != nullptr; }
    HDEV hdev() const { return hdev_; }
    DHPDEV dhpdev() const { return obj_.dhpdev; }
    FLONG hooks() const { return hooks_; }
    bool hooked(FLONG hook) const { return (hooks_ & hook) != 0; }
    uint32_t lockCount() const { return locks_; }
    // Engine bitmaps whose pixels the engine allocated.
    bool ownsBits() const { return bits_.has_value(); }
    // The bits as created (the SURFOBJ may have been repointed by the driver since).
    void* createdBits() const { return createdBits_; }
    LONG createdDelta() const { return createdDelta_; }
    // Creation order within the engine, 1 first.
    uint64_t sequence() const { return sequence_; }

  private:
    friend class SurfaceTable;
    SURFOBJ obj_{};
    HDEV hdev_ = nullptr;
    FLONG hooks_ = 0;
    uint32_t locks_ = 0;
    std::optional<FencedBuffer> bits_;
    void* createdBits_ = nullptr;
    LONG createdDelta_ = 0;
    uint64_t sequence_ = 0;
    bool guardReported_ = false;
};

class SurfaceTable {
  public:
    // Bitmaps larger than this fail to be created.
    static constexpr uint64_t kMaxBitmapBytes = uint64_t{256} << 20;

    // What was reclaimed at device teardown or found at the end.
    struct Leftover {
        uint64_t sequence = 0;
        USHORT type = 0;
        SIZEL size{};
        uint32_t locks = 0;
    };

    SurfaceTable(FaultLog& faults, const DeviceRegistry& devices);
    ~SurfaceTable();
    SurfaceTable(const SurfaceTable&) = delete;
    SurfaceTable& operator=(const SurfaceTable&) = delete;

    // The Eng* services. Failures return 0 / NULL / FALSE; caller errors are also faults.
    HBITMAP createBitmap(SIZEL size, LONG width, ULONG format, FLONG flags, void* bits);
    HSURF createDeviceSurface(DHSURF dhsurf, SIZEL size, ULONG format);
    HBITMAP createDeviceBitmap(DHSURF dhsurf, SIZEL size, ULONG format);
    bool associate(HSURF handle, HDEV hdev, FLONG hooks);
    SURFOBJ* lock(HSURF handle);
    void unlock(SURFOBJ* obj);
    bool remove(HSURF handle);

    // Lookup for the rest of the engine. nullptr for anything the engine did not make.
    Surface* find(HSURF handle);
    const Surface* find(HSURF handle) const;
    Surface* find(const SURFOBJ* obj);
    const Surface* find(const SURFOBJ* obj) const;
    // Every live surface associated with `hdev`, oldest first.
    std::vector<Surface*> ofDevice(HDEV hdev);

    // The engine deleting a surface itself (after DrvDeleteDeviceBitmap, at device teardown):
    // locks are dropped, no fault. Returns whether the handle was known.
    bool destroy(HSURF handle);
    // Unlocks and deletes every surface associated with `hdev`; returns what it deleted.
    std::vector<Leftover> reclaimDevice(HDEV hdev);

    // Each creation service consults its injector first.
    FailureInjector& bitmapFailures() { return bitmapFailures_; }
    FailureInjector& deviceSurfaceFailures() { return deviceSurfaceFailures_; }
    FailureInjector& deviceBitmapFailures() { return deviceBitmapFailures_; }
    FailureInjector& associateFailures() { return associateFailures_; }
    FailureInjector& lockFailures() { return lockFailures_; }

    size_t live() const { return byHandle_.size(); }
    std::vector<Leftover> leftovers() const;
    // Checks the guards of engine-owned bits of every live surface; newly damaged ones become
    // faults. Returns the number of damaged surfaces.
    size_t checkGuards();

  private:
    Surface& add(std::unique_ptr<Surface> surface);
    HSURF createDeviceManaged(DHSURF dhsurf, SIZEL size, ULONG format, USHORT type,
                              const char* where);
    void erase(Surface& surface, const char* where);
    static Leftover describe(const Surface& surface);

    FaultLog& faults_;
    const DeviceRegistry& devices_;
    uintptr_t nextHandle_ = 0x5000;
    uint64_t nextSequence_ = 1;
    std::unordered_map<HSURF, std::unique_ptr<Surface>> byHandle_;
    std::unordered_map<const SURFOBJ*, Surface*> byObj_;
    FailureInjector bitmapFailures_, deviceSurfaceFailures_, deviceBitmapFailures_,
        associateFailures_, lockFailures_;
};

// HBITMAP and HSURF name the same surfaces.
inline HSURF toHsurf(HBITMAP bitmap) {
    return reinterpret_cast<HSURF>(bitmap);
}
inline HBITMAP toHbitmap(HSURF surface) {
    return reinterpret_cast<HBITMAP>(surface);
}

} // namespace hlv::gre
