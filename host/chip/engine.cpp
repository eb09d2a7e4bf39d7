// Register latching, status, the host data window and the command lifecycle.
#include "host/chip/engine.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace hlv::chip {

using engine_detail::Plan;

namespace {

// Text beyond 199 characters is cut, still terminated. The attribute lets the compiler check the
// arguments against the format.
__attribute__((format(printf, 1, 2))) std::string text(const char* format, ...) {
    char buffer[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

} // namespace

Engine::Engine(EngineGen gen, std::span<uint8_t> vram, FaultSink fault)
    : gen_(gen), vram_(vram), fault_(std::move(fault)) {}

void Engine::report(const std::string& message) {
    ++faultCount_;
    if (fault_) fault_("2D engine: " + message);
}

uint32_t Engine::hostWordsOwed() const {
    return host_ ? host_->words - uint32_t(host_->data.size() / 4) : 0;
}

EngineCommand* Engine::findRecord(uint64_t sequence) {
    // Sequences rise along the history, so the newest records are searched first.
    for (auto it = commands_.rbegin(); it != commands_.rend() && it->sequence >= sequence; ++it)
        if (it->sequence == sequence) return &*it;
    return nullptr; // cleared or aged out meanwhile
}

EngineCommand& Engine::newRecord() {
    // Dropping the older half at twice the history keeps the cost per command constant.
    if (commands_.size() >= 2 * kCommandHistory)
        commands_.erase(commands_.begin(), commands_.end() - kCommandHistory);
    // The history cycles through more memory than the processor's nearer caches hold: ask for
    // the next command's slot now, so the store to it does not wait for memory.
    if (commands_.size() + 1 < commands_.capacity()) {
        const char* next = reinterpret_cast<const char*>(&commands_.data()[commands_.size() + 1]);
        __builtin_prefetch(next, 1);
        __builtin_prefetch(next + sizeof(EngineCommand) - 1, 1);
    }
    // Copied from a blank record: the compiler turns a value-initialisation of this size into a
    // string store instruction, whose start-up costs more than the copy.
    static const EngineCommand blank{};
    return commands_.emplace_back(blank);
}

void Engine::checkedWrite(uint32_t offset, uint32_t value, unsigned bytes, bool starts) {
    if ((bytes != 1 && bytes != 2 && bytes != 4) || offset >= 0x100 || (offset & (bytes - 1)) != 0) {
        report(text("register store of %u bytes at +0x%X: must be 1, 2 or 4 aligned bytes "
                    "inside 0x00-0xFF",
                    bytes, offset));
        return;
    }
    if (starts && bytes != 4) {
        report(text("start register +0x%02X takes 32-bit stores, got %u bytes",
                    engine_detail::startRegister(gen_), bytes));
        return;
    }
    if (host_ && !starts) {
        report(text("register +0x%02X written while a host-data command still waits for %u words",
                    offset, hostWordsOwed()));
    } else if (busyLeft_ != 0) {
        report(text("register +0x%02X written while the engine is busy (%u status reads left)",
                    offset, busyLeft_));
    }
    latch(offset, value, bytes);
    if (starts) start();
}

void Engine::abandonHostTransfer(const std::string& why) {
    report(text("command %u abandoned with %u host data words still owed: ",
                uint32_t(host_->sequence), hostWordsOwed()) +
           why);
    ++rejectedCount_;
    if (EngineCommand* record = findRecord(host_->sequence)) {
        record->rejected = true;
        record->fault = "abandoned: " + why;
    }
    host_.reset();
}

void Engine::start() {
    if (host_) abandonHostTransfer("a new command started");
    // Decoded straight into the history.
    EngineCommand& record = newRecord();
    record.sequence = ++commandCount_;
    Plan plan;
    std::string fault = engine_detail::decode(gen_, regs_, plan, record);
    if (fault.empty()) fault = engine_detail::checkExtents(plan, vram_.size());
    if (!fault.empty()) {
        record.rejected = true;
        ++rejectedCount_;
        report(text("command %u (+0x04 = 0x%08X) dropped: ", uint32_t(record.sequence),
                    record.command) +
               fault);
        record.fault = std::move(fault);
        return;
    }
    if (plan.takesHostData()) {
        host_ = HostTransfer{plan, record.sequence, record.hostWords, busyReads_, {}};
        return;
    }
    engine_detail::execute(plan, vram_, {});
    busyLeft_ = busyReads_;
}

void Engine::hostData(uint32_t value) {
    if (!host_) {
        report(text("host data 0x%08X with no command waiting for it", value));
        return;
    }
    // Early data is reported but still buffered, so it counts towards the words owed.
    if (host_->takingReads != 0)
        report(text("host data 0x%08X before the engine took the command (status bit 0 not "
                    "set yet)",
                    value));
    // Low byte first: 0x44332211 is stored as 11 22 33 44.
    for (int i = 0; i < 4; ++i)
        host_->data.push_back(uint8_t(value >> (8 * i)));
    if (host_->data.size() < size_t(host_->words) * 4) return;
    engine_detail::execute(host_->plan, vram_, host_->data);
    host_.reset();
    busyLeft_ = busyReads_;
}

// Each read advances a countdown that both status ports share. With setBusyReads(2) a host-data
// command reads 0x04, 0x04, then 0x01 until its last word arrives, then 0x05, 0x05, 0x00.
uint8_t Engine::status() {
    if (host_) {
        if (host_->takingReads == 0) return kStatusWaitingData;
        --host_->takingReads;
        return kStatusTaking;
    }
    if (busyLeft_ == 0) return kStatusIdle;
    --busyLeft_;
    return kStatusBusy;
}

uint8_t Engine::readStatus() {
    return status();
}
uint8_t Engine::readGR40() {
    return status();
}

} // namespace hlv::chip
