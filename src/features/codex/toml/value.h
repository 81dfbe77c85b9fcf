#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelmora::toml {

/// One step down a document: a table's key or an array's index.
struct Step {
  Step(const char* name) : key(name) {}
  Step(std::string_view name) : key(name) {}
  Step(std::string name) : key(std::move(name)) {}
  explicit Step(std::size_t position) : index(position) {}

  std::string key;
  std::optional<std::size_t> index;

  auto operator<=>(const Step&) const = default;
};

/// `{"model_providers", id, "base_url"}` or `{"skills", "config", Step(i), "enabled"}`.
using Path = std::vector<Step>;

bool starts_with(std::span<const Step> path, std::span<const Step> prefix);

class Value;
struct Member;
using Array = std::vector<Value>;
/// Members in document order.
using Table = std::vector<Member>;

/// A date, a time or both, as TOML writes them.
struct DateTime {
  std::string text;
  bool operator==(const DateTime&) const = default;
};

/// A TOML value, or the absence of one. Looking into the wrong type gives an absent value, so
/// look-ups chain: `root["model_providers"][id]["base_url"].text()`.
class Value {
 public:
  Value();
  Value(std::string text);
  Value(std::string_view text);
  Value(const char* text);
  Value(std::int64_t number);
  Value(int number);
  Value(double number);
  Value(bool flag);
  Value(DateTime time);
  Value(Array elements);
  Value(Table members);

  bool exists() const { return !std::holds_alternative<std::monostate>(data_); }
  bool is_array() const { return std::holds_alternative<Array>(data_); }
  bool is_table() const { return std::holds_alternative<Table>(data_); }

  std::optional<std::string> text() const { return copy_of<std::string>(); }
  std::optional<std::int64_t> integer() const { return copy_of<std::int64_t>(); }
  std::optional<bool> boolean() const { return copy_of<bool>(); }

  /// Empty for any other type.
  const Array& elements() const;
  const Table& members() const;

  const Value& operator[](const Step& step) const;
  const Value& at(std::span<const Step> path) const;

  /// Puts `value` at `path` and makes the tables on the way. An index may be one past the end.
  /// False when the path leads through something that cannot hold it.
  bool assign(std::span<const Step> path, Value value);
  void erase(std::span<const Step> path);

  /// The value as it is written after "=", on one line.
  std::string to_toml() const;

  /// The order of a table's members does not count.
  bool operator==(const Value& other) const;

 private:
  template <class T>
  std::optional<T> copy_of() const {
    const T* held = std::get_if<T>(&data_);
    return held ? std::optional(*held) : std::nullopt;
  }

  Value* child(const Step& step);

  std::variant<std::monostate, std::string, std::int64_t, double, bool, DateTime, Array, Table>
      data_;
};

struct Member {
  std::string key;
  Value value;
};

/// The keys of `path` joined by dots, quoted where they must be. Indices are left out.
std::string dotted_key(std::span<const Step> path);

}  // namespace pelmora::toml
