#include "desktop/model/assets.h"

#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::desktop {
namespace {

using ::testing::EndsWith;

class AssetsTest : public ::testing::Test {
 protected:
  std::optional<Asset> serve(std::string_view path) const {
    return serve_asset(folder_assets(folder_ / "ui"), path, "default-src 'self'");
  }

  TempDir folder_;
};

TEST_F(AssetsTest, APathWithoutAFileFallsBackStepByStep) {
  folder_.write("ui/index.html", "<head>index");
  folder_.write("ui/help.html", "<head>help");
  folder_.write("ui/docs/index.html", "<head>docs");
  folder_.write("secret.html", "<head>secret");
  const std::pair<std::string_view, std::string> cases[] = {
      {"", "index"},      {"/", "index"},           {"/help", "help"},
      {"/docs/", "docs"}, {"/missing.js", "index"}, {"/../secret.html", "index"},
  };
  for (const auto& [path, page] : cases) {
    const Asset asset = serve(path).value();
    EXPECT_EQ(asset.media_type, "text/html") << path;
    EXPECT_THAT(asset.bytes, EndsWith(R"(content="default-src 'self'">)" + page)) << path;
  }
}

TEST_F(AssetsTest, OtherFilesAreServedAsTheyAre) {
  folder_.write("ui/assets/index.js", "'<head>'");
  const Asset script = serve("/assets/index.js").value();
  EXPECT_EQ(script.media_type, "text/javascript");
  EXPECT_EQ(script.bytes, "'<head>'");
}

TEST_F(AssetsTest, NoPageGoesOutWithoutThePolicy) {
  folder_.write("ui/index.html", "<p>no head");
  EXPECT_FALSE(serve("/"));
}

}  // namespace
}  // namespace pelmora::desktop
