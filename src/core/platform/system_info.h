#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmora::platform {

/// What this build runs on, in the words that npm packages use for it: "win32" or "linux".
std::string_view package_system();

/// The system's name for profiles: "windows" or "linux".
std::string_view system_name();

/// The processor that the build is for: "x86_64" or "aarch64".
std::string_view processor_name();

/// An executable's file name for `stem`: "codex.exe" on Windows, "codex" elsewhere.
std::string executable_name(std::string_view stem);

/// The system's version number, such as "10.0.22631.4890"; nothing when it cannot be asked.
std::optional<std::string> system_version();

/// The version in the banner of Windows' "ver": what follows "Version " up to "]", trimmed.
/// Nothing when the banner is localised or cut short.
std::optional<std::string> version_in_ver_banner(std::string_view banner);

}  // namespace pelmora::platform
