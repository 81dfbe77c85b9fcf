#pragma once

#include <string_view>

#include "core/base/result.h"

// What a page may ask of the shell.

namespace pelmora::desktop {

inline constexpr std::string_view kMainWindow = "main";

/// Refuses a command of the shell ("plugin:...") that the window with this label may not call.
/// The back end's commands are open to every window.
Result<> check_command(std::string_view window, std::string_view command);

/// Refuses to hand anything but a web, mail or telephone address to the system.
Result<> check_url_to_open(std::string_view url);

}  // namespace pelmora::desktop
