#include "core/platform/internet_settings.h"

#include "core/platform/auto_proxy.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

TEST(InternetSettings, WritesReadsAndRemovesTextValues) {
  const TempDir home;
  const auto environment = Environment::current().set("XDG_CONFIG_HOME", to_utf8(home.path()));
  constexpr std::string_view kName = "PelmoraContractProbe";
  auto settings = must(InternetSettings::open(environment, true));
  ASSERT_TRUE(settings.write_text(kName, "http://a.example/p.pac?x=é"));
  EXPECT_EQ(must(must(InternetSettings::open(environment, false)).read_text(kName)),
            "http://a.example/p.pac?x=é");
  EXPECT_FALSE(settings.read_number(kName));
  ASSERT_TRUE(settings.remove(kName));
  ASSERT_TRUE(settings.remove(kName));
  EXPECT_EQ(must(settings.read_text(kName)), std::nullopt);
  EXPECT_TRUE(current_user_proxy(environment));
}

TEST(AutoProxy, WithoutAConfigurationThereIsNoAnswer) {
  EXPECT_FALSE(find_proxy_for_url({}, "http://a.example/", "a.example"));
}

}  // namespace
}  // namespace pelmora::platform
