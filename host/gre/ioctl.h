// The miniport channel behind EngDeviceIoControl.
//
// The driver names its miniport by the handle it was given at DrvEnablePDEV. The machine attaches
// an IoctlTarget (the miniport model) to that handle; every request is routed to it and logged
// (handle, code, sizes, result, bytes returned) so tests can see what the driver asked for. A
// request for a handle with no target fails with kErrorInvalidHandle.
#pragma once

#include "ddi/base.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace hlv::gre {

class FaultLog;

class IoctlTarget {
  public:
    // The request as EngDeviceIoControl received it. Return 0 for success or an error code;
    // set *bytesReturned (it starts at 0) to the bytes written to `out` (at most outBytes).
    virtual DWORD call(DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
                       DWORD* bytesReturned) = 0;
    virtual ~IoctlTarget() = default;
};

class IoctlRouter {
  public:
    // Error results of the channel itself.
    static constexpr DWORD kErrorInvalidHandle = 6;

    struct Request {
        HANDLE device = nullptr;
        DWORD code = 0;
        DWORD inBytes = 0;
        DWORD outBytes = 0;
        DWORD result = 0;
        DWORD bytesReturned = 0;
    };

    // Detaches when destroyed. Move-only.
    class Attachment {
      public:
        Attachment() = default;
        Attachment(Attachment&& other) noexcept;
        Attachment& operator=(Attachment&& other) noexcept;
        ~Attachment();
        void reset();

      private:
        friend class IoctlRouter;
        Attachment(IoctlRouter* router, HANDLE device) : router_(router), device_(device) {}
        IoctlRouter* router_ = nullptr;
        HANDLE device_ = nullptr;
    };

    explicit IoctlRouter(FaultLog& faults);

    // Routes requests for `device` to `target` (replacing an earlier target of that handle).
    // The target must outlive the attachment.
    [[nodiscard]] Attachment attach(HANDLE device, IoctlTarget& target);
    void detach(HANDLE device);

    DWORD call(HANDLE device, DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
               DWORD* bytesReturned);

    // The most recent requests, oldest first: at least the last kHistory of them (all since the
    // last clearRequests() while there are fewer), so a long run keeps its memory flat; the
    // counts cover every request since then.
    static constexpr size_t kHistory = 1024;
    const std::vector<Request>& requests() const { return log_; }
    void clearRequests();
    // Requests since the last clearRequests(), in all and with this code.
    uint64_t requestCount() const { return requestCount_; }
    size_t count(DWORD code) const;

  private:
    FaultLog& faults_;
    std::unordered_map<HANDLE, IoctlTarget*> targets_;
    std::vector<Request> log_;
    std::unordered_map<DWORD, size_t> counts_;
    uint64_t requestCount_ = 0;
};

} // namespace hlv::gre
