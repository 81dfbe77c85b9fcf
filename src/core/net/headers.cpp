#include "core/net/headers.h"

#include <algorithm>
#include <array>

#include "core/base/text.h"

namespace pelmora::net {
namespace {

/// A request or a response seldom has more, so that a head fills its fields in one allocation
/// rather than in four or five as they grow.
constexpr std::size_t kUsualFieldCount = 8;

/// Which bytes a token may hold. A head's names are checked wherever it is sent or received, at
/// a lookup a byte.
constexpr auto kTokenBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 0; c < 256; ++c) {
    bytes[c] = is_ascii_alphanumeric(static_cast<char>(c)) ||
               std::string_view("!#$%&'*+-.^_`|~").contains(static_cast<char>(c));
  }
  return bytes;
}();

}  // namespace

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
  add(Header{std::string(name), std::string(value)});
}

void Headers::add(Header field) {
  if (fields_.capacity() == 0) fields_.reserve(kUsualFieldCount);
  fields_.push_back(std::move(field));
  checked_.store(false, std::memory_order_relaxed);
}

void Headers::add(const Headers& more) {
  fields_.insert(fields_.end(), more.begin(), more.end());
  checked_.store(is_checked() && more.is_checked(), std::memory_order_relaxed);
}

void Headers::set(std::string_view name, std::string_view value) {
  Header field{std::string(name), std::string(value)};  // The views may point into `fields_`.
  remove(field.name);
  fields_.push_back(std::move(field));
  checked_.store(false, std::memory_order_relaxed);
}

void Headers::remove(std::string_view name) {
  // Fields that passed still pass without some of them.
  std::erase_if(fields_, [name = std::string(name)](const Header& field) {
    return equals_ignoring_ascii_case(field.name, name);
  });
}

Result<> Headers::check() const {
  if (is_checked()) return {};
  for (const Header& field : fields_) {
    if (!is_http_token(field.name)) return fail("invalid header name");
    // The value may be a secret, so only the name is told.
    if (!is_valid_header_value(field.value)) return fail("invalid value of header " + field.name);
  }
  checked_.store(true, std::memory_order_relaxed);
  return {};
}

bool is_http_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return kTokenBytes[c]; });
}

bool is_valid_header_value(std::string_view value) {
  // Without an early return the loop takes many bytes at once; a value is seldom long.
  bool invalid = false;
  for (const unsigned char c : value) invalid |= (c < 0x20 && c != '\t') || c == 0x7F;
  return !invalid;
}

}  // namespace pelmora::net
