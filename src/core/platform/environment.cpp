#include "core/platform/environment.h"

#include <algorithm>

#include "core/base/paths.h"
#include "core/platform/search_path.h"

namespace pelmora::platform {

std::optional<std::string> Environment::get(std::string_view name) const {
  const auto found = variables_.find(name);
  if (found == variables_.end()) return std::nullopt;
  return found->second;
}

std::optional<Path> Environment::get_path(std::string_view name) const {
  const auto value = get(name);
  if (!value || value->empty()) return std::nullopt;
  return to_path(*value);
}

Environment& Environment::set(std::string name, std::string value) {
  variables_.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

Environment& Environment::unset(std::string_view name) {
  if (const auto found = variables_.find(name); found != variables_.end()) variables_.erase(found);
  return *this;
}

std::vector<Path> Environment::search_path() const {
  std::vector<Path> folders;
  for (const auto& entry : native::split_search_path(get("PATH").value_or(""))) {
    if (!entry.empty()) folders.push_back(to_path(entry));
  }
  return folders;
}

Environment& Environment::append_to_search_path(const Path& folder) {
  // With a trailing separator on both sides, "bin" equals "bin/".
  const auto is_same = [&](const auto& present) { return present / "" == folder / ""; };
  const auto entry = native::search_path_entry(to_utf8(folder));
  if (!entry || std::ranges::any_of(search_path(), is_same)) return *this;

  std::string list = get("PATH").value_or("");
  if (!list.empty()) list += native::kSearchPathSeparator;
  return set("PATH", list + *entry);
}

std::optional<Path> Environment::find_program(std::string_view name) const {
  for (const auto& folder : search_path()) {
    if (auto program = native::runnable_file(folder / to_path(name))) return program;
  }
  return std::nullopt;
}

}  // namespace pelmora::platform
