/*
 * Tests the identity code through its public functions: key text is parsed, saved and read back,
 * and endpoint ids are parsed from both of their text forms. The refusals are compared by exact
 * message, so a change of wording in the code under test has to be made here too. Fresh random
 * keys are used where any key will do.
 */
#include "features/p2p/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/encoding.h"
#include "support/temp_dir.h"

namespace pelmora::p2p {
namespace {

constexpr std::string_view kKeyHex =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string message_of(const CoreError& error) {
  return error.message;
}

TEST(IdentityKey, ReadsTheFilesTextAndNamesWhatIsWrong) {
  // A trailing newline and surrounding spaces are trimmed alike, so both texts yield the same
  // seed.
  EXPECT_EQ(NodeSecretKey::from_hex(std::string(kKeyHex) + "\n")->seed(),
            NodeSecretKey::from_hex(std::string("  ") + std::string(kKeyHex) + " ")->seed());
  // The cases fail at different steps: upper case and 63 digits stop in the hex decoder, while 62
  // and 66 digits decode to 31 and 33 bytes and fail on length. Blank text is trimmed to nothing,
  // which decodes to 0 bytes.
  const std::pair<std::string, std::string> refused[] = {
      {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", "不是合法的十六进制"},
      {std::string(kKeyHex.substr(0, 63)), "不是合法的十六进制"},
      {std::string(kKeyHex.substr(0, 62)), "密钥长度应为 32 字节，实际 31"},
      {std::string(kKeyHex) + "ab", "密钥长度应为 32 字节，实际 33"},
      {" \n ", "密钥长度应为 32 字节，实际 0"},
  };
  for (const auto& [text, message] : refused) {
    auto key = NodeSecretKey::from_hex(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(message_of(key.error()), message) << text;
  }
  // The decoder's own complaint must survive as the cause beneath the general message.
  EXPECT_NE(NodeSecretKey::from_hex("zz").error().cause, nullptr);
}

TEST(IdentityKey, SavesOwnerOnlyIntoNewFoldersAndReadsBack) {
  TempDir home;
  // Neither folder exists yet, so saving has to create both levels.
  const Path path = home / "deep/er/p2p-identity.key";
  const NodeSecretKey key = NodeSecretKey::generate();
  ASSERT_TRUE(save_identity_key(path, key));
  const std::string text = home.read("deep/er/p2p-identity.key");
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(NodeSecretKey::from_hex(text)->seed(), key.seed());
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  // Saving again replaces the key.
  const NodeSecretKey next = NodeSecretKey::generate();
  ASSERT_TRUE(save_identity_key(path, next));
  EXPECT_EQ(NodeSecretKey::from_hex(home.read("deep/er/p2p-identity.key"))->seed(), next.seed());
}

// Written apart from the decoder under test, which has no encoder beside it. The 256 bits of a key
// give 51 full characters and one bit over.
std::string base32(const KeyBytes& bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string text;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const std::uint8_t byte : bytes) {
    buffer = buffer << 8 | byte;
    bits += 8;
    while (bits >= 5) text.push_back(kAlphabet[buffer >> (bits -= 5) & 31]);
  }
  // The bit left over moves to the top of a five-bit group, padded with zeros: a 1 becomes 16, so
  // a key's text ends in A or Q.
  if (bits > 0) text.push_back(kAlphabet[buffer << (5 - bits) & 31]);
  return text;
}

TEST(EndpointIdText, ParsesBothFormsAndPrintsTheCanonicalOne) {
  const EndpointId id = NodeSecretKey::generate().public_id();
  const std::string canonical = id.text();
  ASSERT_EQ(canonical.size(), 64u);
  EXPECT_EQ(EndpointId::parse(" " + canonical + "\n")->text(), canonical);
  const std::string upper = base32(id.bytes());
  ASSERT_EQ(upper.size(), 52u);
  std::string lower = upper;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(EndpointId::parse(upper)->text(), canonical);
  EXPECT_EQ(EndpointId::parse(lower)->text(), canonical);
}

TEST(EndpointIdText, RefusesBlankUpperCaseAndPointsOffTheCurve) {
  for (const char* blank : {"", "   ", "\n"}) {
    EXPECT_EQ(EndpointId::parse(blank).error().message, "EndpointId 为空");
  }
  // Still 64 characters long, so the text goes to the hex decoder and is not tried as base 32.
  std::string upper = NodeSecretKey::generate().public_id().text();
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(EndpointId::parse(upper).error().message, "不是合法的 EndpointId：" + upper);
  // y = 2 has no x on the curve.
  const std::string off_curve = "02" + std::string(62, '0');
  auto refused = EndpointId::parse(off_curve);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "不是合法的 EndpointId：" + off_curve);
  // The point check's error is kept as the cause, under the message that quotes the text.
  EXPECT_NE(refused.error().cause, nullptr);
}

// Builds a two-level chain, the inner error having a plain string as its cause, and expects the
// parts from the outermost inwards, joined by colons.
TEST(CoreErrorText, TheFullFormFollowsTheCauses) {
  const CoreError error =
      CoreError::caused("写入授权表失败", CoreError::caused("落盘失败", "disk full"));
  EXPECT_EQ(error.full_text(), "写入授权表失败: 落盘失败: disk full");
}

}  // namespace
}  // namespace pelmora::p2p
