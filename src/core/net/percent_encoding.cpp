/*
 * Escapes and unescapes URL text, and builds and reads form bodies on top of that. The two
 * directions mirror each other: a space becomes `+` only after escaping, and `+` becomes a space
 * before unescaping. Form separators are added after the escaping and split on before the
 * unescaping, so that data is not mistaken for them.
 */
#include "core/net/percent_encoding.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/utf8.h"

namespace pelmora::net {
namespace {

constexpr std::size_t kEscapeSize = 3;
constexpr std::string_view kComponentReserved = " !\"#$%&'()*+,/:;<=>?@[\\]^`{|}";
/// A form's spaces are not escaped: they become `+`.
constexpr std::string_view kFormReserved = "!\"#$%&'()+,/:;<=>?@[\\]^`{|}~";

std::string encode_form_text(std::string_view text) {
  auto encoded = percent_encode(text, kFormReserved);
  // A real plus is "%2B" by now, so "a+b c" ends as "a%2Bb+c".
  std::ranges::replace(encoded, ' ', '+');
  return encoded;
}

std::string decode_form_text(std::string_view text) {
  std::string spaced(text);
  std::ranges::replace(spaced, '+', ' ');
  return utf8_lossy(percent_decode(spaced));
}

}  // namespace

std::string percent_encode(std::string_view text) {
  return percent_encode(text, kComponentReserved);
}

std::string percent_encode(std::string_view text, std::string_view reserved) {
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control characters and bytes above "~" are escaped whatever `reserved` says.
    if (byte < ' ' || byte > '~' || reserved.contains(c)) {
      encoded += fmt::format("%{:02X}", byte);
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  while (!text.empty()) {
    // A "%" without two hex digits stands for itself, so "100%" comes back unchanged. Decoded text
    // is not looked at again: "%2541" gives "%41".
    const auto byte = text[0] == '%' && text.size() >= kEscapeSize
                          ? parse_integer<unsigned char>(text.substr(1, 2), 16)
                          : std::nullopt;
    // Tests for presence, not value, so "%00" gives a zero byte.
    decoded += byte ? static_cast<char>(*byte) : text[0];
    text.remove_prefix(byte ? kEscapeSize : 1);
  }
  return decoded;
}

std::string form_encode(const FormFields& fields) {
  std::string encoded;
  for (const auto& [name, value] : fields) {
    if (!encoded.empty()) encoded += '&';
    encoded += encode_form_text(name) + '=' + encode_form_text(value);
  }
  return encoded;
}

FormFields form_decode(std::string_view text) {
  FormFields fields;
  for (const std::string_view field : split(text, "&")) {
    // "a=1&&b" gives ("a", "1") and ("b", "").
    if (field.empty()) continue;
    const auto [name, value] = split_once(field, "=").value_or(std::pair(field, ""));
    fields.emplace_back(decode_form_text(name), decode_form_text(value));
  }
  return fields;
}

}  // namespace pelmora::net
