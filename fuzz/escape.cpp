// DrvEscape with every escape code and sub-function, buffers of any size and content, and
// display events, timer calls, pointer moves and miniport failures in between.
//
// Each buffer is a heap block of exactly the size the call says (so an address sanitizer sees any
// access past it), with guard bytes checked in builds without one. Besides the notebook's faults
// and teardown, every escape must answer 0 or 1 and leave the device record as it was, except
// for the sub-functions that re-read the output configuration.
#include "fuzz/notebooks.h"
#include "fuzz/targets.h"

#include "ddi/hlvioctl.h"
#include "ddi/video.h"

#include <cstring>

namespace hlv::fuzz {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HLV_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HLV_FUZZ_ASAN 1
#endif

// A caller's buffer: exactly `size` bytes, fenced when no sanitizer watches.
class CallerBuffer {
  public:
#ifdef HLV_FUZZ_ASAN
    static constexpr size_t kGuard = 0;
#else
    static constexpr size_t kGuard = 32;
#endif
    static constexpr uint8_t kGuardByte = 0xA5;

    explicit CallerBuffer(const std::vector<uint8_t>& contents, size_t size)
        : size_(size), storage_(new uint8_t[size + 2 * kGuard]) {
        std::memset(storage_.get(), kGuardByte, size + 2 * kGuard);
        if (!contents.empty() && size != 0)
            std::memcpy(data(), contents.data(), std::min(size, contents.size()));
        if (contents.size() < size) std::memset(data() + contents.size(), 0, size - contents.size());
    }
    uint8_t* data() { return storage_.get() + kGuard; }
    size_t size() const { return size_; }
    bool intact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (storage_[i] != kGuardByte || storage_[kGuard + size_ + i] != kGuardByte)
                return false;
        return true;
    }

  private:
    size_t size_;
    std::unique_ptr<uint8_t[]> storage_;
};

constexpr uint32_t kCodes[] = {HLV_ESC_HVGX, HLV_ESC_HVGX, HLV_ESC_HVGX, HLV_ESC_HVGX,
                               HLV_ESC_DISPLAY_0C30, 0};

bool reconfigures(uint32_t sub) {
    return sub == 4 || sub == 11 || sub == 18 || sub == 19;
}

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

class EscapeTarget final : public Target {
  public:
    EscapeTarget() : books_(fuzzConfigs()) {}
    const char* name() const override { return "escape"; }

    Result run(std::span<const uint8_t> bytes) override {
        Result r;
        Input in(bytes);
        Notebook& book = books_.get(in.pick(books_.size()));
        r.calls.push_back(describeConfig(book.config()));
        if (!book.start(r)) {
            book.finish(r);
            return r;
        }
        machine::Machine& m = book.machine();
        bool registersWritten = false;
        {
            machine::Machine::Activate active(m);
            for (int op = 0; op < 48 && !in.empty(); ++op) {
                switch (in.u8() % 12) {
                case 8:
                    book.outsideChange(); // the display check remembers what it saw
                    sync(m, r);
                    break;
                case 9: outsideChange(m, in, r); break;
                case 10: armFailure(m, in, r); break;
                case 11: move(m, in, r); break;
                default: registersWritten |= escape(m, in, r); break;
                }
                if (!r.ok()) break;
            }
        }
        // Direct register access may make the chip refuse what the registers now say (an engine
        // command with the utility's addresses): that is the utility's doing, not the driver's.
        if (registersWritten) book.machine().chip().clearFaults();
        book.finish(r);
        return r;
    }

  private:
    // One escape; true if it wrote a chip register directly.
    bool escape(machine::Machine& m, Input& in, Result& r) {
        uint32_t code = kCodes[in.pick(std::size(kCodes))];
        if (code == 0) code = in.u32();
        // Sub-function first, then the rest of the input record.
        uint32_t sub = 0;
        switch (in.u8() % 4) {
        case 0: sub = HLV_HVGX_REGISTER_ACCESS; break;
        case 3: sub = in.u32(); break;
        default: sub = uint32_t(in.range(0, 35)); break;
        }
        const size_t cjIn = in.flag() ? size_t(in.range(0, 24)) : size_t(in.range(0, 600));
        std::vector<uint8_t> contents(cjIn, 0);
        for (size_t i = 0; i < 4 && i < cjIn; ++i) contents[i] = uint8_t(sub >> (8 * i));
        bool registerWrite = false;
        if (sub == HLV_HVGX_REGISTER_ACCESS && code == HLV_ESC_HVGX) {
            const uint32_t direction = in.flag() ? HLV_REGISTER_READ : in.u8();
            const uint32_t space = uint32_t(in.range(0, 6));
            uint32_t index = in.flag() ? uint32_t(in.range(0, 0xFF)) : in.u32();
            // The 2D engine's registers and data port are left alone: a command written there by
            // hand would keep the engine busy for ever (see docs/robustness.md).
            if ((space == HLV_REGSPACE_MMIO && index < 0x100) ||
                (space == HLV_REGSPACE_MMIO && index >= chip::block::kHostDataBegin))
                index = 0x100 + (index & 0xFC);
            const uint32_t words[4] = {direction, space, index, in.u32()};
            for (size_t w = 0; w < 4; ++w)
                for (size_t i = 0; i < 4; ++i)
                    if (4 + 4 * w + i < cjIn) contents[4 + 4 * w + i] = uint8_t(words[w] >> (8 * i));
            registerWrite = direction != HLV_REGISTER_READ && space <= HLV_REGSPACE_LAST;
        } else {
            const std::vector<uint8_t> rest = in.bytes(cjIn > 4 ? cjIn - 4 : 0);
            std::copy(rest.begin(), rest.end(), contents.begin() + std::min<size_t>(4, cjIn));
        }
        const size_t cjOut = in.flag() ? size_t(in.range(0, 24)) : size_t(in.range(0, 600));
        const bool nullIn = cjIn == 0 && in.flag();
        const bool nullOut = cjOut == 0 && in.flag();
        CallerBuffer bin(contents, cjIn);
        CallerBuffer bout(in.bytes(cjOut), cjOut);

        const PDEV before = *m.pdev();
        auto fn = m.entry<PFN_DrvEscape>(INDEX_DrvEscape);
        const ULONG result = fn(m.primarySurface(), code, ULONG(cjIn), nullIn ? nullptr : bin.data(),
                                ULONG(cjOut), nullOut ? nullptr : bout.data());
        r.calls.push_back("DrvEscape(" + hex(code) + ", cjIn " + std::to_string(cjIn) +
                          " sub " + hex(sub) + ", cjOut " + std::to_string(cjOut) + ") = " +
                          std::to_string(result));
        if (result > 1) r.findings.push_back({"escape", "result " + std::to_string(result)});
        if (!bin.intact() || !bout.intact())
            r.findings.push_back({"escape", "a caller's buffer was written outside its size"});
        if (!(code == HLV_ESC_HVGX && reconfigures(sub)) &&
            std::memcmp(&before, m.pdev(), sizeof(PDEV)) != 0)
            r.findings.push_back({"escape", "the device record changed"});
        return registerWrite;
    }

    void sync(machine::Machine& m, Result& r) {
        m.entry<PFN_DrvSynchronizeSurface>(INDEX_DrvSynchronizeSurface)(m.primarySurface(),
                                                                        nullptr, 0);
        r.calls.push_back("DrvSynchronizeSurface");
    }

    void move(machine::Machine& m, Input& in, Result& r) {
        const LONG x = LONG(in.range(-1, LONG(m.pdev()->cxVisible) - 1));
        const LONG y = LONG(in.range(-LONG(m.pdev()->cyVisible), LONG(m.pdev()->cyVisible) - 1));
        m.entry<PFN_DrvMovePointer>(INDEX_DrvMovePointer)(m.primarySurface(), x, y, nullptr);
        r.calls.push_back("DrvMovePointer(" + std::to_string(x) + ", " + std::to_string(y) + ")");
    }

    void outsideChange(machine::Machine& m, Input& in, Result& r) {
        switch (in.u8() % 4) {
        case 0: {
            miniport::OutputSwitch s;
            s.on = in.flag();
            static constexpr uint32_t kModes[] = {0x101, 0x111, 0x117, 0x201, 0x301, 0x999};
            s.outputMode = kModes[in.pick(std::size(kModes))];
            s.acknowledge = in.flag();
            const bool done = m.miniport().switchSecondOutput(s);
            r.calls.push_back(std::string("second output ") + (s.on ? "on " : "off ") +
                              hex(s.outputMode) + (done ? "" : " (refused)"));
            break;
        }
        case 1:
            m.chip().setPanelExpansion(in.flag(), in.flag());
            m.chip().raiseDisplayEvent();
            r.calls.push_back("panel expansion changed");
            break;
        case 2:
            m.chip().setPanelExpansionRatio(in.u8() & 7);
            m.chip().raiseDisplayEvent();
            r.calls.push_back("panel ratio changed");
            break;
        default:
            m.chip().raiseDisplayEvent();
            r.calls.push_back("display event");
            break;
        }
    }

    void armFailure(machine::Machine& m, Input& in, Result& r) {
        const uint32_t code = in.flag() ? uint32_t(IOCTL_HLV_DISPLAY(in.range(1, 34)))
                                        : uint32_t(IOCTL_HLV_SET_OUTPUT_MODE);
        const uint64_t nth = uint64_t(in.range(1, 3));
        m.miniport().failNth(code, nth);
        r.calls.push_back("miniport request " + hex(code) + " #" + std::to_string(nth) +
                          " fails");
    }

    NotebookSet books_;
};

} // namespace

std::unique_ptr<Target> makeEscapeTarget() {
    return std::make_unique<EscapeTarget>();
}

} // namespace hlv::fuzz
