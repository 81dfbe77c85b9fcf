// The server against real clients: the curl program, and our own client in a relay.

#include <atomic>

#include <fmt/format.h>

#include "core/net/http_client.h"
#include "core/net/http_server.h"
#include "core/net/testing/raw_client.h"
#include "core/net/testing/scripted_server.h"
#include "core/platform/process.h"
#include "support/expect.h"

namespace pelmora::net {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr std::size_t kMiB = 1024 * 1024;

// These are the exit codes that curl documents for a refused connection, a body that ends short,
// and a connection that ends before any reply.
constexpr int kCurlCannotConnect = 7;
constexpr int kCurlPartialBody = 18;
constexpr int kCurlEmptyReply = 52;

// curl heeds `--disable` only as its first argument, where it skips the user's config file.
// `--noproxy *` is needed because the environment, with any proxy settings, is passed on.
platform::ProcessOutput curl(std::vector<std::string> arguments, std::string_view input = {}) {
  arguments.insert(arguments.begin(), {"--disable", "--silent", "--noproxy", "*"});
  return must(platform::run({"curl", std::move(arguments), platform::Environment::current()},
                            {.input = input, .deadline = platform::Deadline::after(60s)}));
}

TEST(CurlAsClient, UploadsInBothFramingsAndKeepsItsConnection) {
  ScriptedServer server;
  server.reply_by([](const RecordedRequest&) { return Reply{.body = "ok"}; });
  // Each step appends the current length in decimal ("0", "1", up to "9", then "10", "12"), so a
  // lost, repeated or swapped piece changes the body.
  std::string body;
  while (body.size() < 3 * kMiB) body += std::to_string(body.size());

  // A body this large makes curl ask for "100 Continue" first, and `-v` writes the heads it
  // receives to its error output.
  const auto twice = curl({"-v", "--data-binary", "@-", server.url("/a"), server.url("/b")}, body);
  EXPECT_EQ(twice.output, "okok");
  EXPECT_THAT(twice.errors, HasSubstr("HTTP/1.1 100 Continue"));
  // The same client port on both requests means that curl reused one connection.
  EXPECT_EQ(server.request(0).peer_port, server.request(1).peer_port);

  // curl cannot know the length of its standard input here, so it has to send chunks.
  EXPECT_EQ(curl({"--upload-file", "-", server.url("/c")}, body).output, "ok");
  EXPECT_EQ(server.request(2).headers.get("transfer-encoding"), "chunked");
  for (const RecordedRequest& request : server.requests()) EXPECT_TRUE(request.body == body);
}

TEST(CurlAsClient, TellsEachEndApart) {
  ScriptedServer server;
  // The replies are used up in order, one by each call of `outcome`: a full end, a cut after one
  // byte, and a cut before any head.
  server.reply_live().send("a").send("b").finish();
  server.reply_live().send("a").cut();
  server.reply_live().cut();
  const auto outcome = [&] {
    const auto result = curl({server.url()});
    return std::pair(result.exit_code, result.output);
  };
  EXPECT_EQ(outcome(), std::pair(0, std::string("ab")));
  EXPECT_EQ(outcome(), std::pair(kCurlPartialBody, std::string("a")));
  EXPECT_EQ(outcome().first, kCurlEmptyReply);
  server.stop();
  EXPECT_EQ(outcome().first, kCurlCannotConnect);
}

class Zeros final : public BodyStream {
 public:
  Zeros(std::size_t size, std::atomic<std::size_t>& produced) : size_(size), produced_(produced) {}

  Task<Result<std::string_view>> next() override {
    // The shared counter is also this stream's position. The end needs an exact match, so the size
    // must be a multiple of the 256 KiB piece: 256 MiB is 1024 pieces.
    if (produced_ == size_) co_return std::string_view();
    produced_ += piece_.size();
    co_return piece_;
  }

 private:
  const std::string piece_ = std::string(kMiB / 4, '\0');
  std::size_t size_;
  std::atomic<std::size_t>& produced_;
};

class Relayed final : public BodyStream {
 public:
  explicit Relayed(ClientResponse response) : response_(std::move(response)) {}

  Task<Result<std::string_view>> next() override {
    co_return prefixed("upstream: ", co_await response_.read());
  }

 private:
  // Owned here, so the upstream response goes away as soon as the server drops this stream.
  ClientResponse response_;
};

std::uint16_t start(HttpServer& server, HttpServer::Handler handler) {
  Listener listener = must(Listener::bind(kLoopback, kAnyPort));
  // Read the port before the listener is moved into the server.
  const std::uint16_t port = listener.port();
  server.start(std::move(listener), std::move(handler));
  return port;
}

/// Passes every request's answer on from `upstream`.
class Relay {
 public:
  explicit Relay(std::string_view upstream) : upstream_(Url::parse(upstream).value()) {}
  // Members are destroyed in reverse order, so `client_` goes before `server_`. Stopping first
  // ensures that no handler still uses the client.
  ~Relay() { server_.stop(); }

  std::uint16_t port() const { return port_; }

 private:
  Task<ServerResponse> serve(ServerRequest) {
    auto response = co_await client_.send({.url = upstream_});
    // Only a failure before the upstream's head can become a 502. A later one comes through
    // `Relayed::next` and cuts the connection.
    if (!response) co_return ServerResponse{.status = 502};
    co_return ServerResponse{.body = std::make_unique<Relayed>(std::move(*response))};
  }

  const Url upstream_;
  HttpServer server_{{.name = "relay"}};
  HttpClient client_{server_.loop(0)};
  // Must stay the last member: its initializer starts the server, whose handler uses `upstream_`
  // and `client_` at once.
  const std::uint16_t port_ = start(server_, std::bind_front(&Relay::serve, this));
};

TEST(Relay, PassesALargeBodyToASlowReaderWithLittleUnderWay) {
  constexpr std::size_t kSize = 256 * kMiB;
  constexpr std::size_t kMoreThanSocketsHold = 96 * kMiB;
  std::atomic<std::size_t> produced = 0;
  HttpServer source({.name = "source"});
  const auto source_port = start(source, [&](ServerRequest) -> Task<ServerResponse> {
    co_return ServerResponse{.body = std::make_unique<Zeros>(kSize, produced)};
  });
  const Relay relay(fmt::format("http://{}:{}/", kLoopback, source_port));

  RawClient reader(relay.port());
  // HTTP/1.0 gets the body without chunk framing, so the bytes read below can be counted as they
  // are.
  reader.send("GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  reader.read_head();
  // Nothing reads the body during this second, so a relay that buffered without bound would let
  // the source run past 96 of its 256 MiB.
  EXPECT_FALSE(eventually([&] { return produced > kMoreThanSocketsHold; }, 1s));
  std::size_t received = 0;
  while (const std::size_t size = reader.read(kMiB).size()) {
    received += size;
    // A piece is counted as produced before it is sent, so this difference cannot wrap below zero.
    ASSERT_LT(produced - received, kMoreThanSocketsHold);
  }
  EXPECT_EQ(received, kSize);
}

TEST(Relay, LeavesTheUpstreamWhenItsOwnClientLeaves) {
  ScriptedServer upstream;
  const Relay relay(upstream.url());
  // The first pass leaves while the relay waits for the upstream's head, the second while it waits
  // for more of the body.
  for (const bool in_mid_body : {false, true}) {
    LiveReply reply = upstream.reply_live();
    RawClient client(relay.port());
    client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    upstream.request(in_mid_body ? 1 : 0);
    if (in_mid_body) {
      reply.send("first");
      client.read_until("first");
    }
    client.close();
    EXPECT_TRUE(reply.wait_until_abandoned());
  }
}

}  // namespace
}  // namespace pelmora::net
