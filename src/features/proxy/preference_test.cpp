#include "features/proxy/preference.h"

#include <gtest/gtest.h>

#include "core/ipc/testing/recorded_events.h"
#include "support/pipes.h"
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

// Something in the file's place that cannot be read at all (a folder, or a pipe, which must not
// hold the start or any request; for the owner's own files the system's permissions would do the
// same) is set aside by the user's choice.
TEST_F(PreferenceTest, AFileThatCannotBeReadFailsUntilTheUserChooses) {
  namespace fs = std::filesystem;
  for (const auto kind : {fs::file_type::directory, fs::file_type::fifo}) {
    const TempDir folder;
    const Path path = folder / "network-proxy.json";
    PreferenceStore preference{folder.path(), events};
    ASSERT_TRUE(kind == fs::file_type::fifo ? make_pipe(path)
                                            : bool(create_folders(path / "inside")));
    without_waiting_on(path, [&] {
      preference.create_if_missing();
      EXPECT_EQ(preference.read().error().message, "无法读取网络连接设置");
      EXPECT_TRUE(preference.set_mode(Mode::System));
    });
    EXPECT_EQ(read_file(path), R"({"mode":"system"})");
    EXPECT_EQ(preference.read().value().mode, Mode::System);
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      aside += entry.path().filename().string().starts_with("network-proxy.json.damaged-") &&
               entry.symlink_status().type() == kind;
    }
    EXPECT_EQ(aside, 1u);
  }
}

TEST_F(PreferenceTest, AFailedSaveIsNotAnnounced) {
  ASSERT_TRUE(write_file_atomic(home.path() / "data", "a file where the folder should be"));
  EXPECT_EQ(store.set_mode(Mode::System).error().message, "无法保存网络连接设置");
  EXPECT_TRUE(events.payloads("network-proxy-changed").empty());
}

}  // namespace
}  // namespace pelmora::proxy
