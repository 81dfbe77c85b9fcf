/*
 * Runs the announcer against a scripted server, a manual clock and a recording desktop, and checks
 * the texts shown, the log and the ledger file. publish() sets the server's answer, poll() fetches
 * it, and shown() waits for the posts before it reads them back. Each run() builds a new notifier
 * and announcer over the same folder, so only what was written there can carry over. The recording
 * in `host_` also outlives a run, so counts and lists of shown texts add up over a whole test.
 */
#include "features/notifications/announcer.h"

#include <future>
#include <mutex>

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/json/json.h"
#include "core/net/testing/scripted_server.h"
#include "features/notifications/testing/recorded_notifications.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::notifications {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// The manual clock starts at 2026-03-09T08:00:00Z.
constexpr std::string_view kRecent = "2026-03-09T07:00:00Z";
// Eight days before the clock's start, against one hour for kRecent; the tests rely on the two
// falling on either side of the first poll's age limit.
constexpr std::string_view kOld = "2026-03-01T08:00:00Z";

class AnnouncerTest : public ::testing::Test {
 protected:
  AnnouncerTest() {
    // The answer is read from `body_` at each request, so a test can change it between polls. A
    // request without the expected bearer token gets a 401 and no list.
    service_.reply_by([this](const net::RecordedRequest& request) {
      std::lock_guard lock(mutex_);
      if (request.headers.get("authorization") != "Bearer session-1")
        return net::Reply{401, {}, {}};
      return net::Reply::json(body_);
    });
  }

  void publish(const std::vector<AnnouncementItem>& items) {
    json::Array list;
    for (const auto& item : items) list.push_back(json::to_value(item));
    std::lock_guard lock(mutex_);
    body_ = json::to_text(json::Value(json::Object{{"items", std::move(list)}}));
  }

  /// A new run of the program: nothing is remembered but the ledger.
  Announcer& run() {
    // The notifier's destructor drops posts that are still queued, so without this wait a
    // notification from the previous run could be missing from the recording.
    if (notifier_) notifier_->wait_until_posted();
    notifier_.reset();
    notifier_.emplace(host_, log_, events_, clock_);
    return announcer_.emplace(
        AnnouncerOptions{
            .data_folder = data_,
            .client_identity = {{"x-pelmora-client", "desktop"}},
            .session =
                [this] { return std::optional<ServiceSession>({"session-1", service_.url()}); }},
        *notifier_, log_, clock_);
  }

  /// What was shown so far, as "title|body".
  std::vector<std::string> shown() {
    // Waits first for the same reason as run(). The new notifier is built in the same optional,
    // where the announcer's reference still finds it, and it has no recent keys, so a repeat after
    // this call is not held back by the notifier's own de-duplication.
    notifier_->wait_until_posted();
    notifier_.reset();
    notifier_.emplace(host_, log_, events_, clock_);
    std::vector<std::string> texts;
    for (const auto& notification : host_.shown()) {
      texts.push_back(notification.title + "|" + notification.body);
    }
    return texts;
  }

  TempDir folder_;
  Path data_ = folder_ / "data";
  ManualClock clock_;
  RecordedNotifications host_;
  ipc::RecordedEvents events_;
  NotificationLog log_{folder_ / "logs", clock_};
  net::ScriptedServer service_;
  std::mutex mutex_;
  std::string body_ = "{}";
  std::optional<Notifier> notifier_;
  std::optional<Announcer> announcer_;
};

TEST_F(AnnouncerTest, TellsOfEachAnnouncementOnceAcrossRestarts) {
  // Two of the five are recent, so the single notification counts 2 and names the first of them
  // with its spaces trimmed. The old ones and the undated one are not counted.
  publish({{"1", "Old news", std::string(kOld)},
           {"2", " Maintenance tonight ", std::string(kRecent)},
           {"3", "Older", std::string(kOld)},
           {"4", "New plans", std::string(kRecent)},
           {"5", "Undated", ""}});
  run().poll();
  announcer_->poll();
  EXPECT_THAT(shown(), ElementsAre("Pelmora 有 2 条新公告|Maintenance tonight 等"));
  const std::string log = folder_.read("logs/notifications.log");
  EXPECT_THAT(log, HasSubstr("公告轮询: 拉到 5 条, 新 5 条, 首轮=true, 这轮要弹一条"));
  // All five keys are recorded, not only the two told of. A key is the id, a colon and the time,
  // so the undated item leaves "5:".
  EXPECT_EQ(
      folder_.read("data/notified-announcements-v2.json"),
      R"({"keys":["1:2026-03-01T08:00:00Z","2:2026-03-09T07:00:00Z","3:2026-03-01T08:00:00Z","4:2026-03-09T07:00:00Z","5:"]})");

  // The next run remembers them; an announcement published again with a new time is new.
  publish(
      {{"1", "  ", "2026-03-09T07:30:00Z"}, {"2", "Maintenance tonight", std::string(kRecent)}});
  // Item 2 is in the ledger under the same key. Item 1 now has the key "1:2026-03-09T07:30:00Z",
  // which is not, and its blank title is replaced by a general text.
  run().poll();
  EXPECT_THAT(shown(),
              ElementsAre("Pelmora 有 2 条新公告|Maintenance tonight 等", "Pelmora 新公告|新公告"));
  run().poll();
  EXPECT_EQ(shown().size(), 2u);
  EXPECT_EQ(service_.request(0).headers.get("x-pelmora-client"), "desktop");
}

TEST_F(AnnouncerTest, AFirstPollTellsNothingOfTheBacklog) {
  // The item without an id is recent, yet it is not told of either.
  publish({{"1", "Old news", std::string(kOld)}, {"", "No id", std::string(kRecent)}});
  run().poll();
  EXPECT_THAT(folder_.read("logs/notifications.log"),
              HasSubstr("首轮=true, 这轮不弹(首轮里都是历史积压)"));
  // Item 2 is as old as item 1, but it first appears on a later poll, where age no longer counts.
  publish({{"1", "Old news", std::string(kOld)}, {"2", "Later", std::string(kOld)}});
  announcer_->poll();
  EXPECT_THAT(shown(), ElementsAre("Pelmora 新公告|Later"));
}

TEST_F(AnnouncerTest, RemembersWhatItHandledWhenTheLedgerCannotHoldIt) {
  std::vector<AnnouncementItem> many;
  // All 250 are old, so the first poll tells of none. The item added next is the only one that may
  // be shown, and polling twice must not show it again.
  for (int i = 0; i < 250; ++i) many.push_back({std::to_string(i), "n", std::string(kOld)});
  publish(many);
  run().poll();
  many.push_back({"new", "Fresh", std::string(kRecent)});
  publish(many);
  announcer_->poll();
  announcer_->poll();
  EXPECT_THAT(shown(), ElementsAre("Pelmora 新公告|Fresh"));
  // Still listed, so none of them is forgotten, and a new run is as quiet.
  run().poll();
  // "Fresh" is recent, so its age would not keep the first poll of a new run quiet; it has to be
  // remembered.
  EXPECT_EQ(shown().size(), 1u);

  // A ledger that cannot be written: this run still tells of each once.
  std::filesystem::remove_all(data_);
  // A plain file now has the folder's name, so no ledger can be created below it.
  folder_.write("data", "a file where the folder should be");
  publish({{"x", "Elsewhere", std::string(kRecent)}});
  announcer_->poll();
  announcer_->poll();
  EXPECT_EQ(shown().size(), 2u);
}

TEST_F(AnnouncerTest, RecordsWhatItToldOfOnceTheLedgerCanBeWrittenAgain) {
  folder_.write("data", "a file where the folder should be");
  publish({{"x", "Elsewhere", std::string(kRecent)}});
  run().poll();
  EXPECT_THAT(shown(), ElementsAre("Pelmora 新公告|Elsewhere"));

  // Nothing new, but what was told of is written as soon as it can be, so that a restart within
  // the day does not tell of it again.
  std::filesystem::remove(data_);
  announcer_->poll();
  EXPECT_EQ(folder_.read("data/notified-announcements-v2.json"),
            R"({"keys":["x:2026-03-09T07:00:00Z"]})");
  // The item is still recent, so only the ledger just written keeps this run from telling of it a
  // second time.
  run().poll();
  EXPECT_EQ(shown().size(), 1u);
}

TEST_F(AnnouncerTest, TakesAPipeInPlaceOfTheLedgerForNoLedger) {
  std::filesystem::create_directories(data_);
  const Path ledger = data_ / "notified-announcements-v2.json";
  ASSERT_EQ(::mkfifo(ledger.c_str(), 0600), 0);
  publish({{"x", "Elsewhere", std::string(kRecent)}});
  // Opening a pipe to read blocks until a writer comes. The poll therefore runs on another thread,
  // where a hang shows up as a timeout rather than stopping the whole test.
  auto polled = std::async(std::launch::async, [&] { run().poll(); });
  if (polled.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the poll waits on the pipe";
    // A writer that comes and goes ends the read, so the test can end.
    while (polled.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      // With O_NONBLOCK this open fails at once while nobody reads the pipe, so the loop simply
      // tries again.
      if (const int writer = ::open(ledger.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) {
        ::close(writer);
      }
    }
  }
  EXPECT_THAT(shown(), ElementsAre("Pelmora 新公告|Elsewhere"));
  // The content can be read back, so a regular file has taken the pipe's place.
  EXPECT_EQ(folder_.read("data/notified-announcements-v2.json"),
            R"({"keys":["x:2026-03-09T07:00:00Z"]})");
}

TEST_F(AnnouncerTest, AsksNothingWithoutASessionAndWaitsForAReadableAnswer) {
  Announcer quiet({.data_folder = data_, .session = [] { return std::nullopt; }},
                  notifier_.emplace(host_, log_, events_, clock_), log_, clock_);
  quiet.poll();
  EXPECT_TRUE(service_.requests().empty());

  {
    std::lock_guard lock(mutex_);
    body_ = "";  // As a 204 would give.
  }
  // Were the empty answer taken as the first poll, the next one would tell of "Old" as well, since
  // later polls ignore age.
  run().poll();
  publish({{"1", "Today", std::string(kRecent)}, {"2", "Old", std::string(kOld)}});
  announcer_->poll();
  // Still the first poll of the run: only what is recent is told.
  EXPECT_THAT(shown(), ElementsAre("Pelmora 新公告|Today"));
}

TEST_F(AnnouncerTest, PollsOnceAMinuteFromItsStartUntilItsStop) {
  publish({{"1", "Today", std::string(kRecent)}});
  Announcer& announcer = run();
  announcer.start();
  // The clock may move only once the poller sleeps on it; a step made earlier would not wake it.
  clock_.wait_for_sleepers();
  EXPECT_TRUE(service_.requests().empty());
  clock_.advance(Announcer::kInterval);
  EXPECT_TRUE(eventually([&] { return service_.requests().size() == 1; }));
  // A recorded request does not mean that its answer was handled. Once the poller sleeps again,
  // the poll is complete and the notification has been handed over.
  clock_.wait_for_sleepers();
  announcer.stop();
  EXPECT_THAT(shown(), ElementsAre("Pelmora 新公告|Today"));
}

TEST(SeenFile, ReadsLeniently) {
  // A missing list and unknown fields are accepted; a null list, a key that is no string and a
  // repeated field are errors.
  for (const auto* text : {"{}", "[]", R"({"keys":[],"other":1})"}) {
    EXPECT_TRUE(must(json::parse<SeenFile>(text)).keys.empty()) << text;
  }
  for (const auto* text : {R"({"keys":null})", R"({"keys":[1]})", R"({"keys":[],"keys":[]})"}) {
    EXPECT_FALSE(json::parse<SeenFile>(text)) << text;
  }
  EXPECT_EQ(json::to_text(SeenFile{}), R"({"keys":[]})");
  EXPECT_FALSE(json::parse<AnnouncementsBody>(R"({"items":null})"));
  EXPECT_FALSE(json::parse<AnnouncementsBody>(R"({"items":[{"title":null}]})"));
  // Missing fields read as empty texts, which leaves only the colon of the key.
  EXPECT_EQ(must(json::parse<AnnouncementsBody>(R"({"items":[{}]})")).items.at(0).key(), ":");
}

}  // namespace
}  // namespace pelmora::notifications
