/*
 * Keeps a JSON value in one variant, with each number in a form that a single alternative can
 * hold. The constructors and factories settle that form, and the accessors and `==` rely on it. An
 * accessor asked for another kind gives an empty optional, a null pointer or an empty span. The
 * views, spans and pointers lead into this value and last only until it is changed or destroyed.
 */
#include "core/json/value.h"

#include <cmath>
#include <utility>

namespace pelmora::json {

Value::Value() = default;
Value::Value(std::nullptr_t) {}
Value::Value(double number) : data_(std::isfinite(number) ? Data(number) : Data()) {}
Value::Value(const char* text) : data_(std::string(text)) {}
Value::Value(std::string_view text) : data_(std::string(text)) {}
Value::Value(std::string text) : data_(std::move(text)) {}
Value::Value(Array elements) : data_(std::move(elements)) {}
Value::Value(Object members) : data_(std::move(members)) {}

Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value::~Value() = default;

// Both go through a temporary, since `other` may be a part of this value.
Value& Value::operator=(const Value& other) {
  data_ = Data(other.data_);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  data_ = Data(std::move(other.data_));
  return *this;
}

Value Value::from_bool(bool flag) {
  Value value;
  value.data_ = flag;
  return value;
}

Value Value::from_i64(std::int64_t number) {
  // Signed input that is not negative is stored unsigned, so that 5 from an int equals 5 from an
  // unsigned: the variant compares alternatives before contents. The signed alternative thus holds
  // negatives only.
  if (number >= 0) return from_u64(static_cast<std::uint64_t>(number));
  Value value;
  value.data_ = number;
  return value;
}

Value Value::from_u64(std::uint64_t number) {
  Value value;
  value.data_ = number;
  return value;
}

bool Value::is_null() const {
  return std::holds_alternative<std::nullptr_t>(data_);
}

std::optional<bool> Value::as_bool() const {
  if (const auto* flag = std::get_if<bool>(&data_)) return *flag;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (const auto* number = std::get_if<std::uint64_t>(&data_)) return *number;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (const auto* negative = std::get_if<std::int64_t>(&data_)) return *negative;
  // Past 9223372036854775807 an unsigned number has no signed form, and the answer is empty rather
  // than wrapped.
  if (const auto number = as_u64(); number && std::in_range<std::int64_t>(*number)) return *number;
  return std::nullopt;
}

std::optional<double> Value::as_double() const {
  if (const auto* number = std::get_if<double>(&data_)) return *number;
  if (const auto number = as_u64()) return static_cast<double>(*number);
  // Only negatives are left here. As above, integers beyond 2^53 may be rounded.
  if (const auto number = as_i64()) return static_cast<double>(*number);
  return std::nullopt;
}

std::optional<std::string_view> Value::as_string() const {
  if (const auto* text = std::get_if<std::string>(&data_)) return *text;
  return std::nullopt;
}

const Array* Value::as_array() const {
  return std::get_if<Array>(&data_);
}

Array* Value::as_array() {
  return std::get_if<Array>(&data_);
}

const Object* Value::as_object() const {
  return std::get_if<Object>(&data_);
}

Object* Value::as_object() {
  return std::get_if<Object>(&data_);
}

const Value* Value::find(std::string_view key) const {
  const Object* members = as_object();
  if (!members) return nullptr;
  const auto member = members->find(key);
  return member == members->end() ? nullptr : &member->second;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

const Value& Value::operator[](std::string_view key) const {
  // One null for all misses, so that the reference outlives the call. If `a` is absent,
  // `v["a"]["b"]` gets this null first, finds no member in it and gets it again.
  static const Value kNull;
  const Value* member = find(key);
  return member ? *member : kNull;
}

std::span<const Value> Value::elements() const {
  if (const Array* elements = as_array()) return *elements;
  return {};
}

bool Value::operator==(const Value& other) const {
  return data_ == other.data_;
}

}  // namespace pelmora::json
