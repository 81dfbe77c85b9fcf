#include "core/platform/environment.h"

#include "core/platform/folders.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

TEST(Environment, TheSearchPathTakesEachFolderOnce) {
  const TempDir folder;
  Environment environment;
  for (const char* name : {"a b", "c;d", "a b/"}) environment.append_to_search_path(folder / name);
  EXPECT_EQ(environment.search_path(), std::vector({folder / "a b", folder / "c;d"}));
  EXPECT_TRUE(environment.set("PATH", "").search_path().empty());
}

TEST(Environment, AFolderOrAPlainFileIsNoProgram) {
  const TempDir folder;
  folder.write("tool.exe/inside", "");
  folder.write("notes", "");
  const auto environment = Environment().append_to_search_path(folder.path());
  EXPECT_FALSE(environment.find_program("tool.exe"));
  EXPECT_FALSE(environment.find_program("notes"));
}

TEST(Folders, OursAreAbsoluteAndNamedAfterTheIdentifier) {
  const auto environment = Environment().set("HOME", "/home/someone");
  const auto folders = must(locate_folders(environment, "test.pelmora"));
  for (const Path& path : {folders.home, folders.documents, folders.temp, folders.user_config}) {
    EXPECT_TRUE(path.is_absolute()) << path;
  }
  EXPECT_EQ(folders.data.filename(), "test.pelmora");
  EXPECT_EQ(folders.logs, folders.user_local_data / "test.pelmora" / "logs");
}

}  // namespace
}  // namespace pelmora::platform
