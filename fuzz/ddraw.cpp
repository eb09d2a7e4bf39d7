// DirectDraw and the video port with hostile records: the input picks a notebook and then calls,
// through the host's DirectDraw runtime as the system calls the driver, with sizes, formats,
// rectangles, flags and descriptions the driver must refuse as well as ones it takes. Between
// the calls: mode changes, switches away and back, display checks.
//
// What is checked after each call: surfaces the runtime placed lie in video memory and off the
// screen and each other; a lock is granted only for a rectangle inside its surface, and writing
// through it changes nothing outside the surface; a blit answers as the runtime's own software
// blit does (on a copy of video memory) and leaves video memory as that reference does, and a
// refused one changes nothing; what the overlay shows on the panel equals the composition of its
// rectangles, the shown buffer's pixels and the key (host/ddraw/overlay_ref.h); the runtime's own
// complaints (host/ddraw/runtime.h, problems()). After the input: the chip's faults (a scan-out
// or capture outside video memory, the polling watchdog's hang), leaks and views at teardown.
//
// Inputs whose first byte is a multiple of 8 are scenario files instead: DirectDraw, overlay and
// video-port steps (fuzz/ddwriter.h) played by the bench beside the reference, where its checks
// (blits against the runtime's reference, the overlay against the composition, captures against
// the reference capture) are the oracle.
#include "fuzz/ddwriter.h"
#include "fuzz/notebooks.h"
#include "fuzz/scenario_run.h"
#include "fuzz/targets.h"

#include "host/chip/overlay.h"
#include "host/chip/scanout.h"
#include "host/chip/videoport.h"
#include "host/ddraw/overlay_ref.h"
#include "host/ddraw/overlay_runtime.h"
#include "host/ddraw/videoport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hlv::fuzz {
namespace {

using ddraw::Surface;

// The longest text is "0x" with 16 digits and the terminator, 19 bytes, so 24 bytes hold any
// 64-bit value. HRESULTs are passed in through uint32_t, because a negative one would otherwise be
// sign-extended to 16 digits.
std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

std::string rectText(const RECTL& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// Right and bottom are exclusive: 0,0,640,480 is inside a 640x480 surface, while an empty or
// inverted rectangle is not. Only comparisons are used, no widths are computed, so extreme LONG
// values cannot overflow here.
bool rectInside(const RECTL& r, LONG cx, LONG cy) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= cx &&
           r.bottom <= cy;
}

DDPIXELFORMAT rgbFormat(DWORD bits, DWORD r, DWORD g, DWORD b) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_RGB;
    pf.dwRGBBitCount = bits;
    pf.dwRBitMask = r;
    pf.dwGBitMask = g;
    pf.dwBBitMask = b;
    return pf;
}

DDPIXELFORMAT fourCCFormat(DWORD code) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_FOURCC;
    pf.dwFourCC = code;
    return pf;
}

// The flag is tested before the code because dwFourCC has a meaning only when DDPF_FOURCC is set.
// checkOverlay uses this and is565 to pick out the formats it can compose.
bool isYuy2(const Surface& s) {
    return (s.global.ddpfSurface.dwFlags & DDPF_FOURCC) && s.global.ddpfSurface.dwFourCC == FOURCC_YUY2;
}
bool is565(const Surface& s) {
    const DDPIXELFORMAT& pf = s.global.ddpfSurface;
    return (pf.dwFlags & DDPF_RGB) && pf.dwRGBBitCount == 16 && pf.dwRBitMask == 0xF800 &&
           pf.dwGBitMask == 0x07E0 && pf.dwBBitMask == 0x001F;
}

// One input's calls on one notebook.
class Session {
  public:
    // The references are kept, not copied, so the notebook, the input and the result must outlive
    // the session. One session serves one run().
    Session(Notebook& book, Input& in, Result& result)
        : book_(book), m_(book.machine()), in_(in), r_(result) {}

    // Sets up DirectDraw, the pointer and the primary, then plays up to 40 steps. The loop ends
    // early when the input runs out or the result is no longer ok, so later steps do not pile
    // findings on top of the first.
    void run() {
        if (m_.enableDirectDraw() != ddraw::Runtime::State::On) {
            r_.calls.push_back("DirectDraw not on");
            return;
        }
        // The engine moves the pointer once the surface is up; the outputs' views are placed
        // then.
        movePointer(LONG(in_.u8() * m_.config().width / 256), LONG(in_.u8() * m_.config().height / 256));
        // An application's first surface is the primary: short inputs reach its locks, blits
        // and flips.
        primary();
        for (int i = 0; i < 40 && !in_.empty() && r_.ok(); ++i) {
            op();
            // The runtime's complaints are collected after each step, not at the end, so that one
            // can stop the loop right after the step that caused it.
            runtimeProblems();
        }
        if (r_.ok()) checkOverlay();
        // The ports go before the runtime they belong to.
        vp_.reset();
        kernel_.reset();
    }

  private:
    // Asks the machine on each use, since a mode change can put another runtime in place of the
    // one seen before. Null while DirectDraw is absent or disabled, and the steps then return
    // without doing anything.
    ddraw::Runtime* rt() {
        ddraw::Runtime* rt = m_.directDraw();
        return rt != nullptr && rt->enabled() ? rt : nullptr;
    }
    void call(std::string text) { r_.calls.push_back(std::move(text)); }
    void finding(const std::string& kind, const std::string& detail) {
        r_.findings.push_back({kind, detail});
    }

    // Turns the complaints added since the last look into findings. seenProblems_ is an index into
    // the runtime's list: with 2 seen and 5 present, entries 2, 3 and 4 are reported. The machine
    // is asked directly instead of through rt(), so a runtime that is present but disabled is
    // still read.
    void runtimeProblems() {
        ddraw::Runtime* rt = m_.directDraw();
        if (rt == nullptr) return;
        // A different runtime has its own list, so the count starts again at zero; an index kept
        // from the old list would skip the first complaints of the new one.
        if (rt != seenRuntime_) {
            seenRuntime_ = rt;
            seenProblems_ = 0;
        }
        for (; seenProblems_ < rt->problems().size(); ++seenProblems_)
            finding("runtime", rt->problems()[seenProblems_]);
    }

    // Every live surface, each chain's buffers included.
    std::vector<Surface*> all() {
        std::vector<Surface*> out;
        if (ddraw::Runtime* r = rt())
            for (const auto& s : r->surfaces()) out.push_back(s.get());
        return out;
    }
    // Picks among all buffers, back buffers included. With no surface it returns null and takes
    // nothing from the input.
    Surface* any() {
        const std::vector<Surface*> v = all();
        return v.empty() ? nullptr : v[in_.pick(v.size())];
    }
    // Picks only surfaces that head a chain or stand alone, which is what destroying and flipping
    // work on. A back buffer has another surface as its front and is left out.
    Surface* front() {
        std::vector<Surface*> v;
        for (Surface* s : all())
            if (s->front == s || s->front == nullptr) v.push_back(s);
        return v.empty() ? nullptr : v[in_.pick(v.size())];
    }
    // Returns the front of the primary's chain and creates a plain primary when there is none, so
    // a call can add a surface to the runtime. It still returns null when DirectDraw is off or the
    // creation is refused.
    Surface* primary() {
        for (Surface* s : all())
            if (s->primary() && (s->front == s || s->front == nullptr)) return s;
        ddraw::Runtime* r = rt();
        if (r == nullptr) return nullptr;
        ddraw::SurfaceRequest q;
        q.name = "primary";
        q.caps = DDSCAPS_PRIMARYSURFACE;
        Surface* made = nullptr;
        const HRESULT hr = r->createSurface(q, &made);
        call("CreateSurface primary: " + hex(uint32_t(hr)));
        if (made != nullptr) placed(*made);
        return made;
    }

    // The bytes of video memory a surface's pixels take.
    static std::pair<uint64_t, uint64_t> span(const Surface& s) {
        const uint64_t start = s.global.fpVidMem;
        const uint64_t h = s.global.wHeight, w = s.global.wWidth;
        // A surface without pixels takes an empty range; without this test h - 1 would wrap around
        // for a height of zero.
        if (h == 0 || w == 0) return {start, start};
        // A negative pitch counts as zero here, which keeps the unsigned arithmetic from wrapping.
        // placed() tests the signed pitch itself and reports such a surface.
        const uint64_t pitch = uint64_t(int64_t(s.global.lPitch) < 0 ? 0 : s.global.lPitch);
        // The last row counts only its pixels, not its whole pitch, so a surface may end exactly
        // at the end of video memory. For 100x50 at 2 bytes per pixel and a pitch of 256 the
        // length is 49 * 256 + 200 = 12744 bytes.
        return {start, start + (h - 1) * pitch + w * s.bytesPerPixel()};
    }

    // The bytes of a surface row by row: rows of `row` bytes, `pitch` apart.
    struct Area {
        uint64_t start, pitch, row, rows;
    };
    static Area area(const Surface& s) {
        return {s.global.fpVidMem, uint64_t(std::max<LONG>(s.global.lPitch, 0)),
                uint64_t(s.global.wWidth) * s.bytesPerPixel(), s.global.wHeight};
    }
    // Compares rows instead of whole ranges, because two blocks may lie side by side within one
    // pitch. With a pitch of 1024 and rows of 400 bytes, blocks at 0 and 512 have overlapping
    // ranges but share no byte, and the result is false.
    static bool overlap(const Area& a, const Area& b) {
        if (a.rows == 0 || b.rows == 0 || a.row == 0 || b.row == 0) return false;
        for (uint64_t y = 0; y < a.rows && y < 65536; ++y) {
            const uint64_t a0 = a.start + y * a.pitch, a1 = a0 + a.row;
            if (a1 <= b.start) continue;
            // k estimates the row of b that starts at or before this row of a, so only its
            // neighbours k - 1 to k + 1 need testing instead of every row of b. The std::min keeps
            // the unsigned difference at zero when a's row starts below b, and a zero pitch is
            // kept out of the division.
            const uint64_t k = b.pitch == 0 ? 0 : (a0 - std::min(a0, b.start)) / b.pitch;
            for (uint64_t j = k == 0 ? 0 : k - 1; j <= k + 1 && j < b.rows; ++j) {
                const uint64_t b0 = b.start + j * b.pitch, b1 = b0 + b.row;
                if (a0 < b1 && b0 < a1) return true;
            }
        }
        return false;
    }

    // A surface the runtime made must lie in video memory, and a heap block off the screen and
    // off the other blocks.
    void placed(const Surface& s) {
        // The whole chain is checked when there is one, since each buffer has its own place in
        // memory and the creator hands back only the front.
        const uint64_t vram = m_.chip().vram().size();
        const PDEV* pdev = m_.pdev();
        for (const Surface* c : s.chain.empty() ? std::vector<const Surface*>{&s}
                                                : std::vector<const Surface*>(s.chain.begin(), s.chain.end())) {
            const auto [a, b] = span(*c);
            // The pitch is compared as a signed number: a negative one, or one shorter than a
            // row's pixels, would make rows run into each other even when the range fits in video
            // memory.
            if (b > vram || int64_t(c->global.lPitch) < int64_t(c->global.wWidth) * c->bytesPerPixel())
                finding("surface", c->name + " at " + hex(a) + " to " + hex(b) + ", pitch " +
                                       std::to_string(c->global.lPitch) + ": outside video memory (" +
                                       hex(vram) + ") or rows overlapping");
            // Only heap blocks are held against the screen and each other. A surface without a
            // block of its own, such as a primary that is the screen itself, would otherwise be
            // reported as lying over the screen.
            if (!c->heapBlock || pdev == nullptr) continue;
            const Area screen{uint64_t(pdev->fpVisible), uint64_t(pdev->lDelta),
                              uint64_t(pdev->cxVisible) * pdev->cjPixel, uint64_t(pdev->cyVisible)};
            if (overlap(area(*c), screen))
                finding("surface", c->name + " at " + hex(a) + " (pitch " + std::to_string(c->global.lPitch) + ", " + std::to_string(c->global.wWidth) + "x" + std::to_string(c->global.wHeight) + ") lies over the screen at " + hex(screen.start) + ", " + std::to_string(screen.rows) + " rows of " + std::to_string(screen.row) + " bytes, " + std::to_string(screen.pitch) + " apart");
            // The comparison runs over all live surfaces, so buffers of the same chain are checked
            // against each other as well as against older surfaces.
            for (Surface* o : all())
                if (o != c && o->heapBlock && overlap(area(*c), area(*o)))
                    finding("surface", c->name + " overlaps " + o->name + " in video memory");
        }
    }

    // Half of the choices give an ordinary size from 1 to 400. The others reach zero and tiny
    // sizes, 16-bit sizes, full 32-bit values and sizes up to 2048.
    DWORD size() {
        switch (in_.u8() % 8) {
        case 0: return DWORD(in_.range(0, 3));
        case 1: return DWORD(in_.range(0, 0xFFFF));
        case 2: return in_.u32();
        case 3: return DWORD(in_.range(1, 2048));
        default: return DWORD(in_.range(1, 400));
        }
    }
    // No value means the request names no format, which the call log shows as "screen". YUY2 and
    // 5-6-5 come up most, because those are the formats whose overlay picture can be checked.
    std::optional<DDPIXELFORMAT> format() {
        switch (in_.u8() % 10) {
        case 0: return std::nullopt;
        case 1: case 2: case 3: return fourCCFormat(FOURCC_YUY2);
        case 4: case 5: return rgbFormat(16, 0xF800, 0x07E0, 0x001F);
        case 6: return rgbFormat(16, 0x7C00, 0x03E0, 0x001F);
        // The depth is 0, 8, 16, 24 or 32 bits with three arbitrary masks, so depth and masks
        // seldom agree.
        case 7: return rgbFormat(DWORD(in_.pick(5) * 8), in_.u32(), in_.u32(), in_.u32());
        case 8: return fourCCFormat(in_.flag() ? FOURCC_UYVY : in_.flag() ? FOURCC_YV12 : in_.u32());
        default: {
            DDPIXELFORMAT pf{};
            // Half of these records also carry an arbitrary dwSize, so both the size test and the
            // field tests behind it are reached.
            pf.dwSize = in_.flag() ? sizeof pf : in_.u32();
            pf.dwFlags = in_.u32();
            pf.dwRGBBitCount = in_.u8();
            pf.dwFourCC = in_.u32();
            return pf;
        }
        }
    }
    // Makes a rectangle for an area of cx by cy, from well inside it to wholly unrelated to it.
    // Callers must not assume that the result is ordered, non-empty or within the area.
    RECTL rect(LONG cx, LONG cy) {
        switch (in_.u8() % 8) {
        case 0: { // inside
            const LONG l = LONG(in_.range(0, std::max<LONG>(cx - 1, 0)));
            const LONG t = LONG(in_.range(0, std::max<LONG>(cy - 1, 0)));
            // The std::max calls keep each range in order for an area of zero width or height:
            // with cx = 0, left is 0 and right is 1. For cx = 640, left is at most 639 and right
            // lies between left + 1 and 640.
            return RECTL{l, t, LONG(in_.range(l + 1, std::max(cx, l + 1))),
                         LONG(in_.range(t + 1, std::max(cy, t + 1)))};
        }
        case 1: return RECTL{0, 0, cx, cy};
        case 2: { // empty or inverted
            const LONG l = LONG(in_.range(-4, cx + 4)), t = LONG(in_.range(-4, cy + 4));
            // The right edge is 0 to 8 less than the left, so the width is never positive, while
            // the height may have either sign.
            return RECTL{l, t, l - LONG(in_.range(0, 8)), t + LONG(in_.range(-8, 8))};
        }
        case 3: return RECTL{LONG(in_.u32()), LONG(in_.u32()), LONG(in_.u32()), LONG(in_.u32())};
        case 4: { // huge
            const LONG l = LONG(in_.range(-70000, 70000)), t = LONG(in_.range(-70000, 70000));
            return RECTL{l, t, l + LONG(in_.range(0, 140000)), t + LONG(in_.range(0, 140000))};
        }
        default: { // near the edges
            const LONG l = LONG(in_.range(-cx / 2 - 8, cx + 8)), t = LONG(in_.range(-cy / 2 - 8, cy + 8));
            return RECTL{l, t, l + LONG(in_.range(0, cx + 16)), t + LONG(in_.range(0, cy + 16))};
        }
        }
    }
    // With no surface to measure, a 640x480 area is used, so the same kinds of rectangle still
    // come out.
    RECTL rectOf(const Surface* s) {
        return s == nullptr ? rect(640, 480)
                            : rect(LONG(s->global.wWidth), LONG(s->global.wHeight));
    }

    // One byte picks the step, and repeated case labels set the weights: creation, blits and
    // video-port calls have 3 of the 24 slots each. Mode changes and switches away draw a second
    // byte, which brings them down to about 1 step in 96 and 1 in 48, because they discard most of
    // the state built up so far.
    void op() {
        switch (in_.u8() % 24) {
        case 0: case 1: case 2: create(); break;
        case 3: destroy(); break;
        case 4: case 5: lock(); break;
        case 6: case 7: case 8: blt(); break;
        case 9: flip(); break;
        case 10: status(); break;
        case 11: case 12: updateOverlay(); break;
        case 13: position(); break;
        case 14: keys(); break;
        case 15: case 16: case 17: videoPort(); break;
        case 18: kernel(); break;
        case 19: fields(); break;
        case 20: if (in_.u8() % 4 == 0) modeChange(); break;
        case 21: if (in_.u8() % 2 == 0) switchAwayAndBack(); break;
        case 22: displayCheck(); break;
        default: checkOverlay(); break;
        }
    }

    void create() {
        ddraw::Runtime* r = rt();
        // The limit is tested before the request, so the count can go past it: with 11 surfaces
        // alive, a front with 4 back buffers still gets created. It bounds the work of placed(),
        // which compares each new buffer with all the others.
        if (r == nullptr || r->surfaces().size() >= 12) return;
        static constexpr DWORD kCaps[] = {
            DDSCAPS_PRIMARYSURFACE,
            DDSCAPS_OVERLAY,
            DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX,
            DDSCAPS_OVERLAY | DDSCAPS_VIDEOPORT,
            DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOPORT,
            DDSCAPS_FLIP | DDSCAPS_COMPLEX,
            DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX,
            DDSCAPS_OFFSCREENPLAIN,
        };
        ddraw::SurfaceRequest q;
        q.name = "s" + std::to_string(next_++);
        // One request in sixteen takes arbitrary capability bits; the rest take one of the listed
        // combinations.
        q.caps = in_.u8() % 16 == 0 ? in_.u32() : kCaps[in_.pick(std::size(kCaps))];
        q.width = size();
        q.height = size();
        q.format = format();
        // A flipping request usually asks for 1 to 4 back buffers. One in eight also allows 0, the
        // chain with nothing to flip to.
        if (q.caps & DDSCAPS_FLIP) q.backBuffers = DWORD(in_.range(in_.u8() % 8 == 0 ? 0 : 1, 4));
        if (in_.u8() % 4 == 0) q.srcBltKey = DDCOLORKEY{in_.u32(), in_.u32()};
        Surface* made = nullptr;
        const HRESULT hr = r->createSurface(q, &made);
        call("CreateSurface " + q.name + " caps " + hex(q.caps) + " " + std::to_string(q.width) +
             "x" + std::to_string(q.height) + " format " +
             (q.format ? hex(q.format->dwFlags) + "/" + hex(q.format->dwFourCC) + "/" +
                             std::to_string(q.format->dwRGBBitCount)
                       : std::string("screen")) +
             " back " + std::to_string(q.backBuffers) + ": " + hex(uint32_t(hr)));
        if (hr == DD_OK && made == nullptr) finding("surface", "CreateSurface said DD_OK with no surface");
        // The placement is checked from the returned surface, whatever the HRESULT said.
        if (made != nullptr) placed(*made);
    }

    void destroy() {
        ddraw::Runtime* r = rt();
        Surface* s = front();
        if (r == nullptr || s == nullptr) return;
        call("DestroySurface " + s->name);
        // shown_ must be dropped before the surface goes, because checkOverlay and position would
        // read through it afterwards. The name is logged before the destruction for the same
        // reason.
        if (shown_ == s) shown_ = nullptr;
        r->destroySurface(s);
    }

    void lock() {
        ddraw::Runtime* r = rt();
        Surface* s = any();
        if (r == nullptr || s == nullptr) return;
        const bool whole = in_.u8() % 4 == 0;
        // The rectangle is drawn from the input even when the whole surface is locked, so that
        // choice does not shift the meaning of the bytes that follow.
        const RECTL area = rectOf(s);
        static constexpr DWORD kFlags[] = {DDLOCK_WAIT, 0, DDLOCK_WAIT | DDLOCK_READONLY,
                                           DDLOCK_WRITEONLY, DDLOCK_DONOTWAIT};
        const DWORD flags = kFlags[in_.pick(std::size(kFlags))];
        const auto vram = m_.chip().vram();
        // All of video memory is copied, because a stray write may land anywhere and not only next
        // to the surface.
        const std::vector<uint8_t> before(vram.begin(), vram.end());
        const ddraw::LockResult l = r->lock(s, whole ? nullptr : &area, flags);
        call("Lock " + s->name + " " + (whole ? "whole" : rectText(area)) + " flags " + hex(flags) +
             ": " + hex(uint32_t(l.hr)));
        if (l.hr != DD_OK) return;
        const LONG cx = LONG(s->global.wWidth), cy = LONG(s->global.wHeight);
        // A null rectangle stands for the whole surface, so the same inside test and the same
        // writing loop serve both cases.
        const RECTL got = whole ? RECTL{0, 0, cx, cy} : area;
        // A rectangle that should have been refused is reported and unlocked without writing,
        // since the pointer may lead outside video memory.
        if (!rectInside(got, cx, cy)) {
            finding("lock", "Lock of " + s->name + " (" + std::to_string(cx) + "x" +
                                std::to_string(cy) + ") granted for " + rectText(got));
            r->unlock(s);
            return;
        }
        if (l.bits == nullptr) {
            finding("lock", "Lock of " + s->name + " said DD_OK with no pointer");
            return;
        }
        // Write a pattern through the pointer, row by row, as an application would.
        const uint8_t value = in_.u8();
        const size_t rowBytes = size_t(got.right - got.left) * s->bytesPerPixel();
        for (LONG y = 0; y < got.bottom - got.top; ++y)
            std::memset(l.bits + int64_t(y) * l.pitch, value ^ uint8_t(y), rowBytes);
        r->unlock(s);
        // Nothing outside the surface's own bytes changed.
        const auto [a, b] = span(*s);
        // head is the end of the memory before the surface and tail the start of the memory after
        // it, both cut to the size of video memory so the compares stay in range. For a surface
        // from 0x1000 to 0x41C8, the bytes below 0x1000 and from 0x41C8 up must be unchanged. Gaps
        // between rows lie inside that range and are not compared.
        const size_t head = std::min<size_t>(a, vram.size()), tail = std::min<size_t>(b, vram.size());
        if (std::memcmp(vram.data(), before.data(), head) != 0 ||
            std::memcmp(vram.data() + tail, before.data() + tail, vram.size() - tail) != 0) {
            size_t i = 0;
            while (i < vram.size() && (vram[i] == before[i] || (i >= head && i < tail))) ++i;
            finding("lock", "writing through the lock of " + s->name + " " + rectText(got) +
                                " changed video memory at " + hex(i) + ", outside the surface (" +
                                hex(a) + " to " + hex(b) + ")");
        }
    }

    // Builds a request, has the runtime's reference carry it out on a copy, then has the driver do
    // it on the real video memory, and compares both the answers and the bytes.
    void blt() {
        ddraw::Runtime* r = rt();
        Surface* d = any();
        if (r == nullptr || d == nullptr) return;
        ddraw::BltRequest q;
        q.dst = d;
        if (in_.u8() % 4 != 0) q.dstRect = rectOf(d);
        // An unvalidated request is marked "unchecked" in the log. It still goes through the same
        // comparison with the reference.
        q.validate = in_.flag();
        q.flags = in_.flag() ? DDBLT_WAIT : 0;
        switch (in_.u8() % 6) {
        case 0: case 1:
            q.flags |= DDBLT_COLORFILL;
            q.fx.dwFillColor = in_.u32();
            break;
        // Arbitrary flags are cut down to a fixed set of blit options, combined with an arbitrary
        // ROP, fill colour and source key, so combinations the other cases never build are tried
        // too.
        case 5:
            q.src = any();
            q.flags |= in_.u32() & (DDBLT_KEYDEST | DDBLT_KEYSRCOVERRIDE | DDBLT_ROP | DDBLT_DDFX |
                                    DDBLT_COLORFILL | DDBLT_ASYNC | DDBLT_ZBUFFER | DDBLT_DEPTHFILL);
            q.fx.dwROP = in_.u32();
            q.fx.dwFillColor = in_.u32();
            q.fx.ddckSrcColorkey = DDCOLORKEY{in_.u32(), in_.u32()};
            break;
        default: {
            // A third of the copies read from the destination surface itself, where overlapping
            // rectangles make the copying order matter.
            q.src = in_.u8() % 3 == 0 ? d : any();
            q.flags |= DDBLT_ROP;
            q.fx.dwROP = in_.u8() % 8 == 0 ? in_.u32() : 0x00CC0020;
            if (in_.u8() % 3 == 0) {
                // The key comes by one of two routes: set on the source surface itself for
                // DDBLT_KEYSRC, or carried in the request for DDBLT_KEYSRCOVERRIDE.
                if (in_.flag()) {
                    q.flags |= DDBLT_KEYSRC;
                    r->setSrcBltKey(q.src, DDCOLORKEY{in_.u32(), in_.u32()});
                } else {
                    q.flags |= DDBLT_KEYSRCOVERRIDE;
                    q.fx.ddckSrcColorkey = DDCOLORKEY{in_.u32(), in_.u32()};
                }
            }
            if (in_.u8() % 4 != 0) {
                if (q.dstRect && in_.u8() % 4 != 0) {
                    // The same size, from somewhere in or near the source.
                    const int64_t w = int64_t(q.dstRect->right) - q.dstRect->left;
                    const int64_t h = int64_t(q.dstRect->bottom) - q.dstRect->top;
                    const int64_t x = in_.range(-4, int64_t(q.src->global.wWidth) + 4);
                    const int64_t y = in_.range(-4, int64_t(q.src->global.wHeight) + 4);
                    // The source takes the destination's width and height, so nothing is
                    // stretched: a destination of 10,20,110,70 and an origin of -4,0 give the
                    // source -4,0,96,50. The sums are done in 64 bits, because arbitrary
                    // rectangles can be wider than a LONG can hold.
                    q.srcRect = RECTL{LONG(x), LONG(y), LONG(x + w), LONG(y + h)};
                } else {
                    q.srcRect = rectOf(q.src);
                }
            }
            break;
        }
        }
        if (q.src == nullptr && !(q.flags & DDBLT_COLORFILL)) return;
        const auto vram = m_.chip().vram();
        // Both copies must be taken before the driver's blit. The reference draws on this one,
        // while `before` stays untouched as the expected memory for a refusal.
        std::vector<uint8_t> reference(vram.begin(), vram.end());
        const std::vector<uint8_t> before = reference;
        const HRESULT want = r->reference(reference, q);
        const HRESULT got = r->blt(q);
        const std::string what =
            "Blt " + d->name + (q.dstRect ? " " + rectText(*q.dstRect) : std::string(" whole")) +
            (q.src ? " from " + q.src->name + (q.srcRect ? " " + rectText(*q.srcRect) : " whole")
                   : std::string()) +
            " flags " + hex(q.flags) + " rop " + hex(q.fx.dwROP) + (q.validate ? "" : " unchecked") +
            ": " + hex(uint32_t(got)) + " (" + ddraw::bltPathName(r->lastBltPath()) +
            "), the reference " + hex(uint32_t(want));
        call(what);
        // Only success against failure is compared, not the exact error code, so two different
        // refusals count as agreement.
        if ((got == DD_OK) != (want == DD_OK)) {
            // The reference refuses what lies outside the surfaces; a driver may refuse more
            // (a ROP it does not do) only by declining, which the runtime then emulates.
            finding("blit", what);
            return;
        }
        // A granted blit must leave what the reference drew, and a refused one must leave the old
        // bytes. All of video memory is compared, so writes outside the destination are caught
        // too.
        const std::vector<uint8_t>& expect = got == DD_OK ? reference : before;
        if (std::memcmp(vram.data(), expect.data(), vram.size()) != 0) {
            const auto diff = std::mismatch(vram.begin(), vram.end(), expect.begin());
            finding("wrong picture", what + ": video memory differs from the " +
                                         (got == DD_OK ? "reference" : "memory before the refused blit") +
                                         " at " + hex(uint64_t(diff.first - vram.begin())));
        }
    }

    // Tries a flip to an unrelated surface, to a buffer of the chain, or with no target named, in
    // which case the next buffer of the chain is taken.
    void flip() {
        ddraw::Runtime* r = rt();
        Surface* f = front();
        if (r == nullptr || f == nullptr) return;
        Surface* target = nullptr;
        switch (in_.u8() % 4) {
        case 0: target = any(); break; // any surface at all, of this chain or not
        case 1:
            if (!f->chain.empty()) target = f->chain[in_.pick(f->chain.size())];
            break;
        default: break;
        }
        static constexpr DWORD kFlags[] = {DDFLIP_WAIT, 0, DDFLIP_NOVSYNC, DDFLIP_EVEN, DDFLIP_ODD,
                                           DDFLIP_WAIT | DDFLIP_INTERVAL2, DDFLIP_DONOTWAIT};
        const DWORD flags = kFlags[in_.pick(std::size(kFlags))];
        // Read before the flip so that a change of the screen's start can be put down to this
        // call.
        const ULONG visible = m_.pdev()->fpVisible;
        const HRESULT hr = r->flip(f, target, flags);
        call("Flip " + f->name + (target ? " to " + target->name : std::string()) + " flags " +
             hex(flags) + ": " + hex(uint32_t(hr)));
        // Only the primary's chain moves the screen.
        if (!f->primary() && m_.pdev()->fpVisible != visible)
            finding("flip", "a flip of " + f->name + ", not the primary, moved the screen from " +
                                hex(visible) + " to " + hex(m_.pdev()->fpVisible));
        // Time moves on by nothing, half a frame or a whole frame, so the next step may meet the
        // flip still pending or already done.
        if (in_.flag()) {
            // Some time for the pending flip to reach the screen, or not.
            m_.clock().advance(uint64_t(in_.range(0, 2)) * m_.chip().framePeriodTicks() / 2);
        }
    }

    // The answers are only logged, since the right one depends on timing; complaints by the
    // runtime are picked up after the step by runtimeProblems().
    void status() {
        ddraw::Runtime* r = rt();
        if (r == nullptr) return;
        switch (in_.u8() % 4) {
        case 0:
            if (Surface* s = any()) {
                const DWORD f = in_.flag() ? DDGFS_CANFLIP : DDGFS_ISFLIPDONE;
                call("GetFlipStatus " + s->name + " " + hex(f) + ": " + hex(uint32_t(r->getFlipStatus(s, f))));
            }
            break;
        case 1:
            if (Surface* s = any()) {
                const DWORD f = in_.flag() ? DDGBS_CANBLT : DDGBS_ISBLTDONE;
                call("GetBltStatus " + s->name + " " + hex(f) + ": " + hex(uint32_t(r->getBltStatus(s, f))));
            }
            break;
        case 2: {
            static constexpr DWORD kFlags[] = {1, 4, DDWAITVB_I_TESTVB, 0, 2, 0xFFFFFFFF};
            const DWORD f = kFlags[in_.pick(std::size(kFlags))];
            const ddraw::Runtime::VerticalBlank v = r->waitForVerticalBlank(f);
            call("WaitForVerticalBlank " + hex(f) + ": " + hex(uint32_t(v.hr)));
            break;
        }
        default: {
            // Moves the clock by up to 65535 * 16 = 1048560 ticks first, so the scan line is read
            // at varying points of the frame.
            m_.clock().advance(in_.range(0, 0xFFFF) * 16);
            const ddraw::Runtime::ScanLine s = r->getScanLine();
            call("GetScanLine: " + hex(uint32_t(s.hr)) + " line " + std::to_string(s.line));
            break;
        }
        }
    }

    // --- The overlay ----------------------------------------------------------------------
    struct Shown {
        RECTL src{}, dst{};
        bool keyed = false;
        uint32_t key = 0;
        bool autoflip = false;
    };

    // Sends an overlay request and, when it is accepted and the overlay is really on show, records
    // the rectangles and key that checkOverlay composes from. A refused request leaves the earlier
    // record as it was, so a later check also shows whether the refusal disturbed the picture.
    void updateOverlay() {
        ddraw::Runtime* r = rt();
        Surface* p = primary();
        if (r == nullptr || p == nullptr) return;
        ddraw::OverlayRequest q;
        // One request in eight names any surface at all, overlay or not; the others pick the front
        // of an overlay chain.
        q.overlay = in_.u8() % 8 == 0 ? any() : nullptr;
        if (q.overlay == nullptr) {
            std::vector<Surface*> overlays;
            for (Surface* s : all())
                if ((s->caps() & DDSCAPS_OVERLAY) && (s->front == s || s->front == nullptr))
                    overlays.push_back(s);
            if (overlays.empty()) return;
            q.overlay = overlays[in_.pick(overlays.size())];
        }
        q.dest = in_.u8() % 16 == 0 ? any() : p;
        if (q.dest == nullptr) return;
        if (in_.u8() % 8 != 0) q.source = rectOf(q.overlay);
        if (in_.u8() % 8 != 0) q.destRect = rectOf(p);
        switch (in_.u8() % 8) {
        case 0: q.flags = DDOVER_HIDE; break;
        case 1: q.flags = in_.u32(); break;
        case 2: q.flags = DDOVER_SHOW | DDOVER_KEYDEST; break;
        case 3:
            q.flags = DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE;
            q.destKey = in_.flag() ? in_.u32() : 0;
            break;
        case 4: q.flags = DDOVER_SHOW | DDOVER_AUTOFLIP; break;
        case 5: q.flags = 0; break;
        default: q.flags = DDOVER_SHOW; break;
        }
        const HRESULT hr = ddraw::updateOverlay(*r, q);
        // A request without a rectangle means the whole surface, so the full rectangles are
        // recorded in its place.
        const RECTL src = q.source.value_or(RECTL{0, 0, LONG(q.overlay->global.wWidth), LONG(q.overlay->global.wHeight)});
        const RECTL dst = q.destRect.value_or(RECTL{0, 0, LONG(p->global.wWidth), LONG(p->global.wHeight)});
        call("UpdateOverlay " + q.overlay->name + " " + rectText(src) + " onto " + q.dest->name +
             " " + rectText(dst) + " flags " + hex(q.flags) +
             (q.destKey ? " key " + hex(*q.destKey) : std::string()) + ": " + hex(uint32_t(hr)));
        if (hr != DD_OK) return;
        Surface* shown = ddraw::visibleOverlay(*r);
        // Nothing is on show any more, after a hide for example, so later checks expect the bare
        // desktop.
        if (shown == nullptr) {
            shown_ = nullptr;
            return;
        }
        // The record is replaced only when this very overlay is visible and was asked to be shown.
        // With arbitrary flags, or with another overlay on show, the request does not say what the
        // panel should hold.
        if (shown != q.overlay || !(q.flags & DDOVER_SHOW)) return;
        shown_ = shown;
        shownState_.src = src;
        shownState_.dst = dst;
        shownState_.keyed = (q.flags & (DDOVER_KEYDEST | DDOVER_KEYDESTOVERRIDE)) != 0;
        // An override key comes with the request. Otherwise the key is the one keys() last set:
        // after a DESTOVERLAY key of 0x1F, DDOVER_KEYDEST alone records 0x1F.
        shownState_.key = (q.flags & DDOVER_KEYDESTOVERRIDE) ? q.destKey.value_or(0) : destKey_;
        shownState_.autoflip = (q.flags & DDOVER_AUTOFLIP) != 0;
        if (in_.u8() % 4 == 0) checkOverlay();
    }

    void position() {
        ddraw::Runtime* r = rt();
        Surface* p = primary();
        if (r == nullptr || p == nullptr) return;
        // Three times in four the move goes to the overlay on show, whose result can be checked;
        // otherwise it goes to any surface.
        Surface* o = shown_ != nullptr && in_.u8() % 4 != 0 ? shown_ : any();
        if (o == nullptr) return;
        LONG x, y;
        if (in_.flag()) {
            x = LONG(in_.range(-100, LONG(p->global.wWidth) + 100));
            y = LONG(in_.range(-100, LONG(p->global.wHeight) + 100));
        } else {
            x = LONG(in_.u32());
            y = LONG(in_.u32());
        }
        const HRESULT hr = ddraw::setOverlayPosition(*r, o, p, x, y);
        call("SetOverlayPosition " + o->name + " " + std::to_string(x) + "," + std::to_string(y) +
             ": " + hex(uint32_t(hr)));
        if (hr == DD_OK && o == shown_) {
            const LONG w = shownState_.dst.right - shownState_.dst.left;
            const LONG h = shownState_.dst.bottom - shownState_.dst.top;
            // A move keeps the size: an overlay at 100,100,420,340 moved to 10,20 ends up at
            // 10,20,330,260. The sums are 64-bit, because x and y may be anywhere in the LONG
            // range.
            shownState_.dst = RECTL{x, y, LONG(int64_t(x) + w), LONG(int64_t(y) + h)};
            if (in_.u8() % 4 == 0) checkOverlay();
        }
    }

    void keys() {
        ddraw::Runtime* r = rt();
        Surface* p = primary();
        if (r == nullptr || p == nullptr) return;
        // Half of the keys fit in one byte, the range of an 8-bit screen's pixels; the others use
        // all 32 bits.
        const DWORD key = in_.flag() ? in_.u32() : in_.u8();
        const HRESULT hr = ddraw::setDestOverlayKey(*r, in_.u8() % 8 == 0 ? any() : p, key);
        call("SetColorKey DESTOVERLAY " + hex(key) + ": " + hex(uint32_t(hr)));
        if (hr == DD_OK) destKey_ = key;
    }

    // What the panel shows against the composition of the shown overlay (none: the desktop).
    void checkOverlay() {
        const PDEV* pdev = m_.pdev();
        const chip::Chip& chip = m_.chip();
        if (pdev == nullptr || rt() == nullptr) return;
        // With autoflip the buffer on show changes without a call from here, and only YUY2 and
        // 5-6-5 can be composed, so other overlays are passed over.
        if (shown_ != nullptr && (shownState_.autoflip || (!isYuy2(*shown_) && !is565(*shown_))))
            return;
        // After a switch or a mode change the rectangles of an overlay still shown are not known.
        if (ddraw::visibleOverlay(*rt()) != shown_) return;
        const chip::PanelGeometry g = chip::panelGeometry(chip);
        // The composition has one pixel for each panel pixel, so an expanded or repeated picture
        // cannot be compared with it and the check is left out.
        if (!(g.ratioX == chip::kExpansionOne) || !(g.ratioY == chip::kExpansionOne) ||
            g.pixelRepeat != 1 || g.lineRepeat != 1)
            return;
        // The overlay the chip shows is taken up at the next vertical retrace.
        m_.chip().clock().advance(m_.chip().framePeriodTicks());
        const RECTL& view = pdev->rclPanelView;
        const platform::RgbImage got = m_.takePicture(chip::Output::Panel);
        chip::ScanWindow w;
        // The window starts at the panel's view, not at the desktop's corner. For a view at left
        // 10, top 2, a pitch of 1280 and 2 bytes per pixel, that is 2 * 1280 + 10 * 2 = 2580 bytes
        // past fpVisible.
        w.start = pdev->fpVisible + uint32_t(view.top * pdev->lDelta) + uint32_t(view.left) * pdev->cjPixel;
        w.stride = uint32_t(pdev->lDelta);
        w.width = got.width;
        w.height = got.height;
        w.bitsPerPixel = chip.displayMode().bitsPerPixel;
        ddraw::OutputScene scene;
        scene.desktop = chip::decodeWindow(chip, w, chip::Output::Panel);
        scene.viewLeft = view.left;
        scene.viewTop = view.top;
        scene.desktopBits = w.bitsPerPixel;
        const auto vram = chip.vram();
        // Gives the composition the stored pixel value, because the key is compared with that and
        // not with the decoded colour. x and y count from the view's corner. Bytes are joined
        // lowest first, so 0x34, 0x12 gives 0x1234, and bytes past the end of video memory read as
        // zero.
        scene.rawPixel = [&](unsigned x, unsigned y) {
            uint32_t v = 0;
            const size_t base = size_t(w.start) + size_t(y) * w.stride + size_t(x) * pdev->cjPixel;
            for (ULONG b = 0; b < pdev->cjPixel; ++b)
                if (base + b < vram.size()) v |= uint32_t(vram[base + b]) << (8 * b);
            return v;
        };
        // With no overlay the desktop alone is the expected picture, so the check also catches an
        // overlay that stays on the panel after it was hidden.
        platform::RgbImage want = scene.desktop;
        std::vector<uint8_t> pixels;
        if (shown_ != nullptr) {
            const auto [a, b] = span(*shown_);
            if (b > vram.size()) return; // found as a surface fault already
            pixels.assign(vram.begin() + ptrdiff_t(a), vram.begin() + ptrdiff_t(b));
            ddraw::OverlayPicture o;
            o.surface = pixels;
            o.pitch = uint32_t(shown_->global.lPitch);
            o.yuy2 = isYuy2(*shown_);
            o.source = {shownState_.src.left, shownState_.src.top, shownState_.src.right, shownState_.src.bottom};
            o.dest = {shownState_.dst.left, shownState_.dst.top, shownState_.dst.right, shownState_.dst.bottom};
            o.keyOn = shownState_.keyed;
            o.key = shownState_.key;
            want = ddraw::composeOverlayReference(scene, o);
        }
        call(std::string("overlay check") + (shown_ ? " of " + shown_->name : std::string(" (none shown)")));
        if (got.width == want.width && got.height == want.height && got.pixels == want.pixels) return;
        // The composition has no pointer in it, so the pointer's square is left out of the count.
        // Any mismatch in the quick compare above, the pointer's own pixels included, leads to
        // this loop, and only differences outside the square count.
        const chip::PointerState ptr = chip.pointer();
        uint64_t differ = 0;
        std::string first;
        for (unsigned y = 0; y < got.height && y < want.height; ++y)
            for (unsigned x = 0; x < got.width && x < want.width; ++x) {
                if (ptr.shown && x >= ptr.x && x < ptr.x + chip::kPointerSize && y >= ptr.y &&
                    y < ptr.y + chip::kPointerSize)
                    continue;
                if (got.at(x, y) == want.at(x, y)) continue;
                if (differ++ == 0) first = std::to_string(x) + "," + std::to_string(y);
            }
        // Pictures of different size are reported even if no common pixel differs, since the loop
        // covers only the area both have.
        if (differ != 0 || got.width != want.width || got.height != want.height)
            finding("wrong picture", "the panel differs from the overlay's composition in " +
                                         std::to_string(differ) + " pixels, first at " + first);
    }

    // --- The video port -------------------------------------------------------------------
    ddraw::VideoPortRuntime* vp() {
        ddraw::Runtime* r = rt();
        if (r == nullptr) return nullptr;
        // The video-port side belongs to one runtime, so a new runtime needs a new object. The old
        // one is destroyed first, before its successor is built.
        if (!vp_ || vpRuntime_ != r) {
            vp_.reset();
            vp_ = std::make_unique<ddraw::VideoPortRuntime>(*r);
            vpRuntime_ = r;
        }
        return vp_->available() ? vp_.get() : nullptr;
    }
    // Picks among the existing ports and never creates one. A non-null result also means vp_
    // exists, which fields() relies on.
    ddraw::VideoPortObject* port() {
        if (!vp_ || vp_->ports().empty()) return nullptr;
        const auto& ports = vp_->ports();
        auto it = ports.begin();
        std::advance(it, ptrdiff_t(in_.pick(ports.size())));
        return it->get();
    }
    DDPIXELFORMAT inputFormat() {
        switch (in_.u8() % 4) {
        case 0: return rgbFormat(16, 0xF800, 0x07E0, 0x001F);
        case 1: return fourCCFormat(in_.u32());
        default: return fourCCFormat(FOURCC_YUY2);
        }
    }

    // Two choices in eight create a port and two start or update one; stopping, flipping, queries
    // and source changes get one each. The HRESULTs are only logged, and what the runtime holds
    // against a call arrives through runtimeProblems().
    void videoPort() {
        ddraw::VideoPortRuntime* v = vp();
        if (v == nullptr) return;
        switch (in_.u8() % 8) {
        case 0: case 1: { // a port from a description
            DDVIDEOPORTDESC d{};
            // One description in eight has a dwSize that fits in a byte, to reach the size test
            // before anything else in the record matters.
            d.dwSize = in_.u8() % 8 == 0 ? in_.u8() : sizeof d;
            d.dwFieldWidth = in_.flag() ? DWORD(in_.range(0, 2048)) : size();
            d.dwFieldHeight = in_.flag() ? DWORD(in_.range(0, 1024)) : size();
            d.dwVBIWidth = in_.u8() % 4 == 0 ? size() : 0;
            d.dwMicrosecondsPerField = in_.flag() ? 16683 : in_.u32();
            d.dwMaxPixelsPerSecond = in_.flag() ? 0 : in_.u32();
            d.dwVideoPortID = in_.u8() % 8 == 0 ? in_.u8() : 0;
            d.VideoPortType.dwSize = sizeof(DDVIDEOPORTCONNECT);
            d.VideoPortType.dwPortWidth = in_.flag() ? 16 : in_.u8();
            // The four combinations of HREF and VREF polarity, and an all-zero GUID that names
            // none of them.
            static const GUID kTypes[] = {DDVPTYPE_E_HREFH_VREFH, DDVPTYPE_E_HREFH_VREFL,
                                          DDVPTYPE_E_HREFL_VREFH, DDVPTYPE_E_HREFL_VREFL, GUID{}};
            d.VideoPortType.guidTypeID = kTypes[in_.pick(std::size(kTypes))];
            d.VideoPortType.dwFlags = in_.flag() ? (in_.flag() ? DDVPCONNECT_INTERLACED : 0)
                                                 : in_.u32() & 0xFF;
            ddraw::VideoPortObject* made = nullptr;
            const HRESULT hr = v->create(d, &made);
            call("CreateVideoPort " + std::to_string(d.dwFieldWidth) + "x" +
                 std::to_string(d.dwFieldHeight) + " flags " + hex(d.VideoPortType.dwFlags) +
                 " width " + std::to_string(d.VideoPortType.dwPortWidth) + ": " + hex(uint32_t(hr)));
            break;
        }
        case 2: case 3: { // start or update onto surfaces
            ddraw::VideoPortObject* p = port();
            if (p == nullptr) return;
            std::vector<Surface*> targets;
            for (int i = int(in_.range(1, 3)); i > 0; --i) {
                Surface* s = any();
                if (s == nullptr) break;
                // Meeting a buffer of a chain usually replaces the surfaces gathered so far with
                // the whole chain; otherwise up to three unrelated surfaces are passed, repeats
                // included.
                if (in_.u8() % 4 != 0 && s->front != nullptr && !s->front->chain.empty()) {
                    targets = s->front->chain; // a flip chain, as autoflip wants it
                    break;
                }
                targets.push_back(s);
            }
            if (targets.empty()) return;
            DDVIDEOPORTINFO info{};
            info.dwSize = sizeof info;
            info.dwVPFlags = in_.flag() ? (in_.u32() & 0xFFFF)
                                        : (in_.flag() ? DDVP_CROP : 0) | (in_.flag() ? DDVP_PRESCALE : 0) |
                                              (in_.flag() ? DDVP_AUTOFLIP : 0) |
                                              (in_.u8() % 4 == 0 ? DDVP_INTERLEAVE : 0) |
                                              (in_.u8() % 4 == 0 ? DDVP_SKIPEVENFIELDS : 0);
            // The crop is drawn around the field size in the port's description, so it lies near
            // the edges of what the port captures.
            const RECTL crop = rect(LONG(p->local.ddvpDesc.dwFieldWidth), LONG(p->local.ddvpDesc.dwFieldHeight));
            info.rCrop = RECT{crop.left, crop.top, crop.right, crop.bottom};
            info.dwPrescaleWidth = in_.flag() ? DWORD(in_.range(0, 800)) : size();
            info.dwPrescaleHeight = in_.flag() ? DWORD(in_.range(0, 600)) : size();
            info.dwOriginX = in_.flag() ? DWORD(in_.range(0, 400)) : in_.u32();
            info.dwOriginY = in_.flag() ? DWORD(in_.range(0, 300)) : in_.u32();
            // An update is sent only to a port that is running; a start may go to a running port
            // as well as to a stopped one.
            const bool update = p->running && in_.flag();
            const ddraw::CallResult c = v->start(p, info, inputFormat(), targets, update);
            call(std::string(update ? "UpdateVideoPort" : "StartVideoPort") + " onto " +
                 targets.front()->name + " (" + std::to_string(targets.size()) + ") flags " +
                 hex(info.dwVPFlags) + " crop " + rectText(crop) + " prescale " +
                 std::to_string(info.dwPrescaleWidth) + "x" + std::to_string(info.dwPrescaleHeight) +
                 " origin " + std::to_string(info.dwOriginX) + "," + std::to_string(info.dwOriginY) +
                 ": " + hex(uint32_t(c.hr)));
            break;
        }
        case 4: {
            ddraw::VideoPortObject* p = port();
            if (p == nullptr) return;
            // The port may be gone after this call, so the log line does not read anything from p.
            const ddraw::CallResult c = in_.flag() ? v->stop(p) : v->destroy(p);
            call("Stop/DestroyVideoPort: " + hex(uint32_t(c.hr)));
            break;
        }
        case 5: {
            ddraw::VideoPortObject* p = port();
            Surface* s = any();
            if (p == nullptr || s == nullptr) return;
            const ddraw::CallResult c = v->flip(p, s);
            call("FlipVideoPort to " + s->name + ": " + hex(uint32_t(c.hr)));
            break;
        }
        case 6: {
            ddraw::VideoPortObject* p = port();
            if (p == nullptr) return;
            // Queries are made for their effect on the driver and the runtime's checks; their
            // answers are dropped. The wait for sync draws its mode from 0 to 3 and a time-out
            // from 0 to 50.
            switch (in_.u8() % 6) {
            case 0: v->field(p); break;
            case 1: v->line(p); break;
            case 2: v->waitSync(p, in_.u8() % 4, DWORD(in_.range(0, 50))); break;
            case 3: v->signal(p); break;
            case 4: {
                DDVIDEOPORTBANDWIDTH bw{};
                bw.dwSize = sizeof bw;
                v->bandwidth(p, DWORD(in_.u8() & 7), &bw);
                break;
            }
            default: {
                v->inputFormats(p);
                v->outputFormats(p, inputFormat());
                v->connectInfo();
                break;
            }
            }
            call("video-port query");
            break;
        }
        default: { // the source the chip sees
            // Starts from the present source and replaces its size, interlacing, format and
            // signal. None of these is matched to a port's description, so a capture can meet a
            // picture of another size or format, or, one time in eight, no signal.
            chip::VideoSource s = m_.chip().videoPort().source();
            s.width = unsigned(in_.range(1, 1024));
            s.height = unsigned(in_.range(1, 600));
            s.interlaced = in_.flag();
            s.format = in_.flag() ? chip::VideoFormat::Yuy2 : chip::VideoFormat::Rgb565;
            s.signal = in_.u8() % 8 != 0;
            m_.chip().videoPort().setSource(s);
            call("source " + std::to_string(s.width) + "x" + std::to_string(s.height));
            break;
        }
        }
    }

    // Lets 1 to 12 fields pass, either with the runtime's autoflip at work on a port or by moving
    // the clock alone.
    void fields() {
        ddraw::VideoPortObject* p = port();
        const unsigned n = unsigned(in_.range(1, 12));
        if (p != nullptr && in_.flag()) {
            const unsigned flips = vp_->runAutoflip(p, n, DWORD(in_.range(0, 100)));
            call("autoflip " + std::to_string(n) + " fields: " + std::to_string(flips) + " flips");
        } else {
            m_.chip().clock().advance(uint64_t(n) * m_.chip().videoPort().fieldPeriodTicks());
            // Moving the clock is not enough: the chip is told to catch up, so that the captures
            // due in those fields are in video memory before the next step looks.
            m_.chip().syncVideoPort();
            call(std::to_string(n) + " fields");
        }
    }

    void kernel() {
        ddraw::Runtime* r = rt();
        if (r == nullptr) return;
        // As with vp(), the client is tied to the runtime it was built on and is replaced when the
        // runtime changes.
        if (!kernel_ || kernelRuntime_ != r) {
            kernel_ = std::make_unique<ddraw::KernelClient>(*r);
            kernelRuntime_ = r;
        }
        if (!kernel_->available()) return;
        if (in_.flag()) {
            if (Surface* s = any()) {
                const auto c = kernel_->syncSurface(s);
                call("SyncSurfaceData " + s->name + ": " + hex(uint32_t(c.call.hr)));
            }
        } else if (ddraw::VideoPortObject* p = port()) {
            const auto c = kernel_->syncVideoPort(p);
            call("SyncVideoPortData: " + hex(uint32_t(c.call.hr)));
        }
    }

    // --- Between the calls ----------------------------------------------------------------
    void forgetDevice() {
        vp_.reset();
        kernel_.reset();
        vpRuntime_ = kernelRuntime_ = nullptr;
        shown_ = nullptr;
        destKey_ = 0;
    }

    void modeChange() {
        static constexpr unsigned kModes[][3] = {{640, 480, 8},  {640, 480, 16}, {800, 600, 16},
                                                 {640, 480, 24}, {320, 240, 8},  {1024, 768, 8}};
        const auto& mode = kModes[in_.pick(std::size(kModes))];
        // The ports go before the device they belong to.
        forgetDevice();
        // A refused mode is logged and not reported, since a notebook need not support every entry
        // in the list.
        const bool ok = m_.changeMode(machine::makeDevmode(mode[0], mode[1], mode[2], 60));
        call("mode " + std::to_string(mode[0]) + "x" + std::to_string(mode[1]) + "x" +
             std::to_string(mode[2]) + (ok ? "" : ": refused, " + m_.lastError()));
        // DirectDraw may be off after the change, whether it succeeded or not, and the following
        // steps would then do nothing.
        if (!m_.directDrawOn()) m_.enableDirectDraw();
        book_.outsideChange();
        // The pointer is put at a point inside the new screen, since the old position may lie
        // outside it. The PDEV is tested because it may be missing after a failed change.
        if (m_.pdev() != nullptr)
            movePointer(LONG(in_.range(0, m_.pdev()->cxVisible - 1)), LONG(in_.range(0, m_.pdev()->cyVisible - 1)));
    }

    void switchAwayAndBack() {
        forgetDevice();
        const bool away = m_.assertMode(false);
        // The way back is tried only if leaving succeeded. A refusal to leave is merely logged,
        // while a failure to return is a finding, since the display would stay lost.
        const bool back = away && m_.assertMode(true);
        call(std::string("switch away and back") + (away && back ? "" : ": " + m_.lastError()));
        if (away && !back) finding("switch", "DrvAssertMode(TRUE) failed: " + m_.lastError());
        if (!m_.directDrawOn()) m_.enableDirectDraw();
        if (back) movePointer(LONG(in_.range(0, m_.pdev()->cxVisible - 1)), LONG(in_.range(0, m_.pdev()->cyVisible - 1)));
    }

    // Calls the driver's entry point directly, so the machine must be active for the whole call;
    // `active` holds that until the function returns. Callers pass points on the screen, because a
    // negative x has a special meaning to DrvMovePointer.
    void movePointer(LONG x, LONG y) {
        machine::Machine::Activate active(m_);
        m_.entry<PFN_DrvMovePointer>(INDEX_DrvMovePointer)(m_.primarySurface(), x, y, nullptr);
        call("pointer to " + std::to_string(x) + "," + std::to_string(y));
    }

    void displayCheck() {
        if (in_.flag()) {
            // A pointer move pans the views, and the overlay is placed again.
            const PDEV* pdev = m_.pdev();
            movePointer(LONG(in_.range(0, pdev->cxVisible - 1)), LONG(in_.range(0, pdev->cyVisible - 1)));
            return;
        }
        machine::Machine::Activate active(m_);
        // Half of the checks have a display event waiting and half have none, so the driver's
        // synchronize entry is tried both ways.
        if (in_.flag()) m_.chip().raiseDisplayEvent();
        m_.entry<PFN_DrvSynchronizeSurface>(INDEX_DrvSynchronizeSurface)(m_.primarySurface(), nullptr, 0);
        book_.outsideChange();
        call("display check");
    }

    Notebook& book_;
    machine::Machine& m_;
    Input& in_;
    Result& r_;
    std::unique_ptr<ddraw::VideoPortRuntime> vp_;
    std::unique_ptr<ddraw::KernelClient> kernel_;
    // This pointer and kernelRuntime_ are kept only to be compared with the present runtime, not
    // to be called through.
    ddraw::Runtime* vpRuntime_ = nullptr;
    ddraw::Runtime* kernelRuntime_ = nullptr;
    ddraw::Runtime* seenRuntime_ = nullptr;
    size_t seenProblems_ = 0;
    // Not owned: the runtime holds the surface, so destroy() and forgetDevice() clear this before
    // it can dangle.
    Surface* shown_ = nullptr;
    Shown shownState_;
    uint32_t destKey_ = 0;
    // Never reset, so the surface names s0, s1 and so on stay unique in one input's call log, even
    // across mode changes.
    unsigned next_ = 0;
};

// The fuzzing entry for DirectDraw. The set of notebooks is built once and reused, so each run
// starts a notebook, plays either a free session or a generated scenario on it, and finishes it
// again before the next input.
class DdrawTarget final : public Target {
  public:
    DdrawTarget() : books_(fuzzConfigs()) {}
    const char* name() const override { return "ddraw"; }

    Result run(std::span<const uint8_t> bytes) override {
        Result r;
        Input in(bytes);
        // The first byte has two uses: its remainder picks the notebook, and divisibility by 8
        // picks the scenario path. With 5 notebooks, a first byte of 16 gives notebook 1 and a
        // scenario, and 17 gives notebook 2 and a session.
        const uint8_t head = in.u8();
        const size_t which = head % books_.size();
        Notebook& book = books_.get(which);
        const machine::MachineConfig& c = book.config();
        r.calls.push_back(describeConfig(c));
        if (head % 8 == 0) {
            scenario(book, in, r);
        } else if (book.start(r)) {
            // The session is a temporary, destroyed at the end of this statement, so nothing it
            // holds is left when book.finish() looks for leaks.
            Session(book, in, r).run();
        }
        book.finish(r);
        return r;
    }

  private:
    // Writes the steps as text first and starts the notebook only once that text has parsed. The
    // text always ends with an overlay check, so even an input without further bytes compares the
    // panel once.
    static void scenario(Notebook& book, Input& in, Result& r) {
        const machine::MachineConfig& c = book.config();
        DdWriter w(in, long(c.width), long(c.height), c.bitsPerPixel, c.videoMemoryBytes, true);
        // The engine moves the pointer first, as it does once a device is up.
        std::string text = "move " + std::to_string(in.range(0, long(c.width) - 1)) + "," +
                           std::to_string(in.range(0, long(c.height) - 1)) + "\n";
        // Same limit as a session: at most 40 steps, fewer when the input runs out.
        for (int i = 0; i < 40 && !in.empty(); ++i) text += w.step();
        text += "overlay check\n";
        std::string refusal;
        if (std::optional<bench::Scenario> s = parseBounded(text, "ddraw.hlv", r, &refusal)) {
            // The notebook is started here and not in run(), because this path passes a different
            // second argument to start().
            if (book.start(r, false)) runChecked(*s, &book, r);
        } else if (r.ok()) {
            // The writer may produce only steps the parser takes, so a refusal is reported as a
            // fault of the generator, with the text that caused it, unless the result already
            // holds something else.
            r.findings.push_back({"generator", "the steps did not parse: " + refusal + "\n" + text});
        }
    }

    NotebookSet books_;
};

} // namespace

// The class is local to this source, so this function is the way to get one; the caller owns the
// target.
std::unique_ptr<Target> makeDdrawTarget() {
    return std::make_unique<DdrawTarget>();
}

} // namespace hlv::fuzz
