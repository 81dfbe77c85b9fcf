/*
 * Tests the skill's text, its marker rule, and how its file is installed, scanned and removed. The
 * material and marker tests call the free functions on strings alone. The fixture tests lay files
 * in a test home, run a ManagedSkill over it, and then read the files and config.toml back. That
 * home serves as both the profile folder and the source of the Codex configuration, so ".agents"
 * and "config.toml" share one root. Refusals are matched by their exact message, so a reworded
 * message breaks a test here.
 */
#include "features/automation/skill.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "features/codex/config/testing/test_codex_home.h"
#include "support/expect.h"

namespace pelmora::automation {
namespace {

namespace fs = std::filesystem;

// The development text must carry the release marker too. The line breaks in the searched string
// make sure that the marker stands on a line of its own.
TEST(SkillMaterialTest, NamesTheLauncherOfItsBuildAndKeepsTheReleaseMarker) {
  const std::string release = render_desktop_cli_skill(false);
  const std::string development = render_desktop_cli_skill(true);
  for (const auto& text : {release, development}) {
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("\n<!-- Managed by pelmora-desktop-cli-v1. -->\n"), std::string::npos);
    EXPECT_TRUE(skill_has_marker(text));
    for (const auto heading :
         {"# Pelmora 本机助手\n", "## 任务路由\n", "## 开始委托\n", "## 保留用户原始任务\n",
          "## 等待与验收\n", "## Pelmora 管理命令\n"}) {
      EXPECT_NE(text.find(heading), std::string::npos) << heading;
    }
  }
  // The front matter has to begin at the first byte, hence starts_with rather than find.
  EXPECT_TRUE(
      release.starts_with("---\nname: pelmora\ndescription: Pelmora 提供的本机任务委托助手。"));
  EXPECT_NE(release.find("```sh\npelmora codex exec --json -C /absolute/task/directory -\n```"),
            std::string::npos);
  EXPECT_TRUE(development.starts_with("---\nname: pelmora-dev\ndescription: "));
  EXPECT_NE(development.find("`pelmora-dev desktop status --json`"), std::string::npos);
  EXPECT_NE(development.find("`/pelmora-dev 生成一个苹果的图片`"), std::string::npos);
  // The trailing space makes this catch a release command left in the development text:
  // "pelmora-dev " does not match, since a hyphen follows the name there.
  EXPECT_EQ(development.find("pelmora "), std::string::npos);
}

// Spaces, tabs and a carriage return around the marker are trimmed, and the last line needs no
// line break. A lone "\r" ends no line, so in the last case the line is the marker plus "next" and
// does not count.
TEST(SkillMarkerTest, CountsEitherMarkerOnALineOfItsOwn) {
  const struct {
    std::string_view text;
    bool marked;
  } cases[] = {
      {"a\n  <!-- Managed by pelmora-desktop-cli-v1. -->\t\r\nb", true},
      {"<!-- Managed by pelmora-desktop-dev-cli-v1. -->", true},
      {"see <!-- Managed by pelmora-desktop-cli-v1. -->\n", false},
      {"<!-- Managed by pelmora-desktop-cli-v2. -->\n", false},
      {"<!-- Managed by pelmora-desktop-cli-v1. -->\rnext", false},
  };
  for (const auto& c : cases) EXPECT_EQ(skill_has_marker(c.text), c.marked) << c.text;
}

class ManagedSkillTest : public testing::Test {
 protected:
  // Must stay declared before `skill_`, which is built from its path and keeps a reference to its
  // `config`.
  codex::TestCodexHome home_;
  const ManagedSkill skill_{home_.path(), false, home_.config};
  const std::string current_ = ".agents/skills/pelmora/SKILL.md";
  const std::string legacy_ = ".agents/skills/pelmora-desktop/SKILL.md";

  // Carries the development marker although `skill_` is a release build, so each test that uses it
  // also shows that the other build's marker counts.
  std::string legacy_copy() const { return "old text\n" + std::string(kDevSkillMarker) + "\n"; }
};

TEST_F(ManagedSkillTest, InstallsScansAsCurrentAndUninstallsLeavingNoFolder) {
  EXPECT_TRUE(must(skill_.scan()).managed.empty());
  must(skill_.install());
  EXPECT_EQ(home_.read(current_), skill_.render());
  const auto scan = must(skill_.scan());
  EXPECT_EQ(scan.managed, std::vector<Path>{home_ / current_});
  EXPECT_FALSE(scan.outdated);
  EXPECT_FALSE(scan.foreign_at_current);
  must(skill_.uninstall());
  // The folder has to go along with the file, or an empty skill folder would stay behind.
  EXPECT_FALSE(home_.has(".agents/skills/pelmora"));
  // With nothing left to remove, uninstalling again still succeeds.
  must(skill_.uninstall());
}

TEST_F(ManagedSkillTest, KeepsAFileOfTheUsersAndRefusesToReplaceOrRemoveIt) {
  home_.write(current_, "# my own skill\n");
  EXPECT_TRUE(must(skill_.scan()).foreign_at_current);
  EXPECT_EQ(failure_of(skill_.install()), "目标位置已有其他文件，已保留原文件。");
  EXPECT_EQ(failure_of(skill_.uninstall()), "该 Skill 不是本应用安装的文件，已保留原文件。");
  EXPECT_EQ(home_.read(current_), "# my own skill\n");
}

TEST_F(ManagedSkillTest, ReportsAnEditedCopyAsOutdatedAndOverwritesIt) {
  // The marker survives the edit, so the file still counts as managed: it is reported as outdated,
  // and install replaces it together with the added note.
  home_.write(current_, skill_.render() + "my note\n");
  const auto scan = must(skill_.scan());
  EXPECT_TRUE(scan.outdated);
  EXPECT_EQ(scan.managed.size(), 1u);
  must(skill_.install());
  EXPECT_EQ(home_.read(current_), skill_.render());
}

TEST_F(ManagedSkillTest, MovesALegacyCopyAndCarriesItsDisabledStateOver) {
  home_.write(legacy_, legacy_copy());
  // Codex keys a skill's disabled state by file path, so a move that left this entry alone would
  // switch the skill back on.
  home_.write("config.toml",
              "[[skills.config]]\npath = \"" + to_utf8(home_ / legacy_) + "\"\nenabled = false\n");
  const auto scan = must(skill_.scan());
  EXPECT_EQ(scan.managed, std::vector<Path>{home_ / legacy_});
  EXPECT_TRUE(scan.outdated);

  must(skill_.install());
  EXPECT_EQ(home_.read(current_), skill_.render());
  EXPECT_FALSE(home_.has(".agents/skills/pelmora-desktop"));
  const std::string config = home_.read("config.toml");
  // The searched text spans two lines, so the new path and its "enabled = false" must belong to
  // the same entry.
  EXPECT_NE(config.find("path = \"" + to_utf8(home_ / current_) + "\"\nenabled = false"),
            std::string::npos)
      << config;
}

TEST_F(ManagedSkillTest, MovesAnEnabledLegacyCopyWithoutWritingTheConfiguration) {
  home_.write(legacy_, legacy_copy());
  // A file of the user's in the legacy folder: the managed copy goes, but the folder must stay
  // because it is not empty.
  home_.write(".agents/skills/pelmora-desktop/notes.txt", "mine");
  const std::string config = "model = \"m\"\n";
  home_.write("config.toml", config);
  must(skill_.install());
  EXPECT_EQ(home_.read("config.toml"), config);
  // No backup, together with the unchanged text, shows that the configuration was not written at
  // all.
  EXPECT_TRUE(home_.backups().empty());
  EXPECT_FALSE(home_.has(legacy_));
  EXPECT_EQ(home_.read(".agents/skills/pelmora-desktop/notes.txt"), "mine");
}

TEST_F(ManagedSkillTest, ReplacesBothCopiesAndUninstallRemovesEveryManagedOne) {
  home_.write(legacy_, legacy_copy());
  // A managed copy at the current path has its own state already, so the legacy entry is not
  // carried over and the configuration stays as it was.
  home_.write(current_, legacy_copy());
  home_.write("config.toml",
              "[[skills.config]]\npath = \"" + to_utf8(home_ / legacy_) + "\"\nenabled = false\n");
  const std::string config = home_.read("config.toml");
  EXPECT_EQ(must(skill_.scan()).managed.size(), 2u);
  must(skill_.install());
  EXPECT_EQ(home_.read("config.toml"), config);
  EXPECT_FALSE(home_.has(legacy_));

  // Install has removed the legacy copy, so it is put back to give uninstall two managed files.
  home_.write(legacy_, legacy_copy());
  must(skill_.uninstall());
  EXPECT_FALSE(home_.has(current_));
  EXPECT_FALSE(home_.has(legacy_));
}

TEST_F(ManagedSkillTest, RefusesALinkedSkillFolderAndAMissingProfile) {
  // The link's target holds a marker, so the refusals below come from the link and not from the
  // content.
  home_.write("elsewhere/SKILL.md", legacy_copy());
  fs::create_directories(home_ / ".agents/skills");
  fs::create_symlink(home_ / "elsewhere", home_ / ".agents/skills/pelmora");
  EXPECT_EQ(failure_of(skill_.scan()), "Skill 安装位置是已有链接，已保留原文件。");
  EXPECT_EQ(failure_of(skill_.install()), "Skill 安装位置是已有链接，已保留原文件。");
  EXPECT_EQ(failure_of(skill_.uninstall()), "Skill 安装位置是已有链接，已保留原文件。");
  EXPECT_EQ(home_.read("elsewhere/SKILL.md"), legacy_copy());

  const ManagedSkill homeless{Path(), false, home_.config};
  EXPECT_EQ(failure_of(homeless.path()), "无法定位用户目录");
  EXPECT_EQ(failure_of(homeless.install()), "无法定位用户目录");
}

TEST(ManagedSkillPathTest, UsesTheDevelopmentFoldersInTheDevelopmentBuild) {
  codex::TestCodexHome home;
  const ManagedSkill skill{home.path(), true, home.config};
  EXPECT_EQ(must(skill.path()), home / ".agents/skills/pelmora-dev/SKILL.md");
  EXPECT_EQ(must(skill.legacy_path()), home / ".agents/skills/pelmora-desktop-dev/SKILL.md");
}

}  // namespace
}  // namespace pelmora::automation
