#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>

#include "core/net/task.h"
#include "core/net/tcp_server.h"

namespace pelmora::net {

/// What a connection has received and not yet consumed. Only reading tells that a client has
/// left, so while nobody else reads, the inbox reads ahead, within a bound, and cancels the
/// connection when it meets the end. Must be owned by a `std::shared_ptr`.
class Inbox : public std::enable_shared_from_this<Inbox> {
 public:
  explicit Inbox(TcpConnection& connection);

  /// Valid, even once consumed, until `fill` or `shrink`.
  std::string_view bytes() const { return std::string_view(buffer_).substr(consumed_); }
  void consume(std::size_t size) { consumed_ += size; }
  /// Whether nothing at all has arrived that is not consumed.
  bool empty() const { return bytes().empty() && ahead_.empty(); }

  /// Waits for more bytes, with room for `wanted`. False when none will come: the caller now
  /// knows that the client has left, so nothing is cancelled. `idle` tells that the connection
  /// waits for its next request, where no handler has a time limit of its own for the read.
  Task<bool> fill(std::size_t wanted, bool idle = false);
  /// Reads the bytes that come next straight into `room`, where nothing is received and not
  /// consumed: for a body of known length, which then needs no copy. Zero when none will come.
  Task<std::size_t> read_into(std::span<char> room);

  /// Gives back the room that a large body took.
  void shrink();

  /// Cancels the connection when `deadline` passes, unless it is moved or cleared before. Moving
  /// it later costs no system call: the timer, once it rings, looks again.
  void set_deadline(std::chrono::steady_clock::time_point deadline);
  void clear_deadline() { deadline_ = std::chrono::steady_clock::time_point::max(); }

 private:
  /// A pending watch, which hands its end to a read that waits for the same bytes.
  struct Watch;

  /// Reads into `room` what is here, or else waits for it. None when no more will come.
  Task<std::optional<std::size_t>> receive(std::span<char> room, bool idle = false);
  /// Waits for the pending watch to end, if there is one. False if there is none. Unlike a read,
  /// the wait cannot be given up but with the connection.
  Task<bool> take_over_watch();
  /// Starts the watch once the loop has run what is queued: see `watch`.
  void watch_soon();
  void watch();
  void read_ahead();
  void wait_for_deadline();

  TcpConnection& connection_;
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  /// When the timer rings, if it is waiting.
  std::optional<std::chrono::steady_clock::time_point> ringing_at_;
  std::string buffer_;
  std::size_t consumed_ = 0;
  std::string ahead_;  // Apart from `buffer_`, which must stay put while its bytes are in use.
  int reads_in_a_row_ = 0;
  bool filling_ = false;
  bool watch_posted_ = false;
  bool watching_ = false;
  /// The wait owns it, so that a read parked in it ends with the wait if the loop is destroyed.
  std::weak_ptr<Watch> watch_;
  bool ended_ = false;
};

}  // namespace pelmora::net
