#pragma once

#include <string>
#include <string_view>

// PowerShell scripts built from outside text. Portable code, so that the quoting is tested on
// every system.
namespace pelmora::platform {

/// `text` as a single-quoted PowerShell literal. PowerShell ends a literal at any of the quotes
/// U+0027 and U+2018 to U+201B, so each of them is doubled.
std::string quote_powershell_literal(std::string_view text);

/// One line that enters `folder` and, only when that worked, runs `program`.
std::string powershell_enter_and_run(std::string_view folder, std::string_view program);

/// `script` in the form that "-EncodedCommand" takes: UTF-16 little-endian, then Base64.
std::string encode_powershell_command(std::string_view script);

}  // namespace pelmora::platform
