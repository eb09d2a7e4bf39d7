// Vocabulary shared by the engine's public interface (engine.h) and its plan (engine_plan.h).
#pragma once

#include <cstdint>

namespace hlv::chip {

// Three generations of the engine's register interface.
enum class EngineGen {
    Port, // chips the driver does not recognise: sizes minus one, status through GR40
    Gen2, // CHIP_B and CHIP_C: pixel format in the command word, bit offset register +0x20
    Gen3, // CHIP_D and later: pixel format register at +0x00
};

// What a command draws with, as decoded at its start register.
enum class EngineOp : uint8_t {
    Fill,       // the foreground colour
    Copy,       // colour pixels in video memory
    Expand,     // monochrome rows in video memory, 1 bits foreground, 0 bits background
    Pattern,    // an 8x8 monochrome pattern in video memory (oldest interface)
    HostCopy,   // colour pixels written to the host data window
    HostExpand, // monochrome rows written to the host data window
};

const char* engineOpName(EngineOp op);

} // namespace hlv::chip
