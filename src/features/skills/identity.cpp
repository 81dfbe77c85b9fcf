/*
 * Checks the text forms of slugs, backup ids, digests and versions, and orders versions by
 * precedence. Version::parse takes a version apart from its end: build metadata, then the
 * pre-release, then the three numbers. The comparison reads the stored pre-release parts with
 * read_number again, so parsing and ordering share one notion of a number.
 */
#include "features/skills/identity.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "core/base/text.h"

namespace pelmora::skills {
namespace {

bool is_lower_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || is_ascii_digit(c);
}

bool is_numeric(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_ascii_digit);
}

/// A number without a leading zero, as the version's three parts and its numeric identifiers are.
std::optional<std::uint64_t> read_number(std::string_view text) {
  if (!is_numeric(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars reports a value above 64 bits as an error, so 18446744073709551616 gives none, and
  // a version with such a number doesn't parse.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Keeps empty parts, which lets callers refuse stray dots: "1..2" gives "1", "" and "2", and an
// empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool is_identifier(std::string_view text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](char c) { return is_ascii_alphanumeric(c) || c == '-'; });
}

}  // namespace

bool is_slug(std::string_view text) {
  // The test for emptiness must come first, since front() and back() need a character.
  return !text.empty() && text.size() <= 64 && text.front() != '-' && text.back() != '-' &&
         std::ranges::all_of(text, [](char c) { return is_lower_alphanumeric(c) || c == '-'; });
}

bool is_backup_id(std::string_view text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](char c) { return is_lower_alphanumeric(c) || c == '-'; });
}

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return is_ascii_digit(c) || (c >= 'a' && c <= 'f');
         });
}

bool is_checksum(std::string_view text) {
  return text.starts_with("sha256:") && is_hex_digest(text.substr(7));
}

std::optional<Version> Version::parse(std::string_view text) {
  // Build metadata goes first because it may itself contain a "-": "1.0.0+a-b" has no pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (std::string_view part : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version version;
  // Only the first "-" separates: "1.0.0-rc-1.2" has the pre-release parts "rc-1" and "2".
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view part : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
      // "1.0.0-01" is refused for its leading zero, while "1.0.0-0a" passes because "0a" is no
      // number. Build metadata has no such rule.
      if (is_numeric(part) && !read_number(part)) return std::nullopt;
      version.pre_release_.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  const auto major = read_number(parts[0]), minor = read_number(parts[1]),
             patch = read_number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major_ = *major;
  version.minor_ = *minor;
  version.patch_ = *patch;
  return version;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto order =
          std::tie(major_, minor_, patch_) <=> std::tie(other.major_, other.minor_, other.patch_);
      order != 0) {
    return order;
  }
  // A pre-release comes before its release.
  if (pre_release_.empty() || other.pre_release_.empty()) {
    return other.pre_release_.size() == 0 && pre_release_.size() == 0 ? std::strong_ordering::equal
           : pre_release_.empty() ? std::strong_ordering::greater
                                  : std::strong_ordering::less;
  }
  // The first differing part decides. In "alpha.2" against "alpha.10" the second parts compare as
  // 2 < 10, where text order would put "10" first.
  for (std::size_t i = 0; i < std::min(pre_release_.size(), other.pre_release_.size()); ++i) {
    const std::string &mine = pre_release_[i], &theirs = other.pre_release_[i];
    const auto my_number = read_number(mine), their_number = read_number(theirs);
    std::strong_ordering order = std::strong_ordering::equal;
    if (my_number && their_number) {
      order = *my_number <=> *their_number;
    } else if (my_number || their_number) {
      // A number ranks below a word: "1.0.0-1" comes before "1.0.0-alpha".
      order = my_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = mine.compare(theirs) <=> 0;
    }
    if (order != 0) return order;
  }
  // With the shared parts equal, the longer list ranks higher: "alpha" comes before "alpha.1".
  return pre_release_.size() <=> other.pre_release_.size();
}

bool is_version(std::string_view text) {
  return Version::parse(text).has_value();
}

}  // namespace pelmora::skills
