/*
 * Checks the grouping of threads by folder and by sidebar assignment, the shortening of home paths
 * and the reading of project roots. The cases are mostly tables of input and expected text, with
 * small helpers that flatten a result into one string so that a mismatch shows every part. Many
 * sit right at a boundary: a name that merely begins like a root, a separator at the end, or an
 * entry of the wrong type.
 */
#include "features/codex/sessions/thread_folders.h"

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "support/temp_dir.h"

namespace pelmora::codex {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

std::string shown(const CwdClassification& place) {
  // Indexed by the enum's value, so the order must stay that of ArchiveGroupKind.
  const char* kinds[] = {"project", "temporary", "folder", "unknown"};
  return std::string(kinds[static_cast<int>(place.kind)]) + " " + place.key + " " +
         place.label.value_or("-");
}

TEST(ThreadFolders, ClassifyByTheDeepestRootThenTheScratchArea) {
  // "D:/src" is listed twice to show that the later name, "C", wins a tie. The last root covers
  // the scratch area, and a project there goes before the Temporary group.
  const std::vector<LocalProjectRoot> roots{
      {"D:/src", "A"}, {"D:/src/app", "B"}, {"D:/src", "C"}, {"/home/u/Documents/Codex", "Here"}};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"D:/src/app/web", "project D:/src/app B"},
      {"D:/src", "project D:/src C"},
      {"D:/src\\lib", "project D:/src C"},
      {"D:/srcold", "folder D:/srcold -"},
      {"/home/u/Documents/Codex/2025-06-01/work", "project /home/u/Documents/Codex Here"},
  };
  for (const auto& [cwd, expected] : cases) {
    EXPECT_EQ(shown(codex_classify_thread_cwd(cwd, roots, "/home/u")), expected) << cwd;
  }
  // With no roots the dated folders count as scratch. The last one has a month of one digit, so it
  // stays an ordinary folder.
  const std::pair<std::string_view, std::string_view> scratch[] = {
      {"/home/u/Documents/Codex/2025-06-01/work", "temporary __codex_temporary__ -"},
      {"/home/u/Documents/Codex/9999-99-99", "temporary __codex_temporary__ -"},
      {"/home/u/Documents/Codex/2025-6-01/x", "folder /home/u/Documents/Codex/2025-6-01/x -"},
  };
  for (const auto& [cwd, expected] : scratch) {
    EXPECT_EQ(shown(codex_classify_thread_cwd(cwd, {}, "/home/u")), expected) << cwd;
    // Without a home there is no scratch area to compare with, so even the dated folders are plain
    // ones.
    EXPECT_EQ(codex_classify_thread_cwd(cwd, {}, std::nullopt).kind, ArchiveGroupKind::Folder);
  }
}

TEST(ThreadFolders, AbbreviateTheHomeOnlyWhereAComponentEnds) {
  const std::tuple<std::string_view, std::optional<std::string_view>, std::string_view> cases[] = {
      {"C:\\Users\\u\\repo", "C:\\Users\\u", "~\\repo"},
      {"C:\\Users\\uv\\x", "C:\\Users\\u", "C:\\Users\\uv\\x"},
      {"/home/u", "/home/u", "~"},
      {"/ho", "/home/u", "/ho"},
      {"/home/u/x", "", "/home/u/x"},
      {"/home/u/x", std::nullopt, "/home/u/x"},
      // A home written with a separator at its end keeps that separator after the "~".
      {"/home/u/repo", "/home/u/", "~/repo"},
      {"/home/u/", "/home/u/", "~/"},
      {"/home/uv", "/home/u/", "/home/uv"},
      {"/x", "/", "~x"},
  };
  for (const auto& [text, prefix, expected] : cases) {
    EXPECT_EQ(tilde_abbreviate_path(text, prefix), expected) << text;
  }
}

TEST(ThreadFolders, ReadTheProjectRootsThatHaveANameAndAPath) {
  const TempDir dir;
  // Of project "b" only "D:/b///" survives, as "D:/b": "/" and "" trim to nothing and 7 is no
  // string. "c" has a blank name and "d" has none. "a" comes out first although it is written
  // second, because the ids are sorted.
  const Path file = dir.write("state.json", R"({"local-projects":{
      "b":{"name":" B ","rootPaths":["D:/b///","/",7,""]},
      "a":{"name":"A","rootPaths":["D:/a"]},
      "c":{"name":"  ","rootPaths":["D:/c"]},
      "d":{"rootPaths":["D:/d"]}}})");
  EXPECT_THAT(
      codex_read_local_project_roots(file),
      ElementsAre(Field(&LocalProjectRoot::path, "D:/a"), Field(&LocalProjectRoot::path, "D:/b")));
  EXPECT_EQ(codex_read_local_project_roots(file)[1].name, "B");
  // Valid JSON with a list where an object is expected, and then text that does not parse, both
  // give no roots.
  EXPECT_TRUE(
      codex_read_local_project_roots(dir.write("list.json", R"({"local-projects":[]})")).empty());
  EXPECT_TRUE(codex_read_local_project_roots(dir.write("bad.json", "{")).empty());
}

TEST(ThreadFolders, GroupTransferredThreadsAsTheSidebarDoes) {
  const json::Value project = json::parse(R"({"name":"P"})").value();
  const std::map<std::string, json::Value, std::less<>> local{{"p", project}, {"q", project}};
  // Just "t1" is kept: "t2" has the wrong letter case, "t3" names an unknown project, "t4" has a
  // number for an id and "t5" is not an object.
  const json::Value assignments = json::parse(R"({
      "t1":{"projectKind":"local","projectId":"p"},
      "t2":{"projectKind":"Local","projectId":"p"},
      "t3":{"projectKind":"local","projectId":"gone"},
      "t4":{"projectKind":"local","projectId":7},
      "t5":"p"})")
                                      .value();
  CodexSidebarIndex index;
  index.projects = {{"p", {.name = "P", .roots = {"C:\\a", "C:\\a\\b"}}},
                    {"q", {.name = "Q", .roots = {}}}};
  index.project_order = {{"q", 0}, {"p", 1}};
  index.thread_projects = collect_local_thread_assignments(assignments, local);
  EXPECT_EQ(index.thread_projects.size(), 1u);

  const auto group = [&](std::string_view thread, std::string_view cwd) {
    const TransferThreadGroup found =
        chat_transfer_resolve_thread_project(index, thread, cwd, "C:\\Users\\u");
    // 99 and "-" stand for absent values; 0 would not do, as it is a real place in the order.
    return std::to_string(found.project_order.value_or(99)) + " " +
           found.group_folder.value_or("-") + " " + found.project_name.value_or("-") + " " +
           std::string(json::spelling(found.kind));
  };
  // Both roots hold this folder and the deeper one is taken. The next two folders lie in neither,
  // "C:\\ab" because no separator follows "C:\\a", so the project's first root is shown.
  EXPECT_EQ(group("t1", "C:\\a\\b\\c"), "1 C:\\a\\b P project");
  EXPECT_EQ(group("t1", "D:\\x"), "1 C:\\a P project");
  EXPECT_EQ(group("t1", "C:\\ab"), "1 C:\\a P project");
  // Neither thread was assigned, so the folder decides: "D:\\x" becomes its own group, and a blank
  // one leaves the kind unknown.
  EXPECT_EQ(group("t2", "D:\\x"), "99 D:\\x - folder");
  EXPECT_EQ(group("t3", "  "), "99 - - unknown");
}

}  // namespace
}  // namespace pelmora::codex
