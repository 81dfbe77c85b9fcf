/*
 * Builds PowerShell source from untrusted text by quoting it as literals, and encodes a script as
 * base64 over little-endian UTF-16, the form that -EncodedCommand takes.
 */
#include "core/platform/powershell_script.h"

#include "core/base/encoding.h"
#include "core/base/utf8.h"

namespace pelmora::platform {
namespace {

// PowerShell also accepts the curly quotes U+2018 to U+201B as single quotes, so any of them could
// end a literal.
bool is_powershell_quote(char32_t code) {
  return code == U'\'' || (code >= 0x2018 && code <= 0x201B);
}

}  // namespace

std::string quote_powershell_literal(std::string_view text) {
  std::string out = "'";
  while (!text.empty()) {
    const Utf8Character next = decode_utf8(text);
    const std::string_view piece = text.substr(0, next.size);
    out += piece;
    // A doubled quote stands for itself: it's becomes 'it''s'.
    if (next.valid && is_powershell_quote(next.code)) out += piece;
    text.remove_prefix(next.size);
  }
  return out + "'";
}

// A failed change of folder stops the script, so the program never starts in the wrong one.
std::string powershell_enter_and_run(std::string_view folder, std::string_view program) {
  return "Set-Location -LiteralPath " + quote_powershell_literal(folder) +
         " -ErrorAction Stop; if ($?) { & " + quote_powershell_literal(program) + " }";
}

std::string encode_powershell_command(std::string_view script) {
  std::string utf16;
  while (!script.empty()) {
    const Utf8Character next = decode_utf8(script);
    script.remove_prefix(next.size);
    char32_t code = next.code;
    auto put = [&](char32_t unit) {
      utf16 += static_cast<char>(unit & 0xFF);
      utf16 += static_cast<char>((unit >> 8) & 0xFF);
    };
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into the surrogates D83D and DE00.
      code -= 0x10000;
      put(0xD800 + (code >> 10));
      put(0xDC00 + (code & 0x3FF));
    } else {
      put(code);
    }
  }
  return encode_base64(utf16);
}

}  // namespace pelmora::platform
