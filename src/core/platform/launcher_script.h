#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"

namespace pelmora::platform {

/// The file name of a script that users call as `command`: the bare name here, with ".cmd" on
/// Windows.
std::string script_file_name(std::string_view command);

/// A script that runs `program` with `leading` before the caller's own arguments and gives its
/// exit code back. `marker` stands alone on a comment line ("# " here, "rem " on Windows). Every
/// path is quoted so that the shell reads it literally, whatever it holds.
std::string forwarding_script(const Path& program, const std::vector<std::string>& leading,
                              std::string_view marker);

/// Lets the script at `path` be run.
Result<> make_runnable(const Path& path);

}  // namespace pelmora::platform
