/*
 * Trims, cuts, splits, compares and lowers UTF-8 text. Functions that need to know a character
 * step through the text by the size that `decode_utf8` reports; those that need only its
 * boundaries look for continuation bytes. Every `string_view` returned, alone or in a container,
 * points into the caller's text and must not outlive it. Splitting into pieces or lines rests on
 * `split_once`.
 */
#include "core/base/text.h"

#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include "core/base/utf8.h"

namespace pelmora {
namespace {

bool is_continuation(char byte) {
  // The top two bits are 10 in every byte of a character but its first: "é" is C3 A9, and A9 & C0
  // is 80.
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_white_space(char32_t code) {
  return u_isUWhiteSpace(static_cast<UChar32>(code));
}

bool is_alphanumeric(char32_t code) {
  const auto character = static_cast<UChar32>(code);
  // The mask takes in all number categories, so "½" counts as well as "5".
  return u_isUAlphabetic(character) || (U_GET_GC_MASK(character) & U_GC_N_MASK) != 0;
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    const Utf8Character first = decode_utf8(text);
    if (!is_white_space(first.code)) break;
    text.remove_prefix(first.size);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(text[start])) --start;
    const Utf8Character last = decode_utf8(text.substr(start));
    // The character must reach exactly to the end. In a blank followed by a stray 0x80, the search
    // backs up to the blank, whose size 1 falls short of 2, so nothing is cut.
    if (!is_white_space(last.code) || start + last.size != text.size()) break;
    text.remove_suffix(last.size);
  }
  return text;
}

std::string_view trim(std::string_view text, std::string_view characters) {
  return trim_end(trim_start(text, characters), characters);
}

std::string_view trim_start(std::string_view text, std::string_view characters) {
  // When every character is to go, the search gives `npos`, and `substr` would throw for a start
  // past the end.
  return text.substr(std::min(text.find_first_not_of(characters), text.size()));
}

std::string_view trim_end(std::string_view text, std::string_view characters) {
  // Here `npos` + 1 wraps to 0, which leaves the empty text that is wanted.
  return text.substr(0, text.find_last_not_of(characters) + 1);
}

std::optional<std::string> non_blank(std::optional<std::string_view> text) {
  // An absent text and a blank one end up the same.
  const std::string_view trimmed = trim(text.value_or(""));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string collapse_white_space(std::string_view text) {
  std::string collapsed;
  // Trimming first means that no blank is written at either end.
  for (text = trim(text); !text.empty();) {
    const Utf8Character first = decode_utf8(text);
    if (is_white_space(first.code)) {
      collapsed += ' ';
      // Skips the rest of the run, so that it gives one blank only.
      text = trim_start(text);
    } else {
      collapsed += text.substr(0, first.size);
      text.remove_prefix(first.size);
    }
  }
  return collapsed;
}

bool has_control_character(std::string_view text) {
  while (!text.empty()) {
    const Utf8Character first = decode_utf8(text);
    // Tabs and line breaks count too, as do DEL and the range 0x80 to 0x9F.
    if (first.code < 0x20 || (first.code >= 0x7F && first.code <= 0x9F)) return true;
    text.remove_prefix(first.size);
  }
  return false;
}

std::size_t count_characters(std::string_view text) {
  // Counts the bytes that begin a character, without decoding: "é" has two bytes, one of them a
  // continuation, and counts as 1.
  return text.size() - static_cast<std::size_t>(std::ranges::count_if(text, is_continuation));
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t size = 0;
  for (; count > 0 && size < text.size(); --count) size += decode_utf8(text.substr(size)).size;
  return text.substr(0, size);
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t count) {
  const std::string_view kept = first_characters(text, count);
  // The ellipsis comes on top of `count`: "abcd" cut to 3 becomes "abc…", four characters.
  return std::string(kept) + (kept.size() < text.size() ? "…" : "");
}

std::string_view first_bytes(std::string_view text, std::size_t size) {
  // Also keeps `text[size]` below within range. That loop backs up to a boundary: "aé" cut to 2
  // bytes would split the "é", so only "a" is kept.
  if (size >= text.size()) return text;
  while (size > 0 && is_continuation(text[size])) --size;
  return text.substr(0, size);
}

std::string to_lower(std::string_view text) {
  std::string lower;
  icu::StringByteSink<std::string> sink(&lower);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower(/*locale=*/"", 0, text, sink, nullptr, status);
  // If ICU reports a failure, only A to Z are lowered.
  return U_SUCCESS(status) ? lower : to_ascii_lower(text);
}

std::string to_ascii_lower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), ascii_lower);
  return lower;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  while (const auto halves = split_once(text, separator)) {
    pieces.push_back(halves->first);
    text = halves->second;
  }
  // The rest is a piece even when empty, so "a," gives "a" and "", and the result has at least one
  // piece.
  pieces.push_back(text);
  return pieces;
}

std::optional<std::pair<std::string_view, std::string_view>> split_once(
    std::string_view text, std::string_view separator) {
  const std::size_t at = text.find(separator);
  // An empty separator would be found at 0 and leave the text as long as before, so the loop in
  // `split` would never end.
  if (at == std::string_view::npos || separator.empty()) return std::nullopt;
  return std::pair(text.substr(0, at), text.substr(at + separator.size()));
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (const auto halves = split_once(text, "\n")) {
    // Only a "\r" right before the "\n" goes; one at the end of an unfinished last line stays.
    lines.push_back(strip_suffix(halves->first, "\r").value_or(halves->first));
    text = halves->second;
  }
  // A final line break ends its line and begins no new one: "a\n" is one line, and empty text has
  // none.
  if (!text.empty()) lines.push_back(text);
  return lines;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // The split is finished before `to` comes in, so a `to` that contains `from` is not replaced
  // again.
  return join(split(text, from), to);
}

std::optional<std::string_view> strip_prefix(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

std::optional<std::string_view> strip_suffix(std::string_view text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return std::nullopt;
  return text.substr(0, text.size() - suffix.size());
}

}  // namespace pelmora
