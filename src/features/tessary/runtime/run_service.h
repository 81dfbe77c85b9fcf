#pragma once

// What a Tessary run asks of the service: a short-lived run credential per runner, so that the
// run is billed to the right workspace, and the delivery of push notifications to the phone.

#include <stop_token>
#include <string>

#include "core/base/result.h"
#include "core/json/record.h"

namespace pelmora::tessary::runtime {

struct RunCredential {
  std::string token;
  std::string credential_id;

  static constexpr auto json =
      json::record("RunCredential", json::field("token", &RunCredential::token),
                   json::field("credentialId", &RunCredential::credential_id));
};

/// One outbox entry on its way to the phone.
struct PushNotification {
  std::string notification_id;
  /// "approval_required", "turn_completed" or "recoverable_error".
  std::string kind;
  std::string phone_device_id;
  std::string opaque_thread_token;

  static constexpr auto json = json::record(
      "PushNotification", json::field("notificationId", &PushNotification::notification_id),
      json::field("kind", &PushNotification::kind),
      json::field("phoneDeviceId", &PushNotification::phone_device_id),
      json::field("opaqueThreadToken", &PushNotification::opaque_thread_token));
};

/// Thread-safe. Every call acts for the signed-in user and fails without one.
class RunService {
 public:
  virtual ~RunService() = default;
  virtual Result<RunCredential> create_run_credential(const std::string& billing_scope_id) = 0;
  virtual Result<> revoke_run_credential(const std::string& credential_id) = 0;
  /// `stop` ends a delivery under way, as a failed one.
  virtual Result<> deliver_notification(const PushNotification& notification,
                                        std::stop_token stop) = 0;
};

}  // namespace pelmora::tessary::runtime
