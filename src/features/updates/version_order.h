#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora::updates {

/// A semantic version, ordered by its precedence: build metadata does not count.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  /// Empty for a release.
  std::string pre_release;

  /// Strict: "1.2.3", "1.2.3-beta.1", "1.2.3+7".
  static std::optional<SemanticVersion> parse(std::string_view text);
  /// As releases are named: leading "v"s are dropped, and what cannot be read counts as 0.0.0.
  static SemanticVersion of_release(std::string_view text);

  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

}  // namespace pelmora::updates
