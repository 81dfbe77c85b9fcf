/*
 * Sends raw bytes to a running server over loopback sockets and compares what comes back, mostly
 * byte for byte. The main fixture's handler chooses its behaviour by path, and its atomic counters
 * let the test thread watch handlers and streams that run on the server's threads. Where a test
 * must decide when each piece of a reply goes out, it uses a scripted server instead. A second
 * fixture shortens the time limits and leaves the Host check on. The last tests drive the request
 * parser and the body reader without a socket.
 */
#include "core/net/http_server.h"

#include <atomic>
#include <future>
#include <ranges>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/scope_exit.h"
#include "core/net/http_wire.h"
#include "core/net/testing/raw_client.h"
#include "core/net/testing/scripted_server.h"
#include "support/expect.h"

namespace pelmora::net {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::StartsWith;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kBodyLimit = 10;
constexpr std::string_view kChunkedHead = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n";

// Each header passed in must bring its own line end; the last "\r\n" here closes the head. No Host
// is added, so a server that checks it needs one in `headers`.
std::string get(std::string_view path, std::string_view headers = "") {
  return fmt::format("GET {} HTTP/1.1\r\n{}\r\n", path, headers);
}

std::string post_head(std::string_view path, std::size_t length, std::string_view headers = "") {
  return fmt::format("POST {} HTTP/1.1\r\nContent-Length: {}\r\n{}\r\n", path, length, headers);
}

std::string ok(std::string_view body) {
  return fmt::format("HTTP/1.1 200 OK\r\ncontent-length: {}\r\n\r\n{}", body.size(), body);
}

/// Reads as much as `expected` is long, so that a difference shows instead of a wait.
#define EXPECT_RECEIVES(client, expected) \
  EXPECT_EQ((client).read(std::string_view(expected).size()), expected)

/// Gives one piece over and over, whatever length it claims.
class Repeating final : public BodyStream {
 public:
  Repeating(std::string piece, std::size_t count, std::optional<std::uint64_t> length,
            std::atomic<std::size_t>& pulled)
      : piece_(std::move(piece)), count_(count), length_(length), pulled_(pulled) {}

  Task<Result<std::string_view>> next() override {
    // The end is told once. Asked again, the count has wrapped round and pieces come once more, so
    // a reader must stop at the empty piece.
    if (count_-- == 0) co_return std::string_view();
    // Counts pieces, not bytes. For "/endless" a piece is 1 MiB, so there the count is also the
    // number of MiB.
    ++pulled_;
    co_return piece_;
  }
  std::optional<std::uint64_t> length() const override { return length_; }

 private:
  std::string piece_;
  std::size_t count_;
  std::optional<std::uint64_t> length_;
  std::atomic<std::size_t>& pulled_;
};

/// Gives its pieces without a wait, and tells that it has ended with its last piece or only when
/// asked for the next.
class Ready final : public BodyStream {
 public:
  Ready(std::vector<std::string> pieces, bool end_with_last)
      : pieces_(std::move(pieces)), end_with_last_(end_with_last) {}

  Task<Result<std::string_view>> next() override {
    // The first call past the last piece gives the empty piece that means the end. One call more
    // gives "late", which would show up in the response of a server that asks too often.
    if (given_ == pieces_.size())
      co_return std::string_view(std::exchange(ended_, true) ? "late" : "");
    co_return pieces_[given_++];
  }
  bool ready() const override { return true; }
  // With `end_with_last_` this is true once the last piece is out, and from the start if there are
  // no pieces. Without it, the empty piece must have been fetched first.
  bool ended() const override { return given_ == pieces_.size() && (end_with_last_ || ended_); }

 private:
  std::vector<std::string> pieces_;
  const bool end_with_last_;
  std::size_t given_ = 0;
  bool ended_ = false;
};

class HttpServerTest : public ::testing::Test {
 protected:
  // `any_host` lets the tests leave out the Host header, and two workers let connections land on
  // different loops.
  explicit HttpServerTest(ServerOptions options = {.name = "test", .workers = 2, .any_host = true})
      : server_(std::move(options)) {
    Listener listener = must(Listener::bind(kLoopback, kAnyPort));
    port_ = listener.port();
    server_.start(std::move(listener), std::bind_front(&HttpServerTest::serve, this));
  }

  Task<ServerResponse> serve(ServerRequest request) {
    ++active_;
    // Runs on every way out, including the exception that unwinds a cancelled handler, so
    // `active_` falling to 0 shows that the coroutine is really gone. It counts handlers only: a
    // stream such as "/endless" is sent after its handler has returned.
    const ScopeExit leave([this] { --active_; });
    const std::string& path = request.path;
    if (path == "/read") co_return co_await read_limited(*request.body);
    if (path == "/whole")
      co_return ServerResponse{.body = must(co_await read_all(*request.body, kMiB))};
    if (path == "/echo") co_return ServerResponse{.body = std::move(request.body)};
    if (path == "/refuse") co_return ServerResponse{.status = 401};
    if (path == "/nothing") co_return ServerResponse{.status = 204, .body = "dropped"};
    if (path == "/endless") co_return repeating(std::string(kMiB, 'x'), SIZE_MAX, std::nullopt);
    // The stream always holds the four bytes "abab"; the query is the length it claims to have.
    if (path == "/claims") co_return repeating("ab", 2, std::stoi(*request.query));
    if (path.starts_with("/ready/")) co_return ready(path, *request.query);
    // The line break inside the value makes this header invalid.
    if (path == "/split") co_return ServerResponse{.headers = {{"a", "1\r\nset-cookie: x"}}};
    if (path == "/throw") throw std::runtime_error("a fault in the handler");
    // Leaves any request body unread and waits far longer than a test runs, so in practice only
    // cancellation ends it.
    if (path == "/stall") co_await sleep_for(1h);
    // Any other path is its own body, which shows in the output which request an answer belongs
    // to.
    co_return ServerResponse{.body = path};
  }

  Task<ServerResponse> read_limited(BodyStream& stream) {
    const auto body = co_await read_all(stream, kBodyLimit);
    if (body) co_return ServerResponse{.body = *body};
    if (body.error().kind == BodyError::Kind::TooLarge) co_return ServerResponse{.status = 413};
    // The count below comes after this wait on purpose: it grows only if a failed read leaves the
    // handler able to wait again, and not if the handler is cancelled.
    co_await sleep_for(1ms);  // A handler that was told may still clean up.
    ++broken_bodies_;
    co_return ServerResponse{.status = 400};
  }

  ServerResponse repeating(std::string piece, std::size_t count,
                           std::optional<std::uint64_t> length) {
    return {.body = std::make_unique<Repeating>(std::move(piece), count, length, pulled_)};
  }

  /// "/ready/<pieces, split at each ','>?<end with last>".
  static ServerResponse ready(std::string_view path, std::string_view end_with_last) {
    std::vector<std::string> pieces;
    // `substr(7)` drops "/ready/", so "/ready/a,bc" gives "a" and "bc". Empty parts are left out,
    // since an empty piece would mean the end of the stream.
    for (const auto piece : std::views::split(path.substr(7), ',')) {
      if (!piece.empty()) pieces.emplace_back(piece.begin(), piece.end());
    }
    return {.body = std::make_unique<Ready>(std::move(pieces), end_with_last == "1")};
  }

  RawClient sending(std::string_view bytes) const {
    RawClient client(port_);
    EXPECT_TRUE(client.send(bytes));
    return client;
  }

  std::uint16_t port_ = 0;
  std::atomic<int> active_ = 0;
  std::atomic<int> broken_bodies_ = 0;
  std::atomic<std::size_t> pulled_ = 0;
  // Declared last so that it is destroyed first, while the counters that its handlers touch still
  // exist.
  HttpServer server_;
};

TEST(HttpServer, KeepsTargetAndHeadersAsSentAndOwnsOnlyTheFraming) {
  ScriptedServer server;
  // The stated length of 9 must give way to the real 2, while both cookie headers keep their order
  // and spelling. 299 has no standard reason phrase, so the status line ends after the space.
  server.reply({.status = 299,
                .headers = {{"Set-Cookie", "a"}, {"Content-Length", "9"}, {"set-cookie", "b"}},
                .body = "hi"});
  RawClient client(server.port());
  // The target is split at its first "?" only, so the query keeps the second one.
  client.send("PURGE /a/../%2e?x=%20+&? HTTP/1.1\r\nX-A: 1\r\nB:\r\nx-a: \xe4\r\n\r\n");
  EXPECT_RECEIVES(client,
                  "HTTP/1.1 299 \r\nSet-Cookie: a\r\nset-cookie: b\r\ncontent-length: 2\r\n\r\nhi");
  // "/b?" has an empty query, while the absolute target has none and is reduced to its path.
  client.send(get("/b?") + get("http://host:1/c"));

  const RecordedRequest first = server.request(0);
  EXPECT_EQ(first.method, "PURGE");
  EXPECT_EQ(first.path, "/a/../%2e");
  EXPECT_EQ(first.query, "x=%20+&?");
  EXPECT_EQ(first.headers, (Headers{{"X-A", "1"}, {"B", ""}, {"x-a", "\xe4"}}));
  EXPECT_EQ(server.request(1).query, "");
  EXPECT_EQ(server.request(2).query, std::nullopt);
  EXPECT_EQ(server.request(2).path, "/c");
}

TEST_F(HttpServerTest, ServesPipelinedRequestsHoweverTheyAreCut) {
  // Six requests in one run of bytes. The chunks of 2 and 3 bytes join to "abcde", without the
  // extension and the trailer. HEAD of "/four" states the length 5 of a body that is not sent. The
  // last request closes the connection, which is what lets `read_to_end` return.
  const std::string requests = post_head("/read", kBodyLimit) + "0123456789" +
                               "POST /read HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "2;ext=1\r\nab\r\n3\r\ncde\r\n0\r\nTrailer: x\r\n\r\n" +
                               "HEAD /four HTTP/1.1\r\n\r\n" + "HEAD /endless HTTP/1.1\r\n\r\n" +
                               get("/nothing") + get("/last", "Connection: close\r\n");
  const std::string responses = ok("0123456789") + ok("abcde") +
                                "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n" +
                                std::string(kChunkedHead) + "HTTP/1.1 204 No Content\r\n\r\n" +
                                "HTTP/1.1 200 OK\r\ncontent-length: 5\r\nconnection: close\r\n\r\n"
                                "/last";
  EXPECT_EQ(sending(requests).read_to_end(), responses);

  RawClient bytewise(port_);
  // One send for each byte lets the input be cut anywhere, also inside a chunk's size line or
  // between "\r" and "\n".
  for (const char& byte : requests) bytewise.send({&byte, 1});
  EXPECT_EQ(bytewise.read_to_end(), responses);
  // The HEAD request for "/endless" got its head without a single piece being pulled.
  EXPECT_EQ(pulled_, 0);
}

// A body of known length is read straight into its buffer, in reads of many pieces of the socket,
// and none of them may take the start of the next request.
TEST_F(HttpServerTest, ReadsABodyOfKnownLengthWholeAndNoFurther) {
  // Every eight bytes spell their own offset ("0000000,", then "0000008,"), so a read that lands
  // in the wrong place changes the body.
  std::string body;
  while (body.size() < 300'000) body += fmt::format("{:07},", body.size());
  for (const std::size_t head_alone : {0, 1}) {
    RawClient client(port_);
    client.send(post_head("/whole", body.size()));
    // Gives the server time to take the head by itself, so that in this pass the body starts in a
    // later read. In the other pass the two may arrive together.
    if (head_alone) std::this_thread::sleep_for(20ms);
    client.send(body + post_head("/whole", 3) + "abc" + get("/last", "Connection: close\r\n"));
    EXPECT_EQ(client.read_to_end(), ok(body) + ok("abc") +
                                        "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n"
                                        "connection: close\r\n\r\n/last");
  }
}

TEST_F(HttpServerTest, RefusesWhatItCannotReadAndCloses) {
  const std::string chunked = "POST /read HTTP/1.1\r\nTransfer-Encoding: chunked\r\n";
  // The header lines alone are already longer than a head may be.
  std::string many_headers;
  while (many_headers.size() <= kMaxHeadSize) many_headers += "a: b\r\n";
  // Bodies of conflicting or unknown framing get 400. The chunks of 6 and 5 bytes make 11, one
  // more than `kBodyLimit`, and so does the stated length in the case after it: both get 413, once
  // from counting and once from the head.
  const std::pair<std::string, int> cases[] = {
      {"\x16\x03\x01", 400},
      {get("relative"), 400},
      {get("/v1/..#"), 400},
      {get("/", "Bad Name: x\r\n"), 400},
      {post_head("/read", 1, "Content-Length: 2\r\n"), 400},
      {chunked + "Content-Length: 2\r\n\r\n", 400},
      {get("/", "Transfer-Encoding: gzip\r\n"), 400},
      {chunked + "\r\nzz\r\n", 400},
      {chunked + "\r\n1;" + std::string(2 * kMaxHeadSize, 'e'), 400},
      {chunked + "\r\n6\r\n123456\r\n5\r\n12345\r\n", 413},
      {post_head("/read", kBodyLimit + 1), 413},
      {get("/", many_headers), 431},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request.substr(0, 100));
    // This returns only when the server has closed the connection, so it checks the closing as
    // well as the text.
    const std::string response = sending(request).read_to_end();
    EXPECT_THAT(response, StartsWith(fmt::format("HTTP/1.1 {} ", status)));
    EXPECT_THAT(response, EndsWith("connection: close\r\n\r\n"));
  }
}

TEST_F(HttpServerTest, AsksForABodyOnlyWhenTheHandlerWantsIt) {
  constexpr std::string_view kExpect = "Expect: 100-continue\r\n";
  // "/read" reads the body inside the handler, "/echo" only through the response's stream. In
  // both, the interim answer must come before the final head.
  for (const std::string_view path : {"/read", "/echo"}) {
    RawClient wanted = sending(post_head(path, 2, kExpect));
    EXPECT_EQ(wanted.read_head(), "HTTP/1.1 100 Continue\r\n\r\n");
    wanted.send("ab");
    EXPECT_RECEIVES(wanted, ok("ab"));
  }
  // The body is never read, so the 401 is the first thing the client gets, and the connection ends
  // after it.
  EXPECT_THAT(sending(post_head("/refuse", 2, kExpect)).read_to_end(), StartsWith("HTTP/1.1 401"));
}

TEST_F(HttpServerTest, AnEarlyRefusalReachesAClientThatIsStillSending) {
  // Far more than the sockets hold, so the answer is ready while most of the body is still unsent.
  // `sending` also expects the whole send to succeed, so the server has to go on taking bytes.
  const std::string body(32 * kMiB, 'x');
  RawClient client = sending(post_head("/refuse", body.size()) + body);
  EXPECT_THAT(client.read_to_end(), StartsWith("HTTP/1.1 401"));
  // Closing a socket with unread input can cause a reset, and a reset can destroy an answer that
  // the client has not read yet.
  EXPECT_FALSE(client.was_reset());

  // A short unread body is skipped instead, and the connection stays usable for the next request.
  RawClient small = sending(post_head("/refuse", 2) + "ab" + get("/kept"));
  EXPECT_THAT(small.read_head(), StartsWith("HTTP/1.1 401"));
  EXPECT_RECEIVES(small, ok("/kept"));
}

TEST_F(HttpServerTest, StreamsBothWaysAtOnce) {
  RawClient client = sending("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The head has to arrive before any of the body exists; a server that waited for the first piece
  // would hang here.
  EXPECT_RECEIVES(client, kChunkedHead);
  for (const std::string_view chunk : {"1\r\na\r\n", "1\r\nb\r\n", "0\r\n\r\n"}) {
    client.send(chunk);
    EXPECT_RECEIVES(client, chunk);
  }
  client.send(get("/kept"));
  EXPECT_RECEIVES(client, ok("/kept"));
}

TEST_F(HttpServerTest, AClientThatDoesNotReadHoldsTheStreamBack) {
  RawClient client = sending(get("/endless"));
  ASSERT_TRUE(eventually([&] { return pulled_ > 0; }));
  // Each of these takes both loops through several turns, in which the stream could run ahead.
  for (int i = 0; i < 200; ++i) EXPECT_RECEIVES(sending(get("/other")), ok("/other"));
  // In pieces of 1 MiB, so 32 MiB.
  constexpr std::size_t kMoreThanSocketsHold = 32;
  EXPECT_LT(pulled_, kMoreThanSocketsHold);

  // The head and the chunk framing take a few hundred of these bytes, so the read ends inside the
  // 32nd piece, which must therefore have been pulled.
  client.read(kMoreThanSocketsHold * kMiB);
  EXPECT_GE(pulled_, kMoreThanSocketsHold);
  client.close();
  // True means that nothing had to be cut off: the endless stream had already ended, or soon did,
  // because its client left.
  EXPECT_TRUE(server_.stop(60s));
}

TEST_F(HttpServerTest, AHandlerThatDoesNotReadHoldsTheClientBack) {
  RawClient client = sending(post_head("/stall", 1024 * kMiB));
  std::atomic<std::size_t> sent = 0;
  const std::jthread sender([&] {
    const std::string piece(kMiB, 'x');
    while (client.send(piece)) ++sent;
  });
  // Over 32 MiB sent within the second would mean that the server takes in a body nobody reads.
  EXPECT_FALSE(eventually([&] { return sent > 32; }, 1s));
  // Must come before the end of the scope: it breaks the connection, so the blocked `send` fails
  // and the join in the thread's destructor can return.
  server_.stop();
}

TEST_F(HttpServerTest, CancelsAHandlerWhoseClientLeaves) {
  // The client's end must be noticed with nothing left to read, with 30,000 of 40,000 body bytes
  // unread before it, and with a whole further request before it.
  for (const std::string& request :
       {get("/stall"), post_head("/stall", 40'000) + std::string(30'000, 'x'),
        get("/stall") + get("/pipelined")}) {
    RawClient client = sending(request);
    // Closing earlier could end the connection before the handler has started, and then nothing
    // would be cancelled.
    ASSERT_TRUE(eventually([&] { return active_ == 1; }));
    client.close();
    ASSERT_TRUE(eventually([&] { return active_ == 0; }));
  }
  // A later request of a kept connection, sent once the one before is answered, is read and
  // watched as the first was.
  for (const std::string& later :
       {get("/stall"), post_head("/stall", 40'000) + std::string(30'000, 'x')}) {
    RawClient client = sending(get("/first"));
    EXPECT_RECEIVES(client, ok("/first"));
    ASSERT_TRUE(client.send(later));
    ASSERT_TRUE(eventually([&] { return active_ == 1; }));
    client.close();
    ASSERT_TRUE(eventually([&] { return active_ == 0; }));
  }
}

TEST_F(HttpServerTest, AReadTellsTheHandlerThatItsClientLeft) {
  sending(post_head("/read", 5) + "ab").close();
  EXPECT_TRUE(eventually([&] { return broken_bodies_ == 1; }));
}

TEST(HttpServer, SendsEachPieceAtOnceAndDropsAStalledStreamWhoseClientLeaves) {
  ScriptedServer server;
  LiveReply reply = server.reply_live();
  RawClient client(server.port());
  client.send(get("/"));
  reply.head(200);
  // The head goes out on its own, before the stream has a piece.
  EXPECT_RECEIVES(client, kChunkedHead);
  reply.send("data: 1234\n\n");
  // The piece is 12 bytes long, hence the size "c" in hexadecimal.
  EXPECT_RECEIVES(client, "c\r\ndata: 1234\n\n\r\n");
  // The stream has nothing to send at this point, so no failing write can reveal that the client
  // left; the server has to be watching the connection.
  client.close();
  EXPECT_TRUE(reply.wait_until_abandoned());
}

TEST(HttpServer, ABrokenStreamNeverLooksComplete) {
  ScriptedServer server;
  const auto fetch = [&](std::string_view request) {
    RawClient client(server.port());
    client.send(request);
    return client;
  };
  server.reply_live().send("ab").cut();
  // The closing chunk "0\r\n\r\n" is missing, which tells the client that the body is not whole.
  EXPECT_EQ(fetch(get("/")).read_to_end(), std::string(kChunkedHead) + "2\r\nab\r\n");

  for (const bool broken : {false, true}) {
    LiveReply reply = server.reply_live().send("ab");
    // Without chunks or a length, the end of the connection is the end of the body. Only a reset
    // can tell a broken stream from a finished one, as the last check of the loop demands.
    RawClient old = fetch("GET / HTTP/1.0\r\n\r\n");
    EXPECT_RECEIVES(old, "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\nab");
    broken ? reply.cut() : reply.finish();
    EXPECT_EQ(old.read_to_end(), "");
    EXPECT_EQ(old.was_reset(), broken);
  }
}

TEST_F(HttpServerTest, FramesAStreamAlikeWhetherItsEndComesWithItsLastPieceOrAlone) {
  // The second part of each pair is the exact framing expected. The last piece has 14 letters, so
  // its size is "e", and a size of 0 may appear only at the end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "0\r\n\r\n"},
      {"one", "3\r\none\r\n0\r\n\r\n"},
      {"a,bc,defghijklmnopq", "1\r\na\r\n2\r\nbc\r\ne\r\ndefghijklmnopq\r\n0\r\n\r\n"},
  };
  const auto without_commas = [](std::string text) {
    std::erase(text, ',');
    return text;
  };
  for (const auto& [pieces, chunks] : cases) {
    for (const char* end_with_last : {"0", "1"}) {
      const std::string path = "/ready/" + pieces + "?" + end_with_last;
      // The connection is kept, so nothing may follow the body's end.
      RawClient client = sending(get(path) + get("/kept"));
      EXPECT_RECEIVES(client, std::string(kChunkedHead) + chunks + ok("/kept")) << path;
      // HTTP/1.0 has no chunks: the body ends with the connection.
      EXPECT_EQ(sending("GET " + path + " HTTP/1.0\r\n\r\n").read_to_end(),
                "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n" + without_commas(pieces))
          << path;
    }
  }
}

TEST_F(HttpServerTest, HoldsAStreamToItsStatedLength) {
  // The claim of 4 is true and the connection is kept. With 5, all four bytes go out and the
  // connection ends one short. With 3, the second piece would reach 4, so none of it is sent, not
  // even the byte that would fit.
  EXPECT_RECEIVES(sending(get("/claims?4") + get("/kept")), ok("abab") + ok("/kept"));
  EXPECT_THAT(sending(get("/claims?5")).read_to_end(), EndsWith("length: 5\r\n\r\nabab"));
  EXPECT_THAT(sending(get("/claims?3")).read_to_end(), EndsWith("length: 3\r\n\r\nab"));
}

TEST_F(HttpServerTest, AFaultyHandlerHarmsOnlyItsOwnRequest) {
  // The exception ends the connection without any response.
  EXPECT_EQ(sending(get("/throw")).read_to_end(), "");
  // An invalid header costs only its own response: the next request on the same connection is
  // answered.
  EXPECT_RECEIVES(sending(get("/split") + get("/next")),
                  "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 0\r\n\r\n" + ok("/next"));
}

TEST_F(HttpServerTest, ADrainClosesIdleConnectionsAndLetsRequestsFinish) {
  RawClient idle = sending(get("/first"));
  EXPECT_RECEIVES(idle, ok("/first"));
  ASSERT_TRUE(eventually([&] { return active_ == 0; }));
  RawClient other_idle = sending(get("/second"));  // On the other loop.
  EXPECT_RECEIVES(other_idle, ok("/second"));
  // One of two body bytes is sent, which leaves the handler waiting in its read when the drain
  // begins.
  RawClient busy = sending(post_head("/read", 2) + "a");
  ASSERT_TRUE(eventually([&] { return active_ == 1; }));

  // `stop` blocks until the drain is over, so it needs its own thread while the test finishes the
  // busy request.
  auto drained = std::async(std::launch::async, [&] { return server_.stop(60s); });
  // Both idle connections must end while the busy one is still open, as its last byte is sent only
  // afterwards.
  EXPECT_EQ(idle.read_to_end() + other_idle.read_to_end(), "");
  busy.send("b");
  // The client did not ask for the close; the draining server adds the header itself.
  EXPECT_THAT(busy.read_to_end(), EndsWith("connection: close\r\n\r\nab"));
  EXPECT_TRUE(drained.get());
}

TEST_F(HttpServerTest, TheDeadlineCancelsWhatIsLeft) {
  RawClient stalled = sending(get("/stall"));
  RawClient streaming = sending(get("/endless"));
  // `active_` counts the stalled handler and `pulled_` shows the running stream, so both kinds of
  // work are under way.
  ASSERT_TRUE(eventually([&] { return active_ == 1 && pulled_ > 0; }));
  EXPECT_FALSE(server_.stop(10ms));
  // Checked without polling: the handlers must have unwound by the time `stop` returns.
  EXPECT_EQ(active_, 0);
  EXPECT_EQ(stalled.read_to_end(), "");
}

constexpr auto kLimit = 500ms;
/// Well within the limit, however busy the machine.
constexpr auto kPause = 100ms;

class HttpServerLimitsTest : public HttpServerTest {
 protected:
  // `any_host` is not set here, so requests must carry a Host that the server accepts. An idle
  // connection may last 1.5 s, a head or a pause in a body 0.5 s.
  HttpServerLimitsTest()
      : HttpServerTest({.name = "limits",
                        .head_time_limit = kLimit,
                        .idle_time_limit = 3 * kLimit,
                        .body_pause_limit = kLimit}) {}

  /// Sends the pieces `kPause` apart, and then reads what comes back.
  std::string trickle(RawClient& client, std::vector<std::string> pieces) {
    for (const std::string& piece : pieces) {
      // The server may cut the connection midway; what it sent before that is still read below.
      if (!client.send(piece)) break;
      std::this_thread::sleep_for(kPause);
    }
    return client.read_to_end();
  }
};

TEST_F(HttpServerLimitsTest, CutsOffAClientThatTakesTooLongAndServesOneThatPauses) {
  const std::string head = "POST /read HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  {
    // A byte of the head at a time: each pause is short, but the head takes too long.
    RawClient client(port_);
    const auto started = std::chrono::steady_clock::now();
    // Sending all 30 bytes would take 3 s. The limit for a head cuts it off long before, hence the
    // bound of 2.5 s below.
    EXPECT_EQ(trickle(client, std::vector<std::string>(30, "x")), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5 * kLimit);
  }
  {
    // A chunk that would take for ever: the body pauses longer than it may.
    RawClient client = sending(head + "Transfer-Encoding: chunked\r\n\r\n1000000000000000\r\nab");
    EXPECT_EQ(client.read_to_end(), "");
  }
  {
    RawClient client(port_);
    // Six pauses add up to 600 ms, more than the limit of 500 ms, yet this succeeds: the head is
    // complete in time, and in the body each pause counts by itself.
    EXPECT_EQ(trickle(client, {head, "Content-Length: 4\r\n\r\n", "a", "b", "c", "d"}), ok("abcd"));
  }
  {
    // Kept for its next request longer than a head may take, but not for ever.
    RawClient client = sending(get("/first", "Host: localhost\r\n"));
    EXPECT_RECEIVES(client, ok("/first"));
    // 600 ms lies between the 500 ms for a head and the 1.5 s for an idle connection.
    std::this_thread::sleep_for(kLimit + kPause);
    client.send(get("/second", "Host: localhost\r\n"));
    EXPECT_RECEIVES(client, ok("/second"));
    const auto idle = std::chrono::steady_clock::now();
    EXPECT_EQ(client.read_to_end(), "");
    // The clock starts only after the answer has been read, so the bound is 1 s and not the full
    // 1.5 s.
    EXPECT_GE(std::chrono::steady_clock::now() - idle, 2 * kLimit);
  }
  {
    // One that waits for its next request sees the client's end at once, not at the idle limit;
    // and a next head that comes in pieces has only the time for a head.
    RawClient ending = sending(get("/first", "Host: localhost\r\n"));
    RawClient trickling = sending(get("/first", "Host: localhost\r\n"));
    EXPECT_RECEIVES(ending, ok("/first"));
    EXPECT_RECEIVES(trickling, ok("/first"));
    std::this_thread::sleep_for(kPause);
    const auto waited = std::chrono::steady_clock::now();
    ending.finish_sending();
    EXPECT_EQ(ending.read_to_end(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - waited, kLimit);
    // Sent in full, the 20 bytes would take 2 s. Ending within 1 s of `waited` shows that the
    // limit for a head cut it off, since the idle limit is 1.5 s.
    EXPECT_EQ(trickle(trickling, std::vector<std::string>(20, "x")), "");
    EXPECT_LT(std::chrono::steady_clock::now() - waited, 2 * kLimit);
  }
}

TEST_F(HttpServerLimitsTest, AnswersOnlyRequestsThatNameThisMachine) {
  for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{
           {"Host: 127.0.0.1:8080\r\n", 200},
           {"Host: 127.9.9.9\r\n", 200},
           {"host: LocalHost:1\r\n", 200},
           {"Host: [::1]:5\r\n", 200},
           {"Host: 127.0.0.1:\r\n", 200},
           {"Host: rebound.example\r\n", 421},
           {"Host: rebound.example:8080\r\n", 421},
           {"Host: 127.0.0.1.rebound.example\r\n", 421},
           {"Host: localhost.rebound.example\r\n", 421},
           {"Host: 0.0.0.0\r\n", 421},
           {"Host: [::ffff:127.0.0.1]\r\n", 421},
           {"Host: localhost:x\r\n", 421},
           {"Host: \r\n", 421},
           {"", 421},
           {"Host: localhost\r\nHost: rebound.example\r\n", 400},
           {"Host: localhost\r\nHost: localhost\r\n", 400},
       }) {
    SCOPED_TRACE(host);
    const std::string headers = host + "Connection: close\r\n";
    // The check must give the same answer with and without a body.
    for (const std::string& request :
         {get("/healthz", headers), post_head("/read", 1, headers) + "a"}) {
      EXPECT_THAT(sending(request).read_to_end(), StartsWith(fmt::format("HTTP/1.1 {} ", status)));
    }
  }
  // An absolute target names the site in place of the Host header.
  for (const auto& [target, status] : std::vector<std::pair<std::string, int>>{
           {"http://127.0.0.1:1/healthz", 200},
           {"http://localhost", 200},
           {"http://rebound.example/healthz", 421},
           {"http://rebound.example?x=1", 421},
           {"http://user@localhost/healthz", 421},
       }) {
    SCOPED_TRACE(target);
    // Every request also has an acceptable Host header, so a 421 here can come only from the
    // target.
    EXPECT_THAT(sending(get(target, "Host: localhost\r\nConnection: close\r\n")).read_to_end(),
                StartsWith(fmt::format("HTTP/1.1 {} ", status)));
  }
}

TEST(RequestParser, ReadsChunkedBodiesByteByByte) {
  // A size of "00" ends the body too, and the trailer after it is not part of it. In the last case
  // the data itself looks like framing: a chunk holding "0", then one holding "\r\n".
  const std::pair<std::string, std::string> cases[] = {
      {"0\r\n\r\n", ""},
      {"00\r\na: b\r\n\r\n", ""},
      {"01\r\n0\r\n2;x\r\n\r\n\r\n0\r\n\r\n", "0\r\n"},
  };
  for (const auto& [chunks, expected] : cases) {
    RequestParser parser;
    std::string arrived;
    std::string body;
    for (const char byte : "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks) {
      arrived += byte;
      // One call may take only part of what has arrived, so it is repeated until it consumes
      // nothing, which means that it needs more bytes. The caller has to remove what was consumed.
      while (!parser.done()) {
        const auto step = must(parser.parse(arrived));
        if (step.consumed == 0) break;
        body += step.body;
        arrived.erase(0, step.consumed);
      }
    }
    EXPECT_TRUE(parser.done()) << chunks;
    EXPECT_EQ(body, expected);
  }
}

TEST(RequestParser, KeepsTheValuesOfTheFieldsItIsToldOfAsTheyCame) {
  // One spelling covers both "authorization" and "AUTHORIZATION" below, as the names are compared
  // without regard to case.
  const std::vector<std::string> untrimmed = {"Authorization"};
  const std::string head =
      "GET / HTTP/1.1\r\nauthorization: \tBearer x \t\r\nX-Other: y \t\r\n"
      "AUTHORIZATION: a\r\n b \r\n\r\n";
  const auto fed = [&](std::size_t piece) {
    RequestParser parser(untrimmed);
    std::string arrived;
    for (std::size_t at = 0; at < head.size() && !parser.has_head(); at += piece) {
      arrived += head.substr(at, piece);
      // While the head is incomplete its bytes stay in `arrived`, and the next piece is added to
      // them.
      arrived.erase(0, must(parser.parse(arrived)).consumed);
    }
    // A head that never completes gives empty headers, which fail the comparison.
    return parser.has_head() ? parser.head().headers : Headers();
  };
  for (const std::size_t piece : {head.size(), std::size_t{1}}) {
    // The white space before a value parts it from the name; the rest is the value's own.
    EXPECT_EQ(fed(piece), (Headers{{"authorization", "Bearer x \t"},
                                   {"X-Other", "y"},
                                   {"AUTHORIZATION", "a\r\n b "}}))
        << piece;
  }
}

TEST(ReadAll, PutsABodyOfKnownLengthIntoOneAllocation) {
  std::atomic<std::size_t> pulled = 0;
  // The stream states its true length of 5 MiB, which lets the reader reserve the space before the
  // first piece.
  Repeating body(std::string(kMiB, 'x'), 5, 5 * kMiB, pulled);
  const std::string bytes = must(EventLoop("test").run(read_all(body, 256 * kMiB)));
  EXPECT_EQ(bytes.size(), 5 * kMiB);
  // The capacity must follow the stated length plus the padding, neither the limit of 256 MiB nor
  // the steps of a string that grows as it is filled.
  EXPECT_EQ(bytes.capacity(), 5 * kMiB + kBodyPadding);
}

}  // namespace
}  // namespace pelmora::net
