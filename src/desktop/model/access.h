#pragma once

#include <string_view>

#include "core/base/result.h"

// What a page may ask of the shell.

namespace pelmora::desktop {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kPetOverlay = "pet-overlay";
inline constexpr std::string_view kPetTaskPanel = "pet-task-panel";

/// Where a call comes from.
struct CallOrigin {
  std::string_view window;
  /// Whether the window shows one of the application's own documents at the moment. Nothing else
  /// may call anything.
  bool own_page = false;
};

/// Refuses a command of the shell ("plugin:...") that the calling window may not call. The back
/// end's commands are open to every window, the pet's two as well.
Result<> check_command(CallOrigin origin, std::string_view command);

/// Refuses to hand anything but a web, mail or telephone address to the system.
Result<> check_url_to_open(std::string_view url);

}  // namespace pelmora::desktop
