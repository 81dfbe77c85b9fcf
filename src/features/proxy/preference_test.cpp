#include "features/proxy/preference.h"

#include <gtest/gtest.h>

#include "core/ipc/testing/recorded_events.h"
#include "support/temp_dir.h"

namespace pelmora::proxy {
namespace {

class PreferenceTest : public testing::Test {
 protected:
  TempDir home;
  const Path file = home.path() / "data" / "network-proxy.json";
  ipc::RecordedEvents events;
  PreferenceStore store{file.parent_path(), events};
};

TEST_F(PreferenceTest, StartsDirectAndKeepsAndAnnouncesEveryChoice) {
  EXPECT_EQ(store.read().value().mode, Mode::Direct);
  store.create_if_missing();
  EXPECT_EQ(read_file(file), R"({"mode":"direct"})");

  ASSERT_TRUE(store.set_mode(Mode::System));
  ASSERT_TRUE(store.set_mode(Mode::System));
  store.create_if_missing();
  EXPECT_EQ(store.read().value().mode, Mode::System);
  const auto announced = events.payloads("network-proxy-changed");
  ASSERT_EQ(announced.size(), 2);
  EXPECT_EQ(json::to_text(announced[0]), R"({"mode":"system"})");
}

TEST_F(PreferenceTest, ADamagedFileIsSaidAtTheStartAndFailsUntilTheUserChooses) {
  store.create_if_missing();
  for (const std::string damaged : {"{}", R"({"mode":"System"})", ""}) {
    ASSERT_TRUE(write_file_atomic(file, damaged));
    testing::internal::CaptureStderr();
    store.create_if_missing();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[network-proxy] initialization failed: 无法读取网络连接设置\n");
    EXPECT_EQ(read_file(file), damaged);
    EXPECT_EQ(store.read().error().message, "无法读取网络连接设置");
    ASSERT_TRUE(store.set_mode(Mode::Direct));
    EXPECT_EQ(store.read().value().mode, Mode::Direct);
  }
}

// Something in the file's place that cannot be read at all (a folder here; for the owner's own
// files the system's permissions would do the same) is set aside by the user's choice.
TEST_F(PreferenceTest, AFileThatCannotBeReadFailsUntilTheUserChooses) {
  ASSERT_TRUE(create_folders(file / "inside"));
  store.create_if_missing();
  EXPECT_EQ(store.read().error().message, "无法读取网络连接设置");
  ASSERT_TRUE(store.set_mode(Mode::System));
  EXPECT_EQ(read_file(file), R"({"mode":"system"})");
  EXPECT_EQ(store.read().value().mode, Mode::System);
  std::size_t aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    aside += entry.path().filename().string().starts_with("network-proxy.json.damaged-") &&
             std::filesystem::exists(entry.path() / "inside");
  }
  EXPECT_EQ(aside, 1u);
}

TEST_F(PreferenceTest, AFailedSaveIsNotAnnounced) {
  ASSERT_TRUE(write_file_atomic(home.path() / "data", "a file where the folder should be"));
  EXPECT_EQ(store.set_mode(Mode::System).error().message, "无法保存网络连接设置");
  EXPECT_TRUE(events.payloads("network-proxy-changed").empty());
}

}  // namespace
}  // namespace pelmora::proxy
