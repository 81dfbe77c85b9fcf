/*
 * Checks the numbering of appended events, the lookup by operation, and how a page picks its
 * start, its end and its media. Each test runs on a fresh store in which accepting a turn creates
 * thread "t1" and writes event 1, so appended events begin at 2. Page results are compared as one
 * short text that holds the verdict, the range and the sequence numbers.
 */
#include "features/tessary/timeline.h"

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "features/tessary/testing/store_fixture.h"

namespace pelmora::tessary {
namespace {

using ::testing::StartsWith;

class Timeline : public StoreFixture, public ::testing::Test {
 protected:
  // Each append steps the fixture's clock. Without an operation id the event belongs to the thread
  // alone.
  Result<TessaryTimelineEvent> append(std::string_view kind, json::Value payload,
                                      std::optional<std::string> operation = std::nullopt,
                                      std::string_view thread = "t1") {
    return append_timeline_event(
        db, {std::string(thread), std::move(operation), std::string(kind), std::move(payload)},
        ++now);
  }
};

TEST_F(Timeline, AppendsNumberTheEventsOfTheEpochWithoutGaps) {
  const auto operation = accept("c1");
  const auto first =
      must(append("codex.assistant-message", json::Object{{"text", "hi"}}, operation));
  const auto second = must(append("codex.tool-completed", json::Object{}));
  EXPECT_EQ(first.seq, 2);
  EXPECT_EQ(second.seq, 3);
  EXPECT_EQ(second.epoch, "epoch-t1");
  // Joining with '' turns the number into text, which the fixture's text() reads.
  EXPECT_EQ(text("SELECT last_seq || '' FROM tessary_threads"), "3");
  EXPECT_EQ(text("SELECT payload_json FROM tessary_timeline_events WHERE seq=2"),
            R"({"text":"hi"})");

  const auto found = must(timeline_event_for_operation(db, operation, "codex.assistant-message"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->seq, 2);
  // The trailing space makes it another kind, since the lookup compares the kind exactly.
  EXPECT_FALSE(must(timeline_event_for_operation(db, operation, "codex.assistant-message ")));
}

TEST_F(Timeline, AFailedAppendLeavesTheCursor) {
  accept("c1");
  // Thread "t9" was never accepted, so reading its cursor fails before anything is inserted.
  EXPECT_EQ(failure_of(append("k", json::Object{}, std::nullopt, "t9")),
            "thread 不存在或读取失败：Query returned no rows");
  // Here the cursor is read and the insert itself fails, on the operation's foreign key. The check
  // at the end shows that last_seq is still 1.
  EXPECT_THAT(failure_of(append("k", json::Object{}, "no-such-operation")),
              StartsWith("写入 timeline event 失败：FOREIGN KEY"));
  EXPECT_EQ(failure_of(append("k", json::Array{})), "timeline payload 必须是对象");
  EXPECT_EQ(failure_of(append("  ", json::Object{})), "timeline kind 非法");
  EXPECT_EQ(text("SELECT last_seq || '' FROM tessary_threads"), "1");
}

class TimelinePage : public Timeline {
 protected:
  void SetUp() override {
    accept("c1");                                                           // seq 1
    for (int i = 0; i < 4; ++i) must(append("k", json::Object{{"n", i}}));  // seq 2 to 5
  }

  TessaryTimelinePage page(std::int64_t after, std::optional<std::string> epoch = "epoch-t1",
                           std::optional<std::uint32_t> limit = std::nullopt,
                           std::optional<std::uint64_t> max_bytes = std::nullopt) {
    return must(timeline_page(db, {"t1", std::move(epoch), after, limit, max_bytes}, media));
  }

  // Gives for example "ok 2-3 newer: 2 3": verdict, start_seq and end_seq, a mark when has_newer
  // is set, then the events.
  static std::string seqs(const TessaryTimelinePage& page) {
    std::string text = page.verdict + " " + std::to_string(page.start_seq) + "-" +
                       std::to_string(page.end_seq) + (page.has_newer ? " newer:" : ":");
    for (const auto& event : page.events) text += " " + std::to_string(event.seq);
    return text;
  }

  // The empty register_file would throw if called. It is not, because without a context no file is
  // registered.
  TimelineMedia media{.context = [](std::string_view) { return std::nullopt; },
                      .register_file = {}};
};

TEST_F(TimelinePage, AReaderWhoseCursorDoesNotFitStartsTheEpochAgain) {
  EXPECT_EQ(seqs(page(3)), "ok 4-5: 4 5");
  EXPECT_EQ(seqs(page(5)), "ok 5-5:");
  EXPECT_EQ(seqs(page(9)), "gap 1-5: 1 2 3 4 5");
  EXPECT_EQ(seqs(page(3, "old")), "epoch_changed 1-5: 1 2 3 4 5");
  EXPECT_EQ(seqs(page(3, std::nullopt)), "ok 4-5: 4 5");
  // Limit 0 is raised to 1, so the page still moves the reader on.
  EXPECT_EQ(seqs(page(0, std::nullopt, 0)), "ok 1-1 newer: 1");
  EXPECT_EQ(seqs(page(1, std::nullopt, 2)), "ok 2-3 newer: 2 3");
  // Exactly as many events are left as the limit allows, so the extra row is not found and nothing
  // newer is reported.
  EXPECT_EQ(seqs(page(2, std::nullopt, 3)), "ok 3-5: 3 4 5");
  EXPECT_EQ(failure_of(timeline_page(db, {"t1", {}, -1, {}, {}}, media)), "afterSeq 不能小于 0");
}

TEST_F(TimelinePage, TheByteBudgetAlwaysLetsTheFirstEventThrough) {
  must(append("big", json::Object{{"text", std::string(5'000, 'x')}}));  // seq 6
  must(append("k", json::Object{}));                                     // seq 7
  // The budget of 10 is raised to 1024. Event 6 costs 5011 bytes of payload, 3 of kind and 128,
  // which is over it, yet it comes first and is returned alone.
  EXPECT_EQ(seqs(page(5, std::nullopt, std::nullopt, 10)), "ok 6-6 newer: 6");
  // Events 2 to 5 cost 136 each, 544 together; event 6 would exceed the budget and waits for the
  // next page.
  EXPECT_EQ(seqs(page(1, std::nullopt, std::nullopt, 10)), "ok 2-5 newer: 2 3 4 5");
}

TEST_F(TimelinePage, LocalMediaBecomeRecordsOnlyForASeenCodexThread) {
  // Holds one element that is no string, one accepted file and one refused file, beside an older
  // "media" member.
  const auto media_event =
      json::Object{{"mediaLocal", json::Array{1, "/a.png", "/refused.png"}}, {"media", "old"}};
  must(append("image", media_event));  // seq 6
  // The thread has no Codex thread yet, so the paths are dropped and the older "media" stays.
  EXPECT_EQ(json::to_text(page(5).events[0].payload), R"({"media":"old"})");

  must(db.execute("", "UPDATE tessary_threads SET codex_thread_id='C'"));
  int contexts = 0;
  media.context = [&](std::string_view id) -> std::optional<TimelineMedia::Context> {
    ++contexts;
    return TimelineMedia::Context{std::string(id), "/home/user/project", std::nullopt};
  };
  media.register_file = [](const TimelineMedia::Context& context,
                           std::string_view path) -> std::optional<json::Value> {
    if (path == "/refused.png") return std::nullopt;
    return json::Object{{"handle", std::string(path) + "@" + context.codex_thread_id}};
  };
  must(append("image", media_event));  // seq 7
  EXPECT_EQ(json::to_text(page(5).events[1].payload), R"({"media":[{"handle":"/a.png@C"}]})");
  // Events 6 and 7 both carry media, and the page asked for the context once.
  EXPECT_EQ(contexts, 1);
}

}  // namespace
}  // namespace pelmora::tessary
