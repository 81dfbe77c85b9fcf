#pragma once

#include <atomic>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
  Headers(const Headers& other) : fields_(other.fields_), checked_(other.is_checked()) {}
  Headers& operator=(const Headers& other) {
    fields_ = other.fields_;
    checked_.store(other.is_checked(), std::memory_order_relaxed);
    return *this;
  }
  /// What is moved from is left empty, and so unchecked again.
  Headers(Headers&& other) noexcept
      : fields_(std::exchange(other.fields_, {})),
        checked_(other.checked_.exchange(false, std::memory_order_relaxed)) {}
  Headers& operator=(Headers&& other) noexcept {
    fields_ = std::exchange(other.fields_, {});
    checked_.store(other.checked_.exchange(false, std::memory_order_relaxed),
                   std::memory_order_relaxed);
    return *this;
  }

  /// The first value of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  void add(std::string_view name, std::string_view value);
  /// The same, taking the field's texts over.
  void add(Header field);
  void add(const Headers& more);
  /// Replaces every value of that name.
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  /// Fails on the first field that could not be sent as it is. Names and values often come from
  /// outside, so client and server both ask before they write anything. A passed check is kept
  /// until the fields change, so that a head checked where it was made is not checked again
  /// where it is written.
  Result<> check() const;

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  bool operator==(const Headers& other) const { return fields_ == other.fields_; }

 private:
  bool is_checked() const { return checked_.load(std::memory_order_relaxed); }

  std::vector<Header> fields_;
  /// Whether `fields_` passed `check` since they last changed. Atomic only so that two threads
  /// may check one head that neither changes; it orders nothing.
  mutable std::atomic<bool> checked_ = false;
};

/// A token in the sense of RFC 9110, as header names and methods must be.
bool is_http_token(std::string_view text);
/// No ASCII control character but the tab; above all no CR, LF or NUL.
bool is_valid_header_value(std::string_view value);

}  // namespace pelmora::net
