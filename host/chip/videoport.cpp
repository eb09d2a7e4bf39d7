/*
 * Simulates a video signal made of a moving test pattern and its capture into video memory.
 * Nothing runs in the background: sync() works out from the clock which fields have ended since
 * the last call and captures what would still be visible. Register accesses and source changes
 * call it first, so the registers are constant over each stretch it handles. regs_ holds the
 * values programmed now, latched_ those that the field in progress took up at its start. capture()
 * decodes such a set, scales the window down and stores it.
 */
#include "host/chip/videoport.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/chip/chip.h"

namespace hlv::chip {

namespace {

struct Colour {
    uint8_t r, g, b;
    uint8_t y, u, v; // the same colour in studio-range BT.601
};

// 75 % colour bars.
constexpr Colour kBars[8] = {
    {191, 191, 191, 180, 128, 128}, {191, 191, 0, 162, 44, 142}, {0, 191, 191, 131, 156, 44},
    {0, 191, 0, 112, 72, 58},       {191, 0, 191, 84, 184, 198}, {191, 0, 0, 65, 100, 212},
    {0, 0, 191, 35, 212, 114},      {0, 0, 0, 16, 128, 128},
};

constexpr uint8_t kStatusFlipped = 0x01, kStatusOdd = 0x02, kStatusSignal = 0x08,
                  kStatusVsync = 0x40;
constexpr unsigned kVsyncLines = 3;

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The pattern's colour at pixel x of frame line fy (in frame lines: an interlaced field holds
// every other one) of field n.
Colour patternColour(const VideoSource& s, uint64_t field, unsigned frameLine, unsigned x) {
    // Width must not be zero, since the positions below are taken modulo it; setSource raises a
    // zero size to 1.
    const unsigned frameHeight = s.interlaced ? 2 * s.height : s.height;
    // Moves the bars 4 pixels to the left with each field.
    const uint64_t shift = field * 4;
    // A box moving diagonally, bouncing off nothing: it wraps.
    const unsigned box = std::max(8u, s.height / 6);
    const unsigned bx = static_cast<unsigned>((field * 6) % std::max(1u, s.width));
    const unsigned by = static_cast<unsigned>((field * 3) % std::max(1u, frameHeight));
    // Adding the size before subtracting keeps the unsigned difference from wrapping. At width 720
    // with bx 700, pixel 10 gives (10 + 720 - 700) % 720 = 30, so the box continues at the left
    // edge.
    const bool inBox = ((x + s.width - bx) % s.width) < box &&
                       ((frameLine + frameHeight - by) % frameHeight) < 2 * box;
    if (inBox) return Colour{255, 255, 255, 235, 128, 128};
    // The bottom quarter holds the ramp: luma runs from 16 at the first pixel to 235 at the last,
    // and grey from 0 to 255.
    if (frameLine >= frameHeight * 3 / 4) {
        // Luma ramp across the line.
        const auto l = static_cast<uint8_t>(16 + x * 219 / std::max(1u, s.width - 1));
        const auto g = static_cast<uint8_t>((l - 16) * 255 / 219);
        return Colour{g, g, g, l, 128, 128};
    }
    // The remainder is below the width, so the bar index stays within 0 to 7.
    const unsigned bar = static_cast<unsigned>(((x + shift) % s.width) * 8 / s.width);
    return kBars[bar];
}

} // namespace

uint16_t sourceWord(const VideoSource& s, uint64_t field, unsigned line, unsigned x) {
    const bool odd = s.interlaced && (field & 1) != 0;
    const unsigned frameLine = s.interlaced ? 2 * line + (odd ? 1 : 0) : line;
    if (s.format == VideoFormat::Rgb565) {
        const Colour c = patternColour(s, field, frameLine, x);
        return static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
    }
    const Colour c = patternColour(s, field, frameLine, x);
    // The pair's chroma comes from its first pixel.
    const Colour pair = patternColour(s, field, frameLine, x & ~1u);
    const uint8_t chroma = (x & 1) == 0 ? pair.u : pair.v;
    return static_cast<uint16_t>(c.y | (chroma << 8));
}

VideoPort::VideoPort(Chip& chip) : chip_(chip), clock_(chip.clock()) {
    recomputeTiming();
    // Fields that ended before the port existed are not captured.
    syncedTo_ = clock_.now();
}

void VideoPort::recomputeTiming() {
    constexpr uint64_t step = platform::Clock::kReadTicks;
    const uint64_t rate = std::max<uint32_t>(source_.fieldRateMilliHz, 1);
    // The rate is in thousandths of a hertz, hence the factor 1000; the lower limit of 1 above
    // avoids dividing by zero.
    const uint64_t ticks = platform::Clock::kFrequency * 1000 / rate;
    // Rounds to the nearest multiple of step: with a step of 10, 166 ticks become 170. The minimum
    // of four steps also keeps the period, a divisor elsewhere, from being zero.
    fieldPeriod_ = std::max<uint64_t>(step * 4, (ticks + step / 2) / step * step);
}

// The picture lines come first in a field, so this is also the delay from a field's start to the
// moment its capture is complete.
uint64_t VideoPort::activeTicks() const {
    return fieldPeriod_ * source_.height / std::max(1u, linesPerField());
}

unsigned VideoPort::lineAt(uint64_t time) const {
    const uint64_t phase = time % fieldPeriod_;
    return static_cast<unsigned>(phase * linesPerField() / fieldPeriod_);
}

// Everything the port changes as it runs. New state must be added here, in save() and in
// restore(). Video memory and the clock are not included: if the clock is behind the restored
// syncedTo_, sync() does nothing until it has passed that time.
struct VideoPort::Saved {
    VideoSource source;
    uint64_t fieldPeriod;
    Registers regs, latched;
    bool startPending;
    uint64_t syncedTo, captured;
    std::vector<CaptureRecord> log;
};

std::shared_ptr<const VideoPort::Saved> VideoPort::save() const {
    return std::make_shared<const Saved>(Saved{source_, fieldPeriod_, regs_, latched_,
                                               startPending_, syncedTo_, captured_, log_});
}

void VideoPort::restore(const Saved& s) {
    source_ = s.source;
    fieldPeriod_ = s.fieldPeriod;
    regs_ = s.regs;
    latched_ = s.latched;
    startPending_ = s.startPending;
    syncedTo_ = s.syncedTo;
    captured_ = s.captured;
    log_ = s.log;
}

void VideoPort::setSource(const VideoSource& source) {
    // Fields that ended before the change must be captured with the old pattern and timing.
    sync();
    // Fields are counted from the clock's zero: a new rate renumbers them, so the field in
    // progress ends here and the next one starts at the next boundary of the new timing.
    source_ = source;
    if (source_.width == 0 || source_.height == 0) {
        chip_.fault("video source of " + std::to_string(source_.width) + "x" +
                    std::to_string(source_.height));
        source_.width = std::max(1u, source_.width);
        source_.height = std::max(1u, source_.height);
    }
    recomputeTiming();
    // Fields of the new numbering whose picture ended before this moment are not captured.
    syncedTo_ = clock_.now();
    // The field under way in the new timing started on the new signal: it takes up the present
    // registers, not a window latched for the old signal (a port stopped or reprogrammed since
    // would otherwise capture once more, with a window the new field may not hold).
    latched_ = regs_;
}

void VideoPort::setSignal(bool present) {
    VideoSource s = source_;
    s.signal = present;
    // Passing through setSource settles the past fields under the old signal state and latches the
    // registers again.
    setSource(s);
}

// Takes the register set as a parameter because sync() must ask this of both the latched and the
// present values. An unrecognised connection code decodes to -1.
bool VideoPort::lockedTo(const Registers& r) const {
    return source_.signal && decode(r).connection == static_cast<int>(source_.connection);
}

bool VideoPort::locked() const {
    return lockedTo(regs_);
}

VideoPortRegisters VideoPort::decode(const Registers& r) {
    const auto at = [&](uint8_t index) -> uint32_t { return r[index - reg::kSrVideoFirst]; };
    VideoPortRegisters d;
    d.on = (at(0x08) & 0x01) != 0;
    d.rgb = (at(0x08) & 0x02) != 0;
    d.mode = static_cast<uint8_t>(at(0x08) >> 5);
    d.hPrescaleOn = (at(0x09) & 0x01) != 0;
    d.autoflip = (at(0x09) >> 1) & 3;
    d.polarity = (at(0x09) & 0x10) != 0;
    switch (at(0x09) >> 5) {
    case 3:
        d.connection = 0;
        break;
    case 7:
        d.connection = 1;
        break;
    case 0:
        d.connection = 2;
        break;
    case 4:
        d.connection = 3;
        break;
    default:
        d.connection = -1;
        break;
    }
    // The prescales have 11 bits each, with both high parts sharing SR0A: 0x21 there adds 1 * 256
    // to the horizontal value and 2 * 256 to the vertical one.
    d.hPrescale = ((at(0x0A) & 0x07) << 8) | at(0x1C);
    d.vPrescale = (((at(0x0A) >> 4) & 0x07) << 8) | at(0x1D);
    // Start and pitch are held in 2-byte units and converted to bytes here. SR0E = 1 with the
    // lower bytes 0 is byte 0x20000.
    d.start = ((at(0x0E) << 16) | (at(0x0D) << 8) | at(0x0C)) * 2;
    // Each window edge has 12 bits, the first edge's top bits in the low nibble and the second's
    // in the high one. SR16 = 0x21 with SR14 = 0x10 and SR15 = 0 gives y0 = 0x110 and y1 = 0x200.
    d.y0 = ((at(0x16) & 0x0F) << 8) | at(0x14);
    d.y1 = ((at(0x16) & 0xF0) << 4) | at(0x15);
    d.x0 = ((at(0x19) & 0x0F) << 8) | at(0x17);
    d.x1 = ((at(0x19) & 0xF0) << 4) | at(0x18);
    d.pitch = ((at(0x1B) << 8) | at(0x1A)) * 2;
    d.port = at(0x0F) & 1;
    return d;
}

bool VideoPort::fieldWanted(const VideoPortRegisters& r, uint64_t field) const {
    // Fields of a progressive source all count as even, so mode 5 takes none of them and mode 7
    // takes all.
    const bool odd = source_.interlaced && (field & 1) != 0;
    switch (r.mode) {
    case 5: // skip even fields
        return odd;
    case 7: // skip odd fields
        return !odd;
    default:
        return true;
    }
}

void VideoPort::sync() {
    const uint64_t now = clock_.now();
    if (now <= syncedTo_) return;
    const uint64_t from = syncedTo_;
    syncedTo_ = now;
    // The time has already been marked as handled, so a stretch without signal is never captured
    // later.
    if (!source_.signal) return;
    const uint64_t T = fieldPeriod_;
    const uint64_t A = activeTicks();
    // Captures whose picture ended in (from, now]. The registers have not changed since
    // `from`: a field that started after it took up the present ones; the one in progress at
    // `from` took up latched_.
    const bool any = now >= A && (from < A || (now - A) / T > (from - A) / T);
    if (any) {
        // Field n's picture ends at n * T + A. With T 100, A 80, from 150 and now 390, first is 70
        // / 100 + 1 = 1 and last is 310 / 100 = 3. Field 1 began at 100, before from, so it uses
        // latched_; fields 2 and 3 use regs_. The from < A case avoids an unsigned wrap.
        const uint64_t first = from < A ? 0 : (from - A) / T + 1;
        const uint64_t last = (now - A) / T;
        uint64_t begin = first;
        if (fieldStart(first) <= from) {
            if (lockedTo(latched_)) capture(first, latched_);
            begin = first + 1;
        }
        // The later ones all capture alike into the same place: only the last wanted one can
        // still be seen.
        if (begin <= last && lockedTo(regs_)) {
            const VideoPortRegisters r = decode(regs_);
            for (uint64_t n = last;; --n) {
                if (fieldWanted(r, n)) {
                    capture(n, regs_);
                    break;
                }
                // Leaving on equality, not on n < begin, matters because begin can be 0 and n is
                // unsigned. Fields passed over here enter neither captured_ nor log_.
                if (n == begin) break;
            }
        }
    }
    // Field starts in (from, now] take up the registers.
    if (now / T > from / T) {
        // Must follow the captures above, which still need the old latched values.
        latched_ = regs_;
        if (lockedTo(regs_)) startPending_ = false;
    }
}

void VideoPort::capture(uint64_t field, const Registers& regs) {
    const VideoPortRegisters r = decode(regs);
    if (!r.on) return;
    // Field modes have their low bit set; apart from 5 and 7, such a mode takes every field.
    if ((r.mode & 1) == 0) {
        chip_.fault("video port: capture on with no field mode (SR08 " +
                    hex(regs[0x08 - reg::kSrVideoFirst]) + ")");
        return;
    }
    // sync() filters only the later fields, so the one captured with latched_ is checked here.
    if (!fieldWanted(r, field)) return;
    // The far edges are exclusive and are cut to the size of the source field.
    const unsigned x1 = std::min(r.x1, source_.width), y1 = std::min(r.y1, source_.height);
    if (r.x0 >= x1 || r.y0 >= y1) {
        chip_.fault("video port: empty capture window [" + std::to_string(r.x0) + ", " +
                    std::to_string(r.x1) + ") x [" + std::to_string(r.y0) + ", " +
                    std::to_string(r.y1) + ") of a " + std::to_string(source_.width) + "x" +
                    std::to_string(source_.height) + " field");
        return;
    }
    const uint64_t inW = x1 - r.x0, inH = y1 - r.y0;
    // Scales by k / 2048, rounding the size up: 720 pixels with a prescale of 1024 give 360. A
    // prescale is at most 2047, so neither factor is ever zero. The vertical one has no enable
    // bit; 0 means full size.
    const uint64_t kx = 2048 - (r.hPrescaleOn ? r.hPrescale : 0);
    const uint64_t ky = 2048 - r.vPrescale;
    const uint64_t outW = (inW * kx + 2047) / 2048, outH = (inH * ky + 2047) / 2048;
    // The last row needs only its own pixels, not a whole pitch. 360 x 120 at start 0 with pitch
    // 1440 ends at 119 * 1440 + 720 = 172080. Checking before the first write means a field is
    // stored whole or not at all.
    const uint64_t end = uint64_t{r.start} + (outH - 1) * r.pitch + outW * 2;
    std::span<uint8_t> vram = chip_.vram();
    if (end > vram.size()) {
        chip_.fault("video port: field " + std::to_string(field) + " of " + std::to_string(outW) +
                    "x" + std::to_string(outH) + " at " + hex(r.start) + ", pitch " +
                    std::to_string(r.pitch) + ", would leave video memory (" +
                    std::to_string(vram.size()) + " bytes)");
        return;
    }
    std::vector<uint16_t> line(outW);
    for (uint64_t j = 0; j < outH; ++j) {
        const auto sy = static_cast<unsigned>(r.y0 + j * 2048 / ky);
        for (uint64_t i = 0; i < outW; ++i) {
            const auto sx = static_cast<unsigned>(r.x0 + i * 2048 / kx);
            uint16_t word = sourceWord(source_, field, sy, sx);
            if (source_.format == VideoFormat::Yuy2 && (i & 1) != 0) {
                // The chroma byte of a pair follows the input of its first pixel.
                const auto sx0 = static_cast<unsigned>(r.x0 + (i - 1) * 2048 / kx);
                // Without this, U and V of one stored pair could come from different source pairs.
                // With kx 1024 and x0 0, output pixel 3 samples source pixel 6, whose word carries
                // U; its V is taken from pixel 5, the partner of pixel 4 sampled by output 2.
                const uint16_t v = sourceWord(source_, field, sy, (sx0 & ~1u) + 1);
                word = static_cast<uint16_t>((word & 0xFF) | (v & 0xFF00));
            } else if (source_.format == VideoFormat::Yuy2) {
                const uint16_t u = sourceWord(source_, field, sy, sx & ~1u);
                word = static_cast<uint16_t>((word & 0xFF) | (u & 0xFF00));
            }
            line[i] = word;
        }
        // Bytes are stored low first whatever the host's byte order.
        uint8_t* row = vram.data() + r.start + j * r.pitch;
        for (uint64_t i = 0; i < outW; ++i) {
            row[2 * i] = static_cast<uint8_t>(line[i]);
            row[2 * i + 1] = static_cast<uint8_t>(line[i] >> 8);
        }
    }
    ++captured_;
    log_.push_back(CaptureRecord{field, source_.interlaced && (field & 1) != 0, r.start, r.pitch,
                                 static_cast<unsigned>(outW), static_cast<unsigned>(outH)});
    // Keeps the latest 64 records; captured_ goes on counting.
    if (log_.size() > 64) log_.erase(log_.begin());
}

// Does not sync by itself, so startPending_ is current only if the caller has done so, as read()
// does.
uint8_t VideoPort::status() const {
    const uint64_t now = clock_.now();
    if (!source_.signal) return 0;
    uint8_t s = kStatusSignal;
    const uint64_t field = fieldAt(now);
    if (source_.interlaced && (field & 1) != 0) s |= kStatusOdd;
    const unsigned line = lineAt(now);
    // Vertical sync covers the three lines right after the picture: 240 to 242 for a height of
    // 240.
    if (line >= source_.height && line < source_.height + kVsyncLines) s |= kStatusVsync;
    if (!startPending_ && lockedTo(regs_)) s |= kStatusFlipped;
    return s;
}

uint8_t VideoPort::read(uint8_t srIndex) {
    sync();
    if (srIndex == reg::kSrVideoStatus) return status();
    if (srIndex == reg::kSrVideoFormat) {
        // The top two bits report the live sync polarity, not what was written: a stored 0xFF
        // reads 0x3F with no signal.
        const uint8_t polarity = source_.signal && source_.syncActiveLow ? 0xC0 : 0x00;
        return static_cast<uint8_t>((stored(srIndex) & 0x3F) | polarity);
    }
    return stored(srIndex);
}

void VideoPort::write(uint8_t srIndex, uint8_t value) {
    // Fields that ended before this write must still be captured with the old value. The new one
    // counts from the next field start.
    sync();
    if (srIndex == reg::kSrVideoStatus) return;
    regs_[srIndex - reg::kSrVideoFirst] = value;
    // Writing any of the three start address bytes marks the start as pending until a field begins
    // while the port is locked to the source.
    if (srIndex >= 0x0C && srIndex <= 0x0E) startPending_ = true;
}

// Unlike write(), this neither skips the status index nor marks a start address as pending.
void VideoPort::setStored(uint8_t srIndex, uint8_t value) {
    sync();
    regs_[srIndex - reg::kSrVideoFirst] = value;
}

uint8_t VideoPort::lineCounter() {
    sync();
    if (!source_.signal) return 0;
    return static_cast<uint8_t>(lineAt(clock_.now()));
}

} // namespace hlv::chip
