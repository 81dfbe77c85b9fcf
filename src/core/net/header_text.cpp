/*
 * Lets header values through as text only if they are plain ASCII.
 */
#include "core/net/header_text.h"

#include <algorithm>

#include "core/base/text.h"

namespace pelmora::net {

bool is_header_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

std::optional<std::string_view> header_text(const Headers& headers, std::string_view name) {
  const auto value = headers.get(name);
  // A first value that fails hides later ones of that name.
  return value && is_header_text(*value) ? value : std::nullopt;
}

bool has_media_type(const Headers& headers, std::string_view media_type) {
  const std::string_view value = header_text(headers, "content-type").value_or("");
  // "Text/HTML; charset=utf-8" is cut to "Text/HTML"; without a semicolon `find` gives npos and
  // the whole value stays.
  return equals_ignoring_ascii_case(trim(value.substr(0, value.find(';'))), media_type);
}

}  // namespace pelmora::net
