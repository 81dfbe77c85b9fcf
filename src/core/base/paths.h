#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pelmora {

using Path = std::filesystem::path;

/// Text is UTF-8 everywhere, while Windows reads a `char` path in the ANSI code page. So text
/// from outside becomes a path, and a path becomes text, only through these two.
inline Path to_path(std::string_view utf8) {
  return Path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string to_utf8(const Path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

/// True for a path with a NUL in it, which the window may send: the system reads a name only up to
/// the NUL, so such a path would be checked as one file and used as another.
inline bool names_no_file(const Path& path) {
  return path.native().find(Path::value_type{}) != Path::string_type::npos;
}

/// The file that `path` stands for, through any symbolic links to it; the file need not exist.
/// A write to it replaces that file and keeps the links, as a user's dotfiles need.
Result<Path> follow_links(Path path);

}  // namespace pelmora
