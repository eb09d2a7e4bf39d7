/*
 * Plays the system's side of DirectDraw against a display driver: it enables the driver, keeps its
 * capability records, heaps and callback tables, and carries surface requests to those callbacks.
 * enable() has to come first, since it fills the tables whose flag bits the later calls test
 * before they enter the driver. Surfaces are owned by surfaces_, grouped in flip chains led by
 * their front, and get their memory from the driver, from the driver's primary address or from the
 * heaps. Where the driver has no routine or declines, the runtime allocates, computes the locked
 * address or blits in software instead. What the driver does against its own announcements is
 * collected as text in problems_, and disable() takes everything down in reverse.
 */
#include "host/ddraw/runtime.h"

#include "host/ddraw/overlay_runtime.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace hlv::ddraw {

namespace {

// A retry loop that never gets another answer is a hang in the driver or the model.
constexpr int kMaxTries = 2'000'000;
// The GDI code for a plain source copy, which is the one raster operation emulate() carries out.
constexpr DWORD kSrcCopy = 0x00CC0020;

// The longest result is "0x", 16 digits and the terminator, 19 characters, so the buffer holds any
// 64-bit value.
std::string hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Right and bottom are exclusive: on a 640x480 surface {0,0,640,480} is inside and {0,0,641,480}
// is not. Empty and inverted rectangles are refused too, so callers may divide by the width and
// height afterwards.
bool rectInside(const RECTL& r, LONG width, LONG height) {
    return r.left < r.right && r.top < r.bottom && r.left >= 0 && r.top >= 0 &&
           r.right <= width && r.bottom <= height;
}

RECTL wholeSurface(const Surface& s) {
    return RECTL{0, 0, static_cast<LONG>(s.global.wWidth), static_cast<LONG>(s.global.wHeight)};
}

// A FOURCC format keeps its depth in a different field from an RGB one. If the driver left that
// field zero the format counts as 16 bits per pixel, so that sizes can still be computed.
DWORD bitCountOf(const DDPIXELFORMAT& pf) {
    if (pf.dwFlags & DDPF_FOURCC) return pf.dwYUVBitCount != 0 ? pf.dwYUVBitCount : 16;
    return pf.dwRGBBitCount;
}

} // namespace

const char* bltPathName(BltPath path) {
    switch (path) {
    case BltPath::None:
        return "none";
    case BltPath::Driver:
        return "driver";
    case BltPath::Declined:
        return "declined";
    case BltPath::Emulated:
        return "emulated";
    case BltPath::Refused:
        return "refused";
    }
    // Reached for a value outside the enumeration, so the caller gets a printable string in any
    // case.
    return "?";
}

DWORD Surface::bitCount() const {
    return bitCountOf(global.ddpfSurface);
}

// The parameter has been moved from by the time the body runs, so the body reads context_.
// localDD_ points into this same object and the driver is handed the address of global_, so a
// Runtime must stay at one address while it is in use.
Runtime::Runtime(RuntimeContext context) : context_(std::move(context)) {
    global_.dhpdev = context_.dhpdev;
    localDD_.lpGbl = &global_;
}

Runtime::~Runtime() {
    disable();
}

// Callers keep the returned object in a local for as long as they talk to the driver; its release
// ends the scope. Calls nest, for example disable() to destroySurface() to flip(), so the
// context's hook has to allow being entered again. Without a hook the result is null and nothing
// happens.
std::shared_ptr<void> Runtime::enter() const {
    return context_.enter ? context_.enter() : nullptr;
}

void Runtime::problem(std::string text) {
    problems_.push_back("DirectDraw: " + std::move(text));
}

// Null means either an index past the end or an entry that buildHeaps() rejected.
RectHeap* Runtime::heap(size_t i) {
    return i < heaps_.size() ? heaps_[i].get() : nullptr;
}

// --- Enable and disable -------------------------------------------------------------------------

Runtime::State Runtime::enable() {
    // Enabling twice is a no-op. On failure the state says why: Off when a routine is missing or
    // fails, NoHardware when the driver itself reports that it has none.
    if (state_ == State::On) return state_;
    const DriverEntries& e = context_.entries;
    if (e.getDirectDrawInfo == nullptr || e.enableDirectDraw == nullptr) {
        state_ = State::Off;
        return state_;
    }
    auto scope = enter();

    // First call: the counts only.
    DD_HALINFO first{};
    DWORD heaps = 0, fourCC = 0;
    // Null list pointers ask for the counts alone, which size the two vectors for the second call.
    if (!e.getDirectDrawInfo(context_.dhpdev, &first, &heaps, nullptr, &fourCC, nullptr)) {
        state_ = State::Off;
        return state_;
    }
    // The first answer is kept apart from halInfo_, and is kept even if enabling stops further
    // down.
    firstHalInfo_ = first;
    firstHeaps_ = heaps;
    firstFourCC_ = fourCC;
    if (first.ddCaps.dwCaps & DDCAPS_NOHARDWARE) {
        state_ = State::NoHardware;
        return state_;
    }

    // Second call: lists of the counts it gave.
    DD_HALINFO hal{};
    std::vector<VIDEOMEMORY> list(heaps);
    std::vector<DWORD> codes(fourCC);
    DWORD heaps2 = heaps, fourCC2 = fourCC;
    // An empty list goes in as null, the same as in the first call. The counts are passed as
    // copies because the driver writes them, and the originals are needed for the comparison
    // below.
    if (!e.getDirectDrawInfo(context_.dhpdev, &hal, &heaps2, list.empty() ? nullptr : list.data(),
                             &fourCC2, codes.empty() ? nullptr : codes.data())) {
        state_ = State::Off;
        return state_;
    }
    // The vectors have room for the first counts only. If the first call said 1 heap and the
    // second says 2, the count is cut back to 1, so the resize below can shrink the lists but not
    // add entries the driver did not fill.
    if (heaps2 > heaps || fourCC2 > fourCC) {
        problem("the second DrvGetDirectDrawInfo reported more entries (" +
                std::to_string(heaps2) + " heaps, " + std::to_string(fourCC2) +
                " FOURCC codes) than the first gave room for");
        heaps2 = std::min(heaps2, heaps);
        fourCC2 = std::min(fourCC2, fourCC);
    }
    if (hal.ddCaps.dwCaps & DDCAPS_NOHARDWARE) {
        state_ = State::NoHardware;
        return state_;
    }
    // A wrong size or changed capabilities are recorded and enabling goes on; the second record is
    // the one used from here.
    if (hal.dwSize != sizeof(DD_HALINFO))
        problem("DD_HALINFO.dwSize is " + std::to_string(hal.dwSize) + ", the record has " +
                std::to_string(sizeof(DD_HALINFO)) + " bytes");
    if (hal.ddCaps.dwCaps != first.ddCaps.dwCaps || hal.ddCaps.dwCaps2 != first.ddCaps.dwCaps2)
        problem("the two DrvGetDirectDrawInfo calls reported different capabilities");
    list.resize(heaps2);
    codes.resize(fourCC2);
    // buildHeaps() reads both the pitch in halInfo_ and the entries in heapList_, so these are
    // stored before it runs.
    halInfo_ = hal;
    heapList_ = std::move(list);
    fourCC_ = std::move(codes);
    buildHeaps();

    // Cleared first, so a slot the driver leaves alone reads as null and its flag as not
    // announced.
    callbacks_ = DD_CALLBACKS{};
    surfaceCallbacks_ = DD_SURFACECALLBACKS{};
    paletteCallbacks_ = DD_PALETTECALLBACKS{};
    if (!e.enableDirectDraw(context_.dhpdev, &callbacks_, &surfaceCallbacks_,
                            &paletteCallbacks_)) {
        // The driver is told to disable even though enabling failed, so that it can drop what it
        // had set up by then. The heaps go before the list they were built from.
        if (e.disableDirectDraw) e.disableDirectDraw(context_.dhpdev);
        heaps_.clear();
        heapList_.clear();
        state_ = State::Off;
        return state_;
    }
    // The tables are checked before anything else uses them, because the rest of the class calls a
    // routine on the strength of its flag alone.
    checkTables();
    queryDriverInfo();
    ++enables_;
    // The counter is shared by the Runtime objects of the process, so each successful enable gets
    // its own number, starting at 1, also when a runtime is disabled and enabled again.
    static std::atomic<uint64_t> serials{0};
    serial_ = ++serials;
    state_ = State::On;
    return state_;
}

// Builds one RectHeap per driver entry. A rejected entry still takes a place, as null, so that
// heaps_[i] and heapList_[i] describe the same heap. Surfaces hold pointers into heapList_, so
// that vector must not be resized while any exist.
void Runtime::buildHeaps() {
    heaps_.clear();
    const uint64_t vram = context_.videoMemory.size();
    const auto stride = static_cast<DWORD>(halInfo_.vmiData.lDisplayPitch);
    for (size_t i = 0; i < heapList_.size(); ++i) {
        VIDEOMEMORY& entry = heapList_[i];
        std::unique_ptr<RectHeap> built;
        // Only rectangular heaps can be modelled; a linear one is reported and left out of
        // allocation.
        if (!(entry.dwFlags & VIDMEM_ISRECTANGULAR)) {
            // The flags go into the message so that the report shows what the driver declared
            // instead.
            problem("heap " + std::to_string(i) + " is not rectangular (flags " +
                    hex(entry.dwFlags) + ")");
        } else if (entry.dwWidth == 0 || entry.dwHeight == 0 || entry.dwWidth > stride ||
                   uint64_t{entry.fpStart} + uint64_t{entry.dwHeight - 1} * stride +
                           entry.dwWidth >
                       vram) {
            problem("heap " + std::to_string(i) + " (start " + hex(entry.fpStart) + ", " +
                    std::to_string(entry.dwWidth) + " bytes x " + std::to_string(entry.dwHeight) +
                    " lines, pitch " + std::to_string(stride) + ") is not inside video memory");
        } else {
            // The last line counts with its width, not with a full pitch. Start 0, 1024 bytes by
            // 768 lines at pitch 1024 ends at 767 * 1024 + 1024 = 786432, which fits in exactly
            // that much memory. The zero tests come first because dwHeight - 1 would wrap.
            built = std::make_unique<RectHeap>(entry, stride);
        }
        heaps_.push_back(std::move(built));
    }
}

// Looks for routines that are announced by a flag but have a null pointer, reports them and clears
// the flag. Later code can then test the flag and call without testing the pointer. A pointer
// without its flag is not reported, and since its flag is clear it is not called.
void Runtime::checkTables() {
    struct Slot {
        DWORD flag;
        const void* fn;
        const char* name;
    };
    const DD_CALLBACKS& c = callbacks_;
    const Slot ddSlots[] = {
        {DDHAL_CB32_DESTROYDRIVER, c.DestroyDriver, "DestroyDriver"},
        {DDHAL_CB32_CREATESURFACE, reinterpret_cast<const void*>(c.CreateSurface), "CreateSurface"},
        {DDHAL_CB32_SETCOLORKEY, c.SetColorKey, "SetColorKey"},
        {DDHAL_CB32_SETMODE, c.SetMode, "SetMode"},
        {DDHAL_CB32_WAITFORVERTICALBLANK, reinterpret_cast<const void*>(c.WaitForVerticalBlank),
         "WaitForVerticalBlank"},
        {DDHAL_CB32_CANCREATESURFACE, reinterpret_cast<const void*>(c.CanCreateSurface),
         "CanCreateSurface"},
        {DDHAL_CB32_CREATEPALETTE, reinterpret_cast<const void*>(c.CreatePalette),
         "CreatePalette"},
        {DDHAL_CB32_GETSCANLINE, reinterpret_cast<const void*>(c.GetScanLine), "GetScanLine"},
        {DDHAL_CB32_MAPMEMORY, reinterpret_cast<const void*>(c.MapMemory), "MapMemory"},
    };
    const DD_SURFACECALLBACKS& s = surfaceCallbacks_;
    const Slot surfaceSlots[] = {
        {DDHAL_SURFCB32_DESTROYSURFACE, reinterpret_cast<const void*>(s.DestroySurface),
         "DestroySurface"},
        {DDHAL_SURFCB32_FLIP, reinterpret_cast<const void*>(s.Flip), "Flip"},
        {DDHAL_SURFCB32_SETCLIPLIST, reinterpret_cast<const void*>(s.SetClipList), "SetClipList"},
        {DDHAL_SURFCB32_LOCK, reinterpret_cast<const void*>(s.Lock), "Lock"},
        {DDHAL_SURFCB32_UNLOCK, reinterpret_cast<const void*>(s.Unlock), "Unlock"},
        {DDHAL_SURFCB32_BLT, reinterpret_cast<const void*>(s.Blt), "Blt"},
        {DDHAL_SURFCB32_SETCOLORKEY, reinterpret_cast<const void*>(s.SetColorKey), "SetColorKey"},
        {DDHAL_SURFCB32_ADDATTACHEDSURFACE, reinterpret_cast<const void*>(s.AddAttachedSurface),
         "AddAttachedSurface"},
        {DDHAL_SURFCB32_GETBLTSTATUS, reinterpret_cast<const void*>(s.GetBltStatus),
         "GetBltStatus"},
        {DDHAL_SURFCB32_GETFLIPSTATUS, reinterpret_cast<const void*>(s.GetFlipStatus),
         "GetFlipStatus"},
        {DDHAL_SURFCB32_UPDATEOVERLAY, reinterpret_cast<const void*>(s.UpdateOverlay),
         "UpdateOverlay"},
        {DDHAL_SURFCB32_SETOVERLAYPOSITION, reinterpret_cast<const void*>(s.SetOverlayPosition),
         "SetOverlayPosition"},
        {DDHAL_SURFCB32_RESERVED4, s.reserved4, "reserved4"},
        {DDHAL_SURFCB32_SETPALETTE, reinterpret_cast<const void*>(s.SetPalette), "SetPalette"},
    };
    const DD_PALETTECALLBACKS& p = paletteCallbacks_;
    const Slot paletteSlots[] = {
        {DDHAL_PALCB32_DESTROYPALETTE, reinterpret_cast<const void*>(p.DestroyPalette),
         "DestroyPalette"},
        {DDHAL_PALCB32_SETENTRIES, reinterpret_cast<const void*>(p.SetEntries), "SetEntries"},
    };
    // The flags are taken by reference, so clearing a bit changes the member table itself. With
    // flags 0x21 and an empty slot for 0x20, the table is left with 0x01.
    auto check = [&](DWORD& flags, std::span<const Slot> slots, const char* table) {
        for (const Slot& slot : slots) {
            if ((flags & slot.flag) && slot.fn == nullptr) {
                problem(std::string(table) + " announces " + slot.name + " (" + hex(slot.flag) +
                        ") with an empty slot");
                flags &= ~slot.flag; // never called
            }
        }
    };
    check(callbacks_.dwFlags, ddSlots, "DD_CALLBACKS");
    check(surfaceCallbacks_.dwFlags, surfaceSlots, "DD_SURFACECALLBACKS");
    check(paletteCallbacks_.dwFlags, paletteSlots, "DD_PALETTECALLBACKS");
    // This one is just recorded; getDriverInfo() and queryDriverInfo() test the pointer
    // themselves.
    if ((halInfo_.dwFlags & DDHALINFO_GETDRIVERINFOSET) && halInfo_.GetDriverInfo == nullptr)
        problem("DD_HALINFO announces GetDriverInfo with an empty slot");
}

// Takes down in the reverse order of use: hook, surfaces, process views, driver, heaps, tables.
// Each of the first steps still calls the driver, so the tables are cleared last.
void Runtime::disable() {
    // In any other state the driver was not left enabled, so there is nothing to tell it.
    if (state_ != State::On) {
        state_ = State::Off;
        return;
    }
    auto scope = enter();
    // The hook runs while surfaces and callbacks are still usable.
    if (beforeDisable_) beforeDisable_();
    // destroySurface() removes a whole chain from surfaces_, so the list shrinks on every pass and
    // has to be read afresh from the front.
    while (!surfaces_.empty()) {
        Surface* front = surfaces_.front()->front;
        destroySurface(front != nullptr ? front : surfaces_.front().get());
    }
    // closeProcess() erases its entry even if the driver fails to unmap, so this loop ends.
    while (!views_.empty())
        closeProcess(views_.begin()->first);
    if (context_.entries.disableDirectDraw) context_.entries.disableDirectDraw(context_.dhpdev);
    // Blocks still in a heap now are device bitmaps the driver could not move out; they stay
    // where they are and the heap forgets them.
    blocksLeft_ = 0;
    // Counted before the heaps are released; a null entry is a heap that was rejected.
    for (const auto& h : heaps_)
        if (h) blocksLeft_ += h->blocks().size();
    heaps_.clear();
    heapList_.clear();
    fourCC_.clear();
    // unlock(), flip() and the status calls test these flags and not state_, so empty tables are
    // what keeps them out of a disabled driver.
    callbacks_ = DD_CALLBACKS{};
    surfaceCallbacks_ = DD_SURFACECALLBACKS{};
    paletteCallbacks_ = DD_PALETTECALLBACKS{};
    info_.clear();
    nt_ = NtCallbacks{};
    state_ = State::Off;
}

// --- Surfaces -----------------------------------------------------------------------------------

HRESULT Runtime::createSurface(const SurfaceRequest& request, Surface** out) {
    // Cleared before the first return, so the caller does not read a stale pointer after an error.
    if (out != nullptr) *out = nullptr;
    if (state_ != State::On) return DDERR_NOTINITIALIZED;
    auto scope = enter();
    const VIDEOMEMORYINFO& vmi = halInfo_.vmiData;
    const bool primary = request.caps & DDSCAPS_PRIMARYSURFACE;
    const bool chain = request.backBuffers > 0;
    // Back buffers make sense only on a surface that can flip.
    if (chain && !(request.caps & DDSCAPS_FLIP)) return DDERR_INVALIDCAPS;
    // The primary has the size of the current mode, whatever the request says; other surfaces need
    // a size of their own.
    const DWORD width = primary ? vmi.dwDisplayWidth : request.width;
    const DWORD height = primary ? vmi.dwDisplayHeight : request.height;
    if (width == 0 || height == 0) return DDERR_INVALIDPARAMS;

    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = request.caps;
    // The primary's description carries no size, as the mode already fixes it.
    if (!primary) {
        desc.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT;
        desc.dwWidth = width;
        desc.dwHeight = height;
    }
    if (request.format) {
        desc.dwFlags |= DDSD_PIXELFORMAT;
        desc.ddpfPixelFormat = *request.format;
    }
    if (chain) {
        desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
        desc.dwBackBufferCount = request.backBuffers;
    }
    if (request.srcBltKey) {
        desc.dwFlags |= DDSD_CKSRCBLT;
        desc.ddckCKSrcBlt = *request.srcBltKey;
    }
    const DDPIXELFORMAT format = request.format ? *request.format : vmi.ddpfDisplay;
    // This compares bytes, so two formats that mean the same but differ in an unused field count
    // as different.
    const bool different = request.format && std::memcmp(&format, &vmi.ddpfDisplay,
                                                          sizeof format) != 0;
    // The primary is the screen: it has the screen's format or none.
    if (primary && different) return DDERR_INVALIDPIXELFORMAT;

    // CanCreateSurface
    lastCanCreate_ = DDHAL_DRIVER_NOTHANDLED;
    // Asked before anything is built. The same description goes to CreateSurface later, so what
    // the driver changes in it here is still there then.
    if (callbacks_.dwFlags & DDHAL_CB32_CANCREATESURFACE) {
        DD_CANCREATESURFACEDATA can{};
        can.lpDD = &global_;
        can.lpDDSurfaceDesc = &desc;
        can.bIsDifferentPixelFormat = different ? TRUE : FALSE;
        // Preset to an error in each request to the driver, so a routine that says "handled" but
        // forgets its result is taken as failed.
        can.ddRVal = DDERR_GENERIC;
        can.CanCreateSurface = reinterpret_cast<PVOID>(callbacks_.CanCreateSurface);
        lastCanCreate_ = callbacks_.CanCreateSurface(&can);
        // Only a handled refusal ends the creation; a driver that declines to answer leaves the
        // decision to the steps below.
        if (lastCanCreate_ == DDHAL_DRIVER_HANDLED && can.ddRVal != DD_OK) return can.ddRVal;
    }
    if (lastCanCreate_ != DDHAL_DRIVER_HANDLED && (request.caps & DDSCAPS_OVERLAY))
        return DDERR_NOOVERLAYHW; // only the driver knows its overlay formats

    // The surface objects of the whole chain, in attach order.
    std::vector<Surface*> made;
    // The front plus its back buffers: a request with two back buffers makes three surfaces.
    const DWORD count = 1 + request.backBuffers;
    for (DWORD i = 0; i < count; ++i) {
        auto s = std::make_unique<Surface>();
        s->name = request.name.empty() ? "surface" : request.name;
        // A surface called "movie" with two back buffers becomes movie.front, movie.back1 and
        // movie.back2.
        if (count > 1) s->name += i == 0 ? ".front" : ".back" + std::to_string(i);
        DWORD caps = request.caps | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
        if (chain) {
            caps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
            // The caller's own front and back bits are dropped and set by position. Just the first
            // back buffer carries DDSCAPS_BACKBUFFER; further ones are known by FLIP and COMPLEX
            // alone. The primary and visible bits stay with the front, since one surface is on
            // screen at a time.
            caps &= ~(DDSCAPS_FRONTBUFFER | DDSCAPS_BACKBUFFER);
            if (i == 0) caps |= DDSCAPS_FRONTBUFFER;
            if (i == 1) caps |= DDSCAPS_BACKBUFFER;
            if (i > 0) caps &= ~(DDSCAPS_PRIMARYSURFACE | DDSCAPS_VISIBLE);
        }
        if (i == 0 && primary) caps |= DDSCAPS_VISIBLE;
        s->local.ddsCaps.dwCaps = caps;
        // The records point at each other inside one Surface object, which is why each is
        // allocated on its own and not held by value in a vector.
        s->local.lpGbl = &s->global;
        s->local.lpSurfMore = &s->more;
        s->intf.lpLcl = &s->local;
        s->global.wWidth = width;
        s->global.wHeight = height;
        s->global.ddpfSurface = format;
        // A starting value; allocate() replaces it with the heap's pitch unless the driver asked
        // for a block of its own size.
        s->global.lPitch = vmi.lDisplayPitch;
        if (request.srcBltKey) {
            s->local.ddckCKSrcBlt = *request.srcBltKey;
            s->hasSrcKey = true;
        }
        // The raw pointer stays valid when surfaces_ grows, because only the owning pointers move.
        made.push_back(s.get());
        surfaces_.push_back(std::move(s));
    }
    Surface* front = made.front();
    for (Surface* s : made)
        s->front = front;
    // Only the front holds the list; the others reach it through their front pointer.
    front->chain = made;
    if (count > 1) {
        // A flip chain is a ring: each surface is attached to the next, the last to the front.
        for (DWORD i = 0; i < count; ++i) {
            // With three surfaces the links run 0 to 1, 1 to 2 and 2 to 0. A single surface is
            // left without any attachment.
            Surface* next = made[(i + 1) % count];
            made[i]->attachTo.lpAttached = &next->local;
            made[i]->local.lpAttachList = &made[i]->attachTo;
            next->attachFrom.lpAttached = &made[i]->local;
            next->local.lpAttachListFrom = &next->attachFrom;
        }
    }

    // Memory goes back to the heaps first, as the surface objects that know their blocks are
    // deleted right after. Surfaces that got no memory yet pass through freeMemory() unchanged.
    auto discard = [&](HRESULT hr) {
        for (Surface* s : made)
            freeMemory(*s);
        std::erase_if(surfaces_, [&](const std::unique_ptr<Surface>& p) {
            return std::find(made.begin(), made.end(), p.get()) != made.end();
        });
        return hr;
    };

    // CreateSurface with the whole chain.
    std::vector<PDD_SURFACE_LOCAL> list;
    for (Surface* s : made)
        list.push_back(&s->local);
    lastCreate_ = DDHAL_DRIVER_NOTHANDLED;
    if (callbacks_.dwFlags & DDHAL_CB32_CREATESURFACE) {
        DD_CREATESURFACEDATA create{};
        create.lpDD = &global_;
        create.lpDDSurfaceDesc = &desc;
        create.lplpSList = list.data();
        create.dwSCnt = count;
        create.ddRVal = DDERR_GENERIC;
        create.CreateSurface = reinterpret_cast<PVOID>(callbacks_.CreateSurface);
        lastCreate_ = callbacks_.CreateSurface(&create);
        // A handled call is final, whether it succeeded or not. If the driver did not handle it,
        // it may still have left a block size in the surface, which allocate() picks up.
        if (lastCreate_ == DDHAL_DRIVER_HANDLED) {
            if (create.ddRVal != DD_OK) return discard(create.ddRVal);
            if (out != nullptr) *out = front;
            return DD_OK; // the driver placed the surfaces itself
        }
    }
    for (Surface* s : made) {
        // A surface without a format of its own has the screen's.
        DDPIXELFORMAT& pf = s->global.ddpfSurface;
        // Filled in before allocate(), which needs a pixel size to compute the width in bytes.
        if (!(pf.dwFlags & DDPF_FOURCC) && pf.dwRGBBitCount == 0) pf = vmi.ddpfDisplay;
        const HRESULT hr = allocate(*s);
        if (hr != DD_OK) {
            // What CreateSurface made is undone through DestroySurface, as for any surface.
            if (surfaceCallbacks_.dwFlags & DDHAL_SURFCB32_DESTROYSURFACE) {
                // The driver saw the whole chain in CreateSurface, so it hears of each surface
                // again, including those that did not get memory.
                for (Surface* d : made) {
                    DD_DESTROYSURFACEDATA data{};
                    data.lpDD = &global_;
                    data.lpDDSurface = &d->local;
                    data.ddRVal = DDERR_GENERIC;
                    data.DestroySurface = reinterpret_cast<PVOID>(surfaceCallbacks_.DestroySurface);
                    surfaceCallbacks_.DestroySurface(&data);
                }
            }
            return discard(hr);
        }
    }
    if (out != nullptr) *out = front;
    return DD_OK;
}

// Finds memory for one surface: the primary address for a primary front, otherwise the first
// suitable heap with room. When all are full it asks the driver to free something and searches
// again.
HRESULT Runtime::allocate(Surface& s) {
    const VIDEOMEMORYINFO& vmi = halInfo_.vmiData;
    DD_SURFACE_GLOBAL& g = s.global;
    // The screen's memory belongs to no heap, so heapBlock stays false and freeMemory() will leave
    // it alone.
    if (s.primary() && s.front == &s) {
        g.fpVidMem = vmi.fpPrimary;
        g.lPitch = vmi.lDisplayPitch;
        return DD_OK;
    }
    uint64_t widthBytes, lines;
    // With this marker in fpVidMem the driver asks for a block of its own measure, dwBlockSizeX
    // bytes by dwBlockSizeY lines. The sizes are read here, before the loop writes to the same
    // record.
    const bool block = g.fpVidMem == DDHAL_PLEASEALLOC_BLOCKSIZE;
    if (block) {
        widthBytes = g.dwBlockSizeX;
        lines = g.dwBlockSizeY;
    } else {
        if (s.bytesPerPixel() == 0) return DDERR_INVALIDPIXELFORMAT;
        // A 640x480 surface at 2 bytes per pixel needs 1280 bytes by 480 lines. The product is
        // formed in 64 bits so that a huge width does not wrap.
        widthBytes = uint64_t{g.wWidth} * s.bytesPerPixel();
        lines = g.wHeight;
    }
    // The heap call takes 32-bit sizes; without this test a larger one would be cut down and a
    // block far too small handed out.
    if (widthBytes == 0 || lines == 0 || widthBytes > 0xFFFFFFFFu || lines > 0xFFFFFFFFu)
        return DDERR_OUTOFVIDEOMEMORY;
    SURFACEALIGNMENT align{};
    // Overlays and other surfaces have separate alignment rules, both given by the driver.
    align.Rectangular.dwXAlignment =
        (s.caps() & DDSCAPS_OVERLAY) ? vmi.dwOverlayAlign : vmi.dwOffscreenAlign;
    align.Rectangular.dwYAlignment = 1;
    const DWORD blockLines = g.dwBlockSizeY; // the driver reads it again later
    for (int tries = 0; tries < kMaxTries; ++tries) {
        for (size_t i = 0; i < heaps_.size(); ++i) {
            VIDEOMEMORY& entry = heapList_[i];
            // The capabilities in a heap entry name what must not be placed there, so one shared
            // bit rules the heap out. Rejected heaps are null and skipped as well.
            if (!heaps_[i] || (s.caps() & entry.ddsCaps.dwCaps) != 0) continue;
            LONG pitch = 0;
            const FLATPTR fp = HeapVidMemAllocAligned(&entry, static_cast<DWORD>(widthBytes),
                                                      static_cast<DWORD>(lines), &align, &pitch);
            // Zero means no room in this heap; the next one is tried.
            if (fp == 0) continue;
            g.fpVidMem = fp;
            // A block request keeps the pitch the driver chose, because the heap knows nothing of
            // the layout inside the block.
            if (!block) g.lPitch = pitch;
            g.lpVidMemHeap = &entry;
            if (block) g.dwBlockSizeY = blockLines;
            const DWORD stride = heaps_[i]->stride();
            // Rounded up to whole bytes, so 15 bits give (15 + 7) / 8 = 2, and held at 1 or more
            // because it is a divisor below.
            const DWORD screenBytes = std::max<DWORD>(1, (vmi.ddpfDisplay.dwRGBBitCount + 7) / 8);
            g.yHint = static_cast<LONG>(fp / stride);
            g.xHint = static_cast<LONG>((fp % stride) / screenBytes);
            // Together these tell freeMemory() that there is a block to return and to which heap.
            s.heapBlock = true;
            s.heapEntry = &entry;
            return DD_OK;
        }
        // No room: let the driver give back what its device bitmaps hold, then try again.
        if (nt_.freeDriverMemory == nullptr) return DDERR_OUTOFVIDEOMEMORY;
        DD_FREEDRIVERMEMORYDATA data{};
        data.lpDD = &global_;
        data.lpDDSurface = &s.local;
        data.ddRVal = DDERR_GENERIC;
        data.FreeDriverMemory = reinterpret_cast<PVOID>(nt_.freeDriverMemory);
        ++freeCalls_;
        nt_.freeDriverMemory(&data);
        // DD_OK says that the driver gave something up, so the heaps are searched again from the
        // first. Any other result means there is nothing more to gain.
        if (data.ddRVal != DD_OK) return DDERR_OUTOFVIDEOMEMORY;
    }
    // The driver claimed success in each of the permitted rounds and still no heap had room.
    problem("FreeDriverMemory kept reporting DD_OK without making room");
    return DDERR_OUTOFVIDEOMEMORY;
}

// Does nothing for the primary or for memory the driver placed, as neither sets heapBlock.
// Clearing the mark makes a second call harmless.
void Runtime::freeMemory(Surface& s) {
    if (s.heapBlock && s.heapEntry != nullptr) {
        VidMemFree(s.heapEntry->lpHeap, s.global.fpVidMem);
        s.heapBlock = false;
        s.heapEntry = nullptr;
    }
}

// Any member of a chain may be passed; the whole chain is destroyed with it, so pointers to its
// other surfaces are dead afterwards.
HRESULT Runtime::destroySurface(Surface* surface) {
    if (surface == nullptr) return DDERR_INVALIDPARAMS;
    auto scope = enter();
    Surface* front = surface->front != nullptr ? surface->front : surface;
    // A copy, because the front that owns the original list is deleted in the erase below while
    // the list is still being searched.
    std::vector<Surface*> chain = front->chain.empty() ? std::vector<Surface*>{front} : front->chain;
    // The screen's buffer goes back on the screen before the chain goes.
    if (front->primary() && chain.size() > 1) {
        // Each flip moves the buffers one place. If the screen's buffer is held by the last of
        // three surfaces, two flips bring it to the front; the chain's length bounds the loop in
        // case the driver stops cooperating.
        for (size_t n = 0; n < chain.size() && front->global.fpVidMem != halInfo_.vmiData.fpPrimary;
             ++n) {
            if (flip(front, nullptr, DDFLIP_WAIT) != DD_OK) break;
        }
        if (front->global.fpVidMem != halInfo_.vmiData.fpPrimary)
            problem("the primary chain could not be flipped back to the screen's buffer");
    }
    // Overlays and the hook come first, while the surfaces are still whole and known to the
    // driver.
    OverlayCalls::beforeDestroy(*this, chain);
    if (beforeDestroy_) beforeDestroy_(chain);
    for (Surface* s : chain) {
        if (surfaceCallbacks_.dwFlags & DDHAL_SURFCB32_DESTROYSURFACE) {
            DD_DESTROYSURFACEDATA data{};
            data.lpDD = &global_;
            data.lpDDSurface = &s->local;
            data.ddRVal = DDERR_GENERIC;
            data.DestroySurface = reinterpret_cast<PVOID>(surfaceCallbacks_.DestroySurface);
            surfaceCallbacks_.DestroySurface(&data);
        }
        // The block is returned after the driver's routine, so the driver still finds its memory
        // reserved while it cleans up.
        freeMemory(*s);
    }
    std::erase_if(surfaces_, [&](const std::unique_ptr<Surface>& p) {
        return std::find(chain.begin(), chain.end(), p.get()) != chain.end();
    });
    return DD_OK;
}

// The key is stored once the driver has accepted it or shown no interest; after a handled error
// the old key stays in force. hasSrcKey is what lets resolve() accept DDBLT_KEYSRC.
HRESULT Runtime::setSrcBltKey(Surface* surface, DDCOLORKEY key) {
    if (surface == nullptr) return DDERR_INVALIDPARAMS;
    auto scope = enter();
    if (surfaceCallbacks_.dwFlags & DDHAL_SURFCB32_SETCOLORKEY) {
        DD_SETCOLORKEYDATA data{};
        data.lpDD = &global_;
        data.lpDDSurface = &surface->local;
        data.dwFlags = DDCKEY_SRCBLT;
        data.ckNew = key;
        data.ddRVal = DDERR_GENERIC;
        data.SetColorKey = reinterpret_cast<PVOID>(surfaceCallbacks_.SetColorKey);
        if (surfaceCallbacks_.SetColorKey(&data) == DDHAL_DRIVER_HANDLED && data.ddRVal != DD_OK)
            return data.ddRVal;
    }
    surface->local.ddckCKSrcBlt = key;
    surface->hasSrcKey = true;
    return DD_OK;
}

// --- Access -------------------------------------------------------------------------------------

FLATPTR Runtime::processView(HANDLE process) {
    // Views are mapped once per process and kept until closeProcess(). The result is 0 if mapping
    // failed. This method opens no driver scope itself, so its caller has to hold one, as lock()
    // does.
    if (auto it = views_.find(process); it != views_.end()) return it->second;
    if (!(callbacks_.dwFlags & DDHAL_CB32_MAPMEMORY)) {
        // Without MapMemory the runtime can only use the driver's own view.
        return reinterpret_cast<FLATPTR>(halInfo_.vmiData.pvPrimary);
    }
    DD_MAPMEMORYDATA data{};
    data.lpDD = &global_;
    data.bMap = TRUE;
    data.hProcess = process;
    data.ddRVal = DDERR_GENERIC;
    // A failure is not remembered, so the next lock of that process asks again.
    if (callbacks_.MapMemory(&data) != DDHAL_DRIVER_HANDLED || data.ddRVal != DD_OK) return 0;
    views_[process] = data.fpProcess;
    return data.fpProcess;
}

// An entry in views_ exists only if MapMemory was announced and worked, so the flag needs no
// second test here.
void Runtime::closeProcess(HANDLE process) {
    auto it = views_.find(process);
    if (it == views_.end()) return;
    auto scope = enter();
    DD_MAPMEMORYDATA data{};
    data.lpDD = &global_;
    data.bMap = FALSE;
    data.hProcess = process;
    // The driver is given back the address it returned when it mapped the view.
    data.fpProcess = it->second;
    data.ddRVal = DDERR_GENERIC;
    callbacks_.MapMemory(&data);
    if (data.ddRVal != DD_OK) problem("MapMemory did not unmap a process view");
    // Dropped even when unmapping failed; otherwise the loop in disable() would not end.
    views_.erase(it);
}

// Gives the caller a pointer to the first pixel of the rectangle. The driver may supply it; if it
// has no Lock routine or declines, the address is computed from the process's view.
LockResult Runtime::lock(Surface* surface, const RECTL* area, DWORD flags, HANDLE process) {
    LockResult result;
    if (surface == nullptr || state_ != State::On) {
        result.hr = DDERR_INVALIDPARAMS;
        return result;
    }
    auto scope = enter();
    const RECTL whole = wholeSurface(*surface);
    // No rectangle means the whole surface; the driver is still told the difference through
    // bHasRect.
    const RECTL rect = area != nullptr ? *area : whole;
    if (!rectInside(rect, whole.right, whole.bottom)) {
        result.hr = DDERR_INVALIDRECT;
        return result;
    }
    // The process's view first: without one there is nothing to hand out.
    const FLATPTR view = processView(process);
    if (view == 0) {
        result.hr = DDERR_GENERIC;
        return result;
    }
    DWORD handled = DDHAL_DRIVER_NOTHANDLED;
    DD_LOCKDATA data{};
    if (surfaceCallbacks_.dwFlags & DDHAL_SURFCB32_LOCK) {
        for (;;) {
            // Built anew for each try, as the driver may have written to the record in the last
            // one.
            data = DD_LOCKDATA{};
            data.lpDD = &global_;
            data.lpDDSurface = &surface->local;
            data.bHasRect = area != nullptr ? TRUE : FALSE;
            data.rArea = rect;
            data.ddRVal = DDERR_GENERIC;
            data.Lock = reinterpret_cast<PVOID>(surfaceCallbacks_.Lock);
            data.dwFlags = flags;
            data.fpProcess = view;
            ++result.tries;
            handled = surfaceCallbacks_.Lock(&data);
            // Only a caller that passed DDLOCK_WAIT waits for the engine; others get
            // DDERR_WASSTILLDRAWING at once.
            if (handled == DDHAL_DRIVER_HANDLED && data.ddRVal == DDERR_WASSTILLDRAWING &&
                (flags & DDLOCK_WAIT) && result.tries < kMaxTries)
                continue;
            break;
        }
        if (result.tries >= kMaxTries) problem("Lock never stopped reporting DDERR_WASSTILLDRAWING");
    }
    if (handled == DDHAL_DRIVER_HANDLED) {
        result.hr = data.ddRVal;
        // On an error the pointer and pitch keep their defaults and hr alone tells the story.
        if (result.hr == DD_OK) {
            result.bits = static_cast<uint8_t*>(data.lpSurfData);
            result.pitch = surface->global.lPitch;
        }
        return result;
    }
    result.hr = DD_OK;
    result.pitch = surface->global.lPitch;
    // fpVidMem is an offset into the view. For left 10, top 2, a pitch of 2048 and 2 bytes per
    // pixel, the pointer lies 2 * 2048 + 10 * 2 = 4116 bytes past the surface's start.
    result.bits = reinterpret_cast<uint8_t*>(view) + surface->global.fpVidMem +
                  int64_t{rect.top} * surface->global.lPitch +
                  int64_t{rect.left} * surface->bytesPerPixel();
    return result;
}

// A missing routine or a declined call counts as success, since there is then nothing for the
// driver to undo.
HRESULT Runtime::unlock(Surface* surface) {
    if (surface == nullptr) return DDERR_INVALIDPARAMS;
    if (!(surfaceCallbacks_.dwFlags & DDHAL_SURFCB32_UNLOCK)) return DD_OK;
    auto scope = enter();
    DD_UNLOCKDATA data{};
    data.lpDD = &global_;
    data.lpDDSurface = &surface->local;
    data.ddRVal = DDERR_GENERIC;
    data.Unlock = reinterpret_cast<PVOID>(surfaceCallbacks_.Unlock);
    if (surfaceCallbacks_.Unlock(&data) == DDHAL_DRIVER_HANDLED) return data.ddRVal;
    return DD_OK;
}

// --- Flip and status ----------------------------------------------------------------------------

void Runtime::rotateMemory(const std::vector<Surface*>& order) {
    // order[0] takes order[1]'s memory, ..., the last takes order[0]'s.
    struct Memory {
        DD_SURFACE_GLOBAL g;
        bool heapBlock;
        VIDEOMEMORY* heapEntry;
    };
    auto take = [](const Surface& s) { return Memory{s.global, s.heapBlock, s.heapEntry}; };
    // Moves only what belongs to the memory: address, pitch, heap, hints and the driver's private
    // value. Size, format and capabilities stay with the surface. heapBlock and heapEntry travel
    // along so that freeMemory() later returns each block to the heap it came from.
    auto give = [](Surface& s, const Memory& m) {
        s.global.fpVidMem = m.g.fpVidMem;
        s.global.lPitch = m.g.lPitch;
        s.global.dwBlockSizeY = m.g.dwBlockSizeY;
        s.global.lpVidMemHeap = m.g.lpVidMemHeap;
        s.global.xHint = m.g.xHint;
        s.global.yHint = m.g.yHint;
        s.global.dwReserved1 = m.g.dwReserved1;
        s.global.fpHeapOffset = m.g.fpHeapOffset;
        s.heapBlock = m.heapBlock;
        s.heapEntry = m.heapEntry;
    };
    // Saved first because the loop overwrites it. Three surfaces with memory A, B, C end up with
    // B, C, A.
    const Memory first = take(*order.front());
    for (size_t i = 0; i + 1 < order.size(); ++i)
        give(*order[i], take(*order[i + 1]));
    give(*order.back(), first);
}

// The surface objects keep their roles and exchange their memory, so after a flip the same front
// pointer shows the new picture.
HRESULT Runtime::flip(Surface* front, Surface* target, DWORD flags) {
    // Reset before the checks, so that after a refusal the count reads 0 and not the number from
    // an earlier flip.
    flipTries_ = 0;
    if (front == nullptr || front->front != front || front->chain.size() < 2)
        return DDERR_NOTFLIPPABLE;
    if (!(surfaceCallbacks_.dwFlags & DDHAL_SURFCB32_FLIP)) return DDERR_NOFLIPHW;
    // The default target is the first back buffer, the next in the ring.
    if (target == nullptr) target = front->chain[1];
    if (target->front != front || target == front) return DDERR_NOTFLIPPABLE;
    auto scope = enter();
    DD_FLIPDATA data{};
    for (;;) {
        data = DD_FLIPDATA{};
        data.lpDD = &global_;
        data.lpSurfCurr = &front->local;
        data.lpSurfTarg = &target->local;
        data.dwFlags = flags;
        data.ddRVal = DDERR_GENERIC;
        data.Flip = reinterpret_cast<PVOID>(surfaceCallbacks_.Flip);
        ++flipTries_;
        const DWORD handled = surfaceCallbacks_.Flip(&data);
        // There is no software flip to fall back on, so a declined call is an error.
        if (handled != DDHAL_DRIVER_HANDLED) return DDERR_NOFLIPHW;
        // DDFLIP_DONOTWAIT wins if both wait flags are given.
        if (data.ddRVal == DDERR_WASSTILLDRAWING && (flags & DDFLIP_WAIT) &&
            !(flags & DDFLIP_DONOTWAIT) && flipTries_ < kMaxTries)
            continue;
        break;
    }
    if (flipTries_ >= kMaxTries) problem("Flip never stopped reporting DDERR_WASSTILLDRAWING");
    // On an error nothing has moved, so the surfaces must keep their memory too.
    if (data.ddRVal != DD_OK) return data.ddRVal;
    // Flipping to the next buffer turns the whole ring. Naming a later one swaps just that one
    // with the front and leaves those between as they are.
    if (target == front->chain[1]) {
        rotateMemory(front->chain);
    } else {
        rotateMemory({front, target});
    }
    return DD_OK;
}

// Without a routine, or if the driver declines, the answer is DD_OK, which tells the caller that
// no flip is pending.
HRESULT Runtime::getFlipStatus(Surface* surface, DWORD flags) {
    if (surface == nullptr) return DDERR_INVALIDPARAMS;
    if (!(surfaceCallbacks_.dwFlags & DDHAL_SURFCB32_GETFLIPSTATUS)) return DD_OK;
    auto scope = enter();
    DD_GETFLIPSTATUSDATA data{};
    data.lpDD = &global_;
    data.lpDDSurface = &surface->local;
    data.dwFlags = flags;
    data.ddRVal = DDERR_GENERIC;
    data.GetFlipStatus = reinterpret_cast<PVOID>(surfaceCallbacks_.GetFlipStatus);
    if (surfaceCallbacks_.GetFlipStatus(&data) != DDHAL_DRIVER_HANDLED) return DD_OK;
    return data.ddRVal;
}

// Follows the same rule as getFlipStatus(): no answer from the driver counts as a finished blit.
HRESULT Runtime::getBltStatus(Surface* surface, DWORD flags) {
    if (surface == nullptr) return DDERR_INVALIDPARAMS;
    if (!(surfaceCallbacks_.dwFlags & DDHAL_SURFCB32_GETBLTSTATUS)) return DD_OK;
    auto scope = enter();
    DD_GETBLTSTATUSDATA data{};
    data.lpDD = &global_;
    data.lpDDSurface = &surface->local;
    data.dwFlags = flags;
    data.ddRVal = DDERR_GENERIC;
    data.GetBltStatus = reinterpret_cast<PVOID>(surfaceCallbacks_.GetBltStatus);
    if (surfaceCallbacks_.GetBltStatus(&data) != DDHAL_DRIVER_HANDLED) return DD_OK;
    return data.ddRVal;
}

Runtime::VerticalBlank Runtime::waitForVerticalBlank(DWORD flags) {
    VerticalBlank result;
    // Without the routine the default result goes back, which the caller can tell by its handled
    // field.
    if (!(callbacks_.dwFlags & DDHAL_CB32_WAITFORVERTICALBLANK)) return result;
    auto scope = enter();
    DD_WAITFORVERTICALBLANKDATA data{};
    data.lpDD = &global_;
    data.dwFlags = flags;
    data.ddRVal = DDERR_GENERIC;
    data.WaitForVerticalBlank = reinterpret_cast<PVOID>(callbacks_.WaitForVerticalBlank);
    result.handled = callbacks_.WaitForVerticalBlank(&data) == DDHAL_DRIVER_HANDLED;
    // The other fields are copied only from a handled call, because the driver need not have
    // filled them otherwise.
    if (result.handled) {
        result.hr = data.ddRVal;
        result.inVerticalBlank = data.bIsInVB;
    }
    return result;
}

Runtime::ScanLine Runtime::getScanLine() {
    ScanLine result;
    if (!(callbacks_.dwFlags & DDHAL_CB32_GETSCANLINE)) return result;
    auto scope = enter();
    DD_GETSCANLINEDATA data{};
    data.lpDD = &global_;
    data.dwScanLine = 0xFFFFFFFF;
    data.ddRVal = DDERR_GENERIC;
    data.GetScanLine = reinterpret_cast<PVOID>(callbacks_.GetScanLine);
    if (callbacks_.GetScanLine(&data) != DDHAL_DRIVER_HANDLED) return result;
    result.hr = data.ddRVal;
    result.line = data.dwScanLine;
    return result;
}

// --- Blits --------------------------------------------------------------------------------------

HRESULT Runtime::resolve(BltRequest& r) const {
    // Completes a request so that the driver and emulate() get the same explicit one: both
    // rectangles present and the colour key inside it. It changes the request and not the
    // surfaces, so callers pass a copy.
    if (r.dst == nullptr) return DDERR_INVALIDPARAMS;
    if (!r.dstRect) r.dstRect = wholeSurface(*r.dst);
    // A fill has no source; one that was passed by mistake is dropped here, so the later steps can
    // take a null source as the sign of a fill.
    if (r.flags & DDBLT_COLORFILL) {
        r.src = nullptr;
        r.srcRect.reset();
    } else {
        if (r.src == nullptr) return DDERR_INVALIDPARAMS;
        if (!r.srcRect) r.srcRect = wholeSurface(*r.src);
    }
    if (r.flags & DDBLT_KEYSRC) {
        if (r.src == nullptr || !r.src->hasSrcKey) return DDERR_COLORKEYNOTSET;
        // The key stored on the source is copied into the request and the flag changed to match,
        // so neither the driver nor emulate() has to look it up. A fill with a source key ends in
        // the error above, as its source is gone.
        r.flags = (r.flags & ~DWORD{DDBLT_KEYSRC}) | DDBLT_KEYSRCOVERRIDE;
        r.fx.ddckSrcColorkey = r.src->local.ddckCKSrcBlt;
    }
    return DD_OK;
}

// Draws a resolved request with the processor. `memory` stands for video memory from offset 0, and
// surfaces are found in it through fpVidMem. All checks are made before the first pixel is
// written, so a refused blit leaves the memory as it was.
HRESULT Runtime::emulate(std::span<uint8_t> memory, const BltRequest& r) {
    if (r.dst == nullptr || !r.dstRect) return DDERR_INVALIDPARAMS;
    const Surface& d = *r.dst;
    const RECTL dr = *r.dstRect;
    const unsigned db = d.bytesPerPixel();
    if (db == 0 || db > 4) return DDERR_INVALIDPIXELFORMAT;
    if (!rectInside(dr, LONG(d.global.wWidth), LONG(d.global.wHeight))) return DDERR_INVALIDRECT;
    // Every byte touched must lie in `memory`.
    auto inMemory = [&](const Surface& s, const RECTL& rc, unsigned b) {
        // The end is taken from the last line's right edge, not from a full pitch. For 640x480 at
        // 2 bytes, pitch 1280 and start 0 it is 479 * 1280 + 1280 = 614400. The sums are in 64
        // bits so that they cannot wrap into range.
        const int64_t first = int64_t(s.global.fpVidMem) + int64_t(rc.top) * s.global.lPitch +
                              int64_t(rc.left) * b;
        const int64_t last = int64_t(s.global.fpVidMem) + int64_t(rc.bottom - 1) * s.global.lPitch +
                             int64_t(rc.right) * b;
        return first >= 0 && last <= int64_t(memory.size());
    };
    if (!inMemory(d, dr, db)) return DDERR_INVALIDRECT;
    auto pixel = [&](const Surface& s, LONG x, LONG y, unsigned b) {
        return memory.data() + s.global.fpVidMem + int64_t(y) * s.global.lPitch + int64_t(x) * b;
    };
    // Pixels are read and written byte by byte, lowest first, so 34 12 in memory is 0x1234. This
    // works for 3-byte pixels and needs no alignment.
    auto load = [](const uint8_t* p, unsigned b) {
        uint32_t v = 0;
        for (unsigned i = 0; i < b; ++i)
            v |= uint32_t(p[i]) << (8 * i);
        return v;
    };
    auto store = [](uint8_t* p, unsigned b, uint32_t v) {
        for (unsigned i = 0; i < b; ++i)
            p[i] = uint8_t(v >> (8 * i));
    };
    // Two bytes per pixel give 0xFFFF. Four are a case of their own because shifting a 32-bit
    // value by 32 is undefined.
    const uint32_t mask = db == 4 ? 0xFFFFFFFFu : (1u << (8 * db)) - 1;
    const LONG w = dr.right - dr.left, h = dr.bottom - dr.top;

    if (r.flags & DDBLT_COLORFILL) {
        const uint32_t colour = r.fx.dwFillColor & mask;
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x)
                store(pixel(d, dr.left + x, dr.top + y, db), db, colour);
        return DD_OK;
    }
    if (r.src == nullptr || !r.srcRect) return DDERR_INVALIDPARAMS;
    // Effects that this code does not model are refused and not ignored, so a wrong picture is not
    // passed off as a success.
    if ((r.flags & DDBLT_ROP) && r.fx.dwROP != kSrcCopy) return DDERR_NORASTEROPHW;
    if (r.flags & (DDBLT_KEYDEST | DDBLT_KEYDESTOVERRIDE | DDBLT_DDFX | DDBLT_ALPHASRC |
                   DDBLT_ALPHADEST | DDBLT_ZBUFFER))
        return DDERR_UNSUPPORTED;
    const Surface& s = *r.src;
    const RECTL sr = *r.srcRect;
    const unsigned sb = s.bytesPerPixel();
    if (sb != db) return DDERR_INVALIDPIXELFORMAT; // no format conversion in a blit
    if (!rectInside(sr, LONG(s.global.wWidth), LONG(s.global.wHeight)) || !inMemory(s, sr, sb))
        return DDERR_INVALIDRECT;
    const LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    // The source is read whole before anything is written, so overlaps come out as if copied
    // through a buffer, whatever the direction.
    std::vector<uint32_t> source(size_t(sw) * size_t(sh));
    for (LONG y = 0; y < sh; ++y)
        for (LONG x = 0; x < sw; ++x)
            source[size_t(y) * sw + x] = load(pixel(s, sr.left + x, sr.top + y, sb), sb);
    const bool keyed = r.flags & DDBLT_KEYSRCOVERRIDE;
    // Cut to the pixel size, as loaded pixels have no higher bits and would not match a key that
    // does. The low value alone is compared, so the key is one colour.
    const uint32_t key = r.fx.ddckSrcColorkey.dwColorSpaceLowValue & mask;
    for (LONG y = 0; y < h; ++y) {
        // Stretching picks the source line by integer division: 3 lines drawn on 6 give 0, 0, 1,
        // 1, 2, 2. Since y is below h the result stays below sh, and the 64-bit product keeps
        // large sizes from overflowing.
        const LONG syy = LONG(int64_t(y) * sh / h);
        for (LONG x = 0; x < w; ++x) {
            const LONG sxx = LONG(int64_t(x) * sw / w);
            const uint32_t v = source[size_t(syy) * sw + sxx];
            // A pixel of the key colour is left out, so the destination shows through.
            if (keyed && v == key) continue;
            store(pixel(d, dr.left + x, dr.top + y, db), db, v);
        }
    }
    return DD_OK;
}

// Works out the picture a blit should give, in a buffer of the caller's choice, without locking or
// calling the driver. The request is taken by value because resolve() changes it.
HRESULT Runtime::reference(std::span<uint8_t> memory, BltRequest request) const {
    if (const HRESULT hr = resolve(request); hr != DD_OK) return hr;
    return emulate(memory, request);
}

HRESULT Runtime::blt(const BltRequest& request) {
    // Stands for each return before a path is chosen; the code below replaces it once the request
    // has passed the checks.
    lastPath_ = BltPath::Refused;
    if (state_ != State::On) return DDERR_NOTINITIALIZED;
    BltRequest r = request;
    if (const HRESULT hr = resolve(r); hr != DD_OK) return hr;
    const bool fill = r.flags & DDBLT_COLORFILL;
    // With validate off, bad rectangles go to the driver as they are. On the software path
    // emulate() checks them again in any case.
    if (r.validate) {
        if (!rectInside(*r.dstRect, LONG(r.dst->global.wWidth), LONG(r.dst->global.wHeight)))
            return DDERR_INVALIDRECT;
        if (!fill &&
            !rectInside(*r.srcRect, LONG(r.src->global.wWidth), LONG(r.src->global.wHeight)))
            return DDERR_INVALIDRECT;
    }
    auto scope = enter();
    const DDNTCORECAPS& caps = halInfo_.ddCaps;
    // The driver is tried only if it both has a Blt routine and claims the capability the request
    // needs; fills, source keys and stretching each have a bit of their own.
    bool hardware = !softwareBlits_ && (surfaceCallbacks_.dwFlags & DDHAL_SURFCB32_BLT) &&
                    (caps.dwCaps & DDCAPS_BLT);
    if (fill && !(caps.dwCaps & DDCAPS_BLTCOLORFILL)) hardware = false;
    if ((r.flags & DDBLT_KEYSRCOVERRIDE) && !(caps.dwCKeyCaps & DDCKEYCAPS_SRCBLT))
        hardware = false;
    if (!fill) {
        const RECTL& d = *r.dstRect;
        const RECTL& s = *r.srcRect;
        // Unchecked rectangles may span more than a LONG holds.
        const bool stretch = int64_t{d.right} - d.left != int64_t{s.right} - s.left ||
                             int64_t{d.bottom} - d.top != int64_t{s.bottom} - s.top;
        if (stretch && !(caps.dwCaps & DDCAPS_BLTSTRETCH)) hardware = false;
    }
    if (hardware) {
        DD_BLTDATA data{};
        for (int tries = 0;; ++tries) {
            data = DD_BLTDATA{};
            data.lpDD = &global_;
            data.lpDDDestSurface = &r.dst->local;
            data.rDest = *r.dstRect;
            data.lpDDSrcSurface = r.src != nullptr ? &r.src->local : nullptr;
            // For a fill the source rectangle stays all zero from the reset above.
            if (r.srcRect) data.rSrc = *r.srcRect;
            data.dwFlags = r.flags;
            data.dwROPFlags = (r.flags & DDBLT_ROP) ? r.fx.dwROP : 0;
            data.bltFX = r.fx;
            data.ddRVal = DDERR_GENERIC;
            data.Blt = reinterpret_cast<PVOID>(surfaceCallbacks_.Blt);
            data.IsClipped = FALSE;
            data.rOrigDest = data.rDest;
            data.rOrigSrc = data.rSrc;
            const DWORD handled = surfaceCallbacks_.Blt(&data);
            // A driver may decline a blit it seemed to support; the software path then takes over.
            if (handled != DDHAL_DRIVER_HANDLED) break;
            if (data.ddRVal == DDERR_WASSTILLDRAWING && (r.flags & DDBLT_WAIT) &&
                tries < kMaxTries)
                continue;
            // A handled call is final even if it failed: the driver's error goes to the caller and
            // is not covered up by the software path.
            lastPath_ = BltPath::Driver;
            return data.ddRVal;
        }
        lastPath_ = BltPath::Declined;
    } else {
        lastPath_ = BltPath::Emulated;
    }
    // Software: both surfaces locked first, so the engine and any flip are out of the way.
    const LockResult ld = lock(r.dst, nullptr, DDLOCK_WAIT);
    if (ld.hr != DD_OK) return ld.hr;
    // A blit within one surface locks it once, as a second lock on it would not be matched by its
    // own unlock.
    if (r.src != nullptr && r.src != r.dst) {
        const LockResult ls = lock(r.src, nullptr, DDLOCK_WAIT);
        if (ls.hr != DD_OK) {
            // The first lock is given back, so a failed source does not leave the destination
            // locked.
            unlock(r.dst);
            return ls.hr;
        }
    }
    // The locks serve to hold off the engine; their pointers are not used, because emulate() finds
    // the pixels through fpVidMem.
    const HRESULT hr = emulate(context_.videoMemory, r);
    if (r.src != nullptr && r.src != r.dst) unlock(r.src);
    unlock(r.dst);
    return hr;
}

// --- Exclusive mode -----------------------------------------------------------------------------

HRESULT Runtime::setExclusiveMode(bool enterExclusive) {
    // exclusive_ follows the driver: it changes only if the driver reports DD_OK, or at once if
    // there is no routine to ask.
    if (state_ != State::On) return DDERR_NOTINITIALIZED;
    if (nt_.setExclusiveMode == nullptr) {
        exclusive_ = enterExclusive;
        return DD_OK;
    }
    auto scope = enter();
    DD_SETEXCLUSIVEMODEDATA data{};
    data.lpDD = &global_;
    data.dwEnterExcl = enterExclusive ? TRUE : FALSE;
    data.ddRVal = DDERR_GENERIC;
    data.SetExclusiveMode = reinterpret_cast<PVOID>(nt_.setExclusiveMode);
    nt_.setExclusiveMode(&data);
    if (data.ddRVal == DD_OK) exclusive_ = enterExclusive;
    return data.ddRVal;
}

// --- GetDriverInfo ------------------------------------------------------------------------------

std::optional<DriverInfoAnswer> Runtime::getDriverInfo(const GUID& guid, DWORD expectedSize,
                                                       uint8_t fill) {
    // No value means that the driver could not be asked at all, which differs from an answer that
    // holds an error.
    if (!(halInfo_.dwFlags & DDHALINFO_GETDRIVERINFOSET) || halInfo_.GetDriverInfo == nullptr)
        return std::nullopt;
    constexpr size_t kSlack = 64; // past the buffer: must stay as filled
    // The buffer is filled with a known byte, so that both an overrun and an untouched buffer can
    // be seen after the call.
    std::vector<uint8_t> buffer(expectedSize + kSlack, fill);
    DD_GETDRIVERINFODATA data{};
    data.dhpdev = context_.dhpdev;
    data.dwSize = sizeof(data);
    data.guidInfo = guid;
    data.dwExpectedSize = expectedSize;
    data.lpvData = buffer.data();
    data.ddRVal = DDERR_GENERIC;
    auto scope = enter();
    DriverInfoAnswer a;
    a.result = halInfo_.GetDriverInfo(&data);
    a.hr = data.ddRVal;
    a.actualSize = data.dwActualSize;
    a.expectedSize = expectedSize;
    // The first changed byte past the expected size is enough for a report; one message per
    // question will do.
    for (size_t i = expectedSize; i < buffer.size(); ++i) {
        if (buffer[i] != fill) {
            problem("GetDriverInfo wrote past the " + std::to_string(expectedSize) +
                    "-byte buffer of GUID " + hex(guid.Data1));
            break;
        }
    }
    // The guard bytes are cut off, and the full expected size is kept even if the driver reports
    // fewer bytes in actualSize.
    a.data.assign(buffer.begin(), buffer.begin() + expectedSize);
    // A driver that writes nothing but the fill byte itself counts as not having written.
    a.written = std::any_of(a.data.begin(), a.data.end(), [fill](uint8_t b) { return b != fill; });
    return a;
}

namespace {

struct AskedGuid {
    const GUID* guid;
    DWORD size;
};

} // namespace

void Runtime::queryDriverInfo() {
    // Old answers are dropped before the early returns, so routines from an earlier enable cannot
    // survive in nt_.
    info_.clear();
    nt_ = NtCallbacks{};
    if (!(halInfo_.dwFlags & DDHALINFO_GETDRIVERINFOSET)) return;
    if (halInfo_.GetDriverInfo == nullptr) {
        problem("DDHALINFO_GETDRIVERINFOSET announced with no GetDriverInfo routine");
        return;
    }
    // What the system asks a display driver about after enabling it, each with the size of
    // the record it expects.
    const AskedGuid asked[] = {
        {&GUID_MiscellaneousCallbacks, sizeof(DD_MISCELLANEOUSCALLBACKS)},
        {&GUID_Miscellaneous2Callbacks, sizeof(DD_MISCELLANEOUS2CALLBACKS)},
        {&GUID_VideoPortCallbacks, sizeof(DD_VIDEOPORTCALLBACKS)},
        {&GUID_VideoPortCaps, sizeof(DDVIDEOPORTCAPS)},
        {&GUID_ColorControlCallbacks, sizeof(DD_COLORCONTROLCALLBACKS)},
        {&GUID_KernelCallbacks, sizeof(DD_KERNELCALLBACKS)},
        {&GUID_KernelCaps, sizeof(DDKERNELCAPS)},
        {&GUID_NTCallbacks, sizeof(DD_NTCALLBACKS)},
        {&GUID_DDMoreCaps, sizeof(DD_MORECAPS)},
        {&GUID_NonLocalVidMemCaps, sizeof(DD_NONLOCALVIDMEMCAPS)},
        {&GUID_NTPrivateDriverCaps, sizeof(DD_NTPRIVATEDRIVERCAPS)},
        {&GUID_MotionCompCallbacks, 64},
        {&GUID_D3DCallbacks2, 64},
        {&GUID_D3DCallbacks3, 64},
        {&GUID_D3DExtendedCaps, 64},
        {&GUID_ZPixelFormats, 64},
        {&GUID_D3DParseUnknownCommandCallback, sizeof(void*)},
        {&GUID_GetHeapAlignment, 64},
        {&GUID_DDMoreSurfaceCaps, 64},
    };
    for (const AskedGuid& q : asked) {
        std::optional<DriverInfoAnswer> a = getDriverInfo(*q.guid, q.size);
        if (!a) continue;
        if (a->result != DDHAL_DRIVER_HANDLED)
            problem("GetDriverInfo returned " + std::to_string(a->result) + " for GUID " +
                    hex(q.guid->Data1));
        // A refused question should leave the buffer alone, as its content would otherwise look
        // like an answer.
        if (a->hr != DD_OK && a->written)
            problem("GetDriverInfo wrote the buffer of GUID " + hex(q.guid->Data1) +
                    " without answering it");
        if (IsEqualGUID(*q.guid, GUID_NTCallbacks) && a->hr == DD_OK &&
            a->data.size() >= sizeof(DD_NTCALLBACKS)) {
            DD_NTCALLBACKS nt{};
            // Copied out because the answer is a plain byte vector, not an object of this type.
            std::memcpy(&nt, a->data.data(), sizeof nt);
            if ((nt.dwFlags & DDHAL_NTCB32_FREEDRIVERMEMORY) && nt.FreeDriverMemory == nullptr)
                problem("DDHAL_NTCB32_FREEDRIVERMEMORY announced with an empty slot");
            if ((nt.dwFlags & DDHAL_NTCB32_SETEXCLUSIVEMODE) && nt.SetExclusiveMode == nullptr)
                problem("DDHAL_NTCB32_SETEXCLUSIVEMODE announced with an empty slot");
            // An announced but empty slot stores null here, which allocate() and
            // setExclusiveMode() treat as a routine the driver does not have.
            if (nt.dwFlags & DDHAL_NTCB32_FREEDRIVERMEMORY)
                nt_.freeDriverMemory = nt.FreeDriverMemory;
            if (nt.dwFlags & DDHAL_NTCB32_SETEXCLUSIVEMODE)
                nt_.setExclusiveMode = nt.SetExclusiveMode;
        }
        // Moved in last, since the checks above still read the answer. Failed answers are kept as
        // well, so info_ shows what was asked and how it went.
        info_.emplace_back(*q.guid, std::move(*a));
    }
}

} // namespace hlv::ddraw
