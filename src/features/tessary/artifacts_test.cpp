#include "features/tessary/artifacts.h"

#include <filesystem>

#include <gmock/gmock.h>

#include "core/base/encoding.h"
#include "core/json/json.h"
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

  Result<TessaryArtifactRecord> put(std::string_view bytes, std::string_view id = "a1") {
    return register_generated_artifact(db, {operation, encode_base64(bytes)}, folder(), id, now);
  }
  Path folder() const { return dir / "tessary" / "artifacts"; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
      names.push_back(to_utf8(entry.path().filename()));
    }
    std::ranges::sort(names);
    return names;
  }

  std::string operation;
};

TEST_F(Artifacts, AGeneratedImageIsStoredWholeUnderItsId) {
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
  EXPECT_TRUE(must(list_artifacts(db, "t1", std::string("other"))).empty());
}

TEST_F(Artifacts, OnlyRecognisedImagesOfAllowedSizesAreTaken) {
  const std::pair<std::string, const char*> refused[] = {
      {std::string("\x89PNG\r\n\x1a", 7), "当前工具返回了不支持的生成图片格式"},
      {"RIFF1234WEB", "当前工具返回了不支持的生成图片格式"},
      {"GIF88a", "当前工具返回了不支持的生成图片格式"},
      {"", "生成文件为空或超过 Tessary 允许的大小"},
  };
  for (const auto& [bytes, message] : refused) EXPECT_EQ(failure_of(put(bytes)), message);
  EXPECT_EQ(must(put("\xff\xd8\xff", "j")).mime, "image/jpeg");
  EXPECT_EQ(must(put("RIFF1234WEBP", "w")).mime, "image/webp");

  const auto bad_text = [&](std::string text) {
    return failure_of(
        register_generated_artifact(db, {operation, std::move(text)}, folder(), "x", now));
  };
  EXPECT_EQ(bad_text("R0lGODhh"), "当前工具返回了不支持的生成图片格式");  // "GIF88a"
  EXPECT_EQ(bad_text("R0lGODlhAA"), "当前工具返回的生成图片格式无效");
  EXPECT_EQ(bad_text("R0lG\nODlh"), "当前工具返回的生成图片格式无效");
  EXPECT_EQ(bad_text(std::string(89'478'502, 'A')), "生成文件超过 Tessary 允许的大小");
  EXPECT_EQ(failure_of(register_generated_artifact(db, {"none", encode_base64("GIF89a")}, folder(),
                                                   "x", now)),
            "生成文件对应的 operation 不存在：Query returned no rows");
  EXPECT_THAT(files(), ElementsAre("j.jpg", "w.webp"));
}

TEST_F(Artifacts, AFailedRegistrationLeavesNoFile) {
  must(put("GIF89a", "a1"));
  EXPECT_THAT(failure_of(put("GIF89a", "a1")), StartsWith("登记生成文件失败：UNIQUE"));
  // The second file took the first one's name and went with its row.
  EXPECT_THAT(files(), ElementsAre());
}

}  // namespace
}  // namespace pelmora::tessary
