/*
 * Tests the file functions on real files in fresh temporary folders. The reading tests pin down
 * which result each kind of path gives. The writing tests check the target and often count the
 * folder's entries too, so that a temporary left behind shows up. The last two tests deal with a
 * writer that died midway: one plants leftovers by name, the other kills a real child process and
 * then cleans up after it.
 */
#include "core/store/files.h"

#include <random>

#include <fmt/format.h>

#include "core/platform/process.h"
#include "support/expect.h"
#include "support/pipes.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::StartsWith;

// Counts direct entries only: a subfolder is one, however much it holds, and names with a leading
// dot count too. The `{}` becomes a default-built iterator, which marks the end.
std::ptrdiff_t count_entries(const TempDir& folder) {
  return std::distance(fs::directory_iterator(folder.path()), {});
}

TEST(ReadFile, TellsMissingAndTooLargeFromOtherFailures) {
  const TempDir folder;
  const Path path = folder.write("file", std::string(100'000, 'x'));
  // The limit is inclusive: 100,000 bytes pass a limit of 100,000 and fail one of 99,999.
  EXPECT_EQ(must(read_file(path, 100'000)).size(), 100'000u);
  EXPECT_EQ(read_file(path, 99'999).error().code, std::errc::file_too_large);
  EXPECT_TRUE(read_file(folder / "missing").error().is_not_found());
  EXPECT_EQ(must(read_file_if_present(folder / "missing")), std::nullopt);
  // A folder exists, so even the variant that forgives a missing file must fail on it.
  EXPECT_FALSE(read_file_if_present(folder.path()));
}

TEST(ReadFile, ARegularFileIsReadEvenThroughALinkAndAnythingElseIsRefusedUnopened) {
  const TempDir folder;
  const Path file = folder.write("file", "bytes");
  fs::create_symlink(file, folder / "link");
  const Path pipe = folder / "pipe";
  ASSERT_TRUE(make_pipe(pipe));
  fs::create_symlink(pipe, folder / "link-to-pipe");
  EXPECT_EQ(must(read_regular_file(folder / "link")), "bytes");
  EXPECT_EQ(read_regular_file(file, 4).error().code, std::errc::file_too_large);
  // Four of the five bytes come back here, where the same limit was a failure one step before.
  // Asking for six gives the five there are.
  EXPECT_EQ(must(read_regular_file_start(folder / "link", 4)), "byte");
  EXPECT_EQ(must(read_regular_file_start(file, 6)), "bytes");
  EXPECT_TRUE(read_regular_file(folder / "missing").error().is_not_found());
  EXPECT_EQ(must(read_regular_file_if_present(folder / "missing")), std::nullopt);
  // The optional variant is used on purpose: none of these paths is missing, so none may come back
  // as an empty success.
  for (const Path& other : {folder.path(), pipe, folder / "link-to-pipe"}) {
    const auto code =
        without_waiting_on(pipe, [&] { return read_regular_file_if_present(other).error().code; });
    EXPECT_EQ(code, std::errc::invalid_argument) << other;
    EXPECT_EQ(
        without_waiting_on(pipe, [&] { return read_regular_file_start(other, 4).error().code; }),
        std::errc::invalid_argument)
        << other;
  }
}

TEST(AtomicWrite, KeepsTheModeUnlessOwnerOnlyIsAsked) {
  const TempDir folder;
  const Path path = folder.write("file", "old");
  // A new file usually gets rights between these two, so the right mode after the write shows that
  // it was carried over from the old file.
  for (const auto mode : {fs::perms(0600), fs::perms(0775)}) {
    fs::permissions(path, mode);
    must(write_file_atomic(path, "new"));
    EXPECT_EQ(fs::status(path).permissions(), mode);
  }
  // The loop left the file at 0775, so owner-only rights can come only from the argument.
  must(write_file_atomic(path, "secret", Access::OwnerOnly));
  EXPECT_TRUE(must(platform::is_owner_only(path)));
  EXPECT_EQ(folder.read("file"), "secret");
  EXPECT_EQ(count_entries(folder), 1);
}

TEST(AtomicWrite, WritesThroughLinksEvenToAMissingFile) {
  const TempDir folder;
  fs::create_directory(folder / "dotfiles");
  // Two links in a row: `config.toml` leads to `dotfiles/link`, which leads to `real.toml`. A
  // relative target counts from the folder of its link, so the file belongs at
  // `dotfiles/real.toml`. The first write creates it there and the second replaces it.
  fs::create_symlink("dotfiles/link", folder / "config.toml");
  fs::create_symlink("real.toml", folder / "dotfiles/link");
  for (const char* text : {"first", "second"}) {
    must(write_file_atomic(folder / "config.toml", text));
    EXPECT_EQ(folder.read("dotfiles/real.toml"), text);
  }
  EXPECT_TRUE(fs::is_symlink(folder / "config.toml"));

  // A link to itself never resolves, so the write has to give up with a failure.
  fs::create_symlink("loop", folder / "loop");
  EXPECT_FALSE(write_file_atomic(folder / "loop", "text"));
}

TEST(AtomicWrite, ReplacesAFileWhoseNameIsAsLongAsTheSystemAllows) {
  const TempDir folder;
  // Common file systems allow 255 bytes in a name, so a temporary named by adding to the whole
  // target name could not be created.
  const Path path = folder.write(std::string(255, 'n'), "old");
  must(write_file_atomic(path, "new"));
  EXPECT_EQ(must(read_file(path)), "new");
  EXPECT_EQ(count_entries(folder), 1);
}

TEST(AtomicWrite, AFailureNamesItsStepAndLeavesNothingBehind) {
  const TempDir folder;
  // A file cannot be renamed over a folder that holds something. That makes the write to `taken`
  // fail at its last step, when the temporary already exists.
  folder.write("taken/inside", "");
  EXPECT_EQ(failure_of(write_file_atomic("/", "")), "目标路径缺少父目录");
  EXPECT_THAT(failure_of(write_file_atomic(folder / "no/file", "")),
              StartsWith("写入临时文件失败: "));
  EXPECT_THAT(failure_of(write_file_atomic(folder / "taken", "")), StartsWith("替换文件失败: "));
  EXPECT_EQ(count_entries(folder), 1);
}

TEST(AtomicWrite, WhatAKilledWriterLeftIsRemovedOnceItsProcessHasEnded) {
  // Far above the process ids that Linux hands out, which stay below about 4.2 million, so no
  // running process has it.
  constexpr std::uint32_t kEnded = 0x7FFF'FFF0;
  const std::uint32_t running = platform::current_process_id();
  const TempDir folder;
  const auto temporary = [](std::string_view name, std::uint32_t pid) {
    return fmt::format(".{}.pelmora-tmp-{}-1766966400000000000-7", name, pid);
  };
  // The first two are a target and the temporary of a live process. Each of the others misses the
  // pattern in one way: letters in place of a number, one number too few, no leading dot, nothing
  // after the marker.
  const std::vector<std::string> kept = {
      "state",
      temporary("state", running),
      fmt::format(".state.pelmora-tmp-{}-x-7", kEnded),
      fmt::format(".state.pelmora-tmp-{}-1", kEnded),
      fmt::format("state.pelmora-tmp-{}-1-7", kEnded),
      ".state.pelmora-tmp-",
  };
  for (const std::string& name : kept) folder.write(name, "x");
  folder.write(temporary("state", kEnded), "half");
  folder.write(temporary("config.toml", kEnded), "half");
  // A folder and a link stay even when their names match in full and their process has ended.
  fs::create_directory(folder / temporary("folder", kEnded));
  fs::create_symlink(folder / "state", folder / temporary("link", kEnded));
  // Left before a restart of the system by a process whose id a later one was given.
  folder.write(temporary("auth.json", running), "half");
  // The age decides here: the fresh temporary with the same running id is in `kept`, while this
  // one is expected to go.
  fs::last_write_time(folder / temporary("auth.json", running),
                      fs::file_time_type::clock::now() - std::chrono::days(30));

  remove_abandoned_temporaries(folder.path());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    left.push_back(to_utf8(entry.path().filename()));
  }
  std::vector<std::string> expected = kept;
  expected.push_back(temporary("folder", kEnded));
  expected.push_back(temporary("link", kEnded));
  EXPECT_THAT(left, testing::UnorderedElementsAreArray(expected));
  // Passes by returning: a missing folder must not throw.
  remove_abandoned_temporaries(folder / "missing");
}

// Each version is one letter repeated 524,288 times, so a short file or a mix of two versions can
// be told from a whole one.
TEST(AtomicWrite, AWriterKilledAtRandomMomentsNeverTearsTheFile) {
  constexpr std::size_t kVersionSize = 512 * 1024;
  std::mt19937 random(1);
  for (int round = 0; round < 40; ++round) {
    const TempDir folder;
    auto writer = must(platform::Child::start(
        {PELMORA_REWRITER, {to_utf8(folder / "state"), std::to_string(kVersionSize)}, {}}));
    // Once the file has appeared, the first version is complete, and the kill can only hit a later
    // replacement.
    ASSERT_TRUE(eventually([&] { return folder.has("state"); }));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 10'000));
    // The rewriter ends by itself only on a failure, which must not pass for a kill.
    ASSERT_TRUE(writer.is_running());
    writer.kill_tree();

    const std::string content = folder.read("state");
    ASSERT_EQ(content.size(), kVersionSize);
    // All bytes must equal the first: only `c` passes, `c` followed by `d` does not. The size
    // check before it ensures that there is a first byte.
    ASSERT_EQ(content.find_first_not_of(content.front()), std::string::npos);
    // This includes a half-written temporary, which must be as private as the finished file.
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      EXPECT_TRUE(must(platform::is_owner_only(entry))) << entry;
    }
    // The cleanup spares the files of running processes, so the killed one must be gone first, or
    // its temporary could stay and be counted.
    ASSERT_TRUE(eventually([&] { return !platform::is_process_running(writer.id()); }));
    remove_abandoned_temporaries(folder.path());
    EXPECT_EQ(count_entries(folder), 1);
  }
}

}  // namespace
}  // namespace pelmora
