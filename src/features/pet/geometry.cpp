/*
 * Works out where a window goes on the desktop, with integers alone. Clamping measures the
 * distance from the window's centre to each work area, keeps the nearest and then pushes the
 * window inside it. The panel's placing picks a side from the room above and below the pet, then
 * holds the result inside the margins. Both compute in 64 bits, share the same clamp and narrow to
 * 32 bits as the last step, so that sums near the ends of the range do not wrap on the way.
 */
#include "features/pet/geometry.h"

#include <algorithm>
#include <limits>

namespace pelmora::pet {
namespace {

// Zero inside the half-open span, otherwise the steps to its nearest pixel. The last pixel is
// start + size - 1, hence the + 1: from 1050, a span of 0 to 1000 is 51 away, just as one that
// starts at 1101.
std::int64_t distance(std::int64_t at, std::int64_t start, std::int64_t size) {
  if (at < start) return start - at;
  if (at < start + size) return 0;
  return at - (start + size) + 1;
}

// The shared length of two spans; for separate ones the difference is negative and becomes 0.
std::int64_t overlap(std::int64_t a, std::int64_t a_size, std::int64_t b, std::int64_t b_size) {
  return std::max<std::int64_t>(0, std::min(a + a_size, b + b_size) - std::max(a, b));
}

/// Into [low, high]; the lower bound where the upper one is below it.
std::int64_t clamp_low_first(std::int64_t value, std::int64_t low, std::int64_t high) {
  // The order matters: with value 50, low 0 and high -400, min gives -400 and max then brings it
  // back to 0. std::clamp is undefined for such bounds.
  return std::max(low, std::min(value, high));
}

/// An unsigned 128-bit number, enough for the square of any distance on the desktop.
struct Wide {
  // Must stay the first member: the defaulted comparison goes in order of declaration, so the high
  // word decides first.
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  auto operator<=>(const Wide&) const = default;
};

// With value = a·2^32 + b, the square is a²·2^64 + 2ab·2^32 + b². The loop adds ab twice, because
// 2ab itself may not fit in 64 bits.
Wide square(std::uint64_t value) {
  const std::uint64_t a = value >> 32, b = value & 0xffffffffu;
  const std::uint64_t middle = a * b;
  Wide out{a * a, b * b};
  for (int twice = 0; twice < 2; ++twice) {
    const std::uint64_t low = out.low + (middle << 32);
    // Unsigned addition wraps, so a low word smaller than before means a carry into the high one.
    out.high += (middle >> 32) + (low < out.low ? 1 : 0);
    out.low = low;
  }
  return out;
}

Wide sum(Wide a, Wide b) {
  const std::uint64_t low = a.low + b.low;
  return {a.high + b.high + (low < a.low ? 1 : 0), low};
}

std::int32_t saturated(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

PetWindowPosition clamp_to_nearest_work_area(std::int32_t x, std::int32_t y, std::uint32_t width,
                                             std::uint32_t height, const std::vector<Rect>& areas) {
  if (areas.empty()) return {x, y};
  const std::int64_t cx = centre(x, width);
  const std::int64_t cy = centre(y, height);
  const Rect* best = nullptr;
  Wide best_distance;
  std::uint64_t best_overlap = 0;
  for (const Rect& area : areas) {
    const Wide squared = sum(square(static_cast<std::uint64_t>(distance(cx, area.x, area.width))),
                             square(static_cast<std::uint64_t>(distance(cy, area.y, area.height))));
    // Each side is at most 2^32, so the product fits.
    const std::uint64_t shared =
        static_cast<std::uint64_t>(overlap(x, width, area.x, area.width)) *
        static_cast<std::uint64_t>(overlap(y, height, area.y, area.height));
    // Both comparisons are strict, so an area that ties on distance and overlap does not replace
    // an earlier one.
    if (!best || squared < best_distance || (squared == best_distance && shared > best_overlap)) {
      best = &area;
      best_distance = squared;
      best_overlap = shared;
    }
  }
  // The highest x is the area's right edge less the window's width: 1920 + 1280 - 112 = 3088.
  // Widening before the addition keeps a negative x from turning unsigned.
  return {saturated(clamp_low_first(x, best->x, std::int64_t{best->x} + best->width - width)),
          saturated(clamp_low_first(y, best->y, std::int64_t{best->y} + best->height - height))};
}

PanelPlace place_task_panel(const Rect& pet, std::uint32_t panel_width, std::uint32_t panel_height,
                            const Rect& work_area, std::int64_t margin, std::int64_t gap,
                            Placement preferred, bool fixed) {
  const std::int64_t py = pet.y, ph = pet.height, qh = panel_height;
  const std::int64_t wy = work_area.y, wh = work_area.height;
  Placement side = preferred;
  if (!fixed) {
    // Room may be negative. For a pet at y 20, 120 high, in an area 800 high with margin 16 and
    // gap 10, there are 634 below and -6 above.
    const std::int64_t room_below = (wy + wh) - (py + ph + gap + margin);
    const std::int64_t room_above = py - gap - (wy + margin);
    const auto room = [&](Placement s) { return s == Placement::Above ? room_above : room_below; };
    const Placement other = preferred == Placement::Above ? Placement::Below : Placement::Above;
    if (room(preferred) < qh) {
      if (room(other) >= qh) {
        side = other;
      } else {
        // Neither side fits the panel here; equal room goes to Above.
        side = room_above < room_below ? Placement::Below : Placement::Above;
      }
    }
  }
  const std::int64_t x =
      clamp_low_first(centre(pet.x, pet.width) - panel_width / 2, work_area.x + margin,
                      std::int64_t{work_area.x} + work_area.width - margin - panel_width);
  const std::int64_t wanted_y = side == Placement::Below ? py + ph + gap : py - gap - qh;
  // Without enough room the margin wins over the gap, so the panel may cover part of the pet.
  const std::int64_t y = clamp_low_first(wanted_y, wy + margin, wy + wh - margin - qh);
  return {{saturated(x), saturated(y)}, side};
}

}  // namespace pelmora::pet
