#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "core/base/result.h"
#include "core/net/task.h"

namespace pelmora::net {

/// The client's side of a WebSocket, "ws://" or "wss://", over a connection that the caller has
/// opened to the server already, directly or through a proxy. It lives on the event loop that
/// made it and is used only there; one read and one write may be under way at once. Pings are
/// answered by themselves.
class WebSocketClient {
 public:
  struct Options {
    std::string url;
    /// Sent with the opening request, after the handshake's own headers.
    std::vector<std::pair<std::string, std::string>> headers = {};
    /// Certificate authorities trusted besides the system's, for "wss://".
    std::optional<std::filesystem::path> extra_ca_file = {};
  };

  struct Message {
    std::string data;
    bool text = false;
  };

  /// TLS for "wss://" with the URL's host checked, then the opening handshake: status 101, the
  /// accept value of our key, and at most a sub-protocol that we offered. A server that answers
  /// otherwise fails it with the code `std::errc::protocol_error`; a failure on the way to an
  /// answer has none. No time limit of its own: the caller bounds it.
  static Task<Result<WebSocketClient>> upgrade(boost::asio::ip::tcp::socket socket,
                                               Options options);

  WebSocketClient(WebSocketClient&&) noexcept;
  WebSocketClient& operator=(WebSocketClient&&) noexcept;
  ~WebSocketClient();

  /// The next text or binary message; none once the peer closed or the link failed.
  Task<std::optional<Message>> read();
  /// Sends one binary message, or a text message when `text` is set. False when the link failed.
  Task<bool> write(std::string_view bytes, bool text = false);
  /// The code and reason of the peer's close message: 0 and empty when none came.
  std::pair<int, std::string> close_status() const;
  /// Sends a close message without a status.
  Task<> close();
  /// Drops the connection at once, without a close message: reads and writes under way end with
  /// an error, a close handshake under way included.
  void drop();

 private:
  struct Impl;
  explicit WebSocketClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelmora::net
