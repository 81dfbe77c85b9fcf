#include "features/tessary/runtime/runtime_store.h"

#include "core/crypto/uuid.h"
#include "features/tessary/adoption.h"
#include "features/tessary/approvals.h"
#include "features/tessary/cleanup.h"
#include "features/tessary/notifications.h"
#include "features/tessary/operations.h"
#include "features/tessary/ownership.h"
#include "features/tessary/timeline.h"

namespace pelmora::tessary::runtime {

RuntimeStore::RuntimeStore(TessaryStore& store, codex::CodexSessions& sessions)
    : store_(store), sessions_(sessions) {}

Result<> RuntimeStore::initialize() {
  return store_.with([&](StoreDb& db) -> Result<> {
    const Path artifacts = TRY(store_.artifacts_folder());
    TRY(tessary::run_cleanup(db, artifacts, store_.now_ms()));
    return {};
  });
}

Result<> RuntimeStore::reconcile_after_restart() {
  return store_.with([&](StoreDb& db) -> Result<> {
    TRY(tessary::reconcile_after_restart(db, [&] { return store_.now_ms(); }));
    return {};
  });
}

Result<std::vector<TessaryAcceptedTurn>> RuntimeStore::dispatchable_operations() {
  return store_.with([](StoreDb& db) { return tessary::dispatchable_operations(db); });
}

Result<std::optional<TessaryOperationRecord>> RuntimeStore::find_operation_by_client(
    const std::string& device_id, const std::string& client_operation_id) {
  return store_.with([&](StoreDb& db) {
    return tessary::find_operation_by_client(db, device_id, client_operation_id);
  });
}

Result<std::optional<std::string>> RuntimeStore::thread_for_codex_thread(
    const std::string& codex_thread_id) {
  return store_.with(
      [&](StoreDb& db) { return tessary::thread_for_codex_thread(db, codex_thread_id); });
}

Result<PreparedWorkspace> RuntimeStore::prepare_workspace(const PrepareWorkspaceInput& input) {
  return tessary::prepare_workspace(store_, sessions_, input);
}

Result<std::string> RuntimeStore::adopt_codex_thread(const AdoptCodexThreadInput& input) {
  return store_.with([&](StoreDb& db) {
    return tessary::adopt_codex_thread(db, sessions_, input, crypto::random_uuid(),
                                       store_.now_ms());
  });
}

Result<> RuntimeStore::release_adopted_codex_thread(const std::string& thread_id) {
  return store_.with([&](StoreDb& db) -> Result<> {
    TRY(tessary::release_adopted_codex_thread(db, thread_id));
    return {};
  });
}

Result<TessaryOperationRecord> RuntimeStore::accept_turn(const AcceptTurnInput& input) {
  return store_.with([&](StoreDb& db) {
    return tessary::accept_turn(db, input, crypto::random_uuid(), crypto::random_uuid(),
                                store_.now_ms());
  });
}

Result<std::optional<TessaryTimelineEvent>> RuntimeStore::timeline_event_for_operation(
    const std::string& operation_id, const std::string& kind) {
  return store_.with(
      [&](StoreDb& db) { return tessary::timeline_event_for_operation(db, operation_id, kind); });
}

Result<TessaryTimelineEvent> RuntimeStore::append_timeline_event(const AppendTimelineInput& input) {
  return store_.with(
      [&](StoreDb& db) { return tessary::append_timeline_event(db, input, store_.now_ms()); });
}

Result<TessaryOperationRecord> RuntimeStore::transition_operation(
    const TransitionOperationInput& input) {
  return store_.with(
      [&](StoreDb& db) { return tessary::transition_operation(db, input, store_.now_ms()); });
}

Result<std::optional<TessaryOperationRecord>> RuntimeStore::claim_operation_for_run(
    const std::string& operation_id) {
  return store_.with([&](StoreDb& db) {
    return tessary::claim_operation_for_run(db, operation_id, store_.now_ms());
  });
}

Result<std::optional<TessaryOperationRecord>> RuntimeStore::cancel_waiting_operation(
    const std::string& operation_id, const std::string& thread_id) {
  return store_.with([&](StoreDb& db) {
    return tessary::cancel_waiting_operation(db, operation_id, thread_id, store_.now_ms());
  });
}

Result<> RuntimeStore::resume_thread_queue(const std::string& thread_id,
                                           const std::string& blocker) {
  return store_.with([&](StoreDb& db) {
    return tessary::resume_thread_queue(db, thread_id, blocker, store_.now_ms());
  });
}

Result<TessaryOwnershipRecord> RuntimeStore::ownership(const std::string& thread_id) {
  return store_.with([&](StoreDb& db) { return read_thread_ownership(db, thread_id); });
}

Result<TessaryOwnershipRecord> RuntimeStore::transition_ownership(
    const TransitionOwnershipInput& input) {
  return store_.with(
      [&](StoreDb& db) { return tessary::transition_ownership(db, input, store_.now_ms()); });
}

Result<TessaryExecutionContext> RuntimeStore::thread_execution_context(
    const std::string& thread_id) {
  return store_.with([&](StoreDb& db) { return tessary::thread_execution_context(db, thread_id); });
}

Result<> RuntimeStore::bind_codex_thread(const std::string& thread_id,
                                         const std::string& codex_thread_id) {
  return store_.with([&](StoreDb& db) {
    return tessary::bind_codex_thread(db, thread_id, codex_thread_id, store_.now_ms());
  });
}

Result<> RuntimeStore::rebind_codex_thread_after_fork(const std::string& thread_id,
                                                      const std::string& codex_thread_id) {
  return store_.with([&](StoreDb& db) {
    return tessary::rebind_codex_thread_after_fork(db, thread_id, codex_thread_id, store_.now_ms());
  });
}

Result<TessaryArtifactRecord> RuntimeStore::register_generated_artifact(
    const std::string& operation_id, const std::string& base64) {
  return store_.with([&](StoreDb& db) {
    return tessary::register_generated_artifact(db, {operation_id, base64}, store_.artifacts_path(),
                                                crypto::random_uuid(), store_.now_ms());
  });
}

Result<TessaryApprovalRecord> RuntimeStore::create_approval(const CreateApprovalInput& input) {
  return store_.with(
      [&](StoreDb& db) { return tessary::create_approval(db, input, store_.now_ms()); });
}

Result<TessaryApprovalRecord> RuntimeStore::resolve_approval(const std::string& approval_id,
                                                             const std::string& decision) {
  return store_.with([&](StoreDb& db) {
    return tessary::resolve_approval(db, approval_id, decision, store_.now_ms());
  });
}

Result<TessaryApprovalRecord> RuntimeStore::expire_approval(const std::string& approval_id) {
  return store_.with(
      [&](StoreDb& db) { return tessary::expire_approval(db, approval_id, store_.now_ms()); });
}

Result<TessaryThreadToken> RuntimeStore::notification_target(const std::string& operation_id) {
  return store_.with([&](StoreDb& db) {
    return tessary::notification_target(db, operation_id, crypto::random_uuid(), store_.now_ms());
  });
}

Result<TessaryNotificationRecord> RuntimeStore::enqueue_notification(
    const EnqueueNotificationInput& input) {
  return store_.with(
      [&](StoreDb& db) { return tessary::enqueue_notification(db, input, store_.now_ms()); });
}

Result<std::vector<TessaryNotificationRecord>> RuntimeStore::claim_notifications(
    std::uint32_t limit) {
  return store_.with(
      [&](StoreDb& db) { return tessary::claim_notifications(db, limit, store_.now_ms()); });
}

Result<> RuntimeStore::complete_notification(const std::string& notification_id) {
  return store_.with([&](StoreDb& db) {
    return tessary::complete_notification(db, notification_id, store_.now_ms());
  });
}

Result<> RuntimeStore::fail_notification(const std::string& notification_id) {
  return store_.with([&](StoreDb& db) {
    return tessary::fail_notification(db, notification_id, store_.now_ms());
  });
}

}  // namespace pelmora::tessary::runtime
