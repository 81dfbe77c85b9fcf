// The registry: one queue per thread, at most one run per thread and a bounded number overall.

#include <algorithm>

#include "core/base/log.h"
#include "features/tessary/runtime/coordinator_state.h"

namespace pelmora::tessary::runtime {
namespace {

using json::Value;

}  // namespace

// The caller holds `mutex`. Empty queues stay in the map, so they are left out here.
RegistrySnapshot TessaryCoordinator::State::snapshot_locked() const {
  RegistrySnapshot snapshot{.max_concurrent_runners = max_runners,
                            .active_runners = static_cast<std::uint32_t>(active.size())};
  for (const auto& [thread, _] : active) snapshot.active_thread_ids.push_back(thread);
  for (const auto& [thread, queue] : queues) {
    if (!queue.empty())
      snapshot.queued_by_thread[thread] = static_cast<std::uint32_t>(queue.size());
  }
  return snapshot;
}

// Listeners are copied under the lock and called outside it, so that one may call back into the
// coordinator without blocking on `mutex`.
void TessaryCoordinator::State::emit_snapshot() {
  RegistrySnapshot snapshot;
  std::vector<std::function<void(const RegistrySnapshot&)>> listeners;
  {
    std::lock_guard lock(mutex);
    snapshot = snapshot_locked();
    for (const auto& [_, listener] : snapshot_listeners) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) listener(snapshot);
}

void TessaryCoordinator::State::drop_queued_locked(const std::string& thread_id) {
  auto found = queues.find(thread_id);
  if (found == queues.end()) return;
  for (const auto& request : found->second) {
    // Forgetting both marks lets the same operation be queued again later and have its wait
    // recorded anew.
    in_flight.erase(request.operation_id);
    waiting_marked.erase(request.operation_id);
  }
  found->second.clear();
}

void TessaryCoordinator::State::enqueue(std::vector<RunRequest> requests) {
  {
    std::lock_guard lock(mutex);
    for (auto& request : requests) {
      // An operation already queued or running is skipped, so offering the same store contents
      // repeatedly does not run it twice.
      if (in_flight.contains(request.operation_id)) continue;
      in_flight.insert(request.operation_id);
      // A drained queue keeps its map entry, so a thread enters the order once and keeps its
      // place.
      if (!queues.contains(request.thread_id)) thread_order.push_back(request.thread_id);
      queues[request.thread_id].push_back(std::move(request));
    }
  }
  emit_snapshot();
  pump();
}

// Chooses under the lock, then starts threads and writes to the store outside it. It is called
// after each enqueue and each finished run.
void TessaryCoordinator::State::pump() {
  std::vector<std::pair<RunRequest, std::shared_ptr<RunTimeline>>> started;
  std::vector<RunRequest> waiting;
  {
    std::lock_guard lock(mutex);
    if (!dispatch_open || halted) return;
    while (active.size() < max_runners) {
      // The first thread in `thread_order` with work and no active run wins, not the oldest
      // request: with A active and requests waiting for A and B, B starts.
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
        // Recorded once per operation: a later pass finds the id in the set and `insert` reports
        // false.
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
      // Comes last, after the nested `pump`, so that `running` does not reach zero while this
      // thread may still start another run. `active` was cleared earlier to free the slot.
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

bool TessaryCoordinator::State::cancel_asked(const std::string& operation_id) {
  std::lock_guard lock(mutex);
  return cancel_requested.contains(operation_id);
}

}  // namespace pelmora::tessary::runtime
