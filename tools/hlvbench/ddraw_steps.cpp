/*
 * Turns the words of a `dd` scenario line into a DdCmd and later carries that command out on the
 * machine's DirectDraw runtime. Parsing needs no device: it keeps a table of surface names and
 * chain lengths, so a bad name, index or number fails before anything runs. Running looks names up
 * again in fronts_, because a surface that parsed correctly may have gone by the time its step
 * executes. Fill, copy and key share blt(), which performs each blit twice, once on a copy of
 * video memory and once for real, and compares the results. Both halves rely on the `fail`
 * callback throwing, as the code after a failed test assumes that the test held.
 */
#include "tools/hlvbench/ddraw_steps.h"

#include "host/chip/scanout.h"
#include "host/machine/machine.h"

#include <cstdlib>
#include <random>

namespace hlv::bench {

// The masks are those of 5-6-5: five bits of red at the top, six of green, five of blue. A FOURCC
// format carries no bit count or masks here, so those fields stay zero.
DDPIXELFORMAT surfaceFormat(bool yuy2) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    if (yuy2) {
        pf.dwFlags = DDPF_FOURCC;
        pf.dwFourCC = FOURCC_YUY2;
    } else {
        pf.dwFlags = DDPF_RGB;
        pf.dwRGBBitCount = 16;
        pf.dwRBitMask = 0xF800;
        pf.dwGBitMask = 0x07E0;
        pf.dwBBitMask = 0x001F;
    }
    return pf;
}

namespace {

constexpr DWORD kSrcCopy = 0x00CC0020;

// Being noreturn, this lets callers dereference an optional or iterator straight after the test
// that guards it. If `fail` does come back, the process aborts instead of going on with the bad
// value.
[[noreturn]] void failWith(const std::function<void(const std::string&)>& fail,
                           const std::string& what) {
    fail(what);
    std::abort(); // fail throws
}

// Accepts decimal or 0x-prefixed text and nothing after it. A leading zero does not mean octal:
// "010" is 10. A bare "0x" is read as decimal, stops at the x and is refused. Text too large for
// 64 bits comes back saturated, so callers depend on their own range checks to reject it.
std::optional<int64_t> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    if (end == nullptr || *end != '\0') return std::nullopt;
    return v;
}

// "A,B" or "A,B,C,D".
std::optional<std::vector<LONG>> numbers(const std::string& text, size_t count) {
    std::vector<LONG> out;
    size_t from = 0;
    // The bound is <= so that a trailing comma still yields one more, empty part, which number()
    // refuses: "1,2," fails instead of passing as two values.
    while (from <= text.size()) {
        const size_t comma = text.find(',', from);
        const std::string part = text.substr(from, comma == std::string::npos ? std::string::npos
                                                                                : comma - from);
        const auto v = number(part);
        // The limit of a million either way makes the cast to LONG lossless and leaves room for
        // the later sums of a position and a rectangle's size in blt().
        if (!v || *v < -1'000'000 || *v > 1'000'000) return std::nullopt;
        out.push_back(LONG(*v));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (out.size() != count) return std::nullopt;
    return out;
}

// The order is left, top, right, bottom. Whether the rectangle is empty is not checked here;
// optionalRect does that, so that it can tell "not a rectangle" from "a rectangle without area".
std::optional<RECTL> rectOf(const std::string& text) {
    const auto v = numbers(text, 4);
    if (!v) return std::nullopt;
    return RECTL{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

} // namespace

// words[0] is the `dd` itself, so reading starts at index 1. `state` carries over from line to
// line: a surface has to be defined by an earlier line before another may name it, and destroy and
// off take names out again.
DdCmd parseDdStep(const std::vector<std::string>& words, DdParseState& state,
                  const std::function<void(const std::string&)>& fail) {
    size_t pos = 1;
    auto more = [&] { return pos < words.size(); };
    // The reference points into `words`, so it stays valid for the whole parse, and `op` and
    // `kind` can be kept without copying.
    auto take = [&](const std::string& what) -> const std::string& {
        if (!more()) failWith(fail, "dd " + (words.size() > 1 ? words[1] + " " : "") + "needs " + what);
        return words[pos++];
    };
    auto done = [&] {
        if (more()) failWith(fail, "unexpected `" + words[pos] + "` in dd " + words[1]);
    };
    // Takes any unsigned 32-bit number, so a negative one such as -1 is refused instead of
    // wrapping to 0xFFFFFFFF.
    auto value = [&](const std::string& what) {
        const std::string& t = take(what);
        const auto v = number(t);
        if (!v || *v < 0 || *v > 0xFFFFFFFFll) failWith(fail, "`" + t + "` is not " + what);
        return uint32_t(*v);
    };
    // A surface: NAME, or NAME.N for the Nth back buffer of NAME's chain.
    auto surfaceName = [&](const std::string& what) {
        const std::string& t = take(what);
        const size_t dot = t.find('.');
        const std::string base = t.substr(0, dot);
        const auto it = state.chains.find(base);
        if (it == state.chains.end()) failWith(fail, "no DirectDraw surface named `" + base + "`");
        // The stored length counts the front buffer. With `back 2` it is 3, so NAME.1 and NAME.2
        // pass, while NAME.0 and NAME.3 are refused.
        if (dot != std::string::npos) {
            const auto n = number(t.substr(dot + 1));
            if (!n || *n < 1 || *n >= int64_t(it->second))
                failWith(fail, "`" + base + "` has no back buffer `" + t.substr(dot + 1) + "`");
        }
        return t;
    };
    auto optionalRect = [&](DdCmd& c) {
        if (more()) {
            // A word that is not four numbers is left in place for the caller. In `dd fill A
            // 0xF800` the word parses as one number, not four, so no rectangle is set and the same
            // word is then read as the pixel value.
            if (auto r = rectOf(words[pos])) {
                if (r->left >= r->right || r->top >= r->bottom)
                    failWith(fail, "the rectangle `" + words[pos] + "` is empty");
                c.rect = r;
                ++pos;
            }
        }
    };

    DdCmd c;
    const std::string& op = take("an operation");
    if (op == "on" || op == "off") {
        c.op = op == "on" ? DdCmd::Op::On : DdCmd::Op::Off;
        done();
        // Going off loses every surface, so later lines must define their names afresh and may
        // reuse old ones.
        if (op == "off") state.chains.clear();
        return c;
    }
    if (op == "surface") {
        c.op = DdCmd::Op::Surface;
        c.name = take("a name");
        // A dot would be read by surfaceName as the start of a back buffer number, so a name
        // containing one could never be referred to.
        if (c.name.empty() || c.name.find('.') != std::string::npos)
            failWith(fail, "`" + c.name + "` is not a surface name");
        if (state.chains.count(c.name)) failWith(fail, "a second surface named `" + c.name + "`");
        const std::string& kind = take("primary, overlay or offscreen");
        if (kind == "primary") {
            c.kind = DdCmd::Kind::Primary;
        } else if (kind == "overlay" || kind == "offscreen") {
            c.kind = kind == "overlay" ? DdCmd::Kind::Overlay : DdCmd::Kind::Offscreen;
            const auto size = numbers([&] {
                std::string t = take("a size WIDTHxHEIGHT");
                // Turning each x into a comma lets numbers() do the work: "320x240" becomes
                // "320,240". Hexadecimal sizes are therefore impossible, since "0x10x20" turns
                // into three parts and fails the count of 2.
                for (char& ch : t)
                    if (ch == 'x') ch = ',';
                return t;
            }(), 2);
            if (!size || (*size)[0] < 1 || (*size)[1] < 1)
                failWith(fail, "the size must be WIDTHxHEIGHT");
            c.width = unsigned((*size)[0]);
            c.height = unsigned((*size)[1]);
            // Only a default, set before the options are read: an overlay is YUY2 and an
            // off-screen surface has the screen's format unless an option says otherwise.
            c.format = c.kind == DdCmd::Kind::Overlay ? DdCmd::Format::Yuy2 : DdCmd::Format::Screen;
        } else {
            failWith(fail, "dd surface takes primary, overlay or offscreen, not `" + kind + "`");
        }
        // Options come in any order, and when two formats are given the last one wins.
        while (more()) {
            const std::string& option = take("an option");
            if (option == "yuy2") {
                c.format = DdCmd::Format::Yuy2;
            } else if (option == "rgb565") {
                c.format = DdCmd::Format::Rgb565;
            } else if (option == "screen") {
                c.format = DdCmd::Format::Screen;
            } else if (option == "back") {
                const uint32_t n = value("a number of back buffers");
                if (n < 1 || n > 3) failWith(fail, "back takes 1 to 3 buffers");
                c.backBuffers = n;
            } else if (option == "videoport") {
                c.videoPort = true;
            } else {
                failWith(fail, "unknown dd surface option `" + option + "`");
            }
        }
        // Tested after the loop because the options are parsed alike for all three kinds; `primary
        // yuy2` is caught only here.
        if (c.kind == DdCmd::Kind::Primary && c.format != DdCmd::Format::Screen)
            failWith(fail, "the primary has the screen's format");
        // One for the front buffer plus the back buffers. The name is entered after all checks, so
        // a line that fails leaves no entry behind.
        state.chains[c.name] = 1 + c.backBuffers;
        return c;
    }
    if (op == "destroy") {
        c.op = DdCmd::Op::Destroy;
        c.name = surfaceName("a surface");
        if (c.name.find('.') != std::string::npos)
            failWith(fail, "dd destroy takes the chain's name");
        done();
        state.chains.erase(c.name);
        return c;
    }
    if (op == "write" || op == "fill") {
        c.op = op == "write" ? DdCmd::Op::Write : DdCmd::Op::Fill;
        c.name = surfaceName("a surface");
        optionalRect(c);
        // Only write knows `noise`; in a fill the word falls through to value() and is refused as
        // a pixel value.
        if (c.op == DdCmd::Op::Write && more() && words[pos] == "noise") {
            ++pos;
            c.noise = true;
            c.seed = value("a seed");
        } else {
            c.value = value("a pixel value");
        }
        done();
        return c;
    }
    if (op == "copy" || op == "key") {
        c.op = op == "copy" ? DdCmd::Op::Copy : DdCmd::Op::Key;
        c.name = surfaceName("a destination");
        optionalRect(c);
        if (take("`from`") != "from") failWith(fail, "dd " + op + " needs `from SURFACE`");
        c.source = surfaceName("a source");
        if (more()) {
            // The source position may be left out, and `at` then stays 0,0. In `dd key A from B
            // key 5` the word `key` is not two numbers, so it is left for the test below.
            if (const auto at = numbers(words[pos], 2)) {
                c.at = POINTL{(*at)[0], (*at)[1]};
                ++pos;
            }
        }
        if (c.op == DdCmd::Op::Key) {
            if (take("`key VALUE`") != "key") failWith(fail, "dd key needs `key VALUE`");
            c.value = value("a key value");
        }
        done();
        return c;
    }
    if (op == "flip") {
        c.op = DdCmd::Op::Flip;
        c.name = surfaceName("a flip chain");
        // The dot test comes first so that operator[] is reached only with a plain name, which
        // surfaceName has already found in the map; otherwise the lookup would insert an entry.
        if (c.name.find('.') != std::string::npos || state.chains[c.name] < 2)
            failWith(fail, "dd flip takes the name of a chain with back buffers");
        if (more()) {
            if (take("an option") != "nowait") failWith(fail, "dd flip takes `nowait` only");
            c.wait = false;
        }
        done();
        return c;
    }
    if (op == "vblank") {
        c.op = DdCmd::Op::VBlank;
        const std::string& how = take("begin, end or test");
        // The last branch never yields its value. The comma with 0u only gives the conditional
        // expression an operand of number type beside the void call.
        c.vblankFlags = how == "begin" ? DWORD{DDWAITVB_BLOCKBEGIN}
                        : how == "end" ? DWORD{DDWAITVB_BLOCKEND}
                        : how == "test"
                            ? DWORD{DDWAITVB_I_TESTVB}
                            : (failWith(fail, "dd vblank takes begin, end or test"), 0u);
        done();
        return c;
    }
    if (op == "scanline") {
        c.op = DdCmd::Op::ScanLine;
        done();
        return c;
    }
    if (op == "exclusive") {
        c.op = DdCmd::Op::Exclusive;
        const std::string& v = take("on or off");
        if (v != "on" && v != "off") failWith(fail, "dd exclusive takes on or off");
        c.on = v == "on";
        done();
        return c;
    }
    if (op == "shot") {
        c.op = DdCmd::Op::Shot;
        c.name = take("a picture name");
        done();
        return c;
    }
    failWith(fail, "unknown dd operation `" + op +
                       "` (on, off, surface, destroy, write, fill, copy, key, flip, vblank, "
                       "scanline, exclusive, shot)");
}

// --- Running ------------------------------------------------------------------------------------

DdSteps::DdSteps(machine::Machine& machine, Hooks hooks)
    : machine_(machine), hooks_(std::move(hooks)) {}

// The way to the runtime for the steps that need DirectDraw on. In software mode it switches
// DirectDraw on at first use, then passes the software setting on at each call, so a runtime that
// has been replaced gets it too. The pointer is fetched after enabling, since it may be null
// before.
ddraw::Runtime& DdSteps::runtime() {
    if (hooks_.software && !machine_.directDrawOn()) machine_.enableDirectDraw();
    ddraw::Runtime* rt = machine_.directDraw();
    if (rt != nullptr) rt->setSoftwareBlits(hooks_.software);
    if (rt == nullptr || !rt->enabled()) {
        hooks_.fail("DirectDraw is not on (`dd on` first)");
        std::abort();
    }
    return *rt;
}

// fronts_ may hold pointers to surfaces the runtime has since dropped. The pointer is therefore
// only compared with the addresses of the live surfaces, and is dereferenced once it is found
// among them.
ddraw::Surface* DdSteps::surface(const std::string& name) {
    const size_t dot = name.find('.');
    const auto it = fronts_.find(name.substr(0, dot));
    ddraw::Runtime& rt = runtime();
    const bool alive = it != fronts_.end() &&
                       std::any_of(rt.surfaces().begin(), rt.surfaces().end(),
                                   [&](const auto& s) { return s.get() == it->second; });
    if (!alive) {
        hooks_.fail("the DirectDraw surface `" + name.substr(0, dot) +
                    "` is gone (DirectDraw went off or the mode changed)");
        std::abort();
    }
    if (dot == std::string::npos) return it->second;
    return it->second->chain.at(std::stoul(name.substr(dot + 1)));
}

void DdSteps::run(const DdCmd& c) {
    using Op = DdCmd::Op;
    switch (c.op) {
    case Op::On: {
        const ddraw::Runtime::State s = machine_.enableDirectDraw();
        // The runtime can be absent after a refusal, so the pointer is tested before use; the
        // outcome itself is judged from the returned state.
        if (machine_.directDraw() != nullptr) machine_.directDraw()->setSoftwareBlits(hooks_.software);
        if (s != ddraw::Runtime::State::On)
            hooks_.fail(s == ddraw::Runtime::State::NoHardware
                            ? "the driver reports no DirectDraw hardware"
                            : "the driver refused DirectDraw");
        return;
    }
    case Op::Off:
        machine_.disableDirectDraw();
        fronts_.clear();
        return;
    case Op::Surface: {
        ddraw::SurfaceRequest r;
        r.name = c.name;
        r.backBuffers = c.backBuffers;
        // These two flags mark the request as a flip chain. A single surface must go without them.
        if (c.backBuffers > 0) r.caps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
        if (c.videoPort) r.caps |= DDSCAPS_VIDEOPORT;
        switch (c.kind) {
        case DdCmd::Kind::Primary:
            r.caps |= DDSCAPS_PRIMARYSURFACE;
            break;
        case DdCmd::Kind::Overlay:
            r.caps |= DDSCAPS_OVERLAY;
            break;
        case DdCmd::Kind::Offscreen:
            // A flip chain's buffers: the heap takes no plain off-screen surfaces.
            r.caps |= c.backBuffers > 0 ? 0 : DDSCAPS_OFFSCREENPLAIN;
            break;
        }
        r.width = c.width;
        r.height = c.height;
        // For the screen's format the request's format is left as constructed.
        if (c.format != DdCmd::Format::Screen)
            r.format = surfaceFormat(c.format == DdCmd::Format::Yuy2);
        ddraw::Surface* made = nullptr;
        const HRESULT hr = runtime().createSurface(r, &made);
        // As fail throws, `made` is neither stored nor read below unless the surface was created.
        if (hr != DD_OK) hooks_.fail("dd surface " + c.name + ": CreateSurface gave " + hex(uint32_t(hr)));
        fronts_[c.name] = made;
        hooks_.note("dd surface " + c.name + ": " + std::to_string(made->chain.size()) +
                    " buffer(s), pitch " + std::to_string(made->global.lPitch) + ", at " +
                    hex(uint32_t(made->global.fpVidMem)));
        return;
    }
    case Op::Destroy: {
        ddraw::Surface* s = surface(c.name);
        runtime().destroySurface(s);
        fronts_.erase(c.name);
        return;
    }
    case Op::Write: {
        ddraw::Surface* s = surface(c.name);
        const RECTL whole{0, 0, LONG(s->global.wWidth), LONG(s->global.wHeight)};
        // Without a rectangle the whole surface is written.
        const RECTL r = c.rect.value_or(whole);
        const ddraw::LockResult l = runtime().lock(s, &r, DDLOCK_WAIT);
        if (l.hr != DD_OK) hooks_.fail("dd write " + c.name + ": Lock gave " + hex(uint32_t(l.hr)));
        // The standard fixes the sequence of mt19937, so the same seed and rectangle size give the
        // same noise on every platform. One number is drawn for each pixel, row by row.
        std::mt19937 rng(c.seed);
        const unsigned b = s->bytesPerPixel();
        for (LONG y = 0; y < r.bottom - r.top; ++y) {
            // l.bits is taken as the top left pixel of the locked rectangle, so x and y count from
            // 0 and not from r.left and r.top.
            uint8_t* row = l.bits + int64_t(y) * l.pitch;
            for (LONG x = 0; x < r.right - r.left; ++x) {
                const uint32_t v = c.noise ? uint32_t(rng()) : c.value;
                // Low byte first: at two bytes a pixel, 0xF81F is stored as 0x1F, 0xF8, and higher
                // bits of the value are dropped.
                for (unsigned i = 0; i < b; ++i)
                    row[size_t(x) * b + i] = uint8_t(v >> (8 * i));
            }
        }
        runtime().unlock(s);
        return;
    }
    case Op::Fill:
    case Op::Copy:
    case Op::Key:
        blt(c);
        return;
    case Op::Flip: {
        ddraw::Surface* s = surface(c.name);
        const HRESULT hr = runtime().flip(s, nullptr, c.wait ? DWORD{DDFLIP_WAIT} : 0);
        // A flip that finds the previous one pending is a normal outcome, not an error. It leaves
        // a note and is not counted in flips_.
        if (hr == DDERR_WASSTILLDRAWING) {
            hooks_.note("dd flip " + c.name + ": the previous flip is still on its way");
            return;
        }
        if (hr != DD_OK) hooks_.fail("dd flip " + c.name + ": Flip gave " + hex(uint32_t(hr)));
        ++flips_;
        return;
    }
    case Op::VBlank: {
        const ddraw::Runtime::VerticalBlank v = runtime().waitForVerticalBlank(c.vblankFlags);
        if (!v.handled || v.hr != DD_OK)
            hooks_.fail("dd vblank: WaitForVerticalBlank gave " + hex(uint32_t(v.hr)));
        if (c.vblankFlags == DDWAITVB_I_TESTVB)
            hooks_.note(std::string("dd vblank test: ") + (v.inVerticalBlank ? "in" : "not in") +
                        " vertical blank");
        return;
    }
    case Op::ScanLine: {
        const ddraw::Runtime::ScanLine s = runtime().getScanLine();
        hooks_.note(s.hr == DD_OK ? "dd scanline: " + std::to_string(s.line)
                                  : "dd scanline: " + hex(uint32_t(s.hr)));
        return;
    }
    case Op::Exclusive: {
        const HRESULT hr = runtime().setExclusiveMode(c.on);
        if (hr != DD_OK) hooks_.fail("dd exclusive: SetExclusiveMode gave " + hex(uint32_t(hr)));
        return;
    }
    case Op::Shot: {
        // What the panel shows once the next retrace has taken up the start address.
        chip::Chip& chip = machine_.chip();
        chip.clock().advance(chip.nextRetraceStart() - chip.clock().now());
        hooks_.picture(chip::scanOutPanel(chip, chip::Timing::Shown), c.name + "-panel.png");
        return;
    }
    }
}

// Builds one request for a fill, copy or keyed copy, runs it against the reference and then
// through the runtime, and reports any disagreement in result code or memory through
// hooks_.mismatch.
void DdSteps::blt(const DdCmd& c) {
    ddraw::Runtime& rt = runtime();
    ddraw::BltRequest r;
    r.dst = surface(c.name);
    r.dstRect = c.rect;
    r.flags = DDBLT_WAIT;
    if (c.op == DdCmd::Op::Fill) {
        r.flags |= DDBLT_COLORFILL;
        r.fx.dwFillColor = c.value;
    } else {
        r.src = surface(c.source);
        r.flags |= DDBLT_ROP;
        r.fx.dwROP = kSrcCopy;
        const RECTL d = c.rect.value_or(
            RECTL{0, 0, LONG(r.dst->global.wWidth), LONG(r.dst->global.wHeight)});
        // The source takes its size from the destination, so nothing is stretched. With the
        // destination 10,20,110,70 and the source position 5,5, the source rectangle is
        // 5,5,105,55.
        r.srcRect = RECTL{c.at.x, c.at.y, c.at.x + (d.right - d.left), c.at.y + (d.bottom - d.top)};
        if (c.op == DdCmd::Op::Key) {
            // Low and high bound are equal, so the key is one exact pixel value.
            rt.setSrcBltKey(r.src, DDCOLORKEY{c.value, c.value});
            r.flags |= DDBLT_KEYSRC;
        }
    }
    // The runtime's software blit on a copy of video memory is the reference.
    const auto vram = machine_.chip().vram();
    // The copy has to be made before rt.blt() changes video memory, so that both blits start from
    // the same contents.
    std::vector<uint8_t> reference(vram.begin(), vram.end());
    const HRESULT want = rt.reference(reference, r);
    const HRESULT got = rt.blt(r);
    // Counted before the results are judged, so a blit that fails or differs still shows up in the
    // totals.
    ++byPath_[size_t(rt.lastBltPath())];
    const std::string what = "dd " + std::string(c.op == DdCmd::Op::Fill   ? "fill"
                                                 : c.op == DdCmd::Op::Copy ? "copy"
                                                                           : "key") +
                             " " + c.name;
    // Result codes are compared first. If both sides report the same error, it is no mismatch, and
    // the test after this block stops the run with that error.
    if (got != want) {
        hooks_.mismatch(what + ": the driver gave " + hex(uint32_t(got)) + ", the reference " +
                        hex(uint32_t(want)));
        return;
    }
    if (got != DD_OK) hooks_.fail(what + ": Blt gave " + hex(uint32_t(got)));
    // All of video memory is compared, not just the destination, so a stray write elsewhere is
    // found too. The offset reported is that of the first differing byte.
    const auto diff = std::mismatch(vram.begin(), vram.end(), reference.begin());
    if (diff.first != vram.end())
        hooks_.mismatch(what + " (" + ddraw::bltPathName(rt.lastBltPath()) +
                        "): video memory differs from the reference at offset " +
                        std::to_string(diff.first - vram.begin()));
}

} // namespace hlv::bench
