/*
 * Words the data errors that codecs raise through a `Reader`, and gives the default way to take an
 * integer's digits. The three `invalid_` methods build the message and leave the rest to `refuse`,
 * which each implementation supplies.
 */
#include "core/json/reader.h"

#include <fmt/core.h>

#include "core/base/text.h"
#include "core/json/writer.h"

namespace pelmora::json {
namespace {

std::string describe(const Token& token) {
  // The opening of an array or object carries a null scalar, so the kind is tested first, or both
  // would be described as `null`.
  if (token.kind == Token::Kind::Array) return "sequence";
  if (token.kind == Token::Kind::Object) return "map";

  Writer writer;
  writer.value(token.scalar);
  const std::string text = std::move(writer).text();
  const Value& scalar = token.scalar;
  if (scalar.is_null()) return text;
  if (scalar.as_string()) return "string " + text;
  if (scalar.as_bool()) return fmt::format("boolean `{}`", text);
  if (scalar.as_u64() || scalar.as_i64()) return fmt::format("integer `{}`", text);
  // The writer puts a plus in large exponents, which messages leave out: `1e+20` becomes `1e20`.
  return fmt::format("floating point `{}`", replace_all(text, "e+", "e"));
}

}  // namespace

ReadResult<std::string> Reader::next_digits() {
  const Token token = TRY(next());
  if (const auto natural = token.scalar.as_u64()) return std::to_string(*natural);
  // So -5 is out of range, while 1.5, a string or an array is an invalid number.
  return refuse(token.scalar.as_i64() ? "number out of range" : "invalid number");
}

std::unexpected<ReadError> Reader::invalid_type(const Token& found,
                                                std::string_view expected) const {
  return refuse(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

std::unexpected<ReadError> Reader::invalid_value(const Token& found,
                                                 std::string_view expected) const {
  return refuse(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

std::unexpected<ReadError> Reader::invalid_length(std::size_t found,
                                                  std::string_view expected) const {
  return refuse(fmt::format("invalid length {}, expected {}", found, expected));
}

}  // namespace pelmora::json
