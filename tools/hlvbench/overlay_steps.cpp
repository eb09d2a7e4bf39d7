/*
 * Parses `overlay` scenario commands and runs them against the DirectDraw runtime, keeping enough
 * knowledge on the host side to predict what each output should show. Pixels written to an overlay
 * buffer are also stored by the buffer's video memory address, and a successful show or move
 * records the rectangles and key in use. A check composes the desktop and the shown overlay from
 * those records and compares the result with the picture the machine produces. execute() first
 * makes sure that DirectDraw is on and a primary surface exists, and drops all its records when
 * the device has been enabled anew.
 */
#include "tools/hlvbench/overlay_steps.h"

#include "host/chip/overlay.h"
#include "host/ddraw/overlay_ref.h"
#include "host/ddraw/overlay_runtime.h"
#include "tools/hlvbench/ddraw_steps.h"

#include <algorithm>
#include <cstdio>

namespace hlv::bench {

namespace {

// 75% colour bars in Y, U, V with a fine ripple in Y, so a source column or line off by one
// shows; `phase` moves the bars right.
void colourBars(std::vector<uint8_t>& pixels, unsigned width, unsigned height, uint32_t pitch,
                unsigned phase) {
    // The ripple added below is at most 10 for Y, 3 for U and 2 for V, so no entry can overflow a
    // byte: the largest sum is 212 + 3.
    static constexpr uint8_t kBars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                            {112, 72, 58},   {84, 184, 198}, {65, 100, 212},
                                            {35, 212, 114},  {16, 128, 128}};
    for (unsigned y = 0; y < height; ++y) {
        // YUY2 packs two pixels into four bytes, Y0 U Y1 V, with U and V shared by the pair. An
        // odd width would write one pixel too many, which is why the parser demands an even one.
        for (unsigned x = 0; x < width; x += 2) {
            // Adding width before subtracting keeps the unsigned value from going below zero, and
            // the final % 8 removes the extra turn. For width 320 and x 40, phase 0 gives 360 * 8
            // / 320 = 9, which is bar 1; phase 40 gives 8, which is bar 0, so the bars have moved
            // right by 40.
            const auto& bar = kBars[((x + width - phase % width) * 8 / width) % 8];
            uint8_t* p = &pixels[size_t(y) * pitch + size_t(x) * 2];
            // Neighbouring columns step by 3 and lines by 5, modulo 11, so pixels next to each
            // other within a bar always differ in Y.
            p[0] = uint8_t(bar[0] + (x * 3 + y * 5) % 11);
            p[1] = uint8_t(bar[1] + y % 4);
            p[2] = uint8_t(bar[0] + ((x + 1) * 3 + y * 5) % 11);
            p[3] = uint8_t(bar[2] + y % 3);
        }
    }
}

// The same bars in 5-6-5.
void colourBars565(std::vector<uint8_t>& pixels, unsigned width, unsigned height, uint32_t pitch,
                   unsigned phase) {
    static constexpr uint16_t kBars[8] = {0xBDF7, 0xBDE0, 0x05F7, 0x05E0,
                                          0xB817, 0xB800, 0x0017, 0x0000};
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // XOR with 0, 1 or 2 changes only the lowest two bits, which belong to blue, so the
            // bar keeps its colour while pixels next to each other differ.
            const uint16_t v = uint16_t(kBars[((x + width - phase % width) * 8 / width) % 8] ^
                                        ((x + y) % 3));
            pixels[size_t(y) * pitch + size_t(x) * 2] = uint8_t(v);
            pixels[size_t(y) * pitch + size_t(x) * 2 + 1] = uint8_t(v >> 8);
        }
    }
}

} // namespace

// Reads one command and keeps the shared set of names up to date: create adds a name, destroy
// removes it, and the verbs that work on an existing overlay require it. Errors go to p.fail.
OverlayCmd parseOverlayCommand(const std::vector<std::string>& w, const OverlayParsing& p) {
    OverlayCmd c;
    size_t at = 0;
    const auto take = [&](const std::string& what) -> std::string {
        if (at >= w.size()) p.fail("overlay needs " + what);
        return at < w.size() ? w[at++] : std::string();
    };
    const auto done = [&] {
        if (at < w.size()) p.fail("unexpected `" + w[at] + "` in overlay");
    };
    const auto known = [&](const std::string& name) {
        if (p.names->count(name) == 0) p.fail("no overlay `" + name + "`");
    };
    const std::string verb =
        take("a verb (create, bars, key, show, move, hide, flip, check, destroy)");
    // check and key concern the whole screen and the primary, so they are handled before an
    // overlay name is read.
    if (verb == "check") {
        c.verb = OverlayCmd::Verb::Check;
        done();
        return c;
    }
    if (verb == "key") {
        c.verb = OverlayCmd::Verb::Key;
        c.colour = p.colour(take("a colour"));
        done();
        return c;
    }
    c.name = take("an overlay name");
    if (verb == "create") {
        c.verb = OverlayCmd::Verb::Create;
        if (p.names->count(c.name) != 0) p.fail("overlay `" + c.name + "` exists already");
        const std::string size = take("a size WxH");
        const size_t x = size.find('x');
        if (x == std::string::npos) p.fail("`" + size + "` is not a size WxH");
        const int64_t width = p.integer(size.substr(0, x)), height = p.integer(size.substr(x + 1));
        if (width < 2 || height < 1 || width > 2048 || height > 2048)
            p.fail("overlay size " + size + " is out of range (2x1 to 2048x2048)");
        c.size = SIZEL{LONG(width), LONG(height)};
        const std::string format = take("a format (yuy2 or 565)");
        if (format != "yuy2" && format != "565") p.fail("overlay formats are yuy2 and 565");
        c.yuy2 = format == "yuy2";
        // Two pixels share one U and V, so half a pair cannot be stored.
        if (c.yuy2 && width % 2 != 0) p.fail("a YUY2 overlay is an even number of pixels wide");
        if (at < w.size()) {
            if (take("back") != "back") p.fail("overlay create takes `back N`");
            const int64_t n = p.integer(take("a count of back buffers"));
            if (n < 0 || n > 3) p.fail("an overlay chain has 0 to 3 back buffers");
            c.backBuffers = unsigned(n);
        }
        done();
        // The name is added only after the complete line has been accepted.
        p.names->insert(c.name);
        return c;
    }
    // create has returned by now, so whatever follows needs a name that exists.
    known(c.name);
    if (verb == "bars") {
        c.verb = OverlayCmd::Verb::Bars;
        const int64_t phase = p.integer(take("a phase"));
        if (phase < 0 || phase > 1'000'000) p.fail("the phase is 0 to 1000000");
        c.phase = unsigned(phase);
    } else if (verb == "show") {
        c.verb = OverlayCmd::Verb::Show;
        c.source = p.rect(take("a source rectangle"));
        c.dest = p.rect(take("a destination rectangle"));
        // Plain `key` uses the key set on the primary, while `key COLOUR` gives a key for this
        // overlay alone. Without either, the overlay covers its whole destination.
        if (at < w.size()) {
            if (take("key") != "key") p.fail("overlay show takes `key` or `key COLOUR`");
            c.keyed = true;
            if (at < w.size()) {
                c.keyOverride = true;
                c.colour = p.colour(take("a colour"));
            }
        }
    } else if (verb == "move") {
        c.verb = OverlayCmd::Verb::Move;
        c.at = p.point(take("a position X,Y"));
    } else if (verb == "hide") {
        c.verb = OverlayCmd::Verb::Hide;
    } else if (verb == "flip") {
        c.verb = OverlayCmd::Verb::Flip;
    } else if (verb == "destroy") {
        c.verb = OverlayCmd::Verb::Destroy;
        // Removed while parsing, so later lines cannot use the name but may create it again.
        p.names->erase(c.name);
    } else {
        p.fail("unknown overlay verb `" + verb +
               "` (create, bars, key, show, move, hide, flip, check, destroy)");
    }
    done();
    return c;
}

// What the host knows of one overlay: its surface, a copy of the pixels in each buffer, and the
// placement and key from the last successful show or move.
struct OverlaySteps::Overlay {
    ddraw::Surface* front = nullptr;
    bool yuy2 = true;
    unsigned width = 0, height = 0;
    std::map<FLATPTR, std::vector<uint8_t>> frames; // by buffer memory
    RECTL source{}, dest{};
    bool keyed = false;
    ULONG key = 0;
};

OverlaySteps::OverlaySteps(machine::Machine& machine) : machine_(machine) {}
// Defined here because Overlay is complete only in this file, and destroying the map's owning
// pointers needs the complete type.
OverlaySteps::~OverlaySteps() = default;

// Only drops records and makes no call on the runtime, whose surfaces may no longer exist. shown_
// points into overlays_, so the two must be cleared together.
void OverlaySteps::forget() {
    overlays_.clear();
    shown_ = nullptr;
    primary_ = nullptr;
    runtime_ = nullptr;
}

ddraw::Surface* OverlaySteps::surface(const std::string& name) const {
    const auto it = overlays_.find(name);
    return it == overlays_.end() ? nullptr : it->second->front;
}

// Lets other code that fills a buffer tell the check what is in it. `buffer` must be the address
// found in the surface's fpVidMem, and an unknown name is ignored.
void OverlaySteps::setPixels(const std::string& name, FLATPTR buffer,
                             std::vector<uint8_t> pixels) {
    const auto it = overlays_.find(name);
    if (it != overlays_.end()) it->second->frames[buffer] = std::move(pixels);
}

// Returns an empty string when the device and the primary are ready, otherwise the reason they are
// not.
std::string OverlaySteps::ensurePrimary() {
    ddraw::Runtime* rt = machine_.directDraw();
    if (rt == nullptr || !rt->enabled()) return "DirectDraw is not enabled";
    // The pointer alone would not reveal that the same runtime object was switched off and on
    // again, so its enable serial is compared as well.
    if (rt != runtime_ || rt->enableSerial() != runtimeSerial_) {
        // A new device or a new enable: earlier surfaces are gone with it.
        forget();
        runtime_ = rt;
        runtimeSerial_ = rt->enableSerial();
    }
    if (primary_ == nullptr) {
        ddraw::SurfaceRequest r;
        r.name = "primary";
        r.caps = DDSCAPS_PRIMARYSURFACE;
        const HRESULT hr = rt->createSurface(r, &primary_);
        if (hr != DD_OK) {
            char text[64];
            std::snprintf(text, sizeof text, "the primary surface: 0x%08X", unsigned(hr));
            return text;
        }
    }
    return {};
}

// Returns an empty string on success or a message on failure. Differences found by a check are not
// failures in this sense: they go to the `check` callback, once for each active output.
std::string OverlaySteps::execute(
    const OverlayCmd& c, const std::function<ULONG(Rgb)>& pixelOf,
    const std::function<void(const std::string&, const OverlayCheck&)>& check) {
    if (std::string e = ensurePrimary(); !e.empty()) return e;
    ddraw::Runtime& rt = *runtime_;
    const auto failed = [](const char* what, HRESULT hr) {
        char text[96];
        std::snprintf(text, sizeof text, "%s: 0x%08X", what, unsigned(hr));
        return std::string(text);
    };
    Overlay* o = nullptr;
    // key and check carry no name. The others are looked up again although the parser knew them,
    // as ensurePrimary() may just have forgotten every overlay.
    if (!c.name.empty() && c.verb != OverlayCmd::Verb::Create) {
        const auto it = overlays_.find(c.name);
        if (it == overlays_.end()) return "no overlay `" + c.name + "` on this device";
        o = it->second.get();
    }
    // A surface without a chain list is treated as a chain of one, its front.
    const auto chainOf = [](const Overlay& ov) {
        return ov.front->chain.empty() ? std::vector<ddraw::Surface*>{ov.front} : ov.front->chain;
    };
    const auto write = [&](Overlay& ov, ddraw::Surface* s, unsigned phase) -> std::string {
        const uint32_t pitch = uint32_t(s->global.lPitch);
        // The frame uses the surface's own pitch, so it can be copied in one piece, and the bytes
        // between the end of a line and the pitch are zero.
        std::vector<uint8_t> frame(size_t(pitch) * ov.height);
        if (ov.yuy2)
            colourBars(frame, ov.width, ov.height, pitch, phase);
        else
            colourBars565(frame, ov.width, ov.height, pitch, phase);
        const ddraw::LockResult l = rt.lock(s);
        if (l.hr != DD_OK || l.bits == nullptr) return failed("Lock", l.hr);
        std::copy(frame.begin(), frame.end(), l.bits);
        rt.unlock(s);
        // The copy is kept only once the pixels have reached the surface, so the check never
        // expects a frame that was not written.
        ov.frames[s->global.fpVidMem] = std::move(frame);
        return {};
    };

    switch (c.verb) {
    case OverlayCmd::Verb::Create: {
        auto ov = std::make_unique<Overlay>();
        ddraw::SurfaceRequest r;
        r.name = c.name;
        r.caps = DDSCAPS_OVERLAY | (c.backBuffers ? DDSCAPS_FLIP | DDSCAPS_COMPLEX : 0);
        r.width = DWORD(c.size.cx);
        r.height = DWORD(c.size.cy);
        r.backBuffers = c.backBuffers;
        r.format = surfaceFormat(c.yuy2);
        const HRESULT hr = rt.createSurface(r, &ov->front);
        // The driver refuses formats the mode cannot show and overlays too wide for the mode
        // (out of video memory), as it does on older chips at 24 bpp.
        notOffered_ = hr == DDERR_INVALIDPIXELFORMAT || hr == DDERR_NOOVERLAYHW ||
                      hr == DDERR_OUTOFVIDEOMEMORY;
        if (hr != DD_OK || ov->front == nullptr) return failed("CreateSurface", hr);
        ov->yuy2 = c.yuy2;
        ov->width = unsigned(c.size.cx);
        ov->height = unsigned(c.size.cy);
        const std::vector<ddraw::Surface*> chain = chainOf(*ov);
        // Each buffer starts with its bars shifted by a fifth of the width, for 320 pixels by 0,
        // 64, 128 and 192. The buffers thus look different, and a check after a flip can tell
        // which one is on screen.
        for (size_t i = 0; i < chain.size(); ++i)
            if (std::string e = write(*ov, chain[i], unsigned(i) * ov->width / 5); !e.empty())
                return e;
        overlays_[c.name] = std::move(ov);
        return {};
    }
    case OverlayCmd::Verb::Bars: {
        // With back buffers the new picture goes to the first of them and appears after a flip. A
        // single buffer is redrawn in place.
        const std::vector<ddraw::Surface*> chain = chainOf(*o);
        return write(*o, chain.size() > 1 ? chain[1] : chain[0], c.phase);
    }
    case OverlayCmd::Verb::Key: {
        const ULONG key = pixelOf(c.colour);
        const HRESULT hr = ddraw::setDestOverlayKey(rt, primary_, key);
        if (hr != DD_OK) return failed("SetColorKey", hr);
        // Remembered for a later show with plain `key`, where the request holds no key value of
        // its own.
        primaryKey_ = key;
        return {};
    }
    case OverlayCmd::Verb::Show: {
        ddraw::OverlayRequest q;
        q.overlay = o->front;
        q.source = c.source;
        q.dest = primary_;
        q.destRect = c.dest;
        q.flags = DDOVER_SHOW;
        // The override flag makes the driver take the key from the request, and the other flag the
        // key from the primary.
        if (c.keyed) q.flags |= c.keyOverride ? DDOVER_KEYDESTOVERRIDE : DDOVER_KEYDEST;
        if (c.keyOverride) q.destKey = pixelOf(c.colour);
        const HRESULT hr = ddraw::updateOverlay(rt, q);
        if (hr != DD_OK) return failed("UpdateOverlay", hr);
        // Recorded only after the driver has accepted the update. If it refuses, the check goes on
        // expecting the earlier placement.
        o->source = c.source;
        o->dest = c.dest;
        o->keyed = c.keyed;
        o->key = c.keyOverride ? pixelOf(c.colour) : primaryKey_;
        shown_ = o;
        return {};
    }
    case OverlayCmd::Verb::Move: {
        const HRESULT hr = ddraw::setOverlayPosition(rt, o->front, primary_, c.at.x, c.at.y);
        if (hr != DD_OK) return failed("SetOverlayPosition", hr);
        // A move keeps the size of the destination: 10,10,330,250 moved to 50,40 becomes
        // 50,40,370,280.
        const LONG w = o->dest.right - o->dest.left, h = o->dest.bottom - o->dest.top;
        o->dest = RECTL{c.at.x, c.at.y, c.at.x + w, c.at.y + h};
        return {};
    }
    case OverlayCmd::Verb::Hide: {
        ddraw::OverlayRequest q;
        q.overlay = o->front;
        q.dest = primary_;
        q.flags = DDOVER_HIDE;
        const HRESULT hr = ddraw::updateOverlay(rt, q);
        if (hr != DD_OK) return failed("UpdateOverlay (hide)", hr);
        // Hiding an overlay that is not the recorded one must leave the record of the shown one
        // alone.
        if (shown_ == o) shown_ = nullptr;
        return {};
    }
    case OverlayCmd::Verb::Flip: {
        // No record changes here, because the check finds the frame through the front surface's
        // current fpVidMem.
        const HRESULT hr = rt.flip(o->front);
        if (hr != DD_OK) return failed("Flip", hr);
        return {};
    }
    case OverlayCmd::Verb::Destroy: {
        const HRESULT hr = rt.destroySurface(o->front);
        // shown_ must be cleared before the erase, which frees the record it points to. The record
        // goes even when the runtime reports an error.
        if (shown_ == o) shown_ = nullptr;
        overlays_.erase(c.name);
        if (hr != DD_OK) return failed("DestroySurface", hr);
        return {};
    }
    case OverlayCmd::Verb::Check:
        break;
    }

    // Check every active output against the reference.
    const chip::Chip& chip = machine_.chip();
    const PDEV& pdev = *machine_.pdev();
    for (chip::Output output : machine_.activeOutputs()) {
        const bool panel = output == chip::Output::Panel;
        OverlayCheck result;
        if (panel) {
            const chip::PanelGeometry g = chip::panelGeometry(chip);
            // The comparison needs one panel pixel for each desktop pixel. With any scaling or
            // repetition the output is reported with a note and no count of differences.
            if (!(g.ratioX == chip::kExpansionOne) || !(g.ratioY == chip::kExpansionOne) ||
                g.pixelRepeat != 1 || g.lineRepeat != 1) {
                result.note = "not compared: the panel expands the picture";
                check(chip::outputName(output), result);
                continue;
            }
        }
        const RECTL& view = panel ? pdev.rclPanelView : pdev.rclOutputView;
        const platform::RgbImage got = machine_.takePicture(output);
        chip::ScanWindow w;
        // Address of the view's top left pixel. With 2048 bytes a line and 2 bytes a pixel, a view
        // starting at left 20, top 10 lies 20480 + 40 = 20520 bytes past fpVisible.
        w.start = pdev.fpVisible + uint32_t(view.top * pdev.lDelta) +
                  uint32_t(view.left) * pdev.cjPixel;
        w.stride = uint32_t(pdev.lDelta);
        w.width = got.width;
        w.height = got.height;
        w.bitsPerPixel = chip.displayMode().bitsPerPixel;
        ddraw::OutputScene scene;
        scene.desktop = chip::decodeWindow(chip, w, output);
        scene.viewLeft = view.left;
        scene.viewTop = view.top;
        scene.desktopBits = w.bitsPerPixel;
        const auto vram = chip.vram();
        // Gives the undecoded pixel value at a view position, assembled low byte first. Bytes
        // beyond the end of video memory count as zero. It captures locals by reference, so
        // `scene` must not outlive this pass of the loop.
        scene.rawPixel = [&](unsigned x, unsigned y) {
            uint32_t v = 0;
            const size_t base = size_t(w.start) + size_t(y) * w.stride + size_t(x) * pdev.cjPixel;
            for (ULONG b = 0; b < pdev.cjPixel; ++b)
                if (base + b < vram.size()) v |= uint32_t(vram[base + b]) << (8 * b);
            return v;
        };
        // With no overlay shown, the plain desktop is the expected picture.
        platform::RgbImage want = scene.desktop;
        if (shown_ != nullptr) {
            // Found by address, so after a flip this picks the pixels of the buffer now in front.
            // A buffer whose contents were never recorded ends the whole check with a message.
            const auto frame = shown_->frames.find(shown_->front->global.fpVidMem);
            if (frame == shown_->frames.end()) return "the shown buffer's pixels are not known";
            ddraw::OverlayPicture ovl;
            ovl.surface = frame->second;
            ovl.pitch = uint32_t(shown_->front->global.lPitch);
            ovl.yuy2 = shown_->yuy2;
            ovl.source = {shown_->source.left, shown_->source.top, shown_->source.right,
                          shown_->source.bottom};
            ovl.dest = {shown_->dest.left, shown_->dest.top, shown_->dest.right,
                        shown_->dest.bottom};
            ovl.keyOn = shown_->keyed;
            ovl.key = shown_->key;
            want = ddraw::composeOverlayReference(scene, ovl);
        }
        // The hardware pointer's square is left out: the pointer is checked on its own.
        const chip::PointerState ptr = chip.pointer();
        // Only the area common to both pictures is walked, so a size difference cannot cause a
        // read outside either one; it is noted after the loop.
        for (unsigned y = 0; y < got.height && y < want.height; ++y) {
            for (unsigned x = 0; x < got.width && x < want.width; ++x) {
                // Pointer positions are panel coordinates, so no square is left out on other
                // outputs.
                if (panel && ptr.shown && x >= ptr.x && x < ptr.x + chip::kPointerSize &&
                    y >= ptr.y && y < ptr.y + chip::kPointerSize)
                    continue;
                if (got.at(x, y) == want.at(x, y)) continue;
                // The old value is 0 only for the first difference, so `first` keeps the topmost
                // one, leftmost within its line.
                if (result.differingPixels++ == 0) {
                    const auto rgb = [](platform::Rgb px) {
                        return ULONG(px.r) << 16 | ULONG(px.g) << 8 | px.b;
                    };
                    // Position, then the expected colour, then the colour found, both as 0xRRGGBB.
                    result.first = {LONG(x), LONG(y), rgb(want.at(x, y)), rgb(got.at(x, y))};
                }
            }
        }
        if (got.width != want.width || got.height != want.height)
            result.note = "the picture's size differs from the reference's";
        // Called for a matching output as well, with a count of zero, so the caller learns that it
        // was compared.
        check(chip::outputName(output), result);
    }
    return {};
}

} // namespace hlv::bench
