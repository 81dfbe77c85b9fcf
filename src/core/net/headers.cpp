#include "core/net/headers.h"

#include <algorithm>

#include "core/base/text.h"

namespace pelmora::net {

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const Header& field : fields_) {
    if (equals_ignoring_ascii_case(field.name, name)) return field.value;
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const Header& field : fields_) {
    if (equals_ignoring_ascii_case(field.name, name)) values.push_back(field.value);
  }
  return values;
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.push_back({std::string(name), std::string(value)});
}

void Headers::add(const Headers& more) {
  fields_.insert(fields_.end(), more.begin(), more.end());
}

void Headers::set(std::string_view name, std::string_view value) {
  Header field{std::string(name), std::string(value)};  // The views may point into `fields_`.
  remove(field.name);
  fields_.push_back(std::move(field));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [name = std::string(name)](const Header& field) {
    return equals_ignoring_ascii_case(field.name, name);
  });
}

Result<> Headers::check() const {
  for (const Header& field : fields_) {
    if (!is_http_token(field.name)) return fail("invalid header name");
    // The value may be a secret, so only the name is told.
    if (!is_valid_header_value(field.value)) return fail("invalid value of header " + field.name);
  }
  return {};
}

bool is_http_token(std::string_view text) {
  constexpr std::string_view kPunctuation = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::ranges::all_of(text, [&](char c) {
    return is_ascii_alphanumeric(c) || kPunctuation.contains(c);
  });
}

bool is_valid_header_value(std::string_view value) {
  return std::ranges::none_of(value,
                              [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

}  // namespace pelmora::net
