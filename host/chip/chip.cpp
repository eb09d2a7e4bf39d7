/*
 * Models a notebook display chip: register files behind index and data ports, a memory-mapped
 * register block, a DAC, two outputs, a pointer and a drawing engine over guarded video memory.
 * Bus accesses enter through portRead, portWrite, blockRead and blockWrite, which trace them, feed
 * the watchdog for endless polls and then act on the stored registers. Scan line, retrace and the
 * start addresses on show are not simulated step by step but worked out from the clock when asked
 * for. That is why register writes and timing setters call catchUpFrames before they change a
 * start address or the frame period. Driver mistakes are collected as fault messages.
 */
#include "host/chip/chip.h"

#include "host/chip/videoport.h"

#include <algorithm>
#include <cstdio>

namespace hlv::chip {

namespace {

// digits is a minimum width, padded with zeros; a larger value prints in full, so 0x3DA with two
// digits still gives 0x3DA.
std::string hex(uint32_t value, int digits = 2) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

TraceSpace traceSpace(RegFile file) {
    switch (file) {
    case RegFile::SR:
        return TraceSpace::SR;
    case RegFile::GR:
        return TraceSpace::GR;
    case RegFile::CR:
        return TraceSpace::CR;
    }
    return TraceSpace::Port;
}

// Guard bytes vary with position, so a run of any one value written over them is still seen.
uint8_t guardByte(size_t i) {
    // The factor 0x3B is odd, so 256 neighbouring guard bytes are all different: position 0 holds
    // 0xA5 and position 1 holds 0x9E. A fill with one value can match at most one byte in 256.
    return static_cast<uint8_t>(0xA5 ^ (i * 0x3B));
}

constexpr size_t kMaxFaults = 1000;
constexpr unsigned kGr40 = 0x40;

// Both ranges are half open. Four bytes at offset 2 touch the range 4 to 8, while four bytes at
// offset 0 end just before it and do not.
bool overlaps(uint32_t offset, unsigned bytes, uint32_t begin, uint32_t end) {
    return offset < end && begin < offset + bytes;
}

} // namespace

// An index outside 1 to 9 falls back to the Port generation.
EngineGen engineGenerationFor(unsigned chipIndex) {
    if (chipIndex >= 1 && chipIndex <= 5) return EngineGen::Gen2;
    if (chipIndex >= 6 && chipIndex <= 9) return EngineGen::Gen3;
    return EngineGen::Port;
}

// The register block as the bus sees it.
class Chip::BlockRange final : public platform::MmioDevice {
  public:
    explicit BlockRange(Chip& chip) : chip_(chip) {}
    uint32_t mmioRead(size_t offset, unsigned bytes) override {
        return chip_.blockRead(static_cast<uint32_t>(offset), bytes);
    }
    void mmioWrite(size_t offset, uint32_t value, unsigned bytes) override {
        chip_.blockWrite(static_cast<uint32_t>(offset), value, bytes);
    }

  private:
    Chip& chip_;
};

// The port alias: byte n of the range is port n; wider accesses cover consecutive ports, low
// byte first.
class Chip::AliasRange final : public platform::MmioDevice {
  public:
    explicit AliasRange(Chip& chip) : chip_(chip) {}
    // Each byte is a full port access with its own trace entry and side effects, such as moving
    // the DAC on to its next component.
    uint32_t mmioRead(size_t offset, unsigned bytes) override {
        uint32_t value = 0;
        for (unsigned i = 0; i < bytes; ++i)
            value |= uint32_t{chip_.portRead(static_cast<uint16_t>(offset + i))} << (8 * i);
        return value;
    }
    // Low byte first matters here: where a data port directly follows its index port, a 16-bit
    // write selects the register before it stores the value.
    void mmioWrite(size_t offset, uint32_t value, unsigned bytes) override {
        for (unsigned i = 0; i < bytes; ++i)
            chip_.portWrite(static_cast<uint16_t>(offset + i),
                            static_cast<uint8_t>(value >> (8 * i)));
    }

  private:
    Chip& chip_;
};

// One allocation holds a guard, the video memory and a second guard, and vram_ is a view of the
// middle part. The view points into vramWithGuards_, so that buffer has to be built first and
// never reallocated.
Chip::Chip(const ChipConfig& config, platform::Clock& clock)
    : config_(config), clock_(clock),
      vramWithGuards_(config.videoMemoryBytes + 2 * kVramGuardBytes),
      vram_(vramWithGuards_.data() + kVramGuardBytes, config.videoMemoryBytes),
      block_(std::make_unique<uint8_t[]>(block::kSize)),
      blockWindow_(block::kSize), aliasWindow_(kPortAliasSize),
      engine_(engineGenerationFor(config.chipIndex), vram_,
              [this](const std::string& message) { fault("engine: " + message); }),
      videoPort_(std::make_unique<VideoPort>(*this)),
      blockRange_(std::make_unique<BlockRange>(*this)),
      aliasRange_(std::make_unique<AliasRange>(*this)) {
    for (size_t i = 0; i < kVramGuardBytes; ++i) {
        vramWithGuards_[i] = guardByte(i);
        vramWithGuards_[kVramGuardBytes + vram_.size() + i] = guardByte(i);
    }
    presetDisplayRegisters();
    // Sets the frame period and the retrace start, which the scan line and retrace queries divide
    // by and compare with.
    recomputeTiming();
}

void Chip::presetDisplayRegisters() {
    // The panel the notebook is built with: on, with its size class (and so its natural
    // expansion ratio) in GR20 bits 3-4. Without a fixed panel only the analogue connector shows
    // the picture.
    static constexpr uint8_t kSizeClass[] = {0, 1, 3, 3, 2}; // by panel size code 0-4
    if (config_.panelSizeCode < std::size(kSizeClass))
        gr_[reg::kGrPanel] =
            static_cast<uint8_t>(reg::kPanelOnBit | (kSizeClass[config_.panelSizeCode] << 3));
    else
        gr_[reg::kGrPanel] = static_cast<uint8_t>(reg::kPanelAnalogueBit | (3 << 3));
    // Starts out with no display event waiting: raiseDisplayEvent clears this bit when one occurs.
    gr_[reg::kGrEventAck] = reg::kEventAckBit;
}

// No later call can read the fault list, so guard damage found here ends the process. checkGuards
// has recorded it by then, so faults_ is not empty. Damage found by an earlier check was repaired
// at that time and does not count again.
Chip::~Chip() {
    detach();
    if (!checkGuards()) platform::fatalModelFault(faults_.back() + " (found at teardown)");
}

void Chip::attach(platform::Bus& bus) {
    // The port mapping doubles as the sign of being attached, so detach has to come before another
    // attach.
    if (portMapping_) platform::fatalModelFault("chip attached to a second bus");
    portMapping_ = bus.mapPorts(*this);
    blockMapping_ = bus.mapRange(blockWindow_.data(), block::kSize, *blockRange_, "register block");
    aliasMapping_ = bus.mapRange(aliasWindow_.data(), kPortAliasSize, *aliasRange_, "port alias");
}

void Chip::detach() {
    aliasMapping_.reset();
    blockMapping_.reset();
    portMapping_.reset();
}

// --- Register files ---------------------------------------------------------------------------

bool Chip::isExtended(RegFile file, uint8_t index) {
    // Indexes up to the given limit are the standard VGA registers, open at all times. Those above
    // it answer only while extendedUnlocked() holds.
    switch (file) {
    case RegFile::SR:
        return index > 0x04;
    case RegFile::GR:
        return index > 0x09; // GR09 is the lock itself
    case RegFile::CR:
        return index > 0x18;
    }
    return true;
}

// Raw storage without side effects. SR indexes owned by the video port are not kept here, so
// callers deal with those first.
uint8_t& Chip::regRef(RegFile file, uint8_t index) {
    switch (file) {
    case RegFile::SR:
        return sr_[index];
    case RegFile::GR:
        return gr_[index];
    case RegFile::CR:
        break;
    }
    return cr_[index];
}

// Gives the stored value for inspection: no lock check, no trace entry, no watchdog count and no
// live status bits, unlike a read through the data port.
uint8_t Chip::reg(RegFile file, uint8_t index) const {
    switch (file) {
    case RegFile::SR:
        if (VideoPort::owns(index)) return videoPort_->stored(index);
        return sr_[index];
    case RegFile::GR:
        return gr_[index];
    case RegFile::CR:
        break;
    }
    return cr_[index];
}

// Sets a register from outside the driver, past the lock, the trace and the special cases of
// writeDecoded. A start register still settles the past frames first, since those showed the old
// address.
void Chip::setReg(RegFile file, uint8_t index, uint8_t value) {
    if (file == RegFile::SR && VideoPort::owns(index)) {
        videoPort_->setStored(index, value);
        return;
    }
    if (isStartRegister(file, index)) catchUpFrames();
    regRef(file, index) = value;
}

uint8_t Chip::readData(RegFile file) {
    const uint8_t index = file == RegFile::SR   ? srIndex_
                          : file == RegFile::GR ? grIndex_
                                                : crIndex_;
    // A locked register reads as 0. The attempt is traced with the locked flag set, so a test can
    // tell it from a real zero.
    if (isExtended(file, index) && !extendedUnlocked()) {
        record(traceSpace(file), false, index, 0, 1, true);
        touched();
        return 0;
    }
    // GR40 is answered by the engine and not from gr_. It counts as a status poll, so reading it
    // does not reset the watchdog as other registers do.
    if (file == RegFile::GR && index == kGr40) {
        const uint8_t status = engine_.readGR40();
        record(TraceSpace::GR, false, index, status, 1);
        polled(Poll::GR40, status);
        return status;
    }
    const uint8_t value = readDecoded(file, index);
    record(traceSpace(file), false, index, value, 1);
    if (file == RegFile::CR && index == reg::kCrOutputStatus)
        polled(Poll::CR83, value);
    else
        touched();
    return value;
}

uint8_t Chip::readDecoded(RegFile file, uint8_t index) {
    if (file == RegFile::SR && VideoPort::owns(index)) return videoPort_->read(index);
    if (file == RegFile::CR) {
        switch (index) {
        case reg::kCrOutputStatus: {
            // The busy bit is made up on each read: set while the second output is on and outside
            // vertical retrace. A driver waiting for it to clear therefore gets through at the
            // next retrace, or at once if the output is off.
            const bool busy = secondOutputOn() && !inVerticalRetrace();
            return static_cast<uint8_t>((cr_[index] & ~reg::kOutputBusyBit) |
                                        (busy ? reg::kOutputBusyBit : 0));
        }
        case reg::kCrOutputData:
            // The second output's registers sit behind an index and data pair within CR: the value
            // last stored in the index register picks which one is read.
            return secondRegs_[cr_[reg::kCrOutputIndex]];
        default:
            break;
        }
    }
    return regRef(file, index);
}

// The registers that make up the two display start addresses. One added to panelStartAddress or
// outputStartAddress belongs here too, or past frames would be logged with the new address.
bool Chip::isStartRegister(RegFile file, uint8_t index) const {
    if (file == RegFile::GR) return index == reg::kGrStartHigh;
    if (file == RegFile::CR)
        return index == reg::kCrStartMid || index == reg::kCrStartLow ||
               index == reg::kCrOutputStartHigh || index == reg::kCrOutputStartMid ||
               index == reg::kCrOutputStartLow;
    return false;
}

void Chip::writeDecoded(RegFile file, uint8_t index, uint8_t value) {
    if (file == RegFile::SR && VideoPort::owns(index)) {
        videoPort_->write(index, value);
        return;
    }
    // The frames up to now showed the old value.
    if (isStartRegister(file, index)) catchUpFrames();
    if (file == RegFile::CR) {
        switch (index) {
        case reg::kCrOutputStatus: // bit 2 is the chip's
            cr_[index] = static_cast<uint8_t>(value & ~reg::kOutputBusyBit);
            return;
        case reg::kCrOutputLatch:
            // Counts rising edges only: writing the bit twice without clearing it in between is
            // one latch.
            if ((value & reg::kOutputLatchBit) && !(cr_[index] & reg::kOutputLatchBit)) ++latches_;
            cr_[index] = value;
            return;
        case reg::kCrOutputData: {
            const uint8_t selected = cr_[reg::kCrOutputIndex];
            // The mode register ignores writes from the driver; setSecondOutputMode is what
            // changes it.
            if (selected != reg::kOutputModeRegister) secondRegs_[selected] = value;
            return;
        }
        default:
            break;
        }
    }
    regRef(file, index) = value;
}

void Chip::writeData(RegFile file, uint8_t value) {
    const uint8_t index = file == RegFile::SR   ? srIndex_
                          : file == RegFile::GR ? grIndex_
                                                : crIndex_;
    touched();
    const bool locked = isExtended(file, index) && !extendedUnlocked();
    // A write to a locked register is traced with its value but changes nothing.
    record(traceSpace(file), true, index, value, 1, locked);
    if (!locked) writeDecoded(file, index, value);
}

// --- DAC ----------------------------------------------------------------------------------------

void Chip::setDacEntry(unsigned index, DacEntry entry) {
    // The mask cuts a component to the DAC width: at 6 bits it is 0x3F, so 0xFF is stored as 0x3F.
    const auto mask = static_cast<uint8_t>((1u << dacWidth_) - 1);
    dac_[index & 0xFF] =
        DacEntry{static_cast<uint8_t>(entry.r & mask), static_cast<uint8_t>(entry.g & mask),
                 static_cast<uint8_t>(entry.b & mask)};
}

void Chip::setSecondDacEntry(unsigned index, DacEntry entry) {
    const auto mask = static_cast<uint8_t>((1u << dacWidth_) - 1);
    dac2_[index & 0xFF] =
        DacEntry{static_cast<uint8_t>(entry.r & mask), static_cast<uint8_t>(entry.g & mask),
                 static_cast<uint8_t>(entry.b & mask)};
}

void Chip::setDacWidth(unsigned bits) {
    if (bits != 6 && bits != 8) {
        fault("DAC width of " + std::to_string(bits) + " bits");
        return;
    }
    dacWidth_ = bits;
    // Stores the entries again so they fit the new width. Going from 8 to 6 bits turns 0xC5 into
    // 0x05, and going back to 8 does not restore the lost bits.
    for (unsigned i = 0; i < dac_.size(); ++i) {
        setDacEntry(i, dac_[i]);
        setSecondDacEntry(i, dac2_[i]);
    }
}

uint8_t Chip::readDac() {
    const uint8_t routing = cr_[reg::kCrOutput] & (reg::kDacSecondBit | reg::kDacBothBit);
    // The second palette is read only when its bit is set alone; with the both bit set as well,
    // reads come from the first.
    const DacEntry& e = routing == reg::kDacSecondBit ? dac2_[dacReadIndex_] : dac_[dacReadIndex_];
    const uint8_t value = dacReadComponent_ == 0 ? e.r : dacReadComponent_ == 1 ? e.g : e.b;
    if (++dacReadComponent_ == 3) {
        dacReadComponent_ = 0;
        // Three reads make one entry, then the 8-bit index moves on by itself and wraps from 255
        // to 0.
        ++dacReadIndex_;
    }
    return value;
}

void Chip::writeDac(uint8_t value) {
    (dacWriteComponent_ == 0   ? dacLatch_.r
     : dacWriteComponent_ == 1 ? dacLatch_.g
                               : dacLatch_.b) = value;
    if (++dacWriteComponent_ == 3) {
        // The entry changes only when its third component arrives.
        const uint8_t routing = cr_[reg::kCrOutput];
        // Without the second bit the entry goes to the first palette, with it to the second, and
        // with both bits set to the two of them. The both bit alone still means the first palette
        // only.
        if (!(routing & reg::kDacSecondBit) || (routing & reg::kDacBothBit))
            setDacEntry(dacWriteIndex_, dacLatch_);
        if (routing & reg::kDacSecondBit) setSecondDacEntry(dacWriteIndex_, dacLatch_);
        dacWriteComponent_ = 0;
        ++dacWriteIndex_;
    }
}

// --- Ports --------------------------------------------------------------------------------------

uint8_t Chip::portRead(uint16_t p) {
    switch (p) {
    case port::kSrData:
        return readData(RegFile::SR);
    case port::kGrData:
        return readData(RegFile::GR);
    case port::kCrData:
        return readData(RegFile::CR);
    case port::kInputStatus1: {
        // The status is taken before fastForward moves the clock, so the driver sees the state at
        // the time of its read and the skip shows in the next one.
        const uint8_t status = inputStatus1();
        record(TraceSpace::Port, false, p, status, 1);
        polled(Poll::InputStatus1, status);
        fastForward(status);
        return status;
    }
    default:
        break;
    }
    // An unknown port reads as 0xFF, besides adding a fault.
    uint8_t value = 0xFF;
    switch (p) {
    case port::kSrIndex:
        value = srIndex_;
        break;
    case port::kGrIndex:
        value = grIndex_;
        break;
    case port::kCrIndex:
        value = crIndex_;
        break;
    case port::kDacMask:
        value = dacMask_;
        break;
    case port::kDacReadIndex: // DAC state: 3 after a read index was set, 0 after a write index
        value = dacReading_ ? 3 : 0;
        break;
    case port::kDacWriteIndex:
        value = dacWriteIndex_;
        break;
    case port::kDacData:
        value = readDac();
        break;
    default:
        fault("read of unknown port " + hex(p, 4));
        break;
    }
    record(TraceSpace::Port, false, p, value, 1);
    touched();
    return value;
}

void Chip::portWrite(uint16_t p, uint8_t value) {
    switch (p) {
    case port::kSrData:
        writeData(RegFile::SR, value);
        return;
    case port::kGrData:
        writeData(RegFile::GR, value);
        return;
    case port::kCrData:
        writeData(RegFile::CR, value);
        return;
    // Index writes do not reset the watchdog: a poll of GR40 selects the index every time.
    case port::kSrIndex:
        srIndex_ = value;
        record(TraceSpace::Port, true, p, value, 1);
        return;
    case port::kGrIndex:
        grIndex_ = value;
        record(TraceSpace::Port, true, p, value, 1);
        return;
    case port::kCrIndex:
        crIndex_ = value;
        record(TraceSpace::Port, true, p, value, 1);
        return;
    default:
        break;
    }
    record(TraceSpace::Port, true, p, value, 1);
    touched();
    switch (p) {
    case port::kDacMask:
        dacMask_ = value;
        break;
    case port::kDacReadIndex:
        // Setting the index also starts again at the red component, so a half-read entry does not
        // shift the colours that follow.
        dacReadIndex_ = value;
        dacReadComponent_ = 0;
        dacReading_ = true;
        break;
    case port::kDacWriteIndex:
        dacWriteIndex_ = value;
        dacWriteComponent_ = 0;
        // Port writes to the DAC index also decide what the state port answers, through
        // dacReading_.
        dacReading_ = false;
        break;
    case port::kDacData:
        writeDac(value);
        break;
    default:
        fault("write of " + hex(value) + " to unknown port " + hex(p, 4));
        break;
    }
}

// --- Register block -----------------------------------------------------------------------------

uint32_t Chip::blockReg(uint32_t offset) const {
    uint32_t value = 0;
    // Bytes past the end of the block count as zero, so a read near the end stays within the
    // buffer.
    for (uint32_t i = 0; i < 4 && offset + i < block::kSize; ++i)
        value |= uint32_t{block_[offset + i]} << (8 * i);
    return value;
}

void Chip::storeBlock(uint32_t offset, uint32_t value, unsigned bytes) {
    // There is no range check: the caller must keep offset + bytes within the block.
    uint8_t* at = block_.get() + offset;
    // The bus makes 1, 2 and 4 byte accesses: one store each, low byte first.
    switch (bytes) {
    [[likely]] case 4:
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>(value >> 8);
        at[2] = static_cast<uint8_t>(value >> 16);
        at[3] = static_cast<uint8_t>(value >> 24);
        return;
    case 1:
        *at = static_cast<uint8_t>(value);
        return;
    case 2:
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>(value >> 8);
        return;
    default:
        for (unsigned i = 0; i < bytes; ++i)
            at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t Chip::loadBlock(uint32_t offset, unsigned bytes) const {
    // Putting the value together byte by byte keeps it little-endian whatever the byte order of
    // the host.
    const uint8_t* at = block_.get() + offset;
    switch (bytes) {
    case 1:
        return at[0];
    case 2:
        return uint32_t{at[0]} | uint32_t{at[1]} << 8;
    case 4:
        return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 |
               uint32_t{at[3]} << 24;
    default: {
        uint32_t value = 0;
        for (unsigned i = 0; i < bytes; ++i)
            value |= uint32_t{at[i]} << (8 * i);
        return value;
    }
    }
}

uint32_t Chip::hostDataRead(uint32_t offset, unsigned bytes) {
    // The window only takes data in, so a read is a driver mistake: it adds a fault and returns 0.
    fault("read of the host data window at +" + hex(offset, 6));
    record(TraceSpace::Block, false, offset, 0, bytes);
    touched();
    return 0;
}

uint32_t Chip::liveBlockBytes(uint32_t offset, unsigned bytes, uint32_t value) {
    // Only the scan line register of this chip's own generation is live; the offset used by the
    // other generation keeps what was stored there.
    const uint32_t scanLineReg =
        generation() == EngineGen::Gen3 ? block::kScanLine3 : block::kScanLine2;
    // The scan line costs two divisions: only worked out for an access that reads it.
    const uint32_t line =
        overlaps(offset, bytes, scanLineReg, scanLineReg + 4) ? scanLine() & 0x3FF : 0;
    for (unsigned i = 0; i < bytes; ++i) {
        const uint32_t at = offset + i;
        uint32_t byte;
        if (at >= scanLineReg && at < scanLineReg + 4)
            byte = (line >> (8 * (at - scanLineReg))) & 0xFF;
        else if (at == block::kVideoLine)
            byte = videoPort_->lineCounter();
        else
            continue;
        value = (value & ~(0xFFu << (8 * i))) | byte << (8 * i);
    }
    return value;
}

uint32_t Chip::blockRead(uint32_t offset, unsigned bytes) {
    if (overlaps(offset, bytes, block::kHostDataBegin, block::kHostDataEnd)) [[unlikely]]
        return hostDataRead(offset, bytes);
    uint32_t value = loadBlock(offset, bytes);
    // The registers that read what the chip is doing rather than what was stored: the engine
    // status byte, the scan line counter and the video line counter.
    const bool status = offset == block::kEngineStatus && bytes != 0;
    // Only an access that starts at the status byte gets the live status, in its low byte; wider
    // reads keep the stored bytes above it.
    if (status) value = (value & ~0xFFu) | engine_.readStatus();
    // A cheap test that may let through more than needed; liveBlockBytes then decides byte by
    // byte.
    if (overlaps(offset, bytes, block::kScanLine2, block::kScanLine2 + 4) ||
        overlaps(offset, bytes, block::kScanLine3, block::kVideoLine + 1)) [[unlikely]]
        value = liveBlockBytes(offset, bytes, value);
    if (tracing_) [[unlikely]]
        record(TraceSpace::Block, false, offset, value, bytes);
    // The watchdog compares the status byte alone, so differences in the other bytes of a wide
    // read cannot hide a hang.
    if (status)
        polled(Poll::EngineStatus, value & 0xFF);
    else
        touched();
    return value;
}

void Chip::hostDataStore(uint32_t offset, uint32_t value, unsigned bytes) {
    if (bytes != 4) {
        fault(std::to_string(bytes) + "-byte store to the host data window at +" + hex(offset, 6) +
              " (it takes 32-bit stores)");
        return;
    }
    // The data goes straight to the engine and is not kept in the block.
    engine_.hostData(value);
}

void Chip::blockStore(uint32_t offset, uint32_t value, unsigned bytes) {
    touched();
    if (overlaps(offset, bytes, block::kHostDataBegin, block::kHostDataEnd)) [[unlikely]]
        return hostDataStore(offset, value, bytes);
    // Engine registers are stored in the block as well as passed on, so a later read returns what
    // was written.
    storeBlock(offset, value, bytes);
    if (overlaps(offset, bytes, block::kEngineBegin, block::kEngineEnd))
        engine_.write(offset, value, bytes);
}

void Chip::tracedBlockWrite(uint32_t offset, uint32_t value, unsigned bytes) {
    record(TraceSpace::Block, true, offset, value, bytes);
    blockStore(offset, value, bytes);
}

void Chip::blockWrite(uint32_t offset, uint32_t value, unsigned bytes) {
    // Tracing has a function of its own to keep the common path short, as drawing makes a great
    // many block writes.
    if (tracing_) [[unlikely]]
        return tracedBlockWrite(offset, value, bytes);
    blockStore(offset, value, bytes);
}

// --- Display configuration ----------------------------------------------------------------------

void Chip::setDisplayMode(unsigned width, unsigned height, unsigned bitsPerPixel, uint32_t stride,
                          unsigned refreshHz) {
    if (bitsPerPixel != 8 && bitsPerPixel != 15 && bitsPerPixel != 16 && bitsPerPixel != 24)
        fault("display mode of " + std::to_string(bitsPerPixel) + " bits per pixel");
    if (width == 0 || height == 0 || refreshHz == 0)
        fault("display mode " + std::to_string(width) + "x" + std::to_string(height) + " at " +
              std::to_string(refreshHz) + " Hz");
    // Must come before the mode and the start registers change, so the frames so far are counted
    // and logged with the old ones.
    catchUpFrames();
    // A bad mode adds a fault but is still set, with sizes of at least 1 and 60 Hz in place of 0,
    // because the timing code divides by these values.
    mode_ = DisplayMode{std::max(width, 1u), std::max(height, 1u), bitsPerPixel, stride,
                        refreshHz == 0 ? 60 : refreshHz};
    cr_[reg::kCrStartMid] = cr_[reg::kCrStartLow] = 0;
    gr_[reg::kGrStartHigh] &= static_cast<uint8_t>(~0x1F);
    cr_[reg::kCrOutputStartHigh] = cr_[reg::kCrOutputStartMid] = cr_[reg::kCrOutputStartLow] = 0;
    lineDoubling_ = pixelDoubling_ = false;
    recomputeTiming();
    // A mode set restarts the display: its start addresses are taken up at once.
    if (panelStartAddress() != shownPanel_ || outputStartAddress() != shownOutput_) {
        shownPanel_ = panelStartAddress();
        shownOutput_ = outputStartAddress();
        // The record carries the current frame number, since no retrace has passed: the new
        // address applies from now on.
        frameLog_.push_back(FrameRecord{frames_, clock_.now(), shownPanel_, shownOutput_});
    }
}

void Chip::setScanDoubling(bool lines, bool pixels) {
    lineDoubling_ = lines;
    pixelDoubling_ = pixels;
}

PanelSize Chip::panelSize() const {
    static constexpr PanelSize kPanels[] = {
        {640, 480}, {800, 600}, {800, 480}, {1024, 480}, {1024, 768}};
    if (config_.panelSizeCode < std::size(kPanels)) return kPanels[config_.panelSizeCode];
    // A panel code without an entry gives a default PanelSize.
    return {};
}

uint32_t Chip::panelStartAddress() const {
    const uint8_t high = gr_[reg::kGrStartHigh];
    // The wide bit decides whether two or four high bits count. The registers hold 4-byte units:
    // high bits 1, middle 0x02 and low 0x03 make 0x10203 units, or byte address 0x4080C.
    const uint32_t highBits = high & ((high & reg::kStartWideBit) ? 0x0Fu : 0x03u);
    const uint32_t units =
        (highBits << 16) | (uint32_t{cr_[reg::kCrStartMid]} << 8) | cr_[reg::kCrStartLow];
    return units * 4;
}

uint32_t Chip::outputStartAddress() const {
    // Unlike the panel's address this one is already in bytes: 0x01, 0x02 and 0x03 give 0x10203.
    return (uint32_t{cr_[reg::kCrOutputStartHigh]} << 16) |
           (uint32_t{cr_[reg::kCrOutputStartMid]} << 8) | cr_[reg::kCrOutputStartLow];
}

// --- Second output ------------------------------------------------------------------------------

void Chip::setSecondOutputMode(const SecondOutputMode& mode) {
    if (mode.bitsPerPixel != 8 && mode.bitsPerPixel != 16)
        fault("second output mode of " + std::to_string(mode.bitsPerPixel) + " bits per pixel");
    second_ = mode;
    // Written directly, because a write through the data port leaves this register alone. Only the
    // mode changes here; setSecondOutputOn does the switching.
    secondRegs_[reg::kOutputModeRegister] = encodeOutputMode(mode.code);
    uint8_t& control = cr_[reg::kCrOutput];
    control = static_cast<uint8_t>((control & ~reg::kOutputTelevisionBit) |
                                   (mode.television ? reg::kOutputTelevisionBit : 0));
}

void Chip::setSecondOutputOn(bool on, bool acknowledge) {
    uint8_t& control = cr_[reg::kCrOutput];
    // All three bits are cleared first, so an acknowledge or taken bit left from the previous
    // switch does not carry over to this one.
    control &=
        static_cast<uint8_t>(~(reg::kOutputOnBit | reg::kOutputAckBit | reg::kOutputTakenBit));
    if (on) control |= reg::kOutputOnBit;
    if (acknowledge) control |= reg::kOutputAckBit;
}

// --- Pointer ------------------------------------------------------------------------------------

uint32_t Chip::pointerRegisterBase() const {
    // This split differs from the engine generations: chip 10 has the Port engine but uses the X3
    // pointer registers.
    return config_.chipIndex >= 6 ? block::kPointerX3 : block::kPointerX2;
}

uint32_t Chip::pointerImageOffset() const {
    // The base counts 16 KB units. Chips 5 to 9 add a register in KB, the others a fixed 14 KB
    // (0x3800). Base 2 with a KB part of 14 gives 0xB800 either way.
    const uint32_t base = gr_[reg::kGrPointerBase];
    if (config_.chipIndex >= 5 && config_.chipIndex <= 9)
        return (base * 16 + gr_[reg::kGrPointerBaseKb]) * 1024;
    return base * 16384 + 0x3800;
}

PointerState Chip::pointer() const {
    const uint32_t at = pointerRegisterBase();
    PointerState p;
    p.shown = (gr_[reg::kGrPointer] & reg::kPointerShownBit) != 0;
    // Position and colours are four consecutive 32-bit registers. Bits beyond 11 for a coordinate
    // and 24 for a colour are ignored.
    p.x = blockReg(at) & 0x7FF;
    p.y = blockReg(at + 4) & 0x7FF;
    p.colorA = blockReg(at + 8) & 0xFFFFFF;
    p.colorB = blockReg(at + 12) & 0xFFFFFF;
    p.imageOffset = pointerImageOffset();
    return p;
}

// --- Changes made outside the driver ------------------------------------------------------------

void Chip::raiseDisplayEvent() {
    // The pending bit goes up and the acknowledge bit goes down together, so an acknowledge of an
    // earlier event cannot pass for this one. Callers change their registers first, so the new
    // state is in place when the event shows.
    cr_[reg::kCrEvent] |= reg::kEventPendingBit;
    gr_[reg::kGrEventAck] &= static_cast<uint8_t>(~reg::kEventAckBit);
}

void Chip::setPanelExpansion(bool horizontal, bool vertical) {
    uint8_t& value = gr_[reg::kGrExpansion];
    value &= static_cast<uint8_t>(~(reg::kExpandHorizontalBit | reg::kExpandVerticalBit));
    if (horizontal) value |= reg::kExpandHorizontalBit;
    if (vertical) value |= reg::kExpandVerticalBit;
    raiseDisplayEvent();
}

void Chip::setPanelExpansionRatio(unsigned index) {
    // The 4-bit index goes into bits 3 to 6 and the rest of the register stays: index 5 sets 0x28.
    gr_[reg::kGrPanel] = static_cast<uint8_t>((gr_[reg::kGrPanel] & ~0x78) | ((index & 15) << 3));
    raiseDisplayEvent();
}

void Chip::setPanelDisplays(uint8_t bits) {
    gr_[reg::kGrPanel] = static_cast<uint8_t>((gr_[reg::kGrPanel] & ~0x03) | (bits & 0x03));
    raiseDisplayEvent();
}

// --- Timing -------------------------------------------------------------------------------------

void Chip::recomputeTiming() {
    // Has to run before framePeriod_ changes below, or the frames since the last count would be
    // measured with the new period.
    catchUpFrames();
    constexpr uint64_t step = platform::Clock::kReadTicks;
    const uint64_t ticks = platform::Clock::kFrequency / mode_.refreshHz;
    // Rounds to the nearest multiple of the read step, and to one step at least. With a step of 4,
    // 17 ticks become 16 and 18 become 20.
    framePeriod_ = std::max<uint64_t>(step, (ticks + step / 2) / step * step);
    // A held period, when set, takes precedence over the one worked out from the refresh rate.
    setFramePeriodTicks(heldPeriod_ != 0 ? heldPeriod_ : framePeriod_);
}

void Chip::setFramePeriodTicks(uint64_t ticks) {
    constexpr uint64_t step = platform::Clock::kReadTicks;
    // Retrace starts so far count with the old timing; the new one counts from now.
    catchUpFrames();
    // At least 2 ticks, so there is room for both a picture and a retrace.
    framePeriod_ = std::max<uint64_t>(ticks, 2);
    // Retrace starts at the first read-step boundary at or after the first blanking line, so
    // the scan line is always past the picture while the retrace bit is set.
    const uint64_t firstBlank =
        (framePeriod_ * mode_.height + verticalTotal() - 1) / verticalTotal();
    // With height 480 the total is 504 lines; a period of 1000 puts the first blank line at tick
    // 953, which a read step of 4 rounds up to 956. The min leaves the retrace at least one tick.
    retraceStart_ = std::min(framePeriod_ - 1, (firstBlank + step - 1) / step * step);
    framesSyncedTo_ = clock_.now();
}

// --- Start-address latch ------------------------------------------------------------------------

void Chip::catchUpFrames() const {
    // Counts the retraces since the last call and notes which start addresses they took up. It is
    // const so that queries can call it: the fields it updates are bookkeeping that trails the
    // clock.
    const uint64_t now = clock_.now();
    if (framePeriod_ == 0 || now <= framesSyncedTo_) {
        // Nothing can be counted before the timing is set or when no time has passed; the mark
        // still never moves back.
        framesSyncedTo_ = std::max(framesSyncedTo_, now);
        return;
    }
    // Retrace starts at or before t, counted with the current timing.
    const auto starts = [&](uint64_t t) -> uint64_t {
        // With a period of 1000 and a retrace start of 956, t = 955 gives 0, 956 to 1955 give 1,
        // and 1956 gives 2. The difference of two such counts is the number of retraces between
        // the two times.
        return t < retraceStart_ ? 0 : (t - retraceStart_) / framePeriod_ + 1;
    };
    const uint64_t before = starts(framesSyncedTo_);
    const uint64_t n = starts(now) - before;
    framesSyncedTo_ = now;
    if (n == 0) return;
    frames_ += n;
    // The registers have not changed since framesSyncedTo_: every one of the n retraces took up
    // their present values.
    const uint32_t panel = panelStartAddress(), output = outputStartAddress();
    // The log holds changes only, so a long stretch with one address adds nothing to it.
    if (panel == shownPanel_ && output == shownOutput_) return;
    shownPanel_ = panel;
    shownOutput_ = output;
    // The new address was taken up at the first of the n retraces, so the record carries that
    // frame's number and time, not those of the last one.
    frameLog_.push_back(
        FrameRecord{frames_ - n + 1, before * framePeriod_ + retraceStart_, panel, output});
    constexpr size_t kKeep = 4096;
    // Cutting back to 4096 only after 8192 keeps the cost of moving the records small on average.
    if (frameLog_.size() > 2 * kKeep)
        frameLog_.erase(frameLog_.begin(), frameLog_.end() - kKeep);
}

uint64_t Chip::frameCount() const {
    catchUpFrames();
    return frames_;
}

uint32_t Chip::shownPanelStart() const {
    catchUpFrames();
    return shownPanel_;
}

uint32_t Chip::shownOutputStart() const {
    catchUpFrames();
    return shownOutput_;
}

std::vector<Chip::FrameRecord> Chip::frameLog() const {
    catchUpFrames();
    constexpr size_t kKeep = 4096;
    // Hands out at most 4096 records whether or not the log has just been cut, so the result does
    // not depend on when that happened.
    if (frameLog_.size() <= kKeep) return frameLog_;
    return std::vector<FrameRecord>(frameLog_.end() - kKeep, frameLog_.end());
}

Chip::FrameRecord Chip::shownAt(uint64_t frame) const {
    catchUpFrames();
    // Records are in frame order, so the last one not after the frame applies. The log must hold
    // at least one record, and a frame older than the oldest one kept gets that oldest record.
    FrameRecord found = frameLog_.front();
    for (const FrameRecord& r : frameLog_) {
        if (r.frame > frame) break;
        found = r;
    }
    return found;
}

uint64_t Chip::nextRetraceStart() const {
    const uint64_t now = clock_.now();
    // The result always lies after now. With a period of 1000 and a retrace start of 956, time
    // 2100 gives 2956, and 2956 itself gives 3956.
    const uint64_t phase = now % framePeriod_;
    return phase < retraceStart_ ? now - phase + retraceStart_
                                 : now - phase + framePeriod_ + retraceStart_;
}

// --- Polling fast-forward -----------------------------------------------------------------------

void Chip::fastForward(uint8_t status) {
    // Shortens a loop that does nothing but read input status 1: once it is clear that nothing
    // before the next retrace edge can end the loop, the clock jumps close to that edge.
    if (!fastForward_) return;
    constexpr uint64_t step = platform::Clock::kReadTicks;
    constexpr uint8_t kRetrace = 0x08;
    // Values are 0x00/0x01 in the picture (horizontal blanking in bit 0) and 0x09 in retrace.
    const auto bit = [](uint8_t value) { return 1u << ((value & 0x01) | ((value >> 2) & 0x02)); };
    const uint64_t now = clock_.now();
    // If the driver asks for the time between two reads, the loop may have a timeout and must not
    // be skipped; a changed count ends the run.
    const uint64_t queries = timeQueries_ ? timeQueries_() : 0;
    // A run is reads of one retrace state, one read apart, with nothing else in between; a
    // change of the retrace bit may end any poll, so a new run starts with it.
    const bool continues = ffRun_ != 0 && now - ffLastTime_ == step &&
                           queries == ffLastQueries_ && ((status ^ ffLastValue_) & kRetrace) == 0;
    if (continues) {
        ++ffRun_;
        ffContinued_ |= bit(ffLastValue_); // the poll read it and went on
    } else {
        ffRun_ = 1;
        ffContinued_ = 0;
    }
    ffLastTime_ = now;
    ffLastQueries_ = queries;
    ffLastValue_ = status;
    // Skip only when every value the display shows before the next retrace edge is one the
    // poll has already read and gone on from: then nothing before the edge can end it.
    const bool inRetrace = status & kRetrace;
    const unsigned before = inRetrace ? bit(0x09) : bit(0x00) | bit(0x01);
    // A few reads of the same state first: a poll that follows one that just ended takes its
    // first read from where that one stopped.
    constexpr uint64_t kSettledReads = 8;
    if (ffRun_ < kSettledReads || (ffContinued_ & before) != before) return;
    const uint64_t phase = now % framePeriod_;
    // In retrace the next edge is the start of the next frame, otherwise the start of this frame's
    // retrace.
    const uint64_t edge = inRetrace ? now - phase + framePeriod_ : now - phase + retraceStart_;
    const uint64_t reads = (edge - now + step - 1) / step; // the read at or after the edge
    if (reads <= 1) return;
    // One read is left for the driver, so that it sees the edge itself. With a step of 4, now 100
    // and the edge at 120, five reads remain; the clock moves four steps to 116 and the next read
    // falls on 120.
    clock_.advance((reads - 1) * step);
    skippedReads_ += reads - 1;
    // Keeps the run going across the jump: the next read is again one step after the last recorded
    // time.
    ffLastTime_ = clock_.now();
}

unsigned Chip::verticalTotal() const {
    // A twentieth of the height is added as blanking, one line at least: 480 lines make 504.
    return mode_.height + std::max(1u, mode_.height / 20);
}

uint64_t Chip::framePhase() const {
    return clock_.now() % framePeriod_;
}

unsigned Chip::scanLine() const {
    // The phase is below the period, so the line runs from 0 to verticalTotal() - 1; values from
    // the mode's height upward are blanking lines.
    return static_cast<unsigned>(framePhase() * verticalTotal() / framePeriod_);
}

bool Chip::inVerticalRetrace() const {
    return framePhase() >= retraceStart_;
}

uint8_t Chip::inputStatus1() const {
    const bool retrace = inVerticalRetrace();
    // The remainder is the position within the line, scaled to the frame period, and its last
    // fifth is horizontal blanking. With 504 lines and a period of 5040 a line lasts 10 ticks, of
    // which ticks 8 and 9 are blank.
    const uint64_t inLine = (framePhase() * verticalTotal()) % framePeriod_;
    const bool horizontalBlank = inLine >= framePeriod_ * 4 / 5;
    return static_cast<uint8_t>((retrace ? 0x08 : 0) | (retrace || horizontalBlank ? 0x01 : 0));
}

void Chip::syncVideoPort() const { videoPort_->sync(); }

// --- Trace, faults, watchdog --------------------------------------------------------------------

void Chip::record(TraceSpace space, bool write, uint32_t index, uint32_t value, unsigned bytes,
                  bool locked) {
    // Costs one test when tracing is off, so callers need not check first.
    if (tracing_)
        trace_.push_back(TraceEntry{space, write, locked, static_cast<uint8_t>(bytes), index, value,
                                    clock_.now()});
}

std::vector<uint8_t> Chip::registerWrites(RegFile file, uint8_t index) const {
    std::vector<uint8_t> values;
    for (const TraceEntry& e : trace_) {
        // Writes that were refused by the lock are included, since the locked flag is not looked
        // at.
        if (e.space == traceSpace(file) && e.write && e.index == index)
            values.push_back(static_cast<uint8_t>(e.value));
    }
    return values;
}

std::vector<TraceEntry> Chip::blockWrites() const {
    std::vector<TraceEntry> writes;
    std::copy_if(trace_.begin(), trace_.end(), std::back_inserter(writes),
                 [](const TraceEntry& e) { return e.space == TraceSpace::Block && e.write; });
    return writes;
}

void Chip::fault(std::string message) {
    // Keeps 1000 messages and one closing line, so a driver that faults in a loop does not fill
    // memory.
    if (faults_.size() < kMaxFaults)
        faults_.push_back(std::move(message));
    else if (faults_.size() == kMaxFaults)
        faults_.push_back("further faults not recorded");
}

bool Chip::checkGuards() {
    bool intact = true;
    // Checks one guard and joins neighbouring damaged bytes into a single fault. firstOffset is
    // the guard's position relative to video memory, so the byte just before it is reported as -1
    // and the byte just after it as the memory size.
    const auto scan = [&](uint8_t* guard, long long firstOffset) {
        for (size_t i = 0; i < kVramGuardBytes;) {
            if (guard[i] == guardByte(i)) {
                ++i;
                continue;
            }
            const size_t begin = i;
            while (i < kVramGuardBytes && guard[i] != guardByte(i)) {
                // Repairing the pattern means the same damage is reported once, and later damage
                // at that spot is seen again.
                guard[i] = guardByte(i);
                ++i;
            }
            intact = false;
            fault("video memory guard overwritten: " + std::to_string(i - begin) +
                  " byte(s) at offset " +
                  std::to_string(firstOffset + static_cast<long long>(begin)) +
                  " of video memory (size " + std::to_string(vram_.size()) + ")");
        }
    };
    scan(vramWithGuards_.data(), -static_cast<long long>(kVramGuardBytes));
    scan(vram_.data() + vram_.size(), static_cast<long long>(vram_.size()));
    return intact;
}

// Ends the process rather than adding a fault, because a driver stuck in a polling loop would
// never return to a caller that could read one.
void Chip::hangs(Poll which, uint32_t value) const {
    const char* name = which == Poll::EngineStatus ? "the engine status byte (block +0x00)"
                       : which == Poll::GR40       ? "GR40 (engine status port)"
                       : which == Poll::CR83       ? "CR83 (second output status)"
                                                   : "input status 1 (port 0x3DA)";
    platform::fatalModelFault("the driver read " + std::string(name) + " " +
                              std::to_string(pollCount_) + " times in a row and saw " + hex(value) +
                              " every time: it hangs");
}

} // namespace hlv::chip

namespace hlv::chip {

// A snapshot of registers, timing, engine and video port. Video memory, the trace, the faults, the
// frame count and the frame log are not part of it.
struct Chip::State {
    std::array<uint8_t, 256> sr, gr, cr;
    uint8_t srIndex, grIndex, crIndex;
    std::array<DacEntry, 256> dac, dac2;
    unsigned dacWidth;
    uint8_t dacMask, dacReadIndex, dacWriteIndex;
    unsigned dacReadComponent, dacWriteComponent;
    bool dacReading;
    DacEntry dacLatch;
    DisplayMode mode;
    bool lineDoubling, pixelDoubling;
    SecondOutputMode second;
    std::array<uint8_t, 256> secondRegs;
    uint64_t latches, framePeriod, retraceStart;
    std::vector<uint8_t> block;
    Engine engine;
    std::shared_ptr<const VideoPort::Saved> videoPort;
};

std::shared_ptr<const Chip::State> Chip::saveState() const {
    // The values are matched to the fields by position, so a new field needs its value at the same
    // place here and a line in restoreState.
    return std::make_shared<const State>(State{
        sr_, gr_, cr_, srIndex_, grIndex_, crIndex_, dac_, dac2_, dacWidth_, dacMask_,
        dacReadIndex_, dacWriteIndex_, dacReadComponent_, dacWriteComponent_, dacReading_,
        dacLatch_, mode_, lineDoubling_, pixelDoubling_, second_, secondRegs_, latches_,
        framePeriod_, retraceStart_, std::vector<uint8_t>(block_.get(), block_.get() + block::kSize),
        engine_, videoPort_->save()});
}

void Chip::restoreState(const State& s) {
    sr_ = s.sr;
    gr_ = s.gr;
    cr_ = s.cr;
    srIndex_ = s.srIndex;
    grIndex_ = s.grIndex;
    crIndex_ = s.crIndex;
    dac_ = s.dac;
    dac2_ = s.dac2;
    dacWidth_ = s.dacWidth;
    dacMask_ = s.dacMask;
    dacReadIndex_ = s.dacReadIndex;
    dacWriteIndex_ = s.dacWriteIndex;
    dacReadComponent_ = s.dacReadComponent;
    dacWriteComponent_ = s.dacWriteComponent;
    dacReading_ = s.dacReading;
    dacLatch_ = s.dacLatch;
    mode_ = s.mode;
    lineDoubling_ = s.lineDoubling;
    pixelDoubling_ = s.pixelDoubling;
    second_ = s.second;
    secondRegs_ = s.secondRegs;
    latches_ = s.latches;
    framePeriod_ = s.framePeriod;
    retraceStart_ = s.retraceStart;
    std::copy(s.block.begin(), s.block.end(), block_.get());
    engine_ = s.engine;
    videoPort_->restore(*s.videoPort);
    // Status reads made before the restore must not count toward a hang after it.
    pollWhich_ = Poll::None;
    pollCount_ = 0;
}

} // namespace hlv::chip
