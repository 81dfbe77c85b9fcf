/*
 * Checks what NotificationOutbox pushes, when and on whose thread, and how ApprovalBroker settles
 * approvals that are waiting. Outbox tests put entries in through operation() or straight into the
 * store, let a flush or the ticker deliver them, and then look at what the service received.
 * Broker tests read the published records to learn that a request is waiting before they answer
 * it, deny it or let it expire. Where threads are involved, time limits are chosen well apart, so
 * that passing shows which path was taken.
 */
#include "features/tessary/runtime/outbox.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include <gmock/gmock.h>

#include "features/tessary/runtime/approval_broker.h"
#include "features/tessary/runtime/testing/runtime_fixture.h"
#include "support/expect.h"

namespace pelmora::tessary::runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The outbox here is never started, so operation() flushes on the calling thread and its pushes
// can be checked as soon as it returns. RuntimeFixture is a base class and so is built before
// `outbox`, which takes pointers to its members.
class OutboxTest : public ::testing::Test, public RuntimeFixture {
 protected:
  // Changes a copy only; the stored operation keeps its state. That is enough, since the outbox
  // reads the state from the record it is handed and asks the store just for the target.
  static TessaryOperationRecord ended(TessaryOperationRecord operation, std::string state) {
    operation.state = std::move(state);
    return operation;
  }

  std::vector<std::string> kinds() const {
    std::vector<std::string> kinds;
    for (const auto& push : service.delivered()) kinds.push_back(push.kind);
    return kinds;
  }

  // Needs no lock: without a ticker, the callback that reads it runs on the test's own thread.
  bool visible = false;
  NotificationOutbox outbox{
      {.store = runtime_store.get(),
       .service = &service,
       .thread_visible = [this](const std::string& phone, const std::string& thread) {
         // Matching both values also checks that the outbox passes the phone first and the thread
         // second.
         return visible && phone == "phone-1" && thread == "t1";
       }}};
};

TEST_F(OutboxTest, PushesEachEndOnceAndNothingForAThreadInView) {
  const auto first = accept("c1");
  must(outbox.operation(ended(first, "succeeded")));
  // Same operation and same event give the same dedupe key, so this repeat succeeds without a
  // second push.
  must(outbox.operation(ended(first, "succeeded")));
  // A state that is not an end returns before the store is asked for anything.
  must(outbox.operation(ended(first, "running")));
  const auto second = accept("c2");
  must(outbox.operation(ended(second, "indeterminate")));
  EXPECT_THAT(kinds(), ElementsAre("turn_completed", "recoverable_error"));
  const PushNotification push = service.delivered().front();
  EXPECT_EQ(push.phone_device_id, "phone-1");
  EXPECT_FALSE(push.opaque_thread_token.empty());
  EXPECT_NE(push.opaque_thread_token, "t1");  // The service never learns the thread id.

  // Visibility is tested before the entry is stored, so the push is dropped for good, not held
  // back until the thread leaves the view.
  visible = true;
  must(outbox.operation(ended(accept("c3"), "failed")));
  EXPECT_EQ(service.delivered().size(), 2u);

  // The thread is compared before visibility is asked, so the mismatch is reported even though
  // `visible` is still true.
  auto elsewhere = ended(accept("c4"), "succeeded");
  elsewhere.thread_id = "t2";
  EXPECT_EQ(failure_of(outbox.operation(elsewhere)), "通知 operation 与 thread 不一致");
}

TEST_F(OutboxTest, AFailedDeliveryIsMarkedAndTheRestStillGo) {
  const auto operation = accept("c1");
  const auto target = must(runtime_store->notification_target(operation.operation_id));
  // Stored directly so that a single flush claims all three; operation() would flush after each
  // one.
  for (const char* key : {"k1", "k2", "k3"}) {
    must(runtime_store->enqueue_notification({.notification_id = key,
                                              .device_id = "phone-1",
                                              .event_type = "turn_completed",
                                              .opaque_thread_token = target.opaque_thread_token,
                                              .dedupe_key = key}));
  }
  // The push refused is the second, k2, as the deliveries of k1 and k3 below show: the loop
  // carries on past a failure.
  service.refuse(1);
  outbox.flush();
  // ASSERT, because the next lines index into the list.
  ASSERT_EQ(service.delivered().size(), 2u);
  EXPECT_EQ(service.delivered()[0].notification_id, "k1");
  EXPECT_EQ(service.delivered()[1].notification_id, "k3");
  // The failed entry waits for its next due time rather than going out again at once.
  outbox.flush();
  EXPECT_EQ(service.delivered().size(), 2u);
}

TEST_F(OutboxTest, WhileStartedItDeliversAtOnceAndThenEveryInterval) {
  const auto operation = accept("c1");
  const auto target = must(runtime_store->notification_target(operation.operation_id));
  // Goes round the outbox, so nothing asks for a flush and the ticker has to find the entry by
  // itself.
  const auto put = [&](const char* key) {
    must(runtime_store->enqueue_notification({.notification_id = key,
                                              .device_id = "phone-1",
                                              .event_type = "turn_completed",
                                              .opaque_thread_token = target.opaque_thread_token,
                                              .dedupe_key = key}));
  };
  // Polls for up to 5 seconds and returns the count reached, so a time-out shows up as a wrong
  // number and not as a hang.
  const auto delivered = [&](std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (service.delivered().size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return service.delivered().size();
  };
  NotificationOutbox ticking({.store = runtime_store.get(),
                              .service = &service,
                              .flush_interval = std::chrono::milliseconds(200)});
  // Stored before the start, so the ticker's first flush, which comes before its first wait, picks
  // it up.
  put("k1");
  ticking.start();
  EXPECT_EQ(delivered(1), 1u);
  // Written by another run of the program, say: nothing but the ticker sends it.
  put("k2");
  EXPECT_EQ(delivered(2), 2u);

  // stop() joins the ticker, so no flush can still be running when k3 is stored.
  ticking.stop();
  put("k3");
  // Three intervals of 200 ms, time enough for a ticker still alive to have sent k3.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(service.delivered().size(), 2u);
}

// A service that takes its time over each push, as one behind a stalled network does.
class SlowPushes final : public RunService {
 public:
  Result<RunCredential> create_run_credential(const std::string&) override { return fail("不用"); }
  Result<> revoke_run_credential(const std::string&) override { return {}; }
  // Blocks for 30 seconds unless stopped. The predicate stays false, so the notification sent just
  // above the wait cannot end it; only the token or the time-out does.
  Result<> deliver_notification(const PushNotification&, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    ++attempts_;
    changed_.notify_all();
    changed_.wait_for(lock, stop, std::chrono::seconds(30), [] { return false; });
    if (!stop.stop_requested()) return {};
    ++cut_short_;
    return fail("已取消");
  }
  // The predicate is checked first, so an attempt made before this call counts at once.
  bool attempted_within(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, wait, [&] { return attempts_ > 0; });
  }
  int cut_short() {
    std::lock_guard lock(mutex_);
    return cut_short_;
  }

 private:
  std::mutex mutex_;
  // The _any variant is needed because std::condition_variable has no wait that takes a stop
  // token.
  std::condition_variable_any changed_;
  int attempts_ = 0;
  int cut_short_ = 0;
};

TEST_F(OutboxTest, WhileStartedASlowServiceHoldsUpThePushNeitherTheTurnNorTheStop) {
  SlowPushes slow;
  // With an interval of an hour, only the request raised by a new entry can explain a prompt
  // delivery.
  NotificationOutbox started(
      {.store = runtime_store.get(), .service = &slow, .flush_interval = std::chrono::hours(1)});
  started.start();
  auto began = std::chrono::steady_clock::now();
  must(started.operation(ended(accept("c1"), "succeeded")));
  // The limit of 10 seconds lies below the 30 that a delivery takes, so meeting it proves that
  // operation() did not wait for the service.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  // Delivered at once all the same, not at the end of the hour.
  EXPECT_TRUE(slow.attempted_within(std::chrono::seconds(10)));

  // The standby's stop cuts the delivery short.
  began = std::chrono::steady_clock::now();
  // The stop request reaches the blocked delivery through the token that flush passes on; without
  // it the join would last the full 30 seconds.
  started.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(slow.cut_short(), 1);
}

class BrokerTest : public OutboxTest {
 protected:
  // Accepts an operation and claims it for a run, so that approvals are requested for one that is
  // under way.
  std::string running(std::string client, std::string thread) {
    const auto operation = accept(std::move(client), std::move(thread));
    EXPECT_TRUE(must(runtime_store->claim_operation_for_run(operation.operation_id)));
    return operation.operation_id;
  }

  std::vector<TessaryApprovalRecord> published;
  std::mutex mutex;
  ApprovalBroker::Publish publish = [this](const TessaryApprovalRecord& approval) {
    std::lock_guard lock(mutex);
    published.push_back(approval);
  };
  // Returns a copy, so callers can index and loop over it while waiting threads still publish.
  std::vector<TessaryApprovalRecord> seen() {
    std::lock_guard lock(mutex);
    return published;
  }
  const ApprovalRequest command{.kind = "exec", .summary = "运行命令：ls", .command = {"ls"}};
};

TEST_F(BrokerTest, AnUnansweredApprovalExpiresAsADenial) {
  ApprovalBroker broker(*runtime_store, std::chrono::milliseconds(200), publish);
  const std::string operation = running("c1", "t1");
  // Blocks the test's own thread until the 200 ms are over. The caller hears "denied", while the
  // record published says "expired".
  EXPECT_EQ(broker.request(operation, command), "denied");
  const auto records = seen();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].state, "pending");
  EXPECT_EQ(json::to_text(records[0].request),
            R"({"command":["ls"],"kind":"exec","summary":"运行命令：ls"})");
  EXPECT_EQ(records[1].state, "expired");
  // A late answer finds nobody waiting and does not approve.
  const auto late = broker.resolve(records[0].approval_id, "approved");
  EXPECT_TRUE(!late || late->state != "approved");
}

TEST_F(BrokerTest, ADecisionStoredJustBeforeTheTimeOutIsTheAnswer) {
  // The phone's answer reached the store, but not the waiter, before the time-out.
  ApprovalBroker broker(*runtime_store, std::chrono::milliseconds(300), publish);
  const std::string operation = running("c1", "t1");
  std::string decision;
  std::jthread waiting([&] { decision = broker.request(operation, command); });
  while (seen().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Resolved in the store and not through the broker, so the waiter is not told; it has to find
  // the decision there when its time runs out.
  EXPECT_EQ(must(runtime_store->resolve_approval(seen()[0].approval_id, "approved")).state,
            "approved");
  waiting.join();
  EXPECT_EQ(decision, "approved");
}

TEST_F(BrokerTest, DenyingAnOperationReleasesEachOfItsWaitingApprovals) {
  // Two minutes keep a time-out from being what releases the waiters.
  ApprovalBroker broker(*runtime_store, std::chrono::minutes(2), publish);
  const std::string operation = running("c1", "t1");
  const std::string other = running("c2", "t2");
  // Sized beforehand, so each thread writes its own element and the vector never reallocates under
  // them.
  std::vector<std::string> decisions(3);
  std::vector<std::jthread> waiting;
  waiting.emplace_back([&] { decisions[0] = broker.request(operation, command); });
  waiting.emplace_back([&] { decisions[1] = broker.request(operation, command); });
  waiting.emplace_back([&] { decisions[2] = broker.request(other, command); });
  while (seen().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  broker.deny_operation(operation);
  waiting[0].join();
  waiting[1].join();
  // Only the first two are read, since the third thread is still waiting and may yet write its
  // own.
  EXPECT_THAT(std::vector(decisions.begin(), decisions.begin() + 2),
              ElementsAre("denied", "denied"));
  std::size_t denied = 0;
  std::string other_approval;
  // An approval is published when raised and again when settled. The other operation has only its
  // pending record so far, which supplies its id and adds nothing to the count.
  for (const auto& record : seen()) {
    if (record.state == "denied") ++denied;
    if (record.operation_id == other) other_approval = record.approval_id;
  }
  EXPECT_EQ(denied, 2u);
  // Succeeds only if the denial left the other operation's approval open.
  EXPECT_EQ(must(broker.resolve(other_approval, "approved")).state, "approved");
  waiting[2].join();
  EXPECT_EQ(decisions[2], "approved");
}

}  // namespace
}  // namespace pelmora::tessary::runtime
