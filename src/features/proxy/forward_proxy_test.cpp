/*
 * Drives the proxy service end to end over local sockets, with test servers as the site, the
 * tunnel's far end and the user's own proxy. Each fixture test has its own temporary home, where
 * the system proxy settings and the takeover's journal are kept. Most start the proxy on a free
 * port, send raw bytes, compare the reply, and then read two counters: connections that reached
 * the tunnel server, and tunnels that the proxy counted. The two can differ, because only a tunnel
 * that became ready is counted. The last test calls the text helpers directly, without a service.
 */
#include "features/proxy/forward_proxy.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/net/testing/raw_client.h"
#include "core/net/testing/real_proxy.h"
#include "core/net/testing/scripted_server.h"
#include "core/net/testing/test_ca.h"
#include "core/net/testing/tls_front.h"
#include "core/net/testing/tunnel_server.h"
#include "core/platform/process.h"
#include "features/proxy/forward_proxy_connection.h"
#include "features/proxy/testing/flaky_settings.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::proxy {
namespace {

// Relative to the temporary home. It exists as long as the settings still have to be given back,
// so its absence after a stop shows that the restore is complete.
constexpr std::string_view kJournal = ".pelmora/system-proxy-v2.json";

class ForwardProxyTest : public testing::Test {
 protected:
  // The settings begin empty, so finding no AutoConfigURL after a stop means that they are as they
  // were before the start.
  ForwardProxyTest() { home.write("config/internet-settings.reg", ""); }

  // Reads the address back from the system settings and not from the proxy's status, so the tests
  // see what was really written there.
  std::optional<std::string> auto_config_url() const {
    // Copied, because the list it comes from is a temporary that ends with this statement, while
    // the iterator below needs fields that last.
    const json::Object fields = *must(list_system_proxy_snapshots(environment)).at(0).fields;
    const auto found = fields.find("AutoConfigURL");
    if (found == fields.end()) return std::nullopt;
    return std::string(*found->second.as_string());
  }

  /// Starts the proxy on a port of the system's choice, tunnelling through `tunnel`; gives the
  /// port.
  std::uint16_t start_through(const net::TunnelServer& tunnel) {
    // The token "t" is sent as the protocol "auth.t", so the tunnel server given here has to
    // expect that.
    const auto status =
        must(proxy.start({.tunnel = TunnelConfig{tunnel.url(), "t", "d"}, .port = net::kAnyPort}));
    return *status.port;
  }

  /// Runs curl through the proxy, and gives what it printed.
  platform::ProcessOutput curl(std::uint16_t port, std::vector<std::string> arguments) const {
    // The options go before the caller's arguments. "-sS" hides the progress meter but keeps error
    // messages, and the time limit turns a stuck proxy into a failure instead of a hang.
    arguments.insert(arguments.begin(), {"-sS", "--max-time", "20", "--proxy",
                                         "http://127.0.0.1:" + std::to_string(port)});
    // curl runs in the environment of the test process, not in the fixture's made-up one.
    return must(platform::run({"curl", std::move(arguments), platform::Environment::current()}));
  }

  // The order of these members matters: each is built from those above it, and they are destroyed
  // in reverse, so the proxy goes first, while the takeover, the settings and the directory it
  // works with still exist.
  TempDir home;
  const platform::Environment environment = platform::Environment()
                                                .set("HOME", to_utf8(home.path()))
                                                .set("XDG_CONFIG_HOME", to_utf8(home / "config"));
  SystemProxySettings settings{environment};
  SystemProxyTakeover takeover{environment, settings, [] { return std::nullopt; }};
  // `remote_ws_url` gives its argument back, so the tunnel goes to the address that each test
  // configures.
  ForwardProxy proxy{
      {.takeover = takeover,
       .network = {},
       .remote_ws_url = [](std::string_view fallback) { return std::string(fallback); },
       .chatgpt_domain = "chatgpt.com"}};
};

// The ChatGPT site's connections take the WebSocket tunnel, TLS and all; a name that could change
// the tunnel's URL is dialled nowhere.
TEST_F(ForwardProxyTest, CarriesTheChatGptSiteThroughTheTunnel) {
  net::TestCa ca;
  net::ScriptedServer site;
  site.reply_by([](const net::RecordedRequest& request) {
    return net::Reply{.body = "hello from " + request.path};
  });
  // The site speaks plain HTTP behind this TLS front. curl's TLS therefore ends here, behind the
  // tunnel, and the proxy only carries encrypted bytes.
  net::TlsFront secure_site(ca.issue({"chatgpt.com"}), site.port());
  net::TunnelServer tunnel({.forward_to = secure_site.port(), .protocol = "auth.token-1"});

  // The space in "device 1" is there to be escaped: the target checked further down must hold
  // "device%201".
  const auto status = must(proxy.start(
      {.tunnel = TunnelConfig{tunnel.url(), "token-1", "device 1"}, .port = net::kAnyPort}));
  // An ASSERT, because the address dereferenced below is there only if the settings were taken
  // over.
  ASSERT_TRUE(status.system_proxy_applied);
  EXPECT_EQ(status.system_proxy_reason, std::nullopt);
  EXPECT_TRUE(status.running && status.tunnel_configured);
  EXPECT_TRUE(auto_config_url()->starts_with("http://127.0.0.1:" + std::to_string(*status.port) +
                                             "/pelmora-proxy.pac?lease="));

  // curl checks the certificate for chatgpt.com against the test's own CA, so a page that arrives
  // also proves that TLS passed through unchanged.
  const auto fetched =
      curl(*status.port, {"--cacert", to_utf8(ca.file()), "https://chatgpt.com/page"});
  EXPECT_EQ(fetched.output, "hello from /page") << fetched.errors;
  EXPECT_EQ(proxy.tunnel_count(), 1);
  EXPECT_EQ(tunnel.targets().at(0),
            "/remote-ws?role=tunnel&device=device%201&host=chatgpt.com&port=443");

  for (const std::string_view hostile : {"CONNECT evil&device=x.chatgpt.com:443 HTTP/1.1\r\n\r\n",
                                         "CONNECT chatgpt.com/../x:443 HTTP/1.1\r\n\r\n"}) {
    // The first name ends in ".chatgpt.com" and would count as the site if the check of its
    // characters did not come first; it fails on '&'. In the second, the host is what stands
    // before the last colon, "chatgpt.com/../x", and fails on '/'.
    net::RawClient client(*status.port);
    client.send(hostile);
    EXPECT_EQ(client.read_to_end(), "HTTP/1.1 502 Bad Gateway\r\n\r\n") << hostile;
  }
  // A client that half-closes ends the tunnel, and its reply still comes.
  {
    net::RawClient client(*status.port);
    client.send("CONNECT ab.chatgpt.com:80 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_head(), "HTTP/1.1 200 Connection Established\r\n\r\n");
    client.finish_sending();
    // Nothing was sent through this tunnel, so the end of the stream must come with no bytes
    // before it.
    EXPECT_EQ(client.read_to_end(), "");
  }
  // One connection from curl and one from the half-closing client; the two refused names added
  // none.
  EXPECT_EQ(tunnel.connections(), 2);
  EXPECT_EQ(proxy.tunnel_count(), 2);

  // A second start finds the service running, whatever it asks for.
  const auto again = must(proxy.start({.port = 1}));
  EXPECT_EQ(again.port, status.port);
  EXPECT_TRUE(again.system_proxy_applied && again.running);

  // A stop takes both the address and the journal away, and a second stop, with nothing left to
  // do, succeeds as well.
  EXPECT_TRUE(proxy.stop());
  EXPECT_EQ(auto_config_url(), std::nullopt);
  EXPECT_FALSE(home.has(kJournal));
  EXPECT_TRUE(proxy.stop());
}

// The tunnel's own connection goes the way of the user's proxy preference: here, only the proxy
// knows the tunnel's host.
TEST_F(ForwardProxyTest, OpensTheTunnelThroughTheUsersProxy) {
  net::ScriptedServer site;
  site.reply(net::Reply{.body = "through the proxy"});
  net::TunnelServer tunnel({.forward_to = site.port(), .protocol = "auth.t"});
  // Names under ".example" are reserved and do not resolve in public DNS, so a tunnel that opens
  // must have gone through this proxy. It also asks for a login, which the proxy under test has to
  // send.
  net::RealProxy user_proxy(net::RealProxy::Kind::Http, net::RealProxy::Login{"u", "pw"},
                            {"tunnel.example"});
  // A proxy of its own, since the fixture's has no `proxy_for`. The lambda refers to `user_proxy`,
  // which is declared earlier and so outlives it.
  ForwardProxy proxied(
      {.takeover = takeover,
       .network = {.proxy_for = [&](const net::Url&) -> Result<std::optional<net::Url>> {
         return user_proxy.url("http");
       }},
       .remote_ws_url = [](std::string_view base) { return std::string(base); },
       .chatgpt_domain = "chatgpt.com"});
  const std::string base =
      "ws://tunnel.example:" + tunnel.url().substr(tunnel.url().rfind(':') + 1);
  const auto status =
      must(proxied.start({.tunnel = TunnelConfig{base, "t", "d"}, .port = net::kAnyPort}));

  net::RawClient client(*status.port);
  client.send("CONNECT chatgpt.com:80 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.read_head(), "HTTP/1.1 200 Connection Established\r\n\r\n");
  // "Connection: close" makes the site end the stream after its reply; without that, read_to_end
  // could wait on.
  client.send("GET / HTTP/1.1\r\nHost: chatgpt.com\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(client.read_to_end().ends_with("through the proxy"));
  EXPECT_EQ(proxied.tunnel_count(), 1);
  EXPECT_TRUE(proxied.stop());
}

// A tunnel base written as an HTTP address is asked for as the WebSocket one; an HTTPS one keeps
// its TLS, as "wss" does.
TEST_F(ForwardProxyTest, AsksForTheTunnelOverTheSchemeOfItsBase) {
  net::TestCa ca;
  net::ScriptedServer site;
  site.reply_by(
      [](const net::RecordedRequest&) { return net::Reply{.body = "through the tunnel"}; });
  net::TunnelServer tunnel({.forward_to = site.port(), .protocol = "auth.t"});
  // Here TLS stands in front of the tunnel server itself, not of the site. stoi stops at the first
  // character that is no digit, so a path after the port does no harm.
  net::TlsFront secure_tunnel(ca.issue(),
                              std::stoi(tunnel.url().substr(tunnel.url().rfind(':') + 1)));
  // `extra_ca_file` makes the proxy accept the test CA's certificate; without it the two TLS bases
  // could not connect.
  ForwardProxy trusting({.takeover = takeover,
                         .network = {.extra_ca_file = ca.file()},
                         .remote_ws_url = [](std::string_view base) { return std::string(base); },
                         .chatgpt_domain = "chatgpt.com"});
  const std::string tls_port = std::to_string(secure_tunnel.port());
  for (const std::string& base :
       {"http" + tunnel.url().substr(2), "wss://127.0.0.1:" + tls_port + "/remote-ws",
        "https://127.0.0.1:" + tls_port + "/remote-ws"}) {
    const auto status =
        must(trusting.start({.tunnel = TunnelConfig{base, "t", "d"}, .port = net::kAnyPort}));
    net::RawClient client(*status.port);
    client.send("CONNECT chatgpt.com:80 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_head(), "HTTP/1.1 200 Connection Established\r\n\r\n") << base;
    client.send("GET / HTTP/1.1\r\nHost: chatgpt.com\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(client.read_to_end().ends_with("through the tunnel")) << base;
    EXPECT_TRUE(trusting.stop());
  }
  // One for each base: the counter goes on across stops and starts of the same proxy.
  EXPECT_EQ(trusting.tunnel_count(), 3);
}

TEST_F(ForwardProxyTest, ServesItsPacFileAndPassesOtherTrafficStraightOn) {
  net::ScriptedServer site;
  // The body repeats method and path, so a reply shows which request really reached the site.
  site.reply_by([](const net::RecordedRequest& request) {
    return net::Reply{.body = request.method + " " + request.path};
  });
  net::TunnelServer tunnel({.forward_to = site.port(), .protocol = "auth.t"});
  const std::uint16_t port = start_through(tunnel);
  const std::string port_text = std::to_string(port);

  const std::string script = forward_proxy_pac_script("chatgpt.com", port);
  EXPECT_EQ(script,
            "function FindProxyForURL(url, host) {\n"
            "  if (host === \"chatgpt.com\" || dnsDomainIs(host, \".chatgpt.com\"))\n"
            "    return \"PROXY 127.0.0.1:" +
                port_text +
                "; DIRECT\";\n"
                "  return \"DIRECT\";\n"
                "}\n");
  // Each of these must get the script: with a query, with a lower-case method, with no Host line,
  // and with a Host line that names this machine.
  for (const std::string& request : std::vector<std::string>{
           "GET /pelmora-proxy.pac?lease=1 HTTP/1.1\r\n\r\n",
           "get /pelmora-proxy.pac HTTP/1.1\r\n\r\n",
           "GET /pelmora-proxy.pac HTTP/1.1\r\nHost: 127.0.0.1:" + port_text + "\r\n\r\n",
           "GET /pelmora-proxy.pac HTTP/1.1\r\nhost: localhost\r\n\r\n"}) {
    net::RawClient client(port);
    client.send(request);
    EXPECT_EQ(client.read_to_end(),
              "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
              "Content-Length: " +
                  std::to_string(script.size()) + "\r\nConnection: close\r\n\r\n" + script);
  }
  // HEAD is not GET, and the path is compared with its case, so both are unknown here.
  for (const std::string_view request :
       {"HEAD /pelmora-proxy.pac HTTP/1.1\r\n\r\n", "GET /PELMORA-PROXY.PAC HTTP/1.1\r\n\r\n"}) {
    net::RawClient client(port);
    client.send(request);
    EXPECT_EQ(client.read_to_end(),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  // A page whose name was made to point here is told nothing, on any path.
  for (const std::string_view request :
       {"GET /pelmora-proxy.pac HTTP/1.1\r\nHost: rebound.example\r\n\r\n",
        "GET /x HTTP/1.1\r\nHost: localhost.rebound.example:80\r\n\r\n",
        "GET /pelmora-proxy.pac HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: rebound.example\r\n\r\n"}) {
    // "localhost.rebound.example" shows that a name only beginning with "localhost" is not taken
    // for this machine. In the last request the first Host line is right and the second is not:
    // one foreign name is enough to refuse.
    net::RawClient client(port);
    client.send(request);
    EXPECT_EQ(client.read_to_end(),
              "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }

  // Plain requests and other hosts' tunnels go directly, in packets as they come.
  EXPECT_EQ(curl(port, {site.url("/plain")}).output, "GET /plain");
  net::RawClient direct(port);
  // The head is sent in two parts, so the proxy must go on reading until the blank line and not
  // take the first packet for the whole.
  direct.send("CONNECT 127.0.0.1:" + std::to_string(site.port()));
  direct.send(" HTTP/1.1\r\n\r\n");
  EXPECT_EQ(direct.read_head(), "HTTP/1.1 200 Connection Established\r\n\r\n");
  direct.send("GET /tunnelled HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(direct.read_to_end().ends_with("GET /tunnelled"));
  // The tunnel was configured all along, so zero connections show that neither the PAC file nor
  // other hosts make use of it.
  EXPECT_EQ(tunnel.connections(), 0);
  EXPECT_EQ(proxy.tunnel_count(), 0);
  EXPECT_TRUE(proxy.stop());
}

TEST_F(ForwardProxyTest, ATunnelThatNeverSaysReadyIsRefusedAndNotCounted) {
  // Takes the WebSocket upgrade but does not send "ready". Unless the server ends the connection
  // sooner, the 502 comes only after the proxy's wait of 15 s.
  net::TunnelServer silent({.forward_to = 9, .protocol = "auth.t", .ready = false});
  const auto status =
      must(proxy.start({.tunnel = TunnelConfig{silent.url(), "t", "d"}, .port = net::kAnyPort}));
  net::RawClient client(*status.port);
  client.send("CONNECT chatgpt.com:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.read_to_end(), "HTTP/1.1 502 Bad Gateway\r\n\r\n");
  // The connection did reach the tunnel server, yet the proxy counts none: a tunnel counts only
  // after "ready" and the client's 200.
  EXPECT_EQ(silent.connections(), 1);
  EXPECT_EQ(proxy.tunnel_count(), 0);
  EXPECT_TRUE(proxy.stop());
}

// A connection that fails before its head has ended is dropped, not served from half a head.
TEST_F(ForwardProxyTest, AHeadCutOffByAResetIsDialledNowhere) {
  net::TunnelServer tunnel({.forward_to = 9, .protocol = "auth.t"});
  const std::uint16_t port = start_through(tunnel);
  namespace asio = boost::asio;
  asio::io_context context;
  asio::ip::tcp::socket client(context);
  client.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  // The request line is complete but the blank line is missing, so the proxy is still reading the
  // head when the reset arrives.
  asio::write(client, asio::buffer(std::string_view("CONNECT chatgpt.com:443 HTTP/1.1\r\n")));
  // Gives the proxy time to read these bytes, so that the reset meets a head already begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Lingering for zero seconds makes close() send a reset. A normal close would be an end of
  // stream, after which the proxy takes what it has as the head.
  client.set_option(asio::socket_base::linger(true, 0));
  client.close();  // A reset, not an end of stream.

  // A dial that must not happen needs time to show up; checking at once would pass too easily.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(tunnel.connections(), 0);
  EXPECT_EQ(proxy.tunnel_count(), 0);
  EXPECT_TRUE(proxy.stop());
}

// A client that trickles its head, or sends none, is cut off unanswered and dialled nowhere.
TEST_F(ForwardProxyTest, CutsOffAClientThatDoesNotFinishItsHead) {
  net::TunnelServer tunnel({.forward_to = 9, .protocol = "auth.t"});
  const std::uint16_t port = start_through(tunnel);
  net::RawClient silent(port);
  net::RawClient trickling(port);
  const auto started = std::chrono::steady_clock::now();
  // 41 bytes at 250 ms each take 10.25 s, longer than the 8 s allowed for a head. The limit covers
  // the whole head, so bytes that keep coming do not extend it.
  for (const char byte : std::string_view("CONNECT chatgpt.com:443 HTTP/1.1\r\nHost: x")) {
    if (!trickling.send(std::string(1, byte))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(trickling.read_to_end(), "");
  EXPECT_EQ(silent.read_to_end(), "");
  // Leaves room for the 10.25 s that the loop takes if no send fails early.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(14));
  EXPECT_EQ(tunnel.connections(), 0);
  EXPECT_TRUE(proxy.stop());
}

// A tunnel endpoint that cannot be reached, or that answers as no WebSocket server does, is
// refused too; only a request that got no answer is said on standard error.
TEST_F(ForwardProxyTest, ATunnelEndpointThatFailsIsRefusedAndOnlyAFailedRequestIsSaid) {
  // Expects another protocol than the "auth.t" that the token "t" gives.
  net::TunnelServer closing({.forward_to = 9, .protocol = "auth.another"});
  net::TunnelServer listing({.forward_to = 9, .protocol = "auth.t", .upgrade = "websocket, h2c"});
  net::ScriptedServer plain;
  plain.reply_by([](const net::RecordedRequest&) { return net::Reply{.body = "no upgrade"}; });
  net::ScriptedServer miscounted;
  miscounted.reply_by([](const net::RecordedRequest&) {
    return net::Reply{.status = 101,
                      .headers = {{"Upgrade", "websocket"},
                                  {"Connection", "Upgrade"},
                                  {"Sec-WebSocket-Accept", "not-the-key"}}};
  });
  const auto endpoint = [](std::uint16_t port) {
    return "ws://127.0.0.1:" + std::to_string(port) + "/remote-ws";
  };
  // The flag tells whether a line on standard error is expected: true where no answer came, false
  // where an answer did not fit. The client gets the same 502 in all five cases.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ws://127.0.0.1:1/remote-ws", true},  // Refused.
      {closing.url(), true},                 // Closed without an answer.
      {endpoint(plain.port()), false},       // 200.
      {endpoint(miscounted.port()), false},  // 101 with a wrong accept value.
      {listing.url(), false},                // 101 upgrading to more than a WebSocket.
  };
  for (const auto& [url, said] : cases) {
    // There is no stop between the rounds, so a start on the running service has to hand it the
    // new tunnel; otherwise each round would repeat the first one's result.
    const auto status =
        must(proxy.start({.tunnel = TunnelConfig{url, "t", "d"}, .port = net::kAnyPort}));
    // Begins after the start, so that only what this connection causes is captured.
    testing::internal::CaptureStderr();
    net::RawClient client(*status.port);
    client.send("CONNECT chatgpt.com:443 HTTP/1.1\r\n\r\n");
    // Also a point of order: the proxy logs a failure before it sends the 502, so once the reply
    // has been read the line is already written.
    EXPECT_EQ(client.read_to_end(), "HTTP/1.1 502 Bad Gateway\r\n\r\n") << url;
    // Reading the text also ends the capture, which must happen in each round before the next one
    // begins.
    EXPECT_EQ(testing::internal::GetCapturedStderr().contains(
                  "[network-proxy] websocket connect failed: "),
              said)
        << url;
  }
  EXPECT_EQ(proxy.tunnel_count(), 0);
  EXPECT_TRUE(proxy.stop());
}

TEST_F(ForwardProxyTest, EndsByItselfAfterItsLifetimeAndGivesTheSettingsBack) {
  ForwardProxy brief({.takeover = takeover,
                      .network = {},
                      .remote_ws_url = [](std::string_view base) { return std::string(base); },
                      .chatgpt_domain = "chatgpt.com",
                      .lifetime = std::chrono::milliseconds(200)});
  // No connection is made to this address here. A tunnel just has to be configured, or the
  // settings would not be taken over.
  const TunnelConfig tunnel{"ws://127.0.0.1:1/remote-ws", "t", "d"};
  ASSERT_TRUE(must(brief.start({.tunnel = tunnel, .port = net::kAnyPort})).system_proxy_applied);
  EXPECT_TRUE(auto_config_url());
  // Bounds the polling: if the settings are never given back, the checks below fail instead of the
  // test hanging.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The settings are given back first and the journal removed after them.
  while ((auto_config_url() || home.has(kJournal)) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(auto_config_url(), std::nullopt);
  EXPECT_FALSE(home.has(kJournal));
  // The service has already ended by itself, and a stop after that still reports success.
  EXPECT_TRUE(brief.stop());
}

TEST_F(ForwardProxyTest, WithoutATunnelItTakesNothingOver) {
  // The start succeeds even so and the service runs; only the system settings stay untouched, and
  // the reason in the status says why.
  const auto status = must(proxy.start({.port = net::kAnyPort}));
  EXPECT_FALSE(status.system_proxy_applied);
  EXPECT_EQ(status.system_proxy_reason, "not_configured");
  EXPECT_FALSE(status.tunnel_configured);
  EXPECT_FALSE(home.has(kJournal));
  EXPECT_TRUE(proxy.stop());
}

// A stop reports the settings as they are after its own last try, not a restore that failed; a
// restore that still fails is owed to the next stop, which does not call it done.
TEST_F(ForwardProxyTest, AStopTriesAFailedRestoreAgainAndReportsItsResult) {
  FlakySettings flaky(environment);
  SystemProxyTakeover flaky_takeover(environment, flaky, [] { return std::nullopt; });
  ForwardProxy flaky_proxy(
      {.takeover = flaky_takeover,
       .network = {},
       .remote_ws_url = [](std::string_view base) { return std::string(base); },
       .chatgpt_domain = "chatgpt.com"});
  const TunnelConfig tunnel{"ws://127.0.0.1:1/remote-ws", "t", "d"};

  ASSERT_TRUE(
      must(flaky_proxy.start({.tunnel = tunnel, .port = net::kAnyPort})).system_proxy_applied);
  // One failure is used up by the first try to restore; the stop's own second try then works, and
  // its result is the one reported.
  flaky.failing_announcements = 1;
  EXPECT_TRUE(flaky_proxy.stop());
  EXPECT_FALSE(home.has(kJournal));

  ASSERT_TRUE(
      must(flaky_proxy.start({.tunnel = tunnel, .port = net::kAnyPort})).system_proxy_applied);
  // More failures than the stops below use up, so each of their tries fails and the journal has to
  // stay.
  flaky.failing_announcements = 100;
  EXPECT_FALSE(flaky_proxy.stop());
  EXPECT_TRUE(home.has(kJournal));
  // Nothing is running any more, but the restore is still owed, so this stop tries again and must
  // not report success.
  EXPECT_FALSE(flaky_proxy.stop());
  EXPECT_TRUE(home.has(kJournal));
  flaky.failing_announcements = 0;
  EXPECT_TRUE(flaky_proxy.stop());
  EXPECT_FALSE(home.has(kJournal));
  EXPECT_TRUE(flaky_proxy.stop());

  // A restore still owed when a new fix begins is tried as the new takeover takes the lock.
  ASSERT_TRUE(
      must(flaky_proxy.start({.tunnel = tunnel, .port = net::kAnyPort})).system_proxy_applied);
  // Leaves a restore owed once more, this time to be settled by a start and not by a stop.
  flaky.failing_announcements = 100;
  EXPECT_FALSE(flaky_proxy.stop());
  flaky.failing_announcements = 0;
  ASSERT_TRUE(
      must(flaky_proxy.start({.tunnel = tunnel, .port = net::kAnyPort})).system_proxy_applied);
  EXPECT_TRUE(flaky_proxy.stop());
  EXPECT_FALSE(home.has(kJournal));
  // Also shows that the second start did not take the address left by the first for the user's own
  // setting; the stop would then have put it back.
  EXPECT_EQ(auto_config_url(), std::nullopt);
}

TEST(ForwardProxyConnection, TellsTargetsApart) {
  using Authority = std::pair<std::string, std::uint16_t>;
  EXPECT_EQ(split_connect_authority("chatgpt.com"), Authority("chatgpt.com", 443));
  EXPECT_EQ(split_connect_authority("chatgpt.com:+8443"), Authority("chatgpt.com", 8443));
  // 70000 does not fit into 16 bits, so it counts as no port and gives the default, as "http"
  // does.
  EXPECT_EQ(split_connect_authority("chatgpt.com:70000"), Authority("chatgpt.com", 443));
  EXPECT_EQ(split_connect_authority("chatgpt.com:http"), Authority("chatgpt.com", 443));
  EXPECT_EQ(split_connect_authority("[::1]:80"), Authority("[::1]", 80));

  EXPECT_TRUE(is_chatgpt_tunnel_host("CHATGPT.com.", "chatgpt.com"));
  EXPECT_TRUE(is_chatgpt_tunnel_host("ab.chatgpt.com", "chatgpt.com"));
  // Ends in "chatgpt.com" but has no dot before it, so it is another site.
  EXPECT_FALSE(is_chatgpt_tunnel_host("notchatgpt.com", "chatgpt.com"));

  EXPECT_TRUE(is_valid_connect_host("a-b.example."));
  EXPECT_TRUE(is_valid_connect_host("[::1]"));
  // Two dots in a row leave an empty label between them, whereas a single trailing dot, as above,
  // is allowed.
  EXPECT_FALSE(is_valid_connect_host("a..b"));
  EXPECT_FALSE(is_valid_connect_host("a&b=c.chatgpt.com"));
  EXPECT_FALSE(is_valid_connect_host(""));

  using Host = std::optional<Authority>;
  // The name of the header is matched in any case, and the spaces around its value are trimmed.
  EXPECT_EQ(forward_proxy_host_from_head("GET http://a/ HTTP/1.1\r\nhOsT:  a.example \r\n\r\n"),
            Host(Authority("a.example", 80)));
  EXPECT_EQ(forward_proxy_host_from_head("GET http://a/ HTTP/1.1\r\nHost: a:81\r\n\r\n"),
            Host(Authority("a", 81)));
  // The host in the request line is not used in its place: without a Host line there is nothing to
  // dial.
  EXPECT_EQ(forward_proxy_host_from_head("GET http://a/ HTTP/1.1\r\n\r\n"), std::nullopt);
}

}  // namespace
}  // namespace pelmora::proxy
