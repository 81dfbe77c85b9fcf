#pragma once

// The provider's account service (device sign-in and the token endpoint) and the usage API share
// one way of asking and of reading what comes back.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/net/blocking_http_client.h"

namespace pelmora::accounts {

inline constexpr std::string_view kServiceUnreachable =
    "无法连接账号授权服务，请检查系统代理或 TUN 模式及网络环境后重试。";
inline constexpr std::size_t kMaxServiceAnswer = 2'000'000;

struct ServiceAnswer {
  int status = 0;
  /// Null for a body that is not JSON, which only an error status may have.
  json::Value body;
};

/// Sends one request with the account service's time limits and user agent, following no
/// redirect, and reads a JSON answer of at most 2,000,000 bytes. Thread-safe.
class AccountService {
 public:
  explicit AccountService(net::NetworkAccess access) : client_(std::move(access)) {}

  Result<ServiceAnswer> send(net::ClientRequest request, std::stop_token stop = {});

  /// A JSON body.
  Result<ServiceAnswer> post_json(std::string_view url, const json::Value& body,
                                  net::Headers headers = {}, std::stop_token stop = {});
  /// An HTML form, fields in their order.
  Result<ServiceAnswer> post_form(std::string_view url,
                                  const std::vector<std::pair<std::string, std::string>>& fields,
                                  std::stop_token stop = {});

 private:
  net::BlockingHttpClient client_;
};

/// Success for a 2xx answer without an "error" member; otherwise the user's message for it.
Result<> classify_account_service_reply(const ServiceAnswer& answer);

/// A non-empty text without control characters.
Result<std::string> required_string_field(const json::Value& object, std::string_view name);

/// An integer, or a decimal integer in a text; else `fallback`.
std::int64_t json_i64_field(const json::Value& object, std::string_view name,
                            std::int64_t fallback);

}  // namespace pelmora::accounts
