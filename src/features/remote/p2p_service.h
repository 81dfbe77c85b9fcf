#pragma once

// The desktop's node on the peer link: the user's paired phones dial it, say hello on a control
// stream, exchange envelopes with the web UI, and send and fetch files on streams of their own.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/base/worker_pool.h"
#include "core/ipc/event_sink.h"
#include "core/json/value.h"
#include "core/net/event_loop.h"
#include "features/p2p/envelope.h"
#include "features/p2p/grants.h"
#include "features/p2p/reachability.h"
#include "features/p2p/relay/relay_link.h"

namespace pelmora::p2p::quic {
class Connection;
class Endpoint;
}  // namespace pelmora::p2p::quic

namespace pelmora::remote {

inline constexpr std::string_view kAlpn = "morapel/remote/1";
inline constexpr std::uint64_t kGrantTtlMs = 86'400'000;
inline constexpr std::uint64_t kUploadLimit = 16'777'216;

struct P2pOptions {
  Path data_folder;
  std::vector<p2p::relay::RelayConfig> relays;
  /// "host:port", resolved at each start.
  std::vector<std::string> stun;
  /// Where the node's socket binds; the system picks the port. "::" takes IPv4 and IPv6 on one
  /// socket, and is "0.0.0.0" on a system without IPv6.
  std::string bind_address = "::";
  /// How long a claim waits for its picture.
  std::chrono::milliseconds upload_wait = std::chrono::seconds(120);
};

struct AuthorizedPhoneInput {
  std::string endpoint_id;
  std::optional<std::string> label;

  static constexpr auto json = json::record(
      "AuthorizedPhoneInput", json::field("endpointId", &AuthorizedPhoneInput::endpoint_id),
      json::field("label", &AuthorizedPhoneInput::label).defaulted());
};

struct P2pStartResult {
  std::string endpoint_id;
  p2p::PeerEndpointAddr addr;

  static constexpr auto json =
      json::record("P2pStartResult", json::field("endpointId", &P2pStartResult::endpoint_id),
                   json::field("addr", &P2pStartResult::addr));
};

/// One open session, with the statistics of its connection in the same object.
struct P2pSessionInfo : p2p::ConnectionPathStats {
  std::string peer;
  std::string label;
  std::string app_version;
  std::uint32_t protocol = 0;
  std::uint64_t connected_at_ms = 0;

  static constexpr auto json =
      json::record("P2pSessionInfo", json::field("peer", &P2pSessionInfo::peer),
                   json::field("label", &P2pSessionInfo::label),
                   json::field("appVersion", &P2pSessionInfo::app_version),
                   json::field("protocol", &P2pSessionInfo::protocol),
                   json::field("connectedAtMs", &P2pSessionInfo::connected_at_ms),
                   json::field("path", &p2p::ConnectionPathStats::path),
                   json::field("rttMs", &p2p::ConnectionPathStats::rtt_ms),
                   json::field("txBytes", &p2p::ConnectionPathStats::tx_bytes),
                   json::field("rxBytes", &p2p::ConnectionPathStats::rx_bytes),
                   json::field("lostPackets", &p2p::ConnectionPathStats::lost_packets),
                   json::field("pathsOpen", &p2p::ConnectionPathStats::paths_open));
};

struct P2pStatus {
  bool running = false;
  std::optional<std::string> endpoint_id;
  std::uint64_t connected_count = 0;
  std::uint64_t authorized_count = 0;
  bool grants_usable = false;
  std::optional<std::uint64_t> grants_stale_in_ms;
  std::optional<p2p::NetworkProfile> profile;
  std::vector<P2pSessionInfo> sessions;
  std::optional<p2p::PeerEndpointAddr> addr;

  static constexpr auto json = json::record(
      "P2pStatus", json::field("running", &P2pStatus::running),
      json::field("endpointId", &P2pStatus::endpoint_id),
      json::field("connectedCount", &P2pStatus::connected_count),
      json::field("authorizedCount", &P2pStatus::authorized_count),
      json::field("grantsUsable", &P2pStatus::grants_usable),
      json::field("grantsStaleInMs", &P2pStatus::grants_stale_in_ms),
      json::field("profile", &P2pStatus::profile), json::field("sessions", &P2pStatus::sessions),
      json::field("addr", &P2pStatus::addr));
};

struct UploadTaken {
  std::string path;
  std::uint64_t size = 0;

  static constexpr auto json = json::record("UploadTaken", json::field("path", &UploadTaken::path),
                                            json::field("size", &UploadTaken::size));
};

/// Upload and file request ids: 1 to 128 ASCII letters, digits, "-" and "_".
bool is_valid_stream_id(std::string_view id);

class Session;
struct P2pNode;

/// The phone's end of a session as the rest of the program reaches it. Thread-safe.
struct SessionEntry {
  std::shared_ptr<Session> session;
  std::string label;
  std::string app_version;
  std::uint32_t protocol = 0;
  std::uint64_t connected_at_ms = 0;
};

/// The running node, its sessions and the pictures that phones sent. The node's own work runs
/// on one event loop ("p2p"); the commands may be called from any thread and wait for it.
/// Start and stop are serialised. Thread-safe.
class P2pService {
 public:
  P2pService(P2pOptions options, const Clock& clock, ipc::EventSink& events);
  /// Calls `shutdown`.
  ~P2pService();

  Result<P2pStartResult> start();
  P2pStatus status();
  /// Closes the node; its sessions end as their connections close.
  void stop();

  /// Replaces the grants with the UI's list of phones; answers how many were taken.
  Result<std::uint64_t> sync_grants(const std::vector<AuthorizedPhoneInput>& phones);
  /// Clears grants that were not synced for a day; true when it did.
  Result<bool> enforce_grant_freshness();
  /// Queues an envelope for the phone's session.
  Result<> send_tessary(const std::string& peer, const p2p::TessaryEnvelope& msg);
  /// Queues any value for the phone's session; the writer frames it as one line.
  Result<> send_to_session(const std::string& peer, json::Value value);

  /// Claims a picture that the phone sent, waiting for it when it has not arrived yet.
  Result<UploadTaken> take_upload(const std::string& upload_id, const std::string& mime,
                                  std::uint64_t size, const std::string& digest,
                                  std::stop_token stop = {});

  /// The open session of a phone, for sending it files: "该设备的直连会话已断开" without one.
  Result<std::shared_ptr<Session>> session_of(const std::string& peer) const;
  /// Sends a file to the phone on a stream of its own whose header is `request_id`. Returns once
  /// the phone has acknowledged every byte; a stop or a lost connection before then fails. A stop
  /// request on `stop` gives the send up at once: its stream is reset and the send fails.
  p2p::CoreResult<> send_file(const std::shared_ptr<Session>& session, std::string_view request_id,
                              std::string bytes, std::stop_token stop = {});
  /// Both steps, with the stream's error in its full form.
  Result<> send_file(const std::string& peer, std::string_view request_id, std::string bytes,
                     std::stop_token stop = {});

  std::size_t session_count() const;
  /// Whether the phone has an open session and is granted in the running node's table.
  bool admits(const std::string& peer) const;
  /// At exit: closes the node, ends every session and stops the loop.
  void shutdown();

 private:
  friend class Session;
  struct ReceivedUpload {
    Path path;
    std::string digest;
    std::uint64_t size = 0;
  };

  std::shared_ptr<P2pNode> current_node() const;
  void admit(const std::shared_ptr<P2pNode>& node,
             const std::shared_ptr<p2p::quic::Connection>& connection);
  p2p::NetworkProfile current_profile();
  void close_ungranted(const std::shared_ptr<P2pNode>& node);
  std::optional<Path> prepare_upload_staging_dir();

  // Called by sessions, on the loop.
  void emit_session_event(const std::string& peer, std::string kind,
                          std::optional<std::string> detail);
  void emit_link_failed(std::optional<std::string> peer, p2p::ConnectFailure failure);
  void emit_connections_changed();
  bool insert_session(const std::string& peer, SessionEntry entry);
  bool remove_session(const std::string& peer, const Session& session);
  void session_closed(const std::shared_ptr<Session>& session);
  void store_upload(std::string id, Path path, std::string body);

  const P2pOptions options_;
  const Clock& clock_;
  ipc::EventSink& events_;
  /// File work of uploads, off the loop, one at a time in the order of arrival: a picture sent
  /// again under its id shares its staging name with the first.
  WorkerPool files_{1};

  std::mutex lifecycle_mutex_;
  mutable std::mutex state_mutex_;
  std::shared_ptr<P2pNode> node_;
  std::optional<std::uint64_t> last_grants_sync_ms_;

  mutable std::mutex sessions_mutex_;
  std::map<std::string, SessionEntry> sessions_;

  std::mutex uploads_mutex_;
  std::condition_variable_any upload_arrived_;
  std::map<std::string, ReceivedUpload> uploads_;

  /// Sessions whose connection has not closed yet. Only on the loop.
  std::set<std::shared_ptr<Session>> live_;
  bool shut_down_ = false;
  /// Last: stopped first, so that nothing on it outlives the rest.
  net::EventLoop loop_{"p2p"};
};

}  // namespace pelmora::remote
