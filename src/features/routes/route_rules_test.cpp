/*
 * Pins down which addresses RouteRules accepts and which preferences it rejects, along with the
 * exact message for each refusal. The first test runs a table of addresses through a release and a
 * development build. The second starts from preferences that pass, then breaks one thing at a
 * time, so each failure can be traced to a single change.
 */
#include "features/routes/route_rules.h"

#include "features/routes/testing/route_setup.h"
#include "support/expect.h"

namespace pelmora::routes {
namespace {

const std::string kNotHttps = "请使用不含路径、账号或参数的 HTTPS 线路地址";
const std::string kNotPublic = "请使用公网线路地址";

TEST(RouteRules, TakesOnlyPublicHttpsOriginsAndInDevelopmentTheLoopbackHost) {
  struct Case {
    // in_development falls back to in_release, so a row names a second outcome only where the
    // builds differ. It must stay declared after in_release, which it copies.
    std::string address, in_release, in_development = in_release;
  };
  for (const Case& c : std::vector<Case>{
           {"HTTPS://Api.Example.com:443/", "https://api.example.com"},
           {"https://100.128.0.1:8443", "https://100.128.0.1:8443"},
           {"api.example.com", "线路地址无效"},
           {"https://api.example.com/v1", kNotHttps},
           {"https://api.example.com/?", kNotHttps},
           {"https://user@api.example.com", kNotHttps},
           {"http://api.example.com", kNotHttps},
           {"https://100.127.0.1", kNotPublic},
           {"https://0xa.1", kNotPublic},
           {"https://240.0.0.1", kNotPublic},
           {"https://[2001:db8::1]", kNotPublic},
           {"https://a.localhost", kNotPublic},
           {"https://127.0.0.2", kNotPublic},
           {"https://localhost", kNotPublic, "https://localhost"},
           {"http://127.0.0.1:8", kNotHttps, "http://127.0.0.1:8"},
       }) {
    const auto outcome = [&](const RouteRules& rules) {
      const auto origin = rules.normalize_route_origin(c.address);
      // Origin and error message share one string, so a row can expect either.
      return origin ? *origin : origin.error().message;
    };
    EXPECT_EQ(outcome(RouteRules::release()), c.in_release) << c.address;
    EXPECT_EQ(outcome(RouteRules::development("dev.example")), c.in_development) << c.address;
  }
}

TEST(RouteRules, ChecksPreferencesAndListsEachOriginOnce) {
  // Both catalog routes have the same origin, so the expected list below has two entries for three
  // routes.
  RoutePreferences valid = preferences_for({"https://a.example", "https://a.example"});
  valid.custom.push_back({"custom:1", "", "https://b.example/v1"});
  // Exactly 40 characters, the longest name allowed, though 120 bytes in UTF-8. The damage that
  // adds one more shows where the limit lies.
  for (int i = 0; i < 40; ++i) valid.custom[0].name += "线";
  const RouteRules rules = RouteRules::release();
  EXPECT_THAT(must(rules.route_origins_from_preferences(valid)),
              testing::ElementsAre("https://a.example", "https://b.example"));

  using Damage = void (*)(RoutePreferences&);
  // The lambdas capture nothing, which is what lets them convert to the plain function pointer
  // Damage.
  for (const auto& [damage, message] : std::vector<std::pair<Damage, std::string_view>>{
           {[](auto& p) { p.catalog.schema_version = 2; }, kInvalidCatalog},
           {[](auto& p) { p.catalog.routes.clear(); }, kInvalidCatalog},
           {[](auto& p) { p.catalog.routes[1].primary = true; }, kInvalidCatalog},
           {[](auto& p) { p.catalog.routes[1].id = "r0"; }, kInvalidCatalog},
           {[](auto& p) { p.custom[0].id = "mine"; }, kInvalidCatalog},
           {[](auto& p) { p.custom[0].name += "线"; }, kInvalidCatalog},
           {[](auto& p) { p.custom[0].name = "\u3000"; }, kInvalidCatalog},
           {[](auto& p) { p.custom[0].base_url = "https://b.example/v1/"; }, "线路地址无效"},
           {[](auto& p) { p.custom[0].base_url = "https://B.example/v1"; }, "线路地址无效"},
           {[](auto& p) { p.custom[0].base_url = "https://10.0.0.1/v1"; }, kNotPublic},
       }) {
    // A fresh copy for each row keeps one damage from carrying over into the next.
    RoutePreferences preferences = valid;
    damage(preferences);
    EXPECT_EQ(failure_of(rules.route_origins_from_preferences(preferences)), message)
        << json::to_text(preferences);
  }
}

}  // namespace
}  // namespace pelmora::routes
