#pragma once

// What a phone sees of this machine's threads: the store's own threads with their state, and the
// Codex threads that it may still adopt.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/json/record.h"
#include "features/codex/sessions/codex_threads.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

struct TessaryDirectoryOperation {
  std::string operation_id;
  std::string client_operation_id;
  std::string device_id;
  std::string thread_id;
  std::string project_id;
  std::string prompt;
  std::string delivery_state;
  std::string effect_state;
  std::string state;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  static constexpr auto json = json::record(
      "TessaryDirectoryOperation",
      json::field("operationId", &TessaryDirectoryOperation::operation_id),
      json::field("clientOperationId", &TessaryDirectoryOperation::client_operation_id),
      json::field("deviceId", &TessaryDirectoryOperation::device_id),
      json::field("threadId", &TessaryDirectoryOperation::thread_id),
      json::field("projectId", &TessaryDirectoryOperation::project_id),
      json::field("prompt", &TessaryDirectoryOperation::prompt),
      json::field("deliveryState", &TessaryDirectoryOperation::delivery_state),
      json::field("effectState", &TessaryDirectoryOperation::effect_state),
      json::field("state", &TessaryDirectoryOperation::state),
      json::field("createdAt", &TessaryDirectoryOperation::created_at),
      json::field("updatedAt", &TessaryDirectoryOperation::updated_at));
};

struct TessaryPendingApproval {
  std::string approval_id;
  std::string operation_id;
  std::string thread_id;
  std::string state;
  std::string summary;
  std::int64_t expires_at = 0;
  std::int64_t updated_at = 0;

  static constexpr auto json = json::record(
      "TessaryPendingApproval", json::field("approvalId", &TessaryPendingApproval::approval_id),
      json::field("operationId", &TessaryPendingApproval::operation_id),
      json::field("threadId", &TessaryPendingApproval::thread_id),
      json::field("state", &TessaryPendingApproval::state),
      json::field("summary", &TessaryPendingApproval::summary),
      json::field("expiresAt", &TessaryPendingApproval::expires_at),
      json::field("updatedAt", &TessaryPendingApproval::updated_at));
};

struct TessaryDirectoryThread {
  std::string id;
  std::string opaque_thread_token;
  std::string project_id;
  std::string title;
  std::string state;
  std::string owner;
  std::int64_t owner_generation = 0;
  std::optional<std::string> owner_reason_code;
  std::string epoch;
  std::int64_t last_seq = 0;
  std::int64_t updated_at = 0;
  std::optional<TessaryDirectoryOperation> latest_operation;
  std::vector<TessaryPendingApproval> pending_approvals;
  std::optional<std::int64_t> archived_at;
  /// While the thread's barrier still holds back queued work.
  std::optional<std::string> queue_blocked_by_operation_id;

  static constexpr auto json = json::record(
      "TessaryDirectoryThread", json::field("id", &TessaryDirectoryThread::id),
      json::field("opaqueThreadToken", &TessaryDirectoryThread::opaque_thread_token),
      json::field("projectId", &TessaryDirectoryThread::project_id),
      json::field("title", &TessaryDirectoryThread::title),
      json::field("state", &TessaryDirectoryThread::state),
      json::field("owner", &TessaryDirectoryThread::owner),
      json::field("ownerGeneration", &TessaryDirectoryThread::owner_generation),
      json::field("ownerReasonCode", &TessaryDirectoryThread::owner_reason_code)
          .omitted_when_empty(),
      json::field("epoch", &TessaryDirectoryThread::epoch),
      json::field("lastSeq", &TessaryDirectoryThread::last_seq),
      json::field("updatedAt", &TessaryDirectoryThread::updated_at),
      json::field("latestOperation", &TessaryDirectoryThread::latest_operation),
      json::field("pendingApprovals", &TessaryDirectoryThread::pending_approvals),
      json::field("archivedAt", &TessaryDirectoryThread::archived_at).omitted_when_empty(),
      json::field("queueBlockedByOperationId",
                  &TessaryDirectoryThread::queue_blocked_by_operation_id)
          .omitted_when_empty());
};

/// Gives a token for (device, thread), made on first use.
using TokenMaker =
    std::function<Result<std::string>(std::string_view device, std::string_view thread)>;

/// The newest 500 threads, each with the phone's token for it. `codex_threads` looks the threads'
/// Codex threads up in Codex's own database.
Result<std::vector<TessaryDirectoryThread>> thread_directory(
    StoreDb& db, std::string_view phone_device_id, const TokenMaker& token,
    const std::function<codex::CodexThreadDirectory(const std::vector<std::string>&)>&
        codex_threads);

/// `rows` without the Codex threads that a Tessary thread holds or was forked from.
Result<std::vector<codex::TessaryCodexThreadRow>> without_adopted(
    StoreDb& db, std::vector<codex::TessaryCodexThreadRow> rows);

/// The workspace that a thread is bound to, as a workspace is prepared for it.
struct TessaryWorkspaceBinding {
  std::string workspace_id;
  std::string kind;
  std::string root_ref;
  std::optional<std::string> repo_fingerprint;
  std::string runtime_cwd;
  std::string project_id;
};

/// None for a thread that the store does not hold; a thread of another project is refused.
Result<std::optional<TessaryWorkspaceBinding>> thread_workspace_binding(
    StoreDb& db, std::string_view thread_id, std::string_view project_id);

}  // namespace pelmora::tessary
