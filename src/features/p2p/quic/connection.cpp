/*
 * Runs one QUIC connection on ngtcp2 and GnuTLS, driven by the endpoint's event loop. Datagrams
 * enter through receive, ngtcp2 answers with the callbacks set up here, and flush then packs
 * stream data and protocol frames into packets and arms the timer for the next deadline. Written
 * bytes wait in their stream's chunks until the peer acknowledges them. Checks made during the
 * handshake record a refusal, which is acted on once ngtcp2 has returned. Every ending goes
 * through finish, which takes effect once. Nothing here takes a lock, so calls belong on the
 * loop's thread.
 */
#include "features/p2p/quic/connection.h"

#include <array>

#include <boost/asio/post.hpp>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "core/crypto/random.h"
#include "features/p2p/quic/endpoint.h"

static_assert(NGTCP2_VERSION_NUM >= 0x010000,
              "ngtcp2 1.x is needed: 0.x never frees a stream that the peer opened one way");

namespace pelmora::p2p::quic {
namespace {

using namespace std::chrono_literals;

// Every datagram is 1,200 bytes at most, so it fits a relay frame and any path's MTU.
constexpr std::size_t kDatagramSize = 1200;
constexpr auto kIdleTimeout = 30s;
// A third of the idle timeout, so a quiet connection hears from its peer well before it would be
// given up.
constexpr auto kKeepAlive = 10s;
// Allows TLS 1.3 alone, which QUIC requires, and Ed25519 signatures alone, since the certificate
// key is the peer's identity. QUIC also forbids the TLS 1.3 compatibility mode.
constexpr std::string_view kPriorities =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-SIGN-ALL:+SIGN-EDDSA-ED25519";

// ngtcp2 compares the times it is given with one another, so they must all come from this one
// clock.
ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(PathClock::now().time_since_epoch())
          .count());
}

// QUIC sees one path that never changes; the path layer chooses the real one.
struct ConstantPath {
  boost::asio::ip::udp::endpoint local{boost::asio::ip::address_v4::loopback(), 1};
  boost::asio::ip::udp::endpoint remote{boost::asio::ip::address_v4::loopback(), 2};
  // Holds pointers into the two endpoints above, so a copied ConstantPath would still point into
  // the old object. The single static instance in constant_path() avoids that.
  ngtcp2_path path{};

  ConstantPath() {
    path.local = {local.data(), static_cast<ngtcp2_socklen>(local.size())};
    path.remote = {remote.data(), static_cast<ngtcp2_socklen>(remote.size())};
  }
};

const ngtcp2_path& constant_path() {
  static const ConstantPath path;
  return path.path;
}

void fill_random(std::uint8_t* dest, std::size_t size) {
  const std::string bytes = crypto::random_bytes(size);
  std::copy(bytes.begin(), bytes.end(), dest);
}

// The pointer is the `this` handed over when the ngtcp2 connection was created.
Connection* self(void* user_data) {
  return static_cast<Connection*>(user_data);
}

}  // namespace

Connection::Connection(Endpoint& endpoint, bool client)
    : endpoint_(endpoint), client_(client), timer_(endpoint.context()) {
  // The TLS helpers of ngtcp2 find the connection through this reference, which is also the
  // session pointer of tls_. It lives inside the object, so it stays valid for as long as the
  // session does.
  conn_ref_.get_conn = &Connection::conn_of;
  conn_ref_.user_data = this;
}

Connection::~Connection() {
  // Either pointer is still null if starting failed early. The QUIC connection goes first because
  // it was given tls_ as its native handle.
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
  if (tls_ != nullptr) gnutls_deinit(tls_);
}

ngtcp2_conn* Connection::conn_of(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<Connection*>(ref->user_data)->conn_;
}

void Connection::set_handlers(Handlers handlers) {
  handlers_ = std::move(handlers);
}

// The lambdas capture nothing, as ngtcp2 takes plain function pointers, and reach the object
// through user_data. They run while ngtcp2 is still inside a call such as ngtcp2_conn_read_pkt, so
// the handshake ones just set state that receive looks at afterwards.
ngtcp2_callbacks Connection::callbacks() {
  ngtcp2_callbacks cb{};
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = [](std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) {
    fill_random(dest, size);
  };
  cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                std::size_t length, void* user_data) {
    fill_random(cid->data, length);
    cid->datalen = length;
    fill_random(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    Connection* connection = self(user_data);
    connection->cids_.push_back(*cid);
    // Registers the new id with the endpoint as well, so that datagrams addressed to it can be
    // matched to this connection. remove_connection_id undoes both entries.
    connection->endpoint_.add_cid(*cid, connection->shared_from_this());
    return 0;
  };
  cb.remove_connection_id = [](ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
    Connection* connection = self(user_data);
    std::erase_if(connection->cids_,
                  [&](const ngtcp2_cid& known) { return ngtcp2_cid_eq(&known, cid) != 0; });
    connection->endpoint_.remove_cid(*cid);
    return 0;
  };
  cb.handshake_completed = [](ngtcp2_conn*, void* user_data) {
    self(user_data)->handshake_done();
    return 0;
  };
  cb.handshake_confirmed = [](ngtcp2_conn*, void* user_data) {
    self(user_data)->confirmed_ = true;
    return 0;
  };
  cb.stream_open = [](ngtcp2_conn*, std::int64_t stream, void* user_data) {
    Connection* connection = self(user_data);
    // Creates the entry for a stream that the peer opened, so that write and the acknowledgement
    // callback can find it. Streams of our own get theirs in open_bidi_stream and open_uni_stream.
    connection->streams_[stream];
    if (connection->handlers_.stream_opened) connection->handlers_.stream_opened(stream);
    return 0;
  };
  cb.recv_stream_data = [](ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream,
                           std::uint64_t, const std::uint8_t* data, std::size_t size,
                           void* user_data, void*) {
    Connection* connection = self(user_data);
    // The handler consumes what it is given, so the peer may send as much again at once.
    ngtcp2_conn_extend_max_stream_offset(conn, stream, size);
    // Flow control counts twice, per stream and for the whole connection; if either limit were not
    // raised, the peer would stall after using up its first allowance.
    ngtcp2_conn_extend_max_offset(conn, size);
    if (connection->handlers_.stream_data) {
      connection->handlers_.stream_data(stream,
                                        std::string_view(reinterpret_cast<const char*>(data), size),
                                        (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
    }
    return 0;
  };
  cb.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t stream, std::uint64_t offset,
                                   std::uint64_t size, void* user_data, void*) {
    Connection* connection = self(user_data);
    auto found = connection->streams_.find(stream);
    if (found == connection->streams_.end()) return 0;
    Stream& state = found->second;
    // ngtcp2 resends from the memory it was given, so a chunk may go only when all of it is
    // acknowledged. With chunks covering 0 to 100 and 100 to 150, an acknowledgement up to 120
    // frees the first and keeps the second.
    state.acked = std::max(state.acked, offset + size);
    while (!state.chunks.empty() &&
           state.chunks.front().start + state.chunks.front().bytes.size() <= state.acked) {
      state.chunks.pop_front();
    }
    if (connection->handlers_.stream_acked) {
      connection->handlers_.stream_acked(stream, state.written - state.acked);
    }
    return 0;
  };
  cb.stream_close = [](ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream,
                       std::uint64_t code, void* user_data, void*) {
    Connection* connection = self(user_data);
    // Read now because the count goes away with the stream. path_stats adds the counts of streams
    // still open to this total.
    connection->lost_packets_ += ngtcp2_conn_get_stream_loss_count(conn, stream);
    auto found = connection->streams_.find(stream);
    // A STOP_SENDING of the peer resets our side, and the stream closes once the reset is
    // acknowledged; it is the only trace of a stop when all our bytes had left already.
    if (found != connection->streams_.end() &&
        (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0 &&
        found->second.acked < found->second.written) {
      // Comes before the erase below, since it reads and marks the stream's state.
      connection->report_stopped(stream, found->second, code);
    }
    connection->streams_.erase(stream);
    // Streams one after another: each one closed gives the peer room for the next. A stream that
    // the peer opened towards us alone closes once its end has arrived.
    if (ngtcp2_conn_is_local_stream(conn, stream) == 0) {
      // Bit 1 of a stream id marks a one-way stream: id 4 has it clear and is bidirectional, id 6
      // has it set. Each kind has its own limit to raise.
      if ((stream & 0x02) == 0) {
        ngtcp2_conn_extend_max_streams_bidi(conn, 1);
      } else {
        ngtcp2_conn_extend_max_streams_uni(conn, 1);
      }
    }
    return 0;
  };
  cb.stream_reset = [](ngtcp2_conn*, std::int64_t stream, std::uint64_t, std::uint64_t code,
                       void* user_data, void*) {
    Connection* connection = self(user_data);
    if (connection->handlers_.stream_reset) connection->handlers_.stream_reset(stream, code);
    return 0;
  };
  return cb;
}

namespace {

void base_settings(ngtcp2_settings& settings, ngtcp2_transport_params& params) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ns();
  settings.max_tx_udp_payload_size = kDatagramSize;
  settings.no_tx_udp_payload_size_shaping = 1;
  // Probes of a larger size would break the limit that the relay's frames rely on.
  settings.no_pmtud = 1;
  // Ceilings for the automatic growth of the receive windows, which start at 4 MiB for the
  // connection and 1 MiB for a stream. One stream can reach 16 of the 24 MiB, which leaves room
  // for others.
  settings.max_window = 24 << 20;
  settings.max_stream_window = 16 << 20;
  // Ten seconds, in nanoseconds. Running out surfaces as NGTCP2_ERR_HANDSHAKE_TIMEOUT, which
  // fail() words specially.
  settings.handshake_timeout = 10'000'000'000ULL;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = 1 << 20;
  params.initial_max_stream_data_bidi_remote = 1 << 20;
  params.initial_max_stream_data_uni = 1 << 20;
  params.initial_max_data = 4 << 20;
  // Starting allowances for streams that the peer opens; stream_close raises them by one for each
  // such stream that ends.
  params.initial_max_streams_bidi = 16;
  params.initial_max_streams_uni = 64;
  params.max_idle_timeout = std::chrono::nanoseconds(kIdleTimeout).count();
  params.max_udp_payload_size = kDatagramSize;
  // The path layer moves the connection; QUIC's own migration stays off.
  params.disable_active_migration = 1;
  // Our own packets share the socket and are told apart by the fixed bit, so it stays set.
  params.grease_quic_bit = 0;
}

}  // namespace

// Sets up the TLS session for either role. A failure on the way may leave tls_ allocated; the
// destructor frees it.
CoreResult<> Connection::make_tls() {
  const unsigned flags =
      (client_ ? GNUTLS_CLIENT : GNUTLS_SERVER) | GNUTLS_NO_TICKETS | GNUTLS_NO_END_OF_EARLY_DATA;
  if (int rc = gnutls_init(&tls_, flags); rc < 0) {
    return core_fail("初始化 TLS 失败", gnutls_strerror(rc));
  }
  int rc = client_ ? ngtcp2_crypto_gnutls_configure_client_session(tls_)
                   : ngtcp2_crypto_gnutls_configure_server_session(tls_);
  if (rc != 0) return core_fail("初始化 TLS 失败", "ngtcp2 crypto");
  // GnuTLS expects a terminated string; data() gives one because kPriorities views a whole
  // literal.
  rc = gnutls_priority_set_direct(tls_, kPriorities.data(), nullptr);
  if (rc < 0) {
    return core_fail("初始化 TLS 失败", gnutls_strerror(rc));
  }
  rc = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, endpoint_.tls_->credentials());
  if (rc < 0) return core_fail("初始化 TLS 失败", gnutls_strerror(rc));
  // Without this the client would not be obliged to present a certificate, and the server would
  // have no key to identify it by.
  if (!client_) gnutls_certificate_server_set_request(tls_, GNUTLS_CERT_REQUIRE);
  // Replaces a check against certificate authorities: verify_peer looks at the peer's key itself.
  // The session pointer is the ngtcp2 reference, so the Connection is reached through its
  // user_data.
  gnutls_session_set_verify_function(tls_, [](gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    return static_cast<Connection*>(ref->user_data)->verify_peer(session);
  });
  const gnutls_datum_t alpn{
      reinterpret_cast<unsigned char*>(const_cast<char*>(endpoint_.config_.alpn.data())),
      static_cast<unsigned>(endpoint_.config_.alpn.size())};
  gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  gnutls_session_set_ptr(tls_, &conn_ref_);
  return {};
}

// Runs during the handshake; any result but 0 aborts it. The reason is left in refusal_, which
// fail() prefers to the general TLS text.
int Connection::verify_peer(gnutls_session_t session) {
  remote_id_ = peer_key_of(session);
  if (!remote_id_) {
    refusal_ = "对端没有出示合法的 Ed25519 证书";
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  // Set by start_client alone. A server has no expectation, so it takes any valid Ed25519 key and
  // learns from it who is calling.
  if (expected_ && *remote_id_ != *expected_) {
    refusal_ = "对端身份与拨号的 EndpointId 不符：" + remote_id_->text();
    // Cleared after its text has gone into the message, so a mismatched id is not kept as the
    // peer's identity.
    remote_id_.reset();
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  return 0;
}

CoreResult<> Connection::start_client(const EndpointId& expected, const ngtcp2_cid& dcid,
                                      const ngtcp2_cid& scid) {
  expected_ = expected;
  TRY(make_tls());
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  base_settings(settings, params);
  const ngtcp2_callbacks cb = callbacks();
  return adopt(ngtcp2_conn_client_new(&conn_, &dcid, &scid, &constant_path(), NGTCP2_PROTO_VER_V1,
                                      &cb, &settings, &params, nullptr, this),
               scid);
}

CoreResult<> Connection::start_server(const ngtcp2_pkt_hd& header, const ngtcp2_cid& scid) {
  TRY(make_tls());
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  base_settings(settings, params);
  // The client compares this transport parameter with the destination id of its first packet, and
  // QUIC has it abort the handshake if the two differ.
  params.original_dcid = header.dcid;
  params.original_dcid_present = 1;
  const ngtcp2_callbacks cb = callbacks();
  return adopt(ngtcp2_conn_server_new(&conn_, &header.scid, &scid, &constant_path(), header.version,
                                      &cb, &settings, &params, nullptr, this),
               scid);
}

// Shared end of both start methods. cids_ begins with our first id here, and later ones are added
// by the callback.
CoreResult<> Connection::adopt(int created, const ngtcp2_cid& scid) {
  if (created != 0) return core_fail("创建 QUIC 连接失败", ngtcp2_strerror(created));
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  cids_.push_back(scid);
  return {};
}

void Connection::handshake_done() {
  // ALPN is mandatory on both sides, so a completed handshake has agreed on ours; still, say so.
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(tls_, &selected) != 0 ||
      std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) !=
          endpoint_.config_.alpn ||
      !remote_id_) {
    refusal_ = "握手未协商出应用协议";
    return;
  }
  // A relay names the sender of what it forwards. That claim must agree with the key proved in the
  // handshake, or the connection is refused even though TLS succeeded.
  for (const NetworkPath& path : paths_.list()) {
    if (path.relay_peer && *path.relay_peer != *remote_id_) {
      refusal_ = "中继标明的来源与对端证书不符";
      return;
    }
  }
  established_ = true;
}

// Feeds one datagram to ngtcp2, then acts on what its callbacks recorded: first a dial or an
// incoming connection that has become ready, next a refusal, and last the sending of replies.
void Connection::receive(std::string_view datagram, PathId path) {
  if (closed_) return;
  // finish() and the callbacks may release the last outside reference while this method still
  // runs.
  auto keep = shared_from_this();
  if (!first_path_) first_path_ = path;
  ngtcp2_pkt_info info{};
  const int rc = ngtcp2_conn_read_pkt(conn_, &constant_path(), &info,
                                      reinterpret_cast<const std::uint8_t*>(datagram.data()),
                                      datagram.size(), now_ns());
  if (rc == 0) {
    rx_bytes_ += datagram.size();
    // ngtcp2 drops a datagram that it cannot open and still reports success, so a datagram
    // vouches only for the path that the connection began on. Anyone who saw our connection id
    // could send one from elsewhere; another address counts once a probe across it is answered.
    paths_.heard(path, datagram.size(), PathClock::now(), path == *first_path_);
  } else if (rc == NGTCP2_ERR_DRAINING) {
    // The peer has closed the connection. Its code and reason are passed on, and no packet is sent
    // back.
    CloseInfo info_out;
    const ngtcp2_ccerr& error = *ngtcp2_conn_get_ccerr(conn_);
    info_out.application = error.type == NGTCP2_CCERR_TYPE_APPLICATION;
    info_out.code = error.error_code;
    if (error.reason != nullptr) {
      info_out.reason.assign(reinterpret_cast<const char*>(error.reason), error.reasonlen);
    }
    // Transport codes 0x100 to 0x1ff carry the TLS alert that ended the handshake.
    if (!info_out.application && info_out.reason.empty() && error.error_code >= 0x100 &&
        error.error_code <= 0x1ff) {
      // A code of 0x12a, for example, is alert 42, which GnuTLS turns into a name.
      const char* alert =
          gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(error.error_code - 0x100));
      info_out.reason = std::string("对端拒绝握手：") + (alert != nullptr ? alert : "TLS alert");
    }
    finish(std::move(info_out));
    return;
  } else if (rc == NGTCP2_ERR_DROP_CONN) {
    // ngtcp2 asks for the connection to go without a word to the peer, so no close packet is
    // written, unlike in fail().
    finish({.reason = "连接被丢弃", .local = true});
    return;
  } else if (rc != NGTCP2_ERR_DISCARD_PKT) {
    fail(rc);
    return;
  }
  // A dialler waits for the server to confirm, which it does only after checking our certificate.
  if (established_ && confirmed_ && dialled_) {
    // Taken out before it is called, so that a finish() from inside the callback does not report
    // the dial a second time. A moved-from callable need not be empty, hence the explicit reset.
    auto done = std::move(dialled_);
    dialled_ = nullptr;
    // Set on the dialling side; its pings and the answers to them keep both ends from timing out.
    ngtcp2_conn_set_keep_alive_timeout(conn_, std::chrono::nanoseconds(kKeepAlive).count());
    endpoint_.send_candidates(*this);
    done(keep);
  } else if (established_ && !client_ && !closing_) {
    // Reached again with each later datagram of an established incoming connection, so
    // established() must cope with one that it already knows.
    endpoint_.established(keep);
  }
  if (refusal_ && !closed_) {
    // Covers refusals found by handshake_done, where TLS itself reported no error. The peer sees
    // the alert as transport code 0x100 + 42.
    ngtcp2_ccerr error;
    ngtcp2_ccerr_default(&error);
    ngtcp2_ccerr_set_tls_alert(&error, 42, nullptr, 0);
    send_close_packet(error);
    finish({.reason = *refusal_, .local = true});
    return;
  }
  if (endpoint_.batching_) {
    // While a batch of datagrams is being worked through, sending is put off, so several for one
    // connection can be answered by one flush.
    endpoint_.flush_due_.insert(keep);
  } else {
    flush();
  }
}

// Ends the connection on a library error. The close packet goes out before finish(), which makes
// the endpoint forget the connection. A recorded refusal wins over the library's text as the
// reason, being more exact.
void Connection::fail(int liberr) {
  ngtcp2_ccerr error;
  ngtcp2_ccerr_default(&error);
  if (liberr == NGTCP2_ERR_CRYPTO) {
    ngtcp2_ccerr_set_tls_alert(&error, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
  } else {
    ngtcp2_ccerr_set_liberr(&error, liberr, nullptr, 0);
  }
  send_close_packet(error);
  std::string reason = refusal_.value_or(
      liberr == NGTCP2_ERR_HANDSHAKE_TIMEOUT ? "握手超时" : ngtcp2_strerror(liberr));
  if (liberr == NGTCP2_ERR_CRYPTO && !refusal_) {
    const char* alert = gnutls_alert_get_name(
        static_cast<gnutls_alert_description_t>(ngtcp2_conn_get_tls_alert(conn_)));
    reason = std::string("TLS 握手失败：") + (alert != nullptr ? alert : "TLS alert");
  }
  finish({.reason = reason, .local = true});
}

void Connection::send_close_packet(const ngtcp2_ccerr& error) {
  // One close packet at most. Setting closing_ also makes flush() return early, so no stream data
  // follows it.
  if (closing_ || ngtcp2_conn_in_closing_period(conn_) || ngtcp2_conn_in_draining_period(conn_)) {
    return;
  }
  closing_ = true;
  std::array<std::uint8_t, kDatagramSize> packet{};
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  const ngtcp2_ssize size = ngtcp2_conn_write_connection_close(
      conn_, &storage.path, &info, packet.data(), packet.size(), &error, now_ns());
  if (size > 0) endpoint_.transmit(*this, packet.data(), static_cast<std::size_t>(size));
}

// Ends the connection at our own wish, with an application code, which the peer can tell apart
// from transport errors.
void Connection::close(std::uint64_t code, std::string_view reason) {
  if (closed_) return;
  auto keep = shared_from_this();
  ngtcp2_ccerr error;
  ngtcp2_ccerr_default(&error);
  ngtcp2_ccerr_set_application_error(
      &error, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  send_close_packet(error);
  finish({.application = true, .code = code, .reason = std::string(reason), .local = true});
}

void Connection::finish(CloseInfo info) {
  if (closed_) return;
  // Set before any callback runs, so a handler that calls close() or write() from within returns
  // at once.
  closed_ = true;
  timer_.cancel();
  auto keep = shared_from_this();
  endpoint_.forget(*this);
  // Still set if the dial was never reported as successful; the dialler then learns of the failure
  // here.
  if (dialled_) {
    auto done = std::move(dialled_);
    dialled_ = nullptr;
    done(std::unexpected(info));
  }
  if (!client_ && !announced_) endpoint_.incoming_failed(info);
  if (handlers_.closed) handlers_.closed(info);
  // Lets go of whatever the handlers captured, which may include a reference back to this
  // connection.
  handlers_ = {};
}

// Sends what ngtcp2 and the streams have ready. Each round offers one stream's next chunk, or no
// stream at all, until ngtcp2 has nothing more to write or the budget is spent.
void Connection::flush() {
  if (closed_ || closing_) return;
  std::array<std::uint8_t, kDatagramSize> packet{};
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  const ngtcp2_tstamp ts = now_ns();
  // Bounded, so that one busy connection cannot hold the loop.
  const std::size_t quantum =
      std::max<std::size_t>(ngtcp2_conn_get_send_quantum(conn_), kDatagramSize);
  // Twice the packets that the congestion controller suggests, plus two: a quantum of 12,000 bytes
  // allows 22 packets, and the smallest quantum of 1,200 allows 4.
  std::size_t budget = quantum / kDatagramSize * 2 + 2;
  // Blocking holds for one flush; the peer may have raised its limits since the last.
  for (auto& [id, stream] : streams_) stream.blocked = false;
  auto next_stream = streams_.begin();
  while (budget > 0) {
    // Pick a stream with bytes (or an end) not yet sent.
    Stream* stream = nullptr;
    // An id of -1 tells ngtcp2 that no stream data is offered. The call is still made, since
    // acknowledgements, handshake data and resends are written by it too.
    std::int64_t stream_id = -1;
    // Looks at each stream once at most and goes on from where the last round stopped, so streams
    // take turns and a long one does not starve the rest.
    for (std::size_t i = 0; i < streams_.size() && stream == nullptr; ++i) {
      if (next_stream == streams_.end()) next_stream = streams_.begin();
      Stream& candidate = next_stream->second;
      if (!candidate.blocked && !candidate.stopped &&
          (candidate.sent < candidate.written || (candidate.fin && !candidate.fin_sent))) {
        stream = &candidate;
        stream_id = next_stream->first;
      }
      ++next_stream;
    }
    ngtcp2_vec data{};
    std::size_t count = 0;
    // Allows ngtcp2 to leave a packet open for more data, so small pieces from several streams can
    // share it.
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (stream != nullptr) {
      for (const Chunk& chunk : stream->chunks) {
        const std::uint64_t end = chunk.start + chunk.bytes.size();
        if (stream->sent >= end) continue;
        // With 120 bytes sent and a chunk of 50 that starts at 100, 20 are skipped and 30 offered.
        const std::size_t skip = stream->sent - chunk.start;
        data.base = reinterpret_cast<std::uint8_t*>(const_cast<char*>(chunk.bytes.data())) + skip;
        data.len = chunk.bytes.size() - skip;
        count = 1;
        break;
      }
      // The end mark goes along only if this piece reaches the last byte written. With no bytes
      // left, data.len is 0 and the end is sent alone.
      if (stream->fin && stream->sent + data.len == stream->written)
        flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize accepted = -1;
    ngtcp2_pkt_info info{};
    const ngtcp2_ssize size =
        ngtcp2_conn_writev_stream(conn_, &storage.path, &info, packet.data(), packet.size(),
                                  &accepted, flags, stream_id, count ? &data : nullptr, count, ts);
    // Stays at -1 when no stream data was taken, whereas 0 is a valid answer for an end mark
    // without bytes.
    if (accepted >= 0 && stream != nullptr) {
      stream->sent += static_cast<std::uint64_t>(accepted);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) != 0 && stream->sent == stream->written) {
        stream->fin_sent = true;
      }
    }
    // The packet is not finished. ngtcp2 must be called again with the same buffer, so nothing is
    // transmitted and the budget is left alone.
    if (size == NGTCP2_ERR_WRITE_MORE) continue;
    if (size == NGTCP2_ERR_STREAM_SHUT_WR && stream != nullptr && !stream->shut) {
      // We never shut a stream's writing alone, so the peer's STOP_SENDING did.
      report_stopped(stream_id, *stream, std::nullopt);
      continue;
    }
    if (size == NGTCP2_ERR_STREAM_DATA_BLOCKED || size == NGTCP2_ERR_STREAM_SHUT_WR ||
        size == NGTCP2_ERR_STREAM_NOT_FOUND) {
      // Sets this stream aside for the rest of the flush, so the others can still be served.
      if (stream != nullptr) stream->blocked = true;
      continue;
    }
    if (size < 0) {
      fail(static_cast<int>(size));
      return;
    }
    // Nothing is left to send, or congestion control and pacing allow no more for now.
    if (size == 0) break;
    endpoint_.transmit(*this, packet.data(), static_cast<std::size_t>(size));
    --budget;
  }
  // Tells ngtcp2 when the burst was sent so that it can pace the next one. This may move the
  // expiry, so the timer is armed after it.
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  arm_timer();
}

void Connection::arm_timer() {
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  const ngtcp2_tstamp now = now_ns();
  // A deadline already past gives a wait of zero; the plain unsigned subtraction would wrap round.
  const auto wait = std::chrono::nanoseconds(expiry > now ? expiry - now : 0);
  timer_.expires_after(std::min<std::chrono::nanoseconds>(wait, std::chrono::hours(1)));
  // A waiting timer must not keep the connection alive. Arming it again cancels the earlier wait,
  // which then arrives with an error and is ignored.
  std::weak_ptr<Connection> weak = weak_from_this();
  timer_.async_wait([weak](const boost::system::error_code& error) {
    if (error) return;
    if (auto connection = weak.lock()) connection->on_timer();
  });
}

void Connection::on_timer() {
  if (closed_) return;
  auto keep = shared_from_this();
  const int rc = ngtcp2_conn_handle_expiry(conn_, now_ns());
  if (rc == NGTCP2_ERR_IDLE_CLOSE) {
    // QUIC ends an idle connection silently, so no close packet is sent.
    finish({.reason = "连接空闲超时", .local = true});
    return;
  }
  if (rc != 0) {
    fail(rc);
    return;
  }
  // Sends what the deadline made due, such as resends or a ping, and arms the timer again.
  flush();
}

CoreResult<std::int64_t> Connection::open_bidi_stream() {
  std::int64_t stream = -1;
  // ngtcp2 also refuses when the peer's limit on open streams is reached, so a later attempt may
  // succeed.
  if (closed_ || ngtcp2_conn_open_bidi_stream(conn_, &stream, nullptr) != 0) {
    return core_fail("无法打开双向流");
  }
  streams_[stream];
  return stream;
}

CoreResult<std::int64_t> Connection::open_uni_stream() {
  std::int64_t stream = -1;
  if (closed_ || ngtcp2_conn_open_uni_stream(conn_, &stream, nullptr) != 0) {
    return core_fail("无法打开单向流");
  }
  streams_[stream];
  return stream;
}

// Queues bytes and tries to send them at once. Calls for an unknown stream, or after the end has
// been set, are dropped without an error.
void Connection::write(std::int64_t stream, std::string bytes, bool fin) {
  if (closed_) return;
  auto found = streams_.find(stream);
  if (found == streams_.end()) return;
  Stream& state = found->second;
  if (state.fin) return;
  const std::uint64_t size = bytes.size();
  // A chunk remembers its offset in the stream: after writes of 100 and 50 bytes the chunks start
  // at 0 and 100. An empty write with `fin` adds no chunk and sends just the end.
  if (size > 0) state.chunks.push_back({std::move(bytes), state.written});
  state.written += size;
  state.fin = fin;
  flush();
}

std::uint64_t Connection::pending_bytes(std::int64_t stream) const {
  auto found = streams_.find(stream);
  if (found == streams_.end()) return 0;
  // Counts bytes not yet acknowledged, sent or not: with 150 written, 120 sent and 100
  // acknowledged this gives 50, and unsent_bytes gives 30.
  return found->second.written - found->second.acked;
}

std::uint64_t Connection::unsent_bytes(std::int64_t stream) const {
  auto found = streams_.find(stream);
  if (found == streams_.end()) return 0;
  return found->second.written - found->second.sent;
}

void Connection::stop_stream(std::int64_t stream, std::uint64_t code) {
  if (closed_) return;
  // Marked before the shutdown, so that the refusal to write which follows is not taken for a stop
  // by the peer.
  if (auto found = streams_.find(stream); found != streams_.end()) found->second.shut = true;
  ngtcp2_conn_shutdown_stream(conn_, 0, stream, code);
  flush();
}

void Connection::stop_reading(std::int64_t stream, std::uint64_t code) {
  if (closed_) return;
  // Asks the peer to stop sending on this stream; our own direction stays open.
  ngtcp2_conn_shutdown_stream_read(conn_, 0, stream, code);
  flush();
}

void Connection::report_stopped(std::int64_t stream, Stream& state,
                                std::optional<std::uint64_t> code) {
  // Reports a stop once per stream, and not at all if we shut the stream ourselves.
  if (state.shut || state.stopped) return;
  state.stopped = true;
  // Posted because the callers are in the middle of a flush or an ngtcp2 callback, where a handler
  // that writes or closes would disturb them. By the time it runs the connection may be gone or
  // closed, so both are checked again. `code` is empty when the stop was noticed by a failed
  // write.
  boost::asio::post(endpoint_.context(), [weak = weak_from_this(), stream, code] {
    auto connection = weak.lock();
    if (connection && !connection->closed_ && connection->handlers_.stream_stopped) {
      connection->handlers_.stream_stopped(stream, code);
    }
  });
}

std::optional<std::chrono::milliseconds> Connection::rtt() const {
  if (conn_ == nullptr) return std::nullopt;
  ngtcp2_conn_info info{};
  ngtcp2_conn_get_conn_info(conn_, &info);
  // Until the first sample the smoothed time is only the initial guess.
  if (info.min_rtt == UINT64_MAX) return std::nullopt;
  // Rounded down to whole milliseconds, so 1.9 ms is given as 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::nanoseconds(info.smoothed_rtt));
}

ConnectionPathStats Connection::path_stats() const {
  std::optional<std::chrono::nanoseconds> measured;
  if (auto ms = rtt()) measured = *ms;
  ConnectionPathStats stats = paths_.summary(measured);
  stats.tx_bytes = tx_bytes_;
  stats.rx_bytes = rx_bytes_;
  stats.lost_packets = lost_packets_;
  for (const auto& [id, stream] : streams_) {
    // Streams still open are counted here and closed ones in lost_packets_, so no stream is
    // counted twice.
    stats.lost_packets += ngtcp2_conn_get_stream_loss_count(conn_, id);
  }
  return stats;
}

}  // namespace pelmora::p2p::quic
