#pragma once

// Each rule gives the value to use, or tells the user what is wrong with what was typed.

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pelmora::relays {

/// How the tokens begin with which local tools reach a signed-in account.
inline constexpr std::string_view kAccountTokenPrefix = "pelmoraoauth-";

inline constexpr std::string_view kApiKeyRequired = "请填写 API Key";

/// The trimmed id of the signed-in Pelmora user. Every command that takes one begins with this.
Result<std::string> validate_owner_id(std::string_view owner_user_id);

/// A base address to which a key may be sent, without trailing slashes and otherwise as typed.
Result<std::string> normalize_custom_relay_api_url(std::string_view text);

/// The empty text is valid: the service has no website.
Result<std::string> validate_custom_relay_website_url(std::string_view text);

/// Refuses Pelmora's own local tokens, which users find in Codex's files and take for their key.
Result<std::string> validate_custom_relay_api_key(std::string_view text);

}  // namespace pelmora::relays
