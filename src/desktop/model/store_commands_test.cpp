#include "desktop/model/store_commands.h"

#include "core/ipc/testing/call.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class StoreCommandsTest : public ::testing::Test {
 protected:
  StoreCommandsTest() { register_store_commands(commands_, stores_); }

  std::string call(const std::string& name, std::string_view payload) {
    return json::to_text(must(ipc::call(commands_, "plugin:store|" + name, payload)));
  }

  TempDir folder_;
  SecretSealer sealer_{{"test", folder_.path()}};
  SettingsStores stores_{folder_.path(), sealer_};
  ipc::Commands commands_;
};

TEST_F(StoreCommandsTest, ChangesWaitForASave) {
  call("load", R"({"path":"device.json"})");
  call("set", R"({"path":"device.json","key":"id","value":null})");
  EXPECT_EQ(call("get", R"({"path":"device.json","key":"id"})"), R"({"value":null})");
  EXPECT_EQ(call("get", R"({"path":"device.json","key":"other"})"), "{}");
  EXPECT_FALSE(folder_.has("device.json"));

  call("save", R"({"path":"device.json"})");
  EXPECT_THAT(folder_.read("device.json"), HasSubstr("id"));
}

TEST_F(StoreCommandsTest, AnAutoSavedFileFollowsEachChange) {
  call("load", R"({"path":"power.json","autoSave":true})");
  call("set", R"({"path":"power.json","key":"awake","value":true})");
  EXPECT_THAT(folder_.read("power.json"), HasSubstr("awake"));
  EXPECT_EQ(call("delete", R"({"path":"power.json","key":"awake"})"), "true");
  EXPECT_THAT(folder_.read("power.json"), Not(HasSubstr("awake")));
}

TEST_F(StoreCommandsTest, NoOtherFileCanBeReached) {
  EXPECT_FALSE(ipc::call(commands_, "plugin:store|get", R"({"path":"../auth.json","key":"k"})"));
}

}  // namespace
}  // namespace pelmora::desktop
