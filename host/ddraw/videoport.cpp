/*
 * Calls a display driver's video port and kernel-mode callbacks as a host system would, and
 * computes in software the picture that a scaled capture is compared with. The video port part
 * fetches its callback table and capabilities through the Runtime; a port then passes through
 * create(), start(), flip() or runAutoflip(), stop() and destroy(). A port's target surfaces, the
 * interface list handed to the driver and the current index belong together, and start() and
 * release() rebuild them as one. Two hooks in the Runtime tie the lifetimes: ports go before
 * DirectDraw is disabled, and a port lets go of a surface before that surface is destroyed. The
 * kernel client reads a table of its own and works without those hooks.
 */
#include "host/ddraw/videoport.h"

#include <algorithm>

#include <cstring>

namespace hlv::ddraw {

namespace {

// Clears the record as raw bytes, so Record must be a plain C structure. Callers then overwrite
// the output fields with patterns of their own.
template <typename Record> void prefill(Record& r) {
    std::memset(&r, 0, sizeof r);
}

} // namespace

// --- Video port
// -----------------------------------------------------------------------------------

VideoPortRuntime::VideoPortRuntime(Runtime& runtime) : runtime_(runtime) {
    localDD_.lpGbl = runtime_.global();
    std::optional<DriverInfoAnswer> cb =
        runtime_.getDriverInfo(GUID_VideoPortCallbacks, sizeof(DD_VIDEOPORTCALLBACKS), 0);
    // Leaving here keeps available_ false: create() then answers DDERR_UNSUPPORTED, and the
    // destructor does not touch the runtime.
    if (!cb || cb->hr != DD_OK || cb->data.size() < sizeof callbacks_) return;
    std::memcpy(&callbacks_, cb->data.data(), sizeof callbacks_);
    // The capabilities before any CanCreateVideoPort: the driver's limits come from them.
    std::optional<DriverInfoAnswer> caps =
        runtime_.getDriverInfo(GUID_VideoPortCaps, sizeof(DDVIDEOPORTCAPS), 0);
    // Without capabilities the port stays unavailable even though the callback table was already
    // copied.
    if (!caps || caps->hr != DD_OK) return;
    std::memcpy(&caps_, caps->data.data(), sizeof caps_);
    // The driver-visible global now points into this object, so the object must keep its address;
    // the destructor takes the pointer back.
    runtime_.global()->lpDDVideoPortCaps = &caps_;
    const struct {
        DWORD flag;
        const void* fn;
        const char* name;
    } slots[] = {
        {DDHAL_VPORT32_CANCREATEVIDEOPORT,
         reinterpret_cast<const void*>(callbacks_.CanCreateVideoPort), "CanCreateVideoPort"},
        {DDHAL_VPORT32_CREATEVIDEOPORT, reinterpret_cast<const void*>(callbacks_.CreateVideoPort),
         "CreateVideoPort"},
        {DDHAL_VPORT32_FLIP, reinterpret_cast<const void*>(callbacks_.FlipVideoPort),
         "FlipVideoPort"},
        {DDHAL_VPORT32_GETBANDWIDTH,
         reinterpret_cast<const void*>(callbacks_.GetVideoPortBandwidth), "GetVideoPortBandwidth"},
        {DDHAL_VPORT32_GETINPUTFORMATS,
         reinterpret_cast<const void*>(callbacks_.GetVideoPortInputFormats),
         "GetVideoPortInputFormats"},
        {DDHAL_VPORT32_GETOUTPUTFORMATS,
         reinterpret_cast<const void*>(callbacks_.GetVideoPortOutputFormats),
         "GetVideoPortOutputFormats"},
        {DDHAL_VPORT32_GETFIELD, reinterpret_cast<const void*>(callbacks_.GetVideoPortField),
         "GetVideoPortField"},
        {DDHAL_VPORT32_GETLINE, reinterpret_cast<const void*>(callbacks_.GetVideoPortLine),
         "GetVideoPortLine"},
        {DDHAL_VPORT32_GETCONNECT,
         reinterpret_cast<const void*>(callbacks_.GetVideoPortConnectInfo),
         "GetVideoPortConnectInfo"},
        {DDHAL_VPORT32_DESTROY, reinterpret_cast<const void*>(callbacks_.DestroyVideoPort),
         "DestroyVideoPort"},
        {DDHAL_VPORT32_GETFLIPSTATUS,
         reinterpret_cast<const void*>(callbacks_.GetVideoPortFlipStatus),
         "GetVideoPortFlipStatus"},
        {DDHAL_VPORT32_UPDATE, reinterpret_cast<const void*>(callbacks_.UpdateVideoPort),
         "UpdateVideoPort"},
        {DDHAL_VPORT32_WAITFORSYNC, reinterpret_cast<const void*>(callbacks_.WaitForVideoPortSync),
         "WaitForVideoPortSync"},
        {DDHAL_VPORT32_GETSIGNALSTATUS,
         reinterpret_cast<const void*>(callbacks_.GetVideoSignalStatus), "GetVideoSignalStatus"},
        {DDHAL_VPORT32_COLORCONTROL, reinterpret_cast<const void*>(callbacks_.ColorControl),
         "ColorControl"},
    };
    // An announced slot that is null is reported and its flag cleared, so dwFlags afterwards names
    // only slots that are filled. A null slot that was not announced is no problem.
    for (const auto& s : slots) {
        if ((callbacks_.dwFlags & s.flag) && s.fn == nullptr) {
            runtime_.problem(std::string("video port: ") + s.name +
                             " announced with an empty slot");
            callbacks_.dwFlags &= ~s.flag;
        }
    }
    available_ = true;
    // DirectDraw going away takes the ports with it; the runtime may not outlive it.
    runtime_.setBeforeDisable([this] {
        // The ports go first, while the driver can still take DestroyVideoPort. The destroy hook
        // captures this object and is removed next, because disable() goes on to destroy surfaces.
        // detached_ then tells the destructor that nothing is left to undo and that the runtime
        // may be gone.
        destroyAll();
        runtime_.setBeforeDestroy(nullptr);
        available_ = false;
        detached_ = true;
    });
    // A surface the port writes is let go of first, as the system stops the port for it.
    runtime_.setBeforeDestroy([this](const std::vector<Surface*>& chain) { release(chain); });
}

// Takes the surfaces of a chain out of the ports that write to them. With targets A, B, C and a
// chain holding only B, the port is stopped and left with A and C, dwNumAutoflip 2 and current 0.
// It is not restarted here, even if targets remain; that takes another start().
void VideoPortRuntime::release(const std::vector<Surface*>& chain) {
    for (const auto& p : ports_) {
        VideoPortObject* port = p.get();
        const auto goes = [&](Surface* s) {
            return std::find(chain.begin(), chain.end(), s) != chain.end();
        };
        // A port that uses none of the chain's surfaces keeps running undisturbed.
        if (std::none_of(port->targets.begin(), port->targets.end(), goes)) continue;
        // The stop comes before the targets are edited, so the driver is told while the surfaces
        // and the list still exist.
        if (port->running) stop(port);
        std::erase_if(port->targets, goes);
        // The list holds pointers into the surface objects, so it is rebuilt from the surviving
        // targets; a kept entry would dangle once the chain is freed.
        port->list.clear();
        for (Surface* s : port->targets)
            port->list.push_back(&s->intf);
        port->local.lpSurface = port->list.empty() ? nullptr : port->list.front();
        port->local.dwNumAutoflip = static_cast<DWORD>(port->list.size());
        // The old index could lie past the end of the shortened list.
        port->current = 0;
    }
}

VideoPortRuntime::~VideoPortRuntime() {
    // Without the driver's video port no hook was set, and the runtime may be gone already.
    if (detached_ || !available_) return;
    // Both hooks capture this object, so they must not outlive it.
    runtime_.setBeforeDisable(nullptr);
    runtime_.setBeforeDestroy(nullptr);
    // Cleared only if it is still this object's record; a pointer that another object has
    // installed since then stays.
    if (runtime_.global()->lpDDVideoPortCaps == &caps_)
        runtime_.global()->lpDDVideoPortCaps = nullptr;
    destroyAll();
}

// Ends because destroy() erases a port it finds whatever the driver answers.
void VideoPortRuntime::destroyAll() {
    while (!ports_.empty())
        destroy(ports_.front().get());
}

// Asks the driver for permission, then for the port. *out is null on any failure; on success it
// points to an object that ports_ owns and that lives until destroy().
HRESULT VideoPortRuntime::create(const DDVIDEOPORTDESC& desc, VideoPortObject** out) {
    *out = nullptr;
    if (!available_) return DDERR_UNSUPPORTED;
    auto scope = runtime_.enterDriver();
    // A private copy with the size filled in. Both calls get the same copy, so a change the driver
    // makes to it in the first call is seen by the second.
    DDVIDEOPORTDESC d = desc;
    d.dwSize = sizeof d;
    DD_CANCREATEVPORTDATA can{};
    can.lpDD = &localDD_;
    can.lpDDVideoPortDesc = &d;
    // Preset to an error, so a driver that answers HANDLED without setting ddRVal counts as having
    // refused.
    can.ddRVal = DDERR_GENERIC;
    lastCanCreate_.result = callbacks_.CanCreateVideoPort(&can);
    lastCanCreate_.hr = can.ddRVal;
    // Only a handled error refuses; NOTHANDLED lets the creation go on.
    if (lastCanCreate_.result == DDHAL_DRIVER_HANDLED && can.ddRVal != DD_OK) return can.ddRVal;

    // Allocated on its own so that the address of local, which the driver is given, does not move
    // when ports_ grows.
    auto port = std::make_unique<VideoPortObject>();
    port->local.lpDD = &localDD_;
    port->local.ddvpDesc = d;
    DD_CREATEVPORTDATA cr{};
    cr.lpDD = &localDD_;
    cr.lpDDVideoPortDesc = &d;
    cr.lpVideoPort = &port->local;
    cr.ddRVal = DDERR_GENERIC;
    const DWORD r = callbacks_.CreateVideoPort(&cr);
    // The port is not in ports_ yet, so a refusal just frees it, with no DestroyVideoPort call.
    if (r == DDHAL_DRIVER_HANDLED && cr.ddRVal != DD_OK) return cr.ddRVal;
    if (r == DDHAL_DRIVER_NOTHANDLED && cr.ddRVal != DD_OK)
        runtime_.problem("CreateVideoPort left an error it did not handle");
    *out = port.get();
    ports_.push_back(std::move(port));
    return DD_OK;
}

// Tells the driver, unlinks the surfaces and frees the object, in that order; the caller's pointer
// is invalid afterwards. The port is dropped even if the driver reports an error.
CallResult VideoPortRuntime::destroy(VideoPortObject* port) {
    CallResult c;
    auto it = ports_.begin();
    while (it != ports_.end() && it->get() != port)
        ++it;
    // A port that is not in the list gives a default result without a driver call. The search
    // compares addresses only, so the argument is not dereferenced before it has been found.
    if (it == ports_.end()) return c;
    DD_DESTROYVPORTDATA d{};
    d.lpDD = &localDD_;
    d.lpVideoPort = &port->local;
    c = call(callbacks_.DestroyVideoPort, d);
    // The surfaces point at port->local, which the erase below frees.
    for (Surface* s : port->targets)
        s->more.lpVideoPort = nullptr;
    ports_.erase(it);
    return c;
}

// Passes a record the caller has built, without touching running or current; start() and stop() do
// that bookkeeping themselves.
CallResult VideoPortRuntime::updateRaw(DD_UPDATEVPORTDATA& data) {
    return call(callbacks_.UpdateVideoPort, data);
}

// Records the format, info and targets in the port, then sends an update or start command. The
// records are replaced before the driver answers and stay replaced if it refuses; only running and
// current wait for success.
CallResult VideoPortRuntime::start(VideoPortObject* port, const DDVIDEOPORTINFO& info,
                                   const DDPIXELFORMAT& input, std::vector<Surface*> targets,
                                   bool update) {
    port->input = input;
    port->local.ddvpInfo = info;
    port->local.ddvpInfo.dwSize = sizeof(DDVIDEOPORTINFO);
    // Points at the port's own copy, so the info stays valid after the caller's format is gone.
    port->local.ddvpInfo.lpddpfInputFormat = &port->input;
    port->targets = std::move(targets);
    port->list.clear();
    for (Surface* s : port->targets) {
        // The surface is marked and linked before the call, so the driver finds both in place when
        // it looks at the targets.
        s->local.ddsCaps.dwCaps |= DDSCAPS_VIDEOPORT;
        s->more.lpVideoPort = &port->local;
        port->list.push_back(&s->intf);
    }
    port->local.lpSurface = port->list.empty() ? nullptr : port->list.front();
    port->local.dwNumAutoflip = static_cast<DWORD>(port->list.size());
    DD_UPDATEVPORTDATA d{};
    d.lpDD = &localDD_;
    d.lpVideoPort = &port->local;
    // The array belongs to the port and so outlives the call; no targets means a null pointer and
    // a count of 0.
    d.lplpDDSurface = port->list.empty() ? nullptr : port->list.data();
    d.lpVideoInfo = &port->local.ddvpInfo;
    d.dwFlags = update ? DDRAWI_VPORTUPDATE : DDRAWI_VPORTSTART;
    d.dwNumAutoflip = static_cast<DWORD>(port->list.size());
    CallResult c = updateRaw(d);
    if (c.result == DDHAL_DRIVER_HANDLED && c.hr == DD_OK) {
        port->running = true;
        port->current = 0;
    }
    return c;
}

// Sends only the stop command, without surfaces or info. running stays true if the driver does not
// handle it successfully, and the targets are kept either way.
CallResult VideoPortRuntime::stop(VideoPortObject* port) {
    DD_UPDATEVPORTDATA d{};
    d.lpDD = &localDD_;
    d.lpVideoPort = &port->local;
    d.dwFlags = DDRAWI_VPORTSTOP;
    CallResult c = updateRaw(d);
    if (c.result == DDHAL_DRIVER_HANDLED && c.hr == DD_OK) port->running = false;
    return c;
}

// Moves the port from its current target to the given one. With targets A, B, C and current 0, a
// successful flip to C sets current to 2, so the next call names C as the surface being left.
CallResult VideoPortRuntime::flip(VideoPortObject* port, Surface* target) {
    DD_FLIPVPORTDATA d{};
    d.lpDD = &localDD_;
    d.lpVideoPort = &port->local;
    d.lpSurfCurr = port->targets.empty() ? nullptr : &port->targets[port->current]->local;
    d.lpSurfTarg = target != nullptr ? &target->local : nullptr;
    CallResult c = call(callbacks_.FlipVideoPort, d);
    if (c.result == DDHAL_DRIVER_HANDLED && c.hr == DD_OK) {
        // A target that is null or not among the port's own leaves current unchanged.
        for (size_t i = 0; i < port->targets.size(); ++i)
            if (port->targets[i] == target) port->current = i;
    }
    return c;
}

// Asks by video memory address rather than by port, so no port object is needed.
CallResult VideoPortRuntime::flipStatus(FLATPTR surface) {
    DD_GETVPORTFLIPSTATUSDATA d{};
    d.lpDD = &localDD_;
    d.fpSurface = surface;
    return call(callbacks_.GetVideoPortFlipStatus, d);
}

VideoPortRuntime::Field VideoPortRuntime::field(VideoPortObject* port) {
    DD_GETVPORTFIELDDATA d{};
    d.lpDD = &localDD_;
    d.lpVideoPort = &port->local;
    Field f;
    f.call = call(callbacks_.GetVideoPortField, d);
    // The record starts zeroed, so this reads as zero if the driver did not fill it; check the
    // call's result before relying on it.
    f.even = d.bField;
    return f;
}

CallResult VideoPortRuntime::line(VideoPortObject* port, DWORD* lineOut) {
    DD_GETVPORTLINEDATA d{};
    d.lpDD = &localDD_;
    d.lpVideoPort = &port->local;
    d.dwLine = 0xFFFFFFFF;
    CallResult c = call(callbacks_.GetVideoPortLine, d);
    if (lineOut != nullptr) *lineOut = d.dwLine;
    return c;
}

CallResult VideoPortRuntime::waitSync(VideoPortObject* port, DWORD flags, DWORD timeoutMs) {
    DD_WAITFORVPORTSYNCDATA d{};
    d.lpDD = &localDD_;
    d.lpVideoPort = &port->local;
    d.dwFlags = flags;
    d.dwTimeOut = timeoutMs;
    return call(callbacks_.WaitForVideoPortSync, d);
}

VideoPortRuntime::Signal VideoPortRuntime::signal(VideoPortObject* port) {
    DD_GETVPORTSIGNALDATA d{};
    d.lpDD = &localDD_;
    // A null port is allowed and reaches the driver as a null pointer.
    d.lpVideoPort = port != nullptr ? &port->local : nullptr;
    Signal s;
    s.call = call(callbacks_.GetVideoSignalStatus, d);
    s.status = d.dwStatus;
    return s;
}

CallResult VideoPortRuntime::bandwidth(VideoPortObject* port, DWORD flags,
                                       DDVIDEOPORTBANDWIDTH* out) {
    DD_GETVPORTBANDWIDTHDATA d{};
    d.lpDD = &localDD_;
    d.lpVideoPort = &port->local;
    // This is the format last given to start(), while the size comes from the field dimensions in
    // the description the port was created with.
    d.lpddpfFormat = &port->input;
    d.dwWidth = port->local.ddvpDesc.dwFieldWidth;
    d.dwHeight = port->local.ddvpDesc.dwFieldHeight;
    d.dwFlags = flags;
    d.lpBandwidth = out;
    return call(callbacks_.GetVideoPortBandwidth, d);
}

// Uses one record for both calls: the first, with a null buffer, yields the count, and the second
// fills a buffer of that size. The results of the calls are not looked at; a driver that leaves
// the count at zero gives an empty list.
std::vector<DDPIXELFORMAT> VideoPortRuntime::inputFormats(VideoPortObject* port) {
    auto scope = runtime_.enterDriver();
    // The system asks for the count first, then for the formats.
    DD_GETVPORTINPUTFORMATDATA d{};
    d.lpDD = &localDD_;
    d.lpVideoPort = &port->local;
    d.dwFlags = DDVPFORMAT_VIDEO;
    callbacks_.GetVideoPortInputFormats(&d);
    std::vector<DDPIXELFORMAT> formats(d.dwNumFormats);
    d.lpddpfFormat = formats.data();
    callbacks_.GetVideoPortInputFormats(&d);
    // The second answer decides the length: if 4 were promised and 3 delivered, the blank fourth
    // entry is dropped.
    formats.resize(d.dwNumFormats);
    return formats;
}

std::vector<DDPIXELFORMAT> VideoPortRuntime::outputFormats(VideoPortObject* port,
                                                           const DDPIXELFORMAT& input) {
    auto scope = runtime_.enterDriver();
    // The record takes a pointer to non-const, so the driver gets a copy and the caller's format
    // cannot change.
    DDPIXELFORMAT in = input;
    DD_GETVPORTOUTPUTFORMATDATA d{};
    d.lpDD = &localDD_;
    d.lpVideoPort = &port->local;
    d.dwFlags = DDVPFORMAT_VIDEO;
    d.lpddpfInputFormat = &in;
    callbacks_.GetVideoPortOutputFormats(&d);
    std::vector<DDPIXELFORMAT> formats(d.dwNumFormats);
    d.lpddpfOutputFormats = formats.data();
    callbacks_.GetVideoPortOutputFormats(&d);
    formats.resize(d.dwNumFormats);
    return formats;
}

// Uses the same count-then-fill exchange as the format queries, but for the device as a whole, so
// no port is named.
std::vector<DDVIDEOPORTCONNECT> VideoPortRuntime::connectInfo() {
    auto scope = runtime_.enterDriver();
    DD_GETVPORTCONNECTDATA d{};
    d.lpDD = &localDD_;
    callbacks_.GetVideoPortConnectInfo(&d);
    std::vector<DDVIDEOPORTCONNECT> entries(d.dwNumEntries);
    d.lpConnect = entries.data();
    callbacks_.GetVideoPortConnectInfo(&d);
    entries.resize(d.dwNumEntries);
    return entries;
}

// Performs the flips from the host side, one per field, and returns how many succeeded. It stops
// early at the first failed wait for a begin or the first failed flip.
unsigned VideoPortRuntime::runAutoflip(VideoPortObject* port, unsigned fields, DWORD timeoutMs) {
    unsigned flips = 0;
    if (port->targets.empty()) return 0;
    for (unsigned n = 0; n < fields; ++n) {
        // The end first, so that each begin seen is a new field's.
        waitSync(port, DDVPWAIT_END, timeoutMs);
        if (waitSync(port, DDVPWAIT_BEGIN, timeoutMs).hr != DD_OK) break;
        // Wraps around: with three targets and current 2, (2 + 1) % 3 gives 0. A single target is
        // flipped to itself.
        Surface* next = port->targets[(port->current + 1) % port->targets.size()];
        if (flip(port, next).hr != DD_OK) break;
        ++flips;
    }
    return flips;
}

// --- Kernel-mode client
// ---------------------------------------------------------------------------

KernelClient::KernelClient(Runtime& runtime) : runtime_(runtime) {
    localDD_.lpGbl = runtime_.global();
    std::optional<DriverInfoAnswer> cb =
        runtime_.getDriverInfo(GUID_KernelCallbacks, sizeof(DD_KERNELCALLBACKS), 0);
    if (!cb || cb->hr != DD_OK || cb->data.size() < sizeof callbacks_) return;
    std::memcpy(&callbacks_, cb->data.data(), sizeof callbacks_);
    std::optional<DriverInfoAnswer> caps =
        runtime_.getDriverInfo(GUID_KernelCaps, sizeof(DDKERNELCAPS), 0);
    // Capabilities are optional here, unlike for the video port: without them caps_ is left as it
    // was and the client still becomes available.
    if (caps && caps->hr == DD_OK) {
        DDKERNELCAPS k{};
        std::memcpy(&k, caps->data.data(), sizeof k);
        caps_ = k;
    }
    // Only reported, with the flag left set; syncSurface() and syncVideoPort() test the slot
    // itself, not the flag.
    if ((callbacks_.dwFlags & DDHAL_KERNEL_SYNCSURFACEDATA) &&
        callbacks_.SyncSurfaceData == nullptr)
        runtime_.problem("kernel: SyncSurfaceData announced with an empty slot");
    if ((callbacks_.dwFlags & DDHAL_KERNEL_SYNCVIDEOPORTDATA) &&
        callbacks_.SyncVideoPortData == nullptr)
        runtime_.problem("kernel: SyncVideoPortData announced with an empty slot");
    available_ = true;
}

KernelClient::SurfaceSync KernelClient::syncSurface(Surface* surface) {
    SurfaceSync s;
    prefill(s.data);
    s.data.lpDD = &localDD_;
    s.data.lpDDSurface = &surface->local;
    // The output fields start with non-zero patterns, so a caller can tell a field the driver
    // wrote from one it left alone.
    s.data.fpLockPtr = 0xA5A5A5A5;
    s.data.lPitch = -1;
    s.data.dwDriverReserved1 = s.data.dwDriverReserved2 = 0x11111111;
    s.data.dwDriverReserved3 = s.data.dwDriverReserved4 = 0x22222222;
    s.data.ddRVal = DDERR_GENERIC;
    // With an empty slot the caller gets the preset record and a default call result.
    if (callbacks_.SyncSurfaceData == nullptr) return s;
    auto scope = runtime_.enterDriver();
    s.call.result = callbacks_.SyncSurfaceData(&s.data);
    s.call.hr = s.data.ddRVal;
    return s;
}

KernelClient::PortSync KernelClient::syncVideoPort(VideoPortObject* port) {
    PortSync s;
    prefill(s.data);
    s.data.lpDD = &localDD_;
    // The port may be null; the driver then sees a null pointer.
    s.data.lpVideoPort = port != nullptr ? &port->local : nullptr;
    s.data.dwOriginOffset = 0xDEADBEEF;
    s.data.dwHeight = 0x12345678;
    s.data.ddRVal = DDERR_GENERIC;
    if (callbacks_.SyncVideoPortData == nullptr) return s;
    auto scope = runtime_.enterDriver();
    s.call.result = callbacks_.SyncVideoPortData(&s.data);
    s.call.hr = s.data.ddRVal;
    return s;
}

// --- Reference
// --------------------------------------------------------------------------------------

std::vector<uint16_t> referenceCapture(const CaptureRequest& r,
                                       const std::function<uint16_t(unsigned, unsigned)>& word) {
    // The prescale value the chip takes is 2048 - out * 2048 / in; it steps the input by
    // 2048 / (out * 2048 / in) per output pixel.
    const auto step = [](unsigned in, unsigned out) -> uint64_t {
        // Fixed point with 2048 as 1.0, rounded down: 640 to 320 gives 1024, and 720 to 640 gives
        // 1820 (from 1820.4). A reduction beyond 2048 to 1 would give 0, which the divisions below
        // cannot take.
        return out == in ? 2048 : uint64_t{out} * 2048 / in;
    };
    const uint64_t kx = step(r.width, r.outWidth), ky = step(r.height, r.outHeight);
    std::vector<uint16_t> out(size_t{r.outWidth} * r.outHeight);
    for (unsigned j = 0; j < r.outHeight; ++j) {
        const auto line = static_cast<unsigned>(r.y0 + j * 2048 / ky);
        for (unsigned i = 0; i < r.outWidth; ++i) {
            // Picks the nearest earlier input without blending. For 720 to 640 the last output
            // pixel, 639, reads 639 * 2048 / 1820 = 719, the last input.
            const auto x = static_cast<unsigned>(r.x0 + i * 2048 / kx);
            uint16_t w = word(x, line);
            if (r.yuy2) {
                // A pair's chroma: U from the even input of the pair holding pixel 2m's input,
                // V from its odd one.
                const unsigned first = i & ~1u;
                // Rounded down to an even input, because chroma is stored per input pair. For 720
                // to 640 with x0 = 0, output pixel 10 falls on input 11, so its pair takes U from
                // input 10 and V from input 11.
                const auto x0 = static_cast<unsigned>(r.x0 + first * 2048 / kx) & ~1u;
                const uint16_t c = word((i & 1) ? x0 + 1 : x0, line);
                // The low byte is the pixel's own luma, the high byte the pair's chroma. At 2 to 1
                // from x0 = 0, output pixel 3 has luma from input 6 and V from input 5.
                w = static_cast<uint16_t>((w & 0xFF) | (c & 0xFF00));
            }
            out[size_t{j} * r.outWidth + i] = w;
        }
    }
    return out;
}

} // namespace hlv::ddraw
