#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Operations on UTF-8 text. A "character" is a Unicode scalar value. A function that returns
// views returns views into its argument.

namespace pelmora {

/// Unicode's White_Space, which includes U+00A0 and the ideographic space U+3000.
bool is_white_space(char32_t code);
/// A letter or a number of any script.
bool is_alphanumeric(char32_t code);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

/// Trims the given ASCII characters instead of white space: `trim_end(url, "/")`.
std::string_view trim(std::string_view text, std::string_view characters);
std::string_view trim_start(std::string_view text, std::string_view characters);
std::string_view trim_end(std::string_view text, std::string_view characters);

/// The trimmed text, or none when it is absent or blank.
std::optional<std::string> non_blank(std::optional<std::string_view> text);

/// Trims, and makes each inner run of white space one blank.
std::string collapse_white_space(std::string_view text);

/// Whether any character is in U+0000 to U+001F or U+007F to U+009F.
bool has_control_character(std::string_view text);

std::size_t count_characters(std::string_view text);
std::string_view first_characters(std::string_view text, std::size_t count);
/// The first `count` characters, and "…" when there were more.
std::string truncate_with_ellipsis(std::string_view text, std::size_t count);
/// At most `size` bytes, never ending inside a character.
std::string_view first_bytes(std::string_view text, std::size_t size);

/// Full Unicode lower-casing, the same in every locale.
std::string to_lower(std::string_view text);
std::string to_ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alphanumeric(char c) {
  return is_ascii_digit(c) || is_ascii_letter(c);
}

/// Every piece, empty ones included.
std::vector<std::string_view> split(std::string_view text, std::string_view separator);
/// What stands before and after the first `separator`.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text,
                                                                        std::string_view separator);
/// Lines without their "\n" or "\r\n". A final line end starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

template <class Range>
std::string join(const Range& pieces, std::string_view separator) {
  std::string text;
  std::string_view between;
  for (const auto& piece : pieces) text.append(std::exchange(between, separator)).append(piece);
  return text;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

/// What is left without the affix, or none when `text` does not have it.
std::optional<std::string_view> strip_prefix(std::string_view text, std::string_view prefix);
std::optional<std::string_view> strip_suffix(std::string_view text, std::string_view suffix);

/// The whole of `text` as a number in range. No blanks and no plus sign are allowed.
template <std::integral T>
std::optional<T> parse_integer(std::string_view text, int base = 10) {
  T number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace pelmora
