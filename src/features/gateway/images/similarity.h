#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "features/gateway/images/image.h"

namespace pelmora::gateway {

/// The image scaled to fit 512 × 512, as RGBA. Averaging hides the grain that no viewer misses.
std::vector<std::uint8_t> comparison_thumbnail(const Image& image);

/// The peak signal-to-noise ratio in decibels, infinite for equal samples. Nothing if there are
/// none, or not as many on both sides.
std::optional<double> rgba_psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace pelmora::gateway
