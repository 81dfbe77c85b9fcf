#pragma once

// The records that the store's commands take and answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/json/value.h"
#include "features/codex/sessions/codex_threads.h"

namespace pelmora::tessary {

using json::field;
using json::record;

struct TessaryOperationRecord {
  std::string operation_id;
  std::string client_operation_id;
  std::string device_id;
  std::string thread_id;
  std::string delivery_state;
  std::string effect_state;
  std::string state;
  std::optional<std::string> codex_turn_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  /// The answer to a repeated submission.
  bool duplicate = false;

  static constexpr auto json =
      record("TessaryOperationRecord", field("operationId", &TessaryOperationRecord::operation_id),
             field("clientOperationId", &TessaryOperationRecord::client_operation_id),
             field("deviceId", &TessaryOperationRecord::device_id),
             field("threadId", &TessaryOperationRecord::thread_id),
             field("deliveryState", &TessaryOperationRecord::delivery_state),
             field("effectState", &TessaryOperationRecord::effect_state),
             field("state", &TessaryOperationRecord::state),
             field("codexTurnId", &TessaryOperationRecord::codex_turn_id),
             field("createdAt", &TessaryOperationRecord::created_at),
             field("updatedAt", &TessaryOperationRecord::updated_at),
             field("duplicate", &TessaryOperationRecord::duplicate));
};

/// An operation that may run now, with the turn that it carries and where it runs.
struct TessaryAcceptedTurn : TessaryOperationRecord {
  std::string prompt;
  std::vector<std::string> artifact_ids;
  std::vector<std::string> attachment_paths;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> codex_thread_id;
  std::string runtime_cwd;
  std::string workspace_id;
  std::string billing_scope_id;

  static constexpr auto json = record(
      "TessaryAcceptedTurn", field("operationId", &TessaryAcceptedTurn::operation_id),
      field("clientOperationId", &TessaryAcceptedTurn::client_operation_id),
      field("deviceId", &TessaryAcceptedTurn::device_id),
      field("threadId", &TessaryAcceptedTurn::thread_id),
      field("deliveryState", &TessaryAcceptedTurn::delivery_state),
      field("effectState", &TessaryAcceptedTurn::effect_state),
      field("state", &TessaryAcceptedTurn::state),
      field("codexTurnId", &TessaryAcceptedTurn::codex_turn_id),
      field("createdAt", &TessaryAcceptedTurn::created_at),
      field("updatedAt", &TessaryAcceptedTurn::updated_at),
      field("duplicate", &TessaryAcceptedTurn::duplicate),
      field("prompt", &TessaryAcceptedTurn::prompt),
      field("artifactIds", &TessaryAcceptedTurn::artifact_ids),
      field("attachmentPaths", &TessaryAcceptedTurn::attachment_paths),
      field("model", &TessaryAcceptedTurn::model), field("effort", &TessaryAcceptedTurn::effort),
      field("codexThreadId", &TessaryAcceptedTurn::codex_thread_id),
      field("runtimeCwd", &TessaryAcceptedTurn::runtime_cwd),
      field("workspaceId", &TessaryAcceptedTurn::workspace_id),
      field("billingScopeId", &TessaryAcceptedTurn::billing_scope_id));
};

struct TessaryTimelineEvent {
  std::string thread_id;
  std::string epoch;
  std::int64_t seq = 0;
  std::optional<std::string> operation_id;
  std::string kind;
  json::Value payload;
  std::int64_t created_at = 0;

  static constexpr auto json = record(
      "TessaryTimelineEvent", field("threadId", &TessaryTimelineEvent::thread_id),
      field("epoch", &TessaryTimelineEvent::epoch), field("seq", &TessaryTimelineEvent::seq),
      field("operationId", &TessaryTimelineEvent::operation_id),
      field("kind", &TessaryTimelineEvent::kind), field("payload", &TessaryTimelineEvent::payload),
      field("createdAt", &TessaryTimelineEvent::created_at));
};

struct TessaryTimelinePage {
  std::string thread_id;
  std::string epoch;
  /// "ok", "gap" or "epoch_changed".
  std::string verdict;
  std::int64_t start_seq = 0;
  std::int64_t end_seq = 0;
  std::vector<TessaryTimelineEvent> events;
  bool has_newer = false;

  static constexpr auto json = record(
      "TessaryTimelinePage", field("threadId", &TessaryTimelinePage::thread_id),
      field("epoch", &TessaryTimelinePage::epoch), field("verdict", &TessaryTimelinePage::verdict),
      field("startSeq", &TessaryTimelinePage::start_seq),
      field("endSeq", &TessaryTimelinePage::end_seq), field("events", &TessaryTimelinePage::events),
      field("hasNewer", &TessaryTimelinePage::has_newer));
};

struct TimelinePageInput {
  std::string thread_id;
  std::optional<std::string> epoch;
  std::int64_t after_seq = 0;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint64_t> max_bytes;

  static constexpr auto json = record(
      "TimelinePageInput", field("threadId", &TimelinePageInput::thread_id),
      field("epoch", &TimelinePageInput::epoch),
      field("afterSeq", &TimelinePageInput::after_seq).defaulted(),
      field("limit", &TimelinePageInput::limit), field("maxBytes", &TimelinePageInput::max_bytes));
};

struct TessaryApprovalRecord {
  std::string approval_id;
  std::string operation_id;
  std::string thread_id;
  std::string state;
  json::Value request;
  /// Null until the approval is decided.
  json::Value decision;
  std::int64_t expires_at = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  static constexpr auto json =
      record("TessaryApprovalRecord", field("approvalId", &TessaryApprovalRecord::approval_id),
             field("operationId", &TessaryApprovalRecord::operation_id),
             field("threadId", &TessaryApprovalRecord::thread_id),
             field("state", &TessaryApprovalRecord::state),
             field("request", &TessaryApprovalRecord::request),
             field("decision", &TessaryApprovalRecord::decision),
             field("expiresAt", &TessaryApprovalRecord::expires_at),
             field("createdAt", &TessaryApprovalRecord::created_at),
             field("updatedAt", &TessaryApprovalRecord::updated_at));
};

struct TessaryOwnershipRecord {
  std::string thread_id;
  std::string owner;
  std::int64_t generation = 0;
  std::optional<std::string> reason_code;

  static constexpr auto json =
      record("TessaryOwnershipRecord", field("threadId", &TessaryOwnershipRecord::thread_id),
             field("owner", &TessaryOwnershipRecord::owner),
             field("generation", &TessaryOwnershipRecord::generation),
             field("reasonCode", &TessaryOwnershipRecord::reason_code));
};

struct TessaryNotificationRecord {
  std::string notification_id;
  std::string device_id;
  std::string event_type;
  std::string opaque_thread_token;
  std::string dedupe_key;
  std::string state;
  std::int64_t attempts = 0;
  std::int64_t available_at = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  static constexpr auto json =
      record("TessaryNotificationRecord",
             field("notificationId", &TessaryNotificationRecord::notification_id),
             field("deviceId", &TessaryNotificationRecord::device_id),
             field("eventType", &TessaryNotificationRecord::event_type),
             field("opaqueThreadToken", &TessaryNotificationRecord::opaque_thread_token),
             field("dedupeKey", &TessaryNotificationRecord::dedupe_key),
             field("state", &TessaryNotificationRecord::state),
             field("attempts", &TessaryNotificationRecord::attempts),
             field("availableAt", &TessaryNotificationRecord::available_at),
             field("createdAt", &TessaryNotificationRecord::created_at),
             field("updatedAt", &TessaryNotificationRecord::updated_at));
};

struct TessaryThreadToken {
  std::string phone_device_id;
  std::string thread_id;
  std::string opaque_thread_token;

  static constexpr auto json =
      record("TessaryThreadToken", field("phoneDeviceId", &TessaryThreadToken::phone_device_id),
             field("threadId", &TessaryThreadToken::thread_id),
             field("opaqueThreadToken", &TessaryThreadToken::opaque_thread_token));
};

struct EnqueueNotificationInput {
  std::string notification_id;
  std::string device_id;
  std::string event_type;
  std::string opaque_thread_token;
  std::string dedupe_key;

  static constexpr auto json =
      record("EnqueueNotificationInput",
             field("notificationId", &EnqueueNotificationInput::notification_id),
             field("deviceId", &EnqueueNotificationInput::device_id),
             field("eventType", &EnqueueNotificationInput::event_type),
             field("opaqueThreadToken", &EnqueueNotificationInput::opaque_thread_token),
             field("dedupeKey", &EnqueueNotificationInput::dedupe_key));
};

struct TransitionOwnershipInput {
  std::string thread_id;
  std::int64_t expected_generation = 0;
  std::string owner;
  std::optional<std::string> reason_code;

  static constexpr auto json =
      record("TransitionOwnershipInput", field("threadId", &TransitionOwnershipInput::thread_id),
             field("expectedGeneration", &TransitionOwnershipInput::expected_generation),
             field("owner", &TransitionOwnershipInput::owner),
             field("reasonCode", &TransitionOwnershipInput::reason_code));
};

struct AcceptTurnInput {
  std::string client_operation_id;
  std::string device_id;
  std::string thread_id;
  std::optional<std::string> codex_thread_id;
  std::string project_id;
  std::string workspace_id;
  std::string workspace_kind;
  std::string root_ref;
  std::optional<std::string> repo_fingerprint;
  std::string runtime_cwd;
  std::string billing_scope_id;
  std::string prompt;
  std::vector<std::string> artifact_ids;
  std::vector<std::string> attachment_paths;
  std::optional<std::string> model;
  std::optional<std::string> effort;

  static constexpr auto json =
      record("AcceptTurnInput", field("clientOperationId", &AcceptTurnInput::client_operation_id),
             field("deviceId", &AcceptTurnInput::device_id),
             field("threadId", &AcceptTurnInput::thread_id),
             field("codexThreadId", &AcceptTurnInput::codex_thread_id),
             field("projectId", &AcceptTurnInput::project_id),
             field("workspaceId", &AcceptTurnInput::workspace_id),
             field("workspaceKind", &AcceptTurnInput::workspace_kind),
             field("rootRef", &AcceptTurnInput::root_ref),
             field("repoFingerprint", &AcceptTurnInput::repo_fingerprint),
             field("runtimeCwd", &AcceptTurnInput::runtime_cwd),
             field("billingScopeId", &AcceptTurnInput::billing_scope_id),
             field("prompt", &AcceptTurnInput::prompt),
             field("artifactIds", &AcceptTurnInput::artifact_ids).defaulted(),
             field("attachmentPaths", &AcceptTurnInput::attachment_paths).defaulted(),
             field("model", &AcceptTurnInput::model).defaulted(),
             field("effort", &AcceptTurnInput::effort).defaulted());
};

struct AdoptCodexThreadInput {
  std::string thread_id;
  std::string codex_thread_id;
  std::string project_id;
  std::string workspace_id;
  std::string workspace_kind;
  std::string root_ref;
  std::optional<std::string> repo_fingerprint;
  std::string runtime_cwd;
  std::vector<codex::CodexProjectInput> projects;

  static constexpr auto json =
      record("AdoptCodexThreadInput", field("threadId", &AdoptCodexThreadInput::thread_id),
             field("codexThreadId", &AdoptCodexThreadInput::codex_thread_id),
             field("projectId", &AdoptCodexThreadInput::project_id),
             field("workspaceId", &AdoptCodexThreadInput::workspace_id),
             field("workspaceKind", &AdoptCodexThreadInput::workspace_kind),
             field("rootRef", &AdoptCodexThreadInput::root_ref),
             field("repoFingerprint", &AdoptCodexThreadInput::repo_fingerprint),
             field("runtimeCwd", &AdoptCodexThreadInput::runtime_cwd),
             field("projects", &AdoptCodexThreadInput::projects));
};

struct TransitionOperationInput {
  std::string operation_id;
  std::string delivery_state;
  std::string effect_state;
  std::string state;
  /// Absent or null keeps the stored turn id.
  std::optional<std::string> codex_turn_id;

  static constexpr auto json = record(
      "TransitionOperationInput", field("operationId", &TransitionOperationInput::operation_id),
      field("deliveryState", &TransitionOperationInput::delivery_state),
      field("effectState", &TransitionOperationInput::effect_state),
      field("state", &TransitionOperationInput::state),
      field("codexTurnId", &TransitionOperationInput::codex_turn_id));
};

struct AppendTimelineInput {
  std::string thread_id;
  std::optional<std::string> operation_id;
  std::string kind;
  json::Value payload;

  static constexpr auto json = record(
      "AppendTimelineInput", field("threadId", &AppendTimelineInput::thread_id),
      field("operationId", &AppendTimelineInput::operation_id),
      field("kind", &AppendTimelineInput::kind), field("payload", &AppendTimelineInput::payload));
};

struct CreateApprovalInput {
  std::string approval_id;
  std::string operation_id;
  json::Value request;
  std::int64_t expires_at = 0;

  static constexpr auto json =
      record("CreateApprovalInput", field("approvalId", &CreateApprovalInput::approval_id),
             field("operationId", &CreateApprovalInput::operation_id),
             field("request", &CreateApprovalInput::request),
             field("expiresAt", &CreateApprovalInput::expires_at));
};

}  // namespace pelmora::tessary
