/*
 * Protects secrets with keys in a temporary folder and checks that a later instance with the same
 * options can read them, while changed bytes or another instance's identifier and key folder are
 * refused.
 */
#include "core/platform/secret_protector.h"

#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

TEST(SecretProtector, ALaterRunReadsWhatAnEarlierOneProtected) {
  const TempDir folder;
  const SecretProtector::Options options{"test.pelmora", folder / "keys"};
  // The length of 11 is the nine characters of "sk-secret", a NUL and a byte that is not valid
  // UTF-8, all of which must come back.
  const std::string secret("sk-secret\0\xff", 11);
  const auto bytes = must(SecretProtector(options).protect(secret));
  EXPECT_FALSE(bytes.contains("sk-secret"));

  const SecretProtector later(options);
  EXPECT_EQ(must(later.unprotect(bytes)), secret);
  EXPECT_NE(must(later.protect(secret)), bytes);
}

TEST(SecretProtector, RefusesWhatIsChangedOrSomeoneElses) {
  const TempDir folder;
  const SecretProtector ours({"test.pelmora", folder / "ours"});
  auto bytes = must(ours.protect("sk-secret"));

  const auto theirs = SecretProtector({"other.pelmora", folder / "theirs"}).unprotect(bytes);
  ASSERT_FALSE(theirs);
  EXPECT_FALSE(theirs.error().is_not_found());
  EXPECT_FALSE(ours.unprotect(bytes.substr(0, 10)));
  bytes.back() ^= 1;
  EXPECT_FALSE(ours.unprotect(bytes));
}

}  // namespace
}  // namespace pelmora::platform
