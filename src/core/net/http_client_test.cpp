#include "core/net/http_client.h"

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <fmt/core.h>

#include "core/base/text.h"
#include "core/net/blocking_http_client.h"
#include "core/net/curl/easy.h"
#include "core/net/testing/raw_server.h"
#include "core/net/testing/tls_front.h"
#include "support/expect.h"

namespace pelmora::net {
namespace {

using Kind = ClientError::Kind;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::size_t kLimit = 16 << 20;
constexpr auto kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

Url url(std::string_view text) {
  return must(Url::parse(text));
}

std::string answer(std::string_view body) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
}

template <class T>
std::optional<Kind> kind_of(const ClientResult<T>& result) {
  return result ? std::nullopt : std::optional(result.error().kind);
}

Task<std::string> read_request(RawPeer& peer) {
  const auto head = co_await peer.read_until();
  if (head.contains("chunked")) co_return head + co_await peer.read_until("0\r\n\r\n");
  const auto field = split_once(head, "Content-Length: ");
  co_return head + co_await peer.read(field ? std::stoul(std::string(field->second)) : 0);
}

/// Answers each request with its own bytes, except `/<status>?<location>`, which redirects.
Task<> mirror(RawPeer& peer) {
  while (true) {
    const auto request = co_await read_request(peer);
    const auto target = split(request, " ")[1];
    if (target.starts_with("/30")) {
      co_await peer.write(fmt::format("HTTP/1.1 {} X\r\nLocation: {}\r\nContent-Length: 0\r\n\r\n",
                                      target.substr(1, 3), target.substr(5)));
    } else {
      co_await peer.write(answer(request));
    }
  }
}

RawServer::Script writes_and_closes(std::string bytes) {
  return [=](RawPeer& peer) -> Task<> {
    co_await read_request(peer);
    co_await peer.write(bytes);
  };
}

RawServer::Script writes_and_stalls(std::string bytes) {
  return [=](RawPeer& peer) -> Task<> {
    co_await writes_and_closes(bytes)(peer);
    co_await peer.await_close();
  };
}

Task<> stays_silent(RawPeer& peer) {
  return peer.await_close();
}

/// Has to wait for each of its pieces.
class SlowPieces : public BodyStream {
 public:
  using Pieces = std::vector<Result<std::string_view>>;
  SlowPieces(Pieces pieces, std::optional<std::uint64_t> length)
      : pieces_(std::move(pieces)), length_(length) {}

  Task<Result<std::string_view>> next() override {
    co_await sleep_for(1ms);
    co_return given_ < pieces_.size() ? pieces_[given_++] : "";
  }
  std::optional<std::uint64_t> length() const override { return length_; }

 private:
  Pieces pieces_;
  std::optional<std::uint64_t> length_;
  std::size_t given_ = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  ClientResult<FetchedResponse> fetch(ClientRequest request) {
    return client_.fetch(std::move(request), kLimit);
  }
  std::string host_line() const { return "Host: " + mirror_.url().host_and_port() + "\r\n"; }

  TestCa ca_;
  RawServer mirror_{mirror};
  BlockingHttpClient client_{{.extra_ca_file = ca_.file()}};
};

TEST_F(HttpClientTest, SendsOnlyWhatItIsGivenOverOneConnection) {
  const auto base = mirror_.url().host_and_port();
  EXPECT_EQ(must(fetch({.url = url("http://me:secret@" + base + "/a%2Fb?#top")})).body,
            "GET /a%2Fb? HTTP/1.1\r\n" + host_line() + "\r\n");
  EXPECT_EQ(must(fetch({.method = "POST", .url = mirror_.url()})).body,
            "POST / HTTP/1.1\r\n" + host_line() + "Content-Length: 0\r\n\r\n");

  const auto large = std::make_shared<const std::string>(3 << 20, 'x');
  int times_sent = 0;
  const auto seen = must(fetch({
      .method = "PATCH",
      .url = mirror_.url(),
      .headers = {{"x-a", "1"}, {"Accept", ""}, {"X-A", "2"}, {"content-length", "7"}},
      .body = large,
      .on_body_sent = [&] { ++times_sent; },
  }));
  EXPECT_TRUE(seen.body == "PATCH / HTTP/1.1\r\n" + host_line() +
                               "x-a: 1\r\nAccept:\r\nX-A: 2\r\nContent-Length: 3145728\r\n\r\n" +
                               *large)
      << seen.body.substr(0, 200);
  EXPECT_EQ(times_sent, 1);
  EXPECT_EQ(mirror_.connections_opened(), 1);
}

TEST_F(HttpClientTest, SendsNothingOfAnInvalidRequest) {
  for (const ClientRequest& request : std::vector<ClientRequest>{
           {.url = mirror_.url(), .headers = {{"x", "a\r\nInjected: 1"}}},
           {.url = mirror_.url(), .headers = {{"x", std::string("a\0b", 3)}}},
           {.url = mirror_.url(), .headers = {{"x\ny", "a"}}},
           {.method = "GET / HTTP/1.1\r\n", .url = mirror_.url()},
           {.url = url("file:///etc/passwd")},
           {},
       }) {
    EXPECT_EQ(kind_of(fetch(request)), Kind::InvalidRequest);
  }
  EXPECT_EQ(mirror_.connections_opened(), 0);
}

TEST_F(HttpClientTest, GivesTheAnswerAsItCame) {
  const RawServer server(writes_and_closes(
      "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
      "HTTP/1.1 429 Slow: down\r\nSet-Cookie: a\r\nContent-Encoding: gzip\r\nset-cookie:b \r\n"
      "Transfer-Encoding: chunked\r\n\r\n3\r\nraw\r\n0\r\nTrailer: x\r\n\r\n"));
  const auto response = must(fetch({.url = server.url()}));
  EXPECT_EQ(response.status, 429);
  EXPECT_EQ(response.body, "raw");
  EXPECT_EQ(response.headers, (Headers{{"Set-Cookie", "a"},
                                       {"Content-Encoding", "gzip"},
                                       {"set-cookie", "b"},
                                       {"Transfer-Encoding", "chunked"}}));

  const RawServer headless(writes_and_stalls("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"));
  EXPECT_EQ(must(fetch({.method = "HEAD", .url = headless.url()})).content_length(), 9U);
}

TEST_F(HttpClientTest, StreamsARequestBody) {
  const auto post = [&](SlowPieces::Pieces pieces, std::optional<std::uint64_t> length = {}) {
    const auto body = std::make_shared<SlowPieces>(std::move(pieces), length);
    return fetch({.method = "POST", .url = mirror_.url(), .body = body});
  };
  EXPECT_THAT(must(post({"ab", "c"})).body,
              EndsWith("chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n"));
  EXPECT_THAT(must(post({"ab", "c"}, 3)).body, EndsWith("Length: 3\r\n\r\nabc"));
  EXPECT_EQ(kind_of(post({"ab"}, 3)), Kind::Body);
  EXPECT_THAT(post({"ab", fail("disk gone")}).error().chain(), EndsWith("← disk gone"));
}

TEST_F(HttpClientTest, SendsBodiesLargerThanItsRoomWholeOnAPooledConnection) {
  // A body goes out in pieces of libcurl's room. On a connection that has served, the piece after
  // the first is tried at once; where the socket does not take it all, the poller waits for room.
  const std::string body = [] {
    std::string text(12 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
    return text;
  }();
  std::atomic<int> requests = 0;
  const auto server_that = [&](Duration waits) {
    return [&, waits](RawPeer& peer) -> Task<> {
      while (true) {
        const auto head = co_await peer.read_until();
        ++requests;
        co_await sleep_for(waits);  // Meanwhile the client's socket fills.
        const auto length = std::stoul(std::string(split_once(head, "Content-Length: ")->second));
        const auto received = co_await peer.read(length);
        const bool whole = received == std::string_view(body).substr(0, length);
        co_await peer.write(answer(whole ? fmt::format("{} whole", length) : "damaged"));
      }
    };
  };
  const RawServer reads_at_once(server_that(0ms));
  const RawServer reads_late(server_that(300ms));
  const TlsFront encrypted(ca_.issue(), reads_late.port());
  for (const auto& [name, url] :
       {std::pair{"reads at once", reads_at_once.url()}, std::pair{"reads late", reads_late.url()},
        std::pair{"over TLS", encrypted.url()}}) {
    SCOPED_TRACE(name);
    for (const auto size : {std::size_t{200'000}, body.size(), std::size_t{90'000}}) {
      const auto sent = std::make_shared<const std::string>(body.substr(0, size));
      const auto result =
          fetch({.method = "POST", .url = url, .body = sent, .limits = {.total = 20s}});
      EXPECT_EQ(must(result).body, fmt::format("{} whole", size));
    }
  }
  EXPECT_EQ(requests, 9);
  EXPECT_EQ(reads_at_once.connections_opened(), 1);
  EXPECT_EQ(reads_late.connections_opened(), 2);  // One of them the TLS front's.
}

TEST_F(HttpClientTest, HoldsNoBytesBackOnAPooledConnection) {
  // On a connection that has served, a request and its body go out in whole segments, but their
  // last bytes leave as soon as the body has been handed over, and so does whatever follows on the
  // connection. The system would send bytes held any longer only after 200 ms: no single request
  // may take that long, directly or through a proxy.
  const RawServer proxy(mirror);
  BlockingHttpClient proxied(
      {.proxy_for = [&](const Url&) -> Result<std::optional<Url>> { return proxy.url(); }});
  const auto direct = [&](ClientRequest request) { return fetch(std::move(request)); };
  const auto through_proxy = [&](ClientRequest request) {
    return proxied.fetch(std::move(request), kLimit);
  };
  const std::pair<std::function<ClientResult<FetchedResponse>(ClientRequest)>, const RawServer*>
      ways[] = {{direct, &mirror_}, {through_proxy, &proxy}};
  for (const auto& [send, server] : ways) {
    must(send({.url = mirror_.url()}));
    const auto began = std::chrono::steady_clock::now();
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
      for (const std::size_t size : {1, 90'000, 0}) {
        SCOPED_TRACE(size);
        const auto body = std::make_shared<const std::string>(size, 'b');
        const auto sent = std::chrono::steady_clock::now();
        const auto seen = must(send({.method = size ? "POST" : "GET",
                                     .url = mirror_.url(),
                                     .body = size ? body : SharedBytes()}));
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 200ms);
        EXPECT_TRUE(seen.body.ends_with("\r\n\r\n" + *body));
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, kRounds * 150ms);
    EXPECT_EQ(server->connections_opened(), 1);
  }
}

TEST_F(HttpClientTest, TellsFailuresApart) {
  // Bound but not listening, so that no other test can take the port.
  boost::asio::io_context context;
  const boost::asio::ip::tcp::socket refusing(context,
                                              {boost::asio::ip::address_v4::loopback(), 0});
  const TlsFront untrusted(TestCa().issue(), mirror_.port());
  const TlsFront misnamed(ca_.issue({"other.example"}), mirror_.port());
  const TlsFront expired(ca_.issue({"127.0.0.1"}, -1h), mirror_.port());
  const RawServer silent(stays_silent);
  const RawServer closing(writes_and_closes(""));
  const RawServer garbled(writes_and_closes("SSH-2.0\r\n"));
  const RawServer half_head(writes_and_closes("HTTP/1.1 200 OK\r\nA: b\r\n"));
  const RawServer half_body(writes_and_closes(std::string(kChunkedHead) + "1\r\na\r\n"));
  // Once the request has come, so that the reset meets a connection that libcurl has made.
  const RawServer resetting([](RawPeer& peer) -> Task<> {
    co_await peer.read(1);
    peer.reset();
  });
  const auto silent_tls = url("https://" + silent.url().host_and_port());
  const auto refused = url(fmt::format("http://127.0.0.1:{}", refusing.local_endpoint().port()));
  using Beneath = platform::SocketFailure;

  struct Case {
    Url url;
    Kind kind;
    TimeLimits limits = {};
    Beneath beneath = Beneath::None;
  };
  for (const auto& [target, kind, limits, beneath] : std::vector<Case>{
           // No resolver can put a label of 64 letters into a query.
           {url("http://" + std::string(64, 'a') + ".invalid"), Kind::Dns},
           {refused, Kind::Tcp, {}, Beneath::Refused},
           {resetting.url(), Kind::NoResponse, {}, Beneath::Reset},
           {url("https://" + resetting.url().host_and_port()), Kind::Tls, {}, Beneath::Reset},
           {untrusted.url(), Kind::Tls},
           {misnamed.url(), Kind::Tls},
           {expired.url(), Kind::Tls},
           {silent_tls, Kind::ConnectTimeout, {.connect = 50ms}},
           {silent_tls, Kind::ConnectTimeout, {.total = 50ms}},
           {silent.url(), Kind::Timeout, {.read_idle = 50ms}},
           {closing.url(), Kind::NoResponse},
           {garbled.url(), Kind::NoResponse},
           {half_head.url(), Kind::NoResponse},
           {half_body.url(), Kind::Body},
       }) {
    const auto result = fetch({.url = target.with_query("key=secret"), .limits = limits});
    ASSERT_EQ(kind_of(result), kind) << target.text() << ' ' << failure_of(result);
    EXPECT_EQ(result.error().socket_failure, beneath) << target.text() << ' ' << failure_of(result);
    EXPECT_THAT(result.error().chain(), AllOf(HasSubstr(" ← "), Not(HasSubstr("secret"))));
  }
}

TEST(CurlEasyTest, BlamesNoFailureOnAnAddressTriedBeforeTheOneThatAnswered) {
  // The name's first address refuses (the servers listen on 127.0.0.1 alone); the second takes the
  // connection and closes it, without an answer or without a handshake. Neither failure is the site
  // being out of reach.
  const RawServer closing(writes_and_closes(""));
  // Takes the client's first handshake record whole, so that the close is a clean one.
  const RawServer no_handshake([](RawPeer& peer) -> Task<> {
    const std::string header = co_await peer.read(5);
    co_await peer.read((static_cast<std::uint8_t>(header[3]) << 8) |
                       static_cast<std::uint8_t>(header[4]));
  });
  for (const auto& [scheme, server, expected] :
       {std::tuple{"http", &closing, CURLE_GOT_NOTHING},
        std::tuple{"https", &no_handshake, CURLE_SSL_CONNECT_ERROR}}) {
    SCOPED_TRACE(scheme);
    CurlEasy easy;
    const std::string address = fmt::format("{}://both.test:{}/", scheme, server->port());
    const std::string both = fmt::format("both.test:{}:127.0.0.2,127.0.0.1", server->port());
    curl_slist* resolve = curl_slist_append(nullptr, both.c_str());
    easy.set(CURLOPT_URL, address.c_str());
    easy.set(CURLOPT_RESOLVE, resolve);
    const CURLcode code = curl_easy_perform(easy.get());
    curl_slist_free_all(resolve);
    ASSERT_EQ(code, expected) << curl_easy_strerror(code);
    long number = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &number);
    // The refusal of the first address is what libcurl still holds.
    ASSERT_EQ(platform::socket_failure_of(number), platform::SocketFailure::Refused);
    EXPECT_EQ(easy.socket_failure_of(code), platform::SocketFailure::None)
        << curl_easy_strerror(code);
  }
}

TEST_F(HttpClientTest, LimitsTheWholeExchangeAndTheBodySize) {
  const RawServer dripping([](RawPeer& peer) -> Task<> {
    co_await peer.write(kChunkedHead);
    for (;; co_await sleep_for(5ms)) co_await peer.write("1\r\na\r\n");
  });
  EXPECT_TRUE(fetch({.url = dripping.url(), .limits = {.total = 200ms}}).error().is_timeout());
  EXPECT_EQ(kind_of(client_.fetch({.url = dripping.url()}, 3)), Kind::TooLarge);

  const RawServer exact(writes_and_closes(answer("abc")));
  EXPECT_EQ(must(client_.fetch({.url = exact.url()}, 3)).body, "abc");
}

TEST_F(HttpClientTest, NeverSendsARequestTwice) {
  std::atomic<int> requests = 0;
  const RawServer drops_second([&](RawPeer& peer) -> Task<> {
    while (co_await read_request(peer), ++requests != 2) co_await peer.write(answer(""));
  });
  must(fetch({.url = drops_second.url()}));
  EXPECT_EQ(kind_of(fetch({.method = "POST", .url = drops_second.url()})), Kind::NoResponse);
  EXPECT_EQ(requests, 2);
}

TEST_F(HttpClientTest, PassesOverPooledConnectionsThatTheServerClosed) {
  std::atomic<int> may_close = 0;
  std::atomic<int> served = 0;
  const RawServer server([&](RawPeer& peer) -> Task<> {
    const int turn = ++served;
    co_await writes_and_closes(answer("hello"))(peer);
    while (may_close < turn) co_await sleep_for(1ms);
  });
  const TlsFront front(ca_.issue(), server.port());
  for (int round = 1; round <= 3; ++round) {
    EXPECT_EQ(must(fetch({.method = "POST", .url = server.url(), .body = "a"})).body, "hello");
    EXPECT_EQ(must(fetch({.method = "POST", .url = front.url(), .body = "a"})).body, "hello");
    may_close = 2 * round;
    ASSERT_TRUE(eventually([&] {
      return server.connections_closed() == 2 * round && front.connections_closed() == round;
    }));
  }
}

TEST_F(HttpClientTest, PassesOverPooledConnectionsThatSpeakWhileIdle) {
  // Some servers answer no request when they close an idle connection. That answer must not be
  // taken for the next request's.
  std::atomic<int> spoken = 0;
  const RawServer server([&](RawPeer& peer) -> Task<> {
    co_await writes_and_closes(answer("hello"))(peer);
    co_await sleep_for(20ms);
    co_await peer.write("HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n\r\n");
    ++spoken;
    co_await peer.await_close();
  });
  const TlsFront front(ca_.issue(), server.port());
  int round = 0;
  for (const auto& target : {server.url(), front.url()}) {
    for (int turn = 0; turn < 2; ++turn) {
      EXPECT_EQ(must(fetch({.method = "POST", .url = target, .body = "a"})).body, "hello");
      ASSERT_TRUE(eventually([&] { return spoken == round + 1; }));
      ++round;
      std::this_thread::sleep_for(50ms);  // For the bytes to reach the client.
    }
  }
  EXPECT_EQ(server.connections_opened(), 4);
}

TEST_F(HttpClientTest, WatchesASocketThatTakesTheNumberOfAClosedOne) {
  // Each answer ends its connection, so the next request's socket is likely to get the same
  // number: it must be watched afresh, not taken for the one that the poller had.
  const RawServer closing(
      writes_and_closes("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"));
  const RawServer hanging_up(writes_and_closes(answer("up")));
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_EQ(must(fetch({.url = closing.url(), .limits = {.total = 5s}})).body, "ok");
    EXPECT_EQ(must(fetch({.url = hanging_up.url(), .limits = {.total = 5s}})).body, "up");
    ASSERT_TRUE(eventually([&] { return hanging_up.connections_closed() == turn + 1; }));
  }
  EXPECT_EQ(closing.connections_opened(), 3);
  EXPECT_EQ(hanging_up.connections_opened(), 3);
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyByARule) {
  const RawServer other(mirror);
  const auto post = [&](std::string target, RedirectRule rule = follow_redirects) {
    return fetch({.method = "POST",
                  .url = mirror_.url(target),
                  .headers = {{"Authorization", "key"}, {"Content-Type", "a/b"}},
                  .body = "data",
                  .redirects = std::move(rule)});
  };
  EXPECT_EQ(must(post("/302?/next", nullptr)).status, 302);
  EXPECT_EQ(must(post("/302?/next")).body,
            "GET /next HTTP/1.1\r\n" + host_line() + "Authorization: key\r\n\r\n");

  const auto elsewhere = must(post("/307?" + other.url("/next").text()));
  EXPECT_EQ(elsewhere.url, other.url("/next"));
  EXPECT_THAT(elsewhere.body,
              AllOf(StartsWith("POST /next"), EndsWith("data"), Not(HasSubstr("Authorization"))));

  EXPECT_EQ(kind_of(post("/302?file:///etc/passwd")), Kind::Redirect);
  EXPECT_THAT(post("/307?#again").error().chain(), EndsWith("too many redirects"));
  const auto refused = post("/307?/308?/end", [](auto requested, const Url& target) -> Result<> {
    if (requested.size() < 2) return {};
    return fail(requested.back().path() + " to " + target.path());
  });
  EXPECT_THAT(refused.error().causes, ::testing::ElementsAre("/308 to /end"));
}

TEST_F(HttpClientTest, StartsEveryRequestAfreshOnAHandleThatServedAnother) {
  // One at a time, each request takes the handle that the one before it gave back.
  const RawServer proxy(mirror);
  const RawServer silent(stays_silent);
  const RawServer headless(writes_and_stalls("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"));
  const RawServer closing(writes_and_closes(""));
  const RawServer resetting([](RawPeer& peer) -> Task<> {
    co_await peer.read(1);
    peer.reset();
  });
  const RawServer streaming(writes_and_stalls(std::string(kChunkedHead) + "4\r\nspam\r\n"));
  // Serves every request on its connection, as a server that says nothing of closing it must: one
  // that closed after its answer could close just as the next request on the kept connection went
  // out, which no client can tell beforehand and which this client does not send again.
  const RawServer slow([](RawPeer& peer) -> Task<> {
    for (;;) {
      const auto request = co_await read_request(peer);
      co_await sleep_for(150ms);
      co_await peer.write(answer(request));
    }
  });
  const auto through_proxy = url("http://through.proxy.test/");
  const auto through_signed_in_proxy = url("http://through.signed-in.proxy.test/");
  BlockingHttpClient client({.proxy_for = [&](const Url& target) -> Result<std::optional<Url>> {
    if (target == through_signed_in_proxy) {
      return url("http://user:secret@" + proxy.url().host_and_port());
    }
    if (target != through_proxy) return std::nullopt;
    return proxy.url();
  }});

  struct Case {
    std::string_view name;
    std::function<void()> before;
  };
  const std::vector<Case> cases{
      {"a failed upload with headers and a time limit",
       [&] {
         EXPECT_TRUE(client
                         .fetch({.method = "POST",
                                 .url = silent.url(),
                                 .headers = {{"Authorization", "Bearer secret"}},
                                 .body = "data",
                                 .limits = {.connect = 1s, .total = 50ms}},
                                kLimit)
                         .error()
                         .is_timeout());
       }},
      {"an upload with headers and a time limit for connecting",
       [&] {
         EXPECT_THAT(
             must(client.fetch({.method = "PUT",
                                .url = mirror_.url("/upload"),
                                .headers = {{"Authorization", "Bearer secret"}},
                                .body = "data",
                                .limits = {.connect = 1s}},
                               kLimit))
                 .body,
             AllOf(StartsWith("PUT /upload"), HasSubstr("Bearer secret"), EndsWith("data")));
       }},
      {"a name lookup that failed",
       [&] {
         const auto nowhere = url("http://" + std::string(64, 'a') + ".invalid");
         EXPECT_EQ(kind_of(client.fetch({.url = nowhere}, kLimit)), Kind::Dns);
       }},
      {"a connection that the server reset",
       [&] {
         EXPECT_EQ(client.fetch({.url = resetting.url()}, kLimit).error().socket_failure,
                   platform::SocketFailure::Reset);
       }},
      {"a request without a body",
       [&] {
         EXPECT_EQ(must(client.fetch({.method = "HEAD", .url = headless.url()}, kLimit)).status,
                   200);
       }},
      {"a redirected upload",
       [&] {
         EXPECT_THAT(must(client.fetch({.method = "POST",
                                        .url = mirror_.url("/307?/next"),
                                        .body = "data",
                                        .redirects = follow_redirects},
                                       kLimit))
                         .body,
                     AllOf(StartsWith("POST /next"), EndsWith("data")));
       }},
      {"a request through a proxy",
       [&] {
         EXPECT_THAT(must(client.fetch({.url = through_proxy}, kLimit)).body,
                     StartsWith("GET http://through.proxy.test/ HTTP/1.1\r\n"));
       }},
      {"a request through a proxy that takes credentials",
       [&] {
         EXPECT_THAT(must(client.fetch({.url = through_signed_in_proxy}, kLimit)).body,
                     HasSubstr("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"));
       }},
      {"an answer dropped while it streamed",
       [&] {
         auto response = must(client.send({.url = streaming.url()}));
         EXPECT_EQ(must(response.read()), "spam");
       }},
  };
  for (const auto& [name, before] : cases) {
    SCOPED_TRACE(name);
    before();
    EXPECT_EQ(must(client.fetch({.url = mirror_.url("/after")}, kLimit)).body,
              "GET /after HTTP/1.1\r\n" + host_line() + "\r\n");
    EXPECT_THAT(must(client.fetch({.url = through_proxy}, kLimit)).body,
                AllOf(StartsWith("GET http://through.proxy.test/ HTTP/1.1\r\n"),
                      Not(HasSubstr("Authorization"))));
    EXPECT_EQ(must(client.fetch({.url = slow.url("/late")}, kLimit)).status, 200);
    const auto closed = client.fetch({.url = closing.url()}, kLimit);
    EXPECT_EQ(kind_of(closed), Kind::NoResponse);
    EXPECT_EQ(closed.error().socket_failure, platform::SocketFailure::None);
  }
}

TEST_F(HttpClientTest, HandsOverChunksAsTheyArriveAndAbortsWhenDropped) {
  const RawServer server(writes_and_stalls(std::string(kChunkedHead) + "1\r\na\r\n1\r\nb\r\n"));
  {
    auto response = must(client_.send({.url = server.url()}));
    EXPECT_EQ(must(response.read()), "ab");
    EXPECT_EQ(server.connections_closed(), 0);
  }
  EXPECT_TRUE(eventually([&] { return server.connections_closed() == 1; }));
}

TEST_F(HttpClientTest, StopsAtEveryStage) {
  const RawServer before_head(stays_silent);
  const RawServer in_body(writes_and_stalls(kChunkedHead));
  for (const auto* server : {&before_head, &in_body}) {
    std::stop_source stop;
    const auto call = [&] {
      return client_.fetch({.url = server->url()}, kLimit, stop.get_token());
    };
    auto result = std::async(std::launch::async, call);
    EXPECT_TRUE(eventually([&] { return server->connections_opened() == 1; }));
    stop.request_stop();
    EXPECT_EQ(kind_of(result.get()), Kind::Cancelled);
    EXPECT_TRUE(eventually([&] { return server->connections_closed() == 1; }));
    EXPECT_EQ(kind_of(call()), Kind::Cancelled);
    EXPECT_EQ(server->connections_opened(), 1);
  }
}

TEST_F(HttpClientTest, RunsManyRequestsAtOnce) {
  constexpr int kCount = 120;
  std::atomic<int> waiting = 0;
  const RawServer answers_when_all_wait([&](RawPeer& peer) -> Task<> {
    const auto request = co_await read_request(peer);
    for (++waiting; waiting < kCount;) co_await sleep_for(5ms);
    co_await peer.write(answer(split(request, " ")[1]));
  });
  std::vector<ClientRequest> requests;
  for (int i = 0; i < kCount; ++i) {
    requests.push_back({.url = answers_when_all_wait.url(fmt::format("/{}", i))});
  }
  const auto results = client_.fetch_all(requests, kLimit);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(must(results[i]).body, fmt::format("/{}", i));
}

TEST(HttpClient, PeeksWithoutConsuming) {
  const std::string large(300'000, 'x');
  const RawServer whole(writes_and_closes(answer(large)));
  const RawServer stalled(writes_and_stalls(std::string(kChunkedHead) + "1\r\na\r\n"));
  EventLoop loop("test");
  HttpClient client(loop);
  loop.run([&]() -> Task<> {
    auto response = must(co_await client.send({.url = whole.url()}));
    EXPECT_FALSE(co_await response.peek_all(1000, 60s));
    EXPECT_TRUE(co_await response.peek_all(large.size(), 60s) == large);
    EXPECT_TRUE(must(co_await response.read_all(kLimit)) == large);

    response = must(co_await client.send({.url = stalled.url()}));
    EXPECT_FALSE(co_await response.peek_all(kLimit, 20ms));
    EXPECT_EQ(must(co_await response.read()), "a");
  }());
  loop.stop();
}

TEST(HttpClient, AbortsWhatIsUnderWayWhenItsLoopEnds) {
  const RawServer server(stays_silent);
  {
    EventLoop loop("test");
    HttpClient client(loop);
    const auto waits = [&]() -> Task<> { co_await client.send({.url = server.url()}); };
    loop.spawn(waits());
    EXPECT_TRUE(eventually([&] { return server.connections_opened() == 1; }));
    loop.stop();
  }
  EXPECT_TRUE(eventually([&] { return server.connections_closed() == 1; }));
}

}  // namespace
}  // namespace pelmora::net
