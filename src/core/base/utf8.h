#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmora {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct Utf8Character {
  /// U+FFFD when not `valid`.
  char32_t code;
  /// The bytes it takes; for a broken sequence, its longest start that could have been valid.
  std::size_t size;
  bool valid;
};

/// The character that `text`, which must not be empty, starts with.
Utf8Character decode_utf8(std::string_view text);

void append_utf8(std::string& text, char32_t code);

/// Strict: overlong forms, surrogates and values above U+10FFFF are not valid.
bool is_valid_utf8(std::string_view bytes);

/// `bytes` with U+FFFD in place of each broken sequence.
std::string utf8_lossy(std::string_view bytes);

std::u16string to_utf16(std::string_view text);
/// A surrogate without its pair becomes U+FFFD.
std::string from_utf16(std::u16string_view units);

}  // namespace pelmora
