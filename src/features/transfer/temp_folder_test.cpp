/*
 * Checks on real folders that a TempFolder is private, unique and removed with its contents, and
 * that creating one clears away just the same-prefix folders of processes that have ended.
 */
#include "features/transfer/temp_folder.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/platform/files.h"
#include "core/platform/process.h"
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
    // Creating this one scans for abandoned folders of the same prefix while the first still
    // lives; the first stays because its name holds this running process's id.
    const auto other = must(TempFolder::create(parent.path() / "staging", "export-"));
    EXPECT_NE(other.path(), kept);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(TempFolder, RemovesWhatAKilledProcessLeftOfItsPrefixAndNothingElse) {
  const TempDir parent;
  const auto folder = [&](const std::string& name) {
    std::filesystem::create_directories(parent / name);
    std::ofstream(parent / name / "package.age") << "sealed";
    return parent / name;
  };
  // The number after the prefix is read as a process id, here one expected not to be running. The
  // kept ones fail one condition each: a live process, another prefix, no dash after "7f1c", and
  // "x" in place of a number.
  const Path abandoned = folder("export-2147483632-7f1c");
  const std::vector<Path> kept = {
      folder(fmt::format("export-{}-7f1c", platform::current_process_id())),
      folder("import-2147483632-7f1c"),
      folder("export-7f1c"),
      folder("export-x-7f1c"),
  };
  const auto created = must(TempFolder::create(parent.path(), "export-"));
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  for (const Path& path : kept) EXPECT_TRUE(std::filesystem::exists(path / "package.age")) << path;
}

}  // namespace
}  // namespace pelmora::transfer
