/*
 * Accepts, cancels and resumes turns by putting each step into the store first and publishing what
 * the store hands back. A submitted turn passes through initialize, workspace preparation,
 * adoption of a Codex thread where needed, and acceptance; schedule_from_store then reads back
 * what the store lets run, provided dispatch is open. Queues, active runs, handles and publishers
 * are shared under State::mutex, which the code here lets go of before it calls the store, the
 * broker or a runner handle. On the way down, runs are ended first and the reconcile loop is
 * joined after them.
 */
#include "features/tessary/runtime/coordinator.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/crypto/uuid.h"
#include "features/tessary/runtime/coordinator_state.h"

namespace pelmora::tessary::runtime {

namespace {

using json::Object;
using json::Value;

}  // namespace

std::uint32_t default_max_concurrent_runners(std::optional<unsigned> logical_processors) {
  // A reported 0 is treated like no report, so both count as 4 and give 2 runners.
  const unsigned processors =
      logical_processors && *logical_processors > 0 ? *logical_processors : 4;
  // 3 processors halve to 1 and are lifted to 2, 8 give 4, and 16 halve to 8 and are capped at 6.
  return std::max(2u, std::min(6u, processors / 2));
}

// Both later initialisers read the member options, since o has been moved from by then; options
// must therefore stay declared ahead of max_runners and store in State. The store pointer is
// dereferenced here and must not be null.
TessaryCoordinator::State::State(CoordinatorOptions o)
    : options(std::move(o)),
      max_runners(std::max<std::uint32_t>(2, options.max_concurrent_runners)),
      store(*options.store) {
  // The callback captures this, so a State must stay at one address for as long as its broker
  // lives; the coordinator holds it through a unique_ptr.
  broker = std::make_unique<ApprovalBroker>(
      store, options.timings.approval_timeout,
      [this](const TessaryApprovalRecord& approval) { publish_approval(approval); });
}

// Publishes the event as the store returned it, not the payload passed in. When the store refuses,
// nothing is published and the failure is logged here, because callers such as cancel_turn drop
// the result.
Result<> TessaryCoordinator::State::append(const std::string& thread_id,
                                           const std::string& operation_id, const std::string& kind,
                                           Value payload) {
  auto stored = store.append_timeline_event(
      {.thread_id = thread_id, .operation_id = operation_id, .kind = kind, .payload = payload});
  if (!stored) {
    log("tessary", "timeline append {} failed: {}", kind, stored.error().message);
    return std::unexpected(stored.error());
  }
  publish_timeline(*stored);
  return {};
}

// Hands the three state strings to the store in one call, so they change together. A refusal is
// returned without a log line or a publication, which leaves it to the caller to report.
Result<> TessaryCoordinator::State::transition(const std::string& operation_id,
                                               std::string delivery, std::string effect,
                                               std::string state_name) {
  auto moved = store.transition_operation({.operation_id = operation_id,
                                           .delivery_state = std::move(delivery),
                                           .effect_state = std::move(effect),
                                           .state = std::move(state_name)});
  if (!moved) return std::unexpected(moved.error());
  publish_state(*moved);
  return {};
}

// The caller passes the generation it read along with the owner. If the owner has changed since,
// the store can answer with a generation conflict, which recheck_ownership handles; nothing is
// published then.
Result<TessaryOwnershipRecord> TessaryCoordinator::State::change_owner(
    const std::string& thread_id, std::int64_t expected, const std::string& owner,
    std::optional<std::string> reason) {
  auto changed = store.transition_ownership({.thread_id = thread_id,
                                             .expected_generation = expected,
                                             .owner = owner,
                                             .reason_code = std::move(reason)});
  if (changed) publish_ownership(*changed);
  return changed;
}

TessaryCoordinator::TessaryCoordinator(CoordinatorOptions options)
    : state_(std::make_unique<State>(std::move(options))) {}

// The order matters: stop_all waits for the runs to end, and the join then makes sure that the
// loop no longer uses State when it is destroyed.
TessaryCoordinator::~TessaryCoordinator() {
  stop_all();
  {
    std::lock_guard lock(state_->loop_mutex);
    // Set under loop_mutex because the loop tests the flag with that mutex held; otherwise the
    // wake-up could fall between its test and its sleep, and the join would last until the next
    // interval.
    state_->ending = true;
  }
  state_->loop_wake.notify_all();
  // Not joinable when initialize never succeeded, as the loop is started there.
  if (state_->reconcile_loop.joinable()) state_->reconcile_loop.join();
}

// init_mutex is held throughout, so callers that arrive together wait for the first one and then
// get its stored result. Scheduling comes after the restart reconciliation, and does nothing yet
// if dispatch is still closed.
Result<> TessaryCoordinator::initialize() {
  State& s = *state_;
  std::lock_guard lock(s.init_mutex);
  if (s.initialized) return *s.initialized;
  Result<> done = s.store.initialize();
  if (done) done = s.store.reconcile_after_restart();
  if (!done) return done;  // A failed start is tried again on the next call.
  s.initialized = done;
  s.schedule_from_store();
  s.start_reconcile_loop();
  return done;
}

// Also lifts the halt that stop_all left behind; schedule_from_store returns early while either
// flag stands against it.
void TessaryCoordinator::open_dispatch() {
  {
    std::lock_guard lock(state_->mutex);
    state_->dispatch_open = true;
    state_->halted = false;
  }
  // The lock lasts for this if statement alone. State::mutex is released before it is taken,
  // because initialize takes the two in the other order, init_mutex first. If nothing is
  // initialized yet, initialize will do the scheduling itself.
  if (std::lock_guard lock(state_->init_mutex); !state_->initialized) return;
  state_->schedule_from_store();
}

// Changes the flag and nothing more: running operations go on, unlike in stop_all.
void TessaryCoordinator::close_dispatch() {
  std::lock_guard lock(state_->mutex);
  state_->dispatch_open = false;
}

bool TessaryCoordinator::dispatch_open() const {
  std::lock_guard lock(state_->mutex);
  return state_->dispatch_open;
}

// Closes the gate, drops the queues and lists the active runs under one lock, so the list matches
// the moment of closing. The stopping itself happens unlocked.
void TessaryCoordinator::stop_all() {
  State& s = *state_;
  std::vector<std::pair<std::string, std::shared_ptr<RunnerHandle>>> running;
  {
    std::lock_guard lock(s.mutex);
    s.dispatch_open = false;
    s.halted = true;
    for (auto& [thread, _] : s.queues) s.drop_queued_locked(thread);
    for (const auto& [thread, request] : s.active) {
      // A run can be active without a handle; it is listed with a null one so that its approvals
      // are still denied. The shared pointer keeps a handle alive even if release_run erases it
      // from the map meanwhile.
      auto handle = s.handles.contains(thread) ? s.handles[thread] : nullptr;
      running.emplace_back(request.operation_id, handle);
    }
  }
  s.emit_snapshot();
  for (const auto& [operation_id, handle] : running) {
    // Denied before the stop, since a run blocked in ApprovalBroker::request would otherwise sit
    // there until the approval times out.
    s.broker->deny_operation(operation_id);
    if (handle) std::ignore = handle->stop();
  }
  std::unique_lock lock(s.mutex);
  s.all_ended.wait(lock, [&] { return s.running == 0; });
}

Result<AcceptedOperation> TessaryCoordinator::submit_turn(const SubmitTurnRequest& request) {
  State& s = *state_;
  TRY(initialize());
  // Must run before schedule_from_store, which copies the wish from fork_requested into the run
  // request.
  const auto remember_fork = [&](const std::string& operation_id) {
    if (!request.fork_on_writer_conflict) return;
    std::lock_guard lock(s.mutex);
    s.fork_requested.insert(operation_id);
  };
  // A repeat from the same device with the same client operation id gets the stored operation back
  // and prepares no workspace. It can still add a fork wish to that operation, which is why it
  // schedules again.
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
  // The thread named in the request wins, then the one already bound to the Codex thread, then a
  // new id. With no thread_id and a Codex thread bound to "t1", the turn goes to "t1".
  const std::string thread_id =
      non_blank(request.thread_id).value_or(bound.value_or(crypto::random_uuid()));

  const bool scratch = request.project.id == kScratchProjectId;
  const PreparedWorkspace workspace =
      TRY(s.store.prepare_workspace({.thread_id = thread_id,
                                     .project_id = request.project.id,
                                     .project_path = request.project.path,
                                     .scratch = scratch,
                                     .codex_thread_id = codex_thread}));

  // Records whether this call made the binding, so that a failed acceptance undoes that one and
  // leaves an older binding alone.
  bool adopted = false;
  if (codex_thread && !bound) {
    std::function<std::vector<AllowedProject>()> reader;
    {
      // The reader is copied under the lock and called outside it, so it may call back into the
      // coordinator without a deadlock.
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
  // The lookup at the top and accept_turn are separate steps, so two equal submissions can both
  // get this far. The one reported as a duplicate does not publish the user message again.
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

// Looks in the registry's queue, then at the thread's active run, then in the store. The outcome
// is Queued if the turn had not started, and Active if a run has been asked to end, which may
// still be going on when this returns.
Result<CancelOutcome> TessaryCoordinator::cancel_turn(const std::string& operation_id,
                                                      const std::string& thread_id) {
  State& s = *state_;
  std::shared_ptr<RunnerHandle> handle;
  std::shared_ptr<RunTimeline> timeline;
  bool queued = false;
  bool first_request = false;
  // Twice at most: a turn that the store holds back (behind a stopped queue) is cancelled there,
  // unless the registry took it up meanwhile, and is then found running.
  for (int look = 0;; ++look) {
    {
      std::lock_guard lock(s.mutex);
      auto& queue = s.queues[thread_id];
      if (auto found = std::ranges::find(queue, operation_id, &RunRequest::operation_id);
          found != queue.end()) {
        queue.erase(found);
        s.in_flight.erase(operation_id);
        s.waiting_marked.erase(operation_id);
        queued = true;
        break;
      }
      // A run that has ended but is still listed as active does not count, and the search goes on
      // to the store.
      if (auto running = s.active.find(thread_id); running != s.active.end() &&
                                                   running->second.operation_id == operation_id &&
                                                   !s.run_ended_locked(thread_id)) {
        // True for the first cancel of this run; later ones answer Active without a second
        // timeline event or interrupt.
        first_request = s.cancel_requested.insert(operation_id).second;
        if (s.handles.contains(thread_id)) handle = s.handles[thread_id];
        timeline = s.timelines[thread_id];
        break;
      }
    }
    if (look > 0) return CancelOutcome::NotFound;
    if (auto held = TRY(s.store.cancel_waiting_operation(operation_id, thread_id))) {
      // In the order of a cancel in the registry's queue: the timeline's end, then the state.
      std::ignore =
          s.append(thread_id, operation_id, "operation.cancelled", Object{{"beforeEffect", true}});
      s.publish_state(*held);
      s.schedule_from_store();
      return CancelOutcome::Queued;
    }
  }
  if (queued) {
    std::ignore =
        s.append(thread_id, operation_id, "operation.cancelled", Object{{"beforeEffect", true}});
    // The timeline entry above may fail without consequence, but a failed transition is returned,
    // since the store would still hold the turn as not cancelled.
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
    // Releases a run that is waiting for an approval before the interrupt reaches its runner.
    s.broker->deny_operation(operation_id);
    if (handle) handle->interrupt();
  }
  return CancelOutcome::Active;
}

// An error from the store returns before pump, so a refused resume sets off no scheduling of its
// own.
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

// Replaces the whole set; a publisher left empty in the new one is switched off.
void TessaryCoordinator::set_publishers(Publishers publishers) {
  std::lock_guard lock(state_->mutex);
  state_->publishers = std::move(publishers);
}

void TessaryCoordinator::clear_publishers() {
  set_publishers({});
}

// Read when requests are built and when a thread is probed, so requests already queued keep the
// path they were given.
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

// Registering and taking the snapshot share one lock, so no change falls between them. The
// listener runs unlocked and may call snapshot itself. The returned function refers to State and
// must not be called once the coordinator is gone.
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
