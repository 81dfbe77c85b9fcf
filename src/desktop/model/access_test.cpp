#include "desktop/model/access.h"

#include "support/expect.h"

namespace pelmora::desktop {
namespace {

TEST(Access, ShellCommandsDependOnTheCallingWindow) {
  const struct {
    std::string_view window, command;
    bool allowed;
    bool own_page = true;
  } cases[] = {
      {"main", "plugin:store|load", true},
      {"main", "plugin:window|outer_size", true},
      {"main", "plugin:opener|open_path", false},
      {"pet-overlay", "plugin:opener|open_path", false},
      {"main", "plugin:store|keys", true},
      {"main", "plugin:window|is_visible", true},
      {"main", "plugin:window|start_dragging", false},
      {"pet-overlay", "plugin:window|start_dragging", true},
      {"pet-task-panel", "plugin:window|start_dragging", false},
      {"pet-overlay", "plugin:event|listen", true},
      {"main", "plugin:nothing|version", false},
      {"main", "plugin:window", false},
      {"main", "plugin:window|", false},
      {"pet-overlay", "plugin:store|load", false},
      {"pet-overlay", "set_tray_active", true},
      {"pet-overlay", "plugin:store|set", false},
      {"pet-overlay", "codex_config_write", true},
      {"pet-overlay", "save_desktop_pet_position", true},
      {"pet-overlay", "set_desktop_pet_enabled", true},
      {"pet-overlay", "start_desktop_pet_dragging", true},
      {"pet-task-panel", "open_desktop_pet_task", true},
      {"pet-task-panel", "network_route_is_dev", true},
      {"pet-task-panel", "plugin:opener|open_url", false},
      {"main", "set_desktop_pet_enabled", true},
      {"pet-task-panel", "plugin:window|set_size", false},
      {"pet-task-panel", "plugin:window|outer_size", true},
      {"other", "plugin:window|outer_size", false},
      {"main", "plugin:store|load", false, false},
      {"main", "set_tray_active", false, false},
      {"pet-overlay", "desktop_pet_status", false, false},
  };
  for (const auto& [window, command, allowed, own_page] : cases) {
    EXPECT_EQ(check_command({window, own_page}, command).has_value(), allowed)
        << window << " " << command << " " << own_page;
  }
}

TEST(Access, OnlyWebMailAndTelephoneAddressesOpen) {
  for (const char* url : {"http://a.example", "https://a.example/?b", "mailto:a@b", "tel:1",
                          "HTTPS://A.example/B", "Http://a.example", "MAILTO:a@b", "TEL:1"}) {
    EXPECT_TRUE(check_url_to_open(url)) << url;
  }
  for (const char* url : {"file:///c", "FILE:///c", "codex://t", "--help", " https://a", "https:a",
                          "HTTPS:a", "C:\\a.exe", "http:"}) {
    EXPECT_FALSE(check_url_to_open(url)) << url;
  }
}

}  // namespace
}  // namespace pelmora::desktop
