/*
 * Routes port and register accesses to the devices mapped on a bus, and aborts the process when an
 * access has nowhere to go. Each map call returns a Mapping holding an id, and releasing it hands
 * that id back to unmap(). Register accesses try the cached hit_ first and reach search() only on
 * a miss. Before a bus is destroyed, its mappings must be released and its guard gone.
 */
#include "host/platform/bus.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace hlv::platform {

namespace {
std::string hex(uintptr_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, value);
    return text;
}
} // namespace

void fatalModelFault(const std::string& message) {
    std::fprintf(stderr, "hlv model fault: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

Bus::Bus(Clock& clock) : clock_(clock) {}

Bus::~Bus() {
    if (ports_ != nullptr || !ranges_.empty())
        fatalModelFault("bus destroyed while a device is still mapped on it");
    // current_ is thread-local, so this notices only a guard on the destroying thread.
    if (current_ == this) fatalModelFault("bus destroyed while it is the current bus");
}

Bus::Mapping::Mapping(Mapping&& other) noexcept : bus_(other.bus_), id_(other.id_) {
    // Without this the moved-from object's destructor would unmap the id that now belongs here.
    other.bus_ = nullptr;
}

Bus::Mapping& Bus::Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        reset();
        bus_ = other.bus_;
        id_ = other.id_;
        other.bus_ = nullptr;
    }
    return *this;
}

Bus::Mapping::~Mapping() {
    reset();
}

void Bus::Mapping::reset() {
    if (bus_ != nullptr) bus_->unmap(id_);
    bus_ = nullptr;
}

Bus::Mapping Bus::mapPorts(PortDevice& device) {
    if (ports_ != nullptr) fatalModelFault("a second port device mapped on one bus");
    ports_ = &device;
    // Ports and ranges draw ids from one counter, so unmap() can tell them apart by id alone.
    portsId_ = nextId_++;
    return Mapping(this, portsId_);
}

Bus::Mapping Bus::mapRange(const void* base, size_t size, MmioDevice& device, std::string name) {
    const auto begin = reinterpret_cast<uintptr_t>(base);
    for (const Range& r : ranges_) {
        // Both intervals are half-open, so neighbours may touch: after 0x1000 with size 0x100, a
        // range beginning at 0x1100 is accepted.
        if (begin < r.base + r.size && r.base < begin + size)
            fatalModelFault("range " + name + " at " + hex(begin) + " overlaps " + r.name);
    }
    const int id = nextId_++;
    // Inserting at the upper bound keeps ranges_ sorted by base, which the binary search in
    // search() depends on.
    const auto at = std::upper_bound(ranges_.begin(), ranges_.end(), begin,
                                     [](uintptr_t a, const Range& r) { return a < r.base; });
    ranges_.insert(at, Range{id, begin, size, &device, std::move(name)});
    hit_ = Hit{};
    return Mapping(this, id);
}

void Bus::unmap(int id) {
    if (ports_ != nullptr && portsId_ == id) {
        ports_ = nullptr;
        return;
    }
    std::erase_if(ranges_, [id](const Range& r) { return r.id == id; });
    hit_ = Hit{};
}

const Bus::Hit& Bus::search(uintptr_t address, unsigned bytes, const char* what) {
    // The range that could hold the address is the last one starting at or below it.
    const auto after = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                        [](uintptr_t a, const Range& r) { return a < r.base; });
    if (after != ranges_.begin()) {
        const auto r = std::prev(after);
        // The whole access must fit: with base 0x1000 and size 0x100, 4 bytes at 0x10FE have only
        // 2 left and end in outside().
        if (holds(r->base, r->size, address, bytes)) {
            hit_ = Hit{r->base, r->size, r->device};
            return hit_;
        }
    }
    outside(address, bytes, what);
}

void Bus::outside(uintptr_t address, unsigned bytes, const char* what) const {
    fatalModelFault(std::string(what) + " of " + std::to_string(bytes) + " byte(s) at " +
                    hex(address) + " is outside every mapped register range");
}

PortDevice& Bus::ports(uint16_t port, const char* what) {
    if (ports_ == nullptr)
        fatalModelFault(std::string(what) + " of port " + hex(port) + " with no chip attached");
    return *ports_;
}

uint8_t Bus::readPort(uint16_t port) {
    // Time moves before the device is asked, so portRead() already sees the clock with this read
    // included.
    clock_.chargeRead();
    return ports(port, "read").portRead(port);
}

void Bus::writePort(uint16_t port, uint8_t value) {
    ports(port, "write").portWrite(port, value);
}

void Bus::writePort16(uint16_t port, uint16_t value) {
    PortDevice& device = ports(port, "16-bit write");
    // Writing 0x1234 to port 0x100 sends 0x34 to 0x100, then 0x12 to 0x101.
    device.portWrite(port, static_cast<uint8_t>(value));
    device.portWrite(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

// Guards nest by remembering the bus they replace, so they must end in reverse order on the thread
// that made them.
BusGuard::BusGuard(Bus& bus) : previous_(Bus::current_) {
    Bus::current_ = &bus;
}

BusGuard::~BusGuard() {
    Bus::current_ = previous_;
}

} // namespace hlv::platform
