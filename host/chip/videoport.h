// The chip's video port: a capture engine that writes the fields of an external digital video
// source into video memory, and the synthetic source that feeds it on the bench.
//
// Registers (sequencer SR08-SR1F, extended: behind the GR09 unlock like every SR above 0x04):
//   SR08  bit 0 capture on; bit 1 RGB input (else YUY2; the port stores the words as they come,
//         it does not convert); bits 5-7 field mode: 001 progressive (every field), 011
//         interlaced (every field), 101 interlaced skipping even fields, 111 skipping odd ones.
//         Capture on with bit 5 clear is not a mode: a model fault, nothing captured.
//   SR09  written: bit 0 horizontal prescale on; bits 1-2 autoflip (stored; the flips are the
//         driver's, through the start address); bit 4 sync polarity; bits 5-7 connection type
//         (011 type 0, 111 type 1, 000 type 2, 100 type 3; others match no source). Read: bits
//         0-5 as written; bits 6-7 are status, read only: both set while the source drives its
//         syncs active low. So writing back what was read never changes the connection type.
//   SR0A  bits 0-2 horizontal, bits 4-6 vertical prescale value bits 8-10.
//   SR0B  stored.
//   SR0C-SR0E  capture start address in 2-byte units (24 bits).
//   SR0F  bit 0: the port the capture belongs to (stored).
//   SR14-SR16  vertical window: first line bits 0-7, end line bits 0-7, (end bits 8-11 << 4) |
//         first bits 8-11. The end is exclusive. SR17-SR19: the horizontal window, alike.
//   SR1A, SR1B  capture pitch in 2-byte units.
//   SR1C, SR1D  horizontal, vertical prescale value bits 0-7.
//   SR1E  status, read only (writes are dropped): bit 0 the start address last written has been
//         taken up by a field (clear from a write of SR0C-SR0E to the next field start; never
//         set without a locked signal); bit 1 odd field (interlaced source); bit 3 signal
//         present; bit 6 the source's vertical sync.
//   SR1F  stored.
//   Block +0x2004 (one byte, read only): the source's line counter within the field, bits 0-7.
//
// Timing: field n of the source spans [n T, (n + 1) T) of the virtual clock (T from the field
// rate, a multiple of the read step); each field has `height` picture lines, then
// `blankLines` of vertical blanking whose first three are the vertical sync. The port takes up
// its registers at every field start: what is programmed during a field applies from the next.
// A field taken up with the capture on is written to memory when its picture ends. The port
// locks only to a present signal whose connection type is the one SR09 names; without a lock
// nothing is taken up or captured.
//
// Capture of one field, with the registers taken up at its start: the window [x0, x1) x [y0,
// y1), clipped to the source; prescale value p (0-2047, horizontal only with SR09 bit 0) makes
// k = 2048 - p and an output of ceil(in * k / 2048) pixels (lines), so the size a value was
// computed from (p = 2048 - out * 2048 / in) comes back; output pixel i takes input pixel
// x0 + i * 2048 / k (line y0 + j * 2048 / k). 2 bytes per pixel, output line j at start * 2 + j *
// pitch * 2. YUY2 keeps its pairs: output pixels 2m and 2m + 1 take their luma from their own
// input pixels and U (V) from the input pair holding the input of pixel 2m. An empty window or
// a capture that would leave video memory is a model fault and the field is dropped, never
// clipped to memory.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <memory>
#include <vector>

#include "host/platform/clock.h"

namespace hlv::chip {

class Chip;

enum class VideoFormat : uint8_t { Yuy2, Rgb565 };

// The synthetic source: a moving test pattern (colour bars sliding left, a luma ramp, a box
// moving diagonally), computed per field.
struct VideoSource {
    unsigned width = 720;   // pixels per line
    unsigned height = 240;  // picture lines per field
    bool interlaced = true; // fields alternate even (n even) and odd; progressive: all even
    uint32_t fieldRateMilliHz = 59940;
    unsigned blankLines = 22;   // vertical blanking lines after each field's picture
    bool syncActiveLow = false; // reported in SR09 bits 6-7
    unsigned connection = 0;    // connection type it drives, 0-3 (see SR09)
    VideoFormat format = VideoFormat::Yuy2;
    bool signal = true;
};

// The 2 bytes the source sends for pixel x of picture line `line` of field n (little-endian:
// low byte first). YUY2: luma in the low byte, U (even x) or V (odd x) of the pixel's pair in
// the high byte. RGB: 5-6-5.
uint16_t sourceWord(const VideoSource& source, uint64_t field, unsigned line, unsigned x);

namespace reg {
inline constexpr uint8_t kSrVideoFirst = 0x08;
inline constexpr uint8_t kSrVideoLast = 0x1F;
inline constexpr uint8_t kSrVideoControl = 0x08;
inline constexpr uint8_t kSrVideoFormat = 0x09;
inline constexpr uint8_t kSrVideoStatus = 0x1E;
} // namespace reg

// The capture registers, decoded.
struct VideoPortRegisters {
    bool on = false;
    bool rgb = false;
    uint8_t mode = 0; // SR08 bits 5-7
    bool hPrescaleOn = false;
    unsigned autoflip = 0;                 // SR09 bits 1-2
    bool polarity = false;                 // SR09 bit 4
    int connection = -1;                   // 0-3, -1: no type
    unsigned hPrescale = 0, vPrescale = 0; // 11 bits each
    uint32_t start = 0;                    // bytes
    unsigned x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    uint32_t pitch = 0; // bytes
    unsigned port = 0;  // SR0F bit 0
};

struct CaptureRecord {
    uint64_t field = 0;
    bool odd = false;
    uint32_t start = 0; // bytes
    uint32_t pitch = 0; // bytes
    unsigned width = 0, height = 0;
};

class VideoPort {
  public:
    explicit VideoPort(Chip& chip);

    // --- Model side ---------------------------------------------------------------------------
    // Brings the capture up to the clock's time first, so a change applies from now on.
    void setSource(const VideoSource& source);
    const VideoSource& source() const { return source_; }
    void setSignal(bool present);

    // Captures every field whose picture has ended by now. Driver-side accesses do this
    // themselves; the model side calls it before looking at video memory.
    void sync();

    uint64_t fieldPeriodTicks() const { return fieldPeriod_; }
    uint64_t fieldAt(uint64_t time) const { return time / fieldPeriod_; }
    uint64_t fieldStart(uint64_t field) const { return field * fieldPeriod_; }
    // Virtual time at which field n's picture has ended (and it is written, when captured).
    uint64_t fieldEnd(uint64_t field) const { return field * fieldPeriod_ + activeTicks(); }
    unsigned linesPerField() const { return source_.height + source_.blankLines; }
    unsigned lineAt(uint64_t time) const;

    VideoPortRegisters registers() const { return decode(regs_); }
    VideoPortRegisters takenUp() const { return decode(latched_); }
    bool locked() const;
    uint64_t capturedFields() const { return captured_; }
    // The last captures written (oldest first, at most 64).
    const std::vector<CaptureRecord>& captures() const { return log_; }

    // Everything but the chip and clock it belongs to, for the chip's saved state: a clock put
    // back to an earlier time must find the capture as it was then, or it waits for the time it
    // had reached before capturing again.
    struct Saved;
    std::shared_ptr<const Saved> save() const;
    void restore(const Saved& s);

    // --- Register access, for the chip ---------------------------------------------------------
    static bool owns(uint8_t srIndex) {
        return srIndex >= reg::kSrVideoFirst && srIndex <= reg::kSrVideoLast;
    }
    uint8_t read(uint8_t srIndex);
    void write(uint8_t srIndex, uint8_t value);
    // What is stored (model side: no status, no side effects).
    uint8_t stored(uint8_t srIndex) const { return regs_[srIndex - reg::kSrVideoFirst]; }
    void setStored(uint8_t srIndex, uint8_t value);
    uint8_t lineCounter();
    uint8_t status() const;

  private:
    using Registers = std::array<uint8_t, reg::kSrVideoLast - reg::kSrVideoFirst + 1>;
    static VideoPortRegisters decode(const Registers& r);
    uint64_t activeTicks() const;
    void recomputeTiming();
    bool lockedTo(const Registers& r) const;
    bool fieldWanted(const VideoPortRegisters& r, uint64_t field) const;
    void capture(uint64_t field, const Registers& r);

    Chip& chip_;
    platform::Clock& clock_;
    VideoSource source_{};
    uint64_t fieldPeriod_ = 0;
    Registers regs_{};
    Registers latched_{};
    bool startPending_ = false;
    uint64_t syncedTo_ = 0;
    uint64_t captured_ = 0;
    std::vector<CaptureRecord> log_;
};

} // namespace hlv::chip
