/*
 * Checks digests against known results, and random tokens and UUIDs by their shape, since their
 * values cannot be foreseen. The UUID parser gets the forms it accepts and then near misses.
 */
#include "core/crypto/digest.h"
#include "core/crypto/random.h"
#include "core/crypto/uuid.h"
#include "support/expect.h"

namespace pelmora::crypto {
namespace {

TEST(Digest, MatchesThePublishedVectors) {
  constexpr std::string_view kAbc =
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(sha256_hex("abc"), kAbc);
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");

  // An untouched context gives the digest of empty input, and as digest() leaves it usable, the
  // same object goes on to hash "abc" in pieces.
  Sha256 pieces;
  EXPECT_EQ(pieces.digest(), sha256({}));
  EXPECT_EQ(pieces.update("a").update("").update("bc").hex(), kAbc);
}

TEST(Digest, ComparesWholeSecrets) {
  EXPECT_TRUE(constant_time_equal("token", "token"));
  for (const char* other : {"tokeN", "toke", "tokens", ""}) {
    EXPECT_FALSE(constant_time_equal("token", other)) << other;
  }
}

TEST(Random, GivesFreshTokensAndVersion4Uuids) {
  EXPECT_THAT(random_hex(16), testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(random_hex(16), random_hex(16));
  // A variant digit left random would still match one time in four, so a single round would prove
  // little.
  for (int round = 0; round < 50; ++round) {
    EXPECT_THAT(random_uuid(), testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                     "[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  }
}

TEST(Uuid, ReadsItsFourFormsAndNoOther) {
  const std::string uuid = "67e55044-10b1-126f-9247-bb680e5fe0c8";
  const std::string simple = "67E5504410B1126F9247BB680E5FE0C8";
  for (const auto& text : {uuid, simple, "{" + uuid + "}", "urn:uuid:" + uuid}) {
    EXPECT_EQ(parse_uuid(text), uuid) << text;
  }
  // Braces and the prefix call for hyphens. The last text has the right digits and four hyphens,
  // but in the wrong places.
  for (const auto& text :
       {std::string(), std::string("{"), "{" + simple + "}", "urn:uuid:" + simple, " " + uuid,
        uuid + "-", uuid + "00", "g" + uuid.substr(1), "----" + simple}) {
    EXPECT_EQ(parse_uuid(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace pelmora::crypto
