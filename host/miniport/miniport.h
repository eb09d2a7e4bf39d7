// The video miniport model: the kernel-mode side of the driver's EngDeviceIoControl channel for
// one chip model.
//
// It answers every request the driver sends at enable, mode set, palette load and teardown:
//   QUERY_NUM_AVAIL_MODES, QUERY_AVAIL_MODES, QUERY_CURRENT_MODE, SET_CURRENT_MODE,
//   RESET_DEVICE, SET_COLOR_REGISTERS, MAP_VIDEO_MEMORY, UNMAP_VIDEO_MEMORY,
//   QUERY_PUBLIC_ACCESS_RANGES, FREE_PUBLIC_ACCESS_RANGES, SHARE_VIDEO_MEMORY,
//   UNSHARE_VIDEO_MEMORY, the chip information (0x232000), the pointer image memory (0x232004),
//   the private display-function requests 0x230C04 to 0x230C88 (every fourth code; sizes in
//   outputs.h) and the output switch acknowledge (0x230E00). Other codes answer
//   kErrorInvalidFunction.
//
// The second output (chip indexes 6 to 9 only; elsewhere the requests that switch it or set its
// mode answer kErrorInvalidFunction). The miniport keeps its state (in use, output mode, flags)
// and programs the chip from it: CR80 bits 0-2, the output mode behind CR8E/CR8F, and what the
// output scans out (the mode's size under the configured TV standard, its depth, and the pitch
// the driver gave with set output mode, or the desktop's before that).
//   0x230C54 query output state   in 12 (ignored) / out 12: in use, output mode, output flags
//   0x230C34 set output mode      12 / 12: [1] output mode code, [2] pitch / 2; the mode must be
//                                 known and available under the TV standard and the pitch > 0;
//                                 the record comes back unchanged
//   0x230C38 query output mode    - / 12: [0] low byte, [1] high byte of the output mode code
//   0x230C48 query output flags   - / 12: [0] the flag byte
//   0x230C4C set output flags     12 / 12: [1] flags (low byte kept); echoed
//   0x230C58 report output config 12 / -: stored (reportedOutputConfig())
//   0x230E00 acknowledge          4 / 4: in, the new mode's bytes per pixel (recorded); out, 1
//                                 when the miniport finishes a switch that waits for it (it
//                                 then clears CR80 bit 1 and sets bit 3), else 0
// The control utility's requests, relayed by the driver (plausible answers; settings persist):
//   0x230C04 query hardware status  out [0] 0x04, | 0x80 on CHIP_B; [1] chip index; [2] revision
//   0x230C08 query video memory     out [0] aperture bytes, [1] bytes the driver may use
//   0x230C0C query panel            out [0] width, [1] height, [2] panel size code
//   0x230C10 select outputs         in [0] bit 0: second output on (in its last mode, or a
//                                   640x480 monitor mode of the desktop's depth)
//   0x230C14 query outputs          out [0] active (bit 0 panel, bit 1 second), [1] attached
//   0x230C18 set panel expansion    in [0] bit 0 horizontal, bit 1 vertical (GR25)
//   0x230C1C exchange brightness    in [0] 0-15, or 0xFFFFFFFF to leave it; out [0] the level
//   0x230C20 / 0x230C24             set / query television position, [0] x, [1] y (-32 to 32)
//   0x230C28 / 0x230C2C             set / query flicker filter (0-3)
//   0x230C30 query information      in: 16-bit selector at byte 2; out [0] selector, [1] value:
//                                   1 miniport version, 2 video memory KB, 3 panel size code,
//                                   4 chip index; other selectors are refused
//   0x230C3C / 0x230C40             set / query television colour (0-255)
//   0x230C44 query attached displays out [0] bit 0 panel, bit 1 monitor, bit 2 television
//   0x230C50 set second output mode in [0] output mode code (applied at once while it is on)
//   0x230C5C / 0x230C64             set / query power state (0-3)
//   0x230C60 set hot keys, 0x230C80 set wake events   in [0] any bits
//   0x230C68 / 0x230C6C             set / query contrast (0-15)
//   0x230C70 / 0x230C74             set / query standby timeout in minutes (0-240)
//   0x230C78 / 0x230C7C             set / query lid action (0-2)
//   0x230C84 query output flags (early chips)   out [0] the flag byte
//   0x230C88 query miniport version             out [0]
// A setting out of its range is refused with kErrorInvalidParameter. Changes the miniport makes
// without the driver having asked for them (switchSecondOutput(), select outputs, set panel
// expansion, set second output mode) raise the chip's display event.
//
// Contract of every request:
//   - a buffer shorter than the request's record is refused with kErrorInsufficientBuffer (or
//     kErrorInvalidParameter for a short input) before anything is read or written; the two
//     set requests whose reply is an echo (0x230C34, 0x230C4C) also take no output at all;
//   - nothing is ever written past outBytes;
//   - *bytesReturned is the number of bytes written (0 on failure).
//
// The memory map and the GR85/GR88 presets are described in host/miniport/modes.h.
//
// Views: mapping requests hand out views (frame buffer, pointer image, the register block and the
// port alias of the access ranges, shared views); each successful request adds one reference and
// each release drops one. Whatever is still referenced at teardown is a leak (leakReport()), and
// a release of an address that has no view is recorded in faults().
//
// The public access ranges (seven, pointer-sized fields on the host):
//   0, 1, 2  VGA port ranges 0x3B0, 0x3C0, 0x3D0 (in I/O space; addressed by port number)
//   3        the register block (a view)
//   4        the port alias: alias + n is port n (a view)
//   5        the upper half of the register block (inside range 3)
//   6        the host data window (inside range 3)
//
// Colour registers go to the chip through its DAC ports (write index 0x3C8, data 0x3C9), as the
// hardware takes them, so the register trace shows them when it is on.
#pragma once

#include "ddi/hlvioctl.h"
#include "ddi/video.h"
#include "host/chip/chip.h"
#include "host/gre/ioctl.h"
#include "host/miniport/modes.h"
#include "host/miniport/outputs.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hlv::miniport {

// Results, with the values the platform uses.
inline constexpr DWORD kSuccess = 0;
inline constexpr DWORD kErrorInvalidFunction = 1;
inline constexpr DWORD kErrorGenFailure = 31;
inline constexpr DWORD kErrorInvalidParameter = 87;
inline constexpr DWORD kErrorInsufficientBuffer = 122;

struct MiniportConfig {
    unsigned dacBits = 6;             // palette modes: 6 or 8 bits per gun
    uint32_t driverSpecificFlags = 0; // DriverSpecificAttributeFlags of every mode
    bool skipGR86 = false;            // chip information word 2
    // ModeInformationLength: the size of one mode entry, at least sizeof(VIDEO_MODE_INFORMATION);
    // larger entries carry zero padding after the standard record.
    uint32_t modeEntryBytes = sizeof(VIDEO_MODE_INFORMATION);
};

// Deliberately broken replies, to test the driver's defences. Each applies to the mode requests
// only; the miniport still never writes past a buffer.
enum class FaultyReply {
    None,
    // QUERY_NUM_AVAIL_MODES announces 0x10000 entries of 0x10001 bytes each: the 32-bit product
    // wraps to 0x10000. QUERY_AVAIL_MODES then fills what fits and reports success.
    HugeModeCount,
    // ModeInformationLength 64, shorter than the standard record; QUERY_AVAIL_MODES writes each
    // entry cut to 64 bytes.
    ShortModeEntries,
    // QUERY_NUM_AVAIL_MODES reports no modes at all.
    NoModes,
};

// The second output as the miniport knows it (what query output state reports).
struct OutputState {
    uint32_t secondOutput = 0; // non-zero: a second output is in use
    uint32_t outputMode = 0;
    uint32_t outputFlags = 0;
};

// A switch of the second output the miniport makes on its own (a hot key, a cable).
struct OutputSwitch {
    bool on = true;
    uint32_t outputMode = 0x101;
    uint32_t outputFlags = 0x40;
    // The switch waits for the driver's acknowledgement through the miniport (CR80 bit 1).
    bool acknowledge = false;
};

// The settings the control utility's requests set and query, with their power-up values.
struct DisplaySettings {
    uint32_t brightness = 12;
    int32_t televisionX = 0, televisionY = 0;
    uint32_t flickerFilter = 1;
    uint32_t televisionColour = 128;
    uint32_t powerState = 0;
    uint32_t hotKeys = 1;
    uint32_t contrast = 8;
    uint32_t standbyMinutes = 15;
    uint32_t lidAction = 1;
    uint32_t wakeEvents = 0;
};

inline constexpr uint32_t kMiniportVersion = 0x00010200;

enum class ViewKind { FrameBuffer, PointerImage, RegisterBlock, PortAlias, Shared };
const char* viewKindName(ViewKind kind);

class Miniport final : public gre::IoctlTarget {
  public:
    // Presets GR85 (except on CHIP_B, whose driver programs it) and GR88, and loads the chip's
    // boot DAC width. The chip must outlive the miniport.
    Miniport(chip::Chip& chip, MiniportConfig config = {});

    DWORD call(DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
               DWORD* bytesReturned) override;

    // --- Configuration and modes ------------------------------------------------------------
    const MiniportConfig& config() const { return config_; }
    // Rebuilds the mode table (the current mode is forgotten).
    void reconfigure(const MiniportConfig& config);
    const MemoryMap& memoryMap() const { return map_; }
    const std::vector<VIDEO_MODE_INFORMATION>& modes() const { return modes_; }
    // Index of the first mode with these properties (bitsPerPixel 15 for the 5-5-5 modes), if any.
    std::optional<unsigned> findMode(unsigned width, unsigned height, unsigned bitsPerPixel,
                                     unsigned refreshHz = 60) const;
    // Mode index of the last successful SET_CURRENT_MODE; cleared by RESET_DEVICE.
    std::optional<unsigned> currentMode() const { return current_; }
    void setFaultyReply(FaultyReply reply) { faulty_ = reply; }
    FaultyReply faultyReply() const { return faulty_; }

    // The second output's state. Changed here directly it reaches the chip with the next set
    // output mode request (as at boot, when the output was on before the driver came); use
    // switchSecondOutput() for a change the driver is to notice on its own.
    OutputState& outputState() { return output_; }
    // The last report output configuration input, if any (three words).
    const std::optional<HLV_OUTPUT_CONFIG>& reportedOutputConfig() const { return reported_; }
    // Chip indexes 6 to 9 drive a second output.
    bool hasSecondOutput() const;
    // Switches the second output as the miniport does on its own: the state, the chip (CR80,
    // CR8E register 2, what the output scans out, its colour table copied from the panel's) and
    // the display event. False, with nothing changed, on a chip without a second output or for
    // an output mode that is unknown or not available under the TV standard.
    bool switchSecondOutput(const OutputSwitch& change);
    // Pitch the second output reads with (bytes); 0 while it follows the desktop's.
    uint32_t outputPitch() const { return outputPitch_; }
    // Whether the acknowledge finishes a switch that waits for it (default true).
    void setAcknowledgeFinishes(bool finishes) { acknowledgeFinishes_ = finishes; }
    bool acknowledgePending() const { return acknowledgePending_; }
    const DisplaySettings& settings() const { return settings_; }

    // --- Failure injection --------------------------------------------------------------------
    // The nth request of `code` from now fails once with `error` (1: the very next one).
    void failNth(DWORD code, uint64_t nth = 1, DWORD error = kErrorGenFailure);
    // Every request of `code` fails with `error` until cleared.
    void failAlways(DWORD code, DWORD error = kErrorGenFailure);
    void clearFailures(DWORD code);
    void clearFailures();
    uint64_t injectedFailures() const { return injected_; }

    // --- Saved state -----------------------------------------------------------------------------
    // The current mode, the second output, the display settings and the acknowledge; with the
    // chip's saved state, what a harness puts back between inputs on one machine. Failure rules,
    // the log, views and faults are not part of it.
    struct State {
        std::optional<unsigned> current;
        OutputState output;
        std::optional<HLV_OUTPUT_CONFIG> reported;
        uint32_t outputPitch = 0;
        bool acknowledgeFinishes = true, acknowledgePending = false;
        DisplaySettings settings;
    };
    State saveState() const {
        return {current_, output_, reported_, outputPitch_, acknowledgeFinishes_,
                acknowledgePending_, settings_};
    }
    void restoreState(const State& s) {
        current_ = s.current;
        output_ = s.output;
        reported_ = s.reported;
        outputPitch_ = s.outputPitch;
        acknowledgeFinishes_ = s.acknowledgeFinishes;
        acknowledgePending_ = s.acknowledgePending;
        settings_ = s.settings;
    }

    // --- Request log ---------------------------------------------------------------------------
    struct Request {
        DWORD code = 0;
        std::vector<uint8_t> in; // the input bytes as received (at most kLoggedInputBytes)
        DWORD inBytes = 0;
        DWORD outBytes = 0;
        DWORD result = 0;
        DWORD bytesReturned = 0;
        bool injected = false; // failed on purpose
        uint64_t sequence = 0; // 1 for the miniport's first request, counting on from there
    };
    static constexpr size_t kLoggedInputBytes = 4096;
    // The most recent requests, oldest first: at least the last kRequestHistory of them (all
    // since the last clearRequests() while there are fewer), so a long run keeps its memory flat.
    // The counts and last() cover every request since then.
    static constexpr size_t kRequestHistory = 1024;
    const std::vector<Request>& requests() const { return log_; }
    void clearRequests();
    // Requests since the last clearRequests(), in all and of `code`.
    uint64_t requestCount() const { return requestCount_; }
    size_t count(DWORD code) const;
    // The most recent request of `code` since the last clearRequests(), or nullptr.
    const Request* last(DWORD code) const;
    // The newest request's sequence (0 before the first).
    uint64_t sequence() const { return sequence_; }

    // --- Views and teardown --------------------------------------------------------------------
    struct View {
        ViewKind kind;
        const void* address;
        size_t bytes;
        unsigned references;
    };
    std::vector<View> liveViews() const;
    unsigned references(ViewKind kind) const;
    // One line per view still referenced; empty when everything was released.
    std::vector<std::string> leakReport() const;
    // Misuse seen by the miniport (release of an address it never handed out, ...).
    const std::vector<std::string>& faults() const { return faults_; }
    void clearFaults() { faults_.clear(); }

    // Where the pointer image is, as every chip family finds it.
    uint8_t* pointerImage() const { return chip_.vramBase() + map_.pointerOffset; }

  private:
    struct Rule {
        uint64_t countdown = 0; // fires when it reaches 1; 0 with `always`
        bool always = false;
        DWORD error = kErrorGenFailure;
    };
    struct ViewKey {
        ViewKind kind;
        const void* address;
        auto operator<=>(const ViewKey&) const = default;
    };

    DWORD dispatch(DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
                   DWORD* bytesReturned);
    bool injectFailure(DWORD code, DWORD* error);

    DWORD queryNumModes(void* out, DWORD outBytes, DWORD* returned);
    DWORD queryModes(void* out, DWORD outBytes, DWORD* returned);
    DWORD queryCurrentMode(void* out, DWORD outBytes, DWORD* returned);
    DWORD setCurrentMode(const void* in, DWORD inBytes);
    DWORD resetDevice();
    DWORD setColorRegisters(const void* in, DWORD inBytes);
    DWORD mapVideoMemory(const void* in, DWORD inBytes, void* out, DWORD outBytes, DWORD* returned);
    DWORD unmapVideoMemory(const void* in, DWORD inBytes);
    DWORD queryAccessRanges(void* out, DWORD outBytes, DWORD* returned);
    DWORD freeAccessRanges(const void* in, DWORD inBytes);
    DWORD shareVideoMemory(const void* in, DWORD inBytes, void* out, DWORD outBytes,
                           DWORD* returned);
    DWORD unshareVideoMemory(const void* in, DWORD inBytes);
    void setDepthCode(unsigned bits);
    DWORD chipInfo(void* out, DWORD outBytes, DWORD* returned);
    DWORD pointerMemory(void* out, DWORD outBytes, DWORD* returned);
    DWORD privateRequest(const PrivateRequestInfo& request, const void* in, DWORD inBytes,
                         void* out, DWORD outBytes, DWORD* returned);
    DWORD displayFunction(uint32_t code, const uint32_t* in, uint32_t* out);
    DWORD setOutputMode(const uint32_t* in);
    DWORD selectOutputs(bool on);
    DWORD setSecondOutputMode(uint32_t code);
    DWORD acknowledge(uint32_t bytesPerPixel, uint32_t* out);
    // The chip's second output from the state: mode, size and pitch; on or off as the state says.
    void programSecondOutput();
    const OutputModeInfo* availableOutputMode(uint32_t code) const;

    void presetRegisters();
    void addView(ViewKind kind, const void* address, size_t bytes);
    bool releaseView(ViewKind kind, const void* address);
    void fault(std::string message);
    void logRequest(Request&& record);

    chip::Chip& chip_;
    MiniportConfig config_;
    MemoryMap map_;
    std::vector<VIDEO_MODE_INFORMATION> modes_;
    std::optional<unsigned> current_;
    FaultyReply faulty_ = FaultyReply::None;
    OutputState output_;
    std::optional<HLV_OUTPUT_CONFIG> reported_;
    uint32_t outputPitch_ = 0;
    bool acknowledgeFinishes_ = true;
    bool acknowledgePending_ = false;
    DisplaySettings settings_;

    std::map<DWORD, Rule> rules_;
    uint64_t injected_ = 0;
    std::vector<Request> log_;
    struct CodeLog {
        size_t count = 0;
        Request last;
    };
    std::map<DWORD, CodeLog> byCode_; // since the last clearRequests()
    uint64_t requestCount_ = 0, sequence_ = 0;

    struct ViewRecord {
        size_t bytes = 0;
        unsigned references = 0;
    };
    std::map<ViewKey, ViewRecord> views_;
    std::vector<std::string> faults_;
};

} // namespace hlv::miniport
