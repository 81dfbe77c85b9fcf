#include "core/product/product.h"

#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

Result<Product> load_with_file(Identity identity, std::string_view settings) {
  const TempDir dir;
  platform::Environment environment;
  environment.set("PELMORA_PRODUCT_FILE", to_utf8(dir.write("product.json", settings)));
  return load_product(identity, environment);
}

TEST(Product, OnlyTheDevelopmentIdentityCanBeOverridden) {
  constexpr std::string_view kSettings = R"({"version":"9.9.9","testCaFile":"ca.pem"})";

  const Product development = must(load_with_file(Identity::Development, kSettings));
  EXPECT_EQ(development.version, "9.9.9");
  EXPECT_EQ(development.test_ca_file, "ca.pem");
  EXPECT_TRUE(development.development);

  const Product release = must(load_with_file(Identity::Release, kSettings));
  EXPECT_NE(release.version, "9.9.9");
  EXPECT_EQ(release.test_ca_file, std::nullopt);
  EXPECT_FALSE(release.development);
  EXPECT_EQ(release.identifier + ".dev", development.identifier);
}

TEST(Product, RefusesAnOverrideThatIsWrongOrTakesOverTheReleaseFolder) {
  for (const auto* settings : {"{", R"({"verison":"1"})", R"({"identifier":"com.example"})"}) {
    EXPECT_THAT(failure_of(load_with_file(Identity::Development, settings)),
                testing::StartsWith("invalid product settings: "));
  }
}

}  // namespace
}  // namespace pelmora
