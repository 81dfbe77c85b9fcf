#pragma once

// Where the pet and its task panel go on the desktop, in physical pixels.

#include <cstdint>
#include <vector>

#include "features/pet/records.h"

namespace pelmora::pet {

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;

  /// Left and top edges inclusive, right and bottom exclusive.
  bool contains(std::int64_t px, std::int64_t py) const {
    return px >= x && px < std::int64_t{x} + width && py >= y && py < std::int64_t{y} + height;
  }
};

/// The window's centre at (x, y).
inline std::int64_t centre(std::int32_t at, std::uint32_t size) {
  return std::int64_t{at} + size / 2;
}

/// Moves a window of `width` × `height` at (x, y) inside the work area nearest its centre, the one
/// it overlaps most among equally near ones, the first among equal ones. No areas: unchanged.
PetWindowPosition clamp_to_nearest_work_area(std::int32_t x, std::int32_t y, std::uint32_t width,
                                             std::uint32_t height, const std::vector<Rect>& areas);

struct PanelPlace {
  PetWindowPosition position;
  Placement side = Placement::Above;
};

/// The task panel of `panel_width` × `panel_height` centred on the pet `pet`, above or below it
/// with `gap` between them, `margin` away from the work area's edges. A `fixed` side stays;
/// otherwise `preferred` is kept while it has room, then the other side, then the roomier one.
PanelPlace place_task_panel(const Rect& pet, std::uint32_t panel_width, std::uint32_t panel_height,
                            const Rect& work_area, std::int64_t margin, std::int64_t gap,
                            Placement preferred, bool fixed);

}  // namespace pelmora::pet
