#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace pelmora
