#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::skills {

/// 1 to 64 of a-z, 0-9 and "-", neither first nor last a "-". Skill ids, slugs and category keys.
bool is_slug(std::string_view text);

/// a-z, 0-9 and "-" only, and not empty: the names of backups.
bool is_backup_id(std::string_view text);

/// "sha256:" and 64 lower-case hexadecimal digits.
bool is_checksum(std::string_view text);

/// 64 lower-case hexadecimal digits.
bool is_hex_digest(std::string_view text);

/// A version of Semantic Versioning 2.0.0, ordered by its precedence: build metadata does not
/// count.
class Version {
 public:
  static std::optional<Version> parse(std::string_view text);

  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }

 private:
  std::uint64_t major_ = 0, minor_ = 0, patch_ = 0;
  std::vector<std::string> pre_release_;
};

bool is_version(std::string_view text);

}  // namespace pelmora::skills
