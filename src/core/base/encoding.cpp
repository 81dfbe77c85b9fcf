/*
 * Turns bytes into base64 or hex text and back. Both base64 directions run through a small bit
 * buffer: the encoder puts in eight bits and takes out six, the decoder the reverse, each with a
 * lookup table built at compile time. A decoder gives up with nullopt at the first thing it cannot
 * accept.
 */
#include "core/base/encoding.h"

#include <array>
#include <cstdint>

#include "core/base/text.h"

namespace pelmora {
namespace {

struct Alphabet {
  static constexpr std::uint8_t kNoSymbol = 0xFF;

  constexpr explicit Alphabet(std::string_view text) : symbols(text.data()) {
    values.fill(kNoSymbol);
    // Values run from 0 to 63, so the 0xFF left in all other places cannot be mistaken for one.
    for (std::uint8_t i = 0; i < text.size(); ++i) values[static_cast<unsigned char>(text[i])] = i;
  }

  const char* symbols;
  std::array<std::uint8_t, 256> values{};
};

constexpr Alphabet kStandard("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
constexpr Alphabet kUrlSafe("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");

const Alphabet& alphabet_of(Base64 form) {
  return form == Base64::Standard ? kStandard : kUrlSafe;
}

}  // namespace

std::string encode_base64(std::string_view bytes, Base64 form) {
  const char* symbols = alphabet_of(form).symbols;
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char byte : bytes) {
    // Old bits may fall off the top: at most the low 12 are still unwritten here.
    bits = bits << 8 | static_cast<unsigned char>(byte);
    for (count += 8; count >= 6; count -= 6) text += symbols[bits >> (count - 6) & 0x3F];
  }
  // Zeros fill the last symbol: "f" is 0x66, which gives 25 (Z), and the remaining bits 10 become
  // 100000, 32 (g).
  if (count > 0) text += symbols[bits << (6 - count) & 0x3F];
  while (form == Base64::Standard && text.size() % 4 != 0) text += '=';
  return text;
}

std::optional<std::string> decode_base64(std::string_view text, Base64 form) {
  if (form == Base64::Standard) {
    if (text.size() % 4 != 0) return std::nullopt;
    // A third "=" stays in the text and is refused below, as it is no symbol.
    for (int i = 0; i < 2 && text.ends_with('='); ++i) text.remove_suffix(1);
  }
  const std::uint8_t* values = alphabet_of(form).values.data();
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char symbol : text) {
    const std::uint8_t value = values[static_cast<unsigned char>(symbol)];
    if (value == Alphabet::kNoSymbol) return std::nullopt;
    bits = bits << 6 | value;
    if ((count += 6) >= 8) bytes += static_cast<char>(bits >> (count -= 8));
  }
  // Six bits left mean a lone last symbol that completes no byte. Otherwise the 2 or 4 spare bits
  // must be zero: "Zh==" leaves 0001 and is refused.
  const bool has_leftover = count == 6 || (bits & ((1u << count) - 1)) != 0;
  if (has_leftover) return std::nullopt;
  return bytes;
}

std::string encode_hex(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    // The mask also drops the copies of the sign bit that the shift brings in where `char` is
    // signed.
    text += kDigits[byte >> 4 & 0xF];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::optional<std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto byte = parse_integer<std::uint8_t>(text.substr(i, 2), 16);
    if (!byte) return std::nullopt;
    bytes += static_cast<char>(*byte);
  }
  return bytes;
}

}  // namespace pelmora
