#include <atomic>
#include <thread>

#include "core/net/blocking_http_client.h"
#include "core/net/http_server.h"
#include "support/expect.h"

namespace pelmora::net {
namespace {

constexpr std::uint64_t kBodySize = 1 << 30;
/// Mostly what the four socket buffers on the way may hold.
constexpr std::uint64_t kMaxInFlight = 96 << 20;
/// A prime, so that a buffer that is lost or repeated shifts the pattern.
constexpr std::size_t kPeriod = 65'521;

/// An endless run of bytes, handed out at most one period at a time.
class Pattern {
 public:
  Pattern() {
    for (std::size_t i = 0; i < 2 * kPeriod; ++i) bytes_ += static_cast<char>(i % kPeriod % 251);
  }
  std::string_view at(std::uint64_t offset, std::uint64_t size) const {
    return std::string_view(bytes_).substr(offset % kPeriod,
                                           std::min<std::uint64_t>(size, kPeriod));
  }

 private:
  std::string bytes_;
};

struct PatternSource : BodyStream {
  Task<Result<std::string_view>> next() override {
    const auto piece = pattern.at(produced, kBodySize - produced);
    produced += piece.size();
    co_return piece;
  }

  const Pattern pattern;
  std::atomic<std::uint64_t> produced = 0;
};

/// Reads with pauses, in which the source runs as far ahead as the buffers on the way let it.
void expect_held_back(BlockingResponse response, const PatternSource& source) {
  constexpr std::uint64_t kPauseEvery = 256 << 20;
  std::uint64_t consumed = 0;
  std::uint64_t next_pause = 0;
  for (std::string_view chunk; !(chunk = must(response.read())).empty();) {
    if (consumed >= next_pause) {
      std::this_thread::sleep_for(250ms);
      next_pause += kPauseEvery;
    }
    ASSERT_LT(source.produced - consumed, kMaxInFlight);
    while (!chunk.empty()) {
      const auto expected = source.pattern.at(consumed, chunk.size());
      ASSERT_TRUE(chunk.starts_with(expected)) << "at byte " << consumed;
      chunk.remove_prefix(expected.size());
      consumed += expected.size();
    }
  }
  EXPECT_EQ(consumed, kBodySize);
}

/// Lets the test look at a stream that the server owns.
struct Borrowed : BodyStream {
  explicit Borrowed(BodyStream& lent) : stream(lent) {}
  Task<Result<std::string_view>> next() override { return stream.next(); }
  BodyStream& stream;
};

class BackPressure : public ::testing::Test {
 protected:
  /// Answers a POST with its own body and a GET with the source's.
  BackPressure() {
    auto listener = must(Listener::bind(kLoopback, kAnyPort));
    url_ = must(Url::parse("http://127.0.0.1:" + std::to_string(listener.port())));
    server_.start(std::move(listener), [this](ServerRequest request) -> Task<ServerResponse> {
      if (request.method == "GET") request.body = std::make_unique<Borrowed>(*source_);
      co_return ServerResponse{.body = std::move(request.body)};
    });
  }

  std::shared_ptr<PatternSource> source_ = std::make_shared<PatternSource>();
  Url url_;
  HttpServer server_{{.name = "back-pressure"}};
  BlockingHttpClient client_;
};

TEST_F(BackPressure, ASlowReaderHoldsBackAGibibyteFromTheServer) {
  expect_held_back(must(client_.send({.url = url_})), *source_);
}

TEST_F(BackPressure, ASlowReaderHoldsBackAGibibyteThatItSendsThroughTheServer) {
  expect_held_back(must(client_.send({.method = "POST", .url = url_, .body = source_})), *source_);
}

}  // namespace
}  // namespace pelmora::net
