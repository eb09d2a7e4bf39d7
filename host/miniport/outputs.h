// The miniport model's knowledge of the second output and of the private display-function
// requests (0x230C04 to 0x230C88, every fourth code, and the output switch acknowledge).
//
// Output modes: what the second output can show. The height depends on the TV standard: the
// low height under standards 0 and 1, the high one under 2 and above; a height of 0 means the
// mode is not available under that standard. Kind 1 is an external monitor, kinds 2 and 3 a
// television (underscanned and overscanned framing).
//
// Private requests: each has a fixed input and output size in bytes (0: no buffer needed). A
// shorter input is refused with ERROR_INVALID_PARAMETER and a shorter output with
// ERROR_INSUFFICIENT_BUFFER, before anything is read or written; the reply is exactly the
// output size. Where a request has both, input and output may be the same buffer. What each one
// does is listed with the table in outputs.cpp and in miniport.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace hlv::miniport {

struct OutputModeInfo {
    uint32_t code = 0;
    unsigned kind = 0; // 1 monitor, 2 and 3 television
    unsigned width = 0;
    unsigned heightLow = 0;  // TV standards 0 and 1
    unsigned heightHigh = 0; // TV standards 2 and up
    unsigned bytesPerPixel = 1;

    unsigned heightFor(unsigned tvStandard) const {
        return tvStandard <= 1 ? heightLow : heightHigh;
    }
    bool television() const { return kind != 1; }
};

std::span<const OutputModeInfo> outputModes();
const OutputModeInfo* findOutputMode(uint32_t code);

struct PrivateRequestInfo {
    uint32_t code;
    const char* name;
    uint32_t inBytes;
    uint32_t outBytes;
};

// Every private display-function request, in code order, then the acknowledge.
std::span<const PrivateRequestInfo> privateRequests();
const PrivateRequestInfo* findPrivateRequest(uint32_t code);

} // namespace hlv::miniport
