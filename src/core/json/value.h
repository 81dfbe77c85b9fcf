#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelmora::json {

class Value;
using Array = std::vector<Value>;
/// Members in byte order of their keys, which is also the order in which they are written.
using Object = std::map<std::string, Value, std::less<>>;

/// Free-form JSON, for documents whose shape is not ours. What has a fixed shape is a record.
///
/// A number is exactly one of an unsigned integer, a negative integer and a finite double, so
/// `1` and `1.0` differ. Lookups never fail: `body["error"]["code"].as_string()`.
class Value {
 public:
  Value();
  Value(std::nullptr_t);
  template <std::same_as<bool> T>
  Value(T flag) : Value(from_bool(flag)) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T number) : Value(std::is_signed_v<T> ? from_i64(number) : from_u64(number)) {}
  /// Null when not finite.
  Value(double number);
  Value(const char* text);
  Value(std::string_view text);
  Value(std::string text);
  Value(Array elements);
  Value(Object members);
  /// Null when absent.
  template <class T>
  Value(std::optional<T> value) : Value(value ? Value(std::move(*value)) : Value()) {}

  // Out of line, so that the variant's machinery is compiled once.
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  bool is_null() const;
  std::optional<bool> as_bool() const;
  std::optional<std::uint64_t> as_u64() const;
  /// An integer of either sign that fits.
  std::optional<std::int64_t> as_i64() const;
  /// Any number.
  std::optional<double> as_double() const;
  std::optional<std::string_view> as_string() const;
  const Array* as_array() const;
  Array* as_array();
  const Object* as_object() const;
  Object* as_object();

  /// The member, if this is an object that has it.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  /// The member, or null.
  const Value& operator[](std::string_view key) const;
  /// The elements; none unless this is an array.
  std::span<const Value> elements() const;

  bool operator==(const Value& other) const;

 private:
  using Data = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string,
                            Array, Object>;

  static Value from_bool(bool flag);
  static Value from_i64(std::int64_t number);
  static Value from_u64(std::uint64_t number);

  Data data_;
};

}  // namespace pelmora::json
