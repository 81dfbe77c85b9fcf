#include "features/tessary/scratch.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "core/base/testing/manual_clock.h"
#include "core/base/time.h"
#include "core/crypto/digest.h"
#include "core/platform/local_time.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::tessary {
namespace {

TEST(ScratchFolders, AThreadKeepsTheFolderOfItsLatestDay) {
  TempDir dir;
  ManualClock clock;
  const Path root = scratch_root_dir(dir / "home 主目录");
  const std::string name = "tessary-" + crypto::sha256_hex("t 1").substr(0, 12);

  const Path first = must(scratch_thread_dir(root, "t 1", clock));
  // The day folder is the local date of the day the folder was made.
  const WallTime made = clock.now();
  EXPECT_EQ(first, std::filesystem::canonical(root) /
                       to_path(format_date(made + platform::utc_offset(made))) / to_path(name));
  EXPECT_TRUE(std::filesystem::is_directory(first));
  clock.advance(std::chrono::days(3));
  EXPECT_EQ(must(scratch_thread_dir(root, "t 1", clock)), first);
  const WallTime now = clock.now();
  const Path today = to_path(format_date(now + platform::utc_offset(now)));

  std::filesystem::create_directories(root / "2099-01-01" / name);
  EXPECT_EQ(must(scratch_thread_dir(root, "t 1", clock)).parent_path().filename(), "2099-01-01");

  // A file of that name is no folder: the thread gets one under today.
  const std::string other_name = "tessary-" + crypto::sha256_hex("other").substr(0, 12);
  std::filesystem::create_directories(root / "2000-01-01");
  std::ofstream(root / "2000-01-01" / other_name) << "";
  const Path other = must(scratch_thread_dir(root, "other", clock));
  EXPECT_EQ(other, std::filesystem::canonical(root) / today / other_name);
  EXPECT_TRUE(std::filesystem::is_regular_file(root / "2000-01-01" / other_name));
}

TEST(ScratchFolders, ARootThatCannotBeMadeIsNamed) {
  TempDir dir;
  ManualClock clock;
  dir.write("blocked", "");
  EXPECT_THAT(failure_of(scratch_thread_dir(dir / "blocked" / "Codex", "t", clock)),
              ::testing::StartsWith("创建临时会话目录失败："));
  // Made up to the NUL, the thread's folder would have been the root before it.
  EXPECT_EQ(failure_of(scratch_thread_dir(
                to_path(to_utf8(dir / "root") + std::string(1, '\0') + "x"), "t", clock)),
            "创建临时会话目录失败：Invalid argument");
  EXPECT_FALSE(dir.has("root"));
}

}  // namespace
}  // namespace pelmora::tessary
