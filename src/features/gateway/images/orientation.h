#pragma once

#include <string_view>

#include "features/gateway/images/image.h"

namespace pelmora::gateway {

/// How to get from the stored pixels to the upright image: mirror first, then swap the axes.
struct Orientation {
  bool mirror_x = false;
  bool mirror_y = false;
  bool swap_axes = false;

  bool operator==(const Orientation&) const = default;
};

/// What an EXIF block says. One that is damaged or silent means "as stored", as it does to viewers.
Orientation exif_orientation(std::string_view exif);

Image make_upright(Image stored, Orientation orientation);

}  // namespace pelmora::gateway
