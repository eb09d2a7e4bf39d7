#include "host/pe/trap.h"

#include "host/pe/image.h"
#include "host/platform/bus.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ucontext.h>

namespace hlv::pe {

namespace {

// The forms the target build's primitives compile to. Keep this list exact: the instruction-form
// gate fails on any port or register-block access in the image that it does not name.
constexpr Form kForms[] = {
    {"in al,dx", false, {0xEC, 0}, 1, false, 0, 0, Access::PortIn, 1, false},
    {"out dx,al", false, {0xEE, 0}, 1, false, 0, 0, Access::PortOut, 1, false},
    {"out dx,ax", true, {0xEF, 0}, 1, false, 0, 0, Access::PortOut, 2, false},
    {"mov m16,r16", true, {0x89, 0}, 1, true, 0xFF, 0, Access::Store, 2, false},
    {"mov m32,r32", false, {0x89, 0}, 1, true, 0xFF, 0, Access::Store, 4, false},
    {"mov m8,r8", false, {0x88, 0}, 1, true, 0xFF, 0, Access::Store, 1, false},
    {"mov m8,imm8", false, {0xC6, 0}, 1, true, 0, 1, Access::Store, 1, false},
    {"mov m32,imm32", false, {0xC7, 0}, 1, true, 0, 4, Access::Store, 4, false},
    {"movzx r32,m8", false, {0x0F, 0xB6}, 2, true, 0xFF, 0, Access::Load, 1, true},
    {"mov r32,m32", false, {0x8B, 0}, 1, true, 0xFF, 0, Access::Load, 4, false},
};

std::atomic<uint64_t> gPortReads{0}, gPortWrites{0}, gRegisterReads{0}, gRegisterWrites{0};

constexpr int kSlots = 8;
struct Slot {
    std::atomic<uintptr_t> base{0};
    std::atomic<size_t> size{0};
};
Slot gSlots[kSlots];
struct sigaction gPrevious;
std::atomic<bool> gInstalled{false};

bool inImage(uintptr_t eip) {
    for (const Slot& s : gSlots) {
        const size_t size = s.size.load(std::memory_order_acquire);
        if (size != 0 && eip - s.base.load(std::memory_order_relaxed) < size) return true;
    }
    return false;
}

#if defined(__i386__)
// ModRM register numbers to the saved registers of the interrupted thread.
constexpr int kGreg[8] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_UESP, REG_EBP, REG_ESI, REG_EDI};

uint32_t& gpr(ucontext_t* uc, unsigned n) {
    return reinterpret_cast<uint32_t&>(uc->uc_mcontext.gregs[kGreg[n & 7]]);
}

uint32_t read8(ucontext_t* uc, unsigned n) { // al cl dl bl ah ch dh bh
    const uint32_t v = gpr(uc, n & 3);
    return n < 4 ? (v & 0xFF) : ((v >> 8) & 0xFF);
}

void write8(ucontext_t* uc, unsigned n, uint32_t value) {
    uint32_t& r = gpr(uc, n & 3);
    if (n < 4)
        r = (r & ~0xFFu) | (value & 0xFF);
    else
        r = (r & ~0xFF00u) | ((value & 0xFF) << 8);
}

uint32_t effectiveAddress(ucontext_t* uc, const Decoded& d) {
    uint32_t ea = static_cast<uint32_t>(d.displacement);
    if (d.sib) {
        if (!(d.base == 5 && d.mod == 0)) ea += gpr(uc, d.base);
        if (d.index != 4) ea += gpr(uc, d.index) << d.scale;
    } else if (!(d.mod == 0 && d.rm == 5)) {
        ea += gpr(uc, d.rm);
    }
    return ea;
}

[[noreturn]] void unknownForm(uintptr_t eip, const char* why) {
    uint8_t bytes[16];
    std::memcpy(bytes, reinterpret_cast<const void*>(eip), sizeof bytes);
    char text[256];
    std::snprintf(text, sizeof text, "%s at 0x%lx: %s", why, static_cast<unsigned long>(eip),
                  hexBytes(bytes, sizeof bytes).c_str());
    platform::fatalModelFault(text);
}

void onFault(int signo, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    const auto eip = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
    if (!inImage(eip)) {
        // Not ours: let the previous disposition have it.
        sigaction(signo, &gPrevious, nullptr);
        return; // the instruction faults again under the previous handler
    }
    Decoded d;
    const Form* form = decode(reinterpret_cast<const uint8_t*>(eip), 16, &d);
    if (form == nullptr)
        unknownForm(eip, "the image faulted on an instruction the trap does not know");
    platform::Bus* bus = platform::Bus::current();
    if (bus == nullptr) unknownForm(eip, "hardware access with no current bus");
    switch (form->access) {
    case Access::PortIn: {
        const auto port = static_cast<uint16_t>(gpr(uc, 2));
        write8(uc, 0, bus->readPort(port));
        gPortReads.fetch_add(1, std::memory_order_relaxed);
        break;
    }
    case Access::PortOut: {
        const auto port = static_cast<uint16_t>(gpr(uc, 2));
        if (form->width == 1)
            bus->writePort(port, static_cast<uint8_t>(gpr(uc, 0)));
        else
            bus->writePort16(port, static_cast<uint16_t>(gpr(uc, 0)));
        gPortWrites.fetch_add(1, std::memory_order_relaxed);
        break;
    }
    case Access::Load:
    case Access::Store: {
        const uint32_t ea = effectiveAddress(uc, d);
        if (info->si_addr != reinterpret_cast<void*>(static_cast<uintptr_t>(ea)))
            unknownForm(eip, "decoded address disagrees with the faulting address");
        if (form->access == Access::Load) {
            const uint32_t value = bus->readRegister(ea, form->width);
            if (form->width == 1 && !form->zeroExtend)
                write8(uc, d.reg, value);
            else
                gpr(uc, d.reg) = value;
            gRegisterReads.fetch_add(1, std::memory_order_relaxed);
        } else {
            uint32_t value = 0;
            if (form->immediate != 0)
                value = d.immediate;
            else if (form->width == 1)
                value = read8(uc, d.reg);
            else
                value = gpr(uc, d.reg) & (form->width == 2 ? 0xFFFFu : 0xFFFFFFFFu);
            bus->writeRegister(ea, value, form->width);
            gRegisterWrites.fetch_add(1, std::memory_order_relaxed);
        }
        break;
    }
    }
    uc->uc_mcontext.gregs[REG_EIP] = static_cast<greg_t>(eip + d.length);
}
#endif

} // namespace

std::span<const Form> decoderForms() {
    return kForms;
}

const Form* decode(const uint8_t* p, size_t available, Decoded* out) {
    Decoded d;
    size_t i = 0;
    bool operandSize = false;
    if (i < available && p[i] == 0x66) {
        operandSize = true;
        ++i;
    }
    const Form* form = nullptr;
    for (const Form& f : kForms) {
        if (f.operandSize != operandSize || available - i < f.opcodeBytes) continue;
        if (p[i] != f.opcode[0] || (f.opcodeBytes == 2 && p[i + 1] != f.opcode[1])) continue;
        form = &f;
        break;
    }
    if (form == nullptr) return nullptr;
    i += form->opcodeBytes;
    if (form->modrm) {
        if (i >= available) return nullptr;
        const uint8_t modrm = p[i++];
        d.mod = modrm >> 6;
        d.reg = (modrm >> 3) & 7;
        d.rm = modrm & 7;
        if (d.mod == 3) return nullptr; // a register operand cannot fault
        if (form->regField != 0xFF && d.reg != form->regField) return nullptr;
        unsigned dispBytes = d.mod == 1 ? 1 : d.mod == 2 ? 4 : 0;
        if (d.rm == 4) {
            if (i >= available) return nullptr;
            const uint8_t sib = p[i++];
            d.sib = true;
            d.scale = sib >> 6;
            d.index = (sib >> 3) & 7;
            d.base = sib & 7;
            if (d.mod == 0 && d.base == 5) dispBytes = 4;
        } else if (d.mod == 0 && d.rm == 5) {
            dispBytes = 4;
        }
        if (available - i < dispBytes) return nullptr;
        if (dispBytes == 1) {
            d.displacement = static_cast<int8_t>(p[i]);
        } else if (dispBytes == 4) {
            std::memcpy(&d.displacement, p + i, 4);
        }
        i += dispBytes;
    }
    if (form->immediate != 0) {
        if (available - i < form->immediate) return nullptr;
        std::memcpy(&d.immediate, p + i, form->immediate);
        i += form->immediate;
    }
    d.form = form;
    d.length = static_cast<unsigned>(i);
    if (out != nullptr) *out = d;
    return form;
}

TrapCounts trapCounts() {
    TrapCounts c;
    c.portReads = gPortReads.load();
    c.portWrites = gPortWrites.load();
    c.registerReads = gRegisterReads.load();
    c.registerWrites = gRegisterWrites.load();
    return c;
}

std::string hexBytes(const uint8_t* bytes, size_t count) {
    std::string out;
    char two[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%s%02x", i == 0 ? "" : " ", bytes[i]);
        out += two;
    }
    return out;
}

TrapScope::TrapScope(const Image& image) : slot_(-1) {
#if defined(__i386__)
    for (int i = 0; i < kSlots; ++i) {
        uintptr_t expected = 0;
        if (gSlots[i].base.compare_exchange_strong(expected, image.base())) {
            gSlots[i].size.store(image.size(), std::memory_order_release);
            slot_ = i;
            break;
        }
    }
    if (slot_ < 0) platform::fatalModelFault("too many driver images loaded at once");
    if (!gInstalled.exchange(true)) {
        struct sigaction action {};
        action.sa_sigaction = &onFault;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &gPrevious);
    }
#else
    (void)image;
    platform::fatalModelFault("trapped hardware access needs a 32-bit host process");
#endif
}

TrapScope::~TrapScope() {
    if (slot_ < 0) return;
    gSlots[slot_].size.store(0, std::memory_order_release);
    gSlots[slot_].base.store(0, std::memory_order_release);
}

} // namespace hlv::pe
