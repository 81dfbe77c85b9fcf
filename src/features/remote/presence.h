#pragma once

// While the user is signed in, the desktop tells the service that it is online, and whether and
// how this machine can be reached over the peer link.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/base/clock.h"
#include "core/ipc/event_sink.h"
#include "core/json/record.h"
#include "core/net/blocking_http_client.h"
#include "features/p2p/reachability.h"
#include "features/routes/route_selector.h"
#include "features/routes/route_store.h"

namespace pelmora::remote {

inline constexpr std::string_view kPresenceEvent = "presence-heartbeat";

struct PresencePayload {
  bool remote_control_enabled = false;
  bool tessary_running = false;
  std::optional<json::Value> capabilities;

  static constexpr auto json =
      json::record("PresencePayload",
                   json::field("remoteControlEnabled", &PresencePayload::remote_control_enabled),
                   json::field("tessaryRunning", &PresencePayload::tessary_running),
                   json::field("capabilities", &PresencePayload::capabilities));
};

struct PresenceHeartbeatEvent {
  std::string kind;
  std::uint64_t at_ms = 0;
  std::uint64_t sample_started_ms = 0;
  std::string origin;
  bool used_backup = false;
  std::optional<std::uint64_t> latency_ms;
  std::optional<std::string> cause;
  std::optional<std::string> code;

  static constexpr auto json =
      json::record("PresenceHeartbeatEvent", json::field("kind", &PresenceHeartbeatEvent::kind),
                   json::field("atMs", &PresenceHeartbeatEvent::at_ms),
                   json::field("sampleStartedMs", &PresenceHeartbeatEvent::sample_started_ms),
                   json::field("origin", &PresenceHeartbeatEvent::origin),
                   json::field("usedBackup", &PresenceHeartbeatEvent::used_backup),
                   json::field("latencyMs", &PresenceHeartbeatEvent::latency_ms),
                   json::field("cause", &PresenceHeartbeatEvent::cause),
                   json::field("code", &PresenceHeartbeatEvent::code));
};

struct PresenceOptions {
  routes::RouteStore& store;
  routes::RouteSelector& selector;
  net::NetworkAccess network;
  /// The client identity headers.
  net::Headers client_identity;
  std::string user_agent;
  /// The running node's address, when it has one.
  std::function<std::optional<p2p::PeerEndpointAddr>()> node_address;
  const Clock& clock;
  ipc::EventSink& events;
  Duration interval = std::chrono::seconds(25);
};

/// The heartbeat: one background thread that reports every `interval` and whenever it is woken,
/// and three commands that change what it reports. Thread-safe.
class Presence {
 public:
  explicit Presence(PresenceOptions options);
  /// Stops and joins the task.
  ~Presence();

  Result<> start(std::string token, PresencePayload payload);
  Result<> update(PresencePayload payload, bool immediate);
  void stop();

  /// Starts the task once; the setup sequence calls it.
  void start_task();
  /// The user's token and the active origin, for others who call the service on the user's behalf.
  std::optional<std::pair<std::string, std::string>> snapshot() const;

  void shutdown();

 private:
  struct Answer {
    int status = 0;
    std::string body;
    std::uint64_t latency_ms = 0;
  };
  void run(std::stop_token stop);
  void beat(std::stop_token stop);
  std::string body_of(const PresencePayload& payload) const;
  Result<Answer, std::string> send(const std::string& origin, const std::string& token,
                                   const std::string& body, std::stop_token stop);
  void report(const Answer& answer, const std::string& origin, bool backup,
              std::uint64_t started_ms);
  std::uint64_t now_ms() const;

  PresenceOptions options_;
  net::BlockingHttpClient client_;
  mutable std::mutex mutex_;
  std::condition_variable_any woken_;
  bool permit_ = false;
  std::optional<std::string> token_;
  PresencePayload payload_;
  std::jthread task_;
};

}  // namespace pelmora::remote
