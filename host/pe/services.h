// The services the host provides to a loaded driver image: the engine's exports a display driver
// may import from win32k.sys, bound by name to the host's implementations.
#pragma once

#include "host/pe/image.h"

#include <span>

namespace hlv::pe {

std::span<const Service> engineServices();

} // namespace hlv::pe
