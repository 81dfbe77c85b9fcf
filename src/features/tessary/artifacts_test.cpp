/*
 * Tests the artifact functions with real files in a temporary folder, from registering an image to
 * looking up its file for a peer. Artifacts registers images through the public function and
 * compares the folder's contents with the rows. ArtifactForPeer adds a store on the same directory
 * and writes rows by hand, so that a row can disagree with what is on disk.
 */
#include "features/tessary/artifacts.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "core/base/encoding.h"
#include "core/base/testing/manual_clock.h"
#include "core/base/utf8.h"
#include "core/json/json.h"
#include "features/tessary/cleanup.h"
#include "features/tessary/testing/store_fixture.h"

namespace pelmora::tessary {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

class Artifacts : public StoreFixture, public ::testing::Test {
 protected:
  void SetUp() override { operation = accept("c1"); }

  // Encodes the raw bytes, so tests can state image signatures directly. Two calls without an id
  // both use "a1" and collide.
  Result<TessaryArtifactRecord> put(std::string_view bytes, std::string_view id = "a1") {
    return register_generated_artifact(db, {operation, encode_base64(bytes)}, folder(), id, now);
  }
  Path folder() const { return dir / "tessary" / "artifacts"; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    // The folder does not exist until something creates it, and iterating over a missing folder
    // would throw.
    if (!std::filesystem::exists(folder())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
      names.push_back(to_utf8(entry.path().filename()));
    }
    // Directory iteration has no specified order, so the names are sorted to be comparable with a
    // fixed list.
    std::ranges::sort(names);
    return names;
  }

  std::string operation;
};

TEST_F(Artifacts, AGeneratedImageIsStoredWholeUnderItsId) {
  // Eight signature bytes and two more give the size of 10 expected below. The "xy" is no image
  // data, which shows that only the signature is looked at.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "xy";
  const auto stored = must(put(png));
  EXPECT_EQ(stored.name, "生成图片.png");
  EXPECT_EQ(stored.mime, "image/png");
  EXPECT_EQ(stored.size, 10);
  EXPECT_THAT(stored.digest, MatchesRegex("sha256:[0-9a-f]{64}"));
  EXPECT_THAT(files(), ElementsAre("a1.png"));
  EXPECT_EQ(text("SELECT local_locator FROM tessary_artifacts"), to_utf8(folder() / "a1.png"));
  EXPECT_EQ(must(artifact_by_id(db, "a1"))->digest, stored.digest);
  EXPECT_EQ(must(artifact_by_id(db, "a2")), std::nullopt);
  EXPECT_THAT(must(list_artifacts(db, "t1", std::nullopt)),
              ElementsAre(Field(&TessaryArtifactRecord::artifact_id, "a1")));
  // An operation without artifacts gives an empty list and no failure.
  EXPECT_TRUE(must(list_artifacts(db, "t1", std::string("other"))).empty());
}

TEST_F(Artifacts, OnlyRecognisedImagesOfAllowedSizesAreTaken) {
  // Near misses: a PNG signature one byte short, a WebP header of 11 bytes where 12 are needed,
  // and a GIF version that does not exist. The empty input fails on its size before its type is
  // considered.
  const std::pair<std::string, const char*> refused[] = {
      {std::string("\x89PNG\r\n\x1a", 7), "当前工具返回了不支持的生成图片格式"},
      {"RIFF1234WEB", "当前工具返回了不支持的生成图片格式"},
      {"GIF88a", "当前工具返回了不支持的生成图片格式"},
      {"", "生成文件为空或超过 Tessary 允许的大小"},
  };
  for (const auto& [bytes, message] : refused) EXPECT_EQ(failure_of(put(bytes)), message);
  // These three bytes are the whole JPEG signature, and the shortest input accepted as one.
  EXPECT_EQ(must(put("\xff\xd8\xff", "j")).mime, "image/jpeg");
  EXPECT_EQ(must(put("RIFF1234WEBP", "w")).mime, "image/webp");

  const auto bad_text = [&](std::string text) {
    return failure_of(
        register_generated_artifact(db, {operation, std::move(text)}, folder(), "x", now));
  };
  EXPECT_EQ(bad_text("R0lGODhh"), "当前工具返回了不支持的生成图片格式");  // "GIF88a"
  // Ten characters leave a last group of two without padding.
  EXPECT_EQ(bad_text("R0lGODlhAA"), "当前工具返回的生成图片格式无效");
  // A line break inside the text is refused too, even though the characters around it spell a
  // valid GIF signature.
  EXPECT_EQ(bad_text("R0lG\nODlh"), "当前工具返回的生成图片格式无效");
  EXPECT_EQ(bad_text(std::string(89'478'502, 'A')), "生成文件超过 Tessary 允许的大小");
  // One byte less is decoded, and found no Base64 of whole groups.
  EXPECT_EQ(bad_text(std::string(89'478'501, 'A')), "当前工具返回的生成图片格式无效");
  // The image is valid here, so the missing operation is the only reason to refuse it.
  EXPECT_EQ(failure_of(register_generated_artifact(db, {"none", encode_base64("GIF89a")}, folder(),
                                                   "x", now)),
            "生成文件对应的 operation 不存在：Query returned no rows");
  // Only the two accepted images are in the folder; the refused calls left neither a final nor a
  // temporary file.
  EXPECT_THAT(files(), ElementsAre("j.jpg", "w.webp"));
}

TEST_F(Artifacts, AFailedRegistrationLeavesNoFile) {
  must(put("GIF89a", "a1"));
  EXPECT_THAT(failure_of(put("GIF89a", "a1")), StartsWith("登记生成文件失败：UNIQUE"));
  // The second file took the first one's name and went with its row.
  EXPECT_THAT(files(), ElementsAre());
}

TEST_F(Artifacts, AFolderNameThatIsNotTextIsStoredWithReplacementsAndTheCleanupStillRuns) {
  // A lone \xe9 byte is not valid UTF-8, so the stored locator differs from the real path.
  const Path odd = dir.path() / to_path("caf\xe9") / "artifacts";
  must(register_generated_artifact(db, {operation, encode_base64("GIF89a")}, odd, "a1", now));
  EXPECT_EQ(text("SELECT local_locator FROM tessary_artifacts"),
            utf8_lossy(to_utf8(odd / "a1.gif")));

  // A week and a day old, the file is still its row's and stays.
  const auto today =
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  // The file clock may count from another epoch than the system clock, hence the conversion.
  std::filesystem::last_write_time(odd / "a1.gif",
                                   std::chrono::file_clock::from_sys(today - std::chrono::days(8)));
  // The count passed as the current time is in milliseconds because today was floored to them.
  const auto report = must(run_cleanup(db, odd, today.time_since_epoch().count()));
  // Zero orphans means that the clean-up formed the same replaced text for the file and found its
  // row by it.
  EXPECT_EQ(report.orphan_files, 0u);
  EXPECT_TRUE(std::filesystem::exists(odd / "a1.gif"));
}

class ArtifactForPeer : public Artifacts {
 protected:
  /// Registers a file under `locator` with the given size, as a row that a store wrote.
  void registered(std::string_view id, const Path& locator, std::int64_t size) {
    // Inserting directly skips the checks of registration, so the row can name any path and claim
    // any size.
    must(db.execute("",
                    "INSERT INTO tessary_artifacts (artifact_id, thread_id, operation_id, kind, "
                    "local_locator, display_name, mime, size, digest, created_at) VALUES (?1, "
                    "'t1', ?2, 'file', ?3, 'f', 'text/plain', ?4, 'sha256:ab', 1)",
                    id, operation, to_utf8(locator), size));
  }
  Result<TessaryArtifactFile> send(std::string_view id) { return artifact_for_peer(store, id); }

  // Declared before the store, which is constructed with it; members are initialised in order of
  // declaration.
  ManualClock clock;
  TessaryStore store{dir.path(), clock};
};

TEST_F(ArtifactForPeer, GivesTheCanonicalFileWithItsRegisteredSizeAndDigest) {
  const auto stored = must(put("GIF89a", "a1"));
  // The locator may take a detour, as long as it ends inside the folder.
  must(db.execute("", "UPDATE tessary_artifacts SET local_locator=?1",
                  to_utf8(folder() / ".." / "artifacts" / "a1.gif")));
  const auto file = must(send("a1"));
  // The ".." of the stored locator is gone from the returned path.
  EXPECT_EQ(file.path, std::filesystem::canonical(folder() / "a1.gif"));
  EXPECT_EQ(file.size, 6u);
  EXPECT_EQ(file.digest, stored.digest);
}

TEST_F(ArtifactForPeer, SendsNothingBesidesTheRegisteredFile) {
  // No image is registered in this test, so nothing else would create the folder.
  std::filesystem::create_directories(folder());
  dir.write("secret.txt", "abc");
  dir.write("tessary/artifacts/right.txt", "abc");
  // The link itself is inside the folder and its target is not. The registered size of 3 is right,
  // so only the location can cause the refusal.
  std::filesystem::create_symlink(dir / "secret.txt", folder() / "link.txt");
  registered("climbs", folder() / ".." / ".." / "secret.txt", 3);
  registered("linked", folder() / "link.txt", 3);
  registered("gone", folder() / "gone.txt", 3);
  // The file holds three bytes; the two rows claim one less and one more.
  registered("longer", folder() / "right.txt", 2);
  registered("shorter", folder() / "right.txt", 4);
  // A sibling whose name starts with the folder's is outside it.
  std::filesystem::create_directories(dir / "tessary" / "artifacts-old");
  dir.write("tessary/artifacts-old/x.txt", "abc");
  registered("sibling", dir / "tessary" / "artifacts-old" / "x.txt", 3);
  // A folder or a pipe in the place of the file is no file of the registered size.
  std::filesystem::create_directories(folder() / "folder.txt");
  registered("folder", folder() / "folder.txt", 3);
  // Opening a pipe that has no writer would block, so this also relies on the lookup judging the
  // file by its type without opening it.
  ASSERT_EQ(::mkfifo((folder() / "pipe.txt").c_str(), 0600), 0);
  registered("pipe", folder() / "pipe.txt", 3);

  const std::pair<const char*, const char*> refused[] = {
      {"climbs", "Tessary 产物定位超出受管目录"},
      {"linked", "Tessary 产物定位超出受管目录"},
      {"sibling", "Tessary 产物定位超出受管目录"},
      {"longer", "Tessary 产物大小与登记信息不一致"},
      {"shorter", "Tessary 产物大小与登记信息不一致"},
      {"folder", "Tessary 产物大小与登记信息不一致"},
      {"pipe", "Tessary 产物大小与登记信息不一致"},
      {"none", "Tessary 产物不存在：Query returned no rows"},
  };
  for (const auto& [id, message] : refused) EXPECT_EQ(failure_of(send(id)), message) << id;
  // Kept out of the table because the rest of the message is the system's own text; the next check
  // only asks that there is some.
  EXPECT_THAT(failure_of(send("gone")), StartsWith("Tessary 产物文件不可用："));
  EXPECT_NE(failure_of(send("gone")), "Tessary 产物文件不可用：");
}

TEST_F(ArtifactForPeer, TakesAtMostSixtyFourMebibytes) {
  constexpr std::int64_t kLimit = 64 << 20;
  std::filesystem::create_directories(folder());
  for (const auto& [name, size] : {std::pair{"limit", kLimit}, std::pair{"over", kLimit + 1}}) {
    const Path path = folder() / name;
    {
      std::ofstream(path) << "";
    }
    // Growing an empty file gives it the wanted length without writing 64 MiB from the test.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    registered(name, path, size);
  }
  EXPECT_EQ(must(send("limit")).size, static_cast<std::uint64_t>(kLimit));
  // Row and file agree on 67'108'865 bytes, so it is the limit that refuses this one.
  EXPECT_EQ(failure_of(send("over")), "Tessary 产物大小与登记信息不一致");
}

TEST_F(ArtifactForPeer, ABlankIdLeavesTheStoreUnopened) {
  TempDir elsewhere;
  TessaryStore unopened(elsewhere.path(), clock);
  EXPECT_EQ(failure_of(artifact_for_peer(unopened, "  ")), "artifactId 非法");
  // No folder was made in the fresh directory, so the id was refused before the store was opened.
  EXPECT_FALSE(elsewhere.has("tessary"));
}

}  // namespace
}  // namespace pelmora::tessary
