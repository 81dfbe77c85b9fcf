#pragma once

#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/json/json.h"
#include "core/net/blocking_http_client.h"
#include "core/net/percent_encoding.h"
#include "core/product/product.h"

namespace pelmora::skills {

inline constexpr std::size_t kMaxAnswerSize = 4 * 1024 * 1024;
inline constexpr char kUnreachable[] = "无法连接 SkillHub，请检查网络后重试";
inline constexpr char kIncompatible[] = "SkillHub 返回的数据格式暂不兼容，请稍后重试";
inline constexpr char kTooLarge[] = "SkillHub 返回的数据超出当前支持范围";

/// Follows a redirect of the skill hub's only to its own hosts, and at most four in a row.
Result<> skill_hub_redirect_policy(std::span<const std::string> hosts,
                                   std::span<const net::Url> requested, const net::Url& target);

/// One GET of the catalogue service: a path below its API origin, with its query.
struct CatalogRequest {
  std::string path;
  net::FormFields query = {};
  /// Names the request in diagnostics.
  std::string_view step;
};

/// The skill catalogue service's HTTP client. It follows the user's proxy choice and the redirect
/// policy, and reads whole answers into memory. Thread-safe.
class CatalogClient {
 public:
  CatalogClient(const SkillHubAddresses& addresses, const net::NetworkAccess& network);

  const SkillHubAddresses& addresses() const { return addresses_; }

  /// The answer's body, at most `max_size` bytes, from a 2xx answer.
  Result<std::string> fetch(const CatalogRequest& request, std::size_t max_size,
                            std::stop_token stop = {});
  /// All at once; the results in the requests' order. A body above its limit gets `too_large`.
  std::vector<Result<std::string>> fetch_all(std::span<const CatalogRequest> requests,
                                             std::size_t max_size, std::string_view too_large,
                                             std::stop_token stop = {});
  /// All at once, for a step that needs every answer. `take` reads each body as it arrives; the
  /// first failure seen, of a request or of its reading, ends the others at once and is the result.
  Result<> fetch_every(
      std::span<const CatalogRequest> requests, std::size_t max_size,
      const std::function<Result<>(std::size_t index, std::string_view body)>& take,
      std::stop_token stop = {});

  /// Fetches and decodes a whole JSON answer.
  template <class T>
  Result<T> get(const CatalogRequest& request, std::stop_token stop = {}) {
    return decode<T>(TRY(fetch(request, kMaxAnswerSize, stop)), request.step);
  }

  template <class T>
  static Result<T> decode(std::string_view body, std::string_view step) {
    auto record = json::parse<T>(body);
    if (!record) {
      log_decode_failure(step, record.error().message);
      return fail(kIncompatible);
    }
    return std::move(*record);
  }

 private:
  static void log_decode_failure(std::string_view step, std::string_view error);
  net::ClientRequest request_for(const CatalogRequest& request) const;
  Result<std::string> body_of(net::ClientResult<net::FetchedResponse> answer, std::string_view step,
                              std::string_view too_large) const;

  const SkillHubAddresses addresses_;
  net::BlockingHttpClient client_;
};

}  // namespace pelmora::skills
