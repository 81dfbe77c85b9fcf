/*
 * Converts between UTF-8, UTF-16 and single characters, with decode_utf8 and append_utf8 as the
 * primitives for the rest. The loops advance by the size that decode_utf8 reports, which is at
 * least 1 even for a broken sequence, so they always end. The conversions turn broken input into
 * U+FFFD, while is_valid_utf8 reports it.
 */
#include "core/base/utf8.h"

namespace pelmora {

Utf8Character decode_utf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  // 80 to BF cannot start a character, and C0 and C1 could only start overlong forms.
  if (lead < 0xC2 || lead > 0xF4) return {kReplacementCharacter, 1, false};

  const std::size_t size = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The second byte's range is what rules out overlong forms, surrogates and too high values.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  // Keeps the payload bits of the lead byte: E4 B8 AD gives 4, then 0x138, then 0x4E2D.
  char32_t code = lead & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    if (i == text.size()) return {kReplacementCharacter, i, false};
    const auto byte = static_cast<unsigned char>(text[i]);
    // The offending byte is left out of the size, as it may itself start the next character.
    if (byte < low || byte > high) return {kReplacementCharacter, i, false};
    code = code << 6 | (byte & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {code, size, true};
}

void append_utf8(std::string& text, char32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
    return;
  }
  const int trailing = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
  // The shift puts the length marker in the low byte, C0, E0 or F0 for 1, 2 or 3 trailing bytes,
  // and the cast drops what lies above.
  text += static_cast<char>(0xFF80 >> trailing | code >> 6 * trailing);
  for (int i = trailing - 1; i >= 0; --i) text += static_cast<char>(0x80 | (code >> 6 * i & 0x3F));
}

bool is_valid_utf8(std::string_view bytes) {
  const char* const end = bytes.data() + bytes.size();
  for (const char* at = bytes.data(); at != end;) {
    if (static_cast<unsigned char>(*at) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Character character = decode_utf8({at, end});
    if (!character.valid) return false;
    at += character.size;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  while (!bytes.empty()) {
    const Utf8Character character = decode_utf8(bytes);
    append_utf8(text, character.code);
    bytes.remove_prefix(character.size);
  }
  return text;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string units;
  while (!text.empty()) {
    const Utf8Character character = decode_utf8(text);
    if (character.code < 0x10000) {
      units += static_cast<char16_t>(character.code);
    } else {
      // U+1F600 gives 0xD83D and 0xDE00. The low half needs no subtraction, as 0x10000 does not
      // touch the low ten bits.
      units += static_cast<char16_t>(0xD800 + ((character.code - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + (character.code & 0x3FF));
    }
    text.remove_prefix(character.size);
  }
  return units;
}

std::string from_utf16(std::u16string_view units) {
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t code = units[i];
    const bool high = code >= 0xD800 && code < 0xDC00;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (code >= 0xD800 && code < 0xE000) {
      // Only this unit is replaced; the next one is read on its own, so the "b" after a lone high
      // surrogate survives.
      code = 0xFFFD;
    }
    append_utf8(text, code);
  }
  return text;
}

}  // namespace pelmora
