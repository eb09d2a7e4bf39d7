/*
 * Turns the words of a `videoport` line into a command, then runs such commands on the emulated
 * machine while predicting what the captured fields leave in the overlay's memory. Parsing fills a
 * VideoPortCmd that `execute` later acts on. A start snapshots the surface and records the
 * capture's parameters, a move appends a changed set, and both note the first field they apply to.
 * Letting fields pass or stopping advances the chip's clock and calls `settle`, which replays the
 * chip's capture records through the reference model and hands the predicted bytes to the overlay
 * steps. A move needs a running capture, and the source can change only while none runs.
 */
#include "tools/hlvbench/videoport_steps.h"

#include "host/chip/videoport.h"

#include <algorithm>
#include <cstdio>

namespace hlv::bench {

namespace {

// The code prints as eight hex digits, so E_FAIL ends the message as 0x80004005. Text beyond 95
// characters is cut rather than overrunning the buffer.
std::string failed(const char* what, HRESULT hr) {
    char text[96];
    std::snprintf(text, sizeof text, "%s: 0x%08X", what, unsigned(hr));
    return text;
}

// Both formats are 16 bits per pixel. The flag decides which of the other fields count: a FOURCC
// for YUY2, or the masks of 5 red, 6 green and 5 blue bits for RGB.
DDPIXELFORMAT inputFormat(bool yuy2) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    if (yuy2) {
        pf.dwFlags = DDPF_FOURCC;
        pf.dwFourCC = FOURCC_YUY2;
        pf.dwYUVBitCount = 16;
    } else {
        pf.dwFlags = DDPF_RGB;
        pf.dwRGBBitCount = 16;
        pf.dwRBitMask = 0xF800;
        pf.dwGBitMask = 0x07E0;
        pf.dwBBitMask = 0x001F;
    }
    return pf;
}

} // namespace

VideoPortCmd parseVideoPortCommand(const std::vector<std::string>& w, const VideoPortParsing& p) {
    VideoPortCmd c;
    size_t at = 0;
    const auto take = [&](const std::string& what) -> std::string {
        if (at >= w.size()) p.fail("videoport needs " + what);
        // Bounds are tested again here, so a `fail` that returned would yield an empty word
        // instead of a read past the end.
        return at < w.size() ? w[at++] : std::string();
    };
    // Splits at the first `x`: "320x240" gives 320 and 240. The range is checked on the 64-bit
    // values, before they are narrowed to LONG.
    const auto size = [&](const std::string& text) {
        const size_t x = text.find('x');
        if (x == std::string::npos) p.fail("`" + text + "` is not a size WxH");
        const int64_t width = p.integer(text.substr(0, x)), height = p.integer(text.substr(x + 1));
        if (width < 1 || height < 1 || width > 2047 || height > 2047)
            p.fail("size " + text + " is out of range (1x1 to 2047x2047)");
        return SIZEL{LONG(width), LONG(height)};
    };
    // Reads key and value pairs to the end of the line, in any order; a repeated key overwrites
    // the earlier value. With no words left it leaves every option unset, which `execute` takes as
    // "keep what is there".
    const auto options = [&] {
        while (at < w.size()) {
            const std::string key = take("an option");
            if (key == "crop")
                c.crop = p.rect(take("a crop rectangle"));
            else if (key == "prescale")
                c.prescale = size(take("a prescaled size WxH"));
            else if (key == "origin")
                c.origin = p.point(take("an origin X,Y"));
            else
                p.fail("unknown videoport option `" + key + "` (crop, prescale, origin)");
        }
    };
    const std::string verb = take("a verb (source, start, move, fields, stop, destroy)");
    if (verb == "source") {
        c.verb = VideoPortCmd::Verb::Source;
        c.size = size(take("a field size WxH"));
        const std::string scan = take("interlaced or progressive");
        if (scan != "interlaced" && scan != "progressive")
            p.fail("a source is interlaced or progressive");
        c.interlaced = scan == "interlaced";
        while (at < w.size()) {
            const std::string word = take("an option");
            if (word == "yuy2" || word == "565")
                c.yuy2 = word == "yuy2";
            else if (word == "nosignal")
                c.signal = false;
            else
                p.fail("unknown source option `" + word + "` (yuy2, 565, nosignal)");
        }
    } else if (verb == "start") {
        c.verb = VideoPortCmd::Verb::Start;
        c.overlay = take("an overlay name");
        // This checks only that the scenario defines the name. Whether the surface exists on the
        // current device is checked again when the step runs.
        if (p.overlays->count(c.overlay) == 0) p.fail("no overlay `" + c.overlay + "`");
        options();
    } else if (verb == "move") {
        c.verb = VideoPortCmd::Verb::Move;
        options();
    } else if (verb == "fields") {
        c.verb = VideoPortCmd::Verb::Fields;
        const int64_t n = p.integer(take("a count of fields"));
        // The lower bound matters to `execute`, which waits for the end of field f + count - 1; a
        // count of 0 would name the field before the current one.
        if (n < 1 || n > 100000) p.fail("the count of fields is 1 to 100000");
        c.fields = unsigned(n);
    } else if (verb == "stop") {
        c.verb = VideoPortCmd::Verb::Stop;
    } else if (verb == "destroy") {
        c.verb = VideoPortCmd::Verb::Destroy;
    } else {
        p.fail("unknown videoport verb `" + verb +
               "` (source, start, move, fields, stop, destroy)");
    }
    // The source, start and move branches consume every word themselves, so this catches extra
    // words after fields, stop and destroy.
    if (at < w.size()) p.fail("unexpected `" + w[at] + "` in videoport");
    return c;
}

// One set of capture parameters, in force from `firstField` until a later entry of `captures_`
// takes over. It holds its own copy of the source, so a field can be regenerated after the fact.
struct VideoPortSteps::Capture {
    uint64_t firstField = 0;
    ddraw::CaptureRequest request;
    POINTL origin{};
    chip::VideoSource source;
};

VideoPortSteps::VideoPortSteps(machine::Machine& machine, OverlaySteps& overlays)
    : machine_(machine), overlays_(overlays) {}

VideoPortSteps::~VideoPortSteps() = default;

// Returns an empty string when the port can be used, otherwise the reason it cannot. It runs
// before every verb except source, so state from an earlier device is dropped before anything
// touches it.
std::string VideoPortSteps::ensurePort() {
    ddraw::Runtime* rt = machine_.directDraw();
    if (rt == nullptr || !rt->enabled()) return "DirectDraw is not enabled";
    // The serial is compared as well as the pointer, because the same runtime object may have been
    // enabled again.
    if (rt != runtime_ || rt->enableSerial() != runtimeSerial_) {
        // A new device or a new enable: the port and its surface went with the old one.
        port_ = nullptr;
        surface_ = nullptr;
        running_ = false;
        captures_.clear();
        vp_.reset();
        runtime_ = rt;
        runtimeSerial_ = rt->enableSerial();
    }
    if (!vp_) vp_ = std::make_unique<ddraw::VideoPortRuntime>(*rt);
    if (!vp_->available()) return kNotOffered;
    return {};
}

// Brings the prediction up to date with the fields the chip has recorded. Each record is applied
// once, in order, on top of what `expected_` already holds, so pixels outside the captured
// rectangle keep their earlier values.
void VideoPortSteps::settle() {
    chip::Chip& chip = machine_.chip();
    chip.syncVideoPort();
    // The overlay may have been destroyed since: the runtime stopped the port and the surface
    // is gone, so nothing more lands in it.
    if (surface_ != nullptr && overlays_.surface(target_) != surface_) {
        surface_ = nullptr;
        captures_.clear();
    }
    if (surface_ == nullptr || captures_.empty()) return;
    const uint32_t pitch = uint32_t(surface_->global.lPitch);
    for (const chip::CaptureRecord& r : chip.videoPort().captures()) {
        // The separate flag is needed because 0 is a valid field number: `applied_` alone could
        // not tell "nothing yet" from "field 0 done".
        if (anyApplied_ && r.field <= applied_) continue;
        const Capture* params = nullptr;
        // The last match wins, as entries are appended in field order. With entries starting at
        // fields 8 and 12, field 11 uses the first and field 12 the second; a field before 8 is
        // skipped.
        for (const Capture& c : captures_)
            if (c.firstField <= r.field) params = &c;
        if (params == nullptr) continue;
        const std::vector<uint16_t> words =
            ddraw::referenceCapture(params->request, [&](unsigned x, unsigned line) {
                return chip::sourceWord(params->source, r.field, line, x);
            });
        for (unsigned j = 0; j < params->request.outHeight; ++j)
            for (unsigned i = 0; i < params->request.outWidth; ++i) {
                // Two bytes per pixel: with a pitch of 640 and origin 4,2, the first pixel lands
                // at 2 * 640 + 4 * 2 = 1288. Pixels past the end of the surface are dropped, and
                // the low byte is stored first.
                const size_t at =
                    (size_t(params->origin.y) + j) * pitch + (size_t(params->origin.x) + i) * 2;
                if (at + 1 >= expected_.size()) continue;
                const uint16_t v = words[size_t(j) * params->request.outWidth + i];
                expected_[at] = uint8_t(v);
                expected_[at + 1] = uint8_t(v >> 8);
            }
        applied_ = r.field;
        anyApplied_ = true;
    }
    overlays_.setPixels(target_, surface_->global.fpVidMem, expected_);
}

// Runs one command and returns an empty string on success or a message saying why it failed.
// Source is handled before `ensurePort`, so it works without DirectDraw enabled.
std::string VideoPortSteps::execute(const VideoPortCmd& c) {
    chip::Chip& chip = machine_.chip();
    chip::VideoPort& hw = chip.videoPort();
    platform::Clock& clock = chip.clock();
    if (c.verb == VideoPortCmd::Verb::Source) {
        // Running captures hold a copy of the source, so a change now would make the prediction
        // differ from what the chip reads.
        if (running_) return "stop the capture before changing the source";
        // Starting from the present source keeps the settings the command does not carry.
        chip::VideoSource s = hw.source();
        s.width = unsigned(c.size.cx);
        s.height = unsigned(c.size.cy);
        s.interlaced = c.interlaced;
        s.format = c.yuy2 ? chip::VideoFormat::Yuy2 : chip::VideoFormat::Rgb565;
        s.signal = c.signal;
        hw.setSource(s);
        return {};
    }
    if (std::string e = ensurePort(); !e.empty()) return e;
    const chip::VideoSource& source = hw.source();
    // The next field's number: what a start or move programmed now applies from there.
    const uint64_t nextField = hw.fieldAt(clock.now()) + 1;
    switch (c.verb) {
    case VideoPortCmd::Verb::Start:
    case VideoPortCmd::Verb::Move: {
        if (c.verb == VideoPortCmd::Verb::Move && (!running_ || captures_.empty()))
            return "no capture is running";
        // A move builds on the latest parameters, so options it omits keep their values. A start
        // discards them below and begins with the whole field, unscaled, at origin 0,0.
        Capture next = captures_.empty() ? Capture{} : captures_.back();
        if (c.verb == VideoPortCmd::Verb::Start) {
            surface_ = overlays_.surface(c.overlay);
            if (surface_ == nullptr) return "no overlay `" + c.overlay + "` on this device";
            target_ = c.overlay;
            next = Capture{};
            next.request = {0,
                            0,
                            source.width,
                            source.height,
                            source.width,
                            source.height,
                            source.format == chip::VideoFormat::Yuy2};
        }
        next.source = source;
        // Edges become a start and an extent: left 16 and right 336 give x0 16 and width 320. A
        // reversed rectangle gives an extent of 0 instead of wrapping to a huge unsigned number.
        // Without a prescale on the same line, the output size returns to the crop's size,
        // replacing any earlier prescale.
        if (c.crop) {
            next.request.x0 = unsigned(std::max(0L, long(c.crop->left)));
            next.request.y0 = unsigned(std::max(0L, long(c.crop->top)));
            next.request.width = unsigned(std::max(0L, long(c.crop->right - c.crop->left)));
            next.request.height = unsigned(std::max(0L, long(c.crop->bottom - c.crop->top)));
            if (!c.prescale) {
                next.request.outWidth = next.request.width;
                next.request.outHeight = next.request.height;
            }
        }
        if (c.prescale) {
            next.request.outWidth = unsigned(c.prescale->cx);
            next.request.outHeight = unsigned(c.prescale->cy);
        }
        if (c.origin) next.origin = *c.origin;
        // The port outlives a stop, so a later start reuses it; after a destroy or a new enable
        // the next start creates another.
        if (!port_) {
            ddraw::VideoPortObject* made = nullptr;
            DDVIDEOPORTDESC d{};
            d.dwSize = sizeof d;
            d.dwFieldWidth = source.width;
            d.dwFieldHeight = source.height;
            // The clock ticks ten times per microsecond, so a period of 200000 ticks is passed as
            // 20000.
            d.dwMicrosecondsPerField = DWORD(hw.fieldPeriodTicks() / 10);
            d.VideoPortType.dwSize = sizeof(DDVIDEOPORTCONNECT);
            d.VideoPortType.dwPortWidth = 16;
            d.VideoPortType.guidTypeID = DDVPTYPE_E_HREFH_VREFH;
            d.VideoPortType.dwFlags = source.interlaced ? DDVPCONNECT_INTERLACED : 0;
            const HRESULT hr = vp_->create(d, &made);
            if (hr != DD_OK) return failed("CreateVideoPort", hr);
            port_ = made;
        }
        DDVIDEOPORTINFO info{};
        info.dwSize = sizeof info;
        info.dwVPFlags = DDVP_CROP | DDVP_PRESCALE;
        info.rCrop = RECTL{LONG(next.request.x0), LONG(next.request.y0),
                           LONG(next.request.x0 + next.request.width),
                           LONG(next.request.y0 + next.request.height)};
        info.dwPrescaleWidth = next.request.outWidth;
        info.dwPrescaleHeight = next.request.outHeight;
        info.dwOriginX = DWORD(next.origin.x);
        info.dwOriginY = DWORD(next.origin.y);
        const bool update = c.verb == VideoPortCmd::Verb::Move;
        // Must come before the list is cleared below, since fields already recorded need the
        // parameters they were captured with.
        settle();
        if (!update) {
            // What the surface holds now is the background the captures land on.
            const auto vram = chip.vram();
            const size_t bytes = size_t(surface_->global.lPitch) * surface_->global.wHeight;
            expected_.assign(vram.begin() + surface_->global.fpVidMem,
                             vram.begin() + surface_->global.fpVidMem + bytes);
            captures_.clear();
            // Records left from an earlier capture count as already applied, so they are not
            // replayed onto the new background. If the last one is field 41, prediction resumes
            // with 42.
            anyApplied_ = !hw.captures().empty();
            applied_ = anyApplied_ ? hw.captures().back().field : 0;
        }
        const ddraw::CallResult r =
            vp_->start(port_, info, inputFormat(next.request.yuy2), {surface_}, update);
        if (r.hr != DD_OK)
            return failed(update ? "UpdateVideoPort" : "UpdateVideoPort (start)", r.hr);
        // Recorded only once the driver has accepted the call, so a refused move leaves the
        // prediction on the previous parameters.
        next.firstField = nextField;
        captures_.push_back(next);
        running_ = true;
        return {};
    }
    case VideoPortCmd::Verb::Fields: {
        // The field in progress counts as the first, unless its end has already been reached.
        // Three fields asked for during field 7 run to the end of field 9, plus one clock read so
        // that the time lies past the boundary.
        uint64_t f = hw.fieldAt(clock.now());
        if (hw.fieldEnd(f) <= clock.now()) ++f;
        const uint64_t until = hw.fieldEnd(f + c.fields - 1) + platform::Clock::kReadTicks;
        // The test keeps the unsigned subtraction from wrapping when that time has already passed.
        if (until > clock.now()) clock.advance(until - clock.now());
        settle();
        return {};
    }
    case VideoPortCmd::Verb::Stop:
    case VideoPortCmd::Verb::Destroy: {
        if (!port_) return "no video port";
        const ddraw::CallResult r =
            c.verb == VideoPortCmd::Verb::Stop ? vp_->stop(port_) : vp_->destroy(port_);
        if (c.verb == VideoPortCmd::Verb::Destroy) port_ = nullptr;
        if (r.hr != DD_OK) return failed("the video port", r.hr);
        // The field in progress was taken up with the capture on: it still lands.
        const uint64_t f = hw.fieldAt(clock.now());
        if (hw.fieldEnd(f) > clock.now())
            clock.advance(hw.fieldEnd(f) - clock.now() + platform::Clock::kReadTicks);
        // The clock has to pass the field's end first, or the last field would be missing from the
        // prediction. The parameter list stays until the next start; clearing `running_` is what
        // makes a move refuse from here on.
        settle();
        running_ = false;
        return {};
    }
    // Already handled before the switch; listed so that every verb has a case.
    case VideoPortCmd::Verb::Source:
        break;
    }
    return {};
}

} // namespace hlv::bench
