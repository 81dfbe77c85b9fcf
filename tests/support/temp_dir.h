#pragma once

#include <string>
#include <string_view>

#include "core/base/paths.h"

namespace pelmora {

/// A new, empty folder that is removed with its content when the test ends.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const Path& path() const { return path_; }
  Path operator/(std::string_view name) const { return path_ / to_path(name); }

  /// Writes a file, with the folders that lead to it, and gives its path.
  Path write(std::string_view name, std::string_view bytes) const;
  /// Throws, and so fails the test, when the file cannot be read.
  std::string read(std::string_view name) const;
  bool has(std::string_view name) const { return std::filesystem::exists(*this / name); }

 private:
  Path path_;
};

}  // namespace pelmora
