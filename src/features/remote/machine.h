#pragma once

// What this desktop says about itself and its folders to those who control it remotely.

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/platform/environment.h"

namespace pelmora::remote {

/// The name under which this desktop appears in the user's list of devices.
std::string get_machine_label(const platform::Environment& environment);

/// The absolute path, with links resolved, of a folder that the user picked or typed.
Result<std::string> canonicalize_existing_dir(std::string_view path);

}  // namespace pelmora::remote
