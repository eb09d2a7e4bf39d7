/*
 * Answers the video requests a display driver sends and carries them out on a chip model. Each
 * request enters through call(), which lets an armed failure take the place of the answer or
 * passes the request to dispatch(), and then logs the outcome. A handler checks the buffer sizes
 * before it reads, changes or writes anything, so a refused size leaves the chip as it was.
 * Handlers share the mode table and memory map that reconfigure() builds, the index of the current
 * mode, the counted views and the second output's state. Codes outside the public set go through
 * privateRequest(), which copies input and reply so that displayFunction() never touches the
 * caller's buffers.
 */
#include "host/miniport/miniport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace hlv::miniport {

namespace {

// Sizes the reply of queryAccessRanges() and also caps how many records freeAccessRanges() reads
// from its input.
constexpr unsigned kAccessRanges = 7;
// This and the next constant are positions in the reply of queryAccessRanges(); positions 0 to 2
// hold the port ranges.
constexpr unsigned kRangeRegisters = 3;
constexpr unsigned kRangePortAlias = 4;

// The boot display: what RESET_DEVICE goes back to.
constexpr unsigned kBootWidth = 640, kBootHeight = 480, kBootBits = 8, kBootHz = 60;

std::string hex(uint64_t value) {
    // The longest result is "0x", 16 digits and the terminator, 19 characters, so 24 are enough
    // for any 64-bit value.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Copies the bytes out instead of casting the pointer, because a caller's buffer need not be
// aligned for T. The caller must have checked that the buffer holds sizeof(T) bytes.
template <typename T> T readRecord(const void* in) {
    T value;
    std::memcpy(&value, in, sizeof(T));
    return value;
}

// Stores a fixed-size reply and reports its size. Nothing is checked here: the handler has to
// compare outBytes with sizeof(T) first.
template <typename T> void writeRecord(void* out, const T& value, DWORD* returned) {
    std::memcpy(out, &value, sizeof(T));
    *returned = sizeof(T);
}

} // namespace

const char* viewKindName(ViewKind kind) {
    switch (kind) {
    case ViewKind::FrameBuffer:
        return "frame buffer";
    case ViewKind::PointerImage:
        return "pointer image";
    case ViewKind::RegisterBlock:
        return "register block";
    case ViewKind::PortAlias:
        return "port alias";
    case ViewKind::Shared:
        return "shared view";
    }
    // Reached only by a value outside the enumeration, so leakReport() gets a usable string even
    // then.
    return "view";
}

// The DAC width is written after reconfigure() because that call may replace the requested width
// with 6. reconfigure() itself does not write it to the chip; later, setCurrentMode() and
// resetDevice() do.
Miniport::Miniport(chip::Chip& chip, MiniportConfig config) : chip_(chip) {
    reconfigure(config);
    chip_.setDacWidth(config_.dacBits);
}

// Rebuilds all that is derived from the configuration. The order matters: the DAC width is
// corrected before it goes into the mode table, and the memory map is made before the table and
// the register presets that use it.
void Miniport::reconfigure(const MiniportConfig& config) {
    config_ = config;
    if (config_.dacBits != 6 && config_.dacBits != 8) {
        // A bad width is recorded as a fault and replaced, not refused, so the object is usable
        // after any configuration.
        fault("DAC width of " + std::to_string(config_.dacBits) + " bits; using 6");
        config_.dacBits = 6;
    }
    // queryModes() copies a whole VIDEO_MODE_INFORMATION into each entry. An entry may be larger
    // than the structure, but a smaller one would make neighbouring copies overlap and the last
    // one run past the size that was checked.
    config_.modeEntryBytes =
        std::max<uint32_t>(config_.modeEntryBytes, sizeof(VIDEO_MODE_INFORMATION));
    const chip::ChipConfig& chipConfig = chip_.config();
    map_ = memoryMapFor(chipConfig.chipIndex, static_cast<uint32_t>(chip_.vramSize()));
    ModeTableConfig tableConfig;
    tableConfig.map = map_;
    tableConfig.dacBits = config_.dacBits;
    tableConfig.driverSpecificFlags = config_.driverSpecificFlags;
    tableConfig.panelSizeCode = chipConfig.panelSizeCode;
    modes_ = buildModeTable(tableConfig);
    // The index refers to the table just replaced. Clearing it keeps queryCurrentMode() from
    // reading a different mode, or past the end of a shorter table.
    current_.reset();
    presetRegisters();
    setDepthCode(chip_.displayMode().bitsPerPixel); // the power-up mode's
}

// Both values come from map_, so reconfigure() must have filled it. Mode set and reset call this
// too, which puts the presets back after the chip's display mode has changed.
void Miniport::presetRegisters() {
    // CHIP_B's driver programs GR85 itself; the miniport leaves it to the driver.
    if (familyOf(chip_.config().chipIndex) != ChipFamily::B)
        chip_.setReg(chip::RegFile::GR, 0x85, map_.gr85);
    chip_.setReg(chip::RegFile::GR, 0x88, map_.gr88);
}

// Looks for an exact match in all four values, with no nearest refresh rate, and returns the
// first. The result is the number to send in a set-mode request, or nothing if there is no such
// mode.
std::optional<unsigned> Miniport::findMode(unsigned width, unsigned height, unsigned bitsPerPixel,
                                           unsigned refreshHz) const {
    // 15-bit modes are the 16-bit entries with a 5-bit green mask.
    const unsigned bitsPerPlane = bitsPerPixel == 15 ? 16 : bitsPerPixel;
    for (const VIDEO_MODE_INFORMATION& mode : modes_) {
        if (mode.VisScreenWidth != width || mode.VisScreenHeight != height ||
            mode.BitsPerPlane != bitsPerPlane || mode.Frequency != refreshHz)
            continue;
        // Two kinds of entry have 16 bits per plane, told apart by the green mask. A search for 15
        // bits skips entries whose mask is not 0x03E0, and a search for 16 skips those whose mask
        // is.
        if (bitsPerPlane == 16 && (bitsPerPixel == 15) != (mode.GreenMask == 0x03E0)) continue;
        return mode.ModeIndex;
    }
    return std::nullopt;
}

// --- Failure injection ---------------------------------------------------------------------------

void Miniport::failNth(DWORD code, uint64_t nth, DWORD error) {
    // Zero disarms the code. Any other value counts from the next request: with nth 3, two
    // requests pass, the third fails, and the rule is then gone.
    if (nth == 0) {
        rules_.erase(code);
        return;
    }
    rules_[code] = Rule{nth, false, error};
}

void Miniport::failAlways(DWORD code, DWORD error) {
    // The countdown is unused here, since injectFailure() tests the always flag first. Such a rule
    // lasts until it is cleared or replaced; a code has one rule at a time.
    rules_[code] = Rule{0, true, error};
}

void Miniport::clearFailures(DWORD code) {
    rules_.erase(code);
}

void Miniport::clearFailures() {
    rules_.clear();
}

// Decides whether this request is to fail and uses up one step of its countdown. The error is
// written even when the answer is false; call() then overwrites it with the result of dispatch().
// A rule armed with kSuccess reports kErrorGenFailure, so an injected failure cannot look like
// success.
bool Miniport::injectFailure(DWORD code, DWORD* error) {
    auto it = rules_.find(code);
    if (it == rules_.end()) return false;
    Rule& rule = it->second;
    *error = rule.error == kSuccess ? kErrorGenFailure : rule.error;
    if (rule.always) return true;
    // The countdown drops before the test, so a rule armed with 1 goes from 1 to 0 and fails the
    // very next request.
    if (--rule.countdown > 0) return false;
    rules_.erase(it);
    return true;
}

// --- Log -----------------------------------------------------------------------------------------

void Miniport::clearRequests() {
    // The sequence number is left running, so records logged after a clear still have higher
    // numbers than those before it.
    log_.clear();
    byCode_.clear();
    requestCount_ = 0;
}

size_t Miniport::count(DWORD code) const {
    const auto it = byCode_.find(code);
    return it != byCode_.end() ? it->second.count : 0;
}

// The pointer leads into the log's own storage: the next request with this code overwrites the
// record, and clearRequests() destroys it. Copy the record to keep it longer.
const Miniport::Request* Miniport::last(DWORD code) const {
    const auto it = byCode_.find(code);
    return it != byCode_.end() ? &it->second.last : nullptr;
}

// Files the record twice: in the recent history, which is trimmed, and under its code, which is
// not. count() and last() therefore stay right after the history has dropped the request.
void Miniport::logRequest(Request&& record) {
    record.sequence = ++sequence_;
    ++requestCount_;
    CodeLog& code = byCode_[record.code];
    ++code.count;
    // This copy has to come before the record is moved into the history below.
    code.last = record;
    // Dropping the older half at twice the history keeps the cost per request constant.
    if (log_.size() >= 2 * kRequestHistory) log_.erase(log_.begin(), log_.end() - kRequestHistory);
    log_.push_back(std::move(record));
}

// --- Views ---------------------------------------------------------------------------------------

void Miniport::addView(ViewKind kind, const void* address, size_t bytes) {
    ViewRecord& view = views_[ViewKey{kind, address}];
    view.bytes = bytes;
    ++view.references;
}

// Gives back one reference and forgets the view with the last one. It returns false if no view of
// this kind starts at exactly this address; an address inside a view does not match.
bool Miniport::releaseView(ViewKind kind, const void* address) {
    auto it = views_.find(ViewKey{kind, address});
    if (it == views_.end()) return false;
    if (--it->second.references == 0) views_.erase(it);
    return true;
}

std::vector<Miniport::View> Miniport::liveViews() const {
    std::vector<View> result;
    for (const auto& [key, view] : views_)
        result.push_back(View{key.kind, key.address, view.bytes, view.references});
    return result;
}

// Adds up references, not views: one frame buffer mapped three times counts as 3.
unsigned Miniport::references(ViewKind kind) const {
    unsigned total = 0;
    for (const auto& [key, view] : views_)
        if (key.kind == kind) total += view.references;
    return total;
}

// Gives one line for each view that still has references; an empty result means all views were
// released. The offset is added only for addresses inside video memory, as it would mean nothing
// for the register block or port alias.
std::vector<std::string> Miniport::leakReport() const {
    std::vector<std::string> lines;
    const auto* vram = chip_.vramBase();
    for (const auto& [key, view] : views_) {
        std::string line = std::string(viewKindName(key.kind)) + " still mapped";
        const auto* address = static_cast<const uint8_t*>(key.address);
        if (address >= vram && address < vram + chip_.vramSize())
            line += " at video memory offset " + hex(static_cast<uint64_t>(address - vram));
        line += " (" + std::to_string(view.bytes) + " bytes, " + std::to_string(view.references) +
                " reference" + (view.references == 1 ? "" : "s") + ")";
        lines.push_back(std::move(line));
    }
    return lines;
}

// Faults are messages for whoever inspects the miniport. Recording one does not fail the request;
// the handler picks its own return code.
void Miniport::fault(std::string message) {
    faults_.push_back("miniport: " + std::move(message));
}

// --- Dispatch ------------------------------------------------------------------------------------

DWORD Miniport::call(DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
                     DWORD* bytesReturned) {
    DWORD scratch = 0;
    DWORD* returned = bytesReturned != nullptr ? bytesReturned : &scratch;
    *returned = 0;

    Request record;
    record.code = code;
    record.inBytes = inBytes;
    record.outBytes = outBytes;
    // The input is copied before dispatch because the handler may write its reply into the same
    // buffer. Only the first kLoggedInputBytes are kept, while the record's inBytes still gives
    // the full length.
    if (in != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(in);
        record.in.assign(bytes, bytes + std::min<size_t>(inBytes, kLoggedInputBytes));
    }

    DWORD result = kSuccess;
    // An injected failure skips dispatch altogether: the chip, the views and the caller's output
    // stay untouched, and the returned count remains 0.
    if (injectFailure(code, &result)) {
        ++injected_;
        record.injected = true;
    } else {
        // A buffer pointer that is NULL counts as no buffer at all.
        if (in == nullptr) inBytes = 0;
        if (out == nullptr) outBytes = 0;
        result = dispatch(code, in, inBytes, out, outBytes, returned);
        // A failed request reports no output, whatever the handler had already counted. On success
        // the count is also held to the size of the caller's buffer.
        if (result != kSuccess) *returned = 0;
        *returned = std::min(*returned, outBytes);
    }
    record.result = result;
    record.bytesReturned = *returned;
    logRequest(std::move(record));
    return result;
}

// Public codes are matched first, then the table of private ones; a code in neither gets
// kErrorInvalidFunction. Only the arguments a handler uses are passed on, so a set request has no
// way to write output.
DWORD Miniport::dispatch(DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
                         DWORD* returned) {
    switch (code) {
    case IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES:
        return queryNumModes(out, outBytes, returned);
    case IOCTL_VIDEO_QUERY_AVAIL_MODES:
        return queryModes(out, outBytes, returned);
    case IOCTL_VIDEO_QUERY_CURRENT_MODE:
        return queryCurrentMode(out, outBytes, returned);
    case IOCTL_VIDEO_SET_CURRENT_MODE:
        return setCurrentMode(in, inBytes);
    case IOCTL_VIDEO_RESET_DEVICE:
        return resetDevice();
    case IOCTL_VIDEO_SET_COLOR_REGISTERS:
        return setColorRegisters(in, inBytes);
    case IOCTL_VIDEO_MAP_VIDEO_MEMORY:
        return mapVideoMemory(in, inBytes, out, outBytes, returned);
    case IOCTL_VIDEO_UNMAP_VIDEO_MEMORY:
        return unmapVideoMemory(in, inBytes);
    case IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES:
        return queryAccessRanges(out, outBytes, returned);
    case IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES:
        return freeAccessRanges(in, inBytes);
    case IOCTL_VIDEO_SHARE_VIDEO_MEMORY:
        return shareVideoMemory(in, inBytes, out, outBytes, returned);
    case IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY:
        return unshareVideoMemory(in, inBytes);
    case IOCTL_HLV_CHIP_INFO:
        return chipInfo(out, outBytes, returned);
    case IOCTL_HLV_POINTER_MEMORY:
        return pointerMemory(out, outBytes, returned);
    default:
        break;
    }
    if (const PrivateRequestInfo* request = findPrivateRequest(code))
        return privateRequest(*request, in, inBytes, out, outBytes, returned);
    return kErrorInvalidFunction;
}

// --- Modes ---------------------------------------------------------------------------------------

DWORD Miniport::queryNumModes(void* out, DWORD outBytes, DWORD* returned) {
    if (outBytes < sizeof(VIDEO_NUM_MODES)) return kErrorInsufficientBuffer;
    VIDEO_NUM_MODES num{};
    switch (faulty_) {
    case FaultyReply::HugeModeCount:
        // The product, 0x10000 times 0x10001, is 0x100010000. A caller that multiplies in 32 bits
        // gets 0x10000, a buffer of 65,536 bytes for 65,536 modes.
        num.NumModes = 0x10000;
        num.ModeInformationLength = 0x10001;
        break;
    case FaultyReply::ShortModeEntries:
        num.NumModes = static_cast<ULONG>(modes_.size());
        // Must equal kShort in queryModes(), or the announced spacing and the entries written
        // would disagree.
        num.ModeInformationLength = 64;
        break;
    case FaultyReply::NoModes:
        num.NumModes = 0;
        num.ModeInformationLength = config_.modeEntryBytes;
        break;
    case FaultyReply::None:
        num.NumModes = static_cast<ULONG>(modes_.size());
        num.ModeInformationLength = config_.modeEntryBytes;
        break;
    }
    writeRecord(out, num, returned);
    return kSuccess;
}

// Writes the mode table at the spacing queryNumModes() announced. The faulty cases return success
// whatever the buffer size; the regular path gives all modes or none.
DWORD Miniport::queryModes(void* out, DWORD outBytes, DWORD* returned) {
    auto* bytes = static_cast<uint8_t*>(out);
    switch (faulty_) {
    case FaultyReply::NoModes:
        return kSuccess;
    case FaultyReply::ShortModeEntries: {
        constexpr size_t kShort = 64;
        size_t written = 0;
        for (const VIDEO_MODE_INFORMATION& mode : modes_) {
            // Stops before an entry that would not fit whole, so even the faulty replies stay
            // inside the caller's buffer. With 150 bytes, two entries of 64 are written and 128 is
            // returned.
            if (written + kShort > outBytes) break;
            std::memcpy(bytes + written, &mode, kShort);
            written += kShort;
        }
        *returned = static_cast<DWORD>(written);
        return kSuccess;
    }
    case FaultyReply::HugeModeCount: {
        // Fills whatever the buffer holds and claims success: the worst a miniport can do.
        const size_t entry = config_.modeEntryBytes;
        size_t written = 0;
        for (const VIDEO_MODE_INFORMATION& mode : modes_) {
            if (written + entry > outBytes) break;
            std::memset(bytes + written, 0, entry);
            std::memcpy(bytes + written, &mode, sizeof mode);
            written += entry;
        }
        *returned = static_cast<DWORD>(written);
        return kSuccess;
    }
    case FaultyReply::None:
        break;
    }
    const size_t entry = config_.modeEntryBytes;
    // The product is taken in 64 bits so that it cannot wrap and let a short buffer pass. With
    // entries of 100 bytes and 30 modes, 3000 bytes are needed and 2999 are refused.
    const uint64_t needed = uint64_t{entry} * modes_.size();
    if (outBytes < needed) return kErrorInsufficientBuffer;
    for (size_t i = 0; i < modes_.size(); ++i) {
        uint8_t* slot = bytes + i * entry;
        // An entry may be longer than the structure; clearing it first keeps old buffer contents
        // out of the tail.
        std::memset(slot, 0, entry);
        std::memcpy(slot, &modes_[i], sizeof(VIDEO_MODE_INFORMATION));
    }
    *returned = static_cast<DWORD>(needed);
    return kSuccess;
}

DWORD Miniport::queryCurrentMode(void* out, DWORD outBytes, DWORD* returned) {
    if (outBytes < sizeof(VIDEO_MODE_INFORMATION)) return kErrorInsufficientBuffer;
    if (!current_) return kErrorInvalidFunction; // no mode set since power-up or reset
    // The index is valid because setCurrentMode() checked it against this table, and reconfigure()
    // clears it whenever the table is rebuilt.
    writeRecord(out, modes_[*current_], returned);
    return kSuccess;
}

// Sets a mode by its position in the mode table. All checks come before the first chip access, so
// a refused request leaves the display and current_ as they were. After that nothing can fail.
DWORD Miniport::setCurrentMode(const void* in, DWORD inBytes) {
    if (inBytes < sizeof(VIDEO_MODE)) return kErrorInvalidParameter;
    const auto request = readRecord<VIDEO_MODE>(in);
    // The two flags share the word with the mode number and have to be removed before it serves as
    // an index. A request of 0x80000005 means mode 5 with video memory left as it is.
    const ULONG index =
        request.RequestedMode & ~(VIDEO_MODE_NO_ZERO_MEMORY | VIDEO_MODE_MAP_MEM_LINEAR);
    if (index >= modes_.size()) return kErrorInvalidParameter;
    const VIDEO_MODE_INFORMATION& mode = modes_[index];
    // The chip model scans out graphics modes of 8 to 24 bits only.
    const bool fiveFiveFive = mode.BitsPerPlane == 16 && mode.GreenMask == 0x03E0;
    const unsigned bits = fiveFiveFive ? 15 : mode.BitsPerPlane;
    if ((mode.AttributeFlags & VIDEO_MODE_GRAPHICS) == 0 || bits > 24)
        return kErrorInvalidParameter;

    chip_.setDisplayMode(mode.VisScreenWidth, mode.VisScreenHeight, bits, mode.ScreenStride,
                         mode.Frequency);
    setDepthCode(bits);
    // The low-resolution modes are scanned out with doubled lines (below 350 pixels wide, and
    // 384 and 400), 320x200 at 8 bits also with doubled pixels.
    const unsigned width = mode.VisScreenWidth;
    // 320x200 at 8 bits gets both kinds of doubling. 320x240 at 8 bits and 320x200 at 16 bits get
    // doubled lines only.
    const bool doubleLines = width < 350 || width == 384 || width == 400;
    chip_.setScanDoubling(doubleLines, doubleLines && bits == 8 && mode.VisScreenHeight == 200);
    // Above 8 bits the DAC always runs at 8 bits; the configured width applies to palette modes
    // only.
    chip_.setDacWidth(bits > 8 ? 8 : config_.dacBits);
    // The second output keeps its mode and follows the new desktop's pitch until the driver
    // gives it one.
    outputPitch_ = 0;
    if (hasSecondOutput()) programSecondOutput();
    presetRegisters();
    if ((request.RequestedMode & VIDEO_MODE_NO_ZERO_MEMORY) == 0) {
        // Clears all of video memory, not just the visible part, so anything the driver kept off
        // screen is lost unless the flag was given.
        auto vram = chip_.vram();
        std::fill(vram.begin(), vram.end(), uint8_t{0});
    }
    current_ = index;
    return kSuccess;
}

// GR90 bits 0-2 tell the overlay the desktop's depth, as the chip's BIOS sets them at mode set.
void Miniport::setDepthCode(unsigned bits) {
    // Any other depth gives 0. The upper five bits of the register are kept: an old value of 0x29
    // becomes 0x2B for a 16-bit mode.
    const uint8_t code = bits == 8 ? 1 : bits == 15 ? 2 : bits == 16 ? 3 : bits == 24 ? 4 : 0;
    const uint8_t old = chip_.reg(chip::RegFile::GR, chip::reg::kGrDepth);
    chip_.setReg(chip::RegFile::GR, chip::reg::kGrDepth, static_cast<uint8_t>((old & 0xF8) | code));
}

// Returns the display to its boot state and leaves no current mode. Views, display settings and
// the second output's stored state are not touched, so a driver still has to release what it
// mapped.
DWORD Miniport::resetDevice() {
    // The width serves as the stride as well, since one pixel takes one byte at 8 bits.
    chip_.setDisplayMode(kBootWidth, kBootHeight, kBootBits, kBootWidth, kBootHz);
    setDepthCode(kBootBits);
    chip_.setDacWidth(config_.dacBits);
    presetRegisters();
    // The BIOS's text mode leaves the extended registers locked, as at power-up.
    chip_.setReg(chip::RegFile::GR, chip::reg::kGrLock, 0);
    current_.reset();
    return kSuccess;
}

// Loads a run of palette entries. The input has a variable length, a header followed by numEntries
// records, so its size is checked twice: first for the header, then for the number of entries the
// header claims.
DWORD Miniport::setColorRegisters(const void* in, DWORD inBytes) {
    constexpr size_t kHeader = offsetof(VIDEO_CLUT, LookupTable);
    if (inBytes < kHeader) return kErrorInvalidParameter;
    USHORT numEntries = 0, firstEntry = 0;
    std::memcpy(&numEntries, static_cast<const uint8_t*>(in) + offsetof(VIDEO_CLUT, NumEntries),
                sizeof numEntries);
    std::memcpy(&firstEntry, static_cast<const uint8_t*>(in) + offsetof(VIDEO_CLUT, FirstEntry),
                sizeof firstEntry);
    // The run must end within the 256 entries: a start of 250 with 6 entries is accepted, with 7
    // it is refused.
    if (uint32_t{firstEntry} + numEntries > 256) return kErrorInvalidParameter;
    if (inBytes < kHeader + size_t{numEntries} * sizeof(VIDEO_CLUTDATA))
        return kErrorInvalidParameter;

    const auto* table = static_cast<const uint8_t*>(in) + kHeader;
    // A start of 256 with no entries passes the range check. Returning here keeps it from being
    // cut to 0 as a DAC index.
    if (numEntries == 0) return kSuccess;
    // Components above the DAC's width are dropped by the DAC itself.
    chip_.portWrite(chip::port::kDacWriteIndex, static_cast<uint8_t>(firstEntry));
    // The index is written only once. The DAC moves to the next entry after three data writes, so
    // the order red, green, blue and the full set of three must be kept.
    for (unsigned i = 0; i < numEntries; ++i) {
        VIDEO_CLUTDATA entry;
        std::memcpy(&entry, table + i * sizeof entry, sizeof entry);
        chip_.portWrite(chip::port::kDacData, entry.Red);
        chip_.portWrite(chip::port::kDacData, entry.Green);
        chip_.portWrite(chip::port::kDacData, entry.Blue);
    }
    return kSuccess;
}

// --- Memory --------------------------------------------------------------------------------------

DWORD Miniport::mapVideoMemory(const void* in, DWORD inBytes, void* out, DWORD outBytes,
                               DWORD* returned) {
    if (inBytes < sizeof(VIDEO_MEMORY)) return kErrorInvalidParameter;
    if (outBytes < sizeof(VIDEO_MEMORY_INFORMATION)) return kErrorInsufficientBuffer;
    // Video memory lives where the chip model put it; a view at another address cannot be made.
    const auto request = readRecord<VIDEO_MEMORY>(in);
    // A null address leaves the choice to the miniport. Any other value must already be the base
    // of video memory.
    if (request.RequestedVirtualAddress != nullptr &&
        request.RequestedVirtualAddress != chip_.vramBase())
        return kErrorInvalidParameter;

    VIDEO_MEMORY_INFORMATION info{};
    info.VideoRamBase = chip_.vramBase();
    info.VideoRamLength = map_.videoRamLength;
    info.FrameBufferBase = chip_.vramBase();
    info.FrameBufferLength = map_.aperture;
    // Added only after all checks have passed, so a refused request leaves nothing to release.
    // Each successful map adds a reference and needs its own unmap.
    addView(ViewKind::FrameBuffer, chip_.vramBase(), map_.aperture);
    writeRecord(out, info, returned);
    return kSuccess;
}

// Takes the address that was handed out when the view was made and gives back one reference.
DWORD Miniport::unmapVideoMemory(const void* in, DWORD inBytes) {
    if (inBytes < sizeof(VIDEO_MEMORY)) return kErrorInvalidParameter;
    const auto request = readRecord<VIDEO_MEMORY>(in);
    // The same request releases the frame buffer and the pointer image view.
    if (releaseView(ViewKind::FrameBuffer, request.RequestedVirtualAddress) ||
        releaseView(ViewKind::PointerImage, request.RequestedVirtualAddress))
        return kSuccess;
    fault("unmap of " + hex(reinterpret_cast<uintptr_t>(request.RequestedVirtualAddress)) +
          ", which is not a mapped view");
    return kErrorInvalidParameter;
}

// Hands out the addresses through which the driver reaches ports and registers. Each successful
// query takes one reference to the register block and one to the port alias, to be returned
// through freeAccessRanges().
DWORD Miniport::queryAccessRanges(void* out, DWORD outBytes, DWORD* returned) {
    constexpr size_t kBytes = kAccessRanges * sizeof(VIDEO_PUBLIC_ACCESS_RANGES);
    if (outBytes < kBytes) return kErrorInsufficientBuffer;
    VIDEO_PUBLIC_ACCESS_RANGES ranges[kAccessRanges]{};
    // For a range in I/O space the address field carries the first port number itself, not a
    // pointer to memory.
    auto portRange = [](uintptr_t firstPort) {
        return VIDEO_PUBLIC_ACCESS_RANGES{1, 1, reinterpret_cast<PVOID>(firstPort)};
    };
    auto memoryRange = [](void* address) { return VIDEO_PUBLIC_ACCESS_RANGES{0, 0, address}; };
    ranges[0] = portRange(0x3B0);
    ranges[1] = portRange(0x3C0);
    ranges[2] = portRange(0x3D0);
    ranges[kRangeRegisters] = memoryRange(chip_.registerBlock());
    ranges[kRangePortAlias] = memoryRange(chip_.portAlias());
    // This range and the next are further addresses in the register block. They get no view of
    // their own: the block is counted once, by its base address.
    ranges[5] = memoryRange(chip_.registerBlock() + chip::block::kUpperHalf);
    ranges[6] = memoryRange(chip_.registerBlock() + chip::block::kHostDataBegin);
    addView(ViewKind::RegisterBlock, chip_.registerBlock(), chip::block::kSize);
    addView(ViewKind::PortAlias, chip_.portAlias(), chip::kPortAliasSize);
    std::memcpy(out, ranges, kBytes);
    *returned = kBytes;
    return kSuccess;
}

DWORD Miniport::freeAccessRanges(const void* in, DWORD inBytes) {
    // An array of VIDEO_MEMORY records, one per range to release; NULL entries are skipped.
    if (inBytes < sizeof(VIDEO_MEMORY)) return kErrorInvalidParameter;
    // Bytes after the last whole record are ignored, and so are records beyond the number of
    // ranges handed out.
    const size_t entries = std::min<size_t>(inBytes / sizeof(VIDEO_MEMORY), kAccessRanges);
    DWORD result = kSuccess;
    // A bad record does not end the loop. The remaining ranges are still released, and the error
    // is returned at the end.
    for (size_t i = 0; i < entries; ++i) {
        VIDEO_MEMORY range;
        std::memcpy(&range, static_cast<const uint8_t*>(in) + i * sizeof range, sizeof range);
        if (range.RequestedVirtualAddress == nullptr) continue;
        if (releaseView(ViewKind::RegisterBlock, range.RequestedVirtualAddress) ||
            releaseView(ViewKind::PortAlias, range.RequestedVirtualAddress))
            continue;
        fault("free of access range " +
              hex(reinterpret_cast<uintptr_t>(range.RequestedVirtualAddress)) +
              ", which was not handed out");
        result = kErrorInvalidParameter;
    }
    return result;
}

DWORD Miniport::shareVideoMemory(const void* in, DWORD inBytes, void* out, DWORD outBytes,
                                 DWORD* returned) {
    if (inBytes < sizeof(VIDEO_SHARE_MEMORY)) return kErrorInvalidParameter;
    if (outBytes < sizeof(VIDEO_SHARE_MEMORY_INFORMATION)) return kErrorInsufficientBuffer;
    const auto request = readRecord<VIDEO_SHARE_MEMORY>(in);
    // The view must lie inside the aperture; the sum is taken wide so it cannot wrap.
    if (uint64_t{request.ViewOffset} + request.ViewSize > map_.aperture)
        return kErrorInvalidParameter;
    if (request.RequestedVirtualAddress != nullptr &&
        request.RequestedVirtualAddress != chip_.vramBase())
        return kErrorInvalidParameter;
    // The whole aperture is shared; the caller finds its view at SharedViewOffset.
    VIDEO_SHARE_MEMORY_INFORMATION info{};
    info.SharedViewOffset = request.ViewOffset;
    info.SharedViewSize = request.ViewSize;
    info.VirtualAddress = chip_.vramBase();
    // The recorded size is that of the whole aperture, not of the requested part. Shares with
    // different offsets therefore count as references to one view.
    addView(ViewKind::Shared, chip_.vramBase(), map_.aperture);
    writeRecord(out, info, returned);
    return kSuccess;
}

DWORD Miniport::unshareVideoMemory(const void* in, DWORD inBytes) {
    if (inBytes < sizeof(VIDEO_SHARE_MEMORY)) return kErrorInvalidParameter;
    const auto request = readRecord<VIDEO_SHARE_MEMORY>(in);
    // The address must be the base returned in VirtualAddress, without the view's offset; offset
    // and size in the request are ignored.
    if (releaseView(ViewKind::Shared, request.RequestedVirtualAddress)) return kSuccess;
    fault("unshare of " + hex(reinterpret_cast<uintptr_t>(request.RequestedVirtualAddress)) +
          ", which is not a shared view");
    return kErrorInvalidParameter;
}

// --- Private requests ----------------------------------------------------------------------------

DWORD Miniport::chipInfo(void* out, DWORD outBytes, DWORD* returned) {
    if (outBytes < sizeof(HLV_CHIP_INFO)) return kErrorInsufficientBuffer;
    const chip::ChipConfig& chipConfig = chip_.config();
    HLV_CHIP_INFO info{};
    info.ulChipIndex = chipConfig.chipIndex;
    info.ulReserved = 0;
    info.ulSkipGR86 = config_.skipGR86 ? 1 : 0;
    info.ulPanelSize = chipConfig.panelSizeCode;
    info.ulRevision = chipConfig.revision;
    info.ulTvStandard = chipConfig.tvStandard;
    writeRecord(out, info, returned);
    return kSuccess;
}

// Asking for the address counts as mapping it: each successful call adds a reference, which
// unmapVideoMemory() releases.
DWORD Miniport::pointerMemory(void* out, DWORD outBytes, DWORD* returned) {
    if (outBytes < sizeof(HLV_POINTER_MEMORY)) return kErrorInsufficientBuffer;
    HLV_POINTER_MEMORY reply{};
    reply.pvPointerImage = pointerImage();
    addView(ViewKind::PointerImage, reply.pvPointerImage, kPointerImageBytes);
    writeRecord(out, reply, returned);
    return kSuccess;
}

// --- Display functions and the second output ----------------------------------------------------

namespace {

// Limits a private request's input and its reply to 16 bytes each. privateRequest() copies the
// sizes from the request table without another check, so a larger record there needs a larger
// value here.
constexpr size_t kMaxWords = 4;

// A setting in [0, limit].
bool store(uint32_t value, uint32_t limit, uint32_t& setting) {
    if (value > limit) return false;
    setting = value;
    return true;
}

} // namespace

bool Miniport::hasSecondOutput() const {
    const ChipFamily family = familyOf(chip_.config().chipIndex);
    return family == ChipFamily::D || family == ChipFamily::E || family == ChipFamily::F ||
           family == ChipFamily::G;
}

// Null covers two cases: a code that is not in the table, and a mode that has no height under the
// chip's television standard.
const OutputModeInfo* Miniport::availableOutputMode(uint32_t code) const {
    const OutputModeInfo* mode = findOutputMode(code);
    if (mode == nullptr || mode->heightFor(chip_.config().tvStandard) == 0) return nullptr;
    return mode;
}

// Brings the chip's second output in line with output_ and outputPitch_. It can be repeated at any
// time, and mode set, output switch and pitch change all end up here.
void Miniport::programSecondOutput() {
    chip::SecondOutputMode mode;
    if (const OutputModeInfo* known = availableOutputMode(output_.outputMode)) {
        mode.code = known->code;
        mode.width = known->width;
        mode.height = known->heightFor(chip_.config().tvStandard);
        mode.bitsPerPixel = known->bytesPerPixel * 8;
        mode.television = known->television();
    } else {
        mode.code = output_.outputMode & 0x3FF; // shows nothing
    }
    mode.stride = outputPitch_ != 0 ? outputPitch_ : chip_.displayMode().stride;
    chip_.setSecondOutputMode(mode);
    const bool on = output_.secondOutput != 0;
    // Called only on a change, and with no acknowledgement asked for. Without the test, a mode set
    // would repeat the call with false while a switch still waits to be acknowledged.
    if (on != chip_.secondOutputOn()) chip_.setSecondOutputOn(on, false);
}

// Switches the output on with a mode, or off. Both checks come first, so false means nothing
// changed. Switching off keeps the stored mode and flags, which selectOutputs() uses to bring the
// same mode back.
bool Miniport::switchSecondOutput(const OutputSwitch& change) {
    if (!hasSecondOutput()) return false;
    if (change.on && availableOutputMode(change.outputMode) == nullptr) return false;
    output_.secondOutput = change.on ? 1 : 0;
    if (change.on) {
        output_.outputMode = change.outputMode;
        output_.outputFlags = change.outputFlags & 0xFF;
    }
    outputPitch_ = 0;
    programSecondOutput();
    // Set anew by each switch, so a later one without the request cancels an acknowledgement still
    // pending. acknowledge() is what completes it.
    acknowledgePending_ = change.on && change.acknowledge;
    chip_.setSecondOutputOn(change.on, acknowledgePending_);
    // A new output starts with the panel's colours.
    for (unsigned i = 0; i < 256; ++i)
        chip_.setSecondDacEntry(i, chip_.dacEntry(i));
    // Raised last, so that whoever reacts by querying the output finds the new state already in
    // place.
    chip_.raiseDisplayEvent();
    return true;
}

// Checks a private request against the sizes in its table entry, runs it on local copies and
// writes the reply only on success. Longer buffers are accepted; the extra bytes are neither read
// nor written.
DWORD Miniport::privateRequest(const PrivateRequestInfo& request, const void* in, DWORD inBytes,
                               void* out, DWORD outBytes, DWORD* returned) {
    if (inBytes < request.inBytes) return kErrorInvalidParameter;
    // The two set requests only echo their record: a caller that gives no output at all (the
    // control utility's set output flags) is not refused for it.
    const bool echo =
        request.code == IOCTL_HLV_SET_OUTPUT_MODE || request.code == IOCTL_HLV_SET_OUTPUT_FLAGS;
    if (outBytes < request.outBytes && !(echo && outBytes == 0)) return kErrorInsufficientBuffer;
    // Read the whole input before anything is written: input and output may share a buffer.
    uint32_t words[kMaxWords] = {};
    uint32_t reply[kMaxWords] = {};
    static_assert(sizeof words >= 16);
    if (request.inBytes != 0) std::memcpy(words, in, request.inBytes);
    const DWORD result = displayFunction(request.code, words, reply);
    if (result != kSuccess) return result;
    if (request.outBytes != 0 && outBytes != 0) {
        std::memcpy(out, reply, request.outBytes);
        *returned = request.outBytes;
    }
    return kSuccess;
}

// Works on the zero-filled copies made by privateRequest(), so it can read and write any of the
// four words without size checks. Words put in the reply before an error are discarded there.
DWORD Miniport::displayFunction(uint32_t code, const uint32_t* in, uint32_t* out) {
    const chip::ChipConfig& chipConfig = chip_.config();
    const uint32_t attached = hasSecondOutput() ? 0x7 : 0x1;
    DisplaySettings& s = settings_;
    switch (code) {
    case 0x230C04:
        out[0] = 0x04 | (familyOf(chipConfig.chipIndex) == ChipFamily::B ? 0x80 : 0);
        out[1] = chipConfig.chipIndex;
        out[2] = chipConfig.revision;
        return kSuccess;
    case 0x230C08:
        out[0] = map_.aperture;
        out[1] = map_.videoRamLength;
        return kSuccess;
    case 0x230C0C: {
        const chip::PanelSize panel = chip_.panelSize();
        out[0] = panel.width;
        out[1] = panel.height;
        out[2] = chipConfig.panelSizeCode;
        return kSuccess;
    }
    case 0x230C10:
        return selectOutputs((in[1] & 1) != 0);
    case 0x230C14:
        out[0] = 1 | (chip_.secondOutputOn() ? 2 : 0);
        out[1] = attached;
        return kSuccess;
    case 0x230C18:
        if (in[1] > 3) return kErrorInvalidParameter;
        chip_.setPanelExpansion((in[1] & 1) != 0, (in[1] & 2) != 0);
        return kSuccess;
    case 0x230C1C:
        // All ones means "do not change", which turns the request into a query: the reply gives
        // the brightness in force either way.
        if (in[1] != 0xFFFFFFFF && !store(in[1], 15, s.brightness)) return kErrorInvalidParameter;
        out[0] = s.brightness;
        return kSuccess;
    case 0x230C20: {
        // The words are taken as signed, so 0xFFFFFFE0 is -32 and accepted. Both are checked
        // before either is stored, which keeps the pair consistent.
        const auto x = static_cast<int32_t>(in[1]), y = static_cast<int32_t>(in[2]);
        if (x < -32 || x > 32 || y < -32 || y > 32) return kErrorInvalidParameter;
        s.televisionX = x;
        s.televisionY = y;
        return kSuccess;
    }
    case 0x230C24:
        out[0] = static_cast<uint32_t>(s.televisionX);
        out[1] = static_cast<uint32_t>(s.televisionY);
        return kSuccess;
    case 0x230C28:
        return store(in[1], 3, s.flickerFilter) ? kSuccess : kErrorInvalidParameter;
    case 0x230C2C:
        out[0] = s.flickerFilter;
        return kSuccess;
    case 0x230C30: {
        // For example, 0x00020000 gives selector 2, and an aperture of 4 MB is then reported as
        // 4096.
        const uint32_t selector = in[0] >> 16; // the 16-bit word at byte 2
        out[0] = selector;
        switch (selector) {
        case 1:
            out[1] = kMiniportVersion;
            return kSuccess;
        case 2:
            out[1] = map_.aperture / 1024;
            return kSuccess;
        case 3:
            out[1] = chipConfig.panelSizeCode;
            return kSuccess;
        case 4:
            out[1] = chipConfig.chipIndex;
            return kSuccess;
        default:
            return kErrorInvalidParameter;
        }
    }
    case IOCTL_HLV_SET_OUTPUT_MODE:
        if (!hasSecondOutput()) return kErrorInvalidFunction;
        if (const DWORD result = setOutputMode(in); result != kSuccess) return result;
        std::memcpy(out, in, 3 * sizeof(uint32_t));
        return kSuccess;
    case IOCTL_HLV_QUERY_OUTPUT_MODE:
        // The code is returned in two parts: 0x111 gives 0x11 and 1. IOCTL_HLV_QUERY_OUTPUT_STATE
        // returns it whole.
        out[0] = output_.outputMode & 0xFF;
        out[1] = (output_.outputMode >> 8) & 0xFF;
        return kSuccess;
    case 0x230C3C:
        return store(in[1], 255, s.televisionColour) ? kSuccess : kErrorInvalidParameter;
    case 0x230C40:
        out[0] = s.televisionColour;
        return kSuccess;
    case 0x230C44:
        out[0] = attached;
        return kSuccess;
    case IOCTL_HLV_QUERY_OUTPUT_FLAGS:
    case IOCTL_HLV_QUERY_OUTPUT_FLAGS_EARLY:
        out[0] = output_.outputFlags & 0xFF;
        return kSuccess;
    case IOCTL_HLV_SET_OUTPUT_FLAGS:
        if (!hasSecondOutput()) return kErrorInvalidFunction;
        output_.outputFlags = in[1] & 0xFF;
        std::memcpy(out, in, 3 * sizeof(uint32_t));
        return kSuccess;
    case 0x230C50:
        return setSecondOutputMode(in[1]);
    case IOCTL_HLV_QUERY_OUTPUT_STATE:
        out[0] = output_.secondOutput;
        out[1] = output_.outputMode;
        out[2] = output_.outputFlags;
        return kSuccess;
    case IOCTL_HLV_REPORT_OUTPUT_CONFIG:
        reported_ = HLV_OUTPUT_CONFIG{in[0], in[1], in[2]};
        return kSuccess;
    case 0x230C5C:
        return store(in[1], 3, s.powerState) ? kSuccess : kErrorInvalidParameter;
    case 0x230C60:
        s.hotKeys = in[1];
        return kSuccess;
    case 0x230C64:
        out[0] = s.powerState;
        return kSuccess;
    case 0x230C68:
        return store(in[1], 15, s.contrast) ? kSuccess : kErrorInvalidParameter;
    case 0x230C6C:
        out[0] = s.contrast;
        return kSuccess;
    case 0x230C70:
        return store(in[1], 240, s.standbyMinutes) ? kSuccess : kErrorInvalidParameter;
    case 0x230C74:
        out[0] = s.standbyMinutes;
        return kSuccess;
    case 0x230C78:
        return store(in[1], 2, s.lidAction) ? kSuccess : kErrorInvalidParameter;
    case 0x230C7C:
        out[0] = s.lidAction;
        return kSuccess;
    case 0x230C80:
        s.wakeEvents = in[1];
        return kSuccess;
    case 0x230C88:
        out[0] = kMiniportVersion;
        return kSuccess;
    case IOCTL_HLV_OUTPUT_SWITCH_ACK:
        return acknowledge(in[0], out);
    default:
        return kErrorInvalidFunction;
    }
}

// Sets mode and pitch but does not switch the output on; programSecondOutput() keeps the on or off
// state stored in output_.
DWORD Miniport::setOutputMode(const uint32_t* in) {
    const auto halfPitch = static_cast<int32_t>(in[2]);
    if (availableOutputMode(in[1]) == nullptr || halfPitch <= 0) return kErrorInvalidParameter;
    output_.outputMode = in[1];
    // The caller gives half the pitch, so 512 becomes 1024. As only positive signed values pass,
    // the largest result is 0xFFFFFFFE and the doubling cannot overflow.
    outputPitch_ = static_cast<uint32_t>(halfPitch) * 2;
    programSecondOutput();
    return kSuccess;
}

// Turns the output on or off without naming a mode: the stored one is used again. Switching off
// works even if that mode is not available, since switchSecondOutput() checks the mode only when
// switching on.
DWORD Miniport::selectOutputs(bool on) {
    if (!hasSecondOutput()) return kErrorInvalidFunction;
    OutputSwitch change;
    change.on = on;
    if (output_.outputMode != 0) {
        change.outputMode = output_.outputMode;
        change.outputFlags = output_.outputFlags;
    } else {
        // Never set: a monitor mode of the desktop's depth.
        change.outputMode = chip_.displayMode().bitsPerPixel > 8 ? 0x111 : 0x101;
    }
    return switchSecondOutput(change) ? kSuccess : kErrorInvalidParameter;
}

// While the output is off, the code is only stored, with no chip access and no display event.
// While it is on, the change goes through a full switch, which also resets the pitch and copies
// the palette again.
DWORD Miniport::setSecondOutputMode(uint32_t code) {
    if (!hasSecondOutput()) return kErrorInvalidFunction;
    if (availableOutputMode(code) == nullptr) return kErrorInvalidParameter;
    if (output_.secondOutput == 0) {
        output_.outputMode = code; // taken up when the output is switched on
        return kSuccess;
    }
    OutputSwitch change;
    change.outputMode = code;
    // The flags are passed along so that a change of mode keeps them; the fields not assigned here
    // keep the defaults of OutputSwitch.
    change.outputFlags = output_.outputFlags;
    return switchSecondOutput(change) ? kSuccess : kErrorInvalidParameter;
}

// Returns success whether or not the switch is finished; the caller has to look at out[0] and may
// ask again while it is 0. Done is reported once per switch, because the pending mark is cleared
// with it.
DWORD Miniport::acknowledge(uint32_t /*bytesPerPixel*/, uint32_t* out) {
    const bool done = acknowledgePending_ && acknowledgeFinishes_;
    if (done) {
        acknowledgePending_ = false;
        // Reads the register first so that only the two handshake bits change: the request bit is
        // cleared and the taken bit set in a single write.
        const uint8_t control = chip_.reg(chip::RegFile::CR, chip::reg::kCrOutput);
        chip_.setReg(chip::RegFile::CR, chip::reg::kCrOutput,
                     static_cast<uint8_t>((control & ~chip::reg::kOutputAckBit) |
                                          chip::reg::kOutputTakenBit));
    }
    out[0] = done ? HLV_OUTPUT_SWITCH_DONE : 0;
    return kSuccess;
}

} // namespace hlv::miniport
