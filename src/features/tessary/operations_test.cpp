#include "features/tessary/operations.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>

#include "core/base/testing/manual_clock.h"
#include "core/json/json.h"
#include "features/tessary/store.h"
#include "features/tessary/testing/store_fixture.h"

namespace pelmora::tessary {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::StartsWith;

class Operations : public StoreFixture, public ::testing::Test {
 protected:
  TessaryOperationRecord move(std::string_view id, std::string_view delivery,
                              std::string_view effect, std::string_view state) {
    return must(transition_operation(
        db, {std::string(id), std::string(delivery), std::string(effect), std::string(state), {}},
        ++now));
  }

  std::string timeline(std::string_view thread = "t1") {
    return must(db.query_one<std::string>(
        "",
        "SELECT group_concat(seq || ' ' || kind || ' ' || payload_json, char(10)) FROM "
        "(SELECT * FROM tessary_timeline_events WHERE thread_id=?1 ORDER BY seq)",
        thread));
  }

  std::vector<std::string> dispatchable() {
    std::vector<std::string> ids;
    for (const auto& turn : must(dispatchable_operations(db))) ids.push_back(turn.operation_id);
    return ids;
  }
};

TEST_F(Operations, AcceptingWritesTheOperationItsThreadAndItsTimelineOnce) {
  auto input = turn(" c1 ");
  input.artifact_ids = {"a1"};
  input.attachment_paths = {"/tmp/x.png", "/tmp/y.png"};
  input.model = "gpt";
  const auto first = must(accept_turn(db, input, "op1", "e1", 5));
  EXPECT_EQ(first.client_operation_id, " c1 ");
  EXPECT_EQ(first.state, "queued");
  EXPECT_EQ(first.delivery_state, "accepted");
  EXPECT_FALSE(first.duplicate);
  EXPECT_EQ(text("SELECT request_json FROM tessary_operations"),
            R"({"artifactIds":["a1"],"attachmentPaths":["/tmp/x.png","/tmp/y.png"],)"
            R"("billingScopeId":"b","effort":null,"model":"gpt","prompt":"hello"})");
  EXPECT_EQ(text("SELECT manifest_json FROM tessary_workspaces"),
            R"({"kind":"shared_local","projectId":"p","rootRef":"/home/user/project","version":1,)"
            R"("workspaceId":"w"})");
  EXPECT_EQ(text("SELECT epoch || ' ' || last_seq || ' ' || state FROM tessary_threads"),
            "e1 1 queued");
  EXPECT_EQ(timeline(), R"(1 user.message {"artifactIds":["a1"],"attachmentCount":2,)"
                        R"("clientOperationId":" c1 ","text":"hello"})");

  input.prompt = "another prompt";
  const auto again = must(accept_turn(db, input, "op2", "e2", 6));
  EXPECT_EQ(again.operation_id, "op1");
  EXPECT_TRUE(again.duplicate);
  EXPECT_EQ(text("SELECT count(*) || '' FROM tessary_operations"), "1");
}

TEST_F(Operations, AcceptingRefusesBadInputBeforeItTouchesTheDatabase) {
  const std::string long_id(513, 'x');
  const std::pair<std::function<void(AcceptTurnInput&)>, std::string> cases[] = {
      {[](auto& in) { in.client_operation_id = "  "; }, "clientOperationId 非法"},
      {[&](auto& in) { in.thread_id = long_id; }, "threadId 非法"},
      {[](auto& in) { in.billing_scope_id = ""; }, "billingScopeId 非法"},
      {[](auto& in) { in.workspace_kind = "Shared_local"; }, "workspaceKind 非法"},
      {[](auto& in) { in.prompt = " \n "; }, "prompt 为空或超过本机安全上限"},
      {[](auto& in) { in.prompt = std::string(1'000'001, 'x'); }, "prompt 为空或超过本机安全上限"},
  };
  for (const auto& [spoil, message] : cases) {
    auto input = turn("c");
    spoil(input);
    EXPECT_EQ(failure_of(accept_turn(db, input, "op", "e", 1)), message);
  }
  auto longest = turn("c");
  longest.thread_id = std::string(512, 't');
  longest.prompt = std::string(1'000'000, 'x');
  EXPECT_TRUE(accept_turn(db, longest, "op", "e", 1));
}

TEST_F(Operations, AThreadOfAnotherWorkspaceIsRefusedAndNothingStays) {
  accept("c1");
  auto input = turn("c2");
  input.workspace_id = "other";
  input.codex_thread_id = "codex-9";
  EXPECT_EQ(failure_of(accept_turn(db, input, "op2", "e", ++now)),
            "该 thread 已绑定另一工作区，必须先完成显式 Handoff");
  EXPECT_EQ(text("SELECT group_concat(workspace_id) FROM tessary_workspaces"), "w");
  EXPECT_EQ(text("SELECT count(*) || '' FROM tessary_operations"), "1");
}

TEST_F(Operations, ABarrierHoldsOnlyWhatWasQueuedBeforeItAndANewTurnReplacesThat) {
  const auto blocker = accept("c1");
  const auto second = accept("c2");
  const auto third = accept("c3");
  set_operation(blocker, "running");
  set_operation(third, "queued", "possible");
  move(blocker, "delivered", "possible", "failed");
  EXPECT_EQ(text("SELECT blocker_operation_id || ' ' || state || ' ' || blocked_until_seq FROM "
                 "tessary_queue_barriers"),
            blocker + " blocked 3");
  EXPECT_THAT(dispatchable(), ElementsAre());

  const auto fourth = accept("c4");
  EXPECT_EQ(text("SELECT group_concat(operation_id || ':' || state || ':' || accepted_seq, ' ') "
                 "FROM (SELECT * FROM tessary_operations ORDER BY accepted_seq)"),
            blocker + ":failed:1 " + second + ":cancelled:2 " + third + ":cancelled:3 " + fourth +
                ":queued:4");
  EXPECT_THAT(timeline(),
              ::testing::EndsWith("4 operation.cancelled "
                                  R"({"beforeEffect":true,"reasonCode":"superseded_by_new_turn"})"
                                  "\n5 operation.cancelled "
                                  R"({"beforeEffect":false,"reasonCode":"superseded_by_new_turn"})"
                                  "\n6 user.message "
                                  R"({"artifactIds":[],"attachmentCount":0,)"
                                  R"("clientOperationId":"c4","text":"hello"})"));
  EXPECT_EQ(text("SELECT state FROM tessary_queue_barriers"), "resumed");
  EXPECT_THAT(dispatchable(), ElementsAre(fourth));
}

TEST_F(Operations, TransitionsGoForwardAndTerminalStatesStay) {
  const auto id = accept("c1");
  struct Case {
    const char* delivery;
    const char* effect;
    const char* state;
    const char* failure;
  };
  const Case cases[] = {
      {"delivering", "none", "running", "deliveryState 不允许倒退"},
      {"delivered", "possible", "running", nullptr},
      {"undelivered", "possible", "queued", nullptr},
      {"delivered", "none", "queued", "effectState 不允许倒退"},
      {"Delivered", "none", "queued", "deliveryState 非法"},
      {"delivered", "maybe", "queued", "effectState 非法"},
      {"delivered", "possible", "done", "operation state 非法"},
      {"indeterminate", "confirmed", "succeeded", nullptr},
      {"indeterminate", "confirmed", "queued", "终态 operation 不允许隐式重新排队或改写"},
      {"indeterminate", "confirmed", "succeeded", nullptr},
  };
  for (const auto& [delivery, effect, state, failure] : cases) {
    SCOPED_TRACE(std::string(delivery) + " " + effect + " " + state);
    auto moved = transition_operation(db, {id, delivery, effect, state, {}}, ++now);
    if (failure) {
      EXPECT_EQ(failure_of(moved), failure);
    } else {
      ASSERT_TRUE(moved);
      EXPECT_EQ(moved->state, state);
      EXPECT_EQ(moved->updated_at, now);
    }
  }
  EXPECT_THAT(failure_of(transition_operation(db, {"nope", "queued", "none", "queued", {}}, 1)),
              "operation 不存在或读取失败：Query returned no rows");
}

TEST_F(Operations, ATurnIdIsKeptUnlessAnotherIsGiven) {
  const auto id = accept("c1");
  must(transition_operation(db, {id, "accepted", "none", "running", "turn-1"}, ++now));
  EXPECT_EQ(move(id, "delivered", "none", "running").codex_turn_id, "turn-1");
  EXPECT_EQ(must(transition_operation(db, {id, "delivered", "none", "running", "turn-2"}, ++now))
                .codex_turn_id,
            "turn-2");
}

TEST_F(Operations, OnlyAnEndWithPossibleEffectsAndLaterWorkSetsABarrier) {
  const auto first = accept("c1");
  move(first, "delivered", "possible", "succeeded");
  const auto second = accept("c2");
  move(second, "delivered", "none", "failed");
  const auto third = accept("c3");
  move(third, "delivered", "possible", "indeterminate");  // nothing waits after it
  EXPECT_EQ(text("SELECT count(*) || '' FROM tessary_queue_barriers"), "0");
}

TEST_F(Operations, RacingClaimsHaveOneWinner) {
  ManualClock clock;
  TessaryStore store(dir.path(), clock);
  const auto id = store.with([&](StoreDb& shared) {
    return accept_turn(shared, turn("c1"), "op1", "e1", store.now_ms());
  });
  ASSERT_TRUE(id);
  std::atomic<int> winners = 0;
  std::vector<std::jthread> claimers;
  for (int i = 0; i < 8; ++i) {
    claimers.emplace_back([&] {
      auto claimed = store.with(
          [&](StoreDb& shared) { return claim_operation_for_run(shared, "op1", store.now_ms()); });
      if (must(std::move(claimed))) ++winners;
    });
  }
  claimers.clear();
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(store
                .with([](StoreDb& shared) {
                  return shared.query_one<std::string>("", "SELECT state FROM tessary_operations");
                })
                .value(),
            "running");
}

TEST_F(Operations, RacingClaimsOverConnectionsOfTheirOwnHaveOneWinner) {
  // As when two processes share the file: only SQLite's locking stands between them.
  for (int round = 0; round < 5; ++round) {
    const std::string id = accept("race-" + std::to_string(round));
    std::atomic<int> winners = 0;
    std::vector<std::jthread> claimers;
    for (int i = 0; i < 6; ++i) {
      claimers.emplace_back([&] {
        StoreDb own = must(open_tessary_store(dir / "tessary" / "tessary.sqlite"));
        if (must(claim_operation_for_run(own, id, 5))) ++winners;
      });
    }
    claimers.clear();
    EXPECT_EQ(winners, 1);
  }
}

TEST_F(Operations, TheDispatchListReadsTheRequestAndOneBadRequestStopsIt) {
  const auto id = accept("c1");
  must(db.execute("", "UPDATE tessary_operations SET request_json=?1",
                  R"({"prompt":" hi ","billingScopeId":"b","model":"  m  ","effort":" ",)"
                  R"("artifactIds":["a",1,""]})"));
  const auto turns = must(dispatchable_operations(db));
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].prompt, " hi ");
  EXPECT_EQ(turns[0].model, "m");
  EXPECT_EQ(turns[0].effort, std::nullopt);
  EXPECT_THAT(turns[0].artifact_ids, ElementsAre("a", ""));
  EXPECT_EQ(turns[0].runtime_cwd, "/home/user/project");

  const std::pair<const char*, const char*> bad[] = {
      {R"({"prompt":"  ","billingScopeId":"b"})", "operation request 缺少 prompt"},
      {R"(["hi"])", "operation request 缺少 prompt"},
      {R"({"prompt":"hi"})", "operation request 缺少 billingScopeId"},
  };
  for (const auto& [request, message] : bad) {
    must(db.execute("", "UPDATE tessary_operations SET request_json=?1", request));
    EXPECT_EQ(failure_of(dispatchable_operations(db)), message);
  }
  must(db.execute("", "UPDATE tessary_operations SET request_json='{'"));
  EXPECT_THAT(failure_of(dispatchable_operations(db)), StartsWith("operation request 已损坏："));
  EXPECT_FALSE(id.empty());
}

TEST_F(Operations, TheDispatchListKeepsEachThreadsTurnsInTheirOrderWhenTheClockWentBack) {
  now = 9'000;  // The clock an hour ahead, then set right.
  const auto ahead = accept("c1", "t1");
  now = 1'000;
  const auto after_it = accept("c2", "t1");
  const auto other = accept("c3", "t2");
  now = 5'000;
  const auto between = accept("c4", "t3");
  // Across threads by creation time; t1's second turn waits for its first.
  EXPECT_THAT(dispatchable(), ElementsAre(other, between, ahead, after_it));
}

TEST_F(Operations, ResumingNamesTheBlocker) {
  EXPECT_EQ(failure_of(resume_thread_queue(db, "t1", "x", 1)), "此会话没有需要继续的后续任务");
  const auto blocker = accept("c1");
  accept("c2");
  move(blocker, "delivered", "possible", "failed");
  EXPECT_EQ(failure_of(resume_thread_queue(db, "t1", "other", ++now)),
            "会话阻塞状态已经变化，请先同步最新状态");
  EXPECT_TRUE(resume_thread_queue(db, "t1", blocker, ++now));
  EXPECT_TRUE(resume_thread_queue(db, "t1", blocker, ++now));
  EXPECT_EQ(dispatchable().size(), 1u);
}

TEST_F(Operations, ARestartMakesWhatWasInFlightIndeterminateAndHoldsItsThread) {
  accept("c1");
  const auto second = accept("c2");
  const auto third = accept("c3");
  const auto fourth = accept("c4");
  set_operation("op-c1", "succeeded");
  set_operation(second, "running", "confirmed");
  set_operation(third, "waiting_approval");
  must(db.execute("",
                  "INSERT INTO tessary_approvals VALUES ('ap', ?1, 'pending', '{}', NULL, "
                  "99999, 1, 1)",
                  third));
  must(db.execute("", "UPDATE tessary_threads SET owner='tessary', owner_generation=5"));
  must(db.execute("",
                  "INSERT INTO tessary_notification_outbox VALUES ('n', 'phone', "
                  "'turn_completed', 'tok', 'k', 'sending', 2, 1, 1, 1)"));

  std::int64_t clock = 50'000;
  EXPECT_EQ(must(reconcile_after_restart(db, [&] { return ++clock; })), 2u);
  EXPECT_EQ(text("SELECT group_concat(state || '/' || delivery_state || '/' || effect_state, ' ') "
                 "FROM (SELECT * FROM tessary_operations ORDER BY accepted_seq)"),
            "succeeded/accepted/none indeterminate/indeterminate/possible "
            "indeterminate/indeterminate/possible queued/accepted/none");
  EXPECT_THAT(timeline(),
              ::testing::EndsWith("5 operation.indeterminate "
                                  R"({"reasonCode":"desktop_restarted_while_effect_possible"})"
                                  "\n6 operation.indeterminate "
                                  R"({"reasonCode":"desktop_restarted_while_effect_possible"})"));
  EXPECT_EQ(text("SELECT last_seq || ' ' || owner || ' ' || owner_generation || ' ' || "
                 "owner_reason_code FROM tessary_threads"),
            "6 unknown 6 desktop_restarted_before_writer_release");
  EXPECT_EQ(text("SELECT state FROM tessary_approvals"), "expired");
  EXPECT_EQ(text("SELECT state || ' ' || attempts FROM tessary_notification_outbox"), "pending 2");
  EXPECT_EQ(text("SELECT blocker_operation_id || ' ' || blocked_until_seq FROM "
                 "tessary_queue_barriers"),
            third + " 4");
  EXPECT_THAT(dispatchable(), ElementsAre());
  EXPECT_THAT(must(recoverable_operations(db)),
              ElementsAre(Field(&TessaryOperationRecord::operation_id, second),
                          Field(&TessaryOperationRecord::operation_id, third),
                          Field(&TessaryOperationRecord::operation_id, fourth)));
  EXPECT_EQ(must(reconcile_after_restart(db, [&] { return ++clock; })), 0u);
}

TEST_F(Operations, EachPhoneHasItsOwnLastingTokenForAThread) {
  accept("c1");
  const auto token = must(thread_token_for_device(db, "phone-a", "t1", "tok-1", 1));
  EXPECT_EQ(must(thread_token_for_device(db, "phone-a", "t1", "tok-2", 2)), "tok-1");
  EXPECT_EQ(must(thread_token_for_device(db, "phone-b", "t1", "tok-3", 3)), "tok-3");
  EXPECT_THAT(failure_of(thread_token_for_device(db, "phone-a", "none", "tok-4", 4)),
              StartsWith("创建不透明会话令牌失败：FOREIGN KEY"));
  EXPECT_EQ(failure_of(thread_token_for_device(db, " ", "t1", "tok-5", 5)), "phoneDeviceId 非法");
  // A candidate that another pair holds already is refused, not handed out twice.
  EXPECT_THAT(failure_of(thread_token_for_device(db, "phone-c", "t1", "tok-1", 6)),
              StartsWith("创建不透明会话令牌失败：UNIQUE"));
  EXPECT_EQ(token, "tok-1");
}

}  // namespace
}  // namespace pelmora::tessary
