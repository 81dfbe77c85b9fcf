/*
 * Runs the outbox functions against the fixture's store and checks the states, the order and the
 * delays they produce. Time is the fixture's now, which a test moves by hand, so nothing has to
 * wait. The helpers fill in fixed values and reduce claimed entries to their ids.
 */
#include "features/tessary/notifications.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "features/tessary/testing/store_fixture.h"

namespace pelmora::tessary {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::StartsWith;

class Notifications : public StoreFixture, public ::testing::Test {
 protected:
  // Device and token are fixed, so a test varies the id, the key and the type.
  Result<TessaryNotificationRecord> enqueue(std::string id, std::string key,
                                            std::string type = "turn_completed") {
    return enqueue_notification(
        db, {std::move(id), "phone", std::move(type), "tok", std::move(key)}, now);
  }
  std::vector<std::string> claim(std::optional<std::uint32_t> limit = std::nullopt) {
    std::vector<std::string> ids;
    for (const auto& entry : must(claim_notifications(db, limit, now))) {
      ids.push_back(entry.notification_id);
    }
    return ids;
  }
};

TEST_F(Notifications, ADedupeKeyHoldsOneEntry) {
  const auto first = must(enqueue(" n1", "k1"));
  EXPECT_EQ(first.notification_id, " n1");
  EXPECT_EQ(first.state, "pending");
  EXPECT_EQ(first.available_at, now);
  EXPECT_EQ(must(enqueue("n2", "k1")).notification_id, " n1");
  // The first entry's id under another key: the dedupe rule does not cover this, and the id has to
  // be unique by itself.
  EXPECT_THAT(failure_of(enqueue(" n1", "k2")), StartsWith("持久化通知失败：UNIQUE"));
  EXPECT_EQ(failure_of(enqueue("n3", "k3", " turn_completed")), "通知类型非法");
  EXPECT_EQ(failure_of(enqueue("n3", std::string(513, 'k'))), "dedupeKey 非法");
  EXPECT_EQ(failure_of(enqueue_notification(db, {"n4", "phone", "turn_completed", " ", "k4"}, now)),
            "threadToken 非法");
}

TEST_F(Notifications, ClaimsHandOutDueEntriesOnceAndFailuresComeBackLater) {
  // The entries share one time, so the id settles the order. Two digits make text order equal
  // number order, and n00 is the first to be claimed.
  for (int i = 0; i < 60; ++i) must(enqueue(fmt::format("n{:02}", i), fmt::format("k{}", i)));
  EXPECT_EQ(claim(0).size(), 1u);
  EXPECT_EQ(claim().size(), 20u);
  // 60 - 1 - 20 leaves 39, fewer than the limit of 50.
  EXPECT_EQ(claim(51).size(), 39u);
  EXPECT_TRUE(claim().empty());

  // n00 was claimed once: it is due 2 s after it fails, then 4 s, … and 256 s from the eighth on.
  const std::int64_t delays[] = {2'000,  4'000,   8'000,   16'000, 32'000,
                                 64'000, 128'000, 256'000, 256'000};
  // Each pass claims n00 again, which raises its attempts for the next delay. The other 59 stay in
  // sending and so do not show up.
  for (const auto delay : delays) {
    must(fail_notification(db, "n00", now));
    const std::int64_t failed_at = now;
    now = failed_at + delay - 1;
    EXPECT_THAT(claim(), ElementsAre());
    now = failed_at + delay;
    EXPECT_THAT(claim(), ElementsAre("n00"));
  }
  must(complete_notification(db, "n00", now));
  must(complete_notification(db, "n00", now));
  EXPECT_EQ(failure_of(fail_notification(db, "n00", now)),
            "读取通知重试次数失败：Query returned no rows");
  must(enqueue("late", "late"));
  EXPECT_EQ(failure_of(complete_notification(db, "late", now)), "通知不存在或当前不可完成");
}

TEST_F(Notifications, AnOperationsTargetIsItsDeviceAndThatDevicesToken) {
  const auto first = accept("c1");
  const auto second = accept("c2");
  const auto target = must(notification_target(db, first, "tok-1", now));
  EXPECT_EQ(target.phone_device_id, "phone");
  EXPECT_EQ(target.thread_id, "t1");
  EXPECT_EQ(target.opaque_thread_token, "tok-1");
  EXPECT_EQ(must(notification_target(db, second, "tok-2", now)).opaque_thread_token, "tok-1");
  EXPECT_EQ(failure_of(notification_target(db, "none", "tok-3", now)),
            "读取通知目标失败：Query returned no rows");
  // Neither the second operation nor the unknown one added a token. The || '' turns the count into
  // text.
  EXPECT_EQ(text("SELECT count(*) || '' FROM tessary_thread_tokens"), "1");
}

}  // namespace
}  // namespace pelmora::tessary
