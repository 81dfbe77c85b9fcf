#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/net/blocking_http_client.h"
#include "features/relays/relays.h"
#include "features/routes/routes.h"
#include "features/workbuddy/gateway_server.h"
#include "features/workbuddy/records.h"

namespace pelmora::workbuddy {

struct WorkBuddySetup {
  /// Where "workbuddy.json" and the lock beside it lie.
  Path data_folder;
  /// Whose ".workbuddy" is WorkBuddy's folder unless the user names another.
  std::optional<Path> home;
  net::NetworkAccess network;
  net::Headers client_identity;
  /// Where the service issues the gateway's credential, below the active route.
  std::string credential_path = "/api/workbuddy/credential";
};

/// Offers the service and the user's relays as model sources in WorkBuddy: entries of its
/// models.json that point at a loopback gateway of ours, apart from the Codex gateway, which
/// forwards them with the right credential. Thread-safe.
class WorkBuddy {
 public:
  WorkBuddy(WorkBuddySetup setup, routes::Routes& routes, relays::Relays& relays,
            const Clock& clock);
  ~WorkBuddy();

  /// Hands over the signed-in user, or withdraws them. Withdrawing reads no file and cannot fail.
  Result<> session(std::optional<std::string> owner_user_id,
                   std::optional<std::string> session_token);

  Result<WorkBuddyStatus> status(const std::string& owner_user_id,
                                 const std::optional<std::string>& directory);
  Result<WorkBuddyStatus> apply(const std::string& owner_user_id, const std::string& directory,
                                const std::string& expected_revision,
                                const std::vector<ModelBinding>& models);
  Result<WorkBuddyRemoveResult> remove(const std::string& owner_user_id,
                                       const std::string& directory,
                                       const std::string& expected_revision);
  Result<std::vector<std::string>> models(const std::string& owner_user_id,
                                          const std::string& provider_id);
  Result<WorkBuddyProbeResult> probe(const std::string& owner_user_id, const ModelBinding& model);

  /// Removes the temporary file that a save of our settings cut short by a kill left in the data
  /// folder, which holds the gateway's tokens. Called at start.
  void remove_leftovers() const;

  /// Stops the gateway. Calling it again does nothing.
  void stop();

 private:
  struct Inspection;
  struct Upstream;
  /// A change under the lock, of the folder as it was when it was checked.
  struct Change;

  Path settings_file() const;
  Result<Inspection> inspect(const std::string& owner_user_id,
                             const std::optional<std::string>& directory);
  Result<Change> begin_change(const std::string& owner_user_id, const std::string& directory,
                              const std::string& expected_revision);
  WorkBuddyStatus status_of(const Inspection& inspection, const std::string& owner_user_id);
  Result<std::vector<json::Value>> entries_for(const std::string& owner_user_id,
                                               std::vector<ModelBinding>& bindings,
                                               const WorkBuddySettings& settings);
  /// The signed-in user and their account when `authorization` holds its token; runs on the
  /// gateway's workers.
  Result<std::pair<std::string, WorkBuddyAccount>, gateway::Refusal> account_for(
      std::string_view authorization);
  /// Whom a gateway request goes to; runs on the gateway's workers.
  Result<GatewayTarget, gateway::Refusal> resolve(std::string_view authorization,
                                                  std::string_view model);
  Result<Upstream> upstream_for(const std::string& owner_user_id, const std::string& provider_id,
                                std::string_view path);
  Result<std::string> credential();
  void forget_credential(const std::string& token);
  Result<std::uint16_t> ensure_gateway(WorkBuddySettings& settings);
  bool gateway_running() const;
  std::optional<std::string> signed_in() const;

  const WorkBuddySetup setup_;
  routes::Routes& routes_;
  relays::Relays& relays_;
  const Clock& clock_;
  net::BlockingHttpClient client_;

  mutable std::mutex session_mutex_;
  std::optional<std::string> owner_;
  std::optional<std::string> session_token_;
  std::optional<GatewayCredential> credential_;

  mutable std::mutex gateway_mutex_;
  std::unique_ptr<GatewayServer> gateway_;
};

}  // namespace pelmora::workbuddy
