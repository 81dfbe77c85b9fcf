/*
 * Makes version 4 UUIDs from random bytes, and reads written ones by reducing them to digits and
 * building the hyphenated form again.
 */
#include "core/crypto/uuid.h"

#include <array>

#include "core/base/encoding.h"
#include "core/crypto/random.h"

namespace pelmora::crypto {
namespace {

constexpr std::size_t kUuidBytes = 16;
constexpr std::array<std::size_t, 4> kHyphenPositions = {8, 13, 18, 23};
constexpr std::string_view kUrnPrefix = "urn:uuid:";

std::string hyphenated(std::string digits) {
  // The positions count in the finished text, so they must ascend: 13 is 12 digits plus the hyphen
  // put in at 8.
  for (const std::size_t position : kHyphenPositions) digits.insert(position, 1, '-');
  return digits;
}

std::string_view unwrapped(std::string_view text) {
  if (text.starts_with(kUrnPrefix)) return text.substr(kUrnPrefix.size());
  // Two different characters have matched, so the text holds at least two and the size cannot
  // wrap.
  if (text.starts_with('{') && text.ends_with('}')) return text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

std::string random_uuid() {
  return hyphenated(random_uuid_simple());
}

std::string random_uuid_simple() {
  std::string bytes = random_bytes(kUuidBytes);
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);  // Version 4.
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);  // The variant of RFC 9562.
  return encode_hex(bytes);
}

std::optional<std::string> parse_uuid(std::string_view text) {
  std::string digits(unwrapped(text));
  std::erase(digits, '-');
  const auto bytes = decode_hex(digits);
  if (!bytes || bytes->size() != kUuidBytes) return std::nullopt;
  // Erasing hyphens hides misplaced ones, so the text must equal the bare digits or, once
  // unwrapped, the digits hyphenated anew. Braces around 32 plain digits match neither.
  if (text != digits && unwrapped(text) != hyphenated(digits)) return std::nullopt;
  return hyphenated(encode_hex(*bytes));
}

}  // namespace pelmora::crypto
