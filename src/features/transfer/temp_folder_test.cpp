#include "features/transfer/temp_folder.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/platform/files.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::transfer {
namespace {

TEST(TempFolder, IsNewAndTheOwnersAloneAndGoesWithWhatItHolds) {
  const TempDir parent;
  Path kept;
  {
    auto folder = must(TempFolder::create(parent.path() / "staging", "export-"));
    kept = folder.path();
    EXPECT_EQ(kept.parent_path(), parent.path() / "staging");
    EXPECT_TRUE(to_utf8(kept.filename()).starts_with("export-"));
    EXPECT_TRUE(must(platform::is_owner_only(kept)));
    std::ofstream(kept / "package.age") << "sealed";
    const auto other = must(TempFolder::create(parent.path() / "staging", "export-"));
    EXPECT_NE(other.path(), kept);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace pelmora::transfer
