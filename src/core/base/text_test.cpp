/*
 * Feeds the text helpers, the UTF-8 and UTF-16 conversions and the error-chain formatter small
 * inputs that sit on their edges. The cases are independent and share no state.
 */
#include "core/base/text.h"

#include "core/base/log.h"
#include "core/base/utf8.h"
#include "support/expect.h"

namespace pelmora {
namespace {

using testing::ElementsAre;

TEST(Text, TrimsUnicodeWhiteSpaceAndNothingElse) {
  EXPECT_EQ(trim("\u3000\t 中 文\u00A0\u0085\r\n"), "中 文");
  // Zero-width space and U+FEFF are invisible but lack the White_Space property, so they stay.
  EXPECT_EQ(trim("\u200Bx\uFEFF"), "\u200Bx\uFEFF");
  EXPECT_EQ(trim(" \xA0"), "\xA0");  // Only the tail of a no-break space.
  EXPECT_EQ(trim("//", "/"), "");
  EXPECT_EQ(non_blank("\u3000"), std::nullopt);
  EXPECT_EQ(collapse_white_space(" a\n\u3000b  c "), "a b c");
}

TEST(Text, CountsAndCutsByCharacter) {
  EXPECT_EQ(count_characters("a中😀"), 3);
  EXPECT_EQ(first_characters("a中😀", 2), "a中");
  // The characters take 1, 3 and 4 bytes, so byte 7 falls inside the last one and the cut moves
  // back to byte 4.
  EXPECT_EQ(first_bytes("a中😀", 7), "a中");
  EXPECT_EQ(first_bytes("中", 2), "");
  EXPECT_TRUE(has_control_character("a\u009F"));
  EXPECT_FALSE(has_control_character("中\u00A0"));
}

TEST(Text, LowerCasesWithoutALocale) {
  // A capital sigma that ends a word becomes ς, and İ becomes i with a combining dot, so the text
  // can gain characters.
  EXPECT_EQ(to_lower("ÄI İ ΟΔΟΣ"), "äi i̇ οδος");
  EXPECT_EQ(to_ascii_lower("ÄI"), "Äi");
}

TEST(Text, Splits) {
  EXPECT_THAT(split("a,,b,", ","), ElementsAre("a", "", "b", ""));
  EXPECT_THAT(split_lines("a\r\n\nb\r"), ElementsAre("a", "", "b\r"));
  EXPECT_THAT(split_lines("a\n"), ElementsAre("a"));
  EXPECT_EQ(replace_all("'a''", "'", "''"), "''a''''");
}

TEST(Utf8, ReplacesEachBrokenSequenceOnce) {
  // A refused lead byte is replaced alone and the stray bytes after it one by one, while a valid
  // start that is cut short gives a single U+FFFD.
  for (const auto& [bytes, lossy] : std::vector<std::pair<std::string, std::string>>{
           {"\xC0\x80", "��"},            // overlong
           {"\xE0\x9F\xBF", "���"},       // overlong
           {"\xED\xA0\x80", "���"},       // surrogate
           {"\xF4\x90\x80\x80", "����"},  // above U+10FFFF
           {"\xF0\x9F\x98x", "�x"},       // cut short
           {"é\xE4\xB8", "é�"},
       }) {
    EXPECT_FALSE(is_valid_utf8(bytes));
    EXPECT_EQ(utf8_lossy(bytes), lossy);
  }
  EXPECT_TRUE(is_valid_utf8("\U0010FFFF\uD7FF\u0800"));
  EXPECT_EQ(to_utf16("a中😀"), u"a中😀");
  EXPECT_EQ(from_utf16(u"a中😀"), "a中😀");
  const char16_t unpaired[] = {u'a', 0xD83D, u'b', 0xDE00, 0xD83D};
  EXPECT_EQ(from_utf16(std::u16string_view(unpaired, 5)), "a\uFFFDb\uFFFD\uFFFD");
}

TEST(ErrorChain, KeepsFourCauses) {
  EXPECT_EQ(format_error_chain("e", {}), "e");
  const std::vector<std::string> causes{"1", "", "3", "4", "5"};
  // The fifth cause is dropped, and an empty one keeps its place.
  EXPECT_EQ(format_error_chain("e", causes), "e ← 1 ←  ← 3 ← 4");
}

}  // namespace
}  // namespace pelmora
