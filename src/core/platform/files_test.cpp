#include "core/platform/files.h"

#include <array>
#include <thread>

#include "core/platform/contract/probe.h"
#include "core/platform/file_lock.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

TEST(File, WritesAppendsAndReadsBytesUnchanged) {
  const TempDir folder;
  const Path path = folder / "记录.jsonl";
  EXPECT_TRUE(File::open(path).error().is_not_found());
  EXPECT_TRUE(File::open(folder / "no/folder").error().is_not_found());

  must(must(File::create(path)).write("a\r\n"));
  EXPECT_EQ(File::create(path).error().code, std::errc::file_exists);
  auto first = must(File::append(path));
  auto second = must(File::append(path));
  must(first.write("b\n"));
  must(second.write("c\n"));
  must(first.write("d\n"));
  must(first.flush());

  auto file = must(File::open(path));
  EXPECT_EQ(must(file.size()), 9u);
  std::array<char, 64> buffer;
  must(file.seek(1));
  EXPECT_EQ(std::string_view(buffer.data(), must(file.read(buffer))), "\r\nb\nc\nd\n");
  EXPECT_EQ(must(file.read(buffer)), 0u);
}

TEST(FileChangeStamp, MovesWithEveryChangeOfTheFileThatAPathNames) {
  const TempDir folder;
  const Path path = folder / "settings";
  const auto stamp = [&] { return must(file_change_stamp(path)); };
  const auto missing = stamp();
  EXPECT_EQ(missing.identity, decltype(missing.identity){});
  EXPECT_TRUE(missing.is_settled());

  must(must(File::create(path)).write("one"));
  const auto created = stamp();
  EXPECT_FALSE(created.same_source_state(missing));
  EXPECT_FALSE(created.is_settled()) << "changed just now";
  EXPECT_TRUE(created.same_source_state(stamp()));

  // The same size, moved over it: another file.
  must(must(File::create(folder / "next")).write("two"));
  std::filesystem::last_write_time(folder / "next", std::filesystem::last_write_time(path));
  must(replace_file(folder / "next", path));
  const auto replaced = stamp();
  EXPECT_FALSE(replaced.same_source_state(created));
  EXPECT_FALSE(is_same_file(replaced, created));

  // Written in place: the same file, changed.
  must(must(File::append(path)).write("!"));
  const auto appended = stamp();
  EXPECT_TRUE(is_same_file(appended, replaced));
  EXPECT_FALSE(appended.same_source_state(replaced));
  EXPECT_TRUE(is_same_file(must(must(File::open(path)).stamp()), appended));

  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  EXPECT_TRUE(stamp().is_settled());
  EXPECT_TRUE(must(file_change_stamp(folder / "settings/below")).identity[1] == 0);
}

TEST(File, OwnerOnlyHoldsFromCreationAndThroughAReplacement) {
  const TempDir folder;
  {
    auto file = must(File::create(folder / "secret", Access::OwnerOnly));
    EXPECT_TRUE(must(is_owner_only(folder / "secret")));
    must(must(File::create_like(folder / "copy", folder / "secret")).write("new"));
  }
  folder.write("target", "old");
  must(replace_file(folder / "copy", folder / "target"));
  EXPECT_EQ(folder.read("target"), "new");
  EXPECT_FALSE(folder.has("copy"));
  EXPECT_TRUE(must(is_owner_only(folder / "target")));
}

TEST(File, CreatesFoldersAndRestrictsThem) {
  const TempDir folder;
  must(create_folders(folder / "a/b/", Access::OwnerOnly));
  EXPECT_TRUE(must(is_owner_only(folder / "a/b")));
  must(create_folders(folder / "a", Access::OwnerOnly));
  EXPECT_TRUE(must(is_owner_only(folder / "a")));
  EXPECT_FALSE(create_folders(folder.write("file", "")));
}

TEST(FileLock, KeepsOutOtherThreadsUntilReleased) {
  const TempDir folder;
  const auto is_free = [&] {
    bool taken = false;
    std::thread([&] { taken = must(FileLock::try_acquire(folder / "lock")).has_value(); }).join();
    return taken;
  };
  auto lock = must(FileLock::try_acquire(folder / "lock"));
  ASSERT_TRUE(lock);
  EXPECT_FALSE(is_free());
  lock.reset();
  EXPECT_TRUE(is_free());
}

TEST(FileLock, KeepsOutOtherProcessesUntilTheHolderDies) {
  const TempDir folder;
  auto holder = must(Child::start(probe({"hold", to_utf8(folder / "lock")}), {.output = true}));
  ASSERT_EQ(must(holder.read_line(ample_time())), "held");
  EXPECT_FALSE(must(FileLock::try_acquire(folder / "lock")));
  holder.kill_tree();
  EXPECT_TRUE(eventually([&] { return must(FileLock::try_acquire(folder / "lock")).has_value(); }));
}

}  // namespace
}  // namespace pelmora::platform
