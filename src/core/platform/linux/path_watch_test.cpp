/*
 * Checks the path watch against real files in temporary folders, and the reading of mounts against
 * a table written out here. Once a watch is open, a test changes something and asks `quiet()`,
 * which also takes the notices that have come. So the order of these calls matters: after a false
 * answer the next is true, unless something new happened or the watch lost its way. The temporary
 * folders must lie on a volume type that the watch accepts, or `open` returns null.
 */
#include "core/platform/linux/path_watch.h"

#include <filesystem>
#include <functional>

#include <unistd.h>

#include "core/platform/files.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

namespace fs = std::filesystem;

struct Change {
  std::string_view what;
  std::function<void(const TempDir&)> make;
  /// Whether the watch has lost its way for good after it.
  bool loses_way = false;
};

// Every way of changing what "data/settings.json" names, and the file that it names, is noticed.
TEST(PathWatch, NoticesEveryChangeOfTheFileThatAPathNames) {
  const Change changes[] = {
      {"a write in place",
       [](const TempDir& home) { home.write("data/settings.json", "{\"b\":1}"); }},
      {"new times",
       [](const TempDir& home) {
         fs::last_write_time(home / "data/settings.json", fs::file_time_type::clock::now());
       }},
      {"new rights",
       [](const TempDir& home) {
         fs::permissions(home / "data/settings.json", fs::perms::owner_read);
       }},
      {"a replacement by a rename",
       [](const TempDir& home) {
         fs::rename(home.write("data/next", "{}"), home / "data/settings.json");
       }},
      {"removal", [](const TempDir& home) { fs::remove(home / "data/settings.json"); }},
      {"a write through another name",
       [](const TempDir& home) {
         // The new name lies in a folder on the way but does not lead on, so its notice there is
         // skipped. Only the watch on the file itself reports the link and the write.
         fs::create_hard_link(home / "data/settings.json", home / "other");
         ASSERT_EQ(::truncate((home / "other").c_str(), 0), 0);
       }},
      {"a folder on the way moved",
       [](const TempDir& home) {
         fs::rename(home / "data", home / "old");
         fs::create_directory(home / "data");
       },
       true},
      {"a folder on the way replaced",
       [](const TempDir& home) {
         fs::rename(home / "data", home / "old");
         // The same folder is back under its name, yet the watch gives up: a notice that names a
         // folder on the way is enough, whatever is there afterwards.
         fs::rename(home / "old", home / "data");
       },
       true},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    const TempDir home;
    home.write("data/settings.json", "{\"a\":1}");
    auto watch = PathWatch::open(home / "data/settings.json");
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(watch->quiet());

    // Other files of its folders are none of its business.
    home.write("data/unrelated", "x");
    home.write("elsewhere/file", "x");
    EXPECT_TRUE(watch->quiet());

    change.make(home);
    EXPECT_FALSE(watch->quiet());
    EXPECT_EQ(watch->quiet(), !change.loses_way);
  }
}

TEST(PathWatch, FollowsAFileCreatedLaterAndTheFileThatReplacedIt) {
  const TempDir home;
  // Every folder on the way must exist when the watch opens; only the file may be missing.
  home.write("data/.keep", "");
  auto watch = PathWatch::open(home / "data/settings.json");
  ASSERT_NE(watch, nullptr);
  home.write("data/settings.json", "{}");
  // Reading the notice of the creation also puts a watch on the new file. Its text was written
  // before that, so the next call finds nothing.
  EXPECT_FALSE(watch->quiet());
  EXPECT_TRUE(watch->quiet());
  fs::rename(home.write("data/next", "{}"), home / "data/settings.json");
  EXPECT_FALSE(watch->quiet());
  EXPECT_TRUE(watch->quiet());
  // The new file is watched by its own name as well.
  fs::create_hard_link(home / "data/settings.json", home / "other");
  EXPECT_FALSE(watch->quiet());
  ASSERT_EQ(::truncate((home / "other").c_str(), 0), 0);
  EXPECT_FALSE(watch->quiet());
}

TEST(PathWatch, VouchesForNoPathWhoseChangesCouldGoUnnoticed) {
  const TempDir home;
  home.write("data/settings.json", "{}");
  // The watch of a folder does not follow links, so opening fails at `link`, though the file
  // behind it exists.
  fs::create_directory_symlink(home / "data", home / "link");
  fs::create_symlink(home / "data/settings.json", home / "data/linked.json");
  EXPECT_EQ(PathWatch::open(home / "link/settings.json"), nullptr) << "a link on the way";
  EXPECT_EQ(PathWatch::open(home / "data/linked.json"), nullptr) << "the file a link";
  EXPECT_EQ(PathWatch::open(home / "missing/settings.json"), nullptr) << "a folder yet to come";
  EXPECT_EQ(PathWatch::open("data/settings.json"), nullptr) << "relative";
  // Whatever is mounted, the kernel's own files are no local volume's.
  EXPECT_EQ(PathWatch::open("/proc/self/status"), nullptr);
}

TEST(PathWatch, ReadsTheMountsOnTheWayFromTheMountTable) {
  // Octal 040 is 4 * 8 = 32, a space. Mount 42 is left out because `/home/me/My` is only the
  // beginning of a folder's name, and the last line because it has fewer than five fields.
  const std::string table =
      "22 1 259:1 / / rw,relatime shared:1 - ext4 /dev/root rw\n"
      "25 22 0:21 / /proc rw shared:12 - proc proc rw\n"
      "41 22 0:35 / /home/me/My\\040Files rw - tmpfs none rw\n"
      "42 22 0:36 / /home/me/My rw - tmpfs none rw\n"
      "43 41 0:37 / /home/me/My\\040Files/settings.json rw - tmpfs none rw\n"
      "short line\n";
  const std::vector<std::string> way = {"/", "/home", "/home/me", "/home/me/My Files",
                                        "/home/me/My Files/settings.json"};
  EXPECT_EQ(mounts_on_way(table, way),
            (std::vector<std::string>{"22 /", "41 /home/me/My Files",
                                      "43 /home/me/My Files/settings.json"}));
  EXPECT_EQ(mounts_on_way(table, {"/elsewhere"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace pelmora::platform
