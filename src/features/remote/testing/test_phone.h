#pragma once

// A phone for tests of the desktop's node: it dials, writes on the control stream and on file
// streams, and keeps what arrives. Its endpoint runs on a loop of its own. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/net/event_loop.h"
#include "features/p2p/quic/connection.h"
#include "features/p2p/quic/endpoint.h"

namespace pelmora::remote {

class TestPhone {
 public:
  explicit TestPhone(p2p::NodeSecretKey key = p2p::NodeSecretKey::generate(),
                     std::string alpn = "morapel/remote/1");
  ~TestPhone();

  const p2p::EndpointId& id() const { return id_; }

  /// Dials the node at 127.0.0.1:`port`; false when the handshake failed.
  bool dial(const p2p::EndpointId& desktop, std::uint16_t port);
  /// Opens the control stream and writes bytes on it.
  void write_control(std::string bytes, bool fin = false);
  /// One file on a new stream: the header line, then `body`; `fin` ends it.
  std::int64_t upload(std::string header, std::string body, bool fin = true);
  void reset_stream(std::int64_t stream, std::uint64_t code);
  /// Stops reading a stream that the desktop writes: the control stream or a file's.
  void stop_reading(std::optional<std::int64_t> stream, std::uint64_t code);
  void close();

  // What arrived: the control stream's lines, the file streams and how the connection closed.
  struct File {
    std::string bytes;
    bool ended = false;
  };
  struct Seen {
    std::vector<std::string> lines;
    std::map<std::int64_t, File> files;
    std::optional<p2p::quic::CloseInfo> closed;
  };

  /// Waits until `done` holds of what arrived, for at most `limit`.
  bool wait(const std::function<bool(const Seen&)>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(10));
  /// A copy of what arrived so far: the loop may add to it while a test reads.
  Seen seen() const;

 private:
  void attach();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  net::EventLoop loop_{"test-phone"};
  p2p::EndpointId id_;
  std::unique_ptr<p2p::quic::Endpoint> endpoint_;
  std::shared_ptr<p2p::quic::Connection> connection_;
  std::optional<std::int64_t> control_;
  std::string partial_;
  Seen seen_;
};

}  // namespace pelmora::remote
