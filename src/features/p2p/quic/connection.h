#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "features/p2p/identity.h"
#include "features/p2p/quic/paths.h"
#include "features/p2p/quic/tls_identity.h"

namespace pelmora::p2p::quic {

/// How a connection ended.
struct CloseInfo {
  /// An application close carries the peer's or our own code; otherwise it is the transport's.
  bool application = false;
  std::uint64_t code = 0;
  std::string reason;
  /// We closed it, or it timed out here.
  bool local = false;
};

class Endpoint;

/// One QUIC connection of the endpoint, whose peer proved its Ed25519 key in the handshake.
/// Everything runs on the endpoint's Asio context and must be called there; not thread-safe.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  struct Handlers {
    /// The peer opened a stream.
    std::function<void(std::int64_t stream)> stream_opened;
    /// Bytes of a stream, in order; `fin` marks its end.
    std::function<void(std::int64_t stream, std::string_view bytes, bool fin)> stream_data;
    /// The peer reset its side of the stream: what it sent on it ends here.
    std::function<void(std::int64_t stream, std::uint64_t code)> stream_reset;
    /// The peer asked us to stop writing on a stream before it had acknowledged all that we
    /// wrote; the rest will not arrive. Called at most once per stream, never from inside QUIC's
    /// own processing. The code is the peer's, when QUIC has told it.
    std::function<void(std::int64_t stream, std::optional<std::uint64_t> code)> stream_stopped;
    /// The peer acknowledged more of a stream; `pending` bytes written on it are still
    /// unacknowledged.
    std::function<void(std::int64_t stream, std::uint64_t pending)> stream_acked;
    std::function<void(const CloseInfo&)> closed;
  };

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void set_handlers(Handlers handlers);
  const EndpointId& remote_id() const { return *remote_id_; }
  bool is_client() const { return client_; }
  bool is_closed() const { return closed_; }

  CoreResult<std::int64_t> open_bidi_stream();
  CoreResult<std::int64_t> open_uni_stream();
  /// Queues bytes; they stay in memory until the peer acknowledges them.
  void write(std::int64_t stream, std::string bytes, bool fin = false);
  /// Bytes written on the stream that the peer has not acknowledged yet.
  std::uint64_t pending_bytes(std::int64_t stream) const;
  /// Bytes written on the stream that have not left in a packet yet.
  std::uint64_t unsent_bytes(std::int64_t stream) const;
  /// The streams that are open on the connection, ours and the peer's. A stream closes once both
  /// of its directions are done: its end arrived, and what we wrote on it was acknowledged.
  std::size_t open_streams() const { return streams_.size(); }
  /// Resets both directions of a stream.
  void stop_stream(std::int64_t stream, std::uint64_t code);
  /// Asks the peer to stop writing on a stream; ours stays open.
  void stop_reading(std::int64_t stream, std::uint64_t code);
  /// An application close: the peer learns `code` and `reason`.
  void close(std::uint64_t code, std::string_view reason);

  PathSet& paths() { return paths_; }
  const PathSet& paths() const { return paths_; }
  ConnectionPathStats path_stats() const;
  /// The smoothed round-trip time that the connection measured.
  std::optional<std::chrono::milliseconds> rtt() const;

 private:
  friend class Endpoint;
  struct Chunk {
    std::string bytes;
    std::uint64_t start = 0;
  };
  struct Stream {
    std::deque<Chunk> chunks;
    std::uint64_t written = 0;  // offset after the last queued byte
    std::uint64_t sent = 0;
    std::uint64_t acked = 0;
    bool fin = false;
    bool fin_sent = false;
    bool blocked = false;
    /// We reset it ourselves.
    bool shut = false;
    /// The peer stopped it, and its handler has been told.
    bool stopped = false;
  };

  Connection(Endpoint& endpoint, bool client);
  static ngtcp2_conn* conn_of(ngtcp2_crypto_conn_ref* ref);
  static ngtcp2_callbacks callbacks();

  CoreResult<> start_client(const EndpointId& expected, const ngtcp2_cid& dcid,
                            const ngtcp2_cid& scid);
  CoreResult<> start_server(const ngtcp2_pkt_hd& header, const ngtcp2_cid& scid);
  /// Takes on the connection that ngtcp2 has just created, or says why it could not.
  CoreResult<> adopt(int created, const ngtcp2_cid& scid);
  CoreResult<> make_tls();
  /// Feeds one datagram that arrived over `path`.
  void receive(std::string_view datagram, PathId path);
  /// Writes all packets that may leave now, then sets the timer.
  void flush();
  void on_timer();
  void arm_timer();
  void fail(int liberr);
  void finish(CloseInfo info);
  void send_close_packet(const ngtcp2_ccerr& error);
  int verify_peer(gnutls_session_t session);
  void handshake_done();
  /// Tells the handler, on a later turn of the loop, that the peer stopped `stream`.
  void report_stopped(std::int64_t stream, Stream& state, std::optional<std::uint64_t> code);

  Endpoint& endpoint_;
  bool client_;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  std::optional<EndpointId> expected_;
  std::optional<EndpointId> remote_id_;
  Handlers handlers_;
  std::map<std::int64_t, Stream> streams_;
  std::vector<ngtcp2_cid> cids_;
  PathSet paths_;
  /// The path of the first datagram received, over which the handshake runs.
  std::optional<PathId> first_path_;
  boost::asio::steady_timer timer_;
  bool established_ = false;
  bool confirmed_ = false;
  bool announced_ = false;
  PathClock::time_point candidates_sent_{};
  bool closed_ = false;
  bool closing_ = false;
  std::optional<std::string> refusal_;
  std::uint64_t tx_bytes_ = 0;
  std::uint64_t rx_bytes_ = 0;
  std::uint64_t lost_packets_ = 0;
  std::function<void(Result<std::shared_ptr<Connection>, CloseInfo>)> dialled_;
};

}  // namespace pelmora::p2p::quic
