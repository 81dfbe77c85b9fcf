#pragma once

#include <array>
#include <cstdint>

namespace pelmora::desktop {

inline constexpr int kQuotaRingSide = 36;

/// Red, green, blue and straight alpha.
using Pixel = std::array<std::uint8_t, 4>;
/// Rows from the top.
using QuotaRing = std::array<Pixel, kQuotaRingSide * kQuotaRingSide>;

/// A ring that is filled clockwise from twelve o'clock to `percent`, at most 100.
QuotaRing quota_ring_icon(std::uint8_t percent);

}  // namespace pelmora::desktop
