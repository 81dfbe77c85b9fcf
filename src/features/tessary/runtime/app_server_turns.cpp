// The app-server client's thread and turn requests: a run of one turn, start to end, and its
// interrupt.

#include <chrono>
#include <utility>

#include <fmt/core.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "features/tessary/runtime/app_server_client_impl.h"
#include "features/tessary/runtime/normalize.h"

namespace pelmora::tessary::runtime {
namespace {

using json::Array;
using json::Object;
using json::Value;

// How long a run that has seen its thread go idle still waits for turn/completed before it counts
// as a plain success.
constexpr auto kTurnEndAfterIdle = std::chrono::seconds(2);
// With up to 5 s for an answer and a pause of 200 ms each time, the five tries take about 26 s at
// most.
constexpr int kInterruptAttempts = 5;

}  // namespace

bool is_writer_error(std::string_view message) {
  return to_ascii_lower(message).find("active writer") != std::string::npos;
}

// Options that are not set go out as null. The id is read from a nested thread object or, without
// one, from the answer itself, under the first of three spellings that holds a non-empty text.
Result<std::string> AppServerClient::start_thread(const RunOptions& options) {
  auto answer = request("thread/start",
                        Value(Object{{"cwd", text_or_null(options.cwd)},
                                     {"model", text_or_null(options.model)},
                                     {"modelProvider", text_or_null(options.model_provider)},
                                     {"approvalPolicy", text_or_null(options.approval_policy)},
                                     {"sandbox", text_or_null(options.sandbox)}}));
  if (!answer) return fail(answer.error().message);
  const Value& thread = answer->find("thread") ? (*answer)["thread"] : *answer;
  for (const char* key : {"id", "threadId", "thread_id"}) {
    if (auto id = optional_text(thread[key])) return *id;
  }
  return fail("thread/start 未返回 thread id");
}

std::expected<Value, RpcFailure> AppServerClient::resume_thread(
    const std::string& thread_id, const RunOptions& options, std::optional<Duration> time_limit) {
  // Hands back the whole answer or failure. approvalPolicy is not sent here; run_turn passes it
  // with turn/start.
  return request("thread/resume",
                 Value(Object{{"threadId", thread_id},
                              {"cwd", text_or_null(options.cwd)},
                              {"model", text_or_null(options.model)},
                              {"modelProvider", text_or_null(options.model_provider)},
                              {"sandbox", text_or_null(options.sandbox)}}),
                 time_limit);
}

Result<std::string> AppServerClient::fork_thread(const std::string& thread_id) {
  auto answer = request("thread/fork", Value(Object{{"threadId", thread_id}}));
  if (!answer) return fail(answer.error().message);
  // Takes the first candidate that is not blank: a field that is missing reads as empty text and
  // is passed over.
  for (const std::string& candidate : {text_of((*answer)["thread"]["id"]),
                                       text_of((*answer)["threadId"]), text_of((*answer)["id"])}) {
    if (!trim(candidate).empty()) return candidate;
  }
  return fail("thread/fork 未返回新的 threadId");
}

// Does not wait for Codex: the ids are copied under the lock and the request goes out on a thread
// of its own. run_turn's turn/started handler calls this on the dispatch thread, and blocking
// there would hold up the notifications that end the turn.
void AppServerClient::interrupt() {
  Impl& impl = *impl_;
  std::optional<std::pair<std::string, std::string>> target;
  {
    std::lock_guard lock(impl.mutex);
    // Codex answers "turn/start" before the turn runs, and refuses to interrupt it until it does;
    // "turn/started" tells that it runs. Until then (or before the run got to its thread), the
    // interrupt is held for it, however long Codex takes to get there.
    if (!impl.run_thread || !impl.run_turn || !impl.run_turn_started) {
      // learn_turn picks this up and clears it once the turn's id and its start are both known.
      impl.interrupt_held = true;
      return;
    }
    target.emplace(*impl.run_thread, *impl.run_turn);
  }
  // The turn's end comes as a notification. Should Codex still refuse, it is asked again while the
  // turn is current.
  impl.request_threads.start([this, &impl, target = *target](std::stop_token) {
    const Value params(Object{{"threadId", target.first}, {"turnId", target.second}});
    for (int attempt = 0; attempt < kInterruptAttempts; ++attempt) {
      auto answer = request("turn/interrupt", params, std::chrono::seconds(5));
      if (answer) return;
      log("tessary", "turn/interrupt refused: {}", answer.error().message);
      if (answer.error().message.starts_with("transport closed")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // The lock lasts for this check only and is not held over the pause or the request. After
      // the run run_turn is empty, which also differs from the target, so the tries stop.
      std::lock_guard current(impl.mutex);
      if (impl.run_turn != target.second) return;
    }
  });
}

// Blocks the caller until the turn is over. Handlers on the dispatch thread fill a shared State
// while this thread waits on it. One client can follow one run at a time, since Impl has a single
// run_thread and run_turn.
std::expected<RunResult, RunFailure> AppServerClient::run_turn(const std::string& prompt,
                                                               RunOptions options) {
  Impl& impl = *impl_;
  if (auto ready = initialize(Value(Object{{"experimentalApi", false}})); !ready) {
    return std::unexpected(RunFailure{ready.error().message, ""});
  }
  std::string thread_id;
  if (options.thread_id && !trim(*options.thread_id).empty()) {
    auto resumed = resume_thread(*options.thread_id, options);
    if (!resumed) return std::unexpected(RunFailure{resumed.error().message, ""});
    thread_id = *options.thread_id;
  } else {
    auto started = start_thread(options);
    if (!started) return std::unexpected(RunFailure{started.error().message, ""});
    thread_id = *started;
  }
  if (options.on_thread_started) options.on_thread_started(thread_id);

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool turn_started = false;
    /// The thread went idle after the turn started: the turn is over, and how it ended follows.
    bool idle = false;
    std::optional<std::expected<void, RunFailure>> outcome;
    std::string deltas;
    std::optional<std::string> final_text;
    std::vector<std::string> images;
    bool interrupted = false;
  };
  // Shared with the handlers, so one still running when this method returns has a State to write
  // to.
  auto state = std::make_shared<State>();
  // The first outcome stands: after an error that ended the run, a later turn/completed changes
  // nothing.
  const auto finish = [state](std::expected<void, RunFailure> outcome, bool interrupted = false) {
    std::lock_guard lock(state->mutex);
    if (state->outcome) return;
    state->outcome = std::move(outcome);
    if (interrupted) state->interrupted = true;
    state->changed.notify_all();
  };
  // A notification that names no thread counts as this one's.
  const auto for_this_thread = [thread_id](const Value& params) {
    auto named = optional_text(params["threadId"]);
    return !named || *named == thread_id;
  };
  // Whether an interrupt was held for this turn and may now be sent: only once the turn runs.
  const auto learn_turn = [&impl](const Value& turn, bool started) {
    // Fed by both the turn/start answer and the turn/started notification, which are handled on
    // different threads and can come in either order. The answer sets the id only if none is
    // known; the notification replaces it.
    auto id = optional_text(turn["id"]);
    std::lock_guard lock(impl.mutex);
    if (id && (started || !impl.run_turn)) impl.run_turn = *id;
    if (started) impl.run_turn_started = true;
    if (!impl.run_turn || !impl.run_turn_started) return false;
    // Reads and clears the flag in one step, so a held interrupt is sent once. The caller must
    // send it after this returns, because interrupt locks the same mutex.
    return std::exchange(impl.interrupt_held, false);
  };
  {
    // interrupt_held is left as it is: an interrupt asked for during initialize or thread/start
    // has to reach the turn about to begin.
    std::lock_guard lock(impl.mutex);
    impl.run_thread = thread_id;
    impl.run_turn.reset();
    impl.run_turn_started = false;
  }

  // Subscribed before turn/start is sent, as a quick turn could otherwise report its start or end
  // unheard.
  std::vector<std::function<void()>> unsubscribe;
  unsubscribe.push_back(on("item/agentMessage/delta", [state](const auto&, const Value& p) {
    std::lock_guard lock(state->mutex);
    state->deltas += optional_text(p["delta"]).value_or(text_of(p["text"]));
  }));
  unsubscribe.push_back(on("item/completed", [state](const auto&, const Value& p) {
    const Value& item = p["item"];
    const std::string type = optional_text(item["itemType"]).value_or(text_of(item["type"]));
    std::lock_guard lock(state->mutex);
    // Each finished message replaces the one before, so the last one becomes the run's text.
    if (text_of(item["type"]) == "agentMessage") state->final_text = text_of(item["text"]);
    if (type == "imageGeneration") {
      if (auto result = optional_text(item["result"])) state->images.push_back(*result);
    }
  }));
  unsubscribe.push_back(
      on("turn/started", [this, state, for_this_thread, learn_turn](const auto&, const Value& p) {
        if (!for_this_thread(p)) return;
        {
          std::lock_guard lock(state->mutex);
          state->turn_started = true;
        }
        if (learn_turn(p["turn"], true)) interrupt();
      }));
  unsubscribe.push_back(
      on("turn/completed", [finish, for_this_thread](const auto&, const Value& p) {
        if (!for_this_thread(p)) return;
        // Codex ends every turn with this notification; its status says how it ended.
        const std::string status = text_of(p["turn"]["status"]);
        // Only "failed" is a failure: any other status ends the run as a success, and
        // "interrupted" also marks the result.
        if (status == "failed") {
          finish(std::unexpected(RunFailure{
              optional_text(p["turn"]["error"]["message"]).value_or("Codex 执行出错"), ""}));
        } else {
          finish({}, status == "interrupted");
        }
      }));
  unsubscribe.push_back(on("thread/status/changed", [state, for_this_thread](const auto&,
                                                                             const Value& p) {
    if (!for_this_thread(p)) return;
    const std::string status = optional_text(p["status"]["type"]).value_or(text_of(p["status"]));
    if (status != "idle") return;
    std::lock_guard lock(state->mutex);
    // An idle status that comes before turn/started tells of the thread before this turn and must
    // not end the run.
    if (!state->turn_started) return;
    state->idle = true;
    state->changed.notify_all();
  }));
  unsubscribe.push_back(on("error", [finish, for_this_thread](const auto&, const Value& p) {
    if (!for_this_thread(p)) return;
    // Codex retries on its own and says so; only the error it gives up on ends the run.
    if (p["willRetry"].as_bool().value_or(false)) return;
    const std::string message =
        optional_text(p["message"])
            .value_or(optional_text(p["error"]["message"]).value_or("Codex 执行出错"));
    finish(std::unexpected(RunFailure{message, ""}));
  }));
  if (options.fail_on_close) {
    unsubscribe.push_back(on_transport_close([finish](int code, const std::string& reason) {
      std::string text = fmt::format("连接已断开 ({}", code);
      if (!reason.empty()) text += " " + reason;
      finish(std::unexpected(RunFailure{text + ")", "transport_closed"}));
    }));
  }

  Array input;
  for (const auto& path : options.image_paths) {
    input.emplace_back(Object{{"type", "localImage"}, {"path", path}});
  }
  input.emplace_back(Object{{"type", "text"}, {"text", prompt}, {"text_elements", Array{}}});
  // Set before the request, so the time Codex takes to answer turn/start counts towards the limit.
  const auto deadline = options.time_limit
                            ? std::optional(std::chrono::steady_clock::now() + *options.time_limit)
                            : std::nullopt;
  auto submitted =
      request("turn/start", Value(Object{{"threadId", thread_id},
                                         {"model", text_or_null(options.model)},
                                         {"effort", text_or_null(options.effort)},
                                         {"approvalPolicy", text_or_null(options.approval_policy)},
                                         {"input", std::move(input)}}));
  if (!submitted) {
    // Goes through finish so that the waits below fall through and the cleanup still runs.
    finish(std::unexpected(RunFailure{submitted.error().message, ""}));
  } else {
    if (learn_turn((*submitted)["turn"], false)) interrupt();
    if (options.on_turn_submitted) {
      if (auto taken = options.on_turn_submitted(); !taken) {
        finish(std::unexpected(RunFailure{taken.error().message, ""}));
      }
    }
  }

  std::unique_lock lock(state->mutex);
  const auto over = [&] { return state->outcome.has_value() || state->idle; };
  if (deadline && !state->changed.wait_until(lock, *deadline, over)) {
    // Stays set even if the turn then ends normally within the grace period. The lock is dropped
    // next because interrupt takes impl.mutex and the handlers need this one to report the end.
    state->interrupted = true;
    lock.unlock();
    interrupt();
    lock.lock();
    if (!state->changed.wait_for(lock, options.interrupt_grace, over)) {
      state->outcome =
          std::unexpected(RunFailure{"任务超过时长上限，且未能及时收尾", "turn_timeout"});
    }
  } else if (!deadline) {
    state->changed.wait(lock, over);
  }
  // Codex may tell of the idle thread before the turn's own end, which says how it ended.
  if (!state->outcome && !state->changed.wait_for(lock, kTurnEndAfterIdle,
                                                  [&] { return state->outcome.has_value(); })) {
    // An emplaced expected<void> is a success: the thread went idle and no failure came.
    state->outcome.emplace();
  }
  // Copied under the lock, as handlers are still subscribed and may write.
  auto outcome = *state->outcome;
  // The finished message wins, even an empty one; the collected deltas serve only when none came.
  RunResult result{.text = state->final_text.value_or(std::string(trim(state->deltas))),
                   .thread_id = thread_id,
                   .interrupted = state->interrupted,
                   .images = state->images};
  lock.unlock();
  for (const auto& drop : unsubscribe) drop();
  {
    // Until this is cleared, interrupt would still aim at the ended turn.
    std::lock_guard impl_lock(impl.mutex);
    impl.run_thread.reset();
    impl.run_turn.reset();
    impl.run_turn_started = false;
    impl.interrupt_held = false;
  }
  if (!outcome) return std::unexpected(outcome.error());
  return result;
}

std::function<void()> AppServerClient::on_normalized(std::function<void(const Value&)> listener) {
  // Hears each method through "*" and skips the events that normalize_codex_event gives nothing
  // for. The returned function ends the subscription.
  return on("*", [listener = std::move(listener)](const std::string& method, const Value& params) {
    if (auto item = normalize_codex_event(method, params)) listener(*item);
  });
}

}  // namespace pelmora::tessary::runtime
