#include "core/platform/environment.h"

#include <sstream>

#include <unistd.h>

#include "core/platform/search_path.h"

namespace pelmora::platform {

bool Environment::NameOrder::operator()(std::string_view left, std::string_view right) const {
  return left < right;
}

Environment Environment::current() {
  Environment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const auto equals = text.find('=');
    if (equals == 0 || equals == std::string_view::npos) continue;
    environment.variables_.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

namespace native {

const char kSearchPathSeparator = ':';

std::vector<std::string> split_search_path(std::string_view list) {
  std::vector<std::string> entries;
  std::istringstream stream{std::string(list)};
  for (std::string entry; std::getline(stream, entry, kSearchPathSeparator);) {
    entries.push_back(entry);
  }
  return entries;
}

std::optional<std::string> search_path_entry(std::string folder) {
  if (folder.empty() || folder.contains(kSearchPathSeparator)) return std::nullopt;
  return folder;
}

std::optional<Path> runnable_file(const Path& candidate) {
  std::error_code ignored;
  if (!is_regular_file(candidate, ignored) || ::access(candidate.c_str(), X_OK) != 0) {
    return std::nullopt;
  }
  return candidate;
}

}  // namespace native
}  // namespace pelmora::platform
