#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmora::codex {

struct ZipEntry {
  std::string name;
  std::string content;
};

/// A ZIP archive of `entries` in their order, stored without compression, each dated 1980-01-01
/// 00:00:00, so that the same entries always give the same bytes.
std::string stored_zip(const std::vector<ZipEntry>& entries);

}  // namespace pelmora::codex
