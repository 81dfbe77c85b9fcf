#pragma once

// What the coordinator's parts share: the registry of queued and running operations, the ledger
// through which every change reaches the store and then the phones, and the timeline of one run.
// Scheduling, the run of one operation, and reconciling with the store each have a file of their
// own; the coordinator's public face holds the rest.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json/value.h"
#include "features/tessary/runtime/approval_broker.h"
#include "features/tessary/runtime/coordinator.h"
#include "features/tessary/runtime/runner.h"

namespace pelmora::tessary::runtime {

/// What the registry queues: a dispatchable operation with where and how it runs.
struct RunRequest {
  std::string operation_id;
  std::string client_operation_id;
  std::string thread_id;
  std::string prompt;
  std::string runtime_cwd;
  std::optional<std::string> codex_thread_id;
  std::vector<std::string> artifact_ids;
  std::vector<std::string> attachment_paths;
  std::string billing_scope_id;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> codex_path;
  bool fork_on_writer_conflict = false;
};

/// Why a run failed, with what the classification needs.
struct RunError {
  std::string message;
  /// Another process holds the Codex thread's writer.
  bool writer = false;
  /// The writer retry gave up while the Codex thread was not running on this PC.
  bool writer_not_running = false;
  /// The writer retry gave up while the Codex thread runs on this PC.
  bool writer_running = false;
  /// The owner named by an "owner_unavailable:" failure.
  std::optional<std::string> owner;
};

/// One run's events on its thread's timeline. They reach the store and the phones one after
/// another, and the run's end closes it: what Codex, the stall watch, an approval or a cancel
/// still has to say after the end is dropped, so that the end stays the run's last event.
class RunTimeline {
 public:
  /// `append` stores one event of the run and publishes it.
  using Append = std::function<Result<>(const std::string& kind, json::Value payload)>;
  explicit RunTimeline(Append append) : append_(std::move(append)) {}

  /// Whether the event was appended: not once the run has ended, nor when the store refused it.
  bool append(const std::string& kind, json::Value payload) {
    std::lock_guard lock(mutex_);
    return !ended_ && append_(kind, std::move(payload));
  }
  /// Appends the run's end; nothing of the run comes after it.
  void end(const std::string& kind, json::Value payload) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    std::ignore = append_(kind, std::move(payload));
  }
  /// Whether the run's end has been told: its operation is no longer running, though the runner
  /// may still be stopping.
  bool ended() const { return ended_; }

 private:
  const Append append_;
  std::mutex mutex_;
  std::atomic<bool> ended_ = false;
};

struct TessaryCoordinator::State {
  CoordinatorOptions options;
  std::uint32_t max_runners;
  RuntimeStore& store;

  mutable std::mutex mutex;
  Publishers publishers;
  std::optional<std::string> codex_path;
  std::function<std::vector<AllowedProject>()> project_reader;
  std::set<std::string> fork_requested;
  bool dispatch_open = false;
  /// Set by `stop_all` until dispatch opens again: a runner that comes up meanwhile is ended.
  bool halted = false;

  // The registry.
  std::vector<std::string> thread_order;
  std::map<std::string, std::deque<RunRequest>> queues;
  std::map<std::string, RunRequest> active;
  std::map<std::string, std::shared_ptr<RunnerHandle>> handles;
  /// The running operation's timeline, by thread.
  std::map<std::string, std::shared_ptr<RunTimeline>> timelines;
  /// Whether the thread's running operation has told its end (under `mutex`).
  bool run_ended_locked(const std::string& thread_id) const {
    const auto timeline = timelines.find(thread_id);
    return timeline != timelines.end() && timeline->second && timeline->second->ended();
  }
  std::set<std::string> cancel_requested;
  std::set<std::string> in_flight;
  std::set<std::string> waiting_marked;
  int next_listener = 0;
  std::map<int, std::function<void(const RegistrySnapshot&)>> snapshot_listeners;
  std::size_t running = 0;
  std::condition_variable all_ended;

  std::mutex init_mutex;
  std::optional<Result<>> initialized;
  std::mutex reconcile_mutex;
  std::mutex loop_mutex;
  std::condition_variable loop_wake;
  bool ending = false;
  std::jthread reconcile_loop;

  std::unique_ptr<ApprovalBroker> broker;

  explicit State(CoordinatorOptions o);

  // Publishing: after the store confirmed, never failing the change.
  template <class Record>
  void publish(std::function<void(const Record&)> Publishers::* slot, const Record& record) {
    std::function<void(const Record&)> publisher;
    {
      std::lock_guard lock(mutex);
      publisher = publishers.*slot;
    }
    if (publisher) publisher(record);
  }
  void publish_approval(const TessaryApprovalRecord& r) { publish(&Publishers::approval, r); }
  void publish_timeline(const TessaryTimelineEvent& r) { publish(&Publishers::timeline, r); }
  void publish_state(const TessaryOperationRecord& r) { publish(&Publishers::operation_state, r); }
  void publish_artifact(const TessaryArtifactRecord& r) { publish(&Publishers::artifact, r); }
  void publish_ownership(const TessaryOwnershipRecord& r) { publish(&Publishers::ownership, r); }

  // The ledger: each store change, then its publication.
  Result<> append(const std::string& thread_id, const std::string& operation_id,
                  const std::string& kind, json::Value payload);
  Result<> transition(const std::string& operation_id, std::string delivery, std::string effect,
                      std::string state_name);
  Result<TessaryOwnershipRecord> change_owner(const std::string& thread_id, std::int64_t expected,
                                              const std::string& owner,
                                              std::optional<std::string> reason = {});

  // Scheduling.
  RegistrySnapshot snapshot_locked() const;
  void emit_snapshot();
  /// Removes the thread's queued requests; they come back from the store when it lets them.
  void drop_queued_locked(const std::string& thread_id);
  void enqueue(std::vector<RunRequest> requests);
  void pump();
  bool cancel_asked(const std::string& operation_id);

  // The run of one operation.
  void execute(const RunRequest& r, RunTimeline& timeline);
  std::expected<RunResult, RunError> run_with_writer_handoff(const RunRequest& r,
                                                             RunnerHandle& handle,
                                                             RunTimeline& timeline,
                                                             bool& handed_to_codex);

  // Reconciling with the store, and the clean-up after each run.
  void start_reconcile_loop();
  void schedule_from_store();
  Result<> heal_ownership(const std::string& thread_id);
  Result<TessaryOwnershipRecord> recheck_ownership(const std::string& thread_id,
                                                   std::int64_t generation);
  /// Forgets the run, stops its runner and releases its thread's owner. `writer_running_here`:
  /// the run gave up on a writer that runs on this PC, whose owner stays.
  void release_run(const RunRequest& r, const std::shared_ptr<RunnerHandle>& handle,
                   bool writer_running_here);
};

}  // namespace pelmora::tessary::runtime
