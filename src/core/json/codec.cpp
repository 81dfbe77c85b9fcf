#include "core/json/codec.h"

#include <fmt/core.h>

namespace pelmora::json {
namespace {

void prepend_step(ReadError& error, std::string step) {
  if (!error.path.empty() && !error.path.starts_with('[')) step += '.';
  error.path.insert(0, step);
}

ReadResult<> read_elements(Reader& reader, void* list, detail::Target (*append)(void*)) {
  for (std::size_t index = 0; TRY(reader.next_element()); ++index) {
    TRY(append(list).read_element(reader, index));
  }
  return {};
}

ReadResult<> read_members(Reader& reader, void* map,
                          detail::Target (*insert)(void*, const std::string&)) {
  while (const auto key = TRY(reader.next_key())) TRY(insert(map, *key).read_member(reader, *key));
  return {};
}

}  // namespace

namespace detail {

ReadResult<> Target::read_member(Reader& reader, std::string_view key) const {
  auto result = read_(reader, object_);
  if (!result) prepend_step(result.error(), std::string(key));
  return result;
}

ReadResult<> Target::read_element(Reader& reader, std::size_t index) const {
  auto result = read_(reader, object_);
  if (!result) prepend_step(result.error(), fmt::format("[{}]", index));
  return result;
}

ReadResult<Value> read_integer(Reader& reader, IntegerRange range) {
  Token token = TRY(reader.next());
  const auto name = [&] {
    return range.name.empty() ? fmt::format("{}{}", range.min < 0 ? 'i' : 'u', range.bits)
                              : std::string(range.name);
  };
  const auto natural = token.scalar.as_u64();
  const auto negative = token.scalar.as_i64();
  if (!natural && !negative) return reader.invalid_type(token, name());
  if (natural ? *natural > range.max : *negative < range.min) {
    return reader.invalid_value(token, name());
  }
  return std::move(token.scalar);
}

ReadResult<> read_list(Reader& reader, void* list, Target (*append)(void*)) {
  const Token token = TRY(reader.next());
  if (token.kind != Token::Kind::Array) return reader.invalid_type(token, "a sequence");
  return read_elements(reader, list, append);
}

ReadResult<> read_map(Reader& reader, void* map, Target (*insert)(void*, const std::string&)) {
  const Token token = TRY(reader.next());
  if (token.kind != Token::Kind::Object) return reader.invalid_type(token, "a map");
  return read_members(reader, map, insert);
}

}  // namespace detail

ReadResult<> Codec<Value>::read(Reader& reader, Value& out) {
  Token token = TRY(reader.next());
  if (token.kind == Token::Kind::Array) {
    out = Array();
    return read_elements(reader, out.as_array(), [](void* list) {
      return detail::Target(&static_cast<Array*>(list)->emplace_back());
    });
  }
  if (token.kind == Token::Kind::Object) {
    out = Object();
    return read_members(reader, out.as_object(), [](void* map, const std::string& key) {
      return detail::Target(&(*static_cast<Object*>(map))[key]);
    });
  }
  out = std::move(token.scalar);
  return {};
}

ReadResult<> Codec<bool>::read(Reader& reader, bool& out) {
  const Token token = TRY(reader.next());
  const auto flag = token.scalar.as_bool();
  if (!flag) return reader.invalid_type(token, "a boolean");
  out = *flag;
  return {};
}

ReadResult<> Codec<Uint128>::read(Reader& reader, Uint128& out) {
  constexpr Uint128 kMax = ~Uint128{0};
  Uint128 number = 0;
  for (const char digit : TRY(reader.next_digits())) {
    const auto value = static_cast<unsigned>(digit - '0');
    if (number > (kMax - value) / 10) return reader.refuse("number out of range");
    number = number * 10 + value;
  }
  out = number;
  return {};
}

ReadResult<> Codec<double>::read(Reader& reader, double& out) {
  const Token token = TRY(reader.next());
  const auto number = token.scalar.as_double();
  if (!number) return reader.invalid_type(token, "f64");
  out = *number;
  return {};
}

ReadResult<> Codec<std::string>::read(Reader& reader, std::string& out) {
  const Token token = TRY(reader.next());
  const auto text = token.scalar.as_string();
  if (!text) return reader.invalid_type(token, "a string");
  out = *text;
  return {};
}

}  // namespace pelmora::json
