/*
 * Checks the comparison on two levels. Small hand-made graphs go straight into compare_histories,
 * one per verdict or edge case. The ActiveThreads fixture then sets up a state database, rollout
 * files and registry entries for compare_active_thread, with a reader that makes up the histories,
 * so the rollout files matter just for their size and write time. The event ids of a registry
 * entry must come from the same inputs as the ones computed during the comparison, or nothing
 * would line up.
 */
#include "features/transfer/comparison.h"

#include <filesystem>

#include <gmock/gmock.h>

#include "core/store/sqlite.h"
#include "features/chatpack/hashes.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::transfer {
namespace {

using chatpack::PortableConversation;
using chatpack::PortableEvent;
using V = ThreadMatchVerdict;

// The hash follows from the payload, so two events with one id and different payloads conflict, as
// in the case of the changed "a".
PortableEvent event(std::string id, std::vector<std::string> parents, json::Value payload = "x") {
  PortableEvent made{.event_id = std::move(id),
                     .conversation_id = "conv",
                     .parent_event_ids = std::move(parents),
                     .kind = "user.message",
                     .payload = std::move(payload)};
  made.content_hash = chatpack::event_content_hash(made.payload);
  return made;
}

PortableConversation received(std::vector<PortableEvent> events, std::vector<std::string> heads,
                              std::string id = "conv") {
  return {.conversation_id = std::move(id), .heads = std::move(heads), .events = std::move(events)};
}

TEST(TransferComparison, ComparesHistoriesByTheirGraphs) {
  // The local side of the cases below: a, then b, with b as its head. With c following b on the
  // received side, b is among the ancestors of c but c is not among those of b, hence
  // IncomingAhead.
  const std::vector<PortableEvent> local = {event("a", {}), event("b", {"a"})};
  struct Case {
    std::string_view name;
    PortableConversation conversation;
    V verdict;
  };
  const Case cases[] = {
      {"same", received(local, {"b"}), V::SameHeads},
      {"incoming ahead", received({event("a", {}), event("b", {"a"}), event("c", {"b"})}, {"c"}),
       V::IncomingAhead},
      {"local ahead", received({event("a", {})}, {"a"}), V::LocalAhead},
      {"diverged", received({event("a", {}), event("d", {"a"})}, {"d"}), V::Diverged},
      {"nothing common", received({event("z", {})}, {"z"}), V::Unrelated},
      {"other conversation", received(local, {"b"}, "other"), V::Unrelated},
      {"conflicting event", received({event("a", {}, "changed"), event("b", {"a"})}, {"b"}),
       V::Unrelated},
      // The same history, its heads named twice or with an event that another head follows.
      {"head named twice", received(local, {"b", "b"}), V::SameHeads},
      {"head behind another", received(local, {"a", "b"}), V::SameHeads},
      {"ahead, a head named twice",
       received({event("a", {}), event("b", {"a"}), event("c", {"b"})}, {"c", "c"}),
       V::IncomingAhead},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compare_histories("conv", {"b"}, local, c.conversation), c.verdict) << c.name;
  // Without local heads there is nothing that the received side could lack, so it is ahead and not
  // unrelated.
  EXPECT_EQ(compare_histories("conv", {}, {}, received({event("a", {})}, {"a"})), V::IncomingAhead);
}

// A Codex home with the active threads t1 and t2 and the archived t3.
class ActiveThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = must(sqlite::Database::open(home_ / "state_5.sqlite", sqlite::Open::Create));
    must(database.execute_script(
        "CREATE TABLE threads (id TEXT, rollout_path TEXT, name TEXT, title TEXT, preview TEXT, "
        "cli_version TEXT, history_mode TEXT, cwd TEXT, archived INTEGER);"));
    for (const auto& [id, archived] :
         {std::pair("t1", 0), std::pair("t2", 0), std::pair("t3", 1)}) {
      // Three bytes of content, which the test of a changing rollout later replaces with six.
      const Path rollout = home_.write(std::string(id) + ".jsonl", "{}\n");
      must(database.execute("INSERT INTO threads VALUES (?1, ?2, 'n', '', '', '', '', '', ?3)",
                            std::string(id), to_utf8(rollout), std::int64_t{archived}));
    }
  }

  /// Each thread's history: two assistant turns, the second one differing per thread.
  codex::RolloutHistory history(const ThreadRow& row) const {
    codex::RolloutHistory history;
    history.items.push_back({"codex.assistant-message", json::Object{{"text", "hello"}}, 0});
    history.items.push_back(
        {"codex.assistant-message", json::Object{{"text", "from " + row.id}}, 0});
    return history;
  }

  // Makes the entry as if the first base_events events of the thread had been exchanged. The count
  // must not exceed the two turns of history(), since resize would otherwise append empty events.
  RegistryThread entry_for(std::string_view thread_id, std::size_t base_events) const {
    const std::string conversation = "conv";
    ThreadRow row{.id = std::string(thread_id)};
    // Uses the conversation, branch, device and thread ids that compare_active_thread will use, so
    // that both arrive at the same events.
    auto events =
        build_thread_snapshot(history(row), {conversation, branch_id(conversation, thread_id),
                                             "desktop_1", std::string(thread_id)})
            .events;
    events.resize(base_events);
    return {.conversation_id = conversation,
            .snapshot_id = "s",
            .base_events = events,
            .events_schema = kEventsSchema};
  }

  TempDir home_;
};

TEST_F(ActiveThreads, PicksTheClosestActiveThread) {
  const HistoryReader reader = [&](const ThreadRow& row) { return history(row); };
  TransferRegistry registry{.device_id = "desktop_1"};
  // With no thread in the registry there is nothing to compare, so thread_id stays empty.
  EXPECT_FALSE(must(compare_active_thread(home_.path(), registry, {}, reader)).thread_id);

  // What t2 holds now, one event further than what was exchanged; t1 shares only the first turn.
  registry.threads = {{"t1", entry_for("t1", 1)},
                      {"t2", entry_for("t2", 1)},
                      {"t3", entry_for("t3", 2)},
                      {"gone", entry_for("gone", 1)}};
  auto t2_now = entry_for("t2", 2).base_events;
  // Ties the second turn to the exchanged first event, which is where the rebased local history
  // attaches it too.
  t2_now[1].parent_event_ids = {registry.threads["t2"].base_events[0].event_id};
  PortableConversation incoming{
      .conversation_id = "conv", .heads = {t2_now[1].event_id}, .events = t2_now};
  incoming.events.push_back(event("phone", {t2_now[1].event_id}));
  incoming.events.back().conversation_id = "conv";
  // The added event follows the last local one and becomes the single head, so the phone is one
  // step ahead of t2.
  incoming.heads = {"phone"};
  const auto match = must(compare_active_thread(home_.path(), registry, incoming, reader));
  EXPECT_EQ(match.thread_id, "t2");
  EXPECT_EQ(match.verdict, V::IncomingAhead);
}

// A thread that Codex writes to while it is read, or whose rollout is gone, ends the whole
// comparison: the import is asked for again rather than judged on half a thread.
TEST_F(ActiveThreads, FailsWhenARolloutChangesOrIsGone) {
  // Both threads are active and are visited in the order of their ids, so t1 is compared without
  // trouble before t2 fails.
  const TransferRegistry registry{
      .device_id = "desktop_1",
      .threads = {{"t1", entry_for("t1", 1)}, {"t2", entry_for("t2", 1)}}};
  const HistoryReader appending = [&](const ThreadRow& row) {
    // Runs between the two looks at the rollout. The file grows from three bytes to six, so the
    // change shows in the size even if the write time is too coarse to differ.
    if (row.id == "t2") home_.write("t2.jsonl", "{}\n{}\n");
    return history(row);
  };
  EXPECT_EQ(failure_of(compare_active_thread(home_.path(), registry, {}, appending)),
            "电脑上的聊天记录刚刚发生变化，请重新导入。");

  // Now the first look at t1 fails already, which gives the message about reading and not the one
  // about a change.
  std::filesystem::remove(home_ / "t1.jsonl");
  const HistoryReader reader = [&](const ThreadRow& row) { return history(row); };
  EXPECT_EQ(failure_of(compare_active_thread(home_.path(), registry, {}, reader)),
            "暂时无法读取电脑上的聊天记录，请稍后重试。");
}

// A thread edited after the exchange is reported, but as unrelated, whatever the graphs say.
TEST_F(ActiveThreads, AThreadThatNoLongerBeginsWithItsBaseIsUnrelated) {
  RegistryThread entry = entry_for("t1", 2);
  // Copies the events before the entry is edited below, so by its graph alone this conversation
  // would have the same heads as the thread.
  const PortableConversation back{.conversation_id = "conv",
                                  .heads = {entry.base_events[1].event_id},
                                  .events = entry.base_events};
  // The base now differs from what the reader returns for the second turn, so the thread no longer
  // continues it.
  entry.base_events[1].payload = json::Object{{"text", "edited since"}};
  const HistoryReader reader = [&](const ThreadRow& row) { return history(row); };
  const TransferRegistry registry{.device_id = "desktop_1", .threads = {{"t1", entry}}};
  const auto match = must(compare_active_thread(home_.path(), registry, back, reader));
  // Still named, because the first active thread is kept whatever its verdict.
  EXPECT_EQ(match.thread_id, "t1");
  EXPECT_EQ(match.verdict, V::Unrelated);
}

// A conversation with two branches, imported here and sent back unchanged, is the same one.
TEST_F(ActiveThreads, ABranchedExchangeComesBackWithAllItsHeads) {
  RegistryThread entry = entry_for("t1", 2);
  // Copying an element of the vector into itself is allowed even if push_back reallocates. The
  // reference below is taken afterwards, and the vector must not grow again while it is in use.
  entry.base_events.push_back(entry.base_events[1]);
  PortableEvent& branch = entry.base_events.back();
  branch.payload = json::Object{{"text", "other branch"}};
  branch.content_hash = chatpack::event_content_hash(branch.payload);
  branch.event_id = "evt_branch";
  // Follows the first event, as the second one does, so the base has two heads.
  branch.parent_event_ids = {entry.base_events[0].event_id};
  // The history is a flat list with the other branch as its third item. That it is a branch can
  // only come from the parents in the registry's base.
  const HistoryReader reader = [&](const ThreadRow& row) {
    codex::RolloutHistory read = history(row);
    read.items.push_back({"codex.assistant-message", branch.payload, 0});
    return read;
  };
  const TransferRegistry registry{.device_id = "desktop_1", .threads = {{"t1", entry}}};
  const PortableConversation back{.conversation_id = "conv",
                                  .heads = {entry.base_events[1].event_id, "evt_branch"},
                                  .events = entry.base_events};
  // Had the thread been read as one chain, evt_branch would be its only head or its parents would
  // conflict, and the verdict would not be SameHeads.
  EXPECT_EQ(must(compare_active_thread(home_.path(), registry, back, reader)).verdict,
            V::SameHeads);
}

}  // namespace
}  // namespace pelmora::transfer
