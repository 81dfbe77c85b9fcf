#include "core/net/http_session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/net/http_wire.h"
#include "core/net/inbox.h"

namespace pelmora::net {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

/// An idle connection holds the first; only one that is receiving a body holds the second. A
/// thousand tools may send their bodies at once, and a larger room buys no speed.
constexpr std::size_t kHeadReadSize = 4 * 1024;
constexpr std::size_t kBodyReadSize = 16 * 1024;
/// A body of known length is read into its own buffer, up to this much at a time, so that a large
/// one that arrives fast still lets the loop's other connections have their turn.
constexpr std::size_t kMaxReadInPlace = 128 * 1024;
/// How long a client that was answered early may go on sending.
constexpr std::chrono::seconds kLingerLimit{30};
/// For a request that names another host.
constexpr int kMisdirected = 421;

using Clock = std::chrono::steady_clock;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";
constexpr std::string_view kChunkEnd = "\r\n";
/// A chunk's end and the body's, when the last piece is known to be the last as it is sent.
constexpr std::string_view kLastChunkEnd = "\r\n0\r\n\r\n";

/// What becomes of the connection after a response.
enum class Next {
  Request,
  Close,
  /// The response is incomplete, and must not look otherwise.
  Abort,
};

/// Writes the parts with one system call where the socket has room, at once: only what the socket
/// cannot take yet waits for the poller. False if the client is gone.
Task<bool> send(tcp::socket& socket, std::string_view first, std::string_view second = {},
                std::string_view third = {}) {
  std::array parts = {asio::buffer(first), asio::buffer(second), asio::buffer(third)};
  error_code error;
  if (socket.non_blocking()) {
    std::size_t written = socket.write_some(parts, error);
    if (error && error != asio::error::would_block) co_return false;
    if (written == asio::buffer_size(parts)) co_return true;
    for (auto& part : parts) {
      const std::size_t taken = std::min(written, part.size());
      part += taken;
      written -= taken;
    }
  }
  co_await asio::async_write(socket, parts, asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

Clock::time_point after(Duration limit) {
  return Clock::now() + limit;
}

/// One request, as it is read from the connection.
class Incoming {
 public:
  Incoming(tcp::socket& socket, Inbox& inbox, const ServerOptions& options)
      : socket_(socket), inbox_(inbox), options_(options), parser_(options.untrimmed_fields) {}

  /// False if the client left first. A connection's first request, or one whose first bytes are
  /// here, has the time for a head; a later one waits for them as long as an idle connection may.
  Task<Result<bool, Malformed>> read_head(bool first) {
    bool started = first || !inbox_.bytes().empty();
    inbox_.set_deadline(after(started ? options_.head_time_limit : options_.idle_time_limit));
    while (!parser_.has_head()) {
      const auto step = CO_TRY(parser_.parse(inbox_.bytes()));
      inbox_.consume(step.consumed);
      if (step.consumed == 0 && !co_await inbox_.fill(kHeadReadSize, /*idle=*/!started)) {
        co_return false;
      }
      if (!std::exchange(started, true)) inbox_.set_deadline(after(options_.head_time_limit));
    }
    inbox_.clear_deadline();
    owes_continue_ = head().expects_continue;
    head_length_ = head().body_length;
    co_return true;
  }

  RequestHead& head() { return parser_.head(); }

  /// With `room`, a body of known length is read into it, up to what is left of the body.
  Task<Result<std::string_view>> next_piece(std::span<char> room = {}) {
    while (!failure_) {
      if (const std::string_view piece = take_received(); !piece.empty()) co_return piece;
      if (parser_.done()) {
        inbox_.shrink();  // The answer may stream for minutes, beside a thousand others.
        co_return std::string_view();
      }
      if (failure_) break;
      if (std::exchange(owes_continue_, false)) co_await send(socket_, kContinue);
      room = room.first(std::min({room.size(), left_of_body(), kMaxReadInPlace}));
      inbox_.set_deadline(after(options_.body_pause_limit));
      if (!room.empty() && inbox_.bytes().empty()) {
        const std::size_t size = co_await inbox_.read_into(room);
        inbox_.clear_deadline();
        if (size == 0) {
          failure_ = Error{"connection closed before the body was complete"};
        } else if (const auto piece = read_in_place(room.first(size)); !piece.empty()) {
          co_return piece;
        }
        continue;
      }
      const bool filled = co_await inbox_.fill(kBodyReadSize);
      inbox_.clear_deadline();
      if (!filled) failure_ = Error{"connection closed before the body was complete"};
    }
    co_return std::unexpected(*failure_);
  }

  /// "100 Continue" cannot follow the head of the final response.
  Task<> continue_now() {
    if (std::exchange(owes_continue_, false) && !complete()) co_await send(socket_, kContinue);
  }
  /// Whether `continue_now` has anything to do.
  bool owes_continue() const { return owes_continue_; }

  /// Drops what has arrived of an unwanted body. If that was all, the connection can be kept.
  void skip_received() {
    while (!take_received().empty()) {
    }
  }

  bool complete() const { return parser_.done(); }

 private:
  /// Zero for a chunked body, whose framing lies between its pieces.
  std::size_t left_of_body() const {
    const auto length = head_length_;
    return length && *length > body_taken_ ? static_cast<std::size_t>(*length - body_taken_) : 0;
  }

  /// The parser takes bytes of a body of known length whole, and gives them back as its piece.
  std::string_view read_in_place(std::span<const char> bytes) {
    const std::string_view received(bytes.data(), bytes.size());
    const auto step = parser_.parse(received);
    if (!step || step->consumed != received.size() || step->body.data() != received.data() ||
        step->body.size() != received.size()) {
      failure_ = Error{step ? "the body was not taken whole" : step.error().message};
      return {};
    }
    body_taken_ += received.size();
    return step->body;
  }

  /// The next piece of the body that is here already, if any.
  std::string_view take_received() {
    while (!parser_.done() && !failure_) {
      const auto step = parser_.parse(inbox_.bytes());
      if (!step) {
        failure_ = Error{step.error().message};
        break;
      }
      inbox_.consume(step->consumed);
      body_taken_ += step->body.size();
      if (step->consumed == 0 || !step->body.empty()) return step->body;
    }
    return {};
  }

  tcp::socket& socket_;
  Inbox& inbox_;
  const ServerOptions& options_;
  RequestParser parser_;
  std::optional<Error> failure_;
  std::optional<std::uint64_t> head_length_;
  std::uint64_t body_taken_ = 0;
  bool owes_continue_ = false;
};

class RequestBody final : public BodyStream {
 public:
  explicit RequestBody(Incoming& incoming) : incoming_(incoming) {}

  Task<Result<std::string_view>> next() override { return incoming_.next_piece(); }
  Task<Result<std::string_view>> next_into(std::span<char> room) override {
    return incoming_.next_piece(room);
  }
  std::optional<std::uint64_t> length() const override { return incoming_.head().body_length; }

 private:
  Incoming& incoming_;
};

bool can_be_sent(const ServerResponse& response) {
  const auto* stream = std::get_if<std::unique_ptr<BodyStream>>(&response.body);
  return response.status >= 200 && response.status <= 999 && response.headers.check() &&
         (!stream || *stream);
}

bool status_has_body(int status) {
  return status != 204 && status != 304;
}

/// The site a request is for: an absolute target names it in place of the Host header.
std::string_view host_of(const RequestHead& head) {
  if (head.target_host) return *head.target_host;
  return head.headers.get("host").value_or("");
}

bool asks_to_close(const Headers& headers) {
  return equals_ignoring_ascii_case(headers.get("connection").value_or(""), "close");
}

class Session {
 public:
  Session(TcpConnection& connection, const HttpServer::Handler& handler,
          const ServerOptions& options)
      : connection_(connection), handler_(handler), options_(options) {
    error_code ignored;
    peer_ = socket_.remote_endpoint(ignored);
  }

  Task<> run() {
    Next next = Next::Request;
    while (next == Next::Request && !connection_.draining()) next = co_await exchange();
    if (next != Next::Abort && unread_input_) co_await linger();
  }

 private:
  Task<Next> exchange() {
    Incoming incoming(socket_, *inbox_, options_);
    connection_.set_idle(true);
    const auto arrived = co_await incoming.read_head(std::exchange(first_, false));
    connection_.set_idle(false);
    if (!arrived) co_return co_await refuse(arrived.error().status);
    if (!*arrived) co_return Next::Abort;
    if (!options_.any_host) {
      // Two would leave it open which site the request is for. A server that takes any host reads
      // the headers by its own rule.
      if (incoming.head().headers.get_all("host").size() > 1) co_return co_await refuse(400);
      if (!is_loopback_host(host_of(incoming.head()))) co_return co_await refuse(kMisdirected);
    }

    ServerResponse response = co_await handler_(make_request(incoming));
    if (!can_be_sent(response)) {
      log(options_.name, "a response has an invalid status, header or body");
      response = {.status = 500};
    }
    const Next next = co_await respond(incoming, std::move(response));
    unread_input_ = !incoming.complete() || !inbox_->empty();
    co_return next == Next::Request && !incoming.complete() ? Next::Close : next;
  }

  ServerRequest make_request(Incoming& incoming) const {
    RequestHead& head = incoming.head();
    return {.method = head.method,
            .path = std::move(head.path),
            .query = std::move(head.query),
            .headers = std::move(head.headers),
            .body = std::make_unique<RequestBody>(incoming),
            .peer = peer_,
            .worker = connection_.worker()};
  }

  Task<Next> refuse(int status) {
    unread_input_ = true;
    co_await send(socket_, format_response_head(status, {}, {.length = 0, .close = true}));
    co_return Next::Close;
  }

  Task<Next> respond(Incoming& incoming, ServerResponse response) {
    const RequestHead& request = incoming.head();
    const auto* whole = std::get_if<std::string>(&response.body);
    BodyStream* stream = whole ? nullptr : std::get<1>(response.body).get();

    Framing framing{.close = !request.keep_alive || connection_.draining() ||
                             asks_to_close(response.headers)};
    if (status_has_body(response.status)) {
      framing.length = whole ? whole->size() : stream->length();
      framing.chunked = !framing.length && request.http_1_1;
    }
    const bool send_body = status_has_body(response.status) && request.method != "HEAD";
    const bool streaming = send_body && stream;
    if (streaming) {
      // The stream may yet read the request's body.
      if (incoming.owes_continue()) co_await incoming.continue_now();
    } else {
      incoming.skip_received();
      if (!incoming.complete()) framing.close = true;
    }

    std::string head = format_response_head(response.status, response.headers, framing);
    if (streaming) {
      co_return co_await send_stream(*stream, framing, std::move(head))
          ? (framing.close ? Next::Close : Next::Request)
          : Next::Abort;
    }
    const std::string_view body = send_body && whole ? *whole : std::string_view();
    if (!co_await send(socket_, head, body)) co_return Next::Abort;
    co_return framing.close ? Next::Close : Next::Request;
  }

  /// False unless all of the body went out. Each piece goes out as it arrives; the head goes with
  /// the first where that is here already, and the end of a chunked body with the last piece where
  /// the stream already knows it is the last. So a short answer often takes one write.
  Task<bool> send_stream(BodyStream& stream, Framing framing, std::string head) {
    // Where only the connection's end marks the body's, any other end must be a reset.
    const bool ends_by_closing = !framing.chunked && !framing.length;
    if (ends_by_closing) reset_on_close(true);

    // What goes out with the next piece: the head, until it is sent, and the piece's size line.
    std::string lead = std::move(head);
    if (!stream.ready()) {
      if (!co_await send(socket_, lead)) co_return false;
      lead.clear();
    }
    std::uint64_t total = 0;
    while (true) {
      const auto piece = co_await stream.next();
      const bool too_long = piece && framing.length && total + piece->size() > *framing.length;
      if (!piece || too_long) {
        // The response has begun all the same, and is cut off.
        if (!lead.empty()) co_await send(socket_, lead);
        co_return false;
      }
      if (piece->empty()) break;
      total += piece->size();

      const bool last = framing.chunked && stream.ended();
      if (framing.chunked) fmt::format_to(std::back_inserter(lead), "{:x}\r\n", piece->size());
      const std::string_view tail = framing.chunked ? (last ? kLastChunkEnd : kChunkEnd) : "";
      if (!co_await send(socket_, lead, *piece, tail)) co_return false;
      lead.clear();
      if (last) {
        const auto end = co_await stream.next();  // Gives the end at once, for the stream's sake.
        co_return end && end->empty();
      }
    }
    if (ends_by_closing) reset_on_close(false);
    if (framing.chunked) co_return co_await send(socket_, lead, kLastChunk);
    if (!lead.empty() && !co_await send(socket_, lead)) co_return false;
    co_return total == framing.length.value_or(total);
  }

  void reset_on_close(bool reset) {
    error_code ignored;
    socket_.set_option(tcp::socket::linger(reset, 0), ignored);
  }

  /// Closing a socket that has unread input resets the connection, which can destroy the response
  /// before the client reads it. So we end our side, and drop input until the client ends its own.
  Task<> linger() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (connection_.draining()) co_return;
    connection_.set_idle(true);

    inbox_->set_deadline(after(kLingerLimit));
    do {
      inbox_->consume(inbox_->bytes().size());
    } while (co_await inbox_->fill(kBodyReadSize));
  }

  TcpConnection& connection_;
  const HttpServer::Handler& handler_;
  const ServerOptions& options_;
  tcp::socket& socket_ = connection_.socket();
  tcp::endpoint peer_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>(connection_);
  bool unread_input_ = false;
  bool first_ = true;
};

}  // namespace

Task<> serve_http(TcpConnection& connection, const HttpServer::Handler& handler,
                  const ServerOptions& options) {
  Session session(connection, handler, options);
  co_await session.run();
}

}  // namespace pelmora::net
