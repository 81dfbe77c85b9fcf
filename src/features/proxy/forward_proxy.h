#pragma once

// The forward proxy of the desktop app's language fix: a short-lived HTTP proxy on 127.0.0.1
// that serves the PAC file to which the takeover points the user's settings, and carries the
// ChatGPT site's connections through a WebSocket tunnel of the service. It takes the settings
// over for its own life only, and gives them back when it ends, at the latest after 120 s.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "core/base/time.h"
#include "core/json/record.h"
#include "core/net/network_access.h"
#include "features/proxy/system_proxy_takeover.h"

namespace pelmora::proxy {

/// Where the tunnel goes, and who opens it.
struct TunnelConfig {
  /// The service's tunnel endpoint, "wss://…/remote-ws", used when no route is active.
  std::string ws_base;
  std::string auth_token;
  std::string device_id;

  static constexpr auto json = record("TunnelConfig", field("wsBase", &TunnelConfig::ws_base),
                                      field("authToken", &TunnelConfig::auth_token),
                                      field("deviceId", &TunnelConfig::device_id));
};

/// The tunnel settings that every connection reads. Thread-safe.
class SharedTunnelConfig {
 public:
  std::optional<TunnelConfig> get() const;
  void set(std::optional<TunnelConfig> config);

 private:
  mutable std::shared_mutex mutex_;
  std::optional<TunnelConfig> config_;
};

struct ForwardProxyOptions {
  /// None: no tunnel for a new service; a running one keeps its own.
  std::optional<TunnelConfig> tunnel;
  /// A preflight reason that the user accepted, passed on to the takeover.
  std::optional<Reason> acknowledged_reason;
  /// None for 43128.
  std::optional<std::uint16_t> port;
};

struct ForwardProxyStatus {
  /// Why the settings were not taken over; none when they were.
  std::optional<Reason> system_proxy_reason;
  bool system_proxy_applied = false;
  std::optional<std::uint16_t> port;
  /// The service's thread had not ended when the status was made.
  bool running = false;
  bool tunnel_configured = false;
};

/// What the proxy needs of the program around it.
struct ForwardProxyContext {
  SystemProxyTakeover& takeover;
  /// The user's proxy preference and trust, for the tunnel's own connection.
  net::NetworkAccess network;
  /// The active route's tunnel endpoint, or the given default when no route is active.
  std::function<std::string(std::string_view fallback)> remote_ws_url;
  /// The ChatGPT site's domain, whose connections take the tunnel.
  std::string chatgpt_domain;
  Duration lifetime = std::chrono::seconds(120);
  std::uint16_t default_port = 43128;
};

/// At most one service runs at a time. Starts and stops are serialised, each holding the slot for
/// its whole run. Thread-safe; both block.
class ForwardProxy {
 public:
  explicit ForwardProxy(ForwardProxyContext context);
  /// Stops the service.
  ~ForwardProxy();

  /// Starts the service, or updates the running one's tunnel and reports it. With a tunnel, the
  /// service takes the settings over before it serves; without one it ends at once.
  Result<ForwardProxyStatus> start(ForwardProxyOptions options);

  /// Ends the service and gives the settings back. True when the user's settings are in place:
  /// a restore that failed is tried once more here, and its result returned. A restore that
  /// still fails stays owed, so the next stop tries it again rather than report it done.
  bool stop();

  /// The tunnels that have been opened since the program started. Never goes down.
  std::uint64_t tunnel_count() const { return *tunnel_count_; }

 private:
  struct Service;

  const ForwardProxyContext context_;
  const std::shared_ptr<std::atomic<std::uint64_t>> tunnel_count_;
  std::mutex slot_mutex_;
  std::unique_ptr<Service> slot_;
  /// The takeover of an ended service whose settings are not back yet, with its lock.
  std::optional<SystemProxyGuard> owed_;
};

}  // namespace pelmora::proxy
