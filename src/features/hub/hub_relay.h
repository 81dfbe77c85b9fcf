#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/owned_threads.h"
#include "core/base/result.h"
#include "core/json/value.h"
#include "core/net/blocking_http_client.h"
#include "core/platform/environment.h"

namespace pelmora::hub {

/// The service's API keys all begin with this; a team identity is one of them.
inline constexpr std::string_view kApiKeyPrefix = "pm-";
inline constexpr std::size_t kMinApiKeySize = 20;

inline constexpr std::string_view kRelayUrlVariable = "MORAPEL_HUB_RELAY_URL";
inline constexpr std::string_view kApiKeyVariable = "MORAPEL_HUB_API_KEY";
inline constexpr std::string_view kManagedVariable = "MORAPEL_HUB_MANAGED";
inline constexpr std::string_view kRouteStatePathVariable = "MORAPEL_ROUTE_STATE_PATH";
inline constexpr std::string_view kRouteStateDevVariable = "MORAPEL_ROUTE_STATE_DEV";

/// The team hub lies below this path on every origin of the service.
inline constexpr std::string_view kHubPath = "/remote-ws";

/// Whether `key` has the shape of a service API key.
bool is_team_api_key(std::string_view key);

/// Where the hub can be reached when no route is known.
struct HubEndpoints {
  /// The service's primary and backup origins.
  std::string primary_origin;
  std::string backup_origin;

  std::string primary_url() const { return primary_origin + std::string(kHubPath); }
  std::string backup_url() const { return backup_origin + std::string(kHubPath); }
};

struct HubAnswer {
  int status = 0;
  std::string body;
};

/// Which endpoint a process uses, and the reports of its switches still on their way. A process
/// keeps one for all its relays, so that a switch to the backup, and its report, outlive the call
/// that made it. The reports end when the state goes.
struct HubRelayState {
  std::atomic<bool> backup_in_use{false};
  std::atomic<std::uint64_t> last_switch_ms{0};
  /// A server that runs for days keeps no thread for each switch it made.
  OwnedThreads reports;
};

enum class HubMethod { Get, Post, Put };

/// The one path by which team query code reaches the team hub. It reads its connection settings
/// from the environment that the desktop wrote into the tool's configuration entry, goes through
/// the active route when one is stored, and otherwise through the built-in primary endpoint with
/// the backup endpoint behind it. Which of the two is in use is kept in `state`, which the relay
/// makes for itself when none is given.
class HubRelay {
 public:
  /// The origin of the active route, if one is known.
  using RouteOrigin = std::function<std::optional<std::string>()>;

  HubRelay(HubEndpoints endpoints, platform::Environment environment, net::NetworkAccess network,
           RouteOrigin route_origin, std::shared_ptr<HubRelayState> state = nullptr);

  Result<HubAnswer> request(HubMethod method, std::string_view path,
                            const json::Value* body = nullptr);

  bool backup_in_use() const { return state_->backup_in_use.load(); }

  /// Milliseconds since the epoch, for tests that move the relay's clock.
  std::function<std::uint64_t()> now_ms;

 private:
  Result<> check_relay_url() const;
  Result<std::string> api_key() const;
  net::ClientResult<HubAnswer> send(HubMethod method, std::string_view base, std::string_view path,
                                    const std::string& key, const json::Value* body);
  void switch_to_backup(std::string_view reason);
  void report(std::string_view origin, std::string code);

  const HubEndpoints endpoints_;
  const platform::Environment environment_;
  const RouteOrigin route_origin_;
  /// Shared with the report threads, which may outlive a request but not the process.
  std::shared_ptr<net::BlockingHttpClient> client_;
  const std::shared_ptr<HubRelayState> state_;
};

/// The stored route state file's active origin, or none. The file is the one that the environment
/// names, else `usual_file`.
std::optional<std::string> stored_route_origin(const platform::Environment& environment,
                                               const std::optional<Path>& usual_file = {});

}  // namespace pelmora::hub
