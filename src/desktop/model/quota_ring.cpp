#include "desktop/model/quota_ring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pelmora::desktop {
namespace {

constexpr double kCentre = (kQuotaRingSide - 1) / 2.0;
constexpr double kInnerRadius = 9;
constexpr double kOuterRadius = 15;
constexpr double kFullTurn = 2 * std::numbers::pi;
constexpr Pixel kUsed = {44, 194, 154, 255};
constexpr Pixel kUnused = {111, 118, 130, 210};

Pixel pixel_at(double dx, double dy, double share) {
  const double distance = std::sqrt(dx * dx + dy * dy);
  const double coverage = std::min({distance - kInnerRadius, kOuterRadius - distance, 1.0});
  if (coverage <= 0) return {};

  double angle = std::atan2(dy, dx) + kFullTurn / 4;
  if (angle < 0) angle += kFullTurn;
  Pixel pixel = share > 0 && angle <= kFullTurn * share ? kUsed : kUnused;
  pixel[3] = static_cast<std::uint8_t>(std::lround(pixel[3] * coverage));
  return pixel;
}

}  // namespace

QuotaRing quota_ring_icon(std::uint8_t percent) {
  const double share = std::min<int>(percent, 100) / 100.0;
  QuotaRing ring;
  for (int y = 0; y < kQuotaRingSide; ++y) {
    for (int x = 0; x < kQuotaRingSide; ++x) {
      ring[y * kQuotaRingSide + x] = pixel_at(x - kCentre, y - kCentre, share);
    }
  }
  return ring;
}

}  // namespace pelmora::desktop
