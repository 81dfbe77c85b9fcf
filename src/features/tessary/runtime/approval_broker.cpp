#include "features/tessary/runtime/approval_broker.h"

#include "core/base/log.h"
#include "core/crypto/uuid.h"

namespace pelmora::tessary::runtime {

json::Value stored_approval_request(const ApprovalRequest& request) {
  json::Object stored{{"kind", request.kind}, {"summary", request.summary}};
  if (!request.command.empty()) {
    json::Array parts(request.command.begin(), request.command.end());
    stored["command"] = std::move(parts);
  }
  if (request.cwd && !request.cwd->empty()) stored["cwd"] = *request.cwd;
  if (!request.files.empty()) {
    json::Array files(request.files.begin(), request.files.end());
    stored["files"] = std::move(files);
  }
  if (request.reason && !request.reason->empty()) stored["reason"] = *request.reason;
  return stored;
}

ApprovalBroker::ApprovalBroker(RuntimeStore& store, Duration timeout, Publish publish)
    : store_(store), timeout_(timeout), publish_(std::move(publish)) {}

std::string ApprovalBroker::request(const std::string& operation_id,
                                    const ApprovalRequest& request) {
  const std::string approval_id = crypto::random_uuid();
  const auto expires_at = store_.now_ms() + timeout_.count();
  auto stored = store_.create_approval({.approval_id = approval_id,
                                        .operation_id = operation_id,
                                        .request = stored_approval_request(request),
                                        .expires_at = expires_at});
  if (!stored) {
    log("tessary", "approval not stored: {}", stored.error().message);
    return "denied";
  }
  auto waiter = std::make_shared<Waiter>(Waiter{operation_id, std::nullopt});
  {
    std::lock_guard lock(mutex_);
    waiters_[approval_id] = waiter;
  }
  publish_(*stored);
  std::unique_lock lock(mutex_);
  if (decided_.wait_for(lock, timeout_, [&] { return waiter->decision.has_value(); })) {
    return *waiter->decision;
  }
  waiters_.erase(approval_id);
  lock.unlock();
  // A decision that the store took just before the time-out stands: the phone was told of it.
  auto expired = store_.expire_approval(approval_id);
  if (!expired) return "denied";
  publish_(*expired);
  return expired->state == "approved" ? "approved" : "denied";
}

Result<TessaryApprovalRecord> ApprovalBroker::resolve(const std::string& approval_id,
                                                      const std::string& decision) {
  auto settled = settle(approval_id, decision);
  if (!settled) return std::unexpected(settled.error());
  // The run that waited goes on as the store has the approval: the phones are told.
  if (settled->late) publish_(settled->record);
  return std::move(settled->record);
}

void ApprovalBroker::deny_operation(const std::string& operation_id) {
  std::vector<std::string> approvals;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, waiter] : waiters_) {
      if (waiter->operation_id == operation_id) approvals.push_back(id);
    }
  }
  for (const auto& id : approvals) {
    if (auto denied = settle(id, "denied")) {
      publish_(denied->record);
    } else {
      // The store failed; the run is released anyway.
      release(id, "denied");
    }
  }
}

Result<ApprovalBroker::Settled> ApprovalBroker::settle(const std::string& approval_id,
                                                       const std::string& decision) {
  auto resolved = store_.resolve_approval(approval_id, decision);
  if (resolved) {
    release(approval_id, decision);
    return Settled{std::move(*resolved), false};
  }
  // A decision that comes too late, after the time-out or after another decision: the phone is
  // told how the approval stands rather than to try again, and a run still waiting for it (the
  // clock moved on past the approval's expiry) goes on as the store has it.
  const auto& refusal = resolved.error().message;
  if (refusal != "审批已经过期" && refusal != "审批已经处理或过期") {
    return std::unexpected(resolved.error());
  }
  auto current = store_.expire_approval(approval_id);
  if (!current) return std::unexpected(resolved.error());
  const bool waited = release(approval_id, current->state == "approved" ? "approved" : "denied");
  return Settled{std::move(*current), waited};
}

bool ApprovalBroker::release(const std::string& approval_id, const std::string& decision) {
  bool waited = false;
  {
    std::lock_guard lock(mutex_);
    if (auto found = waiters_.find(approval_id); found != waiters_.end()) {
      found->second->decision = decision;
      waiters_.erase(found);
      waited = true;
    }
  }
  decided_.notify_all();
  return waited;
}

}  // namespace pelmora::tessary::runtime
