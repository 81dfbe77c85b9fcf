/*
 * Runs the listing against a real SQLite database and a sidebar file in a temporary Codex home.
 * Each test adds rows with `add`, writes the JSON with `sidebar`, then compares what `list` or
 * `ids` returns. The tests cover the failures, the filter and order, the grouping, and the limit.
 */
#include "features/transfer/thread_list.h"

#include <fmt/core.h>
#include <gmock/gmock.h>

#include "core/json/json.h"
#include "core/store/sqlite.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::transfer {
namespace {

using testing::ElementsAre;

// Repeated here because the original constant is local to its source file; a change of the text
// must be made in both.
constexpr std::string_view kCannotReadSidebar =
    "暂时无法读取本机聊天列表,请重新打开当前工具后再试。";

// One row of the threads table. By default it passes the query's own filter, so a test sets just
// the fields that matter to it, but it is listed only if the sidebar names it.
struct Thread {
  std::string id;
  std::string cwd = "/home/user/other";
  std::int64_t updated_at_ms = 1000;
  std::optional<std::int64_t> recency_at_ms;
  std::string preview = "hello";
  int archived = 0;
  std::string source = "cli";
  std::string name;
};

class ThreadListTest : public ::testing::Test {
 protected:
  ThreadListTest() {
    database_.emplace(must(sqlite::Database::open(dir_ / "state_5.sqlite", sqlite::Open::Create)));
    must(database_->execute_script(
        "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT, name TEXT, title TEXT, "
        "preview TEXT, updated_at INTEGER, updated_at_ms INTEGER, cli_version TEXT, "
        "history_mode TEXT, source TEXT, cwd TEXT, recency_at_ms INTEGER, archived INTEGER)"));
  }

  void add(const Thread& thread) {
    const Path rollout = dir_.write("rollout-" + thread.id + ".jsonl", "12345");
    // The title is empty and history_mode is NULL in each row, which exercises the query's
    // fallbacks. The same time is stored in seconds and in milliseconds.
    must(database_->execute(
        "INSERT INTO threads VALUES (?1, ?2, ?3, '', ?4, ?5, ?6, '0.154.0', NULL, ?7, ?8, ?9, ?10)",
        thread.id, to_utf8(rollout), thread.name, thread.preview, thread.updated_at_ms / 1000,
        thread.updated_at_ms, thread.source, thread.cwd, thread.recency_at_ms, thread.archived));
  }

  void sidebar(std::string_view text) { dir_.write(".codex-global-state.json", text); }

  std::vector<TransferThreadSummary> list() {
    // The home is "/home/u", a textual prefix of "/home/user" but not a parent of it, so paths
    // under "/home/user" must not be abbreviated.
    return must(list_transfer_threads(dir_.path(), std::string("/home/u")));
  }

  std::vector<std::string> ids() {
    std::vector<std::string> found;
    for (const auto& thread : list()) found.push_back(thread.id);
    return found;
  }

  // Declared before the database so that it is destroyed after it: the database closes before its
  // folder goes.
  TempDir dir_;
  std::optional<sqlite::Database> database_;
};

// The sidebar file is in turn missing, malformed and without the assignments, and each gives the
// same message. With both objects present but empty the call succeeds, and "a" is hidden because
// nothing lists it.
TEST_F(ThreadListTest, NeedsTheDesktopAppsSidebar) {
  add({.id = "a"});
  EXPECT_EQ(failure_of(list_transfer_threads(dir_.path(), {})), kCannotReadSidebar);
  sidebar("{not json");
  EXPECT_EQ(failure_of(list_transfer_threads(dir_.path(), {})), kCannotReadSidebar);
  sidebar(R"({"local-projects":{}})");
  EXPECT_EQ(failure_of(list_transfer_threads(dir_.path(), {})), kCannotReadSidebar);
  sidebar(R"({"local-projects":{},"thread-project-assignments":{}})");
  EXPECT_THAT(list(), testing::IsEmpty());
}

// By recency the visible threads are loose at 9000, assigned at 5000, the two ties at 3000 and
// plain-word-source at 100. The 0 of tie-a falls back to its update time, which makes the tie, and
// the descending id puts tie-b first. "hidden" would lead with 9999, but the sidebar does not name
// it.
TEST_F(ThreadListTest, OffersTheSidebarsVisibleThreadsNewestFirst) {
  add({.id = "assigned", .updated_at_ms = 5000});
  add({.id = "loose", .updated_at_ms = 4000, .recency_at_ms = 9000});
  add({.id = "hidden", .updated_at_ms = 9999});
  add({.id = "archived", .archived = 1});
  add({.id = "no-preview", .preview = ""});
  add({.id = "agent", .source = R"({"subagent":{"parent":"x"}})"});
  add({.id = "tie-a", .updated_at_ms = 3000, .recency_at_ms = 0});
  add({.id = "tie-b", .updated_at_ms = 3000});
  add({.id = "plain-word-source", .updated_at_ms = 100, .source = "vscode"});
  sidebar(R"({"local-projects":{"p":{"name":"App","rootPaths":["/home/user/app"]}},
    "thread-project-assignments":{"assigned":{"projectKind":"local","projectId":"p"},
                                  "archived":{"projectKind":"local","projectId":"p"},
                                  "no-preview":{"projectKind":"local","projectId":"p"},
                                  "agent":{"projectKind":"local","projectId":"p"}},
    "projectless-thread-ids":["loose","tie-a","tie-b","plain-word-source"]})");
  EXPECT_THAT(ids(), ElementsAre("loose", "assigned", "tie-b", "tie-a", "plain-word-source"));
  const auto threads = list();
  EXPECT_EQ(threads[0].recency_at, 9000);
  EXPECT_EQ(threads[0].updated_at, 4000);
  // Name and title are both empty, so the preview serves as the title.
  EXPECT_EQ(threads[0].title, "hello");
  EXPECT_EQ(threads[0].history_mode, "legacy");
  EXPECT_EQ(threads[0].bytes, 5u);
  // The group folder is the project's root, not the thread's own cwd "/home/user/other", which
  // lies outside it.
  EXPECT_EQ(
      json::to_text(threads[1]),
      R"({"id":"assigned","title":"hello","preview":"hello","updatedAt":5000,"recencyAt":5000,)"
      R"("bytes":5,"codexVersion":"0.154.0","historyMode":"legacy","groupCwd":"/home/user/app",)"
      R"("groupDisplayCwd":"/home/user/app","groupKind":"project","projectName":"App",)"
      R"("projectOrder":0})");
}

// Projects "blank" and "slashes" are dropped, for want of a name and of a usable root. That leaves
// a, b and c, and as the order lists only b, the positions are a 0, c 1 and b 2. "dropped" was
// assigned to "slashes", so it is listed only through the projectless ids, under its own folder.
// "remote" has neither a local assignment nor a projectless entry and is left out.
TEST_F(ThreadListTest, GroupsByProjectRootTemporaryFolderOrFolder) {
  add({.id = "deep", .cwd = R"(C:\work\app\src)"});
  add({.id = "outside", .cwd = "/elsewhere"});
  add({.id = "in-c", .cwd = "/c"});
  add({.id = "dropped", .cwd = "/home/u/code"});
  add({.id = "scratch", .cwd = "/home/u/Documents/Codex/2026-03-09/chat"});
  add({.id = "blank", .cwd = "  "});
  add({.id = "remote", .cwd = "/r"});
  sidebar(R"({"local-projects":{
      "a":{"name":"A","rootPaths":["C:\\work\\","C:\\work\\app",7]},
      "b":{"name":" B ","rootPaths":["/b"]},
      "c":{"name":"C","rootPaths":["/c//"]},
      "blank":{"name":" ","rootPaths":["/x"]},
      "slashes":{"name":"S","rootPaths":["///",""]}},
    "thread-project-assignments":{
      "deep":{"projectKind":"local","projectId":"a"},
      "outside":{"projectKind":"local","projectId":"b"},
      "in-c":{"projectKind":"local","projectId":"c"},
      "dropped":{"projectKind":"local","projectId":"slashes"},
      "remote":{"projectKind":"remote","projectId":"a"}},
    "projectless-thread-ids":["dropped","scratch","blank",3],
    "project-order":["b","missing"]})");
  std::map<std::string, TransferThreadSummary> by_id;
  for (auto& thread : list()) by_id.emplace(thread.id, std::move(thread));
  EXPECT_FALSE(by_id.contains("remote"));
  // Both "C:\work" and "C:\work\app" hold this cwd; the deeper root wins, though it is listed
  // second.
  EXPECT_EQ(by_id.at("deep").group_cwd, R"(C:\work\app)");
  EXPECT_EQ(by_id.at("deep").project_order, 0u);
  EXPECT_EQ(by_id.at("in-c").group_cwd, "/c");
  EXPECT_EQ(by_id.at("in-c").project_order, 1u);
  EXPECT_EQ(by_id.at("outside").group_cwd, "/b");  // No root holds it: the first.
  EXPECT_EQ(by_id.at("outside").project_name, "B");
  EXPECT_EQ(by_id.at("outside").project_order, 2u);
  const TransferThreadSummary& dropped = by_id.at("dropped");
  EXPECT_EQ(dropped.group_kind, codex::ArchiveGroupKind::Folder);
  EXPECT_EQ(dropped.group_cwd, "/home/u/code");
  EXPECT_EQ(dropped.group_display_cwd, "~/code");
  EXPECT_EQ(dropped.project_name, std::nullopt);
  EXPECT_EQ(by_id.at("scratch").group_kind, codex::ArchiveGroupKind::Temporary);
  EXPECT_EQ(by_id.at("scratch").group_cwd, "__codex_temporary__");
  EXPECT_EQ(by_id.at("scratch").group_display_cwd, std::nullopt);
  EXPECT_EQ(by_id.at("blank").group_kind, codex::ArchiveGroupKind::Unknown);
  EXPECT_EQ(by_id.at("blank").group_cwd, std::nullopt);
}

// The update times run from 1000 for t000 to 1249 for t249. Newest first, 200 threads reach from
// t249 down to t050. The newest loses its rollout file and must still be listed, with 0 bytes.
TEST_F(ThreadListTest, StopsAtTwoHundredAndCountsAMissingRolloutAsEmpty) {
  std::string projectless;
  for (int i = 0; i < 250; ++i) {
    const std::string id = fmt::format("t{:03}", i);
    add({.id = id, .updated_at_ms = 1000 + i});
    projectless += (i ? ",\"" : "\"") + id + "\"";
  }
  sidebar(R"({"local-projects":{},"thread-project-assignments":{},"projectless-thread-ids":[)" +
          projectless + "]}");
  std::filesystem::remove(dir_ / "rollout-t249.jsonl");
  const auto threads = list();
  ASSERT_EQ(threads.size(), 200u);
  EXPECT_EQ(threads.front().id, "t249");
  EXPECT_EQ(threads.front().bytes, 0u);
  EXPECT_EQ(threads.back().id, "t050");
}

}  // namespace
}  // namespace pelmora::transfer
