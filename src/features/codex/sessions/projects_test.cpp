/*
 * Checks against a temporary Codex home which source wins when several could answer. The first
 * test fills the state database and the app's JSON state with conflicting data. The second starts
 * with config.toml alone and then adds richer JSON state, so that each step overrides the one
 * before. The last compares two running times instead of setting a fixed limit.
 */
#include "features/codex/sessions/projects.h"

#include <chrono>

#include <fmt/format.h>

#include "core/store/sqlite.h"
#include "features/codex/config/testing/test_codex_home.h"
#include "support/expect.h"

namespace pelmora::codex {
namespace {

using testing::ElementsAre;

TEST(CodexProjects, AThreadsProjectComesFromTheDatabaseElseFromTheApp) {
  TestCodexHome home;
  EXPECT_TRUE(codex_projects_read_projects(home.path()).empty());
  must(
      must(sqlite::Database::open(home / "state_5.sqlite", sqlite::Open::Create)).execute_script(R"(
      create table projects (id, name, position);
      insert into projects values ('b', 'B', 1), ('x', null, 0), ('a', 'A', 1);
      create table project_roots (project_id, path, position);
      insert into project_roots values ('a', '/two', 2), ('a', '/one', 1);
      create table threads (id, project_id);
      insert into threads values ('own', 'a'), ('dangling', 'gone'), ('assigned', null))"));
  home.write(".codex-global-state.json", R"({
      "thread-project-assignments": {"assigned": {"projectKind": "local", "projectId": "old"},
                                     "dangling": {"projectKind": "local", "projectId": "old"},
                                     "remote": {"projectKind": "remote", "projectId": "old"}},
      "app-server-project-id-by-legacy-project-id-by-host": {"z": {"old": "b"}, "h": {"old": "a"}}})");

  const auto projects = codex_projects_read_projects(home.path());
  // Project "x" is dropped for its null name. "a" and "b" share position 1, so the id decides and
  // "a" comes first, with its roots sorted by position and not by insertion.
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_THAT(projects[0].roots, ElementsAre("/one", "/two"));
  // An empty id stands for no project. "assigned" has a null in the database and is resolved
  // through the app; "dangling" has an id there that names no project, so its assignment in the
  // app is not used. "remote" fails for its kind.
  for (const auto& [thread, project] :
       {std::pair{"own", "a"}, {"assigned", "b"}, {"dangling", ""}, {"remote", ""}}) {
    EXPECT_EQ(codex_projects_thread_project(home.path(), thread).value_or(CodexProject{}).id,
              project)
        << thread;
  }
}

TEST(CodexProjects, TheListComesFromTheFirstSourceThatHasAny) {
  TestCodexHome home;
  const auto list = [&] {
    std::vector<std::string> lines;
    for (const auto& [name, path, trust] : must(list_codex_projects(home.config))) {
      lines.push_back(name + " " + path + " " + trust.value_or("-"));
    }
    return lines;
  };
  // Single quotes make these TOML literal strings, so the backslash and the outer blanks reach the
  // code unchanged. The blanks are gone from the listed path.
  home.write("config.toml", R"([projects]
      'C:\Beta' = { trust_level = "trusted" }
      ' /z/alpha ' = { trust_level = "trusted" }
      '/no' = { trust_level = "untrusted" })");
  EXPECT_THAT(list(), ElementsAre("alpha /z/alpha trusted", "Beta C:\\Beta trusted"));

  // A project without roots yields no entry, so the list falls through to the workspace roots. The
  // number 1 is skipped and the second "/no" dropped, while "untrusted" still comes from
  // config.toml.
  home.write(".codex-global-state.json", R"({"local-projects": {"p": {"rootPaths": []}},
      "electron-saved-workspace-roots": ["/no", 1], "active-workspace-roots": ["/no", "/b/"]})");
  EXPECT_THAT(list(), ElementsAre("no /no untrusted", "b /b/ -"));

  home.write(".codex-global-state.json", R"({"project-order": ["q", "gone"], "local-projects": {
      "p": {"rootPaths": ["/p"]}, "q": {"name": "Q", "rootPaths": ["/q1", "/q2"]}}})");
  EXPECT_THAT(list(), ElementsAre("Q /q1 -", "Q /q2 -", "p /p -"));
}

TEST(CodexProjects, ThousandsOfTrustedProjectsAreListedAtOnce) {
  // Codex adds a table for every folder that the user trusts, so the file grows for years.
  TestCodexHome home;
  const auto listing = [&](int projects) {
    std::string config;
    for (int i = 0; i < projects; ++i) {
      // Five digits make the order by name the same as the order by number, so entry 7 is
      // project-00007.
      config += fmt::format("[projects.'/work/project-{:05}']\ntrust_level = \"trusted\"\n", i);
    }
    // Without its blanks this is the path of project 7 again. It must neither add an entry nor
    // replace the "trusted" that came first.
    config += "[projects.' /work/project-00007 ']\ntrust_level = \"untrusted\"\n";
    home.write("config.toml", config);
    const auto started = std::chrono::steady_clock::now();
    const auto entries = must(list_codex_projects(home.config));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(projects));
    EXPECT_EQ(entries.at(7).path, "/work/project-00007");
    EXPECT_EQ(entries.at(7).trust_level, "trusted");
    return took;
  };
  const auto few = listing(2500);
  const auto many = listing(10000);
  // Four times the projects take about four times as long, not sixteen, whatever the build.
  EXPECT_LT(many, 6 * few + std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace pelmora::codex
