#pragma once

// Approvals that Codex asks for during a run: each is stored, published to the phones and waited
// for; one that nobody answers in time, or whose operation is cancelled, is denied.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/time.h"
#include "features/tessary/records.h"
#include "features/tessary/runtime/app_server_client.h"
#include "features/tessary/runtime/runtime_store.h"

namespace pelmora::tessary::runtime {

/// What the store keeps of an approval request: the kind, the summary, and the command, folder,
/// files and reason only where they carry something.
json::Value stored_approval_request(const ApprovalRequest& request);

/// Thread-safe.
class ApprovalBroker {
 public:
  using Publish = std::function<void(const TessaryApprovalRecord&)>;

  ApprovalBroker(RuntimeStore& store, Duration timeout, Publish publish);

  /// Blocks until the phone decides, the time-out passes or the operation is denied: "approved"
  /// or "denied". An approval that cannot be stored is denied.
  std::string request(const std::string& operation_id, const ApprovalRequest& request);
  /// Records the decision and hands it to the waiting run, if one waits. A decision that comes
  /// after the approval expired or was decided answers the approval as it stands.
  Result<TessaryApprovalRecord> resolve(const std::string& approval_id,
                                        const std::string& decision);
  /// Denies and publishes every approval of the operation that is still waited for.
  void deny_operation(const std::string& operation_id);

 private:
  struct Waiter {
    std::string operation_id;
    std::optional<std::string> decision;
  };
  struct Settled {
    TessaryApprovalRecord record;
    /// The decision came too late for the store, and a run still waited for it.
    bool late = false;
  };

  Result<Settled> settle(const std::string& approval_id, const std::string& decision);
  /// Hands the decision to the run waiting for the approval; whether one waited.
  bool release(const std::string& approval_id, const std::string& decision);

  RuntimeStore& store_;
  const Duration timeout_;
  const Publish publish_;
  std::mutex mutex_;
  std::condition_variable decided_;
  std::map<std::string, std::shared_ptr<Waiter>> waiters_;
};

}  // namespace pelmora::tessary::runtime
