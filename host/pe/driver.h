// The shipped driver DLL as a machine's driver: loaded, bound to the engine's services, its
// hardware accesses trapped, and its DrvEnableDriver export as the table's entry.
#pragma once

#include "host/machine/driver.h"

#include <filesystem>
#include <optional>
#include <string>

namespace hlv::pe {

class Image;

// Nullopt with the reason in *error (which names the import an image was refused for).
std::optional<machine::DriverTable> loadDriver(const std::filesystem::path& path,
                                               std::string* error);

// The image behind a table loadDriver made, or nullptr for any other table.
const Image* imageOf(const machine::DriverTable& table);

} // namespace hlv::pe
