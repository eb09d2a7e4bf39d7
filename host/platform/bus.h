// The host side of the hardware access primitives (ddi/hwaccess.h).
//
// The driver reaches the chip through READ_PORT_* / WRITE_PORT_* (by port number, the low 16 bits
// of the pointer it passes) and READ_REGISTER_* / WRITE_REGISTER_* (by address). On the host those
// primitives ask the current Bus, which routes:
//   - every port to the one PortDevice mapped (the chip model),
//   - every register address to the MmioDevice whose mapped range holds the whole access.
// The ranges are real host allocations made by the device (the chip's register block and port
// alias), so their addresses are unique and the driver's pointer arithmetic on them is ordinary.
// A register access outside every mapped range, or any access with no current bus, is a model
// fault: the run aborts with a message naming the address.
//
// Every read through the bus costs Clock::kReadTicks of virtual time.
//
// Typical use (the machine does this):
//     platform::Clock clock;
//     platform::Bus bus(clock);
//     chip::Chip chip(config, clock);
//     chip.attach(bus);               // maps ports, register block, port alias
//     platform::BusGuard current(bus); // primitives on this thread now reach this bus
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/platform/clock.h"

namespace hlv::platform {

class PortDevice {
  public:
    virtual uint8_t portRead(uint16_t port) = 0;
    virtual void portWrite(uint16_t port, uint8_t value) = 0;

  protected:
    ~PortDevice() = default;
};

// Register accesses are 1, 2 or 4 bytes at `offset` from the start of the mapped range;
// values are little-endian, zero-extended.
class MmioDevice {
  public:
    virtual uint32_t mmioRead(size_t offset, unsigned bytes) = 0;
    virtual void mmioWrite(size_t offset, uint32_t value, unsigned bytes) = 0;

  protected:
    ~MmioDevice() = default;
};

class Bus {
  public:
    explicit Bus(Clock& clock);
    // Aborts if a mapping is still alive: the device would be left pointing at a dead bus.
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    Clock& clock() { return clock_; }

    // Unmaps what it mapped when destroyed. Move-only.
    class Mapping {
      public:
        Mapping() = default;
        Mapping(Mapping&& other) noexcept;
        Mapping& operator=(Mapping&& other) noexcept;
        ~Mapping();
        void reset();
        explicit operator bool() const { return bus_ != nullptr; }

      private:
        friend class Bus;
        Mapping(Bus* bus, int id) : bus_(bus), id_(id) {}
        Bus* bus_ = nullptr;
        int id_ = 0;
    };

    // One port device per bus; mapping a second one while the first lives aborts.
    [[nodiscard]] Mapping mapPorts(PortDevice& device);
    // [base, base + size) must not overlap a mapped range (aborts otherwise).
    [[nodiscard]] Mapping mapRange(const void* base, size_t size, MmioDevice& device,
                                   std::string name);

    // Routing used by the primitives. Reads charge the clock.
    uint8_t readPort(uint16_t port);
    void writePort(uint16_t port, uint8_t value);
    // Low byte to the port, high byte to the port above it.
    void writePort16(uint16_t port, uint16_t value);
    uint32_t readRegister(uintptr_t address, unsigned bytes) {
        clock_.chargeRead();
        const Hit& r = find(address, bytes, "register read");
        return r.device->mmioRead(address - r.base, bytes);
    }
    void writeRegister(uintptr_t address, uint32_t value, unsigned bytes) {
        const Hit& r = find(address, bytes, "register write");
        r.device->mmioWrite(address - r.base, value, bytes);
    }

    // The bus the primitives on this thread reach (set by BusGuard), or nullptr.
    static Bus* current() { return current_; }

  private:
    friend class BusGuard;
    struct Range {
        int id;
        uintptr_t base;
        size_t size;
        MmioDevice* device;
        std::string name;
    };
    // The range the previous access went to, copied out of ranges_ (cleared whenever a range is
    // mapped or unmapped, so it always describes a live mapping).
    struct Hit {
        uintptr_t base = 0;
        size_t size = 0; // 0: none
        MmioDevice* device = nullptr;
    };
    static bool holds(uintptr_t base, size_t size, uintptr_t address, unsigned bytes) {
        return address >= base && address - base < size && size - (address - base) >= bytes;
    }
    void unmap(int id);
    // Accesses come in runs to one range: the one hit last is tried before any search.
    const Hit& find(uintptr_t address, unsigned bytes, const char* what) {
        if (holds(hit_.base, hit_.size, address, bytes)) return hit_;
        return search(address, bytes, what);
    }
    const Hit& search(uintptr_t address, unsigned bytes, const char* what);
    [[noreturn]] void outside(uintptr_t address, unsigned bytes, const char* what) const;
    PortDevice& ports(uint16_t port, const char* what);

    Clock& clock_;
    PortDevice* ports_ = nullptr;
    int portsId_ = 0;
    std::vector<Range> ranges_; // sorted by base, never overlapping
    Hit hit_;
    int nextId_ = 1;
    static inline thread_local Bus* current_ = nullptr;
};

// Makes a bus current on this thread for its lifetime; restores the previous one after.
class BusGuard {
  public:
    explicit BusGuard(Bus& bus);
    ~BusGuard();
    BusGuard(const BusGuard&) = delete;
    BusGuard& operator=(const BusGuard&) = delete;

  private:
    Bus* previous_;
};

// Prints "hlv model fault: <message>" to stderr and aborts. For faults after which the run
// cannot go on sensibly (an access to nowhere, a hang).
[[noreturn]] void fatalModelFault(const std::string& message);

} // namespace hlv::platform
