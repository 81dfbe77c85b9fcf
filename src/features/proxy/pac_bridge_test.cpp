#include "features/proxy/pac_bridge.h"

#include <future>
#include <regex>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/base/encoding.h"
#include "core/net/testing/raw_client.h"
#include "core/net/testing/raw_server.h"
#include "core/net/testing/scripted_server.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::proxy {
namespace {

using namespace std::chrono_literals;
using net::RawClient;

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

class PacBridgeTest : public testing::Test {
 protected:
  /// A request head with the bridge's login.
  std::string head(std::string_view first_line, std::string_view more = "") const {
    const auto login = encode_base64(url.username() + ":" + url.password());
    return fmt::format("{}\r\nProxy-Authorization: Basic {}\r\n{}\r\n", first_line, login, more);
  }

  /// Whatever the bridge answers before it closes.
  std::string exchange(std::string_view request) const {
    RawClient client(url.port().value());
    client.send(request);
    return client.read_to_end();
  }

  /// Nothing configured: every target goes direct.
  PacBridge bridge{[] { return ProxySnapshot{}; }};
  const std::string address = must(bridge.ensure());
  const net::Url url = must(net::Url::parse(address));
};

TEST_F(PacBridgeTest, StartsOnceWithOneLoginAndPort) {
  auto rival = std::async(std::launch::async, [&] { return must(bridge.ensure()); });
  EXPECT_EQ(rival.get(), address);
  EXPECT_EQ(must(bridge.ensure()), address);
  EXPECT_TRUE(
      std::regex_match(address, std::regex("http://pac:[0-9a-f]{32}@127\\.0\\.0\\.1:[0-9]+")));
}

TEST_F(PacBridgeTest, TunnelsEarlyBytesFirstAndPassesOnAHalfClose) {
  const net::RawServer upstream([](net::RawPeer& peer) -> Task<> {
    const std::string early = co_await peer.read(5);
    const std::string later = co_await peer.read_until("end");
    char byte;
    boost::system::error_code end;
    co_await boost::asio::async_read(peer.socket(), boost::asio::buffer(&byte, 1),
                                     boost::asio::redirect_error(boost::asio::use_awaitable, end));
    co_await peer.write(fmt::format("{}|{}|{}", early, later, end.message()));
  });
  RawClient client(url.port().value());
  client.send(head(fmt::format("CONNECT 0.0.0.0:{} HTTP/1.1", upstream.port())) + "early");
  EXPECT_EQ(client.read_head(), kEstablished);
  client.send(" later end");
  client.finish_sending();
  EXPECT_EQ(client.read_to_end(), "early| later end|End of file");
}

TEST_F(PacBridgeTest, ForwardsOneRequestWithoutHopByHopHeaders) {
  net::ScriptedServer upstream;
  upstream.reply({.body = "fine"});
  const std::string answer = exchange(
      head(fmt::format("GET http://0.0.0.0:{}/a?b#c HTTP/1.1", upstream.port()),
           "Connection: keep-alive, X-Foo\r\nX-Foo: 1\r\nX-Keep: 2\r\nHost: elsewhere\r\n"));
  EXPECT_THAT(answer, testing::EndsWith("fine"));
  const auto sent = upstream.request();
  EXPECT_EQ(sent.path + "?" + sent.query.value_or(""), "/a?b");
  EXPECT_EQ(sent.headers, (net::Headers{{"X-Keep", "2"},
                                        {"Host", fmt::format("0.0.0.0:{}", upstream.port())},
                                        {"Connection", "close"}}));

  // A control character makes the head no HTTP head at all: nothing goes on.
  for (const std::string& value :
       std::vector<std::string>{std::string("a\x01"
                                            "b"),
                                std::string("a\0b", 3), std::string("a\x7f")}) {
    EXPECT_EQ(exchange(head(fmt::format("GET http://0.0.0.0:{}/ HTTP/1.1", upstream.port()),
                            "X-Bad: " + value + "\r\n")),
              "");
  }
}

TEST_F(PacBridgeTest, AnswersOnlyWhatItServesAndClosesOnTheRest) {
  const std::string refused =
      "HTTP/1.1 407 Proxy Authentication Required\r\nConnection: close\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 24\r\n\r\n需要本机代理认证";
  const std::string misdirected =
      "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  const net::RawServer upstream([](net::RawPeer& peer) -> Task<> { co_await peer.await_close(); });
  const std::string authority = fmt::format("0.0.0.0:{}", upstream.port());
  const std::string login = encode_base64(url.username() + ":" + url.password());
  for (const auto& [request, answer] : std::vector<std::pair<std::string, std::string>>{
           {"CONNECT " + authority + " HTTP/1.1\r\n\r\n", refused},
           {"CONNECT " + authority + " HTTP/1.1\r\nProxy-Authorization: basic " + login +
                "\r\n\r\n",
            refused},
           {head("connect " + authority + " HTTP/1.1"), ""},
           {head("CONNECT " + authority + "/x HTTP/1.1"), ""},
           {head("GET /a HTTP/1.1"), ""},
           {"GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", refused},
           // A page whose name was made to point here learns nothing, with a login or without.
           {"GET / HTTP/1.1\r\nHost: rebound.example\r\n\r\n", misdirected},
           {head("GET /a HTTP/1.1", "host: rebound.example:80\r\n"), misdirected},
           {"GET / HTTP/1.1\r\nHost: localhost\r\nhost: rebound.example\r\n\r\n", misdirected},
           {head("GET https://" + authority + "/ HTTP/1.1"), ""},
           {head("GET http://u:p@" + authority + "/ HTTP/1.1"), ""},
           {"nonsense\r\n\r\n", ""},
       }) {
    EXPECT_EQ(exchange(request), answer) << request;
  }
  RawClient client(url.port().value());
  client.send("CONNECT " + authority + " HTTP/1.1\r\nPROXY-AUTHORIZATION: Basic " + login +
              "\r\n\r\n");
  EXPECT_EQ(client.read_head(), kEstablished);
}

TEST_F(PacBridgeTest, ClosesConnectionsBeyondItsLimitUnanswered) {
  std::vector<RawClient> held;
  for (int i = 0; i < 128; ++i) held.emplace_back(url.port().value());
  RawClient beyond(url.port().value());
  EXPECT_EQ(beyond.read_to_end(), "");
  held.clear();
  EXPECT_TRUE(eventually(
      [&] { return exchange("CONNECT a:1 HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 407"); }));
}

TEST(PacBridge, GivesNoLoginToAProxyOfTheConfigurationButTriesTheNextRoute) {
  // It would open any tunnel, if it were asked.
  const net::RawServer proxy([](net::RawPeer& peer) -> Task<> {
    co_await peer.read_until();
    co_await peer.write("HTTP/1.1 200 OK\r\n\r\n");
    co_await peer.read(1);
    co_await peer.write("proxied");
  });
  const net::RawServer target([](net::RawPeer& peer) -> Task<> {
    co_await peer.read(1);
    co_await peer.write("direct");
  });
  const std::string with_login = fmt::format("http://u:p@127.0.0.1:{}", proxy.port());
  PacBridge bridge{[] { return ProxySnapshot{.auto_config_url = "http://pac.invalid/p.pac"}; },
                   [&](const ProxySnapshot&, const net::Url&) -> Result<std::vector<ProxyRoute>> {
                     return std::vector<ProxyRoute>{with_login, std::nullopt};
                   }};
  const auto url = must(net::Url::parse(must(bridge.ensure())));

  RawClient client(url.port().value());
  client.send(fmt::format("CONNECT 0.0.0.0:{} HTTP/1.1\r\nProxy-Authorization: Basic {}\r\n\r\n",
                          target.port(), encode_base64(url.username() + ":" + url.password())));
  EXPECT_EQ(client.read_head(), kEstablished);
  client.send("x");
  EXPECT_EQ(client.read_to_end(), "direct");
  // The bridge opened and closed its connection; the stand-in's loop counts it when it accepts.
  EXPECT_TRUE(eventually([&] { return proxy.connections_opened() == 1; }));
  EXPECT_EQ(proxy.connections_opened(), 1);
}

TEST(PacBridge, RefusesWhileEightEvaluationsRunAndNeverWaitsLongForOne) {
  const TempDir folder;
  const Path script = folder.write("hang.pac", "function FindProxyForURL(u, h) { for (;;) {} }");
  const ProxySnapshot snapshot{.auto_config_url = "file://" + to_utf8(script)};
  PacBridge bridge{[&] { return snapshot; }};
  const auto url = must(net::Url::parse(must(bridge.ensure())));
  const std::string request =
      fmt::format("CONNECT hung.example:443 HTTP/1.1\r\nProxy-Authorization: Basic {}\r\n\r\n",
                  encode_base64(url.username() + ":" + url.password()));

  const auto start = std::chrono::steady_clock::now();
  std::vector<RawClient> waiting;
  for (int i = 0; i < 8; ++i) waiting.emplace_back(url.port().value()).send(request);
  std::this_thread::sleep_for(1s);
  RawClient late(url.port().value());
  late.send(request);
  EXPECT_THAT(late.read_to_end(), testing::StartsWith("HTTP/1.1 503 Service Unavailable"));
  for (RawClient& client : waiting) {
    EXPECT_THAT(client.read_to_end(),
                testing::HasSubstr("502 System PAC Resolution Failed\r\n"
                                   "Connection: close\r\nContent-Type: text/plain; "
                                   "charset=utf-8\r\nContent-Length: 96\r\n"));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 7500ms);
}

}  // namespace
}  // namespace pelmora::proxy
