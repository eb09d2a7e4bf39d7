// PNG files of RGB images (8 bits per component, no alpha), through libpng.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/platform/image.h"

namespace hlv::platform {

// False on failure, with the reason in *error (if given): an empty image, a file that cannot be
// created, or a libpng error.
[[nodiscard]] bool writePng(const RgbImage& image, const std::filesystem::path& path,
                            std::string* error = nullptr);

// Any PNG libpng reads, converted to 8-bit RGB (alpha dropped). nullopt on failure, with the
// reason in *error (if given).
std::optional<RgbImage> readPng(const std::filesystem::path& path, std::string* error = nullptr);

} // namespace hlv::platform
