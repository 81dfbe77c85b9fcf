/*
 * Checks the order of the matching rules, the ties within a rule and the normalization of roots
 * against one small list of local projects.
 */
#include "features/chatpack/project_match.h"

#include <gmock/gmock.h>

namespace pelmora::chatpack {
namespace {

TEST(ChatPackageProjectMatch, RulesApplyInOrder) {
  // "early" and "second-root" share a root, so list order decides between them. The last project
  // has no id, and its root normalizes to nothing.
  const std::vector<ProjectDescriptor> local = {
      {.id = "early", .name = "Other", .roots = {"C:/Users/dev/app"}},
      {.id = "same-id", .name = "Demo", .roots = {"/elsewhere"}},
      {.id = "second-root", .name = "x", .roots = {"C:/Users/dev/app"}},
      {.name = "Demo", .roots = {" / "}},
  };
  struct Case {
    ProjectDescriptor project;
    ProjectMatch match;
  };
  // The first two cases differ only in the id: once it is empty, the same root leads to "early"
  // instead of "same-id".
  const Case cases[] = {
      {{.id = "same-id", .name = "n", .roots = {"C:\\Users\\dev\\app\\"}},
       {"same-id", ProjectMatchKind::Exact}},
      {{.id = "", .name = "n", .roots = {"C:\\Users\\dev\\app\\"}},
       {"early", ProjectMatchKind::ByRoot}},
      {{.name = "n", .roots = {"c:/users/dev/app"}}, {}},
      {{.name = "n", .roots = {" //", "\t"}}, {}},
      {{.name = " Demo ", .roots = {"/"}}, {"same-id", ProjectMatchKind::Candidate}},
      {{.name = "demo"}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_local_project(c.project, local), c.match) << c.project.name;
  EXPECT_EQ(match_local_project({.id = "same-id", .name = "Demo"}, {}), ProjectMatch{});
  EXPECT_EQ(normalize_project_root(" C:\\a\\\\ "), "C:/a");
}

}  // namespace
}  // namespace pelmora::chatpack
