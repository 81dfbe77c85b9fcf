#include "features/proxy/proxy_snapshot.h"

#include <gtest/gtest.h>

#include "core/ipc/testing/recorded_events.h"
#include "features/proxy/no_proxy.h"
#include "features/proxy/system_pac.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::proxy {
namespace {

net::Url url(std::string_view text) {
  return must(net::Url::parse(text));
}

class ProxySnapshotTest : public testing::Test {
 protected:
  ProxySnapshot snapshot_of(std::string settings,
                            std::vector<std::pair<std::string, std::string>> variables = {}) {
    home.write("config/internet-settings.reg", settings);
    platform::Environment environment = base;
    for (auto& [name, value] : variables) environment.set(name, value);
    return build_proxy_snapshot(preference.read(), environment);
  }

  TempDir home;
  ipc::RecordedEvents events;
  PreferenceStore preference{home.path() / "data", events};
  platform::Environment base = platform::Environment()
                                   .set("HOME", to_utf8(home.path()))
                                   .set("XDG_CONFIG_HOME", to_utf8(home / "config"));
};

TEST_F(ProxySnapshotTest, DirectModeConsultsNothing) {
  EXPECT_EQ(snapshot_of(R"("ProxyEnable"="broken")", {{"HTTPS_PROXY", "127.0.0.1:1"}}),
            ProxySnapshot{});
  home.write("data/network-proxy.json", "{}");
  EXPECT_EQ(snapshot_of(""), (ProxySnapshot{.unavailable = true}));
}

TEST_F(ProxySnapshotTest, SystemModeJoinsTheEnvironmentAndTheSettings) {
  ASSERT_TRUE(preference.set_mode(Mode::System));
  struct Case {
    std::string settings;
    std::vector<std::pair<std::string, std::string>> variables;
    ProxySnapshot expected;
  };
  const std::string on = "\"ProxyEnable\"=dword:00000001\n";
  for (const auto& [settings, variables, expected] : std::vector<Case>{
           {"",
            {{"HTTPS_PROXY", ""}, {"https_proxy", "p:1"}, {"no_proxy", "a"}},
            {.no_proxy = "a"}},
           {on + R"("ProxyServer"="p:8080")",
            {},
            {.http_proxy = "http://p:8080", .https_proxy = "http://p:8080"}},
           {on + R"("ProxyServer"="HTTP=h:1;https=s:2; socks=k:3;ftp=f:4;http =x:5;http=y:6")",
            {{"HTTP_PROXY", "e:9"}},
            {.http_proxy = "e:9",
             .https_proxy = "http://s:2",
             .all_proxy = "socks5h://k:3",
             .env_http = true}},
           {on + R"("ProxyServer"="p:1")" + "\n" +
                R"("ProxyOverride"="*.corp.example; <LOCAL> ;10.*")",
            {},
            {.http_proxy = "http://p:1",
             .https_proxy = "http://p:1",
             .no_proxy = ".corp.example,10.*",
             .bypass_local = true}},
           {on + R"("ProxyServer"="p:1")" + "\n" + R"("ProxyOverride"="**.a.example;*.;;b")",
            {},
            {.http_proxy = "http://p:1",
             .https_proxy = "http://p:1",
             .no_proxy = "*.a.example,.,,b"}},
           {on + R"("ProxyServer"="p:1")" + "\n" + R"("ProxyOverride"="<local>")",
            {{"NO_PROXY", "n"}},
            {.http_proxy = "http://p:1", .https_proxy = "http://p:1", .no_proxy = "n"}},
           {"\"ProxyEnable\"=dword:00000000\n\"ProxyServer\"=\"p:1\"\n"
            "\"AutoConfigURL\"=\"http://pac.example/p.pac\"\n\"AutoDetect\"=dword:00000001",
            {},
            {.auto_config_url = "http://pac.example/p.pac", .auto_detect = true}},
           {"\"proxyenable\"=dword:00000001\n\"PROXYSERVER\"=\"p:1\"",
            {},
            {.http_proxy = "http://p:1", .https_proxy = "http://p:1"}},
           {on, {}, {.unavailable = true}},
           {R"("ProxyEnable"="1")", {}, {.unavailable = true}},
           {on + R"("ProxyServer"=" ")", {}, {.http_proxy = "http://", .https_proxy = "http://"}},
       }) {
    SCOPED_TRACE(settings);
    EXPECT_EQ(snapshot_of(settings, variables), expected);
  }
  std::filesystem::remove(home / "config/internet-settings.reg");
  EXPECT_EQ(build_proxy_snapshot(preference.read(), base), ProxySnapshot{});
}

TEST_F(ProxySnapshotTest, ChoosesBypassAutoProxyOrFixedProxyPerTarget) {
  const ProxySnapshot pac{.http_proxy = "http://fixed:1",
                          .all_proxy = "socks5h://all:2",
                          .no_proxy = "corp.example,10.0.0.0/8",
                          .auto_config_url = "http://pac.example/p.pac",
                          .bypass_local = true};
  for (const auto* bypassed :
       {"http://localhost/", "https://LOCALHOST/", "http://a.localhost/", "http://127.9.9.9/",
        "http://[::1]/", "http://intranet/", "http://x.corp.example/", "http://corp.example/",
        "http://10.1.2.3/"}) {
    EXPECT_TRUE(pac.bypasses(url(bypassed))) << bypassed;
    EXPECT_FALSE(pac.needs_auto_proxy(url(bypassed))) << bypassed;
    EXPECT_EQ(pac.fixed_proxy_for(url(bypassed)), std::nullopt);
  }
  for (const auto* proxied : {"http://xcorp.example/", "http://11.0.0.1/", "http://0.0.0.0/"}) {
    EXPECT_FALSE(pac.bypasses(url(proxied))) << proxied;
    EXPECT_TRUE(pac.needs_auto_proxy(url(proxied))) << proxied;
  }
  EXPECT_EQ(pac.fixed_proxy_for(url("https://a.example/")), "socks5h://all:2");
  EXPECT_EQ(pac.fixed_proxy_for(url("http://a.example/")), "http://fixed:1");

  ProxySnapshot https_from_environment = pac;
  https_from_environment.env_https = true;
  EXPECT_FALSE(https_from_environment.needs_auto_proxy(url("https://a.example/")));
  EXPECT_TRUE(https_from_environment.needs_auto_proxy(url("http://a.example/")));
  ProxySnapshot all_from_environment = pac;
  all_from_environment.env_all = true;
  EXPECT_FALSE(all_from_environment.needs_auto_proxy(url("http://a.example/")));

  EXPECT_TRUE((ProxySnapshot{.http_proxy = "socks5://s:1"}).fixed_proxies_are_usable());
  for (const auto* unusable : {"ftp://s:1", "http://", "socks4a://", "http://a b"}) {
    EXPECT_FALSE((ProxySnapshot{.https_proxy = unusable}).fixed_proxies_are_usable()) << unusable;
  }
}

TEST(NoProxy, MatchesNamesAddressesAndRanges) {
  for (const auto& [list, target, expected] :
       std::vector<std::tuple<std::string, std::string, bool>>{
           {"example.com", "http://EXAMPLE.com/", true},
           {"example.com", "http://a.b.example.com/", true},
           {".example.com", "http://example.com/", true},
           {".example.com", "http://a.example.com/", true},
           {".example.com", "http://xexample.com/", false},
           {"example.com", "http://badexample.com/", false},
           {" a.test , b.test ", "http://b.test/", true},
           {"*", "http://anything/", true},
           {"192.168.0.0/16", "http://192.168.7.1/", true},
           {"192.168.0.0/16", "http://192.169.0.1/", false},
           {"192.168.1.1", "http://192.168.1.1:8080/", true},
           {"::1/128,fd00::/8", "http://[fd00::5]/", true},
           {"10.0.0.0/8", "http://10.example/", false},
           {"", "http://a/", false},
       }) {
    EXPECT_EQ(no_proxy_matches(list, url(target)), expected) << list << " " << target;
  }
}

TEST(AutoProxyRoutes, ParsesTheAnswerInOrderAndRefusesWhatItCannotUse) {
  const auto routes = [](std::string_view proxies, std::string_view target = "https://a.test/") {
    const auto parsed = parse_auto_proxy_routes(proxies, url(target));
    if (!parsed) return std::vector<std::string>{parsed.error().message};
    std::vector<std::string> texts;
    for (const auto& route : *parsed) texts.push_back(route.value_or("DIRECT"));
    return texts;
  };
  using Texts = std::vector<std::string>;
  const Texts failed{std::string(kAutoProxyFailed)};
  EXPECT_EQ(routes("a:1; b:2"), (Texts{"http://a:1", "http://b:2"}));
  EXPECT_EQ(routes("direct;a:1"), (Texts{"DIRECT"}));
  EXPECT_EQ(routes("http=h:1;https=s:2;socks5://k:3"), (Texts{"http://s:2", "socks5://k:3"}));
  EXPECT_EQ(routes("http=h:1", "http://a.test/"), (Texts{"http://h:1"}));
  EXPECT_EQ(routes("socks=k:1"), failed);
  EXPECT_EQ(routes("socks5h://k:1"), (Texts{"socks5h://k:1"}));
  for (const auto* refused : {"socks5h://k", "https://p:1", "socks4://p:1", ""}) {
    EXPECT_EQ(routes(refused), failed) << refused;
  }
}

}  // namespace
}  // namespace pelmora::proxy
