#pragma once

#include <string_view>

#include "core/base/result.h"
#include "core/platform/process.h"

// The system's app store and the PowerShell through which Windows answers questions about its
// packaged apps. Other systems have neither: every call fails, so that an app reads as not
// installed and not running.
namespace pelmora::platform {

/// Whether this system has an app store whose packages the calls below can ask about.
bool has_app_store();

/// Runs `script` in a hidden "powershell -NoProfile -Command", with an empty input, to its end.
/// Any exit code is a success of this call.
Result<ProcessOutput> run_powershell(std::string_view script);

/// Starts the packaged app `application_id` ("Publisher.Name_hash!App") through the shell's apps
/// folder, and waits for the launcher, not for the app.
Result<> launch_packaged_app(std::string_view application_id);

}  // namespace pelmora::platform
