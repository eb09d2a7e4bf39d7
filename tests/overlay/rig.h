// Overlay tests: a booted notebook, overlay source surfaces placed in off-screen video memory
// with their DirectDraw records, the overlay callbacks called as DirectDraw calls them, and the
// reference picture of what each output must show.
#pragma once

#include "tests/display/rig.h"

#include "ddi/ddraw.h"
#include "disp/ddraw/overlay.h"
#include "host/chip/overlay.h"
#include "host/ddraw/overlay_ref.h"
#include "host/gre/brush.h"
#include "host/gre/clip.h"
#include "host/machine/drawing.h"
#include "host/platform/png.h"

#include <deque>
#include <memory>
#include <random>

namespace hlv::overlaytest {

using chip::Output;
using chip::RegFile;
using displaytest::crop;
using displaytest::firstDifference;
using displaytest::Rig;
using machine::MachineConfig;

inline RECTL rect(LONG l, LONG t, LONG r, LONG b) {
    return RECTL{l, t, r, b};
}

// 75% colour bars in Y, U, V, with a per-pixel ripple in Y so that a source column or line off by
// one shows; `phase` shifts the bars (the demo moves them).
inline void yuy2Bars(std::vector<uint8_t>& pixels, unsigned width, unsigned height, uint32_t pitch,
                     unsigned phase = 0) {
    static constexpr uint8_t kBars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                            {112, 72, 58},   {84, 184, 198}, {65, 100, 212},
                                            {35, 212, 114},  {16, 128, 128}};
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; x += 2) {
            const auto& bar = kBars[((x + phase) * 8 / width) % 8];
            uint8_t* p = &pixels[size_t(y) * pitch + size_t(x) * 2];
            p[0] = uint8_t(bar[0] + (x * 3 + y * 5) % 11);
            p[1] = uint8_t(bar[1] + (y % 4));
            p[2] = uint8_t(bar[0] + ((x + 1) * 3 + y * 5) % 11);
            p[3] = uint8_t(bar[2] + (y % 3));
        }
    }
}

inline void rgb565Pattern(std::vector<uint8_t>& pixels, unsigned width, unsigned height,
                          uint32_t pitch) {
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const uint16_t v = uint16_t((x * 2654435761u) ^ (y * 40503u));
            pixels[size_t(y) * pitch + size_t(x) * 2] = uint8_t(v);
            pixels[size_t(y) * pitch + size_t(x) * 2 + 1] = uint8_t(v >> 8);
        }
    }
}

// One overlay surface as DirectDraw keeps it, its pixels as the application wrote them.
struct Source {
    DD_SURFACE_LOCAL local{};
    DD_SURFACE_GLOBAL global{};
    DD_ATTACHLIST attach{};
    std::vector<uint8_t> pixels;
    bool yuy2 = true;
};

class OverlayRig {
  public:
    explicit OverlayRig(MachineConfig config = MachineConfig::notebook()) : rig(config) {
        if (!rig.booted) return;
        dd.dhpdev = rig.m.device().dhpdev;
        primary.global.fpVidMem = 0;
        primary.global.lPitch = pdev().lDelta;
        primary.local.lpGbl = &primary.global;
        primary.local.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        nextLine = pdev().cyVisible;
        vOverlaySetKeyBlueFirst(FALSE);
    }

    Rig rig;
    DD_DIRECTDRAW_GLOBAL dd{};
    Source primary;
    std::deque<Source> sources;
    LONG nextLine = 0;

    PDEV& pdev() { return rig.pdev(); }
    chip::Chip& chip() { return rig.chip(); }

    // A surface below the screen, shaped as the driver shapes overlays (pitch a multiple of 16),
    // filled with a pattern and written to video memory.
    Source& makeSource(unsigned width, unsigned height, bool yuy2, unsigned phase = 0) {
        Source& s = sources.emplace_back();
        s.yuy2 = yuy2;
        const uint32_t pitch = (width * 2 + 15) & ~15u;
        s.pixels.assign(size_t(pitch) * height, 0);
        if (yuy2)
            yuy2Bars(s.pixels, width, height, pitch, phase);
        else
            rgb565Pattern(s.pixels, width, height, pitch);
        s.global.fpVidMem = FLATPTR(nextLine) * FLATPTR(pdev().lDelta);
        s.global.lPitch = LONG(pitch);
        s.global.wWidth = width;
        s.global.wHeight = height;
        s.global.dwReserved1 = 1;
        s.global.ddpfSurface.dwSize = sizeof(DDPIXELFORMAT);
        if (yuy2) {
            s.global.ddpfSurface.dwFlags = DDPF_FOURCC;
            s.global.ddpfSurface.dwFourCC = FOURCC_YUY2;
            s.global.ddpfSurface.dwYUVBitCount = 16;
        } else {
            s.global.ddpfSurface.dwFlags = DDPF_RGB;
            s.global.ddpfSurface.dwRGBBitCount = 16;
            s.global.ddpfSurface.dwRBitMask = 0xF800;
            s.global.ddpfSurface.dwGBitMask = 0x07E0;
            s.global.ddpfSurface.dwBBitMask = 0x001F;
        }
        s.local.lpGbl = &s.global;
        s.local.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY;
        nextLine += LONG((size_t(pitch) * height + size_t(pdev().lDelta) - 1) / pdev().lDelta);
        upload(s);
        return s;
    }
    void upload(const Source& s) {
        std::copy(s.pixels.begin(), s.pixels.end(), chip().vram().begin() + s.global.fpVidMem);
    }

    HRESULT update(Source& s, RECTL src, RECTL dst, DWORD flags, DWORD key = 0,
                   DWORD* result = nullptr) {
        DD_UPDATEOVERLAYDATA d{};
        d.lpDD = &dd;
        d.lpDDDestSurface = &primary.local;
        d.rDest = dst;
        d.lpDDSrcSurface = &s.local;
        d.rSrc = src;
        d.dwFlags = flags;
        d.overlayFX.dwSize = sizeof(DDOVERLAYFX);
        d.overlayFX.dckDestColorkey.dwColorSpaceLowValue = key;
        d.overlayFX.dckDestColorkey.dwColorSpaceHighValue = key;
        d.ddRVal = DDERR_GENERIC;
        const DWORD r = DdUpdateOverlay(&d);
        if (result) *result = r;
        EXPECT_EQ(r, DWORD(DDHAL_DRIVER_HANDLED));
        return d.ddRVal;
    }
    HRESULT show(Source& s, RECTL src, RECTL dst, DWORD extra = 0, DWORD key = 0) {
        return update(s, src, dst, DDOVER_SHOW | extra, key);
    }
    HRESULT hide(Source& s) { return update(s, rect(0, 0, 1, 1), rect(0, 0, 1, 1), DDOVER_HIDE); }
    HRESULT position(Source& s, LONG x, LONG y) {
        DD_SETOVERLAYPOSITIONDATA d{};
        d.lpDD = &dd;
        d.lpDDSrcSurface = &s.local;
        d.lpDDDestSurface = &primary.local;
        d.lXPos = x;
        d.lYPos = y;
        d.ddRVal = DDERR_GENERIC;
        EXPECT_EQ(DdSetOverlayPosition(&d), DWORD(DDHAL_DRIVER_HANDLED));
        return d.ddRVal;
    }
    HRESULT destKey(DWORD key) {
        // The system keeps the key on the surface, where DDOVER_KEYDEST finds it.
        primary.local.ddckCKDestOverlay = DDCOLORKEY{key, key};
        DD_SETCOLORKEYDATA d{};
        d.lpDD = &dd;
        d.lpDDSurface = &primary.local;
        d.dwFlags = DDCKEY_DESTOVERLAY;
        d.ckNew.dwColorSpaceLowValue = key;
        d.ckNew.dwColorSpaceHighValue = key;
        d.ddRVal = DDERR_GENERIC;
        EXPECT_EQ(DdSetColorKey(&d), DWORD(DDHAL_DRIVER_HANDLED));
        return d.ddRVal;
    }

    // A solid fill through the engine's dispatcher (DrvBitBlt), checked against the renderer.
    void fill(RECTL r, ULONG color) {
        machine::Drawing& d = rig.m.drawing();
        gre::Clip clip = gre::Clip::trivial(r);
        gre::Brush brush = gre::Brush::solid(color);
        POINTL origin{0, 0};
        EXPECT_TRUE(d.bitBlt(d.screen(), nullptr, nullptr, clip.obj(), nullptr, &r, nullptr,
                             nullptr, brush.obj(), &origin, 0xF0F0));
        EXPECT_FALSE(d.compare(d.screen()).has_value());
    }
    // A desktop where neighbouring pixels differ, loaded into the reference too.
    void paint() {
        displaytest::paintDesktop(rig);
        rig.m.drawing().sync(rig.m.drawing().screen());
    }

    // The desktop's raw pixel value at desktop (x, y).
    uint32_t desktopPixel(LONG x, LONG y) {
        const auto vram = chip().vram();
        uint32_t v = 0;
        for (ULONG b = 0; b < pdev().cjPixel; ++b)
            v |= uint32_t(vram[size_t(y) * size_t(pdev().lDelta) + size_t(x) * pdev().cjPixel + b])
                 << (8 * b);
        return v;
    }

    // What an output must show: its view of the desktop with the overlay composed from the
    // rectangles. `dest` is where the overlay window is on the desktop.
    platform::RgbImage expected(Output output, const Source& s, RECTL src, RECTL dest, bool keyOn,
                                DWORD key) {
        const RECTL& view = output == Output::Panel ? pdev().rclPanelView : pdev().rclOutputView;
        const unsigned width = unsigned(view.right - view.left + 1);
        const unsigned height = unsigned(view.bottom - view.top + 1);
        ddraw::OutputScene scene;
        // The desktop in the view, through the output's own colour table.
        const chip::ScanWindow w{
            uint32_t(view.top * pdev().lDelta + view.left * LONG(pdev().cjPixel)),
            uint32_t(pdev().lDelta), width, height, chip().displayMode().bitsPerPixel};
        scene.desktop = chip::decodeWindow(chip(), w, output);
        scene.viewLeft = view.left;
        scene.viewTop = view.top;
        scene.desktopBits = chip().displayMode().bitsPerPixel;
        scene.rawPixel = [this, view](unsigned x, unsigned y) {
            return desktopPixel(view.left + LONG(x), view.top + LONG(y));
        };
        ddraw::OverlayPicture o;
        o.surface = s.pixels;
        o.pitch = uint32_t(s.global.lPitch);
        o.yuy2 = s.yuy2;
        o.source = {src.left, src.top, src.right, src.bottom};
        o.dest = {dest.left, dest.top, dest.right, dest.bottom};
        o.keyOn = keyOn;
        o.key = key;
        return ddraw::composeOverlayReference(scene, o);
    }

    // The picture after the next frame has been scanned out (start addresses are taken up at
    // vertical retrace).
    platform::RgbImage picture(Output output) {
        chip().clock().advance(chip().framePeriodTicks());
        return rig.m.takePicture(output);
    }

    bool panelOverlayOn() { return chip().reg(RegFile::GR, 0xB0) & 1; }
    bool secondOverlayOn() { return chip().reg(RegFile::CR, 0xA8) & 1; }
};

// The outputs' pictures as PNGs under the test's temporary folder, read back.
inline platform::RgbImage writeAndRead(OverlayRig& r, Output output, const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "overlay";
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / name;
    std::string error;
    EXPECT_TRUE(r.rig.m.writePicture(output, path, &error)) << error;
    std::optional<platform::RgbImage> image = platform::readPng(path, &error);
    EXPECT_TRUE(image.has_value()) << error;
    return image.value_or(platform::RgbImage{});
}

} // namespace hlv::overlaytest
