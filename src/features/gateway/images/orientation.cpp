/*
 * Finds the orientation tag in a raw EXIF block and rebuilds an image's pixels so that it stands
 * upright. exif_orientation walks one directory of the block, reading each number through
 * number_at, and looks the tag's value up in a table of flags; make_upright then applies those
 * flags pixel by pixel. A block that can't be read yields the default flags, for which
 * make_upright hands the image back untouched.
 */
#include "features/gateway/images/orientation.h"

#include <algorithm>
#include <array>

namespace pelmora::gateway {

namespace {

constexpr std::size_t kDirectoryPointerOffset = 4;
constexpr std::size_t kEntryCountSize = 2;
constexpr std::size_t kEntrySize = 12;
constexpr std::size_t kEntryValueOffset = 8;
constexpr std::size_t kOrientationTag = 0x0112;

/// The tag's values 1 to 8.
constexpr std::array<Orientation, 8> kOrientations = {{
    {},
    {.mirror_x = true},
    {.mirror_x = true, .mirror_y = true},
    {.mirror_y = true},
    {.swap_axes = true},
    {.mirror_y = true, .swap_axes = true},
    {.mirror_x = true, .mirror_y = true, .swap_axes = true},
    {.mirror_x = true, .swap_axes = true},
}};

/// An unsigned number in the block's byte order; zero beyond the block's end.
std::size_t number_at(std::string_view exif, std::size_t offset, std::size_t size) {
  // The subtraction runs only once the offset is known to fit, so it can't wrap; adding offset and
  // size instead could.
  if (offset > exif.size() || size > exif.size() - offset) return 0;
  const bool big_endian = exif.starts_with("MM");
  std::size_t number = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Takes the most significant byte first in either order: after "II", the bytes 12 01 are read
    // as 01, then 12, giving 0x0112.
    number =
        number << 8 | static_cast<std::uint8_t>(exif[offset + (big_endian ? i : size - 1 - i)]);
  }
  return number;
}

}  // namespace

Orientation exif_orientation(std::string_view exif) {
  if (!exif.starts_with("II") && !exif.starts_with("MM")) return {};
  const std::size_t directory = number_at(exif, kDirectoryPointerOffset, 4);
  // A directory beyond the end reads as zero entries, so the loop never starts.
  const std::size_t entries = number_at(exif, directory, kEntryCountSize);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + kEntryCountSize + i * kEntrySize;
    if (number_at(exif, entry, 2) != kOrientationTag) continue;
    const std::size_t value = number_at(exif, entry + kEntryValueOffset, 2);
    // A value out of range doesn't end the search, so a later entry with the same tag can still
    // answer.
    if (value >= 1 && value <= kOrientations.size()) return kOrientations[value - 1];
  }
  return {};
}

Image make_upright(Image stored, Orientation orientation) {
  if (orientation == Orientation{}) return stored;
  const auto [mirror_x, mirror_y, swap_axes] = orientation;
  Image upright(swap_axes ? stored.height : stored.width, swap_axes ? stored.width : stored.height,
                stored.has_alpha);
  upright.icc_profile = std::move(stored.icc_profile);
  for (std::size_t y = 0; y < stored.height; ++y) {
    for (std::size_t x = 0; x < stored.width; ++x) {
      // With value 6 (mirror_y, swap_axes), an image 4 wide and 3 high becomes 3 by 4, and its
      // pixel (0, 2) lands at (0, 0).
      const std::uint8_t* from =
          stored.pixel(mirror_x ? stored.width - 1 - x : x, mirror_y ? stored.height - 1 - y : y);
      std::copy_n(from, stored.channels(), swap_axes ? upright.pixel(y, x) : upright.pixel(x, y));
    }
  }
  return upright;
}

}  // namespace pelmora::gateway
