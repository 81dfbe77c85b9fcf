#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"

namespace pelmora::platform {

/// A set of environment variables, as a plain value: changing one never touches the process's own.
/// Names compare as the system compares them, so on Windows "Path" is "PATH".
class Environment {
 public:
  struct NameOrder {
    using is_transparent = void;
    bool operator()(std::string_view left, std::string_view right) const;
  };
  using Variables = std::map<std::string, std::string, NameOrder>;

  /// A snapshot of this process's variables. A default-constructed `Environment` is empty.
  static Environment current();

  std::optional<std::string> get(std::string_view name) const;
  /// The value as a path; nothing when the variable is unset or empty.
  std::optional<Path> get_path(std::string_view name) const;
  Environment& set(std::string name, std::string value);
  Environment& unset(std::string_view name);
  const Variables& variables() const { return variables_; }

  /// The folders of PATH, in order. Empty entries are left out: they would run whatever lies in
  /// the working folder.
  std::vector<Path> search_path() const;
  /// Adds `folder` to the end of PATH, unless it is there already or PATH cannot express it.
  Environment& append_to_search_path(const Path& folder);
  /// The first program called `name` on PATH. Windows also tries ".exe", ".cmd" and ".bat".
  std::optional<Path> find_program(std::string_view name) const;

 private:
  Variables variables_;
};

}  // namespace pelmora::platform
