/*
 * Runs turns through a coordinator against a scripted model and checks what was published, what
 * the store holds and which runners are left. A test usually scripts the model's answers, starts
 * the coordinator, submits a turn and then waits on the published records, since the run goes on
 * in other threads. The end of an operation is published before its runner is gone, so checks on
 * processes and credentials first wait for the active runners to reach zero, unless `stop_all` has
 * done so. The writer tests add a second Codex client on the same thread.
 */
#include "features/tessary/runtime/coordinator.h"

#include <algorithm>
#include <csignal>
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "core/store/files.h"
#include "features/remote/runners.h"
#include "features/tessary/runtime/app_server_client.h"
#include "features/tessary/runtime/testing/runtime_fixture.h"
#include "support/expect.h"

namespace pelmora::tessary::runtime {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CoordinatorTest : public ::testing::Test, public RuntimeFixture {
 protected:
  // The default configuration is read-only and asks on request, so a command that writes to the
  // project has to go through an approval.
  explicit CoordinatorTest(std::string codex_config =
                               "approval_policy = \"on-request\"\n"
                               "sandbox_mode = \"read-only\"")
      : RuntimeFixture(std::move(codex_config)) {}

  /// Waits for the operation's end; whether it ended in `state`.
  bool ends(const std::string& operation_id, const std::string& state) {
    static const std::set<std::string> terminal = {"succeeded", "failed", "cancelled",
                                                   "indeterminate"};
    // Stays empty if no end comes in time, and the comparison below then fails with an empty state
    // instead of a misleading one.
    std::string ended;
    published.wait_for([&] {
      for (const auto& record : published.states(operation_id)) {
        if (terminal.contains(record.state)) ended = record.state;
      }
      return !ended.empty();
    });
    // Both expects and returns: the message names the operation and its actual state, while the
    // caller's ASSERT_TRUE stops the test there.
    EXPECT_EQ(ended, state) << operation_id;
    return ended == state;
  }

  // Waits, because events come from the run's threads. False means that the kind did not appear in
  // time.
  bool seen(const std::string& operation_id, const std::string& kind) {
    return published.wait_for(
        [&] { return std::ranges::count(published.timeline_kinds(operation_id), kind) > 0; });
  }

  // Takes the first match and does not wait, so call it once `ends` or `seen` has shown that the
  // event is there. Without a match the payload is null, and a comparison with an expected value
  // fails.
  json::Value payload_of(const std::string& operation_id, const std::string& kind) {
    for (const auto& event : published.timeline()) {
      if (event.operation_id == operation_id && event.kind == kind) return event.payload;
    }
    return {};
  }

  // Reads the recorded process ids afresh at each call. A missing file counts as no app-server,
  // which is also the state before the first runner.
  std::vector<std::uint32_t> app_servers() {
    return remote::read_pid_list(
        read_file_if_present(home / "data/codex-appserver.pgids").value().value_or(""));
  }
};

TEST_F(CoordinatorTest, AnApprovedCommandChangesTheProjectAndTheTimelineHasNoGap) {
  // The answers are used in order: the first makes Codex run the command, the second closes the
  // turn once the command's result is known.
  script({model_command("touch made-by-phone.txt", true), model_message("文件已创建")});
  TessaryCoordinator& coordinator = start();
  const AcceptedOperation accepted =
      must(coordinator.submit_turn(turn("c1", "在项目里建一个文件")));
  EXPECT_FALSE(accepted.duplicate);

  ASSERT_TRUE(published.wait_for([&] { return !published.approvals().empty(); }));
  const TessaryApprovalRecord approval = published.approvals().front();
  EXPECT_EQ(approval.state, "pending");
  EXPECT_EQ(approval.operation_id, accepted.operation_id);
  EXPECT_EQ(approval.request["kind"], "exec");
  EXPECT_THAT(std::string(*approval.request["summary"].as_string()),
              ::testing::HasSubstr("touch made-by-phone.txt"));
  // The run is held inside the approval callback at this point, so the command must not have
  // touched the project yet.
  EXPECT_FALSE(std::filesystem::exists(project / "made-by-phone.txt"));

  // The same submission again is the same operation, and publishes no second user message.
  const AcceptedOperation again = must(coordinator.submit_turn(turn("c1", "在项目里建一个文件")));
  EXPECT_EQ(again.operation_id, accepted.operation_id);
  // The client id "c1" is what makes the two submissions one; the second only reports the
  // operation that exists.
  EXPECT_TRUE(again.duplicate);

  EXPECT_EQ(must(coordinator.resolve_approval(approval.approval_id, "approved")).state, "approved");
  ASSERT_TRUE(ends(accepted.operation_id, "succeeded"));
  EXPECT_TRUE(std::filesystem::exists(project / "made-by-phone.txt"));
  EXPECT_EQ(state_of(accepted.operation_id), "succeeded");

  const auto kinds = published.timeline_kinds(accepted.operation_id);
  // Counted after the end, so that a second message from the repeated submission would have had
  // time to show.
  EXPECT_EQ(std::ranges::count(kinds, "user.message"), 1);
  EXPECT_THAT(kinds, Contains("operation.running"));
  EXPECT_THAT(kinds, Contains("approval.pending"));
  EXPECT_THAT(kinds, Contains("approval.resolved"));
  EXPECT_THAT(kinds, Contains("codex.assistant-message"));
  EXPECT_EQ(kinds.back(), "operation.succeeded");
  // The sequence must be 1, 2, 3 and so on in the order of publication. A lost event, a doubled
  // one or two that changed places breaks the equality.
  std::int64_t seq = 0;
  for (const auto& event : published.timeline()) {
    EXPECT_EQ(event.seq, ++seq) << event.kind;
  }
  // The run was billed through one credential, revoked with its runner.
  ASSERT_TRUE(published.wait_for([&] { return coordinator.snapshot().active_runners == 0; }));
  EXPECT_THAT(service.scopes(), ElementsAre("personal"));
  EXPECT_THAT(service.live(), IsEmpty());
  EXPECT_THAT(app_servers(), IsEmpty());
  const auto sent = model.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(sent.back().headers.get("x-pelmora-tessary-run").has_value());
}

TEST_F(CoordinatorTest, AnApprovalNobodyAnswersIsDeniedAndALateDecisionIsToldItExpired) {
  // The second answer is what the model says after the refusal: a denied command does not fail the
  // turn, which still ends "succeeded".
  script({model_command("touch late.txt", true), model_message("没有执行")});
  TessaryCoordinator& coordinator = start({.approval_timeout = std::chrono::seconds(1)});
  const std::string id = must(coordinator.submit_turn(turn("c1", "建一个文件"))).operation_id;
  // Waits for the newest record, since the same approval is published first as pending and then as
  // expired.
  ASSERT_TRUE(published.wait_for([&] {
    const auto approvals = published.approvals();
    return !approvals.empty() && approvals.back().state == "expired";
  }));
  const std::string approval = published.approvals().front().approval_id;
  ASSERT_TRUE(ends(id, "succeeded"));
  EXPECT_FALSE(std::filesystem::exists(project / "late.txt"));
  // The phone decides after the time-out: it is told that the approval expired, not to try
  // again, and nothing changes for the run.
  for (const auto decision : {"approved", "denied"}) {
    EXPECT_EQ(must(coordinator.resolve_approval(approval, decision)).state, "expired");
  }
  EXPECT_FALSE(std::filesystem::exists(project / "late.txt"));
  EXPECT_EQ(state_of(id), "succeeded");
}

TEST_F(CoordinatorTest, ADecisionAfterTheClockMovedPastTheExpiryReleasesTheRunAtOnce) {
  // The clock is put right, five minutes ahead, while Codex waits for the phone's decision: the
  // store takes the approval as expired, and the run does not wait out its two minutes.
  script({model_command("touch late.txt", true), model_message("没有执行")});
  TessaryCoordinator& coordinator = start();
  const std::string id = must(coordinator.submit_turn(turn("c1", "建一个文件"))).operation_id;
  ASSERT_TRUE(published.wait_for([&] { return !published.approvals().empty(); }));
  const std::string approval = published.approvals().front().approval_id;
  // Moves only the fixture's clock. The time taken is measured with the steady clock, which the
  // shift does not touch.
  clock.shift(std::chrono::minutes(5));
  const auto decided = std::chrono::steady_clock::now();
  EXPECT_EQ(must(coordinator.resolve_approval(approval, "approved")).state, "expired");
  EXPECT_EQ(published.approvals().back().state, "expired");
  ASSERT_TRUE(ends(id, "succeeded"));
  // Sixty seconds lie well under the two minutes of the approval's own wait, so passing means that
  // the decision released the run and not the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - decided, std::chrono::seconds(60));
  EXPECT_FALSE(std::filesystem::exists(project / "late.txt"));
}

TEST_F(CoordinatorTest, AnErrorThatCodexRetriesDoesNotEndTheRun) {
  // The first request to the model fails and Codex sends another by itself.
  fail_next(1);
  script({model_message("重试后完成")});
  TessaryCoordinator& coordinator = start();
  const std::string id = must(coordinator.submit_turn(turn("c1", "你好"))).operation_id;
  ASSERT_TRUE(ends(id, "succeeded"));
  // At least two: the failed request and its retry. The bound is open because the number of
  // retries is up to Codex.
  EXPECT_GE(model.requests().size(), 2u);
  // The error is still told on the timeline; it is an event like the others and does not end the
  // run.
  EXPECT_THAT(published.timeline_kinds(id), Contains("codex.error"));
}

TEST_F(CoordinatorTest, CancelStopsTheTurnInCodexOnce) {
  // The command would take a minute, so an end within the thirty seconds checked below can only
  // come from the cancel.
  script({model_command("sleep 60")});
  TessaryCoordinator& coordinator = start();
  const auto begun = std::chrono::steady_clock::now();
  const std::string id = must(coordinator.submit_turn(turn("c1", "等一分钟"))).operation_id;
  // Waits until the command is running, so that the cancel meets a turn in progress and not one
  // still being set up.
  ASSERT_TRUE(seen(id, "codex.tool-started"));

  const std::string thread = published.states(id).front().thread_id;
  EXPECT_EQ(must(coordinator.cancel_turn(id, thread)), CancelOutcome::Active);
  // The second cancel gets the same answer as the first but adds no second event, as the count of
  // `operation.cancel_requested` below shows.
  EXPECT_EQ(must(coordinator.cancel_turn(id, thread)), CancelOutcome::Active);
  ASSERT_TRUE(ends(id, "cancelled"));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));

  // "confirmed" and not "possible": the turn came back as an interrupted result, so `execute` took
  // its normal path and not the failure path.
  const TessaryOperationRecord last = published.states(id).back();
  EXPECT_EQ(std::tuple(last.delivery_state, last.effect_state, last.state),
            std::tuple("delivered", "confirmed", "cancelled"));
  // Codex itself reports the turn as interrupted: the interrupt named the turn.
  EXPECT_EQ(payload_of(id, "operation.cancelled")["interrupted"], true);
  EXPECT_EQ(std::ranges::count(published.timeline_kinds(id), "operation.cancel_requested"), 1);
  // One request only: after the interrupt Codex did not go back to the model with the command's
  // result.
  EXPECT_EQ(model.requests().size(), 1u);
  ASSERT_TRUE(published.wait_for([&] { return coordinator.snapshot().active_runners == 0; }));
  // With the run gone from the registry the same cancel finds nothing, where it was "Active"
  // before.
  EXPECT_EQ(must(coordinator.cancel_turn(id, thread)), CancelOutcome::NotFound);
}

TEST_F(CoordinatorTest, ACancelThatComesOnceTheTurnHasEndedFindsNothingToCancel) {
  script({model_message("好了")});
  TessaryCoordinator& coordinator = start();
  // The phone cancels the moment it hears of the end, while the runner is still being stopped.
  std::optional<CancelOutcome> late;
  // Wraps the recording publisher, so that the cancel is made from inside the publication itself,
  // the earliest moment a phone could react. This works because `publish` calls out without
  // holding `mutex`, which `cancel_turn` needs.
  auto publishers = published.publishers();
  publishers.operation_state =
      [&, record = publishers.operation_state](const TessaryOperationRecord& operation) {
        // Only the first "succeeded" record triggers the cancel; `late` then holds its answer.
        if (operation.state == "succeeded" && !late) {
          late = must(coordinator.cancel_turn(operation.operation_id, operation.thread_id));
        }
        record(operation);
      };
  coordinator.set_publishers(publishers);
  const std::string id = must(coordinator.submit_turn(turn("c1", "你好"))).operation_id;
  ASSERT_TRUE(ends(id, "succeeded"));
  // `execute` ends the timeline before it publishes the state, so the run already counts as ended
  // although it is still in the active map.
  EXPECT_EQ(late, CancelOutcome::NotFound);
  EXPECT_THAT(published.timeline_kinds(id), ::testing::Not(Contains("operation.cancel_requested")));
}

TEST_F(CoordinatorTest, ACancelBeforeCodexNamesTheTurnIsHeldUntilItDoes) {
  script({model_command("sleep 60")});
  TessaryCoordinator& coordinator = start();
  const auto begun = std::chrono::steady_clock::now();
  const std::string id = must(coordinator.submit_turn(turn("c1", "等一分钟"))).operation_id;
  // The thread is known at this point but the turn may not be, so there may be no turn id yet to
  // interrupt.
  ASSERT_TRUE(seen(id, "codex.thread-started"));
  EXPECT_EQ(must(coordinator.cancel_turn(id, published.states(id).front().thread_id)),
            CancelOutcome::Active);
  ASSERT_TRUE(ends(id, "cancelled"));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
  // The cancel was not lost and did not merely wait for the command: the turn came back
  // interrupted, within half the command's time.
  EXPECT_EQ(payload_of(id, "operation.cancelled")["interrupted"], true);
}

TEST_F(CoordinatorTest, AKilledRunnerEndsItsOperationIndeterminateAndItIsNotRetried) {
  script({model_command("sleep 60")});
  TessaryCoordinator& coordinator = start();
  const std::string id = must(coordinator.submit_turn(turn("c1", "等一分钟"))).operation_id;
  ASSERT_TRUE(seen(id, "codex.tool-started"));
  // Read while the command runs, when the one runner's app-server is the only process on the list.
  const auto pids = app_servers();
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pids.front()), SIGKILL), 0);

  // The turn had been handed over when the process died, so `classify` reaches the
  // `handed_to_codex` row: the command may or may not have had an effect.
  ASSERT_TRUE(ends(id, "indeterminate"));
  const TessaryOperationRecord last = published.states(id).back();
  EXPECT_EQ(std::tuple(last.delivery_state, last.effect_state),
            std::tuple("indeterminate", "possible"));
  EXPECT_EQ(payload_of(id, "operation.indeterminate")["reasonCode"], "effect_result_unknown");
  ASSERT_TRUE(published.wait_for([&] { return coordinator.snapshot().active_runners == 0; }));
  EXPECT_THAT(service.live(), IsEmpty());

  // Scheduling again, as the reconcile loop and a new standby do, leaves it where it is.
  coordinator.close_dispatch();
  coordinator.open_dispatch();
  // Gives a wrong restart time to show itself. The counts below would then be 2: a second
  // credential issued or a second request to the model.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(state_of(id), "indeterminate");
  EXPECT_EQ(service.issued(), 1u);
  EXPECT_EQ(model.requests().size(), 1u);
}

TEST_F(CoordinatorTest, ARunnerThatStopsAnsweringIsStoppedAsStalled) {
  script({model_command("sleep 60")});
  RuntimeTimings timings;
  // Shortened so that the stall shows within seconds: more than 1 s of silence, looked at each 300
  // ms, with 500 ms for each probe to be answered.
  timings.stall_after = std::chrono::seconds(1);
  timings.stall_check = std::chrono::milliseconds(300);
  timings.liveness_timeout = std::chrono::milliseconds(500);
  TessaryCoordinator& coordinator = start(timings);
  const std::string id = must(coordinator.submit_turn(turn("c1", "等一分钟"))).operation_id;
  ASSERT_TRUE(seen(id, "codex.tool-started"));
  const auto pids = app_servers();
  ASSERT_EQ(pids.size(), 1u);
  // Stopped and not killed: the process and its connection remain, so only the unanswered probes
  // can tell that something is wrong.
  ASSERT_EQ(::kill(static_cast<pid_t>(pids.front()), SIGSTOP), 0);

  ASSERT_TRUE(ends(id, "indeterminate"));
  EXPECT_EQ(payload_of(id, "operation.indeterminate")["reasonCode"], "codex_stalled");
  // The watch acts on the second failure in a row, so the count in the event is exactly 2.
  EXPECT_EQ(payload_of(id, "runner.stalled")["probeFailures"], 2);
  ASSERT_TRUE(published.wait_for([&] { return coordinator.snapshot().active_runners == 0; }));
  // The frozen process has to be gone as well, though it could not react to a polite request to
  // end.
  EXPECT_THAT(app_servers(), IsEmpty());
}

TEST_F(CoordinatorTest, ATurnPastItsTimeLimitIsInterrupted) {
  script({model_command("sleep 60")});
  RuntimeTimings timings;
  // The limit is far below the command's minute, and nobody cancels in this test.
  timings.turn_limit = std::chrono::seconds(3);
  TessaryCoordinator& coordinator = start(timings);
  const std::string id = must(coordinator.submit_turn(turn("c1", "等一分钟"))).operation_id;
  // Reaching the limit interrupts the turn as a cancel does, so the operation ends "cancelled" and
  // not "failed".
  ASSERT_TRUE(ends(id, "cancelled"));
  EXPECT_EQ(payload_of(id, "operation.cancelled")["interrupted"], true);
}

TEST_F(CoordinatorTest, TheEndOfARunIsTheLastOfItsEventsWhateverCodexSaysAfterIt) {
  static const std::set<std::string> ends_of_runs = {
      "operation.succeeded", "operation.failed", "operation.cancelled", "operation.indeterminate"};
  // `name` serves as the trace label and as the client id of the turn, so it has to differ between
  // the cases; otherwise the second submission would be a duplicate of the first.
  struct Case {
    const char* name;
    std::string answer;
    Duration turn_limit;
    const char* state;
  };
  // A turn that Codex finishes, and one that runs past its limit and ends before Codex has
  // finished interrupting it, so that Codex speaks on after the run's end.
  const std::vector<Case> cases = {
      {"finished", model_message("好的"), std::chrono::hours(2), "succeeded"},
      {"cut off", model_command("sleep 60"), std::chrono::seconds(2), "indeterminate"},
  };
  for (const auto& [name, answer, turn_limit, state] : cases) {
    SCOPED_TRACE(name);
    script({answer});
    RuntimeTimings timings;
    timings.turn_limit = turn_limit;
    // One millisecond is too short for Codex to confirm an interrupt. The cut-off case therefore
    // fails after the hand-off and ends "indeterminate", where a longer grace would give
    // "cancelled".
    timings.interrupt_grace = std::chrono::milliseconds(1);
    TessaryCoordinator& coordinator = start(timings);
    // The phone is slow to take the end: whatever Codex still sends meanwhile has time to come.
    Publishers slow = published.publishers();
    // Sleeps after recording the end. The publication happens under the run timeline's lock, so an
    // event that comes meanwhile waits for the lock and is then dropped because the run has ended.
    slow.timeline = [inner = slow.timeline](const TessaryTimelineEvent& event) {
      inner(event);
      if (ends_of_runs.contains(event.kind)) std::this_thread::sleep_for(std::chrono::seconds(2));
    };
    coordinator.set_publishers(slow);
    const std::string id = must(coordinator.submit_turn(turn(name, "你好"))).operation_id;
    ASSERT_TRUE(ends(id, state));
    ASSERT_TRUE(published.wait_for([&] { return coordinator.snapshot().active_runners == 0; }));

    // Held a moment longer, for what Codex may still send.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<TessaryTimelineEvent> events;
    for (const auto& event : published.timeline()) {
      if (event.operation_id == id) events.push_back(event);
    }
    // Sorted by the store's sequence, so that the last element is the last event stored, whatever
    // the order of arrival.
    std::ranges::sort(events, {}, &TessaryTimelineEvent::seq);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(ends_of_runs.contains(events.back().kind)) << events.back().kind;
    // Exactly one end: a run that told both a cancel and a failure would give 2.
    EXPECT_EQ(std::ranges::count_if(
                  events, [](const auto& event) { return ends_of_runs.contains(event.kind); }),
              1);
    // Only the finished case can promise these: the flush before the end hands on what Codex had
    // already sent. The cut-off turn has no such completion to expect.
    if (std::string_view(state) == "succeeded") {
      // What Codex said up to the turn's end is all there.
      const auto kinds = published.timeline_kinds(id);
      EXPECT_THAT(kinds, Contains("codex.assistant-message"));
      EXPECT_THAT(kinds, Contains("codex.turn-completed"));
    }
  }
}

TEST_F(CoordinatorTest, NothingStartsWhileDispatchIsClosedAndStopAllEndsWhatRuns) {
  script({model_command("sleep 60")});
  TessaryCoordinator& coordinator = start();
  // Closed before the submission: the turn is accepted and stored, but `pump` returns before it
  // takes anything from a queue.
  coordinator.close_dispatch();
  const std::string id = must(coordinator.submit_turn(turn("c1", "等一分钟"))).operation_id;
  // A pause is needed to show that something does not happen; a wrong start would have issued a
  // credential by then.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(state_of(id), "queued");
  EXPECT_EQ(service.issued(), 0u);

  coordinator.open_dispatch();
  ASSERT_TRUE(seen(id, "codex.tool-started"));
  coordinator.stop_all();
  // Checked without waiting: `stop_all` has to return only when the run is recorded and its runner
  // gone. The command was under way, so its effect is unknown.
  EXPECT_EQ(state_of(id), "indeterminate");
  EXPECT_EQ(coordinator.snapshot().active_runners, 0u);
  EXPECT_THAT(service.live(), IsEmpty());
  EXPECT_THAT(app_servers(), IsEmpty());
  // Stopping leaves dispatch closed, so nothing starts again until it is opened.
  EXPECT_FALSE(coordinator.dispatch_open());
}

TEST_F(CoordinatorTest, BeyondTheSlotsATurnWaitsOnceAndAQueuedCancelNeverStartsIt) {
  // Two answers for three turns: the third must never reach the model.
  script({model_command("sleep 60"), model_command("sleep 60")});
  TessaryCoordinator& coordinator = start();
  EXPECT_EQ(coordinator.max_concurrent_runners(), 2u);
  std::vector<std::string> ids;
  // One after another: Codex makes its state database on its first start, and two first starts
  // at once would race.
  for (const char* client : {"c1", "c2", "c3"}) {
    auto request = turn(client, "等一分钟");
    // Each turn gets a thread of its own. On one shared thread they would queue behind each other,
    // and the limit on runners would not be what holds the third.
    request.thread_id = std::string("thread-") + client;
    ids.push_back(must(coordinator.submit_turn(request)).operation_id);
    // The size is 1 and then 2 after the first two turns, which are waited for; the third cannot
    // start, so waiting for its tool would only run out the time.
    if (ids.size() < 3) ASSERT_TRUE(seen(ids.back(), "codex.tool-started"));
  }
  ASSERT_TRUE(published.wait_for([&] { return state_of(ids[2]) == "waiting_resource"; }));
  const auto snapshot = coordinator.snapshot();
  EXPECT_EQ(snapshot.active_runners, 2u);
  // Only the waiting thread is listed: the queues of the two active ones are empty and are left
  // out of the snapshot.
  EXPECT_EQ(snapshot.queued_by_thread, (std::map<std::string, std::uint32_t>{{"thread-c3", 1}}));
  // Scheduling again does not record the wait a second time.
  coordinator.open_dispatch();
  const auto waits = [&] {
    return std::ranges::count_if(published.states(ids[2]), [](const auto& record) {
      return record.state == "waiting_resource";
    });
  };
  EXPECT_EQ(waits(), 1);

  // Still in the queue, so the cancel takes it out directly and no runner is involved.
  EXPECT_EQ(must(coordinator.cancel_turn(ids[2], "thread-c3")), CancelOutcome::Queued);
  EXPECT_EQ(state_of(ids[2]), "cancelled");
  EXPECT_EQ(payload_of(ids[2], "operation.cancelled")["beforeEffect"], true);
  coordinator.stop_all();
  // One credential for each of the first two turns. Stopping them freed their slots, and the
  // cancelled third did not take one.
  EXPECT_EQ(service.issued(), 2u);
}

TEST_F(CoordinatorTest, ATurnHeldBehindACancelledOneIsCancelledWhereItWaitsAndNeverRuns) {
  script({model_command("sleep 60")});
  TessaryCoordinator& coordinator = start();
  auto request = turn("c1", "等一分钟");
  request.thread_id = "t-held";
  const std::string first = must(coordinator.submit_turn(request)).operation_id;
  ASSERT_TRUE(seen(first, "codex.tool-started"));
  request = turn("c2", "然后再做这个");
  // The same thread as the first turn, so this one waits although a runner slot is free.
  request.thread_id = "t-held";
  const std::string second = must(coordinator.submit_turn(request)).operation_id;
  EXPECT_EQ(must(coordinator.cancel_turn(first, "t-held")), CancelOutcome::Active);
  // A cancelled run drops the queue behind it from the registry, so from here on the second turn
  // exists only in the store.
  ASSERT_TRUE(ends(first, "cancelled"));
  // The store holds the second back until the phone lets the queue go on; it is still waiting.
  EXPECT_EQ(state_of(second), "queued");

  // The thread has to match: a cancel that names another thread finds nothing and leaves the
  // operation queued, as the next line relies on.
  EXPECT_EQ(must(coordinator.cancel_turn(second, "t-other")), CancelOutcome::NotFound);
  EXPECT_EQ(must(coordinator.cancel_turn(second, "t-held")), CancelOutcome::Queued);
  ASSERT_TRUE(ends(second, "cancelled"));
  const TessaryOperationRecord last = published.states(second).back();
  // It never left the queue, so it stays "accepted" with no effect, unlike the first turn, which
  // Codex had received.
  EXPECT_EQ(std::tuple(last.delivery_state, last.effect_state), std::tuple("accepted", "none"));
  EXPECT_EQ(payload_of(second, "operation.cancelled")["beforeEffect"], true);
  // A second cancel finds an operation that has already ended, not one that waits.
  EXPECT_EQ(must(coordinator.cancel_turn(second, "t-held")), CancelOutcome::NotFound);

  // Letting the queue go on must not bring the cancelled turn back; the pause and the counts of 1
  // show that only the first turn ever ran.
  must(coordinator.resume_thread_queue("t-held", first));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(state_of(second), "cancelled");
  EXPECT_EQ(service.issued(), 1u);
  EXPECT_EQ(model.requests().size(), 1u);
}

TEST_F(CoordinatorTest, AThreadThatTessaryAlreadyHoldsFailsItsNextTurnWithoutARunner) {
  TessaryCoordinator& coordinator = start();
  // With dispatch closed the turn stays queued while the owner is changed underneath it; otherwise
  // it could start first and take the thread itself.
  coordinator.close_dispatch();
  auto request = turn("c1", "你好");
  request.thread_id = "t-busy";
  const std::string id = must(coordinator.submit_turn(request)).operation_id;
  const auto owner = must(runtime_store->ownership("t-busy"));
  // Written straight to the store, so the coordinator has no active run for the thread and learns
  // of the owner only when the turn starts.
  must(runtime_store->transition_ownership(
      {.thread_id = "t-busy", .expected_generation = owner.generation, .owner = "tessary"}));
  coordinator.open_dispatch();
  ASSERT_TRUE(ends(id, "failed"));
  EXPECT_EQ(payload_of(id, "operation.failed")["reasonCode"], "owner_busy");
  // The owner is checked before a runner is made, so a refused turn costs no credential.
  EXPECT_EQ(service.issued(), 0u);
}

TEST_F(CoordinatorTest, TheReconcileLoopStartsWhatTheStoreHoldsWithoutBeingAsked) {
  RuntimeTimings timings;
  // Short enough for several rounds to pass while the test waits for the end.
  timings.reconcile_interval = std::chrono::milliseconds(300);
  start(timings);
  // Accepted behind the coordinator's back: only the loop's next round can find it.
  const auto accepted = accept("c1", "t-loop");
  EXPECT_TRUE(ends(accepted.operation_id, "succeeded"));
}

/// Codex on this PC, outside Tessary, holding a Codex thread's writer with a turn that runs on.
class LocalWriter {
 public:
  // Starts an app-server of its own and speaks to it as another client. The steps depend on each
  // other: connect, initialize, resume the thread, then start a turn on it. The turn has to last
  // for the writer to stay held, so the model's next scripted answer should be a long command.
  LocalWriter(remote::Runners& runners, const std::string& codex_thread_id) {
    const auto endpoint = must(runners.start_codex_app_server(std::nullopt, std::nullopt));
    client_ = must(AppServerClient::connect(
        {.port = endpoint.port, .token = endpoint.token, .client_name = "desktop"}));
    must(client_->initialize(json::Value(json::Object{})));
    must(client_->resume_thread(codex_thread_id, {}));
    must(client_->request(
        "turn/start",
        json::Value(json::Object{
            {"threadId", codex_thread_id},
            {"input",
             json::Array{json::Object{
                 {"type", "text"}, {"text", "等一分钟"}, {"text_elements", json::Array{}}}}}})));
  }

 private:
  // Keeps the connection open for as long as this object lives; it has no other use once the turn
  // is started.
  std::unique_ptr<AppServerClient> client_;
};

class WriterTest : public CoordinatorTest {
 protected:
  /// A thread whose first turn bound it to a Codex thread, now held by a local writer.
  std::string held_thread() {
    // The order matters: holding needs the Codex thread id that the first turn brings, and that
    // turn could not run against a writer already there.
    bound_thread();
    hold();
    return codex_thread;
  }

  /// The thread "t1", bound by its first turn to a Codex thread that nobody holds.
  void bound_thread() {
    RuntimeTimings timings;
    // Cuts the wait for the writer to one second, so that a turn refused by a local writer gives
    // up soon.
    timings.writer_handoff_window = std::chrono::seconds(1);
    TessaryCoordinator& coordinator = start(timings);
    auto first = turn("c1", "你好");
    first.thread_id = "t1";
    const std::string id = must(coordinator.submit_turn(first)).operation_id;
    EXPECT_TRUE(ends(id, "succeeded"));
    // The run's end is told before its runner is stopped and the thread let go, and until then
    // that runner is the thread's writer: a probe or a local writer would find it held.
    EXPECT_TRUE(published.wait_for([&] { return coordinator.snapshot().active_runners == 0; }));
    // The owner must be back to "idle", or the next turn on the thread would be refused before it
    // reached Codex.
    EXPECT_EQ(must(runtime_store->ownership("t1")).owner, "idle");
    const auto context = must(runtime_store->thread_execution_context("t1"));
    EXPECT_TRUE(context.codex_thread_id.has_value());
    // Kept for `hold` and for the tests that compare it with the thread after a fork.
    codex_thread = context.codex_thread_id.value_or("");
  }

  void hold() {
    writer.emplace(*runners, codex_thread);
    // The first request was the binding turn's, the second is the local writer's. Seeing two shows
    // that its turn has really begun and holds the thread; this counts on the first turn using a
    // single request.
    EXPECT_TRUE(published.wait_for([&] { return model.requests().size() >= 2; }));
  }

  /// Marks the thread's owner as not safely known, as a failed probe leaves it.
  TessaryOwnershipRecord mark_unknown(const std::string& thread_id) {
    // The change names the generation just read. The record returned carries the generation to
    // pass to `recheck_ownership`.
    const auto owner = must(runtime_store->ownership(thread_id));
    return must(runtime_store->transition_ownership({.thread_id = thread_id,
                                                     .expected_generation = owner.generation,
                                                     .owner = "unknown",
                                                     .reason_code = "ownership_probe_failed"}));
  }

  std::string codex_thread;
  std::optional<LocalWriter> writer;
};

TEST_F(WriterTest, ALocalWriterThatStaysEndsTheTurnAskingForAChoice) {
  // The first answer goes to the binding turn and the second to the local writer, so the submitted
  // turn has none left and must not reach the model.
  script({model_message("一"), model_command("sleep 60")});
  held_thread();
  auto next = turn("c2", "再来");
  next.thread_id = "t1";
  const std::string id = must(coordinator->submit_turn(next)).operation_id;
  ASSERT_TRUE(ends(id, "failed"));
  // The turn is refused, waits out the one-second window and has no leave to fork. The thread does
  // not count as running here, so the phone is asked to choose.
  EXPECT_EQ(payload_of(id, "operation.failed")["reasonCode"], "local_writer_needs_choice");
  // Told at the first refusal, before the window is over, so the phone can show the wait.
  EXPECT_THAT(published.timeline_kinds(id), Contains("ownership.waiting"));
}

TEST_F(WriterTest, AForkOnAWriterConflictContinuesInTheForkedThread) {
  script({model_message("一"), model_command("sleep 60")});
  held_thread();
  auto next = turn("c2", "再来");
  next.thread_id = "t1";
  // The one difference from the test before: at the end of the window the thread is forked, and
  // the turn is tried again on the copy.
  next.fork_on_writer_conflict = true;
  const std::string id = must(coordinator->submit_turn(next)).operation_id;
  ASSERT_TRUE(ends(id, "succeeded"));
  const json::Value forked = payload_of(id, "thread.forked");
  // The event names both threads, the one that stays with the local writer and the one that goes
  // on.
  EXPECT_EQ(forked["sourceThreadId"], codex_thread);
  const auto context = must(runtime_store->thread_execution_context("t1"));
  // The store has to be bound to the fork, or the next turn on "t1" would meet the same writer
  // again.
  EXPECT_EQ(context.codex_thread_id, forked["forkedThreadId"].as_string());
  EXPECT_NE(context.codex_thread_id, codex_thread);
}

TEST_F(WriterTest, TheOwnershipProbeTellsAHeldThreadFromAFreeOne) {
  script({model_message("一"), model_command("sleep 60")});
  bound_thread();
  // Nobody holds the Codex thread at this point, so the probe can take it and settles the owner as
  // "idle".
  const auto free = mark_unknown("t1");
  EXPECT_EQ(must(coordinator->recheck_ownership("t1", free.generation)).owner, "idle");

  hold();
  const auto unknown = mark_unknown("t1");
  // A generation that moved on is answered as it stands, without a probe.
  EXPECT_EQ(must(coordinator->recheck_ownership("t1", unknown.generation - 1)).owner, "unknown");
  const auto held = must(coordinator->recheck_ownership("t1", unknown.generation));
  EXPECT_EQ(held.owner, "local_external");
  EXPECT_EQ(held.reason_code, "local_writer_active");
  // The answer is also stored and published, not only returned to the caller.
  EXPECT_EQ(must(runtime_store->ownership("t1")).owner, "local_external");
  ASSERT_FALSE(published.owners().empty());
  EXPECT_EQ(published.owners().back().owner, "local_external");
  // The first turn and each probe had a runner of their own, billed and revoked; only the
  // local writer's app-server is left.
  EXPECT_EQ(service.issued(), 3u);
  EXPECT_THAT(service.live(), IsEmpty());
  EXPECT_EQ(app_servers().size(), 1u);

  // A thread that never reached Codex has nobody else to write it: no probe is needed.
  coordinator->close_dispatch();
  auto fresh = turn("c9", "你好");
  // A new thread without a Codex thread id. With dispatch closed its turn stays queued and cannot
  // bind one.
  fresh.thread_id = "t2";
  must(coordinator->submit_turn(fresh));
  EXPECT_EQ(must(coordinator->recheck_ownership("t2", mark_unknown("t2").generation)).owner,
            "idle");
  // Still 3: the answer for "t2" came without a runner.
  EXPECT_EQ(service.issued(), 3u);
}

// Half of 8 is 4. Half of 2 is 1, which is raised to 2; an unknown count also gives 2. Half of 32
// is 16, which is cut to 6.
TEST(ConcurrencyLimit, IsHalfTheProcessorsBetweenTwoAndSix) {
  EXPECT_EQ(default_max_concurrent_runners(8), 4u);
  EXPECT_EQ(default_max_concurrent_runners(2), 2u);
  EXPECT_EQ(default_max_concurrent_runners(std::nullopt), 2u);
  EXPECT_EQ(default_max_concurrent_runners(32), 6u);
}

}  // namespace
}  // namespace pelmora::tessary::runtime
