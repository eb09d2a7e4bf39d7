/*
 * Reserves address space without access rights, so its addresses are unique but touching one
 * faults.
 */
#include "host/platform/window.h"

#include "host/platform/bus.h"

#include <sys/mman.h>
#include <unistd.h>

namespace hlv::platform {

InaccessibleWindow::InaccessibleWindow(size_t bytes) : size_(bytes) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192, while size_ stays 5000.
    mapped_ = (bytes + page - 1) / page * page;
    void* at =
        mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) fatalModelFault("cannot reserve an inaccessible window");
    base_ = static_cast<uint8_t*>(at);
}

InaccessibleWindow::~InaccessibleWindow() {
    munmap(base_, mapped_);
}

} // namespace hlv::platform
