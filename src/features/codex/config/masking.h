#pragma once

// Hides keys and tokens in Codex's files. All of it works on files that do not parse, too.

#include <string>
#include <string_view>

namespace pelmora::codex {

/// What stands for a secret in text that is only shown.
inline constexpr std::string_view kMask = "********";

/// config.toml without the values under secret-sounding keys or in "env", "tokens" and
/// "http_headers", even where they are commented out. Secret options of a command and secret parts
/// of an address go too.
std::string mask_config(std::string_view text);

/// auth.json with nothing readable but its names, the mode and the time of the last refresh.
std::string mask_auth(std::string_view text);

/// An address or a command line without its password and secret parameters.
std::string mask_parameters(std::string_view text);

/// Like `mask_config`, with a numbered placeholder for each secret.
std::string mask_config_for_editing(std::string_view original);

/// `edited` with the secrets of `original` in the place of their placeholders.
std::string unmask_config(std::string_view edited, std::string_view original);

}  // namespace pelmora::codex
