/*
 * Runs the archive scan and deletion against a throwaway Codex home and checks the returned
 * values, the files left on disk and the recorded progress events. Most tests first put a program
 * named "codex" into an otherwise empty search folder, either the pinned real one or a small sh
 * script that fakes one behaviour, and then call scan or remove on the shared cleanup object.
 * Where an odd path matters, the test builds a second cleanup object over its own configuration.
 * The last two tests need no home and call the version check and the row collectors directly.
 */
#include "features/codex/sessions/archive_cleanup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>
#include <map>

#include <gmock/gmock.h>

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/json/json.h"
#include "core/store/files.h"
#include "features/codex/sessions/testing/codex_home_fixture.h"
#include "support/expect.h"
#include "support/repository.h"
#include "support/temp_dir.h"

namespace pelmora::codex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Both ids contain the letters a, b and f, so an upper-case spelling gives a different file name;
// the letter-case test depends on that.
constexpr std::string_view kOther = "01a2bf35-0000-7000-8000-000000000001";
constexpr std::string_view kThird = "01a2bf35-0000-7000-8000-000000000002";

// Holds one temporary home per test, so a test may delete, rename or overwrite anything under it.
class ArchiveCleanupTest : public ::testing::Test {
 protected:
  ArchiveCleanupTest() {
    // Codex here runs offline.
    fixture_.root();
    // The file must be in place before the real Codex first runs, because that is when its
    // settings are read.
    std::ignore =
        write_file_atomic(fixture_.home() / "config.toml", "[analytics]\nenabled = false\n");
    // The folder starts empty, so a test that installs nothing sees a machine without Codex. It
    // must exist before the helpers below put a link or a script into it.
    std::filesystem::create_directories(bin_);
  }

  /// The pinned Codex as "codex" on the search path.
  void use_real_codex() { std::filesystem::create_symlink(pinned_codex(), bin_ / "codex"); }

  /// A Codex that answers `version` and runs `on_delete` for a deletion, in sh.
  void use_codex_script(std::string_view version, std::string_view on_delete) {
    // Codex is called as "codex delete --force <id>", so in `on_delete` the id is "$3". The
    // version branch exits first, so a scan asking for the version never triggers the deletion
    // code. `version` stands in single quotes in the script and must contain none itself.
    const Path script = bin_ / "codex";
    // A failed assertion here returns from this helper only; the calling test carries on.
    ASSERT_TRUE(write_file_atomic(script, "#!/bin/sh\nif [ \"$1\" = --version ]; then echo '" +
                                              std::string(version) + "'; exit 0; fi\n" +
                                              std::string(on_delete) + "\n"));
    // A freshly written file need not be executable, and without that right the script could not
    // be started as a program.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  // The name has to match the fixture's own archived file exactly, since tests use this path with
  // the fixture's thread id to copy and check that file. Only the id varies; the time is the same
  // for all.
  Path archived(std::string_view id) const {
    return fixture_.home() / "archived_sessions" /
           to_path("rollout-2026-12-29T00-31-19-" + std::string(id) + ".jsonl");
  }

  /// Two more archived sessions, copies of the real one under other ids.
  void archive_copies() {
    // The content stays identical, so the scan can tell the copies apart only by the id in the
    // file name.
    for (const std::string_view id : {kOther, kThird}) {
      std::filesystem::copy_file(archived(fixture_.archived_thread()), archived(id));
    }
  }

  // Turns each event into text such as "progress 1/2", in the order of sending. The freed bytes
  // are left out, so tests need not know file sizes. Both counts must be present in an event, as
  // they are read without a check.
  std::vector<std::string> progress() const {
    std::vector<std::string> lines;
    for (const json::Value& event : events_.payloads(kCleanupEvent)) {
      lines.push_back(std::string(event["stage"].as_string().value_or("")) + " " +
                      std::to_string(*event["done"].as_u64()) + "/" +
                      std::to_string(*event["total"].as_u64()));
    }
    return lines;
  }

  // Members are built in this order: `bin_` needs the root of `fixture_`, and `cleanup_` comes
  // last because it keeps references to the configuration, locator, events and clock. It is
  // therefore also destroyed first.
  CodexHomeFixture fixture_;
  Path bin_ = fixture_.root() / "bin";
  // PATH names only `bin_`, which is why the scripts spell out /bin/rm and the like. HOME is the
  // fixture's root, so the project folder is displayed as "~/project".
  CodexConfig codex_{platform::Environment()
                         .set("PATH", to_utf8(bin_))
                         .set("HOME", to_utf8(fixture_.root()))
                         .set("CODEX_HOME", to_utf8(fixture_.home())),
                     clock_};
  ManualClock clock_;
  CodexLocator locator_{codex_.environment()};
  ipc::RecordedEvents events_;
  ArchiveCleanup cleanup_{codex_, locator_, events_, clock_};
};

TEST_F(ArchiveCleanupTest, ScansAndDeletesThroughTheRealCodex) {
  use_real_codex();
  const ArchiveScanResult scan = must(cleanup_.scan());
  EXPECT_TRUE(scan.env.ready) << scan.env.notice.value_or("");
  // The whole answer of the pinned program is compared, so pinning another Codex means changing
  // this line too.
  EXPECT_EQ(scan.env.codex_version, "codex-cli 0.154.0");
  EXPECT_EQ(scan.total_count, 1u);
  ASSERT_EQ(scan.projects.size(), 1u);
  const ArchiveProjectGroup& group = scan.projects[0];
  EXPECT_EQ(group.kind, ArchiveGroupKind::Folder);
  EXPECT_EQ(group.cwd, to_utf8(fixture_.project()));
  EXPECT_EQ(group.display_cwd, "~/project");
  EXPECT_TRUE(group.exists);
  ASSERT_EQ(group.sessions.size(), 1u);
  EXPECT_EQ(group.sessions[0].title, "打个招呼");
  EXPECT_EQ(group.sessions[0].memory, ArchiveMemoryState::NotExtracted);
  EXPECT_EQ(group.total_bytes, scan.total_bytes);
  // Fixes the spelling and order of the JSON keys, and that a missing project name is sent as null
  // instead of being dropped.
  EXPECT_THAT(
      json::to_text(scan),
      StartsWith(
          R"({"projects":[{"cwd":")" + to_utf8(fixture_.project()) +
          R"(","displayCwd":"~/project","kind":"folder","projectName":null,"exists":true,)"));

  // Each session once, of those that the scan finds.
  const auto result =
      must(cleanup_.remove({fixture_.archived_thread(), "unknown", fixture_.archived_thread()}));
  // Three ids go in and one deletion comes out: "unknown" is not in the scan and the repeated id
  // is dropped. The total in the events is accordingly 1, not 3.
  EXPECT_EQ(json::to_text(result), R"({"deleted":1,"deletedIds":[")" + fixture_.archived_thread() +
                                       R"("],"freedBytes":)" + std::to_string(scan.total_bytes) +
                                       R"(,"cancelled":false,"failed":null})");
  EXPECT_FALSE(std::filesystem::exists(archived(fixture_.archived_thread())));
  // The last session is reported by the "done" event alone; there is no "progress 1/1" before it.
  EXPECT_THAT(progress(), ElementsAre("progress 0/1", "done 1/1"));
  EXPECT_EQ(must(cleanup_.scan()).total_count, 0u);
}

TEST_F(ArchiveCleanupTest, OffersNoThreadThatCodexKeepsAnotherRolloutOf) {
  // The real Codex deletes every rollout of a thread, live or archived, in any letter case.
  use_real_codex();
  // Gives a live thread an archived copy as well. Deleting the copy through Codex would take the
  // live conversation with it.
  const std::string live = fixture_.visible_thread();
  const Path live_rollout = fixture_.rollout_of(live);
  std::filesystem::copy_file(live_rollout, archived(live));
  // Yields "01A2BF35-…", the same thread to Codex but a second file on disk.
  std::string upper(kOther);
  std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
  for (const std::string_view id : {std::string_view(kOther), std::string_view(upper)}) {
    std::filesystem::copy_file(archived(fixture_.archived_thread()), archived(id));
  }
  std::vector<std::string> offered;
  for (const ArchiveProjectGroup& group : must(cleanup_.scan()).projects) {
    for (const ArchivedSession& session : group.sessions) offered.push_back(session.id);
  }
  // Four files lie in the archive: the fixture's own, the copy of the live thread, and the two
  // spellings of one id. Only the first has no other rollout.
  EXPECT_THAT(offered, ElementsAre(fixture_.archived_thread()));

  // Neither id is offered by the scan, so nothing is left to delete. That is a success with a
  // count of zero, not a failure.
  const auto result = must(cleanup_.remove({live, std::string(kOther)}));
  EXPECT_EQ(result.deleted, 0u);
  EXPECT_FALSE(result.failed);
  EXPECT_TRUE(std::filesystem::exists(live_rollout));
  EXPECT_TRUE(std::filesystem::exists(archived(upper)));
}

TEST_F(ArchiveCleanupTest, LeavesASessionBroughtBackFromTheArchiveDuringTheDeletion) {
  // While the first session is deleted, the user brings the second back to the live sessions;
  // this Codex, as the real one, deletes a thread wherever it lies.
  archive_copies();
  // Keeps the file name and changes only the folder, so the script's pattern for live sessions
  // would match it.
  const Path brought_back = fixture_.home() / "sessions" / archived(kThird).filename();
  // The move happens only in the call for the first id. The rm then covers both folders, with -f
  // so that a pattern without a match is no error. A second call for the moved thread would delete
  // it from the live folder, so its survival shows that Codex was not called for it.
  use_codex_script("codex-cli 0.150.1",
                   "[ \"$3\" = " + std::string(kOther) + " ] && /bin/mv '" +
                       to_utf8(archived(kThird)) + "' '" + to_utf8(brought_back) +
                       "'; /bin/rm -f \"$CODEX_HOME\"/archived_sessions/*\"$3\".jsonl "
                       "\"$CODEX_HOME\"/sessions/*\"$3\".jsonl");
  const auto result = must(cleanup_.remove({std::string(kOther), std::string(kThird)}));
  EXPECT_THAT(result.deleted_ids, ElementsAre(kOther));
  EXPECT_FALSE(result.failed);
  EXPECT_TRUE(std::filesystem::exists(brought_back));
  // The skipped session still counts as handled, so the events reach 2/2 although only one id was
  // deleted.
  EXPECT_THAT(progress(), ElementsAre("progress 0/2", "progress 1/2", "done 2/2"));
}

TEST_F(ArchiveCleanupTest, LooksForTheFileItselfWhereItsPathIsNotText) {
  // A Codex that says it deleted the session and did not: only the file itself can tell.
  use_codex_script("codex-cli 0.150.1", "exit 0");
  // The byte 0xff never occurs in valid UTF-8, so the text of this path names a file that does not
  // exist. Looking there after the deletion would wrongly report the session as gone.
  const Path home = fixture_.root() / to_path("Codex \xff");
  std::filesystem::create_directory_symlink(fixture_.home(), home);
  const CodexConfig codex{
      platform::Environment(codex_.environment()).set("CODEX_HOME", to_utf8(home)), clock_};
  // The search path is unchanged here, so the fixture's locator still finds the script.
  ArchiveCleanup cleanup{codex, locator_, events_, clock_};
  const ArchiveScanResult scan = must(cleanup.scan());
  ASSERT_EQ(scan.total_count, 1u);
  EXPECT_THAT(scan.projects[0].sessions[0].path, HasSubstr("Codex \uFFFD/archived_sessions/"));

  const auto result = must(cleanup.remove({fixture_.archived_thread()}));
  EXPECT_EQ(result.deleted, 0u);
  // An exit code of 0 is not enough: the file is still there, so the deletion counts as failed.
  ASSERT_TRUE(result.failed);
  EXPECT_FALSE(result.failed->file_gone);
}

TEST_F(ArchiveCleanupTest, DeletesThroughACodexWhoseFolderNameIsNotText) {
  // The program is run where it was found; its path's text only names it.
  use_codex_script("codex-cli 0.150.1", "/bin/rm \"$CODEX_HOME\"/archived_sessions/*\"$3\".jsonl");
  const Path bin = fixture_.root() / to_path("bin \xff");
  // The rename has to follow the writing of the script, as the helper writes into `bin_`.
  std::filesystem::rename(bin_, bin);
  const CodexConfig codex{platform::Environment(codex_.environment()).set("PATH", to_utf8(bin)),
                          clock_};
  // A locator of its own is needed, because the fixture's one was made from the old search path.
  const CodexLocator locator{codex.environment()};
  ArchiveCleanup cleanup{codex, locator, events_, clock_};
  const ArchiveScanResult scan = must(cleanup.scan());
  EXPECT_TRUE(scan.env.ready);
  EXPECT_THAT(scan.env.codex_bin, testing::Optional(HasSubstr("bin \uFFFD/codex")));

  const auto result = must(cleanup.remove({fixture_.archived_thread()}));
  EXPECT_FALSE(result.failed) << (result.failed ? result.failed->message : "");
  EXPECT_THAT(result.deleted_ids, ElementsAre(fixture_.archived_thread()));
}

TEST_F(ArchiveCleanupTest, GroupsByTheDesktopAppsProjects) {
  use_codex_script("codex-cli 0.147.0", "exit 0");
  // The name has blanks around it and the root path ends in a slash; the scan is expected to
  // return both without them. The session's folder lies below this root, which places it in the
  // project.
  ASSERT_TRUE(write_file_atomic(fixture_.home() / ".codex-global-state.json",
                                R"({"local-projects":{"p":{"name":" 演示 ","rootPaths":[")" +
                                    to_utf8(fixture_.root()) + R"(/"]}}})"));
  auto memories =
      must(sqlite::Database::open(fixture_.home() / "memories_1.sqlite", sqlite::Open::ReadWrite));
  // A row with the flag set to 1 makes the session "merged". Without a row for the thread, as in
  // the first test, it is "not extracted".
  ASSERT_TRUE(memories.execute(
      "insert into stage1_outputs (thread_id, source_updated_at, raw_memory, rollout_summary, "
      "generated_at, selected_for_phase2) values (?1, 0, '', '', 0, 1)",
      fixture_.archived_thread()));
  const ArchiveScanResult scan = must(cleanup_.scan());
  ASSERT_EQ(scan.projects.size(), 1u);
  EXPECT_EQ(scan.projects[0].kind, ArchiveGroupKind::Project);
  EXPECT_EQ(scan.projects[0].project_name, "演示");
  // The group carries the project's root, not the session's own folder below it.
  EXPECT_EQ(scan.projects[0].cwd, to_utf8(fixture_.root()));
  EXPECT_EQ(scan.projects[0].sessions[0].memory, ArchiveMemoryState::Merged);
}

TEST_F(ArchiveCleanupTest, TellsWhetherEachGroupsFolderStillExists) {
  use_codex_script("codex-cli 0.147.0", "exit 0");
  // A folder reached through a link exists; a deleted one does not, and is still shown.
  std::filesystem::create_directory_symlink(fixture_.project(), fixture_.root() / "linked");
  // Writes a rollout of a single line that holds the id and the folder, which is all the scan
  // needs to group it.
  const auto session_in = [&](std::string_view id, const Path& cwd) {
    ASSERT_TRUE(write_file_atomic(
        archived(id),
        json::to_text(json::Object{{"type", "session_meta"},
                                   {"payload", json::Object{{"id", id}, {"cwd", to_utf8(cwd)}}}}) +
            "\n"));
  };
  session_in(kOther, fixture_.root() / "linked");
  session_in(kThird, fixture_.root() / "deleted");
  std::map<std::string, std::string> shown;
  for (const ArchiveProjectGroup& group : must(cleanup_.scan()).projects) {
    // Keyed by the folder as recorded in the session. The link is not resolved, so "linked" and
    // the project it points to stay two groups.
    shown[group.cwd.value_or("-")] =
        std::string(group.exists ? "exists " : "gone ") + group.display_cwd.value_or("-");
  }
  EXPECT_EQ(shown[to_utf8(fixture_.root() / "linked")], "exists ~/linked");
  EXPECT_EQ(shown[to_utf8(fixture_.root() / "deleted")], "gone ~/deleted");
  EXPECT_EQ(shown[to_utf8(fixture_.project())], "exists ~/project");
}

TEST_F(ArchiveCleanupTest, StopsAtASessionThatCodexLeftAndTellsWhy) {
  // The blanks around "boom" check that the error output is trimmed before it goes into the
  // detail.
  use_codex_script("codex-cli 0.150.1", "echo '  boom ' >&2; exit 1");
  archive_copies();
  const auto result = must(cleanup_.remove({std::string(kOther), fixture_.archived_thread()}));
  EXPECT_EQ(result.deleted, 0u);
  ASSERT_TRUE(result.failed);
  EXPECT_EQ(result.failed->id, kOther);
  EXPECT_FALSE(result.failed->file_gone);
  EXPECT_EQ(result.failed->message,
            "清理未能完成,已停止。请稍后重试;若持续出现,请更新 ChatGPT 或 Codex CLI。");
  EXPECT_EQ(result.failed->detail,
            "exit=Some(1) file_gone=false bin=" + to_utf8(bin_ / "codex") + " stderr=boom");
  // After a failure neither a further step nor "done" is sent, and the second session is never
  // tried.
  EXPECT_THAT(progress(), ElementsAre("progress 0/2"));
}

TEST_F(ArchiveCleanupTest, CountsAFileGoneWithAFailingExitAsAFailure) {
  // The reverse of a Codex that claims success and leaves the file: here the file is gone but the
  // exit code is 3. A deletion counts only when both agree.
  use_codex_script("codex-cli 0.150.1",
                   "/bin/rm \"$CODEX_HOME\"/archived_sessions/*\"$3\".jsonl; exit 3");
  const auto result = must(cleanup_.remove({fixture_.archived_thread()}));
  ASSERT_TRUE(result.failed);
  EXPECT_TRUE(result.failed->file_gone);
  EXPECT_THAT(result.failed->detail, StartsWith("exit=Some(3) file_gone=true"));
}

TEST_F(ArchiveCleanupTest, NamesNoExitCodeForACodexThatASignalEnded) {
  // "$$" is the shell's own process id, so the script kills itself and leaves no exit code to
  // report.
  use_codex_script("codex-cli 0.150.1", "kill -9 $$");
  const auto result = must(cleanup_.remove({fixture_.archived_thread()}));
  ASSERT_TRUE(result.failed);
  EXPECT_EQ(result.failed->detail,
            "exit=None file_gone=false bin=" + to_utf8(bin_ / "codex") + " stderr=");
}

TEST_F(ArchiveCleanupTest, KeepsTheSessionsDeletedBeforeCodexCouldNotBeStarted) {
  // The first deletion takes away Codex's right to run, so that the second cannot start it.
  use_codex_script(
      "codex-cli 0.150.1",
      "/bin/rm \"$CODEX_HOME\"/archived_sessions/*\"$3\".jsonl; /bin/chmod a-x \"$0\"");
  archive_copies();
  // The failed start is reported inside the result and not as an error of the whole call, since an
  // error would lose the list of sessions already deleted.
  const auto result = must(cleanup_.remove({std::string(kOther), std::string(kThird)}));
  EXPECT_THAT(result.deleted_ids, ElementsAre(kOther));
  EXPECT_EQ(result.deleted, 1u);
  ASSERT_TRUE(result.failed);
  EXPECT_EQ(result.failed->id, kThird);
  EXPECT_THAT(result.failed->message, StartsWith("无法执行本机任务程序: "));
  EXPECT_FALSE(result.failed->file_gone);
  EXPECT_TRUE(std::filesystem::exists(archived(kThird)));
  EXPECT_THAT(progress(), ElementsAre("progress 0/2", "progress 1/2"));
}

TEST_F(ArchiveCleanupTest, StopsBeforeTheNextSessionWhenCancelled) {
  // Each deletion takes a while, so that the cancel comes during the first.
  use_codex_script("codex-cli 0.150.1",
                   "/bin/sleep 0.5; /bin/rm \"$CODEX_HOME\"/archived_sessions/*\"$3\".jsonl");
  archive_copies();
  // The deletion blocks its caller, so it needs its own thread. With a deferred launch it would
  // not begin until get(), and the wait below would see no event.
  auto deletion = std::async(std::launch::async, [&] {
    return cleanup_.remove({fixture_.archived_thread(), std::string(kOther), std::string(kThird)});
  });
  // The first event, "progress 0/3", is sent before the first session is finished. Waiting for it
  // makes sure that the cancel meets a deletion under way.
  ASSERT_TRUE(eventually([&] { return !events_.payloads(kCleanupEvent).empty(); }));
  cleanup_.cancel();
  const auto result = must(deletion.get());
  EXPECT_TRUE(result.cancelled);
  // The session in progress is completed and counted; the cancel takes effect only before the next
  // one.
  EXPECT_EQ(result.deleted, 1u);
  EXPECT_THAT(progress(), ElementsAre("progress 0/3"));
  EXPECT_TRUE(std::filesystem::exists(archived(kOther)));
}

TEST_F(ArchiveCleanupTest, IsNotReadyWithoutARecentEnoughCodex) {
  // The same condition is a notice in a successful scan but an error from the deletion.
  EXPECT_EQ(must(cleanup_.scan()).env.notice,
            "未找到本机任务程序。请先安装 ChatGPT 或 Codex CLI,然后重新扫描。");
  EXPECT_EQ(failure_of(cleanup_.remove({fixture_.archived_thread()})),
            "未找到本机任务程序。请先安装 ChatGPT 或 Codex CLI,然后重新扫描。");
  // The same locator must now find the script, so an earlier search without a result may not be
  // remembered for good.
  use_codex_script("codex-cli 0.146.2", "exit 0");
  const ArchiveCleanupEnv env = must(cleanup_.scan()).env;
  EXPECT_FALSE(env.ready);
  EXPECT_FALSE(env.version_ok);
  EXPECT_THAT(*env.notice, HasSubstr("需要 0.147.0 或更高"));
}

TEST_F(ArchiveCleanupTest, AnArchiveThatIsNotThereIsEmptyAndOneThatCannotBeListedIsNotReady) {
  use_codex_script("codex-cli 0.147.0", "exit 0");
  const Path folder = fixture_.home() / "archived_sessions";
  std::filesystem::remove_all(folder);
  // Checks that nothing is listed in either case, so that the callers need only compare the
  // environment.
  const auto scan_of = [&] {
    const ArchiveScanResult scan = must(cleanup_.scan());
    EXPECT_EQ(scan.total_count, 0u);
    EXPECT_THAT(scan.projects, IsEmpty());
    return scan.env;
  };
  // Missing, or behind a link that leads nowhere: nothing archived, and ready.
  EXPECT_TRUE(scan_of().ready);
  // The target is never created, which leaves a dangling link.
  std::filesystem::create_directory_symlink(fixture_.root() / "moved-away", folder);
  const ArchiveCleanupEnv behind_link = scan_of();
  EXPECT_TRUE(behind_link.archive_readable);
  EXPECT_TRUE(behind_link.ready) << behind_link.notice.value_or("");

  // There, but not a folder that can be listed.
  std::filesystem::remove(folder);
  // A plain file under the folder's name makes the listing fail whatever rights the test runs
  // with.
  ASSERT_TRUE(write_file_atomic(folder, "not a folder"));
  const ArchiveCleanupEnv unlisted = scan_of();
  EXPECT_FALSE(unlisted.archive_readable);
  EXPECT_FALSE(unlisted.ready);
  EXPECT_EQ(unlisted.notice,
            "无法读取当前工具的归档目录,暂时无法清理。请确认该目录的访问权限后重新扫描。");
}

TEST(ArchiveCleanupVersion, ReadsOnlyTheFirstVersionLikeWord) {
  // The parts are compared as numbers: 46 is below 147, though as text "46" would sort after it.
  // In "1.0.0" the higher first number decides, whatever follows. A suffix such as "-alpha.1" does
  // not matter, while "v0.150.0" starts with a letter and is not read as a version.
  const std::pair<std::string_view, bool> cases[] = {
      {"codex-cli 0.147.0", true},  {"codex-cli 0.147", true},   {"1.0.0", true},
      {"codex-cli 0.146.9", false}, {"codex-cli 0.46.0", false}, {"codex-cli abc", false},
      {"0.147.0-alpha.1", true},    {"v0.150.0", false},         {"", false},
  };
  for (const auto& [answer, ok] : cases)
    EXPECT_EQ(archive_cleanup_version_ok(answer), ok) << answer;
}

TEST(ArchiveRowFilters, SkipRowsOfOtherTypesAndLetTheLastRowDecide) {
  const TempDir dir;
  auto db = must(sqlite::Database::open(dir / "rows.sqlite", sqlite::Open::Create));
  // The columns have no declared type, so SQLite keeps each value as it was inserted: text,
  // integer or null.
  ASSERT_TRUE(db.execute_script(
      "create table t (a, b); insert into t values ('x', 2), ('y', 0), ('z', null), ('w', 1),"
      " ('w', 0), (5, 1), ('blank', ' \t　'), ('kept', ' a '), ('n', 7);"));
  auto flags = must(db.prepare("select a, b from t"));
  const auto selected = collect_memory_selection_flags(flags);
  // The four are x, y, w and n. The key 5 is not text, and the null and text values in the second
  // column are not integers. Any number but 0 means merged, as 2 and 7 do, and w ends as false
  // because its 0 comes after its 1.
  EXPECT_EQ(selected.size(), 4u);
  EXPECT_TRUE(selected.at("n"));
  EXPECT_TRUE(selected.at("x"));
  EXPECT_FALSE(selected.at("y"));
  EXPECT_FALSE(selected.at("w"));
  EXPECT_FALSE(selected.contains("z"));
  // The first statement has been read to its end, so the same rows are queried afresh.
  auto rows = must(db.prepare("select a, b from t"));
  const auto titles = collect_archived_thread_titles(rows);
  // Integers and null are no titles, and one of blanks only is skipped. The title that remains
  // keeps its surrounding blanks.
  EXPECT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles.at("kept"), " a ");
}

}  // namespace
}  // namespace pelmora::codex
