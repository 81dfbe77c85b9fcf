/*
 * Checks what the notifier lets through, logs and keeps after a click, with a manual clock and a
 * recording desktop. Most tests queue notifications through notify(), then call
 * titles_in_the_end(), which ends the notifier, so it has to be their last use of it. Further
 * tests cover the JSON forms of the records and the rotation of the log file. Time moves only when
 * a test moves it, so the limits of the repeat windows are checked to the millisecond.
 */
#include "features/notifications/notifier.h"

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/call.h"
#include "core/ipc/testing/recorded_events.h"
#include "features/notifications/commands.h"
#include "features/notifications/testing/recorded_notifications.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::notifications {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class NotifierTest : public ::testing::Test {
 protected:
  // Without a `key` the notification takes no part in de-duplication.
  void notify(std::string kind, std::string title, std::optional<std::string> key = {}) {
    notifier_->notify_local({std::move(kind), std::move(title), "", std::move(key)});
  }

  /// Ends the notifier once it has posted all that it was given.
  std::vector<std::string> titles_in_the_end() {
    // Needed before the reset, which would drop whatever is still queued.
    notifier_->wait_until_posted();
    notifier_.reset();
    std::vector<std::string> titles;
    for (const auto& shown : host_.shown()) titles.push_back(shown.title);
    return titles;
  }

  TempDir folder_;
  ManualClock clock_;
  RecordedNotifications host_;
  ipc::RecordedEvents events_;
  NotificationLog log_{folder_ / "logs", clock_};
  std::optional<Notifier> notifier_{std::in_place, host_, log_, events_, clock_};
};

TEST_F(NotifierTest, HoldsBackRepeatsForTheWindowOfTheirKind) {
  notify("phone_turn", "turn", "k");
  // The same key as the line above, but the kind is part of the stored key, so the two do not hold
  // each other back.
  notify("phone_connected", "connected", "k");
  // One millisecond short of the minute that phone_turn holds repeats back.
  clock_.advance(59'999ms);
  notify("phone_turn", "too early", "k");
  notify("phone_turn", "other key", "l");
  clock_.advance(1ms);
  // Exactly one minute after "turn", which is enough. It also starts a new window, so the next
  // call is too early again.
  notify("phone_turn", "turn again", "k");
  notify("phone_turn", "too early", "k");
  // Together with the minute already passed this makes ten minutes less a millisecond, just inside
  // the window of phone_connected.
  clock_.advance(9min - 1ms);
  notify("phone_connected", "too early", "k");
  clock_.advance(1ms);
  notify("phone_connected", "connected again", "k");

  EXPECT_THAT(titles_in_the_end(),
              ElementsAre("turn", "connected", "other key", "turn again", "connected again"));
}

TEST_F(NotifierTest, CountsTimeThatEitherClockSaw) {
  // The machine slept for a night: the steady clock stood still.
  notify("phone_connected", "connected", "phone");
  clock_.advance(1min);
  // The wall clock has now moved 8 h 1 min and the steady clock 1 min. The larger counts, and it
  // is past the ten minutes.
  clock_.move_wall(8h);
  notify("phone_connected", "connected after the night", "phone");
  // The user set the wall clock back: the real minute still counts.
  notify("phone_turn", "turn", "k");
  clock_.move_wall(-1h);
  // The wall clock stands 59 minutes before the first "turn", but the steady clock saw the full
  // minute.
  clock_.advance(1min);
  notify("phone_turn", "turn a minute on", "k");
  // Neither clock saw the window pass.
  clock_.move_wall(-1h);
  // The steady clock saw 59 s and the wall clock went backwards, so the larger of the two is still
  // below one minute.
  clock_.advance(59s);
  notify("phone_turn", "too early", "k");

  EXPECT_THAT(titles_in_the_end(),
              ElementsAre("connected", "connected after the night", "turn", "turn a minute on"));
}

TEST_F(NotifierTest, NeverHoldsBackWithoutAKeyOrAWindow) {
  for (int round = 0; round < 2; ++round) {
    notify("phone_turn", "no key");
    notify("codex_restarted", "no window", "k");
    // Kinds are matched by exact case, so this one is unknown and has no window.
    notify("Phone_Turn", "unknown kind", "k");
  }
  EXPECT_EQ(titles_in_the_end().size(), 6u);
}

TEST_F(NotifierTest, KeepsFreshKeysHoweverManyThereAre) {
  // Past 512 keys each new one sets off a clean-up. No time has passed, so it may remove none of
  // them, and key "0" still holds back its repeat.
  for (int key = 0; key < 600; ++key) notify("phone_turn", "first", std::to_string(key));
  notify("phone_turn", "repeat", "0");
  EXPECT_EQ(titles_in_the_end().back(), "first");
}

TEST_F(NotifierTest, InFrontShowsOnlyAnnouncementsAndRemembersNothing) {
  host_.in_front = true;
  notify("phone_turn", "in front", "k");
  notify("announcement", "announcement");
  host_.in_front = false;
  // Shown although no time has passed: the one suppressed in front did not record its key.
  notify("phone_turn", "behind", "k");

  EXPECT_THAT(titles_in_the_end(), ElementsAre("announcement", "behind"));
  EXPECT_THAT(folder_.read("logs/notifications.log"), HasSubstr(" 前台抑制: PhoneTurn\n"));
}

TEST_F(NotifierTest, LogsARefusal) {
  host_.refusing = true;
  // Gives the time stamps a fraction, which the log leaves out on a full second.
  clock_.advance(250ms);
  notify("phone_turn", "private title");
  notifier_->wait_until_posted();
  notifier_.reset();
  // Compares the whole file, which also shows that the title is not logged.
  EXPECT_EQ(folder_.read("logs/notifications.log"),
            "2026-03-09T08:00:00.250+00:00 提交系统通知请求\n"
            "2026-03-09T08:00:00.250+00:00 发送系统通知失败: refused\n");
}

TEST_F(NotifierTest, AClickWaitsUntilItIsAcknowledged) {
  ipc::Commands commands;
  register_commands(commands, *notifier_);
  const auto pending = [&] { return must(ipc::call(commands, "pending_notification_activation")); };
  must(ipc::call(commands, "notify_local", R"({"input":["announcement","title","body"]})"));
  // The post happens on the notifier's worker, so it may not be there yet when the command
  // returns.
  ASSERT_TRUE(eventually([&] { return !host_.shown().empty(); }));
  EXPECT_TRUE(pending().is_null());

  // Runs the callback on this thread, so the event and the activation are there as soon as it
  // returns.
  host_.shown()[0].click();
  EXPECT_EQ(events_.payloads("notification-activation").size(), 1u);
  // An id that does not match leaves the activation in place.
  notifier_->acknowledge_activation("another id");
  EXPECT_EQ(pending()["target"], must(json::parse(R"({"view":"announcement","key":null})")));

  notifier_->acknowledge_activation(notifier_->pending_activation()->id);
  EXPECT_TRUE(pending().is_null());
}

/// As command arguments: read from a value, then written back.
template <class T>
std::string round_trip(std::string_view text) {
  const auto read = json::from_value<T>(must(json::parse(text)));
  return read ? json::to_text(*read) : read.error().message;
}

TEST(NotificationRecords, ReadBothFormsAndWriteTheTagFirst) {
  // Each pair is an input and either the text written back or the error expected. Fields are
  // accepted in any order and unknown ones are dropped, but the tag is written first.
  const std::pair<std::string_view, std::string_view> targets[] = {
      {R"({"workspaceId":"w","view":"team"})", R"({"view":"team","workspaceId":"w"})"},
      {R"({"view":"team"})", "missing field `workspaceId`"},
      {R"({"view":"plans","other":1})", R"({"view":"plans"})"},
      {R"({"view":"announcement"})", R"({"view":"announcement","key":null})"},
      {R"(["announcement",null])", R"({"view":"announcement","key":null})"},
      {R"(["announcement"])",
       "invalid length 0, expected struct variant NotificationTarget::Announcement with 1 element"},
      {R"(["overview",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"view":"Overview"})",
       "unknown variant `Overview`, expected one of `overview`, `announcement`, `tessary`, "
       "`recharge`, `plans`, `team`"},
      {"[]", "missing field `view`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum NotificationTarget"},
  };
  for (const auto& [text, written] : targets) {
    EXPECT_EQ(round_trip<NotificationTarget>(text), written) << text;
  }

  const auto key_of = [](std::string_view text) {
    const auto input = json::from_value<NotifyInput>(must(json::parse(text)));
    return input ? input->dedupe_key.value_or("none") : input.error().message;
  };
  // The de-duplication key may be left out of the array form, but a fifth element or a missing
  // body is an error.
  EXPECT_EQ(key_of(R"(["phone_turn","t","b"])"), "none");
  EXPECT_EQ(key_of(R"(["phone_turn","t","b","op-1"])"), "op-1");
  EXPECT_EQ(key_of(R"(["phone_turn","t","b",null,1])"),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(key_of(R"(["phone_turn","t"])"),
            "invalid length 2, expected struct NotifyInput with 4 elements");
  EXPECT_EQ(key_of(R"({"kind":"k","title":"t"})"), "missing field `body`");
}

TEST_F(NotifierTest, TheLogRotatesOnceItIsPastItsLimit) {
  // Exactly 256 * 1024 bytes, which is not yet past the limit. "one" is therefore still added to
  // this file; "two" then finds it too large and moves it over the oldest one.
  const std::string full(262'144, 'x');
  folder_.write("logs/notifications.log", full);
  folder_.write("logs/notifications.previous.log", "oldest");
  log_.append("one");
  log_.append("two");
  EXPECT_EQ(folder_.read("logs/notifications.previous.log"),
            full + "2026-03-09T08:00:00+00:00 one\n");
  EXPECT_EQ(folder_.read("logs/notifications.log"), "2026-03-09T08:00:00+00:00 two\n");
}

}  // namespace
}  // namespace pelmora::notifications
