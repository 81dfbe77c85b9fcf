#include "features/tessary/runtime/coordinator.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/crypto/uuid.h"
#include "features/tessary/runtime/approval_broker.h"
#include "features/tessary/runtime/runner.h"

namespace pelmora::tessary::runtime {
namespace {

using json::Object;
using json::Value;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxImagesPerTurn = 8;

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

RunError owner_unavailable(const std::string& owner) {
  return {.message = "owner_unavailable:" + owner, .owner = owner};
}

struct Classified {
  std::string delivery, effect, state, reason, message;
};

/// The first matching row wins.
Classified classify(const RunError& error, bool handed_to_codex, bool returned, bool stalled) {
  if (error.owner == "unknown") {
    return {"accepted", "none", "failed", "owner_unknown",
            "无法安全确认此会话的写入状态。请在电脑端运行 Tessary 诊断后再继续。"};
  }
  if (error.owner == "tessary") {
    return {"accepted", "none", "failed", "owner_busy",
            "此会话已有一项 Tessary 任务正在执行，请等待其结束。"};
  }
  if (error.writer || error.owner == "local_external") {
    if (error.writer_not_running) {
      return {"accepted", "none", "failed", "local_writer_needs_choice",
              "电脑上的 ChatGPT 正开着这条会话。可以另开一条继续，或重启电脑上的 ChatGPT 连接。"};
    }
    return {"accepted", "none", "failed", "local_writer_still_active",
            "电脑上的任务程序正在执行这条会话。等它结束后，在手机上重试这条消息。"};
  }
  if (stalled) {
    return {"indeterminate", "possible", "indeterminate", "codex_stalled",
            "电脑上的任务程序长时间没有响应，这一轮已经中止。它可能已经改动过文件，请在电脑端确认后"
            "再继续。"};
  }
  if (returned) {
    return {"delivered", "confirmed", "failed", "artifact_persistence_failed",
            "任务程序已完成处理，但生成文件未能完整保存。请在电脑端检查结果。"};
  }
  if (handed_to_codex) {
    return {
        "indeterminate", "possible", "indeterminate", "effect_result_unknown",
        "任务程序执行状态无法确认。为避免重复修改，Tessary 不会自动重试，请先在电脑端检查结果。"};
  }
  return {"accepted", "none", "failed", "runner_start_failed",
          "无法启动任务程序，请在电脑端检查后重试。"};
}

}  // namespace

std::uint32_t default_max_concurrent_runners(std::optional<unsigned> logical_processors) {
  const unsigned processors =
      logical_processors && *logical_processors > 0 ? *logical_processors : 4;
  return std::max(2u, std::min(6u, processors / 2));
}

/// One run's events on its thread's timeline. They reach the store and the phones one after
/// another, and the run's end closes it: what Codex, the stall watch, an approval or a cancel
/// still has to say after the end is dropped, so that the end stays the run's last event.
class RunTimeline {
 public:
  /// `append` stores one event of the run and publishes it.
  using Append = std::function<Result<>(const std::string& kind, Value payload)>;
  explicit RunTimeline(Append append) : append_(std::move(append)) {}

  /// Whether the event was appended: not once the run has ended, nor when the store refused it.
  bool append(const std::string& kind, Value payload) {
    std::lock_guard lock(mutex_);
    return !ended_ && append_(kind, std::move(payload));
  }
  /// Appends the run's end; nothing of the run comes after it.
  void end(const std::string& kind, Value payload) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    std::ignore = append_(kind, std::move(payload));
  }

 private:
  const Append append_;
  std::mutex mutex_;
  bool ended_ = false;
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

  explicit State(CoordinatorOptions o)
      : options(std::move(o)),
        max_runners(std::max<std::uint32_t>(2, options.max_concurrent_runners)),
        store(*options.store) {
    broker = std::make_unique<ApprovalBroker>(
        store, options.timings.approval_timeout,
        [this](const TessaryApprovalRecord& approval) { publish_approval(approval); });
  }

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
                  const std::string& kind, Value payload) {
    auto stored = store.append_timeline_event(
        {.thread_id = thread_id, .operation_id = operation_id, .kind = kind, .payload = payload});
    if (!stored) {
      log("tessary", "timeline append {} failed: {}", kind, stored.error().message);
      return std::unexpected(stored.error());
    }
    publish_timeline(*stored);
    return {};
  }
  Result<> transition(const std::string& operation_id, std::string delivery, std::string effect,
                      std::string state_name) {
    auto moved = store.transition_operation({.operation_id = operation_id,
                                             .delivery_state = std::move(delivery),
                                             .effect_state = std::move(effect),
                                             .state = std::move(state_name)});
    if (!moved) return std::unexpected(moved.error());
    publish_state(*moved);
    return {};
  }
  Result<TessaryOwnershipRecord> change_owner(const std::string& thread_id, std::int64_t expected,
                                              const std::string& owner,
                                              std::optional<std::string> reason = {}) {
    auto changed = store.transition_ownership({.thread_id = thread_id,
                                               .expected_generation = expected,
                                               .owner = owner,
                                               .reason_code = std::move(reason)});
    if (changed) publish_ownership(*changed);
    return changed;
  }

  RegistrySnapshot snapshot_locked() const {
    RegistrySnapshot snapshot{.max_concurrent_runners = max_runners,
                              .active_runners = static_cast<std::uint32_t>(active.size())};
    for (const auto& [thread, _] : active) snapshot.active_thread_ids.push_back(thread);
    for (const auto& [thread, queue] : queues) {
      if (!queue.empty())
        snapshot.queued_by_thread[thread] = static_cast<std::uint32_t>(queue.size());
    }
    return snapshot;
  }

  void emit_snapshot() {
    RegistrySnapshot snapshot;
    std::vector<std::function<void(const RegistrySnapshot&)>> listeners;
    {
      std::lock_guard lock(mutex);
      snapshot = snapshot_locked();
      for (const auto& [_, listener] : snapshot_listeners) listeners.push_back(listener);
    }
    for (const auto& listener : listeners) listener(snapshot);
  }

  /// Removes the thread's queued requests; they come back from the store when it lets them.
  void drop_queued_locked(const std::string& thread_id) {
    auto found = queues.find(thread_id);
    if (found == queues.end()) return;
    for (const auto& request : found->second) {
      in_flight.erase(request.operation_id);
      waiting_marked.erase(request.operation_id);
    }
    found->second.clear();
  }

  void enqueue(std::vector<RunRequest> requests) {
    {
      std::lock_guard lock(mutex);
      for (auto& request : requests) {
        if (in_flight.contains(request.operation_id)) continue;
        in_flight.insert(request.operation_id);
        if (!queues.contains(request.thread_id)) thread_order.push_back(request.thread_id);
        queues[request.thread_id].push_back(std::move(request));
      }
    }
    emit_snapshot();
    pump();
  }

  void pump() {
    std::vector<std::pair<RunRequest, std::shared_ptr<RunTimeline>>> started;
    std::vector<RunRequest> waiting;
    {
      std::lock_guard lock(mutex);
      if (!dispatch_open || halted) return;
      while (active.size() < max_runners) {
        auto next = std::ranges::find_if(thread_order, [&](const std::string& thread) {
          return !active.contains(thread) && queues.contains(thread) && !queues[thread].empty();
        });
        if (next == thread_order.end()) break;
        RunRequest request = std::move(queues[*next].front());
        queues[*next].pop_front();
        active[*next] = request;
        auto timeline = std::make_shared<RunTimeline>(
            [this, thread = request.thread_id, operation = request.operation_id](
                const std::string& kind, Value payload) {
              return append(thread, operation, kind, std::move(payload));
            });
        timelines[*next] = timeline;
        ++running;
        started.emplace_back(std::move(request), std::move(timeline));
      }
      if (active.size() >= max_runners) {
        for (const auto& thread : thread_order) {
          if (active.contains(thread) || !queues.contains(thread) || queues[thread].empty()) {
            continue;
          }
          const RunRequest& first = queues[thread].front();
          if (waiting_marked.insert(first.operation_id).second) waiting.push_back(first);
        }
      }
    }
    if (!started.empty()) emit_snapshot();
    for (auto& run : started) {
      std::thread([this, request = std::move(run.first), timeline = std::move(run.second)] {
        execute(request, *timeline);
        {
          std::lock_guard lock(mutex);
          active.erase(request.thread_id);
          timelines.erase(request.thread_id);
        }
        emit_snapshot();
        pump();
        std::lock_guard lock(mutex);
        --running;
        all_ended.notify_all();
      }).detach();
    }
    for (const auto& request : waiting) {
      if (auto moved = transition(request.operation_id, "accepted", "none", "waiting_resource");
          !moved) {
        log("tessary", "waiting_resource not recorded: {}", moved.error().message);
      }
    }
  }

  bool cancel_asked(const std::string& operation_id) {
    std::lock_guard lock(mutex);
    return cancel_requested.contains(operation_id);
  }

  void execute(const RunRequest& r, RunTimeline& timeline);
  std::expected<RunResult, RunError> run_with_writer_handoff(const RunRequest& r,
                                                             RunnerHandle& handle,
                                                             RunTimeline& timeline,
                                                             bool& handed_to_codex);

  void schedule_from_store();
  Result<> heal_ownership(const std::string& thread_id);
  Result<TessaryOwnershipRecord> recheck_ownership(const std::string& thread_id,
                                                   std::int64_t generation);
};

std::expected<RunResult, RunError> TessaryCoordinator::State::run_with_writer_handoff(
    const RunRequest& r, RunnerHandle& handle, RunTimeline& timeline, bool& handed_to_codex) {
  const auto& timings = options.timings;
  const std::string& thread_id = r.thread_id;
  auto deadline = Clock::now() + timings.writer_handoff_window;
  Duration delay = timings.writer_retry_first;
  bool fork_tried = false;
  bool waiting_noted = false;
  std::optional<std::string> codex_thread = r.codex_thread_id;
  for (;;) {
    if (cancel_asked(r.operation_id)) {
      return RunResult{.thread_id = codex_thread.value_or(""), .interrupted = true};
    }
    std::optional<RunError> refused;
    RunOptions run{.thread_id = codex_thread,
                   .cwd = r.runtime_cwd,
                   .model = r.model,
                   .effort = r.effort,
                   .image_paths = r.attachment_paths,
                   .interrupt_grace = timings.interrupt_grace,
                   .on_thread_started =
                       [&](const std::string& started) {
                         if (auto bound = store.bind_codex_thread(thread_id, started); !bound) {
                           log("tessary", "codex thread not bound: {}", bound.error().message);
                         }
                       },
                   .on_turn_submitted = [&]() -> Result<> {
                     handed_to_codex = true;
                     auto owner = TRY(store.ownership(thread_id));
                     if (owner.owner == "local_external") {
                       owner = TRY(change_owner(thread_id, owner.generation, "tessary"));
                     } else if (owner.owner != "tessary") {
                       refused = owner_unavailable(owner.owner);
                       return fail(refused->message);
                     }
                     return transition(r.operation_id, "delivered", "possible", "running");
                   }};
    auto result = handle.run_turn(r.prompt, std::move(run), timings.turn_limit);
    if (result) return *result;
    if (refused) return std::unexpected(*refused);
    const std::string message = result.error().message;
    if (!is_writer_error(message)) return std::unexpected(RunError{.message = message});
    if (Clock::now() >= deadline) {
      const bool running_here = codex_thread && options.codex_thread_running &&
                                options.codex_thread_running(*codex_thread);
      if (!running_here && r.fork_on_writer_conflict && !fork_tried && codex_thread) {
        fork_tried = true;
        auto forked = handle.fork_thread(*codex_thread);
        if (!forked) {
          timeline.append("thread.fork_failed", Object{{"sourceThreadId", *codex_thread},
                                                       {"reason", forked.error().message}});
        } else if (auto moved = store.rebind_codex_thread_after_fork(thread_id, *forked); !moved) {
          timeline.append("thread.fork_failed", Object{{"sourceThreadId", *codex_thread},
                                                       {"reason", moved.error().message}});
        } else {
          timeline.append("thread.forked", Object{{"sourceThreadId", *codex_thread},
                                                  {"forkedThreadId", *forked},
                                                  {"reasonCode", "local_writer_still_active"}});
          if (auto owner = store.ownership(thread_id); owner && owner->owner != "tessary") {
            std::ignore = change_owner(thread_id, owner->generation, "tessary");
          }
          codex_thread = *forked;
          continue;
        }
      }
      return std::unexpected(RunError{.message = message,
                                      .writer = true,
                                      .writer_not_running = !running_here,
                                      .writer_running = running_here});
    }
    if (!waiting_noted) {
      waiting_noted = true;
      if (auto owner = store.ownership(thread_id); owner && owner->owner != "local_external") {
        std::ignore =
            change_owner(thread_id, owner->generation, "local_external", "local_writer_active");
      }
      timeline.append("ownership.waiting", Object{{"reasonCode", "local_writer_releasing"}});
    }
    std::this_thread::sleep_for(delay);
    delay = std::min<Duration>(delay * 2, timings.writer_retry_cap);
  }
}

void TessaryCoordinator::State::execute(const RunRequest& r, RunTimeline& timeline) {
  const std::string& thread_id = r.thread_id;
  const std::string& operation_id = r.operation_id;
  std::shared_ptr<RunnerHandle> handle;
  bool handed_to_codex = false;
  bool returned = false;
  std::atomic<bool> stalled = false;
  std::optional<RunError> failure;

  // The stall watch: silence, then liveness probes, then the runner is stopped.
  std::mutex activity_mutex;
  auto last_activity = Clock::now();
  std::jthread watch;
  std::function<void()> stop_events;
  // Before the run's end is told: no more of Codex's events, those that came all handed on, and
  // the stall watch over.
  const auto quiet = [&] {
    if (stop_events) std::exchange(stop_events, nullptr)();
    if (handle) handle->client().flush_notifications();
    if (watch.joinable()) {
      watch.request_stop();
      watch.join();
    }
  };

  const auto run = [&]() -> std::expected<void, RunError> {
    const auto owner = store.ownership(thread_id);
    if (!owner) return std::unexpected(RunError{.message = owner.error().message});
    if (owner->owner != "idle") return std::unexpected(owner_unavailable(owner->owner));
    if (auto taken = change_owner(thread_id, owner->generation, "tessary"); !taken) {
      return std::unexpected(RunError{.message = taken.error().message});
    }
    auto claimed = store.claim_operation_for_run(operation_id);
    if (!claimed) return std::unexpected(RunError{.message = claimed.error().message});
    if (!*claimed) return {};
    publish_state(**claimed);

    timeline.append("operation.running", Object{});
    auto started = RunnerHandle::start(*options.runners, *options.service,
                                       {.billing_scope_id = r.billing_scope_id,
                                        .codex_path = r.codex_path,
                                        .runtime_cwd = r.runtime_cwd});
    if (!started) return std::unexpected(RunError{.message = started.error().message});
    handle = std::move(*started);
    {
      std::lock_guard lock(mutex);
      handles[thread_id] = handle;
      if (halted) return std::unexpected(RunError{.message = "待命已停止"});
    }
    if (cancel_asked(operation_id)) {
      timeline.end("operation.cancelled", Object{{"beforeEffect", true}});
      if (auto moved = transition(operation_id, "accepted", "none", "cancelled"); !moved) {
        log("tessary", "cancel not recorded: {}", moved.error().message);
      }
      std::lock_guard lock(mutex);
      drop_queued_locked(thread_id);
      return {};
    }

    stop_events = handle->client().on_normalized([&](const Value& item) {
      {
        std::lock_guard lock(activity_mutex);
        last_activity = Clock::now();
      }
      timeline.append("codex." + std::string(item["type"].as_string().value_or("")), item);
    });
    watch = std::jthread([&](std::stop_token stop) {
      const auto& timings = options.timings;
      int failures = 0;
      std::mutex sleep_mutex;
      std::condition_variable_any sleeper;
      while (!stop.stop_requested()) {
        {
          std::unique_lock lock(sleep_mutex);
          sleeper.wait_for(lock, stop, timings.stall_check, [] { return false; });
        }
        if (stop.stop_requested()) return;
        Clock::time_point seen;
        {
          std::lock_guard lock(activity_mutex);
          seen = last_activity;
        }
        const auto silent = std::chrono::duration_cast<Duration>(Clock::now() - seen);
        if (silent < timings.stall_after) {
          failures = 0;
          continue;
        }
        if (handle->ping(timings.liveness_timeout)) {
          failures = 0;
          continue;
        }
        ++failures;
        if (failures < 2) continue;
        stalled = true;
        timeline.append("runner.stalled",
                        Object{{"silentMs", silent.count()}, {"probeFailures", failures}});
        broker->deny_operation(operation_id);
        std::ignore = handle->stop();
        return;
      }
    });
    handle->client().on_approval([&](const ApprovalRequest& request) {
      // A request that comes after the run's end is not asked any more.
      if (!timeline.append("approval.pending",
                           Object{{"kind", request.kind}, {"summary", request.summary}})) {
        return false;
      }
      std::ignore = transition(operation_id, "delivered", "possible", "waiting_approval");
      const std::string decision = broker->request(operation_id, request);
      if (timeline.append("approval.resolved", Object{{"decision", decision}})) {
        std::ignore = transition(operation_id, "delivered", "possible", "running");
      }
      return decision == "approved";
    });

    auto result = run_with_writer_handoff(r, *handle, timeline, handed_to_codex);
    if (!result) return std::unexpected(result.error());
    returned = true;
    quiet();

    json::Array artifact_ids;
    const std::size_t images = std::min(result->images.size(), kMaxImagesPerTurn);
    for (std::size_t i = 0; i < images; ++i) {
      auto artifact = store.register_generated_artifact(operation_id, result->images[i]);
      if (!artifact) return std::unexpected(RunError{.message = artifact.error().message});
      artifact_ids.emplace_back(artifact->artifact_id);
      publish_artifact(*artifact);
    }
    const bool cancelled = result->interrupted || cancel_asked(operation_id);
    timeline.end(
        cancelled ? "operation.cancelled" : "operation.succeeded",
        Object{{"interrupted", result->interrupted}, {"artifactIds", std::move(artifact_ids)}});
    if (auto moved = transition(operation_id, "delivered", "confirmed",
                                cancelled ? "cancelled" : "succeeded");
        !moved) {
      return std::unexpected(RunError{.message = moved.error().message});
    }
    if (cancelled) {
      std::lock_guard lock(mutex);
      drop_queued_locked(thread_id);
    }
    return {};
  };

  if (auto outcome = run(); !outcome) {
    failure = outcome.error();
    quiet();
    const Classified row = classify(*failure, handed_to_codex, returned, stalled);
    log("tessary", "operation ended {}: {}", row.reason, failure->message);
    timeline.end("operation." + row.state,
                 Object{{"reasonCode", row.reason}, {"message", row.message}});
    if (auto moved = transition(operation_id, row.delivery, row.effect, row.state); !moved) {
      log("tessary", "failure not recorded: {}", moved.error().message);
    }
    std::lock_guard lock(mutex);
    drop_queued_locked(thread_id);
  }
  quiet();

  // The final clean-up of every run.
  {
    std::lock_guard lock(mutex);
    in_flight.erase(operation_id);
    waiting_marked.erase(operation_id);
    handles.erase(thread_id);
    cancel_requested.erase(operation_id);
  }
  broker->deny_operation(operation_id);
  bool stop_confirmed = true;
  if (handle) {
    if (auto stopped = handle->stop(); !stopped) {
      log("tessary", "runner stop failed: {}", stopped.error().message);
      stop_confirmed = false;
    }
  }
  auto owner = store.ownership(thread_id);
  if (!owner) {
    log("tessary", "ownership release failed: {}", owner.error().message);
    return;
  }
  Result<TessaryOwnershipRecord> released = *owner;
  if (!stop_confirmed && owner->owner != "unknown") {
    released = change_owner(thread_id, owner->generation, "unknown", "runner_stop_not_confirmed");
  } else if (stop_confirmed &&
             (owner->owner == "tessary" ||
              (owner->owner == "local_external" && !(failure && failure->writer_running)))) {
    released = change_owner(thread_id, owner->generation, "idle");
  }
  if (!released) log("tessary", "ownership release failed: {}", released.error().message);
}

void TessaryCoordinator::State::schedule_from_store() {
  {
    std::lock_guard lock(mutex);
    if (!dispatch_open || halted) return;
  }
  auto operations = store.dispatchable_operations();
  if (!operations) {
    log("tessary", "调度自愈失败: {}", operations.error().message);
    return;
  }
  std::set<std::string> healed;
  for (const auto& operation : *operations) {
    if (healed.insert(operation.thread_id).second)
      std::ignore = heal_ownership(operation.thread_id);
  }
  std::vector<RunRequest> requests;
  {
    std::lock_guard lock(mutex);
    for (const auto& operation : *operations) {
      requests.push_back(
          {.operation_id = operation.operation_id,
           .client_operation_id = operation.client_operation_id,
           .thread_id = operation.thread_id,
           .prompt = operation.prompt,
           .runtime_cwd = operation.runtime_cwd,
           .codex_thread_id = operation.codex_thread_id,
           .artifact_ids = operation.artifact_ids,
           .attachment_paths = operation.attachment_paths,
           .billing_scope_id = operation.billing_scope_id,
           .model = operation.model,
           .effort = operation.effort,
           .codex_path = codex_path,
           .fork_on_writer_conflict = fork_requested.contains(operation.operation_id)});
    }
  }
  enqueue(std::move(requests));
}

Result<> TessaryCoordinator::State::heal_ownership(const std::string& thread_id) {
  const auto owner = TRY(store.ownership(thread_id));
  if (owner.owner == "idle" || owner.owner == "tessary") return {};
  TRY(recheck_ownership(thread_id, owner.generation));
  return {};
}

Result<TessaryOwnershipRecord> TessaryCoordinator::State::recheck_ownership(
    const std::string& thread_id, std::int64_t generation) {
  const auto owner = TRY(store.ownership(thread_id));
  if (owner.generation != generation || owner.owner == "idle" || owner.owner == "tessary") {
    return owner;
  }
  const auto context = TRY(store.thread_execution_context(thread_id));
  std::string probed = "idle";
  if (context.codex_thread_id) {
    std::optional<std::string> path;
    {
      std::lock_guard lock(mutex);
      path = codex_path;
    }
    probed = probe_codex_ownership(*options.runners, *options.service, *context.codex_thread_id,
                                   {.billing_scope_id = context.billing_scope_id,
                                    .codex_path = path,
                                    .runtime_cwd = context.runtime_cwd},
                                   options.timings.probe_step);
  }
  std::optional<std::string> reason;
  if (probed == "local_external") reason = "local_writer_active";
  if (probed == "unknown") reason = "ownership_probe_failed";
  auto changed = change_owner(thread_id, owner.generation, probed, reason);
  if (!changed && changed.error().message.find("owner_generation_conflict") != std::string::npos) {
    return store.ownership(thread_id);
  }
  return changed;
}

TessaryCoordinator::TessaryCoordinator(CoordinatorOptions options)
    : state_(std::make_unique<State>(std::move(options))) {}

TessaryCoordinator::~TessaryCoordinator() {
  stop_all();
  {
    std::lock_guard lock(state_->loop_mutex);
    state_->ending = true;
  }
  state_->loop_wake.notify_all();
  if (state_->reconcile_loop.joinable()) state_->reconcile_loop.join();
}

Result<> TessaryCoordinator::initialize() {
  State& s = *state_;
  std::lock_guard lock(s.init_mutex);
  if (s.initialized) return *s.initialized;
  Result<> done = s.store.initialize();
  if (done) done = s.store.reconcile_after_restart();
  if (!done) return done;  // A failed start is tried again on the next call.
  s.initialized = done;
  s.schedule_from_store();
  s.reconcile_loop = std::jthread([&s] {
    std::unique_lock lock(s.loop_mutex);
    while (!s.loop_wake.wait_for(lock, s.options.timings.reconcile_interval,
                                 [&] { return s.ending; })) {
      lock.unlock();
      if (std::unique_lock round(s.reconcile_mutex, std::try_to_lock); round) {
        s.schedule_from_store();
      }
      lock.lock();
    }
  });
  return done;
}

void TessaryCoordinator::open_dispatch() {
  {
    std::lock_guard lock(state_->mutex);
    state_->dispatch_open = true;
    state_->halted = false;
  }
  if (std::lock_guard lock(state_->init_mutex); !state_->initialized) return;
  state_->schedule_from_store();
}

void TessaryCoordinator::close_dispatch() {
  std::lock_guard lock(state_->mutex);
  state_->dispatch_open = false;
}

bool TessaryCoordinator::dispatch_open() const {
  std::lock_guard lock(state_->mutex);
  return state_->dispatch_open;
}

void TessaryCoordinator::stop_all() {
  State& s = *state_;
  std::vector<std::pair<std::string, std::shared_ptr<RunnerHandle>>> running;
  {
    std::lock_guard lock(s.mutex);
    s.dispatch_open = false;
    s.halted = true;
    for (auto& [thread, _] : s.queues) s.drop_queued_locked(thread);
    for (const auto& [thread, request] : s.active) {
      auto handle = s.handles.contains(thread) ? s.handles[thread] : nullptr;
      running.emplace_back(request.operation_id, handle);
    }
  }
  s.emit_snapshot();
  for (const auto& [operation_id, handle] : running) {
    s.broker->deny_operation(operation_id);
    if (handle) std::ignore = handle->stop();
  }
  std::unique_lock lock(s.mutex);
  s.all_ended.wait(lock, [&] { return s.running == 0; });
}

Result<AcceptedOperation> TessaryCoordinator::submit_turn(const SubmitTurnRequest& request) {
  State& s = *state_;
  TRY(initialize());
  const auto remember_fork = [&](const std::string& operation_id) {
    if (!request.fork_on_writer_conflict) return;
    std::lock_guard lock(s.mutex);
    s.fork_requested.insert(operation_id);
  };
  if (auto found =
          TRY(s.store.find_operation_by_client(request.device_id, request.client_operation_id))) {
    remember_fork(found->operation_id);
    s.schedule_from_store();
    return AcceptedOperation{found->operation_id, found->client_operation_id, found->thread_id,
                             found->delivery_state, true};
  }

  const auto codex_thread = non_blank(request.codex_thread_id);
  std::optional<std::string> bound;
  if (codex_thread) bound = TRY(s.store.thread_for_codex_thread(*codex_thread));
  const std::string thread_id =
      non_blank(request.thread_id).value_or(bound.value_or(crypto::random_uuid()));

  const bool scratch = request.project.id == kScratchProjectId;
  const PreparedWorkspace workspace =
      TRY(s.store.prepare_workspace({.thread_id = thread_id,
                                     .project_id = request.project.id,
                                     .project_path = request.project.path,
                                     .scratch = scratch,
                                     .codex_thread_id = codex_thread}));

  bool adopted = false;
  if (codex_thread && !bound) {
    std::function<std::vector<AllowedProject>()> reader;
    {
      std::lock_guard lock(s.mutex);
      reader = s.project_reader;
    }
    if (!reader) return fail("尚未登记 Tessary 授权项目名单，无法接管本机会话");
    std::vector<codex::CodexProjectInput> projects;
    for (const auto& project : reader()) projects.push_back({project.id, project.path});
    TRY(s.store.adopt_codex_thread({.thread_id = thread_id,
                                    .codex_thread_id = *codex_thread,
                                    .project_id = request.project.id,
                                    .workspace_id = workspace.workspace_id,
                                    .workspace_kind = workspace.kind,
                                    .root_ref = workspace.root_ref,
                                    .repo_fingerprint = workspace.repo_fingerprint,
                                    .runtime_cwd = workspace.runtime_cwd,
                                    .projects = std::move(projects)}));
    adopted = true;
  }

  auto accepted = s.store.accept_turn(
      {.client_operation_id = request.client_operation_id,
       .device_id = request.device_id,
       .thread_id = thread_id,
       .codex_thread_id = codex_thread,
       .project_id = request.project.id,
       .workspace_id = workspace.workspace_id,
       .workspace_kind = workspace.kind,
       .root_ref = workspace.root_ref,
       .repo_fingerprint = workspace.repo_fingerprint,
       .runtime_cwd = workspace.runtime_cwd,
       .billing_scope_id = s.options.billing_scope_id ? s.options.billing_scope_id() : "personal",
       .prompt = request.prompt,
       .artifact_ids = request.artifact_ids,
       .attachment_paths = request.attachment_paths,
       .model = request.model,
       .effort = request.effort});
  if (!accepted) {
    if (adopted) std::ignore = s.store.release_adopted_codex_thread(thread_id);
    return std::unexpected(accepted.error());
  }
  remember_fork(accepted->operation_id);
  if (!accepted->duplicate) {
    if (auto event = s.store.timeline_event_for_operation(accepted->operation_id, "user.message");
        event && *event) {
      s.publish_timeline(**event);
    }
  }
  s.schedule_from_store();
  return AcceptedOperation{accepted->operation_id, accepted->client_operation_id,
                           accepted->thread_id, accepted->delivery_state, accepted->duplicate};
}

Result<TessaryApprovalRecord> TessaryCoordinator::resolve_approval(const std::string& approval_id,
                                                                   const std::string& decision) {
  return state_->broker->resolve(approval_id, decision);
}

Result<CancelOutcome> TessaryCoordinator::cancel_turn(const std::string& operation_id,
                                                      const std::string& thread_id) {
  State& s = *state_;
  std::shared_ptr<RunnerHandle> handle;
  std::shared_ptr<RunTimeline> timeline;
  bool queued = false;
  bool first_request = false;
  {
    std::lock_guard lock(s.mutex);
    auto& queue = s.queues[thread_id];
    if (auto found = std::ranges::find(queue, operation_id, &RunRequest::operation_id);
        found != queue.end()) {
      queue.erase(found);
      s.in_flight.erase(operation_id);
      s.waiting_marked.erase(operation_id);
      queued = true;
    } else if (auto running = s.active.find(thread_id);
               running != s.active.end() && running->second.operation_id == operation_id) {
      first_request = s.cancel_requested.insert(operation_id).second;
      if (s.handles.contains(thread_id)) handle = s.handles[thread_id];
      timeline = s.timelines[thread_id];
    } else {
      return CancelOutcome::NotFound;
    }
  }
  if (queued) {
    std::ignore =
        s.append(thread_id, operation_id, "operation.cancelled", Object{{"beforeEffect", true}});
    TRY(s.transition(operation_id, "accepted", "none", "cancelled"));
    {
      std::lock_guard lock(s.mutex);
      s.drop_queued_locked(thread_id);
    }
    s.emit_snapshot();
    s.schedule_from_store();
    return CancelOutcome::Queued;
  }
  if (first_request) {
    timeline->append("operation.cancel_requested", Object{});
    s.broker->deny_operation(operation_id);
    if (handle) handle->interrupt();
  }
  return CancelOutcome::Active;
}

Result<> TessaryCoordinator::resume_thread_queue(const std::string& thread_id,
                                                 const std::string& blocker_operation_id) {
  TRY(initialize());
  TRY(state_->store.resume_thread_queue(thread_id, blocker_operation_id));
  state_->pump();
  state_->schedule_from_store();
  return {};
}

Result<TessaryOwnershipRecord> TessaryCoordinator::recheck_ownership(const std::string& thread_id,
                                                                     std::int64_t generation) {
  return state_->recheck_ownership(thread_id, generation);
}

void TessaryCoordinator::set_publishers(Publishers publishers) {
  std::lock_guard lock(state_->mutex);
  state_->publishers = std::move(publishers);
}

void TessaryCoordinator::clear_publishers() {
  set_publishers({});
}

void TessaryCoordinator::set_codex_path(std::optional<std::string> codex_path) {
  std::lock_guard lock(state_->mutex);
  state_->codex_path = std::move(codex_path);
}

void TessaryCoordinator::set_project_reader(std::function<std::vector<AllowedProject>()> reader) {
  std::lock_guard lock(state_->mutex);
  state_->project_reader = std::move(reader);
}

std::uint32_t TessaryCoordinator::max_concurrent_runners() const {
  return state_->max_runners;
}

RegistrySnapshot TessaryCoordinator::snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->snapshot_locked();
}

std::function<void()> TessaryCoordinator::on_snapshot(
    std::function<void(const RegistrySnapshot&)> listener) {
  State& s = *state_;
  int key = 0;
  RegistrySnapshot now;
  {
    std::lock_guard lock(s.mutex);
    key = s.next_listener++;
    s.snapshot_listeners[key] = listener;
    now = s.snapshot_locked();
  }
  listener(now);
  return [&s, key] {
    std::lock_guard lock(s.mutex);
    s.snapshot_listeners.erase(key);
  };
}

}  // namespace pelmora::tessary::runtime
