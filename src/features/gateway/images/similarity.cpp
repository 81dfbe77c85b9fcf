/*
 * Measures how alike two images look. comparison_thumbnail shrinks or enlarges an image by
 * averaging blocks of pixels, and rgba_psnr turns the mean squared difference of two sample runs
 * into decibels. The thumbnail's size depends only on the image's width and height, and it has
 * four channels with or without alpha, so images of equal dimensions give runs of equal length.
 */
#include "features/gateway/images/similarity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace pelmora::gateway {

namespace {

constexpr double kThumbnailSide = 512;
constexpr std::uint8_t kFullSample = 255;

/// The rows or columns of the image that one of the thumbnail covers; at least one.
struct Band {
  // From 1000 columns to 512, index 1 covers columns 1 and 2. From 100 to 512 it would cover none,
  // as both bounds come to 0, so the end is raised to 1 and column 0 is used again.
  Band(std::size_t index, std::size_t thumbnail_side, std::size_t image_side)
      : begin(index * image_side / thumbnail_side),
        end(std::max(begin + 1, (index + 1) * image_side / thumbnail_side)) {}

  // Must stay declared before end, whose initialiser reads it.
  std::size_t begin;
  std::size_t end;
};

void average(const Image& image, Band columns, Band rows, std::uint8_t* rgba) {
  const std::size_t channels = image.channels();
  std::array<std::size_t, 4> sums{};
  for (std::size_t y = rows.begin; y < rows.end; ++y) {
    for (std::size_t x = columns.begin; x < columns.end; ++x) {
      const std::uint8_t* pixel = image.pixel(x, y);
      for (std::size_t channel = 0; channel < channels; ++channel) sums[channel] += pixel[channel];
    }
  }
  const std::size_t count = (columns.end - columns.begin) * (rows.end - rows.begin);
  for (std::size_t channel = 0; channel < sums.size(); ++channel) {
    // Adding half the count rounds to the nearest: a sum of 7 over 4 pixels gives 2, not 1. The
    // count is never zero, since a Band holds at least one row or column.
    const std::size_t mean = (sums[channel] + count / 2) / count;
    rgba[channel] = channel < channels ? static_cast<std::uint8_t>(mean) : kFullSample;
  }
}

}  // namespace

std::vector<std::uint8_t> comparison_thumbnail(const Image& image) {
  const double scale = kThumbnailSide / static_cast<double>(std::max(image.width, image.height));
  const auto scaled = [&](std::size_t side) {
    // A very long image would lose its short side: 2000 × 1 scales to 512 × 0.256, which rounds to
    // 0 and is raised to 1.
    return std::max<std::size_t>(1, std::lround(static_cast<double>(side) * scale));
  };
  Image thumbnail(scaled(image.width), scaled(image.height), /*alpha=*/true);
  for (std::size_t y = 0; y < thumbnail.height; ++y) {
    const Band rows(y, thumbnail.height, image.height);
    for (std::size_t x = 0; x < thumbnail.width; ++x) {
      average(image, Band(x, thumbnail.width, image.width), rows, thumbnail.pixel(x, y));
    }
  }
  return std::move(thumbnail.samples);
}

std::optional<double> rgba_psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size() || a.empty()) return std::nullopt;
  double squared_error = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The samples are promoted to int, so 10 - 20 is -10 and doesn't wrap.
    const int difference = a[i] - b[i];
    squared_error += difference * difference;
  }
  if (squared_error == 0) return std::numeric_limits<double>::infinity();
  const double mean = squared_error / static_cast<double>(a.size());
  // A mean squared error of 1 gives 10 · log10(65025), about 48.1 dB.
  return 10 * std::log10(kFullSample * kFullSample / mean);
}

}  // namespace pelmora::gateway
