#include "core/net/inbox.h"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelmora::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

/// Beyond this the client must wait, and we learn that it left only once its body is read.
constexpr std::size_t kMaxReadAhead = 64 * 1024;
constexpr std::size_t kReadAheadStep = 16 * 1024;
/// Reads that take what has arrived without a turn of the loop. A body of 100 KB takes seven in
/// pieces of 16 KiB, and fewer where it is read into its own buffer.
constexpr int kMaxReadsInARow = 8;

}  // namespace

struct Inbox::Watch {
  std::optional<asio::any_completion_handler<void()>> reader;
};

Inbox::Inbox(TcpConnection& connection)
    : connection_(connection), timer_(connection.socket().get_executor()) {
  error_code ignored;  // Fails only on a closed socket, where no read can block.
  connection_.socket().non_blocking(true, ignored);
}

Task<bool> Inbox::fill(std::size_t wanted, bool idle) {
  if (ended_) co_return false;
  buffer_.erase(0, std::exchange(consumed_, 0));
  if (!ahead_.empty()) {
    buffer_ += std::exchange(ahead_, {});
  } else {
    const std::size_t kept = buffer_.size();
    buffer_.resize_and_overwrite(kept + wanted, [&](char*, std::size_t) { return kept + wanted; });
    const auto size = co_await receive(std::span(buffer_).subspan(kept), idle);
    buffer_.resize(kept + size.value_or(0));
    if (!size) co_return false;
  }
  watch_soon();
  co_return true;
}

Task<std::size_t> Inbox::read_into(std::span<char> room) {
  if (ended_ || room.empty()) co_return 0;
  std::size_t size = std::min(room.size(), ahead_.size());
  if (size != 0) {
    std::ranges::copy(std::string_view(ahead_).substr(0, size), room.begin());
    ahead_.erase(0, size);
  } else {
    const auto received = co_await receive(room);
    if (!received) co_return 0;
    size = *received;
  }
  watch_soon();
  co_return size;
}

Task<std::optional<std::size_t>> Inbox::receive(std::span<char> room, bool idle) {
  // What is here already is taken at once: the wait that watches for the client's end would
  // otherwise send every read of a body through the poller. Only so many reads in a row, though,
  // so that a large body that arrives fast lets the loop's other connections have their turn.
  error_code error = asio::error::would_block;
  std::size_t size = 0;
  const auto read_now = [&] {
    size = connection_.socket().read_some(asio::buffer(room.data(), room.size()), error);
  };
  if (++reads_in_a_row_ <= kMaxReadsInARow) read_now();
  if (error == asio::error::would_block) {
    reads_in_a_row_ = 0;
    if (idle && co_await take_over_watch()) read_now();
  }
  if (error == asio::error::would_block) {
    filling_ = true;
    size = co_await connection_.socket().async_read_some(
        asio::buffer(room.data(), room.size()), asio::redirect_error(asio::use_awaitable, error));
    filling_ = false;
  }
  // A handler that gave up this read, for a time limit of its own, can still answer.
  ended_ = error && error != asio::error::operation_aborted;
  if (error) co_return std::nullopt;
  co_return size;
}

// A read of its own beside the watch would wait for the same bytes, and the two ends would cost
// the loop a pass more before the read's could run. So the read waits in the watch, and then reads
// at once what woke it, as the watch would have. A closed socket ends the wait as it ends a read.
// The parked read holds no share of the watch, which would then outlive a loop destroyed meanwhile.
Task<bool> Inbox::take_over_watch() {
  if (!watching_ || watch_.expired()) co_return false;
  filling_ = true;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto reader) { watch_.lock()->reader.emplace(std::move(reader)); },
      asio::use_awaitable);
  filling_ = false;
  co_return true;
}

void Inbox::shrink() {
  buffer_.erase(0, std::exchange(consumed_, 0));
  buffer_.shrink_to_fit();
}

// A read leaves the watch to the loop's next pass. Started at once, it would often be woken for
// nothing: the poller may already have reported the bytes that the read left, such as the rest of
// a body, which the caller then reads itself, and the wake would cost a read that finds nothing and
// another change of the poller's wait. By the next pass the caller has read what was there and
// gone on to its own work, or waits for more in a read of its own, which watches for the end too.
void Inbox::watch_soon() {
  if (watching_ || watch_posted_) return;
  watch_posted_ = true;
  asio::post(connection_.socket().get_executor(), [weak = weak_from_this()] {
    const auto inbox = weak.lock();
    if (!inbox) return;
    inbox->watch_posted_ = false;
    if (!inbox->filling_ && !inbox->ended_) inbox->watch();
  });
}

void Inbox::watch() {
  if (watching_ || ahead_.size() >= kMaxReadAhead) return;
  watching_ = true;
  auto watch = std::make_shared<Watch>();
  watch_ = watch;
  // This wait mostly ends when the next request comes, which a read then waits for in it.
  connection_.socket().async_wait(asio::socket_base::wait_read,
                                  [weak = weak_from_this(), watch](error_code) {
                                    if (watch->reader) {
                                      auto reader = *std::exchange(watch->reader, std::nullopt);
                                      // The reader's session holds the inbox.
                                      if (const auto inbox = weak.lock()) inbox->watching_ = false;
                                      std::move(reader)();
                                    } else if (const auto inbox = weak.lock()) {
                                      inbox->read_ahead();
                                    }
                                  });
}

void Inbox::read_ahead() {
  watching_ = false;
  if (filling_ || ended_) return;

  std::array<char, kReadAheadStep> bytes;
  error_code error;
  ahead_.append(bytes.data(), connection_.socket().read_some(asio::buffer(bytes), error));
  if (!error || error == asio::error::would_block) {
    watch();
  } else {
    ended_ = true;
    connection_.cancel();
  }
}

void Inbox::set_deadline(std::chrono::steady_clock::time_point deadline) {
  deadline_ = deadline;
  if (!ringing_at_ || deadline < *ringing_at_) wait_for_deadline();
}

void Inbox::wait_for_deadline() {
  ringing_at_ = deadline_;
  timer_.expires_at(deadline_);  // Ends an earlier wait, whose handler then does nothing.
  timer_.async_wait([weak = weak_from_this()](error_code error) {
    const auto inbox = weak.lock();
    if (error || !inbox) return;
    inbox->ringing_at_.reset();
    if (inbox->deadline_ == std::chrono::steady_clock::time_point::max()) return;
    if (std::chrono::steady_clock::now() < inbox->deadline_) return inbox->wait_for_deadline();
    inbox->connection_.cancel();
  });
}

}  // namespace pelmora::net
