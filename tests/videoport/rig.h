// Video-port tests: a notebook with DirectDraw on, the video port and kernel clients of the
// runtime, capture surfaces from the runtime's heap, and the chip's synthetic source.
#pragma once

#include "tests/overlay/rig.h"

#include "disp/videoport/videoport.h"
#include "host/chip/videoport.h"
#include "host/ddraw/overlay_runtime.h"
#include "host/ddraw/videoport.h"

namespace hlv::vptest {

using chip::Output;
using chip::RegFile;
using chip::TraceSpace;
using ddraw::CallResult;
using ddraw::Surface;
using ddraw::VideoPortObject;
using ddraw::VideoPortRuntime;
using machine::MachineConfig;
using overlaytest::rect;

inline DDPIXELFORMAT yuy2Format() {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_FOURCC;
    pf.dwFourCC = FOURCC_YUY2;
    // Two bytes per pixel, the same as 5-6-5, so a surface line of either format needs width times
    // 2 bytes.
    pf.dwYUVBitCount = 16;
    return pf;
}

inline DDPIXELFORMAT rgb565Format() {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_RGB;
    pf.dwRGBBitCount = 16;
    pf.dwRBitMask = 0xF800;
    pf.dwGBitMask = 0x07E0;
    pf.dwBBitMask = 0x001F;
    return pf;
}

inline DDVIDEOPORTDESC portDesc(DWORD width, DWORD height, bool interlaced, DWORD id = 0,
                                const GUID& type = DDVPTYPE_E_HREFH_VREFH) {
    DDVIDEOPORTDESC d{};
    d.dwSize = sizeof d;
    d.dwFieldWidth = width;
    d.dwFieldHeight = height;
    // One million divided by 16683 is about 59.94 fields a second.
    d.dwMicrosecondsPerField = 16683;
    d.dwVideoPortID = id;
    d.VideoPortType.dwSize = sizeof(DDVIDEOPORTCONNECT);
    d.VideoPortType.dwPortWidth = 16;
    d.VideoPortType.guidTypeID = type;
    d.VideoPortType.dwFlags = interlaced ? DDVPCONNECT_INTERLACED : 0;
    return d;
}

// Crop and prescale are switched on for each caller, so both the rectangle and the output size
// count. The origin stays at (0, 0) and the input format pointer stays null until someone sets it.
inline DDVIDEOPORTINFO captureInfo(RECTL crop, DWORD outW, DWORD outH, DWORD flags = 0) {
    DDVIDEOPORTINFO i{};
    i.dwSize = sizeof i;
    i.dwVPFlags = DDVP_CROP | DDVP_PRESCALE | flags;
    i.rCrop = crop;
    i.dwPrescaleWidth = outW;
    i.dwPrescaleHeight = outH;
    return i;
}

// Brings the pieces up in order of need: machine, DirectDraw runtime, primary surface, then the
// video port. If a step fails the constructor returns early with up still false, so tests check up
// before they use rt or vp.
struct VpRig {
    explicit VpRig(MachineConfig config = MachineConfig::notebook())
        : o([&] {
              // Has to be set before o is built, since the machine is booted from this config
              // while o is being constructed.
              config.directDraw = true;
              return config;
          }()) {
        if (!o.rig.booted) return;
        rt = o.rig.m.directDraw();
        if (rt == nullptr || !rt->enabled()) return;
        ddraw::SurfaceRequest p;
        p.name = "primary";
        p.caps = DDSCAPS_PRIMARYSURFACE;
        if (rt->createSurface(p, &primary) != DD_OK) return;
        vp = std::make_unique<VideoPortRuntime>(*rt);
        up = vp->available();
    }
    // vp was built on *rt, which belongs to the machine inside o, so it goes while o is still
    // alive.
    ~VpRig() { vp.reset(); }

    overlaytest::OverlayRig o;
    ddraw::Runtime* rt = nullptr;
    Surface* primary = nullptr;
    std::unique_ptr<VideoPortRuntime> vp;
    bool up = false;

    chip::Chip& chip() { return o.chip(); }
    chip::VideoPort& port() { return chip().videoPort(); }
    PDEV& pdev() { return o.pdev(); }

    // A YUY2 (or 5-6-5) overlay surface the video port may capture into.
    Surface* target(DWORD width, DWORD height, bool yuy2 = true) {
        ddraw::SurfaceRequest r;
        r.name = "capture";
        r.caps = DDSCAPS_OVERLAY | DDSCAPS_VIDEOPORT;
        r.width = width;
        r.height = height;
        r.format = yuy2 ? yuy2Format() : rgb565Format();
        // EXPECT_EQ does not stop the test, so a failed creation can hand back this null; callers
        // check the pointer themselves.
        Surface* s = nullptr;
        EXPECT_EQ(rt->createSurface(r, &s), DD_OK);
        return s;
    }

    // Moves by whole field periods and so keeps the position inside the field: from a quarter into
    // field 3, two fields on is a quarter into field 5.
    void advanceFields(uint64_t n) { chip().clock().advance(n * port().fieldPeriodTicks()); }
    // The clock moved to just after the next field of the source starts.
    void toNextFieldStart() {
        const uint64_t now = chip().clock().now();
        const uint64_t next = port().fieldStart(port().fieldAt(now) + 1);
        // The extra 10 ticks, 1 microsecond at 10 MHz, put the clock past the boundary instead of
        // right on it.
        chip().clock().advance(next - now + 10);
    }
    ULONG ms() { return ulMillisecondClock(); }
};

// The surface bytes a capture must leave, from the source's own words.
inline std::vector<uint8_t> expectedSurface(const chip::VideoSource& source, uint64_t field,
                                            const ddraw::CaptureRequest& request, uint32_t pitch,
                                            unsigned lines, std::vector<uint8_t> background) {
    const std::vector<uint16_t> words =
        ddraw::referenceCapture(request, [&](unsigned x, unsigned line) {
            return chip::sourceWord(source, field, line, x);
        });
    // Starts from the caller's background, so the bytes the capture must not touch, such as those
    // between the picture's right edge and the pitch, are compared too.
    background.resize(size_t(pitch) * lines);
    for (unsigned j = 0; j < request.outHeight; ++j)
        for (unsigned i = 0; i < request.outWidth; ++i) {
            const uint16_t w = words[size_t(j) * request.outWidth + i];
            // Words are stored low byte first: 0x1234 becomes 0x34, then 0x12. The picture is
            // placed at the surface's top left, with no origin added.
            background[size_t(j) * pitch + 2 * i] = uint8_t(w);
            background[size_t(j) * pitch + 2 * i + 1] = uint8_t(w >> 8);
        }
    return background;
}

inline std::vector<uint8_t> surfaceBytes(chip::Chip& c, const Surface& s) {
    // Comes before the memory is read, so that the fields that have passed on the clock are in the
    // copy.
    c.syncVideoPort();
    const auto vram = c.vram();
    // Full lines with their padding, the same layout expectedSurface builds when it is given this
    // pitch and height.
    const size_t n = size_t(s.global.lPitch) * s.global.wHeight;
    return std::vector<uint8_t>(vram.begin() + s.global.fpVidMem,
                                vram.begin() + s.global.fpVidMem + n);
}

} // namespace hlv::vptest
