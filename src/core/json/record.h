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

#include <array>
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
