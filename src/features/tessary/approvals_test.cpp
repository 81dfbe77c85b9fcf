/*
 * Runs the approval functions against the fixture's database: creating, deciding, expiring and
 * reading back. An operation is accepted and set running before a test body starts, and the tests
 * then pass times relative to now, so a deadline is met exactly without waiting. State is checked
 * both through the returned records and by querying the tables.
 */
#include "features/tessary/approvals.h"

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "features/tessary/testing/store_fixture.h"

namespace pelmora::tessary {
namespace {

using ::testing::StartsWith;

class Approvals : public StoreFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    operation = accept("c1");
    // Creation is refused for a queued operation, so without this step the tests that create an
    // approval would fail at their first call.
    set_operation(operation, "running");
  }

  // Returns the Result unopened, so that a test can either unwrap it with must or compare its
  // failure text.
  Result<TessaryApprovalRecord> create(std::string_view id, std::int64_t expires_at,
                                       json::Value request = json::Object{{"tool", "shell"}}) {
    return create_approval(db, {std::string(id), operation, std::move(request), expires_at}, now);
  }

  std::string operation;
};

TEST_F(Approvals, AnApprovalIsDecidedOnceAndAnsweredAgainUnchanged) {
  // The fixture's now is 1001, so a deadline of now + 1'000 shows up as 2001 in the JSON.
  const auto created = must(create("ap", now + 1'000));
  EXPECT_EQ(json::to_text(created),
            R"({"approvalId":"ap","operationId":"op-c1","threadId":"t1","state":"pending",)"
            R"("request":{"tool":"shell"},"decision":null,"expiresAt":2001,"createdAt":1001,)"
            R"("updatedAt":1001})");
  const auto decided = must(resolve_approval(db, "ap", "approved", now + 10));
  EXPECT_EQ(decided.state, "approved");
  EXPECT_EQ(json::to_text(decided.decision), R"({"decision":"approved"})");
  const auto again = must(resolve_approval(db, "ap", "approved", now + 20));
  // Still the time of the first decision: the repeat answers from the stored row and does not
  // touch it.
  EXPECT_EQ(again.updated_at, now + 10);
  EXPECT_EQ(failure_of(resolve_approval(db, "ap", "denied", now + 30)), "审批已经处理或过期");
  // Expiring leaves a decided approval as it is and returns it.
  EXPECT_EQ(must(expire_approval(db, "ap", now + 40)).state, "approved");
  // Deciding leaves the operation to the coordinator.
  EXPECT_EQ(text("SELECT state FROM tessary_operations"), "running");
  // A decided approval still names its thread, so that a resent decision can be answered.
  EXPECT_EQ(must(approval_thread(db, "ap")), "t1");
  EXPECT_EQ(must(approval_thread(db, "gone")), std::nullopt);
}

TEST_F(Approvals, ALateDecisionExpiresTheApprovalAndThenFails) {
  must(create("ap", now + 1'000));
  // The deadline itself is already too late; the last moment to decide is one before it.
  EXPECT_EQ(failure_of(resolve_approval(db, "ap", "denied", now + 1'000)), "审批已经过期");
  // The call failed and yet its change of state was kept, so that failure must not undo the
  // expiry.
  EXPECT_EQ(text("SELECT state FROM tessary_approvals"), "expired");
  EXPECT_EQ(must(expire_approval(db, "ap", now + 2'000)).state, "expired");
}

TEST_F(Approvals, CreationChecksTheDeadlineTheRequestAndTheOperation) {
  EXPECT_EQ(failure_of(create("a", now)), "审批过期时间非法");
  EXPECT_EQ(failure_of(create("a", now + 86'400'001)), "审批过期时间非法");
  EXPECT_EQ(failure_of(create("a", now + 10, json::Array{})), "审批请求必须是对象");
  // The longest allowed span, one less than the refused one above. The row "a" made here is needed
  // by the duplicate and decision checks below.
  EXPECT_TRUE(create("a", now + 86'400'000));
  EXPECT_THAT(failure_of(create("a", now + 10)), StartsWith("持久化审批请求失败：UNIQUE"));
  set_operation(operation, "queued");
  EXPECT_EQ(failure_of(create("b", now + 10)), "operation 当前状态不允许创建审批");
  EXPECT_EQ(failure_of(create_approval(db, {"b", "gone", json::Object{}, now + 10}, now)),
            "审批对应 operation 不存在：Query returned no rows");
  // The leading blank matters: a decision is compared as given, without trimming.
  EXPECT_EQ(failure_of(resolve_approval(db, "a", " approved", now)), "审批决定非法");
  EXPECT_EQ(failure_of(expire_approval(db, "nope", now)),
            "读取过期审批失败：Query returned no rows");
}

TEST_F(Approvals, StoredPayloadsAreCheckedWhenRead) {
  must(create("ap", now + 1'000));
  // A null failure marks a payload that must read back unchanged, extra members included.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"decision":"approved","note":"ok"})", nullptr},
      {R"({"decision":true})", "读取过期审批失败：审批 decision_payload 非法"},
      {R"({"note":"approved"})", "读取过期审批失败：审批 decision_payload 非法"},
      {R"(["approved"])", "读取过期审批失败：审批 decision_payload 非法"},
  };
  for (const auto& [payload, failure] : cases) {
    must(db.execute("", "UPDATE tessary_approvals SET decision_payload=?1", payload));
    // The approval is pending and its deadline ahead, so expire_approval serves here as a plain
    // read.
    auto read = expire_approval(db, "ap", now);
    if (failure) {
      EXPECT_EQ(failure_of(read), failure);
    } else {
      EXPECT_EQ(read ? json::to_text(read->decision) : failure_of(read), payload);
    }
  }
  // With the decision cleared, only the request payload is left to be refused.
  must(db.execute("", "UPDATE tessary_approvals SET decision_payload=NULL, request_payload='[]'"));
  EXPECT_EQ(failure_of(expire_approval(db, "ap", now)),
            "读取过期审批失败：审批 request_payload 必须是 JSON 对象");
}

}  // namespace
}  // namespace pelmora::tessary
