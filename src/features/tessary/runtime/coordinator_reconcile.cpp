// Reconciling with the store: what it lets run is scheduled again, at start and every round of
// the loop, and a thread whose owner is in doubt is probed. And the clean-up after every run.

#include "core/base/log.h"
#include "features/tessary/runtime/coordinator_state.h"

namespace pelmora::tessary::runtime {

// Each wait ends either with ending set, which leaves the loop, or after the interval, 30 seconds
// by default, which starts a round.
void TessaryCoordinator::State::start_reconcile_loop() {
  reconcile_loop = std::jthread([this] {
    std::unique_lock lock(loop_mutex);
    while (!loop_wake.wait_for(lock, options.timings.reconcile_interval, [&] { return ending; })) {
      // Released during the round so that the destructor can set ending without waiting for store
      // calls and probes.
      lock.unlock();
      // A round is skipped, not queued up, while something else holds reconcile_mutex.
      if (std::unique_lock round(reconcile_mutex, std::try_to_lock); round) {
        schedule_from_store();
      }
      lock.lock();
    }
  });
}

// Works in steps: check the gate, read the store, settle doubtful owners, build the requests,
// enqueue them. The mutex is not held across the store calls and probes, which can take long.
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
    // One check per thread: three operations on two threads lead to two calls. A failure is
    // ignored here, and a later round tries again.
    if (healed.insert(operation.thread_id).second)
      std::ignore = heal_ownership(operation.thread_id);
  }
  std::vector<RunRequest> requests;
  {
    // Guards codex_path and fork_requested, which other threads change.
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

// Passes on the generation it has just read, so a change of owner in between makes
// recheck_ownership answer without a probe.
Result<> TessaryCoordinator::State::heal_ownership(const std::string& thread_id) {
  const auto owner = TRY(store.ownership(thread_id));
  if (owner.owner == "idle" || owner.owner == "tessary") return {};
  TRY(recheck_ownership(thread_id, owner.generation));
  return {};
}

Result<TessaryOwnershipRecord> TessaryCoordinator::State::recheck_ownership(
    const std::string& thread_id, std::int64_t generation) {
  const auto owner = TRY(store.ownership(thread_id));
  // A caller holding generation 4 when the store is at 5 gets the current owner back, and nothing
  // is probed or changed.
  if (owner.generation != generation || owner.owner == "idle" || owner.owner == "tessary") {
    return owner;
  }
  const auto context = TRY(store.thread_execution_context(thread_id));
  // Stands when the thread has no Codex thread yet, as there is nothing to probe.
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
  // Another change of owner landed while the probe ran. The probe's finding is dropped and the
  // newer owner is answered; other errors go back to the caller.
  if (!changed && changed.error().message.find("owner_generation_conflict") != std::string::npos) {
    return store.ownership(thread_id);
  }
  return changed;
}

// Clears the registry's entries, frees waiting approvals, stops the runner and lastly settles the
// owner, because the new owner depends on whether the stop was confirmed.
void TessaryCoordinator::State::release_run(const RunRequest& r,
                                            const std::shared_ptr<RunnerHandle>& handle,
                                            bool writer_running_here) {
  const std::string& thread_id = r.thread_id;
  const std::string& operation_id = r.operation_id;
  {
    std::lock_guard lock(mutex);
    in_flight.erase(operation_id);
    waiting_marked.erase(operation_id);
    handles.erase(thread_id);
    cancel_requested.erase(operation_id);
  }
  broker->deny_operation(operation_id);
  // Holds for a null handle too: without a runner there is no stop to confirm.
  bool stop_confirmed = true;
  if (handle) {
    if (auto stopped = handle->stop(); !stopped) {
      log("tessary", "runner stop failed: {}", stopped.error().message);
      stop_confirmed = false;
    }
  }
  // Read afresh, since the generation may have moved during the run and change_owner needs the
  // current one.
  auto owner = store.ownership(thread_id);
  if (!owner) {
    log("tessary", "ownership release failed: {}", owner.error().message);
    return;
  }
  Result<TessaryOwnershipRecord> released = *owner;
  // An unconfirmed stop leaves the owner in doubt, and "unknown" makes heal_ownership probe the
  // thread before a later turn. After a confirmed stop, "tessary" becomes "idle", and so does
  // "local_external" unless writer_running_here is set. In the remaining cases the owner stays as
  // it was read.
  if (!stop_confirmed && owner->owner != "unknown") {
    released = change_owner(thread_id, owner->generation, "unknown", "runner_stop_not_confirmed");
  } else if (stop_confirmed && (owner->owner == "tessary" ||
                                (owner->owner == "local_external" && !writer_running_here))) {
    released = change_owner(thread_id, owner->generation, "idle");
  }
  if (!released) log("tessary", "ownership release failed: {}", released.error().message);
}

}  // namespace pelmora::tessary::runtime
