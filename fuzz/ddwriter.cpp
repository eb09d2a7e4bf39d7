#include "fuzz/ddwriter.h"

#include <algorithm>

namespace hlv::fuzz {

namespace {
const char* const kKeys[] = {"magenta", "black", "#102030", "lime", "navy"};
}

DdWriter::DdWriter(Input& in, long width, long height, unsigned bpp, size_t memoryBytes,
                   bool hostile)
    : in_(in), w_(width), h_(height), maxW_(width), maxH_(height), bpp_(bpp), memory_(memoryBytes), hostile_(hostile) {}

void DdWriter::changed(long width, long height, unsigned bpp) {
    w_ = std::min(w_, width);
    h_ = std::min(h_, height);
    maxW_ = std::max(maxW_, width);
    maxH_ = std::max(maxH_, height);
    // Overlay and capture steps stay with the first device: after a mode change with the second
    // output switched outside the driver, what that output shows (its own mode, perhaps another
    // depth) is more than this writer keeps track of, and its overlay checks would differ.
    overlays_ = false;
    bpp_ = std::max(bpp_, bpp);
}

std::string DdWriter::beforeChange() {
    std::string out;
    // Video memory is not kept over a switch: the overlay would show what its surface lost.
    if (!shown_.empty()) out += "overlay hide " + shown_ + "\n";
    for (const Made& m : made_)
        if (m.primary) out += "dd destroy " + m.name + "\n";
    // The bench's capture bookkeeping follows one port; it goes with the device.
    if (port_) out += "videoport destroy\n";
    made_.clear();
    shown_.clear();
    if (outputSeen_) outputForeign_ = false;
    keySet_ = false;
    exclusive_ = false;
    running_ = port_ = false;
    return out;
}

// Inside a surface of cx x cy, not empty.
std::string DdWriter::rectIn(long cx, long cy) {
    const long l = long(in_.range(0, cx - 1)), t = long(in_.range(0, cy - 1));
    const long r = long(in_.range(l + 1, cx)), b = long(in_.range(t + 1, cy));
    return num(l) + "," + num(t) + "," + num(r) + "," + num(b);
}

// Anywhere near or across a surface of cx x cy, and now and then far off or huge.
std::string DdWriter::rectAny(long cx, long cy) {
    if (in_.u8() % 8 == 0) {
        const long l = long(in_.range(-70000, 70000)), t = long(in_.range(-70000, 70000));
        return num(l) + "," + num(t) + "," + num(l + long(in_.range(0, 140000))) + "," +
               num(t + long(in_.range(0, 140000)));
    }
    const long l = long(in_.range(-cx / 2 - 8, cx + 8)), t = long(in_.range(-cy / 2 - 8, cy + 8));
    return num(l) + "," + num(t) + "," + num(l + long(in_.range(0, cx + 16))) + "," +
           num(t + long(in_.range(0, cy + 16)));
}

const DdWriter::Made* DdWriter::pick(bool overlays) {
    std::vector<const Made*> pool;
    for (const Made& m : made_)
        if (m.overlay == overlays) pool.push_back(&m);
    return pool.empty() ? nullptr : pool[in_.pick(pool.size())];
}

std::string DdWriter::surface() {
    const unsigned back = unsigned(in_.range(1, hostile_ ? 3 : 2));
    const bool primary = in_.u8() % 3 == 0;
    if (primary) {
        for (const Made& m : made_)
            if (m.primary) return {};
        // The chain must fit beside the screen, at the largest size and depth it may have.
        const size_t screen = size_t(maxW_) * size_t(maxH_) * ((bpp_ + 7) / 8);
        if (!hostile_ && screen * (back + 2) > memory_) return {};
        Made m{"p" + num(next_++), w_, h_, back + 1, false, true, false};
        made_.push_back(m);
        return "dd surface " + m.name + " primary back " + num(back) + "\n";
    }
    Made m{"o" + num(next_++), long(in_.range(1, 160)), long(in_.range(1, 120)), back + 1, false,
           false, false};
    made_.push_back(m);
    return "dd surface " + m.name + " offscreen " + num(m.cx) + "x" + num(m.cy) + " back " +
           num(back) + "\n";
}

std::string DdWriter::overlayCreate() {
    Made m{"v" + num(next_++), long(in_.range(1, 160)) * 2, long(in_.range(1, 240)), 1, true,
           false, in_.u8() % 4 != 0};
    m.buffers += unsigned(in_.range(0, 2));
    made_.push_back(m);
    std::string s = "overlay create " + m.name + " " + num(m.cx) + "x" + num(m.cy) +
                    (m.yuy2 ? " yuy2" : " 565");
    if (m.buffers > 1) s += " back " + num(m.buffers - 1);
    return s + "\n";
}

std::string DdWriter::overlayShow() {
    const Made* o = pick(true);
    if (o == nullptr) return {};
    std::string src, dst;
    long dw = 0, dh = 0;
    if (hostile_ && in_.flag()) {
        src = rectAny(o->cx, o->cy);
        dst = rectAny(w_, h_);
    } else {
        // A source of at least 2 x 1 and a window on the screen the scaler can reach: at most
        // 8:1 smaller, any larger.
        long sl = long(in_.range(0, o->cx - 2)), st = long(in_.range(0, o->cy - 1));
        long sw = long(in_.range(2, o->cx - sl)), sh = long(in_.range(1, o->cy - st));
        src = num(sl) + "," + num(st) + "," + num(sl + sw) + "," + num(st + sh);
        dw = std::min(w_, std::max((sw + 7) / 8, long(in_.range(1, w_))));
        dh = std::min(h_, std::max((sh + 7) / 8, long(in_.range(1, h_))));
        const long dl = long(in_.range(0, w_ - dw)), dt = long(in_.range(0, h_ - dh));
        dst = num(dl) + "," + num(dt) + "," + num(dl + dw) + "," + num(dt + dh);
    }
    std::string s;
    // One overlay is shown at a time.
    if (!hostile_ && !shown_.empty() && shown_ != o->name) s += "overlay hide " + shown_ + "\n";
    std::string key;
    switch (in_.u8() % 3) {
    case 0: break;
    case 1:
        if (!keySet_) {
            s += std::string("overlay key ") + kKeys[in_.pick(std::size(kKeys))] + "\n";
            keySet_ = true;
        }
        key = " key";
        break;
    default: key = std::string(" key ") + kKeys[in_.pick(std::size(kKeys))]; break;
    }
    s += "overlay show " + o->name + " " + src + " " + dst + key + "\n";
    shown_ = o->name;
    shownW_ = dw;
    shownH_ = dh;
    return s;
}

std::string DdWriter::blit() {
    const Made* d = pick(false);
    if (d == nullptr) return {};
    const std::string dname = d->buffers > 1 && in_.flag() ? d->name + ".1" : d->name;
    switch (in_.u8() % 4) {
    case 0: return "dd fill " + dname + " " + rectIn(d->cx, d->cy) + " " + num(in_.u32()) + "\n";
    case 1:
        return "dd write " + dname + " " + rectIn(d->cx, d->cy) +
               (in_.flag() ? " noise " + num(in_.u16()) : " " + num(in_.u32())) + "\n";
    default: {
        // A copy or a keyed copy from a surface of the same format, the rectangle inside both.
        std::vector<const Made*> pool;
        for (const Made& m : made_)
            if (!m.overlay) pool.push_back(&m);
        const Made* s = pool[in_.pick(pool.size())];
        const std::string sname = s->buffers > 1 && in_.flag() ? s->name + ".1" : s->name;
        const long cx = std::min(d->cx, s->cx), cy = std::min(d->cy, s->cy);
        const long w = long(in_.range(1, cx)), h = long(in_.range(1, cy));
        const long dl = long(in_.range(0, d->cx - w)), dt = long(in_.range(0, d->cy - h));
        const bool keyed = in_.flag();
        std::string line = (keyed ? "dd key " : "dd copy ") + dname + " " + num(dl) + "," +
                           num(dt) + "," + num(dl + w) + "," + num(dt + h) + " from " + sname +
                           " " + num(in_.range(0, s->cx - w)) + "," + num(in_.range(0, s->cy - h));
        if (keyed) line += " key " + num(in_.u8() % 4 == 0 ? 0 : in_.u32());
        return line + "\n";
    }
    }
}

std::string DdWriter::videoPort() {
    switch (in_.u8() % 5) {
    case 0: {
        if (running_ && !hostile_) return {};
        // A port is described by its source: a new source gets a new port.
        std::string s = port_ && !hostile_ ? "videoport destroy\n" : "";
        if (!hostile_) port_ = false;
        srcW_ = long(in_.range(1, 180)) * 2;
        srcH_ = long(in_.range(1, 240));
        sourceSet_ = true;
        return s + "videoport source " + num(srcW_) + "x" + num(srcH_) +
               (in_.flag() ? " interlaced" : " progressive") + (in_.u8() % 8 == 0 ? " nosignal" : "") +
               "\n";
    }
    case 1: case 2: {
        if (!sourceSet_) return {};
        // A move keeps the surface the capture runs into.
        const Made* o = nullptr;
        if (running_) {
            for (const Made& m : made_)
                if (m.name == target_) o = &m;
        } else {
            o = pick(true);
        }
        // The bench's capture reference follows one buffer: no chains, no flips or new bars of
        // the target (autoflip and chains are the ddraw target's direct calls).
        if (o == nullptr || !o->yuy2 || o->buffers > 1) return {};
        // The crop inside the field, shrunk (or not) into the surface at an origin that keeps it
        // inside.
        const long cl = long(in_.range(0, srcW_ / 2 - 1)) * 2, ct = long(in_.range(0, srcH_ - 1));
        const long cw = long(in_.range(1, (srcW_ - cl) / 2)) * 2, ch = long(in_.range(1, srcH_ - ct));
        long pw = std::min(cw, o->cx), ph = std::min(ch, o->cy);
        if (in_.flag()) {
            pw = std::max(2L, long(in_.range(1, pw / 2)) * 2);
            ph = long(in_.range(1, ph));
        }
        pw = std::min(pw, o->cx - o->cx % 2);
        long ox = long(in_.range(0, (o->cx - pw) / 2)) * 2, oy = long(in_.range(0, o->cy - ph));
        if (hostile_ && in_.u8() % 4 == 0) {
            pw = long(in_.range(1, 1000)) * 2;
            ph = long(in_.range(1, 1000));
            ox = long(in_.range(0, 800));
            oy = long(in_.range(0, 800));
        }
        if (pw < 1 || ph < 1) return {};
        std::string s = running_ ? "videoport move" : "videoport start " + o->name;
        s += " crop " + num(cl) + "," + num(ct) + "," + num(cl + cw) + "," + num(ct + ch) +
             " prescale " + num(pw) + "x" + num(ph) + " origin " + num(ox) + "," + num(oy) + "\n";
        if (!running_) {
            // The capture is seen where the overlay shows its surface.
            if (shown_ != o->name) {
                if (!shown_.empty()) s += "overlay hide " + shown_ + "\n";
                s += "overlay show " + o->name + " 0,0," + num(o->cx) + "," + num(o->cy) + " 0,0," +
                     num(std::min(w_, o->cx)) + "," + num(std::min(h_, o->cy)) + "\n";
                shown_ = o->name;
                shownW_ = std::min(w_, o->cx);
                shownH_ = std::min(h_, o->cy);
            }
            target_ = o->name;
        }
        running_ = port_ = true;
        return s;
    }
    case 3:
        if (!running_) return {};
        return "videoport fields " + num(in_.range(1, hostile_ ? 40 : 6)) + "\n" + check();
    default:
        if (!port_) return {};
        running_ = false;
        if (in_.flag()) {
            port_ = false;
            return "videoport destroy\n";
        }
        return "videoport stop\n";
    }
}

std::string DdWriter::destroyOne() {
    if (made_.empty()) return {};
    const size_t i = in_.pick(made_.size());
    const Made m = made_[i];
    if (running_ && m.name == target_) {
        if (!hostile_) return {};
        running_ = false;
    }
    made_.erase(made_.begin() + ptrdiff_t(i));
    std::string out;
    // The runtime hides the overlay when a primary goes, which the bench's overlay steps do not
    // follow: the application hides it first.
    if (m.primary && !shown_.empty()) {
        out = "overlay hide " + shown_ + "\n";
        shown_.clear();
    }
    if (shown_ == m.name) shown_.clear();
    return out + (m.overlay ? "overlay destroy " : "dd destroy ") + m.name + "\n";
}

std::string DdWriter::check() const {
    // At 24 bpp the driver drives no second output: what one shows is not the desktop's.
    if (outputForeign_ || (secondOn_ && bpp_ >= 24)) return {};
    // The outputs take a new start address at the next retrace: the check waits for it.
    // The bench takes what a running capture wrote into its reference at its own steps.
    return std::string(secondOn_ ? "pointer off\n" : "") + "dd vblank begin\n" +
           (running_ ? "videoport fields 1\n" : "") + "overlay check\n";
}

std::string DdWriter::step() {
    // Between drawing steps, one time in three (two in three while overlays are written).
    if (!hostile_ && in_.u8() % 3 == (overlays_ ? 0 : in_.u8() % 2 + 1)) return {};
    size_t overlays = 0;
    for (const Made& m : made_) overlays += m.overlay;
    // Half of them for the overlay and the video port while those are written.
    static constexpr uint8_t kOverlaySteps[] = {2, 3, 3, 4, 5, 6, 13, 14, 14};
    uint8_t what = in_.u8() % 16;
    if (overlays_ && in_.flag()) what = overlays == 0 ? 2 : kOverlaySteps[in_.pick(std::size(kOverlaySteps))];
    if (!overlays_ && (what == 2 || (what >= 3 && what <= 6) || what == 13 || what == 14))
        return {};
    switch (what) {
    case 0:
    case 1: return made_.size() - overlays < 3 ? surface() : destroyOne();
    case 2: return overlays < 2 ? overlayCreate() : destroyOne();
    case 3: return overlayShow();
    case 4: {
        if (shown_.empty()) return {};
        if (hostile_ && in_.flag())
            return "overlay move " + shown_ + " " + num(in_.range(-2000, 2000)) + "," +
                   num(in_.range(-2000, 2000)) + "\n";
        return "overlay move " + shown_ + " " + num(in_.range(0, w_ - shownW_)) + "," +
               num(in_.range(0, h_ - shownH_)) + "\n";
    }
    case 5: {
        const Made* o = pick(true);
        if (o == nullptr || (port_ && o->name == target_)) return {};
        if (in_.flag()) return "overlay bars " + o->name + " " + num(in_.u16()) + "\n";
        if (o->buffers > 1) return "overlay flip " + o->name + "\n";
        if (shown_ != o->name) return {};
        shown_.clear();
        return "overlay hide " + o->name + "\n";
    }
    case 6: return check();
    case 7:
    case 8:
    case 9: return blit();
    case 10: {
        const Made* d = pick(false);
        if (d == nullptr) return {};
        return "dd flip " + d->name + (in_.flag() ? " nowait" : "") + "\n";
    }
    case 11: {
        static const char* const kWhat[] = {"dd vblank begin", "dd vblank end", "dd vblank test",
                                            "dd scanline"};
        return std::string(kWhat[in_.pick(4)]) + "\n";
    }
    case 12:
        exclusive_ = !exclusive_;
        return std::string("dd exclusive ") + (exclusive_ ? "on" : "off") + "\n";
    case 13:
    case 14: return videoPort();
    default: return destroyOne();
    }
}

} // namespace hlv::fuzz
