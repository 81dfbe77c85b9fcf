#pragma once

// The desktop host's life in the back end: the standby starts it with this desktop's device id and
// the allowed projects, the phones' messages reach it from the peer link, and its coordinator
// runs the phones' turns. Stopping the standby, or signing out, ends every run and starts nothing
// more until the next start.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/base/worker_pool.h"
#include "core/ipc/commands.h"
#include "core/ipc/event_sink.h"
#include "core/json/record.h"
#include "core/net/http_client.h"
#include "features/codex/sessions/codex_sessions.h"
#include "features/tessary/host/host.h"
#include "features/tessary/runtime/coordinator.h"
#include "features/tessary/runtime/outbox.h"
#include "features/tessary/store.h"

namespace pelmora::remote {
class Runners;
}

namespace pelmora::tessary::host {

inline constexpr std::string_view kLogEvent = "tessary://log";
inline constexpr std::string_view kNoticeEvent = "tessary://notice";
inline constexpr std::string_view kRunnersEvent = "tessary://runners";

struct HostProjectInput {
  std::string id;
  std::string name;
  std::string path;

  static constexpr auto json = json::record(
      "HostProjectInput", json::field("id", &HostProjectInput::id),
      json::field("name", &HostProjectInput::name), json::field("path", &HostProjectInput::path));
};

struct HostStartInput {
  std::string desktop_device_id;
  std::vector<HostProjectInput> projects;
  std::optional<std::string> codex_path;
  std::optional<std::string> billing_scope_id;

  static constexpr auto json = json::record(
      "HostStartInput", json::field("desktopDeviceId", &HostStartInput::desktop_device_id),
      json::field("projects", &HostStartInput::projects),
      json::field("codexPath", &HostStartInput::codex_path),
      json::field("billingScopeId", &HostStartInput::billing_scope_id));
};

struct HostStarted {
  std::string runtime_id;
  std::uint32_t max_concurrent_runners = 0;

  static constexpr auto json =
      json::record("HostStarted", json::field("runtimeId", &HostStarted::runtime_id),
                   json::field("maxConcurrentRunners", &HostStarted::max_concurrent_runners));
};

/// The signed-in user's session as the presence heartbeat holds it: token and service origin.
using ServiceSessionReader = std::function<std::optional<std::pair<std::string, std::string>>()>;

struct HostServiceOptions {
  TessaryStore& store;
  codex::CodexSessions& sessions;
  remote::Runners& runners;
  /// The back end's commands, which the host calls by name.
  const ipc::Commands& commands;
  ipc::EventSink& events;
  net::NetworkAccess network;
  net::Headers client_identity;
  ServiceSessionReader session;
  std::function<std::int64_t()> now_ms;
  /// Whether a phone's session is still open and the phone still granted. What a phone sent
  /// before the host ran is handled only while this holds: a grants sync at the link's start can
  /// have refused it since.
  std::function<bool(const std::string& peer)> peer_admitted;
};

/// Thread-safe.
class HostService {
 public:
  explicit HostService(HostServiceOptions options);
  /// Stops, as `stop` does.
  ~HostService();

  /// Starts the host, or gives the running one. Opens dispatching.
  Result<HostStarted> start(const HostStartInput& input);
  /// Stops the host, ends every run and revokes its credential; nothing starts until the next
  /// `start`.
  void stop();
  bool running() const;
  /// The allowed projects changed: every later request and push uses the new list.
  void set_projects(const std::vector<HostProjectInput>& projects);
  /// The user selected another workspace: turns accepted from now on are billed to it.
  void set_billing_scope(const std::string& billing_scope_id);
  /// A phone's message from the peer link; handled on a thread of the service. The link starts
  /// before the host: a message that comes while no host runs is held for the next start, for
  /// `kHeldMessageMs` at most, so that a phone that dials as soon as the link is up is answered;
  /// at the start it is handled only when its phone is still admitted.
  void deliver(std::string peer, json::Value message);

  static constexpr std::int64_t kHeldMessageMs = 30'000;
  static constexpr std::size_t kHeldMessageLimit = 64;

  /// Runs one of the back end's commands by name, as the UI would; `stop` is the command's stop
  /// token, as the application's exit fires it for the UI's calls.
  static Result<json::Value> invoke(const ipc::Commands& commands, std::string_view name,
                                    const json::Value& args, std::stop_token stop = {});

 private:
  runtime::TessaryCoordinator& coordinator();
  void note(std::string_view kind, std::string text, std::optional<std::string> detail);

  HostServiceOptions options_;
  /// Held through a whole start or stop, so that they come one after another.
  std::mutex start_mutex_;
  mutable std::mutex mutex_;
  std::vector<AllowedProject> projects_;
  struct HeldMessage {
    std::string peer;
    json::Value message;
    std::int64_t at_ms = 0;
  };
  std::deque<HeldMessage> held_;
  std::unique_ptr<runtime::RunService> service_;
  std::unique_ptr<runtime::RuntimeStore> runtime_store_;
  std::unique_ptr<runtime::TessaryCoordinator> coordinator_;
  std::function<void()> unsubscribe_snapshots_;
  std::shared_ptr<TessaryHost> host_;
  std::unique_ptr<runtime::NotificationOutbox> outbox_;
  std::optional<std::string> billing_scope_id_;
  std::string runtime_id_;
  /// Fired when the host stops: what its requests still wait for (a picture that the phone has
  /// not sent, a file on its way) ends with it, and the exit need not wait for it.
  std::stop_source host_stop_;
  /// Last, so that no message is still handled while the rest goes.
  std::unique_ptr<WorkerPool> workers_;
};

/// Hands the peer link's "p2p://tessary" events to a handler, beside giving every event to the UI.
class TessaryEventTap : public ipc::EventSink {
 public:
  explicit TessaryEventTap(ipc::EventSink& inner) : inner_(inner) {}
  /// Set once, before the link starts.
  void set_handler(std::function<void(std::string peer, json::Value message)> handler);

 private:
  void deliver(ipc::Event event) override;

  ipc::EventSink& inner_;
  std::mutex mutex_;
  std::function<void(std::string, json::Value)> handler_;
};

}  // namespace pelmora::tessary::host
