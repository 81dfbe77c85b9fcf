#pragma once

#include <optional>
#include <string>
#include <string_view>

// Bytes as text. Bytes are held in `std::string` throughout the program.

namespace pelmora {

enum class Base64 {
  /// "+" and "/", padded with "=".
  Standard,
  /// "-" and "_", not padded.
  UrlSafe,
};

std::string encode_base64(std::string_view bytes, Base64 form = Base64::Standard);

/// Strict: accepts only the one text that `encode_base64` gives for some bytes. So no white
/// space, no missing or extra padding, and no stray bits in the last symbol.
std::optional<std::string> decode_base64(std::string_view text, Base64 form = Base64::Standard);

/// Lower-case digits.
std::string encode_hex(std::string_view bytes);
/// Digits of either case.
std::optional<std::string> decode_hex(std::string_view text);

}  // namespace pelmora
