#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace pelmora::json {

/// How a type is read and written. This file covers the standard types and record.h covers ours;
/// a type whose form is neither, such as a key kept as hex text, specialises it the same way.
template <class T>
struct Codec;

template <class T>
concept Writable = requires(Writer& writer, const T& value) { Codec<T>::write(writer, value); };

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

namespace detail {

/// An object of any type, to be read into. The loops over arrays, maps and records work on
/// these, so they are compiled once and not for every type.
class Target {
 public:
  template <class T>
  explicit Target(T* object)
      : object_(object), read_([](Reader& reader, void* out) {
          return Codec<T>::read(reader, *static_cast<T*>(out));
        }) {}

  /// Both add their step to the path of an error.
  ReadResult<> read_member(Reader& reader, std::string_view key) const;
  ReadResult<> read_element(Reader& reader, std::size_t index) const;

 private:
  void* object_;
  ReadResult<> (*read_)(Reader&, void*);
};

struct IntegerRange {
  std::int64_t min;
  std::uint64_t max;
  std::size_t bits;
  /// What error texts call the type, where that is not "u" or "i" and its bits.
  std::string_view name = {};
};

ReadResult<Value> read_integer(Reader& reader, IntegerRange range);
ReadResult<> read_list(Reader& reader, void* list, Target (*append)(void* list));
ReadResult<> read_map(Reader& reader, void* map, Target (*insert)(void* map, const std::string&));

}  // namespace detail

template <>
struct Codec<Value> {
  static ReadResult<> read(Reader& reader, Value& out);
  static void write(Writer& writer, const Value& value) { writer.value(value); }
};

template <>
struct Codec<bool> {
  static ReadResult<> read(Reader& reader, bool& out);
  static void write(Writer& writer, bool flag) { writer.value(flag); }
};

template <>
struct Codec<double> {
  static ReadResult<> read(Reader& reader, double& out);
  static void write(Writer& writer, double number) { writer.value(number); }
};

template <>
struct Codec<std::string> {
  static ReadResult<> read(Reader& reader, std::string& out);
  static void write(Writer& writer, const std::string& text) { writer.string(text); }
};

template <>
struct Codec<std::string_view> {
  static void write(Writer& writer, std::string_view text) { writer.string(text); }
};

template <std::integral T>
struct Codec<T> {
  static ReadResult<> read(Reader& reader, T& out) {
    using Limits = std::numeric_limits<T>;
    const Value number =
        TRY(detail::read_integer(reader, {Limits::min(), Limits::max(), sizeof(T) * 8}));
    out = std::is_signed_v<T> ? static_cast<T>(*number.as_i64()) : static_cast<T>(*number.as_u64());
    return {};
  }
  static void write(Writer& writer, T number) {
    if constexpr (std::is_signed_v<T>) {
      writer.integer(static_cast<std::int64_t>(number));
    } else {
      writer.integer(static_cast<std::uint64_t>(number));
    }
  }
};

/// An unsigned 64-bit count whose error texts call it "usize", the name of a machine-sized count.
struct Usize {
  std::uint64_t value = 0;

  constexpr Usize(std::uint64_t number = 0) : value(number) {}
  constexpr operator std::uint64_t() const { return value; }
};

template <>
struct Codec<Usize> {
  static ReadResult<> read(Reader& reader, Usize& out) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const Value number = TRY(detail::read_integer(reader, {0, kMax, 64, "usize"}));
    out = *number.as_u64();
    return {};
  }
  static void write(Writer& writer, Usize number) { writer.integer(number.value); }
};

/// Read from the digits of the text, so any value up to 2^128 - 1 is taken exactly.
template <>
struct Codec<Uint128> {
  static ReadResult<> read(Reader& reader, Uint128& out);
  static void write(Writer& writer, Uint128 number) { writer.integer(number); }
};

template <class T>
struct Codec<std::optional<T>> {
  static ReadResult<> read(Reader& reader, std::optional<T>& out) {
    out.reset();
    if (TRY(reader.take_null())) return {};
    out = T{};
    return Codec<T>::read(reader, *out);
  }
  static void write(Writer& writer, const std::optional<T>& value) {
    value ? Codec<T>::write(writer, *value) : writer.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  using List = std::vector<T>;

  static ReadResult<> read(Reader& reader, List& out) {
    out.clear();
    return detail::read_list(reader, &out, [](void* list) {
      return detail::Target(&static_cast<List*>(list)->emplace_back());
    });
  }
  static void write(Writer& writer, const List& list) {
    writer.open_array();
    for (const T& element : list) Codec<T>::write(writer, element);
    writer.close_array();
  }
};

/// A key that is given twice keeps its later value.
template <class T, class Order>
struct Codec<std::map<std::string, T, Order>> {
  using Map = std::map<std::string, T, Order>;

  static ReadResult<> read(Reader& reader, Map& out) {
    out.clear();
    return detail::read_map(reader, &out, [](void* map, const std::string& key) {
      return detail::Target(&((*static_cast<Map*>(map))[key] = T{}));
    });
  }
  static void write(Writer& writer, const Map& map) {
    writer.open_object();
    for (const auto& [key, value] : map) {
      writer.key(key);
      Codec<T>::write(writer, value);
    }
    writer.close_object();
  }
};

}  // namespace pelmora::json
