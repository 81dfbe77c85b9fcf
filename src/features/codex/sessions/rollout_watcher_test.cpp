/*
 * Runs a RolloutWatcher over JSONL rollouts in a temporary home and checks which events it emits
 * and which tasks it keeps as running. append() writes text and dates the file, then pass() runs
 * the watcher once and returns just the events of that run. Record timestamps and file times both
 * come from the manual clock, so age limits can be tested to the millisecond. One test starts the
 * watcher's own thread; the others call pass() or the listing function themselves, so their steps
 * have a fixed order.
 */
#include "features/codex/sessions/rollout_watcher.h"

#include <filesystem>
#include <future>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/store/files.h"
#include "features/codex/sessions/history.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::codex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The two ids differ in their last character alone, so the four that pass() prints, "4a5b" and
// "4a5c", tell them apart.
constexpr std::string_view kA = "0199a3b2-4c5d-7e6f-8a9b-0c1d2e3f4a5b";
constexpr std::string_view kB = "0199a3b2-4c5d-7e6f-8a9b-0c1d2e3f4a5c";

class RolloutWatcherTest : public ::testing::Test {
 protected:
  std::int64_t now_ms() const { return unix_millis(clock_.now()); }

  // Ends with the line feed that makes a record whole; tests cut the result with substr() to leave
  // a record half written.
  std::string line(std::string_view type, std::int64_t ago_ms = 0) const {
    return R"({"timestamp":")" + format_rfc3339(from_unix_millis(now_ms() - ago_ms)) +
           R"(","type":"event_msg","payload":{"type":")" + std::string(type) + R"("}})" + "\n";
  }

  // `day` picks the folder alone: the date in the file name stays 2025-06-01 even under
  // "2024/12/31".
  Path rollout(std::string_view id, std::string_view day = "2025/06/01") const {
    return home_ / "sessions" / to_path(day) /
           to_path("rollout-2025-06-01T10-00-00-" + std::string(id) + ".jsonl");
  }

  /// Adds to a rollout as Codex does, and dates it now.
  void append(const Path& path, std::string_view text, std::int64_t ago_ms = 0) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(append_to_file(path, text));
    // The write leaves the real time on the file, so this must come after it. Empty text with an
    // age changes nothing but the date.
    std::filesystem::last_write_time(
        path, std::chrono::file_clock::from_sys(from_unix_millis(now_ms() - ago_ms)));
  }

  /// The kinds and threads that the pass reports.
  std::vector<std::string> pass() {
    // The recorder keeps the events of earlier passes too, so those from this index on belong to
    // this pass.
    const std::size_t before = events_.payloads(kRolloutEvent).size();
    watcher_.pass();
    std::vector<std::string> reported;
    const auto all = events_.payloads(kRolloutEvent);
    for (std::size_t i = before; i < all.size(); ++i) {
      // Position 32 leaves the last four characters of a 36-character id. An event without a
      // thread id makes substr() throw, which fails the test.
      reported.push_back(std::string(all[i]["kind"].as_string().value_or("")) + " " +
                         std::string(all[i]["threadId"].as_string().value_or("")).substr(32));
    }
    return reported;
  }

  // The order matters: `home_` is taken from `dir_`, and the watcher comes last because it is
  // built from the members above it and must be destroyed before them. It asks for `pet_shown_`
  // through the lambda, so a test shows or hides the pet by assigning it.
  TempDir dir_;
  Path home_ = dir_.path();
  ManualClock clock_{*parse_rfc3339("2025-06-01T10:00:00Z")};
  ipc::RecordedEvents events_;
  bool pet_shown_ = true;
  RolloutWatcher watcher_{home_, [this] { return pet_shown_; }, events_, clock_};
};

TEST_F(RolloutWatcherTest, ReportsRunningTasksThenWhatIsAppended) {
  append(rollout(kA), line("task_started", 5000));
  // This task began and ended before the first pass, so neither record is reported.
  append(rollout(kB), line("task_started", 9000) + line("task_complete", 8000));
  EXPECT_THAT(pass(), ElementsAre("task_started 4a5b"));
  EXPECT_EQ(watcher_.running_tasks().size(), 1u);

  append(rollout(kA), line("token_count") + line("task_complete"));
  // Two starts give one event. It precedes the completion in the other file because its time is a
  // minute earlier, though it was written later.
  append(rollout(kB), line("task_started", 61'000) + line("task_started", 60'000));
  EXPECT_THAT(pass(), ElementsAre("task_started 4a5c", "task_completed 4a5b"));
  EXPECT_THAT(pass(), IsEmpty());
  ASSERT_EQ(watcher_.running_tasks().size(), 1u);
  EXPECT_EQ(watcher_.running_tasks()[0].thread_id, kB);
}

TEST_F(RolloutWatcherTest, ReadsALineOnceItIsWholeAndLosesOnlyABrokenOne) {
  const std::string started = line("task_started");
  // The first pass meets a line that is still being written.
  append(rollout(kA), line("task_started", 1000) + started.substr(0, 20));
  EXPECT_THAT(pass(), ElementsAre("task_started 4a5b"));
  // The first piece completes the record begun above. The space after "\xfe" is needed: a hex
  // escape takes in every hex digit that follows, and the "b" of "broken" is one.
  append(rollout(kA), started.substr(20) + "\xff\xfe broken\n" + line("task_complete"));
  EXPECT_THAT(pass(), ElementsAre("task_started 4a5b", "task_completed 4a5b"));

  const std::string completed = line("task_complete");
  append(rollout(kA), line("task_started") + completed.substr(0, 30));
  EXPECT_THAT(pass(), ElementsAre("task_started 4a5b"));
  // A second pass over the same half record must neither report it nor use it up, or the rest
  // appended below could not complete it.
  EXPECT_THAT(pass(), IsEmpty());
  append(rollout(kA), completed.substr(30));
  EXPECT_THAT(pass(), ElementsAre("task_completed 4a5b"));
}

TEST_F(RolloutWatcherTest, ReportsAWholeLastRecordOnceThoughItsLineFeedComesLater) {
  const std::string started = line("task_started");
  // The record is complete JSON without its line feed, so it is reported at once; the line feed
  // that comes later must not report it again.
  append(rollout(kA), started.substr(0, started.size() - 1));
  EXPECT_THAT(pass(), ElementsAre("task_started 4a5b"));
  append(rollout(kA), "\n" + line("task_complete"));
  EXPECT_THAT(pass(), ElementsAre("task_completed 4a5b"));
}

TEST_F(RolloutWatcherTest, ReportsWhatEndedWhileThePetWasHiddenAsAborted) {
  append(rollout(kA), line("task_started", 3000));
  append(rollout(kB), line("task_started", 2000));
  EXPECT_THAT(pass(), ElementsAre("task_started 4a5b", "task_started 4a5c"));

  pet_shown_ = false;
  // Hidden, the pass reports nothing and both tasks stay listed as running, although this one has
  // ended on disk.
  append(rollout(kA), line("task_complete"));
  EXPECT_THAT(pass(), IsEmpty());
  EXPECT_EQ(watcher_.running_tasks().size(), 2u);

  // Moves now one second past the completion record, so the check of "atMs" tells the time of the
  // pass from the record's own.
  clock_.advance(1000ms);
  pet_shown_ = true;
  // In the order of their times: the abort is dated now, the start keeps its own.
  EXPECT_THAT(pass(), ElementsAre("task_started 4a5c", "task_aborted 4a5b"));
  EXPECT_EQ(events_.payloads(kRolloutEvent).back()["atMs"].as_i64(), now_ms());
}

TEST_F(RolloutWatcherTest, EndsATaskWhoseRolloutCodexMovedAway) {
  // Archiving a thread, Codex writes the task's abort and moves the file at once.
  append(rollout(kA), line("task_started", 3000));
  append(rollout(kB), line("task_started", 2000));
  EXPECT_THAT(pass(), ElementsAre("task_started 4a5b", "task_started 4a5c"));
  append(rollout(kA), line("turn_aborted"));
  std::filesystem::create_directories(home_ / "archived_sessions");
  std::filesystem::rename(rollout(kA), home_ / "archived_sessions" / rollout(kA).filename());
  // A file that is only too old to follow any more says nothing of its task.
  append(rollout(kB), "", 900'001);
  EXPECT_THAT(pass(), ElementsAre("task_aborted 4a5b"));
  EXPECT_EQ(events_.payloads(kRolloutEvent).back()["atMs"].as_i64(), now_ms());
  ASSERT_EQ(watcher_.running_tasks().size(), 1u);
  EXPECT_EQ(watcher_.running_tasks()[0].thread_id, kB);
  EXPECT_THAT(pass(), IsEmpty());
}

TEST_F(RolloutWatcherTest, PassesEvery700MillisecondsOnItsOwnThreadUntilStopped) {
  append(rollout(kA), line("task_started"));
  watcher_.start();
  // The thread must be asleep before the clock moves, or its 700 ms would be counted from a later
  // time.
  clock_.wait_for_sleepers();
  clock_.advance(699ms);
  EXPECT_TRUE(events_.payloads(kRolloutEvent).empty());
  clock_.advance(1ms);
  ASSERT_TRUE(eventually([&] { return watcher_.running_tasks().size() == 1; }));
  // Asleep again, the thread has finished its pass, so the event count below is final.
  clock_.wait_for_sleepers();
  watcher_.stop();
  EXPECT_EQ(events_.payloads(kRolloutEvent).size(), 1u);
}

TEST_F(RolloutWatcherTest, WatchesTheTwoNewestDaysOfTheLastFifteenMinutes) {
  // Dated now, yet left out: the folders 2024/12/31 and 2025/01/01 are the two newest. Of those,
  // 900'000 ms is exactly fifteen minutes and still counts, while 900'001 does not.
  append(rollout(kA, "2024/12/30"), line("task_started"));
  append(rollout(kA, "2024/12/31"), line("task_started"), 900'000);
  append(rollout(kB, "2025/01/01"), line("task_started"), 900'001);
  const auto recent = list_recent_rollout_files(home_ / "sessions", now_ms());
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].path, rollout(kA, "2024/12/31"));
}

TEST_F(RolloutWatcherTest, ReadsAShrunkFileAfreshAndStepsOverALineLongerThanOneRead) {
  append(rollout(kA), line("token_count") + line("token_count"));
  EXPECT_THAT(pass(), IsEmpty());

  // Rewritten shorter than what was read: read again from its start.
  std::filesystem::resize_file(rollout(kA), 0);
  // One line is shorter than the two already read, which is how the rewrite shows.
  append(rollout(kA), line("task_started"));
  EXPECT_THAT(pass(), ElementsAre("task_started 4a5b"));

  // 512 KiB a pass without a line feed is passed over; what follows it is read.
  append(rollout(kA), std::string(600 * 1024, 'x'));
  EXPECT_THAT(pass(), IsEmpty());
  // 600 KiB less 512 KiB leaves 88 KiB of the long line for this pass. The line feed ends it, and
  // the completion after it is read as a record of its own.
  append(rollout(kA), "\n" + line("task_complete"));
  EXPECT_THAT(pass(), ElementsAre("task_completed 4a5b"));
}

// Nothing of Codex's is a pipe, but one named like a rollout must not hold up every reader of
// the sessions, and the exit with them, until a writer comes.
TEST_F(RolloutWatcherTest, PassesOverAPipeNamedLikeARollout) {
  const Path pipe = rollout(kB);
  std::filesystem::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  append(rollout(kA), line("task_started"));
  // Opening a pipe to read blocks until a writer comes, so the readers run on another thread and
  // the test can time them.
  auto looked = std::async(std::launch::async, [&] {
    std::vector<std::string> reported = pass();
    append(rollout(kA), line("task_complete"));
    for (std::string& event : pass()) reported.push_back(std::move(event));
    MediaRegistry media(dir_ / "tmp");
    const bool history_read =
        tessary_thread_history_from_rollout(media, pipe, {"t", dir_ / "work", home_}, 600, false)
            .items.empty();
    return std::pair(reported, history_read && !codex_rollout_scan_file(pipe, kB));
  });
  if (looked.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "a reader waits on the pipe";
    // A writer that comes and goes ends each open, so the test can end.
    while (looked.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      // With O_NONBLOCK this open fails at once while no reader waits, so the loop itself cannot
      // hang. Leaving early would not help: the future's destructor waits for its task.
      if (const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) {
        ::close(writer);
      }
    }
  }
  const auto [reported, passed_over] = looked.get();
  EXPECT_THAT(reported, ElementsAre("task_started 4a5b", "task_completed 4a5b"));
  EXPECT_TRUE(passed_over);
}

TEST_F(RolloutWatcherTest, FollowsOnlyTheSixtyFourNewestFiles) {
  std::vector<std::string> ids;
  for (int i = 0; i < 70; ++i) {
    const std::string number = std::to_string(100 + i);
    // Pads 100 to 169 with zeros to the twelve digits of an id's last group.
    ids.push_back("0199a3b2-4c5d-7e6f-8a9b-" + std::string(12 - number.size(), '0') + number);
    // The first six are the oldest.
    append(rollout(ids.back()), line("task_started"), (70 - i) * 1000);
  }
  // Ages run from 70 s down to 1 s, all recent enough. The list is newest first, so it goes from
  // index 69 to index 6.
  const auto recent = list_recent_rollout_files(home_ / "sessions", now_ms());
  ASSERT_EQ(recent.size(), 64u);
  EXPECT_EQ(recent.front().thread_id, ids.back());
  EXPECT_EQ(recent.back().thread_id, ids[6]);
  EXPECT_EQ(pass().size(), 64u);
}

}  // namespace
}  // namespace pelmora::codex
