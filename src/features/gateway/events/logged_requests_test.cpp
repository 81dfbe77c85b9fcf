// The request log and its rollups, fed by requests through the whole gateway.

#include "features/gateway/testing/gateway_fixture.h"

namespace pelmora::gateway {
namespace {

// Points the log and the data at a fresh pair of folders, and fixes the offset at eight hours so
// that file names and time stamps do not depend on the machine's zone.
class LoggedRequestsTest : public GatewayFixture {
 protected:
  LoggedRequestsTest() {
    settings.log_folder = folder / "logs";
    settings.data_folder = folder / "data";
    settings.utc_offset = [](WallTime) { return std::chrono::hours(8); };
  }

  // Shifts the time before taking the date, as the log does: at 20:00 UTC the name already bears
  // the next day.
  std::string today_log() const {
    return "logs/proxy-" + format_date(clock.now() + std::chrono::hours(8)) + ".jsonl";
  }
};

TEST_F(LoggedRequestsTest, LogsEachEndAndCountsItsTokens) {
  start();
  // Of the 30 input tokens 10 were cached. The rollup must keep both figures as stated, not
  // subtract one from the other.
  service.reply({.headers = {{"content-type", "text/event-stream"}},
                 .body = "data: {\"type\":\"response.completed\",\"response\":{\"usage\":"
                         "{\"input_tokens\":30,\"input_tokens_details\":{\"cached_tokens\":10},"
                         "\"output_tokens\":7}}}\n\n"});
  EXPECT_EQ(post("/v1/responses", R"({"model":"m"})").status, 200);
  EXPECT_EQ(post("/v1/messages").status, 404);  // Refused before it counts: no row.
  end_event();
  gateway->stop();  // Writes what is queued.

  // The whole file is parsed as one value, which works because a single row is expected.
  const auto row = must(json::parse(folder.read(today_log())));
  EXPECT_EQ(row["id"], 1);
  EXPECT_EQ(row["status"], 200);
  EXPECT_EQ(row["model"], "m");
  EXPECT_EQ(row["inputTokens"], 30);
  EXPECT_THAT(*row["ts"].as_string(), testing::EndsWith("+08:00"));

  const auto days = must(gateway->read_usage_rollups());
  ASSERT_EQ(days.size(), 1u);
  ASSERT_EQ(days[0].lines.size(), 1u);
  const UsageRollupLine& line = days[0].lines[0];
  EXPECT_EQ(line.model, "m");
  EXPECT_EQ(line.upstream_id, std::nullopt);
  EXPECT_EQ(line.requests, 1u);
  EXPECT_EQ(line.failures, 0u);
  EXPECT_EQ(line.input_tokens, 30u);
  EXPECT_EQ(line.cached_tokens, 10u);
  EXPECT_EQ(line.output_tokens, 7u);
}

TEST_F(LoggedRequestsTest, ServesWhenTheLogCannotBeKept) {
  // A plain file stands where the parent folder should be, so the log folder cannot be created;
  // requests must be answered all the same.
  settings.log_folder = folder.write("not-a-folder", "") / "logs";
  start();
  service.reply(Reply::json("{}"));
  EXPECT_EQ(post("/v1/responses").status, 200);
  EXPECT_EQ(end_event()["status"], 200);
}

}  // namespace
}  // namespace pelmora::gateway
