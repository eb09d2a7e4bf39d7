// Pictures of a difference: what a surface or output should show, what it shows, and the
// differing pixels marked on a dimmed copy of what it shows.
#pragma once

#include "ddi/gdi.h"
#include "host/gre/xlate.h"
#include "host/platform/image.h"

#include <cstdint>

namespace hlv::bench {

// The pixels of a surface with bits (top-down or bottom-up) through its colours.
platform::RgbImage surfaceImage(const SURFOBJ& so, const gre::ColorFormat& colour);

// A dimmed copy of `actual` with every pixel that differs from `expected` in magenta and a green
// frame three pixels outside them all; `count` gets the number of them. Pixels outside either
// picture count as differing.
platform::RgbImage differenceImage(const platform::RgbImage& expected,
                                   const platform::RgbImage& actual, uint64_t* count = nullptr);

inline constexpr platform::Rgb kDifferenceMark{255, 0, 255};
inline constexpr platform::Rgb kFrameMark{0, 255, 0};

} // namespace hlv::bench
