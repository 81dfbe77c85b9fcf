#pragma once

// How the ChatGPT backend's errors reach a local tool: a safe code and message, never a secret.

#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/net/http_server.h"

namespace pelmora::accounts {

struct ProviderError {
  /// 1 to 128 of A-Z, a-z, 0-9, ".", "_", "-".
  std::string code;
  /// At most 512 characters, on one line.
  std::string message;
};

bool is_provider_error_body(const json::Value& body);

/// From the body's own error where it is safe to show, else from the status.
ProviderError extract_provider_error(const json::Value& payload, int status);

/// The text of `value`, or its "message" or "detail", on one line. None when it is empty, holds a
/// control character or anything that looks like a secret.
std::optional<std::string> sanitize_provider_message(const json::Value& value);

/// {"error":{"code","message","type":"provider_oauth_error"}}.
net::ServerResponse provider_error_response(int status, std::string_view code,
                                            std::string_view message);

/// `value` as the body, with the caller's status and headers.
net::ServerResponse json_response(const json::Value& value, int status = 200,
                                  net::Headers headers = {});

/// The backend's headers that a local tool is given too.
net::Headers copy_passthrough_headers(const net::Headers& headers);

/// The models of the backend's list that are shown, in its order, once each.
std::vector<std::string> list_model_ids(const json::Value& answer);

}  // namespace pelmora::accounts
