#include "core/platform/powershell_script.h"

#include <gmock/gmock.h>

#include "core/base/encoding.h"

namespace pelmora::platform {
namespace {

TEST(PowerShellScript, DoublesEveryQuoteThatWouldEndALiteral) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C:\\Users\\me\\proj", "'C:\\Users\\me\\proj'"},
      {"it's", "'it''s'"},
      // U+2018 to U+201B end a literal as the ASCII quote does.
      {"a\u2018b\u2019c\u201Ad\u201Be", "'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'"},
      {"$(calc) \"x\" `y`", "'$(calc) \"x\" `y`'"},
      {"", "''"},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(quote_powershell_literal(text), literal);
}

TEST(PowerShellScript, EntersTheFolderBeforeRunningAndEncodesAsUtf16) {
  EXPECT_EQ(
      powershell_enter_and_run("D:\\it's", "C:\\codex.exe"),
      "Set-Location -LiteralPath 'D:\\it''s' -ErrorAction Stop; if ($?) { & 'C:\\codex.exe' }");
  // "a" U+4E2D U+1F600 in UTF-16 LE: 61 00, 2D 4E, 3D D8 00 DE.
  EXPECT_EQ(decode_base64(encode_powershell_command("a\u4E2D\U0001F600")),
            std::string("\x61\x00\x2D\x4E\x3D\xD8\x00\xDE", 8));
}

}  // namespace
}  // namespace pelmora::platform
