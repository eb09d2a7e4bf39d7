/*
 * Routes device-control requests to the target registered for a handle and keeps a record of them.
 * EngDeviceIoControl takes the thread's current engine and passes its arguments to call(), which
 * finds the target, runs it, caps the reported byte count and then updates counters and log. An
 * Attachment stands for one registration and detaches it on destruction, so the router has to
 * outlive its attachments.
 */
#include "host/gre/ioctl.h"

#include "ddi/eng.h"
#include "host/gre/gre.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace hlv::gre {

IoctlRouter::Attachment::Attachment(Attachment&& other) noexcept
    : router_(other.router_), device_(other.device_) {
    // A null router marks the source as empty, so its destructor does not detach the handle that
    // now belongs here.
    other.router_ = nullptr;
}

IoctlRouter::Attachment& IoctlRouter::Attachment::operator=(Attachment&& other) noexcept {
    // Without this test a self-move would detach the registration in reset() and lose it.
    if (this != &other) {
        reset();
        router_ = other.router_;
        device_ = other.device_;
        other.router_ = nullptr;
    }
    return *this;
}

IoctlRouter::Attachment::~Attachment() {
    reset();
}

void IoctlRouter::Attachment::reset() {
    if (router_ != nullptr) router_->detach(device_);
    router_ = nullptr;
}

IoctlRouter::IoctlRouter(FaultLog& faults) : faults_(faults) {}

IoctlRouter::Attachment IoctlRouter::attach(HANDLE device, IoctlTarget& target) {
    targets_[device] = &target;
    return Attachment(this, device);
}

void IoctlRouter::detach(HANDLE device) {
    targets_.erase(device);
}

DWORD IoctlRouter::call(HANDLE device, DWORD code, void* in, DWORD inBytes, void* out,
                        DWORD outBytes, DWORD* bytesReturned) {
    DWORD returned = 0;
    DWORD result = kErrorInvalidHandle;
    auto it = targets_.find(device);
    if (it != targets_.end()) {
        result = it->second->call(code, in, inBytes, out, outBytes, &returned);
        // Only the count is capped, and the target's result still goes back: 40 bytes reported for
        // a 32-byte buffer records a fault and returns 32.
        if (returned > outBytes) {
            char text[96];
            std::snprintf(text, sizeof text, "code 0x%X returned %u bytes into a %u-byte buffer",
                          unsigned(code), unsigned(returned), unsigned(outBytes));
            faults_.record(FaultKind::Channel, "EngDeviceIoControl", text);
            returned = outBytes;
        }
    }
    if (bytesReturned != nullptr) *bytesReturned = returned;
    // Requests for unknown handles are counted and logged too.
    ++requestCount_;
    ++counts_[code];
    // Dropping the older half at twice the history keeps the cost per request constant.
    if (log_.size() >= 2 * kHistory) log_.erase(log_.begin(), log_.end() - kHistory);
    // At 2048 entries the trim leaves 1024, and this one makes 1025.
    log_.push_back(Request{device, code, inBytes, outBytes, result, returned});
    return result;
}

void IoctlRouter::clearRequests() {
    log_.clear();
    counts_.clear();
    requestCount_ = 0;
}

size_t IoctlRouter::count(DWORD code) const {
    const auto it = counts_.find(code);
    return it != counts_.end() ? it->second : 0;
}

} // namespace hlv::gre

extern "C" DWORD APIENTRY EngDeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode,
                                             PVOID lpInBuffer, DWORD nInBufferSize,
                                             PVOID lpOutBuffer, DWORD nOutBufferSize,
                                             DWORD* lpBytesReturned) {
    return hlv::gre::Gre::require("EngDeviceIoControl")
        .ioctl()
        .call(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
              lpBytesReturned);
}
