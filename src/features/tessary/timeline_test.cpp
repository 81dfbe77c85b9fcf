#include "features/tessary/timeline.h"

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "features/tessary/testing/store_fixture.h"

namespace pelmora::tessary {
namespace {

using ::testing::StartsWith;

class Timeline : public StoreFixture, public ::testing::Test {
 protected:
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
  EXPECT_EQ(text("SELECT last_seq || '' FROM tessary_threads"), "3");
  EXPECT_EQ(text("SELECT payload_json FROM tessary_timeline_events WHERE seq=2"),
            R"({"text":"hi"})");

  const auto found = must(timeline_event_for_operation(db, operation, "codex.assistant-message"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->seq, 2);
  EXPECT_FALSE(must(timeline_event_for_operation(db, operation, "codex.assistant-message ")));
}

TEST_F(Timeline, AFailedAppendLeavesTheCursor) {
  accept("c1");
  EXPECT_EQ(failure_of(append("k", json::Object{}, std::nullopt, "t9")),
            "thread 不存在或读取失败：Query returned no rows");
  EXPECT_THAT(failure_of(append("k", json::Object{}, "no-such-operation")),
              StartsWith("写入 timeline event 失败：FOREIGN KEY"));
  EXPECT_EQ(failure_of(append("k", json::Array{})), "timeline payload 必须是对象");
  EXPECT_EQ(failure_of(append("  ", json::Object{})), "timeline kind 非法");
  EXPECT_EQ(text("SELECT last_seq || '' FROM tessary_threads"), "1");
}

}  // namespace
}  // namespace pelmora::tessary
