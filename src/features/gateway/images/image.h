#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelmora::gateway {

/// Pixels of 8-bit RGB or RGBA, row by row from the top, without padding.
struct Image {
  Image(std::size_t columns, std::size_t rows, bool alpha)
      : width(columns), height(rows), has_alpha(alpha), samples(rows * row_size()) {}

  std::size_t channels() const { return has_alpha ? 4 : 3; }
  std::size_t row_size() const { return width * channels(); }
  std::uint8_t* pixel(std::size_t x, std::size_t y) { return &samples[offset(x, y)]; }
  const std::uint8_t* pixel(std::size_t x, std::size_t y) const { return &samples[offset(x, y)]; }

  std::size_t width;
  std::size_t height;
  bool has_alpha;
  std::vector<std::uint8_t> samples;
  /// Empty when there is none.
  std::string icc_profile;

 private:
  std::size_t offset(std::size_t x, std::size_t y) const { return (y * width + x) * channels(); }
};

}  // namespace pelmora::gateway
