#include "features/updates/version_order.h"

#include <vector>

#include "core/base/text.h"

namespace pelmora::updates {
namespace {

bool is_identifier(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part) {
    if (!is_ascii_alphanumeric(c) && c != '-') return false;
  }
  return true;
}

bool is_number(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

std::optional<std::uint64_t> core_number(std::string_view part) {
  if (!is_number(part) || (part.size() > 1 && part[0] == '0')) return std::nullopt;
  return parse_integer<std::uint64_t>(part);
}

/// Semantic versioning's rule: numeric identifiers below alphanumeric ones, numbers by value.
std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();
  const auto left = split(a, ".");
  const auto right = split(b, ".");
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const bool left_number = is_number(left[i]);
    const bool right_number = is_number(right[i]);
    if (left_number && right_number) {
      const auto order = parse_integer<std::uint64_t>(left[i]).value_or(0) <=>
                         parse_integer<std::uint64_t>(right[i]).value_or(0);
      if (order != 0) return order;
    } else if (left_number != right_number) {
      return left_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (const auto order = left[i].compare(right[i]) <=> 0; order != 0) {
      return order;
    }
  }
  return left.size() <=> right.size();
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  std::string_view rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (const auto part : split(rest.substr(plus + 1), ".")) {
      if (!is_identifier(part)) return std::nullopt;
    }
    rest = rest.substr(0, plus);
  }
  SemanticVersion version;
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = rest.substr(dash + 1);
    for (const auto part : split(version.pre_release, ".")) {
      if (!is_identifier(part) || (is_number(part) && part.size() > 1 && part[0] == '0')) {
        return std::nullopt;
      }
    }
    rest = rest.substr(0, dash);
  }
  const auto numbers = split(rest, ".");
  if (numbers.size() != 3) return std::nullopt;
  const auto major = core_number(numbers[0]);
  const auto minor = core_number(numbers[1]);
  const auto patch = core_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

SemanticVersion SemanticVersion::of_release(std::string_view text) {
  return parse(trim_start(text, "v")).value_or(SemanticVersion{});
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (const auto order = major <=> other.major; order != 0) return order;
  if (const auto order = minor <=> other.minor; order != 0) return order;
  if (const auto order = patch <=> other.patch; order != 0) return order;
  return compare_pre_release(pre_release, other.pre_release);
}

}  // namespace pelmora::updates
