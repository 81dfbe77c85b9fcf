#include "core/platform/autostart.h"

#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

TEST(LinuxAutostart, NoPathCanChangeTheCommand) {
  const TempDir folder;
  must(AutostartEntry({.user_config = folder.path()}, "id", "Test").enable("/a b/\"$x\\%f\n"));
  EXPECT_THAT(folder.read("autostart/id.desktop"),
              ::testing::EndsWith(R"(Exec="/a b/\\"\\$x\\\\%%f\n" --autostart)"
                                  "\n"));
}

TEST(LinuxAutostart, AnEntryThatTheUserHidIsOff) {
  const TempDir folder;
  folder.write("autostart/id.desktop", "[Desktop Entry]\nHidden=true\n");
  EXPECT_FALSE(must(AutostartEntry({.user_config = folder.path()}, "id", "Test").is_enabled()));
}

}  // namespace
}  // namespace pelmora::platform
