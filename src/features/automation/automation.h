#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/base/clock.h"
#include "core/base/owned_threads.h"
#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/base/worker_pool.h"
#include "core/ipc/event_sink.h"
#include "core/ipc/request_guard.h"
#include "core/json/value.h"
#include "core/net/task.h"
#include "core/platform/watched_process.h"
#include "features/automation/operation_log.h"
#include "features/automation/records.h"

namespace pelmora::automation {

/// What the endpoint asks of the rest of the desktop.
struct AutomationNeeds {
  /// The application data folder: "cli-endpoint.json" and "cli-enabled" lie in it.
  Path data_folder;
  ipc::EventSink& events;
  const Clock& clock;
  OperationJournal& journal;
  /// The `DesktopOverview` object, for "desktop.status" and "codex.resolve".
  std::function<json::Value()> overview;
  /// The Codex CLI to run, or the reason why there is none.
  std::function<Result<Path>()> locate_codex;
  std::function<std::optional<Path>()> codex_home;
  /// The `DesktopCliStatus` object, the answer of "desktop.access.disable".
  std::function<Result<json::Value>()> cli_status;
  /// How long a request waits for the UI to complete it.
  Duration ui_wait = std::chrono::seconds(120);
};

/// A reply to one RPC call: its HTTP status and its receipt, {"result": …} or {"error": …}.
struct RpcReply {
  int status = 200;
  json::Value receipt;
};

struct Controller;

/// The automation endpoint through which the desktop CLI drives this desktop: a loopback HTTP
/// server that is on exactly while local access is on, the requests that it hands to the UI, the
/// Codex runs that it follows, and the guards of the settings that those requests change.
/// Thread-safe.
class Automation final : public ipc::RequestGuard {
 public:
  explicit Automation(AutomationNeeds needs);
  /// Stops the endpoint, as at the exit.
  ~Automation() override;

  /// Starts the endpoint unless it runs: a new port and token, published in the endpoint file.
  Result<> start();
  /// Switches local access off: answers the pending requests, ends the tasks as "unknown", stops
  /// the server and removes the endpoint file. It never fails, and may be called from a
  /// request of the endpoint itself.
  void stop();
  bool running() const;

  /// "desktop.access.disable" and the UI's switch: removes the marker, then stops.
  Result<> disable();
  /// Whether local access was left on: "cli-enabled" exists.
  bool marker_present() const;
  Result<> write_marker() const;
  void remove_marker_quietly() const;
  Path endpoint_path() const { return needs_.data_folder / "cli-endpoint.json"; }

  // The UI's side of a request.
  bool claim(const std::string& id);
  bool request_active(const std::string& id);
  void complete(const std::string& id, const std::string& method,
                const std::optional<json::Value>& result, const std::optional<std::string>& error);
  void set_ui_ready(bool ready);
  bool ui_ready() const { return ui_ready_; }

  /// The operation log of the running endpoint, or what the files hold while it is off.
  std::vector<OperationLog> recent_operations() const;

  /// One call of "/rpc" whose body was read: the access check, then the method.
  Task<RpcReply> handle(std::shared_ptr<Controller> controller, bool access_allowed,
                        std::string method, json::Value params);

 private:
  Result<> run_while_live(std::string_view request_id,
                          const std::function<void()>& operation) override;

  std::shared_ptr<Controller> current() const;
  /// `stop`, where the caller may be a request of the server: that server then stops behind it.
  void stop_under_way(bool from_request);
  Result<> disable_from(bool from_request);
  Result<> publish(const Endpoint& endpoint) const;
  Result<json::Value> answer_by_back_end(const std::shared_ptr<Controller>& controller,
                                         const std::string& id, const std::string& method,
                                         const json::Value& params);
  Task<RpcReply> hand_to_ui(std::shared_ptr<Controller> controller, std::string id,
                            std::string method, json::Value params);
  Result<json::Value> resolve_codex(Controller& controller, const std::string& id);
  Result<json::Value> start_task(const std::shared_ptr<Controller>& controller,
                                 const json::Value& params);
  void finish_task(Controller& controller, const std::string& id, std::string status,
                   std::optional<std::int32_t> exit_code);
  void fail_pending(Controller& controller, std::string_view reason);
  void log(Controller* controller, std::string id, std::string method, std::string status,
           std::optional<TaskInfo> task = std::nullopt,
           std::optional<std::int32_t> exit_code = std::nullopt);
  void watch_task(const std::string& id, const std::shared_ptr<Controller>& controller,
                  platform::WatchedProcess& process);
  /// Keeps `thread` until the next start, stop or the end, and drops those that have ended.
  void own(std::move_only_function<void(std::stop_token)> work);

  AutomationNeeds needs_;
  /// Held for the whole of a start, so that two starts never make two servers.
  mutable std::mutex slot_mutex_;
  std::shared_ptr<Controller> slot_;
  std::atomic<bool> ui_ready_ = false;
  /// The watchers of tasks, and the stops of servers: a request of the endpoint may stop its own.
  OwnedThreads threads_;
  /// The blocking steps of the methods that the back end answers.
  WorkerPool blocking_{4};
};

}  // namespace pelmora::automation
