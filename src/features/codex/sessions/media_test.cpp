/*
 * Checks on real files in temporary folders how media files are recognised, named, allowed and
 * handed out. The sniffing, naming and path tests call free functions, while the registry tests
 * follow the whole chain: register_file yields a handle, and resolve turns it back into a path or
 * fails with a message. The messages are compared word for word, because they show which check
 * refused.
 */
#include "features/codex/sessions/media.h"

#include <filesystem>

#include <gmock/gmock.h>

#include "core/store/files.h"
#include "features/codex/sessions/testing/codex_home_fixture.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::codex {
namespace {

using namespace std::string_literals;
using ::testing::Optional;

// A PNG of 2 × 1 pixels.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x01\x08\x06\0\0\0"s;

// Builds the first 26 bytes of a bitmap: the two-letter mark, then the width at offset 18 and the
// height at offset 22, four bytes each, lowest byte first. A negative height comes out in two's
// complement, so -600 becomes A8 FD FF FF.
std::string bmp(std::int32_t width, std::int32_t height) {
  std::string bytes = "BM" + std::string(24, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[18 + i] = static_cast<char>((width >> (8 * i)) & 0xFF);
    bytes[22 + i] = static_cast<char>((height >> (8 * i)) & 0xFF);
  }
  return bytes;
}

TEST(MediaSniff, ReadsTheContentBeforeTheName) {
  const TempDir dir;
  const auto sniff = tessary_media_sniff(dir.write("photo.txt", kPng));
  ASSERT_TRUE(sniff);
  EXPECT_EQ(sniff->mime, "image/png");
  EXPECT_THAT(sniff->width, Optional(2u));
  EXPECT_THAT(sniff->height, Optional(1u));

  // Plain text has no leading mark to go by, so here the extension decides, and ".xyz" is not a
  // known one. An empty file has no type even with a good extension.
  EXPECT_EQ(tessary_media_sniff(dir.write("notes.md", "# x"))->mime, "text/markdown");
  EXPECT_FALSE(tessary_media_sniff(dir.write("data.xyz", "plain")));
  EXPECT_FALSE(tessary_media_sniff(dir.write("empty.png", "")));
  // Two bytes are enough to tell the type but not to hold the dimensions, so the type comes back
  // without a width.
  const auto two = tessary_media_sniff(dir.write("two", "BM"));
  EXPECT_EQ(two->mime, "image/bmp");
  EXPECT_FALSE(two->width);
  // A bitmap stored from the top row down has a negative height; its absolute value is what must
  // be reported.
  EXPECT_THAT(tessary_media_sniff(dir.write("tall.bmp", bmp(800, -600)))->height, Optional(600u));

  // Resizing keeps the PNG header in front, so the size alone can turn the answer: exactly 32 MiB
  // passes and one byte more does not.
  const Path big = dir.write("big.png", kPng);
  std::filesystem::resize_file(big, 32 * 1024 * 1024);
  EXPECT_TRUE(tessary_media_sniff(big));
  std::filesystem::resize_file(big, 32 * 1024 * 1024 + 1);
  EXPECT_FALSE(tessary_media_sniff(big));
}

TEST(MediaDisplayName, CleansTheNameOrNamesItByItsType) {
  EXPECT_EQ(tessary_media_display_name("/x/a\"b\tc.png", "image/png"), "abc.png");
  EXPECT_EQ(tessary_media_display_name("/x/" + std::string(150, 'n'), "image/png"),
            std::string(120, 'n'));
  // Nothing is left of a name that is a lone tab, so the MIME type supplies the extension of the
  // fallback name.
  EXPECT_EQ(tessary_media_display_name("/x/\t", "image/jpeg"), "codex-media.jpg");
}

TEST(MediaPathRule, AllowsTheThreadsFilesAndNothingThatALinkReaches) {
  const TempDir dir;
  const Path work = dir / "work";
  const Path temp = dir / "tmp";
  const Path home = dir / "home";
  const Path inside = dir.write("work/a.png", kPng);
  const Path outside = dir.write("secret/key.png", kPng);
  const MediaScopeFolders folders{work, home, temp};

  EXPECT_TRUE(tessary_media_path_allowed(inside, folders));
  EXPECT_TRUE(
      tessary_media_path_allowed(dir.write("home/generated_images/s/i.png", kPng), folders));
  EXPECT_TRUE(tessary_media_path_allowed(dir.write("tmp/codex-clip.png", kPng), folders));
  // In the temporary folder two conditions count: the "codex-" prefix, and lying right in the
  // folder rather than in one below it.
  EXPECT_FALSE(tessary_media_path_allowed(dir.write("tmp/clip.png", kPng), folders));
  EXPECT_FALSE(tessary_media_path_allowed(dir.write("tmp/sub/codex-clip.png", kPng), folders));
  EXPECT_FALSE(tessary_media_path_allowed(outside, folders));
  // As text this path begins with the work folder, yet its ".." leads out of it; a mere comparison
  // of prefixes would let it through.
  EXPECT_FALSE(tessary_media_path_allowed(work / ".." / "secret/key.png", folders));
  EXPECT_FALSE(tessary_media_path_allowed("work/a.png", folders));

  // A link inside the thread's folder to a file outside it.
  std::filesystem::create_symlink(outside, work / "link.png");
  EXPECT_FALSE(tessary_media_path_allowed(work / "link.png", folders));
  // Here the link is a folder in the middle of the path and the last component is an ordinary
  // file, so looking at the last component alone would miss it.
  std::filesystem::create_directory_symlink(dir / "secret", work / "folder");
  EXPECT_FALSE(tessary_media_path_allowed(work / "folder/key.png", folders));
  // A folder is not a file.
  std::filesystem::create_directories(work / "dir.png");
  EXPECT_FALSE(tessary_media_path_allowed(work / "dir.png", folders));
}

TEST(MediaPathRule, AllowsAFolderThatIsItselfALinkAsTheFolderItLeadsTo) {
  // The user moved these folders to another disk and left a link in each one's place.
  const TempDir dir;
  const Path work = dir / "work";
  const Path home = dir / "home";
  const Path temp = dir / "tmp";
  dir.write("disk/work/a.png", kPng);
  dir.write("disk/images/i.png", kPng);
  dir.write("disk/tmp/codex-clip.png", kPng);
  const Path outside = dir.write("secret/key.png", kPng);
  // Home stays a real folder and must exist before a link can be made in it. The work and
  // temporary folders must not exist yet, or making their links would fail.
  std::filesystem::create_directories(home);
  std::filesystem::create_directory_symlink(dir / "disk/work", work);
  std::filesystem::create_directory_symlink(dir / "disk/images", home / "generated_images");
  std::filesystem::create_directory_symlink(dir / "disk/tmp", temp);
  const MediaScopeFolders folders{work, home, temp};

  EXPECT_TRUE(tessary_media_path_allowed(work / "a.png", folders));
  EXPECT_TRUE(tessary_media_path_allowed(home / "generated_images/i.png", folders));
  EXPECT_TRUE(tessary_media_path_allowed(temp / "codex-clip.png", folders));
  // A link inside such a folder still leads nowhere outside it.
  std::filesystem::create_symlink(outside, dir / "disk/images/link.png");
  EXPECT_FALSE(tessary_media_path_allowed(home / "generated_images/link.png", folders));
}

TEST(MediaRegistry, HandsOutHandlesThatResolveOnlyForTheirThreadsClients) {
  const CodexHomeFixture fixture;
  MediaRegistry media(fixture.root() / "tmp");
  const std::vector<CodexProjectInput> projects{{"p1", to_utf8(fixture.project())}};
  const Path chart = fixture.project() / "chart.png";

  const auto handle =
      media.register_file(chart, fixture.project(), fixture.home(), fixture.visible_thread());
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->handle.size(), 32u);
  // Registering the same path again gives the same handle. Another spelling of it, with a "."
  // inside, gives a different one, since the handle depends on the path as written.
  EXPECT_EQ(media.register_file(chart, fixture.project(), fixture.home(), fixture.visible_thread())
                ->handle,
            handle->handle);
  EXPECT_NE(media
                .register_file(fixture.project() / "." / "chart.png", fixture.project(),
                               fixture.home(), fixture.visible_thread())
                ->handle,
            handle->handle);

  const auto resolved =
      must(media.resolve(handle->handle, projects, fixture.state_database(), fixture.home()));
  EXPECT_EQ(resolved.path, chart);
  EXPECT_EQ(resolved.media.mime, "image/png");

  const auto failure = [&](std::string_view id, const std::vector<CodexProjectInput>& seen) {
    return failure_of(media.resolve(id, seen, fixture.state_database(), fixture.home()));
  };
  // The first two are refused for their form, one for its length and one for a letter that is not
  // hexadecimal. The third is well formed, capitals included, but has no entry.
  EXPECT_EQ(failure("abc", projects), "媒体标识非法");
  EXPECT_EQ(failure(std::string(31, 'a') + "g", projects), "媒体标识非法");
  EXPECT_EQ(failure(std::string(32, 'A'), projects), "这个文件已经不可用");
  // The handle is known, but its thread is in none of the asker's projects, which gives a
  // different answer from an unknown handle.
  EXPECT_EQ(failure(handle->handle, {{"other", "/elsewhere"}}), "这个文件当前无法访问");
  std::filesystem::remove(chart);
  EXPECT_EQ(failure(handle->handle, projects), "这个文件已经不可用");
}

TEST(MediaRegistry, ForgetsTheOldestBeyondItsCapacity) {
  const TempDir dir;
  MediaRegistry media(dir / "tmp");
  const auto add = [&](int i) {
    return media.register_file(dir.write("work/" + std::to_string(i) + ".png", kPng), dir / "work",
                               std::nullopt, "t");
  };
  const std::string first = add(0)->handle;
  const std::string second = add(1)->handle;
  // Files 0 to 4096 make 4,097, one more than the registry holds, so exactly one entry has to go.
  for (int i = 2; i <= 4096; ++i) {
    if (i == 10) add(0);  // A second registration does not make it younger.
    add(i);
  }
  // Both are gone from the registry; neither is "not accessible", which would mean it is there.
  const auto failure = [&](const std::string& handle) {
    // No state database exists at this path, so no thread is visible, and a handle that is still
    // held fails with another text than a forgotten one.
    return failure_of(
        media.resolve(handle, {{"p", to_utf8(dir / "work")}}, dir / "none", std::nullopt));
  };
  // Registering file 0 again left its place in the queue as it was, so it is the one dropped. Had
  // it moved to the back, file 1 would have gone and the two answers would be swapped.
  EXPECT_EQ(failure(first), "这个文件已经不可用");
  EXPECT_EQ(failure(second), "这个文件当前无法访问");
}

}  // namespace
}  // namespace pelmora::codex
