#include <atomic>
#include <cstdlib>
#include <future>
#include <latch>

#include <fmt/core.h>

#include "core/base/scope_exit.h"
#include "core/net/blocking_http_client.h"
#include "core/net/testing/real_proxy.h"
#include "core/net/testing/scripted_server.h"
#include "core/net/testing/tls_front.h"
#include "support/expect.h"

namespace pelmora::net {
namespace {

using namespace std::string_literals;
using Kind = ClientError::Kind;
using Choice = Result<std::optional<Url>>;

constexpr std::size_t kLimit = 1024;

Url url(std::string_view text) {
  return must(Url::parse(text));
}

class HttpClientProxy : public ::testing::Test {
 protected:
  HttpClientProxy() {
    server_.reply_by([](const RecordedRequest&) { return Reply{.body = "hello"}; });
  }

  ClientResult<FetchedResponse> fetch_by(Choice choice, const Url& target) {
    BlockingHttpClient client({[&](const Url&) { return choice; }, ca_.file()});
    return client.fetch({.url = target}, kLimit);
  }

  TestCa ca_;
  ScriptedServer server_;
  const Url plain_ = url(server_.url());
  TlsFront secure_{ca_.issue(), server_.port()};
};

TEST_F(HttpClientProxy, GoesThroughRealProxiesWithTheirLogins) {
  const RealProxy http(RealProxy::Kind::Http, {{"user", "pass"}});
  const RealProxy socks(RealProxy::Kind::Socks5, {{"us@er", "p:a/ss%41"}});
  const TlsFront https(ca_.issue(), http.port());

  for (const Url& proxy : {http.url("http"), http.url("http").with_origin(https.url()),
                           socks.url("socks5"), socks.url("socks5h")}) {
    SCOPED_TRACE(proxy.scheme());
    EXPECT_EQ(must(fetch_by(proxy, plain_)).body, "hello");
    const auto tunnelled = must(fetch_by(proxy, secure_.url()));
    EXPECT_EQ(tunnelled.body, "hello");
    EXPECT_EQ(server_.requests().back().headers,
              (Headers{{"Host", secure_.url().host_and_port()}}));

    const auto refused = fetch_by(proxy.without_credentials(), secure_.url());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Proxy) << refused.error().chain();
  }
}

TEST_F(HttpClientProxy, SpeaksSocks4) {
  // Grants any request, and then answers in the server's place with what it was asked.
  const RawServer proxy([](RawPeer& peer) -> Task<> {
    auto asked = co_await peer.read(8);
    asked += co_await peer.read_until("\0"s);
    if (asked[4] == 0) asked += co_await peer.read_until("\0"s);
    co_await peer.write("\0\x5a\0\0\0\0\0\0"s);
    co_await peer.read_until();
    co_await peer.write("HTTP/1.0 200 OK\r\n\r\n" + asked);
  });
  const auto asked = [&](std::string_view scheme, std::string_view target) {
    const auto address = fmt::format("{}://me@127.0.0.1:{}", scheme, proxy.port());
    return must(fetch_by(url(address), url(target))).body;
  };
  EXPECT_EQ(asked("socks4", "http://127.1.2.3:258"), "\4\1\1\2\x7f\1\2\3me\0"s);
  EXPECT_EQ(asked("socks4a", "http://site.invalid:258"), "\4\1\1\2\0\0\0\1me\0site.invalid\0"s);
}

TEST_F(HttpClientProxy, NeverGoesDirectInsteadOfAProxy) {
  for (const auto& [choice, kind] : std::vector<std::pair<Choice, Kind>>{
           {fail("settings unreadable"), Kind::ProxySettings},
           {url("ftp://127.0.0.1"), Kind::ProxySettings},
           {url("socks5://"), Kind::ProxySettings},
           {url("http://me:secret@127.0.0.1:0"), Kind::Tcp},
           {url("http://" + std::string(64, 'a') + ".invalid"), Kind::Dns},
       }) {
    const auto result = fetch_by(choice, plain_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, kind) << result.error().chain();
    EXPECT_FALSE(result.error().chain().contains("secret"));
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpClientProxy, AsksTheRuleForEachHopAndNeverTheEnvironment) {
  ScriptedServer proxy;
  proxy.reply({.status = 302, .headers = {{"Location", plain_.text()}}});
  setenv("http_proxy", proxy.url().c_str(), 1);
  setenv("no_proxy", "*", 1);
  const ScopeExit restore([] { unsetenv("http_proxy"), unsetenv("no_proxy"); });
  BlockingHttpClient client({[&](const Url& target) -> Choice {
    if (target.is_loopback()) return std::nullopt;
    return url(proxy.url());
  }});

  const ClientRequest request{.url = url("http://site.invalid/a"), .redirects = follow_redirects};
  EXPECT_EQ(must(client.fetch(request, kLimit)).body, "hello");
  EXPECT_EQ(proxy.request().headers, (Headers{{"Host", "site.invalid"}}));
  unsetenv("no_proxy");
  EXPECT_EQ(must(client.fetch({.url = plain_}, kLimit)).body, "hello");
  EXPECT_EQ(proxy.requests().size(), 1U);
}

TEST_F(HttpClientProxy, TakesTheQuickAnswerWhereThereIsOneAndAsksTheRuleOtherwise) {
  std::atomic<int> asked = 0;
  BlockingHttpClient client({.proxy_for = [&](const Url&) -> Choice {
                               ++asked;
                               return std::nullopt;
                             },
                             .proxy_for_now = [&](const Url& target) -> std::optional<Choice> {
                               if (target.path() == "/rule") return std::nullopt;
                               if (target.path() == "/unusable") return url("ftp://127.0.0.1");
                               return Choice(std::nullopt);
                             }});
  EXPECT_TRUE(client.fetch({.url = plain_}, kLimit));
  const auto unusable = client.fetch({.url = plain_.with_path("/unusable")}, kLimit);
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().kind, Kind::ProxySettings);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(client.fetch({.url = plain_.with_path("/rule")}, kLimit));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(server_.requests().size(), 2U);
}

TEST_F(HttpClientProxy, ASlowRuleHoldsUpNoOtherRequest) {
  std::latch entered(1);
  std::latch may_answer(1);
  BlockingHttpClient client({[&](const Url& target) -> Choice {
    if (target.path() == "/slow") {
      entered.count_down();
      may_answer.wait();
    }
    return std::nullopt;
  }});
  auto slow = std::async(std::launch::async,
                         [&] { return client.fetch({.url = plain_.with_path("/slow")}, kLimit); });
  entered.wait();
  EXPECT_TRUE(client.fetch({.url = plain_}, kLimit));
  may_answer.count_down();
  EXPECT_TRUE(slow.get());
}

}  // namespace
}  // namespace pelmora::net
