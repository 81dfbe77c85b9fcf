/*
 * Tests the session's routes and the server's life cycle. Most tests call `serve_lan_request`
 * directly on an event loop, with a clock that moves only when told to and bodies that break off,
 * pause or repeat on demand. The fixture's state is changed by the test and by the handlers alike,
 * so a test sets it up first, sends requests, then reads the status, the inbox and the
 * notifications. The tests that need a listener, raw bytes or the controller thread build a real
 * `LanServer` on a loopback port.
 */
#include "features/transfer/lan_server.h"

#include <filesystem>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gmock/gmock.h>

#include "core/base/testing/manual_clock.h"
#include "core/crypto/digest.h"
#include "core/json/json.h"
#include "core/net/event_loop.h"
#include "core/net/testing/raw_client.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::transfer {
namespace {

namespace fs = std::filesystem;
using net::ServerRequest;

constexpr std::string_view kToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Written out again rather than shared with the server, so a change of the text there fails these
// tests.
constexpr std::string_view kRefusal = "聊天迁移连接无效或已经过期。";

// A response with its body already read to the end, whether it came as text or as a stream.
struct Reply {
  int status = 0;
  net::Headers headers;
  std::string body;
};

/// A body that the test hands out in the pieces it chose, then fails if asked to.
class Pieces final : public net::BodyStream {
 public:
  // With `broken`, the error comes in place of the end, after all pieces. An empty string among
  // the pieces would end the body early.
  Pieces(std::vector<std::string> pieces, bool broken)
      : pieces_(std::move(pieces)), broken_(broken) {}
  Task<Result<std::string_view>> next() override {
    if (next_ < pieces_.size()) co_return std::string_view(pieces_[next_++]);
    if (broken_) co_return fail("the phone went away");
    co_return std::string_view();
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  bool broken_;
};

/// `count` times the same piece, then `tail`: a large body in little memory.
class Repeated final : public net::BodyStream {
 public:
  // 512 times a piece and the tail "!" give 514 calls: the pieces, the tail, then the empty end.
  // With an empty tail, the first call after the pieces is already the end.
  Repeated(std::string piece, std::size_t count, std::string tail)
      : piece_(std::move(piece)), count_(count), tail_(std::move(tail)) {}
  Task<Result<std::string_view>> next() override {
    if (count_ > 0) {
      --count_;
      co_return std::string_view(piece_);
    }
    // The returned view needs an owner that lives on, hence `last_`. The exchange leaves `tail_`
    // empty, so the next call ends the body.
    last_ = std::exchange(tail_, {});
    co_return std::string_view(last_);
  }

 private:
  std::string piece_;
  std::size_t count_;
  std::string tail_;
  std::string last_;
};

/// One piece, then a pause before the end.
class Slow final : public net::BodyStream {
 public:
  // The pause delays the end of the body, and so decides which of two uploads finishes first.
  Slow(std::string piece, Duration pause) : piece_(std::move(piece)), pause_(pause) {}
  Task<Result<std::string_view>> next() override {
    if (!sent_) {
      sent_ = true;
      co_return std::string_view(piece_);
    }
    co_await net::sleep_for(pause_);
    co_return std::string_view();
  }

 private:
  std::string piece_;
  Duration pause_;
  bool sent_ = false;
};

/// One piece, then the connection goes: the server cancels the handler, whose next wait throws.
class Gone final : public net::BodyStream {
 public:
  // Throws where `Pieces` returns an error, so the handler's own error branch is skipped and only
  // destructors clean up.
  Task<Result<std::string_view>> next() override {
    if (sent_) throw std::runtime_error("cancelled");
    sent_ = true;
    co_return std::string_view("part of a package");
  }

 private:
  bool sent_ = false;
};

// Holds one session, by default a send session without packages; `add_package` and `make_receive`
// shape it before the first request.
class LanServerTest : public ::testing::Test {
 protected:
  LanServerTest() {
    state_->session_id = "s1";
    state_->token = kToken;
    // The clock stands still until it is advanced, so the expiry lies exactly one lifetime ahead.
    state_->expires_at = epoch_ms_or_zero(clock_.now()) + kSessionLifetimeMs;
  }

  // Writes the file and lists it with its true size and digest. The estimated size is an arbitrary
  // number that the manifest merely repeats.
  void add_package(std::string id, std::string bytes) {
    const Path path = dir_.write(id + ".pelmora-chatpack", bytes);
    state_->packages.push_back({.id = id,
                                .sha256 = crypto::sha256_hex(bytes),
                                .download_path = std::string(kPackageRoute) + id,
                                .bytes = bytes.size(),
                                .estimated_stored_bytes = 8192,
                                .path = path});
  }

  void make_receive() {
    state_->receive.emplace();
    state_->receive->inbox = dir_ / "inbox";
    // The server only creates files in the inbox, so the directory must be there first.
    fs::create_directories(state_->receive->inbox);
    state_->receive->notify = [this](const ReceivedUpload& upload) { notified_.push_back(upload); };
  }

  // Without `authorization` the right header is sent. An empty string is a value too: it sends an
  // empty header.
  Reply request(std::string method, std::string path, std::vector<std::string> body = {},
                std::optional<std::string> authorization = {}, bool broken = false) {
    return request_with(std::move(method), std::move(path),
                        std::make_unique<Pieces>(std::move(body), broken), authorization);
  }

  Reply request_with(std::string method, std::string path, std::unique_ptr<net::BodyStream> body,
                     std::optional<std::string> authorization = {}) {
    ServerRequest request{.method = std::move(method), .path = std::move(path)};
    request.headers.add("authorization", authorization.value_or("Bearer " + std::string(kToken)));
    request.body = std::move(body);
    // Blocks until the handler is done; an exception from the handler reaches the test.
    return loop_.run(respond(std::move(request)));
  }

  // Does not block, so two of these can run side by side on the one loop.
  Task<Reply> respond(ServerRequest request) {
    net::ServerResponse response =
        co_await serve_lan_request(state_, clock_, files_, std::move(request));
    Reply reply{.status = response.status, .headers = response.headers};
    if (auto* text = std::get_if<std::string>(&response.body)) {
      reply.body = *text;
    } else if (auto* stream = std::get_if<std::unique_ptr<net::BodyStream>>(&response.body)) {
      for (;;) {
        const auto piece = co_await (*stream)->next();
        // A read error ends the loop like the normal end, and would show up as a body that is too
        // short.
        if (!piece || piece->empty()) break;
        // Holds every download in these tests to the server's piece size.
        EXPECT_LE(piece->size(), 4096u);
        reply.body += *piece;
      }
    }
    co_return reply;
  }

  // Lists private ".upload-" files as well, so a leftover of a refused upload is noticed. Sorted
  // because a directory is read in no fixed order.
  std::vector<std::string> inbox_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "inbox")) {
      names.push_back(to_utf8(entry.path().filename()));
    }
    std::ranges::sort(names);
    return names;
  }

  TempDir dir_;
  ManualClock clock_;
  WorkerPool files_{2};
  net::EventLoop loop_{"lan-test"};
  std::shared_ptr<LanTransferState> state_ = std::make_shared<LanTransferState>();
  std::vector<ReceivedUpload> notified_;
};

TEST_F(LanServerTest, RefusesRequestsWithoutTheExactTokenOrAfterTheExpiry) {
  add_package("p01-a", "sealed");
  // In turn: a scheme in lower case, a space after the token, no scheme, bytes outside ASCII, and
  // an empty value.
  for (const std::string& header :
       {std::string("bearer ") + std::string(kToken), "Bearer " + std::string(kToken) + " ",
        std::string(kToken), "Bearer " + std::string(kToken) + "\xC3\xA9", std::string()}) {
    const Reply reply = request("GET", "/v1/chat-transfer/manifest", {}, header);
    EXPECT_EQ(reply.status, 401) << header;
    EXPECT_EQ(reply.body, kRefusal);
    EXPECT_EQ(reply.headers.get("content-type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(request("GET", "/v1/chat-transfer/manifest").status, 200);
  clock_.advance(Duration(kSessionLifetimeMs));  // Now equals the expiry.
  EXPECT_EQ(request("GET", "/v1/chat-transfer/manifest").status, 410);
  // Confirmations skip the status check but not the expiry.
  EXPECT_EQ(request("POST", "/v1/chat-transfer/complete/p01-a").status, 410);
}

// Goes through a real socket because the white space has to survive the parsing of the header,
// which the direct calls of the fixture leave out.
TEST(LanServer, RefusesTheTokenWithWhiteSpaceAfterItAsItCameOnTheWire) {
  SystemClock clock;
  auto state = std::make_shared<LanTransferState>();
  state->token = kToken;
  state->expires_at = epoch_ms_or_zero(clock.now()) + kSessionLifetimeMs;
  auto listener = must(net::Listener::bind(net::kLoopback, net::kAnyPort));
  const std::uint16_t port = listener.port();
  LanServer server(state, std::move(listener), clock);

  for (const auto& [after, status] : {std::pair<std::string, std::string>{" ", "401"},
                                      {"\t", "401"},
                                      {" \t ", "401"},
                                      {"", "200"}}) {
    net::RawClient client(port);
    // The two spaces before "Bearer" are no fault: the case with nothing after the token has them
    // too and gets 200.
    client.send(
        "GET /v1/chat-transfer/manifest HTTP/1.1\r\nhost: 10.0.0.5\r\n"
        "authorization:  Bearer " +
        std::string(kToken) + after + "\r\nconnection: close\r\n\r\n");
    // Reading to the end works because the request asks the server to close the connection.
    const std::string reply = client.read_to_end();
    EXPECT_THAT(reply, testing::StartsWith("HTTP/1.1 " + status)) << testing::PrintToString(after);
    if (status == "401") {
      EXPECT_THAT(reply, testing::EndsWith("\r\n\r\n" + std::string(kRefusal)));
      EXPECT_THAT(reply, testing::HasSubstr("content-type: text/plain; charset=utf-8\r\n"));
    }
  }
}

// Tells a known path with the wrong method (405) from a path that is no route (404, with no text).
TEST_F(LanServerTest, RoutesOnlyItsFourPaths) {
  add_package("p01-a", "sealed");
  EXPECT_EQ(request("GET", "/v1/chat-transfer/upload/x").status, 405);
  EXPECT_EQ(request("GET", "/v1/chat-transfer/upload/x").headers.get("allow"), "POST");
  EXPECT_EQ(request("POST", "/v1/chat-transfer/manifest").status, 405);
  const Reply unknown = request("GET", "/v1/chat-transfer/other");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "");
  // An empty parameter and one followed by a further segment are both no match for the route.
  EXPECT_EQ(request("GET", "/v1/chat-transfer/package/").status, 404);
  EXPECT_EQ(request("GET", "/v1/chat-transfer/package/p01-a/more").status, 404);
  // %FF decodes to a byte that never occurs in UTF-8.
  EXPECT_EQ(request("GET", "/v1/chat-transfer/package/%FF").status, 400);
  // The parameter is percent-decoded.
  EXPECT_EQ(request("GET", "/v1/chat-transfer/package/p01%2Da").status, 200);
}

TEST_F(LanServerTest, ServesTheManifestAndThePackagesUntilAllAreConfirmed) {
  // More than two pieces of 4096 bytes, so the download has to be put together from 4096, 4096 and
  // 1808.
  const std::string big(10000, 'x');
  add_package("p01-a", big);
  add_package("p02-b", "second");

  const Reply manifest = request("GET", "/v1/chat-transfer/manifest");
  EXPECT_EQ(manifest.headers.get("content-type"), "application/json");
  // Compared as text and not as parsed JSON, which also fixes the order of the keys.
  EXPECT_EQ(
      manifest.body,
      R"({"version":1,"sessionId":"s1","expiresAt":)" + std::to_string(state_->expires_at) +
          R"(,"packages":[{"id":"p01-a","bytes":10000,"estimatedStoredBytes":8192,"sha256":")" +
          crypto::sha256_hex(big) +
          R"(","downloadPath":"/v1/chat-transfer/package/p01-a"},{"id":"p02-b","bytes":6,)"
          R"("estimatedStoredBytes":8192,"sha256":")" +
          crypto::sha256_hex("second") +
          R"(","downloadPath":"/v1/chat-transfer/package/p02-b"}]})");
  // Reading the manifest does not count as the start of the transfer.
  EXPECT_EQ(state_->status.load(), LanSessionStatus::Waiting);

  // Package ids are case-sensitive.
  EXPECT_EQ(request("GET", "/v1/chat-transfer/package/P01-A").status, 404);
  const Reply download = request("GET", "/v1/chat-transfer/package/p01-a");
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, big);
  EXPECT_EQ(download.headers.get("x-pelmora-sha256"), crypto::sha256_hex(big));
  EXPECT_EQ(download.headers.get("content-type"), "application/octet-stream");
  EXPECT_EQ(state_->status.load(), LanSessionStatus::Transferring);

  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(request("POST", "/v1/chat-transfer/complete/p01-a").status, 204);
  }
  EXPECT_EQ(state_->completed.size(), 1u);
  // An unknown id is not counted, or it would complete the session in place of the second package.
  EXPECT_EQ(request("POST", "/v1/chat-transfer/complete/p09-z").status, 404);
  EXPECT_EQ(request("POST", "/v1/chat-transfer/complete/p02-b").status, 204);
  EXPECT_EQ(state_->status.load(), LanSessionStatus::Completed);
  // Completion closes the manifest and the downloads at once, while a repeated confirmation is
  // still answered with 204.
  EXPECT_EQ(request("GET", "/v1/chat-transfer/manifest").status, 410);
  EXPECT_EQ(request("GET", "/v1/chat-transfer/package/p02-b").status, 410);
  EXPECT_EQ(request("POST", "/v1/chat-transfer/complete/p02-b").status, 204);
}

// The file goes missing after it was listed, so the lookup succeeds and the opening fails.
TEST_F(LanServerTest, AMissingPackageFileIsAServerErrorThatLeavesTheStatus) {
  add_package("p01-a", "sealed");
  fs::remove(state_->packages[0].path);
  EXPECT_EQ(request("GET", "/v1/chat-transfer/package/p01-a").status, 500);
  EXPECT_EQ(state_->status.load(), LanSessionStatus::Waiting);
}

TEST_F(LanServerTest, StoresUploadsThatArriveWholeAndNothingElse) {
  EXPECT_EQ(request("POST", "/v1/chat-transfer/upload/abc", {"x"}).status, 404);  // A send session.
  make_receive();
  const Reply manifest = request("GET", "/v1/chat-transfer/manifest");
  // A receive session serves a manifest too, with nothing to download.
  EXPECT_THAT(manifest.body, testing::EndsWith(R"("packages":[]})"));
  EXPECT_EQ(request("GET", "/v1/chat-transfer/package/abc").status, 404);

  // Each id breaks one rule: 81 characters, a capital letter, an underscore, a dot.
  for (const std::string& id :
       {std::string(81, 'a'), std::string("Abc"), std::string("a_b"), std::string("a.b")}) {
    EXPECT_EQ(request("POST", "/v1/chat-transfer/upload/" + id, {"x"}).status, 400) << id;
  }
  // An empty body and one that fails midway are both refused with 400.
  EXPECT_EQ(request("POST", "/v1/chat-transfer/upload/empty", {}).status, 400);
  EXPECT_EQ(request("POST", "/v1/chat-transfer/upload/cut", {"half"}, {}, true).status, 400);
  // The log line is the only trace this upload leaves, as no reply is made when the handler is
  // unwound.
  testing::internal::CaptureStderr();
  EXPECT_ANY_THROW(request_with("POST", "/v1/chat-transfer/upload/gone", std::make_unique<Gone>()));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("codex chat transfer failed at lan_upload_stream: "));
  // Covers all the refused uploads above at once: neither a final nor a private file may remain.
  EXPECT_THAT(inbox_files(), testing::IsEmpty());
  EXPECT_THAT(notified_, testing::IsEmpty());

  // The longest id allowed. The two pieces have 6 and 7 bytes, hence the 13 in the reply.
  const Reply stored =
      request("POST", "/v1/chat-transfer/upload/" + std::string(80, 'z'), {"first ", "package"});
  EXPECT_EQ(stored.status, 200);
  const std::string digest = crypto::sha256_hex("first package");
  EXPECT_EQ(stored.body,
            R"({"bytes":13,"id":")" + std::string(80, 'z') + R"(","sha256":")" + digest + R"("})");
  ASSERT_EQ(notified_.size(), 1u);
  // The callback gets the same record as the phone.
  EXPECT_EQ(json::to_text(notified_[0]), stored.body);
  EXPECT_EQ(dir_.read("inbox/" + std::string(80, 'z')), "first package");

  // The same id again answers with the first record and leaves its file.
  const Reply again =
      request("POST", "/v1/chat-transfer/upload/" + std::string(80, 'z'), {"other"});
  EXPECT_EQ(again.body, stored.body);
  EXPECT_EQ(dir_.read("inbox/" + std::string(80, 'z')), "first package");
  EXPECT_EQ(notified_.size(), 1u);
  EXPECT_THAT(inbox_files(), testing::ElementsAre(std::string(80, 'z')));
}

// Both requests pass the first look at the list while it is empty, so only the second look, under
// the lock, can settle which one is kept.
TEST_F(LanServerTest, OfTwoUploadsUnderOneIdTheFirstToFinishIsKept) {
  make_receive();
  const auto upload = [this](std::string bytes, Duration pause) {
    ServerRequest request{.method = "POST", .path = "/v1/chat-transfer/upload/same"};
    request.headers.add("authorization", "Bearer " + std::string(kToken));
    request.body = std::make_unique<Slow>(std::move(bytes), pause);
    return respond(std::move(request));
  };
  const auto both = [&]() -> Task<std::pair<Reply, Reply>> {
    using namespace boost::asio::experimental::awaitable_operators;
    // `&&` runs both on the one loop and waits for both. The quick body ends after 10 ms and is
    // recorded; the slow one ends after 200 ms and finds that record.
    auto [slow, quick] = co_await (upload("slow one", 200ms) && upload("quick one", 10ms));
    co_return std::pair{std::move(slow), std::move(quick)};
  };
  const auto [slow, quick] = loop_.run(both());
  EXPECT_EQ(quick.body,
            R"({"bytes":9,"id":"same","sha256":")" + crypto::sha256_hex("quick one") + R"("})");
  // The loser is answered with the winner's size and digest, not its own.
  EXPECT_EQ(slow.body, quick.body);
  EXPECT_EQ(dir_.read("inbox/same"), "quick one");
  // The private file of the slow upload is gone as well.
  EXPECT_THAT(inbox_files(), testing::ElementsAre("same"));
  EXPECT_EQ(notified_.size(), 1u);
}

TEST_F(LanServerTest, KeepsFiftyUploadsAndAnswersAKnownIdEvenWhenFull) {
  make_receive();
  // The ids u0 to u49 fill the list, so u50 is the first without room.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(request("POST", "/v1/chat-transfer/upload/u" + std::to_string(i), {"x"}).status, 200);
  }
  EXPECT_EQ(request("POST", "/v1/chat-transfer/upload/u50", {"x"}).status, 409);
  // The new body "y" is not stored; the answer is the record of the first u7.
  EXPECT_EQ(request("POST", "/v1/chat-transfer/upload/u7", {"y"}).status, 200);
  EXPECT_EQ(inbox_files().size(), 50u);
}

TEST_F(LanServerTest, RefusesAnUploadOneByteOverTheLimitAndLeavesNoFile) {
  make_receive();
  // 512 pieces of 1048576 bytes make 536870912, exactly the limit. The tail "!" is the one byte
  // too many.
  const std::string mebibyte(1 << 20, 'x');
  EXPECT_EQ(request_with("POST", "/v1/chat-transfer/upload/exact",
                         std::make_unique<Repeated>(mebibyte, 512, ""))
                .status,
            200);
  EXPECT_EQ(request_with("POST", "/v1/chat-transfer/upload/over",
                         std::make_unique<Repeated>(mebibyte, 512, "!"))
                .status,
            413);
  // The refused body had filled its private file up to the limit by then, and that file has to go
  // too.
  EXPECT_THAT(inbox_files(), testing::ElementsAre("exact"));
  EXPECT_EQ(fs::file_size(dir_ / "inbox/exact"), kMaxUploadBytes);
}

TEST(LanServer, LetsADownloadFinishAfterTheStopAndRefusesNewConnections) {
  TempDir dir;
  SystemClock clock;
  auto state = std::make_shared<LanTransferState>();
  state->token = kToken;
  state->expires_at = epoch_ms_or_zero(clock.now()) + kSessionLifetimeMs;
  // 8 MiB, or 2048 pieces of 4096 bytes, of which the client reads none until the server has been
  // told to stop.
  const std::string bytes(8 << 20, 'p');
  state->packages.push_back({.id = "p01-a",
                             .sha256 = crypto::sha256_hex(bytes),
                             .bytes = bytes.size(),
                             .path = dir.write("p01-a", bytes)});
  auto listener = must(net::Listener::bind(net::kLoopback, net::kAnyPort));
  const std::uint16_t port = listener.port();
  LanServer server(state, std::move(listener), clock);

  net::RawClient client(port);
  client.send(
      "GET /v1/chat-transfer/package/p01-a HTTP/1.1\r\nhost: 10.0.0.5\r\n"
      "authorization: Bearer " +
      std::string(kToken) + "\r\n\r\n");
  // With the head read, the request is known to be under way before the stop.
  EXPECT_THAT(client.read_head(), testing::StartsWith("HTTP/1.1 200"));
  server.stop();
  // The port must close while the download is still open, so this is awaited before the body is
  // read.
  ASSERT_TRUE(eventually([&] { return !net::RawClient::can_connect(port); }));
  EXPECT_EQ(client.read(bytes.size()), bytes);
  ASSERT_TRUE(eventually([&] { return server.ended(); }));
  // Downloaded but never confirmed, so the session ends without being completed.
  EXPECT_EQ(state->status.load(), LanSessionStatus::Ended);
}

TEST(LanServer, EndsAtTheExpiryAndKeepsACompletedStatus) {
  ManualClock clock;
  auto state = std::make_shared<LanTransferState>();
  state->expires_at = epoch_ms_or_zero(clock.now()) + kSessionLifetimeMs;
  // Set beforehand in place of real confirmations; the controller has to leave it as it is.
  state->status = LanSessionStatus::Completed;
  LanServer server(state, must(net::Listener::bind(net::kLoopback, net::kAnyPort)), clock);
  // The controller reads the wall clock and then the steady clock. An advance between the two
  // would put its deadline a whole lifetime after the new time, and the server would not end.
  clock.wait_for_sleepers();
  clock.advance(Duration(kSessionLifetimeMs));
  ASSERT_TRUE(eventually([&] { return server.ended(); }));
  EXPECT_EQ(state->status.load(), LanSessionStatus::Completed);
}

}  // namespace
}  // namespace pelmora::transfer
