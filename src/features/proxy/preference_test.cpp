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

TEST_F(PreferenceTest, ADamagedFileFailsUntilTheUserChooses) {
  store.create_if_missing();
  for (const std::string damaged : {"{}", R"({"mode":"System"})", ""}) {
    ASSERT_TRUE(write_file_atomic(file, damaged));
    store.create_if_missing();
    EXPECT_EQ(read_file(file), damaged);
    EXPECT_EQ(store.read().error().message, "无法读取网络连接设置");
    ASSERT_TRUE(store.set_mode(Mode::Direct));
    EXPECT_EQ(store.read().value().mode, Mode::Direct);
  }
}

TEST_F(PreferenceTest, AFailedSaveIsNotAnnounced) {
  ASSERT_TRUE(create_folders(file));
  EXPECT_EQ(store.set_mode(Mode::System).error().message, "无法保存网络连接设置");
  EXPECT_TRUE(events.payloads("network-proxy-changed").empty());
}

}  // namespace
}  // namespace pelmora::proxy
