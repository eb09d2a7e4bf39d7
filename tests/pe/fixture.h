// The fixture images (built by the cross compiler from tests/pe/fixture) and the services the
// tests bind them to.
#pragma once

#include "host/pe/image.h"

#include <filesystem>
#include <string>

namespace hlv::pe::test {

inline std::filesystem::path fixturePath(const char* name) {
    return std::filesystem::path(HLV_FIXTURE_DIR) / name;
}

template <typename Fn> Fn exported(const Image& image, const char* name) {
    return reinterpret_cast<Fn>(image.exportAddress(name));
}

} // namespace hlv::pe::test
