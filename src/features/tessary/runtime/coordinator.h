#pragma once

// The Tessary coordinator: it accepts the phone's turns into the store and runs the operations
// that the store lets run, each in a Codex app-server runner of its own, at most one per thread
// and a bounded number overall. Every step lands in the store first and is then handed to the
// publishers, which the desktop host sets while it runs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/base/time.h"
#include "core/json/record.h"
#include "features/tessary/artifacts.h"
#include "features/tessary/records.h"
#include "features/tessary/runtime/run_service.h"
#include "features/tessary/runtime/runtime_store.h"

namespace pelmora::remote {
class Runners;
}

namespace pelmora::tessary::runtime {

/// An allowed project as the host hands it over.
struct AllowedProject {
  std::string id;
  std::string name;
  std::string path;
};

/// The project id of sessions without a project folder.
inline constexpr std::string_view kScratchProjectId = "tessary.scratch";

struct SubmitTurnRequest {
  std::string device_id;
  std::string client_operation_id;
  AllowedProject project;
  std::optional<std::string> thread_id;
  std::optional<std::string> codex_thread_id;
  std::string prompt;
  std::vector<std::string> artifact_ids;
  std::vector<std::string> attachment_paths;
  bool fork_on_writer_conflict = false;
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

/// What "turn.accepted" carries, and whether the submission was a repeat.
struct AcceptedOperation {
  std::string operation_id;
  std::string client_operation_id;
  std::string thread_id;
  std::string delivery_state;
  bool duplicate = false;
};

enum class CancelOutcome { Queued, Active, NotFound };

/// The registry's state, told to every snapshot listener on each change.
struct RegistrySnapshot {
  std::uint32_t max_concurrent_runners = 0;
  std::uint32_t active_runners = 0;
  std::vector<std::string> active_thread_ids;
  std::map<std::string, std::uint32_t> queued_by_thread;

  static constexpr auto json =
      json::record("RegistrySnapshot",
                   json::field("maxConcurrentRunners", &RegistrySnapshot::max_concurrent_runners),
                   json::field("activeRunners", &RegistrySnapshot::active_runners),
                   json::field("activeThreadIds", &RegistrySnapshot::active_thread_ids),
                   json::field("queuedByThread", &RegistrySnapshot::queued_by_thread));
};

/// Where the phones learn of changes. Each is optional; one that is unset is skipped. They are
/// called on the coordinator's threads, after the store confirmed the change, and must not block
/// for long; nothing they do fails the change.
struct Publishers {
  std::function<void(const TessaryApprovalRecord&)> approval;
  std::function<void(const TessaryTimelineEvent&)> timeline;
  std::function<void(const TessaryOperationRecord&)> operation_state;
  std::function<void(const TessaryArtifactRecord&)> artifact;
  std::function<void(const TessaryOwnershipRecord&)> ownership;
};

/// The time limits of a run. The defaults are the product's; tests shorten them.
struct RuntimeTimings {
  Duration turn_limit = std::chrono::hours(2);
  Duration interrupt_grace = std::chrono::seconds(10);
  Duration liveness_timeout = std::chrono::seconds(15);
  Duration probe_step = std::chrono::seconds(10);
  Duration reconcile_interval = std::chrono::seconds(30);
  Duration writer_handoff_window = std::chrono::seconds(10);
  Duration writer_retry_first = std::chrono::milliseconds(150);
  Duration writer_retry_cap = std::chrono::seconds(1);
  Duration stall_after = std::chrono::minutes(3);
  Duration stall_check = std::chrono::seconds(30);
  Duration approval_timeout = std::chrono::minutes(2);
};

/// max(2, min(6, floor(processors / 2))), with 4 processors when none are reported.
std::uint32_t default_max_concurrent_runners(std::optional<unsigned> logical_processors);

struct CoordinatorOptions {
  RuntimeStore* store = nullptr;
  /// Starts and stops the app-server processes.
  remote::Runners* runners = nullptr;
  /// Run credentials and push delivery on the service.
  RunService* service = nullptr;
  /// At least 2; `default_max_concurrent_runners` unless a test sets it.
  std::uint32_t max_concurrent_runners = 2;
  /// The billing workspace selected for the account: "personal" unless a team is chosen.
  std::function<std::string()> billing_scope_id;
  /// Whether a Codex thread runs on this PC outside Tessary; false when it cannot be told.
  std::function<bool(const std::string& codex_thread_id)> codex_thread_running;
  RuntimeTimings timings = {};
};

class ApprovalBroker;
class RunnerRegistry;

/// Made once per application run. Thread-safe: the host calls it from its request threads.
class TessaryCoordinator {
 public:
  explicit TessaryCoordinator(CoordinatorOptions options);
  /// Stops every run, as `stop_all` does.
  ~TessaryCoordinator();

  /// Once: restart reconciliation, the first scheduling and the reconcile loop. Later calls give
  /// the first result.
  Result<> initialize();

  /// Dispatching is open only while standby runs: closed, nothing new starts, and what the store
  /// holds waits there. Opening schedules from the store at once, once `initialize` succeeded.
  void open_dispatch();
  void close_dispatch();
  bool dispatch_open() const;

  /// Ends every running operation (its runner stopped, its run credential revoked) and returns
  /// once all have ended. Dispatch is closed first. For standby stop and sign-out.
  void stop_all();

  Result<AcceptedOperation> submit_turn(const SubmitTurnRequest& request);
  Result<TessaryApprovalRecord> resolve_approval(const std::string& approval_id,
                                                 const std::string& decision);
  Result<CancelOutcome> cancel_turn(const std::string& operation_id, const std::string& thread_id);
  Result<> resume_thread_queue(const std::string& thread_id,
                               const std::string& blocker_operation_id);
  /// Probes the Codex thread again when `generation` is still current and its owner is
  /// "local_external" or "unknown"; else answers the owner as it is.
  Result<TessaryOwnershipRecord> recheck_ownership(const std::string& thread_id,
                                                   std::int64_t generation);

  void set_publishers(Publishers publishers);
  void clear_publishers();
  /// The Codex executable chosen at standby start; none lets the runners choose.
  void set_codex_path(std::optional<std::string> codex_path);
  /// The allowed projects, read at each use. Adopting a local Codex thread needs it.
  void set_project_reader(std::function<std::vector<AllowedProject>()> reader);

  std::uint32_t max_concurrent_runners() const;
  RegistrySnapshot snapshot() const;
  /// Called at once with the current snapshot, then on every change. The returned function
  /// unsubscribes.
  std::function<void()> on_snapshot(std::function<void(const RegistrySnapshot&)> listener);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelmora::tessary::runtime
