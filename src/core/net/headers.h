#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pelmora::net {

struct Header {
  std::string name;
  std::string value;

  bool operator==(const Header&) const = default;
};

/// HTTP header fields in their order and spelling. A name may repeat; names are compared without
/// regard to case.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> fields) : fields_(fields) {}

  /// The first value of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  void add(std::string_view name, std::string_view value);
  void add(const Headers& more);
  /// Replaces every value of that name.
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  /// Fails on the first field that could not be sent as it is. Names and values often come from
  /// outside, so client and server both ask before they write anything.
  Result<> check() const;

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  bool operator==(const Headers&) const = default;

 private:
  std::vector<Header> fields_;
};

/// A token in the sense of RFC 9110, as header names and methods must be.
bool is_http_token(std::string_view text);
/// No ASCII control character but the tab; above all no CR, LF or NUL.
bool is_valid_header_value(std::string_view value);

}  // namespace pelmora::net
