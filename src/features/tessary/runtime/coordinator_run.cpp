// The run of one operation: the runner, the turn with the writer hand-off, the stall watch and
// the approvals, and how the run ended.

#include <algorithm>
#include <atomic>

#include "core/base/log.h"
#include "features/tessary/runtime/coordinator_state.h"

namespace pelmora::tessary::runtime {
namespace {

using json::Object;
using json::Value;
using Clock = std::chrono::steady_clock;

// Images past the eighth are not registered: a turn that returns 11 yields 8 artifacts, and the
// end event names only those 8.
constexpr std::size_t kMaxImagesPerTurn = 8;

// The owner goes into the message for the log and into its own field for `classify`, which goes by
// the field and never parses the text.
RunError owner_unavailable(const std::string& owner) {
  return {.message = "owner_unavailable:" + owner, .owner = owner};
}

// How a failed run is told. The first three go to the store through `transition`; reason and
// message go into the end event, whose kind is built from the state, so "failed" becomes
// "operation.failed".
struct Classified {
  std::string delivery, effect, state, reason, message;
};

/// The first matching row wins.
Classified classify(const RunError& error, bool handed_to_codex, bool returned, bool stalled) {
  // The owner rows come first because a refusal inside `on_turn_submitted` arrives with
  // `handed_to_codex` already true; tested later, it would end as "indeterminate" instead of
  // "accepted"/"none".
  if (error.owner == "unknown") {
    return {"accepted", "none", "failed", "owner_unknown",
            "无法安全确认此会话的写入状态。请在电脑端运行 Tessary 诊断后再继续。"};
  }
  if (error.owner == "tessary") {
    return {"accepted", "none", "failed", "owner_busy",
            "此会话已有一项 Tessary 任务正在执行，请等待其结束。"};
  }
  // Two ways lead here: the writer retry gave up, or the thread was already "local_external" when
  // the run began. The second leaves `writer_not_running` false and so gets the "still active"
  // row.
  if (error.writer || error.owner == "local_external") {
    if (error.writer_not_running) {
      return {"accepted", "none", "failed", "local_writer_needs_choice",
              "电脑上的 ChatGPT 正开着这条会话。可以另开一条继续，或重启电脑上的 ChatGPT 连接。"};
    }
    return {"accepted", "none", "failed", "local_writer_still_active",
            "电脑上的任务程序正在执行这条会话。等它结束后，在手机上重试这条消息。"};
  }
  // Must precede the `handed_to_codex` row: the watch stopping the runner also fails the turn, and
  // the reason would otherwise read "effect_result_unknown".
  if (stalled) {
    return {"indeterminate", "possible", "indeterminate", "codex_stalled",
            "电脑上的任务程序长时间没有响应，这一轮已经中止。它可能已经改动过文件，请在电脑端确认后"
            "再继续。"};
  }
  // A turn that came back has normally set `handed_to_codex` too, so this is tested first. What
  // failed is the registering of an image or the recording of the end.
  if (returned) {
    return {"delivered", "confirmed", "failed", "artifact_persistence_failed",
            "任务程序已完成处理，但生成文件未能完整保存。请在电脑端检查结果。"};
  }
  if (handed_to_codex) {
    return {
        "indeterminate", "possible", "indeterminate", "effect_result_unknown",
        "任务程序执行状态无法确认。为避免重复修改，Tessary 不会自动重试，请先在电脑端检查结果。"};
  }
  // Left for failures before the hand-off, such as a store error, a runner that did not start, or
  // a stop while it came up.
  return {"accepted", "none", "failed", "runner_start_failed",
          "无法启动任务程序，请在电脑端检查后重试。"};
}

}  // namespace

// Each round of the loop is a whole attempt at the turn. Only a writer error leads to another; a
// cancel, a result and any other error leave at once. `handed_to_codex` is never reset between
// attempts.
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
    // Checked before each attempt, so a cancel during the back-off takes effect when that sleep is
    // over. It is returned as an interrupted result, not an error, and the run ends "cancelled".
    if (cancel_asked(r.operation_id)) {
      return RunResult{.thread_id = codex_thread.value_or(""), .interrupted = true};
    }
    // Filled by the callback below, so that an ownership refusal comes back with its owner;
    // `run_turn` itself reports only a message, which `classify` could not match.
    std::optional<RunError> refused;
    // Built anew for each attempt: it is moved into `run_turn`, and after a fork `codex_thread`
    // names another thread.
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
                     // Set before the store is touched, so that a store failure in the next lines
                     // already counts as a possible effect.
                     handed_to_codex = true;
                     auto owner = TRY(store.ownership(thread_id));
                     // An earlier refused attempt left the owner at "local_external". Getting this
                     // far means the writer let go, so the thread is taken back.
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
    // Looked at only after a refused attempt, so even a window of zero allows one try. After a
    // fork the window is already over: one more writer error ends the run, since `fork_tried` is
    // set by then.
    if (Clock::now() >= deadline) {
      const bool running_here = codex_thread && options.codex_thread_running &&
                                options.codex_thread_running(*codex_thread);
      // A fork needs the request's consent and a known Codex thread that is not running here. If
      // it fails, the timeline tells why and the code falls through to giving up.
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
          // The wait below had handed the owner to "local_external". A failure here may be
          // ignored, because `on_turn_submitted` sets the owner again.
          if (auto owner = store.ownership(thread_id); owner && owner->owner != "tessary") {
            std::ignore = change_owner(thread_id, owner->generation, "tessary");
          }
          codex_thread = *forked;
          continue;
        }
      }
      // Just one of the two flags is set; it picks the row in `classify`, and `writer_running` is
      // also passed to `release_run`.
      return std::unexpected(RunError{.message = message,
                                      .writer = true,
                                      .writer_not_running = !running_here,
                                      .writer_running = running_here});
    }
    // Only the first refusal moves the owner and tells the phones; later rounds wait silently.
    if (!waiting_noted) {
      waiting_noted = true;
      if (auto owner = store.ownership(thread_id); owner && owner->owner != "local_external") {
        std::ignore =
            change_owner(thread_id, owner->generation, "local_external", "local_writer_active");
      }
      timeline.append("ownership.waiting", Object{{"reasonCode", "local_writer_releasing"}});
    }
    std::this_thread::sleep_for(delay);
    // Doubles up to the cap: from 100 ms with a cap of 500 ms the sleeps are 100, 200, 400, 500,
    // 500.
    delay = std::min<Duration>(delay * 2, timings.writer_retry_cap);
  }
}

// Runs on the thread that `pump` started. The inner `run` does the work and returns early on
// failure, so that classifying and recording a failure happen in one place. `release_run` is
// reached on each of its returns.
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
  // Declared after the state it reads, so that its joining destructor runs before that state is
  // gone.
  std::jthread watch;
  std::function<void()> stop_events;
  // Before the run's end is told: no more of Codex's events, those that came all handed on, and
  // the stall watch over.
  const auto quiet = [&] {
    // May be called twice, as on success: the exchange empties `stop_events`, and a joined thread
    // is no longer joinable. The flush comes after unsubscribing and before the caller ends the
    // timeline, which would drop late events.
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
    // Nothing to run for this operation: the run ends without an event or a state, and only the
    // clean-up follows.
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
      // Registering the handle and reading `halted` under one lock leaves no gap between the two.
      // A run caught here ends as "runner_start_failed".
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
          // The predicate is always false, so a spurious wake-up does not cut the wait short; only
          // the interval or a stop request ends it.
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
        // Two failures in a row are needed; an event or an answered probe resets the count, so a
        // silent but live command goes on. With a check every 300 ms, 1 s of allowed silence and
        // 500 ms per probe, the probes start near 1.2 s and 2.0 s and the stall is called near 2.5
        // s.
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
      // If the run ended while the decision was awaited, nothing is appended, and the state is not
      // set back to "running" over the final one.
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
      // A failure here leaves the images before it registered and published.
      auto artifact = store.register_generated_artifact(operation_id, result->images[i]);
      if (!artifact) return std::unexpected(RunError{.message = artifact.error().message});
      artifact_ids.emplace_back(artifact->artifact_id);
      publish_artifact(*artifact);
    }
    // A cancel that came too late to interrupt Codex still ends the run as "cancelled", with
    // `interrupted` false in the event.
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

  release_run(r, handle, failure && failure->writer_running);
}

}  // namespace pelmora::tessary::runtime
