/*
 * Builds histories by hand, turns them into snapshots and checks the chain, the ids and the events
 * recovered from imported messages. The rebase tests make a registry entry from a snapshot taken
 * under a phone's ids, then compare a local history under the desktop's ids with it, so that equal
 * content carries different ids and origins. The last test runs the thread queries against a small
 * SQLite database in a temporary folder.
 */
#include "features/transfer/snapshot.h"

#include <gmock/gmock.h>

#include "core/crypto/digest.h"
#include "core/json/json.h"
#include "core/store/sqlite.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::transfer {
namespace {

using chatpack::PortableEvent;
using testing::ElementsAre;

// The local side of the tests. Bases that came from elsewhere use the thread "phone-thread", and
// that difference from "t1" is what the rebase looks at when no import count is recorded.
const SnapshotIds kIds{.conversation_id = "conv_1",
                       .branch_id = "branch_1",
                       .device_id = "desktop_1",
                       .thread_id = "t1"};

codex::CodexHistoryItem item(std::string kind, json::Value payload, std::int64_t at = 0) {
  return {std::move(kind), std::move(payload), at};
}

codex::CodexHistoryItem assistant(std::string text) {
  return item("codex.assistant-message", json::Object{{"text", std::move(text)}});
}

TEST(TransferSnapshot, StableIdsAndTimes) {
  // The expected input has a length of 4 because it contains zero bytes, one after each part, the
  // last included.
  EXPECT_EQ(chat_transfer_stable_id({"a", "b"}),
            crypto::sha256_hex(std::string("a\0b\0", 4)).substr(0, 32));
  EXPECT_EQ(transfer_time_text(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(transfer_time_text(1500), "1970-01-01T00:00:01.500+00:00");
  // A time beyond year 9999 falls back to the epoch instead of failing.
  EXPECT_EQ(transfer_time_text(std::numeric_limits<std::int64_t>::max()),
            "1970-01-01T00:00:00+00:00");
}

TEST(TransferSnapshot, ChainsTheItemsAndReadsBackImportedEvents) {
  codex::RolloutHistory history;
  // Items 1, 3 and 5 carry events that must be recovered. Items 2, 4 and 6 look alike but stay
  // messages: one has a kind of another family, one a second member, and one a "codex." kind in a
  // user's message.
  history.items = {
      item("user.message", json::Object{{"text", "hi"}}, 1500),
      assistant(
          R"({"$pelmoraChatTransferEventV1":{"kind":"codex.tool-completed","payload":{"tool":"ls"}}})"),
      assistant(R"({"$pelmoraChatTransferEventV1":{"kind":"other.kind","payload":1}})"),
      assistant(R"({"$pelmoraChatTransferEventV1":{"kind":"user.message"}})"),
      item("codex.assistant-message",
           json::Object{{"text", R"({"$pelmoraChatTransferEventV1":{"kind":"user.message"}})"},
                        {"more", 1}}),
      // A user's event that an import gave the user, since it came before their first message.
      item("user.message",
           json::Object{{"text", R"({"$pelmoraChatTransferEventV1":{"kind":"user.message",)"
                                 R"("payload":{"mediaBlob":[],"text":"look"}}})"}}),
      item("user.message",
           json::Object{{"text", R"({"$pelmoraChatTransferEventV1":{"kind":"codex.tool",)"
                                 R"("payload":1}})"}}),
  };
  // The blob has no name, so its descriptor must have no file name rather than an empty one.
  history.blobs = {{.digest = std::string(64, 'a'), .bytes = "png", .mime = "image/png"}};
  const auto snapshot = build_thread_snapshot(history, kIds);
  ASSERT_EQ(snapshot.events.size(), 7u);
  const PortableEvent& first = snapshot.events[0];
  EXPECT_TRUE(first.parent_event_ids.empty());
  // The first event is hashed with an empty parent and the sequence "1", as numbering starts at 1.
  EXPECT_EQ(first.event_id, "evt_" + chat_transfer_stable_id(
                                         {"conv_1", "user.message", "", "1", first.content_hash}));
  EXPECT_EQ(first.created_at, "1970-01-01T00:00:01.500+00:00");
  EXPECT_EQ(first.origin, (chatpack::Origin{.device_id = "desktop_1", .native_thread_id = "t1"}));
  EXPECT_EQ(snapshot.events[1].parent_event_ids, std::vector<std::string>{first.event_id});
  EXPECT_EQ(snapshot.events[1].kind, "codex.tool-completed");
  EXPECT_EQ(snapshot.events[1].payload, json::Value(json::Object{{"tool", "ls"}}));
  EXPECT_EQ(snapshot.events[2].kind, "codex.assistant-message");
  EXPECT_EQ(snapshot.events[3].kind, "user.message");
  // The carried event had a kind but no payload, which reads back as null.
  EXPECT_TRUE(snapshot.events[3].payload.is_null());
  EXPECT_EQ(snapshot.events[4].kind, "codex.assistant-message");
  EXPECT_EQ(snapshot.events[5].kind, "user.message");
  EXPECT_EQ(snapshot.events[5].payload,
            json::Value(json::Object{{"mediaBlob", json::Array{}}, {"text", "look"}}));
  // Only a user's event is read back from the user's message.
  EXPECT_EQ(snapshot.events[6].kind, "user.message");
  EXPECT_EQ(snapshot.events[6].payload, history.items[6].payload);
  EXPECT_EQ(snapshot.blobs[0].sha256, "sha256:" + std::string(64, 'a'));
  EXPECT_FALSE(snapshot.blobs[0].file_name);
  // Built again from the same history, nothing changes.
  EXPECT_EQ(build_thread_snapshot(history, kIds).events, snapshot.events);
}

TEST(TransferSnapshot, RebasesOntoTheExchangedHistory) {
  codex::RolloutHistory exchanged;
  for (int i = 0; i < 3; ++i) exchanged.items.push_back(assistant("turn " + std::to_string(i)));
  // No import count is set, so the place of the marker, position 3, follows from the size of the
  // base and the differing native threads.
  const RegistryThread entry{
      .conversation_id = "conv_1",
      .snapshot_id = "s",
      .base_events = build_thread_snapshot(exchanged, {.conversation_id = "conv_1",
                                                       .branch_id = "b0",
                                                       .device_id = "phone",
                                                       .thread_id = "phone-thread"})
                         .events,
      .events_schema = kEventsSchema};

  codex::RolloutHistory local = exchanged;
  local.items.push_back(assistant("<EXTERNAL SESSION IMPORTED>"));
  local.items.push_back(assistant("new turn"));
  const auto rebased =
      rebase_thread_events(build_thread_snapshot(local, kIds).events, &entry, "branch_1");
  EXPECT_TRUE(rebased.continues_base);
  // Five local events less the marker leave the three of the base and one new turn.
  ASSERT_EQ(rebased.events.size(), 4u);
  // Whole events are compared, so this also proves that the phone's ids, branch and origin are
  // kept.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rebased.events[i], entry.base_events[i]);
  EXPECT_EQ(rebased.events[3].parent_event_ids,
            std::vector<std::string>{entry.base_events[2].event_id});
  EXPECT_EQ(rebased.events[3].branch_id, "branch_1");
  // The new turn was numbered as the fifth item before the marker was dropped, and the rebase does
  // not renumber it.
  EXPECT_EQ(rebased.events[3].sequence, 5u);

  codex::RolloutHistory edited = exchanged;
  edited.items[1] = assistant("changed");
  const auto own = build_thread_snapshot(edited, kIds).events;
  const auto apart = rebase_thread_events(own, &entry, "branch_1");
  EXPECT_FALSE(apart.continues_base);
  // With the second turn changed nothing matches the base, and there is no marker to drop, so the
  // events come back untouched.
  EXPECT_EQ(apart.events, own);
  EXPECT_TRUE(rebase_thread_events(own, nullptr, "branch_1").continues_base);

  // Without the marker the thread's own chain stays whole, also when it no longer continues.
  edited.items.insert(edited.items.begin() + 3, assistant("<EXTERNAL SESSION IMPORTED>"));
  // The list is now turn 0, the changed turn, turn 2, the marker at position 3 and the new turn.
  edited.items.push_back(assistant("new turn"));
  const auto unmarked =
      rebase_thread_events(build_thread_snapshot(edited, kIds).events, &entry, "branch_1");
  EXPECT_FALSE(unmarked.continues_base);
  ASSERT_EQ(unmarked.events.size(), 4u);
  // The new turn pointed at the marker and must now point at turn 2. Without that link turn 2
  // would have no follower and show up below as a second head.
  EXPECT_EQ(unmarked.events[3].parent_event_ids,
            std::vector<std::string>{unmarked.events[2].event_id});
  EXPECT_THAT(thread_heads(unmarked.events), ElementsAre(unmarked.events[3].event_id));
}

TEST(TransferSnapshot, AThreadThatAnImportMadeContinuesItsBaseAsCodexGaveItBack) {
  const auto event = [](std::string kind, json::Value payload) {
    return item(std::move(kind), std::move(payload));
  };
  codex::RolloutHistory phone;
  // Each item takes another way through an import: text to be trimmed, blank text, a tool event
  // with text, one without text that needs the carried form, and trailing space.
  phone.items = {event("user.message", json::Object{{"text", "  hi\n"}}),
                 event("user.message", json::Object{{"text", " \n"}}),
                 event("codex.tool-completed", json::Object{{"text", "ran ls"}}),
                 event("codex.tool-completed", json::Object{{"title", "ls"}, {"ok", true}}),
                 event("codex.assistant-message", json::Object{{"text", "done "}})};
  // The count of 5 marks the thread as made by an import, which allows the comparison with the
  // base as Codex reads it back. The plain comparison fails at once, since "  hi\n" is not "hi".
  const RegistryThread entry{
      .conversation_id = "conv_1",
      .snapshot_id = "s",
      .base_events = build_thread_snapshot(phone, {.conversation_id = "conv_1",
                                                   .branch_id = "b0",
                                                   .device_id = "phone",
                                                   .thread_id = "phone-thread"})
                         .events,
      .imported_event_count = 5,
      .events_schema = kEventsSchema};

  // What the import wrote, as the history reader gives it back: texts trimmed, the blank message
  // never written, the tool's text as an assistant message, then Codex's marker.
  codex::RolloutHistory local;
  // Four messages stand for the five base events, so the marker is at index 4 and not 5.
  local.items = {
      event("user.message", json::Object{{"text", "hi"}}),
      assistant("ran ls"),
      assistant(R"({"$pelmoraChatTransferEventV1":{"kind":"codex.tool-completed","payload":)"
                R"({"ok":true,"title":"ls"}}})"),
      assistant("done"),
      assistant("<EXTERNAL SESSION IMPORTED>"),
      assistant("new turn")};
  const auto rebased =
      rebase_thread_events(build_thread_snapshot(local, kIds).events, &entry, "branch_1");
  EXPECT_TRUE(rebased.continues_base);
  // All five base events return, the blank one that the thread never held included, followed by
  // the new turn.
  ASSERT_EQ(rebased.events.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rebased.events[i], entry.base_events[i]);
  EXPECT_EQ(rebased.events[5].payload, json::Value(json::Object{{"text", "new turn"}}));
  EXPECT_EQ(rebased.events[5].parent_event_ids,
            std::vector<std::string>{entry.base_events[4].event_id});

  // Exported since, the base holds the new turn too; the marker still follows the imported part.
  RegistryThread sent = entry;
  // The base now has 6 events while the import count stays 5. The marker is still found after the
  // 4 messages written for the first five, and "new turn" behind it matches the sixth.
  sent.base_events = rebased.events;
  local.items.push_back(assistant("another turn"));
  const auto again =
      rebase_thread_events(build_thread_snapshot(local, kIds).events, &sent, "branch_1");
  EXPECT_TRUE(again.continues_base);
  // Six base events and "another turn", the one event that the base does not cover.
  ASSERT_EQ(again.events.size(), 7u);
  EXPECT_EQ(again.events[5], sent.base_events[5]);
  EXPECT_EQ(again.events[6].payload, json::Value(json::Object{{"text", "another turn"}}));
  // Takes the extra turn off again, so that the cases below differ from the first one in a single
  // point.
  local.items.pop_back();

  // A message that reads back otherwise than it was written is a change.
  local.items[0] = event("user.message", json::Object{{"text", "hello"}});
  EXPECT_FALSE(rebase_thread_events(build_thread_snapshot(local, kIds).events, &entry, "branch_1")
                   .continues_base);
  // A thread that was exported from here holds its base itself.
  RegistryThread exported = entry;
  exported.imported_event_count.reset();
  // With the first text back to "hi", the missing count is the one thing left that differs from
  // the matching case. The read-back comparison is then not tried, and the untrimmed base does not
  // match.
  local.items[0] = event("user.message", json::Object{{"text", "hi"}});
  EXPECT_FALSE(
      rebase_thread_events(build_thread_snapshot(local, kIds).events, &exported, "branch_1")
          .continues_base);
}

TEST(TransferSnapshot, HeadsAreTheEventsThatNothingFollows) {
  codex::RolloutHistory history;
  for (int i = 0; i < 3; ++i) history.items.push_back(assistant("turn " + std::to_string(i)));
  auto events = build_thread_snapshot(history, kIds).events;
  EXPECT_THAT(thread_heads(events), ElementsAre(events[2].event_id));
  // Event 1 loses its follower by this, so it becomes a head beside event 2, and the heads come in
  // list order.
  events[2].parent_event_ids = {events[0].event_id};  // Two branches from the first turn.
  EXPECT_THAT(thread_heads(events), ElementsAre(events[1].event_id, events[2].event_id));
  EXPECT_THAT(thread_heads({}), testing::IsEmpty());
}

TEST(TransferSnapshot, QueriesThreadsWithOrWithoutAWorkFolder) {
  const TempDir home;
  {
    // The inner block closes this writable connection before the queries open the file read-only.
    auto database = must(sqlite::Database::open(home / "state_5.sqlite", sqlite::Open::Create));
    // The table has no cwd column, so the first query fails and the one without it answers. The
    // empty name and the NULL title both give way to the preview.
    must(database.execute_script(
        "CREATE TABLE threads (id TEXT, rollout_path TEXT, name TEXT, title TEXT, preview TEXT, "
        "cli_version TEXT, history_mode TEXT);"
        "INSERT INTO threads VALUES ('t1', '/r.jsonl', '', NULL, 'preview', NULL, NULL);"));
  }
  const auto row = must(query_thread(home.path(), "t1"));
  EXPECT_EQ(row.title, "preview");
  EXPECT_EQ(row.history_mode, "legacy");
  EXPECT_EQ(row.cwd, "");
  // With the database present but no such row, both queries fail and the error is about the
  // thread.
  EXPECT_EQ(failure_of(query_thread(home.path(), "missing")), "未找到这条本机聊天记录。");
  const TempDir empty;
  // A folder without a database fails earlier, at opening, and with a different message.
  EXPECT_EQ(failure_of(query_thread(empty.path(), "t1")), "暂时无法读取本机聊天记录,请稍后重试。");
}

}  // namespace
}  // namespace pelmora::transfer
