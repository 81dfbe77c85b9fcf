#pragma once

// The run service on the user's service: run credentials and push delivery, sent with the
// signed-in user's session through the active route.

#include <functional>
#include <optional>
#include <string>

#include "core/net/blocking_http_client.h"
#include "core/net/headers.h"
#include "features/tessary/runtime/run_service.h"

namespace pelmora::tessary::runtime {

struct ServiceSession {
  std::string token;
  /// The active service origin, "https://host".
  std::string origin;
  /// The workspace that the session has selected.
  std::string workspace_id = "personal";
};

struct ServiceApiOptions {
  net::NetworkAccess network;
  net::Headers client_identity;
  /// The signed-in user's session; none while nobody is signed in.
  std::function<std::optional<ServiceSession>()> session;
};

/// Thread-safe.
class ServiceRunApi final : public RunService {
 public:
  explicit ServiceRunApi(ServiceApiOptions options);

  Result<RunCredential> create_run_credential(const std::string& billing_scope_id) override;
  Result<> revoke_run_credential(const std::string& credential_id) override;
  Result<> deliver_notification(const PushNotification& notification,
                                std::stop_token stop) override;

 private:
  Result<std::string> call(const std::string& method, const std::string& path,
                           const std::string& body,
                           const std::optional<std::string>& workspace_id = {},
                           std::stop_token stop = {});

  ServiceApiOptions options_;
  net::BlockingHttpClient client_;
};

}  // namespace pelmora::tessary::runtime
