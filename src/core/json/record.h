#pragma once

// Declares the JSON form of our own types. Reading, writing and error texts follow from it.
//
//   enum class Mode { Direct, System };
//   constexpr auto json_form(Mode) {
//     return spellings<Mode>({{Mode::Direct, "direct"}, {Mode::System, "system"}});
//   }
//
//   struct Entry {
//     std::string id;
//     Mode mode = Mode::System;
//     std::optional<std::string> note;
//
//     static constexpr auto json = record("Entry",
//         field("id", &Entry::id),
//         field("mode", &Entry::mode).defaulted(),
//         field("note", &Entry::note).omitted_when_empty());
//   };
//
// A record is read from an object, or from an array of its fields in declared order, and is
// written as an object in declared order. Fields of a base class may be listed too.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <span>
#include <tuple>
#include <variant>

#include "core/json/codec.h"

namespace pelmora::json {

/// A field is required, unless its type is `std::optional`: then null or an absent key is none.
template <class Owner, class T>
struct Field {
  std::string_view key;
  T Owner::* member;
  bool has_default = false;
  bool omit_empty = false;

  /// When absent, the field keeps its member initialiser. Null is still refused.
  constexpr Field defaulted() const { return {key, member, true, omit_empty}; }
  /// The key is not written for a none, an empty text, list or map, or a false flag.
  constexpr Field omitted_when_empty() const { return {key, member, has_default, true}; }
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view key, T Owner::* member) {
  return {key, member};
}

struct RecordRules {
  std::string_view name;
  bool all_defaulted = false;
  bool refuse_unknown = false;
};

template <class... Fields>
struct Record {
  RecordRules rules;
  std::tuple<Fields...> fields;

  /// Every field is defaulted.
  constexpr Record defaulted() const { return {{rules.name, true, rules.refuse_unknown}, fields}; }
  /// A key that is no field is an error, where it is otherwise skipped.
  constexpr Record refusing_unknown_keys() const {
    return {{rules.name, rules.all_defaulted, true}, fields};
  }
};

/// `name` appears in error texts.
template <class... Fields>
constexpr Record<Fields...> record(std::string_view name, Fields... fields) {
  return {{name}, {fields...}};
}

template <class Enum, std::size_t N>
struct Spellings {
  std::array<Enum, N> values;
  std::array<std::string_view, N> texts;
};

template <class Enum, std::size_t N>
constexpr Spellings<Enum, N> spellings(const std::pair<Enum, std::string_view> (&pairs)[N]) {
  Spellings<Enum, N> table{};
  for (std::size_t i = 0; i < N; ++i) std::tie(table.values[i], table.texts[i]) = pairs[i];
  return table;
}

template <class Owner, class... Variants>
struct Tagged {
  std::string_view name;
  std::string_view tag_key;
  std::variant<Variants...> Owner::* member;
  std::array<std::string_view, sizeof...(Variants)> tags;
};

/// One of several records, told apart by a key inside the same object. `tags` are the spellings
/// of the variant's alternatives, in order:
///
///   struct Target {
///     std::variant<Overview, Team> view;
///     static constexpr auto json = tagged("Target", "view", &Target::view, {"overview", "team"});
///   };
template <class Owner, class... Variants, std::size_t N>
  requires(N == sizeof...(Variants))
constexpr Tagged<Owner, Variants...> tagged(std::string_view name, std::string_view tag_key,
                                            std::variant<Variants...> Owner::* member,
                                            const std::string_view (&tags)[N]) {
  return {name, tag_key, member, std::to_array(tags)};
}

template <class T>
concept SpelledEnum = std::is_enum_v<T> && requires(T value) { json_form(value); };
template <class T>
concept RecordType = requires { T::json.fields; };
template <class T>
concept TaggedType = requires { T::json.tags; };

template <SpelledEnum Enum>
constexpr std::string_view spelling(Enum value) {
  const auto table = json_form(value);
  for (std::size_t i = 0; i < table.values.size(); ++i) {
    if (table.values[i] == value) return table.texts[i];
  }
  return {};
}

template <SpelledEnum Enum>
constexpr std::optional<Enum> from_spelling(std::string_view text) {
  const auto table = json_form(Enum{});
  for (std::size_t i = 0; i < table.values.size(); ++i) {
    if (table.texts[i] == text) return table.values[i];
  }
  return std::nullopt;
}

namespace detail {

/// A field of one particular object.
struct BoundField {
  std::string_view key;
  Target target;
  bool is_optional;
  bool has_default;
};

/// A record of one particular object.
struct BoundRecord {
  RecordRules rules;
  std::vector<BoundField> fields;
};

template <RecordType T>
BoundRecord bind(T& object) {
  return std::apply(
      [&]<class... Owner, class... Member>(const Field<Owner, Member>&... field) {
        return BoundRecord{T::json.rules,
                           {{field.key, Target(&(object.*field.member)), kIsOptional<Member>,
                             field.has_default || T::json.rules.all_defaulted}...}};
      },
      T::json.fields);
}

template <class T>
bool is_empty(const T& value) {
  if constexpr (kIsOptional<T> || std::same_as<T, bool>) {
    return !value;
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

template <class T>
void write_field(Writer& writer, const PreparedKey& key, const T& value, bool omit_empty) {
  if (omit_empty && is_empty(value)) return;
  if constexpr (kIsOptional<T>) {
    // Most optional fields of a record are empty; their key and null go in one piece.
    if (!value) return writer.null_member(key);
  }
  writer.key(key);
  Codec<T>::write(writer, value);
}

template <RecordType T>
void write_fields(Writer& writer, const T& object) {
  // Each key is quoted once, rather than for every object that is written.
  static const auto keys = std::apply(
      [](const auto&... field) {
        return std::array<PreparedKey, sizeof...(field)>{PreparedKey(field.key)...};
      },
      T::json.fields);
  std::apply(
      [&](const auto&... field) {
        std::size_t index = 0;
        (write_field(writer, keys[index++], object.*field.member, field.omit_empty), ...);
      },
      T::json.fields);
}

/// A value that a record writes in one piece with its other fields: a count, a flag, a text, one
/// of our spelled enums whose spellings need no escapes, or an optional one of these. An event sent
/// for every step of every request is a record of such fields, and a key appended apiece cost
/// more than the rest of its writing.
template <class T>
inline constexpr bool kIsFlat = false;
template <class T>
  requires(std::integral<T> && sizeof(T) <= sizeof(std::uint64_t))
inline constexpr bool kIsFlat<T> = true;
template <>
inline constexpr bool kIsFlat<std::string> = true;
template <SpelledEnum Enum>
inline constexpr bool kIsFlat<Enum> = std::ranges::all_of(json_form(Enum{}).texts, is_plain_text);
template <class T>
inline constexpr bool kIsFlat<std::optional<T>> = kIsFlat<T>;

template <class Owner, class T>
constexpr bool is_flat(const Field<Owner, T>& field) {
  return kIsFlat<std::remove_cv_t<T>> && is_plain_text(field.key);
}

template <RecordType T>
inline constexpr bool kIsFlatRecord =
    std::apply([](const auto&... field) { return (is_flat(field) && ...); }, T::json.fields);

/// `"key":null` for the `I`th field of `T`, of which `"key":` goes before a value.
template <RecordType T, std::size_t I>
struct FlatKey {
  static constexpr std::string_view key = std::get<I>(T::json.fields).key;
  static constexpr std::string_view kNullText = "\":null";
  static constexpr std::size_t kBeforeValue = key.size() + 3;
  static constexpr auto text = [] {
    std::array<char, key.size() + 1 + kNullText.size()> text{};
    text[0] = '"';
    std::ranges::copy(key, text.begin() + 1);
    std::ranges::copy(kNullText, text.begin() + 1 + key.size());
    return text;
  }();
};

inline char* put(char* out, std::string_view text) {
  // The spelling of a value outside its enum's table has no bytes, nor any place for them.
  if (text.empty()) return out;
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

/// Adds the value's room to `room`, or is false when it needs escapes: then the record is written
/// the general way.
template <class T>
bool add_flat_room(const T& value, std::size_t& room) {
  if constexpr (kIsOptional<T>) {
    if (!value) {
      room += 4;
      return true;
    }
    return add_flat_room(*value, room);
  } else if constexpr (std::same_as<T, bool>) {
    room += 5;
  } else if constexpr (std::integral<T>) {
    room += 20;  // The digits of the longest 64-bit integer, with its sign.
  } else if constexpr (SpelledEnum<T>) {
    constexpr auto texts = json_form(T{}).texts;
    constexpr std::size_t longest =
        std::ranges::max(texts, {}, [](std::string_view text) { return text.size(); }).size();
    room += 2 + longest;
  } else {
    if (!is_plain_text(value)) return false;
    room += value.size() + 2;
  }
  return true;
}

/// As `Codec<T>::write` writes it, for a present value.
template <class T>
char* put_flat_value(char* out, const T& value) {
  if constexpr (std::same_as<T, bool>) {
    return put(out, value ? "true" : "false");
  } else if constexpr (std::integral<T>) {
    using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
    return std::to_chars(out, out + 20, static_cast<Wide>(value)).ptr;
  } else {
    *out++ = '"';
    if constexpr (SpelledEnum<T>) {
      out = put(out, spelling(value));
    } else {
      out = put(out, value);
    }
    *out++ = '"';
    return out;
  }
}

template <RecordType T, std::size_t I>
char* put_flat_field(char* out, bool& comma, const T& object) {
  constexpr const auto& field = std::get<I>(T::json.fields);
  using Key = FlatKey<T, I>;
  const auto& value = object.*field.member;
  if (field.omit_empty && is_empty(value)) return out;
  *out = ',';
  out += comma;
  comma = true;
  if constexpr (kIsOptional<std::remove_cvref_t<decltype(value)>>) {
    if (!value) return put(out, {Key::text.data(), Key::text.size()});
    out = put(out, {Key::text.data(), Key::kBeforeValue});
    return put_flat_value(out, *value);
  } else {
    out = put(out, {Key::text.data(), Key::kBeforeValue});
    return put_flat_value(out, value);
  }
}

/// Writes the record whole in the compact style, or is false when one of its texts needs escapes.
template <RecordType T>
bool write_flat_record(Writer& writer, const T& object) {
  constexpr std::size_t kFields = std::tuple_size_v<decltype(T::json.fields)>;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    // The braces, and a comma, a key and the value's room for each field.
    std::size_t room = 2 + ((1 + FlatKey<T, I>::kBeforeValue) + ... + 0);
    if (!(add_flat_room(object.*std::get<I>(T::json.fields).member, room) && ...)) return false;
    writer.item_in_place(room, [&](char* out) {
      *out++ = '{';
      bool comma = false;
      ((out = put_flat_field<T, I>(out, comma, object)), ...);
      *out++ = '}';
      return out;
    });
    return true;
  }(std::make_index_sequence<kFields>{});
}

struct TaggedRules {
  std::string_view name;
  std::string_view tag_key;
  std::span<const std::string_view> tags;
  /// For each tag: switches the variant to that alternative.
  std::span<BoundRecord (*const)(void* variant)> selectors;
};

ReadResult<> read_record(Reader& reader, const BoundRecord& record);
ReadResult<> read_tagged(Reader& reader, const TaggedRules& rules, void* variant);
/// The index of the spelling that was read.
ReadResult<std::size_t> read_spelling(Reader& reader, std::span<const std::string_view> texts);

}  // namespace detail

template <SpelledEnum Enum>
struct Codec<Enum> {
  static ReadResult<> read(Reader& reader, Enum& out) {
    constexpr auto table = json_form(Enum{});
    out = table.values[TRY(detail::read_spelling(reader, table.texts))];
    return {};
  }
  static void write(Writer& writer, Enum value) { writer.string(spelling(value)); }
};

template <RecordType T>
struct Codec<T> {
  static ReadResult<> read(Reader& reader, T& out) {
    out = T{};
    return detail::read_record(reader, detail::bind(out));
  }
  static void write(Writer& writer, const T& object) {
    if constexpr (detail::kIsFlatRecord<T>) {
      if (writer.style() == Style::Compact && detail::write_flat_record(writer, object)) return;
    }
    writer.open_object();
    detail::write_fields(writer, object);
    writer.close_object();
  }
};

template <TaggedType T>
struct Codec<T> {
  static ReadResult<> read(Reader& reader, T& out) {
    return read_into(reader, out.*T::json.member);
  }

  static void write(Writer& writer, const T& object) {
    const auto& variant = object.*T::json.member;
    writer.open_object();
    writer.key(T::json.tag_key);
    writer.string(T::json.tags[variant.index()]);
    std::visit([&](const auto& chosen) { detail::write_fields(writer, chosen); }, variant);
    writer.close_object();
  }

 private:
  template <class... Variants>
  static ReadResult<> read_into(Reader& reader, std::variant<Variants...>& out) {
    constexpr std::array selectors{&select<Variants, std::variant<Variants...>>...};
    return detail::read_tagged(reader, {T::json.name, T::json.tag_key, T::json.tags, selectors},
                               &out);
  }

  template <class Chosen, class Variant>
  static detail::BoundRecord select(void* variant) {
    return detail::bind(static_cast<Variant*>(variant)->template emplace<Chosen>(Chosen{}));
  }
};

}  // namespace pelmora::json

namespace pelmora {
using json::field;
using json::record;
using json::spellings;
using json::tagged;
}  // namespace pelmora
