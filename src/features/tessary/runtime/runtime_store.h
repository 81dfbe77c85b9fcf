#pragma once

// The coordinator's way into the Tessary store: each call runs one store function on the store's
// connection, and a failure carries the store's own text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/json/record.h"
#include "features/codex/sessions/codex_sessions.h"
#include "features/tessary/artifacts.h"
#include "features/tessary/binding.h"
#include "features/tessary/records.h"
#include "features/tessary/store.h"
#include "features/tessary/workspace.h"

namespace pelmora::tessary::runtime {

/// Thread-safe, as the store is.
class RuntimeStore {
 public:
  RuntimeStore(TessaryStore& store, codex::CodexSessions& sessions);

  /// The store's clock, in milliseconds since the Unix epoch.
  std::int64_t now_ms() const { return store_.now_ms(); }

  /// Opens or upgrades the database and clears out what has aged, before the first use.
  Result<> initialize();
  Result<> reconcile_after_restart();
  Result<std::vector<TessaryAcceptedTurn>> dispatchable_operations();
  Result<std::optional<TessaryOperationRecord>> find_operation_by_client(
      const std::string& device_id, const std::string& client_operation_id);
  Result<std::optional<std::string>> thread_for_codex_thread(const std::string& codex_thread_id);
  Result<PreparedWorkspace> prepare_workspace(const PrepareWorkspaceInput& input);
  Result<std::string> adopt_codex_thread(const AdoptCodexThreadInput& input);
  Result<> release_adopted_codex_thread(const std::string& thread_id);
  Result<TessaryOperationRecord> accept_turn(const AcceptTurnInput& input);
  Result<std::optional<TessaryTimelineEvent>> timeline_event_for_operation(
      const std::string& operation_id, const std::string& kind);
  Result<TessaryTimelineEvent> append_timeline_event(const AppendTimelineInput& input);
  Result<TessaryOperationRecord> transition_operation(const TransitionOperationInput& input);
  Result<std::optional<TessaryOperationRecord>> claim_operation_for_run(
      const std::string& operation_id);
  Result<std::optional<TessaryOperationRecord>> cancel_waiting_operation(
      const std::string& operation_id, const std::string& thread_id);
  Result<> resume_thread_queue(const std::string& thread_id, const std::string& blocker);
  Result<TessaryOwnershipRecord> ownership(const std::string& thread_id);
  Result<TessaryOwnershipRecord> transition_ownership(const TransitionOwnershipInput& input);
  Result<TessaryExecutionContext> thread_execution_context(const std::string& thread_id);
  Result<> bind_codex_thread(const std::string& thread_id, const std::string& codex_thread_id);
  Result<> rebind_codex_thread_after_fork(const std::string& thread_id,
                                          const std::string& codex_thread_id);
  Result<TessaryArtifactRecord> register_generated_artifact(const std::string& operation_id,
                                                            const std::string& base64);
  Result<TessaryApprovalRecord> create_approval(const CreateApprovalInput& input);
  Result<TessaryApprovalRecord> resolve_approval(const std::string& approval_id,
                                                 const std::string& decision);
  Result<TessaryApprovalRecord> expire_approval(const std::string& approval_id);
  Result<TessaryThreadToken> notification_target(const std::string& operation_id);
  Result<TessaryNotificationRecord> enqueue_notification(const EnqueueNotificationInput& input);
  Result<std::vector<TessaryNotificationRecord>> claim_notifications(std::uint32_t limit);
  Result<> complete_notification(const std::string& notification_id);
  Result<> fail_notification(const std::string& notification_id);

 private:
  TessaryStore& store_;
  codex::CodexSessions& sessions_;
};

}  // namespace pelmora::tessary::runtime
