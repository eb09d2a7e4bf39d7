// An address range that no load or store may touch: the register block and the port alias the
// chip hands out. The host's primitives route by address and never dereference it; the loaded
// driver image dereferences it, faults, and the fault is decoded and routed (host/pe/trap.h).
// Anything else that touches it crashes on the spot instead of writing into dead memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hlv::platform {

class InaccessibleWindow {
  public:
    explicit InaccessibleWindow(size_t bytes);
    ~InaccessibleWindow();
    InaccessibleWindow(const InaccessibleWindow&) = delete;
    InaccessibleWindow& operator=(const InaccessibleWindow&) = delete;

    uint8_t* data() const { return base_; }
    size_t size() const { return size_; }

  private:
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
};

} // namespace hlv::platform
