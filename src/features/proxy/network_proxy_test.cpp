#include "features/proxy/network_proxy.h"

#include <future>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/base/encoding.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/net/blocking_http_client.h"
#include "core/net/listener.h"
#include "core/net/testing/raw_client.h"
#include "core/net/testing/raw_server.h"
#include "core/net/testing/real_proxy.h"
#include "core/net/testing/scripted_server.h"
#include "core/net/testing/test_ca.h"
#include "core/net/testing/tls_front.h"
#include "core/platform/process.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::proxy {
namespace {

using namespace std::chrono_literals;
using net::RealProxy;
using Kind = net::ClientError::Kind;

/// Only the test's proxies resolve it, so a request that reaches it went through one.
constexpr std::string_view kHidden = "target.pelmora.test";
constexpr std::size_t kLimit = 4096;

std::uint16_t dead_port() {
  return must(net::Listener::bind(net::kLoopback, net::kAnyPort)).port();
}

class NetworkProxyTest : public testing::Test {
 protected:
  NetworkProxyTest() {
    target.reply_by([](const net::RecordedRequest&) { return net::Reply{.body = "reached"}; });
  }

  /// The settings file in the registry's export form.
  void settings(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    home.write("config/internet-settings.reg", text);
  }

  platform::Environment environment(
      const std::vector<std::pair<std::string, std::string>>& variables = {}) const {
    auto result = platform::Environment()
                      .set("HOME", to_utf8(home.path()))
                      .set("XDG_CONFIG_HOME", to_utf8(home / "config"));
    for (const auto& [name, value] : variables) result.set(name, value);
    return result;
  }

  net::ClientResult<net::FetchedResponse> fetch(NetworkProxy& proxy, const std::string& address) {
    net::BlockingHttpClient client({proxy.rule(), ca.file()});
    return client.fetch({.url = must(net::Url::parse(address))}, kLimit);
  }

  std::string hidden_url() const { return fmt::format("http://{}:{}/a", kHidden, target.port()); }
  /// Reached directly as well, though no bypass rule applies to it.
  std::string open_url() const { return fmt::format("http://0.0.0.0:{}/a", target.port()); }

  TempDir home;
  ipc::RecordedEvents events;
  PreferenceStore preference{home.path() / "data", events};
  net::TestCa ca;
  net::ScriptedServer target;
  net::ScriptedServer pac;
};

TEST_F(NetworkProxyTest, GoesThroughRealProxiesToNamesThatOnlyTheyKnow) {
  ASSERT_TRUE(preference.set_mode(Mode::System));
  const RealProxy http(RealProxy::Kind::Http, {}, {std::string(kHidden)});
  const RealProxy socks(RealProxy::Kind::Socks5, {}, {std::string(kHidden)});
  const net::TlsFront secure(ca.issue({std::string(kHidden)}), target.port());
  const std::string http_at = "127.0.0.1:" + std::to_string(http.port());
  const std::string socks_at = "127.0.0.1:" + std::to_string(socks.port());
  const std::string secure_url = fmt::format("https://{}:{}/s", kHidden, secure.port());

  struct Case {
    std::vector<std::pair<std::string, std::string>> variables;
    std::vector<std::string> settings;
    std::string address;
  };
  const std::string on = R"("ProxyEnable"=dword:00000001)";
  for (const auto& [variables, lines, address] : std::vector<Case>{
           {{{"HTTP_PROXY", http_at}}, {}, hidden_url()},
           {{{"https_proxy", "http://" + http_at}}, {}, secure_url},
           {{{"ALL_PROXY", "socks5h://" + socks_at}}, {}, secure_url},
           {{}, {on, R"("ProxyServer"=")" + http_at + '"'}, hidden_url()},
           {{}, {on, R"("ProxyServer"="socks=)" + socks_at + '"'}, secure_url},
       }) {
    SCOPED_TRACE(address + " " + (lines.empty() ? variables.front().first : lines.back()));
    settings(lines);
    NetworkProxy proxy(preference, environment(variables));
    const auto before = target.requests().size();
    EXPECT_EQ(must(fetch(proxy, address)).body, "reached");
    EXPECT_EQ(target.requests().size(), before + 1);
  }
}

TEST_F(NetworkProxyTest, NeverGoesDirectInsteadOfAProxyThatCannotBeUsed) {
  const std::string dead = "127.0.0.1:" + std::to_string(dead_port());
  NetworkProxy proxy(preference, environment({{"HTTP_PROXY", dead}}));
  EXPECT_EQ(must(fetch(proxy, open_url())).body, "reached");

  // The next request follows a change of mode, through the same client.
  net::BlockingHttpClient client({proxy.rule()});
  const net::ClientRequest request{.url = must(net::Url::parse(open_url()))};
  ASSERT_TRUE(preference.set_mode(Mode::System));
  EXPECT_EQ(client.fetch(request, kLimit).error().kind, Kind::Tcp);
  ASSERT_TRUE(preference.set_mode(Mode::Direct));
  EXPECT_TRUE(client.fetch(request, kLimit));
  ASSERT_EQ(target.requests().size(), 2);

  ASSERT_TRUE(preference.set_mode(Mode::System));
  pac.reply_by([](const net::RecordedRequest& asked) {
    if (asked.path == "/broken.pac") return net::Reply{.body = "function FindProxyForURL( {"};
    return net::Reply{.body = "function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:1'; }"};
  });
  const std::string on = R"("ProxyEnable"=dword:00000001)";
  struct Case {
    std::vector<std::pair<std::string, std::string>> variables;
    std::vector<std::string> settings;
    /// None for the bridge's answer that it found no way.
    std::optional<Kind> kind;
  };
  for (const auto& [variables, lines, kind] : std::vector<Case>{
           {{{"HTTP_PROXY", "ftp://" + dead}}, {}, Kind::ProxySettings},
           {{}, {on}, Kind::ProxySettings},
           {{}, {R"("ProxyEnable"="1")"}, Kind::ProxySettings},
           {{}, {R"("AutoConfigURL"=")" + pac.url("/broken.pac") + '"'}, {}},
           {{}, {R"("AutoConfigURL"=")" + pac.url("/dead.pac") + '"'}, {}},
           {{}, {R"("AutoConfigURL"="http://127.0.0.1:1/none.pac")"}, {}},
       }) {
    SCOPED_TRACE(lines.empty() ? variables.front().second : lines.back());
    settings(lines);
    NetworkProxy failing(preference, environment(variables));
    const auto answer = fetch(failing, open_url());
    if (kind) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, *kind) << answer.error().chain();
    } else {
      ASSERT_TRUE(answer) << answer.error().chain();
      EXPECT_EQ(answer->status, 502);
    }
  }

  home.write("data/network-proxy.json", R"({"mode":"System"})");
  EXPECT_EQ(fetch(proxy, open_url()).error().kind, Kind::ProxySettings);
  EXPECT_EQ(target.requests().size(), 2);
}

TEST_F(NetworkProxyTest, AnswersAtOnceOnlyWhileTheSettingsReadLastStandSettled) {
  // Files changed a while ago vouch for their last reading; changed ones are read again.
  const auto settle = [&](const std::string& name) {
    std::filesystem::last_write_time(
        home / name, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  };
  ASSERT_TRUE(preference.set_mode(Mode::System));
  settle("data/network-proxy.json");
  const std::string on = R"("ProxyEnable"=dword:00000001)";
  settings({on, R"("ProxyServer"="127.0.0.1:3128")"});
  settle("config/internet-settings.reg");
  NetworkProxy proxy(preference, environment());
  const auto target = must(net::Url::parse("https://example.com/v1"));
  const auto now = [&]() -> std::optional<std::string> {
    const auto answer = proxy.proxy_for_now(target);
    if (!answer) return std::nullopt;
    return *answer && **answer ? (**answer)->text() : "direct";
  };
  const auto asked = [&] {
    const auto answer = must(proxy.proxy_for(target));
    return answer ? answer->text() : "direct";
  };

  EXPECT_EQ(now(), std::nullopt);
  EXPECT_EQ(asked(), "http://127.0.0.1:3128/");
  EXPECT_EQ(now(), "http://127.0.0.1:3128/");

  // The same size, written in place: only the time of change tells.
  settings({on, R"("ProxyServer"="127.0.0.1:3129")"});
  EXPECT_EQ(now(), std::nullopt);
  EXPECT_EQ(asked(), "http://127.0.0.1:3129/");
  EXPECT_EQ(now(), std::nullopt) << "a file changed just now may change again unseen";
  settle("config/internet-settings.reg");
  EXPECT_EQ(now(), std::nullopt);
  EXPECT_EQ(asked(), "http://127.0.0.1:3129/");
  EXPECT_EQ(now(), "http://127.0.0.1:3129/");

  ASSERT_TRUE(preference.set_mode(Mode::Direct));
  settle("data/network-proxy.json");
  EXPECT_EQ(now(), std::nullopt);
  EXPECT_EQ(asked(), "direct");
  EXPECT_EQ(now(), "direct");

  // A hand edit of the preference, with an old time: the file's identity and size tell.
  home.write("data/network-proxy.json", R"({"mode":"system"})");
  settle("data/network-proxy.json");
  EXPECT_EQ(now(), std::nullopt);
  EXPECT_EQ(asked(), "http://127.0.0.1:3129/");

  // The bridge may have to start first, so an automatic configuration is never answered at once.
  settings({R"("AutoConfigURL"=")" + pac.url("/proxy.pac") + '"'});
  settle("config/internet-settings.reg");
  (void)proxy.proxy_for(target);
  EXPECT_EQ(now(), std::nullopt);
}

TEST_F(NetworkProxyTest, FollowsAServedPacScriptAndFailsOverToItsNextProxy) {
  ASSERT_TRUE(preference.set_mode(Mode::System));
  const RealProxy http(RealProxy::Kind::Http, {}, {std::string(kHidden)});
  const RealProxy socks(RealProxy::Kind::Socks5, {}, {std::string(kHidden)});
  const net::TlsFront secure(ca.issue({std::string(kHidden)}), target.port());
  const std::string script = fmt::format(R"(
    function FindProxyForURL(url, host) {{
      if (!dnsDomainIs(host, ".pelmora.test")) return "DIRECT";
      if (shExpMatch(url, "https:*")) return "SOCKS5 127.0.0.1:{}";
      return "PROXY 127.0.0.1:{}; PROXY 127.0.0.1:{}";
    }})",
                                         socks.port(), dead_port(), http.port());
  pac.reply_by([&](const net::RecordedRequest&) { return net::Reply{.body = script}; });
  settings({R"("AutoConfigURL"=")" + pac.url("/proxy.pac") + '"'});
  NetworkProxy proxy(preference, environment());

  EXPECT_EQ(must(fetch(proxy, hidden_url())).body, "reached");
  EXPECT_EQ(must(fetch(proxy, fmt::format("https://{}:{}/s", kHidden, secure.port()))).body,
            "reached");
  EXPECT_EQ(must(fetch(proxy, open_url())).body, "reached");
  EXPECT_EQ(target.requests().size(), 3);
  EXPECT_EQ(pac.requests().size(), 3);  // Fetched afresh for every request.

  // curl, given the bridge as its proxy, is served the same way, and refused without its login.
  const auto bridge = must(proxy.proxy_for(must(net::Url::parse(hidden_url())))).value();
  const auto curl = [&](const net::Url& through) {
    const std::vector<std::string> arguments{"-s", "-i",           "--noproxy", "",
                                             "-x", through.text(), hidden_url()};
    return must(platform::run({"curl", arguments, platform::Environment::current()})).output;
  };
  EXPECT_THAT(curl(bridge), testing::EndsWith("reached"));
  EXPECT_EQ(curl(bridge.without_credentials()),
            "HTTP/1.1 407 Proxy Authentication Required\r\nConnection: close\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 24\r\n\r\n"
            "需要本机代理认证");
  EXPECT_EQ(target.requests().size(), 4);
}

}  // namespace
}  // namespace pelmora::proxy
