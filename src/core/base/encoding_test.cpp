/*
 * Checks both encodings in both directions, and the texts that the decoders must refuse.
 */
#include "core/base/encoding.h"

#include "support/expect.h"

namespace pelmora {
namespace {

TEST(Base64, RoundTripsEveryLength) {
  // The last pair needs symbols 62 and 63, where the two alphabets differ.
  for (const auto& [bytes, text] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xFB\xFF", "+/8="}}) {
    EXPECT_EQ(encode_base64(bytes), text);
    EXPECT_EQ(decode_base64(text), bytes);
  }
  EXPECT_EQ(encode_base64("\xFB\xFF", Base64::UrlSafe), "-_8");
  EXPECT_EQ(decode_base64("-_8", Base64::UrlSafe), "\xFB\xFF");
}

TEST(Base64, RefusesAllButTheCanonicalText) {
  for (const auto* text : {"Zg", "Zg=", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Zm9v\n", "-_8="}) {
    EXPECT_EQ(decode_base64(text), std::nullopt) << text;
  }
  // The fifth symbol is all zero bits, so only the count of leftover bits gives it away.
  EXPECT_EQ(decode_base64("Zm9vA", Base64::UrlSafe), std::nullopt);
}

TEST(Hex, WritesLowerCaseAndReadsEither) {
  EXPECT_EQ(encode_hex("\x01\xAB"), "01ab");
  EXPECT_EQ(decode_hex("01Ab"), "\x01\xAB");
  // "1" fails on its odd length, the others on a character that is no digit.
  for (const auto* text : {"1", "-1", "0x", " 1"})
    EXPECT_EQ(decode_hex(text), std::nullopt) << text;
}

}  // namespace
}  // namespace pelmora
