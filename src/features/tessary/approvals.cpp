#include "features/tessary/approvals.h"

#include "core/json/json.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {
namespace {

constexpr std::string_view kApproval =
    "SELECT a.approval_id, a.operation_id, o.thread_id, a.state, a.request_payload, "
    "a.decision_payload, a.expires_at, a.created_at, a.updated_at FROM tessary_approvals a JOIN "
    "tessary_operations o ON o.operation_id=a.operation_id WHERE a.approval_id=?1";

constexpr std::int64_t kLongestWait = 86'400'000;

Result<TessaryApprovalRecord> read_approval(StoreDb& db, std::string_view step,
                                            std::string_view approval_id) {
  auto [id, operation, thread, state, request_text, decision_text, expires, created, updated] =
      TRY((db.query_one<std::string, std::string, std::string, std::string, std::string,
                        std::optional<std::string>, std::int64_t, std::int64_t, std::int64_t>(
          step, kApproval, approval_id)));
  auto request = TRY(prefixed(step, json::parse(request_text)));
  if (!request.as_object())
    return fail(std::string(step) + "审批 request_payload 必须是 JSON 对象");
  json::Value decision;
  if (decision_text) {
    decision = TRY(prefixed(step, json::parse(*decision_text)));
    const auto said = decision["decision"].as_string();
    if (said != "approved" && said != "denied") {
      return fail(std::string(step) + "审批 decision_payload 非法");
    }
  }
  return TessaryApprovalRecord{std::move(id),
                               std::move(operation),
                               std::move(thread),
                               std::move(state),
                               std::move(request),
                               std::move(decision),
                               expires,
                               created,
                               updated};
}

Result<> mark_expired(StoreDb& db, std::string_view approval_id, std::int64_t now) {
  TRY(db.execute("标记审批过期失败：",
                 "UPDATE tessary_approvals SET state='expired', updated_at=?2 WHERE "
                 "approval_id=?1 AND state='pending'",
                 approval_id, now));
  return {};
}

}  // namespace

Result<TessaryApprovalRecord> create_approval(StoreDb& db, const CreateApprovalInput& input,
                                              std::int64_t now) {
  TRY(check_id("approvalId", input.approval_id));
  TRY(check_id("operationId", input.operation_id));
  if (!input.request.as_object()) return fail("审批请求必须是对象");
  if (input.expires_at <= now || input.expires_at > now + kLongestWait) {
    return fail("审批过期时间非法");
  }
  auto transaction = TRY(db.begin_immediate("开始审批事务失败："));
  const auto state = TRY(db.query_one<std::string>(
      "审批对应 operation 不存在：", "SELECT state FROM tessary_operations WHERE operation_id=?1",
      input.operation_id));
  if (state != "running" && state != "waiting_approval") {
    return fail("operation 当前状态不允许创建审批");
  }
  TRY(db.execute("持久化审批请求失败：",
                 "INSERT INTO tessary_approvals (approval_id, operation_id, state, "
                 "request_payload, decision_payload, expires_at, created_at, updated_at) VALUES "
                 "(?1, ?2, 'pending', ?3, NULL, ?4, ?5, ?5)",
                 input.approval_id, input.operation_id, json::to_text(input.request),
                 input.expires_at, now));
  auto approval = TRY(read_approval(db, "读取审批请求失败：", input.approval_id));
  TRY(StoreDb::commit("提交审批请求失败：", transaction));
  return approval;
}

Result<TessaryApprovalRecord> expire_approval(StoreDb& db, std::string_view approval_id,
                                              std::int64_t now) {
  TRY(check_id("approvalId", approval_id));
  auto transaction = TRY(db.begin_immediate("开始审批过期事务失败："));
  TRY(mark_expired(db, approval_id, now));
  auto approval = TRY(read_approval(db, "读取过期审批失败：", approval_id));
  TRY(StoreDb::commit("提交审批过期失败：", transaction));
  return approval;
}

Result<TessaryApprovalRecord> resolve_approval(StoreDb& db, std::string_view approval_id,
                                               std::string_view decision, std::int64_t now) {
  TRY(check_id("approvalId", approval_id));
  if (decision != "approved" && decision != "denied") return fail("审批决定非法");
  auto transaction = TRY(db.begin_immediate("开始处理审批事务失败："));
  auto approval = TRY(read_approval(db, "审批请求不存在：", approval_id));
  if (approval.state == decision) {
    TRY(StoreDb::commit("结束审批幂等事务失败：", transaction));
    return approval;
  }
  if (approval.state != "pending") return fail("审批已经处理或过期");
  if (now >= approval.expires_at) {
    TRY(mark_expired(db, approval_id, now));
    TRY(StoreDb::commit("提交审批过期失败：", transaction));
    return fail("审批已经过期");
  }
  const json::Value payload = json::Object{{"decision", decision}};
  TRY(db.execute("保存审批决定失败：",
                 "UPDATE tessary_approvals SET state=?2, decision_payload=?3, updated_at=?4 WHERE "
                 "approval_id=?1 AND state='pending'",
                 approval_id, decision, json::to_text(payload), now));
  auto decided = TRY(read_approval(db, "读取审批决定失败：", approval_id));
  TRY(StoreDb::commit("提交审批决定失败：", transaction));
  return decided;
}

Result<std::optional<std::string>> approval_thread(StoreDb& db, std::string_view approval_id) {
  TRY(check_id("approvalId", approval_id));
  return db.query_first<std::string>(
      "读取审批所属会话失败：",
      "SELECT o.thread_id FROM tessary_approvals a JOIN tessary_operations o ON "
      "o.operation_id=a.operation_id WHERE a.approval_id=?1",
      approval_id);
}

}  // namespace pelmora::tessary
