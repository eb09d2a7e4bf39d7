/*
 * Holds two constant tables, the modes of the second output and the buffer sizes of the private
 * requests, and looks entries up by code. A caller either walks a whole table through a span or
 * asks for one code and gets a pointer, null when the code is unknown. The tables are fixed at
 * compile time and have static storage, so spans and pointers stay valid for the whole run and
 * lookups share no changing state.
 */
#include "host/miniport/outputs.h"

#include "ddi/hlvioctl.h"

#include <algorithm>
#include <array>

namespace hlv::miniport {

namespace {

// Monitor entries repeat one height, so the TV standard makes no difference to them, while 0x202
// gives 520 lines under standard 1 and 600 under standard 2. The declared size must equal the
// number of entries: one too few leaves a default entry with code 0, which findOutputMode(0) would
// then match.
constexpr std::array<OutputModeInfo, 26> kOutputModes = {{
    {0x101, 1, 640, 480, 480, 1}, {0x103, 1, 800, 600, 600, 1}, {0x105, 1, 1024, 768, 768, 1},
    {0x111, 1, 640, 480, 480, 2}, {0x114, 1, 800, 600, 600, 2}, {0x117, 1, 1024, 768, 768, 2},
    {0x120, 1, 320, 240, 240, 1}, {0x121, 1, 320, 240, 240, 2}, {0x122, 1, 400, 300, 300, 1},
    {0x123, 1, 400, 300, 300, 2}, {0x124, 1, 512, 384, 384, 1}, {0x125, 1, 512, 384, 384, 2},
    {0x200, 3, 640, 400, 480, 1}, {0x201, 2, 640, 480, 480, 1}, {0x202, 2, 800, 520, 600, 1},
    {0x203, 3, 800, 0, 600, 1},   {0x210, 3, 640, 400, 480, 2}, {0x211, 2, 640, 480, 480, 2},
    {0x212, 2, 800, 520, 600, 2}, {0x213, 3, 800, 0, 600, 2},   {0x220, 3, 320, 200, 240, 1},
    {0x222, 2, 320, 240, 240, 1}, {0x224, 2, 400, 260, 300, 1}, {0x230, 3, 320, 200, 240, 2},
    {0x231, 2, 320, 240, 240, 2}, {0x232, 2, 400, 260, 300, 2},
}};

// Sizes in bytes. The requests the driver itself sends carry three words each way where the
// record says so. The control utility's requests arrive with its escape buffer unchanged: word 0
// is the utility's sub-function number (0 where the driver sends the record), the settings follow
// from word 1.
constexpr std::array<PrivateRequestInfo, 35> kRequests = {{
    {0x230C04, "query hardware status", 0, 16},
    {0x230C08, "query video memory", 0, 8},
    {0x230C0C, "query panel", 0, 12},
    {0x230C10, "select outputs", 8, 0},
    {0x230C14, "query outputs", 0, 8},
    {0x230C18, "set panel expansion", 8, 0},
    {0x230C1C, "exchange brightness", 8, 4},
    {0x230C20, "set television position", 12, 0},
    {0x230C24, "query television position", 0, 8},
    {0x230C28, "set flicker filter", 8, 0},
    {0x230C2C, "query flicker filter", 0, 4},
    {0x230C30, "query information", 4, 8},
    {IOCTL_HLV_SET_OUTPUT_MODE, "set output mode", 12, 12},
    {IOCTL_HLV_QUERY_OUTPUT_MODE, "query output mode", 0, 12},
    {0x230C3C, "set television colour", 8, 0},
    {0x230C40, "query television colour", 0, 4},
    {0x230C44, "query attached displays", 0, 4},
    {IOCTL_HLV_QUERY_OUTPUT_FLAGS, "query output flags", 0, 12},
    {IOCTL_HLV_SET_OUTPUT_FLAGS, "set output flags", 12, 12},
    {0x230C50, "set second output mode", 8, 0},
    {IOCTL_HLV_QUERY_OUTPUT_STATE, "query output state", 12, 12},
    {IOCTL_HLV_REPORT_OUTPUT_CONFIG, "report output configuration", 12, 0},
    {0x230C5C, "set power state", 8, 0},
    {0x230C60, "set hot keys", 8, 0},
    {0x230C64, "query power state", 0, 4},
    {0x230C68, "set contrast", 8, 0},
    {0x230C6C, "query contrast", 0, 4},
    {0x230C70, "set standby timeout", 8, 0},
    {0x230C74, "query standby timeout", 0, 4},
    {0x230C78, "set lid action", 8, 0},
    {0x230C7C, "query lid action", 0, 4},
    {0x230C80, "set wake events", 8, 0},
    {IOCTL_HLV_QUERY_OUTPUT_FLAGS_EARLY, "query output flags (early chips)", 0, 4},
    {0x230C88, "query miniport version", 0, 4},
    {IOCTL_HLV_OUTPUT_SWITCH_ACK, "output switch acknowledge", 4, 4},
}};

// The codes before the acknowledge are 4 apart, so 0x230C88 belongs at (0x230C88 - 0x230C04) / 4 =
// 33. A row added or dropped ahead of it shifts that entry and stops the build here.
static_assert(kRequests[33].code == IOCTL_HLV_DISPLAY_LAST);

} // namespace

std::span<const OutputModeInfo> outputModes() {
    return kOutputModes;
}

// Scans from the front and takes the first match, so codes must stay unique for a later row to be
// reachable.
const OutputModeInfo* findOutputMode(uint32_t code) {
    const auto it = std::find_if(kOutputModes.begin(), kOutputModes.end(),
                                 [code](const OutputModeInfo& m) { return m.code == code; });
    // The end iterator must not be dereferenced, so it is tested before the match becomes a plain
    // pointer into the table.
    return it == kOutputModes.end() ? nullptr : &*it;
}

std::span<const PrivateRequestInfo> privateRequests() {
    return kRequests;
}

// Same scan as findOutputMode. A caller must test for null before using the sizes.
const PrivateRequestInfo* findPrivateRequest(uint32_t code) {
    const auto it = std::find_if(kRequests.begin(), kRequests.end(),
                                 [code](const PrivateRequestInfo& r) { return r.code == code; });
    return it == kRequests.end() ? nullptr : &*it;
}

} // namespace hlv::miniport
