/*
 * Writes registry files by hand into a temporary folder, loads them and compares what comes back,
 * then saves and checks the stored text. The cases cover a missing file, entries of another
 * schema, text that does not parse, a path that cannot be read and nesting that goes too deep.
 * Each load starts from what the step before left on disk, so the order of the steps within a test
 * matters.
 */
#include "features/transfer/registry.h"

#include <filesystem>

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::transfer {
namespace {

using ::testing::MatchesRegex;

void write_registry(const TempDir& home, std::string_view text) {
  home.write("chat-transfer/registry.json", text);
}

TEST(TransferRegistry, MissingFileGivesAFreshDeviceIdEachTime) {
  const TempDir home;
  const auto first = must(load_transfer_registry(home.path()));
  EXPECT_THAT(
      first.device_id,
      MatchesRegex("desktop_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_TRUE(first.threads.empty());
  // A second, different id shows that the first load wrote nothing: an id lasts once it is saved.
  EXPECT_NE(must(load_transfer_registry(home.path())).device_id, first.device_id);
}

TEST(TransferRegistry, KeepsCurrentEntriesAndDropsOtherSchemas) {
  const TempDir home;
  // "old" has no eventsSchema and so gets 0, "one" has 1, and both are dropped. "kept" stands
  // twice and the later one wins, hence c2 and not x.
  write_registry(
      home,
      R"({"deviceId":"","threads":{"old":{"conversationId":"c","snapshotId":"s"},)"
      R"("one":{"conversationId":"c1","snapshotId":"s1","eventsSchema":1},)"
      R"("kept":{"conversationId":"x","snapshotId":"y","eventsSchema":2,"importedEventCount":null},)"
      R"("kept":{"conversationId":"c2","snapshotId":"s2","importedEventCount":3,"eventsSchema":2}}})");
  auto registry = must(load_transfer_registry(home.path()));
  EXPECT_TRUE(registry.device_id.starts_with("desktop_"));
  ASSERT_EQ(registry.threads.size(), 1u);
  EXPECT_EQ(registry.threads.at("kept").conversation_id, "c2");

  registry.threads["new"] = {
      .conversation_id = "c3", .snapshot_id = "s3", .events_schema = kEventsSchema};
  must(save_transfer_registry(home.path(), registry));
  // An empty baseEvents is written out, while an importedEventCount without a value is left out,
  // as "new" shows.
  EXPECT_EQ(
      home.read("chat-transfer/registry.json"),
      R"({"deviceId":")" + registry.device_id +
          R"(","threads":{"kept":{"conversationId":"c2","snapshotId":"s2","baseEvents":[],"importedEventCount":3,"eventsSchema":2},)"
          R"("new":{"conversationId":"c3","snapshotId":"s3","baseEvents":[],"eventsSchema":2}}})");
}

// The file is ours alone to lose: one that does not parse is kept aside, not overwritten.
TEST(TransferRegistry, SetsAnUnparsableFileAsideAndFailsOnAnUnreadableOne) {
  const TempDir home;
  // This is valid JSON but no registry: deviceId has no default, so the record fails to parse.
  write_registry(home, R"({"threads":{}})");
  const auto fresh = must(load_transfer_registry(home.path()));
  EXPECT_FALSE(home.has("chat-transfer/registry.json"));
  EXPECT_EQ(home.read("chat-transfer/registry.unreadable-0.json"), R"({"threads":{}})");
  must(save_transfer_registry(home.path(), fresh));
  EXPECT_EQ(must(load_transfer_registry(home.path())).device_id, fresh.device_id);

  // A folder in the file's place can be neither read nor replaced, so load and save both fail.
  std::filesystem::create_directories(home / "folder/chat-transfer/registry.json");
  EXPECT_EQ(failure_of(load_transfer_registry(home / "folder")), "暂时无法访问聊天迁移数据。");
  EXPECT_EQ(failure_of(save_transfer_registry(home / "folder", fresh)),
            "暂时无法保存聊天迁移数据。");
}

TEST(TransferRegistry, NestingCountsTheWholeFile) {
  const TempDir home;
  auto with_payload_depth = [&](std::size_t depth) {
    write_registry(
        home,
        R"({"deviceId":"d","threads":{"t":{"conversationId":"c","snapshotId":"s","eventsSchema":2,"baseEvents":[)"
        R"({"eventId":"e","conversationId":"c","branchId":"b","sequence":1,"createdAt":"t","kind":"k","origin":{"deviceId":"d"},"contentHash":"h","payload":)" +
            std::string(depth, '[') + std::string(depth, ']') + "}]}}}");
    return must(load_transfer_registry(home.path()));
  };
  // Five levels lie around the payload: the root, threads, the entry, baseEvents and the event.
  // With 122 arrays that makes 127, which loads; 123 make 128, which does not.
  EXPECT_EQ(with_payload_depth(122).device_id, "d");
  EXPECT_NE(with_payload_depth(123).device_id, "d");

  // A registry that could not be read back is not written: the file in place keeps every entry.
  TransferRegistry registry = must(load_transfer_registry(home.path()));
  // The load at depth 123 moved its file aside, so this is a fresh registry, saved to have a file
  // that the refused save must leave alone.
  must(save_transfer_registry(home.path(), registry));
  const std::string saved = home.read("chat-transfer/registry.json");
  json::Value deep = json::Array{};
  for (int level = 1; level < 122; ++level) deep = json::Array{std::move(deep)};
  // The 122 arrays inside the "native" object make 123 levels of payload, 128 with the five around
  // them.
  registry.threads["deep"] = {.conversation_id = "c",
                              .snapshot_id = "s",
                              .base_events = {{.event_id = "e",
                                               .conversation_id = "c",
                                               .payload = json::Object{{"native", deep}},
                                               .origin = {.device_id = "d"}}},
                              .events_schema = kEventsSchema};
  EXPECT_EQ(failure_of(save_transfer_registry(home.path(), registry)),
            "暂时无法保存聊天迁移数据。");
  EXPECT_EQ(home.read("chat-transfer/registry.json"), saved);
}

}  // namespace
}  // namespace pelmora::transfer
